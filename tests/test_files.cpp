// test_files.cpp -- commands L, P, E and X run whole on volumes of images from the image maker
//
// Listings are compared byte for byte under LC_ALL=C (the CP932 bytes the
// program prints); extracted files are compared with the files the image
// maker put on the disk (its -x export), with their times and read-only bits.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/harness.h"
#include "tests/test_files_util.h"

namespace {

using ft::Fixture;

// One tree with everything a listing must get right: a label, a deleted entry,
// attributes h s r a, a name beginning with 0xE5 (stored 0x05), one with a 5C
// trail byte, a name without extension, nested directories, SUB.DIR-style names.
const char LIST_RECIPE[] = "file README.TXT 100 attr=21 date=1999-01-02 time=10:20:30\n"
                           "file HIDDEN.SYS 1 attr=27 date=2001-12-31 time=23:59:58\n"
                           "deleted GONE.TMP\n"
                           "file %E5%40.TXT 10\n"
                           "file %95%5C%8E%A6.TXT 20 content=sjtext\n"
                           "dir SUB\n"
                           "file SUB/ABC.DOC 3000 date=1995-05-05 time=05:05:05\n"
                           "file SUB/A1C.TXT 0 attr=00\n"
                           "dir SUB/DEEP\n"
                           "file SUB/DEEP/NOTE.TXT 50\n"
                           "deleted SUB/DEEP/OLD.TXT\n"
                           "dir ARC.DIR\n"
                           "file ARC.DIR/X.BIN 700 content=binary\n"
                           "file NOEXT 7 attr=22\n";

const char8_t LIST_ALL[] = u8"ボリュームラベルは HXI-TEST      CREATE 95-04-01 12:34\n"
                           u8"ディレクトリ Root\n"
                           u8" README  .TXT --ra    100 99-01-02 10:20\n"
                           u8" HIDDEN  .SYS hsra      1 01-12-31 23:59\n"
                           u8" 蕁      .TXT ---a     10 96-03-14 09:00\n"
                           u8" 表示    .TXT ---a     20 96-03-14 09:00\n"
                           u8" NOEXT   .    h--a      7 96-03-14 09:00\n"
                           u8"ディレクトリ \\SUB\n"
                           u8" ABC     .DOC ---a   3000 95-05-05 05:05\n"
                           u8" A1C     .TXT ----      0 96-03-14 09:00\n"
                           u8"ディレクトリ \\SUB\\DEEP\n"
                           u8" NOTE    .TXT ---a     50 96-03-14 09:00\n"
                           u8"ディレクトリ \\ARC\n"
                           u8" X       .BIN ---a    700 96-03-14 09:00\n";

// The files of LIST_RECIPE in the order L and P walk them.
const char *const WALK[] = {"README.TXT", "HIDDEN.SYS",  "\xE5\x40.TXT", "\x95\x5C\x8E\xA6.TXT",
                            "NOEXT",      "SUB/ABC.DOC", "SUB/A1C.TXT",  "SUB/DEEP/NOTE.TXT",
                            "ARC/X.BIN"};

TEST(FileList, LinesByteForByte)
{
    Fixture fx;
    std::string v = fx.recipe_vol("LIST", 3, LIST_RECIPE);
    struct Case {
        std::vector<std::string> masks;
        const char8_t *want;
    } cases[] = {
        {{}, LIST_ALL},
        // directories without a match keep their headings
        {{"*.TXT"},
         u8"ボリュームラベルは HXI-TEST      CREATE 95-04-01 12:34\n"
         u8"ディレクトリ Root\n"
         u8" README  .TXT --ra    100 99-01-02 10:20\n"
         u8" 蕁      .TXT ---a     10 96-03-14 09:00\n"
         u8" 表示    .TXT ---a     20 96-03-14 09:00\n"
         u8"ディレクトリ \\SUB\n"
         u8" A1C     .TXT ----      0 96-03-14 09:00\n"
         u8"ディレクトリ \\SUB\\DEEP\n"
         u8" NOTE    .TXT ---a     50 96-03-14 09:00\n"
         u8"ディレクトリ \\ARC\n"},
        {{"A?C.*"},
         u8"ボリュームラベルは HXI-TEST      CREATE 95-04-01 12:34\n"
         u8"ディレクトリ Root\n"
         u8"ディレクトリ \\SUB\n"
         u8" ABC     .DOC ---a   3000 95-05-05 05:05\n"
         u8" A1C     .TXT ----      0 96-03-14 09:00\n"
         u8"ディレクトリ \\SUB\\DEEP\n"
         u8"ディレクトリ \\ARC\n"},
        // a mask beginning with 0xE5 selects the file stored with 0x05
        {{"\xE5\x40.*", "NOEXT"},
         u8"ボリュームラベルは HXI-TEST      CREATE 95-04-01 12:34\n"
         u8"ディレクトリ Root\n"
         u8" 蕁      .TXT ---a     10 96-03-14 09:00\n"
         u8" NOEXT   .    h--a      7 96-03-14 09:00\n"
         u8"ディレクトリ \\SUB\n"
         u8"ディレクトリ \\SUB\\DEEP\n"
         u8"ディレクトリ \\ARC\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> a = {"l", v};
        a.insert(a.end(), c.masks.begin(), c.masks.end());
        ht::Result r = fx.hxi(a);
        SCOPED_TRACE(c.masks.empty() ? "(no mask)" : c.masks[0]);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, ht::cp932(c.want));
        EXPECT_EQ(r.err, "");
    }
}

TEST(FileList, LabelEmptyRootAndTheLargestFile)
{
    struct Case {
        int kind;
        const char *recipe;
        const char8_t *want;
    } cases[] = {
        {5, "", u8"ボリュームラベルは ありません\nディレクトリ Root\n"},
        {2, "file BIG.BIN 1457664 content=zeros\n",
         u8"ボリュームラベルは ありません\nディレクトリ Root\n BIG     .BIN ---a1457664 96-03-14 09:00\n"},
        // a size of 32 bits is unsigned, whatever the chain holds
        {5, "file HUGE.BIN 100\nsize HUGE.BIN 3000000000\n",
         u8"ボリュームラベルは ありません\nディレクトリ Root\n HUGE    .BIN ---a3000000000 96-03-14 09:00\n"},
    };
    for (const Case &c : cases) {
        Fixture fx;
        std::string v = fx.recipe_vol("V", c.kind, c.recipe, "-L ''");
        ht::Result r = fx.hxi({"l", v});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, ht::cp932(c.want));
    }
}

// P: the heading line of each file and then its bytes, exactly; nothing for a
// 0-byte file but its line.  In a UTF-8 locale the headings are converted and
// the contents are not.
TEST(FileShow, HeadingsAndExactBytes)
{
    for (const char *locale : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        Fixture fx;
        std::string v = fx.vol(fx.img("p.img", 3, LIST_RECIPE, "-x " + ft::q(fx.path("exp"))), "P");
        ht::Result l = fx.hxi({"l", v}, {}, {}, locale);
        std::vector<std::string> lines;
        for (size_t p = 0, q; (q = l.out.find('\n', p)) != std::string::npos; p = q + 1)
            if (l.out.compare(p, 1, " ") == 0)
                lines.push_back(l.out.substr(p, q - p + 1));
        ASSERT_EQ(lines.size(), std::size(WALK));
        std::string want;
        std::string heading = std::string(locale) == "C" ? ht::cp932(u8"ファイル：") : ht::u8(u8"ファイル：");
        for (size_t i = 0; i < lines.size(); i++)
            want += heading + lines[i] + ht::read_file(fx.path("exp/") + WALK[i]);
        ht::Result r = fx.hxi({"p", v, "*.*"}, {}, {}, locale);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, want);
        EXPECT_EQ(ht::read_file(fx.path("exp/SUB/A1C.TXT")), "");
        // the binary file holds bytes that no charset conversion would keep
        EXPECT_NE(ht::read_file(fx.path("exp/ARC/X.BIN")).find('\x8b'), std::string::npos);
    }
}

// ---- extraction ------------------------------------------------------------------------

std::string base_of(const std::string &p)
{
    size_t s = p.rfind('/');
    return s == std::string::npos ? p : p.substr(s + 1);
}

// Every medium: X rebuilds the tree the image maker made, E puts every file in
// one directory; contents, times and read-only bits as on the disk; exit code 0.
TEST(FileExtract, EveryMediumRoundTrip)
{
    for (int kind = 0; kind < 7; kind++) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        Fixture fx;
        std::string img = fx.rand_img("r.img", "-m " + std::to_string(kind) + " -s " + std::to_string(kind + 3) +
                                                   " -u 60 -x " + ft::q(fx.path("exp")));
        std::string v = fx.vol(img, "R");
        std::filesystem::create_directories(fx.path("x"));
        std::filesystem::create_directories(fx.path("e"));
        ht::Result x = fx.hxi({"x", v, "-ox"});
        EXPECT_EQ(x.status, 0) << x.err;
        EXPECT_EQ(x.err, "");
        ht::Result e = fx.hxi({"e", v, "-oe"});
        EXPECT_EQ(e.status, 0) << e.err;

        auto want = ft::tree(fx.path("exp"));
        ASSERT_GT(want.size(), 3u);
        ft::expect_same_tree(fx.path("x"), fx.path("exp"));
        EXPECT_EQ(ft::dirs(fx.path("x")), ft::dirs(fx.path("exp")));
        std::vector<std::pair<std::string, std::string>> flat;
        for (auto &[p, bytes] : want)
            flat.push_back({base_of(p), bytes});
        std::sort(flat.begin(), flat.end());
        EXPECT_TRUE(ft::tree(fx.path("e")) == flat) << "E differs from the files on the disk";
        for (auto &[p, bytes] : want) {
            struct stat a = ft::stat_of(fx.path("exp/" + p)), b = ft::stat_of(fx.path("x/" + p)),
                        c = ft::stat_of(fx.path("e/" + base_of(p)));
            EXPECT_EQ(a.st_mtime, b.st_mtime) << p;
            EXPECT_EQ(a.st_mtime, c.st_mtime) << p;
            EXPECT_EQ(a.st_mode & 0200, b.st_mode & 0200) << p;
            EXPECT_EQ(a.st_mode & 0200, c.st_mode & 0200) << p;
        }
    }
}

// The date test: an existing file is replaced only by a newer one (to the
// minute), or always with option x.
TEST(FileExtract, ExistingFileReplacedOnlyByANewerOne)
{
    struct Case {
        const char *what;
        int y, mo, d, h, mi, sec; // the existing file's time
        bool opt_x, replaced;
    } cases[] = {
        {"same time", 2001, 6, 1, 12, 0, 30, false, false},
        {"same minute, other seconds", 2001, 6, 1, 12, 0, 0, false, false},
        {"same time, option x", 2001, 6, 1, 12, 0, 30, true, true},
        {"existing from 1999", 1999, 6, 1, 12, 0, 0, false, true},
        {"existing newer", 2002, 1, 1, 0, 0, 0, false, false},
        {"existing one minute older", 2001, 6, 1, 11, 59, 58, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fixture fx;
        std::string v = fx.recipe_vol("D", 5, "file README.TXT 300 date=2001-06-01 time=12:00:30\n");
        std::filesystem::create_directories(fx.path("out"));
        ht::write_file(fx.path("out/README.TXT"), "old");
        ht::set_mtime(fx.path("out/README.TXT"), c.y, c.mo, c.d, c.h, c.mi, c.sec);
        std::vector<std::string> a = {"e", v, "-oout"};
        if (c.opt_x)
            a.push_back("-x");
        ht::Result r = fx.hxi(a);
        EXPECT_EQ(r.status, 0) << r.err;
        std::string line = ht::cp932(u8"コピー中： README  .TXT ---a    300 01-06-01 12:00");
        EXPECT_EQ(r.out, line + (c.replaced ? "\n" : ht::cp932(u8" 最新のファイルが存在\n")));
        EXPECT_EQ(ht::read_file(fx.path("out/README.TXT")).size(), c.replaced ? 300u : 3u);
    }
}

// E: README.TXT of the root and of a subdirectory go to one place; the second
// is written only when it is newer (or with option x).  A file found there in
// another case is the one replaced.
TEST(FileExtract, FlatExtractionKeepsTheNewest)
{
    struct Case {
        const char *sub_date;
        bool opt_x;
        size_t size; // of the file that stays: the root's is 100 bytes, SUB's 200
    } cases[] = {
        {"1999-01-01", false, 100},
        {"2003-01-01", false, 200},
        {"1999-01-01", true, 200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sub_date);
        Fixture fx;
        std::string v = fx.recipe_vol("E", 3,
                                      "file README.TXT 100 date=2001-01-01\n"
                                      "dir SUB\n"
                                      "file SUB/README.TXT 200 date=" +
                                          std::string(c.sub_date) + "\n");
        std::filesystem::create_directories(fx.path("out"));
        std::vector<std::string> a = {"e", v, "-oout"};
        if (c.opt_x)
            a.push_back("-x");
        ht::Result r = fx.hxi(a);
        EXPECT_EQ(r.status, 0) << r.err;
        auto t = ft::tree(fx.path("out"));
        ASSERT_EQ(t.size(), 1u);
        EXPECT_EQ(t[0].first, "README.TXT");
        EXPECT_EQ(t[0].second.size(), c.size);
    }
    // another case: the user's own readme.txt is someone else's file, however
    // old: nothing asks before E replaces a file, so only the name as written counts
    Fixture fx;
    std::string v = fx.recipe_vol("C", 3, "file README.TXT 100 date=2001-01-01\nfile README 5\n");
    std::filesystem::create_directories(fx.path("out"));
    ht::write_file(fx.path("out/readme.txt"), "old");
    ht::set_mtime(fx.path("out/readme.txt"), 1999, 1, 1, 0, 0);
    ht::Result r = fx.hxi({"e", v, "-oout"});
    EXPECT_EQ(r.status, 0) << r.err;
    auto t = ft::tree(fx.path("out"));
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].first, "README"); // no extension: no trailing dot either
    EXPECT_EQ(t[1].first, "README.TXT");
    EXPECT_EQ(t[1].second.size(), 100u);
    EXPECT_EQ(t[2].first, "readme.txt");
    EXPECT_EQ(t[2].second, "old");
}

// A time field out of range still lists as stored; the file gets the nearest valid time.
TEST(FileExtract, OutOfRangeTimesGetTheNearestValidOne)
{
    struct Case {
        const char *date, *time;
        const char *listed;
        int y, mo, d, h, mi, s;
    } cases[] = {
        {"2001-13-00", "25:61:62", "01-13-00 25:61", 2001, 12, 1, 23, 59, 58},
        {"2001-00-31", "10:00:00", "01-00-31 10:00", 2001, 1, 31, 10, 0, 0},
        {"2001-02-30", "10:00:00", "01-02-30 10:00", 2001, 2, 28, 10, 0, 0},
        {"2000-02-31", "10:00:00", "00-02-31 10:00", 2000, 2, 29, 10, 0, 0},
        {"2001-04-31", "10:00:00", "01-04-31 10:00", 2001, 4, 30, 10, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.date);
        Fixture fx;
        std::string v = fx.recipe_vol("T", 3, "file ODD.TXT 10 date=" + std::string(c.date) + " time=" + c.time + "\n");
        std::filesystem::create_directories(fx.path("out"));
        ht::Result l = fx.hxi({"l", v});
        EXPECT_NE(l.out.find(c.listed), std::string::npos) << l.out;
        ht::Result r = fx.hxi({"x", v, "-oout"});
        EXPECT_EQ(r.status, 0) << r.err;
        struct tm tm {};
        tm.tm_year = c.y - 1900;
        tm.tm_mon = c.mo - 1;
        tm.tm_mday = c.d;
        tm.tm_hour = c.h;
        tm.tm_min = c.mi;
        tm.tm_sec = c.s;
        EXPECT_EQ(ft::stat_of(fx.path("out/ODD.TXT")).st_mtime, timegm(&tm));
        // and a second run finds the file up to date
        ht::Result again = fx.hxi({"x", v, "-oout"});
        EXPECT_NE(again.out.find(ht::cp932(u8"最新のファイルが存在")), std::string::npos) << again.out;
    }
}

// X: the directories made below the destination, a directory's extension left off.
TEST(FileExtract, TreeMadeBelowTheDestination)
{
    Fixture fx;
    std::string v = fx.recipe_vol("X", 3, LIST_RECIPE, "-x " + ft::q(fx.path("exp")));
    std::filesystem::create_directories(fx.path("out"));
    ht::Result r = fx.hxi({"x", v, "-oout"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ft::dirs(fx.path("out")), (std::vector<std::string>{"ARC", "SUB", "SUB/DEEP"}));
    ft::expect_same_tree(fx.path("out"), fx.path("exp"));
    // with a mask the directories are still made
    std::filesystem::remove_all(fx.path("out"));
    std::filesystem::create_directories(fx.path("out"));
    r = fx.hxi({"x", v, "-oout", "NOTE.*"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ft::dirs(fx.path("out")), (std::vector<std::string>{"ARC", "SUB", "SUB/DEEP"}));
    auto t = ft::tree(fx.path("out"));
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].first, "SUB/DEEP/NOTE.TXT");
}

// A missing destination is offered for creation: y makes it, n and ESC end the
// run with exit code 1 and nothing made.
TEST(FileExtract, MissingDestinationQuestion)
{
    struct Case {
        const char *answer;
        int status;
        bool made;
    } cases[] = {{"y", 0, true}, {"Y", 0, true}, {"n", 1, false}, {"\x1b", 1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        Fixture fx;
        std::string v = fx.recipe_vol("Q", 5, "file A.TXT 10\n");
        std::string ask = ht::cp932(u8"ディレクトリ NEW がありません作成しますか？ (Y/N) ");
        ht::Result r = fx.hxi({"e", v, "-oNEW"}, {{ask, std::string(c.answer) + "\r"}});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(ht::exists(fx.path("NEW/A.TXT")), c.made);
        EXPECT_EQ(ht::exists(fx.path("NEW")), c.made);
        EXPECT_EQ(r.err, "");
    }
}

// Option o: a drive that cannot be selected, C: with an absolute path, a path
// with blanks and Japanese characters in a UTF-8 locale.
TEST(FileExtract, DestinationForms)
{
    Fixture fx;
    std::string v = fx.recipe_vol("O", 5, "file A.TXT 10\n");
    ht::Result r = fx.hxi({"e", v, "-oQ:"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, ht::cp932(u8"ドライブの指定が正しくありません\n"));

    std::filesystem::create_directories(fx.path("abs"));
    r = fx.hxi({"e", v, "-oC:" + fx.path("abs")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ht::exists(fx.path("abs/A.TXT")));

    std::string jp = fx.path(ht::u8(u8"出力 先"));
    std::filesystem::create_directories(jp);
    r = fx.hxi({"e", v, "-o" + jp}, {}, {}, "C.UTF-8");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ht::exists(jp + "/A.TXT"));

    // a directory drive
    std::filesystem::create_directories(fx.path("ddrive/in"));
    r = fx.hxi({"x", v, "-oD:in"}, {}, {"HXI_DRIVE_D=" + fx.path("ddrive")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ht::exists(fx.path("ddrive/in/A.TXT")));
}

// A read-only file cannot be replaced: the second run with option x reports it
// and stops this image's extraction (exit code 2).
TEST(FileExtract, ReadOnlyFileStopsTheSecondRun)
{
    Fixture fx;
    std::string v = fx.recipe_vol("R", 5, "file RO.TXT 10 attr=21\nfile NEXT.TXT 20\n");
    std::filesystem::create_directories(fx.path("out"));
    ht::Result r = fx.hxi({"e", v, "-oout"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ft::stat_of(fx.path("out/RO.TXT")).st_mode & 0222, 0u);
    std::filesystem::remove(fx.path("out/NEXT.TXT"));
    r = fx.hxi({"e", v, "-oout", "-x"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, ht::cp932(u8"ファイル out\\RO.TXT がオープンできません\n"));
    EXPECT_FALSE(ht::exists(fx.path("out/NEXT.TXT")));
}

// A full disk while a file is written: the partial file is deleted, ERR_DKFUL, exit code 1.
TEST(FileExtract, FullDiskDeletesThePartialFile)
{
    Fixture fx;
    std::string v = fx.recipe_vol("F", 3, "file BIG.BIN 60000 content=random\n");
    std::filesystem::create_directories(fx.path("out"));
    ht::Result r = fx.hxi({"x", v, "-oout"}, {}, {"HXI_FAULT=write:2:full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, ht::cp932(u8"ディスクが一杯です\n"));
    EXPECT_FALSE(ht::exists(fx.path("out/BIG.BIN")));
}

} // namespace
