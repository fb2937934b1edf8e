// test_guard.cpp -- whole-program: nothing partial under a file's name, files of someone
// else left alone, nothing written outside the destination, archive members never lost
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/hxafmt.h"
#include "tests/harness.h"
#include "tests/test_files_util.h"

namespace {

using ft::Fixture;
namespace fs = std::filesystem;

const char *const TREE = "file README.TXT 3000 content=text\ndir SUB\nfile SUB/IN.TXT 5000 content=random\n"
                         "file SUB/B.TXT 2000\n";

// The files below DIR whose names are not hidden, as relative path -> bytes.
std::vector<std::pair<std::string, std::string>> visible(const std::string &dir)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (auto &e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && e.path().filename().string()[0] != '.')
            out.push_back({fs::relative(e.path(), dir).string(), ht::read_file(e.path().string())});
    return out;
}

// Hidden temporaries left below DIR (what a kill may leave).
int hidden(const std::string &dir)
{
    int n = 0;
    for (auto &e : fs::recursive_directory_iterator(dir))
        n += e.path().filename().string()[0] == '.';
    return n;
}

std::string make_arc(const Fixture &fx, const std::string &name, const std::vector<std::string> &vols)
{
    std::vector<std::string> a = {"a", name, "-a0"};
    a.insert(a.end(), vols.begin(), vols.end());
    EXPECT_EQ(fx.hxi(a).status, 0);
    return fx.path(name + ".HXA");
}

// The member header at POS of the archive PATH changed by F, its sum made to hold.
template <class F>
void edit_member(const std::string &path, size_t pos, F f)
{
    std::string b = ht::read_file(path);
    MemberHeader h;
    std::memcpy(&h, &b[pos], sizeof h);
    f(h);
    unsigned s = 0;
    for (int i = 0; i < 31; i++)
        s += reinterpret_cast<const uint8_t *>(&h)[i];
    h.sum = uint8_t(s);
    std::memcpy(&b[pos], &h, sizeof h);
    ht::write_file(path, b);
}

// ---- nothing partial under a file's name ------------------------------------------------

// A run cut short at a chosen write or read leaves nothing under any name it was
// writing (after a kill a hidden temporary at most), every file it finished
// whole, and the next run completes the work instead of taking a cut file for up to date.
TEST(Guard, InterruptedRunsLeaveNoPartialFile)
{
    struct Case {
        const char *what;
        std::vector<std::string> args;
        const char *fault;
        int status;
        std::string err;
    } cases[] = {
        {"f killed in a record", {"f", "a:disk.img", "W"}, "write:3:kill", 128 + 9, ""},
        {"f, a failed write", {"f", "a:disk.img", "W"}, "write:3", 1, ht::cp932(u8"ファイル W.HXI 出力エラー\n")},
        {"f, the disk full", {"f", "a:disk.img", "W"}, "write:3:full", 1, ht::cp932(u8"ディスクが一杯です\n")},
        {"e killed in a file", {"e", "V", "-oout"}, "write:1:kill", 128 + 9, ""},
        {"x, a failed write", {"x", "V", "-oout"}, "write:2", 1, ht::cp932(u8"ファイル out\\SUB\\IN.TXT 出力エラー\n")},
        {"x, a read of the volume fails", {"x", "V", "-oout"}, "read:4", 1, ht::cp932(u8"ファイル V.HXI 入力エラー\n")},
        {"k killed in a volume", {"k", "ARC", "-oout"}, "write:1:kill", 128 + 9, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fixture fx;
        std::string img = fx.img("disk.img", 3, TREE, "-x " + fx.path("exp"));
        fx.vol(img, "V");
        make_arc(fx, "ARC", {"V"});
        fs::create_directories(fx.path("out"));
        ht::Result r = fx.hxi(c.args, {}, {std::string("HXI_FAULT=") + c.fault});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(ht::exists(fx.path("W.HXI")));
        EXPECT_LE(hidden(fx.dir), c.status == 128 + 9 ? 1 : 0);
        for (auto &[name, bytes] : visible(fx.path("out")))
            EXPECT_EQ(bytes, name == "V.HXI" ? ht::read_file(fx.path("V.HXI")) : ht::read_file(fx.path("exp/" + name)))
                << name;
        if (c.args[0] != "f") {
            r = fx.hxi(c.args);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(visible(fx.path("out")).size(), c.args[0] == "k" ? 1u : c.args[0] == "e" ? 3u : 3u);
        }
    }
}

// ---- files that belong to someone else -------------------------------------------------------

// Nothing asks before R writes a drive path or E and X write a file, so only the
// name as written counts: a file that differs in case is left alone.  A hard link
// planted where a file goes keeps its other name's content, time and mode.
TEST(Guard, OthersFilesStayUntouched)
{
    Fixture fx;
    std::string img = fx.img("disk.img", 3, TREE);
    fx.vol(img, "V");
    ASSERT_EQ(ht::mkimg("-m 3 -s 9 -u 20", fx.path("precious.d88")), 0);
    const std::string precious = ht::read_file(fx.path("precious.d88"));
    ht::Result r = fx.hxi({"r", "a:PRECIOUS.D88", "V"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ht::read_file(fx.path("precious.d88")), precious);
    EXPECT_EQ(ht::same_disk(img, fx.path("PRECIOUS.D88")), 0);

    struct Case {
        const char *what;
        std::string link; // where the hard link to the victim is planted
        std::vector<std::string> args;
        std::vector<ht::Step> steps;
    } cases[] = {
        {"e -x", "out/README.TXT", {"e", "V", "-oout", "-x"}, {}},
        {"x into an older link", "out/SUB/IN.TXT", {"x", "V", "-oout"}, {}},
        {"k after the question", "out/V.HXI", {"k", "ARC", "-oout"}, {{ht::cp932(u8"上書きしますか"), "y\r"}}},
        {"f after the question", "W.HXI", {"f", "a:disk.img", "W"}, {{ht::cp932(u8"上書きしますか"), "y\r"}}},
    };
    make_arc(fx, "ARC", {"V"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(fx.path("out"));
        fs::create_directories(fx.path("out/SUB"));
        ht::write_file(fx.path("victim"), "the user's own");
        ASSERT_EQ(chmod(fx.path("victim").c_str(), 0640), 0);
        ht::set_mtime(fx.path("victim"), 1990, 5, 6, 7, 8);
        fs::remove(fx.path(c.link));
        ASSERT_EQ(link(fx.path("victim").c_str(), fx.path(c.link).c_str()), 0);
        struct stat before;
        ASSERT_EQ(stat(fx.path("victim").c_str(), &before), 0);
        r = fx.hxi(c.args, c.steps);
        EXPECT_EQ(r.status, 0) << r.err;
        struct stat after;
        ASSERT_EQ(stat(fx.path("victim").c_str(), &after), 0);
        EXPECT_EQ(ht::read_file(fx.path("victim")), "the user's own");
        EXPECT_EQ(after.st_mtime, before.st_mtime);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_nlink, 1u);
        EXPECT_NE(ht::read_file(fx.path(c.link)), "the user's own");
    }
}

// ---- paths that leave the destination ------------------------------------------------------------

// A member's directory planted as a link (in any case) is never entered; the
// user's -o directory is opened as typed, whatever the names below it hold.
TEST(Guard, NothingOutsideTheDestination)
{
    Fixture fx;
    std::string img = fx.img("disk.img", 3, TREE, "-x " + fx.path("exp"));
    fx.vol(img, "DISK1");
    std::string arc = make_arc(fx, "ARC", {"DISK1"});
    for (const char *name : {"DISK1", "disk1"}) {
        SCOPED_TRACE(name);
        fs::remove_all(fx.path("out"));
        fs::remove_all(fx.path("elsewhere"));
        fs::create_directories(fx.path("out"));
        fs::create_directories(fx.path("elsewhere"));
        fs::create_directory_symlink("../elsewhere", fx.path("out/") + name);
        ht::Result r = fx.hxi({"x", "ARC", "-oout"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, ht::cp932(u8"コピー先ディレクトリ out\\DISK1 が作れません\n"));
        // and where K's volume goes, a link to a file that is not there yet
        fs::create_symlink("../elsewhere/DISK1.HXI", fx.path("out/DISK1.HXI"));
        r = fx.hxi({"k", "ARC", "-oout"}, {{ht::cp932(u8"上書きしますか"), "y\r"}});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(fx.path("out/DISK1.HXI"))));
        EXPECT_TRUE(fs::is_empty(fx.path("elsewhere")));
    }
    fs::remove_all(fx.path("elsewhere"));

    // names in another charset: the typed -o directory as it is, each name from
    // inside converted on its own (an undefined pair 85 5C gets its '_')
    edit_member(arc, sizeof(ArchiveHeader), [](MemberHeader &h) { std::memcpy(h.name, "A\x85\x5C     ", 8); });
    fs::remove_all(fx.path("out"));
    for (const char8_t *dest : {u8"出力", u8"café"}) {
        std::string d(reinterpret_cast<const char *>(dest));
        SCOPED_TRACE(d);
        fs::create_directories(fx.path(d));
        ht::Result r = fx.hxi({"x", "ARC", "-o" + d}, {}, {}, "C.UTF-8");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ht::read_file(fx.path(d + "/A_\\/README.TXT")), ht::read_file(fx.path("exp/README.TXT")));
        r = fx.hxi({"e", "DISK1", "-o" + d}, {}, {}, "C.UTF-8");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ht::read_file(fx.path(d + "/IN.TXT")), ht::read_file(fx.path("exp/SUB/IN.TXT")));
    }
    auto u8s = [](const char8_t *s) { return std::string(reinterpret_cast<const char *>(s)); };
    const std::vector<std::string> top = {"ARC.HXA",         "DISK1.HXI", u8s(u8"café"), "disk.img",
                                          "disk.img.recipe", "exp",       u8s(u8"出力")};
    EXPECT_EQ(ht::names(fx.dir), top);
}

// A stored name with a zero or another control byte is refused before any name
// is built from it: it would be cut into another file's name.
TEST(Guard, ControlBytesInStoredNames)
{
    Fixture fx;
    std::string v = fx.recipe_vol("C", 3, "file A 20\nfile A%00B.TXT 10\nfile README.%00XT 30\nfile %05%01X.TXT 5\n");
    fs::create_directories(fx.path("out"));
    ht::Result r = fx.hxi({"e", v, "-oout"});
    EXPECT_EQ(r.status, 2);
    // the third name's first byte, 0x05, stands for 0xE5 in a directory slot: a raw CP932 lead byte
    EXPECT_EQ(r.err, ht::cp932(u8"ファイル名 A_B.TXT は使えません\nファイル名 README._XT は使えません\nファイル名 ") +
                         "\xE5_X.TXT" + ht::cp932(u8" は使えません\n"));
    EXPECT_EQ(ht::names(fx.path("out")), std::vector<std::string>{"A"});
    EXPECT_EQ(ht::read_file(fx.path("out/A")).size(), 20u);

    std::string arc = make_arc(fx, "ARC", {"C"});
    edit_member(arc, sizeof(ArchiveHeader), [](MemberHeader &h) { std::memcpy(h.name, "A\0/../B ", 8); });
    fs::remove_all(fx.path("out"));
    fs::create_directories(fx.path("out"));
    for (const char *cmd : {"k", "x"}) {
        r = fx.hxi({cmd, "ARC", "-oout"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, ht::cp932(u8"ファイル名 A_/../B は使えません\n"));
        EXPECT_TRUE(fs::is_empty(fx.path("out")));
    }
}

// ---- archives that destroy their own members ----------------------------------------------------

// Complete members past the count are members: every walk takes them (the
// mismatch a data error), and the next append goes after them and corrects the
// count.  A member too short for its volume stops the walk there, and nothing
// is appended to that archive.
TEST(Guard, ArchiveMembersAreNeverLost)
{
    Fixture fx;
    for (const char *v : {"SMALL", "M6", "M5P", "M3"})
        fx.vol(fx.img(std::string(v) + ".img", 5, "file A.TXT 3000\n"), v);
    std::string arc = make_arc(fx, "ARC", {"SMALL", "M6", "M5P"});
    std::string whole = ht::read_file(arc);
    std::string b = whole;
    b[offsetof(ArchiveHeader, count)] = 1;
    ht::write_file(arc, b);
    for (const char *cmd : {"b", "t"}) {
        ht::Result r = fx.hxi({cmd, "ARC"});
        EXPECT_EQ(r.status, 2) << cmd;
        EXPECT_EQ(r.err, ht::cp932(u8"ARC.HXA のメンバー数が合いません\n")) << cmd;
        EXPECT_NE(r.out.find("M5P"), std::string::npos) << cmd;
    }
    ht::Result r = fx.hxi({"a", "ARC", "M3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, ht::cp932(u8"アーカイブ ARC.HXA のメンバー数を訂正しました\n"));
    std::string now = ht::read_file(arc);
    EXPECT_EQ(now[offsetof(ArchiveHeader, count)], 4);
    EXPECT_EQ(now.compare(sizeof(ArchiveHeader), whole.size() - 32 - sizeof(ArchiveHeader), whole,
                          sizeof(ArchiveHeader), whole.size() - 32 - sizeof(ArchiveHeader)),
              0);
    fs::create_directories(fx.path("out"));
    r = fx.hxi({"k", "ARC", "-oout"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char *v : {"SMALL", "M6", "M5P", "M3"})
        EXPECT_EQ(ht::read_file(fx.path("out/") + v + ".HXI"), ht::read_file(fx.path(v) + ".HXI")) << v;

    // M6's size says less than its volume's records hold
    ht::write_file(arc, whole);
    size_t m6 = sizeof(ArchiveHeader) + sizeof(MemberHeader) + ht::read_file(fx.path("SMALL.HXI")).size();
    edit_member(arc, m6, [](MemberHeader &h) { h.size = MEM_MIN; });
    std::string cut = ht::read_file(arc);
    fs::remove_all(fx.path("out"));
    fs::create_directories(fx.path("out"));
    r = fx.hxi({"k", "ARC", "-oout"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, ht::cp932(u8"ARC.HXA は壊れたアーカイブファイルです\n"));
    EXPECT_EQ(ht::names(fx.path("out")), std::vector<std::string>{"SMALL.HXI"});
    for (std::vector<std::string> a : {std::vector<std::string>{"a", "ARC", "M3"}, {"s", "SMALL", "M6", "-oARC"}}) {
        r = fx.hxi(a);
        EXPECT_EQ(r.status, 1) << a[0];
        EXPECT_EQ(ht::read_file(arc), cut) << a[0];
    }
}

} // namespace

namespace {

// ---- names kept apart, with the members past the count and the typed -o ---------------------

// Every member the walk finds claims its name, past the count too; a member
// whose stored name holds a zero is refused and claims none, so the next of
// that name is still ~3 after ~2.  The extracted names are made under the
// typed -o directory, every missing level of it after one question.
TEST(Guard, NamesKeptApartPastTheCount)
{
    Fixture fx;
    for (int i = 1; i <= 4; i++)
        fx.vol(fx.rand_img("d" + std::to_string(i) + ".img", "-m 6 -s " + std::to_string(i) + " -u 20"),
               "D" + std::to_string(i));
    std::string arc = make_arc(fx, "ARC", {"D1", "D2", "D3", "D4"});
    const std::string sound = ht::read_file(arc);
    size_t at = sizeof(ArchiveHeader);
    std::vector<size_t> pos;
    for (int i = 1; i <= 4; i++) {
        pos.push_back(at);
        at += sizeof(MemberHeader) + ht::read_file(fx.path("D" + std::to_string(i) + ".HXI")).size();
    }
    edit_member(arc, pos[1], [](MemberHeader &h) { std::memcpy(h.name, "D1      ", 8); });
    edit_member(arc, pos[2], [](MemberHeader &h) { std::memcpy(h.name, "D1\0Z    ", 8); });
    edit_member(arc, pos[3], [](MemberHeader &h) { std::memcpy(h.name, "D1      ", 8); });
    std::string b = ht::read_file(arc);
    b[offsetof(ArchiveHeader, count)] = 1;
    ht::write_file(arc, b);

    fs::create_directories(fx.path("k"));
    ht::Result r = fx.hxi({"k", "ARC", "-ok"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, ht::cp932(u8"ARC.HXA のメンバー数が合いません\nファイル名 D1~2.HXI を変えました\n"
                               "ファイル名 D1_Z は使えません\nファイル名 D1~3.HXI を変えました\n"));
    EXPECT_EQ(ht::names(fx.path("k")), (std::vector<std::string>{"D1.HXI", "D1~2.HXI", "D1~3.HXI"}));
    EXPECT_TRUE(ht::read_file(fx.path("k/D1~2.HXI")) == ht::read_file(fx.path("D2.HXI")));
    EXPECT_TRUE(ht::read_file(fx.path("k/D1~3.HXI")) == ht::read_file(fx.path("D4.HXI")));
    fs::create_directories(fx.path("x"));
    r = fx.hxi({"x", "ARC", "-ox"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(ht::names(fx.path("x")), (std::vector<std::string>{"D1", "D1~2", "D1~3"}));

    // the typed -o directory, its missing levels made from the bytes typed
    ht::write_file(arc, sound);
    fs::create_directories(fx.path("home"));
    const std::string cafe(reinterpret_cast<const char *>(u8"café"));
    for (const std::string &dest : {cafe + "/new/sub", "~/" + cafe + "/deep"}) {
        SCOPED_TRACE(dest);
        r = fx.hxi({"x", "ARC", "-o" + dest}, {{"(Y/N)", "y\r"}}, {"HOME=" + fx.path("home")}, "C.UTF-8");
        EXPECT_EQ(r.status, 0) << r.err;
        std::string made = dest[0] == '~' ? fx.path("home/" + cafe + "/deep") : fx.path(dest);
        EXPECT_EQ(ht::names(made), (std::vector<std::string>{"D1", "D2", "D3", "D4"}));
    }
}

} // namespace
