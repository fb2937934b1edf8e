// test_pc98_drives.cpp -- whole-command runs on the PC-98 containers (NFD, FDD, DIM,
// DCP/DCU, DIP) as drives
//
// The image maker writes each disk in every container from the same seed, so its raw
// form is the reference: f of a container gives the volume of the raw form, and what r
// writes gives the maker's file of the disk written.  Containers that do not store
// every sector (FDD fill bytes, DIM and DCP surfaces marked absent) are rewritten whole
// by a write that needs those sectors; what they and their headers say besides the
// sectors is told in one line; damaged files are refused without a byte written.
#include <gtest/gtest.h>

#include <cstdio>
#include <dirent.h>
#include <functional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "disk/disk.h"
#include "tests/harness.h"

namespace {

using namespace std::string_literals;

std::string unusable(const std::string &path, const std::string &reason)
{
    return ht::cp932(u8"ドライブ ") + path + ": " + reason + ht::cp932(u8" が使えません\n");
}

std::string q(const std::string &s) { return "'" + s + "'"; }

class Pc98Drives : public ht::CmdTest {
  protected:
    // The maker's reading of image A against the disk of raw image B: 0 when they agree.
    int compare(const std::string &a, const std::string &b)
    {
        return ht::sh(ht::tool("mkimg") + " --compare " + q(path(a)) + " " + q(path(b)) + " >/dev/null");
    }
    // floptool's raw sectors of NAME read as FORMAT (empty when it fails).
    std::string floptool_raw(const std::string &format, const std::string &name)
    {
        std::string out = ht::fresh_dir() + "/ft.hdm";
        int st =
            ht::sh("floptool flopconvert " + format + " pc98 " + q(path(name)) + " " + q(out) + " >/dev/null 2>&1");
        return st == 0 && ht::exists(out) ? ht::read_file(out) : "";
    }
};

// ---- reading ---------------------------------------------------------------------------------

// Every container x every medium it holds (and the fixtures of other tools' files):
// f gives the volume of the raw form, with no message.
TEST_F(Pc98Drives, ImagingGivesTheVolumeOfTheRawForm)
{
    struct Form {
        const char *ext, *opts, *media; // media: 'x' for each kind 0..6 the container holds
    } forms[] = {
        {"nfd", "", "xxxxxxx"},           {"nfd", "--nfd-r1", "xxxxxxx"}, {"fdd", "", "xxxxxx-"},
        {"fdd", "--fdd-fill", "x--x-x-"}, {"dim", "", "xxx----"},         {"dim", "--absent", "xxx----"},
        {"dcp", "", "xxxxx--"},           {"dcp", "--absent", "x---x--"}, {"dcu", "", "xxxxx--"},
        {"dip", "", "x------"},
    };
    for (int k = 0; k < MEDIA_KINDS; k++) {
        const std::string m = "-m " + std::to_string(k) + " -s " + std::to_string(70 + k) + " -u 35";
        mkimg(m, "disk.img");
        image("disk.img", "RAW");
        for (const Form &f : forms) {
            if (f.media[k] != 'x')
                continue;
            SCOPED_TRACE(std::string(f.ext) + " " + f.opts + " kind " + std::to_string(k));
            std::string img = std::string("disk.") + f.ext;
            mkimg(m + " --force " + f.opts, img);
            image(img, "CONT");
            EXPECT_TRUE(bytes("CONT.HXI") == bytes("RAW.HXI"));
        }
    }
}

// What a header says against what the file holds is told in one line, once per
// probe; the disk is read as its size says.
TEST_F(Pc98Drives, NotesOfTheHeaderInOneLine)
{
    mkimg("-m 1 -s 8", "disk.img");
    image("disk.img", "RAW");
    mkimg("-m 1 -s 8 --dim-media 9", "wrong.dim");
    // a DCP of every surface whose map leaves some out and whose flag is not set,
    // and whose media byte is that of the 1.25 MB disk
    mkimg("-m 1 -s 8", "map.dcp");
    std::string d = bytes("map.dcp");
    d.replace(0x50, 4, std::string(4, '\0'));
    d[0xA1] = 0;
    d[0] = 0x01;
    ht::write_file(path("map.dcp"), d);
    const std::string dim_note = ht::cp932(u8"DIM のメディアの種類 0x09 は 2HC(1.21M) のディスクのものではありません");
    struct Case {
        const char *name;
        std::string note;
    } cases[] = {
        {"wrong.dim", dim_note},
        {"map.dcp", ht::cp932(u8"DCP のメディアの種類 0x01 は 2HC(1.21M) のディスクのものではありません、"
                              "DCP の面の表にない面もファイルに入っています")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line =
            ht::cp932(u8"イメージのヘッダが中身と合いません（") + path(c.name) + ": " + c.note + ht::cp932(u8"）\n");
        unlink(path("CONT.HXI").c_str());
        ht::Result r = hxi({"f", "a:" + std::string(c.name), "CONT"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, line);
        EXPECT_TRUE(bytes("CONT.HXI") == bytes("RAW.HXI"));
        r = hxi({"v", "a:" + std::string(c.name), "RAW"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, line);
    }
    // r in place says it once too (the drive is probed twice on its way)
    ht::Result r = hxi({"r", "a:wrong.dim", "RAW"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, ht::cp932(u8"イメージのヘッダが中身と合いません（") + path("wrong.dim") + ": " + dim_note +
                         ht::cp932(u8"）\n"));
}

// A sector whose deleted mark or status a volume cannot keep: f says the first one
// and ends with exit code 2, the volume made all the same; u likewise.
TEST_F(Pc98Drives, MarksAVolumeCannotKeep)
{
    mkimg("-m 1 -s 4", "disk.img");
    image("disk.img", "RAW");
    mkimg("-m 1 -s 4", "sound.d88");
    mkimg("-m 1 -s 4", "sound.nfd");
    const std::string d88 = bytes("sound.d88"), nfd = bytes("sound.nfd");
    auto d88_sector = [&](int track, int k) {
        size_t t = (uint8_t)d88[0x20 + 4 * track] | (size_t)(uint8_t)d88[0x21 + 4 * track] << 8 |
                   (size_t)(uint8_t)d88[0x22 + 4 * track] << 16;
        return t + (size_t)k * (16 + 512);
    };
    auto nfd_entry = [](int track, int k) { return 0x120 + ((size_t)track * 26 + (size_t)k) * 16; };
    struct Case {
        const char *name;
        std::function<std::string()> make;
        std::string what; // "" for none
    } cases[] = {
        {"sound.d88", [&] { return d88; }, ""},
        {"sound.nfd", [&] { return nfd; }, ""},
        {"status.d88",
         [&] {
             std::string b = d88;
             b[d88_sector(5, 3) + 8] = (char)0xB0;
             b[d88_sector(9, 0) + 7] = 0x10; // a later one is not named
             return b;
         },
         ht::cp932(u8"セクタ C=2 H=1 R=4 のステータスは 0xB0 です")},
        {"deleted.d88",
         [&] {
             std::string b = d88;
             b[d88_sector(0, 6) + 7] = 0x10;
             return b;
         },
         ht::cp932(u8"セクタ C=0 H=0 R=7 は削除マーク付きです")},
        {"deleted.nfd",
         [&] {
             std::string b = nfd;
             b[nfd_entry(3, 2) + 5] = 1;
             return b;
         },
         ht::cp932(u8"セクタ C=1 H=1 R=3 は削除マーク付きです")},
        {"status.nfd",
         [&] {
             std::string b = nfd;
             b[nfd_entry(158, 14) + 6] = (char)0xA0;
             return b;
         },
         ht::cp932(u8"セクタ C=79 H=0 R=15 のステータスは 0xA0 です")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ht::write_file(path(c.name), c.make());
        unlink(path("CONT.HXI").c_str());
        ht::Result r = hxi({"f", "a:" + std::string(c.name), "CONT"});
        if (c.what.empty()) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, ht::cp932(u8"ボリュームファイルに残せないセクタがあります（") + path(c.name) + ": " +
                                 c.what + ht::cp932(u8"）\n"));
        }
        EXPECT_TRUE(bytes("CONT.HXI") == bytes("RAW.HXI")) << "the volume made all the same";
    }
    // u: the member made, the same line, exit code 2
    ht::Workdir w;
    ht::write_file(w.path("status.d88"), bytes("status.d88"));
    ht::Result r = w.hxi({"u", "a:status.d88", "ARC", "-a0"}, {{"Disk NAME : ", "\r"}, {"Disk NAME : ", "\x1b"}});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(ht::cp932(u8"ボリュームファイルに残せないセクタがあります（") + w.path("status.d88") +
                         ht::cp932(u8": セクタ C=2 H=1 R=4 のステータスは 0xB0 です）\n")),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(ht::exists(w.path("ARC.HXA")));
}

// ---- writing ---------------------------------------------------------------------------------

// A write that needs sectors the container does not store rewrites it whole beside
// it, in the same format with every sector stored, named over the original at the
// end: the maker's file of the disk written, the file's mode kept, a link to it
// still a link.
TEST_F(Pc98Drives, InPlaceWriteOfUnstoredSectorsRewritesTheContainer)
{
    struct Case {
        const char *ext, *opts;
        int kind;
        bool link;
    } cases[] = {
        {"fdd", "--fdd-fill", 0, false}, {"fdd", "--fdd-fill", 3, true}, {"fdd", "--fdd-fill", 5, false},
        {"dim", "--absent", 0, false},   {"dim", "--absent", 1, false},  {"dim", "--absent", 2, true},
        {"dcp", "--absent", 0, false},   {"dcp", "--absent", 4, false},  {"dcu", "--absent", 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.ext) + " kind " + std::to_string(c.kind));
        const std::string m = "-m " + std::to_string(c.kind);
        const std::string img = std::string("disk.") + c.ext, want = std::string("want.") + c.ext;
        mkimg(m + " -s 3 -u 20 --force " + c.opts, img);
        const std::string before = bytes(img);
        mkimg(m + " -s 9 -u 80 --force", "other.img");
        mkimg(m + " -s 9 -u 80 --force", want);
        image("other.img", "OTHER", {"-f"});
        ASSERT_EQ(chmod(path(img).c_str(), 0640), 0);
        std::string drive = img;
        if (c.link) {
            unlink(path("link").c_str());
            ASSERT_EQ(symlink(img.c_str(), path("link").c_str()), 0);
            drive = "link";
        }
        const std::set<std::string> files = names();

        // interrupted by a failed write, or unable to make the new file: the
        // original stays as it was, and nothing is left beside it
        for (const char *fault : {"HXI_FAULT=dwrite:20", "HXI_FAULT=create:1"}) {
            SCOPED_TRACE(fault);
            ht::Result r = hxi({"r", "a:" + drive, "OTHER"}, {fault});
            EXPECT_EQ(r.status, 1);
            if (std::string(fault).find("create") != std::string::npos) {
                EXPECT_EQ(r.err,
                          unusable(path(drive),
                                   ht::cp932(u8"ファイルにないセクタに書くためのイメージ全体の書き直しができません")));
            }
            EXPECT_TRUE(bytes(img) == before);
            EXPECT_EQ(names(), files);
        }

        ht::Result r = hxi({"r", "a:" + drive, "OTHER", "-v"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
        EXPECT_EQ(names(), files) << "no temporary left";
        EXPECT_TRUE(bytes(img) == bytes(want)) << "the maker's file of the disk written";
        EXPECT_EQ(compare(img, "other.img"), 0);
        struct stat st;
        ASSERT_EQ(lstat(path(img).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        if (c.link) {
            ASSERT_EQ(lstat(path("link").c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode));
        }
    }
}

// NFD r1 is read only as a new file, but a write in place touches the sectors' data
// only: its extra records stay as they were.
TEST_F(Pc98Drives, NfdR1InPlaceKeepsItsExtraRecords)
{
    for (int k : {0, 3}) {
        SCOPED_TRACE(k);
        const std::string m = "-m " + std::to_string(k);
        mkimg(m + " -s 3 --nfd-r1 --force", "r1.nfd");
        mkimg(m + " -s 9 -u 80 --force", "other.img");
        mkimg(m + " -s 9 -u 80 --nfd-r1 --force", "want.nfd");
        image("other.img", "OTHER", {"-f"});
        ht::Result r = hxi({"r", "a:r1.nfd", "OTHER", "-v"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(bytes("r1.nfd") == bytes("want.nfd"));
    }
}

// r into a new path makes the container its extension names; what floptool reads of
// it (and of a container a write rewrote) is the disk written, for the media it reads.
TEST_F(Pc98Drives, WhatRestoreWritesFloptoolReads)
{
    ASSERT_EQ(ht::sh("command -v floptool >/dev/null"), 0) << "floptool (Debian's mame-tools) is missing: make deps";
    struct Case {
        const char *ext, *floptool, *opts; // opts "": a new file; else the fixture written in place
        int kind;
        bool first77; // floptool's reader of the 1.21 MB DIM stops at cylinder 77
    } cases[] = {
        {"nfd", "nfd", "", 0, false},           {"nfd", "nfd", "", 1, false},
        {"fdd", "fdd", "", 0, false},           {"fdd", "fdd", "", 1, false},
        {"dim", "dim", "", 0, false},           {"dim", "dim", "", 1, true},
        {"dcp", "dcx", "", 0, false},           {"dcp", "dcx", "", 1, false},
        {"fdd", "fdd", "--fdd-fill", 0, false}, {"dim", "dim", "--absent", 0, false},
        {"dcp", "dcx", "--absent", 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.ext) + " " + c.opts + " kind " + std::to_string(c.kind));
        const std::string m = "-m " + std::to_string(c.kind);
        const std::string img = std::string("out.") + c.ext;
        mkimg(m + " -s 12 -u 75 --force", "disk.img");
        image("disk.img", "VOL", {"-f"});
        unlink(path(img).c_str());
        if (*c.opts)
            mkimg(m + " -s 2 -u 10 " + c.opts, img);
        ht::Result r = hxi({"r", "a:" + img, "VOL"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string got = floptool_raw(c.floptool, img), want = bytes("disk.img");
        if (c.first77) {
            size_t n = 77 * 2 * 15 * 512;
            ASSERT_GE(got.size(), n);
            got.resize(n);
            want.resize(n);
        }
        EXPECT_TRUE(got == want) << "floptool's " << got.size() << " bytes";
    }
}

// A new file of a form read only here is refused before anything is made; the
// writable forms are made.
TEST_F(Pc98Drives, ReadOnlyFormsAreNeverMade)
{
    mkimg("-m 0 -s 2", "disk.img");
    image("disk.img", "VOL");
    const std::set<std::string> before = names();
    for (const char *n : {"new.dcu", "NEW.DCU", "new.dip"}) {
        SCOPED_TRACE(n);
        std::string ext = std::string(n).substr(4);
        for (char &ch : ext)
            ch = (char)toupper((unsigned char)ch);
        ht::Result r = hxi({"r", "a:" + std::string(n), "VOL"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, unusable(path(n), ext + ht::cp932(u8" のイメージは読むだけで、新しく作れません")));
        EXPECT_EQ(names(), before);
    }
    ht::Result r = hxi({"r", "a:new.dcp", "VOL"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(compare("new.dcp", "disk.img"), 0);
}

// ---- containers refused ----------------------------------------------------------------------

// Damaged and hostile files of every format: f and r refuse each with one line
// naming the file and the reason, nothing made, not a byte written.
TEST_F(Pc98Drives, DamagedAndHostileFilesAreRefused)
{
    mkimg("-m 0 -s 3", "disk.img");
    image("disk.img", "VOL");
    struct Case {
        const char *ext, *opts;
        long cut;  // the file cut to this size; below -1: by this many bytes; -1 kept
        size_t at; // then these bytes put at AT (past 0x100000: from track 0's map, NFD r1)
        std::string put, reason;
    } cases[] = {
        {"nfd", "", 0x10000, 0, "",
         ht::cp932(u8"NFD が途中で切れています（68096 バイト必要なところ 65536 バイトです）")},
        {"nfd", "", -1, 0x110, "\xF0\xFF\xFF\x0F"s, ht::cp932(u8"NFD のヘッダの大きさ 268435440 が正しくありません")},
        {"nfd", "", -1, 0x120 + 26 * 16 + 3, "\x04", ht::cp932(u8"NFD のトラック 1 のセクタの N が 4 です（3 まで）")},
        {"nfd", "", -2048, 0, "", ht::cp932(u8"NFD のトラック 153 のセクタ 6 がファイルの外にはみ出しています")},
        {"nfd", "--nfd-r1", -1, 0x120 + 8, "\x00\x00\x00\x01"s,
         ht::cp932(u8"NFD のトラック 2 の位置 16777216 がファイルの外です")},
        {"nfd", "--nfd-r1", -1, 0x100000 + 2, "\x09"s,
         ht::cp932(u8"のセクタ 3 がファイルの外にはみ出しています")}, // extras over the sectors
        {"nfd", "--nfd-r1", -100, 0, "", ht::cp932(u8"がファイルの外にはみ出しています")},
        {"fdd", "", 0x8000, 0, "", ht::cp932(u8"FDD が途中で切れています")},
        {"fdd", "", -1, 0xDC + 8, "\0\0\0\x10"s,
         ht::cp932(u8"FDD のトラック 0 のセクタ 0 がファイルの外にはみ出しています")},
        {"fdd", "", -1, 0xDC + 12 + 8, "\xFC\xC3\0\0"s,
         ht::cp932(u8"FDD の位置 50172 のセクタがほかのセクタと重なっています")},
        {"fdd", "", -1, 0xDC + 3, "\x07", ht::cp932(u8"FDD のトラック 0 のセクタの N が 7 です（3 まで）")},
        {"dim", "", 0x80, 0, "", ht::cp932(u8"DIM が途中で切れています")},
        {"dim", "", -100, 0, "",
         ht::cp932(u8"DIM の大きさ 1261824 バイトがファイルの大きさ 1261724 バイトと合いません")},
        {"dim", "", -1, 0, "\x11", ht::cp932(u8"DIM のメディアの種類 0x11 はどのメディアでもありません")},
        {"dim", "", -1, 0xAB, "DIFC FOOTER", ht::cp932(u8"DIM のシグネチャがありません")},
        {"dcp", "", -100, 0, "", ht::cp932(u8"DCP の大きさ")},
        {"dcu", "", -1, 0, "\x19", ht::cp932(u8"DCP のメディアの種類 0x19 はどのメディアでもありません")},
        {"dip", "", -512, 0, "", ht::cp932(u8"DIP の大きさ")},
        {"dip", "", -1, 0, "\x02", ht::cp932(u8"DIP のシグネチャがありません")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.ext) + " " + c.opts + " cut " + std::to_string(c.cut) + " at " +
                     std::to_string(c.at));
        const std::string name = std::string("bad.") + c.ext;
        mkimg(std::string("-m 0 -s 3 --force ") + c.opts, name);
        std::string b = bytes(name);
        if (c.cut >= 0)
            b.resize((size_t)c.cut);
        else if (c.cut < -1)
            b.resize(b.size() - (size_t)-c.cut);
        size_t at = c.at;
        if (at >= 0x100000)
            at = at - 0x100000 + (uint8_t)b[0x120] + ((size_t)(uint8_t)b[0x121] << 8);
        b.replace(at, c.put.size(), c.put);
        ht::write_file(path(name), b);
        const std::set<std::string> before = names();
        ht::Result r = hxi({"f", "a:" + name, "NEW"});
        EXPECT_EQ(r.status, 1);
        const std::string head = ht::cp932(u8"ドライブ ") + path(name) + ": ", tail = ht::cp932(u8" が使えません\n");
        ASSERT_GE(r.err.size(), head.size() + tail.size()) << r.err;
        EXPECT_EQ(r.err.substr(0, head.size()), head) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
        std::string line = r.err;
        r = hxi({"r", "a:" + name, "VOL"}, {"HXI_DSTAT=" + path("dstat")});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, line);
        EXPECT_EQ(ht::dstat(path("dstat")).written, 0);
        unlink(path("dstat").c_str());
        EXPECT_TRUE(bytes(name) == b) << "nothing written";
        EXPECT_EQ(names(), before) << "nothing made";
    }
}

} // namespace
