// test_files_hostile.cpp -- L, P, E and X on damaged and crafted images: reported, bounded, nothing outside the destination
//
// Every fixture is a recipe for the image maker with the one fault it shows:
// a damaged track record, broken or circular cluster chains, directories that
// contain themselves, names that are no safe host names, links planted at the
// destination, a tree deeper than the path limit.  Each run must end with its
// messages and exit code 2, and leave the host file system outside the
// destination as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "tests/harness.h"
#include "tests/test_files_util.h"
#include "volume/volfmt.h"

namespace {

using ft::Fixture;

int count(const std::string &s, const std::string &what)
{
    int n = 0;
    for (size_t p = 0; (p = s.find(what, p)) != std::string::npos; p += what.size())
        n++;
    return n;
}

// A packed record with one changed byte: every access to its track reports
// the CRC line and reads the fill byte; the track cached before the failure
// is loaded afresh, never taken from the buffer the failed load overwrote.
TEST(FilesDamaged, ChangedByteInAPackedRecord)
{
    ASSERT_EQ(sq_init(), 0); // the CRC table
    Fixture fx;
    // 720 KB: clusters 4..12 lie on track 1, 13..21 on track 2
    std::string img = fx.img("crc.img", 3,
                             "file X.TXT 1000 at=4\n"
                             "file Y.TXT 2000 at=13\n"
                             "file Z.TXT 1000 at=6\n",
                             "-L '' -x " + ft::q(fx.path("exp")));
    std::string v = fx.vol(img, "CRC");
    std::string bytes = ht::read_file(v);
    TrackEntry e2;
    std::memcpy(&e2, bytes.data() + 0x100 + 2 * sizeof(TrackEntry), sizeof e2);
    ASSERT_EQ(e2.kind, 2);
    bytes[e2.offset + e2.stored_len / 2] ^= 0x01;
    ht::write_file(v, bytes);

    ht::Result l = fx.hxi({"l", v});
    EXPECT_EQ(l.status, 0) << l.err; // the directories lie in track 0: nothing to report
    ht::Result p = fx.hxi({"p", v, "*.*"});
    EXPECT_EQ(p.status, 2);
    // a stream that fails its own CRC is not unpacked: no raw CRC to show
    char line[64];
    std::snprintf(line, sizeof line, "TRK: 2  CRC Error (%04X,----)  (%04X,%04X)", e2.raw_crc, e2.packed_crc,
                  crc_calc(bytes.data() + e2.offset, e2.stored_len));
    EXPECT_EQ(p.err, std::string(line) + line + line + line); // two clusters of two sectors
    std::string out = p.out;
    size_t x = out.find("X       .TXT"), y = out.find("Y       .TXT"), z = out.find("Z       .TXT");
    ASSERT_TRUE(x != std::string::npos && y != std::string::npos && z != std::string::npos) << out;
    std::string zl = out.substr(out.find('\n', z) + 1);
    EXPECT_EQ(zl, ht::read_file(fx.path("exp/Z.TXT")));
    std::string yl = out.substr(out.find('\n', y) + 1, 2000);
    EXPECT_EQ(yl, std::string(2000, '\xF6'));

    std::filesystem::create_directories(fx.path("out"));
    ht::Result r = fx.hxi({"x", v, "-oout"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(ht::read_file(fx.path("out/X.TXT")), ht::read_file(fx.path("exp/X.TXT")));
    EXPECT_EQ(ht::read_file(fx.path("out/Z.TXT")), ht::read_file(fx.path("exp/Z.TXT")));
}

// Broken chains: the bytes the chain holds, then the report; the walk goes on.
TEST(FilesDamaged, BrokenChainsEndEarlyAndAreReported)
{
    struct Case {
        const char *what, *edit;
        size_t kept; // bytes of the 3000 that the chain still holds (1024-byte clusters)
    } cases[] = {
        {"circular", "fat F.TXT 1 @", 2048},
        {"end mark after one cluster", "fat F.TXT 0 0xFFF", 1024},
        {"next cluster 1", "fat F.TXT 0 1", 1024},
        {"next cluster above the medium", "fat F.TXT 0 0x800", 1024},
        {"next cluster free", "fat F.TXT 1 0", 2048},
        {"next cluster bad", "fat F.TXT 0 0xFF7", 1024},
        {"first cluster 1", "first F.TXT 1", 0},
        {"first cluster 0", "first F.TXT 0", 0},
        {"first cluster beyond the FAT", "first F.TXT 4000", 0},
        {"size beyond the chain", "size F.TXT 3000000000", 3072},
    };
    const std::string files = "file F.TXT 3000\nfile NEXT.TXT 100\n";
    Fixture sound;
    sound.img("s.img", 3, files, "-x " + ft::q(sound.path("exp")));
    std::string whole = ht::read_file(sound.path("exp/F.TXT"));
    whole.resize(3072, '\0'); // the image maker leaves the rest of the last cluster zero
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fixture fx;
        std::string v = fx.recipe_vol("B", 3, files + c.edit + "\n");
        std::string msg = ht::cp932(u8"ファイル \\F.TXT のクラスタチェーンが壊れています\n");
        ht::Result p = fx.hxi({"p", v, "F.TXT"});
        EXPECT_EQ(p.status, 2);
        EXPECT_EQ(p.out.substr(p.out.find('\n') + 1), whole.substr(0, c.kept));
        EXPECT_EQ(p.err, msg);
        std::filesystem::create_directories(fx.path("out"));
        ht::Result x = fx.hxi({"x", v, "-oout"});
        EXPECT_EQ(x.status, 2);
        EXPECT_EQ(x.err, msg);
        EXPECT_EQ(ht::read_file(fx.path("out/F.TXT")), whole.substr(0, c.kept));
        EXPECT_TRUE(ht::exists(fx.path("out/NEXT.TXT")));
    }
}

// A directory whose buffer cannot be had is reported and skipped; the walk goes on.
TEST(FilesDamaged, NoMemoryForADirectorySkipsIt)
{
    Fixture fx;
    std::string v = fx.recipe_vol("M", 3, "dir SUB\nfile SUB/A.TXT 10\ndir TWO\nfile TWO/B.TXT 10\n", "-L ''");
    const std::string memry = ht::cp932(u8"メモリーが不足です\n");
    bool seen = false;
    // the Nth allocation of the run: find the one that is SUB's buffer
    for (int n = 1; n <= 40 && !seen; n++) {
        ht::Result r = fx.hxi({"l", v}, {}, {"HXI_FAULT=malloc:" + std::to_string(n)});
        if (r.err != memry)
            continue;
        seen = true;
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, ht::cp932(u8"ボリュームラベルは ありません\n"
                                   u8"ディレクトリ Root\n"
                                   u8"ディレクトリ \\SUB\n"
                                   u8"ディレクトリ \\TWO\n"
                                   u8" B       .TXT ---a     10 96-03-14 09:00\n"));
    }
    EXPECT_TRUE(seen);
}

// Directories that contain themselves, their parent, a second entry for one
// directory, a directory whose own chain circles: each is reported once and
// not walked again, so no walk is endless.
const char LOOP_RECIPE[] = "dir SUB\n"
                           "file SUB/A.TXT 10\n"
                           "alias SUB/SELF SUB\n"
                           "dir SUB/DEEP\n"
                           "file SUB/DEEP/B.TXT 10\n"
                           "alias SUB/DEEP/UP SUB\n"
                           "alias TWIN SUB\n"
                           "alias ROOT /\n"
                           "dir RING clusters=2\n"
                           "fat RING 1 @\n"
                           "file RING/C.TXT 10\n";

TEST(FilesDamaged, DirectoryLoopsAreReportedAndSkipped)
{
    Fixture fx;
    std::string v = fx.recipe_vol("L", 3, LOOP_RECIPE, "-L ''");
    // standard output and error in one stream: each report stands after its heading
    std::string cmd = "cd " + ft::q(fx.dir) + " && " + ht::C_CP932 + " TZ=UTC " + ht::hxi_bin() + " l L.HXI >all 2>&1 </dev/null";
    EXPECT_EQ(ht::sh(cmd), 2);
    std::string all = ht::read_file(fx.path("all"));
    all.erase(0, all.find('\n') + 1);
    EXPECT_EQ(all, ht::cp932(u8"ボリュームラベルは ありません\n"
                             u8"ディレクトリ Root\n"
                             u8"ディレクトリ \\SUB\n"
                             u8" A       .TXT ---a     10 96-03-14 09:00\n"
                             u8"ディレクトリ \\SUB\\SELF\n"
                             u8"ディレクトリ \\SUB\\SELF は循環しています\n"
                             u8"ディレクトリ \\SUB\\DEEP\n"
                             u8" B       .TXT ---a     10 96-03-14 09:00\n"
                             u8"ディレクトリ \\SUB\\DEEP\\UP\n"
                             u8"ディレクトリ \\SUB\\DEEP\\UP は循環しています\n"
                             u8"ディレクトリ \\TWIN\n"
                             u8"ディレクトリ \\TWIN は循環しています\n"
                             u8"ディレクトリ \\ROOT\n"
                             u8"ディレクトリ \\RING\n"
                             u8"ディレクトリ \\RING は循環しています\n"
                             u8" C       .TXT ---a     10 96-03-14 09:00\n"));

    std::filesystem::create_directories(fx.path("out"));
    ht::Result x = fx.hxi({"x", v, "-oout"});
    EXPECT_EQ(x.status, 2);
    EXPECT_EQ(ft::dirs(fx.path("out")), (std::vector<std::string>{"RING", "SUB", "SUB/DEEP"}));
    auto t = ft::tree(fx.path("out"));
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].first, "RING/C.TXT");
    EXPECT_EQ(t[1].first, "SUB/A.TXT");
    EXPECT_EQ(t[2].first, "SUB/DEEP/B.TXT");
}

// Names that are no safe host names are reported and skipped: separators,
// control bytes; the traversal name of exactly 8 + 3 bytes writes nothing
// above the destination.  A 5C trail byte is no separator.
TEST(FilesHostile, UnsafeNamesAreSkipped)
{
    Fixture fx;
    std::string v = fx.recipe_vol("N", 3,
                                  "file ..%5C..%5CAB.TXT 10\n"
                                  "file C%01TL.TXT 10\n"
                                  "file %2FETC.TXT 10\n"
                                  "file %95%5C.TXT 10\n"
                                  "dir A%2FB\n"
                                  "file A%2FB/IN.TXT 10\n"
                                  "dir D%1B\n"
                                  "file D%1B/IN2.TXT 10\n",
                                  "-L ''");
    std::filesystem::create_directories(fx.path("out/a/b"));
    ht::Result x = fx.hxi({"x", v, "-oout/a/b"});
    EXPECT_EQ(x.status, 2);
    EXPECT_EQ(x.err, ht::cp932(u8"ファイル名 ..\\..\\AB.TXT は使えません\n"
                               u8"ファイル名 C_TL.TXT は使えません\n"
                               u8"ファイル名 /ETC.TXT は使えません\n"
                               u8"ファイル名 A/B は使えません\n"
                               u8"ファイル名 D_ は使えません\n"));
    auto t = ft::tree(fx.dir);
    std::vector<std::string> names;
    for (auto &[p, b] : t)
        if (p.rfind("out", 0) == 0)
            names.push_back(p);
    EXPECT_EQ(names, (std::vector<std::string>{"out/a/b/\x95\x5C.TXT"}));
    EXPECT_FALSE(ht::exists(fx.path("AB.TXT")));
    EXPECT_FALSE(ht::exists(fx.path("out/AB.TXT")));

    // E does not make the directories: their files land in the destination
    std::filesystem::create_directories(fx.path("e"));
    ht::Result e = fx.hxi({"e", v, "-oe"});
    EXPECT_EQ(e.status, 2);
    names.clear();
    for (auto &[p, b] : ft::tree(fx.path("e")))
        names.push_back(p);
    EXPECT_EQ(names, (std::vector<std::string>{"IN.TXT", "IN2.TXT", "\x95\x5C.TXT"}));
}

// Links planted below the destination are never followed, nor a file taken for
// a directory: a link where a file goes is replaced by the file.
TEST(FilesHostile, PlantedLinksAreNotFollowed)
{
    struct Case {
        const char *what;
        const char *plant; // what lies at out/NAME before the run
        const char *name;
        std::vector<std::string> opts;
        int status;
        const char8_t *err;
    } cases[] = {
        {"link to a file, option x", "link", "README.TXT", {"-x"}, 0, u8""},
        {"old link to a file", "oldlink", "README.TXT", {}, 0, u8""},
        {"link to nowhere", "dangling", "README.TXT", {"-x"}, 0, u8""},
        {"link as a directory", "dirlink", "SUB", {}, 2, u8"コピー先ディレクトリ out\\SUB が作れません\n"},
        {"file where the directory goes", "file", "SUB", {}, 2, u8"コピー先ディレクトリ out\\SUB が作れません\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fixture fx;
        std::string v = fx.recipe_vol("S", 3, "dir SUB\nfile SUB/IN.TXT 10\nfile README.TXT 10 date=2001-01-01\n");
        std::filesystem::create_directories(fx.path("out"));
        std::filesystem::create_directories(fx.path("elsewhere"));
        ht::write_file(fx.path("victim"), "victim");
        std::string at = fx.path("out/") + c.name;
        std::string plant = c.plant;
        if (plant == "link" || plant == "oldlink") {
            ASSERT_EQ(symlink("../victim", at.c_str()), 0);
            if (plant == "oldlink") {
                struct timespec ts[2] = {{315532800, 0}, {315532800, 0}}; // 1980
                ASSERT_EQ(utimensat(AT_FDCWD, at.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
            }
        } else if (plant == "dangling") {
            ASSERT_EQ(symlink("../made.txt", at.c_str()), 0);
        } else if (plant == "dirlink") {
            ASSERT_EQ(symlink("../elsewhere", at.c_str()), 0);
        } else {
            ht::write_file(at, "a file");
        }
        std::vector<std::string> a = {"x", v, "-oout"};
        a.insert(a.end(), c.opts.begin(), c.opts.end());
        ht::Result r = fx.hxi(a);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, ht::cp932(c.err));
        EXPECT_EQ(ht::read_file(fx.path("victim")), "victim");
        EXPECT_FALSE(ht::exists(fx.path("made.txt")));
        EXPECT_TRUE(std::filesystem::is_empty(fx.path("elsewhere")));
        if (c.status == 0) {
            EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(at)));
        }
    }
}

// A file to write that is the volume being read (by name, or a hard link to
// it) is reported and skipped; the volume stays as it was.
TEST(FilesHostile, TheVolumeItselfIsNeverReplaced)
{
    Fixture fx;
    std::string v = fx.recipe_vol("VOL", 5, "file VOL.HXI 10\nfile LINK.HXI 20\nfile OK.TXT 5\n");
    std::string before = ht::read_file(v);
    ht::Result r = fx.hxi({"e", "VOL", "-x", "VOL.HXI"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, ht::cp932(u8"ファイル VOL.HXI は使用中です\n"));
    std::filesystem::create_directories(fx.path("out"));
    ASSERT_EQ(link(v.c_str(), fx.path("out/LINK.HXI").c_str()), 0);
    r = fx.hxi({"x", "VOL", "-oout", "-x"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, ht::cp932(u8"ファイル out\\LINK.HXI は使用中です\n"));
    EXPECT_EQ(ht::read_file(v), before);
    EXPECT_TRUE(ht::exists(fx.path("out/OK.TXT")));
}

// A tree deeper than the image-side path holds: the directories that fit are
// listed and extracted, the deeper one is reported with the path that did not fit.
TEST(FilesHostile, TreeDeeperThanThePathLimit)
{
    std::string recipe, path, shown;
    for (int k = 1; k <= 15; k++) {
        char name[16];
        std::snprintf(name, sizeof name, "D%07d", k);
        path += (k > 1 ? "/" : "") + std::string(name);
        shown += "\\" + std::string(name);
        recipe += "dir " + path + "\nfile " + path + "/F.TXT 10\n";
    }
    Fixture fx;
    std::string v = fx.recipe_vol("P", 3, recipe, "-L ''");
    std::string msg = ht::cp932(u8"パス ") + shown + ht::cp932(u8" が長すぎます\n");
    ht::Result l = fx.hxi({"l", v});
    EXPECT_EQ(l.status, 2);
    EXPECT_EQ(l.err, msg);
    EXPECT_EQ(count(l.out, " F       .TXT"), 14);

    std::filesystem::create_directories(fx.path("out"));
    ht::Result x = fx.hxi({"x", v, "-oout"});
    EXPECT_EQ(x.status, 2);
    EXPECT_EQ(x.err, msg);
    EXPECT_EQ(ft::tree(fx.path("out")).size(), 14u);
}

} // namespace
