/* test_convert.cpp -- whole-program: hxi-convert on the image maker's disks
 *
 * Every container the maker writes into every format the converter writes,
 * for the media both hold, read back by the maker and by floptool; disks of
 * other layouts between the formats that keep them, and refused or converted
 * with --lossy into those that do not; D88 sets, directory trees, reruns,
 * --force, a killed and an interrupted run, the same results whatever -j; the
 * command line.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>
#include "harness.h"
#include "image/image.h"

namespace {

// Single quotes keep spaces and the shell's special characters in a path literal for ht::sh. S
// must hold no single quote of its own, since that would end the quoting early.
std::string q(const std::string &s) { return "'" + s + "'"; }

// What one run left behind. The tests expect status 0 for success, 1 when something was refused or
// failed or the command line was wrong, 2 when a file was written but lost or damaged content was
// reported, and 128 + 9 when the run was killed.
struct Out {
    int status;
    std::string out, err;
};

/* hxi-convert ARGS in directory DIR, without a terminal. */
Out cvt(const std::string &dir, std::vector<std::string> args, std::vector<std::string> env = {})
{
    ht::Opts o;
    o.bin = ht::convert_bin();
    o.args = std::move(args);
    o.cwd = dir;
    o.env = std::move(env);
    // Without a terminal no progress bar may appear, so the tests can count the lines of standard
    // error and compare them exactly.
    o.no_tty = true;
    ht::Result r = ht::run(o);
    EXPECT_FALSE(r.timed_out);
    return {r.status, r.out, r.err};
}

// ASSERT_EQ returns from the function it stands in, which is why this helper returns void. A
// failure ends only make(), and the calling test goes on with its next line.
void make(const std::string &args, const std::string &path)
{
    ASSERT_EQ(ht::mkimg(args, path), 0) << args << " " << path;
}

/* The volume file `hxi f -f` makes of raw image IMG in DIR. */
std::string imaged(const std::string &dir, const std::string &img)
{
    ht::Opts o;
    o.args = {"f", "a:" + img, "V", "-f"};
    o.cwd = dir;
    // The name V.HXI is used again by each call. Deleting it before the run keeps an older volume
    // from being read as this run's result, and deleting it afterwards leaves DIR as it was for
    // the next medium.
    unlink((dir + "/V.HXI").c_str());
    ht::Result r = ht::run(o);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string v = ht::read_file(dir + "/V.HXI");
    unlink((dir + "/V.HXI").c_str());
    return v;
}

/* The lines of TEXT that contain WHAT. */
int lines_with(const std::string &text, const std::string &what)
{
    // What is counted is occurrences, each search going on behind the last match. The result
    // equals the number of lines only if WHAT comes at most once in a line, and WHAT must not be
    // empty, or the search would never move forward.
    int n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
        n++;
    return n;
}

// Counts newline characters, so a last line without one is not counted. The tests use a count of 1
// to show that a run printed a single message and no second one.
int line_count(const std::string &text)
{
    int n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

/* ---- every format into every format ------------------------------------------------------- */

/* A container the maker writes, and what floptool calls it and reads of it
   per medium: W the whole disk, 7 its first 77 cylinders, x nothing it lays
   out as pc98 sectors (the maker's own tests say why). */
struct Form {
    // Serves both as the extension of the source files and as the key by which form_of() finds the
    // row for a destination.
    const char *ext;
    const char *opts; /* the maker's options beyond -m and the extension */
    const char *floptool;
    // Indexed by medium number, so each string needs exactly seven characters, for media 0 to 6.
    // It is looked at only where floptool is not null.
    const char *reads;
};
// The index of a row is the test parameter, so a new row becomes a new test by itself. The dcu and
// dip rows serve as sources only, since the converter refuses to write these two, as the
// CommandLine test checks.
const Form FORMS[] = {
    {"img", "", nullptr, "xxxxxxx"}, {"fdi", "", "pc98_fdi", "WWxxxxx"}, {"d88", "", "d88", "WWxWxWx"},
    {"nfd", "", "nfd", "WWxxxxx"},   {"fdd", "", "fdd", "WWxxxxx"},      {"fdd", "--fdd-fill", "fdd", "WWxxxxx"},
    {"dim", "", "dim", "W7xxxxx"},   {"dcp", "", "dcx", "WWxxxxx"},      {"dcu", "", "dcx", "WWxxxxx"},
    {"dip", "", "dip", "Wxxxxxx"},   {"hxi", "", nullptr, "xxxxxxx"}, /* volume files that f -f makes */
};

// Rows with maker options are passed over, so "fdd" finds the plain row and not the one with
// --fdd-fill. The result is null for an extension without a plain row, and the caller tests for
// that before it uses floptool.
const Form *form_of(const std::string &ext)
{
    for (const Form &f : FORMS)
        if (ext == f.ext && !*f.opts)
            return &f;
    return nullptr;
}

/* The destination formats: those the container layer writes, and volume files. */
std::vector<std::string> destinations()
{
    // Taken from the program's own format table, so a format that gains a writer is tested without
    // a change here. Each string is used as the -t argument, in the name of the output directory
    // and as the extension of the results, which is why the raw kind goes in as "img".
    std::vector<std::string> v;
    for (const im_format *f : IM_FORMATS)
        if (f->write && f->holds && f->kind != IM_NFD1)
            v.push_back(f->kind == IM_RAW ? "img" : f->name);
    v.push_back("hxi");
    return v;
}

// Tells whether medium M must be converted or refused. Volume files take all seven media; for the
// rest the answer comes from the format table, and a name that the table does not know holds
// nothing.
bool holds(const std::string &dest, int m)
{
    if (dest == "hxi")
        return true;
    const im_format *f = im_format_of(im_kind_by_name(dest.c_str()));
    return f && f->holds(m);
}

/* One source format (a row of FORMS) into every destination. */
class ConvertFormats : public ::testing::TestWithParam<size_t> {};

// Each medium gets one reference raw image, and the source container is made with the same -m, -s
// and -u values. Whatever path a disk takes, its sectors can therefore be compared with raw[m], or
// with vol[m] when the destination is a volume file.
TEST_P(ConvertFormats, IntoEveryDestinationForTheMediaBothHold)
{
    ASSERT_EQ(ht::sh("command -v floptool >/dev/null"), 0) << "floptool (Debian's mame-tools) is missing: make deps";
    const Form &src = FORMS[GetParam()];
    std::string base = ht::fresh_dir();
    std::string raw[7], vol[7];
    for (int m = 0; m < 7; m++) {
        make("-m " + std::to_string(m) + " -s " + std::to_string(40 + m) + " -u 60",
             base + "/d" + std::to_string(m) + ".img");
        raw[m] = ht::read_file(base + "/d" + std::to_string(m) + ".img");
        vol[m] = imaged(base, "d" + std::to_string(m) + ".img");
    }
    std::vector<std::string> dests = destinations();
    ASSERT_GE(dests.size(), 2u);
    {
        std::string dir = ht::fresh_dir();
        std::string sdir = dir + "/src";
        ASSERT_EQ(ht::sh("mkdir " + q(sdir)), 0);
        // The maker fails for a medium that the source form cannot hold. Such a medium has no file
        // in src, so it must count neither as converted nor as refused below.
        bool made[7] = {};
        for (int m = 0; m < 7; m++) {
            std::string p = sdir + "/d" + std::to_string(m) + "." + src.ext;
            // Volume files come from hxi and not from the maker, so the reference volume itself is
            // written out as the source.
            if (std::string(src.ext) == "hxi") {
                ht::write_file(p, vol[m]);
                made[m] = true;
                continue;
            }
            made[m] =
                ht::mkimg("-m " + std::to_string(m) + " -s " + std::to_string(40 + m) + " -u 60 " + src.opts, p) == 0;
        }
        for (const std::string &d : dests) {
            SCOPED_TRACE(std::string(src.ext) + " " + src.opts + " -> " + d);
            // One batch run takes the whole directory. src/d3.fdi, for example, becomes
            // out-d88/d3.d88: the path below the named directory is kept and the extension
            // replaced.
            Out r = cvt(dir, {"-t", d, "-o", "out-" + d, "src"});
            int want = 0, refused = 0;
            for (int m = 0; m < 7; m++) {
                if (!made[m])
                    continue;
                SCOPED_TRACE(m);
                std::string out = dir + "/out-" + d + "/d" + std::to_string(m) + "." + d;
                if (!holds(d, m)) {
                    refused++;
                    EXPECT_FALSE(ht::exists(out));
                    continue;
                }
                want++;
                if (d == "hxi") {
                    // Volumes are compared byte for byte and not by their sectors: whichever
                    // container the disk came from, the file must equal the one hxi makes from the
                    // raw image.
                    EXPECT_TRUE(ht::read_file(out) == vol[m]) << "not the volume that f -f makes";
                    continue;
                }
                EXPECT_TRUE(ht::maker_raw(out) == raw[m]) << "the maker reads other sectors";
                /* floptool: once for each destination, from the raw images */
                const Form *f = form_of(d);
                // One source is enough for floptool. The outputs from other sources have already
                // been compared with the same raw sectors through the maker, and more floptool
                // runs would only cost time.
                if (!*src.opts && std::string(src.ext) == "img" && f && f->floptool &&
                    (f->reads[m] == 'W' || f->reads[m] == '7')) {
                    std::string got = ht::floptool_raw(f->floptool, out), w = raw[m];
                    if (f->reads[m] == '7') {
                        // For '7' only the first 77 of 80 cylinders are compared: of 1228800
                        // bytes, 1228800 * 77 / 80 = 1182720 stay. Multiplying first keeps the
                        // division exact. The minimum stops resize() from padding a shorter result
                        // with zero bytes, and the reference is then cut to the same length.
                        got.resize(std::min(got.size(), w.size() * 77 / 80));
                        w.resize(got.size());
                    }
                    EXPECT_TRUE(!got.empty() && got == w) << "floptool reads other sectors";
                }
            }
            // A single refused disk makes the status of the whole batch 1, though the other disks
            // are still converted. The summary and the number of "cannot hold" messages must agree
            // with the same count.
            EXPECT_EQ(r.status, refused ? 1 : 0) << r.err;
            EXPECT_EQ(r.out, std::to_string(want) + " converted, 0 skipped, " + std::to_string(refused) +
                                 " refused, 0 failed\n");
            EXPECT_EQ(lines_with(r.err, "cannot hold"), refused) << r.err;
        }
    }
}

// Test names must be unique and may hold only letters, digits and underscores. The suffix keeps
// the two fdd rows apart; a second row with options for the same extension would need another
// suffix.
std::string form_name(const ::testing::TestParamInfo<size_t> &info)
{
    const Form &f = FORMS[info.param];
    return std::string(f.ext) + (*f.opts ? "_fill" : "");
}

INSTANTIATE_TEST_SUITE_P(EachSource, ConvertFormats, ::testing::Range<size_t>(0, sizeof FORMS / sizeof FORMS[0]),
                         form_name);

/* ---- disks of other layouts, and what a destination cannot keep ------------------------------ */

/* The D88 file P with every deleted mark and status cleared: a disk of an
   unusual layout and nothing else. */
void plain_d88(const std::string &p)
{
    std::string b = ht::read_file(p);
    // Reads N bytes at AT as a little-endian number, starting from the highest byte: 10 02 gives
    // 0x0210. The cast to uint8_t prevents the sign extension of bytes from 0x80 up, and at()
    // throws if an offset points outside the file.
    auto le = [&](size_t at, int n) {
        uint32_t v = 0;
        for (int k = n - 1; k >= 0; k--)
            v = v << 8 | (uint8_t)b.at(at + k);
        return v;
    };
    // The table at 0x20 has 164 entries of four bytes, each the file offset of a track, and 0
    // stands for a track that is not there. Without the test for 0, the loop would take the disk
    // header for sector headers and change it.
    for (int t = 0; t < 164; t++) {
        size_t at = le(0x20 + 4 * t, 4);
        if (at == 0)
            continue;
        // The number of sectors is in the header of each sector, so it is read from the first one,
        // before AT moves on.
        int n = (int)le(at + 4, 2);
        for (int k = 0; k < n; k++) {
            b[at + 7] = 0;
            b[at + 8] = 0;
            // The next header follows the 16 bytes of this one and its data, whose length stands
            // at offset 14. A sector of 512 bytes moves AT by 528, so sectors of mixed sizes are
            // walked correctly.
            at += 16 + le(at + 14, 2);
        }
    }
    ht::write_file(p, b);
}

// Adds a converter run in the fixture's own directory, so tests pass short relative names to
// conv() and use path() or bytes() to look at the results.
class Convert : public ht::CmdTest {
  protected:
    Out conv(std::vector<std::string> args, std::vector<std::string> env = {}) const
    {
        return cvt(dir, std::move(args), std::move(env));
    }
};

TEST_F(Convert, UnusualLayoutKeptByD88NfdFddAndRefusedOrLossyElsewhere)
{
    mkimg("-m 2 -s 9 --odd", "odd.d88");
    // Makes sure that the disk really has deleted marks. Without them the cases below that expect
    // a loss would have nothing to lose.
    ASSERT_NE(ht::maker_list(path("odd.d88")).find("deleted"), std::string::npos);
    ht::sh("cp " + q(path("odd.d88")) + " " + q(path("plain.d88")));
    plain_d88(path("plain.d88"));
    for (const char *via : {"nfd", "fdd"}) {
        SCOPED_TRACE(via);
        std::string mid = std::string("plain.") + via, back = std::string("back-") + via + ".d88";
        Out r = conv({"plain.d88", mid});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        r = conv({mid, back});
        ASSERT_EQ(r.status, 0) << r.err;
        // The way there and back must restore the D88 file to the byte, which is stricter than
        // equal sectors: IDs, order and track layout count too. The empty standard error above
        // shows that nothing was reported lost on the way.
        EXPECT_TRUE(bytes(back) == bytes("plain.d88"));
    }
    /* deleted marks and statuses survive in NFD */
    ASSERT_EQ(conv({"odd.d88", "odd.nfd"}).status, 0);
    EXPECT_EQ(ht::maker_list(path("odd.nfd")).find("deleted") != std::string::npos, true);

    struct Case {
        const char *src, *dest;
        std::vector<const char *> lost; /* what the line names */
    };
    // plain.d88 goes into fdd without a message above, so the refusal of odd.d88 there comes from
    // what plain_d88() clears and not from the layout.
    const Case cases[] = {
        {"odd.d88", "odd.img", {"missing", "deleted mark", "non-zero status"}},
        {"plain.d88", "plain.img", {"13 sectors of a 1.44 MB disk missing"}},
        {"plain.d88", "plain.hxi", {"missing"}},
        {"plain.d88", "plain.dcp", {"missing"}},
        {"odd.d88", "odd.fdd", {"2 sectors with a non-zero status"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dest);
        // The run without --lossy has to come first and must leave no file. Otherwise the second
        // run would meet an existing destination and be refused for that reason, since it has no
        // --force.
        Out r = conv({c.src, c.dest});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(line_count(r.err), 1) << r.err;
        EXPECT_NE(r.err.find("would lose"), std::string::npos) << r.err;
        for (const char *l : c.lost)
            EXPECT_NE(r.err.find(l), std::string::npos) << r.err;
        EXPECT_FALSE(ht::exists(path(c.dest)));
        r = conv({"--lossy", c.src, c.dest});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(line_count(r.err), 1) << r.err;
        EXPECT_NE(r.err.find("warning: lost in"), std::string::npos) << r.err;
        EXPECT_TRUE(ht::exists(path(c.dest)));
    }
    /* the grid's sectors that the disk has, each from its own C, H, R, and
       the fill byte for the 13 it lacks */
    ASSERT_EQ(bytes("plain.img").size(), 1474560u);
    // plain.img is the file that --lossy wrote in the loop above. Going back to D88 gives a
    // listing in the same form as that of plain.d88, so the two can be compared line by line.
    ASSERT_EQ(conv({"plain.img", "grid.d88"}).status, 0);
    std::string had = ht::maker_list(path("plain.d88")), got = ht::maker_list(path("grid.d88"));
    int kept = 0;
    for (size_t at = 0, nl; (nl = had.find('\n', at)) != std::string::npos; at = nl + 1) {
        // The newline is taken along, so that a line cannot match the mere beginning of a longer
        // one.
        std::string line = had.substr(at, nl - at + 1);
        int c, h, r;
        // Lines that do not begin with three numbers are passed over, and so are sectors outside
        // the grid of 80 cylinders, 2 heads and sectors 1 to 18, for which the raw image has no
        // place.
        if (sscanf(line.c_str(), "%d %d %d", &c, &h, &r) == 3 && c < 80 && h < 2 && r >= 1 && r <= 18) {
            EXPECT_NE(got.find(line), std::string::npos) << line;
            kept++;
        }
    }
    // The grid has 80 * 2 * 18 = 2880 sectors and 13 are missing, so 2867 must be found. The count
    // also keeps the loop from passing on a listing it could not parse.
    EXPECT_EQ(kept, 2880 - 13);
}

TEST_F(Convert, CommentsAndExtraRecordsThatADestinationCannotKeep)
{
    std::string forty(40, 'C');
    mkimg("-m 1 -s 3 --comment " + forty, "long.nfd");
    mkimg("-m 1 -s 3 --comment DISK", "short.nfd");
    mkimg("-m 1 -s 3 --nfd-r1", "r1.nfd");
    mkimg("-m 1 -s 3 --absent", "absent.dim");
    struct Case {
        const char *src, *dest;
        int status;
        const char *line; /* on standard error, nullptr none */
    };
    // The comments lie on both sides of the 16 bytes that d88 keeps: 40 are refused and 4 go
    // through, while fdd takes all 40 and a raw image none. The extra record is refused even from
    // nfd to nfd. Sectors that the source does not store give a message but still status 0, since
    // no content is lost.
    const Case cases[] = {
        {"long.nfd", "long.d88", 1, "a comment of 40 bytes (d88 keeps 16)"},
        {"long.nfd", "long.fdd", 0, nullptr},
        {"short.nfd", "short.d88", 0, nullptr},
        {"short.nfd", "short.img", 1, "a comment of 4 bytes"},
        {"r1.nfd", "r1.nfd0.nfd", 1, "extra NFD record"},
        {"r1.nfd", "r1.d88", 1, "extra NFD record"},
        {"absent.dim", "absent.img", 0, "that the file does not store written as the fill byte"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.src) + " -> " + c.dest);
        Out r = conv({c.src, c.dest});
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.line) {
            EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
        EXPECT_EQ(ht::exists(path(c.dest)), c.status != 1);
        if (c.status == 0) {
            // For absent.dim this also shows that the fill byte the converter writes is the one
            // the maker reads for sectors not stored.
            EXPECT_TRUE(ht::maker_raw(path(c.dest)) == ht::maker_raw(path(c.src)));
        }
    }
}

/* ---- D88 sets, directories, names, reruns ------------------------------------------------------ */

TEST_F(Convert, D88SetsByDiskAndWhole)
{
    for (int k = 1; k <= 3; k++)
        mkimg("-m 1 -s " + std::to_string(k), "s" + std::to_string(k) + ".d88");
    ASSERT_EQ(ht::sh(ht::tool("mkimg") + " --set " + q(path("set.d88")) + " " + q(path("s1.d88")) + " " +
                     q(path("s2.d88")) + " " + q(path("s3.d88")) + " >/dev/null"),
              0);
    // A set does not fit into one destination file, so a single conversion must name a disk after
    // a colon. Disks count from 1, which makes :4 an error for this set of three.
    Out r = conv({"set.d88", "x.img"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("a D88 set of 3 disks"), std::string::npos) << r.err;
    EXPECT_FALSE(ht::exists(path("x.img")));
    r = conv({"set.d88:2", "x.img"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(bytes("x.img") == ht::maker_raw(path("s2.d88")));
    EXPECT_EQ(conv({"set.d88:4", "y.img"}).status, 1);

    r = conv({"-t", "fdi", "-o", "out", "set.d88", "set.d88:3"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The set gives three results and set.d88:3 a fourth. Both sources want the name set-3.fdi, so
    // the later one gets ~2 rather than overwriting the first or being skipped.
    EXPECT_EQ(r.out, "4 converted, 0 skipped, 0 refused, 0 failed\n");
    for (int k = 1; k <= 3; k++)
        EXPECT_TRUE(ht::maker_raw(path("out/set-" + std::to_string(k) + ".fdi")) ==
                    ht::maker_raw(path("s" + std::to_string(k) + ".d88")));
    /* the disk named twice: the second is told and kept apart */
    EXPECT_TRUE(ht::exists(path("out/set-3~2.fdi")));
    EXPECT_NE(r.err.find("set.d88:3: written as out/set-3~2.fdi (out/set-3.fdi is another source's)"),
              std::string::npos)
        << r.err;
}

/* Twenty images in a tree, one of them damaged. */
void tree(const ht::CmdTest &t, const std::string &root, std::vector<std::string> *names)
{
    const char *dirs[] = {"", "a/", "a/b/", "c/"};
    ASSERT_EQ(ht::sh("mkdir -p " + q(root + "/a/b") + " " + q(root + "/c")), 0);
    const char *exts[] = {"img", "fdi", "d88", "nfd", "fdd"};
    // Four directories and five extensions have no common factor, so the 20 values of i meet each
    // pair exactly once. The damaged one, i = 13, is a/disk13.nfd.
    for (int i = 0; i < 20; i++) {
        std::string n = std::string(dirs[i % 4]) + "disk" + std::to_string(i) + "." + exts[i % 5];
        // The name is stored before the damaged file is treated, so names[i] belongs to disk i and
        // the tests can find the damaged one as names[13].
        names->push_back(n);
        if (i == 13) {
            ht::write_file(root + "/" + n, std::string(5000, 'x')); /* no image at all */
            continue;
        }
        ASSERT_EQ(ht::mkimg("-m " + std::to_string(i % 3) + " -s " + std::to_string(i), root + "/" + n), 0);
    }
    // In a directory, a file whose extension is no image format is to be passed over without a
    // message. If it were taken, the counts of 19 converted and 1 failed would not hold.
    ht::write_file(root + "/a/notes.txt", "not an image\n");
    (void)t;
}

TEST_F(Convert, DirectoryTreeWithADamagedFileAndItsReruns)
{
    std::vector<std::string> names;
    tree(*this, path("tree"), &names);
    Out r = conv({"-t", "d88", "-o", "out", "tree"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "19 converted, 0 skipped, 0 refused, 1 failed\n");
    EXPECT_EQ(line_count(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("tree/" + names[13] + ": "), std::string::npos) << r.err;
    for (size_t i = 0; i < names.size(); i++) {
        std::string stem = names[i].substr(0, names[i].rfind('.'));
        SCOPED_TRACE(stem);
        if (i == 13) {
            EXPECT_FALSE(ht::exists(path("out/" + stem + ".d88")));
        } else {
            EXPECT_TRUE(ht::maker_raw(path("out/" + stem + ".d88")) == ht::maker_raw(path("tree/" + names[i])));
        }
    }
    EXPECT_FALSE(ht::exists(path("out/a/notes.d88")));

    r = conv({"-t", "d88", "-o", "out", "tree"});
    EXPECT_EQ(r.status, 1);
    // The damaged file left no result that could be skipped, so it is tried and fails again. Once
    // it is deleted the status is 0, which shows that skipping alone is no failure in a batch.
    EXPECT_EQ(r.out, "0 converted, 19 skipped, 0 refused, 1 failed\n");
    unlink(path("tree/" + names[13]).c_str());
    r = conv({"-t", "d88", "-o", "out", "tree"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0 converted, 19 skipped, 0 refused, 0 failed\n");
    EXPECT_EQ(lines_with(r.err, ": exists: skipped"), 19);

    /* results below the tree itself are no sources of a rerun */
    r = conv({"-t", "img", "-o", "tree/out", "tree"});
    EXPECT_EQ(r.out, "19 converted, 0 skipped, 0 refused, 0 failed\n");
    // The first run put 19 images into tree/out. If they were taken as sources, this run would
    // count 38 files instead of 19.
    r = conv({"-t", "img", "-o", "tree/out", "tree"});
    EXPECT_EQ(r.out, "0 converted, 19 skipped, 0 refused, 0 failed\n");
}

TEST_F(Convert, SameNameFromTwoPlacesAndTheSameResultsWhateverTheJobs)
{
    std::vector<std::string> names;
    tree(*this, path("tree"), &names);
    mkimg("-m 0 -s 77", "tree/c/disk0.fdi"); /* disk0 also at the top */
    std::string outs[2], errs[2], files[2];
    const char *jobs[] = {"1", "8"};
    for (int k = 0; k < 2; k++) {
        std::string o = std::string("out") + jobs[k];
        // Three sources want the name disk0.nfd at the top of the output: the two named files and
        // disk0.img of the tree. They get disk0, disk0~2 and disk0~3 in the order of the command
        // line, while the tree's c/disk0.fdi keeps its directory and so its name.
        Out r = conv({"-j", jobs[k], "-t", "nfd", "-o", o, "tree/disk0.img", "tree/c/disk0.fdi", "tree", "missing"});
        EXPECT_EQ(r.status, 1);
        outs[k] = r.out;
        errs[k] = r.err;
        EXPECT_EQ(r.err.find('\r'), std::string::npos) << "a progress bar on no terminal";
        for (const char *f : {"disk0.nfd", "disk0~2.nfd", "disk0~3.nfd", "c/disk0.nfd", "a/b/disk6.nfd"})
            files[k] += ht::read_file(path(o + "/" + f));
        /* the same lines, for the names each run gave */
        std::string e = errs[k];
        // The output directory is out1 or out8, and messages that name it would differ between the
        // runs. The search can start from the front each time and still end, because "OUT/" does
        // not match the lower-case name.
        for (size_t at; (at = e.find(o + "/")) != std::string::npos;)
            e.replace(at, o.size(), "OUT");
        errs[k] = e;
    }
    EXPECT_EQ(outs[0], outs[1]);
    EXPECT_EQ(errs[0], errs[1]);
    EXPECT_TRUE(files[0] == files[1]);
    EXPECT_NE(errs[0].find("tree/c/disk0.fdi: written as OUT/disk0~2.nfd (OUT/disk0.nfd is another source's)"),
              std::string::npos)
        << errs[0];
    EXPECT_NE(errs[0].find("missing: No such file or directory"), std::string::npos);
    // Two named files and the 20 good images of the tree, the added c/disk0.fdi among them, make
    // 22. The damaged file and the missing source make the 2 failures.
    EXPECT_EQ(outs[0], "22 converted, 0 skipped, 0 refused, 2 failed\n");
    /* lines in the order of the sources: the damaged file of the tree before the missing word */
    EXPECT_LT(errs[0].find(names[13]), errs[0].find("missing:"));
}

TEST_F(Convert, ExistingDestinationsAndForce)
{
    mkimg("-m 2 -s 1", "a.img");
    mkimg("-m 2 -s 2", "b.img");
    ASSERT_EQ(conv({"b.img", "b.fdi"}).status, 0);
    ht::write_file(path("old.img"), "old");
    // With a single destination an existing file is an error of status 1, whereas the batch below
    // skips it with status 0. The short text "old" would show at once if the file had been
    // touched.
    Out r = conv({"a.img", "old.img"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("old.img: exists (--force replaces it)"), std::string::npos) << r.err;
    EXPECT_EQ(bytes("old.img"), "old");
    r = conv({"--force", "a.img", "old.img"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(bytes("old.img") == bytes("a.img"));
    /* a batch skips, or replaces with --force */
    ht::sh("mkdir " + q(path("o")) + " && echo old >" + q(path("o/a.d88")));
    r = conv({"-t", "d88", "-o", "o", "a.img", "b.img"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1 converted, 1 skipped, 0 refused, 0 failed\n");
    EXPECT_EQ(bytes("o/a.d88"), "old\n");
    r = conv({"--force", "-t", "d88", "-o", "o", "a.img", "b.img"});
    EXPECT_EQ(r.out, "2 converted, 0 skipped, 0 refused, 0 failed\n");
    EXPECT_TRUE(ht::maker_raw(path("o/a.d88")) == bytes("a.img"));
    /* the source itself, replaced */
    r = conv({"--force", "b.fdi", "b.fdi"});
    EXPECT_EQ(r.status, 0) << r.err;
    // b.fdi was made from b.img, so its sectors must still be those. This holds only if the source
    // is read completely before its file is replaced.
    EXPECT_TRUE(ht::maker_raw(path("b.fdi")) == bytes("b.img"));
}

TEST_F(Convert, KilledAtAWriteLeavesNoPartialFile)
{
    for (int k = 1; k <= 3; k++)
        mkimg("-m 1 -s " + std::to_string(k), "d" + std::to_string(k) + ".img");
    for (int n = 1; n <= 3; n++) {
        SCOPED_TRACE(n);
        std::string o = "o" + std::to_string(n);
        // With one job the disks are written in the order given, so write N belongs to disk N. For
        // N = 2, d1 is whole, d2 and d3 are not there, and the rerun converts 2 and skips 1.
        Out r = conv({"-j", "1", "-t", "d88", "-o", o, "d1.img", "d2.img", "d3.img"},
                     {"HXI_FAULT=write:" + std::to_string(n) + ":kill"});
        EXPECT_EQ(r.status, 128 + 9);
        for (int k = 1; k <= 3; k++) {
            std::string f = path(o + "/d" + std::to_string(k) + ".d88");
            EXPECT_EQ(ht::exists(f), k < n) << f;
            if (k < n) {
                EXPECT_TRUE(ht::maker_raw(f) == bytes("d" + std::to_string(k) + ".img"));
            }
        }
        /* a rerun finishes what was left */
        r = conv({"-t", "d88", "-o", o, "d1.img", "d2.img", "d3.img"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out,
                  std::to_string(4 - n) + " converted, " + std::to_string(n - 1) + " skipped, 0 refused, 0 failed\n");
    }
    Out r = conv({"d1.img", "one.fdd"}, {"HXI_FAULT=write:1:kill"});
    EXPECT_EQ(r.status, 128 + 9);
    EXPECT_FALSE(ht::exists(path("one.fdd")));
    /* a write that fails: the temporary deleted */
    r = conv({"d1.img", "two.fdd"}, {"HXI_FAULT=write:1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("two.fdd: cannot be written"), std::string::npos) << r.err;
    // Temporaries begin with a dot, the destination name and a hyphen. Only the failed write is
    // tested for them, because a process killed by signal 9 cannot delete anything.
    for (const std::string &f : ht::names(dir))
        EXPECT_NE(f.rfind(".two.fdd-", 0), 0u) << "a temporary left behind: " << f;
}

TEST_F(Convert, InterruptedBatchLeavesNoPartialFile)
{
    mkimg("-m 2 -s 4", "d.img");
    // 300 copies and a single job make the batch long enough to be still at work when the signal
    // comes. The missing source stands first because its message is the cue for the interruption.
    ASSERT_EQ(ht::sh("cd " + q(dir) + " && mkdir src && for i in $(seq 300); do cp d.img src/d$i.img; done"), 0);
    ht::Opts o;
    o.bin = ht::convert_bin();
    o.args = {"-j", "1", "-t", "d88", "-o", "out", "missing", "src"};
    o.cwd = dir;
    /* Ctrl-C a moment after the first line (the missing source) is out */
    ht::Result r = ht::run(o, {{"No such file", "", false, [] { usleep(150000); }, SIGINT}});
    // Any other status means that the batch was over before the signal, and the checks below would
    // then say nothing about an interruption.
    ASSERT_EQ(r.status, 255) << "the run ended before the interruption: " << r.err;
    EXPECT_NE(r.out.find("hxi-convert: interrupted"), std::string::npos) << r.out;
    std::vector<std::string> got = ht::exists(path("out")) ? ht::names(path("out")) : std::vector<std::string>{};
    EXPECT_LT(got.size(), 300u);
    std::string d88, first;
    for (const std::string &f : got) {
        if (f[0] == '.')
            continue; /* a temporary begun in the moment between the handler's deletions and the end */
        // The sources are copies of one disk, so whole results are all alike and one cut short
        // would differ. The check against d.img after the loop is needed as well, since files all
        // cut at the same place would also be equal.
        std::string b = bytes("out/" + f);
        if (d88.empty())
            d88 = b, first = f;
        EXPECT_TRUE(b == d88) << f << " is not whole";
    }
    if (!d88.empty()) {
        EXPECT_TRUE(ht::maker_raw(path("out/" + first)) == bytes("d.img"));
    }
}

TEST_F(Convert, CommandLine)
{
    mkimg("-m 2 -s 1", "a.img");
    // A name that begins with a hyphen can be given as an operand only after "--", which one of
    // the cases below tests.
    mkimg("-m 2 -s 1", "-a.img");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *out, *err; /* found in standard output and standard error */
    };
    // The cases run in order in one directory. The two successful batches write to o2 and o3,
    // because in a common directory the second would find a.d88 there and skip it. b.DCU shows
    // that the extension is matched without regard to case.
    const Case cases[] = {
        {{"--help"}, 0, "Usage: hxi-convert [OPTION]... SOURCE DEST", ""},
        {{"--version"}, 0, "hxi-convert (hxi) " HXI_RELEASE "\n", ""},
        {{"--vers"}, 0, "hxi-convert (hxi)", ""},
        {{}, 1, "", "missing operand"},
        {{"a.img"}, 1, "", "missing operand"},
        {{"a.img", "b.img", "c.img"}, 1, "", "too many operands"},
        {{"--bogus", "a.img", "b.img"}, 1, "", "unrecognized option '--bogus'"},
        {{"-x", "a.img", "b.img"}, 1, "", "invalid option -- 'x'"},
        {{"-j", "0", "a.img", "b.img"}, 1, "", "invalid number of jobs"},
        {{"-j9", "a.img", "b.img"}, 1, "", "invalid number of jobs"},
        {{"--lossy=1", "a.img", "b.img"}, 1, "", "doesn't allow an argument"},
        {{"a.img", "b.xyz"}, 1, "", "b.xyz: no format of that extension"},
        {{"a.img", "b.dip"}, 1, "", "dip images are not written here"},
        {{"a.img", "b.DCU"}, 1, "", "dcu images are not written here"},
        {{"-t", "dcu", "-o", "o", "a.img"}, 1, "", "dcu images are not written here"},
        {{"nothere.img", "b.img"}, 1, "", "nothere.img: No such file or directory"},
        {{"-t", "xyz", "-o", "o", "a.img"}, 1, "", "invalid format 'xyz'"},
        {{"-t", "img", "a.img"}, 1, "", "a batch needs -o DIR"},
        {{"-o", "o", "a.img"}, 1, "", "a batch needs -t FORMAT"},
        {{"-t", "img", "-o", "o"}, 1, "", "no SOURCE"},
        {{"--", "-a.img", "b.fdi"}, 0, "", ""},
        {{"--to=d88", "--output=o2", "--jobs=2", "a.img"}, 0, "1 converted, 0 skipped, 0 refused, 0 failed\n", ""},
        {{"-td88", "-oo3", "-j1", "a.img"}, 0, "1 converted", ""},
    };
    for (const Case &c : cases) {
        std::string words;
        for (const std::string &a : c.args)
            words += a + " ";
        SCOPED_TRACE(words);
        Out r = conv(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // An empty text is found in any output, so the search above proves nothing for it. A case
        // that names no error must therefore leave standard error empty.
        if (!*c.err) {
            EXPECT_EQ(r.err, "");
        }
    }
    // b.fdi comes from the case with "--" in the table, so the check has to stay behind the loop.
    EXPECT_TRUE(ht::maker_raw(path("b.fdi")) == bytes("-a.img"));
}

/* ---- volume files and archives ----------------------------------------------------------------- */

TEST_F(Convert, VolumesWholeOfUsedClustersAndWithACheckError)
{
    mkimg("-m 1 -s 5 -u 40", "d.img");
    image("d.img", "FULL", {"-f"});
    image("d.img", "USED");
    Out r = conv({"FULL.HXI", "full.img"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(bytes("full.img") == bytes("d.img"));
    r = conv({"USED.HXI", "used.img"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(line_count(r.err), 1);
    EXPECT_NE(r.err.find("a volume of used clusters: its unused clusters written as the fill byte"), std::string::npos)
        << r.err;
    // A volume of used clusters does not hold the rest of the disk, so used.img has the fill byte
    // there and need not equal d.img to the byte. same_disk() is used here in place of the byte
    // comparison that full.img gets.
    EXPECT_EQ(ht::same_disk(path("d.img"), path("used.img")), 0);
    /* a volume into a volume: as f -f makes it */
    r = conv({"FULL.HXI", "again.hxi"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(bytes("again.hxi") == bytes("FULL.HXI"));

    /* a record whose check value is wrong: a byte of track 3's record changed */
    std::string v = bytes("FULL.HXI");
    // The index starts at 0x100 with 16 bytes an entry, and the first four are the little-endian
    // offset of the record. Entry 3 is therefore at 0x130.
    uint32_t at = 0;
    for (int k = 0; k < 4; k++)
        at |= (uint32_t)(uint8_t)v[0x100 + 3 * 16 + k] << (8 * k);
    // XOR with a value other than zero changes the byte whatever it was, and the stored check
    // value stays as it is, so the two can no longer agree.
    v[at + 5] ^= 0x55;
    ht::write_file(path("BAD.HXI"), v);
    r = conv({"BAD.HXI", "bad.d88"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("written with the data-error status"), std::string::npos) << r.err;
    std::string list = ht::maker_list(path("bad.d88"));
    // The damage of one byte marks all 2 * 15 = 30 sectors of the record, because the check value
    // covers the record as a whole and cannot tell which sector is wrong.
    EXPECT_EQ(lines_with(list, " error"), 2 * 15);
    // A raw image has no place for a status per sector. The data is written all the same, and only
    // the message and status 2 tell of the error.
    r = conv({"BAD.HXI", "bad.img"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("written as the volume holds them"), std::string::npos) << r.err;
    EXPECT_TRUE(ht::exists(path("bad.img")));
}

TEST_F(Convert, ArchiveMembersByNameAndWhole)
{
    mkimg("-m 1 -s 1", "x.img");
    mkimg("-m 2 -s 2", "y.img");
    // This volume is made without -f and so holds used clusters only, while the two added later
    // are whole. That is why the first member is compared with same_disk() at the end and the
    // others byte for byte.
    image("x.img", "DISK");
    ASSERT_EQ(hxi({"a", "ARC", "-a0", "DISK"}).status, 0);
    image("y.img", "DISK", {"-f"});
    ASSERT_EQ(hxi({"a", "ARC", "-a0", "DISK"}).status, 0); /* a second member of the same name */
    image("x.img", "OTHER", {"-f"});
    ASSERT_EQ(hxi({"a", "ARC", "-a0", "OTHER"}).status, 0);

    Out r = conv({"ARC.HXA", "one.img"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("an archive of 3 members"), std::string::npos) << r.err;
    r = conv({"ARC.HXA:DISK~2", "two.img"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(bytes("two.img") == bytes("y.img"));
    // The member is stored as OTHER, so this also tests that names are found without regard to
    // case.
    r = conv({"ARC.HXA:other", "o.fdi"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ht::maker_raw(path("o.fdi")) == bytes("x.img"));
    EXPECT_EQ(conv({"ARC.HXA:NONE", "n.img"}).status, 1);

    // An archive named whole becomes a directory of its own name below the output, with one file
    // for each member. The second DISK keeps the ~2 under which it was found above.
    r = conv({"-t", "d88", "-o", "out", "ARC.HXA"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "3 converted, 0 skipped, 0 refused, 0 failed\n");
    // The sectors are taken out of the D88 file into a raw image first, so that both sides of the
    // comparison are raw images.
    ht::write_file(path("used.img"), ht::maker_raw(path("out/ARC/DISK.d88")));
    EXPECT_EQ(ht::same_disk(path("x.img"), path("used.img")), 0);
    EXPECT_TRUE(ht::maker_raw(path("out/ARC/DISK~2.d88")) == bytes("y.img"));
    EXPECT_TRUE(ht::maker_raw(path("out/ARC/OTHER.d88")) == bytes("x.img"));
}

TEST_F(Convert, MemberNamedInCp932GivesAUtf8FileWhateverTheCharset)
{
    mkimg("-m 1 -s 1", "x.img");
    // The second byte, 65, is also the ASCII letter e. Code that changes case byte by byte would
    // make another character of the pair, and the file name expected below would not come out.
    image("x.img", "\x83\x65");
    ASSERT_EQ(hxi({"a", "ARC", "-a0", "\x83\x65"}).status, 0);
    const char *const envs[] = {"HXI_CHARSET=CP932", "HXI_CHARSET=UTF-8", "HXI_CHARSET"};
    for (const char *env : envs) {
        // Without this, the file from the charset before would still be there. The run would skip
        // it, and the check for its existence would pass whatever name this charset gives.
        ASSERT_EQ(ht::sh("rm -rf " + path("out")), 0);
        Out r = conv({"-t", "d88", "-o", "out", "ARC.HXA"}, {env});
        EXPECT_EQ(r.status, 0) << env << ": " << r.err;
        EXPECT_TRUE(ht::exists(path("out/ARC/\xE3\x83\x86.d88"))) << env;
    }
}

} // namespace
