// test_shell_unit.cpp -- unit tests of option parsing and the kind of a file name
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/console.h"
#include "host/host.h"
#include "host/seam.h"
#include "shell/shell.h"
#include "tests/harness.h"

namespace {

using ht::Exited;

// opt_parse leaves its results in globals, so every test depends on SetUp putting them back to
// known values first. While the fixture is up, an exit of the program arrives as an Exited
// exception, which lets a test catch a refusal, check its code and go on to the next input.
class Shell : public ::testing::Test {
  protected:
    void SetUp() override
    {
        h_exit_hook = ht::throw_exit;
        flg_b = flg_c = flg_d = flg_k = flg_l = flg_m = flg_v = flg_w = flg_x = 0;
        // These four start at 1, and START repeats the same values. A default changed here must
        // change there too, or every row built on START fails.
        flg_a = flg_f = flg_p = flg_t = 1;
        dosv_flag = 0;
        // The whole field is cleared, not just its first byte, because the table compares all
        // eight characters: a bare "k" must leave eight NULs.
        memset(mem_name, 0, sizeof mem_name);
        work_path[0] = out_path[0] = 0;
        // SetUp runs many times in one process, so the buffer is allocated once and kept for later
        // cases.
        if (!work_buf)
            work_buf = (uint8_t *)h_malloc(WORK_BUF_SIZE);
    }
    void TearDown() override { h_exit_hook = nullptr; }
};

// The order of the members matters: now() and START fill them by position. All are int, which
// leaves no padding for the memcmp in operator== to trip over.
struct Flags {
    int a, b, c, d, f, k, l, m, p, t, v, w, x, dosv;
};

Flags now()
{
    return {flg_a, flg_b, flg_c, flg_d, flg_f, flg_k, flg_l, flg_m, flg_p, flg_t, flg_v, flg_w, flg_x, dosv_flag};
}

bool operator==(const Flags &a, const Flags &b) { return memcmp(&a, &b, sizeof a) == 0; }

// gtest prints both sides of a failed EXPECT_EQ through this. dosv is shown as z, the letter that
// sets it.
std::ostream &operator<<(std::ostream &o, const Flags &f)
{
    return o << "a" << f.a << " b" << f.b << " c" << f.c << " d" << f.d << " f" << f.f << " k" << f.k << " l" << f.l
             << " m" << f.m << " p" << f.p << " t" << f.t << " v" << f.v << " w" << f.w << " x" << f.x << " z"
             << f.dosv;
}

constexpr Flags START = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0};

// f is a copy, so START stays as it is and calls can nest: with(with(START, &Flags::v, 1),
// &Flags::p, 0) gives START with v at 1 and p at 0.
Flags with(Flags f, int Flags::*m, int v)
{
    f.*m = v;
    return f;
}

// The words of a row are parsed in turn over the same globals, so toggling shows: "p" takes flg_p
// from 1 to 0, and a second "p" brings it back to 1.
TEST_F(Shell, OptionWords)
{
    struct Case {
        std::vector<std::string> words; // each without its prefix
        Flags flags;
        // 1 means the word stopped at a character that is no option. What came before it still
        // counts: "vqv" gives 1 with v set once.
        int last; // opt_parse's result for the last word
        std::string mem, work, out;
    } cases[] = {
        {{"p"}, with(START, &Flags::p, 0), 0, "", "", ""},
        {{"p", "p"}, START, 0, "", "", ""},
        {{"P"}, with(START, &Flags::p, 0), 0, "", "", ""},
        {{"vp"}, with(with(START, &Flags::v, 1), &Flags::p, 0), 0, "", "", ""},
        {{"bcdfmtx"}, {1, 1, 1, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0}, 0, "", "", ""},
        {{"l"}, with(START, &Flags::l, 1), 0, "", "", ""},
        {{"l3"}, with(START, &Flags::l, 3), 0, "", "", ""},
        {{"l4"}, with(START, &Flags::l, 4), 0, "", "", ""},
        {{"l3", "l0"}, START, 0, "", "", ""},
        {{"l5"}, with(START, &Flags::l, 1), 1, "", "", ""}, // 5 is no option: the word ends
        {{"l3v"}, with(with(START, &Flags::l, 3), &Flags::v, 1), 0, "", "", ""},
        {{"a0"}, with(START, &Flags::a, 0), 0, "", "", ""},
        {{"a0", "a"}, START, 0, "", "", ""},
        {{"a2"}, with(START, &Flags::a, 2), 0, "", "", ""},
        {{"a3"}, START, 1, "", "", ""},
        {{"z"}, with(START, &Flags::dosv, 1), 0, "", "", ""},
        {{"z9"}, START, 0, "", "", ""},
        {{"Z", "9", "z"}, with(START, &Flags::dosv, 1), 0, "", "", ""},
        {{"vqv"}, with(START, &Flags::v, 1), 1, "", "", ""}, // after q the rest is ignored
        {{""}, START, 0, "", "", ""},
        {{"kdisk1"}, with(START, &Flags::k, 1), 0, "DISK1   ", "", ""},
        {{"kverylongname"}, with(START, &Flags::k, 1), 0, "VERYLONG", "", ""},
        {{"k"}, with(START, &Flags::k, 1), 0, std::string(8, '\0'), "", ""},
        {{"k", "kdisk1"}, with(START, &Flags::k, 1), 0, "DISK1   ", "", ""},
        {{ht::cp932(u8"kaハ")},
         with(START, &Flags::k, 1),
         0,
         ht::cp932(u8"Aハ     "),
         "",
         ""}, // the trail byte 'n' stays
        {{"vkv"}, with(with(START, &Flags::v, 1), &Flags::k, 1), 0, "V       ", "", ""},
        {{"wD:\\WORK"}, with(START, &Flags::w, 1), 0, "", "D:\\WORK", ""},
        {{"wD:\\WORK", "wD:\\WORK"}, START, 0, "", "D:\\WORK", ""}, // given twice: off again
        {{"w"}, with(START, &Flags::w, 1), 0, "", "", ""},
        {{"WMixed/Case"}, with(START, &Flags::w, 1), 0, "", "Mixed/Case", ""},
        {{"oOut\\Dir"}, START, 0, "", "", "Out\\Dir"},
        {{"o"}, START, 0, "", "", ""},
        {{"vox"}, with(START, &Flags::v, 1), 0, "", "", "x"},
    };
    for (const auto &k : cases) {
        // gtest calls SetUp once per test, not per row. Without this call the 0 that the first row
        // leaves in flg_p would spoil the second.
        SetUp();
        std::string all;
        int r = -1;
        for (const auto &w : k.words) {
            all += "-" + w + " ";
            r = opt_parse(w.c_str());
        }
        SCOPED_TRACE(all);
        EXPECT_EQ(now(), k.flags);
        EXPECT_EQ(r, k.last);
        // An empty mem means the name is not compared in this row.
        if (!k.mem.empty()) {
            EXPECT_EQ(std::string(mem_name, 8), k.mem);
        }
        // Holds even when the name fills the field: "verylongname" is cut to VERYLONG and the
        // terminator after it must survive.
        EXPECT_EQ(mem_name[8], 0);
        EXPECT_STREQ(work_path, k.work.c_str());
        EXPECT_STREQ(out_path, k.out.c_str());
    }
}

TEST_F(Shell, QuestionMarkEndsWithUsage)
{
    // The question mark must work after other options too, not only as the first character.
    for (const char *w : {"?", "v?", "l3?"}) {
        try {
            opt_parse(w);
            ADD_FAILURE() << w << " returned";
        } catch (Exited &e) {
            EXPECT_EQ(e.code, 0) << w;
        }
    }
}

TEST_F(Shell, OverlongPathsAreRefused)
{
    // A path of H_PATH_MAX characters is one too long, since the terminator needs a byte as well.
    std::string longpath = "w" + std::string(H_PATH_MAX, 'p');
    for (std::string w : {longpath, "o" + longpath.substr(1)}) {
        try {
            opt_parse(w.c_str());
            ADD_FAILURE() << "accepted";
        } catch (Exited &e) {
            EXPECT_EQ(e.code, 1);
        }
        // Both paths are still empty from SetUp, so a refused word must not leave even a part of
        // itself behind.
        EXPECT_STREQ(work_path, "");
        EXPECT_STREQ(out_path, "");
    }
    // The longest that fits is taken whole.
    std::string fits = "w" + std::string(H_PATH_MAX - 1, 'p');
    opt_parse(fits.c_str());
    EXPECT_EQ(strlen(work_path), (size_t)H_PATH_MAX - 1);
}

TEST_F(Shell, FileKind)
{
    std::string d = ht::tmpdir();
    // "both" holds the two kinds side by side to show which is preferred, "only" has lower-case
    // names to be found by upper-case ones, and "pc98.v2" puts a dot in the directory.
    ht::sh("cd '" + d +
           "' && mkdir -p pc98.v2 both only && touch pc98.v2/disk1.HXI both/IMAGE.HXA both/IMAGE.HXI "
           "only/image.hxi only/arc.hxa");
    struct Case {
        std::string name;
        // 1 is an archive, 2 a volume file, -1 another extension, and 0 a name without extension
        // for which neither file is found.
        int kind;
    } cases[] = {
        // With an extension, existence is not tested.
        {"x.hxa", 1},
        {"X.HXI", 2},
        {"x.HxI", 2},
        {"x.txt", -1},
        {"x.hx", -1},
        {"x.hxix", -1},
        {"x.", -1},
        {"game.disk2.hxi", 2}, // the last '.' of the name counts
        {"..\\IMAGE.HXI", 2},
        {"../IMAGE.HXA", 1},
        {d + "/pc98.v2/disk1.txt", -1},
        // Without one: the archive is looked for first, then the volume file.
        {d + "/pc98.v2/disk1", 2}, // a '.' in a directory is no extension
        {d + "/pc98.v2/disk2", 0},
        {d + "/both/IMAGE", 1},
        {d + "/only/IMAGE", 2}, // found without regard to case
        {d + "/only/ARC", 1},
        {d + "/none", 0},
        {"./disk1", 0},
    };
    for (const auto &k : cases)
        EXPECT_EQ(file_kind(k.name.c_str()), k.kind) << k.name;
}

TEST_F(Shell, SetTextRefusesWhatDoesNotFit)
{
    char buf[8];
    set_text(buf, sizeof buf, "1234567");
    EXPECT_STREQ(buf, "1234567");
    // The fill makes any stray write visible. Eight characters plus the terminator need nine
    // bytes, one more than buf has.
    memset(buf, 'z', sizeof buf);
    EXPECT_THROW(set_text(buf, sizeof buf, "12345678"), Exited);
    EXPECT_EQ(std::string(buf, 8), "zzzzzzzz"); // nothing written
}

} // namespace
