// test_containers.cpp -- whole-command runs on FDI and D88 drive images, and new images made by r
//
// The image maker writes every disk in each of the three containers from the same
// seed, so the raw form is the reference: what hxi reads from an FDI or a D88 must
// give the same volume file, and what it writes into one must give the image maker's
// file of the same disk, byte for byte.  The image maker's container code is its own,
// so the two sides check each other.
#include <gtest/gtest.h>

#include <cstdio>
#include <dirent.h>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "disk/disk.h"
#include "tests/harness.h"

namespace {

// The program's messages reach standard error in CP932, so the expected texts are converted from
// UTF-8 once here and compared as whole strings, the closing newline included.
const std::string MEDIA = ht::cp932(u8"メディアのタイプが違います\n");
const std::string DROUT = ht::cp932(u8"ドライブ出力エラー発生\n");

// The message of a drive this program cannot use.
std::string unusable(const std::string &path, const std::string &reason)
{
    // Builds the one line expected on standard error when a drive is refused: the path as the
    // program prints it, then the reason. The reason comes in already converted to CP932, so it
    // must not go through ht::cp932 a second time.
    return ht::cp932(u8"ドライブ ") + path + ": " + reason + ht::cp932(u8" が使えません\n");
}

const char *const EXT[] = {"img", "fdi", "d88"};

// Where two files' bytes first differ (the shorter one's size when one is a
// start of the other), -1 when they are equal: what a failure should show.
long differ(const std::string &a, const std::string &b)
{
    // Going by the shorter size keeps the loop inside both strings; an empty string against a
    // non-empty one gives 0, not -1.
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; i++)
        if (a[i] != b[i])
            return (long)i;
    // Here the common part is equal, so equal sizes mean equal files. "ab" against "abc" gives 2,
    // the offset where the shorter one stops.
    return a.size() == b.size() ? -1 : (long)n;
}

class Containers : public ht::CmdTest {};

// One parameter of the two parameterized suites, ReadEach and NewEach: a medium and the container
// it is kept in. The form also selects the branch in check_headers, so the order of EXT (0 raw, 1
// FDI, 2 D88) must not change on its own.
struct MediumForm {
    int kind;
    int form; // index into EXT
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MediumForm. Without it a failing case would show its parameter as raw bytes.
void PrintTo(const MediumForm &m, std::ostream *os) { *os << "kind " << m.kind << " ." << EXT[m.form]; }

// Pairs every medium with the forms from first_form on. The reading suite passes 1, because the
// raw form is its reference and would be compared with itself; the writing suite passes 0, because
// a new raw image has to be made correctly too.
std::vector<MediumForm> media_forms(int first_form)
{
    std::vector<MediumForm> v;
    for (int k = 0; k < MEDIA_KINDS; k++)
        for (int f = first_form; f < 3; f++)
            v.push_back({k, f});
    return v;
}

// GoogleTest wants parameter names that are unique and hold only letters, digits and underscores,
// so the dot of the extension is left out: medium 2 in form 1 becomes "kind2_fdi".
std::string case_name(const ::testing::TestParamInfo<MediumForm> &info)
{
    return "kind" + std::to_string(info.param.kind) + "_" + EXT[info.param.form];
}

// ---- reading -------------------------------------------------------------------------------

class ReadEach : public Containers, public ::testing::WithParamInterface<MediumForm> {};

TEST_P(ReadEach, ImagingGivesTheVolumeOfTheRawForm)
{
    const MediumForm &p = GetParam();
    // The same option string makes both images, so the container is the only difference between
    // them. The seed follows the medium: kind 3 uses 43.
    std::string m = "-m " + std::to_string(p.kind) + " -s " + std::to_string(40 + p.kind) + " -B 1";
    std::string img = std::string("disk.") + EXT[p.form];
    mkimg(m, "disk.img");
    mkimg(m, img);
    image("disk.img", "RAW");
    image(img, "CONT");
    // Two volume files of the program are compared here, not the images themselves, which differ
    // by their container headers.
    EXPECT_EQ(differ(bytes("CONT.HXI"), bytes("RAW.HXI")), -1);
    // and v of the raw form's volume finds the container's disk the same
    ht::Result r = hxi({"v", "a:" + img, "RAW"});
    // A sector that differs is reported as ERROR on standard output, so the text is searched as
    // well as the exit status checked.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(SevenMedia, ReadEach, ::testing::ValuesIn(media_forms(1)), case_name);

// Layouts other tools write: where the sectors lie changes, the disk does not.
TEST_F(Containers, D88LayoutsOfOtherToolsReadAndWriteTheSameDisk)
{
    // Each row changes the order of the sectors, the numbering of the track table or the header
    // size. The old header's 0x2A0 bytes are the 0x20 bytes before the table plus 160 offsets of 4
    // bytes.
    struct Layout {
        int kind;
        const char *opts;
    } layouts[] = {
        {2, "--order reverse"},
        {3, "--order interleave"},
        {6, "--index consecutive"}, // the 8-inch disk without its empty odd entries
        {2, "--index consecutive"},
        {4, "--old-header"}, // 0x2A0 bytes, 160 track offsets
        {0, "--order reverse --index consecutive"},
    };
    for (const Layout &l : layouts) {
        SCOPED_TRACE(std::to_string(l.kind) + " " + l.opts);
        std::string m = "-m " + std::to_string(l.kind);
        // Both images carry seed 7, so any difference between the two volumes comes from the
        // layout options.
        mkimg(m + " -s 7", "disk.img");
        mkimg(m + " -s 7 " + l.opts, "disk.d88");
        image("disk.img", "RAW");
        image("disk.d88", "CONT");
        EXPECT_EQ(differ(bytes("CONT.HXI"), bytes("RAW.HXI")), -1);
        // written in place, every sector lands where that layout keeps it (the
        // whole disk, imaged with f -f)
        image("disk.img", "WHOLE", {"-f"});
        // The blank disk gets the same layout options as disk.d88. Only then can the restored file
        // equal disk.d88 byte for byte, which also shows that the restore left the headers and the
        // track table as they were.
        mkimg(m + " -b " + l.opts, "blank.d88");
        ht::Result r = hxi({"r", "a:blank.d88", "WHOLE", "-f"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(differ(bytes("blank.d88"), bytes("disk.d88")), -1);
    }
}

// The reference volume is made without -z and the containers are read with it, so the test
// requires the option to make no difference to the volume of this medium. The last part does the
// same for restoring with -z.
TEST_F(Containers, DosvUnitsOnContainers)
{
    mkimg("-m 0 -s 9", "disk.img");
    mkimg("-m 0 -s 9 --order interleave", "disk.d88");
    mkimg("-m 0 -s 9", "disk.fdi");
    image("disk.img", "RAW", {"-f"});
    for (const char *c : {"disk.d88", "disk.fdi"}) {
        SCOPED_TRACE(c);
        image(c, "DOSV", {"-z", "-f"});
        EXPECT_EQ(differ(bytes("DOSV.HXI"), bytes("RAW.HXI")), -1);
    }
    ht::Result r = hxi({"r", "a:new.d88", "RAW", "-z"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The wanted file is made without an order option, although disk.d88 above is interleaved: a
    // new image takes the plain layout, whatever the disks read earlier looked like.
    mkimg("-m 0 -s 9", "want.d88");
    EXPECT_EQ(differ(bytes("new.d88"), bytes("want.d88")), -1);
}

// ---- writing in place ------------------------------------------------------------------------

TEST_F(Containers, RestoreInPlaceAndVerify)
{
    // Covers both containers with several media, and one D88 under the extension d98 with its
    // sectors reversed. The options go to every image of a row, so the blank and the wanted file
    // share one layout.
    struct Case {
        int kind;
        const char *name, *opts;
    } cases[] = {
        {2, "t.fdi", ""}, {5, "t.fdi", ""}, {0, "t.fdi", ""},
        {1, "t.d88", ""}, {6, "t.d88", ""}, {3, "t.d98", "--order reverse"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + c.name + " " + c.opts);
        std::string m = "-m " + std::to_string(c.kind) + " " + c.opts;
        mkimg(m + " -s 3 -u 80", "disk.img");
        image("disk.img", "VOL", {"-f"});
        mkimg(m + " -b", c.name);
        ht::Result r = hxi({"r", "a:" + std::string(c.name), "VOL", "-v"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
        // Skipping the two characters "t." leaves the extension, so t.d98 is compared with
        // want.d98 and the image maker is given the same kind of name for both.
        std::string want = std::string("want.") + (c.name + 2);
        mkimg(m + " -s 3 -u 80", want);
        EXPECT_EQ(differ(bytes(c.name), bytes(want)), -1);
        // a changed sector of a used cluster is found by v
        std::string d = bytes(c.name);
        // Exclusive-or with a nonzero value is sure to change the byte, whatever it was. Half the
        // file size lies far beyond the container's header, so the image still opens and v gets as
        // far as comparing sectors.
        d[d.size() / 2] ^= 0x5A;
        ht::write_file(path(c.name), d);
        r = hxi({"v", "a:" + std::string(c.name), "VOL"});
        EXPECT_NE(r.out.find("ERROR"), std::string::npos) << r.out;
    }
}

TEST_F(Containers, WriteProtectedD88)
{
    // A disk with a valid volume is needed, so that the protection is the only thing that can stop
    // the restore.
    mkimg("-m 3 -s 4", "disk.img");
    image("disk.img", "VOL");
    mkimg("-m 3 -b --protect", "blank.d88");
    std::string before = bytes("blank.d88");
    ht::Result r = hxi({"r", "a:blank.d88", "VOL"}, {"HXI_DSTAT=" + path("dstat")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, ht::cp932(u8"ドライブ ") + path("blank.d88") + ht::cp932(u8" は書き込み禁止です\n"));
    // The medium line on standard output shows that the disk was opened and recognised before it
    // was refused, which fits the single open counted below.
    EXPECT_NE(r.out.find("2DD(720K)  diskett"), std::string::npos) << r.out;
    EXPECT_EQ(bytes("blank.d88"), before);
    // The counters come from the file named by HXI_DSTAT. They tell a refusal before any write
    // from writes that happened to leave the same bytes, which the comparison above could not.
    ht::DStat d = ht::dstat(path("dstat"));
    EXPECT_EQ(d.opens, 1) << "never opened for writing";
    EXPECT_EQ(d.written, 0);
    // reading it is no trouble
    mkimg("-m 3 -s 4 --protect", "disk.d88");
    image("disk.d88", "PROT");
    EXPECT_EQ(differ(bytes("PROT.HXI"), bytes("VOL.HXI")), -1);
}

// ---- new images ------------------------------------------------------------------------------

// What the writers put in the headers, for each medium.
struct Header {
    // fdi_type is the second 32-bit word of an FDI header, d88_media the byte at 0x1B of a D88
    // header and density the byte at offset 6 of each D88 sector header. one_side tells
    // check_headers to count one head instead of two.
    unsigned fdi_type, d88_media, density;
    bool one_side;
};
// The rows are indexed by medium kind and must keep that order. The FDI type 0 in the 8-inch row
// is never compared, because NewEach expects that pair to be refused and returns first.
const Header HEADERS[MEDIA_KINDS] = {
    {0x90, 0x20, 0x00, false}, {0x90, 0x20, 0x00, false}, {0x30, 0x20, 0x00, false}, {0x10, 0x10, 0x00, false},
    {0x10, 0x10, 0x00, false}, {0x10, 0x00, 0x00, false}, {0, 0x30, 0x40, true},
};

// Reads an N-byte little-endian number, N up to 4, from the highest byte down: the bytes 10 02
// give 0x02, then 0x0210. Without the cast to uint8_t a byte such as 0x90 could be sign-extended
// where char is signed and spoil the upper bits.
unsigned get(const std::string &b, size_t at, int n)
{
    unsigned v = 0;
    for (int k = n - 1; k >= 0; k--)
        v = v << 8 | (uint8_t)b[at + k];
    return v;
}

// The header values of a new image of medium KIND in container FORM.
void check_headers(int kind, int form, const std::string &b)
{
    // The function returns void because the ASSERT macros need that; a failed one leaves this
    // function but not the calling test. For the raw form nothing is checked, as it has no header.
    const DiskGeometry &g = FD_GEOM[kind];
    const Header &h = HEADERS[kind];
    // track_sectors counts a whole cylinder, both sides together. The 360 KB disk has 18 of them,
    // which gives 9 for each head.
    int heads = h.one_side ? 1 : 2, spt = g.track_sectors / heads;
    size_t data = (size_t)g.tracks * g.track_bytes;
    if (form == 1) {
        // The size is asserted before any field is read, so the offsets used below lie inside the
        // string. For the 360 KB disk it is 4096 + 368640 = 372736 bytes.
        ASSERT_EQ(b.size(), 4096 + data);
        unsigned want[8] = {0,       h.fdi_type, 4096, (unsigned)data, g.sector_size, (unsigned)spt, (unsigned)heads,
                            g.tracks};
        for (int w = 0; w < 8; w++)
            EXPECT_EQ(get(b, 4 * w, 4), want[w]) << "FDI word " << w;
        EXPECT_EQ(b.substr(32, 4096 - 32), std::string(4096 - 32, '\0')) << "unused words";
    } else if (form == 2) {
        size_t rec = 16 + g.sector_size;
        // Every sector takes 16 header bytes besides its data, so the 360 KB disk needs 0x2B0 + 40
        // * 2 * 9 * 528 = 380848 bytes.
        ASSERT_EQ(b.size(), 0x2B0 + (size_t)g.tracks * heads * spt * rec);
        EXPECT_EQ(b.substr(0, 0x1A), std::string(0x1A, '\0')) << "name and reserved bytes";
        EXPECT_EQ((uint8_t)b[0x1A], 0) << "not write-protected";
        EXPECT_EQ((uint8_t)b[0x1B], h.d88_media);
        EXPECT_EQ(get(b, 0x1C, 4), b.size());
        // The size code N stands for 128 << N bytes: 128 gives 0, 512 gives 2, and the remaining
        // size, 1024, gives 3.
        int n = g.sector_size == 128 ? 0 : g.sector_size == 512 ? 2 : 3;
        for (int e = 0; e < 164; e++) {
            unsigned at = get(b, 0x20 + 4 * e, 4);
            int c = e / 2, hd = e % 2;
            // The table has two entries for each cylinder, whatever the number of heads. A
            // one-sided disk therefore has 0 in its odd entries, and a disk of 40 cylinders has 0
            // from entry 80 on.
            if (c >= g.tracks || hd >= heads) {
                EXPECT_EQ(at, 0u) << "entry " << e;
                continue;
            }
            // Tracks follow one another without gaps, even where table entries are empty. With two
            // heads and 9 sectors of 512 bytes, entry 3 is at 688 + 3 * 4752 = 14944. It is an
            // assertion because the sector headers are then read from this offset.
            ASSERT_EQ(at, 0x2B0 + (size_t)(c * heads + hd) * spt * rec) << "entry " << e;
            for (int r = 0; r < spt; r++) {
                size_t s = at + r * rec;
                // The four identity bytes are compared as one little-endian number with C lowest:
                // C=3 H=1 R=1 N=2 is 0x02010103. Sector numbers count from 1, and in a new image
                // they rise in file order.
                EXPECT_EQ(get(b, s, 4), (unsigned)(c | hd << 8 | (r + 1) << 16 | n << 24)) << "C H R N";
                EXPECT_EQ(get(b, s + 4, 2), (unsigned)spt);
                EXPECT_EQ((uint8_t)b[s + 6], h.density);
                EXPECT_EQ(b.substr(s + 7, 7), std::string(7, '\0')) << "deleted mark, status, reserved";
                EXPECT_EQ(get(b, s + 14, 2), g.sector_size);
            }
        }
    }
}

class NewEach : public Containers, public ::testing::WithParamInterface<MediumForm> {};

TEST_P(NewEach, RestoreMakesTheImageOfTheDisk)
{
    // Runs in two rounds. The volume taken without -f must give a disk that same_disk finds equal
    // and headers as expected; the one taken with -f must give the image maker's file exactly.
    const MediumForm &p = GetParam();
    std::string m = "-m " + std::to_string(p.kind) + " -s " + std::to_string(60 + p.kind) + " -u 70";
    mkimg(m, "orig.img");
    image("orig.img", "VOL");
    image("orig.img", "WHOLE", {"-f"});
    std::string img = std::string("new.") + EXT[p.form];
    ht::Result r = hxi({"r", "a:" + img, "VOL"});
    // FDI refuses the 8-inch disk. The set of names shows that the refusal comes before any file
    // is made, neither the image nor a temporary one.
    if (p.kind == MEDIA_8INCH && p.form == 1) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, unusable(path(img), ht::cp932(u8"FDI には 1S (8inch) のディスクを書けません")));
        EXPECT_EQ(names(), (std::set<std::string>{"VOL.HXI", "WHOLE.HXI", "orig.img"})) << "nothing made";
        return;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(std::string(FD_NAME[p.kind]) + " diskett  NO VOLUME LABEL"), std::string::npos) << r.out;
    EXPECT_EQ(names(), (std::set<std::string>{"VOL.HXI", "WHOLE.HXI", "orig.img", img})) << "no temporary left";
    // Compares the disks held in the two files, not the file bytes, since the containers differ.
    // Byte equality is left to the second round, with the volume of the whole disk.
    EXPECT_EQ(ht::same_disk(path("orig.img"), path(img)), 0);
    check_headers(p.kind, p.form, bytes(img));
    // the whole disk (f -f) gives the image maker's file of it, byte for byte
    unlink(path(img).c_str());
    r = hxi({"r", "a:" + img, "WHOLE"});
    ASSERT_EQ(r.status, 0) << r.err;
    mkimg(m, std::string("want.") + EXT[p.form]);
    EXPECT_EQ(differ(bytes(img), bytes(std::string("want.") + EXT[p.form])), -1);
    struct stat st;
    ASSERT_EQ(stat(path(img).c_str(), &st), 0);
    // The mask can only be read by setting it, so it is set to 0 and put back at once. With a mask
    // of 022 the expected mode is 0644.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << "the mode of a file the user makes";
}

INSTANTIATE_TEST_SUITE_P(SevenMedia, NewEach, ::testing::ValuesIn(media_forms(0)), case_name);

// The extension decides the container, whatever its case: d98 and 88D are D88 images, while hdm
// and a name without any extension give the raw form.
TEST_F(Containers, NewImageByExtensionAndThenInPlace)
{
    mkimg("-m 5 -s 2", "orig.img");
    image("orig.img", "VOL", {"-f"});
    struct {
        const char *name, *like;
    } cases[] = {
        {"a.d98", "d88"}, {"b.88D", "d88"}, {"c.FDI", "fdi"}, {"d.hdm", "img"}, {"noext", "img"},
    };
    mkimg("-m 5 -s 2", "want.d88");
    mkimg("-m 5 -s 2", "want.fdi");
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        ht::Result r = hxi({"r", "a:" + std::string(c.name), "VOL", "-v"});
        ASSERT_EQ(r.status, 0) << r.err;
        // A raw result is compared with orig.img itself; the others are compared with the image
        // maker's file of the container named in like.
        EXPECT_EQ(
            differ(bytes(c.name), bytes(std::string(c.like) == "img" ? "orig.img" : "want." + std::string(c.like))),
            -1);
        // a second r finds the image and writes it in place
        r = hxi({"r", "a:" + std::string(c.name), "VOL"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // a path given by HXI_DRIVE_A is made the same way
    ht::Result r = hxi({"r", "a:", "VOL"}, {"HXI_DRIVE_A=" + path("env.d88")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(differ(bytes("env.d88"), bytes("want.d88")), -1);
}

TEST_F(Containers, FailedRestoreLeavesNoImage)
{
    mkimg("-m 2 -s 8", "orig.img");
    image("orig.img", "VOL");
    std::string vol = bytes("VOL.HXI");
    // The volume is damaged at its end, so its beginning is still good and the restore has work to
    // do before it meets the fault.
    ht::write_file(path("CUT.HXI"), vol.substr(0, vol.size() - 100)); // the last record cut short
    struct Case {
        std::vector<std::string> args, env;
        std::string err; // "" when not compared
    } cases[] = {
        {{"r", "a:new.d88", "VOL"}, {"HXI_FAULT=dwrite:5"}, DROUT},
        {{"r", "a:new.img", "VOL"}, {"HXI_FAULT=dwrite:80"}, DROUT}, // the last track
        {{"r", "a:new.fdi", "CUT"}, {}, ""},
        {{"r", "a:new.d88", "VOL"},
         {"HXI_FAULT=create:1"},
         unusable(path("new.d88"), ht::cp932(u8"新しいイメージが作れません"))},
        {{"r", "a:nodir/new.d88", "VOL"},
         {},
         unusable(path("nodir/new.d88"), ht::cp932(u8"新しいイメージが作れません"))},
        {{"r", "a:new.d88", "NOSUCH"}, {}, ht::cp932(u8"ファイル NOSUCH がありません\n")}, // before anything is made
    };
    // Taken after all the inputs are made. Comparing the whole set of names after each run catches
    // a leftover temporary file under any name as well as a half-written image.
    std::set<std::string> before = names();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[2] + (c.env.empty() ? "" : " " + c.env[0]));
        ht::Result r = hxi(c.args, c.env);
        EXPECT_EQ(r.status, 1) << r.err;
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err);
        }
        EXPECT_EQ(names(), before);
    }
}

TEST_F(Containers, OnlyRestoreMakesAnImage)
{
    mkimg("-m 3 -s 6", "orig.img");
    image("orig.img", "VOL");
    std::set<std::string> before = names();
    struct Case {
        std::vector<std::string> args, env;
    } cases[] = {
        {{"f", "a:missing.d88", "NEW"}, {}},
        {{"v", "a:missing.fdi", "VOL"}, {}},
        {{"c", "a:missing.img"}, {}},
        // a device path is never made, also for r
        {{"r", "a:", "VOL"}, {"HXI_DRIVE_A=/dev/hxi-test-no-such-device"}},
    };
    // The exact messages are not compared here; what counts is that each command fails and adds no
    // file to the test directory, not even the volume NEW that f was asked for.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        ht::Result r = hxi(c.args, c.env);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(names(), before);
    }
    // The set of names covers the test's own directory, so the device path needs a check of its
    // own.
    EXPECT_FALSE(ht::exists("/dev/hxi-test-no-such-device"));
    // a container read only here is never made
    ht::Result r = hxi({"r", "a:new.dip", "VOL"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, unusable(path("new.dip"), ht::cp932(u8"DIP のイメージは読むだけで、新しく作れません")));
    EXPECT_EQ(names(), before);
}

// ---- containers refused ----------------------------------------------------------------------

void put(std::string &b, size_t at, unsigned v, int n)
{
    for (int k = 0; k < n; k++)
        b[at + k] = (char)(v >> (8 * k));
}

std::string num(long v) { return std::to_string(v); }

// Each case starts from a good image and breaks one rule, leaving the other fields consistent so
// that the intended check is the one that answers. Reading and restoring must both refuse it with
// the same reason, and the restore must not touch the file.
TEST_F(Containers, DamagedAndHostileContainersAreRefused)
{
    // 360 KB: 40 cylinders, 2 heads, 9 sectors of 512 bytes; D88 tracks of 9 x 528 bytes
    mkimg("-m 5 -s 5 -u 90", "orig.img");
    image("orig.img", "VOL");
    mkimg("-m 5 -s 5 -u 90", "good.d88");
    mkimg("-m 5 -s 5 -u 90", "good.fdi");
    const std::string d88 = bytes("good.d88"), fdi = bytes("good.fdi");
    const long dsz = (long)d88.size(), fsz = (long)fdi.size();
    // The file offset of table entry E, where E is twice the cylinder plus the head: entry 79 is
    // cylinder 39, head 1. The next sector header follows 528 bytes on, 16 of header and 512 of
    // data.
    auto track = [&](int e) { return (size_t)get(d88, 0x20 + 4 * e, 4); };
    struct Case {
        const char *what, *name;
        std::function<std::string()> make;
        std::string reason;
    } cases[] = {
        {"D88 header cut short", "bad.d88", [&] { return d88.substr(0, 100); },
         ht::cp932(u8"D88 のヘッダが途中で切れています")},
        {"D88 cut short", "bad.d88", [&] { return d88.substr(0, d88.size() - 1000); },
         ht::cp932(u8"D88 のディスクの大きさは ") + num(dsz) + ht::cp932(u8" バイトですがファイルは ") +
             num(dsz - 1000) + ht::cp932(u8" バイトで途中で切れています")},
        {"bytes after the disk that are no further disk", "bad.d88", [&] { return d88 + std::string(1000, 'x'); },
         ht::cp932(u8"D88 のディスクの大きさ ") + num(dsz) + ht::cp932(u8" バイトがファイルの大きさ ") +
             num(dsz + 1000) + ht::cp932(u8" バイトより小さく、複数のディスクか余分なデータがあります")},
        {"track offset past the end", "bad.d88",
         [&] {
             std::string b = d88;
             put(b, 0x20 + 4 * 5, (unsigned)dsz + 100, 4);
             return b;
         },
         ht::cp932(u8"D88 のトラック 5 の位置 ") + num(dsz + 100) + ht::cp932(u8" がディスクの外です")},
        {"track offset inside the header", "bad.d88",
         [&] {
             std::string b = d88;
             // 0x100 is 256, which is inside the file but below 0x2B0, so the offset would point
             // into the header's own table.
             put(b, 0x20 + 4 * 3, 0x100, 4);
             return b;
         },
         ht::cp932(u8"D88 のトラック 3 の位置 256 がディスクの外です")},
        {"a sector past the end", "bad.d88",
         [&] {
             // the last track's first header moved to 100 bytes before the end
             std::string b = d88;
             // The moved header itself still fits, but it leaves 84 bytes for a sector of 512. The
             // offset is therefore acceptable and it is the sector's data that runs over the end.
             b.replace(b.size() - 100, 16, b.substr(track(79), 16));
             put(b, 0x20 + 4 * 79, (unsigned)dsz - 100, 4);
             return b;
         },
         ht::cp932(u8"D88 のトラック 79 のセクタ 0 がディスクの外にはみ出しています")},
        {"sector count that disagrees", "bad.d88",
         [&] {
             std::string b = d88;
             // Changes the count in the second sector header. The first header, 528 bytes earlier,
             // still says 9, and that is the value it is measured against.
             put(b, track(0) + 528 + 4, 8, 2);
             return b;
         },
         ht::cp932(u8"D88 のトラック 0 のセクタ数 8 が最初のセクタの 9 と違います")},
        {"N = 7", "bad.d88",
         [&] {
             std::string b = d88;
             b[track(0) + 3] = 7;
             return b;
         },
         ht::cp932(u8"D88 のトラック 0 のセクタの N が 7 です（3 まで）")},
        {"data length not 128 << N", "bad.d88",
         [&] {
             std::string b = d88;
             // N stays 2, which calls for 128 << 2 = 512 bytes, so a stated length of 500
             // contradicts it.
             put(b, track(2) + 14, 500, 2);
             return b;
         },
         ht::cp932(u8"D88 のトラック 2 のセクタのデータ長 500 が N=2 と合いません")},
        {"mixed sector sizes", "bad.d88",
         [&] {
             std::string b = d88;
             // N and the data length are changed together, 128 << 1 being 256, so this sector
             // agrees with itself and the mixture within the track is what gets reported.
             b[track(0) + 528 + 3] = 1;
             put(b, track(0) + 528 + 14, 256, 2);
             return b;
         },
         ht::cp932(u8"D88 のトラック 0 に 256 バイトのセクタがあります（ほかは 512 バイト）")},
        {"a track missing", "bad.d88",
         [&] {
             std::string b = d88;
             // Entry 7 is cylinder 3, head 1, and an offset of 0 means that the entry holds no
             // track. The first sector found to be absent is thus C=3 H=1 R=1.
             put(b, 0x20 + 4 * 7, 0, 4);
             return b;
         },
         ht::cp932(u8"D88 のセクタ C=3 H=1 R=1 がありません")},
        {"a track twice", "bad.d88",
         [&] {
             std::string b = d88;
             // The offset is a valid one, but it leads to the sectors of cylinder 3, head 0 a
             // second time, so it is the repeated identity that is refused.
             put(b, 0x20 + 4 * 7, (unsigned)track(6), 4);
             return b;
         },
         ht::cp932(u8"D88 のセクタ C=3 H=0 R=1 が二つあります")},
        {"a sector number of a protection layout", "bad.d88",
         [&] {
             std::string b = d88;
             // 0xF5 is 245. The highest sector number counts as the sectors of a track, so the
             // geometry becomes one with 245 sectors, which no medium has.
             b[track(20) + 3 * 528 + 2] = (char)0xF5;
             return b;
         },
         ht::cp932(u8"D88 の 512 バイト × 245 セクタ × 2 ヘッド × 40 シリンダはどのメディアでもありません")},
        {"a track inside another", "bad.d88",
         [&] {
             // the last track's headers written into the data of the one before: every
             // sector is there once, but writing one would overwrite another
             std::string b = d88;
             // Each new header sits at the start of the data of a sector of entry 78. Its own 512
             // data bytes then cover the remaining 496 of that sector and the 16-byte header of
             // the next.
             size_t a = track(78) + 16;
             put(b, 0x20 + 4 * 79, (unsigned)a, 4);
             for (int j = 0; j < 9; j++) {
                 size_t s = a + 528 * (size_t)j;
                 std::string h(16, '\0');
                 // A complete header for cylinder 39, head 1: sector numbers from 1, N=2, 9
                 // sectors on the track and the length 0x200 stored low byte first. All identities
                 // stay unique, so nothing but the overlap is wrong.
                 h[0] = 39, h[1] = 1, h[2] = (char)(j + 1), h[3] = 2, h[4] = 9, h[14] = 0, h[15] = 2;
                 b.replace(s, 16, h);
             }
             return b;
         },
         ht::cp932(u8"D88 の位置 ") + num((long)track(78) + 16) +
             ht::cp932(u8" のセクタがほかのセクタと重なっています")},
        {"FDI header cut short", "bad.fdi", [&] { return fdi.substr(0, 20); },
         ht::cp932(u8"FDI のヘッダが途中で切れています")},
        {"FDI header size 0", "bad.fdi",
         [&] {
             std::string b = fdi;
             put(b, 8, 0, 4);
             return b;
         },
         ht::cp932(u8"FDI のヘッダの大きさ 0 が正しくありません（ファイルは ") + num(fsz) + ht::cp932(u8" バイト）")},
        {"FDI header larger than the file", "bad.fdi",
         [&] {
             std::string b = fdi;
             put(b, 8, (unsigned)fsz + 1, 4);
             return b;
         },
         ht::cp932(u8"FDI のヘッダの大きさ ") + num(fsz + 1) + ht::cp932(u8" が正しくありません（ファイルは ") +
             num(fsz) + ht::cp932(u8" バイト）")},
        {"FDI sizes that do not add up", "bad.fdi", [&] { return fdi + std::string(100, 'x'); },
         ht::cp932(u8"FDI のヘッダ 4096 バイトとデータ 368640 バイトの和がファイルの大きさ ") + num(fsz + 100) +
             ht::cp932(u8" バイトと違います")},
        {"FDI geometry not the data size", "bad.fdi",
         [&] {
             std::string b = fdi;
             // Offset 20 is the word for sectors per track. With 8 of them the geometry gives 512
             // * 8 * 2 * 40 = 327680 bytes, not the 368640 of data.
             put(b, 20, 8, 4);
             return b;
         },
         ht::cp932(u8"FDI の 512 バイト × 8 セクタ × 2 ヘッド × 40 シリンダがデータの大きさと違います")},
        {"FDI geometry of no medium", "bad.fdi",
         [&] {
             std::string b = fdi;
             // Doubling the sector size and halving the heads keeps the product at 1024 * 9 * 1 *
             // 40 = 368640, so the size check passes and the search for a matching medium has to
             // refuse it.
             put(b, 16, 1024, 4);
             put(b, 24, 1, 4);
             return b;
         },
         ht::cp932(u8"FDI の 1024 バイト × 9 セクタ × 1 ヘッド × 40 シリンダはどのメディアでもありません")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string bad = c.make();
        ht::write_file(path(c.name), bad);
        std::string want = unusable(path(c.name), c.reason);
        ht::Result r = hxi({"f", "a:" + std::string(c.name), "NEW"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, want);
        EXPECT_FALSE(ht::exists(path("NEW.HXI")));
        // The volume is a good one of the same medium, so the refusal can come from the container
        // alone. The write counter confirms that the unchanged file was not simply rewritten with
        // equal bytes.
        r = hxi({"r", "a:" + std::string(c.name), "VOL"}, {"HXI_DSTAT=" + path("dstat")});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, want);
        EXPECT_EQ(differ(bytes(c.name), bad), -1) << "nothing written";
        EXPECT_EQ(ht::dstat(path("dstat")).written, 0);
    }
}

// ---- D88 sets ------------------------------------------------------------------------------

// A D88 of three disks: each is a drive as FILE:N, read and written in place
// without touching the others; the file alone says how many disks it holds.
TEST_F(Containers, D88SetDisksAsDrives)
{
    // Three different media, so a mistake in finding where a disk starts shows up as a wrong
    // medium or wrong data.
    const char *opts[] = {"-m 3 -s 11", "-m 5 -s 12 -u 70", "-m 1 -s 13"};
    std::string parts;
    for (int k = 0; k < 3; k++) {
        std::string n = std::to_string(k + 1);
        mkimg(opts[k], "d" + n + ".img");
        mkimg(opts[k], "d" + n + ".d88");
        image("d" + n + ".img", "RAW" + n);
        parts += " '" + path("d" + n + ".d88") + "'";
    }
    ASSERT_EQ(ht::sh(ht::tool("mkimg") + " --set '" + path("set.d88") + "'" + parts), 0);
    const std::string set = bytes("set.d88");

    // Without a number the choice is ambiguous, so the plain name is refused and the message
    // states the range that may be chosen.
    ht::Result r = hxi({"f", "a:set.d88", "NONE"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        r.err,
        unusable(path("set.d88"),
                 ht::cp932(u8"3 枚のディスクを収めた D88 です（名前の後に :1 から :3 を付けて 1 枚を選びます）")));
    EXPECT_FALSE(ht::exists(path("NONE.HXI")));
    for (int k = 1; k <= 3; k++) {
        SCOPED_TRACE(k);
        std::string n = std::to_string(k);
        image("set.d88:" + n, "SET" + n);
        EXPECT_EQ(differ(bytes("SET" + n + ".HXI"), bytes("RAW" + n + ".HXI")), -1);
        r = hxi({"v", "a:set.d88:" + n, "RAW" + n});
        EXPECT_EQ(r.status, 0) << r.err;
    }
    r = hxi({"v", "a:set.d88:4", "RAW1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              unusable(path("set.d88") + ":4", ht::cp932(u8"D88 にディスク 4 はありません（ディスクは 3 枚です）")));

    // another 360 KB disk restored onto disk 2: only its sectors change
    mkimg("-m 5 -s 99 -u 50", "other.img");
    mkimg("-m 5 -s 99 -u 50", "other.d88");
    image("other.img", "OTHER", {"-f"});
    r = hxi({"r", "a:set.d88:2", "OTHER", "-f"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string now = bytes("set.d88"), d1 = bytes("d1.d88"), d2 = bytes("d2.d88");
    ASSERT_EQ(now.size(), set.size());
    // Disk 2 begins where the first disk's file would end, so the sizes of the single files serve
    // as the boundaries. Disk 2 must now equal the other disk's own D88, headers included, while
    // disks 1 and 3 keep their bytes.
    EXPECT_EQ(differ(now.substr(0, d1.size()), d1), -1) << "disk 1";
    EXPECT_EQ(differ(now.substr(d1.size(), d2.size()), bytes("other.d88")), -1) << "disk 2";
    EXPECT_EQ(differ(now.substr(d1.size() + d2.size()), set.substr(d1.size() + d2.size())), -1) << "disk 3";
    EXPECT_EQ(
        ht::sh(ht::tool("mkimg") + " --compare '" + path("set.d88") + ":2' '" + path("other.img") + "' >/dev/null"), 0);

    // a file of that exact name is that file
    mkimg("-m 3 -s 11", "x.d88:2");
    image("x.d88:2", "EXACT");
    EXPECT_EQ(differ(bytes("EXACT.HXI"), bytes("RAW1.HXI")), -1);
}

// ---- the other PC-98 containers --------------------------------------------------------------

// Every container of the container layer is a drive: f of it gives the volume of
// its raw form, r onto a new path of a written container makes the image maker's
// file of the same disk, r in place writes it, a write-protected one is a
// write-protected disk, and a medium a container cannot hold is refused before
// anything is made.
TEST_F(Containers, EveryContainerIsADrive)
{
    struct Case {
        const char *ext;
        int kind;
        bool writes;
    } cases[] = {
        {"nfd", 0, true}, {"nfd", 6, true}, {"fdd", 1, true}, {"fdd", 4, true},
        {"dim", 2, true}, {"dcp", 0, true}, {"dcp", 3, true}, {"dip", 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.ext) + " kind " + std::to_string(c.kind));
        const std::string m = "-m " + std::to_string(c.kind) + " -s " + std::to_string(60 + c.kind);
        const std::string img = std::string("disk.") + c.ext, made = std::string("new.") + c.ext;
        mkimg(m, "disk.img");
        mkimg(m, img);
        image("disk.img", "RAW", {"-f"});
        image(img, "CONT", {"-f"});
        EXPECT_EQ(differ(bytes("CONT.HXI"), bytes("RAW.HXI")), -1);
        // Some extensions occur twice with different media. An image left from the earlier row
        // would be written in place instead of being made new.
        unlink(path(made).c_str());
        ht::Result r = hxi({"r", "a:" + made, "RAW"});
        // For a container that can be read but not written, the reading check above is all that
        // applies; the restore must fail and leave no file.
        if (!c.writes) {
            EXPECT_EQ(r.status, 1);
            EXPECT_FALSE(ht::exists(path(made)));
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(differ(bytes(made), bytes(img)), -1) << "the image maker's file";
        // in place: another disk of the medium onto it
        mkimg("-m " + std::to_string(c.kind) + " -s 5", "other.img");
        image("other.img", "OTHER", {"-f"});
        r = hxi({"r", "a:" + made, "OTHER", "-f"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ht::sh(ht::tool("mkimg") + " --compare '" + path(made) + "' '" + path("other.img") + "' >/dev/null"),
                  0);
    }
    // write-protected by the container's own flag
    for (const char *ext : {"nfd", "fdd"}) {
        SCOPED_TRACE(ext);
        std::string name = std::string("prot.") + ext;
        mkimg("-m 1 -b --protect", name);
        mkimg("-m 1 -s 3", "one.img");
        image("one.img", "ONE");
        std::string before = bytes(name);
        ht::Result r = hxi({"r", "a:" + name, "ONE"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, ht::cp932(u8"ドライブ ") + path(name) + ht::cp932(u8" は書き込み禁止です\n"));
        EXPECT_EQ(bytes(name), before);
    }
    // media a container cannot hold
    struct Holds {
        int kind;
        const char *ext;
        std::string reason;
    } holds[] = {
        {3, "dim", ht::cp932(u8"DIM には 2DD(720K) のディスクを書けません")},
        {6, "fdd", ht::cp932(u8"FDD には 1S (8inch) のディスクを書けません")},
        {6, "dcp", ht::cp932(u8"DCP には 1S (8inch) のディスクを書けません")},
    };
    for (const Holds &h : holds) {
        SCOPED_TRACE(h.ext);
        mkimg("-m " + std::to_string(h.kind) + " -s 4", "src.img");
        image("src.img", "SRC");
        // Taken after the source disk and its volume exist, so any further name is something the
        // refused restore made.
        std::set<std::string> before = names();
        std::string made = std::string("held.") + h.ext;
        ht::Result r = hxi({"r", "a:" + made, "SRC"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, unusable(path(made), h.reason));
        EXPECT_EQ(names(), before) << "nothing made";
    }
}

} // namespace
