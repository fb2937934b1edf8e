// test_console.cpp -- unit tests of the text routines, the mask list and the checked write
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "console/console.h"
#include "host/host.h"
#include "host/seam.h"
#include "tests/harness.h"

namespace {

TEST(ShiftJis, LeadAndTrailBytes)
{
    struct Case {
        int c;
        bool lead, trail;
    } cases[] = {
        {0x3F, false, false}, {0x40, false, true}, {0x5C, false, true}, {0x7E, false, true}, {0x7F, false, false},
        {0x80, true, true},   {0x9F, true, true},  {0xA0, false, true}, {0xDF, false, true}, {0xE0, true, true},
        {0xFC, true, true},   {0xFD, false, true}, {0xFF, false, true},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.c);
        EXPECT_EQ(iskanji(k.c), k.lead ? k.c : 0);
        EXPECT_EQ(iskan2(k.c), k.trail ? 1 : 0);
    }
}

TEST(Upper, LeavesDoubleByteCharactersAlone)
{
    struct Case {
        std::string in;
        int n; // bytes to upper-case
        std::string out;
    } cases[] = {
        {ht::cp932(u8"abc表   "), 8, ht::cp932(u8"ABC表   ")}, // 表 = 95 5C
        {ht::cp932(u8"aハb"), 4, ht::cp932(u8"AハB")},         // ハ = 83 6E: its trail byte 'n' stays
        {"zz\x83", 3, "ZZ\x83"},                               // a lead byte at the end has no trail to skip
        {"a1-_{~`z", 8, "A1-_{~`Z"},
        {"abcd", 2, "ABcd"}, // only the COUNT bytes are touched
    };
    for (const auto &k : cases) {
        std::string s = k.in;
        upper(s.data(), k.n);
        EXPECT_EQ(s, k.out) << k.in;
    }
}

TEST(Eddate, FormatsDosDateAndTime)
{
    auto dos = [](int y, int mo, int d, int h, int mi, int s2) {
        uint16_t t = (uint16_t)(h << 11 | mi << 5 | s2);
        uint16_t dd = (uint16_t)(y << 9 | mo << 5 | d);
        return std::string{(char)(t & 0xFF), (char)(t >> 8), (char)(dd & 0xFF), (char)(dd >> 8)};
    };
    struct Case {
        std::string dt;
        const char *text;
    } cases[] = {
        {dos(21, 3, 7, 9, 5, 29), "01-03-07 09:05"},    // 2001
        {dos(19, 12, 31, 23, 59, 0), "99-12-31 23:59"}, // 1999
        {dos(0, 1, 1, 0, 0, 0), "80-01-01 00:00"},
        {dos(127, 15, 31, 31, 63, 31), "07-15-31 31:63"}, // every field at its widest
    };
    for (const auto &k : cases) {
        char out[15];
        memset(out, 'x', sizeof out);
        EXPECT_EQ(eddate((const uint8_t *)k.dt.data(), out), out);
        EXPECT_STREQ(out, k.text);
    }
}

TEST(Masks, Expansion)
{
    struct Case {
        std::string word, mask;
    } cases[] = {
        {"*.*", "???????????"},
        {"*", "????????   "},
        {"A*.TXT", "A???????TXT"},
        {"readme.doc", "README  DOC"},
        {"FILE.C", "FILE    C  "},
        {"a.textfile", "A       TEX"},
        {"ABCDEFGHIJ", "ABCDEFGHIJ "}, // a long name runs on into the extension
        {"A.B.C", "A       B.C"},      // a second '.' is an extension character
        {"*.t*", "????????T??"},
        {"*abc", "????????   "}, // nothing after the '*' counts without a '.'
        {"", "           "},
        {".hxi", "        HXI"},
        {ht::cp932(u8"ｱｲ.ﾃﾞ"), ht::cp932(u8"ｱｲ      ﾃﾞ ")},   // half-width kana are single bytes
        {ht::cp932(u8"表示.表"), ht::cp932(u8"表示    表 ")}, // double-byte characters kept, 0x5C trail included
        {ht::cp932(u8"aハ.ハ"), ht::cp932(u8"Aハ     ハ ")},  // a trail byte 'n' is not upper-cased
    };
    for (const auto &k : cases) {
        char out[12];
        memset(out, 'x', sizeof out);
        out[11] = 0;
        exp_mask(k.word.c_str(), out);
        EXPECT_EQ(std::string(out, 11), k.mask) << k.word;
        EXPECT_EQ(out[11], 0);
    }
}

TEST(Masks, Comparison)
{
    struct Case {
        const char *mask, *name;
        int count;
        bool match;
    } cases[] = {
        {"DISK?   ", "DISK1   ", 8, true},
        {"DISK?   ", "DISK    ", 8, true}, // '?' matches a blank
        {"DISK?   ", "DISK12  ", 8, false},
        {"???????????", "ANYTHINGEXT", 11, true},
        {"A???????TXT", "ALPHA   TXT", 11, true},
        {"A???????TXT", "ALPHA   DOC", 11, false},
        {"abc", "ABC", 3, false}, // the comparison itself is exact
        {"\x95\x5C", "\x95\x5C", 2, true},
    };
    for (const auto &k : cases)
        EXPECT_EQ(wcmpbuf(k.mask, k.name, k.count) == 0, k.match) << k.mask << " " << k.name;
    // The result is the first differing mask byte minus the name byte, unsigned.
    EXPECT_EQ(wcmpbuf("AB", "AA", 2), 1);
    EXPECT_EQ(wcmpbuf("\x90", "\x10", 1), 0x80);
    EXPECT_EQ(wcmpbuf("A", "\xFF", 1), 'A' - 0xFF);
}

// Walks the list as the selecting users do: from the root, first match wins.
static bool selected(const char *name, int count)
{
    for (const pat_entry *e = &pat_root; e; e = e->link)
        if (wcmpbuf(e->mask, name, count) == 0)
            return true;
    return false;
}

TEST(Masks, ListRegistrationAndSelection)
{
    pat_init();
    memset(pat_root.mask, 0, sizeof pat_root.mask);
    EXPECT_EQ(PAT_Root, nullptr);
    EXPECT_FALSE(selected("ANY     TXT", 11)); // the empty root matches nothing

    pat_init();
    pat_reg("a*.txt");
    pat_reg("B*.TXT");
    ASSERT_NE(PAT_Root, nullptr);
    EXPECT_STREQ(PAT_Root->text, "a*.txt"); // the word itself keeps its case
    EXPECT_EQ(std::string(PAT_Root->mask, 12), std::string("A???????TXT\0", 12));
    ASSERT_NE(PAT_Root->link, nullptr);
    EXPECT_STREQ(PAT_Root->link->text, "B*.TXT");
    EXPECT_EQ(PAT_Root->link->link, nullptr);

    struct Case {
        const char *name;
        bool sel;
    } cases[] = {{"ALPHA   TXT", true}, {"BETA    TXT", true}, {"CHARLIE TXT", false}, {"ALPHA   DOC", false}};
    for (const auto &k : cases)
        EXPECT_EQ(selected(k.name, 11), k.sel) << k.name;
    // registration goes on from the last entry: the next mask comes after it
    pat_reg("C*.DOC");
    ASSERT_NE(PAT_Root->link->link, nullptr);
    EXPECT_STREQ(PAT_Root->link->link->text, "C*.DOC");

    // No mask given: the start-up fills the root with '?' and every name is selected.
    for (pat_entry *e = PAT_Root, *next; e; e = next) {
        next = e->link;
        h_free(e);
    }
    pat_init();
    memset(pat_root.mask, '?', sizeof pat_root.mask);
    EXPECT_EQ(PAT_Root, nullptr);
    EXPECT_TRUE(selected("CHARLIE TXT", 11));
    EXPECT_TRUE(selected("DISK12  ", 8));
    memset(pat_root.mask, 0, sizeof pat_root.mask);
}

// hxi_write ends the program, so each case runs in a child process.
struct Child {
    int status;
    std::string err;
};

template <class F>
Child in_child(F body)
{
    int p[2];
    if (pipe(p) != 0)
        return {-1, ""};
    pid_t pid = fork();
    if (pid == 0) {
        h_exit_hook = [](int code) { _exit(code); }; // no atexit work of the test process
        close(p[0]);
        dup2(p[1], 2);
        body();
        _exit(0);
    }
    close(p[1]);
    Child c{-1, ht::read_to_end(p[0])};
    int st = 0;
    waitpid(pid, &st, 0);
    c.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return c;
}

TEST(CheckedWrite, FullDiskFailedWriteAndSuccess)
{
    std::string dir = ht::tmpdir();
    std::string data(100, 'x');

    // A write that completes returns its length and leaves the file.
    std::string ok = dir + "/ok.bin";
    Child c = in_child([&] {
        int fd = h_creat(ok.c_str());
        if (hxi_write(fd, data.data(), data.size(), ok.c_str()) != 100)
            _exit(7);
        h_close(fd);
    });
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(ht::read_file(ok), data);

    // A full disk (file size limit) with a path: the file is closed and deleted.
    struct Case {
        const char *name;
        bool with_path;
        bool survives;
    } cases[] = {{"full1.bin", true, false}, {"full2.bin", false, true}};
    for (const auto &k : cases) {
        std::string path = dir + "/" + k.name;
        c = in_child([&] {
            signal(SIGXFSZ, SIG_IGN);
            rlimit rl{60, 60};
            setrlimit(RLIMIT_FSIZE, &rl);
            int fd = h_creat(path.c_str());
            hxi_write(fd, data.data(), data.size(), k.with_path ? path.c_str() : nullptr);
            _exit(9); // not reached
        });
        EXPECT_EQ(c.status, 1) << k.name;
        EXPECT_EQ(c.err, ht::cp932(u8"ディスクが一杯です\n")) << k.name;
        EXPECT_EQ(ht::exists(path), k.survives) << k.name;
        if (k.survives) {
            EXPECT_EQ(ht::read_file(path).size(), 60u);
        }
    }

    // A write that fails outright names the file.
    std::string ro = dir + "/ro.bin";
    ht::write_file(ro, "abc");
    c = in_child([&] {
        int fd = open(ro.c_str(), O_RDONLY);
        hxi_write(fd, data.data(), data.size(), ro.c_str());
        _exit(9);
    });
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.err, ht::cp932(u8"ファイル ") + ro + ht::cp932(u8" 出力エラー\n"));
    c = in_child([&] {
        hxi_write(-1, data.data(), data.size(), nullptr);
        _exit(9);
    });
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.err, ht::cp932(u8"ファイル  出力エラー\n"));
}

TEST(Error, LevelsAndFormatting)
{
    struct Case {
        int level;
        const char *msg, *arg;
        int status;
        std::string err;
    } cases[] = {
        {0, ERR_HXOPN, "x", 0, ""},
        {1, ERR_HXOPN, "a.hxi", 0, ht::cp932(u8"ファイル a.hxi がオープンできません\n")},
        {1, ERR_WAIT, nullptr, 0, ht::cp932(u8"準備が出来たら何かキーを押してください\n")},
        {2, ERR_EXTNT, "x.txt", 1, ht::cp932(u8"x.txt 拡張子エラー\n")},
        {2, ERR_DKFUL, nullptr, 1, ht::cp932(u8"ディスクが一杯です\n")},
        {-1, ERR_MASK, nullptr, 1, ht::cp932(u8"ファイルを指定してください\n")},
        // The argument is data: a '%' in it is printed, never interpreted.
        {1, ERR_EXTSP, "%s%n%d", 0, ht::cp932(u8"ファイル %s%n%d がありません\n")},
        {1, "100%% %d %", nullptr, 0, "100% %d %"},
    };
    for (const auto &k : cases) {
        Child c = in_child([&] { error(k.level, k.msg, k.arg); });
        EXPECT_EQ(c.status, k.status) << k.msg;
        EXPECT_EQ(c.err, k.err) << k.msg;
    }
}

TEST(Error, OverlongTextIsShownShortened)
{
    struct Case {
        std::string text, shown;
    } cases[] = {
        {std::string(40, 'a'), std::string(40, 'a')},
        {std::string(41, 'a'), std::string(40, 'a') + "..."},
        // A double-byte character that would straddle the cut is left out whole.
        {std::string(39, 'a') + ht::cp932(u8"表示"), std::string(39, 'a') + "..."},
        {std::string(38, 'a') + ht::cp932(u8"表示"), std::string(38, 'a') + ht::cp932(u8"表...")},
    };
    for (const auto &k : cases) {
        Child c = in_child([&] { err_toolong(k.text.c_str()); });
        EXPECT_EQ(c.status, 1);
        EXPECT_EQ(c.err, k.shown + ht::cp932(u8": 文字列が長すぎます\n"));
    }
}

TEST(Fexist, AttributesAndDate)
{
    std::string dir = ht::tmpdir();
    ht::write_file(dir + "/file.hxi", "x");
    ht::sh("mkdir -p '" + dir + "/sub' && touch -m -t 200103070905 '" + dir + "/file.hxi'");
    char buf[16];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(fexist((dir + "/missing").c_str(), buf), -1);
    EXPECT_EQ(buf[0], 'x'); // untouched when nothing is found
    int a = fexist((dir + "/FILE.HXI").c_str(), buf);
    ASSERT_NE(a, -1);
    EXPECT_EQ(a & 0x10, 0);
    EXPECT_STREQ(buf, "01-03-07 09:05");
    EXPECT_NE(fexist((dir + "/sub").c_str(), buf) & 0x10, 0);
}

} // namespace
