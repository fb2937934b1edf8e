// test_shell.cpp -- whole-program tests of the shell: usage, errors, word sources, console input
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

using Words = std::vector<std::string>;

const std::string BANNER = ht::cp932(u8" <<< ヘキサイ  Ver 2.50>>>\n");
const std::string BANNER_EN = " <<< HEKISAI   Ver 2.50>>>\n";
const std::string USAGE = ht::cp932(u8"  使用法：HXI cmd [drive:] [VOL_File] [File] [-option] [-option] ....\n"
                                    "------------------------------------------------------------------------------\n"
                                    "  <<cmd ＨＸＩ関連>>\n"
                                    "     f: ＦＤからＨＸＩを作成               c: シングルドライブコピー\n"
                                    "  <<cmd ＨＸＡ関連>>\n"
                                    "     a: ＨＸＡにＨＸＩを追加（新規）       u: ＦＤからＨＸＡに追加（新規）\n"
                                    "     k: ＨＸＡからＨＸＩを抽出             s: ＨＸＡファイルの再編成\n"
                                    "  <<cmd 共通>>\n"
                                    "     x: ディレクトリ付きでファイルを抽出   e: ファイルを抽出\n"
                                    "     r: ＦＤ再生       p: ファイルの閲覧   l: ファイル一覧表示\n"
                                    "     i: ラベル情報等の入力・修正           b: ＨＸＩ、ＨＸＡの一覧表示\n"
                                    "     t: ボリュームファイルの検査           v: ＨＸＩ、ＨＸＡとＦＤの照合\n"
                                    "  <<option>>\n"
                                    "     p: 圧縮しない                         f: 未使用クラスタもファイル化する\n"
                                    "     o<PATH>: ファイル出力パスの指定       x: タイムスタンプの照合を行わない\n"
                                    "     w<PATH>: ワークパスの指定             v: ＦＤの入出力後照合(Verify)する\n"
                                    "     k<FILE>: ＨＸＡ中のファイル指定       t: タイムスタンプ保存せず（cmd i）\n"
                                    "     ln:HXI ラベルの行数を指定( n <= 4 )   an:HXA ラベルの行数指定 ( n<=2 )\n"
                                    "     c: コピーのくり返し                   m: 複数枚のリストア\n"
                                    "     z: ＤＯＳ／Ｖモード（２ＨＤ）         9: ９８モード（２ＨＤ）\n"
                                    "     d: 解凍して検査する\n");

std::string joined(const Words &w)
{
    std::string s;
    for (auto &x : w)
        s += "[" + x + "]";
    return s;
}

// Sets the arguments and environment only and leaves the rest of ht::Opts at its defaults. Callers
// count on such a run starting in ht::tmpdir(): they write d + "/r" and then name it as plain
// "@r". A test that needs a locale, redirected input or no terminal fills ht::Opts itself.
ht::Result hxi(const Words &args, const Words &env = {}, const std::vector<ht::Step> &steps = {})
{
    ht::Opts o;
    o.args = args;
    o.env = env;
    return ht::run(o, steps);
}

// ---- usage -------------------------------------------------------------------------

TEST(Usage, PrintedByteForByte)
{
    const Words cases[] = {
        {},
        {"-v"},
        {"-p", "/x", "-l3"},
        {"-?"},
        {"/?"},
        {"-?", "qqq"},              // at once: the bad command word is never read
        {"f", "a:", "disk1", "-?"}, // even after a valid command
        {"l", "x.txt", "-v?"},      // before the file's extension is looked at
        {"t", "x.hxi", "mask", "-l3?"},
    };
    for (const auto &args : cases) {
        ht::Result r = hxi(args);
        EXPECT_EQ(r.status, 0) << joined(args);
        EXPECT_EQ(r.out, BANNER + USAGE) << joined(args);
        EXPECT_EQ(r.err, "") << joined(args);
    }
}

TEST(Usage, WithoutTerminalAndInUtf8)
{
    ht::Opts o;
    o.no_tty = true;
    ht::Result r = ht::run(o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, BANNER + USAGE);

    o = {};
    o.locale = "C.UTF-8";
    r = ht::run(o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, ht::u8(u8" <<< ヘキサイ  Ver 2.50>>>\n") +
                         ht::u8(u8"  使用法：HXI cmd [drive:] [VOL_File] [File] [-option] [-option] ....\n") +
                         r.out.substr(r.out.find("---")));
    EXPECT_NE(r.out.find(ht::u8(u8"     d: 解凍して検査する\n")), std::string::npos);
}

// ---- failures of the command line ------------------------------------------------------

TEST(Errors, CommandLineFailures)
{
    std::string d = ht::tmpdir();
    struct Case {
        Words args;
        std::string err;
    } cases[] = {
        {{"@missing.rsp"}, ht::cp932(u8"ファイル missing.rsp がオープンできません\n")},
        {{"@"}, ht::cp932(u8"ファイル  がオープンできません\n")},
        {{"@" + d}, ht::cp932(u8"ファイル ") + d + ht::cp932(u8" がオープンできません\n")}, // a directory
        {{"qx"}, ht::cp932(u8"コマンド qx エラー\n")},
        {{"q", "-?"}, ht::cp932(u8"コマンド q エラー\n")},
        {{ht::cp932(u8"表示")}, ht::cp932(u8"コマンド 表示 エラー\n")},
        {{"f", "abc"}, ht::cp932(u8"ドライブの指定が正しくありません\n")},
        {{"r", "1:", "x.hxi"}, ht::cp932(u8"ドライブの指定が正しくありません\n")},
        {{"v", ":a"}, ht::cp932(u8"ドライブの指定が正しくありません\n")},
        {{"c", "a"}, ht::cp932(u8"ドライブの指定が正しくありません\n")},
        {{"f"}, ht::cp932(u8"ドライブを指定してください\n")},
        {{"U", "-v", "-p"}, ht::cp932(u8"ドライブを指定してください\n")},
        {{"l"}, ht::cp932(u8"ボリュームファイルを指定してください\n")},
        {{"f", "a:"}, ht::cp932(u8"ボリュームファイルを指定してください\n")},
        {{"r", "AB"}, ht::cp932(u8"ボリュームファイルを指定してください\n")}, // AB is drive A:
        {{"v", "q:", "-v"}, ht::cp932(u8"ボリュームファイルを指定してください\n")},
        {{"k"}, ht::cp932(u8"ボリュームファイルを指定してください\n")},
        {{"p", "x.hxi"}, ht::cp932(u8"ファイルを指定してください\n")},
        {{"P", d + "/image"}, ht::cp932(u8"ファイルを指定してください\n")},
        {{"l", "image"}, ht::cp932(u8"ファイル image がありません\n")},
        {{"e", "./disk1"}, ht::cp932(u8"ファイル ./disk1 がありません\n")},
        {{"x", d + "/pc98.v2/disk1"}, ht::cp932(u8"ファイル ") + d + ht::cp932(u8"/pc98.v2/disk1 がありません\n")},
        {{"l", "x.txt"}, ht::cp932(u8"x.txt 拡張子エラー\n")},
        {{"t", "..\\IMAGE.TXT"}, ht::cp932(u8"..\\IMAGE.TXT 拡張子エラー\n")},
        {{"i", "disk."}, ht::cp932(u8"disk. 拡張子エラー\n")},
        {{"-l3", "R", "b:", "arc.hxa.bak"}, ht::cp932(u8"arc.hxa.bak 拡張子エラー\n")},
    };
    for (const auto &k : cases) {
        ht::Result r = hxi(k.args);
        EXPECT_EQ(r.status, 1) << joined(k.args);
        EXPECT_EQ(r.out, BANNER) << joined(k.args);
        EXPECT_EQ(r.err, k.err) << joined(k.args);
    }
}

TEST(Errors, NoMemory)
{
    // The work buffer is the first block the program asks for.
    ht::Result r = hxi({"l", "x.hxi"}, {"HXI_FAULT=malloc:1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, BANNER);
    EXPECT_EQ(r.err, ht::cp932(u8"データ圧縮のためのメモリーが獲得出来ません\n"));
    // Then the codec's buffers.
    r = hxi({"l", "x.hxi"}, {"HXI_FAULT=malloc:2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, ht::cp932(u8"データ圧縮のためのメモリーが獲得出来ません\n"));
}

TEST(Errors, OverlongTextsAreRefused)
{
    std::string d = ht::tmpdir();
    const std::string a40(40, 'a');
    const std::string tolong = ht::cp932(u8": 文字列が長すぎます\n");
    struct Case {
        Words args;
        Words env;
        std::string err;
    } cases[] = {
        {{"l", std::string(2000, 'a')}, {}, a40 + "..." + tolong},
        {{"l", std::string(1020, 'a')}, {}, a40 + "..." + tolong}, // no room for ".HXI"
        {{"-w" + std::string(1024, 'a')}, {}, a40 + "..." + tolong},
        {{"-o" + std::string(1100, 'a')}, {}, a40 + "..." + tolong},
        {{"f", "a:" + std::string(1100, 'a'), "x"}, {}, a40 + "..." + tolong},
        {{"c", "a:"}, {"TMP=" + std::string(1100, 'a')}, "TMP" + tolong},
        {{"c", "a:", "-w" + std::string(1015, 'a')}, {}, a40 + "..." + tolong},
    };
    for (const auto &k : cases) {
        ht::Result r = hxi(k.args, k.env);
        EXPECT_EQ(r.status, 1) << joined(k.args).substr(0, 60);
        EXPECT_EQ(r.err, k.err) << joined(k.args).substr(0, 60);
    }
    // The longest name that still takes an extension is accepted.
    std::string name(1019, 'b');
    ht::Result r = hxi({"l", name});
    EXPECT_EQ(r.err, ht::cp932(u8"ファイル ") + name + ht::cp932(u8" がありません\n"));
}

// ---- words: '/' options and paths ---------------------------------------------------------

TEST(Words, SlashOptionsAndAbsolutePaths)
{
    std::string d = ht::tmpdir();
    struct Case {
        Words args;
        std::string err;
    } cases[] = {
        {{"l", "/v"}, ht::cp932(u8"ボリュームファイルを指定してください\n")}, // an option
        {{"l", "/V", "/vp", "/l3"}, ht::cp932(u8"ボリュームファイルを指定してください\n")},
        {{"l", "/nosuchfile.txt"},
         ht::cp932(u8"ボリュームファイルを指定してください\n")},         // one '/', no such file: an option
        {{"l", d + "/x.txt"}, d + ht::cp932(u8"/x.txt 拡張子エラー\n")}, // a second '/': a path
        {{"l", "/tmp"},
         ht::cp932(u8"ファイル /tmp がオープンできません\n")}, // an existing directory: a path, and no file
        {{"l", "-tmp"}, ht::cp932(u8"ボリュームファイルを指定してください\n")},
    };
    for (const auto &k : cases) {
        ht::Result r = hxi(k.args);
        EXPECT_EQ(r.status, 1) << joined(k.args);
        EXPECT_EQ(r.err, k.err) << joined(k.args);
    }
}

// An empty argument is a positional word like any other.
TEST(Words, EmptyArgumentsAreWords)
{
    struct Case {
        Words args;
        std::string err;
    } cases[] = {
        {{""}, ht::cp932(u8"コマンド  エラー\n")},
        {{"", "l", "x.txt"}, ht::cp932(u8"コマンド  エラー\n")},
        {{"t", ""}, ht::cp932(u8"ファイル  がありません\n")},
        {{"l", "", "x.txt"}, ht::cp932(u8"ファイル  がありません\n")},
    };
    for (const auto &k : cases) {
        ht::Result r = hxi(k.args);
        EXPECT_EQ(r.status, 1) << joined(k.args);
        EXPECT_EQ(r.err, k.err) << joined(k.args);
    }
}

// ---- the drive word ---------------------------------------------------------------------------

TEST(DriveWord, ImagePathAfterTheColon)
{
    std::string d = ht::tmpdir();
    ASSERT_EQ(ht::mkimg("-m 5", d + "/d.img"), 0);
    struct Case {
        Words args;
        Words env;
        std::string made;
    } cases[] = {
        {{"f", "a:d.img", "one"}, {}, "one.HXI"},
        {{"F", "B:" + d + "/d.img", "two.hxi"}, {}, "two.hxi"},
        {{"f", "a:", "three"}, {"HXI_DRIVE_A=" + d + "/d.img"}, "three.HXI"},
        {{"f", "a:\\", "four"}, {"HXI_DRIVE_A=" + d + "/d.img"}, "four.HXI"},
        {{"f", "a:d.img", "sub.v2/five"}, {}, "sub.v2/five.HXI"}, // '.' in a directory: ".HXI" appended
    };
    ht::sh("mkdir -p '" + d + "/sub.v2'");
    for (const auto &k : cases) {
        ht::Result r = hxi(k.args, k.env);
        EXPECT_EQ(r.status, 0) << joined(k.args) << r.err;
        EXPECT_TRUE(ht::exists(d + "/" + k.made)) << joined(k.args);
    }
}

// ---- response files -----------------------------------------------------------------------

TEST(ResponseFiles, WordsAndFailures)
{
    std::string d = ht::tmpdir();
    struct Case {
        std::string content; // of d/r.rsp
        Words args;          // "@r" stands for the response file
        int status;
        std::string err;
    } cases[] = {
        {"l\n\n   x.txt\r\n", {"@r"}, 1, ht::cp932(u8"x.txt 拡張子エラー\n")},
        {"\n\tl\r\n", {"@r", "y.txt"}, 1, ht::cp932(u8"y.txt 拡張子エラー\n")}, // arguments go on after it
        {"l a.txt", {"@r", "b.txt"}, 1, ht::cp932(u8"a.txt 拡張子エラー\n")},   // read to its end first
        {"t", {"@r", "@r"}, 1, ht::cp932(u8"ファイル t がありません\n")}, // the first has ended: '@' opens it again
        {"l @inner.txt", {"@r"}, 1, ht::cp932(u8"@inner.txt 拡張子エラー\n")},             // '@' inside one: a word
        {"l\x1A x.txt", {"@r"}, 1, ht::cp932(u8"ボリュームファイルを指定してください\n")}, // Ctrl-Z ends the file
        {std::string("l\0x.txt", 7), {"@r"}, 1, ht::cp932(u8"x.txt 拡張子エラー\n")},      // NUL separates words
        {"l\x01\x02\x1b\x7fx.txt\x05", {"@r"}, 1, ht::cp932(u8"\x7fx.txt 拡張子エラー\n")},
        {"", {"@r", "l", "z.txt"}, 1, ht::cp932(u8"z.txt 拡張子エラー\n")},
        {"-?", {"@r", "qq"}, 0, ""},
        {ht::cp932(u8"l 表示.hxq"), {"@r"}, 1, ht::cp932(u8"表示.hxq 拡張子エラー\n")},
        {"-v", {"l", "@r"}, 1, ht::cp932(u8"ボリュームファイルを指定してください\n")},
        {"l " + std::string(20000, 'w'), {"@r"}, 1, std::string(40, 'w') + ht::cp932(u8"...: 文字列が長すぎます\n")},
        {"l " + std::string(19455, 'w') + ".txt",
         {"@r"},
         1,
         std::string(40, 'w') + ht::cp932(u8"...: 文字列が長すぎます\n")},
    };
    for (const auto &k : cases) {
        ht::write_file(d + "/r", k.content);
        ht::Result r = hxi(k.args);
        SCOPED_TRACE(k.content.substr(0, 40));
        EXPECT_EQ(r.status, k.status);
        EXPECT_EQ(r.err, k.err);
        EXPECT_FALSE(r.timed_out);
    }
}

TEST(ResponseFiles, BinaryGarbageNeitherCrashesNorHangs)
{
    std::string d = ht::tmpdir();
    std::string junk;
    // A fixed seed gives the same bytes on each run, so a failure can be repeated. The byte is
    // taken from bit 16 up because the low bits of such a generator repeat after a short period;
    // the unsigned multiplication wraps by definition.
    unsigned x = 12345;
    for (int i = 0; i < 60000; ++i) {
        x = x * 1103515245u + 12345u;
        junk += (char)(x >> 16);
    }
    // Besides the random bytes: 5000 NULs, which are separators and yield no word; random bytes
    // behind a valid command; and an unbroken run of 0x81, a CP932 lead byte. Each is tried as the
    // whole command line and again after l.
    for (std::string content : {junk, std::string(5000, '\0'), "l " + junk, std::string(30000, '\x81')}) {
        ht::write_file(d + "/g", content);
        for (const Words &args : {Words{"@g"}, Words{"l", "@g"}}) {
            ht::Result r = hxi(args);
            EXPECT_FALSE(r.timed_out);
            // Which words the bytes form is left open, so both the usage (0) and an error (1) are
            // accepted. Any other code would mean the program did not end by itself in one of
            // these two ways.
            EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status;
            EXPECT_EQ(r.out.substr(0, BANNER.size()), BANNER);
        }
    }
}

// ---- redirected standard input ---------------------------------------------------------------

TEST(Redirected, WordsFollowTheCommandLine)
{
    std::string d = ht::tmpdir();
    struct Case {
        std::string input;
        Words args;
        int status;
        std::string err;
    } cases[] = {
        {"t x.txt\n", {}, 1, ht::cp932(u8"x.txt 拡張子エラー\n")},
        {"x.txt", {"l"}, 1, ht::cp932(u8"x.txt 拡張子エラー\n")},
        {"b.txt", {"l", "a.txt"}, 1, ht::cp932(u8"a.txt 拡張子エラー\n")},
        {"r a: disk1\n", {}, 1, ht::cp932(u8"ファイル disk1 がありません\n")},
        {"@r2 y.txt", {}, 1, ht::cp932(u8"y.txt 拡張子エラー\n")}, // a response file named in the input
        {"l\x1Ax.txt", {}, 1, ht::cp932(u8"ボリュームファイルを指定してください\n")},
        {std::string("l\0\0x.txt\0", 9), {}, 1, ht::cp932(u8"x.txt 拡張子エラー\n")},
        {"", {}, 0, ""},
        {"l " + std::string(25000, 'q'), {}, 1, std::string(40, 'q') + ht::cp932(u8"...: 文字列が長すぎます\n")},
    };
    ht::write_file(d + "/r2", "l");
    for (const auto &k : cases) {
        ht::write_file(d + "/in", k.input);
        ht::Opts o;
        o.args = k.args;
        o.stdin_path = d + "/in";
        ht::Result r = ht::run(o);
        SCOPED_TRACE(k.input.substr(0, 40));
        EXPECT_EQ(r.status, k.status);
        EXPECT_EQ(r.err, k.err);
    }
}

TEST(Redirected, PromptsStillReadTheKeyboard)
{
    std::string d = ht::tmpdir();
    ht::write_file(d + "/in", "l x.txt");
    ht::Opts o;
    o.stdin_path = d + "/in";
    o.env = {"HXI_TEST=gets:2,-1"};
    ht::Result r = ht::run(o, {{BANNER, "y\r"}});
    EXPECT_FALSE(r.step_failed);
    EXPECT_EQ(r.out, BANNER + "y\r\nget_s=1 [y]\n");
    EXPECT_EQ(r.err, ht::cp932(u8"x.txt 拡張子エラー\n"));
    EXPECT_EQ(r.status, 1);
}

TEST(Redirected, UnreadableOrGarbageInput)
{
    std::string d = ht::tmpdir();
    // A directory as standard input reads nothing: no words at all.
    ht::Opts o;
    // Opening a directory for reading works, but read fails on it; the program treats that like an
    // empty input and prints the usage.
    o.stdin_path = d;
    ht::Result r = ht::run(o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, BANNER + USAGE);

    std::string junk;
    unsigned x = 777;
    for (int i = 0; i < 50000; ++i) {
        x = x * 1103515245u + 12345u;
        junk += (char)(x >> 16);
    }
    ht::write_file(d + "/junk", junk);
    o.stdin_path = d + "/junk";
    r = ht::run(o);
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status;
}

// ---- the temporary volume file of command C ---------------------------------------------

// The work volume is made, mode 0600, in the w directory, else TMP, else TMPDIR;
// it exists while C waits at the target prompt and is gone after ESC there.
TEST(TempFile, DirectoryOfCommandC)
{
    std::string d = ht::tmpdir();
    ht::sh("mkdir -p '" + d + "/t1' '" + d + "/w1' '" + d + "/t2'");
    ASSERT_EQ(ht::sh(ht::tool("mkimg") + " -m 5 -b '" + d + "/d.img' >/dev/null"), 0);
    std::string bs = d + "/t1";
    for (auto &c : bs)
        if (c == '/')
            c = '\\';
    struct Case {
        Words args;
        Words env;
        std::string dir;
    } cases[] = {
        {{"c", "a:d.img"}, {"TMP=" + d + "/t1", "TMPDIR"}, d + "/t1"},
        {{"c", "a:d.img"}, {"TMP=" + d + "/t1/", "TMPDIR"}, d + "/t1"},
        {{"c", "a:d.img"}, {"TMP=" + bs, "TMPDIR"}, d + "/t1"},
        {{"c", "a:d.img"}, {"TMP=" + bs + "\\", "TMPDIR"}, d + "/t1"},
        {{"c", "a:d.img", "-w" + d + "/w1"}, {"TMP=" + d + "/t1"}, d + "/w1"},
        {{"-w" + d + "/w1", "c", "a:d.img", "-w" + d + "/w1"}, {"TMP=" + d + "/t1"}, d + "/t1"},
        {{"c", "a:d.img"}, {"TMP", "TMPDIR=" + d + "/t2"}, d + "/t2"},
        {{"c", "a:d.img"}, {"TMP=", "TMPDIR=" + d + "/t2"}, d + "/t2"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(joined(k.args) + joined(k.env));
        std::vector<std::string> seen;
        auto look = [&] {
            for (const char *sub : {"/t1", "/w1", "/t2"})
                for (auto &e : std::filesystem::directory_iterator(d + sub)) {
                    seen.push_back(e.path().string());
                    EXPECT_EQ(std::filesystem::status(e.path()).permissions() & std::filesystem::perms::all,
                              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
                }
        };
        ht::Opts o;
        o.args = k.args;
        o.env = k.env;
        o.cwd = d;
        ht::Result r = ht::run(o, {{ht::cp932(u8"準備が出来たら"), "\x1b", true, look}});
        EXPECT_FALSE(r.step_failed) << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].substr(0, k.dir.size() + 5), k.dir + "/hxi-");
        EXPECT_FALSE(ht::exists(seen[0]));
    }
}

// A w directory whose name has a character CP932 lacks is used as typed: the
// work volume appears in it, not in a directory of the name taken through CP932.
TEST(TempFile, WorkDirectoryAsTyped)
{
    std::string d = ht::tmpdir();
    std::string w(reinterpret_cast<const char *>(u8"café"));
    ht::sh("mkdir -p '" + d + "/" + w + "'");
    ASSERT_EQ(ht::sh(ht::tool("mkimg") + " -m 5 -b '" + d + "/d.img' >/dev/null"), 0);
    std::vector<std::string> seen;
    auto look = [&] {
        for (auto &e : std::filesystem::directory_iterator(d + "/" + w))
            seen.push_back(e.path().filename().string());
    };
    ht::Opts o;
    o.args = {"c", "a:d.img", "-w" + w};
    o.cwd = d;
    o.locale = "C.UTF-8";
    ht::Result r = ht::run(o, {{reinterpret_cast<const char *>(u8"準備が出来たら"), "\x1b", true, look}});
    EXPECT_FALSE(r.step_failed) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].substr(0, 4), "hxi-");
    EXPECT_EQ(ht::names(d), (std::vector<std::string>{w, "d.img"}));
    EXPECT_TRUE(std::filesystem::is_empty(d + "/" + w));
}

// ---- console line input ---------------------------------------------------------------------

struct Dialog {
    const char *name;
    std::string test; // HXI_TEST
    std::vector<ht::Step> steps;
    std::string out; // after the banner
    int status;      // 1 after a normal dialogue (the missing file word), 255 after Ctrl-C
};

void run_dialogs(const std::vector<Dialog> &cases, const std::string &locale = "C")
{
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        ht::Opts o;
        o.args = {"l"}; // after the dialogue: a short, fixed ending (ERR_FLNAM)
        o.env = {"HXI_TEST=" + k.test};
        o.locale = locale;
        ht::Result r = ht::run(o, k.steps);
        EXPECT_FALSE(r.step_failed);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.out, (locale == "C" ? BANNER : ht::u8(u8" <<< ヘキサイ  Ver 2.50>>>\n")) + k.out);
        EXPECT_EQ(r.status, k.status);
    }
}

TEST(GetS, AnswerMode)
{
    run_dialogs({
        {"y and Enter", "gets:2,-1", {{"", "y\r"}}, "y\r\nget_s=1 [y]\n", 1},
        {"two letters end it", "gets:2,-1", {{"", "ab"}}, "ab\r\nget_s=2 [ab]\n", 1},
        {"Enter alone", "gets:2,-1", {{"", "\r"}}, "\r\nget_s=0 []\n", 1},
        {"backspace", "gets:2,-1", {{"", "a\bn\r"}}, "a\b \bn\r\nget_s=1 [n]\n", 1},
        {"backspace at the start", "gets:2,-1", {{"", "\b\x7fy\r"}}, "y\r\nget_s=1 [y]\n", 1},
        {"control bytes are not stored", "gets:2,-1", {{"", "\x01\ty\r"}}, "y\r\nget_s=1 [y]\n", 1},
        {"ESC", "gets:2,-1", {{"", "n\x1b"}}, "n\r\nget_s=-1 [n]\n", 1},
        {"Ctrl-C", "gets:2,-1", {{"", "n\x03"}}, ht::cp932(u8"n^C\n強制終了しました\n"), 255},
        {"double-byte character whole", "gets:2,-1", {{"", ht::cp932(u8"あ")}}, ht::cp932(u8"あ\r\nget_s=2 [あ]\n"), 1},
        // A lead byte that would be the last byte waits for the next answer.
        {"lead byte held back",
         "gets:2,-1,2",
         {{"", ht::cp932(u8"aあ")}},
         ht::cp932(u8"a\r\nget_s=1 [a]\nあ\r\nget_s=2 [あ]\n"),
         1},
        {"held character with a lead-range trail byte",
         "gets:2,-1,2",
         {{"", ht::cp932(u8"a日")}},
         ht::cp932(u8"a\r\nget_s=1 [a]\n日\r\nget_s=2 [日]\n"),
         1},
        {"held character then Enter",
         "gets:3,-1,2",
         {{"", ht::cp932(u8"ab表")}, {"", "\r"}},
         ht::cp932(u8"ab\r\nget_s=2 [ab]\n表\r\nget_s=2 [表]\n"),
         1},
    });
}

TEST(GetS, EditMode)
{
    const std::string a39(39, 'a');
    run_dialogs({
        {"start text, typing, backspace, full",
         "gets:8,5,1,DISK1",
         {{"", "23\bxyz9\r"}},
         "DISK123\b \bxy\r\nget_s=8 [DISK12xy]\n",
         1},
        {"backspace into the start text",
         "gets:8,5,1,DISK1",
         {{"", "\b\b\b\r"}},
         "DISK1\b \b\b \b\b \b\r\nget_s=2 [DI]\n",
         1},
        {"double-byte character refused at the last place",
         "gets:40,39,1," + a39,
         {{"", ht::cp932(u8"あb\r")}},
         a39 + "b\r\nget_s=40 [" + a39 + "b]\n",
         1},
        {"double-byte character fits before it",
         "gets:40,38,1," + a39.substr(1),
         {{"", ht::cp932(u8"あ\r")}},
         a39.substr(1) + ht::cp932(u8"あ\r\nget_s=40 [") + a39.substr(1) + ht::cp932(u8"あ]\n"),
         1},
        {"backspace over a double-byte character",
         "gets:8,0",
         {{"", ht::cp932(u8"aあ\b\r")}},
         ht::cp932(u8"aあ\b\b  \b\b\r\nget_s=1 [a]\n"),
         1},
        {"DEL over a double-byte character with a 0x5C trail",
         "gets:8,0",
         {{"", ht::cp932(u8"表表\x7f\x7fz\r")}},
         ht::cp932(u8"表表\b\b  \b\b\b\b  \b\bz\r\nget_s=1 [z]\n"),
         1},
        {"half-width kana is one byte",
         "gets:8,0",
         {{"", ht::cp932(u8"ｱｲ\b\r")}},
         ht::cp932(u8"ｱｲ\b \b\r\nget_s=1 [ｱ]\n"),
         1},
        {"ESC", "gets:8,5,1,DISK1", {{"", "2\x1b"}}, "DISK12\r\nget_s=-1 [DISK12]\n", 1},
        {"Ctrl-C", "gets:40,0", {{"", "abc\x03"}}, ht::cp932(u8"abc^C\n強制終了しました\n"), 255},
        {"Ctrl-C when full", "gets:2,2,1,ab", {{"", "\x03"}}, ht::cp932(u8"ab^C\n強制終了しました\n"), 255},
    });
}

TEST(GetS, Utf8Terminal)
{
    run_dialogs(
        {
            // The program gets CP932 bytes (6 for three characters) and shows UTF-8.
            {"Japanese line", "gets:40,0", {{"", ht::u8(u8"日本語\r")}}, ht::u8(u8"日本語\r\nget_s=6 [日本語]\n"), 1},
            {"backspace",
             "gets:40,0",
             {{"", ht::u8(u8"表a\x7f\x7f") + "x\r"}},
             ht::u8(u8"表a\b \b\b\b  \b\bx\r\nget_s=1 [x]\n"),
             1},
            {"Ctrl-C", "gets:2,-1", {{"", "\x03"}}, ht::u8(u8"^C\n強制終了しました\n"), 255},
        },
        "C.UTF-8");
}

TEST(KeyWait, EscAndCtrlCStop)
{
    run_dialogs({
        {"keys",
         "keywait:5",
         {{"", "\r"},
          {"key_wait=", "x"},
          {"key_wait=", "\x1b"},
          {"key_wait=", "\x03"},
          {"key_wait=", ht::cp932(u8"あ")}},
         "key_wait=0\nkey_wait=0\nkey_wait=1\nkey_wait=1\nkey_wait=0\n",
         1},
        // Keys typed after the one that counts are dropped too.
        {"waiting keys dropped",
         "keywait:2",
         {{"", "a\x1b\x1b"}, {"key_wait=0\n", "\x1b"}},
         "key_wait=0\nkey_wait=1\n",
         1},
    });
}

TEST(InpLabel, Lines)
{
    const std::string blank(40, ' ');
    auto line = [&](const std::string &t) { return "[" + t + blank.substr(t.size()) + "]\n"; };
    run_dialogs({
        {"two lines asked, first typed",
         "label:2,4",
         {{ht::cp932(u8" 1:ラベル："), "hello\r"}, {ht::cp932(u8" 2:ラベル："), "\r"}},
         ht::cp932(u8" 1:ラベル：hello\r\n 2:ラベル：\r\n") + line("hello") + line("") + line("") + line(""),
         1},
        {"ESC stops",
         "label:4,4",
         {{ht::cp932(u8" 1:ラベル："), "ab\r"}, {ht::cp932(u8" 2:ラベル："), "c\x1b"}},
         ht::cp932(u8" 1:ラベル：ab\r\n 2:ラベル：c\r\n") + line("ab") + line("") + line("") + line(""),
         1},
        {"nothing asked", "label:0,2", {}, line("") + line(""), 1},
        {"full line",
         "label:1,2",
         {{ht::cp932(u8" 1:ラベル："), std::string(45, 'z') + "\r"}},
         ht::cp932(u8" 1:ラベル：") + std::string(40, 'z') + "\r\n" + line(std::string(40, 'z')) + line(""),
         1},
    });
    run_dialogs({{"typed in UTF-8",
                  "label:1,1",
                  {{"", ht::u8(u8"ラベル一\r")}},
                  ht::u8(u8" 1:ラベル：ラベル一\r\n[ラベル一") + std::string(32, ' ') + "]\n",
                  1}},
                "C.UTF-8");
}

// ---- Ctrl-C while the program writes ---------------------------------------------------------

TEST(Break, CtrlCDuringOutput)
{
    for (const char *locale : {"C", "C.UTF-8"}) {
        ht::Opts o;
        o.env = {"HXI_TEST=flood"};
        o.locale = locale;
        ht::Result r = ht::run(o, {{"00000200 ", "\x03", false}});
        SCOPED_TRACE(locale);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 255);
        std::string msg =
            std::string(locale) == "C" ? ht::cp932(u8"強制終了しました\n") : ht::u8(u8"強制終了しました\n");
        ASSERT_GE(r.out.size(), msg.size());
        EXPECT_EQ(r.out.substr(r.out.size() - msg.size()), msg);
    }
}

// ---- the UTF-8 boundary of words and messages -------------------------------------------------

TEST(Utf8, WordsAndMessages)
{
    // Words are turned from UTF-8 into the program's CP932 and messages back again, so a name has
    // to survive both ways to appear unchanged in the error.
    struct Case {
        Words args;
        std::string err;
    } cases[] = {
        {{"l", "x.txt"}, ht::u8(u8"x.txt 拡張子エラー\n")},
        {{"l", ht::u8(u8"表示.txt")}, ht::u8(u8"表示.txt 拡張子エラー\n")},
        // Not valid UTF-8: taken as CP932 bytes as they stand (表示 in CP932).
        {{"l", "\x95\x5C\x8E\xA6.txt"}, ht::u8(u8"表示.txt 拡張子エラー\n")},
        {{ht::u8(u8"ｑ")}, ht::u8(u8"コマンド ｑ エラー\n")},
    };
    for (const auto &k : cases) {
        ht::Opts o;
        o.args = k.args;
        o.locale = "C.UTF-8";
        ht::Result r = ht::run(o);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, k.err);
    }
    // Bytes that are neither: the run still ends with a message.
    ht::Opts o;
    o.args = {"l", "\xff\xfe\x80.txt"};
    o.locale = "C.UTF-8";
    ht::Result r = ht::run(o);
    EXPECT_EQ(r.status, 1);
    // Only the fixed part of the message is checked, since how these bytes are shown is left open.
    EXPECT_NE(r.err.find(ht::u8(u8" 拡張子エラー\n")), std::string::npos);
}

// ---- standard output that cannot be written ---------------------------------------------

// Run hxi with ARGS under LC_ALL=C, standard output on descriptor OUT, standard
// input from /dev/null, files no larger than FSIZE bytes when it is not negative;
// standard error is returned in ERR.  The exit code.
int run_with_stdout(const Words &args, int out, std::string &err, long fsize = -1)
{
    int ep[2];
    if (pipe(ep) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        int nul = open("/dev/null", O_RDONLY);
        dup2(nul, 0);
        dup2(out, 1);
        dup2(ep[1], 2);
        close(ep[0]);
        std::vector<std::string> a = {ht::hxi_bin()};
        a.insert(a.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (auto &x : a)
            argv.push_back(x.data());
        argv.push_back(nullptr);
        ht::child_locale("C");
        signal(SIGPIPE, SIG_DFL);
        if (fsize >= 0) {
            rlimit rl{(rlim_t)fsize, (rlim_t)fsize};
            setrlimit(RLIMIT_FSIZE, &rl);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(ep[1]);
    err += ht::read_to_end(ep[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// A full disk (/dev/full) is an error that says so; a reader that went away (a
// closed pipe) ends the run as quietly as other tools.  Neither is success.
TEST(StdOut, WriteFailuresEndWithOne)
{
    std::string d = ht::tmpdir();
    ASSERT_EQ(ht::sh(ht::tool("mkimg") + " -m 5 -s 2 '" + d + "/d.img' >/dev/null"), 0);
    ht::Opts o;
    o.args = {"f", "a:" + d + "/d.img", d + "/D"};
    ASSERT_EQ(ht::run(o).status, 0);
    for (const Words &args : {Words{}, Words{"t", d + "/D"}, Words{"p", d + "/D", "*.*"}}) {
        SCOPED_TRACE(joined(args));
        int full = open("/dev/full", O_WRONLY);
        ASSERT_GE(full, 0);
        std::string err;
        EXPECT_EQ(run_with_stdout(args, full, err), 1);
        close(full);
        EXPECT_EQ(err, ht::cp932(u8"標準出力に書き込めません\n"));

        int p[2];
        ASSERT_EQ(pipe(p), 0);
        close(p[0]);
        err.clear();
        EXPECT_EQ(run_with_stdout(args, p[1], err), 1);
        close(p[1]);
        EXPECT_EQ(err, "");
    }
}

// The file bytes of command P are checked as every other write there: a write
// that fails after the headings went out ends the run as they would.  The file
// is the last output, so an unchecked write would end with exit code 0.
TEST(StdOut, TheFileBytesOfPFailLikeTheHeadings)
{
    std::string d = ht::tmpdir();
    ht::write_file(d + "/recipe", "file A.TXT 200000\n");
    ASSERT_EQ(ht::sh(ht::tool("mkimg") + " -m 5 -L '' -t '" + d + "/recipe' '" + d + "/d.img' >/dev/null"), 0);
    ht::Opts o;
    o.args = {"f", "a:" + d + "/d.img", d + "/D"};
    ASSERT_EQ(ht::run(o).status, 0);
    const Words p = {"p", d + "/D", "*.*"};

    // a file-size limit that the banner and the heading fit below
    int f = open((d + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(f, 0);
    std::string err;
    EXPECT_EQ(run_with_stdout(p, f, err, 4096), 1);
    close(f);
    EXPECT_EQ(err, ht::cp932(u8"標準出力に書き込めません\n"));
    EXPECT_NE(ht::read_file(d + "/out").find("A       .TXT"), std::string::npos) << "the heading went out";

    // a reader that goes away after the heading, while the bytes fill the pipe
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t reader = fork();
    if (reader == 0) {
        close(fds[1]);
        char b[100];
        for (size_t got = 0; got < sizeof b;) {
            ssize_t n = read(fds[0], b + got, sizeof b - got);
            if (n <= 0)
                break;
            got += size_t(n);
        }
        _exit(0);
    }
    close(fds[0]);
    err.clear();
    EXPECT_EQ(run_with_stdout(p, fds[1], err), 1);
    close(fds[1]);
    waitpid(reader, nullptr, 0);
    EXPECT_EQ(err, "");
}

// ---- standard output held when it is no terminal -------------------------------------------

// Start hxi with ARGS under LC_ALL=LOCALE, standard output on OUT and standard
// error on ERR, standard input from /dev/null.  The process id.
pid_t start_hxi(const Words &args, int out, int err, const char *locale = "C")
{
    pid_t pid = fork();
    if (pid == 0) {
        int nul = open("/dev/null", O_RDONLY);
        dup2(nul, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<std::string> a = {ht::hxi_bin()};
        a.insert(a.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (auto &x : a)
            argv.push_back(x.data());
        argv.push_back(nullptr);
        ht::child_locale(locale);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// The exit code of PID.
int reap(pid_t pid)
{
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Both streams of a run on one pipe, in the order they came; the exit code in CODE.
std::string merged(const Words &args, int &code, const char *locale = "C")
{
    int p[2];
    if (pipe(p) != 0)
        return "";
    pid_t pid = start_hxi(args, p[1], p[1], locale);
    close(p[1]);
    std::string all = ht::read_to_end(p[0]);
    close(p[0]);
    code = reap(pid);
    return all;
}

// A volume of a disk whose listing (l) is far longer than what standard output
// holds at once and than a pipe holds: 2000 empty files in one directory.
std::string big_tree(const std::string &d)
{
    std::string recipe = "dir LOTS\n";
    for (int i = 0; i < 2000; i++)
        recipe += "file LOTS/F" + std::to_string(10000 + i) + ".TXT 0\n";
    ht::write_file(d + "/recipe", recipe);
    EXPECT_EQ(ht::sh(ht::tool("mkimg") + " -m 2 -L '' -t '" + d + "/recipe' '" + d + "/big.img' >/dev/null"), 0);
    ht::Opts o;
    o.args = {"f", "a:" + d + "/big.img", d + "/BIG"};
    EXPECT_EQ(ht::run(o).status, 0);
    return d + "/BIG";
}

// Standard output and standard error on one pipe keep the order in which they
// were written: the report before the message that follows it, the headings of
// P before the file's own bytes, in either charset.
TEST(HeldOutput, OnePipeKeepsTheOrderOfBothStreams)
{
    std::string d = ht::tmpdir();
    ht::write_file(d + "/recipe", "file A.TXT 3000 content=text\nfile B.TXT 10\n");
    ASSERT_EQ(
        ht::sh(ht::tool("mkimg") + " -m 5 -L '' -t '" + d + "/recipe' -x '" + d + "/x' '" + d + "/d.img' >/dev/null"),
        0);
    ht::Opts o;
    o.args = {"f", "a:" + d + "/d.img", d + "/D"};
    ASSERT_EQ(ht::run(o).status, 0);
    std::string a_txt = ht::read_file(d + "/x/A.TXT");
    ASSERT_EQ(a_txt.size(), 3000u);
    struct Case {
        Words args;
        const char *locale;
        std::string first, then; // THEN comes after FIRST
        int code;
    } cases[] = {
        // the listing, then the mask that matched nothing
        {{"l", d + "/D", "*.*", "NOSUCH.X"},
         "C",
         " B       .TXT",
         ht::cp932(u8"NOSUCH.X:一致するファイルがありません\n"),
         2},
        {{"l", d + "/D", "*.*", "NOSUCH.X"},
         "C.UTF-8",
         ht::u8(u8" B       .TXT"),
         ht::u8(u8"NOSUCH.X:一致するファイルがありません\n"),
         2},
        // the banner, then the error that ends the run
        {{"t", d + "/NONE"}, "C", " <<< ", "NONE", 1},
        // the heading of P, then the file's bytes, then the next heading
        {{"p", d + "/D", "*.*"}, "C", "A       .TXT", a_txt.substr(0, 200), 0},
        {{"p", d + "/D", "*.*"}, "C", a_txt.substr(a_txt.size() - 200), "B       .TXT", 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(joined(k.args) + " " + k.locale);
        int code = -1;
        std::string all = merged(k.args, code, k.locale);
        EXPECT_EQ(code, k.code) << all;
        size_t first = all.find(k.first);
        ASSERT_NE(first, std::string::npos) << all;
        ASSERT_FALSE(k.then.empty());
        EXPECT_NE(all.find(k.then, first + k.first.size()), std::string::npos) << all;
    }
}

// A report into a pipe that is full when Ctrl-C comes: what was written before
// comes out whole and once, then the message, exit code 255; a reader that goes
// after one line (| head -1) ends the run with exit code 1 and no message; a
// full disk with the one message.
TEST(HeldOutput, InterruptClosedPipeAndFullDiskInALongReport)
{
    std::string d = ht::tmpdir();
    std::string big = big_tree(d);
    const Words l = {"l", big};
    int code = -1;
    std::string full = merged(l, code);
    ASSERT_EQ(code, 0);
    ASSERT_GT(full.size(), 60000u);

    // Ctrl-C while the program waits on a full pipe (one page)
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        ASSERT_GT(fcntl(p[1], F_SETPIPE_SZ, 4096), 0);
        int nul = open("/dev/null", O_WRONLY);
        pid_t pid = start_hxi(l, p[1], nul);
        close(nul);
        close(p[1]);
        // wait until the pipe is full and the program blocked in its write
        for (int i = 0; i < 500; i++) {
            int queued = 0;
            ioctl(p[0], FIONREAD, &queued);
            if (queued >= 4096)
                break;
            usleep(10000);
        }
        usleep(100000);
        kill(pid, sig);
        std::string out = ht::read_to_end(p[0]);
        close(p[0]);
        EXPECT_EQ(reap(pid), 255);
        const std::string msg = ht::cp932(u8"強制終了しました\n");
        ASSERT_GE(out.size(), msg.size());
        EXPECT_EQ(out.substr(out.size() - msg.size()), msg);
        std::string before = out.substr(0, out.size() - msg.size());
        EXPECT_LT(before.size(), full.size()) << "interrupted in the middle";
        EXPECT_GE(before.size(), 4096u);
        EXPECT_EQ(before, full.substr(0, before.size())) << "every byte once, in order";
        EXPECT_EQ(before.back(), '\n') << "what was held came out, up to the line it was writing";
    }

    // | head -1
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t reader = fork();
    if (reader == 0) {
        close(fds[1]);
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') {
        }
        _exit(0);
    }
    close(fds[0]);
    std::string err;
    EXPECT_EQ(run_with_stdout(l, fds[1], err), 1);
    close(fds[1]);
    waitpid(reader, nullptr, 0);
    EXPECT_EQ(err, "");

    // > /dev/full
    int df = open("/dev/full", O_WRONLY);
    ASSERT_GE(df, 0);
    err.clear();
    EXPECT_EQ(run_with_stdout(l, df, err), 1);
    close(df);
    EXPECT_EQ(err, ht::cp932(u8"標準出力に書き込めません\n"));
}

// ---- the charset when the locale is not installed ---------------------------------------

// setlocale fails for a locale the machine lacks; the name still tells the
// charset, in the order LC_ALL, LC_CTYPE, LANG.
TEST(Locale, CharsetFromTheNameWhenNotInstalled)
{
    const std::string utf8 = ht::u8(u8" <<< ヘキサイ  Ver 2.50>>>\n");
    struct Case {
        Words env;
        bool converted;
    } cases[] = {
        {{"LC_ALL", "LANG=ja_JP.UTF-8"}, true},
        {{"LC_ALL", "LANG=xx_YY.utf8"}, true},
        {{"LC_ALL", "LC_CTYPE=xx_YY.UTF-8@euro", "LANG=C"}, true},
        {{"LC_ALL=xx_YY.UTF-8", "LANG=C"}, true},
        {{"LC_ALL", "LANG=ja_JP.SJIS"}, false},
        {{"LC_ALL", "LANG=ja_JP.eucJP"}, false},
        {{"LC_ALL", "LC_CTYPE=xx_YY.SJIS", "LANG=ja_JP.UTF-8"}, false},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(joined(k.env));
        Words env = k.env;
        env.push_back("HXI_LANG=ja"); // the charset is the subject here: xx_YY would speak English
        ht::Result r = hxi({"l", "x.txt"}, env);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, k.converted ? utf8 : BANNER);
        EXPECT_EQ(r.err, k.converted ? ht::u8(u8"x.txt 拡張子エラー\n") : ht::cp932(u8"x.txt 拡張子エラー\n"));
    }
}

// ---- the language and the charset from the locale -----------------------------------------

// One run's locale: LC_ALL (empty: unset), then further variables ("NAME=VALUE",
// "NAME" removed).  HXI_CHARSET is removed unless a case names it, so the
// program's own rule decides (the harness passes CP932 through under C).
struct Locale {
    std::string lc_all;
    Words more;
};

ht::Result hxi_in(const Locale &l, const Words &args, const std::string &cwd = "",
                  const std::vector<ht::Step> &steps = {})
{
    ht::Opts o;
    o.args = args;
    o.cwd = cwd;
    o.env = {"HXI_CHARSET"};
    if (l.lc_all.empty())
        o.env.push_back("LC_ALL");
    else
        o.locale = l.lc_all;
    o.env.insert(o.env.end(), l.more.begin(), l.more.end());
    return ht::run(o, steps);
}

std::string describe(const Locale &l) { return "LC_ALL=" + l.lc_all + " " + joined(l.more); }

// The output is UTF-8 under a UTF-8 locale and under the C locale, CP932 under a
// Shift-JIS one; HXI_CHARSET decides over the locale.  The texts are Japanese
// but where the language is another (en_US, de_DE, HXI_LANG=en).
TEST(Locale, CharsetOfEachLocale)
{
    struct Case {
        Locale l;
        bool utf8;
        bool en = false;
    } cases[] = {
        {{"C", {}}, true},
        {{"POSIX", {}}, true},
        {{"", {}}, true}, // nothing set
        {{"C.UTF-8", {}}, true},
        {{"ja_JP.UTF-8", {}}, true},
        {{"en_US.UTF-8", {}}, true, true},
        {{"de_DE.UTF-8", {}}, true, true},
        {{"ja_JP.SJIS", {}}, false},
        {{"", {"LANG=ja_JP.CP932"}}, false},
        {{"C", {"HXI_CHARSET=CP932"}}, false},
        {{"C.UTF-8", {"HXI_CHARSET=CP932"}}, false},
        {{"ja_JP.SJIS", {"HXI_CHARSET=UTF-8"}}, true},
        {{"C", {"HXI_CHARSET=KOI8-R"}}, true}, // a charset it does not speak: the locale decides
        {{"C", {"HXI_LANG=en"}}, true, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(describe(k.l));
        ht::Result r = hxi_in(k.l, {"l", "x.txt"});
        EXPECT_EQ(r.status, 1);
        if (k.en) {
            EXPECT_EQ(r.out, BANNER_EN);
            EXPECT_EQ(r.err, "x.txt extension error\n");
            continue;
        }
        EXPECT_EQ(r.out, k.utf8 ? ht::utf8(BANNER) : BANNER);
        EXPECT_EQ(r.err, k.utf8 ? ht::u8(u8"x.txt 拡張子エラー\n") : ht::cp932(u8"x.txt 拡張子エラー\n"));
    }
}

// A UTF-8 name typed under the C locale, on the command line or in a response
// file, is the CP932 name inside the image, and the file it extracts gets the
// UTF-8 name; passed through as CP932 the same bytes name no member.
TEST(Locale, Utf8WordUnderCReachesItsFile)
{
    ht::Workdir w;
    ht::write_file(w.path("recipe"), ht::cp932(u8"file 表示.TXT 10 content=text\n") + "file B.TXT 5\n");
    w.img("d.img", "-m 5 -L '' -t '" + w.path("recipe") + "'");
    ASSERT_EQ(w.hxi({"f", "a:d.img", "V"}).status, 0);
    ht::write_file(w.path("words"), ht::u8(u8"表示.TXT\n"));
    const std::string name = ht::u8(u8"表示.TXT");
    struct Case {
        Words args;
        Words env;
        int status;
        bool made;
    } cases[] = {
        {{"e", "V", name, "-oone"}, {"HXI_CHARSET"}, 0, true},
        {{"e", "V", "@words", "-otwo"}, {"HXI_CHARSET"}, 0, true},
        {{"e", "V", name, "-othree"}, {"HXI_CHARSET=CP932"}, 2, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(joined(k.args) + joined(k.env));
        std::string out = w.path(k.args.back().substr(2));
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
        ht::Result r = w.hxi(k.args, {}, k.env);
        EXPECT_EQ(r.status, k.status) << r.err;
        EXPECT_EQ(ht::names(out), k.made ? Words{name} : Words{});
        if (k.made) {
            EXPECT_NE(r.out.find(ht::u8(u8"コピー中： 表示    .TXT")), std::string::npos) << r.out;
        }
    }
}

// The usage text in English: the same lines, the same two columns.
const std::string USAGE_EN = "  Usage: HXI cmd [drive:] [VOL_File] [File] [-option] [-option] ....\n"
                             "------------------------------------------------------------------------------\n"
                             "  <<cmd HXI>>\n"
                             "     f: make an HXI from a floppy          c: single-drive copy\n"
                             "  <<cmd HXA>>\n"
                             "     a: add HXIs to an HXA (new)           u: add floppies to an HXA (new)\n"
                             "     k: extract HXIs from an HXA           s: reorganise an HXA file\n"
                             "  <<cmd common>>\n"
                             "     x: extract files with directories     e: extract files\n"
                             "     r: restore FD     p: view files       l: list files\n"
                             "     i: enter or edit the labels           b: list HXI and HXA files\n"
                             "     t: test a volume file                 v: compare HXI or HXA with FD\n"
                             "  <<option>>\n"
                             "     p: no compression                     f: store unused clusters too\n"
                             "     o<PATH>: output path of files         x: do not compare time stamps\n"
                             "     w<PATH>: work path                    v: verify the FD after the copy\n"
                             "     k<FILE>: file inside the HXA          t: keep no time stamp (cmd i)\n"
                             "     ln:HXI label lines ( n <= 4 )         an:HXA label lines ( n<=2 )\n"
                             "     c: repeat the copy                    m: restore onto several disks\n"
                             "     z: DOS/V mode (2HD)                   9: PC-98 mode (2HD)\n"
                             "     d: unpack while testing\n";

// What --help adds below the usage text, in each language.
const std::string LINUX_JA =
    ht::u8(u8"------------------------------------------------------------------------------\n"
           u8"  <<Linux>>\n"
           u8"     a:PATH         今回はドライブ A: をイメージファイルかデバイス PATH に\n"
           u8"     HXI_DRIVE_x    ドライブ x: のイメージファイルかデバイス（A: は /dev/fd0）\n"
           u8"     @FILE          FILE（応答ファイル）から続きの語を読む\n"
           u8"     -b             不良クラスタも含めて各トラックを一度に読む\n"
           u8"     --batch        質問にはすべて「いいえ」、ディスクの要求は断る\n"
           u8"     --help         この説明              --version: 版と使用許諾\n"
           u8"     --             これより後の語はオプションにならない\n"
           u8"  <<環境変数>>\n"
           u8"     HXI_DRIVE_A .. HXI_DRIVE_Z, TMP, TMPDIR, HXI_THREADS (1..64)\n"
           u8"     HXI_LANG=ja|en (言語), HXI_CHARSET=UTF-8|CP932 (端末の文字コード)\n"
           u8"  <<終了コード>>\n"
           u8"     0: 正常終了  1: エラー・断った質問  2: データのエラー  255: 中断\n");
const std::string LINUX_EN = "------------------------------------------------------------------------------\n"
                             "  <<Linux>>\n"
                             "     a:PATH         drive A: is the image file or device PATH for this run\n"
                             "     HXI_DRIVE_x    the image file or device behind drive x: (A: is /dev/fd0)\n"
                             "     @FILE          read further words from FILE (a response file)\n"
                             "     -b             read every track in one request, bad clusters included\n"
                             "     --batch        answer every question no, refuse every disk prompt\n"
                             "     --help         this text              --version: version and licence\n"
                             "     --             no later word is an option\n"
                             "  <<environment>>\n"
                             "     HXI_DRIVE_A .. HXI_DRIVE_Z, TMP, TMPDIR, HXI_THREADS (1..64)\n"
                             "     HXI_LANG=ja|en (language), HXI_CHARSET=UTF-8|CP932 (terminal charset)\n"
                             "  <<exit codes>>\n"
                             "     0: done  1: error or refused question  2: data errors  255: interrupted\n";

// --help and --version anywhere among the command-line words, before the banner
// and before any other word is looked at, in the language of the locale's names
// (LANGUAGE, LC_ALL, LC_MESSAGES, LANG; the C locale and ja* Japanese, HXI_LANG
// over them); -help stays an option letter that means nothing (the usage text);
// after "--" the word is no option.
TEST(LongOptions, HelpAndVersionInEachLanguage)
{
    const std::string version_ja = "hxi " HXI_RELEASE "\n" + ht::u8(u8"DOS 版 HXI 2.50 互換\n") +
                                   "Copyright (c) 2026-2027 the hxi authors; MIT License\n";
    const std::string version_en = "hxi " HXI_RELEASE "\ncompatible with the DOS program HXI 2.50\n"
                                   "Copyright (c) 2026-2027 the hxi authors; MIT License\n";
    const std::string usage = ht::utf8(USAGE);
    struct Lang {
        Locale l;
        bool en;
    } langs[] = {
        {{"ja_JP.UTF-8", {}}, false},
        {{"C", {}}, false},
        {{"C.UTF-8", {}}, false},
        {{"", {}}, false},
        {{"en_US.UTF-8", {}}, true},
        {{"de_DE.UTF-8", {}}, true},
        {{"C", {"HXI_LANG=en"}}, true},
        {{"en_US.UTF-8", {"HXI_LANG=ja"}}, false},
        {{"de_DE.UTF-8", {"HXI_LANG=fr"}}, true}, // neither: the locale decides
        // the order of the names
        {{"", {"LANG=en_US.UTF-8", "LC_MESSAGES=ja_JP.UTF-8"}}, false},
        {{"ja_JP.UTF-8", {"LC_MESSAGES=en_US.UTF-8"}}, false},
        {{"", {"LANG=ja_JP.UTF-8", "LC_MESSAGES=de_DE.UTF-8"}}, true},
        {{"", {"LANG=ja_JP.UTF-8", "LC_CTYPE=en_US.UTF-8"}}, false}, // not the charset's variable
        {{"en_US.UTF-8", {"LANGUAGE=ja:en"}}, false},
        {{"ja_JP.UTF-8", {"LANGUAGE=:de"}}, true},
        {{"C", {"LANGUAGE=en"}}, false}, // LANGUAGE does not count under C
    };
    struct Run {
        Words args;
        bool help; // else --version
    } runs[] = {
        {{"--help"}, true},
        {{"l", "x.txt", "-v", "--help"}, true},
        {{"qqq", "--version"}, false}, // the bad command word is never looked at
        {{"--version", "--help"}, false},
        {{"--bogus", "--help"}, true},
    };
    for (const Lang &g : langs)
        for (const Run &k : runs) {
            SCOPED_TRACE(describe(g.l) + joined(k.args));
            ht::Result r = hxi_in(g.l, k.args);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            if (k.help)
                EXPECT_EQ(r.out, g.en ? USAGE_EN + LINUX_EN : usage + LINUX_JA);
            else
                EXPECT_EQ(r.out, g.en ? version_en : version_ja);
        }

    // in CP932, passed through
    ht::Result r = hxi({"--help"});
    EXPECT_EQ(r.out, USAGE + ht::cp932(LINUX_JA));
    r = hxi({"--version"});
    EXPECT_EQ(r.out, ht::cp932(version_ja));

    // -help: the letters h, e, l and p; a word after "--"; a response file's
    // --help, read after the banner
    ht::write_file(ht::tmpdir() + "/help.rsp", "l --help\n");
    struct Other {
        Words args;
        int status;
        std::string out, err;
    } others[] = {
        {{"-help"}, 0, BANNER + USAGE, ""},
        {{"--", "--help"}, 1, BANNER, ht::cp932(u8"コマンド --help エラー\n")},
        {{"@" + ht::tmpdir() + "/help.rsp"}, 0, BANNER + USAGE + ht::cp932(LINUX_JA), ""},
    };
    for (const Other &k : others) {
        SCOPED_TRACE(joined(k.args));
        r = hxi(k.args);
        EXPECT_EQ(r.status, k.status);
        EXPECT_EQ(r.out, k.out);
        EXPECT_EQ(r.err, k.err);
    }
}

// Commands x locales: the messages (one with a reason of its own as argument),
// a report's headings, the label prompt through the terminal and the usage
// text, each in the language the locale's names give, with the same exit codes.
TEST(Language, CommandsInEachLocale)
{
    ht::Workdir w;
    w.img("d.img", "-m 5 -L ''");
    ASSERT_EQ(w.hxi({"f", "a:d.img", "V"}).status, 0);
    const Locale locales[] = {
        {"", {"LANG=ja_JP.UTF-8"}},
        {"C", {}},
        {"C.UTF-8", {}},
        {"en_US.UTF-8", {}},
        {"", {"LANG=de_DE.UTF-8"}},
        {"C", {"HXI_LANG=en"}},
        {"en_US.UTF-8", {"HXI_LANG=ja"}},
    };
    const bool english[] = {false, false, false, true, true, true, false};
    struct Cmd {
        Words args;
        std::vector<ht::Step> steps;
        int status;
        std::string ja_out, en_out; // texts the output holds, after the banner
        std::string ja_err, en_err; // the whole of standard error
    } cmds[] = {
        {{"l", "x.txt"}, {}, 1, "", "", ht::u8(u8"x.txt 拡張子エラー\n"), "x.txt extension error\n"},
        {{"qqq"}, {}, 1, "", "", ht::u8(u8"コマンド qqq エラー\n"), "Command qqq error\n"},
        {{"t"}, {}, 1, "", "", ht::u8(u8"ボリュームファイルを指定してください\n"), "Name a volume file\n"},
        {{"f", "a:" + w.path("none.img"), "W"},
         {},
         1,
         "",
         "",
         ht::u8(u8"ドライブ ") + w.path("none.img") + ht::u8(u8": ファイルがありません が使えません\n"),
         "Cannot use drive " + w.path("none.img") + ": no such file\n"},
        {{"l", "V"},
         {},
         0,
         ht::u8(u8"ボリュームラベルは ありません\nディレクトリ Root\n F000T   .TXT"),
         "Volume label: none\nDirectory Root\n F000T   .TXT",
         "",
         ""},
        {{"i", "V"},
         {{":", "\x1b"}},
         0,
         ht::u8(u8"ラベル( 4)：                                        \n"
                u8"            ････････････････････････････････････････\n  1:ラベル："),
         "Label( 4) :                                         \n"
         "            ........................................\n  1:Label : ",
         "",
         ""},
        {{},
         {},
         0,
         ht::utf8(USAGE.substr(0, USAGE.find("  <<cmd"))),
         USAGE_EN.substr(0, USAGE_EN.find("  <<cmd")),
         "",
         ""},
        // the question on standard error, answered Y in both languages
        {{"f", "a:d.img", "V"},
         {{"V.HXI", "y\r"}},
         0,
         "",
         "",
         ht::u8(u8"FILE V.HXI は存在します上書きしますか（Y/N）"),
         "FILE V.HXI exists; overwrite it (Y/N)"},
    };
    for (size_t n = 0; n < std::size(locales); ++n)
        for (const Cmd &k : cmds) {
            const Locale &l = locales[n];
            SCOPED_TRACE(describe(l) + joined(k.args));
            ht::Result r = hxi_in(l, k.args, w.dir, k.steps);
            EXPECT_EQ(r.status, k.status);
            const std::string banner = english[n] ? BANNER_EN : ht::utf8(BANNER);
            ASSERT_EQ(r.out.substr(0, banner.size()), banner);
            const std::string &out = english[n] ? k.en_out : k.ja_out;
            EXPECT_NE(r.out.find(out), std::string::npos) << r.out;
            EXPECT_EQ(r.err, english[n] ? k.en_err : k.ja_err);
        }
}

// ---- the mask list's bound ------------------------------------------------------------------

// An endless stream of words (yes | hxi ...) ends at the DOS heap's bound of
// 65,535 bytes of mask entries: 18 bytes for each one-letter mask.
TEST(Masks, ListEndsAtTheHeapBound)
{
    std::string d = ht::tmpdir();
    for (int words : {3640, 3641}) {
        SCOPED_TRACE(words);
        std::string in;
        for (int i = 0; i < words; i++)
            in += "y\n";
        ht::write_file(d + "/words", in);
        ht::Opts o;
        o.args = {"l", "x.txt"};
        o.stdin_path = d + "/words";
        ht::Result r = ht::run(o);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, words == 3640 ? ht::cp932(u8"x.txt 拡張子エラー\n") : "Out of MEMORY");
    }
}

} // namespace
