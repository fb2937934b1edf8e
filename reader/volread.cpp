/* volread.cpp -- volume files and archive members read as disks: the header
 * and table judged, records read by their offsets, unpacked, checked and
 * expanded to whole tracks, a few tracks kept
 *
 * The judgement of the header and table is the program's own opening's: the
 * geometry must be the medium's row, every entry's kind and lengths what its
 * kind allows, and a sound track 0's FAT must agree with every cluster-map
 * length.  Past that a volume opens, and what is wrong inside a record (a
 * record past the volume's end, a wrong check value, a stream that does not
 * unpack) belongs to the track: its reads give the bytes that can be had and
 * the damage as their error.
 */
#include <cerrno>
#include <cstring>
#include "codec/codec.h"
#include "reader/dkint.h"
#include "volume/volume.h"

constexpr uint16_t FAT_BAD = 0xFF7;

static const DiskGeometry &geom(const dk_disk *d) { return d->vh.geometry; }
static uint8_t fill_of(const dk_disk *d) { return (uint8_t)FD_FILL[d->vh.media]; }

/* Clusters of a track after track 0, those wholly inside it. */
static int trk_clusters(const DiskGeometry &g)
{
    if (g.cluster_sectors == 0 || g.cluster_bytes == 0)
        return 0;
    int n = g.track_sectors / g.cluster_sectors;
    int fit = g.track_bytes / g.cluster_bytes;
    return n < fit ? n : fit;
}

/* The first cluster of track T >= 1. */
static long trk_first(const DiskGeometry &g, int t)
{
    return ((long)t * g.track_sectors - g.data_sector) / g.cluster_sectors + 2;
}

static int clu_used(const dk_disk *d, long c)
{
    if (c < 2 || c > 0xFFF)
        return 0;
    uint16_t v = dk_fat_entry(d->map_fat, sizeof d->map_fat, c);
    return v != 0 && v != FAT_BAD;
}

/* Used clusters of track T >= 1 by the map's FAT. */
static int used_count(const dk_disk *d, int t)
{
    const DiskGeometry &g = geom(d);
    int n = trk_clusters(g), used = 0;
    long c0 = trk_first(g, t);
    for (int k = 0; k < n; k++)
        used += clu_used(d, c0 + k);
    return used;
}

/* The map's FAT from the whole track 0 at T0: the first FAT, behind the boot
   sector, the rest zero. */
static void map_load(dk_disk *d, const uint8_t *t0)
{
    const DiskGeometry &g = geom(d);
    size_t n = (size_t)g.fat_sectors * g.sector_size;
    if (n > sizeof d->map_fat)
        n = sizeof d->map_fat;
    if (g.sector_size + n > g.track_bytes)
        n = g.track_bytes > g.sector_size ? g.track_bytes - g.sector_size : 0;
    memset(d->map_fat, 0, sizeof d->map_fat);
    memcpy(d->map_fat, t0 + g.sector_size, n);
    d->map = 1;
}

/* The judgement of a header and table (vol_sound, the checks every reader of
   a volume relies on): 0 sound, else the reason with *TRACK the entry at fault. */
static int vol_judge(const VolumeHeader *h, const TrackTable *t, int *track)
{
    if (vol_sound(h, t, track))
        return 0;
    if (*track >= 0)
        return DK_V_TABLE;
    return h->media >= MEDIA_KINDS ? DK_V_MEDIA : DK_V_GEOMETRY;
}

/* The first track whose cluster-map length disagrees with the map's FAT, -1 none. */
static int map_disagrees(const dk_disk *d)
{
    if (d->vh.cluster_map == 0)
        return -1;
    for (int i = 1; i < geom(d).tracks; i++)
        if (d->tt.t[i].raw_len != used_count(d, i) * geom(d).cluster_bytes)
            return i;
    return -1;
}

/* Unpack track T's record into SLOT (whole track).  0, or -1 when the file
   could not be read or memory could not be had (D's error; nothing kept). */
static int trk_make(dk_disk *d, int t, dk_track *slot)
{
    const DiskGeometry &g = geom(d);
    const TrackEntry &e = d->tt.t[t];
    slot->err = dk_err{};
    slot->b.resize(g.track_bytes);
    uint8_t *out = slot->b.data();
    if (e.kind == TRK_FILL) {
        memset(out, e.fill, g.track_bytes);
        return 0;
    }
    if ((uint64_t)e.offset + e.stored_len > d->bytes) {
        memset(out, fill_of(d), g.track_bytes);
        dk_set(&slot->err, DK_E_VOLUME, DK_V_TABLE, t);
        return 0;
    }
    d->rec.resize(TRACK_MAX);
    d->raw.resize(TRACK_MAX);
    long n = h_pread(d->fd, d->rec.data(), e.stored_len, d->base + e.offset);
    if (n < 0)
        return dk_fail(d, DK_E_READ, errno);
    if (n != e.stored_len) { /* the file shrank since it was opened */
        memset(out, fill_of(d), g.track_bytes);
        dk_set(&slot->err, DK_E_VOLUME, DK_V_TABLE, t);
        return 0;
    }
    const uint8_t *raw = d->rec.data();
    uint16_t pc = e.packed_crc;
    if (e.kind == TRK_PACKED) {
        if (!d->sq && !(d->sq = sq_new_unpack()))
            return dk_fail(d, DK_E_MEMORY);
        pc = crc_calc(d->rec.data(), e.stored_len);
        memset(d->raw.data(), fill_of(d), e.raw_len);
        if (sq_decode_in(d->sq, d->rec.data(), d->raw.data(), e.raw_len, e.stored_len) < 0) {
            /* a state that met a bad table is not used again */
            sq_free(d->sq);
            d->sq = nullptr;
            dk_set(&slot->err, DK_E_PACKED, t);
        }
        raw = d->raw.data();
    }
    if (slot->err.code == DK_OK && (crc_calc(raw, e.raw_len) != e.raw_crc || pc != e.packed_crc))
        dk_set(&slot->err, DK_E_CRC, t);

    if (t == 0 || d->vh.cluster_map == 0) {
        memcpy(out, raw, g.track_bytes);
        return 0;
    }
    /* a used-clusters track: its clusters where the FAT of track 0 puts them */
    memset(out, fill_of(d), g.track_bytes);
    if (d->map <= 0) { /* vol_take has taken track 0 first */
        if (slot->err.code == DK_OK)
            slot->err = d->map_err;
        return 0;
    }
    int n_clu = trk_clusters(g);
    long c0 = trk_first(g, t);
    uint32_t taken = 0;
    for (int k = 0; k < n_clu; k++) {
        if (!clu_used(d, c0 + k))
            continue;
        if (taken + g.cluster_bytes <= e.raw_len)
            memcpy(out + (size_t)k * g.cluster_bytes, raw + taken, g.cluster_bytes);
        taken += g.cluster_bytes;
    }
    if (taken != e.raw_len && slot->err.code == DK_OK)
        dk_set(&slot->err, DK_E_VOLUME, DK_V_TABLE, t);
    return 0;
}

const uint8_t *vol_track(dk_disk *d, int t, dk_err *e)
{
    dk_track *slot = nullptr;
    for (dk_track &c : d->cache)
        if (c.t == t) {
            slot = &c;
            break;
        }
    if (!slot) {
        slot = &d->cache[0];
        for (dk_track &c : d->cache)
            if (c.t < 0 || c.used < slot->used)
                slot = &c;
        slot->t = -1;
        if (trk_make(d, t, slot) < 0)
            return nullptr;
        slot->t = t;
        if (t == 0 && d->map == 0 && d->vh.cluster_map) {
            /* a record that does not unpack or lies past the end places no cluster */
            if (slot->err.code == DK_OK || slot->err.code == DK_E_CRC)
                map_load(d, slot->b.data());
            else {
                d->map = -1;
                d->map_err = slot->err;
            }
        }
    }
    slot->used = ++d->clock;
    *e = slot->err;
    return slot->b.data();
}

int vol_take(dk_disk *d, dk_err *err)
{
    uint8_t hb[sizeof(VolumeHeader) + sizeof(TrackTable)];
    size_t want = d->bytes < sizeof hb ? (size_t)d->bytes : sizeof hb;
    long n = h_pread(d->fd, hb, want, d->base);
    if (n < 0)
        return dk_set(err, DK_E_READ, errno);
    if (n < 8 || memcmp(hb, "VOL_FILE", 8) != 0)
        return dk_set(err, DK_E_VOLUME, DK_V_MAGIC, -1);
    if (n != (long)sizeof hb)
        return dk_set(err, DK_E_VOLUME, DK_V_SHORT, -1);
    memcpy(&d->vh, hb, sizeof d->vh);
    memcpy(&d->tt, hb + sizeof d->vh, sizeof d->tt);
    int track, why = vol_judge(&d->vh, &d->tt, &track);
    if (why)
        return dk_set(err, DK_E_VOLUME, why, track);
    /* a sound track 0 holds the cluster-map lengths to its FAT */
    dk_err e0;
    if (!vol_track(d, 0, &e0)) {
        *err = d->err;
        return -1;
    }
    d->t0_sound = e0.code == DK_OK;
    if (d->t0_sound && (track = map_disagrees(d)) >= 0)
        return dk_set(err, DK_E_VOLUME, DK_V_TABLE, track);
    return 0;
}

void vol_model(dk_disk *d)
{
    if (d->built)
        return;
    int m = d->vh.media;
    im_standard(&d->im, m, IM_RAW);
    const DiskGeometry &g = geom(d);
    for (int t = 0; t < g.tracks; t++) {
        const TrackEntry &e = d->tt.t[t];
        im_sector *s = d->im.sec.data() + (size_t)t * g.track_sectors;
        dk_err te{};
        if (!vol_track(d, t, &te))
            te = d->err; /* the file could not be read: the track is not known */
        for (int i = 0; i < g.track_sectors; i++) {
            long rel = i / g.cluster_sectors;
            if (t > 0 && d->vh.cluster_map && d->map > 0 &&
                (rel >= trk_clusters(g) || !clu_used(d, trk_first(g, t) + rel))) {
                s[i].hold = IM_ABSENT;
            } else if (e.kind == TRK_FILL) {
                s[i].hold = IM_FILLED;
                s[i].fill = e.fill;
            }
            if (te.code != DK_OK)
                s[i].status = 0xB0;
        }
    }
    d->built = 1;
}

void vol_drop(dk_disk *d)
{
    sq_free(d->sq);
    d->sq = nullptr;
}
