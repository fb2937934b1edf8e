// test_names.cpp -- whole-program: names that stay apart on the host, damaged files, disk texts on the terminal
//
// Names inside an image that the host would make one name (a UTF-8 locale
// turns the bytes no CP932 character accounts for into '_'; a directory drops
// its extension) get ~2, ~3 ... or keep their extension, decided from the
// image alone; archive members of one name likewise.  A file extracted with
// data errors is named and dated before 1980, so a sound copy replaces it.
// Labels and member names reach the terminal without their control bytes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/hxafmt.h"
#include "tests/harness.h"
#include "tests/test_files_util.h"
#include "tests/test_vol_util.h"

namespace {

size_t count_of(const std::string &s, const std::string &what)
{
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1))
        n++;
    return n;
}

// Names and sizes of a tree (ft::tree gives the bytes).
std::vector<std::pair<std::string, size_t>> sizes(const std::string &root)
{
    std::vector<std::pair<std::string, size_t>> out;
    for (auto &f : ft::tree(root))
        out.push_back({f.first, f.second.size()});
    return out;
}

const char *RECIPE = "file %80.TXT 10\n"
                     "file %A0.TXT 20\n"
                     "file %FD.TXT 30\n"
                     "dir SUB.A\n"
                     "file SUB.A/SAME.TXT 5\n"
                     "dir SUB.B\n"
                     "file SUB.B/SAME.TXT 6\n"
                     "dir DOCS.DIR\n"
                     "file DOCS.DIR/A.TXT 7\n";

// One directory of an image: in a UTF-8 locale 80.TXT, A0.TXT and FD.TXT would
// all be _.TXT; in both locales SUB.A and SUB.B would be SUB.  A second run
// names the files alike and finds them up to date; a mask changes no name.
TEST(HostNames, CollidingNamesInOneDirectoryStayApart)
{
    ft::Fixture fx;
    std::string vol = fx.recipe_vol("V", 6, RECIPE, "-L ''");
    struct Case {
        const char *locale;
        bool utf8;
        std::vector<std::pair<std::string, size_t>> tree;
        std::string err;
        std::string flat_err; // E: the same, the directories dropped
    } cases[] = {
        {"C.UTF-8",
         true,
         {{"DOCS/A.TXT", 7},
          {"SUB.A/SAME.TXT", 5},
          {"SUB.B/SAME.TXT", 6},
          {"_.TXT", 10},
          {"_~2.TXT", 20},
          {"_~3.TXT", 30}},
         ht::u8(u8"ファイル名 _~2.TXT を変えました\nファイル名 _~3.TXT を変えました\n"
                u8"ファイル名 SUB.A を変えました\nファイル名 SUB.B を変えました\n"),
         ht::u8(u8"ファイル名 _~2.TXT を変えました\nファイル名 _~3.TXT を変えました\n")},
        {"C",
         false,
         {{"DOCS/A.TXT", 7},
          {"SUB.A/SAME.TXT", 5},
          {"SUB.B/SAME.TXT", 6},
          {"\x80.TXT", 10},
          {"\xA0.TXT", 20},
          {"\xFD.TXT", 30}},
         ht::cp932(u8"ファイル名 SUB.A を変えました\nファイル名 SUB.B を変えました\n"),
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.locale);
        std::filesystem::remove_all(fx.path("out"));
        std::filesystem::create_directory(fx.path("out"));
        ht::Result r = fx.hxi({"x", vol, "-oout"}, {}, {}, c.locale);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(sizes(fx.path("out")), c.tree);
        // the second run: the same names, every file up to date
        r = fx.hxi({"x", vol, "-oout"}, {}, {}, c.locale);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(sizes(fx.path("out")), c.tree);
        EXPECT_EQ(count_of(r.out, c.utf8 ? ht::u8(u8"最新のファイルが存在") : ht::cp932(u8"最新のファイルが存在")), 6u);
        // E: one directory for all; the same names, and same-named files of
        // different directories meet the date test (the second is not newer)
        std::filesystem::remove_all(fx.path("flat"));
        std::filesystem::create_directory(fx.path("flat"));
        r = fx.hxi({"e", vol, "-oflat"}, {}, {}, c.locale);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.flat_err);
        auto flat = sizes(fx.path("flat"));
        EXPECT_EQ(flat.size(), 5u);
        EXPECT_NE(std::find(flat.begin(), flat.end(), std::make_pair(std::string("SAME.TXT"), size_t(5))), flat.end());
    }
    // the name comes from the image, not from the masks of the run
    std::filesystem::remove_all(fx.path("one"));
    std::filesystem::create_directory(fx.path("one"));
    ht::Result r = fx.hxi({"x", vol, "\xA0.TXT", "-oone"}, {}, {}, "C.UTF-8");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sizes(fx.path("one")), (std::vector<std::pair<std::string, size_t>>{{"_~2.TXT", 20}}));
}

// Members of one name: A says when it cuts a name and when the archive holds
// it already; K and X give the second NAME~2.
TEST(HostNames, MembersOfOneName)
{
    ft::Fixture fx;
    std::string a = fx.vol(fx.rand_img("a.img", "-m 6 -s 1 -u 20"), "game_disk_a");
    std::string b = fx.vol(fx.rand_img("b.img", "-m 6 -s 2 -u 20"), "game_disk_b");
    ht::Result r = fx.hxi({"a", "ARC", "-a0", "game_disk_a", "game_disk_b"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, ht::cp932(u8"メンバー名を GAME_DIS に切り詰めました\n"
                               u8"メンバー名を GAME_DIS に切り詰めました\n"
                               u8"メンバー名 GAME_DIS は既にあります\n"));
    std::filesystem::create_directory(fx.path("k"));
    r = fx.hxi({"k", "ARC", "-ok"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, ht::cp932(u8"ファイル名 GAME_DIS~2.HXI を変えました\n"));
    EXPECT_TRUE(ht::read_file(fx.path("k/GAME_DIS.HXI")) == ht::read_file(a));
    EXPECT_TRUE(ht::read_file(fx.path("k/GAME_DIS~2.HXI")) == ht::read_file(b));
    std::filesystem::create_directory(fx.path("x"));
    for (int run = 0; run < 2; run++) {
        r = fx.hxi({"x", "ARC", "-ox"});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> top;
        for (auto &e : std::filesystem::directory_iterator(fx.path("x")))
            top.push_back(e.path().filename().string());
        std::sort(top.begin(), top.end());
        EXPECT_EQ(top, (std::vector<std::string>{"GAME_DIS", "GAME_DIS~2"}));
    }
    EXPECT_FALSE(ft::tree(fx.path("x/GAME_DIS~2")).empty()) << "the second member's files";
}

// A file read from a damaged track comes out named and dated before 1980, so
// the next extraction of a sound copy replaces it; then it is up to date.
TEST(DamagedFiles, ASoundCopyReplacesTheDamagedOne)
{
    ft::Fixture fx;
    std::string vol = fx.recipe_vol("V", 2, "file BIG.DAT 20000 content=random\nfile OK.TXT 100\n", "-L ''");
    const std::string sound = ht::read_file(vol);
    vt::Vol v = vt::parse(sound);
    const TrackEntry &t1 = v.t.t[1]; // BIG.DAT's clusters run through track 1
    ASSERT_NE(t1.kind, TRK_FILL);
    std::string bad = sound;
    bad[t1.offset + t1.stored_len / 2] ^= 0x10;
    ht::write_file(vol, bad);
    std::filesystem::create_directory(fx.path("out"));
    ht::Result r = fx.hxi({"x", vol, "-oout"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("CRC Error"), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.find(ht::cp932(u8"ファイル out\\BIG.DAT にエラーがあります\n")) != std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("OK.TXT"), std::string::npos) << "a sound file is not named";
    EXPECT_LT(ft::stat_of(fx.path("out/BIG.DAT")).st_mtime, 315532800) << "before 1980";
    EXPECT_EQ(ft::stat_of(fx.path("out/OK.TXT")).st_mtime, 826794000) << "1996-03-14 09:00 UTC";

    ht::write_file(vol, sound);
    std::filesystem::create_directory(fx.path("ref"));
    ASSERT_EQ(fx.hxi({"x", vol, "-oref"}).status, 0);
    r = fx.hxi({"x", vol, "-oout"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_of(r.out, ht::cp932(u8"最新のファイルが存在")), 1u) << r.out; // OK.TXT alone
    EXPECT_TRUE(ht::read_file(fx.path("out/BIG.DAT")) == ht::read_file(fx.path("ref/BIG.DAT")));
    EXPECT_EQ(ft::stat_of(fx.path("out/BIG.DAT")).st_mtime, 826794000);
    r = fx.hxi({"x", vol, "-oout"});
    EXPECT_EQ(count_of(r.out, ht::cp932(u8"最新のファイルが存在")), 2u) << r.out;
}

// ---- texts from disks on the terminal -----------------------------------------------------

// The bytes a terminal would act on: control bytes other than line ends, and
// bytes 0x80..0x9F that begin no CP932 double-byte character.  "" when none.
std::string unsafe_bytes(const std::string &s)
{
    std::string bad;
    for (size_t i = 0; i < s.size(); i++) {
        unsigned c = (unsigned char)s[i];
        unsigned d = i + 1 < s.size() ? (unsigned char)s[i + 1] : 0;
        bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
        if (lead && d >= 0x40 && d <= 0xFC && d != 0x7F) {
            i++;
            continue;
        }
        if ((c < 0x20 && c != '\n' && c != '\r') || c == 0x7F || (c >= 0x80 && c <= 0x9F))
            bad += std::to_string(c) + " at " + std::to_string(i) + "; ";
    }
    return bad;
}

uint8_t sum31(const MemberHeader &h)
{
    unsigned s = 0;
    for (int i = 0; i < 31; i++)
        s += reinterpret_cast<const uint8_t *>(&h)[i];
    return uint8_t(s);
}

// A volume label, label lines and a member name holding ESC, BEL and a lone
// 0x9B (a CSI on an 8-bit terminal) reach the terminal as '_'.
TEST(DiskTexts, ControlBytesAreShownSafely)
{
    ft::Fixture fx;
    std::string img = fx.img("t.img", 6, "file A.TXT 10\n");
    std::string disk = ht::read_file(img);
    size_t at = disk.rfind("HXI-TEST   "); // the root directory's entry, after the boot sector's copy
    ASSERT_NE(at, std::string::npos);
    disk.replace(at, 11,
                 "A\x1b]\x9b"
                 "2J\x07XY  ");
    ht::write_file(img, disk);
    ht::Result r = fx.hxi({"f", "a:" + img, "V"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("VOLUME LABEL A_]_2J_X.Y"), std::string::npos) << r.out;

    vt::Vol v = vt::load(fx.path("V.HXI"));
    std::memcpy(v.h.labels, "L\x1b[2J\x07\x9b", 7);
    vt::save(fx.path("V.HXI"), v);
    EXPECT_EQ(fx.hxi({"a", "ARC", "-a0", "V"}).status, 0);
    std::string arc = ht::read_file(fx.path("ARC.HXA"));
    MemberHeader m;
    std::memcpy(&m, &arc[sizeof(ArchiveHeader)], sizeof m);
    std::memcpy(m.name, "M\x1b[2J\x07\x9b ", 8);
    m.sum = sum31(m);
    std::memcpy(&arc[sizeof(ArchiveHeader)], &m, sizeof m);
    ht::write_file(fx.path("ARC.HXA"), arc);

    struct Case {
        std::vector<std::string> args;
        std::string shows;
    } cases[] = {
        {{"l", "V"}, " A_]_2J_X.Y    CREATE"},
        {{"t", "V"}, "LABEL1:L_[2J__"},
        {{"b"}, " M_[2J__  1S (8inch)"},
        {{"b", "V"}, "  L_[2J__"},
        {{"t", "ARC"}, "FILE:M_[2J__ "},
        {{"l", "ARC"}, "Disk:M_[2J__ "},
        {{"l", "ARC", "-k????????"}, "Disk:M_[2J__   TYPE:1S (8inch)"},
        {{"i", "V", "-l1", "--batch"}, ht::cp932(u8"ラベル( 1)：L_[2J__")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        r = fx.hxi(c.args);
        EXPECT_NE(r.out.find(c.shows), std::string::npos) << r.out;
        EXPECT_EQ(unsafe_bytes(r.out), "");
        EXPECT_EQ(unsafe_bytes(r.err), "");
    }
}

} // namespace
