// test_scripts.cpp -- whole-program: what a script can trust, and messages that say what happened
//
// Prompts that find no input (no terminal; --batch at a terminal), the long
// options and "--", words that match nothing, word sources that never end;
// then the messages of a disk of no medium, a missing floppy device, '~' after
// -o and -w, and -o's missing levels.  Runs are under LC_ALL=C and TZ=UTC, so
// the texts compared are the program's CP932 bytes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

using Words = std::vector<std::string>;

const std::string NOKEY = ht::cp932(u8"キー入力がありません\n");
const std::string TERM = ht::cp932(u8"処理を中止します\n");
const std::string WAIT = ht::cp932(u8"準備が出来たら何かキーを押してください\n");
const std::string OUTDK = ht::cp932(u8"出力ディスクを A: に挿入してください\n") + WAIT;

std::string no_match(const std::string &word) { return word + ht::cp932(u8":一致するファイルがありません\n"); }

bool ends_with(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string joined(const Words &w)
{
    std::string s;
    for (auto &x : w)
        s += "[" + x + "]";
    return s;
}

// A directory with a small disk DISK.IMG, its volume VOL.HXI, a blank disk of
// its medium, and the archive ARC.HXA holding VOL and VOL2.
struct Scripts : ht::Workdir {
    std::string disk = img("disk.img", "-m 6 -s 1 -u 30");
    Scripts()
    {
        img("disk2.img", "-m 6 -s 2 -u 20");
        img("blank.img", "-m 6 -b");
        EXPECT_EQ(hxi({"f", "a:disk.img", "VOL"}).status, 0);
        EXPECT_EQ(hxi({"f", "a:disk2.img", "VOL2"}).status, 0);
        EXPECT_EQ(hxi({"a", "ARC", "-a0", "VOL", "VOL2"}).status, 0);
    }
    // ARGS without a terminal (TTY false), or at the terminal (the program must
    // read no key: a run that waited for one would time out)
    ht::Result run(const Words &args, bool tty = false, const Words &env = {}) const
    {
        ht::Opts o;
        o.args = args;
        o.env = env;
        o.no_tty = !tty;
        o.timeout_ms = 10000;
        return ht::run_in(dir, o);
    }
};

// ---- a prompt that nobody can answer ----------------------------------------------------

// Each prompt of F, C, R, V, K and U, with no terminal and with --batch at a
// terminal: the prompt goes on as after ESC, the run ends with one line and
// exit code 1, and nothing is overwritten; S asks nothing.
TEST(NoInput, EveryPromptEndsTheRunWithExitCode1)
{
    struct Case {
        Words args;
        int status;
        std::string err_has; // what the prompt said, before the last line
        std::function<void(const Scripts &)> after;
        const char *what;
    } cases[] = {
        {{"f", "a:disk.img", "VOL"},
         1,
         ht::cp932(u8"は存在します上書きしますか（Y/N）") + TERM,
         [](const Scripts &s) { EXPECT_EQ(ht::read_file(s.path("VOL.HXI")), ht::read_file(s.path("KEEP.HXI"))); },
         "F: the overwrite question"},
        {{"f", "a:disk.img", "NEW", "-l1"},
         1,
         "",
         [](const Scripts &s) { EXPECT_TRUE(ht::exists(s.path("NEW.HXI"))); },
         "F: a label line (left blank)"},
        {{"c", "a:disk.img", "-wwork"},
         1,
         OUTDK + TERM,
         [](const Scripts &s) { EXPECT_TRUE(std::filesystem::is_empty(s.path("work"))); },
         "C: the target disk; the work volume goes"},
        {{"r", "a:blank.img", "ARC"},
         1,
         OUTDK,
         [](const Scripts &s) { EXPECT_EQ(ht::read_file(s.path("blank.img")), ht::read_file(s.path("BLANK"))); },
         "R: each member's disk, none restored"},
        {{"r", "a:blank.img", "VOL", "-m"},
         1,
         OUTDK + TERM,
         [](const Scripts &s) { EXPECT_EQ(ht::same_disk(s.path("disk.img"), s.path("blank.img")), 0); },
         "R -m: the next disk after the first"},
        {{"v", "a:disk.img", "ARC"},
         1,
         ht::cp932(u8"チェックするディスクを A: に挿入してください\n") + WAIT,
         nullptr,
         "V: each member's disk"},
        {{"k", "ARC", "-oout"},
         1,
         ht::cp932(u8"は存在します上書きしますか（Y/N）"),
         [](const Scripts &s) { EXPECT_EQ(ht::read_file(s.path("out/VOL.HXI")), "mine"); },
         "K: the overwrite question"},
        {{"u", "a:disk.img", "NEWARC"},
         1,
         ht::cp932(u8"処理を終了します\n"),
         [](const Scripts &s) { EXPECT_EQ(std::filesystem::file_size(s.path("NEWARC.HXA")), 160u); },
         "U: the label line and the disk name"},
        {{"x", "VOL", "-onew"},
         1,
         "",
         [](const Scripts &s) { EXPECT_FALSE(ht::exists(s.path("new"))); },
         "X: the missing destination"},
    };
    for (bool tty : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (tty ? ", --batch at a terminal" : ", no terminal"));
            Scripts s;
            std::filesystem::copy_file(s.path("VOL.HXI"), s.path("KEEP.HXI"));
            std::filesystem::copy_file(s.path("blank.img"), s.path("BLANK"));
            std::filesystem::create_directory(s.path("work"));
            std::filesystem::create_directory(s.path("out"));
            ht::write_file(s.path("out/VOL.HXI"), "mine");
            Words a = c.args;
            if (tty)
                a.insert(a.begin() + 1, "--batch"); // anywhere among the words
            ht::Result r = s.run(a, tty, {"TMP=" + s.path("work")});
            EXPECT_EQ(r.status, c.status) << r.err;
            EXPECT_TRUE(ends_with(r.err, c.err_has + NOKEY)) << r.err;
            if (c.after)
                c.after(s);
        }
    }
    // S has no question: it runs to its end without a terminal
    Scripts s;
    ht::Result r = s.run({"s", "ARC", "VOL", "-oNEW"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ht::exists(s.path("NEW.HXA")));
}

// --batch: no word is read from the redirected input, so `while read` loops run
// once per line; no progress line ended by '\r' is written.
TEST(Batch, WordsOfTheInputAreLeftAndNoProgressLines)
{
    Scripts s;
    s.img("one.img", "-m 6 -s 3 -u 10");
    s.img("two.img", "-m 6 -s 4 -u 10");
    const std::string loop = "cd '" + s.dir + "' && printf 'one.img\\ntwo.img\\n' | while read f; do '" +
                             ht::hxi_bin() + "' f \"a:$f\" \"${f%.img}\" ";
    struct Case {
        std::string tail;
        bool both;
    } cases[] = {
        {"--batch; done", true},
        {"</dev/null; done", true},
        {"; done", false}, // the loop's other names are read as masks of the first run
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tail);
        unlink(s.path("one.HXI").c_str());
        unlink(s.path("two.HXI").c_str());
        EXPECT_EQ(ht::sh(loop + c.tail + " >/dev/null 2>&1"), 0);
        EXPECT_TRUE(ht::exists(s.path("one.HXI")));
        EXPECT_EQ(ht::exists(s.path("two.HXI")), c.both);
    }
    // where the word stands does not matter; a response file may hold it
    ht::write_file(s.path("rsp"), "--batch\n");
    for (const Words &a : {Words{"--batch", "f", "a:disk.img", "NEW"}, Words{"f", "a:disk.img", "NEW", "--batch"},
                           Words{"f", "a:disk.img", "@rsp", "NEW", "-v"}}) {
        SCOPED_TRACE(joined(a));
        unlink(s.path("NEW.HXI").c_str());
        ht::Result r = s.run(a, true);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("1S (8inch) diskett"), std::string::npos) << r.out;
        EXPECT_TRUE(ht::exists(s.path("NEW.HXI")));
    }
}

// A word of "--" and a letter is a long option wherever it stands; an unknown one
// is refused before anything is done.  "--" alone ends the options.
TEST(LongOptions, UnknownRefusedAndDoubleDashEndsOptions)
{
    Scripts s;
    std::filesystem::copy_file(s.path("VOL.HXI"), s.path("-V.HXI"));
    struct Case {
        Words args;
        int status;
        std::string err;
        std::string out_has;
    } cases[] = {
        {{"--bogus", "f", "a:disk.img", "NEW"}, 1, ht::cp932(u8"--bogus は不明なオプションです\n"), ""},
        {{"f", "a:disk.img", "NEW", "--Batch"}, 1, ht::cp932(u8"--Batch は不明なオプションです\n"), ""},
        {{"l", "--", "-V"}, 0, "", ht::cp932(u8"ディレクトリ Root\n")},    // a file named -V
        {{"l", "VOL", "--", "-x.*"}, 2, no_match("-x.*"), ""},             // a mask beginning with '-'
        {{"l", "VOL", "-x.*"}, 0, "", ht::cp932(u8"ディレクトリ Root\n")}, // without "--": option x
        {{"--version"}, 0, "", ""},
        {{"--help"}, 0, "", ht::cp932(u8"  使用法：HXI cmd")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(joined(c.args));
        ht::Result r = s.run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
    }
    EXPECT_FALSE(ht::exists(s.path("NEW.HXI")));
}

// ---- words that match nothing ----------------------------------------------------------

// Every word the user typed that chose nothing is named after the command's own
// output, exit code 2; no word typed, nothing to name.
TEST(NoMatch, EveryWordThatChoseNothingIsNamed)
{
    struct Case {
        Words args;
        int status;
        std::string err;
        std::function<void(const Scripts &)> after;
    } cases[] = {
        {{"l", "VOL", "NOPE.TXT"}, 2, no_match("NOPE.TXT"), nullptr},
        {{"l", "VOL", "*.*", "NOPE.TXT", "NONE.*"}, 2, no_match("NOPE.TXT") + no_match("NONE.*"), nullptr},
        {{"p", "VOL", "NOPE.TXT"}, 2, no_match("NOPE.TXT"), nullptr},
        {{"e", "VOL", "NOPE.TXT", "-oout"},
         2,
         no_match("NOPE.TXT"),
         [](const Scripts &s) { EXPECT_TRUE(std::filesystem::is_empty(s.path("out"))); }},
        {{"x", "VOL", "NOPE.TXT", "-oout"}, 2, no_match("NOPE.TXT"), nullptr},
        {{"x", "EMPTY", "-oout"}, 0, "", nullptr}, // an empty disk, no word: nothing to name
        {{"x", "ARC", "NOPE.TXT", "-oout"}, 2, no_match("NOPE.TXT"), nullptr}, // once, after every member
        {{"k", "ARC", "NOPE", "-oout"},
         2,
         no_match("NOPE"),
         [](const Scripts &s) { EXPECT_TRUE(std::filesystem::is_empty(s.path("out"))); }},
        {{"k", "ARC", "VOL2", "NOPE", "-oout"},
         2,
         no_match("NOPE"),
         [](const Scripts &s) { EXPECT_TRUE(ht::exists(s.path("out/VOL2.HXI"))); }},
        {{"r", "a:blank.img", "ARC", "NOPE"}, 2, no_match("NOPE"), nullptr},
        {{"b", "NOPE*"}, 2, no_match("NOPE*"), nullptr},
        {{"s", "ARC", "NOPE", "-oNEW"},
         2,
         no_match("NOPE"),
         [](const Scripts &s) { EXPECT_FALSE(ht::exists(s.path("NEW.HXA"))); }}, // no target made
        {{"s", "ARC", "VOL2", "NOPE", "-oNEW"},
         2,
         no_match("NOPE"),
         [](const Scripts &s) { EXPECT_TRUE(ht::exists(s.path("NEW.HXA"))); }},
        // option k naming no member: exit code 1, as before
        {{"l", "ARC", "-kNOPE"}, 1, no_match("NOPE    "), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(joined(c.args));
        Scripts s;
        s.img("empty.img", "-m 6 -b");
        EXPECT_EQ(s.hxi({"f", "a:empty.img", "EMPTY"}).status, 0);
        std::filesystem::create_directory(s.path("out"));
        ht::Result r = s.run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(ends_with(r.err, c.err)) << r.err;
        if (c.after)
            c.after(s);
    }
}

// ---- word sources that never end ----------------------------------------------------------

TEST(WordSources, EndlessSourcesStopAtTheirBound)
{
    Scripts s;
    std::string blanks(65535 - 5, ' ');
    ht::write_file(s.path("fits"), blanks + "x.txt");  // the bound itself
    ht::write_file(s.path("long"), blanks + "x.txt "); // a byte past it
    struct Case {
        Words args;
        std::string stdin_path;
        std::string err;
    } cases[] = {
        {{"l", "@/dev/zero"}, "", ht::cp932(u8"/dev/zero は通常のファイルでもパイプでもありません\n")},
        {{"l"}, "/dev/zero", ht::cp932(u8"標準入力 が長すぎます\n")},
        {{"l", "@long"}, "", ht::cp932(u8"long が長すぎます\n")},
        {{"l", "@fits"}, "", ht::cp932(u8"x.txt 拡張子エラー\n")},
        {{"l"}, s.path("fits"), ht::cp932(u8"x.txt 拡張子エラー\n")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(joined(c.args) + " < " + c.stdin_path);
        ht::Opts o;
        o.args = c.args;
        o.stdin_path = c.stdin_path;
        o.timeout_ms = 10000; // the guard: an endless read would be killed here
        ht::Result r = ht::run_in(s.dir, o);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
    // a pipe is a response file that ends
    std::string cmd =
        "cd '" + s.dir + "' && printf 'l x.txt' | " + ht::C_CP932 + " '" + ht::hxi_bin() + "' @/dev/stdin 2>err >/dev/null";
    EXPECT_EQ(ht::sh(cmd), 1);
    EXPECT_EQ(ht::read_file(s.path("err")), ht::cp932(u8"x.txt 拡張子エラー\n"));
}

// ---- messages that say what happened ----------------------------------------------------

TEST(Messages, DisksPathsAndDirectories)
{
    Scripts s;
    std::string home = s.path("home");
    std::filesystem::create_directories(home + "/out");
    ht::Result r = s.run({"x", "VOL", "-o~/out"}, false, {"HOME=" + home});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(std::filesystem::is_empty(home + "/out")) << "~ after -o is the home directory";
    r = s.run({"c", "a:disk.img", "-w~/none"}, false, {"HOME=" + home});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find(ht::cp932(u8"ファイル ") + home + "/none/hxi-"), 0u) << r.err;

    // -o of several missing levels: one question, every level made
    r = s.hxi({"x", "VOL", "-onew/sub/dir"}, {{"(Y/N)", "y\r"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(std::filesystem::is_empty(s.path("new/sub/dir")));

    // a floppy device that is not there: how to name an image instead
    r = s.run({"f", "a:", "MADE"}, false, {"HXI_DRIVE_A=/dev/hxi-no-such-fd"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, ht::cp932(u8"ドライブ /dev/hxi-no-such-fd: デバイスがありません（イメージファイルは "
                               u8"a:PATH か HXI_DRIVE_A で指定します） が使えません\n"));

    // a 1.25 MB image of another tool's layout: the file and the field named
    if (ht::sh("command -v mkfs.fat >/dev/null || test -x /usr/sbin/mkfs.fat || test -x /sbin/mkfs.fat") != 0)
        GTEST_SKIP() << "mkfs.fat (dosfstools) is not installed";
    ASSERT_EQ(ht::sh("PATH=$PATH:/usr/sbin:/sbin mkfs.fat -C -S 1024 '" + s.path("other.img") + "' 1232 >/dev/null"),
              0);
    r = s.run({"f", "a:other.img", "MADE"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, ht::cp932(u8"サポートしていないディスクです（") + s.path("other.img") +
                         ht::cp932(u8": BPB のルートディレクトリのエントリ数 512 はどのメディアにも合いません）\n"));
    EXPECT_FALSE(ht::exists(s.path("MADE.HXI")));
}

} // namespace
