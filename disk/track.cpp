/* track.cpp -- reading one track from a floppy, and squeezing or expanding it by the FAT
 *
 * A track is one cylinder.  With the cluster map on, tracks after track 0 keep
 * only the clusters that the disk's first FAT (its copy in the Disk's fat) marks as used.
 * The geometry comes from the header; it is sound for every caller (the media
 * table's or one vol_open checked), yet every index below is still clamped to the
 * track buffer (TRACK_MAX) and to the FAT copy, so a wrong one cannot overrun.
 */
#include <cstring>
#include "disk/disk.h"
#include "console/options.h"
#include "drive/drive.h"
#include "host/host.h"
#include "console/console.h"

constexpr uint16_t FAT_BAD = 0xFF7;

/* Bytes of a track, never more than a track buffer holds. */
static int trk_bytes(const Disk *d)
{
    int n = d->geometry.track_bytes;
    return n < TRACK_MAX ? n : TRACK_MAX;
}

/* Clusters of one track, limited to those that lie wholly inside the track buffer. */
static int trk_clusters(const Disk *d)
{
    const DiskGeometry &g = d->geometry;
    if (g.cluster_sectors == 0 || g.cluster_bytes == 0)
        return 0;
    int n = g.track_sectors / g.cluster_sectors;
    int fit = trk_bytes(d) / g.cluster_bytes;
    return n < fit ? n : fit;
}

/* Number of the first cluster of track T >= 1 (may be below 2 on a wrong geometry). */
static long trk_first(const Disk *d, int t)
{
    const DiskGeometry &g = d->geometry;
    if (g.cluster_sectors == 0)
        return 0;
    return ((long)t * g.track_sectors - g.data_sector) / g.cluster_sectors + 2;
}

static uint8_t fill_byte(const Disk *d) { return d->media < MEDIA_KINDS ? (uint8_t)FD_FILL[d->media] : 0xE5; }

/* The 12-bit entry N of the FAT at FAT (BYTES long); 0 outside it. */
static uint16_t entry_at(const uint8_t *fat, size_t bytes, long n)
{
    if (n < 0 || n > 0xFFFF)
        return 0;
    size_t o = (size_t)n * 3 / 2;
    if (o + 1 >= bytes)
        return 0;
    uint16_t w = (uint16_t)(fat[o] | fat[o + 1] << 8);
    return (n & 1) ? (w >> 4) & 0x0FFF : w & 0x0FFF;
}

uint16_t fat_raw(const uint8_t *fat, long n) { return fat ? entry_at(fat, FAT_BUF_SIZE, n) : 0; }

uint16_t fat_get(const uint8_t *fat, uint16_t n)
{
    uint16_t v = fat_raw(fat, n);
    return v == FAT_BAD ? 0 : v;
}

/* 1 when cluster C is used by D's FAT; a cluster number outside the FAT is free. */
static int clu_used(const Disk *d, long c)
{
    if (c < 2 || c > 0xFFF)
        return 0;
    uint16_t v = fat_raw(d->fat, c);
    return v != 0 && v != FAT_BAD;
}

/* 1 when cluster C is marked bad in D's FAT. */
static int clu_bad(const Disk *d, long c) { return c >= 2 && c <= 0xFFF && fat_raw(d->fat, c) == FAT_BAD; }

int clu_count(int t, const Disk *d)
{
    if (t == 0)
        return d->geometry.cluster_sectors ? d->geometry.track_sectors / d->geometry.cluster_sectors : 0;
    int n = trk_clusters(d), used = 0;
    long first = trk_first(d, t);
    for (int k = 0; k < n; k++)
        if (clu_used(d, first + k))
            used++;
    return used;
}

uint16_t trk_read(int drive, uint8_t *buf, uint32_t first, uint16_t count, const Disk *d, int t, int map)
{
    if (map && clu_count(t, d) == 0) {
        memset(buf, fill_byte(d), trk_bytes(d));
        return 0;
    }
    const DiskGeometry &g = d->geometry;
    if ((uint32_t)count * g.sector_size > TRACK_MAX)
        return 0xFF00 | 8; /* would not fit the buffer: as a sector not found */
    uint32_t unit = sec_unit(d->media, d->dosv);

    if (t > 0 && !d->read_bad && d->media != MEDIA_8INCH) {
        int n = trk_clusters(d), bad = 0;
        long c0 = trk_first(d, t);
        for (int k = 0; k < n; k++)
            bad += clu_bad(d, c0 + k);
        if (bad) {
            /* Read around the clusters marked bad: their sectors may not read at all. */
            uint16_t r = 0;
            for (int k = 0; k < n; k++) {
                if (clu_bad(d, c0 + k))
                    continue;
                uint32_t s = first + (uint32_t)k * g.cluster_sectors;
                r = dread(drive, buf + (size_t)k * g.cluster_bytes, s * unit, (uint16_t)(g.cluster_sectors * unit),
                          d->dosv);
                if (r & 0xFF00)
                    break;
            }
            return r;
        }
    }
    return dread(drive, buf, first * unit, (uint16_t)(count * unit), d->dosv);
}

void fat_load(const Disk *d, const uint8_t *track0)
{
    const DiskGeometry &g = d->geometry;
    size_t n = (size_t)g.fat_sectors * g.sector_size;
    size_t room = g.sector_size < TRACK_MAX ? TRACK_MAX - g.sector_size : 0;
    if (n > room)
        n = room;
    if (n > FAT_BUF_SIZE)
        n = FAT_BUF_SIZE;
    memcpy(d->fat, track0 + (g.sector_size < TRACK_MAX ? g.sector_size : 0), n);
    memset(d->fat + n, 0, FAT_BUF_SIZE - n);
}

int clu_pack(const Disk *d, int t, uint8_t *buf)
{
    const DiskGeometry &g = d->geometry;
    if (t == 0) {
        fat_load(d, buf);
        return trk_bytes(d);
    }
    int n = trk_clusters(d), kept = 0;
    long c0 = trk_first(d, t);
    for (int k = 0; k < n; k++) {
        if (!clu_used(d, c0 + k))
            continue;
        int at = k * g.cluster_bytes;
        if (at != kept)
            memmove(buf + kept, buf + at, g.cluster_bytes);
        kept += g.cluster_bytes;
    }
    return kept;
}

void clu_unpack(const Disk *d, int t, const uint8_t *src, uint8_t *dst)
{
    if (t == 0 || d->cluster_map == 0) {
        memcpy(dst, src, trk_bytes(d));
        return;
    }
    const DiskGeometry &g = d->geometry;
    int n = trk_clusters(d);
    size_t taken = 0, whole = trk_bytes(d), cb = g.cluster_bytes;
    long c0 = trk_first(d, t);
    /* each run of used clusters copied at once, each run of free ones filled;
       the bytes past the last whole cluster take the fill byte */
    for (int k = 0; k < n;) {
        int used = clu_used(d, c0 + k), e = k + 1;
        while (e < n && clu_used(d, c0 + e) == used)
            e++;
        size_t at = (size_t)k * cb, len = (size_t)(e - k) * cb;
        if (used) {
            /* taken never passes at, so the source stays inside a track */
            memcpy(dst + at, src + taken, len);
            taken += len;
        } else {
            memset(dst + at, fill_byte(d), len);
        }
        k = e;
    }
    size_t end = (size_t)(n > 0 ? n : 0) * cb;
    if (end < whole)
        memset(dst + end, fill_byte(d), whole - end);
}

void clu_blank(const Disk *d, int t, uint8_t *buf)
{
    if (t == 0 || d->cluster_map == 0)
        return;
    const DiskGeometry &g = d->geometry;
    int n = trk_clusters(d);
    long c0 = trk_first(d, t);
    for (int k = 0; k < n; k++)
        if (!clu_used(d, c0 + k))
            memset(buf + (size_t)k * g.cluster_bytes, fill_byte(d), g.cluster_bytes);
}

int fat_trust(const Disk *d, const uint8_t *track0)
{
    const DiskGeometry &g = d->geometry;
    h_bpb b;
    if (!h_bpb_read(track0, g.sector_size, &b))
        return FAT_NO_BPB;
    if (b.bps != g.sector_size || b.spc != g.cluster_sectors || b.reserved != g.reserved_sectors || b.fats != 2 ||
        b.fat_sectors != g.fat_sectors || b.root_entries != g.root_entries)
        return FAT_LAYOUT;
    /* both copies lie in track 0 on every medium of the table (its checks) */
    size_t bytes = (size_t)g.fat_sectors * g.sector_size, at = (size_t)g.reserved_sectors * g.sector_size;
    if (at + 2 * bytes > (size_t)trk_bytes(d))
        return FAT_LAYOUT;
    const uint8_t *fat = track0 + at;
    if (memcmp(fat, fat + bytes, bytes) != 0)
        return FAT_COPIES;
    if (fat[0] != b.media)
        return FAT_BROKEN;
    for (long c = 2; c <= g.max_cluster; c++) {
        uint16_t v = entry_at(fat, bytes, c);
        if (v == 1 || (v > g.max_cluster && v < FAT_BAD))
            return FAT_BROKEN;
    }
    return FAT_SOUND;
}

const char *fat_why(int trust)
{
    switch (trust) {
    case FAT_NO_BPB:
        return MSG_NOBPB;
    case FAT_LAYOUT:
        return MSG_BPBMD;
    case FAT_COPIES:
        return MSG_FATDF;
    default:
        return MSG_FATBK;
    }
}
