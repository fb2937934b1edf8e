/* track.cpp -- reading one track from a floppy, and squeezing or expanding it by the FAT
 *
 * A track is one cylinder.  With the cluster map on, tracks after track 0 keep
 * only the clusters that the disk's first FAT (held in fat_buf) marks as used.
 * The geometry comes from the header; it is sound for every caller (the media
 * table's or one hx_open checked), yet every index below is still clamped to the
 * track buffer (TRACK_MAX) and to fat_buf, so a wrong one cannot overrun.
 */
#include <cstring>
#include "disk/disk.h"
#include "shell/shell.h"

uint8_t fat_buf[FAT_BUF_SIZE];
uint16_t fat_val;

constexpr uint16_t FAT_BAD = 0xFF7;
constexpr int MEDIA_8INCH = 6; /* clusters straddle tracks: always handled whole */

/* Bytes of a track, never more than a track buffer holds. */
static int trk_bytes(const VolumeHeader *h)
{
    int n = h->geometry.track_bytes;
    return n < TRACK_MAX ? n : TRACK_MAX;
}

/* Clusters of one track, limited to those that lie wholly inside the track buffer. */
static int trk_clusters(const VolumeHeader *h)
{
    const DiskGeometry &g = h->geometry;
    if (g.cluster_sectors == 0 || g.cluster_bytes == 0)
        return 0;
    int n = g.track_sectors / g.cluster_sectors;
    int fit = trk_bytes(h) / g.cluster_bytes;
    return n < fit ? n : fit;
}

/* Number of the first cluster of track T >= 1 (may be below 2 on a wrong geometry). */
static long trk_first(const VolumeHeader *h, int t)
{
    const DiskGeometry &g = h->geometry;
    if (g.cluster_sectors == 0)
        return 0;
    return ((long)t * g.track_sectors - g.data_sector) / g.cluster_sectors + 2;
}

static uint8_t fill_byte(const VolumeHeader *h)
{
    return h->media < MEDIA_KINDS ? (uint8_t)FD_FILL[h->media] : 0xE5;
}

/* fat_get for a cluster number that may lie outside the FAT: such a cluster is free. */
static uint16_t clu_used(long c)
{
    if (c < 2 || c > 0xFFF) {
        fat_val = 0;
        return 0;
    }
    return fat_get((uint16_t)c);
}

uint16_t fat_get(uint16_t n)
{
    uint32_t o = (uint32_t)n * 3 / 2;
    if (o + 1 >= FAT_BUF_SIZE) {
        fat_val = 0;
        return 0;
    }
    uint16_t w = (uint16_t)(fat_buf[o] | fat_buf[o + 1] << 8);
    uint16_t v = (n & 1) ? (w >> 4) & 0x0FFF : w & 0x0FFF;
    fat_val = v;
    return v == FAT_BAD ? 0 : v;
}

int clu_count(int t, const VolumeHeader *h)
{
    if (t == 0)
        return h->geometry.cluster_sectors ? h->geometry.track_sectors / h->geometry.cluster_sectors : 0;
    int n = trk_clusters(h), used = 0;
    long first = trk_first(h, t);
    for (int k = 0; k < n; k++)
        if (clu_used(first + k))
            used++;
    return used;
}

uint16_t trk_read(int drive, uint8_t *buf, uint32_t first, uint16_t count, const VolumeHeader *h, int t, int map)
{
    if (map && clu_count(t, h) == 0) {
        memset(buf, fill_byte(h), trk_bytes(h));
        return 0;
    }
    const DiskGeometry &g = h->geometry;
    if ((uint32_t)count * g.sector_size > TRACK_MAX)
        return 0xFF00 | 8; /* would not fit the buffer: as a sector not found */
    uint32_t unit = sec_unit(h);

    if (t > 0 && !flg_b && h->media != MEDIA_8INCH) {
        int n = trk_clusters(h), bad = 0;
        long c0 = trk_first(h, t);
        for (int k = 0; k < n; k++) {
            clu_used(c0 + k);
            if (fat_val == FAT_BAD)
                bad++;
        }
        if (bad) {
            /* Read around the clusters marked bad: their sectors may not read at all. */
            uint16_t r = 0;
            for (int k = 0; k < n; k++) {
                clu_used(c0 + k);
                if (fat_val == FAT_BAD)
                    continue;
                uint32_t s = first + (uint32_t)k * g.cluster_sectors;
                r = dread(drive, buf + (size_t)k * g.cluster_bytes, s * unit,
                          (uint16_t)(g.cluster_sectors * unit));
                if (r & 0xFF00)
                    break;
            }
            return r;
        }
    }
    return dread(drive, buf, first * unit, (uint16_t)(count * unit));
}

int clu_pack(const VolumeHeader *h, int t, uint8_t *buf)
{
    const DiskGeometry &g = h->geometry;
    if (t == 0) {
        size_t n = (size_t)g.fat_sectors * g.sector_size;
        size_t room = g.sector_size < TRACK_MAX ? TRACK_MAX - g.sector_size : 0;
        if (n > room)
            n = room;
        if (n > FAT_BUF_SIZE)
            n = FAT_BUF_SIZE;
        memcpy(fat_buf, buf + (g.sector_size < TRACK_MAX ? g.sector_size : 0), n);
        memset(fat_buf + n, 0, FAT_BUF_SIZE - n); /* no entry of an earlier disk survives */
        return trk_bytes(h);
    }
    int n = trk_clusters(h), kept = 0;
    long c0 = trk_first(h, t);
    for (int k = 0; k < n; k++) {
        if (!clu_used(c0 + k))
            continue;
        int at = k * g.cluster_bytes;
        if (at != kept)
            memmove(buf + kept, buf + at, g.cluster_bytes);
        kept += g.cluster_bytes;
    }
    return kept;
}

void clu_unpack(const VolumeHeader *h, int t, const uint8_t *src, uint8_t *dst)
{
    if (t == 0 || h->cluster_map == 0) {
        memcpy(dst, src, trk_bytes(h));
        return;
    }
    const DiskGeometry &g = h->geometry;
    memset(dst, fill_byte(h), trk_bytes(h));
    int n = trk_clusters(h), taken = 0;
    long c0 = trk_first(h, t);
    for (int k = 0; k < n; k++) {
        if (!clu_used(c0 + k))
            continue;
        /* taken never passes k * cluster_bytes, so the source stays inside a track */
        memcpy(dst + (size_t)k * g.cluster_bytes, src + taken, g.cluster_bytes);
        taken += g.cluster_bytes;
    }
}

void clu_blank(const VolumeHeader *h, int t, uint8_t *buf)
{
    if (t == 0 || h->cluster_map == 0)
        return;
    const DiskGeometry &g = h->geometry;
    int n = trk_clusters(h);
    long c0 = trk_first(h, t);
    for (int k = 0; k < n; k++)
        if (!clu_used(c0 + k))
            memset(buf + (size_t)k * g.cluster_bytes, fill_byte(h), g.cluster_bytes);
}
