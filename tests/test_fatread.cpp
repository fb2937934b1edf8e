// test_fatread.cpp -- the FAT reader and the extraction helpers, called inside this process
//
// The track cache is watched through its state and by changing the volume
// file under it: bytes that still read right after their record was
// destroyed came from the cache.  A volume stored at an offset inside another
// file (as an archive holds its members) is read and extracted through the
// options' voffset and fd, which must stay open.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "codec/codec.h"
#include "console/console.h"
#include "console/names.h"
#include "disk/disk.h"
#include "host/host.h"
#include "host/seam.h"
#include "imagefs/fsint.h"
#include "imagefs/imagefs.h"
#include "tests/harness.h"
#include "tests/test_files_util.h"
#include "volume/volume.h"

namespace {

using ft::Fixture;

struct FatReader : ::testing::Test {
    static void SetUpTestSuite()
    {
        h_init();
        ASSERT_EQ(sq_init(), 0);
        std::memset(pat_root.mask, '?', sizeof pat_root.mask); // no masks: every name
        h_conv = 0; // names as CP932 bytes, as the image maker's export writes them
    }
    void SetUp() override { data_err = 0; }
    ImgHold rd;
    ImgRd *r = rd.r;
    FsOpts o = fs_opts(vol_show, nullptr);
};

std::string sector(const std::string &raw, uint32_t s, int size) { return raw.substr((size_t)s * size, size); }

std::string read_secs(ImgRd *r, uint32_t first, uint32_t count)
{
    std::string out((size_t)count * r->head.geometry.sector_size, '\0');
    sec_read(r, first, count, reinterpret_cast<uint8_t *>(out.data()));
    return out;
}

TEST_F(FatReader, OneTrackIsCachedUntilAnotherIsNeeded)
{
    Fixture fx;
    std::string img = fx.rand_img("a.img", "-m 2 -s 5 -u 60");
    std::string v = fx.vol(img, "A", {"-f"}); // every track whole: every sector as on the disk
    std::string raw = ht::read_file(img);
    img_open(r, &o, v.c_str(), -1, 0);
    EXPECT_EQ(r->cache_trk, 0); // the FAT and the root lie in track 0
    EXPECT_EQ(read_secs(r, 0, 36), raw.substr(0, 36 * 512));

    // track 0's record destroyed: sectors 0..35 still come from the cache
    std::string bytes = ht::read_file(v);
    std::string wrecked = bytes;
    std::memset(wrecked.data() + r->trk.t[0].offset, 0, r->trk.t[0].stored_len);
    ht::write_file(v, wrecked);
    EXPECT_EQ(read_secs(r, 0, 36), raw.substr(0, 36 * 512));
    EXPECT_EQ(r->cache_trk, 0);

    EXPECT_EQ(read_secs(r, 36, 1), sector(raw, 36, 512));
    EXPECT_EQ(r->cache_trk, 1);
    // track 0 must now be loaded again, and fails: the fill byte, no track cached
    {
        ht::Quiet q;
        EXPECT_EQ(read_secs(r, 0, 1), std::string(512, '\xF6'));
    }
    EXPECT_EQ(r->cache_trk, -1);
    EXPECT_EQ(data_err, 1);
    img_close(r);
}

// With workers, a planned track's record is read once, ahead of its load,
// and checked and unpacked from that read; the load takes those bytes and
// counts their read where the sequential walk reads (HXI_FAULT fails it
// there, and the walk ends as without workers).  So a record changed in the
// file after the read-ahead read it is the one read ahead.
TEST_F(FatReader, ReadAheadBytesAreTheLoadsWithTheirReadCounted)
{
    Fixture fx;
    std::string img = fx.rand_img("ra.img", "-m 2 -s 5 -u 60");
    std::string v = fx.vol(img, "RA", {"-f"});
    std::string raw = ht::read_file(img);
    setenv("HXI_THREADS", "4", 1);
    img_open(r, &o, v.c_str(), -1, 1);
    const DiskGeometry &g = r->head.geometry;
    // the first file of the root whose data begins past track 1
    const uint8_t *e = r->root_buf;
    uint32_t t = 0;
    for (;; e += DIR_ENTRY) {
        ASSERT_LT(e, r->root_buf + (size_t)g.root_entries * DIR_ENTRY);
        uint16_t c = (uint16_t)(e[DE_CLUSTER] | e[DE_CLUSTER + 1] << 8);
        t = ((uint32_t)(c - 2) * g.cluster_sectors + g.data_sector) / g.track_sectors;
        if (e[0] != 0 && e[0] != DE_DELETED && !(e[DE_ATTR] & (DA_DIR | DA_LABEL)) && t > 1)
            break;
    }
    ASSERT_EQ(ahead_chain(r, e), 1); // its first load's record is read ahead here
    std::string bytes = ht::read_file(v);
    std::memset(bytes.data() + r->trk.t[t].offset, 0, r->trk.t[t].stored_len);
    ht::write_file(v, bytes);
    EXPECT_EQ(read_secs(r, t * g.track_sectors, g.track_sectors),
              raw.substr((size_t)t * g.track_sectors * 512, (size_t)g.track_sectors * 512));
    EXPECT_EQ(r->cache_trk, (int)t);
    EXPECT_EQ(data_err, 0);
    // the next load's read fails: the walk ends, naming the volume
    setenv("HXI_FAULT", "read:1", 1);
    h_fault_reset();
    {
        ht::Quiet q;
        EXPECT_EQ(read_secs(r, (t + 1) * g.track_sectors, 1), std::string(512, '\xF6'));
    }
    unsetenv("HXI_FAULT");
    h_fault_reset();
    EXPECT_TRUE(img_ended(r));
    EXPECT_STREQ(r->err.msg, ERR_FLINP);
    r->err = VolErr{};
    img_close(r);
    unsetenv("HXI_THREADS");
}

TEST_F(FatReader, FillRecordsAndFreeClustersReadAsTheFillByte)
{
    Fixture fx;
    // a blank disk: every track after 0 is a fill record, read without the file
    std::string v = fx.vol(fx.rand_img("b.img", "-m 2 -b"), "B");
    img_open(r, &o, v.c_str(), -1, 0);
    int fd = r->fd;
    r->fd = -1;
    EXPECT_EQ(read_secs(r, 5 * 36, 36), std::string(36 * 512, '\xF6'));
    EXPECT_EQ(r->cache_trk, 5);
    r->fd = fd;
    img_close(r);

    // a free cluster holding other bytes on the disk reads as the fill byte
    std::string img = fx.img("c.img", 3, "file A.TXT 1024 at=4\nfile B.TXT 1024 at=6\n");
    std::string raw = ht::read_file(img);
    std::memset(raw.data() + (14 + (5 - 2) * 2) * 512, 'Z', 1024); // cluster 5, free, in track 1
    ht::write_file(img, raw);
    v = fx.vol(img, "C");
    img_open(r, &o, v.c_str(), -1, 0);
    std::string c(1024, '\0');
    clu_read(r, 5, reinterpret_cast<uint8_t *>(c.data()));
    EXPECT_EQ(c, std::string(1024, '\xF6'));
    clu_read(r, 4, reinterpret_cast<uint8_t *>(c.data()));
    EXPECT_EQ(c, raw.substr((14 + 2 * 2) * 512, 1024));
    img_close(r);
    EXPECT_EQ(data_err, 0);
}

// A directory's chain in 32 bits: 130 clusters of 512 bytes are more than 16 bits hold.
TEST_F(FatReader, DirectoryChainSizeAndEntries)
{
    struct Case {
        int kind, clusters;
        uint32_t size, entries;
    } cases[] = {{3, 3, 3072, 96}, {2, 130, 66560, 2080}};
    for (const Case &c : cases) {
        Fixture fx;
        std::string v = fx.recipe_vol(
            "D", c.kind, "dir SUB clusters=" + std::to_string(c.clusters) + "\nfile SUB/A.TXT 10\n", "-L ''");
        img_open(r, &o, v.c_str(), -1, 0);
        const uint8_t *e = r->root_buf;
        ASSERT_EQ(std::memcmp(e, "SUB        ", 11), 0);
        int looped = -1;
        uint32_t size = dir_size(r, e, &looped);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(looped, 0);
        std::vector<uint8_t> buf(size);
        EXPECT_EQ(dir_read(r, e, buf.data(), size), c.entries);
        EXPECT_EQ(std::memcmp(buf.data() + 64, "A       TXT", 11), 0);
        img_close(r);
    }
}

// Clusters of the 8-inch medium straddle two tracks; they are put together sector by sector.
TEST_F(FatReader, ClustersAcrossTwoTracks)
{
    Fixture fx;
    std::string img = fx.rand_img("e.img", "-m 6 -s 2 -u 80");
    std::string raw = ht::read_file(img);
    img_open(r, &o, fx.vol(img, "E").c_str(), -1, 0);
    // cluster 7: sectors 50..53, track 1 ends at sector 51
    std::string c(512, '\0');
    clu_read(r, 7, reinterpret_cast<uint8_t *>(c.data()));
    EXPECT_EQ(c, raw.substr(50 * 128, 512));
    EXPECT_EQ(r->cache_trk, 2);
    img_close(r);
}

// A volume inside another file at an offset, as an archive holds its members:
// the same reading and extraction, and the file stays open for the caller.
TEST_F(FatReader, VolumeAtAnOffsetInsideAnotherFile)
{
    Fixture fx;
    std::string img = fx.rand_img("m.img", "-m 5 -s 8 -u 70 -x " + ft::q(fx.path("exp")));
    std::string vol = ht::read_file(fx.vol(img, "M", {"-l0"}));
    std::string member = std::string(1000, 'J') + vol + std::string(3000, 'K');
    std::string arc = fx.path("ARC.BIN");
    ht::write_file(arc, member);

    int hxd = open(arc.c_str(), O_RDWR);
    ASSERT_GE(hxd, 0);
    o.voffset = 1000;
    o.fd = hxd;
    std::filesystem::create_directories(fx.path("out"));
    {
        ht::Quiet q;
        EXPECT_EQ(file_list(&o, "MEMBER", -1, 0), 0);
        int out = h_udir_open(fx.path("out").c_str());
        EXPECT_EQ(file_copy(&o, "MEMBER", -1, out, "out", 1), 0);
        close(out);
    }
    EXPECT_NE(fcntl(hxd, F_GETFD), -1);
    EXPECT_EQ(data_err, 0);
    ft::expect_same_tree(fx.path("out"), fx.path("exp"));

    // label editing reads the member's header where the handle stands; with
    // no keyboard (ESC) nothing is written and the handle stays open
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t p = fork();
    if (p == 0) {
        setsid();
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out[1], 1);
        lseek(hxd, 1000, SEEK_SET);
        VolOpts o = vol_opts(1000, hxd, vol_show, nullptr);
        hx_label(&o, "MEMBER", 1, 1);
        _exit(fcntl(hxd, F_GETFD) == -1 ? 3 : 0);
    }
    close(out[1]);
    std::string shown;
    char b[256];
    for (ssize_t n; (n = read(out[0], b, sizeof b)) > 0;)
        shown.append(b, size_t(n));
    close(out[0]);
    int st = 0;
    waitpid(p, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_NE(shown.find(ht::cp932(u8"ラベル( 1)：")), std::string::npos) << shown;
    EXPECT_EQ(ht::read_file(arc), member);
    close(hxd);
}

// A volume that does not open ends L, P, E and X with its error returned, and
// nothing shown through the sink: the command says it.
TEST_F(FatReader, AVolumeThatDoesNotOpenIsReturned)
{
    Fixture fx;
    std::string bad = fx.path("BAD.HXI");
    ht::write_file(bad, std::string(300, 'Z'));
    struct Seen {
        int events = 0;
    } seen;
    FsOpts q = fs_opts(
        [](void *ctx, const VolEvent *ev) {
            static_cast<Seen *>(ctx)->events += ev->kind != VE_DATA;
            return 0;
        },
        &seen);
    int out = h_udir_open(fx.dir.c_str());
    for (const std::string &v : {fx.path("NONE.HXI"), bad}) {
        for (int c : {'L', 'P', 'X'}) {
            q.err.msg = nullptr;
            int r = c == 'X' ? file_copy(&q, v.c_str(), -1, out, "out", 1) : file_list(&q, v.c_str(), -1, c == 'P');
            EXPECT_EQ(r, -1) << v << " " << (char)c;
            EXPECT_NE(q.err.msg, nullptr) << v << " " << (char)c;
        }
    }
    close(out);
    EXPECT_EQ(seen.events, 0);
}

// What a walk shows, kept in order: its texts and file bytes, and its data errors.
struct Shown {
    std::string text;
    int data = 0;
};
int keep_shown(void *ctx, const VolEvent *ev)
{
    Shown &s = *static_cast<Shown *>(ctx);
    if (ev->kind == VE_DATA)
        s.data++;
    else if (ev->kind == VE_RAW)
        s.text.append(ev->text, (size_t)ev->count);
    else if (ev->text)
        s.text += ev->text;
    return 0;
}

// L and P of volume V, and X of it into OUT, through a sink of their own.
Shown walks(const std::string &v, const std::string &out)
{
    Shown s;
    FsOpts q = fs_opts(keep_shown, &s);
    EXPECT_EQ(file_list(&q, v.c_str(), -1, 0), 0);
    EXPECT_EQ(file_list(&q, v.c_str(), -1, 1), 0);
    std::filesystem::create_directories(out);
    int dir = h_udir_open(out.c_str());
    EXPECT_GE(dir, 0);
    EXPECT_EQ(file_copy(&q, v.c_str(), -1, dir, out.c_str(), 1), 0);
    h_close(dir);
    return s;
}

// Two readers of different volumes (one with a damaged track) in two threads
// at once, the read-ahead's workers shared: each gives what it gives alone.
TEST_F(FatReader, TwoVolumesReadSideBySideInThreads)
{
    Fixture fx;
    std::string a = fx.vol(fx.rand_img("ta.img", "-m 2 -s 5 -u 60"), "TA");
    std::string b = fx.vol(fx.rand_img("tb.img", "-m 5 -s 8 -u 70"), "TB", {"-f"});
    // a record of B destroyed: a CRC error and a damaged file, the walk going on
    TrackTable t;
    std::string bytes = ht::read_file(b);
    std::memcpy(&t, bytes.data() + 0x100, sizeof t);
    bytes[t.t[3].offset + 10] ^= 0x55;
    ht::write_file(b, bytes);
    setenv("HXI_THREADS", "3", 1);
    Shown alone_a = walks(a, fx.path("alone_a")), alone_b = walks(b, fx.path("alone_b"));
    EXPECT_EQ(alone_a.data, 0);
    EXPECT_GT(alone_b.data, 0);
    EXPECT_NE(alone_b.text.find("TRK: 3  CRC Error"), std::string::npos);
    for (int round = 0; round < 4; round++) {
        std::string n = std::to_string(round);
        Shown ga, gb;
        std::thread ta([&] { ga = walks(a, fx.path("a" + n)); });
        std::thread tb([&] { gb = walks(b, fx.path("b" + n)); });
        ta.join();
        tb.join();
        EXPECT_EQ(ga.text, alone_a.text);
        EXPECT_EQ(gb.text, alone_b.text);
        EXPECT_EQ(ga.data, alone_a.data);
        EXPECT_EQ(gb.data, alone_b.data);
        ft::expect_same_tree(fx.path("a" + n), fx.path("alone_a"));
        ft::expect_same_tree(fx.path("b" + n), fx.path("alone_b"));
    }
    unsetenv("HXI_THREADS");
}

// E and X with no directory given ask the sink for it once the volume is
// open; a sink that has none ends the operation, nothing written.
TEST_F(FatReader, TheDestinationComesFromTheSink)
{
    Fixture fx;
    std::string v = fx.vol(fx.rand_img("d.img", "-m 3 -s 3 -u 40"), "D");
    struct Dest {
        int asked = 0, dir = -1;
        std::string arg;
    } d;
    FsOpts q = fs_opts(
        [](void *ctx, const VolEvent *ev) {
            Dest &d = *static_cast<Dest *>(ctx);
            if (ev->kind != VE_DEST)
                return 0;
            d.asked++;
            d.arg = ev->arg;
            return d.dir;
        },
        &d);
    EXPECT_EQ(file_copy(&q, v.c_str(), -1, -1, "OUT", 1), -1);
    EXPECT_STREQ(q.err.msg, ERR_DIRMK);
    EXPECT_STREQ(q.err.arg, "OUT");
    EXPECT_EQ(d.asked, 1);
    EXPECT_EQ(d.arg, "OUT");
    // a volume that does not open is said before any destination is asked for
    EXPECT_EQ(file_copy(&q, fx.path("NONE.HXI").c_str(), -1, -1, "OUT", 1), -1);
    EXPECT_STREQ(q.err.msg, ERR_HXOPN);
    EXPECT_EQ(d.asked, 1);
    std::filesystem::create_directories(fx.path("out"));
    d.dir = h_udir_open(fx.path("out").c_str());
    q.err.msg = nullptr;
    EXPECT_EQ(file_copy(&q, v.c_str(), -1, -1, "OUT", 1), 0);
    EXPECT_EQ(fcntl(d.dir, F_GETFD), -1); // the operation closed it
    EXPECT_FALSE(std::filesystem::is_empty(fx.path("out")));
}

// ---- the pieces of extraction ------------------------------------------------------------

TEST(Extraction, BindPathJoinsWithOneSeparator)
{
    struct Case {
        const char *dir, *name, *want;
    } cases[] = {
        {"", "A.TXT", "A.TXT"},           {"", "", ""},
        {"OUT", "A.TXT", "OUT\\A.TXT"},   {"OUT\\", "A.TXT", "OUT\\A.TXT"},
        {"OUT/", "A.TXT", "OUT/A.TXT"},   {"OUT\\", "\\A.TXT", "OUT\\A.TXT"},
        {"OUT", "\\A.TXT", "OUT\\A.TXT"}, {"OUT", "", "OUT\\"},
        {"C:", "A.TXT", "C:A.TXT"},       {"C:", "", "C:"},
        {"C:\\", "A.TXT", "C:\\A.TXT"},   {"\x95\x5C", "A", "\x95\x5C\\A"}, // 表: 5C is its trail byte
    };
    for (const Case &c : cases) {
        char out[64];
        EXPECT_EQ(bind_path(c.dir, c.name, out, sizeof out), 0);
        EXPECT_STREQ(out, c.want) << c.dir << " + " << c.name;
    }
    char small[8];
    EXPECT_EQ(bind_path("OUTDIR", "A.TXT", small, sizeof small), -1);
    EXPECT_STREQ(small, "");
}

TEST(Extraction, DateOrderToTheMinute)
{
    auto stamp = [](int y, int mo, int d, int h, int mi, int s) {
        uint16_t t = (uint16_t)(h << 11 | mi << 5 | s / 2), dt = (uint16_t)((y - 1980) << 9 | mo << 5 | d);
        std::vector<uint8_t> b(4);
        std::memcpy(b.data(), &t, 2);
        std::memcpy(b.data() + 2, &dt, 2);
        return b;
    };
    struct Case {
        std::vector<uint8_t> a, b;
        int sign;
    } cases[] = {
        {stamp(2001, 6, 1, 12, 0, 0), stamp(2001, 6, 1, 12, 0, 58), 0},
        {stamp(1999, 12, 31, 23, 59, 0), stamp(2000, 1, 1, 0, 0, 0), -1},
        {stamp(2079, 1, 1, 0, 0, 0), stamp(2080, 1, 1, 0, 0, 0), -1}, // two-digit years would wrap here
        {stamp(2107, 12, 31, 23, 59, 0), stamp(1980, 1, 1, 0, 0, 0), 1},
        {stamp(2001, 6, 2, 0, 0, 0), stamp(2001, 6, 1, 23, 59, 0), 1},
    };
    for (const Case &c : cases) {
        int r = date_cmp(c.a.data(), c.b.data());
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
}

} // namespace
