// test_host.cpp -- the host layer called directly: charset boundary, paths, files, search, streams, drives, faults
#include "drive/drive.h"
#include "host/host.h"
#include "host/hostint.h"
#include "host/seam.h"
#include "tests/harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Sets h_conv for one test and puts the old value back.
struct Conv {
    int old;
    // h_conv is shared by the whole test program, so the old value must be saved in the
    // initializer, before the constructor body overwrites it.
    explicit Conv(int on) : old(h_conv) { h_conv = on; }
    ~Conv() { h_conv = old; }
};

// Everything h_text writes to descriptor 2 while the capture lives.
struct Capture {
    int pipefd[2];
    int saved;
    // Descriptor 2 becomes the write end of the pipe. Nothing reads the pipe until take() runs, so
    // what a test writes in between has to fit in the pipe's own buffer, or the write would block.
    Capture()
    {
        EXPECT_EQ(pipe(pipefd), 0);
        saved = dup(2);
        dup2(pipefd[1], 2);
    }
    // Ends the capture and must be called once. Both copies of the write end have to go before the
    // read, the one on descriptor 2 (replaced by the saved descriptor) and pipefd[1], because a
    // pipe reports end of file only when no writer is left.
    std::string take()
    {
        dup2(saved, 2);
        close(saved);
        close(pipefd[1]);
        return ht::read_to_end(pipefd[0]);
    }
};

// Runs h_in_text with room for CAP bytes, the closing zero included. A refusal comes back as
// "<-1:...>" around what the buffer then holds, so an expected "<-1:>" also demands that the
// buffer was emptied. The returned length must agree with the position of the zero byte.
std::string in_text(const std::string &s, size_t cap = H_PATH_MAX)
{
    // The filler 'X' makes a missing terminator or an untouched buffer visible in the result. The
    // vector has one byte more than h_in_text is told about.
    std::vector<char> out(cap + 1, 'X');
    int r = h_in_text(s.c_str(), out.data(), cap);
    if (r < 0)
        return "<-1:" + std::string(out.data()) + ">";
    EXPECT_EQ((size_t)r, strlen(out.data()));
    return std::string(out.data(), (size_t)r);
}

void make_file(const std::string &p, const std::string &bytes = "x") { ht::write_file(p, bytes); }

// An image file of SIZE bytes (sparse) whose first sector holds BOOT.
void make_image(const std::string &p, long size, const std::vector<uint8_t> &boot = {})
{
    int fd = open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    // An ASSERT in a helper leaves only the helper. The calling test goes on and fails later for
    // want of the image, so look at the first failure reported.
    ASSERT_GE(fd, 0);
    // The length is set before any data is written. What is not written afterwards reads as zeros,
    // so an image made without BOOT has an all-zero first sector, which is how the tests get a
    // disk without a BPB.
    ASSERT_EQ(ftruncate(fd, size), 0);
    if (!boot.empty()) {
        ASSERT_EQ(pwrite(fd, boot.data(), boot.size(), 0), (ssize_t)boot.size());
    }
    close(fd);
}

// Stores V low byte first, as FAT structures want it: 2880 is 0x0B40 and becomes 40 0B. Bits above
// the sixteenth are dropped.
void put16(std::vector<uint8_t> &b, size_t at, unsigned v)
{
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
}

// The disk parameters that boot_sector puts into a boot sector. The tests fill this by position,
// for example {512, 1, 1, 2, 224, 2880, 9, 0}, so the order of the members must not change. A
// total16 of 0 with the count in total32 is the 32-bit form.
struct Bpb {
    unsigned bps, spc, res, fats, root, total16, fatsec;
    unsigned long total32;
};

// Builds the first 512 bytes of a FAT disk, whatever sector size P names; the rest of a 1024-byte
// sector stays zero in the image. The values are not checked, as several tests need a BPB that
// makes no sense, such as 500 bytes per sector or three FATs.
std::vector<uint8_t> boot_sector(const Bpb &p)
{
    std::vector<uint8_t> b(512, 0);
    b[0] = 0xEB;
    b[1] = 0x3C;
    b[2] = 0x90;
    put16(b, 0x0B, p.bps);
    b[0x0D] = (uint8_t)p.spc;
    put16(b, 0x0E, p.res);
    b[0x10] = (uint8_t)p.fats;
    put16(b, 0x11, p.root);
    put16(b, 0x13, p.total16);
    b[0x15] = 0xF0;
    put16(b, 0x16, p.fatsec);
    // The 32-bit total is stored as two little-endian halves, low half first: 2880 gives 0x0B40 at
    // 0x20 and 0 at 0x22.
    put16(b, 0x20, (unsigned)(p.total32 & 0xFFFF));
    put16(b, 0x22, (unsigned)(p.total32 >> 16));
    return b;
}

// A 32-byte directory entry.
std::string dirent(const char *name11, uint8_t attr, uint16_t time = 0, uint16_t date = 0)
{
    std::string e(32, '\0');
    // Copies exactly eleven bytes, eight of name and three of extension without a dot, so NAME11
    // must be padded with blanks to that length.
    memcpy(&e[0], name11, 11);
    e[11] = (char)attr;
    // Time and date are DOS words stored low byte first. The bytes not set here, among them the
    // start cluster and the size, stay zero.
    e[0x16] = (char)(time & 0xFF);
    e[0x17] = (char)(time >> 8);
    e[0x18] = (char)(date & 0xFF);
    e[0x19] = (char)(date >> 8);
    return e;
}

void pwrite_at(const std::string &p, long off, const std::string &bytes)
{
    // Opened without O_CREAT or O_TRUNC: the image has to exist, and the bytes around the patch
    // keep their values.
    int fd = open(p.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), off), (ssize_t)bytes.size());
    close(fd);
}

// Collects names in the order the search gives them and does not sort, so callers test the order
// too. A search that fails and one that matches nothing both give an empty list.
std::vector<std::string> find_all(const std::string &pattern, int attr)
{
    std::vector<std::string> names;
    h_find f;
    for (int r = h_findfirst(pattern.c_str(), attr, &f); r == 0; r = h_findnext(&f))
        names.push_back(f.name);
    return names;
}

} // namespace

// ---- text out ----------------------------------------------------------------

TEST(HostText, OutputConverterKeepsStateAndMarksUndefinedBytes)
{
    // Each string in writes goes out by its own h_text call, and want is what all of them together
    // must produce.
    struct Case {
        const char *what;
        std::vector<std::string> writes;
        std::string want;
    };
    // In the first case the lead byte 95 ends one write and its trail byte 5C begins the next, so
    // the converter has to hold the 95 back and join the two. A byte that cannot be a trail byte
    // is not swallowed: 81 followed by a blank gives one replacement mark and then the blank
    // itself.
    const std::vector<Case> cases = {
        {"lead byte split across writes",
         {"A\x95", "\x5c"
                   "B"},
         ht::u8(u8"A表B")},
        {"pairs and half-width katakana", {"\x82\xa0\xb1"}, ht::u8(u8"あｱ")},
        {"undefined pair", {"\x85\x40"}, ht::u8(u8"\uFFFD")},
        {"lead byte with no trail byte", {"\x81 x"}, ht::u8(u8"\uFFFD x")},
        {"undefined single bytes", {"\x80\xa0\xfd"}, ht::u8(u8"\uFFFD\uFFFD\uFFFD")},
        {"backslash stays a backslash", {"C:\\X"}, "C:\\X"},
    };
    Conv c(1);
    for (const auto &k : cases) {
        Capture cap;
        for (const auto &w : k.writes)
            EXPECT_EQ(h_text(2, w.data(), w.size()), 0);
        EXPECT_EQ(cap.take(), k.want) << k.what;
    }
}

// CP932 -> UTF-8 goes by tables made from the C library's converter
// (tools/cp932gen.cpp): for every byte and every pair they give what iconv
// gives, or refuse what it refuses.
TEST(HostText, TablesAgreeWithTheCLibrary)
{
    iconv_t cd = iconv_open("UTF-8", "CP932");
    ASSERT_NE(cd, (iconv_t)-1);
    // Converts one byte or one pair by iconv. "(none)" stands for a refusal, so that both
    // converters' answers can be compared as plain strings. A lead byte on its own is an
    // incomplete sequence for iconv and counts as refused.
    auto by_iconv = [cd](const std::string &in) {
        char out[16];
        char *ip = const_cast<char *>(in.data()), *op = out;
        size_t il = in.size(), ol = sizeof out;
        // Puts the shared descriptor back into its initial state, so that a sequence refused in
        // one call cannot influence the next.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // The second call, without input, flushes whatever the converter still holds. After both
        // calls ol is the space left in out, hence the length sizeof out - ol below.
        if (iconv(cd, &ip, &il, &op, &ol) == (size_t)-1 || iconv(cd, nullptr, nullptr, &op, &ol) == (size_t)-1)
            return std::string("(none)");
        return std::string(out, sizeof out - ol);
    };
    auto by_tables = [](const std::string &in) {
        char out[16];
        int n = hi_to_utf8(in.data(), in.size(), out, sizeof out);
        return n < 0 ? std::string("(none)") : std::string(out, (size_t)n);
    };
    // Counts all disagreements, but the && puts the increment behind the comparison and only the
    // first five are printed. A badly broken table then gives a short report and still fails the
    // final check.
    int differ = 0;
    for (int a = 0; a < 256; a++) {
        std::string one(1, (char)a);
        if (by_tables(one) != by_iconv(one) && differ++ < 5)
            ADD_FAILURE() << "byte " << std::hex << a;
        // Pairs are tried only when A is a lead byte, but then with all 256 second bytes, so trail
        // bytes that CP932 does not allow are compared as well.
        for (int b = 0; b < 256 && hi_lead((unsigned)a); b++) {
            std::string two = one + (char)b;
            if (by_tables(two) != by_iconv(two) && differ++ < 5)
                ADD_FAILURE() << "pair " << std::hex << a << " " << b;
        }
    }
    EXPECT_EQ(differ, 0);
    iconv_close(cd);
}

TEST(HostText, WithoutConversionBytesPassThrough)
{
    Conv c(0);
    Capture cap;
    // A valid pair, an undefined pair and an undefined single byte. With conversion on, the last
    // two would turn into replacement marks; here all five bytes must come out as they went in.
    std::string s = "\x95\x5c\x85\x40\xff";
    h_text(2, s.data(), s.size());
    EXPECT_EQ(cap.take(), s);
}

// A reader that went away (EPIPE) and a failing write are told apart: the
// program says nothing about the first and reports the second.
TEST(HostText, FailedWritesTellAClosedPipe)
{
    // By default a write to a pipe without a reader kills the process by SIGPIPE. Ignored, the
    // signal becomes the error EPIPE, which h_text can then report.
    signal(SIGPIPE, SIG_IGN);
    for (int conv : {0, 1}) {
        Conv c(conv);
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        // The read end is closed before the write, which is what makes the pipe a closed one.
        close(p[0]);
        int saved = dup(2);
        dup2(p[1], 2);
        int gone = h_text(2, "abc", 3);
        // Writes to /dev/full fail with ENOSPC, a real write error as opposed to a reader that
        // went away.
        int full = open("/dev/full", O_WRONLY);
        dup2(full, 2);
        int failed = h_text(2, "abc", 3);
        // Descriptor 2 is put back before the results are checked, so a failing check does not
        // find it still on /dev/full.
        dup2(saved, 2);
        close(saved);
        close(full);
        close(p[1]);
        EXPECT_EQ(gone, -2) << conv;
        EXPECT_EQ(failed, -1) << conv;
    }
}

// ---- text in -----------------------------------------------------------------

TEST(HostText, InTextConvertsOnlyValidUtf8ThatCp932Has)
{
    struct Case {
        int conv;
        std::string in, want;
    };
    // Conversion is all or nothing: in the emoji case the 表 before it could be converted, yet the
    // whole string stays UTF-8. A half converted name would be valid in neither charset.
    const std::vector<Case> cases = {
        {1, ht::u8(u8"表.hxi"), "\x95\x5c.hxi"},
        {1, "plain", "plain"},
        {1, "\x95\x5c", "\x95\x5c"},                             // CP932 already: not UTF-8
        {1, "\xc0\xaf", "\xc0\xaf"},                             // over-long '/'
        {1, "\xed\xa0\x80", "\xed\xa0\x80"},                     // a surrogate
        {1, "a\xe8\xa1", "a\xe8\xa1"},                           // cut short
        {1, ht::u8(u8"表\U0001F600"), ht::u8(u8"表\U0001F600")}, // CP932 lacks the emoji
        {0, ht::u8(u8"表"), ht::u8(u8"表")},
    };
    for (const auto &k : cases) {
        Conv c(k.conv);
        EXPECT_EQ(in_text(k.in), k.want) << k.in;
    }
}

TEST(HostText, InTextIsBounded)
{
    Conv c(1);
    // The limit counts the closing zero: "abcd" needs five bytes, so 5 is enough and 4 is refused
    // rather than cut short.
    EXPECT_EQ(in_text("abcd", 5), "abcd");
    EXPECT_EQ(in_text("abcd", 4), "<-1:>");
    // six UTF-8 bytes become four CP932 bytes: the converted form is what must fit
    EXPECT_EQ(in_text(ht::u8(u8"表表"), 5), "\x95\x5c\x95\x5c");
    EXPECT_EQ(in_text(ht::u8(u8"表表"), 4), "<-1:>");
}

TEST(HostText, GetenvReportsUnsetAndTooLong)
{
    // Eight bytes hold seven characters and the zero. "1234567" fits and gives its length 7,
    // "12345678" gives -2, and -1 is kept for a variable that is not set, so a caller can tell the
    // two failures apart.
    char b[8];
    unsetenv("HXI_TEST_VAR");
    EXPECT_EQ(h_getenv("HXI_TEST_VAR", b, sizeof b), -1);
    setenv("HXI_TEST_VAR", "1234567", 1);
    EXPECT_EQ(h_getenv("HXI_TEST_VAR", b, sizeof b), 7);
    EXPECT_STREQ(b, "1234567");
    setenv("HXI_TEST_VAR", "12345678", 1);
    EXPECT_EQ(h_getenv("HXI_TEST_VAR", b, sizeof b), -2);
    unsetenv("HXI_TEST_VAR");
}

// ---- paths -------------------------------------------------------------------

TEST(HostPath, SeparatorsFollowTheShiftJisRule)
{
    const char *p = "\x95\x5c\\x/"; // 表 (95 5C), '\', 'x', '/'
    // The byte at 1 is a backslash by value but the second half of 表, so h_is_sep needs the start
    // of the string and not just the byte. Positions 2 and 4 hold the real separators.
    EXPECT_EQ(h_is_sep(p, 1), 0);
    EXPECT_EQ(h_is_sep(p, 2), 1);
    EXPECT_EQ(h_is_sep(p, 4), 1);
    EXPECT_EQ(h_ends_sep("\x95\x5c"), 0);
    EXPECT_EQ(h_ends_sep("out/"), 1);
    EXPECT_EQ(h_ends_sep("C:\\"), 1);
    EXPECT_EQ(h_ends_sep(""), 0);
    EXPECT_STREQ(h_last_part("dir\\\x95\x5c"), "\x95\x5c");
    EXPECT_STREQ(h_last_part("a/b\\c"), "c");
    EXPECT_STREQ(h_last_part("name"), "name");
    // After a trailing separator the last part is an empty string, not the directory's name and
    // not a null pointer.
    EXPECT_STREQ(h_last_part("dir/"), "");
}

TEST(HostPath, ExtensionIsInTheLastComponentOnly)
{
    struct Case {
        const char *path, *ext;
    };
    // A null ext means there is no extension, which differs from the empty one of "DISK1.", whose
    // result is the dot itself. Dots in earlier components do not count, nor do the two dots of
    // "..", and of several dots in the last component the last one decides.
    const Case cases[] = {
        {"..\\IMAGE.HXI", ".HXI"},
        {"./disk1", nullptr},
        {"~/pc98.v2/disk1", nullptr},
        {"game.disk2.hxi", ".hxi"},
        {"dir.x\\\x95\x5c", nullptr},
        {"..", nullptr},
        {"a.b/", nullptr},
        {"DISK1.", "."},
    };
    for (const auto &k : cases) {
        const char *e = h_ext(k.path);
        if (k.ext == nullptr)
            EXPECT_EQ(e, nullptr) << k.path;
        else {
            ASSERT_NE(e, nullptr) << k.path;
            EXPECT_STREQ(e, k.ext) << k.path;
        }
    }
}

// ---- files -------------------------------------------------------------------

TEST(HostFile, OpenFindsComponentsWithoutRegardToCase)
{
    // Without conversion the path bytes reach the file system as they are, so this test concerns
    // only case and separators.
    Conv c(0);
    std::string d = ht::tmpdir();
    mkdir((d + "/save").c_str(), 0755);
    make_file(d + "/save/disk1.hxi", "data");
    // The backslash works as a separator, and both components differ in case from what is on the
    // disk. The directory has to be matched as well as the file.
    int fd = h_open((d + "\\SAVE\\DISK1.HXI").c_str(), H_RD);
    ASSERT_GE(fd, 0);
    // Zero-filled, so the four bytes read form a terminated string for the comparison below.
    char b[8] = {};
    EXPECT_EQ(h_read(fd, b, sizeof b), 4);
    EXPECT_STREQ(b, "data");
    h_close(fd);
    EXPECT_LT(h_open((d + "/save/disk2.hxi").c_str(), H_RD), 0);
    EXPECT_LT(h_open((d + "/save").c_str(), H_RD), 0) << "a directory is no file";

    // a directory drive: its root is the directory HXI_DRIVE_x names
    setenv("HXI_DRIVE_Q", d.c_str(), 1);
    fd = h_open("Q:\\Save\\Disk1.Hxi", H_RD);
    EXPECT_GE(fd, 0);
    h_close(fd);
    // Deleting finds its file by the same case-blind match as opening does.
    EXPECT_EQ(h_unlink((d + "/SAVE/DISK1.HXI").c_str()), 0);
    EXPECT_FALSE(ht::exists(d + "/save/disk1.hxi"));
}

TEST(HostFile, RawCp932NamesFoldOnlyAsciiLetters)
{
    Conv c(0);
    std::string d = ht::tmpdir();
    make_file(d + "/\x83\x41"
                  "b"); // ア (83 41) then 'b'
    int fd = h_open((d + "/\x83\x41"
                         "B")
                        .c_str(),
                    H_RD);
    EXPECT_GE(fd, 0);
    h_close(fd);
    // 83 61 is another character, though 0x61 is 'a' to a naive case fold
    EXPECT_LT(h_open((d + "/\x83\x61"
                          "b")
                         .c_str(),
                     H_RD),
              0);
}

TEST(HostFile, FloppyLettersHoldNoFiles)
{
    // An image file makes R: a floppy, which can be neither searched for files by h_open and
    // h_creat nor made the current drive. Q: in the test above names a directory instead and does
    // hold files.
    std::string d = ht::tmpdir();
    make_image(d + "/disk.img", 737280);
    setenv("HXI_DRIVE_R", (d + "/disk.img").c_str(), 1);
    EXPECT_LT(h_open("R:\\X", H_RD), 0);
    EXPECT_LT(h_creat("R:\\X"), 0);
    EXPECT_LT(h_setdrive('R'), 0);
    EXPECT_LT(h_setdrive('Y'), 0) << "unset letter";
    EXPECT_EQ(h_setdrive('C'), 0);
}

TEST(HostFile, CreateUsesTheNameAsWrittenAndNeverFollowsLinks)
{
    Conv c(0);
    std::string d = ht::tmpdir();
    // Nothing of that name exists in any case, so the new file keeps its capitals.
    int fd = h_creat((d + "/NEW.HXI").c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(h_write(fd, "abc", 3), 3);
    h_close(fd);
    EXPECT_EQ(ht::read_file(d + "/NEW.HXI"), "abc");

    // an existing file in another case is the one truncated
    make_file(d + "/old.hxi", "old contents");
    fd = h_creat((d + "/OLD.HXI").c_str());
    ASSERT_GE(fd, 0);
    h_close(fd);
    EXPECT_EQ(ht::read_file(d + "/old.hxi"), "");
    EXPECT_FALSE(ht::exists(d + "/OLD.HXI"));

    make_file(d + "/target", "keep");
    // The link leads to an ordinary writable file, so a create that followed it would succeed and
    // empty the target. Both the refusal and the target's contents are checked.
    ASSERT_EQ(symlink((d + "/target").c_str(), (d + "/link").c_str()), 0);
    EXPECT_LT(h_creat((d + "/link").c_str()), 0);
    EXPECT_EQ(ht::read_file(d + "/target"), "keep");
}

// The same file by any name: a link, another spelling, another case.
TEST(HostFile, InUseComparesDeviceAndInode)
{
    Conv c(0);
    std::string d = ht::tmpdir() + "/use";
    ASSERT_EQ(mkdir(d.c_str(), 0777), 0);
    make_image(d + "/disk.img", 368640);
    make_file(d + "/other.img");
    ASSERT_EQ(symlink("disk.img", (d + "/link.img").c_str()), 0);
    ASSERT_EQ(link((d + "/disk.img").c_str(), (d + "/hard.img").c_str()), 0);
    ASSERT_EQ(h_drive_set('B', (d + "/disk.img").c_str()), 0);
    int src = open((d + "/other.img").c_str(), O_RDONLY);
    // Closes any drive an earlier test left open, because the next check needs B: assigned but not
    // open.
    h_dclose_all();
    EXPECT_EQ(h_in_use((d + "/disk.img").c_str(), -1, -1), 0) << "no drive open";
    // drive counts from 0 for A:, so 1 is B:. src is a descriptor the caller has open, or -1. The
    // result is 1 for the disk in a drive, 2 for the file behind src and 0 for neither.
    struct Case {
        std::string path;
        int drive, src, want;
    } cases[] = {
        {d + "/disk.img", 1, -1, 1},   {d + "/./disk.img", 1, -1, 1},
        {d + "/link.img", 1, -1, 1},   {d + "/hard.img", 1, -1, 1},
        {d + "/DISK.IMG", 1, -1, 1},   {d + "/other.img", 1, -1, 0},
        {d + "/other.img", 1, src, 2}, {d + "/missing.img", 1, src, 0},
        {d + "/disk.img", -1, -1, 1}, // B: is open: in use whatever drive the caller names
    };
    // The order of the rows matters. With drive -1 the same path gave 0 above, when no drive was
    // open; the last row gives 1 because the rows before it, which name B:, have left it open.
    for (const auto &k : cases)
        EXPECT_EQ(h_in_use(k.path.c_str(), k.drive, k.src), k.want) << k.path << " drive " << k.drive;
    h_dclose_all();
    EXPECT_EQ(h_in_use((d + "/disk.img").c_str(), 0, -1), 0) << "A: holds another disk, B: is closed";
    close(src);
    // B: must not go on pointing into this test's directory when later tests run.
    ASSERT_EQ(h_drive_set('B', "/dev/fd1"), 0);
}

// Temporary files: unique names of mode 0600, deleted at every end of the
// program unless forgotten; a file deleted by h_unlink is no longer watched, so
// another file made later under its name stays.
TEST(HostTemp, RegisteredFilesGoAtEveryEnd)
{
    std::string d = ht::tmpdir() + "/temp";
    ASSERT_EQ(mkdir(d.c_str(), 0777), 0);
    // The ends tried are the program's own exit call, an ordinary exit as after a return from
    // main, and a termination signal. Each needs a process of its own, since it ends the process.
    enum End { H_EXIT, RETURN, SIGNAL };
    for (End end : {H_EXIT, RETURN, SIGNAL}) {
        SCOPED_TRACE(end);
        // The names are made up in the child, so the child sends them to the parent through this
        // pipe, one to a line.
        int names[2];
        ASSERT_EQ(pipe(names), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(names[0]);
            h_init();
            h_break_init("");
            std::string t = d + "/hxi-XXXXXX.HXI";
            std::vector<std::string> made;
            for (int i = 0; i < 4; i++) {
                // h_mktemp writes the chosen name over the X's, so each round needs a fresh
                // writable copy of the template with its closing zero.
                std::vector<char> p(t.begin(), t.end());
                p.push_back(0);
                // 4 is the length of ".HXI", the part of the template that follows the X's.
                int fd = h_mktemp(p.data(), 4);
                if (fd < 0)
                    _exit(3);
                close(fd);
                made.push_back(p.data());
            }
            make_file(d + "/mine");
            // A file made by other means can be registered too, and must then be gone at the end
            // like the ones from h_mktemp.
            if (h_temp_add((d + "/mine").c_str()) != 0)
                _exit(4);
            h_temp_forget(made[1].c_str());       // kept
            h_unlink(made[2].c_str());            // gone now ...
            make_file(made[2], "someone else's"); // ... and this one is not ours
            for (auto &m : made)
                (void)!write(names[1], (m + "\n").data(), m.size() + 1);
            close(names[1]);
            if (end == H_EXIT)
                h_exit(1);
            if (end == SIGNAL) {
                raise(SIGTERM);
                // Reached only if the signal did not end the program. The code 9 matches none of
                // the statuses the parent expects.
                _exit(9);
            }
            // This has to be exit and not _exit, because _exit skips the exit handlers and the
            // test is about what happens at an ordinary end.
            exit(0);
        }
        // The parent's own copy of the write end must be closed, or the read below would wait for
        // an end of file that cannot come. Reading before waitpid also keeps the child from
        // blocking on a full pipe.
        close(names[1]);
        std::string got = ht::read_to_end(names[0]);
        int st = 0;
        waitpid(pid, &st, 0);
        ASSERT_TRUE(WIFEXITED(st));
        EXPECT_EQ(WEXITSTATUS(st), end == H_EXIT ? 1 : end == SIGNAL ? 255 : 0);
        std::vector<std::string> made;
        // Splits the text at the newlines. A last piece without a newline, as left by a child that
        // stopped halfway, is not counted, and the size check below then fails.
        for (size_t at = 0, nl; (nl = got.find('\n', at)) != std::string::npos; at = nl + 1)
            made.push_back(got.substr(at, nl - at));
        ASSERT_EQ(made.size(), 4u);
        EXPECT_NE(made[0], made[3]);
        // The 5 is the length of "/hxi-", so the part before the X's must be unchanged.
        EXPECT_EQ(made[0].substr(0, d.size() + 5), d + "/hxi-");
        EXPECT_EQ(made[0].substr(made[0].size() - 4), ".HXI");
        EXPECT_FALSE(ht::exists(made[0]));
        EXPECT_FALSE(ht::exists(made[3]));
        EXPECT_FALSE(ht::exists(d + "/mine"));
        struct stat sb;
        ASSERT_EQ(stat(made[1].c_str(), &sb), 0);
        EXPECT_EQ(sb.st_mode & 0777, 0600u);
        EXPECT_EQ(ht::read_file(made[2]), "someone else's");
        // The forgotten file and the foreign one outlive the child by design, so the parent
        // removes them before the next round.
        unlink(made[1].c_str());
        unlink(made[2].c_str());
    }
    // a template without its X's, or in no directory, makes nothing
    char bad[] = "nox.HXI";
    EXPECT_LT(h_mktemp(bad, 4), 0);
    std::string missing = d + "/no/such/hxi-XXXXXX.HXI";
    EXPECT_LT(h_mktemp(missing.data(), 4), 0);
}

TEST(HostFile, ReadOnlyFilesRefuseWritingAlsoForRoot)
{
    std::string d = ht::tmpdir();
    std::string p = d + "/ro.hxi";
    make_file(p, "keep");
    // 0x01 is the DOS read-only attribute. Here it takes away the write permission of owner, group
    // and others alike, as the mask 0222 checks.
    ASSERT_EQ(h_chmod(p.c_str(), 0x01), 0);
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    // The kernel lets root write to a file without write permission, so for root these refusals
    // can only come from the host layer looking at the mode itself.
    EXPECT_LT(h_open(p.c_str(), H_WR), 0);
    EXPECT_LT(h_open(p.c_str(), H_RW), 0);
    EXPECT_LT(h_creat(p.c_str()), 0);
    int fd = h_open(p.c_str(), H_RD);
    EXPECT_GE(fd, 0);
    h_close(fd);
    EXPECT_EQ(ht::read_file(p), "keep");
    // An attribute without the read-only bit makes the file writable again.
    ASSERT_EQ(h_chmod(p.c_str(), 0x20), 0);
    fd = h_open(p.c_str(), H_RW);
    EXPECT_GE(fd, 0);
    h_close(fd);
}

TEST(HostFile, FullDiskIsAShortWrite)
{
    std::string d = ht::tmpdir();
    int fd = h_creat((d + "/big").c_str());
    ASSERT_GE(fd, 0);
    struct rlimit old, lim;
    getrlimit(RLIMIT_FSIZE, &old);
    lim = old;
    // A file size limit stands in for a full disk. The write of 1500 bytes stops at 1000, and the
    // next one can place nothing and must give 0, not an error.
    lim.rlim_cur = 1000;
    // Going beyond the limit raises SIGXFSZ, which by default ends the process. Ignored, the write
    // just fails.
    void (*oldsig)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
    std::vector<char> buf(1500, 'z');
    long first = h_write(fd, buf.data(), buf.size());
    long second = h_write(fd, buf.data(), 10);
    // The limit holds for all files the process writes, so it is lifted before the checks, which
    // may have something to print.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldsig);
    EXPECT_EQ(first, 1000);
    EXPECT_EQ(second, 0);
    h_close(fd);
    EXPECT_EQ(h_write(fd, "x", 1), -1) << "a closed descriptor is an error, not a full disk";
}

TEST(HostFile, FileTimesAreDosWords)
{
    std::string d = ht::tmpdir();
    int fd = h_creat((d + "/t").c_str());
    ASSERT_GE(fd, 0);
    // A DOS date is the years since 1980, the month and the day in 7, 4 and 5 bits: 2001 is stored
    // as 21. A time is hours, minutes and half seconds-count in 5, 6 and 5 bits, so 56 seconds is
    // stored as 28 and odd seconds cannot be expressed.
    const uint16_t date = (uint16_t)((21 << 9) | (2 << 5) | 3);    // 2001-02-03
    const uint16_t time = (uint16_t)((12 << 11) | (34 << 5) | 28); // 12:34:56
    ASSERT_EQ(h_setftime(fd, time, date), 0);
    uint16_t t = 0, dt = 0;
    ASSERT_EQ(h_getftime(fd, &t, &dt), 0);
    EXPECT_EQ(t, time);
    EXPECT_EQ(dt, date);
    h_close(fd);

    // before 1980 there is no DOS date
    struct timeval tv[2] = {{86400, 0}, {86400, 0}};
    ASSERT_EQ(utimes((d + "/t").c_str(), tv), 0);
    fd = h_open((d + "/t").c_str(), H_RD);
    ASSERT_EQ(h_getftime(fd, &t, &dt), 0);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(dt, (1 << 5) | 1);
    h_close(fd);
}

// A DOS stamp out of range is applied as its nearest valid time, never carried
// into the next month or year.
TEST(HostFile, OutOfRangeTimesTakeTheNearestValidValue)
{
    std::string d = ht::tmpdir();
    int fd = h_creat((d + "/n").c_str());
    ASSERT_GE(fd, 0);
    // Packs a stamp as the pair (time, date). S2 is the seconds halved, so 29 is the highest valid
    // value. The wrong values used below, such as month 13, hour 25 or minute 61, still fit their
    // bit fields and do not spill into the neighbours.
    auto dos = [](int y, int mo, int dd, int h, int mi, int s2) {
        return std::pair<uint16_t, uint16_t>((uint16_t)((h << 11) | (mi << 5) | s2),
                                             (uint16_t)(((y - 1980) << 9) | (mo << 5) | dd));
    };
    struct Case {
        std::pair<uint16_t, uint16_t> given, want;
    } cases[] = {
        {dos(2000, 0, 0, 0, 0, 0), dos(2000, 1, 1, 0, 0, 0)},
        {dos(2000, 13, 31, 25, 61, 30), dos(2000, 12, 31, 23, 59, 29)},
        {dos(2001, 4, 31, 12, 0, 0), dos(2001, 4, 30, 12, 0, 0)},
        {dos(2001, 2, 29, 12, 0, 0), dos(2001, 2, 28, 12, 0, 0)},
        {dos(2004, 2, 30, 12, 0, 0), dos(2004, 2, 29, 12, 0, 0)},
        {dos(2004, 2, 29, 12, 0, 0), dos(2004, 2, 29, 12, 0, 0)},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(h_setftime(fd, c.given.first, c.given.second), 0);
        uint16_t t = 0, dt = 0;
        ASSERT_EQ(h_getftime(fd, &t, &dt), 0);
        EXPECT_EQ(t, c.want.first) << c.given.first << " " << c.given.second;
        EXPECT_EQ(dt, c.want.second) << c.given.first << " " << c.given.second;
    }
    h_close(fd);
}

// A temporary file named only when complete, never over a file that appeared
// meanwhile, with the mode of a new file.
TEST(HostTemp, NamedWithoutReplacing)
{
    std::string d = ht::tmpdir() + "/tmpname";
    mkdir(d.c_str(), 0755);
    // Sorted, because a directory iterator gives the names in no fixed order.
    auto names = [&] {
        std::vector<std::string> v;
        for (auto &e : std::filesystem::directory_iterator(d))
            v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    };
    std::string t = d + "/.ARC-XXXXXX";
    // Here the X's end the name, so the suffix length is 0.
    int fd = h_mktemp(t.data(), 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(h_write(fd, "data", 4), 4);
    EXPECT_EQ(h_name_new(t.c_str(), (d + "/ARC.HXA").c_str()), 0);
    h_close(fd);
    EXPECT_EQ(names(), std::vector<std::string>{"ARC.HXA"});
    EXPECT_EQ(ht::read_file(d + "/ARC.HXA"), "data");
    struct stat st {};
    stat((d + "/ARC.HXA").c_str(), &st);
    // The mask can be read only by setting it, so it is set to 0 and put back at once. The named
    // file must have the mode any new file would get, 0666 less the mask, and not the 0600 of a
    // temporary.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

    // The template has to be written afresh, since the first h_mktemp replaced its X's.
    t = d + "/.ARC-XXXXXX";
    fd = h_mktemp(t.data(), 0);
    ASSERT_GE(fd, 0);
    // ARC.HXA exists by now, so the naming fails. The old file keeps its contents and the
    // temporary stays under its own name.
    EXPECT_EQ(h_name_new(t.c_str(), (d + "/ARC.HXA").c_str()), -1);
    h_close(fd);
    EXPECT_EQ(ht::read_file(d + "/ARC.HXA"), "data");
    EXPECT_EQ(names().size(), 2u) << "the unnamed one stays temporary, deleted at the end";
    EXPECT_EQ(h_unlink(t.c_str()), 0);
}

// The case fallback reads a directory once for many lookups, yet sees every
// change: files made by others, by this program, and files gone.
TEST(HostFile, CaseFallbackSeesChangedDirectories)
{
    Conv c(0);
    std::string d = ht::tmpdir() + "/fold";
    mkdir(d.c_str(), 0755);
    // This failing lookup is needed: it makes the program read the directory while it is still
    // empty. The next lookup then shows whether the remembered names are renewed.
    EXPECT_EQ(h_open((d + "/A.TXT").c_str(), H_RD), -1);
    make_file(d + "/a.txt", "theirs");
    int fd = h_open((d + "/A.TXT").c_str(), H_RD);
    EXPECT_GE(fd, 0) << "made by another program after the first lookup";
    h_close(fd);
    fd = h_creat((d + "/New.Txt").c_str());
    ASSERT_GE(fd, 0);
    h_close(fd);
    fd = h_open((d + "/NEW.TXT").c_str(), H_RD);
    EXPECT_GE(fd, 0) << "made by this program";
    h_close(fd);
    // A plain unlink, not h_unlink, so the program learns of the deletion only by looking at the
    // directory.
    unlink((d + "/a.txt").c_str());
    EXPECT_EQ(h_open((d + "/A.TXT").c_str(), H_RD), -1) << "deleted";
}

// The same below a directory descriptor (K, X): the names read once, and yet
// every change seen, by others and by this program (a file kept, a directory made).
TEST(HostFile, CaseFallbackBelowADescriptorSeesChangedDirectories)
{
    Conv c(0);
    std::string d = ht::tmpdir() + "/foldat";
    mkdir(d.c_str(), 0755);
    int dir = open(d.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    // Finding nothing is no error for h_lookup_at: it returns 0 and leaves e.found at 0. When
    // something is found, e.host is the name as it stands on the disk, which may differ in case
    // from the one asked for.
    auto found = [dir](const char *name) {
        h_entry e;
        EXPECT_EQ(h_lookup_at(dir, name, &e, 1), 0);
        return e.found ? std::string(e.host) : std::string();
    };
    EXPECT_EQ(found("A.HXI"), "");
    make_file(d + "/a.hxi", "theirs");
    EXPECT_EQ(found("A.HXI"), "a.hxi") << "made by another program after the first lookup";
    h_entry e;
    // The lookup comes first because its entry, found or not, tells h_out_creat_at which file to
    // make.
    ASSERT_EQ(h_lookup_at(dir, "new.hxi", &e, 1), 0);
    h_out o;
    int fd = h_out_creat_at(dir, &e, &o);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(h_out_keep(&o, 0), 0); // before the close: a file made without a name goes with it
    h_close(fd);
    EXPECT_EQ(found("NEW.HXI"), "new.hxi") << "kept by this program";
    ASSERT_EQ(h_lookup_at(dir, "sub", &e, 1), 0);
    // The lookup found no "sub", so h_subdir_at makes the directory. It returns a descriptor for
    // it, which the caller has to close.
    int sd = h_subdir_at(dir, &e);
    ASSERT_GE(sd, 0);
    close(sd);
    EXPECT_EQ(found("SUB"), "sub") << "made by this program";
    unlink((d + "/a.hxi").c_str());
    EXPECT_EQ(found("A.HXI"), "") << "deleted";
    close(dir);
}

// A file begun where nothing stood has no name in the directory until it is
// kept: kept, it replaces a file that appeared meanwhile; dropped, nothing of
// it stays.
TEST(HostFile, NewFileBelowADescriptorHasNoNameUntilKept)
{
    Conv c(0);
    std::string d = ht::tmpdir() + "/unnamed";
    mkdir(d.c_str(), 0755);
    int dir = open(d.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    auto names = [&d] {
        std::vector<std::string> v;
        for (const auto &x : std::filesystem::directory_iterator(d))
            v.push_back(x.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    };
    for (const char *how : {"kept", "replacing", "dropped"}) {
        SCOPED_TRACE(how);
        h_entry e;
        ASSERT_EQ(h_lookup_at(dir, how, &e, 0), 0);
        ASSERT_EQ(e.found, 0);
        h_out o;
        int fd = h_out_creat_at(dir, &e, &o);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(h_write(fd, "mine", 4), 4);
        // Only the final name is looked for here. The list may hold files from earlier rounds, and
        // a temporary under another name would be no error either.
        std::vector<std::string> before = names();
        EXPECT_EQ(std::count(before.begin(), before.end(), std::string(how)), 0);
        // The foreign file appears after the lookup said the name was free, so keeping cannot rely
        // on that earlier answer and has to replace what is there now.
        if (std::string(how) == "replacing")
            make_file(d + "/" + how, "theirs");
        if (std::string(how) == "dropped") {
            // Keeping or dropping comes before the close in both branches, since both still need
            // the file that the descriptor holds open.
            h_out_drop(&o);
            h_close(fd);
            EXPECT_FALSE(std::filesystem::exists(d + "/" + how));
        } else {
            ASSERT_EQ(h_out_keep(&o, 1), 0);
            h_close(fd);
            EXPECT_EQ(ht::read_file(d + "/" + how), "mine");
        }
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"kept", "replacing"})) << "no temporary left";
    close(dir);
}

TEST(HostFile, LockIsExclusiveAcrossOpens)
{
    std::string p = ht::tmpdir() + "/locked";
    make_file(p);
    // Both descriptors belong to one process and one file. The second lock must still be refused,
    // so the lock has to go with the opening of the file and not with the process, and closing the
    // first descriptor frees it.
    int a = h_open(p.c_str(), H_RW), b = h_open(p.c_str(), H_RW);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(h_lock(a), 0);
    EXPECT_EQ(h_lock(b), -1);
    h_close(a);
    EXPECT_EQ(h_lock(b), 0);
    h_close(b);
}

// Names from inside a file: only what can be one file name in one directory.
TEST(HostPath, NamesFromInsideAFile)
{
    struct Case {
        // ok is 1 for a name that can be used. "..." is an ordinary name; only "." and ".." are
        // special. Control characters, 7F among them, and separators are refused.
        std::string name;
        int ok;
    } cases[] = {
        {"DISK1", 1}, {"A B", 1},   {"...", 1},   {"\x95\x5C", 1}, // 表: a 5C trail byte
        {"", 0},      {".", 0},     {"..", 0},    {"..\\AB", 0},
        {"A/B", 0},   {"A\x01", 0}, {"A\x7F", 0}, {"\x95/", 0}, // a lead byte does not hide the '/' after it
    };
    for (const Case &c : cases)
        EXPECT_EQ(h_name_ok(c.name.c_str()), c.ok) << c.name;
}

// ---- directory search ----------------------------------------------------------

TEST(HostFind, WildcardsMasksAndOrder)
{
    Conv c(0);
    std::string d = ht::tmpdir();
    // Each file holds the single byte "x", which the size check further down relies on.
    for (const char *n : {"b.txt", "A.TXT", "noext", ".hidden", "ro.txt", "x.hxi.bak"})
        make_file(d + "/" + n);
    chmod((d + "/ro.txt").c_str(), 0444);
    mkdir((d + "/sub").c_str(), 0755);
    using V = std::vector<std::string>;
    struct Case {
        const char *pat;
        int attr;
        V want;
    };
    // Hidden files and directories appear only when the mask asks for them (0x02 and 0x10), but
    // the read-only file is found with a mask of 0. "*.HXI" does not find x.hxi.bak, whose
    // extension is .bak, and "noext.*" does find a name without a dot. The empty result for sub
    // shows that "." and ".." are not listed.
    const std::vector<Case> cases = {
        {"*.*", 0x00, {"A.TXT", "b.txt", "noext", "ro.txt", "x.hxi.bak"}},
        {"*.*", 0x10, {"A.TXT", "b.txt", "noext", "ro.txt", "sub", "x.hxi.bak"}},
        {"*.*", 0xFF, {".hidden", "A.TXT", "b.txt", "noext", "ro.txt", "sub", "x.hxi.bak"}},
        {"*.TXT", 0x00, {"A.TXT", "b.txt", "ro.txt"}},
        {"?.txt", 0x00, {"A.TXT", "b.txt"}},
        {"*.HXI", 0x00, {}},
        {"NOEXT", 0x00, {"noext"}},
        {"noext.*", 0x00, {"noext"}},
        {"SUB", 0x00, {}},
        {"SUB", 0x10, {"sub"}},
        {"*", 0x08, {}},
        {"sub\\*.*", 0xFF, {}},
    };
    for (const auto &k : cases)
        EXPECT_EQ(find_all(d + "/" + k.pat, k.attr), k.want) << k.pat << " " << k.attr;
    EXPECT_EQ(find_all(d + "/missing/*.*", 0xFF), V{});

    h_find f;
    ASSERT_EQ(h_findfirst((d + "/RO.TXT").c_str(), 0, &f), 0);
    // 0x21 is archive plus read-only. Below, the leading dot gives hidden plus archive, 0x22, and
    // a directory has 0x10 alone with a size of 0.
    EXPECT_EQ(f.attr, 0x21);
    EXPECT_EQ(f.size, 1u);
    ASSERT_EQ(h_findfirst((d + "/.hidden").c_str(), 0x02, &f), 0);
    EXPECT_EQ(f.attr, 0x22);
    ASSERT_EQ(h_findfirst((d + "/sub").c_str(), 0x10, &f), 0);
    EXPECT_EQ(f.attr, 0x10);
    EXPECT_EQ(f.size, 0u);

    // a search left early is released
    ASSERT_EQ(h_findfirst((d + "/*.*").c_str(), 0xFF, &f), 0);
    h_findclose(&f);
    EXPECT_EQ(h_findnext(&f), -1);
}

TEST(HostFind, TrailingSeparatorNamesTheDirectoryItself)
{
    std::string d = ht::tmpdir();
    mkdir((d + "/out").c_str(), 0755);
    make_file(d + "/file");
    h_find f;
    // With the separator at the end the search finds the directory itself under its own name,
    // once, and does not list its contents. Without 0x10 in the mask it finds nothing, and a plain
    // file named in this way does not match.
    ASSERT_EQ(h_findfirst((d + "/out/").c_str(), 0x10, &f), 0);
    EXPECT_EQ(f.attr & 0x10, 0x10);
    EXPECT_STREQ(f.name, "out");
    EXPECT_EQ(h_findnext(&f), -1);
    EXPECT_EQ(h_findfirst((d + "\\OUT\\").c_str(), 0xFF, &f), 0);
    EXPECT_EQ(h_findfirst((d + "/out/").c_str(), 0x00, &f), -1);
    EXPECT_EQ(h_findfirst((d + "/file/").c_str(), 0xFF, &f), -1);
    EXPECT_EQ(h_findfirst("/", 0x10, &f), 0);
    EXPECT_EQ(h_findfirst("C:\\", 0x10, &f), 0);
}

TEST(HostFind, NamesAreConvertedToCp932)
{
    Conv c(1);
    std::string d = ht::tmpdir();
    make_file(d + "/" + ht::u8(u8"表.txt"));
    // The name on the disk is UTF-8 and comes back as CP932: the three bytes of 表 become 95 5C.
    // Its trail byte must not be taken for a separator, here or in the pattern further down.
    EXPECT_EQ(find_all(d + "/*.TXT", 0), std::vector<std::string>{"\x95\x5c.txt"});
    // the pattern is CP932 and the path to the directory too
    mkdir((d + "/" + ht::u8(u8"表")).c_str(), 0755);
    make_file(d + "/" + ht::u8(u8"表/a"));
    EXPECT_EQ(find_all(d + "/\x95\x5c\\*.*", 0), std::vector<std::string>{"a"});
}

// ---- text streams ----------------------------------------------------------------

TEST(HostStream, BytesUpToCtrlZ)
{
    std::string d = ht::tmpdir();
    // The explicit length is needed because of the zero byte inside. Ten bytes are the five before
    // the Ctrl-Z, the Ctrl-Z itself and "afte", so there is data behind the end mark that must not
    // be delivered.
    make_file(d + "/resp.txt", std::string("a\0b\r\n\x1a"
                                           "after",
                                           10));
    int s = h_sopen((d + "/RESP.TXT").c_str());
    ASSERT_GE(s, 0);
    std::vector<int> got;
    // Reads three times at the end on purpose: once the Ctrl-Z is met the answer stays -1. The
    // zero byte comes back as 0 and is not mistaken for the end.
    for (int i = 0; i < 8; i++)
        got.push_back(h_sgetc(s));
    EXPECT_EQ(got, (std::vector<int>{'a', 0, 'b', '\r', '\n', -1, -1, -1}));
    h_sclose(s);

    EXPECT_LT(h_sopen(d.c_str()), 0) << "a directory";
    EXPECT_LT(h_sopen((d + "/none").c_str()), 0);
    make_file(d + "/empty", "");
    s = h_sopen((d + "/empty").c_str());
    ASSERT_GE(s, 0);
    EXPECT_EQ(h_sgetc(s), -1);
    h_sclose(s);
}

TEST(HostStream, LongStreamCrossesTheBuffer)
{
    std::string d = ht::tmpdir();
    std::string text;
    // The letters repeat every 26 bytes, so bytes lost or doubled where the buffer is refilled
    // shift the rest and show up in the comparison.
    for (int i = 0; i < 10000; i++)
        text += (char)('a' + i % 26);
    make_file(d + "/long", text);
    int s = h_sopen((d + "/long").c_str());
    ASSERT_GE(s, 0);
    std::string got;
    for (int c; (c = h_sgetc(s)) >= 0;)
        got += (char)c;
    EXPECT_EQ(got, text);
    h_sclose(s);
}

// ---- drives ------------------------------------------------------------------------

TEST(HostDrive, ParameterBlockFromBpbOrSize)
{
    std::string d = ht::tmpdir();
    struct Case {
        const char *what;
        long size;
        std::vector<uint8_t> boot;
        int max_cluster, sector_size;
    };
    // The highest cluster is the number of data clusters plus 1, as numbering starts at 2. For
    // 1.44M, 1 reserved, 18 FAT and 14 root sectors leave 2847 of 2880, hence 2848. A BPB that
    // makes no sense is passed over for the image size: with three FATs it would give 354, but the
    // size 368640 gives 355. With neither, the result is -1.
    const std::vector<Case> cases = {
        {"1.44M BPB", 1474560, boot_sector({512, 1, 1, 2, 224, 2880, 9, 0}), 2848, 512},
        {"1.25M BPB", 1261568, boot_sector({1024, 1, 1, 2, 192, 1232, 2, 0}), 1222, 1024},
        {"32-bit total", 1474560, boot_sector({512, 1, 1, 2, 224, 0, 9, 2880}), 2848, 512},
        {"2DD BPB, odd size", 737000, boot_sector({512, 2, 1, 2, 112, 1440, 3, 0}), 714, 512},
        {"no BPB, 1.25M size", 1261568, {}, 1222, 1024},
        {"no BPB, 8-inch size", 256256, {}, 494, 128},
        {"no BPB, 640K size", 655360, {}, 635, 512},
        {"bad bytes/sector", 737280, boot_sector({500, 2, 1, 2, 112, 1440, 3, 0}), 714, 512},
        {"cluster not a power of two", 368640, boot_sector({512, 3, 1, 2, 112, 720, 2, 0}), 355, 512},
        {"no FAT sectors", 368640, boot_sector({512, 2, 1, 2, 112, 720, 0, 0}), 355, 512},
        {"three FATs", 368640, boot_sector({512, 2, 1, 3, 112, 720, 2, 0}), 355, 512},
        {"unknown size", 1000000, {}, -1, -1},
    };
    for (const auto &k : cases) {
        std::string p = d + "/img";
        make_image(p, k.size, k.boot);
        ASSERT_EQ(h_drive_set('D', p.c_str()), 0);
        // The two calls number drives differently: h_getdpb counts from 1 and h_dsecsize from 0,
        // so D: is 4 in one and 3 in the other.
        EXPECT_EQ(h_getdpb(4), k.max_cluster) << k.what;
        EXPECT_EQ(h_dsecsize(3), k.sector_size) << k.what;
    }
    ASSERT_EQ(h_drive_set('D', (d + "/none.img").c_str()), 0);
    EXPECT_EQ(h_getdpb(4), -1);
    EXPECT_EQ(h_dsecsize(3), -1);
}

TEST(HostDrive, SectorReadAndWrite)
{
    std::string d = ht::tmpdir();
    std::string p = d + "/disk.img";
    make_image(p, 737280);
    ASSERT_EQ(h_drive_set('E', p.c_str()), 0);
    std::vector<uint8_t> out(1024, 0xA5), in(1024, 0);
    // The arguments after the buffer are the first sector, the count and the sector size. Drive 4
    // is E:, counted from 0.
    EXPECT_EQ(h_dwrite(4, out.data(), 3, 2, 512), 0);
    EXPECT_EQ(h_dread(4, in.data(), 3, 2, 512), 0);
    EXPECT_EQ(in, out);
    // Looks into the file itself, so a write and a read that were wrong in the same way could not
    // pass. Sector 3 begins at byte 1536.
    EXPECT_EQ(ht::read_file(p).substr(3 * 512, 1024), std::string(1024, (char)0xA5));
    // The disk has 1440 sectors, so 1439 is the last and a run of two goes one beyond the end.
    EXPECT_EQ(h_dread(4, in.data(), 1439, 2, 512), 8) << "past the end: short";
    EXPECT_EQ(h_dwrite(4, out.data(), 1439, 2, 512), 8) << "past the end: nothing written";
    EXPECT_EQ(ht::read_file(p).size(), 737280u) << "a disk never grows";

    chmod(p.c_str(), 0444);
    h_dclose_all(); // the write-protect tab is set while the disk is out
    EXPECT_EQ(h_dwrite(4, out.data(), 0, 1, 512), 0x13);
    EXPECT_EQ(h_dread(4, in.data(), 0, 1, 512), 0);

    ASSERT_EQ(h_drive_set('E', (d + "/missing.img").c_str()), 0);
    EXPECT_EQ(h_dread(4, in.data(), 0, 1, 512), 2);
    EXPECT_EQ(h_dwrite(4, out.data(), 0, 1, 512), 2);
    EXPECT_FALSE(ht::exists(d + "/missing.img")) << "a write never creates the image";
    EXPECT_NE(h_dread(2, in.data(), 0, 1, 512), 0) << "C: is no floppy";
}

// Any run of units read from a container gives the bytes of the raw form, also
// runs that start and end inside a sector and run past the disk's end.
TEST(HostDrive, ContainersReadAsTheirRawForm)
{
    std::string d = ht::tmpdir();
    struct Case {
        const char *name, *opts;
    } cases[] = {
        {"a.d88", "-m 0 -s 3 --order interleave"},
        {"b.d88", "-m 6 -s 3 --order reverse --index consecutive"},
        {"c.fdi", "-m 3 -s 3"},
        {"d.d88", "-m 4 -s 3 --old-header"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string img = d + "/" + c.name, raw = d + "/raw.img";
        // The same options make the same disk twice, once in the container and once under a .img
        // name, and the second copy tells which bytes each read must give.
        ASSERT_EQ(ht::mkimg(c.opts, img), 0);
        ASSERT_EQ(ht::mkimg(c.opts, raw), 0);
        std::string want = ht::read_file(raw);
        ASSERT_EQ(h_drive_set('H', img.c_str()), 0);
        EXPECT_GT(h_getdpb(8), 0);
        // Reading in units of 128 bytes lets a run start and end inside a larger sector, where the
        // container code has to cut sectors up.
        const uint32_t unit = 128, size = (uint32_t)want.size();
        std::vector<uint8_t> b(40 * unit);
        // The run length goes 1, 4, 7 and so on and wraps by the remainder of 37, so it stays at
        // 39 or less and fits the 40 units of the buffer. The last run is cut to what is left of
        // the disk.
        for (uint32_t at = 0, n = 1; at < size / unit; at += n, n = n % 37 + 3) {
            uint32_t count = std::min(n, size / unit - at);
            ASSERT_EQ(h_dread(7, b.data(), at, count, unit), 0) << "unit " << at;
            ASSERT_EQ(std::string((const char *)b.data(), count * unit), want.substr(at * unit, count * unit))
                << "unit " << at;
        }
        EXPECT_EQ(h_dread(7, b.data(), size / unit - 1, 2, unit), 8) << "past the end";
    }
    h_dclose_all();
}

// The names in directory D other than . and ..
std::vector<std::string> names_in(const std::string &d)
{
    std::vector<std::string> v;
    h_find f;
    // 0x12 asks for hidden files and directories too. The temporary of a new image begins with a
    // dot and would otherwise be missed.
    for (int r = h_findfirst((d + "/*.*").c_str(), 0x12, &f); r == 0; r = h_findnext(&f))
        v.push_back(f.name);
    return v;
}

TEST(HostDrive, NewImageGetsItsNameOnlyWhenKept)
{
    std::string d = ht::fresh_dir();
    ASSERT_EQ(h_drive_set('G', (d + "/new.d88").c_str()), 0);
    // h_dnew gives 1 when it has begun a new image, 0 when it has nothing to make and -1 when it
    // refuses. Drive 6 is G:, and medium 2 is the one with 2880 sectors of 512 bytes, as the
    // checks below show.
    EXPECT_EQ(h_dnew(6, 2), 1);
    std::vector<std::string> during = names_in(d);
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(during[0].rfind(".new.d88.", 0), 0u) << "hidden, beside it: " << during[0];
    EXPECT_EQ(h_getdpb(7), 2848) << "the new image is the drive's disk";
    std::vector<uint8_t> out(512, 0x42), in(512);
    EXPECT_EQ(h_dwrite(6, out.data(), 2879, 1, 512), 0);
    EXPECT_EQ(h_dread(6, in.data(), 2879, 1, 512), 0);
    EXPECT_EQ(in, out);
    EXPECT_EQ(h_dread(6, in.data(), 0, 1, 512), 0);
    EXPECT_EQ(in, std::vector<uint8_t>(512, 0xF6)) << "the medium's fill byte";
    EXPECT_EQ(h_dkeep(6), 0);
    EXPECT_EQ(names_in(d), std::vector<std::string>{"new.d88"});
    EXPECT_EQ(h_dnew(6, 2), 0) << "an image that exists is never made again";
    EXPECT_EQ(h_dkeep(6), 0) << "nothing to keep";

    // a file that appears meanwhile is never replaced
    ASSERT_EQ(h_drive_set('G', (d + "/two.img").c_str()), 0);
    EXPECT_EQ(h_dnew(6, 5), 1);
    // The file is put there between the beginning and the keeping, when h_dnew has already found
    // the name free. The check therefore has to be made again as the image gets its name.
    ht::write_file(d + "/two.img", "mine");
    EXPECT_EQ(h_dkeep(6), -1);
    h_dwhy w;
    char name[H_PATH_MAX];
    EXPECT_EQ(h_dfault(6, &w, name, sizeof name), HD_APPEARED);
    EXPECT_EQ(ht::read_file(d + "/two.img"), "mine");
    EXPECT_EQ(names_in(d), (std::vector<std::string>{"new.d88", "two.img"})) << "the temporary deleted";

    // closed before it was kept (a disk prompt, another path for the letter): gone
    ASSERT_EQ(h_drive_set('G', (d + "/three.fdi").c_str()), 0);
    EXPECT_EQ(h_dnew(6, 0), 1);
    h_dclose_all();
    EXPECT_EQ(names_in(d), (std::vector<std::string>{"new.d88", "two.img"}));

    // refused: no FDI disk type for the 8-inch medium; device paths are never made
    EXPECT_EQ(h_dnew(6, 6), -1);
    EXPECT_EQ(h_dfault(6, &w, name, sizeof name), HD_FDI_8INCH);
    ASSERT_EQ(h_drive_set('G', "/dev/hxi-test-no-such-device"), 0);
    EXPECT_EQ(h_dnew(6, 2), 0);
    EXPECT_EQ(names_in(d), (std::vector<std::string>{"new.d88", "two.img"}));

    // a file system for ordinary files under /dev (a tmpfs) takes new images
    char shm[] = "/dev/shm/hxitest.XXXXXX";
    // Where /dev/shm is missing or not writable this part is passed over without a failure.
    if (mkdtemp(shm)) {
        std::string img = std::string(shm) + "/new.img";
        ASSERT_EQ(h_drive_set('G', img.c_str()), 0);
        EXPECT_EQ(h_dnew(6, 2), 1);
        EXPECT_EQ(h_dkeep(6), 0);
        h_dclose_all();
        EXPECT_TRUE(ht::exists(img));
        unlink(img.c_str());
        // but not a device directory reached through it
        std::string dev = std::string(shm) + "/../../hxi-test-no-such-device";
        ASSERT_EQ(h_drive_set('G', dev.c_str()), 0);
        EXPECT_EQ(h_dnew(6, 2), 0);
        EXPECT_FALSE(ht::exists("/dev/hxi-test-no-such-device"));
        rmdir(shm);
    }
}

// The temporary of a new image is deleted on every way out of the program.
TEST(HostDrive, NewImageDeletedOnEveryWayOut)
{
    struct Way {
        const char *what;
        int sig;    // raised in the child, 0 for none
        int status; // exit code
    } ways[] = {
        {"fatal error (h_exit)", 0, 1},
        {"interrupt", SIGINT, 255},
        {"terminate", SIGTERM, 255},
        {"hang-up", SIGHUP, 255},
    };
    for (const Way &w : ways) {
        SCOPED_TRACE(w.what);
        std::string d = ht::fresh_dir();
        // The child gets a copy of what is still buffered for output. Flushed first, it is not
        // printed a second time when the child exits.
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            h_init();
            h_break_init("");
            // Without a hook h_exit really ends the child. A hook that throws, as one test sets,
            // would bring it back into the test code.
            h_exit_hook = nullptr;
            if (h_drive_set('G', (d + "/new.d88").c_str()) != 0 || h_dnew(6, 3) != 1)
                _exit(99);
            if (w.sig)
                raise(w.sig);
            // Also reached when a raised signal did not end the program. The status is then 1 and
            // not the expected 255.
            h_exit(1);
        }
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        // A child killed outright by the signal counts as 128 plus its number, 130 for SIGINT.
        // That differs from 255, so the program must have caught the signal and ended by itself.
        int status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        EXPECT_EQ(status, w.status);
        EXPECT_EQ(names_in(d), std::vector<std::string>{});
    }
}

TEST(HostDrive, VolumeLabelSearch)
{
    std::string d = ht::tmpdir();
    std::string p = d + "/disk.img";
    const long root = 19 * 512; // 1.44M: one reserved sector, two FATs of nine
    // Noon on 2001-01-01 as DOS words. The label entries to be found carry it, so the time and
    // date returned can be checked.
    const uint16_t t = 0x6000, dt = 0x2A21;
    struct Case {
        const char *what;
        std::string entries;
        int found;
        std::string name;
    };
    // found is the value h_findfirst must return, 0 or -1, not a count. A long-name entry has the
    // label bit set too (0x0F) and must still be passed over, while a label with the archive bit
    // (0x28) counts. A first byte of zero ends the directory, so LATE behind it is not seen.
    const std::vector<Case> cases = {
        {"after deleted, long-name and file entries",
         dirent("\xe5OLDLBL    ", 0x08) + dirent("A          ", 0x0F) + dirent("FILE    TXT", 0x20) +
             dirent("MYDISK  V1 ", 0x28, t, dt),
         0, "MYDISK.V1"},
        {"blank extension", dirent("NOEXT      ", 0x08, t, dt), 0, "NOEXT"},
        {"all eleven bytes", dirent("ABCDEFGHIJK", 0x08, t, dt), 0, "ABCDEFGH.IJK"},
        {"none", dirent("FILE    TXT", 0x20), -1, ""},
        {"after the end of the directory",
         dirent("FILE    TXT", 0x20) + std::string(32, '\0') + dirent("LATE       ", 0x08), -1, ""},
    };
    for (const auto &k : cases) {
        make_image(p, 1474560, boot_sector({512, 1, 1, 2, 224, 2880, 9, 0}));
        pwrite_at(p, root, k.entries);
        ASSERT_EQ(h_drive_set('F', p.c_str()), 0);
        h_find f;
        ASSERT_EQ(h_findfirst("F:\\*.*", 0x08, &f), k.found) << k.what;
        if (k.found == 0) {
            EXPECT_EQ(std::string(f.name), k.name) << k.what;
            EXPECT_EQ(f.time, t);
            EXPECT_EQ(f.date, dt);
            EXPECT_EQ(f.attr & 0x08, 0x08);
            EXPECT_EQ(h_findnext(&f), -1);
        }
    }
    // a PC-98 disk without a BPB: the root directory is where the medium has it
    make_image(p, 1261568);
    // One reserved sector and two FATs of two sectors come first, so the root directory begins at
    // sector 5 of 1024 bytes.
    pwrite_at(p, 5 * 1024, dirent("PC98       ", 0x08, t, dt));
    h_dclose_all(); // another disk in the drive
    h_find f;
    ASSERT_EQ(h_findfirst("f:\\*.*", 0x08, &f), 0);
    EXPECT_STREQ(f.name, "PC98");
    EXPECT_EQ(h_findfirst("F:\\*.*", 0x20, &f), -1) << "only the label is found on a floppy";
    // the label answers only a pattern that it matches (fexist asks with every attribute)
    struct Pat {
        const char *pattern;
        int found;
    } pats[] = {
        {"F:*.*", 0},        {"F:\\PC98", 0}, {"F:pc9?", 0}, {"F:\\DISK1.HXI", -1},
        {"F:DISK1.HXA", -1}, {"F:\\", -1},    {"F:", -1},
    };
    for (const auto &k : pats)
        EXPECT_EQ(h_findfirst(k.pattern, 0xFF, &f), k.found) << k.pattern;
}

// ---- faults -------------------------------------------------------------------------

#ifdef HXI_FAULTS
TEST(HostFault, NthCallOfAKindFails)
{
    std::string d = ht::tmpdir();
    // Entries have the form kind:number, with :full added for a write that finds the disk full.
    // The last three, an unknown kind, a count that is no number and a count of 0, must have no
    // effect: the seek and the open below succeed.
    setenv("HXI_FAULT", "write:2,write:3:full,create:2,malloc:1,dread:1,bogus:1,open:x,seek:0", 1);
    h_fault_reset();
    void *m = h_malloc(16);
    EXPECT_EQ(m, nullptr);
    m = h_malloc(16);
    EXPECT_NE(m, nullptr);
    h_free(m);
    int fd = h_creat((d + "/f").c_str());
    ASSERT_GE(fd, 0);
    EXPECT_LT(h_creat((d + "/g").c_str()), 0);
    // Of the four writes the second fails with -1 and the third writes nothing, as on a full disk.
    // The first and the fourth go through, which leaves "abcabc" in the file.
    EXPECT_EQ(h_write(fd, "abc", 3), 3);
    EXPECT_EQ(h_write(fd, "abc", 3), -1);
    EXPECT_EQ(h_write(fd, "abc", 3), 0);
    EXPECT_EQ(h_write(fd, "abc", 3), 3);
    EXPECT_EQ(h_seek(fd, 0, 0), 0);
    h_close(fd);
    EXPECT_EQ(ht::read_file(d + "/f"), "abcabc");
    uint8_t b[512];
    EXPECT_NE(h_dread(0, b, 0, 1, 512), 0);
    EXPECT_GE(h_open((d + "/f").c_str(), H_RD), 0);

    // counting starts afresh
    setenv("HXI_FAULT", "open:1", 1);
    h_fault_reset();
    EXPECT_LT(h_sopen((d + "/f").c_str()), 0) << "a stream open is an open";
    int s = h_sopen((d + "/f").c_str());
    EXPECT_GE(s, 0);
    h_sclose(s);
    unsetenv("HXI_FAULT");
    h_fault_reset();
}
#endif

TEST(HostExit, HookReplacesTheEnd)
{
    // The hook leaves h_exit by an exception, which hands the exit code to the test while the
    // process lives on.
    h_exit_hook = [](int code) { throw code; };
    try {
        h_exit(3);
        ADD_FAILURE() << "h_exit returned";
    } catch (int code) {
        EXPECT_EQ(code, 3);
    }
    // Later tests must get the real exit back, or their h_exit would throw where nothing catches
    // it.
    h_exit_hook = nullptr;
}

// The locale's charset, or HXI_CHARSET over it: UTF-8 under the C locale too,
// CP932 passed through for a Shift-JIS or EUC locale and HXI_CHARSET=CP932.
TEST(HostInit, ConversionFollowsTheLocaleCharset)
{
    const char *old = getenv("LC_ALL");
    // The text is copied because setenv may make the pointer from getenv invalid. Afterwards old
    // is only compared with null, to tell an unset variable from an empty one.
    std::string saved = old ? old : "";
    struct Case {
        const char *locale, *charset; // charset nullptr: HXI_CHARSET unset
        int conv;
    };
    // HXI_CHARSET wins over the locale in both directions and is compared without regard to case.
    // Naming CP932 turns conversion off; UTF-8 and EUC-JP give 1.
    for (const Case &k : {Case{"C.UTF-8", nullptr, 1}, Case{"C", nullptr, 1}, Case{"POSIX", nullptr, 1},
                          Case{"ja_JP.UTF-8", nullptr, 1}, Case{"ja_JP.SJIS", nullptr, 0},
                          Case{"ja_JP.eucJP", nullptr, 0}, Case{"C", "CP932", 0}, Case{"C.UTF-8", "cp932", 0},
                          Case{"ja_JP.SJIS", "UTF-8", 1}, Case{"C", "EUC-JP", 1}}) {
        setenv("LC_ALL", k.locale, 1);
        if (k.charset)
            setenv("HXI_CHARSET", k.charset, 1);
        else
            unsetenv("HXI_CHARSET");
        h_init();
        EXPECT_EQ(h_conv, k.conv) << k.locale << " " << (k.charset ? k.charset : "-");
    }
    unsetenv("HXI_CHARSET");
    if (old)
        setenv("LC_ALL", saved.c_str(), 1);
    else
        unsetenv("LC_ALL");
    // Run once more with the environment restored, so that h_conv does not keep the value of the
    // last case for the tests that follow.
    h_init();
}
