/* volwrite.cpp -- dk_vol_write: a disk of the seven media into a volume file
 *
 * The volume is the one `f -f` makes of the same disk, byte for byte: the
 * header as imaging fills it (no label lines typed), every track kept whole,
 * each a fill record when all its bytes are equal, a packed record when the
 * codec saves at least a tenth, else a raw record.  Imaging reads around the
 * clusters that a FAT it trusts marks bad, so their bytes are the medium's
 * fill byte here too.  Since the output only appends, the records are made
 * first and the file is written in its order: header, table, records.
 *
 * Nothing here touches the program's globals: the FAT is read from this
 * disk's own track 0, and the codec works on a state of its own.
 */
#include <cerrno>
#include <cstring>
#include <new>
#include "codec/codec.h"
#include "disk/disk.h"
#include "reader/reader.h"
#include "volume/volfmt.h"

namespace {

constexpr uint16_t FAT_BAD = 0xFF7;

/* The first FAT as imaging holds it after track 0: FAT_BUF_SIZE bytes from
   the second sector of the track, zeros past what the track gives. */
struct FatCopy {
    uint8_t b[FAT_BUF_SIZE];
};

void fat_copy(const DiskGeometry &g, const uint8_t *track0, FatCopy *f)
{
    size_t n = (size_t)g.fat_sectors * g.sector_size;
    size_t room = g.sector_size < TRACK_MAX ? TRACK_MAX - g.sector_size : 0;
    if (n > room)
        n = room;
    if (n > FAT_BUF_SIZE)
        n = FAT_BUF_SIZE;
    std::memcpy(f->b, track0 + g.sector_size, n);
    std::memset(f->b + n, 0, FAT_BUF_SIZE - n);
}

/* 1 when cluster C is marked bad in F. */
bool clu_bad(const FatCopy &f, long c)
{
    if (c < 2 || c > 0xFFF)
        return false;
    size_t o = (size_t)c * 3 / 2;
    if (o + 1 >= sizeof f.b)
        return false;
    unsigned w = f.b[o] | (unsigned)f.b[o + 1] << 8;
    return ((c & 1) ? (w >> 4) & 0xFFF : w & 0xFFF) == FAT_BAD;
}

/* The clusters of track T (>= 1) that F marks bad, filled with FILL in BUF. */
void fill_bad(const DiskGeometry &g, const FatCopy &f, int t, uint8_t fill, uint8_t *buf)
{
    if (g.cluster_sectors == 0 || g.cluster_bytes == 0)
        return;
    int n = g.track_sectors / g.cluster_sectors;
    int fit = g.track_bytes / g.cluster_bytes;
    if (fit < n)
        n = fit;
    long c0 = ((long)t * g.track_sectors - g.data_sector) / g.cluster_sectors + 2;
    for (int k = 0; k < n; k++)
        if (clu_bad(f, c0 + k))
            std::memset(buf + (size_t)k * g.cluster_bytes, fill, g.cluster_bytes);
}

/* An out that counts what it appended. */
int put(const im_out *out, const void *p, size_t n, dk_err *err)
{
    if (out->write(out->ctx, p, n) == 0)
        return 0;
    if (err) {
        *err = dk_err{};
        err->code = DK_E_WRITE;
        err->n[0] = errno;
    }
    return -1;
}

int fail(dk_err *err, int code, long n0)
{
    if (err) {
        *err = dk_err{};
        err->code = code;
        err->n[0] = n0;
    }
    return -1;
}

} // namespace

int dk_vol_write(const im_image *im, im_get get, void *gctx, const char *label, uint16_t time, uint16_t date,
                 const im_out *out, dk_err *err)
{
    int m = im->medium;
    if (m < 0 || m >= MEDIA_KINDS)
        return fail(err, DK_E_NOGRID, 0);
    crc_ready();
    const DiskGeometry &g = FD_GEOM[m];

    VolumeHeader h{};
    std::memcpy(h.magic, "VOL_FILE", sizeof h.magic);
    std::memcpy(h.version, "0100", sizeof h.version);
    if (label) {
        std::memcpy(h.vol_label, label, strnlen(label, sizeof h.vol_label));
        h.label_time = time;
        h.label_date = date;
    } else {
        std::memset(h.vol_label, ' ', sizeof h.vol_label);
    }
    h.media = static_cast<uint16_t>(m);
    h.data_offset = VOL_DATA_OFFSET;
    h.geometry = g;
    h.cluster_map = 0;
    for (int k = 0; k < 4; k++)
        std::memset(h.labels + LABEL_LEN * k, ' ', LABEL_LEN - 1);

    TrackTable t{};
    std::vector<uint8_t> recs;
    SqState *sq = sq_new();
    if (!sq)
        return fail(err, DK_E_MEMORY, 0);
    static_assert(TRACK_MAX <= 32767, "a track fits the codec's input");
    uint8_t raw[TRACK_MAX], packed[TRACK_MAX];
    FatCopy fat;
    bool trusted = false;
    uint8_t fill = static_cast<uint8_t>(FD_FILL[m]);
    uint32_t offset = VOL_DATA_OFFSET;
    int rc = 0;
    try {
        recs.reserve((size_t)g.tracks * g.track_bytes / 2);
        for (int i = 0; i < g.tracks && rc == 0; i++) {
            for (int s = 0; s < g.track_sectors; s++) {
                uint32_t l = static_cast<uint32_t>(i) * g.track_sectors + s;
                size_t at = (size_t)s * g.sector_size;
                if (l >= im->lmap.size() || im->sec[(size_t)im->lmap[l]].len != g.sector_size) {
                    rc = fail(err, DK_E_NOGRID, 0);
                    break;
                }
                if (get(gctx, im, (size_t)im->lmap[l], raw + at) != 0) {
                    rc = fail(err, DK_E_READ, errno);
                    break;
                }
            }
            if (rc != 0)
                break;
            if (i == 0 && m != MEDIA_8INCH) {
                Disk d{m, g, 0, 0, 0, nullptr};
                trusted = fat_trust(&d, raw) == FAT_SOUND;
                if (trusted)
                    fat_copy(g, raw, &fat);
            } else if (i > 0 && trusted) {
                fill_bad(g, fat, i, fill, raw);
            }

            TrackEntry &e = t.t[i];
            int n = g.track_bytes;
            e.offset = offset;
            e.raw_len = static_cast<uint16_t>(n);
            int same = 1;
            for (int k = 1; k < n && same; k++)
                same = raw[k] == raw[0];
            if (same) {
                e.kind = TRK_FILL;
                e.fill = raw[0];
                continue;
            }
            e.raw_crc = crc_calc(raw, static_cast<uint16_t>(n));
            int p = sq_encode_in(sq, raw, packed, n);
            if (p == SQ_FATAL) {
                rc = fail(err, DK_E_MEMORY, 0);
                break;
            }
            if (p >= 0) {
                e.kind = TRK_PACKED;
                e.packed_crc = crc_calc(packed, static_cast<uint16_t>(p));
                e.stored_len = static_cast<uint16_t>(p);
                recs.insert(recs.end(), packed, packed + p);
            } else {
                e.kind = TRK_RAW;
                e.stored_len = static_cast<uint16_t>(n);
                recs.insert(recs.end(), raw, raw + n);
            }
            offset += e.stored_len;
        }
    } catch (const std::bad_alloc &) {
        rc = fail(err, DK_E_MEMORY, 0);
    }
    sq_free(sq);
    if (rc != 0)
        return -1;
    if (put(out, &h, sizeof h, err) != 0 || put(out, &t, sizeof t, err) != 0 ||
        (!recs.empty() && put(out, recs.data(), recs.size(), err) != 0))
        return -1;
    return 0;
}
