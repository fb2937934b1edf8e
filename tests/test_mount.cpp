// test_mount.cpp -- whole-program: hxi-mount's trees through real FUSE mounts
//
// Each test mounts with the built hxi-mount in the foreground (its log on a
// file) and unmounts through Mount's destructor, also when an expectation
// fails.  The mounted trees are compared with what the image maker wrote
// (its -X export: paths, sizes, bytes, times, the read-only bit) and with the
// maker's own images; every time is UTC (TZ set for the maker, the mount and
// the test alike).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness.h"
#include "tests/test_vol_util.h"

namespace {

namespace fs = std::filesystem;

const int UTC = setenv("TZ", "UTC", 1);

// The fault when the machine cannot mount: said, never skipped.
void need_fuse()
{
    ASSERT_TRUE(fs::exists("/dev/fuse")) << "no /dev/fuse: the mount tests need FUSE (and root); they fail here";
}

// 1 when MP is a mount point now (/proc/self/mountinfo's fifth field).
bool mounted(const std::string &mp)
{
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string f[5];
        for (auto &x : f)
            w >> x;
        if (f[4] == mp)
            return true;
    }
    return false;
}

int fusermount(const std::string &mp, bool lazy = false)
{
    return ht::sh(std::string("fusermount3 -u ") + (lazy ? "-z " : "") + "'" + mp + "' 2>/dev/null");
}

// One hxi-mount -f process and its mount point, unmounted at the end of the
// scope whatever happened.
struct Mount {
    std::string mp, log;
    pid_t pid = -1;
    int status = -1; // the process's exit code once it ended

    Mount(const std::string &src, const std::string &dir, std::vector<std::string> extra = {})
    {
        mp = dir + "/mnt";
        log = dir + "/mount.log";
        fs::create_directories(mp);
        std::vector<std::string> args = {HXI_MOUNT_BIN, "-f"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(src);
        args.push_back(mp);
        pid = fork();
        if (pid == 0) {
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 2);
            int nul = open("/dev/null", O_RDWR);
            dup2(nul, 0);
            dup2(nul, 1);
            std::vector<char *> av;
            for (auto &a : args)
                av.push_back(a.data());
            av.push_back(nullptr);
            /* libfuse's own handle of a release never served (tests/lsan_fuse.supp) */
            std::string lsan = getenv("LSAN_OPTIONS") ? getenv("LSAN_OPTIONS") : "";
            lsan += std::string(lsan.empty() ? "" : ":") + "suppressions=" HXI_SRC "/tests/lsan_fuse.supp";
            setenv("LSAN_OPTIONS", lsan.c_str(), 1);
            execv(av[0], av.data());
            _exit(127);
        }
        for (int i = 0; i < 1000 && !mounted(mp); i++) {
            int st;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                pid = -1;
                break;
            }
            usleep(10 * 1000);
        }
    }
    bool up() const { return pid > 0 && mounted(mp); }
    std::string path(const std::string &rel) const { return mp + "/" + rel; }
    std::string logged() const { return ht::read_file(log); }

    // Wait up to 10 s for the process to end; its exit code, -1 when it did not.
    int wait_end()
    {
        for (int i = 0; i < 1000 && pid > 0; i++) {
            int st;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                pid = -1;
                break;
            }
            usleep(10 * 1000);
        }
        return pid > 0 ? -1 : status;
    }
    // Unmount and wait for the process: its exit code.
    int stop()
    {
        if (pid > 0 && mounted(mp))
            fusermount(mp);
        return wait_end();
    }
    ~Mount()
    {
        if (pid > 0 && mounted(mp) && fusermount(mp) != 0)
            fusermount(mp, true);
        if (wait_end() < 0 && pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (mounted(mp))
            fusermount(mp, true);
    }
    Mount(const Mount &) = delete;
    Mount &operator=(const Mount &) = delete;
};

#define ASSERT_UP(m) ASSERT_TRUE((m).up()) << "not mounted (exit " << (m).status << "): " << (m).logged()

// What a tree holds, per relative path: a directory, or a file's size, mode,
// time and bytes.
struct Item {
    bool dir;
    long long size;
    bool writable;
    long long mtime;
    std::string bytes;
    bool operator==(const Item &) const = default;
};
std::map<std::string, Item> tree_of(const std::string &root, bool dir_times = false)
{
    std::map<std::string, Item> out;
    for (auto &e : fs::recursive_directory_iterator(root)) {
        struct stat st;
        EXPECT_EQ(lstat(e.path().c_str(), &st), 0) << e.path();
        bool d = S_ISDIR(st.st_mode);
        out[fs::relative(e.path(), root).string()] = {
            d, d ? 0 : (long long)st.st_size, d ? true : (st.st_mode & S_IWUSR) != 0,
            d && !dir_times ? 0 : (long long)st.st_mtime, d ? "" : ht::read_file(e.path().string())};
    }
    return out;
}

// The bytes of PATH read with read(2), and the errno of a read that failed (0 none).
std::pair<std::string, int> read_all(const std::string &path, size_t chunk = 65536)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return {"", errno};
    std::string s;
    std::vector<char> b(chunk);
    int e = 0;
    for (;;) {
        ssize_t n = read(fd, b.data(), b.size());
        if (n < 0) {
            e = errno;
            break;
        }
        if (n == 0)
            break;
        s.append(b.data(), (size_t)n);
    }
    close(fd);
    return {s, e};
}

std::string xattr(const std::string &path, const char *name)
{
    char v[64];
    ssize_t n = getxattr(path.c_str(), name, v, sizeof v);
    return n < 0 ? "<errno " + std::to_string(errno) + ">" : std::string(v, (size_t)n);
}

long long utc(int y, int mo, int d, int h, int mi, int s)
{
    struct tm tm = {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return (long long)timegm(&tm);
}

long long mtime_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long long)st.st_mtime : -1;
}

// ---- disks as the maker describes them ------------------------------------------------

// Disks of several media and containers, and their volume files: the mounted
// tree is the maker's export, file for file (names, sizes, bytes, times, the
// read-only bit), and the root's time is the image file's own.
TEST(Mount, TreeIsTheMakersDisk)
{
    need_fuse();
    struct Case {
        const char *file, *args;
    } cases[] = {
        {"a.img", "-m 2 -s 3"},  {"b.fdi", "-m 0 -s 5 -u 70"}, {"c.d88", "-m 3 -s 7"},
        {"d.nfd", "-m 1 -s 9"},  {"e.dim", "-m 2 -s 11 -u 30"}, {"f.img", "-m 6 -s 13"},
        {"g.img", "-m 5 -s 2 -u 90"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        ht::Workdir w;
        std::string img = w.img(c.file, std::string(c.args) + " -X " + w.path("x"));
        ht::set_mtime(img, 2003, 4, 5, 6, 7, 8);
        Mount m(img, w.dir);
        ASSERT_UP(m);
        EXPECT_EQ(tree_of(m.mp), tree_of(w.path("x")));
        EXPECT_EQ(mtime_of(m.mp), utc(2003, 4, 5, 6, 7, 8));
        EXPECT_EQ(m.stop(), 0) << m.logged();
    }
    // the same disk as volume files of both kinds
    ht::Workdir w;
    std::string img = w.img("v.img", "-m 2 -s 4 -X " + w.path("x"));
    for (const char *kind : {"-f", ""}) {
        SCOPED_TRACE(kind);
        std::vector<std::string> a = {"f", "a:v.img", "VOL"};
        if (*kind)
            a.push_back(kind);
        ASSERT_EQ(w.hxi(a, {}, {}).status, 0);
        Mount m(w.path("VOL.HXI"), w.dir);
        ASSERT_UP(m);
        EXPECT_EQ(tree_of(m.mp), tree_of(w.path("x")));
        EXPECT_EQ(m.stop(), 0) << m.logged();
        fs::remove(w.path("VOL.HXI"));
    }
}

// A recipe's entries: times of files and directories (a field out of range at
// its nearest valid value, as x sets it), modes, the DOS attributes and the
// stored name as extended attributes; names made UTF-8, unsafe and
// unconvertible bytes and backslashes escaped as \xHH (also the NEC copy of an
// IBM character, whose UTF-8 would give the IBM code back).
TEST(Mount, EntriesTimesAttributesAndNames)
{
    need_fuse();
    ht::Workdir w;
    ht::write_file(w.path("r.txt"), "file RO.TXT 100 attr=21 date=2001-02-03 time=04:05:06\n"
                                    "file HID.SYS 200 attr=06 date=1999-12-31 time=23:59:58\n"
                                    "file PLAIN.DAT 300 attr=00 date=2020-06-15 time=12:00:00\n"
                                    "file ODD.DAT 10 date=2000-13-31 time=25:61:62\n"
                                    "dir SUB date=1995-05-05 time=05:05:04\n"
                                    "file SUB/A%2FB.TXT 11\n"
                                    "file SUB/C%5CD.TXT 12\n"
                                    "file SUB/%80X%FD.TXT 13\n"
                                    "file SUB/%93%FA%96%7B.TXT 14 content=sjtext\n"
                                    "file SUB/%B1%B2.%B3 15\n"
                                    "file SUB/%ED%40.TXT 16\n"
                                    "file SUB/%FA%5C.TXT 17\n");
    std::string img = w.img("n.img", "-m 2 -L \"\" -t " + w.path("r.txt"));
    Mount m(img, w.dir);
    ASSERT_UP(m);

    struct stat st;
    ASSERT_EQ(stat(m.path("RO.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode, (mode_t)(S_IFREG | 0444));
    EXPECT_EQ(st.st_uid, getuid());
    EXPECT_EQ(st.st_size, 100);
    EXPECT_EQ(st.st_mtime, utc(2001, 2, 3, 4, 5, 6));
    ASSERT_EQ(stat(m.path("PLAIN.DAT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode, (mode_t)(S_IFREG | 0644));
    ASSERT_EQ(stat(m.path("SUB").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode, (mode_t)(S_IFDIR | 0755));
    EXPECT_EQ(st.st_mtime, utc(1995, 5, 5, 5, 5, 4));
    EXPECT_EQ(mtime_of(m.path("HID.SYS")), utc(1999, 12, 31, 23, 59, 58));
    EXPECT_EQ(mtime_of(m.path("ODD.DAT")), utc(2000, 12, 31, 23, 59, 58));

    struct {
        const char *path, *attrib, *name;
    } xa[] = {
        {"RO.TXT", "ra", "RO      TXT"}, {"HID.SYS", "hs", "HID     SYS"}, {"PLAIN.DAT", "", "PLAIN   DAT"},
        {"SUB", "", "SUB        "},    {"SUB/A\\x2FB.TXT", "a", "A/B     TXT"},
    };
    for (auto &x : xa) {
        EXPECT_EQ(xattr(m.path(x.path), "user.dos.attrib"), x.attrib) << x.path;
        EXPECT_EQ(xattr(m.path(x.path), "user.dos.name"), x.name) << x.path;
    }
    EXPECT_EQ(xattr(m.path("RO.TXT"), "user.other"), "<errno " + std::to_string(ENODATA) + ">");
    char list[64];
    ssize_t n = listxattr(m.path("RO.TXT").c_str(), list, sizeof list);
    EXPECT_EQ(std::string(list, n > 0 ? (size_t)n : 0), std::string("user.dos.attrib\0user.dos.name\0", 30));

    EXPECT_EQ(ht::names(m.path("SUB")),
              (std::vector<std::string>{"A\\x2FB.TXT", "C\\x5CD.TXT", "\\x80X\\xFD.TXT", "\\xED@.TXT",
                                        ht::u8(u8"日本.TXT"), ht::u8(u8"纊.TXT"), ht::u8(u8"ｱｲ.ｳ")}));
    EXPECT_EQ(read_all(m.path("SUB/C\\x5CD.TXT")).first.size(), 12u);
    EXPECT_EQ(read_all(m.path(ht::u8(u8"SUB/日本.TXT"))).first.size(), 14u);
    EXPECT_EQ(m.stop(), 0) << m.logged();
}

// Long names: a valid one is the name, one whose checksum does not match its
// entry is not (the 8.3 name is), and a name claimed first keeps it: the
// later entry of the same name gets ~2 before its extension.
TEST(Mount, LongNamesAndClashes)
{
    need_fuse();
    ht::Workdir w;
    ht::write_file(w.path("r.txt"), "deleted L1\nfile LONGNA~1.TXT 50\n"
                                    "deleted L2\nfile F1~1.TXT 60\n"
                                    "file F1.TXT 70\n"
                                    "deleted L3\nfile BADSUM.TXT 80\n");
    std::string img = w.img("l.img", "-m 2 -L \"\" -t " + w.path("r.txt"));
    // the long-name slots written over the deleted entries before their files
    std::string b = ht::read_file(img);
    const size_t root = 19 * 512;
    auto slot = [&](int i, const std::u16string &name, bool good_sum) {
        uint8_t *p = (uint8_t *)&b[root + 32 * i];
        const uint8_t *e = p + 32;
        uint8_t sum = 0;
        for (int k = 0; k < 11; k++)
            sum = (uint8_t)(((sum & 1) << 7) + (sum >> 1) + e[k]);
        std::memset(p, 0, 32);
        p[0] = 0x41;
        p[11] = 0x0F;
        p[13] = good_sum ? sum : (uint8_t)(sum + 1);
        static const int at[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (int k = 0; k < 13; k++) {
            char16_t c = k < (int)name.size() ? name[k] : k == (int)name.size() ? 0 : 0xFFFF;
            p[at[k]] = (uint8_t)c;
            p[at[k] + 1] = (uint8_t)(c >> 8);
        }
    };
    ASSERT_EQ(b.substr(root + 32, 11), "LONGNA~1TXT");
    slot(0, u"Long \u540d\u524d.txt", true);
    slot(2, u"F1.TXT", true);
    slot(5, u"bad sum.txt", false);
    ht::write_file(img, b);

    Mount m(img, w.dir);
    ASSERT_UP(m);
    EXPECT_EQ(ht::names(m.mp),
              (std::vector<std::string>{"BADSUM.TXT", "F1.TXT", "F1~2.TXT", ht::u8(u8"Long 名前.txt")}));
    EXPECT_EQ(read_all(m.path(ht::u8(u8"Long 名前.txt"))).first.size(), 50u);
    EXPECT_EQ(read_all(m.path("F1.TXT")).first.size(), 60u);
    EXPECT_EQ(read_all(m.path("F1~2.TXT")).first.size(), 70u);
    EXPECT_EQ(xattr(m.path("F1~2.TXT"), "user.dos.name"), "F1      TXT");
    EXPECT_EQ(m.stop(), 0) << m.logged();
}

// ---- archives and sets ----------------------------------------------------------------

// An archive of three members and a second member of one name: NAME.img is
// the maker's image (a -f member) or the image its volume restores (a
// used-clusters member), NAME/ the disk's tree, NAME~2 the second of a name;
// the directories' and images' times are the members' stamps.
TEST(Mount, ArchiveMembers)
{
    need_fuse();
    ht::Workdir w;
    w.img("one.img", "-m 2 -s 21 -X " + w.path("x1"));
    w.img("two.img", "-m 3 -s 22 -u 40 -X " + w.path("x2"));
    w.img("three.img", "-m 6 -s 23 -X " + w.path("x3"));
    ASSERT_EQ(w.hxi({"f", "a:one.img", "ONE", "-f"}).status, 0);
    ASSERT_EQ(w.hxi({"f", "a:two.img", "TWO"}).status, 0);
    ASSERT_EQ(w.hxi({"f", "a:three.img", "THREE", "-f"}).status, 0);
    ht::set_mtime(w.path("ONE.HXI"), 2010, 1, 2, 3, 4, 6);
    fs::create_directories(w.path("again"));
    fs::copy_file(w.path("THREE.HXI"), w.path("again/ONE.HXI"));
    ASSERT_EQ(w.hxi({"a", "ARC", "-a0", "ONE", "TWO", "THREE"}).status, 0);
    w.hxi({"a", "ARC", "-a0", "again/ONE"}); // told as a name already there, added still
    // the image the used-clusters member restores
    w.img("back.img", "-m 3 -b");
    ASSERT_EQ(w.hxi({"r", "a:back.img", "TWO"}).status, 0);

    Mount m(w.path("ARC.HXA"), w.dir);
    ASSERT_UP(m);
    EXPECT_EQ(ht::names(m.mp), (std::vector<std::string>{"ONE", "ONE.img", "ONE~2", "ONE~2.img", "THREE",
                                                         "THREE.img", "TWO", "TWO.img"}));
    EXPECT_TRUE(read_all(m.path("ONE.img")).first == ht::read_file(w.path("one.img")));
    EXPECT_TRUE(read_all(m.path("THREE.img")).first == ht::read_file(w.path("three.img")));
    EXPECT_TRUE(read_all(m.path("ONE~2.img")).first == ht::read_file(w.path("three.img")));
    EXPECT_TRUE(read_all(m.path("TWO.img")).first == ht::read_file(w.path("back.img")));
    EXPECT_EQ(tree_of(m.path("ONE")), tree_of(w.path("x1")));
    EXPECT_EQ(tree_of(m.path("TWO")), tree_of(w.path("x2")));
    EXPECT_EQ(tree_of(m.path("ONE~2")), tree_of(w.path("x3")));
    EXPECT_EQ(mtime_of(m.path("ONE")), utc(2010, 1, 2, 3, 4, 6));
    EXPECT_EQ(mtime_of(m.path("ONE.img")), utc(2010, 1, 2, 3, 4, 6));
    EXPECT_EQ(m.stop(), 0) << m.logged();
}

// A D88 set: 1/, 1.img, 2/, 2.img, each image its disk's sectors.
TEST(Mount, D88Set)
{
    need_fuse();
    ht::Workdir w;
    w.img("p.d88", "-m 2 -s 31 -X " + w.path("x1"));
    w.img("q.d88", "-m 2 -s 32 -X " + w.path("x2"));
    ASSERT_EQ(ht::sh(ht::tool("mkimg") + " --set '" + w.path("set.d88") + "' '" + w.path("p.d88") + "' '" +
                     w.path("q.d88") + "'"),
              0);
    ASSERT_EQ(ht::sh(ht::tool("mkimg") + " --raw '" + w.path("q.d88") + "' '" + w.path("q.raw") + "'"), 0);
    Mount m(w.path("set.d88"), w.dir);
    ASSERT_UP(m);
    EXPECT_EQ(ht::names(m.mp), (std::vector<std::string>{"1", "1.img", "2", "2.img"}));
    EXPECT_EQ(tree_of(m.path("1")), tree_of(w.path("x1")));
    EXPECT_EQ(tree_of(m.path("2")), tree_of(w.path("x2")));
    EXPECT_TRUE(read_all(m.path("2.img")).first == ht::read_file(w.path("q.raw")));
    EXPECT_EQ(m.stop(), 0) << m.logged();
}

// ---- damage ---------------------------------------------------------------------------

// A sector the container marks bad (a D88's status) or a volume's record that
// fails its check fails the one file that uses it with EIO and a log line, a
// broken chain fails its file; the other files read whole.  Directories that
// loop back are empty.
TEST(Mount, DamageIsEioElsewhereTheDiskReads)
{
    need_fuse();
    ht::Workdir w;
    ht::write_file(w.path("r.txt"), "file GOOD.TXT 20000 content=text\n"
                                    "file CUT.TXT 5000\n"
                                    "file GOOD2.BIN 7000 content=random\n"
                                    "dir SUB\n"
                                    "file BAD.TXT 3000 at=1000 content=random\n"
                                    "alias SUB/UP /\n"
                                    "alias SUB/SELF SUB\n"
                                    "fat CUT.TXT 2 0\n");
    // logical sector 1031 (cylinder 28) holds cluster 1000: in the D88 its sector
    // header marked as read with a data CRC error
    std::string d88 = w.img("d.d88", "-m 2 -L \"\" -t " + w.path("r.txt") + " -X " + w.path("x"));
    std::string b = ht::read_file(d88);
    const size_t at = 0x2B0 + 1031 * (16 + 512);
    ASSERT_EQ((uint8_t)b[at], 1031 / 36);
    ASSERT_EQ((uint8_t)b[at + 2], 1031 % 18 + 1);
    b[at + 8] = (char)0xB0;
    ht::write_file(d88, b);
    // in a volume file of the whole disk, a byte of that cylinder's record changed
    w.img("d.img", "-m 2 -L \"\" -t " + w.path("r.txt"));
    ASSERT_EQ(w.hxi({"f", "a:d.img", "VOL", "-f"}).status, 0);
    vt::Vol v = vt::load(w.path("VOL.HXI"));
    const TrackEntry &e = v.t.t[1031 / 36];
    ASSERT_GT(e.stored_len, 16);
    v.bytes[e.offset + 8] ^= 0x55;
    vt::save(w.path("VOL.HXI"), v);

    for (const std::string &src : {d88, w.path("VOL.HXI")}) {
        SCOPED_TRACE(src);
        Mount m(src, w.dir);
        ASSERT_UP(m);
        EXPECT_EQ(read_all(m.path("BAD.TXT")).second, EIO);
        EXPECT_EQ(read_all(m.path("CUT.TXT")).second, EIO);
        for (const char *f : {"GOOD.TXT", "GOOD2.BIN"}) {
            auto [bytes, e] = read_all(m.path(f));
            EXPECT_EQ(e, 0) << f;
            EXPECT_TRUE(bytes == ht::read_file(w.path(std::string("x/") + f))) << f;
        }
        EXPECT_TRUE(ht::names(m.path("SUB/UP")).empty());
        EXPECT_TRUE(ht::names(m.path("SUB/SELF")).empty());
        EXPECT_EQ(m.stop(), 0);
        std::string log = m.logged();
        EXPECT_NE(log.find("/BAD.TXT"), std::string::npos) << log;
        EXPECT_NE(log.find("/CUT.TXT"), std::string::npos) << log;
        EXPECT_NE(log.find("/SUB/UP"), std::string::npos) << log;
        EXPECT_NE(log.find("loops"), std::string::npos) << log;
        EXPECT_EQ(log.find("GOOD"), std::string::npos) << log;
    }
}

// The same sector's damage seen through a D88 set's NAME.img: EIO for the
// reads that touch it (the kernel reads whole pages), the rest of the image
// its sectors.
TEST(Mount, DamagedSectorOfAnImage)
{
    need_fuse();
    ht::Workdir w;
    std::string img = w.img("d.d88", "-m 2 -s 41 -u 90");
    std::string good = w.path("good.raw");
    ASSERT_EQ(ht::sh(ht::tool("mkimg") + " --raw '" + img + "' '" + good + "'"), 0);
    std::string b = ht::read_file(img);
    b[0x2B0 + 1031 * (16 + 512) + 8] = (char)0xB0;
    ht::write_file(img, b);
    ASSERT_EQ(ht::sh(ht::tool("mkimg") + " --set '" + w.path("s.d88") + "' '" + img + "' '" + img + "'"), 0);
    Mount m(w.path("s.d88"), w.dir);
    ASSERT_UP(m);
    int fd = open(m.path("1.img").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const std::string g = ht::read_file(good);
    std::vector<char> t(4096);
    for (long page : {0L, 100L, 127L, 128L, 129L, 359L}) {
        errno = 0;
        ssize_t n = pread(fd, t.data(), t.size(), page * 4096);
        if (page == 1031 * 512 / 4096) {
            EXPECT_EQ(n, -1);
            EXPECT_EQ(errno, EIO);
        } else {
            EXPECT_EQ(n, (ssize_t)t.size()) << page;
            EXPECT_TRUE(std::string(t.data(), t.size()) == g.substr((size_t)page * 4096, t.size())) << page;
        }
    }
    close(fd);
    EXPECT_TRUE(read_all(m.path("2.img")).second == EIO);
    EXPECT_EQ(m.stop(), 0);
    EXPECT_NE(m.logged().find("/1.img"), std::string::npos) << m.logged();
}

// ---- threads, writes, unmounting, changes -----------------------------------------------

// Eight threads reading eight files (and the archive's images) at once get
// the bytes one reader gets.
TEST(Mount, EightThreadsReadTheSameBytes)
{
    need_fuse();
    ht::Workdir w;
    w.img("a.img", "-m 2 -s 51 -u 95 -r 50 -X " + w.path("x"));
    Mount m(w.path("a.img"), w.dir);
    ASSERT_UP(m);
    std::vector<std::string> files;
    for (auto &e : fs::recursive_directory_iterator(w.path("x")))
        if (e.is_regular_file())
            files.push_back(fs::relative(e.path(), w.path("x")).string());
    ASSERT_GE(files.size(), 8u);
    std::atomic<int> wrong{0};
    std::vector<std::thread> th;
    for (int i = 0; i < 8; i++)
        th.emplace_back([&, i] {
            for (size_t k = (size_t)i; k < files.size(); k += 8) {
                auto [bytes, e] = read_all(m.path(files[k]), 4096 * (size_t)(i + 1));
                if (e != 0 || bytes != ht::read_file(w.path("x/" + files[k])))
                    wrong++;
            }
        });
    for (auto &t : th)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(m.stop(), 0) << m.logged();
}

// Nothing is ever written: every kind of change is EROFS, the image unchanged.
TEST(Mount, WritesAreRefused)
{
    need_fuse();
    ht::Workdir w;
    std::string img = w.img("a.img", "-m 3 -s 61");
    const std::string before = ht::read_file(img);
    Mount m(img, w.dir, {"-o", "rw"});
    ASSERT_UP(m);
    std::string f;
    for (auto &e : fs::directory_iterator(m.mp))
        if (e.is_regular_file()) {
            f = e.path().string();
            break;
        }
    ASSERT_FALSE(f.empty());
    struct {
        const char *what;
        std::function<int()> call;
    } cases[] = {
        {"open for writing", [&] { return open(f.c_str(), O_WRONLY); }},
        {"open read-write", [&] { return open(f.c_str(), O_RDWR); }},
        {"create", [&] { return open(m.path("NEW.TXT").c_str(), O_WRONLY | O_CREAT, 0644); }},
        {"mkdir", [&] { return mkdir(m.path("NEWDIR").c_str(), 0755); }},
        {"unlink", [&] { return unlink(f.c_str()); }},
        {"rename", [&] { return rename(f.c_str(), m.path("X.TXT").c_str()); }},
        {"chmod", [&] { return chmod(f.c_str(), 0600); }},
        {"truncate", [&] { return truncate(f.c_str(), 0); }},
        {"setxattr", [&] { return setxattr(f.c_str(), "user.dos.attrib", "r", 1, 0); }},
        {"utimes", [&] { return utimensat(AT_FDCWD, f.c_str(), nullptr, 0); }},
    };
    for (auto &c : cases) {
        errno = 0;
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(errno, EROFS) << c.what;
    }
    EXPECT_EQ(m.stop(), 0);
    EXPECT_TRUE(ht::read_file(img) == before);
}

// Unmounting while a file is open is refused (busy) and the tree stays; after
// the close it goes.  SIGTERM unmounts cleanly.
TEST(Mount, UnmountBusyAndTerm)
{
    need_fuse();
    ht::Workdir w;
    std::string img = w.img("a.img", "-m 2 -s 71");
    {
        Mount m(img, w.dir);
        ASSERT_UP(m);
        std::string f;
        for (auto &e : fs::directory_iterator(m.mp))
            if (e.is_regular_file())
                f = e.path().string();
        int fd = open(f.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_NE(fusermount(m.mp), 0);
        EXPECT_TRUE(m.up());
        char c;
        EXPECT_EQ(read(fd, &c, 1), 1);
        close(fd);
        EXPECT_EQ(m.stop(), 0);
        EXPECT_FALSE(mounted(m.mp));
    }
    Mount m(img, w.dir);
    ASSERT_UP(m);
    kill(m.pid, SIGTERM);
    EXPECT_EQ(m.wait_end(), 0) << m.logged();
    EXPECT_FALSE(mounted(m.mp));
}

// A source replaced while mounted: the next open after the timeouts sees the
// new disk; a file open on the old one reads EIO, never the new disk's bytes.
TEST(Mount, SourceReplacedWhileMounted)
{
    need_fuse();
    ht::Workdir w;
    ht::write_file(w.path("r1.txt"), "file OLD.TXT 3000 content=text\n");
    ht::write_file(w.path("r2.txt"), "file NEW.TXT 4000 content=binary\nfile MORE.TXT 10\n");
    std::string img = w.img("a.img", "-m 2 -t " + w.path("r1.txt") + " -X " + w.path("x1"));
    std::string next = w.img("b.img", "-m 2 -t " + w.path("r2.txt") + " -X " + w.path("x2"));
    Mount m(img, w.dir);
    ASSERT_UP(m);
    EXPECT_EQ(ht::names(m.mp), (std::vector<std::string>{"OLD.TXT"}));
    EXPECT_TRUE(read_all(m.path("OLD.TXT")).first == ht::read_file(w.path("x1/OLD.TXT")));
    int old = open(m.path("OLD.TXT").c_str(), O_RDONLY);
    ASSERT_GE(old, 0);
    ht::set_mtime(next, 2011, 1, 1, 0, 0, 0);
    fs::rename(next, img);
    usleep(1100 * 1000);
    EXPECT_EQ(ht::names(m.mp), (std::vector<std::string>{"MORE.TXT", "NEW.TXT"}));
    EXPECT_TRUE(read_all(m.path("NEW.TXT")).first == ht::read_file(w.path("x2/NEW.TXT")));
    char c;
    errno = 0;
    EXPECT_EQ(pread(old, &c, 1, 0), -1);
    EXPECT_EQ(errno, EIO);
    close(old);
    EXPECT_EQ(m.stop(), 0) << m.logged();
}

// ---- the command line ---------------------------------------------------------------------

// A source that is no disk is refused before anything is mounted, exit 1 and
// a message that names it; usage errors alike; --help and --version.
TEST(Mount, CommandLine)
{
    need_fuse();
    ht::Workdir w;
    ht::write_file(w.path("text.txt"), "not a disk\n");
    struct {
        std::vector<std::string> args;
        int status;
        const char *out, *err;
    } cases[] = {
        {{"text.txt", "mnt"}, 1, "", "hxi-mount: text.txt: "},
        {{"missing.img", "mnt"}, 1, "", "hxi-mount: missing.img: No such file or directory"},
        {{"text.txt"}, 1, "", "hxi-mount: missing MOUNTPOINT"},
        {{"--bogus", "a", "b"}, 1, "", "hxi-mount: unrecognized option '--bogus'"},
        {{"--help"}, 0, "Usage: hxi-mount [OPTION]... SOURCE MOUNTPOINT", ""},
        {{"--version"}, 0, "hxi-mount (hxi) " HXI_RELEASE "\n", ""},
    };
    fs::create_directories(w.path("mnt"));
    for (auto &c : cases) {
        std::string cmd = "cd '" + w.dir + "' && '" HXI_MOUNT_BIN "'";
        for (auto &a : c.args)
            cmd += " '" + a + "'";
        int st = ht::sh(cmd + " >out.txt 2>err.txt");
        SCOPED_TRACE(cmd);
        EXPECT_EQ(st, c.status);
        EXPECT_EQ(ht::read_file(w.path("out.txt")).rfind(c.out, 0), 0u) << ht::read_file(w.path("out.txt"));
        EXPECT_EQ(ht::read_file(w.path("err.txt")).rfind(c.err, 0), 0u) << ht::read_file(w.path("err.txt"));
        EXPECT_FALSE(mounted(w.path("mnt")));
    }
}

} // namespace
