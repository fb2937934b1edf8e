// test_archive.cpp -- archives run whole: commands A U K S B, the member loops, option k, damage
//
// Every run goes through the pseudo-terminal harness under LC_ALL=C and TZ=UTC,
// so the texts compared are the CP932 bytes the program prints and the DOS time
// stamps are UTC.  Volumes are made by `hxi f` from the image maker's disks;
// archives by `hxi a`, and damaged ones by changing their bytes here.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/hxafmt.h"
#include "tests/harness.h"
#include "volume/volfmt.h"

namespace {

// A DOS time stamp of a UTC moment: the words a file of that mtime shows.
struct Stamp {
    uint16_t time, date;
};
constexpr Stamp stamp(int y, int mo, int d, int h, int mi, int s)
{
    return {uint16_t((h << 11) | (mi << 5) | (s / 2)), uint16_t(((y - 1980) << 9) | (mo << 5) | d)};
}

time_t mtime(const std::string &path)
{
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mtime;
}

struct Member {
    MemberHeader h{};
    std::string image;
    size_t pos = 0; // of its header
    std::string name() const { return std::string(h.name, MEM_NAME); }
};

struct Arc {
    ArchiveHeader h{};
    std::vector<Member> m;
    size_t end = 0; // position after the last member the count covers
    bool marker = false;
};

// The archive at PATH, walked over its count members (each must be whole).
Arc parse(const std::string &path)
{
    Arc a;
    std::string b = ht::read_file(path);
    EXPECT_GE(b.size(), sizeof a.h);
    if (b.size() < sizeof a.h)
        return a;
    std::memcpy(&a.h, b.data(), sizeof a.h);
    size_t pos = sizeof a.h;
    for (int k = 0; k < a.h.count; k++) {
        Member m;
        EXPECT_LE(pos + sizeof m.h, b.size());
        if (pos + sizeof m.h > b.size())
            return a;
        std::memcpy(&m.h, b.data() + pos, sizeof m.h);
        m.pos = pos;
        EXPECT_LE(pos + sizeof m.h + size_t(m.h.size), b.size());
        m.image = b.substr(pos + sizeof m.h, size_t(m.h.size));
        pos += sizeof m.h + size_t(m.h.size);
        a.m.push_back(m);
    }
    a.end = pos;
    a.marker = b.size() >= pos + 32 && b.substr(pos, 32) == std::string(32, '\0');
    return a;
}

uint8_t sum31(const MemberHeader &h)
{
    unsigned s = 0;
    for (int i = 0; i < 31; i++)
        s += reinterpret_cast<const uint8_t *>(&h)[i];
    return uint8_t(s);
}

// Change the header of member K of the archive at PATH with F, keeping its sum right.
template <class F>
void edit_member(const std::string &path, int k, F f, bool fix_sum = true)
{
    Arc a = parse(path);
    ASSERT_LT(size_t(k), a.m.size());
    MemberHeader h = a.m[size_t(k)].h;
    f(h);
    if (fix_sum)
        h.sum = sum31(h);
    std::string b = ht::read_file(path);
    std::memcpy(&b[a.m[size_t(k)].pos], &h, sizeof h);
    ht::write_file(path, b);
}

void edit_count(const std::string &path, int count)
{
    std::string b = ht::read_file(path);
    int16_t c = int16_t(count);
    std::memcpy(&b[offsetof(ArchiveHeader, count)], &c, 2);
    ht::write_file(path, b);
}

// The first N bytes of the file at PATH (which may be large and sparse).
std::string head_of(const std::string &path, size_t n)
{
    std::string b(n, '\0');
    int fd = open(path.c_str(), O_RDONLY);
    ssize_t r = fd < 0 ? -1 : pread(fd, b.data(), n, 0);
    if (fd >= 0)
        close(fd);
    b.resize(r < 0 ? 0 : size_t(r));
    return b;
}

off_t size_of(const std::string &path)
{
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_size;
}

bool ends_with(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Set archive label line N (1 or 2) of the archive at PATH.
void set_label(const std::string &path, int n, const std::string &text)
{
    std::string b = ht::read_file(path);
    std::string line = text + std::string(40 - text.size(), ' ');
    std::memcpy(&b[offsetof(ArchiveHeader, labels) + size_t(n - 1) * LABEL_LEN], line.data(), 40);
    ht::write_file(path, b);
}

std::string label40(const std::string &text) { return text + std::string(40 - text.size(), ' '); }

int count_of(const std::string &s, const std::string &what)
{
    int n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1))
        n++;
    return n;
}

struct Fixture : ht::Workdir {
    // Volume NAME.HXI (a path below dir is fine) imaged from a mkimg disk of MK.
    std::string vol(const std::string &name, const std::string &mk) const
    {
        std::string im = img(name + ".img", mk);
        ht::Result r = hxi({"f", "a:" + im, name});
        EXPECT_EQ(r.status, 0) << r.err;
        return path(name + ".HXI");
    }

    // Archive NAME.HXA of the volumes VOLS (words as given to A), no label lines.
    std::string make_arc(const std::string &name, const std::vector<std::string> &vols) const
    {
        std::vector<std::string> a = {"a", name, "-a0"};
        a.insert(a.end(), vols.begin(), vols.end());
        ht::Result r = hxi(a);
        EXPECT_EQ(r.status, 0) << r.err;
        return path(name + ".HXA");
    }

    // Names of the files in dir whose name begins with '.': hidden leftovers.
    std::vector<std::string> hidden() const
    {
        std::vector<std::string> out;
        for (auto &e : std::filesystem::directory_iterator(dir)) {
            std::string n = e.path().filename().string();
            if (n[0] == '.')
                out.push_back(n);
        }
        return out;
    }
};

const std::string SMALL = "-m 6 -s 1 -u 30"; // an 8-inch disk: a volume of a few KB
const std::string SMALL2 = "-m 6 -s 2 -u 20";
const std::string SMALL3 = "-m 6 -s 3 -u 10";
const std::string W = ht::cp932(u8"準備が出来たら"); // the end of every disk prompt

// ---- the format and command A ------------------------------------------------------

TEST(ArchiveAdd, NoNamesGivesHeaderAndEndMarker)
{
    Fixture fx;
    ht::Result r = fx.hxi({"a", "ARC", "-a0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Creating HXA:ARC.HXA\n");
    std::string b = ht::read_file(fx.path("ARC.HXA"));
    ASSERT_EQ(b.size(), 160u);
    std::string want = "HXA_FILE0010" + label40("") + '\0' + label40("") + '\0' + std::string(2, '\0') +
                       std::string(32, '\0') + std::string(32, '\0');
    EXPECT_EQ(b, want);
    EXPECT_TRUE(fx.hidden().empty());
}

// The label lines of a new archive are asked before anything is made.
TEST(ArchiveAdd, LabelLinesOfANewArchive)
{
    struct Case {
        std::vector<std::string> opts;
        std::vector<ht::Step> steps;
        std::string line1, line2;
    } cases[] = {
        {{}, {{" 1:", "FIRST\r"}}, "FIRST", ""},
        {{"-a2"}, {{" 1:", "ONE\r"}, {" 2:", "TWO\r"}}, "ONE", "TWO"},
        {{"-a2"}, {{" 1:", "\r"}}, "", ""},
        {{}, {{" 1:", "\x1b"}}, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line1 + "/" + c.line2);
        Fixture fx;
        std::vector<std::string> a = {"a", "ARC"};
        a.insert(a.end(), c.opts.begin(), c.opts.end());
        ht::Result r = fx.hxi(a, c.steps);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.rfind(ht::cp932(u8"Creating HXA:ARC.HXA\nＨＸＡラベルを入力してください\n"), 0), 0u) << r.out;
        Arc arc = parse(fx.path("ARC.HXA"));
        EXPECT_EQ(std::string(arc.h.labels, 41), label40(c.line1) + '\0');
        EXPECT_EQ(std::string(arc.h.labels + 41, 41), label40(c.line2) + '\0');
    }
}

// A member is a byte-exact copy of its volume file, with the file's own time;
// a later A appends behind the members the count covers.
TEST(ArchiveAdd, MembersAndAppending)
{
    Fixture fx;
    std::string v1 = fx.vol("V1", SMALL), v2 = fx.vol("V2", SMALL2), v3 = fx.vol("V3", SMALL3);
    ht::set_mtime(v1, 2001, 2, 3, 4, 5, 6);
    ht::Result r = fx.hxi({"a", "ARC", "-a0", "V1", "MISSING"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Creating HXA:ARC.HXA\nFile : V1.HXI\nFile : MISSING.HXI\n");
    EXPECT_EQ(r.err, ht::cp932(u8"MISSING.HXI:一致するファイルがありません\n"));
    Arc a = parse(fx.path("ARC.HXA"));
    ASSERT_EQ(a.h.count, 1);
    EXPECT_FALSE(a.marker) << "the run ended before its end marker";
    EXPECT_EQ(a.m[0].image, ht::read_file(v1));
    EXPECT_EQ(a.m[0].name(), "V1      ");
    EXPECT_EQ(a.m[0].h.status, ' ');
    EXPECT_EQ(int(a.m[0].h.time), stamp(2001, 2, 3, 4, 5, 6).time);
    EXPECT_EQ(int(a.m[0].h.date), stamp(2001, 2, 3, 4, 5, 6).date);
    EXPECT_EQ(a.m[0].h.sum, sum31(a.m[0].h));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(a.m[0].h.reserved), 14), std::string(14, '\0'));

    r = fx.hxi({"a", "ARC", "V2", "V3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Updating HXA:ARC.HXA\nFile : V2.HXI\nFile : V3.HXI\n");
    a = parse(fx.path("ARC.HXA"));
    ASSERT_EQ(a.h.count, 3);
    EXPECT_EQ(a.m[1].image, ht::read_file(v2));
    EXPECT_EQ(a.m[2].image, ht::read_file(v3));
    EXPECT_TRUE(a.marker);
    EXPECT_EQ(ht::read_file(fx.path("ARC.HXA")).size(), a.end + 32);
}

// The member name is the file name without its directory and extension (the last
// '.'), upper case, cut to 8 bytes; a double-byte character cut in half leaves a blank.
TEST(ArchiveAdd, MemberNameFromTheFileName)
{
    Fixture fx;
    std::string v = fx.vol("V", SMALL);
    std::filesystem::create_directories(fx.path("sub"));
    const std::string A4 = ht::cp932(u8"あいうえ"), X = ht::cp932(u8"あいう");
    struct Case {
        std::string file; // the volume's file name
        std::string word; // as given to A
        std::string name; // the member name
    } cases[] = {
        {"sub/DISK1.HXI", "C:" + fx.path("sub/DISK1"), "DISK1   "},
        {"game.disk2.hxi", "game.disk2.hxi", "GAME.DIS"},
        {"sub/lower.HXI", "sub/lower", "LOWER   "},
        {A4 + ".HXI", A4, A4},
        {"x" + A4 + ".HXI", "x" + A4, "X" + X + " "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        std::filesystem::copy_file(v, fx.path(c.file), std::filesystem::copy_options::overwrite_existing);
        std::filesystem::remove(fx.path("ARC.HXA"));
        ht::Result r = fx.hxi({"a", "ARC", "-a0", c.word});
        ASSERT_EQ(r.status, 0) << r.err;
        Arc a = parse(fx.path("ARC.HXA"));
        ASSERT_EQ(a.m.size(), 1u);
        EXPECT_EQ(a.m[0].name(), c.name);
        EXPECT_EQ(a.m[0].image, ht::read_file(v));
    }
}

// What A refuses before it writes a member: nothing of the archive changes.
TEST(ArchiveAdd, Refusals)
{
    Fixture fx;
    fx.vol("V", SMALL);
    std::string arc = fx.make_arc("ARC", {"V"});
    ht::write_file(fx.path("SHORT.HXI"), "VOL_FILE" + std::string(0x5F0, 'x'));
    ht::write_file(fx.path("JUNK.HXI"), "not a volume file at all");
    symlink("ARC.HXA", fx.path("LINK.HXI").c_str());
    struct Case {
        std::string word;
        std::string err;
    } cases[] = {
        {"SHORT", ht::cp932(u8"SHORT.HXI はボリュームファイルではありません\n")},
        {"JUNK", ht::cp932(u8"ファイル JUNK.HXI がオープンできません\n")},
        {"ARC.HXA", ht::cp932(u8"ファイル ARC.HXA は使用中です\n")},
        {"LINK", ht::cp932(u8"ファイル LINK.HXI は使用中です\n")},
        {"NOFILE", ht::cp932(u8"NOFILE.HXI:一致するファイルがありません\n")},
    };
    std::string before = ht::read_file(arc);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        ht::Result r = fx.hxi({"a", "ARC", c.word});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(ht::read_file(arc), before);
    }
    // the same file given after a sound one: refused before the first member too
    ht::Result r = fx.hxi({"a", "ARC", "V", "LINK"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ht::read_file(arc), before);
}

// A volume file that yields fewer bytes than its size is not counted; the next A
// writes over what it left.
TEST(ArchiveAdd, ShortReadIsNotCounted)
{
    Fixture fx;
    std::string v = fx.vol("V", SMALL), v2 = fx.vol("V2", SMALL2);
    // reads: the volume's magic, then its first piece
    ht::Result r = fx.hxi({"a", "ARC", "-a0", "V"}, {}, {"HXI_FAULT=read:2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, ht::cp932(u8"ファイル V.HXI 入力エラー\n"));
    EXPECT_EQ(parse(fx.path("ARC.HXA")).h.count, 0);
    r = fx.hxi({"a", "ARC", "V2"});
    ASSERT_EQ(r.status, 0) << r.err;
    Arc a = parse(fx.path("ARC.HXA"));
    ASSERT_EQ(a.h.count, 1);
    EXPECT_EQ(a.m[0].image, ht::read_file(v2));
    EXPECT_EQ(a.m[0].pos, sizeof(ArchiveHeader));
}

// Positions are signed 32-bit: an append that would pass 2^31 - 1 bytes is refused.
TEST(ArchiveAdd, SizeLimit)
{
    Fixture fx;
    std::string v = fx.vol("V", SMALL);
    std::string arc = fx.make_arc("ARC", {"V"});
    // member 1 grows (sparse) to leave less room than the volume V needs
    int32_t big = HXA_MAX - 128 - 32 - 32 - 1000;
    edit_member(arc, 0, [&](MemberHeader &h) { h.size = big; });
    off_t len = off_t(128 + 32) + big;
    ASSERT_EQ(truncate(arc.c_str(), len), 0);
    std::string before = head_of(arc, 4096);
    ht::Result r = fx.hxi({"a", "ARC", "V"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, ht::cp932(u8"ARC.HXA はこれ以上大きくできません\n"));
    EXPECT_EQ(head_of(arc, 4096), before);
    EXPECT_EQ(size_of(arc), len);

    std::string im = fx.img("u.img", SMALL);
    r = fx.hxi({"u", "a:" + im, "ARC"}, {{"Disk NAME : ", "\r"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ends_with(r.err, ht::cp932(u8"ARC.HXA はこれ以上大きくできません\n"))) << r.err;
    EXPECT_EQ(r.out.find("diskett"), std::string::npos) << "refused before imaging";
    EXPECT_EQ(head_of(arc, 4096), before);
    truncate(arc.c_str(), 0);
}

// A second writer waits for nobody: it is refused while another run holds the archive.
TEST(ArchiveAdd, LockedArchiveIsRefused)
{
    Fixture fx;
    fx.vol("V", SMALL);
    std::string arc = fx.make_arc("ARC", {"V"});
    std::string before = ht::read_file(arc);
    int fd = open(arc.c_str(), O_RDONLY);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    for (std::vector<std::string> a :
         {std::vector<std::string>{"a", "ARC", "V"}, {"s", "ARC", "V", "-oARC"}, {"i", "ARC"}}) {
        SCOPED_TRACE(a[0]);
        ht::Result r = fx.hxi(a);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, ht::cp932(u8"ファイル ARC.HXA は使用中です\n"));
    }
    close(fd);
    EXPECT_EQ(ht::read_file(arc), before);
}

// A new archive appears under its name only when complete, and never over a file
// that appeared while the labels were asked for.
TEST(ArchiveAdd, NewArchiveNeverReplacesAFile)
{
    Fixture fx;
    fx.vol("V", SMALL);
    ht::Step s{" 1:", "\r"};
    s.before = [&] { ht::write_file(fx.path("ARC.HXA"), "made meanwhile"); };
    ht::Result r = fx.hxi({"a", "ARC", "V"}, {s});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, ht::cp932(u8"ファイル ARC.HXA は使用中です\n"));
    EXPECT_EQ(ht::read_file(fx.path("ARC.HXA")), "made meanwhile");
    EXPECT_TRUE(fx.hidden().empty());

    // a fault while the header is written leaves no archive and no hidden file
    std::filesystem::remove(fx.path("ARC.HXA"));
    r = fx.hxi({"a", "ARC", "-a0", "V"}, {}, {"HXI_FAULT=write:1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(ht::exists(fx.path("ARC.HXA")));
    EXPECT_TRUE(fx.hidden().empty());
}

// ---- command U ----------------------------------------------------------------------------

// Disk after disk: the default names DISK1, DISK2 ..., a typed name, the zero
// header that ends the archive at the last prompt.
TEST(ArchiveDisk, DiskAfterDisk)
{
    Fixture fx;
    std::string im = fx.img("d.img", SMALL);
    ht::Result r = fx.hxi({"u", "a:" + im, "ARC", "-a0"},
                          {{"Disk NAME : ", "\r"}, {"Disk NAME : ", "\b\b\b\b\bmine\r"}, {"Disk NAME : ", "\x1b"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_of(r.out, "Disk NAME : DISK"), 3) << r.out;
    EXPECT_NE(r.out.find("Disk NAME : DISK2"), std::string::npos);
    const std::string IN = ht::cp932(u8"入力ディスクを A: に挿入してください\n");
    EXPECT_EQ(r.err, IN + IN + IN + ht::cp932(u8"処理を終了します\n"));

    fx.hxi({"f", "a:" + im, "REF"});
    std::string ref = ht::read_file(fx.path("REF.HXI"));
    Arc a = parse(fx.path("ARC.HXA"));
    ASSERT_EQ(a.h.count, 2);
    EXPECT_EQ(a.m[0].name(), "DISK1   ");
    EXPECT_EQ(a.m[1].name(), "MINE    ");
    for (const Member &m : a.m) {
        EXPECT_EQ(m.image, ref);
        EXPECT_EQ(m.h.sum, sum31(m.h));
        EXPECT_GT(int(m.h.date), stamp(2020, 1, 1, 0, 0, 0).date) << "the moment of imaging";
    }
    EXPECT_TRUE(a.marker);
    EXPECT_EQ(ht::read_file(fx.path("ARC.HXA")).size(), a.end + 32);
}

TEST(ArchiveDisk, EndedAtTheFirstPromptAndNextDefault)
{
    Fixture fx;
    std::string im = fx.img("d.img", SMALL);
    ht::Result r = fx.hxi({"u", "a:" + im, "ARC", "-a0"}, {{"Disk NAME : ", "\x1b"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ht::read_file(fx.path("ARC.HXA")).size(), 160u);

    // on an archive of five members the offer is DISK6; its end marker stays
    fx.vol("V", SMALL);
    std::string five = fx.make_arc("FIVE", {"V", "V", "V", "V", "V"});
    std::string before = ht::read_file(five);
    r = fx.hxi({"u", "a:" + im, "FIVE"}, {{"Disk NAME : ", "\x1b"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Disk NAME : DISK6"), std::string::npos) << r.out;
    EXPECT_EQ(ht::read_file(five), before);
}

TEST(ArchiveDisk, VerifyAndRefusals)
{
    Fixture fx;
    std::string im = fx.img("d.img", SMALL);
    ht::Result r = fx.hxi({"u", "a:" + im, "ARC", "-a0", "-v"}, {{"Disk NAME : ", "\r"}, {"Disk NAME : ", "\x1b"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" TRK   0 Verify     \r"), std::string::npos);
    EXPECT_EQ(r.out.find("VERIFY Error"), std::string::npos);
    EXPECT_EQ(parse(fx.path("ARC.HXA")).h.count, 1);

    // the archive is the drive's image, by its name or through a link
    symlink("ARC.HXA", fx.path("link.img").c_str());
    std::string before = ht::read_file(fx.path("ARC.HXA"));
    for (const char *drive : {"a:ARC.HXA", "a:link.img"}) {
        r = fx.hxi({"u", drive, "ARC"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, ht::cp932(u8"ファイル ARC.HXA は使用中のドライブイメージです\n"));
        EXPECT_EQ(ht::read_file(fx.path("ARC.HXA")), before);
    }
}

// ---- command K ----------------------------------------------------------------------------

// An archive of members DISK1, DISK12, ABC, made from volumes in src/.
struct Three : Fixture {
    std::string v1, v12, vabc;
    std::string arc;
    Three()
    {
        std::filesystem::create_directories(path("src"));
        v1 = vol("src/DISK1", SMALL);
        v12 = vol("src/DISK12", SMALL2);
        vabc = vol("src/ABC", SMALL3);
        ht::set_mtime(v1, 1999, 12, 31, 23, 59, 58);
        ht::set_mtime(v12, 2003, 4, 5, 6, 7, 8);
        ht::set_mtime(vabc, 2010, 10, 10, 10, 10, 10);
        arc = make_arc("ARC", {"src/DISK1", "src/DISK12", "src/ABC"});
    }
};

TEST(ArchiveExtract, MasksOutputPathAndTimes)
{
    const std::string T = "  TYPE:1S (8inch)  ";
    struct Case {
        std::vector<std::string> words;
        std::string out; // the directory the files land in
        std::vector<std::string> want;
        std::string report;
    } cases[] = {
        {{"DISK?", "A*"},
         "",
         {"DISK1", "ABC"},
         "Disk:DISK1   " + T + "\nDisk:DISK12  " + T + "Skipped\nDisk:ABC     " + T + "\n"},
        {{"-oOUT"},
         "OUT",
         {"DISK1", "DISK12", "ABC"},
         "Disk:DISK1   " + T + "\nDisk:DISK12  " + T + "\nDisk:ABC     " + T + "\n"},
        {{"disk12", "-oOUT/"},
         "OUT",
         {"DISK12"},
         "Disk:DISK1   " + T + "Skipped\nDisk:DISK12  " + T + "\nDisk:ABC     " + T + "Skipped\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words[0]);
        Three fx;
        std::filesystem::create_directories(fx.path("OUT"));
        std::vector<std::string> a = {"k", "ARC"};
        a.insert(a.end(), c.words.begin(), c.words.end());
        ht::Result r = fx.hxi(a);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.report);
        EXPECT_EQ(r.err, "");
        for (const std::string &n : {std::string("DISK1"), std::string("DISK12"), std::string("ABC")}) {
            std::string got = fx.path((c.out.empty() ? "" : c.out + "/") + n + ".HXI");
            bool want = std::find(c.want.begin(), c.want.end(), n) != c.want.end();
            ASSERT_EQ(ht::exists(got), want) << n;
            if (want) {
                EXPECT_EQ(ht::read_file(got), ht::read_file(fx.path("src/" + n + ".HXI")));
                EXPECT_EQ(mtime(got), mtime(fx.path("src/" + n + ".HXI")) / 2 * 2) << n;
            }
        }
    }
}

TEST(ArchiveExtract, OverwriteQuestion)
{
    for (const char *answer : {"n\r", "y\r", "\x1b"}) {
        SCOPED_TRACE(answer);
        Three fx;
        ht::write_file(fx.path("ABC.HXI"), "old");
        ht::Result r = fx.hxi({"k", "ARC", "ABC"}, {{ht::cp932(u8"上書きしますか（Y/N）"), answer}});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, ht::cp932(u8"FILE ABC.HXI は存在します上書きしますか（Y/N）"));
        bool replaced = answer[0] == 'y';
        EXPECT_EQ(ht::read_file(fx.path("ABC.HXI")), replaced ? ht::read_file(fx.vabc) : "old");
    }
}

// Member names are data: none leads out of the output directory.
TEST(ArchiveExtract, MemberNamesAreNoPaths)
{
    struct Case {
        std::string name;
        std::string shown;
    } cases[] = {
        {"..\\..\\AB", "..\\..\\AB"}, {"../../AB", "../../AB"}, {".       ", "."}, {"        ", ""},
        {"A\nB     ", "A_B"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        Three fx;
        edit_member(fx.arc, 1, [&](MemberHeader &h) { std::memcpy(h.name, c.name.data(), 8); });
        std::filesystem::create_directories(fx.path("o/p/q"));
        ht::Result r = fx.hxi({"k", "ARC", "-oo/p/q"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, ht::cp932(u8"ファイル名 ") + c.shown + ht::cp932(u8" は使えません\n"));
        std::vector<std::string> made;
        for (auto &e : std::filesystem::recursive_directory_iterator(fx.path("o")))
            if (e.is_regular_file())
                made.push_back(e.path().string());
        std::sort(made.begin(), made.end());
        EXPECT_EQ(made, (std::vector<std::string>{fx.path("o/p/q/ABC.HXI"), fx.path("o/p/q/DISK1.HXI")}));
        EXPECT_FALSE(ht::exists(fx.path("AB.HXI")));
        EXPECT_FALSE(ht::exists(fx.path("o/AB.HXI")));
    }
}

// K failures that skip one member: the others are extracted, exit code 2.
TEST(ArchiveExtract, SkippedMembers)
{
    Three fx;
    // the archive itself is the file K would write
    std::filesystem::copy_file(fx.arc, fx.path("DISK1.HXI"));
    std::string before = ht::read_file(fx.path("DISK1.HXI"));
    ht::Result r = fx.hxi({"k", "DISK1.HXI"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, ht::cp932(u8"ファイル DISK1.HXI は使用中です\n"));
    EXPECT_EQ(ht::read_file(fx.path("DISK1.HXI")), before);
    EXPECT_EQ(ht::read_file(fx.path("ABC.HXI")), ht::read_file(fx.vabc));

    // a read failure in the first member: its partial file goes (reads: the
    // header, then per member its header, volume header and track table (once:
    // the walk's check of its size reads them, the loop's type takes them),
    // pieces)
    Three f2;
    std::filesystem::create_directories(f2.path("OUT"));
    r = f2.hxi({"k", "ARC", "-oOUT"}, {}, {"HXI_FAULT=read:7"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, ht::cp932(u8"ファイル ARC.HXA 入力エラー\n"));
    EXPECT_EQ(ht::names(f2.path("OUT")), (std::vector<std::string>{"ABC.HXI", "DISK12.HXI"}));
    EXPECT_EQ(ht::read_file(f2.path("OUT/DISK12.HXI")), ht::read_file(f2.v12));

    // a file that cannot be created
    Three f3;
    std::filesystem::create_directories(f3.path("DISK12.HXI"));
    r = f3.hxi({"k", "ARC"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, ht::cp932(u8"ファイル DISK12.HXI がオープンできません\n"));
    EXPECT_EQ(ht::read_file(f3.path("ABC.HXI")), ht::read_file(f3.vabc));
}

// A member's date out of range gives the file the nearest valid time.
TEST(ArchiveExtract, OutOfRangeStampTakesTheNearestValidTime)
{
    Three fx;
    edit_member(fx.arc, 2, [](MemberHeader &h) {
        h.date = uint16_t((20 << 9) | (13 << 5) | 31);  // 2000, month 13, day 31
        h.time = uint16_t((25 << 11) | (61 << 5) | 30); // 25:61:60
    });
    ht::Result r = fx.hxi({"k", "ARC", "ABC"});
    ASSERT_EQ(r.status, 0) << r.err;
    struct tm tm {};
    tm.tm_year = 100;
    tm.tm_mon = 11;
    tm.tm_mday = 31;
    tm.tm_hour = 23;
    tm.tm_min = 59;
    tm.tm_sec = 58;
    EXPECT_EQ(mtime(fx.path("ABC.HXI")), timegm(&tm));
}

// ---- command S ----------------------------------------------------------------------------

TEST(ArchiveReseq, NamesOrderAndTargets)
{
    struct Case {
        const char *title;
        std::vector<std::string> words;
        bool existing; // the target holds a member of its own first
        std::vector<std::string> want;
        int status;
        std::string err;
    } cases[] = {
        {"order", {"ABC", "DISK1"}, false, {"ABC     ", "DISK1   "}, 0, ""},
        {"twice, lower case", {"disk12", "DISK12"}, false, {"DISK12  ", "DISK12  "}, 0, ""},
        {"missing and a wildcard",
         {"NONE", "DISK*", "ABC"},
         false,
         {"ABC     "},
         2,
         ht::cp932(u8"NONE:一致するファイルがありません\nDISK*:一致するファイルがありません\n")},
        {"existing target", {"DISK1"}, true, {"OWN     ", "DISK1   "}, 0, ""},
        {"no name", {}, false, {}, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        Three fx;
        set_label(fx.arc, 1, "SOURCE LABEL");
        if (c.existing) {
            std::filesystem::copy_file(fx.v1, fx.path("OWN.HXI"));
            ht::Result q = fx.hxi({"a", "NEW", "OWN"}, {{" 1:", "TARGET LABEL\r"}});
            ASSERT_EQ(q.status, 0) << q.err;
        }
        std::vector<std::string> a = {"s", "ARC"};
        a.insert(a.end(), c.words.begin(), c.words.end());
        a.push_back("-oNEW");
        ht::Result r = fx.hxi(a);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out.rfind(c.existing ? "Updating HXA:NEW.HXA\n" : "Creating HXA:NEW.HXA\n", 0), 0u) << r.out;
        Arc src = parse(fx.arc), dst = parse(fx.path("NEW.HXA"));
        ASSERT_EQ(dst.m.size(), c.want.size());
        for (size_t k = 0; k < c.want.size(); k++) {
            EXPECT_EQ(dst.m[k].name(), c.want[k]);
            for (const Member &m : src.m)
                if (m.name() == c.want[k]) {
                    EXPECT_EQ(std::memcmp(&m.h, &dst.m[k].h, 32), 0);
                    EXPECT_EQ(m.image, dst.m[k].image);
                }
        }
        EXPECT_TRUE(dst.marker);
        std::string want_label = c.existing ? "TARGET LABEL" : c.want.empty() ? "" : "SOURCE LABEL";
        EXPECT_EQ(std::string(dst.h.labels, 40), label40(want_label));
    }
}

// S may append to its own source: the copies go behind what it reads.
TEST(ArchiveReseq, TargetIsTheSource)
{
    Three fx;
    Arc before = parse(fx.arc);
    ht::Result r = fx.hxi({"s", "ARC", "ABC", "DISK1", "-oARC.HXA"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Updating HXA:ARC.HXA\nFile : ABC     \nFile : DISK1   \n");
    Arc a = parse(fx.arc);
    ASSERT_EQ(a.h.count, 5);
    for (int k = 0; k < 3; k++)
        EXPECT_EQ(a.m[k].image, before.m[k].image);
    EXPECT_EQ(a.m[3].image, before.m[2].image);
    EXPECT_EQ(a.m[4].image, before.m[0].image);
    EXPECT_TRUE(a.marker);

    r = fx.hxi({"s", "ARC", "ABC"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, ht::cp932(u8"ファイルを指定してください\n"));
}

// ---- command B -------------------------------------------------------------------------------

struct Listing : Fixture {
    Listing()
    {
        // V1: label lines 1 and 3; V2: the disk's label only; V3: nothing
        std::string v1 = vol("V1", SMALL), v2 = vol("V2", "-m 5 -s 2 -u 20"), v3 = vol("V3", "-m 3 -s 3 -L ''");
        std::string b = ht::read_file(v1);
        std::memcpy(&b[0x3C], "LINE ONE", 8);
        std::memcpy(&b[0x3C + 82], "LINE THREE", 10);
        ht::write_file(v1, b);
        std::filesystem::create_directories(path("sub"));
        std::filesystem::copy_file(v3, path("sub/S1.HXI"));
        ht::write_file(path("NOTES.HXT"), "notes");
        ht::Result r = hxi({"a", "ARC", "-a2", "V1", "V2"}, {{" 1:", "ARC LINE 1\r"}, {" 2:", "ARC LINE 2\r"}});
        EXPECT_EQ(r.status, 0) << r.err;
        ht::set_mtime(v1, 2001, 1, 2, 3, 4, 0);
        ht::set_mtime(v2, 2002, 2, 3, 4, 5, 0);
        ht::set_mtime(v3, 2003, 3, 4, 5, 6, 0);
        ht::set_mtime(path("sub/S1.HXI"), 2004, 4, 5, 6, 7, 0);
        ht::set_mtime(path("ARC.HXA"), 2005, 5, 6, 7, 8, 0);
    }
};

const std::string HEADING = "  NAME       Type        Created                        LABEL\n"
                            "========  ==========  ==============  ========================================\n";

TEST(ArchiveList, LinesOfArchivesMembersAndVolumes)
{
    Listing fx;
    Arc a = parse(fx.path("ARC.HXA"));
    // the members carry the volumes' times from when they were added
    char m1[16], m2[16];
    auto dt = [](const MemberHeader &h, char *out) {
        std::snprintf(out, 16, "%02d-%02d-%02d %02d:%02d", ((h.date >> 9) + 80) % 100, (h.date >> 5) & 15, h.date & 31,
                      h.time >> 11, (h.time >> 5) & 63);
    };
    dt(a.m[0].h, m1);
    dt(a.m[1].h, m2);
    const std::string pad(38, ' ');
    std::string arc_line = "ARC       HXA File    05-05-06 07:08  " + label40("ARC LINE 1") + "\n";
    std::string mem1 = std::string(" V1       1S (8inch)  ") + m1 + "  " + label40("LINE ONE") + "\n";
    std::string mem2 = std::string(" V2       2D (360K)   ") + m2 + "  Volume LABEL : HXI-TEST    \n";
    std::string v1 = "V1        1S (8inch)  01-01-02 03:04  " + label40("LINE ONE") + "\n";
    std::string v2 = "V2        2D (360K)   02-02-03 04:05  Volume LABEL : HXI-TEST    \n";
    std::string v3 = "V3        2DD(720K)   03-03-04 05:06\n";
    struct Case {
        std::vector<std::string> words;
        std::string want;
        std::string err = ""; // a mask that listed nothing: named after the listing, exit code 2
    } cases[] = {
        {{}, arc_line + mem1 + mem2 + v1 + v2 + v3},
        {{"-l3"}, arc_line + mem1 + mem2 + v1 + v2 + v3},
        {{"-a2", "ARC"}, arc_line + pad + label40("ARC LINE 2") + "\n" + mem1 + mem2},
        {{"-a1", "ARC"}, arc_line + mem1 + mem2},
        {{"sub/*.HXI"}, "S1        2DD(720K)   04-04-05 06:07\n"},
        {{"V?.HXI", "NOTHING"}, v1 + v2 + v3, ht::cp932(u8"NOTHING:一致するファイルがありません\n")},
        {{"*.*"}, arc_line + mem1 + mem2 + v1 + v2 + v3},
        {{"NOTES.*"}, "", ht::cp932(u8"NOTES.*:一致するファイルがありません\n")}, // only a file B does not list
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words.empty() ? "" : c.words[0]);
        std::vector<std::string> w = {"b"};
        w.insert(w.end(), c.words.begin(), c.words.end());
        ht::Result r = fx.hxi(w);
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 2) << r.err;
        EXPECT_EQ(r.out, HEADING + c.want);
        EXPECT_EQ(r.err, c.err);
    }
}

// Further label lines of a volume: with -l3 lines 2 and 3 until the first blank one.
TEST(ArchiveList, FurtherLabelLines)
{
    Fixture fx;
    std::string v = fx.vol("V", SMALL);
    std::string b = ht::read_file(v);
    for (int n = 0; n < 3; n++)
        b[0x3C + 41 * n] = char('A' + n);
    ht::write_file(v, b);
    ht::set_mtime(v, 2001, 1, 2, 3, 4, 0);
    const std::string pad(38, ' ');
    ht::Result r = fx.hxi({"b", "-l3"});
    EXPECT_EQ(r.out, HEADING + "V         1S (8inch)  01-01-02 03:04  " + label40("A") + "\n" + pad + label40("B") +
                         "\n" + pad + label40("C") + "\n");
    r = fx.hxi({"b", "-l2"});
    EXPECT_EQ(r.out,
              HEADING + "V         1S (8inch)  01-01-02 03:04  " + label40("A") + "\n" + pad + label40("B") + "\n");
}

// A file or member B cannot show is reported, and the listing goes on (exit code 2).
TEST(ArchiveList, DamagedEntriesAreSkipped)
{
    Listing fx;
    ht::write_file(fx.path("BAD.HXI"), std::string(2000, 'x'));
    std::string b = ht::read_file(fx.path("ARC.HXA"));
    Arc a = parse(fx.path("ARC.HXA"));
    b[a.m[1].pos + 32 + offsetof(VolumeHeader, media)] = 7;
    ht::write_file(fx.path("ARC.HXA"), b);
    ht::Result r = fx.hxi({"b"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, ht::cp932(u8"BAD.HXI はボリュームファイルではありません\n"));
    EXPECT_NE(r.out.find(" V2       ??????????  "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nV3        2DD(720K) "), std::string::npos) << r.out;
}

// ---- the member loops of R T V and option k --------------------------------------------------

// T takes every member, masks or not; a CRC error in one is reported and ends with 2.
TEST(ArchiveLoops, TestEveryMember)
{
    Three fx;
    ht::Result r = fx.hxi({"t", "ARC", "ABC"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("FILE:DISK1       FDD type:1S (8inch)\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nFILE:DISK12      FDD type:"), std::string::npos);
    EXPECT_NE(r.out.find("\nFILE:ABC         FDD type:"), std::string::npos);

    // a packed record of the second member with one changed byte
    Arc a = parse(fx.arc);
    TrackTable t;
    std::memcpy(&t, a.m[1].image.data() + 0x100, sizeof t);
    int k = 0;
    while (t.t[k].kind != 2)
        k++;
    std::string b = ht::read_file(fx.arc);
    b[a.m[1].pos + 32 + t.t[k].offset + 3] ^= 0x10;
    ht::write_file(fx.arc, b);
    r = fx.hxi({"t", "ARC", "-d"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(count_of(r.out, "CRC2 ERROR"), 1) << r.out;
    EXPECT_NE(r.out.find("\nFILE:ABC "), std::string::npos) << "the walk goes on";
}

TEST(ArchiveLoops, VerifyEveryMember)
{
    Fixture fx;
    std::string im = fx.img("d.img", SMALL);
    fx.vol("D", SMALL);
    fx.make_arc("ARC", {"D", "D"});
    const std::string CHK =
        ht::cp932(u8"チェックするディスクを A: に挿入してください\n準備が出来たら何かキーを押してください\n");
    ht::Result r = fx.hxi({"v", "a:" + im, "ARC"}, {{W, "x"}, {W, "\x1b"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, CHK + CHK);
    EXPECT_EQ(r.out.rfind("Disk:D         FILE:D           FDD type:1S (8inch)\n", 0), 0u) << r.out;
    EXPECT_EQ(count_of(r.out, "Verify"), 1);
    EXPECT_EQ(count_of(r.out, "ERROR"), 0);

    // option k: the first chosen member at once, the next after its prompt
    r = fx.hxi({"v", "a:" + im, "ARC", "-kD"}, {{W, "x"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_of(r.out, "Disk:D         TYPE:1S (8inch)\n"), 2);
    EXPECT_EQ(count_of(r.out, "Verify"), 2);
    EXPECT_EQ(r.err, CHK);

    // a disk that differs: ERROR rows, exit code 2
    std::string disk = ht::read_file(im);
    for (size_t at = 3328 * 5; at < disk.size(); at += 512)
        disk[at] ^= 0x55;
    ht::write_file(im, disk);
    r = fx.hxi({"v", "a:" + im, "ARC", "-kD"}, {{W, "x"}});
    EXPECT_EQ(r.status, 2);
}

// An archive ARC of members of two media: M8 (8-inch, imaged from src6) and
// M360 (360 KB, from src2).
struct TwoMedia : Fixture {
    std::string src2 = img("s2.img", "-m 5 -s 4 -u 30"), src6 = img("s6.img", SMALL);
    TwoMedia()
    {
        hxi({"f", "a:" + src2, "M360"});
        hxi({"f", "a:" + src6, "M8"});
        make_arc("ARC", {"M8", "M360"});
    }
};

// R asks for each chosen member's disk; a disk of another medium is reported and
// asked for again.
TEST(ArchiveLoops, RestoreEveryChosenMember)
{
    TwoMedia fx;
    const std::string &src2 = fx.src2;
    std::string drive = fx.img("drive.img", "-m 6 -b");
    std::string blank360 = fx.img("b360.img", "-m 5 -b");
    const std::string OUT =
        ht::cp932(u8"出力ディスクを A: に挿入してください\n準備が出来たら何かキーを押してください\n");
    ht::Step swap{W, "x"};
    swap.before = [&] {
        std::filesystem::copy_file(blank360, drive, std::filesystem::copy_options::overwrite_existing);
    };
    ht::Result r = fx.hxi({"r", "a:" + drive, "ARC"}, {{W, "x"}, {W, "x"}, swap});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, OUT + OUT + ht::cp932(u8"メディアのタイプが違います\n") + OUT);
    EXPECT_EQ(count_of(r.out, "Disk:M360      TYPE:2D (360K)   "), 2) << r.out;
    EXPECT_EQ(ht::same_disk(src2, drive), 0);

    // masks choose; ESC at a prompt skips the member
    std::string d2 = fx.img("d2.img", "-m 6 -b");
    std::string before = ht::read_file(d2);
    r = fx.hxi({"r", "a:" + d2, "ARC", "M8"}, {{W, "\x1b"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Disk:M360      TYPE:2D (360K)   Skipped\n"), std::string::npos);
    EXPECT_EQ(ht::read_file(d2), before);

    // option k onto a disk of another medium: refused before a byte is written
    r = fx.hxi({"r", "a:" + d2, "ARC", "-kM360"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, ht::cp932(u8"メディアのタイプが違います\n"));
    EXPECT_EQ(ht::read_file(d2), before);

    // the archive is the image in the drive
    before = ht::read_file(fx.path("ARC.HXA"));
    for (std::vector<std::string> a :
         {std::vector<std::string>{"r", "a:ARC.HXA", "ARC"}, {"r", "a:ARC.HXA", "ARC", "-kM8"}}) {
        r = fx.hxi(a);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, ht::cp932(u8"ファイル ARC.HXA は使用中のドライブイメージです\n"));
        EXPECT_EQ(ht::read_file(fx.path("ARC.HXA")), before);
    }
}

// R of a member onto a drive path that holds nothing makes a new image of the
// member's medium, as R of a volume file does: named only when the restore
// ended without error, never an FDI of the 8-inch medium.
TEST(ArchiveLoops, RestoreAMemberIntoANewImage)
{
    TwoMedia fx;
    const std::string &src2 = fx.src2, &src6 = fx.src6;
    struct Case {
        std::vector<std::string> args, env;
        std::vector<ht::Step> steps;
        std::string image, source; // the image made and the disk it must equal ("" for none made)
    } cases[] = {
        {{"r", "a:k.d88", "ARC", "-kM360"}, {}, {}, "k.d88", src2},
        {{"r", "a:loop.img", "ARC", "M8"}, {}, {{W, "x"}}, "loop.img", src6},
        {{"r", "a:v.fdi", "ARC", "-kM360", "-v"}, {}, {}, "v.fdi", src2},
        {{"r", "a:fail.d88", "ARC", "-kM360"}, {"HXI_FAULT=dwrite:5"}, {}, "fail.d88", ""},
        {{"r", "a:m8.fdi", "ARC", "-kM8"}, {}, {}, "m8.fdi", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[3]);
        ht::Result r = fx.hxi(c.args, c.steps, c.env);
        EXPECT_EQ(r.status, c.source.empty() ? 1 : 0) << r.err;
        EXPECT_EQ(ht::exists(fx.path(c.image)), !c.source.empty());
        if (!c.source.empty()) {
            EXPECT_EQ(ht::same_disk(c.source, fx.path(c.image)), 0);
        }
        EXPECT_TRUE(fx.hidden().empty()) << "a temporary left behind";
    }
}

TEST(ArchiveLoops, OptionK)
{
    Three fx;
    ht::Result r = fx.hxi({"t", "ARC", "-kDISK1?"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Disk:DISK1     TYPE:1S (8inch)\nFILE:ARC.HXA     FDD type:1S (8inch)\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Disk:DISK12    TYPE:1S (8inch)\n"), std::string::npos);
    EXPECT_EQ(r.out.find("ABC"), std::string::npos);

    r = fx.hxi({"t", "ARC", "-kNOPE"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, ht::cp932(u8"NOPE    :一致するファイルがありません\n"));
    r = fx.hxi({"f", "a:x.img", "ARC", "-kDISK1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, ht::cp932(u8"コマンドが正しくありません\n"));
}

// L, P, E and X take every member: a heading per member, then the files inside it
// (X into a directory of the member's name).
TEST(ArchiveLoops, FilesInsideEveryMember)
{
    Three fx;
    ht::Result r = fx.hxi({"l", "ARC"});
    EXPECT_EQ(r.status, 0) << r.err;
    size_t a = r.out.find("Disk:DISK1   \n"), b = r.out.find("Disk:DISK12  \n"), c = r.out.find("Disk:ABC     \n");
    EXPECT_TRUE(a != std::string::npos && a < b && b < c && c != std::string::npos) << r.out;

    r = fx.hxi({"p", "ARC", "*.*"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_of(r.out, "Disk:"), 3);

    std::filesystem::create_directories(fx.path("OUT"));
    r = fx.hxi({"x", "ARC", "-oOUT"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char *m : {"DISK1", "DISK12", "ABC"}) {
        ASSERT_TRUE(std::filesystem::is_directory(fx.path(std::string("OUT/") + m))) << m;
        EXPECT_FALSE(std::filesystem::is_empty(fx.path(std::string("OUT/") + m))) << m;
    }
    fx.make_arc("ONE", {"src/ABC"});
    std::filesystem::create_directories(fx.path("FLAT"));
    r = fx.hxi({"e", "ONE", "-oFLAT"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(std::filesystem::is_empty(fx.path("FLAT")));
}

// I: the archive's labels, then each member's name (ESC keeps it and writes
// nothing), then the member's own labels, which ESC leaves as they are.
TEST(ArchiveLoops, LabelsAndMemberNames)
{
    const std::string RULER = ht::cp932(u8"            ････････････････････････････････････････\n");
    Three fx;
    ht::set_mtime(fx.arc, 2001, 1, 1, 0, 0, 0);
    std::vector<ht::Step> steps = {{" 1:", "NEW LABEL\r"}, {" 2:", "\x1b"}};
    for (const char *name : {"\x1b", "\b\b\b\b\b\b\r", "\bd\r"}) {
        steps.push_back({"Disk:", name});
        steps.push_back({ht::cp932(u8"現在のラベル"), "\x1b"}); // the member's own label lines
    }
    ht::Result r = fx.hxi({"i", "ARC"}, steps, {}, false);
    EXPECT_EQ(r.out.rfind(ht::cp932(u8"現在のボリュームファイル ARC.HXA のラベルは\nラベル( 1)：") + label40("") +
                              ht::cp932(u8"\nラベル( 2)：") + label40("") + "\n" + RULER + ht::cp932(u8"  1:ラベル："),
                          0),
              0u)
        << r.out;
    Arc a = parse(fx.arc);
    EXPECT_EQ(std::string(a.h.labels, 40), label40("NEW LABEL"));
    EXPECT_EQ(a.m[0].name(), "DISK1   ");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(a.m[1].name(), "        ") << "erased to nothing: eight blanks";
    EXPECT_EQ(a.m[2].name(), "ABD     ");
    for (const Member &m : a.m)
        EXPECT_EQ(m.h.sum, sum31(m.h));
    EXPECT_EQ(mtime(fx.arc), 978307200) << "option t keeps the archive's time";

    // ESC at the first label line writes no header
    Three f2;
    std::string before = ht::read_file(f2.arc);
    steps = {{" 1:", "\x1b"}};
    for (int k = 0; k < 3; k++) {
        steps.push_back({"Disk:", "\x1b"});
        steps.push_back({ht::cp932(u8"現在のラベル"), "\x1b"});
    }
    r = f2.hxi({"i", "ARC"}, steps);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ht::read_file(f2.arc), before);
}

// ---- damaged archives -------------------------------------------------------------------------

// Each damage ends every command with a message and a non-zero exit code; A onto
// the archive writes nothing.
TEST(ArchiveDamage, CommandsOnDamagedArchives)
{
    const std::string BRK = ht::cp932(u8"ARC.HXA は壊れたアーカイブファイルです\n");
    const std::string CNT = ht::cp932(u8"ARC.HXA のメンバー数が合いません\n");
    struct Case {
        const char *title;
        void (*damage)(const std::string &arc);
        int t_status, b_status, k_status;
        std::string t_err; // what T reports
        std::string a_err; // what A reports
    } cases[] = {
        {"size -32", [](const std::string &p) { edit_member(p, 1, [](MemberHeader &h) { h.size = -32; }); }, 1, 1, 1,
         BRK, BRK},
        {"size 0", [](const std::string &p) { edit_member(p, 1, [](MemberHeader &h) { h.size = 0; }); }, 1, 1, 1, BRK,
         BRK},
        {"size past the end", [](const std::string &p) { edit_member(p, 2, [](MemberHeader &h) { h.size += 100; }); },
         1, 1, 1, BRK, BRK},
        {"negative count", [](const std::string &p) { edit_count(p, -1); }, 1, 1, 1, BRK, BRK},
        {"count larger than the members", [](const std::string &p) { edit_count(p, 5); }, 2, 2, 2, CNT, CNT},
        {"media 7",
         [](const std::string &p) {
             Arc a = parse(p);
             std::string b = ht::read_file(p);
             b[a.m[1].pos + 32 + offsetof(VolumeHeader, media)] = 7;
             ht::write_file(p, b);
         },
         2, 2, 2, ht::cp932(u8"DISK12 は壊れたボリュームファイルです\n"), BRK},
        {"changed header byte",
         [](const std::string &p) {
             edit_member(
                 p, 1, [](MemberHeader &h) { h.name[2] ^= 1; }, false);
         },
         1, 1, 1, "CHECK Sum Error", "CHECK Sum Error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        Three fx;
        fx.vol("X", SMALL);
        c.damage(fx.arc);
        std::string before = ht::read_file(fx.arc);
        ht::Result r = fx.hxi({"t", "ARC", "-d"});
        EXPECT_EQ(r.status, c.t_status);
        EXPECT_EQ(r.err, c.t_err);
        r = fx.hxi({"b", "ARC"});
        EXPECT_EQ(r.status, c.b_status) << r.err;
        std::filesystem::create_directories(fx.path("OUT"));
        r = fx.hxi({"k", "ARC", "-oOUT"});
        EXPECT_EQ(r.status, c.k_status) << r.err;
        r = fx.hxi({"a", "ARC", "X"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.a_err);
        EXPECT_EQ(ht::read_file(fx.arc), before);
    }
}

// A member whose image would end past 2^31 - 1 bytes, in a file that goes on
// behind it: positions are signed 32-bit, so every walk refuses the member as it
// refuses one past the end of the file, before a position could wrap.
TEST(ArchiveDamage, MemberEndingPastTheLimit)
{
    const std::string BRK = ht::cp932(u8"ARC.HXA は壊れたアーカイブファイルです\n");
    Three fx;
    fx.vol("X", SMALL);
    Arc a = parse(fx.arc);
    ASSERT_EQ(a.m.size(), 3u);
    int64_t image = int64_t(a.m[1].pos) + 32;
    edit_member(fx.arc, 1, [&](MemberHeader &h) { h.size = int32_t(HXA_MAX - image + 1); });
    off_t len = off_t(HXA_MAX) + 4096;
    ASSERT_EQ(truncate(fx.arc.c_str(), len), 0);
    std::string before = head_of(fx.arc, 4096);

    // T first: a walk that let the member through would copy 2 GiB in K
    ht::Result r = fx.hxi({"t", "ARC", "-d"});
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.err, BRK);
    r = fx.hxi({"b", "ARC"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ends_with(r.err, BRK)) << r.err;
    std::filesystem::create_directories(fx.path("OUT"));
    r = fx.hxi({"k", "ARC", "-oOUT"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ends_with(r.err, BRK)) << r.err;
    r = fx.hxi({"a", "ARC", "X"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, BRK);
    EXPECT_EQ(head_of(fx.arc, 4096), before);
    EXPECT_EQ(size_of(fx.arc), len);
    truncate(fx.arc.c_str(), 0);
}

// ---- consistency after faults and kills ------------------------------------------------------

// Complete members of archive bytes B that follow its count's, from POS on:
// each one the next of VOLS (from K on), whole, behind a header whose sum holds.
int uncounted(const Fixture &fx, const std::string &b, size_t pos, const std::vector<std::string> &vols, size_t k)
{
    int n = 0;
    for (; k < vols.size() && pos + sizeof(MemberHeader) <= b.size(); k++, n++) {
        MemberHeader h;
        std::memcpy(&h, b.data() + pos, sizeof h);
        std::string vol = ht::read_file(fx.path(vols[k] + ".HXI"));
        if (h.status == 0 || h.sum != sum31(h) || size_t(h.size) != vol.size() ||
            b.compare(pos + sizeof h, vol.size(), vol) != 0)
            break;
        pos += sizeof h + vol.size();
    }
    return n;
}

// The state an archive must be in after any interruption: absent, or holding
// its count complete members, each one of the volumes in order, and perhaps
// more complete ones that a kill kept the count from covering (then B and T
// show them too and end with exit code 2); a following A appends a member
// after all of them that K extracts intact.
void check_consistent(const Fixture &fx, const std::string &arc, const std::vector<std::string> &vols,
                      const std::string &extra)
{
    EXPECT_TRUE(fx.hidden().empty() || !ht::exists(arc)) << "a hidden file only while the archive is absent";
    if (!ht::exists(arc))
        return;
    Arc a = parse(arc);
    ASSERT_GE(a.h.count, 0);
    ASSERT_LE(size_t(a.h.count), vols.size());
    for (size_t k = 0; k < a.m.size(); k++)
        EXPECT_EQ(a.m[k].image, ht::read_file(fx.path(vols[k] + ".HXI"))) << k;
    int more = uncounted(fx, ht::read_file(arc), a.end, vols, a.m.size());
    int whole = a.h.count + more, status = more ? 2 : 0;
    ht::Result r = fx.hxi({"b", arc});
    EXPECT_EQ(r.status, status) << r.err;
    EXPECT_EQ(count_of(r.out, "\n "), whole) << r.out;
    r = fx.hxi({"t", arc});
    EXPECT_EQ(r.status, status) << r.err;
    EXPECT_EQ(count_of(r.out, "FILE:"), whole);
    r = fx.hxi({"a", arc, extra});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(parse(arc).h.count, whole + 1);
    std::filesystem::remove_all(fx.path("OUT"));
    std::filesystem::create_directories(fx.path("OUT"));
    r = fx.hxi({"k", arc, extra, "-oOUT"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ht::read_file(fx.path("OUT/" + extra + ".HXI")), ht::read_file(fx.path(extra + ".HXI")));
}

// Volumes made once and copied into each run's directory.
struct Template {
    Fixture fx;
    Template()
    {
        fx.vol("V1", SMALL);
        fx.vol("V2", SMALL2);
        fx.vol("V3", "-m 5 -s 5 -u 15");
        fx.vol("EXTRA", SMALL3);
        fx.img("blank.img", "-m 6 -b");
        fx.hxi({"f", "a:" + fx.path("blank.img"), "REF"});
        std::filesystem::copy_file(fx.path("REF.HXI"), fx.path("REF2.HXI"));
    }
    Fixture copy() const
    {
        Fixture f;
        for (const char *n : {"V1.HXI", "V2.HXI", "V3.HXI", "EXTRA.HXI", "blank.img", "REF.HXI", "REF2.HXI"})
            std::filesystem::copy_file(fx.path(n), f.path(n));
        return f;
    }
};

// The fault loops below fail write N for N = 1, 2, ... until a run passes its last
// write and ends well; none of these commands makes this many writes, so reaching
// the bound means a fault that never lets the run end.
constexpr int MAX_WRITES = 200;

// Every write of a small A and S fails in turn, as an error, a full disk and a kill
// in the middle of the write.
TEST(ArchiveConsistency, FaultAtEveryWrite)
{
    Template tpl;
    for (const char *how : {"", ":full", ":kill"}) {
        for (int n = 1;; n++) {
            ASSERT_LE(n, MAX_WRITES) << "A" << how << ": no run ended well";
            SCOPED_TRACE(std::string("A write:") + std::to_string(n) + how);
            Fixture fx = tpl.copy();
            std::string fault = "HXI_FAULT=write:" + std::to_string(n) + how;
            ht::Result r = fx.hxi({"a", "ARC", "-a0", "V1", "V2", "V3"}, {}, {fault});
            check_consistent(fx, fx.path("ARC.HXA"), {"V1", "V2", "V3"}, "EXTRA");
            if (r.status == 0)
                break; // N passed the last write
            ASSERT_TRUE(r.status == 1 || r.status == 128 + 9) << r.status << r.err;
        }
    }
    for (const char *how : {"", ":kill"}) {
        for (int n = 1;; n++) {
            ASSERT_LE(n, MAX_WRITES) << "S" << how << ": no run ended well";
            SCOPED_TRACE(std::string("S write:") + std::to_string(n) + how);
            Fixture fx = tpl.copy();
            fx.make_arc("SRC", {"V1", "V3"});
            std::string fault = "HXI_FAULT=write:" + std::to_string(n) + how;
            ht::Result r = fx.hxi({"s", "SRC", "V1", "V3", "-oDST"}, {}, {fault});
            check_consistent(fx, fx.path("DST.HXA"), {"V1", "V3"}, "EXTRA");
            if (r.status == 0)
                break;
            ASSERT_TRUE(r.status == 1 || r.status == 128 + 9) << r.status << r.err;
        }
    }
}

// U killed or failing at every write of two disks.
TEST(ArchiveConsistency, DiskAfterDiskInterrupted)
{
    Template tpl;
    for (const char *how : {"", ":kill"}) {
        for (int n = 1;; n++) {
            ASSERT_LE(n, MAX_WRITES) << "U" << how << ": no run ended well";
            SCOPED_TRACE(std::string("write:") + std::to_string(n) + how);
            Fixture fx = tpl.copy();
            ht::Result r = fx.hxi({"u", "a:" + fx.path("blank.img"), "ARC", "-a0"},
                                  {{"Disk NAME : ", "\r"}, {"Disk NAME : ", "\r"}, {"Disk NAME : ", "\x1b"}},
                                  {"HXI_FAULT=write:" + std::to_string(n) + how}, false);
            check_consistent(fx, fx.path("ARC.HXA"), {"REF", "REF2"}, "EXTRA");
            if (r.status == 0)
                break;
            ASSERT_TRUE(r.status == 1 || r.status == 128 + 9) << r.status << r.err;
        }
    }
}

} // namespace
