// test_files_images.cpp -- L, P, E, X and B with a disk image as the volume word, against the volume f -f makes of it
//
// For each disk of the table the image maker writes a raw, FDI or D88 image,
// `hxi f -f` images it into a volume, and every file command runs on both: the
// output, the messages, the exit code and the extracted files must be the same,
// but for L's label line, which shows the image's label without a time.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/harness.h"
#include "tests/test_files_util.h"

namespace {

using ft::Fixture;

// A damaged tree: a circular chain, a directory entered twice, a name that is
// no host name; the commands report the same damage on the image.
const char DAMAGED_RECIPE[] = "file GOOD.TXT 900\n"
                              "file RING.BIN 3000 content=binary\n"
                              "fat RING.BIN 1 @\n"
                              "dir SUB\n"
                              "file SUB/IN.TXT 40\n"
                              "alias SUB/AGAIN SUB\n"
                              "file BAD%2F.TXT 5\n";

struct Disk {
    const char *name;  // the image's name (its extension names the container)
    int kind;          // medium
    const char *args;  // the image maker's words, or nullptr for DAMAGED_RECIPE
    const char *label; // the label L shows, nullptr for none
};

const Disk DISKS[] = {
    {"D2.IMG", 2, "-s 11", "HXI-TEST"},
    {"D2.FDI", 2, "-s 11", "HXI-TEST"},
    {"D2.D88", 2, "-s 11 --order reverse", "HXI-TEST"},
    {"D0.IMG", 0, "-s 12 -L WORK", "WORK"},
    {"D0.FDI", 0, "-s 12 -L WORK", "WORK"},
    {"D0.D88", 0, "-s 12 -L WORK --order interleave", "WORK"},
    {"D3.IMG", 3, "-s 13 -B 3", "HXI-TEST"},
    {"D3.FDI", 3, "-s 13 -B 3 -n", "HXI-TEST"},
    {"D3.D88", 3, "-s 13 -B 3 --old-header", "HXI-TEST"},
    {"D6.IMG", 6, "-s 14 -L ''", nullptr},
    {"D6.FDI", 6, "-s 14 -L ''", nullptr},
    {"D6.D88", 6, "-s 14 -L '' --index consecutive", nullptr},
    {"D5.IMG", 5, "-s 15 -u 100 -n", "HXI-TEST"},
    {"DMG.D88", 4, nullptr, "HXI-TEST"},
};

// Everything after the first line of TEXT, and that line into *FIRST.
std::string after_first(const std::string &text, std::string *first)
{
    size_t n = text.find('\n');
    *first = text.substr(0, n == std::string::npos ? text.size() : n + 1);
    return n == std::string::npos ? "" : text.substr(n + 1);
}

TEST(FilesOnImages, SameAsOnTheVolumeOfTheDisk)
{
    for (const Disk &d : DISKS) {
        SCOPED_TRACE(d.name);
        Fixture fx;
        std::string img = d.args ? fx.rand_img(d.name, "-m " + std::to_string(d.kind) + " " + d.args)
                                 : fx.img(d.name, d.kind, DAMAGED_RECIPE);
        std::string base = d.name;
        std::string vol = fx.vol(img, base.substr(0, base.find('.')), {"-f"}); // listed by B under the same name
        int want_status = d.args ? 0 : 2;
        const std::string label_is = ht::cp932(u8"ボリュームラベルは ");

        // L: the label line alone differs
        ht::Result li = fx.hxi({"l", img}), lv = fx.hxi({"l", vol});
        EXPECT_EQ(li.status, want_status) << li.err;
        EXPECT_EQ(lv.status, want_status) << lv.err;
        EXPECT_EQ(li.err, lv.err);
        std::string first_i, first_v;
        EXPECT_EQ(after_first(li.out, &first_i), after_first(lv.out, &first_v));
        EXPECT_NE(lv.out.find("\\"), std::string::npos) << "no subdirectory listed";
        if (d.label) {
            EXPECT_EQ(first_i, label_is + d.label + "\n");
            EXPECT_EQ(first_v.rfind(label_is + d.label + " ", 0), 0u) << first_v;
            EXPECT_NE(first_v.find("CREATE"), std::string::npos) << first_v;
        } else {
            EXPECT_EQ(first_i, first_v);
        }

        // P, with a mask that chooses every file and one that chooses none
        for (const char *mask : {"*.*", "NOTHING.X"}) {
            SCOPED_TRACE(mask);
            ht::Result pi = fx.hxi({"p", img, mask}), pv = fx.hxi({"p", vol, mask});
            EXPECT_EQ(pi.status, pv.status);
            EXPECT_EQ(pi.out, pv.out);
            EXPECT_EQ(pi.err, pv.err);
        }

        // E and X: the same lines and the same files
        for (const char *c : {"e", "x"}) {
            SCOPED_TRACE(c);
            std::string oi = fx.path(std::string(c) + "-img"), ov = fx.path(std::string(c) + "-vol");
            std::filesystem::create_directories(oi);
            std::filesystem::create_directories(ov);
            ht::Result ri = fx.hxi({c, img, "-o" + oi}), rv = fx.hxi({c, vol, "-o" + ov});
            EXPECT_EQ(ri.status, want_status) << ri.err;
            EXPECT_EQ(rv.status, want_status) << rv.err;
            EXPECT_EQ(ri.out, rv.out);
            EXPECT_EQ(ri.err, rv.err);
            EXPECT_FALSE(ft::tree(ov).empty());
            ft::expect_same_tree(oi, ov);
        }

        // B: the line of the volume, the file's own time in the date column
        ht::set_mtime(img, 2021, 6, 7, 8, 9);
        ht::set_mtime(vol, 2021, 6, 7, 8, 9);
        ht::Result bi = fx.hxi({"b", img}), bv = fx.hxi({"b", vol});
        EXPECT_EQ(bi.status, 0) << bi.err;
        EXPECT_EQ(bi.out, bv.out);
        EXPECT_EQ(bi.err, "");
        EXPECT_NE(bi.out.find("21-06-07 08:09"), std::string::npos) << bi.out;
    }
}

TEST(FilesOnImages, CommandsThatTakeAVolumeFileRefuseAnImage)
{
    Fixture fx;
    std::string img = fx.rand_img("DISK.D88", "-m 3 -s 5");
    std::string target = fx.rand_img("T.IMG", "-m 3 -b");
    std::string before = ht::read_file(target);
    std::string want =
        img + ht::cp932(u8" はディスクイメージです：ボリュームファイルを指定してください（hxi f -f で作れます）\n");
    const std::vector<std::string> runs[] = {
        {"t", img}, {"t", img, "-d"}, {"v", "a:" + target, img}, {"r", "a:" + target, img}, {"i", img},
    };
    for (const auto &w : runs) {
        SCOPED_TRACE(w[0]);
        ht::Result r = fx.hxi(w);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, want);
    }
    EXPECT_TRUE(ht::read_file(target) == before) << "the target disk was written";
}

TEST(FilesOnImages, VolumesAndArchivesOfAnyNameStayThem)
{
    Fixture fx;
    std::string vol = fx.vol(fx.rand_img("V.IMG", "-m 5 -s 7"), "V");
    ASSERT_EQ(fx.hxi({"a", "ARC", "-a0", "V"}).status, 0);
    std::filesystem::copy_file(vol, fx.path("COPY.img"));
    std::filesystem::copy_file(fx.path("ARC.HXA"), fx.path("ARC.img"));
    struct Case {
        std::vector<std::string> named, as;
    } cases[] = {
        {{"l", "COPY.img"}, {"l", "V.HXI"}},  {{"p", "COPY.img", "*.*"}, {"p", "V.HXI", "*.*"}},
        {{"l", "ARC.img"}, {"l", "ARC.HXA"}}, {{"l", "ARC.img", "-kV"}, {"l", "ARC.HXA", "-kV"}},
        {{"b", "ARC.img"}, {"b", "ARC.HXA"}},
    };
    ht::set_mtime(fx.path("ARC.img"), 2020, 1, 2, 3, 4);
    ht::set_mtime(fx.path("ARC.HXA"), 2020, 1, 2, 3, 4);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.named[0] + " " + c.named[1]);
        ht::Result a = fx.hxi(c.named), b = fx.hxi(c.as);
        EXPECT_EQ(a.status, 0) << a.err;
        EXPECT_EQ(a.out, b.out);
        EXPECT_EQ(a.err, b.err);
    }
    // the volume named .img is tested as one, the archive's members too
    ht::Result t = fx.hxi({"t", "COPY.img"});
    EXPECT_EQ(t.status, 0) << t.err;
    t = fx.hxi({"t", "ARC.img"});
    EXPECT_EQ(t.status, 0) << t.err;
}

// A read of the image that fails ends the run, naming the image, as a failed
// read of a volume does; the file being extracted is not left behind.
TEST(FilesOnImages, AFailedReadEndsTheRun)
{
    Fixture fx;
    std::string img = fx.rand_img("R.FDI", "-m 3 -s 9");
    std::string out = fx.path("out");
    std::filesystem::create_directories(out);
    // l: the second track read; x: inside the first file, which spans tracks
    for (auto [c, fault] : {std::pair{"l", "dread:2"}, std::pair{"x", "dread:8"}}) {
        SCOPED_TRACE(c);
        ht::Result r = fx.hxi({c, img, "-o" + out}, {}, {std::string("HXI_FAULT=") + fault});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, ht::cp932(u8"ファイル ") + img + ht::cp932(u8" 入力エラー\n"));
    }
    EXPECT_TRUE(ft::tree(out).empty()) << ft::tree(out)[0].first << " left behind";
}

// Files that are no usable disk: refused as the drive refuses them, or no
// image at all (the extension's error, as before).
TEST(FilesOnImages, ImagesNoDiskCanBeMadeOf)
{
    Fixture fx;
    std::string fdi = fx.rand_img("GEOM.FDI", "-m 2 -s 3");
    std::string b = ht::read_file(fdi);
    b[16] = 0; // sector size 512 -> 0: the geometry no longer gives the data size
    b[17] = 0;
    ht::write_file(fdi, b);
    std::string d88 = fx.rand_img("CUT.D88", "-m 3 -s 3");
    b = ht::read_file(d88);
    ht::write_file(d88, b.substr(0, b.size() - 4096));
    std::string big = fx.rand_img("BIG.IMG", "-m 2 -s 3");
    b = ht::read_file(big);
    b[0x13] = (char)0x80; // 5760 sectors: a BPB of no medium
    b[0x14] = (char)0x16;
    ht::write_file(big, b);
    for (const std::string &p : {fdi, d88, big}) {
        SCOPED_TRACE(p);
        ht::Result f = fx.hxi({"f", "a:" + p, "V"});
        EXPECT_EQ(f.status, 1);
        EXPECT_NE(f.err, "");
        for (const char *c : {"l", "p", "e", "x"}) {
            SCOPED_TRACE(c);
            ht::Result r = fx.hxi({c, p, "*.*", "-o" + fx.dir});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, f.err);
        }
        // B reports it and goes on
        ht::Result r = fx.hxi({"b", p});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, f.err);
    }
    ht::write_file(fx.path("NOTES.IMG"), "notes\n");
    ht::Result r = fx.hxi({"l", "NOTES.IMG"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, ht::cp932(u8"NOTES.IMG 拡張子エラー\n"));
    ht::write_file(fx.path("EMPTY"), "");
    r = fx.hxi({"l", "EMPTY"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, ht::cp932(u8"ファイル EMPTY がありません\n"));
}

} // namespace
