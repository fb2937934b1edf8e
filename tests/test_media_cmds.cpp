// test_media_cmds.cpp -- whole-command runs of F and R on image files of the seven media
//
// Each test makes its disks with the image maker, images and restores them with the
// built hxi on a pseudo-terminal, and checks the disks byte for byte with the image
// maker's compare mode (track 0, the system area and every used cluster).
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "disk/disk.h"
#include "tests/harness.h"

namespace {

// The program's own texts, as CP932 bytes (narrow literals are compiled to CP932)
const std::string MEDIA = ht::cp932(u8"メディアのタイプが違います\n");
const std::string DRINP = ht::cp932(u8"ドライブ入力エラー発生\n");
const std::string DROUT = ht::cp932(u8"ドライブ出力エラー発生\n");

class MediaCmds : public ht::CmdTest {
  protected:
    // 0 when B equals A in track 0, the system area and every cluster A uses
    int same_disk(const std::string &a, const std::string &b) { return ht::same_disk(path(a), path(b)); }
};

struct Trip {
    int kind;
    const char *maker; // image maker options of the original disk
    const char *blank; // and of the blank target
};

void PrintTo(const Trip &t, std::ostream *os) { *os << "kind " << t.kind << " (" << t.maker << ")"; }

class RoundTrip : public MediaCmds, public ::testing::WithParamInterface<Trip> {};

TEST_P(RoundTrip, RestoredDiskEqualsTheOriginal)
{
    const Trip &t = GetParam();
    std::string k = " -m " + std::to_string(t.kind);
    mkimg(std::string(t.maker) + k, "orig.img");
    mkimg(std::string(t.blank) + k, "blank.img");
    image("orig.img", "VOL");
    ASSERT_TRUE(ht::exists(path("VOL.HXI")));

    ht::Result r = hxi({"r", "a:blank.img", "VOL"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(std::string(FD_NAME[t.kind]) + " diskett"), std::string::npos) << r.out;
    EXPECT_EQ(same_disk("orig.img", "blank.img"), 0);
    // the original is only read
    mkimg(std::string(t.maker) + k, "again.img");
    EXPECT_EQ(ht::read_file(path("orig.img")), ht::read_file(path("again.img")));
}

INSTANTIATE_TEST_SUITE_P(SevenMedia, RoundTrip,
                         ::testing::Values(Trip{0, "-s 11 -B 2", "-b"}, // 1024-byte sectors, bad clusters read around
                                           Trip{1, "-s 12 -u 70", "-b"}, Trip{2, "-s 13 -B 3 -r 30", "-b"},
                                           Trip{3, "-s 14 -u 30 -B 1", "-b"},
                                           Trip{4, "-s 15 -n", "-b -n"},       // no BPB: recognised by its size
                                           Trip{5, "-s 16 -u 100", "-b"},      // a full disk
                                           Trip{6, "-s 17 -B 2 -u 80", "-b"}), // 8-inch: every track whole
                         [](const auto &info) { return "kind" + std::to_string(info.param.kind); });

TEST_F(MediaCmds, RestoreOntoAnotherMediumWritesNothing)
{
    mkimg("-m 2 -s 3", "orig.img");
    image("orig.img", "VOL");
    struct {
        const char *blank;
    } targets[] = {{"-m 3 -b"}, {"-m 1 -b"}, {"-m 6 -b"}};
    for (auto &t : targets) {
        mkimg(t.blank, "other.img");
        std::string before = ht::read_file(path("other.img"));
        ht::Result r = hxi({"r", "a:other.img", "VOL"});
        EXPECT_EQ(r.status, 1) << t.blank;
        EXPECT_EQ(r.err, MEDIA) << t.blank;
        EXPECT_EQ(ht::read_file(path("other.img")), before) << t.blank;
    }
}

TEST_F(MediaCmds, DriveReadFailureStopsImaging)
{
    mkimg("-m 2 -s 5 -u 100", "full.img");
    std::string img = ht::read_file(path("full.img"));
    ht::write_file(path("cut.img"), img.substr(0, 40 * 18432 + 1000)); // track 40 is short
    struct {
        const char *img;
        std::vector<std::string> env;
    } cases[] = {
        {"cut.img", {}}, {"full.img", {"HXI_FAULT=dread:3"}}, {"full.img", {"HXI_FAULT=dread:80"}}, // the last track
    };
    for (auto &c : cases) {
        unlink(path("VOL.HXI").c_str());
        ht::Result r = hxi({"f", std::string("a:") + c.img, "VOL"}, c.env);
        EXPECT_EQ(r.status, 1) << c.img;
        EXPECT_EQ(r.err, DRINP) << c.img;
    }
    // verification that reads the disk again fails the same way
    unlink(path("VOL.HXI").c_str());
    ht::Result r = hxi({"f", "a:full.img", "VOL", "-v"}, {"HXI_FAULT=dread:81"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, DRINP);
}

TEST_F(MediaCmds, WriteProtectedTargetStopsRestoring)
{
    mkimg("-m 3 -s 9", "orig.img");
    mkimg("-m 3 -b", "blank.img");
    image("orig.img", "VOL");
    std::string before = ht::read_file(path("blank.img"));
    ASSERT_EQ(chmod(path("blank.img").c_str(), 0444), 0);
    ht::Result r = hxi({"r", "a:blank.img", "VOL"}, {"HXI_DSTAT=" + path("dstat")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, ht::cp932(u8"ドライブ ") + path("blank.img") + ht::cp932(u8" は書き込み禁止です\n"));
    EXPECT_EQ(ht::read_file(path("blank.img")), before);
    // the disk was probed (its line is printed), and the first write failed
    // without opening it for writing
    EXPECT_NE(r.out.find("2DD(720K)  diskett"), std::string::npos) << r.out;
    ht::DStat d = ht::dstat(path("dstat"));
    EXPECT_EQ(d.opens, 1);
    EXPECT_EQ(d.written, 0);
    // an injected write failure after the first track: the first stays written
    chmod(path("blank.img").c_str(), 0644);
    r = hxi({"r", "a:blank.img", "VOL"}, {"HXI_FAULT=dwrite:2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, DROUT);
    std::string after = ht::read_file(path("blank.img"));
    EXPECT_EQ(after.substr(0, 9216), ht::read_file(path("orig.img")).substr(0, 9216));
}

TEST_F(MediaCmds, EightInchVolumeHasNoClusterMap)
{
    mkimg("-m 6 -s 21 -u 40", "eight.img");
    for (std::vector<std::string> opts : {std::vector<std::string>{}, {"-f"}}) {
        unlink(path("VOL.HXI").c_str());
        image("eight.img", "VOL", opts);
        std::string v = ht::read_file(path("VOL.HXI"));
        ASSERT_GE(v.size(), 0x600u);
        EXPECT_EQ(v[0x3A], 0);
        EXPECT_EQ(v[0x3B], 0);
        for (int t = 0; t < 80; t++) {
            unsigned raw_len = (uint8_t)v[0x100 + 16 * t + 12] | (uint8_t)v[0x100 + 16 * t + 13] << 8;
            EXPECT_EQ(raw_len, t < 77 ? 3328u : 0u) << "track " << t;
        }
    }
}

TEST_F(MediaCmds, DosvUnitsGiveTheSameVolumeAndRestore)
{
    mkimg("-m 0 -s 23 -B 1", "orig.img");
    image("orig.img", "PC98");
    image("orig.img", "DOSV", {"-z"});
    EXPECT_EQ(ht::read_file(path("PC98.HXI")), ht::read_file(path("DOSV.HXI")));
    mkimg("-m 0 -b", "blank.img");
    ht::Result r = hxi({"r", "a:blank.img", "PC98", "-z"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(same_disk("orig.img", "blank.img"), 0);
}

TEST_F(MediaCmds, NoKnownMediumInTheDrive)
{
    mkimg("-m 2 -s 2", "orig.img");
    image("orig.img", "VOL");
    std::string vol = ht::read_file(path("VOL.HXI"));
    ht::write_file(path("empty.img"), "");
    ht::write_file(path("odd.img"), std::string(1000, '\0')); // no BPB, no known size
    // the path of a drive that holds no disk is named with the reason
    auto bad = [&](const std::string &name, const char8_t *reason) {
        return ht::cp932(u8"ドライブ ") + path(name) + ": " + ht::cp932(reason) + ht::cp932(u8" が使えません\n");
    };
    // r onto a path that holds nothing makes a new image there (test_containers.cpp)
    struct {
        std::string word;
        std::vector<std::string> env;
        std::string f_err, r_err;
        bool exists;
    } drives[] = {
        {"a:missing.img", {}, bad("missing.img", u8"ファイルがありません"), "", false},
        {"a:empty.img", {}, bad("empty.img", u8"どのメディアの大きさでもありません"), "", true},
        {"a:odd.img", {}, bad("odd.img", u8"どのメディアの大きさでもありません"), "", true},
        {"a:", {"HXI_DRIVE_A=" + path("nothing-here")}, bad("nothing-here", u8"ファイルがありません"), "", false},
        // a BPB of another format: imaging names the file and the field, restoring
        // refuses it as a disk of another medium
        {"a:other.img",
         {},
         ht::cp932(u8"サポートしていないディスクです（") + path("other.img") +
             ht::cp932(u8": BPB の総セクタ数 5760 はどのメディアにも合いません）\n"),
         MEDIA,
         true},
    };
    std::string other = ht::read_file(path("orig.img"));
    other[0x13] = char(5760 & 0xFF); // the total sectors of a 2.88 MB disk
    other[0x14] = char(5760 >> 8);
    ht::write_file(path("other.img"), other);
    for (auto &d : drives) {
        ht::Result r = hxi({"f", d.word, "NEW"}, d.env);
        EXPECT_EQ(r.status, 1) << d.word;
        EXPECT_EQ(r.err, d.f_err) << d.word;
        EXPECT_FALSE(ht::exists(path("NEW.HXI"))) << d.word;
        if (!d.exists)
            continue;
        r = hxi({"r", d.word, "VOL"}, d.env);
        EXPECT_EQ(r.status, 1) << d.word;
        EXPECT_EQ(r.err, d.r_err.empty() ? d.f_err : d.r_err) << d.word;
    }
    EXPECT_FALSE(ht::exists(path("missing.img")));
    EXPECT_EQ(ht::read_file(path("odd.img")), std::string(1000, '\0'));
    EXPECT_EQ(ht::read_file(path("VOL.HXI")), vol);
}

// ---- the drive descriptor ---------------------------------------------------------------

// One f, v and r of each medium opens the drive once (r once more, for its first
// write) and reads no more than 1.05 times the disk's bytes from it; r writes
// every track once.  f -v reads the disk twice through the one descriptor.
TEST_F(MediaCmds, DriveOpensAndBytesOfEachMedium)
{
    const std::string ds = path("dstat");
    for (int k = 0; k < MEDIA_KINDS; k++) {
        SCOPED_TRACE("kind " + std::to_string(k));
        std::string m = "-m " + std::to_string(k);
        mkimg(m + " -s 31 -u 100", "full.img");
        mkimg(m + " -b", "blank.img");
        const long long size = (long long)FD_GEOM[k].tracks * FD_GEOM[k].track_bytes;
        unlink(path("VOL.HXI").c_str());
        unlink(path("TWO.HXI").c_str());
        struct Run {
            std::vector<std::string> args;
            long opens;
            long long read_min, read_max, written;
        } runs[] = {
            {{"f", "a:full.img", "VOL"}, 1, size, size * 105 / 100, 0},
            {{"v", "a:full.img", "VOL"}, 1, size, size * 105 / 100, 0},
            {{"r", "a:blank.img", "VOL", "-f"}, 2, 0, size * 5 / 100, size}, // -f: every track written
            {{"f", "a:full.img", "TWO", "-v"}, 1, 2 * size, 2 * size * 105 / 100, 0},
        };
        for (const Run &run : runs) {
            SCOPED_TRACE(run.args[0] + (run.args.size() > 3 ? " " + run.args[3] : ""));
            unlink(ds.c_str());
            ht::Result r = hxi(run.args, {"HXI_DSTAT=" + ds});
            ASSERT_EQ(r.status, 0) << r.err;
            ht::DStat d = ht::dstat(ds);
            EXPECT_EQ(d.opens, run.opens);
            EXPECT_GE(d.read, run.read_min);
            EXPECT_LE(d.read, run.read_max);
            EXPECT_EQ(d.written, run.written);
        }
        EXPECT_EQ(same_disk("full.img", "blank.img"), 0);
    }
}

// Option b: the clusters the FAT marks bad are read too, by the imaging and by
// the verify's compare; without it they are read around.
TEST_F(MediaCmds, OptionBReadsTheBadClusters)
{
    mkimg("-m 3 -s 9 -u 60 -B 3", "bad.img");
    const std::string ds = path("dstat");
    auto read = [&](const std::vector<std::string> &args) {
        unlink(ds.c_str());
        ht::Result r = hxi(args, {"HXI_DSTAT=" + ds});
        EXPECT_EQ(r.status, 0) << r.err;
        return ht::dstat(ds).read;
    };
    const long long bad = 3LL * FD_GEOM[3].cluster_bytes;
    EXPECT_EQ(read({"f", "a:bad.img", "VOLB", "-f", "-b"}) - read({"f", "a:bad.img", "VOL", "-f"}), bad);
    EXPECT_EQ(read({"v", "a:bad.img", "VOLB", "-b"}) - read({"v", "a:bad.img", "VOLB"}), bad);
}

// The drive is closed while a disk prompt waits: the disk put in then is probed
// afresh, whether another file of the same medium or one of another medium.
TEST_F(MediaCmds, DiskChangedAtThePromptOfRmIsSeen)
{
    const std::string W = ht::cp932(u8"準備が出来たら");
    mkimg("-m 3 -s 7 -u 60", "orig.img");
    image("orig.img", "VOL");
    struct Case {
        const char *next; // image maker options of the disk put in at the prompt
        int status;
        bool restored; // the second disk got the volume
    } cases[] = {{"-m 3 -b", 0, true}, {"-m 5 -b", 1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.next);
        mkimg("-m 3 -b", "drive.img");
        mkimg(c.next, "next.img");
        std::string next = ht::read_file(path("next.img"));
        auto change = [&] {
            ASSERT_EQ(rename(path("drive.img").c_str(), path("first.img").c_str()), 0);
            ASSERT_EQ(rename(path("next.img").c_str(), path("drive.img").c_str()), 0);
        };
        ht::Opts o;
        o.args = {"r", "a:drive.img", "VOL", "-m"};
        o.env = {"HXI_DSTAT=" + path("dstat")};
        o.cwd = dir;
        std::vector<ht::Step> steps = {{W, "x", true, change}};
        if (c.restored)
            steps.push_back({W, "\x1b"});
        ht::Result r = ht::run(o, steps);
        EXPECT_FALSE(r.step_failed) << r.out << r.err;
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(same_disk("orig.img", "first.img"), 0) << "the first disk";
        if (c.restored) {
            EXPECT_EQ(same_disk("orig.img", "drive.img"), 0) << "the second disk";
            EXPECT_EQ(ht::dstat(path("dstat")).opens, 4) << "each disk opened for its probe and its first write";
        } else {
            EXPECT_NE(r.err.find(MEDIA), std::string::npos) << r.err;
            EXPECT_EQ(ht::read_file(path("drive.img")), next) << "nothing written to the other medium";
        }
    }
}

} // namespace
