// test_parallel.cpp -- one worker and several give the same run: volumes, reports, restores, files, and their ends under faults
//
// HXI_THREADS=1 is the sequential path.  Every case runs a command with one
// worker and then with several, and expects the same exit code, the same
// standard output and error, and the same bytes in the file the command leaves
// (the volume, the restored image; for a directory, every file below it with
// its time and mode), or no file in both.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "tests/harness.h"
#include "volume/volfmt.h"

namespace {

const std::string DRINP = ht::cp932(u8"ドライブ入力エラー発生\n");
const std::string DKFUL = ht::cp932(u8"ディスクが一杯です\n");
const std::string FLOUT = ht::cp932(u8"ファイル VOL.HXI 出力エラー\n");

// Worker counts beside the sequential run: a count that leaves a short last
// round, one above the tracks of every medium, and values that mean the default.
const char *const WORKERS[] = {"2", "5", "64", "0", "abc"};

// Every entry below directory ROOT: its path and mode, a file's time (one from
// the image; a directory's, or a file's that an end left unstamped, is the
// run's own) and bytes.
std::string tree_of(const std::string &root)
{
    std::vector<std::string> items;
    time_t recent = time(nullptr) - 86400;
    for (auto &e : std::filesystem::recursive_directory_iterator(root)) {
        struct stat st {};
        lstat(e.path().c_str(), &st);
        std::string item = std::filesystem::relative(e.path(), root).string() + " " + std::to_string(st.st_mode);
        if (e.is_regular_file())
            item += " " + (st.st_mtime < recent ? std::to_string((long long)st.st_mtime) : std::string("now")) + " " +
                    ht::read_file(e.path().string());
        items.push_back(item);
    }
    std::sort(items.begin(), items.end());
    std::string all;
    for (const std::string &i : items)
        all += i + "\n";
    return all;
}

struct Outcome {
    ht::Result r;
    bool made = false; // the product file exists after the run
    std::string bytes; // and holds these
};

class Workers : public ht::CmdTest {
  protected:
    // ARGS with HXI_THREADS=THREADS and ENV, after PREPARE; PRODUCT is the file it writes.
    Outcome run(const std::vector<std::string> &args, const std::string &threads, const std::vector<std::string> &env,
                const std::string &product, const std::function<void()> &prepare)
    {
        if (prepare)
            prepare();
        std::vector<std::string> e = env;
        e.push_back("HXI_THREADS=" + threads);
        Outcome r;
        r.r = hxi(args, e);
        if (!product.empty() && ht::exists(path(product))) {
            r.made = true;
            r.bytes =
                std::filesystem::is_directory(path(product)) ? tree_of(path(product)) : ht::read_file(path(product));
        }
        return r;
    }

    // The run with one worker, after the same run with each count of WORKERS was
    // found to end the same way.
    Outcome same(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
                 const std::string &product = "", const std::function<void()> &prepare = nullptr)
    {
        Outcome one = run(args, "1", env, product, prepare);
        EXPECT_FALSE(one.r.timed_out);
        for (const char *n : WORKERS) {
            Outcome many = run(args, n, env, product, prepare);
            std::string what = "HXI_THREADS=" + std::string(n) + " " + args[0];
            EXPECT_EQ(many.r.status, one.r.status) << what;
            EXPECT_EQ(many.r.out, one.r.out) << what;
            EXPECT_EQ(many.r.err, one.r.err) << what;
            EXPECT_EQ(many.made, one.made) << what;
            EXPECT_TRUE(many.bytes == one.bytes) << what << ": " << product << " differs";
        }
        return one;
    }

    // Image DISK into VOL.HXI (with MORE options), the same with any workers.
    Outcome image(const std::string &disk, std::vector<std::string> more = {}, std::vector<std::string> env = {})
    {
        std::vector<std::string> a = {"f", "a:" + disk, "VOL"};
        a.insert(a.end(), more.begin(), more.end());
        return same(a, env, "VOL.HXI", [this] { std::remove(path("VOL.HXI").c_str()); });
    }

    // Restore VOL.HXI onto a copy of BLANK, the same with any workers.
    Outcome restore(const std::string &blank)
    {
        return same({"r", "a:target.img", "VOL"}, {}, "target.img",
                    [this, blank] { ht::write_file(path("target.img"), ht::read_file(path(blank))); });
    }
};

// ---- every medium, every way of storing a track ----

struct Media {
    int kind;
    const char *maker; // image maker options of the disk
    const char *opts;  // options of f
    const char *name;
};

void PrintTo(const Media &m, std::ostream *os) { *os << m.name; }

class SameBytes : public Workers, public ::testing::WithParamInterface<Media> {};

TEST_P(SameBytes, VolumeReportsAndRestore)
{
    const Media &m = GetParam();
    std::string k = " -m " + std::to_string(m.kind);
    mkimg(std::string(m.maker) + k, "disk.img");
    mkimg("-b" + k, "blank.img");
    std::vector<std::string> opts;
    if (*m.opts)
        opts.push_back(m.opts);
    opts.push_back("-v");
    Outcome made = image("disk.img", opts);
    ASSERT_EQ(made.r.status, 0) << made.r.err;
    ASSERT_TRUE(made.made);

    EXPECT_EQ(same({"t", "VOL"}).r.status, 0);
    EXPECT_EQ(same({"t", "VOL", "-d"}).r.status, 0);
    Outcome v = same({"v", "a:disk.img", "VOL"});
    EXPECT_EQ(v.r.status, 0) << v.r.err;
    Outcome r = restore("blank.img");
    EXPECT_EQ(r.r.status, 0) << r.r.err;
    EXPECT_EQ(ht::same_disk(path("disk.img"), path("target.img")), 0);
    // with every cluster stored, the clusters marked bad (not read) come back
    // as the formatted disk holds them, not as whatever the buffer held
    if (std::strcmp(m.opts, "-f") == 0) {
        EXPECT_TRUE(r.bytes == ht::read_file(path("disk.img"))) << "the restored disk differs";
    }
}

// A disk of the default mix (text, binary, zero runs, some random data), the
// same without packing (-p) and without the cluster map (-f), and a disk of
// random data, whose tracks the codec gives up on and stores raw.
#define MEDIUM(k, disk)                                                                                                \
    Media{k, disk, "", "kind" #k "_packed"}, Media{k, disk, "-p", "kind" #k "_p"},                                     \
        Media{k, disk, "-f", "kind" #k "_f"}, Media                                                                    \
    {                                                                                                                  \
        k, "-s 9 -u 90 -r 100", "", "kind" #k "_random"                                                                \
    }

INSTANTIATE_TEST_SUITE_P(SevenMedia, SameBytes,
                         ::testing::Values(MEDIUM(0, "-s 11 -B 2"), MEDIUM(1, "-s 12 -u 70"),
                                           MEDIUM(2, "-s 13 -B 3 -r 30"), MEDIUM(3, "-s 14 -u 30 -B 1"),
                                           MEDIUM(4, "-s 15 -n"), MEDIUM(5, "-s 16 -u 100"),
                                           MEDIUM(6, "-s 17 -B 2 -u 80")),
                         [](const auto &info) { return std::string(info.param.name); });

// Command U images into an archive through the same imaging (the volume goes to
// the archive's descriptor): the member is the volume f makes.
TEST_F(Workers, ImagingIntoAnArchive)
{
    mkimg("-m 2 -s 5 -u 100", "full.img");
    ASSERT_EQ(image("full.img").r.status, 0);
    const std::string vol = ht::read_file(path("VOL.HXI"));
    ht::Result first;
    for (const char *n : {"1", "5"}) {
        SCOPED_TRACE(std::string("HXI_THREADS=") + n);
        std::remove(path("ARC.HXA").c_str());
        std::remove(path("DISK1.HXI").c_str());
        ht::Opts o;
        o.cwd = dir;
        o.env = {std::string("HXI_THREADS=") + n};
        o.args = {"u", "a:full.img", "ARC", "-a0", "-v"};
        ht::Result r = ht::run(o, {{"Disk NAME : ", "\r"}, {"Disk NAME : ", "\x1b"}});
        ASSERT_EQ(r.status, 0) << r.err;
        if (*n == '1')
            first = r;
        EXPECT_EQ(r.out, first.out);
        EXPECT_EQ(r.err, first.err);
        o.args = {"k", "ARC"};
        ASSERT_EQ(ht::run(o).status, 0);
        EXPECT_TRUE(ht::read_file(path("DISK1.HXI")) == vol) << "the member differs from f's volume";
    }
}

// ---- faults in the middle of a run ----

// The volume of the sequential run: its track table.
TrackTable table_of(const std::string &bytes)
{
    TrackTable t{};
    if (bytes.size() >= VOL_DATA_OFFSET)
        std::memcpy(&t, bytes.data() + 0x100, sizeof t);
    return t;
}

struct Fault {
    const char *request; // HXI_FAULT
    int status;
    std::string err;
    bool made; // the volume file is there afterwards
    const char *why;
};

// A full 1.44 MB disk: every track is packed, so track t's packing obtains
// allocations 9 + 9t .. 14 + 9t (its working buffers) and 15 + 9t .. 17 + 9t
// (the match finder's arrays), its record is write 3 + t and its read is dread
// 1 + t; the verify's reads follow.  Track 30 is well inside every worker's
// read-ahead.
const Fault FAULTS[] = {
    {"malloc:285", 1, "Out of memory.", false, "the match finder of track 30"},
    {"malloc:279", 0, "", true, "track 30's working buffers: stored raw"},
    {"malloc:17", 1, "Out of memory.", false, "the match finder of track 0"},
    {"write:33", 1, FLOUT, false, "the record of track 30"},
    {"write:33:full", 1, DKFUL, false, "the disk full at track 30: the volume deleted"},
    {"dread:31", 1, DRINP, false, "the read of track 30"},
    {"dread:80", 1, DRINP, false, "the read of the last track"},
    {"dread:111", 1, DRINP, true, "the verify's read of track 30: the volume is complete"},
    {"read:20", 2, "", true, "the verify's read of a record"},
    {"sync:1", 1, FLOUT, false, "the sync after the records"},
    {"dread:33,malloc:285", 1, "Out of memory.", false, "a read failing ahead of the codec's end"},
    {"malloc:285,write:30", 1, FLOUT, false, "a write failing before the codec's end"},
    {"malloc:279,malloc:285,malloc:291", 0, "", true, "tracks 30, 31 and 32 stored raw (each asks for 6)"},
};

TEST_F(Workers, FaultsEndTheRunWhereTheSequentialRunEndsIt)
{
    mkimg("-m 2 -s 5 -u 100", "full.img");
    for (const Fault &f : FAULTS) {
        SCOPED_TRACE(std::string(f.request) + ": " + f.why);
        Outcome one = image("full.img", {"-v"}, {std::string("HXI_FAULT=") + f.request});
        EXPECT_EQ(one.r.status, f.status);
        EXPECT_EQ(one.r.err, f.err);
        EXPECT_EQ(one.made, f.made);
        if (std::strcmp(f.request, "malloc:279") == 0) {
            EXPECT_EQ(table_of(one.bytes).t[30].kind, TRK_RAW);
        }
    }
}

TEST_F(Workers, FaultsInTestAndVerify)
{
    mkimg("-m 2 -s 5 -u 100", "full.img");
    ASSERT_EQ(image("full.img").r.status, 0);
    Outcome t = same({"t", "VOL", "-d"}, {"HXI_FAULT=read:20"});
    EXPECT_EQ(t.r.status, 2);
    Outcome v = same({"v", "a:full.img", "VOL"}, {"HXI_FAULT=dread:31"});
    EXPECT_EQ(v.r.status, 1);
    EXPECT_EQ(v.r.err, DRINP);
    EXPECT_NE(v.r.out.find("\n 29    2"), std::string::npos) << "the rows before track 30 are out";
}

// ---- damaged records: reported in track order, the decoder's end included ----

// Volume BYTES with track T's record replaced by REC, a packed record whose
// packed CRC agrees (the later records move).
std::string with_record(const std::string &bytes, int t, const std::string &rec)
{
    static bool ready = sq_init() == 0;
    EXPECT_TRUE(ready);
    TrackTable tt = table_of(bytes);
    TrackEntry &e = tt.t[t];
    std::string out = bytes.substr(0, e.offset) + rec + bytes.substr(e.offset + e.stored_len);
    long delta = long(rec.size()) - long(e.stored_len);
    for (int i = t + 1; i < VOL_TRACKS; i++)
        if (tt.t[i].offset != 0)
            tt.t[i].offset = uint32_t(long(tt.t[i].offset) + delta);
    e.kind = TRK_PACKED;
    e.stored_len = uint16_t(rec.size());
    e.packed_crc = crc_calc(rec.data(), uint16_t(rec.size()));
    std::memcpy(out.data() + 0x100, &tt, sizeof tt);
    return out;
}

TEST_F(Workers, DamagedRecords)
{
    mkimg("-m 2 -s 5 -u 100", "full.img");
    mkimg("-m 2 -b", "blank.img");
    ASSERT_EQ(image("full.img").r.status, 0);
    const std::string good = ht::read_file(path("VOL.HXI"));
    TrackTable tt = table_of(good);
    ASSERT_EQ(tt.t[30].kind, TRK_PACKED);
    ASSERT_EQ(tt.t[31].kind, TRK_PACKED);

    // a code-length table that is no prefix code: the decoder ends the program
    const std::string bad_table("\x00\x00\x01\x0c\x80", 5);
    ht::write_file(path("VOL.HXI"), with_record(good, 30, bad_table));
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"t", "VOL", "-d"}, {"v", "a:full.img", "VOL"}}) {
        Outcome r = same(args);
        EXPECT_EQ(r.r.status, 1) << args[0];
        EXPECT_EQ(r.r.err, "Bad table") << args[0];
    }
    Outcome r = restore("blank.img");
    EXPECT_EQ(r.r.err, "Bad table");
    EXPECT_EQ(r.bytes, ht::read_file(path("blank.img"))) << "nothing written";

    // a sound stream of another track: unpacks, to bytes whose CRC does not agree
    std::string other = good.substr(tt.t[31].offset, tt.t[31].stored_len);
    ht::write_file(path("VOL.HXI"), with_record(good, 30, other));
    Outcome t = same({"t", "VOL", "-d"});
    EXPECT_EQ(t.r.status, 2);
    EXPECT_NE(t.r.out.find(" CRC ERROR\n"), std::string::npos) << t.r.out;
    EXPECT_EQ(same({"v", "a:full.img", "VOL"}).r.status, 2);
    r = restore("blank.img");
    EXPECT_EQ(r.r.status, 2);
    EXPECT_NE(r.r.out.find("\n CRC error ("), std::string::npos) << r.r.out;
}

// ---- the files inside a volume: P, E and X unpack the tracks they will read ahead ----

class FilesAhead : public Workers {
  public:
    using Workers::path;
    using Workers::run;
    using Workers::same;
};

// P, E and X of VOL.HXI (and a second X over the first one's files, which
// leaves every file alone, so the tracks read ahead for them go unused), each
// the same with any workers; ENV for every run.  Returns the statuses.
std::vector<int> files_same(FilesAhead &w, const std::string &vol, const std::vector<std::string> &env)
{
    std::vector<int> st;
    auto clean = [&w] { std::filesystem::remove_all(w.path("OUT")); };
    st.push_back(w.same({"p", vol, "*.*"}, env).r.status);
    st.push_back(w.same({"e", vol, "-oOUT"}, env, "OUT", [&] {
                      clean();
                      std::filesystem::create_directory(w.path("OUT"));
                  }).r.status);
    st.push_back(w.same({"x", vol, "-oOUT"}, env, "OUT", [&] {
                      clean();
                      std::filesystem::create_directory(w.path("OUT"));
                  }).r.status);
    st.push_back(w.same({"x", vol, "-oOUT"}, env, "OUT", [&] {
                      clean();
                      std::filesystem::create_directory(w.path("OUT"));
                      w.run({"x", vol, "-oOUT"}, "1", {}, "", nullptr);
                  }).r.status);
    return st;
}

TEST_F(FilesAhead, SoundVolumesOfEveryKindOfTrack)
{
    struct Case {
        const char *maker, *opts, *what;
    } cases[] = {
        {"-m 2 -s 5 -u 100", "", "a full 1.44 MB disk, packed by the cluster map"},
        {"-m 2 -s 5 -u 100", "-f", "every cluster stored"},
        {"-m 3 -s 14 -u 100 -r 100", "", "random data: raw records"},
        {"-m 6 -s 17 -u 90", "", "8-inch: clusters across two tracks"},
        {"-m 0 -s 11 -u 95", "-p", "1024-byte sectors, not packed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        mkimg(c.maker, "disk.img");
        std::vector<std::string> opts;
        if (*c.opts)
            opts.push_back(c.opts);
        ASSERT_EQ(image("disk.img", opts).r.status, 0);
        EXPECT_EQ(files_same(*this, "VOL", {}), (std::vector<int>{0, 0, 0, 0}));
    }
}

TEST_F(FilesAhead, DamagedTracksAndFaults)
{
    mkimg("-m 2 -s 5 -u 100", "full.img");
    ASSERT_EQ(image("full.img").r.status, 0);
    const std::string good = ht::read_file(path("VOL.HXI"));
    TrackTable tt = table_of(good);
    ASSERT_EQ(tt.t[30].kind, TRK_PACKED);
    std::string flipped = good;
    flipped[tt.t[30].offset + tt.t[30].stored_len / 2] ^= 0x10;
    struct Case {
        std::string bytes;
        std::vector<std::string> env;
        std::vector<int> status; // of P, E, X, X again
        const char *what;
    } cases[] = {
        // the files read from a damaged track come out dated before 1980: the
        // second X replaces them, meeting the damage again
        {flipped, {}, {2, 2, 2, 2}, "a changed byte: the CRC line on each access, the track loaded afresh"},
        {with_record(good, 30, std::string("\x00\x00\x01\x0c\x80", 5)),
         {},
         {1, 1, 1, 1},
         "no prefix code: Bad table (the file it cut short is not left to pass for up to date)"},
        {with_record(good, 30, good.substr(tt.t[31].offset, tt.t[31].stored_len)),
         {},
         {2, 2, 2, 2},
         "another track's stream: its raw CRC disagrees"},
        {good, {"HXI_FAULT=read:9"}, {1, 1, 1, 0}, "a record's read fails: the run ends"},
        {good, {"HXI_FAULT=read:40"}, {1, 1, 1, 0}, "a later record's read fails"},
        {good, {"HXI_FAULT=seek:20,read:31"}, {1, 1, 1, 0}, "a seek and a read fail"},
        {good, {"HXI_FAULT=malloc:10"}, {2, 2, 2, 2}, "a directory's memory"},
        {good, {"HXI_FAULT=write:7:full"}, {0, 1, 1, 0}, "the disk full (none written by the last)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ht::write_file(path("VOL.HXI"), c.bytes);
        EXPECT_EQ(files_same(*this, "VOL", c.env), c.status);
    }
}

} // namespace
