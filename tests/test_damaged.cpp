// test_damaged.cpp -- damaged volumes through t, t -d and r: named, refused or reported, never restored silently
//
// Each case damages, in one way, a volume that `hxi f` made from an image
// maker's disk (three media, packed and -p), then runs t, t -d and r onto a
// blank image of the medium.  A volume refused at open, or by the restore's
// pass before its first write, leaves the target as it was; a CRC mismatch is
// reported, the restore writes what the volume holds and ends with exit code 2.
// Also here: drives and volumes that are FIFOs, and a file-size limit during f.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "host/host.h"
#include "host/seam.h"
#include "tests/harness.h"
#include "tests/test_vol_util.h"
#include "volume/volfmt.h"

namespace {

using vt::bytes_of;
using vt::parse;
using vt::Vol;

const std::string BROKEN = ht::cp932(u8"は壊れたボリュームファイルです\n");

std::string fmt(const char *f, int a)
{
    char b[128];
    std::snprintf(b, sizeof b, f, a);
    return b;
}

// The codec (and the CRC table it builds), set up once.
void codec()
{
    static bool ready = false;
    if (!ready) {
        ASSERT_EQ(sq_init(), 0);
        ready = true;
    }
}

// 1 when the packed record REC of E unpacks to E's raw bytes, 2 when it unpacks
// to other bytes, 0 when the decoder refuses it (a negative result), -1 when its
// tables are no prefix code (the program ends with "Bad table").
int unpacks(const TrackEntry &e, const std::string &rec)
{
    codec();
    static uint8_t raw[TRACK_MAX];
    int d = sq_decode(reinterpret_cast<const uint8_t *>(rec.data()), raw, e.raw_len, e.stored_len);
    SqSaid said;
    sq_said(nullptr, &said);
    return d == SQ_FATAL ? -1 : d < 0 ? 0 : crc_calc(raw, e.raw_len) == e.raw_crc ? 1 : 2;
}

// The track from 1 on with the longest record of KIND, or -1.
int track_of(const Vol &v, int kind)
{
    int best = -1;
    for (int t = 1; t < v.h.geometry.tracks; t++)
        if (v.t.t[t].kind == kind && v.t.t[t].stored_len != 0 &&
            (best < 0 || v.t.t[t].stored_len > v.t.t[best].stored_len))
            best = t;
    return best;
}

// Flip the first bit of track T's packed record after which unpacks() gives
// WANT: other bytes (2) or a refusal (0).
bool flip_packed(Vol &v, int t, int want)
{
    const TrackEntry &e = v.t.t[t];
    for (uint32_t i = want == 2 ? e.stored_len / 2 : 0; i < e.stored_len; i++)
        for (int bit = 0; bit < 8; bit++) {
            std::string rec = v.bytes.substr(e.offset, e.stored_len);
            rec[i] = char(rec[i] ^ (1 << bit));
            if (unpacks(e, rec) == want) {
                v.bytes[e.offset + i] = rec[i];
                return true;
            }
        }
    return false;
}

// Mark one free cluster of a stored track used in track 0's first FAT, and store
// track 0 again (packed when it was and the codec still packs it, else raw) with
// the later records' offsets moved; the track's number, or -1.
int fat_one_more(Vol &v)
{
    codec();
    const DiskGeometry &g = v.h.geometry;
    TrackEntry &e0 = v.t.t[0];
    std::string rec0 = v.bytes.substr(VOL_DATA_OFFSET, e0.stored_len);
    std::vector<uint8_t> raw(g.track_bytes);
    if (e0.kind == 2) {
        if (unpacks(e0, rec0) != 1 ||
            sq_decode(reinterpret_cast<const uint8_t *>(rec0.data()), raw.data(), e0.raw_len, e0.stored_len) < 0)
            return -1;
    } else {
        std::memcpy(raw.data(), rec0.data(), rec0.size());
    }
    uint8_t *fat = raw.data() + g.sector_size;
    auto entry = [&](int n) {
        int w = fat[n * 3 / 2] | fat[n * 3 / 2 + 1] << 8;
        return (n & 1) ? w >> 4 : w & 0xFFF;
    };
    int track = -1, cluster = 0;
    for (int t = 1; t < g.tracks && track < 0; t++) {
        const TrackEntry &e = v.t.t[t];
        if (e.stored_len == 0 || e.raw_len >= g.track_bytes)
            continue;
        int first = (t * g.track_sectors - g.data_sector) / g.cluster_sectors + 2;
        for (int k = 0; k < g.track_sectors / g.cluster_sectors && track < 0; k++)
            if (entry(first + k) == 0) {
                track = t;
                cluster = first + k;
            }
    }
    if (track < 0)
        return -1;
    size_t o = size_t(cluster) * 3 / 2;
    if (cluster & 1) {
        fat[o] |= 0xF0;
        fat[o + 1] = 0xFF;
    } else {
        fat[o] = 0xFF;
        fat[o + 1] |= 0x0F;
    }
    std::vector<uint8_t> packed(g.track_bytes);
    int n = e0.kind == 2 ? sq_encode(raw.data(), packed.data(), g.track_bytes) : -1;
    std::string rec = n >= 0 ? std::string(reinterpret_cast<char *>(packed.data()), size_t(n))
                             : std::string(reinterpret_cast<char *>(raw.data()), raw.size());
    e0.kind = n >= 0 ? 2 : 0;
    e0.raw_crc = crc_calc(raw.data(), g.track_bytes);
    e0.packed_crc = n >= 0 ? crc_calc(rec.data(), uint16_t(rec.size())) : 0;
    long delta = long(rec.size()) - long(e0.stored_len);
    e0.stored_len = uint16_t(rec.size());
    for (int t = 1; t < g.tracks; t++)
        v.t.t[t].offset = uint32_t(long(v.t.t[t].offset) + delta);
    v.bytes = v.bytes.substr(0, VOL_DATA_OFFSET) + rec + v.bytes.substr(VOL_DATA_OFFSET + rec0.size());
    return track;
}

enum Damage {
    KIND_3,
    KIND_255,
    FAT_SECTORS_0,
    DATA_SECTOR_UP,
    FAT_MORE,
    RAW_BIT,
    PACKED_BIT,
    PACKED_REFUSED,
    CUT_RECORD,
    CUT_TABLE
};

// Damage V; the track at fault, -1 for the header or table, -2 when the volume
// has no record the damage needs (no packed record under -p).
int damage(Vol &v, Damage d)
{
    int t;
    switch (d) {
    case KIND_3:
    case KIND_255:
        t = track_of(v, 0) >= 0 ? track_of(v, 0) : track_of(v, 2);
        v.t.t[t].kind = d == KIND_3 ? 3 : 255;
        return t;
    case FAT_SECTORS_0:
        v.h.geometry.fat_sectors = 0;
        return -1;
    case DATA_SECTOR_UP:
        v.h.geometry.data_sector++;
        return -1;
    case FAT_MORE:
        return fat_one_more(v);
    case RAW_BIT:
        t = track_of(v, 0);
        if (t >= 0)
            v.bytes[v.t.t[t].offset + v.t.t[t].stored_len / 3] ^= 0x10;
        return t;
    case PACKED_BIT:
    case PACKED_REFUSED:
        t = track_of(v, 2);
        if (t < 0)
            return -2;
        EXPECT_TRUE(flip_packed(v, t, d == PACKED_BIT ? 2 : 0)) << "no such bit in track " << t;
        return t;
    case CUT_RECORD:
        for (t = v.h.geometry.tracks - 1; v.t.t[t].stored_len == 0; t--) {
        }
        v.bytes.resize(v.t.t[t].offset + v.t.t[t].stored_len / 2);
        return t;
    case CUT_TABLE:
        v.bytes.resize(0x100 + 640);
        return -1;
    }
    return -2;
}

struct Case {
    const char *name;
    Damage d;
    bool refused;      // every command ends with ERR_VOLBD, exit code 1
    std::string r_err; // else: "" when r writes the volume with the CRC error line
                       // (exit code 2), or the message r ends with, the target untouched
};

const Case CASES[] = {
    {"record kind 3", KIND_3, true, ""},
    {"record kind 255", KIND_255, true, ""},
    {"fat_sectors 0", FAT_SECTORS_0, true, ""},
    {"data_sector + 1", DATA_SECTOR_UP, true, ""},
    {"FAT marks one cluster more than stored", FAT_MORE, true, ""},
    {"raw record, one bit flipped", RAW_BIT, false, ""},
    {"packed record, one bit flipped", PACKED_BIT, false, ""},
    {"packed record the decoder refuses", PACKED_REFUSED, false, ht::cp932(u8"データの解凍でエラーがありました\n")},
    {"cut inside the last record", CUT_RECORD, false,
     ht::cp932(u8"BAD.HXI (TRK %02d) は壊れたボリュームファイルです\n")},
    {"cut inside the table", CUT_TABLE, true, ""},
};

struct Medium {
    int kind;
    const char *fopt;
};

void PrintTo(const Medium &m, std::ostream *os) { *os << "kind " << m.kind << (*m.fopt ? " -p" : ""); }

class DamagedVolume : public ::testing::TestWithParam<Medium> {};

TEST_P(DamagedVolume, NamedAndNeverRestoredSilently)
{
    const Medium m = GetParam();
    const int track_bytes = m.kind == 0 ? 16384 : m.kind == 5 || m.kind == 3 ? 9216 : 0;
    ASSERT_GT(track_bytes, 0);
    std::string dir = ht::tmpdir();
    std::string src = dir + "/src.img", blank = dir + "/blank.img", target = dir + "/target.img";
    ASSERT_EQ(ht::mkimg("-m " + std::to_string(m.kind) + " -s 5 -u 60 -r 30", src), 0);
    ASSERT_EQ(ht::mkimg("-m " + std::to_string(m.kind) + " -b", blank), 0);
    ht::Opts o;
    o.cwd = dir;
    o.args = {"f", "a:" + src, "GOOD"};
    if (*m.fopt)
        o.args.push_back(m.fopt);
    ht::Result made = ht::run(o);
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string good = ht::read_file(dir + "/GOOD.HXI");
    const std::string disk = ht::read_file(src);

    // a sound restore gives back the disk byte for byte: the reference below
    ht::write_file(target, ht::read_file(blank));
    o.args = {"r", "a:" + target, "GOOD"};
    ASSERT_EQ(ht::run(o).status, 0);
    ASSERT_EQ(ht::read_file(target), disk);

    for (const Case &c : CASES) {
        SCOPED_TRACE(c.name);
        Vol v = parse(good);
        int t = damage(v, c.d);
        if (t == -2)
            continue;
        ASSERT_TRUE(t >= 0 || c.d == FAT_SECTORS_0 || c.d == DATA_SECTOR_UP || c.d == CUT_TABLE)
            << "no track to damage";
        ht::write_file(dir + "/BAD.HXI", c.d == CUT_TABLE || c.d == CUT_RECORD ? v.bytes : bytes_of(v));
        std::string named = t >= 0 ? fmt("BAD.HXI (TRK %02d) ", t) + BROKEN : "BAD.HXI " + BROKEN;
        int kind = t >= 0 ? parse(good).t.t[t].kind : -1;
        std::string row_error = kind == 2 ? " CRC2 ERROR" : "            CRC ERROR";

        for (const char *dopt : {"", "-d"}) {
            SCOPED_TRACE(dopt);
            o.args = {"t", "BAD"};
            if (*dopt)
                o.args.push_back(dopt);
            ht::Result r = ht::run(o);
            ASSERT_FALSE(r.timed_out);
            if (c.refused) {
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.err, named);
                continue;
            }
            EXPECT_EQ(r.status, 2) << r.err;
            std::string key = fmt("\n%3d    ", t);
            size_t at = r.out.find(key);
            ASSERT_NE(at, std::string::npos) << r.out;
            std::string row = r.out.substr(at + 1, r.out.find('\n', at + 1) - at - 1);
            EXPECT_EQ(row.substr(row.size() - std::min(row.size(), row_error.size())), row_error) << row;
        }

        ht::write_file(target, ht::read_file(blank));
        o.args = {"r", "a:" + target, "BAD"};
        ht::Result r = ht::run(o);
        ASSERT_FALSE(r.timed_out);
        std::string after = ht::read_file(target);
        if (c.refused || !c.r_err.empty()) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, c.refused ? named : c.d == CUT_RECORD ? fmt(c.r_err.c_str(), t) : c.r_err);
            EXPECT_EQ(after, ht::read_file(blank)) << "the target is untouched";
            EXPECT_EQ(r.out.find("diskett"), std::string::npos) << "refused before the drive probe";
            continue;
        }
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.out.find("\n CRC error ("), std::string::npos) << r.out;
        // every other track restored, the damaged one written as the volume holds it
        size_t tb = size_t(track_bytes);
        for (size_t k = 0; k < disk.size() / tb; k++) {
            if (int(k) == t)
                EXPECT_NE(after.substr(k * tb, tb), disk.substr(k * tb, tb));
            else
                ASSERT_EQ(after.substr(k * tb, tb), disk.substr(k * tb, tb)) << "track " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Media, DamagedVolume,
                         ::testing::Values(Medium{5, ""}, Medium{5, "-p"}, Medium{3, ""}, Medium{3, "-p"},
                                           Medium{0, ""}, Medium{0, "-p"}),
                         [](const ::testing::TestParamInfo<Medium> &i) {
                             return "kind" + std::to_string(i.param.kind) + (*i.param.fopt ? "_raw" : "_packed");
                         });

// A drive or a volume that is a FIFO ends with a message naming it; nothing
// waits on the FIFO (the harness's timeout is only a guard against a hang).
TEST(NotAFile, FifoDriveAndVolume)
{
    std::string dir = ht::tmpdir();
    std::string img = dir + "/d.img";
    ASSERT_EQ(ht::mkimg("-m 5 -s 4 -u 30", img), 0);
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir + "/FIFO.HXI").c_str(), 0600), 0);
    ht::Opts o;
    o.cwd = dir;
    o.args = {"f", "a:" + img, "GOOD"};
    ASSERT_EQ(ht::run(o).status, 0);
    const std::string drive = ht::cp932(u8"ドライブ ") + dir +
                              ht::cp932(u8"/fifo: 通常のファイルでもブロックデバイスでもありません が使えません\n");
    const std::string volume = ht::cp932(u8"ファイル FIFO.HXI がオープンできません\n");
    struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"f", "a:" + dir + "/fifo", "NEW"}, drive},  {{"r", "a:" + dir + "/fifo", "GOOD"}, drive},
        {{"v", "a:" + dir + "/fifo", "GOOD"}, drive}, {{"t", "FIFO"}, volume},
        {{"r", "a:" + img, "FIFO"}, volume},          {{"v", "a:" + img, "FIFO"}, volume},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        o.args = c.args;
        ht::Result r = ht::run(o);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_FALSE(ht::exists(dir + "/NEW.HXI"));
}

// A file-size limit is a full disk: the message, exit code 1, no partial volume.
TEST(NotAFile, FileSizeLimitDuringImaging)
{
    std::string dir = ht::tmpdir();
    std::string img = dir + "/d.img";
    ASSERT_EQ(ht::mkimg("-m 3 -s 4 -u 60 -r 50", img), 0);
    int rc = ht::sh("cd '" + dir + "' && ulimit -f 40 && " + ht::C_CP932 + " '" + ht::hxi_bin() +
                    "' f a:d.img BIG </dev/null >out 2>err");
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(ht::read_file(dir + "/err"), ht::cp932(u8"ディスクが一杯です\n"));
    EXPECT_FALSE(ht::exists(dir + "/BIG.HXI"));
}

} // namespace
