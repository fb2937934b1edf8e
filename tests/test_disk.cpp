// test_disk.cpp -- the cluster map, the track reader, sector access and the drive probe
//
// The cluster-map operations are tested on hand-made FATs; the track reader, dread,
// dwrite and fdd_check on small image files made here or by the image maker, with
// the host layer's fault injection counting the absolute reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "console/console.h"
#include "disk/disk.h"
#include "drive/drive.h"
#include "host/host.h"
#include "volume/volume.h"
#include "tests/harness.h"

namespace {

enum { K_2HD, K_121, K_144, K_720, K_640, K_360, K_8IN };

VolumeHeader header_of(int kind, int map = 1)
{
    VolumeHeader h{};
    h.media = (uint16_t)kind;
    h.geometry = FD_GEOM[kind];
    h.cluster_map = (uint16_t)map;
    return h;
}

// The FAT copy the cluster map of these tests reads.
uint8_t fat_buf[FAT_BUF_SIZE];

void set_entry(int n, unsigned v)
{
    size_t o = (size_t)n * 3 / 2;
    if (n & 1) {
        fat_buf[o] = (uint8_t)((fat_buf[o] & 0x0F) | (v << 4));
        fat_buf[o + 1] = (uint8_t)(v >> 4);
    } else {
        fat_buf[o] = (uint8_t)v;
        fat_buf[o + 1] = (uint8_t)((fat_buf[o + 1] & 0xF0) | ((v >> 8) & 0x0F));
    }
}

// Only the clusters given are used (value 0xFFF); the rest of the FAT is free.
void fat_with(std::initializer_list<int> used)
{
    memset(fat_buf, 0, sizeof fat_buf);
    for (int c : used)
        set_entry(c, 0xFFF);
}

// A track whose every byte tells its position (cluster-sized stripes of distinct bytes).
std::vector<uint8_t> striped(const VolumeHeader &h)
{
    std::vector<uint8_t> b(TRACK_MAX);
    for (int i = 0; i < h.geometry.track_bytes; i++)
        b[i] = (uint8_t)(i / h.geometry.cluster_bytes * 7 + i % 251 + 1);
    return b;
}

using ht::fault;

// A sink that keeps what a volume-layer operation shows.
struct Said {
    std::string text;
    static int keep(void *ctx, const VolEvent *ev)
    {
        Said &s = *static_cast<Said *>(ctx);
        if (ev->kind == VE_TEXT)
            s.text += ev->text;
        else if (ev->kind == VE_NOTE)
            s.text += std::string("note:") + ev->arg;
        return 0;
    }
    VolOpts opts() { return vol_opts(0, -1, keep, this); }
};

class Disk : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override
    {
        dir = ht::tmpdir();
        fault(nullptr);
    }
    void TearDown() override { fault(nullptr); }
    // Put an image into drive A: for this test
    void insert(const std::string &path) { ASSERT_EQ(h_drive_set('A', path.c_str()), 0); }
    std::string mkimg(const std::string &args, const std::string &name)
    {
        std::string out = dir + "/" + name;
        EXPECT_EQ(ht::mkimg(args, out), 0) << args;
        return out;
    }
};

// ---- FAT lookup ---------------------------------------------------------------------

TEST(FatGet, EvenOddAndBadMark)
{
    memset(fat_buf, 0, sizeof fat_buf);
    struct {
        int n;
        unsigned raw;
        uint16_t want;
    } cases[] = {
        {2, 0x003, 0x003},                          // even: low 12 bits of the word at 3
        {3, 0xABC, 0xABC},                          // odd: high 12 bits of the word at 4, sharing byte 4 with cluster 2
        {4, 0xFF7, 0},                              // the bad mark reads as unused
        {5, 0xFF8, 0xFF8},                          // end of chain is used
        {6, 0x000, 0},                              // free
        {7, 0xFFF, 0xFFF},    {1221, 0x123, 0x123}, // highest cluster of the 1.25 MB medium, odd
        {2848, 0x456, 0x456},                       // highest cluster of the 1.44 MB medium, even
    };
    for (auto &c : cases)
        set_entry(c.n, c.raw);
    for (auto &c : cases) {
        EXPECT_EQ(fat_get(fat_buf, (uint16_t)c.n), c.want) << "cluster " << c.n;
        EXPECT_EQ(fat_raw(fat_buf, c.n), c.raw) << "cluster " << c.n;
    }
    // free and bad give the same result; only the raw entry tells them apart
    EXPECT_EQ(fat_get(fat_buf, 4), fat_get(fat_buf, 6));
    EXPECT_EQ(fat_raw(fat_buf, 4), 0xFF7);
}

TEST(FatGet, NeverReadsPastTheFatCopy)
{
    memset(fat_buf, 0xFF, sizeof fat_buf);
    EXPECT_EQ(fat_get(fat_buf, 0xFFFF), 0);
    EXPECT_EQ(fat_raw(fat_buf, 0xFFFF), 0);
}

// ---- counting, squeezing, expanding -------------------------------------------------------

TEST(ClusterCount, TrackZeroNeedsNoFatAndLaterTracksCountUsedOnly)
{
    VolumeHeader h = header_of(K_720);
    memset(fat_buf, 0, sizeof fat_buf);
    EXPECT_EQ(clu_count(0, &h, fat_buf), 9);
    // 720 KB track 1 holds clusters 4..12
    fat_with({3, 4, 8, 12, 13});
    set_entry(7, 0xFF7);
    EXPECT_EQ(clu_count(1, &h, fat_buf), 3);
    EXPECT_EQ(clu_count(2, &h, fat_buf), 1); // cluster 13 opens track 2
}

TEST(ClusterPack, FullTrackMovesNothingAndLastClusterAlone)
{
    VolumeHeader h = header_of(K_144);
    // 1.44 MB track 1: clusters (36 - 33) + 2 = 5 .. 40
    memset(fat_buf, 0, sizeof fat_buf);
    for (int c = 5; c <= 40; c++)
        set_entry(c, 0xFFF);
    std::vector<uint8_t> b = striped(h), orig = b;
    EXPECT_EQ(clu_pack(&h, fat_buf, 1, b.data()), 18432);
    EXPECT_EQ(b, orig);

    fat_with({40});
    EXPECT_EQ(clu_pack(&h, fat_buf, 1, b.data()), 512);
    EXPECT_EQ(0, memcmp(b.data(), orig.data() + 35 * 512, 512));
}

TEST(ClusterPack, TrackZeroLoadsTheFirstFat)
{
    VolumeHeader h = header_of(K_720);
    std::vector<uint8_t> t(TRACK_MAX, 0x11);
    for (int i = 0; i < 3 * 512; i++)
        t[512 + i] = (uint8_t)(i * 5 + 3);
    memset(fat_buf, 0x77, sizeof fat_buf);
    EXPECT_EQ(clu_pack(&h, fat_buf, 0, t.data()), 9216);
    EXPECT_EQ(0, memcmp(fat_buf, t.data() + 512, 3 * 512));
    for (int i = 3 * 512; i < FAT_BUF_SIZE; i++)
        ASSERT_EQ(fat_buf[i], 0) << "an earlier disk's FAT stayed at byte " << i;
}

TEST(ClusterPack, PackAndUnpackAreInverse)
{
    struct {
        int kind;
        int t;
        std::initializer_list<int> used;
    } cases[] = {
        {K_720, 1, {4, 6, 7, 12}},    // 2-sector clusters, fill 0xF6
        {K_640, 3, {}},               // nothing used: empty raw data
        {K_2HD, 2, {23, 24, 30, 38}}, // 1024-byte sectors, fill 0xE5
        {K_121, 79, {2372, 2360}},    // last track of the 1.21 MB medium
    };
    for (auto &c : cases) {
        VolumeHeader h = header_of(c.kind);
        fat_with(c.used);
        set_entry(5, 0xFF7);
        std::vector<uint8_t> track = striped(h), raw = track, back(TRACK_MAX, 0);
        int kept = clu_pack(&h, fat_buf, c.t, raw.data());
        EXPECT_EQ(kept, clu_count(c.t, &h, fat_buf) * h.geometry.cluster_bytes) << "kind " << c.kind;
        clu_unpack(&h, fat_buf, c.t, raw.data(), back.data());
        // pack then unpack: used clusters as they were, every other one the fill byte
        std::vector<uint8_t> want = track;
        clu_blank(&h, fat_buf, c.t, want.data());
        EXPECT_TRUE(std::equal(want.begin(), want.begin() + h.geometry.track_bytes, back.begin())) << "kind " << c.kind;
        // unpack then pack gives the raw data back
        int kept2 = clu_pack(&h, fat_buf, c.t, back.data());
        EXPECT_EQ(kept2, kept);
        EXPECT_EQ(0, memcmp(back.data(), raw.data(), kept)) << "kind " << c.kind;
    }
}

TEST(ClusterUnpack, WholeTrackWithoutMapOrForTrackZero)
{
    VolumeHeader h = header_of(K_720, 0);
    fat_with({});
    std::vector<uint8_t> src = striped(h), dst(TRACK_MAX, 0);
    clu_unpack(&h, fat_buf, 5, src.data(), dst.data());
    EXPECT_EQ(0, memcmp(src.data(), dst.data(), 9216));
    h.cluster_map = 1;
    std::fill(dst.begin(), dst.end(), 0);
    clu_unpack(&h, fat_buf, 0, src.data(), dst.data());
    EXPECT_EQ(0, memcmp(src.data(), dst.data(), 9216));
}

TEST(ClusterBlank, FreeAndBadClustersGetTheFillByte)
{
    VolumeHeader h = header_of(K_720);
    fat_with({4, 12});
    set_entry(7, 0xFF7);
    std::vector<uint8_t> b = striped(h), orig = b;
    clu_blank(&h, fat_buf, 1, b.data());
    for (int k = 0; k < 9; k++) {
        bool used = k == 0 || k == 8;
        for (int i = k * 1024; i < (k + 1) * 1024; i++)
            ASSERT_EQ(b[i], used ? orig[i] : 0xF6) << "cluster " << k + 4;
    }
    // nothing for track 0, nothing without the cluster map
    b = orig;
    clu_blank(&h, fat_buf, 0, b.data());
    EXPECT_EQ(b, orig);
    h.cluster_map = 0;
    clu_blank(&h, fat_buf, 1, b.data());
    EXPECT_EQ(b, orig);
}

TEST(ClusterOps, WrongGeometryStaysInsideTheBuffers)
{
    // a geometry no medium has: clusters past the track buffer, no cluster size, a huge track
    struct {
        uint16_t track_sectors, sector_size, track_bytes, cluster_bytes, cluster_sectors;
    } bad[] = {
        {200, 512, 60000, 512, 1},
        {36, 512, 18432, 0, 0},
        {36, 512, 18432, 4096, 1},
        {36, 40000, 18432, 512, 1},
    };
    for (auto &g : bad) {
        VolumeHeader h = header_of(K_144);
        h.geometry.track_sectors = g.track_sectors;
        h.geometry.sector_size = g.sector_size;
        h.geometry.track_bytes = g.track_bytes;
        h.geometry.cluster_bytes = g.cluster_bytes;
        h.geometry.cluster_sectors = g.cluster_sectors;
        memset(fat_buf, 0xFF, sizeof fat_buf);
        // TRACK_MAX bytes and a guard behind them: a step past the track shows in
        // the guard (and AddressSanitizer catches a read past the vectors)
        constexpr size_t GUARD = 64;
        std::vector<uint8_t> a(TRACK_MAX + GUARD, 1), b(TRACK_MAX + GUARD, 2);
        int in_track = g.cluster_sectors ? std::min(g.track_sectors / g.cluster_sectors,
                                                    g.cluster_bytes ? TRACK_MAX / g.cluster_bytes : 0)
                                         : 0;
        EXPECT_LE(clu_count(1, &h, fat_buf), in_track) << "only clusters inside the track buffer count";
        int kept = clu_pack(&h, fat_buf, 1, a.data());
        EXPECT_GE(kept, 0);
        EXPECT_LE(kept, TRACK_MAX);
        if (g.cluster_bytes) {
            EXPECT_EQ(kept % g.cluster_bytes, 0);
        }
        clu_unpack(&h, fat_buf, 1, a.data(), b.data());
        clu_blank(&h, fat_buf, 1, b.data());
        EXPECT_LE(clu_pack(&h, fat_buf, 0, a.data()), TRACK_MAX);
        clu_unpack(&h, fat_buf, 0, a.data(), b.data());
        EXPECT_EQ(std::vector<uint8_t>(a.end() - GUARD, a.end()), std::vector<uint8_t>(GUARD, 1));
        EXPECT_EQ(std::vector<uint8_t>(b.end() - GUARD, b.end()), std::vector<uint8_t>(GUARD, 2));
    }
}

// ---- sector access and the track reader ---------------------------------------------------

// A raw 720 KB image whose bytes tell their position, with a FAT of our choosing.
std::string position_image(const std::string &dir)
{
    std::string img(737280, '\0');
    for (size_t i = 0; i < img.size(); i++)
        img[i] = (char)(i / 512 * 3 + i % 509);
    std::string path = dir + "/pos.img";
    ht::write_file(path, img);
    return path;
}

TEST_F(Disk, TrackReaderSkipsBadClustersOfA720kTrack)
{
    std::string path = position_image(dir);
    std::string img = ht::read_file(path);
    insert(path);
    VolumeHeader h = header_of(K_720);
    fat_with({4, 5, 6, 8, 9, 10, 11, 12});
    set_entry(7, 0xFF7);

    // eight reads of 2 sectors (18, 20, 22, 26, ... 34): a ninth would find a fault
    fault("dread:9");
    std::vector<uint8_t> b(TRACK_MAX, 0xAA);
    EXPECT_EQ(trk_read(0, b.data(), 18, 18, &h, fat_buf, 1, 1, 0, 0), 0);
    for (int i = 0; i < 9216; i++) {
        if (i >= 3072 && i < 4096)
            ASSERT_EQ(b[i], 0xAA) << "the bad cluster was read at " << i;
        else
            ASSERT_EQ(b[i], (uint8_t)img[18 * 512 + i]) << "byte " << i;
    }
    // the eighth read fails: it is the last one made, and its result comes back
    fault("dread:8");
    std::fill(b.begin(), b.end(), 0xAA);
    EXPECT_GE(trk_read(0, b.data(), 18, 18, &h, fat_buf, 1, 1, 0, 0), 0xFF00);
    EXPECT_EQ(b[8192], 0xAA);
    // the third read fails: the rest of the track is not read
    fault("dread:3");
    std::fill(b.begin(), b.end(), 0xAA);
    EXPECT_GE(trk_read(0, b.data(), 18, 18, &h, fat_buf, 1, 1, 0, 0), 0xFF00);
    EXPECT_EQ(b[4096], 0xAA);

    // reading the clusters marked bad too (option b): one read of the whole
    // track, the second call would fail
    fault("dread:2");
    std::fill(b.begin(), b.end(), 0xAA);
    EXPECT_EQ(trk_read(0, b.data(), 18, 18, &h, fat_buf, 1, 1, 1, 0), 0);
    EXPECT_EQ(0, memcmp(b.data(), img.data() + 18 * 512, 9216));
}

TEST_F(Disk, TrackReaderReadsTrackZeroAndTheEightInchMediumWhole)
{
    std::string path = position_image(dir);
    insert(path);
    VolumeHeader h = header_of(K_720);
    fat_with({});
    for (int c = 2; c < 40; c++)
        set_entry(c, 0xFF7);
    fault("dread:2");
    std::vector<uint8_t> b(TRACK_MAX);
    EXPECT_EQ(trk_read(0, b.data(), 0, 18, &h, fat_buf, 0, 1, 0, 0), 0);
    // kind 6 ignores the bad marks (its clusters straddle tracks): one call
    VolumeHeader h8 = header_of(K_8IN, 0);
    fault("dread:2");
    EXPECT_EQ(trk_read(0, b.data(), 26, 26, &h8, fat_buf, 1, 0, 0, 0), 0);
}

TEST_F(Disk, TrackReaderFillsAnUnusedTrackWithoutReading)
{
    struct {
        int kind;
        uint8_t fill;
    } cases[] = {{K_720, 0xF6}, {K_640, 0xE5}, {K_144, 0xF6}, {K_2HD, 0xE5}};
    insert(dir + "/no-such.img"); // any read would fail
    for (auto &c : cases) {
        VolumeHeader h = header_of(c.kind);
        fat_with({});
        std::vector<uint8_t> b(TRACK_MAX, 0);
        EXPECT_EQ(
            trk_read(0, b.data(), 3 * h.geometry.track_sectors, h.geometry.track_sectors, &h, fat_buf, 3, 1, 0, 0), 0);
        for (int i = 0; i < h.geometry.track_bytes; i++)
            ASSERT_EQ(b[i], c.fill) << "kind " << c.kind;
        // with the map off the track is read, and there is nothing to read
        EXPECT_GE(
            trk_read(0, b.data(), 3 * h.geometry.track_sectors, h.geometry.track_sectors, &h, fat_buf, 3, 0, 0, 0),
            0xFF00);
    }
}

TEST_F(Disk, DosvUnitsMoveTheSameBytes)
{
    std::string path = mkimg("-m 0 -s 3 -u 90", "2hd.img");
    std::string img = ht::read_file(path);
    insert(path);
    VolumeHeader h = header_of(K_2HD, 0);
    std::vector<uint8_t> pc98(TRACK_MAX), dosv(TRACK_MAX);
    EXPECT_EQ(trk_read(0, pc98.data(), 5 * 16, 16, &h, fat_buf, 5, 0, 0, 0), 0);
    EXPECT_EQ(trk_read(0, dosv.data(), 5 * 16, 16, &h, fat_buf, 5, 0, 0, 1), 0);
    EXPECT_EQ(0, memcmp(pc98.data(), img.data() + 5 * 16384, 16384));
    EXPECT_EQ(pc98, dosv);
    // dread with doubled numbers on DOS/V: sectors 160..191 are track 5
    std::fill(dosv.begin(), dosv.end(), 0);
    EXPECT_EQ(dread(0, dosv.data(), 160, 32, 1), 0);
    EXPECT_EQ(pc98, dosv);
}

TEST_F(Disk, ReadAndWriteResults)
{
    std::string path = mkimg("-m 3 -b", "blank.img");
    std::vector<uint8_t> b(TRACK_MAX, 0x5A);
    insert(path);
    EXPECT_EQ(dread(0, b.data(), 0, 18), 0);
    EXPECT_EQ(dwrite(0, b.data(), 18, 18), 0);
    std::vector<uint8_t> c(TRACK_MAX, 0);
    EXPECT_EQ(dread(0, c.data(), 18, 18), 0);
    EXPECT_EQ(0, memcmp(b.data(), c.data(), 9216));
    // past the end of the medium: a short transfer
    EXPECT_GE(dread(0, b.data(), 1440 - 4, 18), 0xFF00);
    // a write-protected disk: the owner's write bit is clear
    chmod(path.c_str(), 0444);
    h_dclose_all(); // the write-protect tab is set while the disk is out
    EXPECT_EQ(dwrite(0, b.data(), 18, 18), 0xFFFF);
    EXPECT_EQ(dread(0, b.data(), 18, 18), 0);
    // no medium at all
    insert(dir + "/none.img");
    uint16_t r = dread(0, b.data(), 0, 1);
    EXPECT_GE(r, 0xFF00);
    EXPECT_NE(r & 0xFF, 0);
    EXPECT_EQ(dwrite(0, b.data(), 0, 1), 0xFFFF);
    // an injected failure
    insert(path);
    fault("dread:1");
    EXPECT_GE(dread(0, b.data(), 0, 1), 0xFF00);
}

// ---- the media table and the probe --------------------------------------------------------

// Each row must agree with the disks it describes: the image maker's blank disk
// of that medium (its size, its boot sector's BPB, where its root directory and
// data area begin, its fill byte) and the highest cluster a drive reports for it.
TEST_F(Disk, MediaTableAgreesWithTheDisks)
{
    auto le16 = [](const std::string &b, size_t o) { return unsigned((uint8_t)b[o] | (uint8_t)b[o + 1] << 8); };
    for (int k = 0; k < MEDIA_KINDS; k++) {
        SCOPED_TRACE("kind " + std::to_string(k));
        const DiskGeometry &g = FD_GEOM[k];
        std::string path = mkimg("-m " + std::to_string(k) + " -b", "t.img");
        std::string img = ht::read_file(path);
        ASSERT_EQ(img.size(), size_t(g.tracks) * g.track_sectors * g.sector_size);
        EXPECT_EQ(g.track_bytes, g.track_sectors * g.sector_size);
        EXPECT_EQ(g.cluster_bytes, g.cluster_sectors * g.sector_size);
        EXPECT_EQ(le16(img, 0x0B), g.sector_size);
        EXPECT_EQ((uint8_t)img[0x0D], g.cluster_sectors);
        EXPECT_EQ(le16(img, 0x0E), g.reserved_sectors);
        EXPECT_EQ(le16(img, 0x11), g.root_entries);
        EXPECT_EQ(le16(img, 0x13), unsigned(g.tracks) * g.track_sectors);
        EXPECT_EQ(le16(img, 0x16), g.fat_sectors);
        unsigned fats = (uint8_t)img[0x10];
        EXPECT_EQ(g.root_sector, g.reserved_sectors + fats * g.fat_sectors);
        EXPECT_EQ(g.root_sectors, (g.root_entries * 32u + g.sector_size - 1) / g.sector_size);
        EXPECT_EQ(g.data_sector, g.root_sector + g.root_sectors);
        // the second FAT begins with the media byte; the root and the data area hold what a blank disk has
        EXPECT_EQ(img[(g.reserved_sectors + g.fat_sectors) * size_t(g.sector_size)], img[0x15]);
        EXPECT_EQ(img[size_t(g.root_sector) * g.sector_size], '\0') << "an empty root directory";
        EXPECT_EQ((uint8_t)img[size_t(g.data_sector) * g.sector_size], FD_FILL[k] & 0xFF);
        EXPECT_EQ((uint8_t)img.back(), FD_FILL[k] & 0xFF);
        insert(path);
        EXPECT_EQ(getdpb(1), g.max_cluster);
        EXPECT_EQ(strlen(FD_NAME[k]), 10u) << "the disk line's columns";
    }
}

TEST_F(Disk, ProbeRecognisesEveryMediumWithAndWithoutBpb)
{
    for (int k = 0; k < MEDIA_KINDS; k++) {
        for (const char *bpb : {"", " -n"}) {
            std::string path = mkimg("-m " + std::to_string(k) + " -b" + bpb, "p.img");
            insert(path);
            EXPECT_EQ(getdpb(1), FD_GEOM[k].max_cluster) << "kind " << k << bpb;
            EXPECT_EQ(h_dsecsize(0), FD_GEOM[k].sector_size) << "kind " << k << bpb;
        }
    }
}

TEST_F(Disk, FddCheckFillsTheHeaderAndReportsTheDiskLine)
{
    struct {
        int kind;
        const char *args;
        const char *line;
    } cases[] = {
        {K_144, "", "2HC(1.44M) diskett  VOLUME LABEL HXI-TEST      CREATE 95-04-01 12:34\n"},
        {K_2HD, "-L ABCDEFGHIJK", "2HD(1.25M) diskett  VOLUME LABEL ABCDEFGH.IJK  CREATE 95-04-01 12:34\n"},
        {K_360, "-L ''", "2D (360K)  diskett  NO VOLUME LABEL\n"},
        {K_8IN, "-b", "1S (8inch) diskett  NO VOLUME LABEL\n"},
    };
    for (auto &c : cases) {
        std::string path = mkimg("-m " + std::to_string(c.kind) + " " + c.args, "f.img");
        insert(path);
        VolumeHeader h{};
        h.cluster_map = 7;
        h.label_time = 0x1111;
        h.label_date = 0x2222;
        memset(h.labels, 'x', sizeof h.labels);
        Said said;
        VolOpts o = said.opts();
        int k = fdd_check(&o, 0, &h);
        EXPECT_EQ(k, c.kind);
        EXPECT_EQ(said.text, c.line);
        EXPECT_EQ(0, memcmp(h.magic, "VOL_FILE", 8));
        EXPECT_EQ(0, memcmp(h.version, "0100", 4));
        EXPECT_EQ(h.media, c.kind);
        EXPECT_EQ(h.data_offset, 0x600);
        EXPECT_EQ(0, memcmp(&h.geometry, &FD_GEOM[c.kind], sizeof h.geometry));
        EXPECT_EQ(h.cluster_map, 7) << "left for the imaging to set";
        EXPECT_EQ(h.labels[0], 'x');
        if (strstr(c.line, "NO VOLUME")) {
            EXPECT_EQ(std::string(h.vol_label, 12), std::string(12, ' '));
            EXPECT_EQ(h.label_time, 0x1111) << "kept when there is no label";
            EXPECT_EQ(h.label_date, 0x2222);
        } else {
            EXPECT_EQ(h.label_time, (12 << 11) | (34 << 5) | 28);
            EXPECT_EQ(h.label_date, (15 << 9) | (4 << 5) | 1);
        }
    }
}

// A BPB of another format (a 2.88 MB disk) is no medium of the seven.  (Paths
// that hold no disk at all, an empty file or a missing one, end the program with
// a message that names them: whole-program tests.)
TEST_F(Disk, FddCheckRefusesWhatIsNoneOfTheSevenMedia)
{
    std::string disk = ht::read_file(mkimg("-m 2 -b", "144.img"));
    disk[0x13] = char(5760 & 0xFF); // total sectors of a 2.88 MB disk
    disk[0x14] = char(5760 >> 8);
    disk.resize(2949120, '\xF6');
    ht::write_file(dir + "/288.img", disk);
    for (std::string p : {dir + "/288.img"}) {
        insert(p);
        VolumeHeader h{};
        memset(&h, 0x3C, sizeof h);
        VolumeHeader before = h;
        Said said;
        VolOpts o = said.opts();
        EXPECT_EQ(fdd_check(&o, 0, &h), -1) << p;
        EXPECT_EQ(o.err.msg, nullptr) << "none of the seven: the caller says it";
        EXPECT_EQ(said.text, "") << p;
        EXPECT_EQ(0, memcmp(&h, &before, sizeof h)) << p;
        DiskErr e;
        EXPECT_EQ(nospt(0, &e), -1);
        EXPECT_EQ(e.msg, ERR_NOSPF);
        EXPECT_NE(std::string(e.arg).find("288.img: "), std::string::npos) << e.arg;
    }
}

// The refusals and failures of the disk layer come back as a message and its
// argument, nothing said and the program going on: a path that holds nothing, a
// write-protected disk, a new image that cannot be made, a probe through the
// volume layer's form.
TEST_F(Disk, RefusalsAndFailuresAreReturned)
{
    std::string blank = mkimg("-m 3 -b", "blank.img");
    std::vector<uint8_t> b(TRACK_MAX, 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();

    insert(dir + "/none.img");
    DiskErr e{};
    EXPECT_EQ(drive_check(0, &e), -1);
    EXPECT_EQ(e.msg, ERR_DRVBD);
    EXPECT_NE(std::string(e.arg).find(std::string("none.img: ") + MSG_NOFIL), std::string::npos) << e.arg;
    Said said;
    VolOpts o = said.opts();
    VolumeHeader h{};
    EXPECT_EQ(fdd_check(&o, 0, &h), -1);
    EXPECT_EQ(o.err.msg, ERR_DRVBD);
    EXPECT_EQ(std::string(o.err.arg), std::string(e.arg));

    insert(dir + "/sub/new.img"); // no directory to make it in
    EXPECT_EQ(dnew(0, K_720, &e), -1);
    EXPECT_EQ(e.msg, ERR_DRVBD);
    EXPECT_NE(std::string(e.arg).find("new.img: "), std::string::npos) << e.arg;

    insert(blank);
    chmod(blank.c_str(), 0444);
    h_dclose_all();
    EXPECT_EQ(dwrite(0, b.data(), 18, 18), 0xFFFF);
    EXPECT_EQ(drv_write_fail(0, &e), -1);
    EXPECT_EQ(e.msg, ERR_WPROT);
    EXPECT_NE(std::string(e.arg).find("blank.img"), std::string::npos) << e.arg;
    chmod(blank.c_str(), 0644);
    h_dclose_all();
    fault("dwrite:1");
    EXPECT_EQ(dwrite(0, b.data(), 18, 18), 0xFFFF);
    EXPECT_EQ(drv_write_fail(0, &e), -1);
    EXPECT_EQ(e.msg, ERR_DROUT);
    EXPECT_STREQ(e.arg, "");
    EXPECT_EQ(dkeep(0, &e), 0) << "nothing new to name";

    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace
