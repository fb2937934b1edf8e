// test_label.cpp -- command I: showing and editing a volume's label lines through the pseudo-terminal
//
// The fixture volume gets its label lines written straight into its header,
// and a DOS-exact time, so that "the file keeps its time" is an exact test.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/harness.h"
#include "tests/test_files_util.h"
#include "volume/volfmt.h"

namespace {

using ft::Fixture;

constexpr time_t OLD_TIME = 946684800; // 2000-01-01 00:00:00 UTC: even seconds, as DOS keeps them

std::string line_of(const std::string &text)
{
    std::string l = text;
    l.resize(LABEL_LEN - 1, ' ');
    return l + '\0';
}

// A volume whose four label lines hold LINES, dated OLD_TIME.
std::string labelled(const Fixture &fx, const std::vector<std::string> &lines)
{
    std::string v = fx.recipe_vol("LAB", 5, "file A.TXT 10\n");
    std::string b = ht::read_file(v);
    for (size_t n = 0; n < 4; n++)
        b.replace(offsetof(VolumeHeader, labels) + n * LABEL_LEN, LABEL_LEN, line_of(n < lines.size() ? lines[n] : ""));
    ht::write_file(v, b);
    struct timeval tv[2] = {{OLD_TIME, 0}, {OLD_TIME, 0}};
    EXPECT_EQ(utimes(v.c_str(), tv), 0);
    return v;
}

std::string labels_of(const std::string &v)
{
    return ht::read_file(v).substr(offsetof(VolumeHeader, labels), 4 * LABEL_LEN);
}

std::string prompt(int n)
{
    char b[8];
    std::snprintf(b, sizeof b, "%3d:", n);
    return b + ht::cp932(u8"ラベル：");
}

TEST(LabelEdit, EditsAndWhatTheyWrite)
{
    const std::string BS(1, '\x7f');
    struct Case {
        const char *what;
        std::vector<std::string> before, opts;
        std::vector<ht::Step> keys;
        std::vector<std::string> after; // empty: nothing written
        bool new_time;
    } cases[] = {
        {"Enter on an empty first line", {"", "TWO"}, {}, {{prompt(1), "\r"}}, {}, false},
        {"ESC at line 2 after editing line 1",
         {"OLD", "TWO"},
         {},
         {{prompt(1), "X\r"}, {prompt(2), "\x1b"}},
         {},
         false},
        {"an empty line 2 keeps lines 2 to 4",
         {"OLD", "", "THREE", "FOUR"},
         {},
         {{prompt(1), "X\r"}, {prompt(2), "\r"}},
         {"OLDX", "", "THREE", "FOUR"},
         false},
        {"a shorter text blanks the rest",
         {"LONG LABEL TEXT"},
         {},
         {{prompt(1), std::string(15, '\x7f') + "AB\r"}, {prompt(2), "\r"}},
         {"AB", "", "", ""},
         false},
        {"option t: the time of the change",
         {"OLD"},
         {"-t"},
         {{prompt(1), "X\r"}, {prompt(2), "\r"}},
         {"OLDX", "", "", ""},
         true},
        {"-l2: lines 3 and 4 stay",
         {"A", "B", "C", "D"},
         {"-l2"},
         {{prompt(1), "1\r"}, {prompt(2), "2\r"}},
         {"A1", "B2", "C", "D"},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fixture fx;
        std::string v = labelled(fx, c.before);
        std::string before = ht::read_file(v);
        std::vector<std::string> a = {"i", "LAB"};
        a.insert(a.end(), c.opts.begin(), c.opts.end());
        ht::Result r = fx.hxi(a, c.keys);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        if (c.after.empty()) {
            EXPECT_EQ(ht::read_file(v), before);
        } else {
            std::string want;
            for (auto &l : c.after)
                want += line_of(l);
            EXPECT_EQ(labels_of(v), want);
            EXPECT_EQ(ht::read_file(v).substr(0x100), before.substr(0x100)); // the tracks untouched
        }
        time_t t = ft::stat_of(v).st_mtime;
        if (c.new_time)
            EXPECT_GT(t, OLD_TIME + 86400);
        else
            EXPECT_EQ(t, OLD_TIME);
    }
}

// A header write that fails, or finds the disk full, ends the run; the volume
// file is not deleted.
TEST(LabelEdit, FailedHeaderWriteKeepsTheFile)
{
    struct Case {
        const char *fault;
        const char8_t *err;
    } cases[] = {
        {"write:1", u8"ファイル LAB.HXI 出力エラー\n"},
        {"write:1:full", u8"ディスクが一杯です\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        Fixture fx;
        std::string v = labelled(fx, {"OLD"});
        std::string before = ht::read_file(v);
        ht::Result r =
            fx.hxi({"i", "LAB"}, {{prompt(1), "X\r"}, {prompt(2), "\r"}}, {std::string("HXI_FAULT=") + c.fault});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, ht::cp932(c.err));
        EXPECT_EQ(ht::read_file(v), before);
    }
}

// Standard output into a file while the keyboard is the terminal: each prompt
// with the text it edits, and the echo of what was typed before it, is in the
// file before the key wait.
TEST(LabelEdit, PromptsReachAFileBeforeTheKeyWait)
{
    Fixture fx;
    std::string v = labelled(fx, {"OLD"});
    ht::Opts o;
    o.args = {"i", "LAB"};
    o.stdout_path = fx.dir + "/out";
    auto shown = [&](const std::string &text) {
        return [&, text] {
            EXPECT_NE(ht::read_file(o.stdout_path).find(text), std::string::npos) << ht::read_file(o.stdout_path);
        };
    };
    ht::Result r = ht::run_in(
        fx.dir, o, {{"", "X\r", true, shown(prompt(1) + "OLD")}, {"", "\r", true, shown("OLDX\r\n" + prompt(2))}});
    EXPECT_EQ(r.status, 0) << r.err;
}

// What the edit shows: the current lines (as many as -l asks, each exactly 40
// bytes, even when a damaged header lacks a line's zero byte), the ruler over
// the input field, the prompts with the current text.
TEST(LabelEdit, ShowsTheLinesAndTheRuler)
{
    Fixture fx;
    std::string v = labelled(fx, {"ONE", "TWO", "THREE", "FOUR"});
    std::string b = ht::read_file(v);
    b[offsetof(VolumeHeader, labels) + LABEL_LEN - 1] = 'Z'; // line 1 runs into line 2
    ht::write_file(v, b);
    ht::Result r = fx.hxi({"i", "LAB", "-l2"}, {{prompt(1), "\x1b"}});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string want = ht::cp932(u8"現在のラベル\n") + ht::cp932(u8"ラベル( 1)：") + line_of("ONE").substr(0, 40) +
                       "\n" + ht::cp932(u8"ラベル( 2)：") + line_of("TWO").substr(0, 40) + "\n" +
                       ht::cp932(u8"            ････････････････････････････････････････\n") + prompt(1) + "ONE";
    EXPECT_EQ(r.out.substr(0, want.size()), want);
}

// A file that is not a volume, or is cut inside its header, is refused: exit code 1, unchanged.
TEST(LabelEdit, RefusesWhatIsNoVolume)
{
    struct Case {
        const char *bytes;
        const char8_t *err;
    } cases[] = {
        {"just some text that is not a volume file at all\n", u8"X.HXI はボリュームファイルではありません\n"},
        {"VOL_FILE0100 cut short", u8"ファイル X.HXI 入力エラー\n"},
    };
    for (const Case &c : cases) {
        Fixture fx;
        ht::write_file(fx.path("X.HXI"), c.bytes);
        ht::Result r = fx.hxi({"i", "X"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, ht::cp932(c.err));
        EXPECT_EQ(ht::read_file(fx.path("X.HXI")), c.bytes);
    }
}

} // namespace
