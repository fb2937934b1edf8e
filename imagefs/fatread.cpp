/* fatread.cpp -- the FAT reader: one-track cache, sectors, clusters, chains, directories, file data
 *
 * The geometry comes from the volume's own header, which hx_open has checked
 * against the buffers, so every sector and record copy below stays inside
 * TRACK_MAX.  What the checks cannot see is the FAT itself: a chain may name
 * any 12-bit value.  The highest cluster a chain may use is therefore the
 * lowest of the header's, what the data area holds and what the FAT sectors
 * hold, and a chain ends at the first value outside 2..clu_max or at a
 * cluster it has visited before.  So no walk takes more steps than the medium
 * has clusters, and no cluster read lies beyond the last track.
 */
#include <cstring>
#include "codec/codec.h"
#include "console/console.h"
#include "disk/disk.h"
#include "host/host.h"
#include "imagefs/fsint.h"
#include "volume/volume.h"

int img_fd = -1;
int16_t cache_trk = -1;
uint8_t cache_buf[TRACK_MAX];
uint16_t clu_max;
uint8_t root_buf[TRACK_MAX];

static_assert(FAT_BUF_SIZE * 2 / 3 <= CLUSTER_IDS, "every cluster fat_buf can name has a bit in a chain's set");

static uint8_t trk_local[TRACK_MAX]; /* a record's raw data before expansion */
static uint8_t dir_seen[CLUSTER_IDS / 8];

static uint8_t fill_byte(void)
{
    return (uint8_t)FD_FILL[head.media];
}

void img_open(const char *path)
{
    std::memset(&head, 0, sizeof head);
    img_fd = hx_open(path, &head, &trk, 2);
    cache_trk = -1;
    const DiskGeometry &g = head.geometry;
    uint32_t fat = (uint32_t)g.fat_sectors * g.sector_size;
    uint32_t total = (uint32_t)g.tracks * g.track_sectors;
    uint32_t hi = g.max_cluster;
    /* entry n lies in bytes n*3/2 and n*3/2+1 of the FAT */
    uint32_t fat_hi = fat >= 3 ? fat * 2 / 3 - 1 : 1;
    uint32_t area_hi = (total - g.data_sector) / g.cluster_sectors + 1;
    if (fat_hi < hi)
        hi = fat_hi;
    if (area_hi < hi)
        hi = area_hi;
    clu_max = (uint16_t)hi;

    /* the FAT lies in track 0, which is stored whole: no FAT is needed to read it */
    std::memset(fat_buf, 0, sizeof fat_buf);
    sec_read(g.reserved_sectors, g.fat_sectors, fat_buf);
    std::memset(root_buf, 0, sizeof root_buf);
    sec_read(g.root_sector, g.root_sectors, root_buf);
    std::memset(dir_seen, 0, sizeof dir_seen);
    for (int d = 1; d <= DIR_DEPTH_MAX; d++)
        dir_buf_free(d); /* left by a walk that an ending error cut short */
}

void img_close(void)
{
    if (voffset == 0)
        h_close(img_fd);
    img_fd = -1;
}

static int trk_fail(void)
{
    cache_trk = -1;
    data_err = 1;
    return -1;
}

/* Read the record of entry E into BUF; false when the file cannot supply it whole. */
static bool rec_read(const TrackEntry &e, uint8_t *buf)
{
    long at = (long)voffset + (long)e.offset;
    return h_seek(img_fd, at, 0) == at && h_read(img_fd, buf, e.stored_len) == (long)e.stored_len;
}

/* Expand the RAW bytes of track T in trk_local into cache_buf. */
static void expand(int t, uint16_t raw)
{
    const DiskGeometry &g = head.geometry;
    if (t > 0 && head.cluster_map == 1) {
        /* a record shorter than the FAT's used clusters (a damaged track 0)
           leaves the rest as the fill byte, never an earlier track's bytes */
        uint32_t need = (uint32_t)clu_count(t, &head) * g.cluster_bytes;
        if (raw < need && need <= sizeof trk_local)
            std::memset(trk_local + raw, fill_byte(), need - raw);
    }
    clu_unpack(&head, t, trk_local, cache_buf);
}

int trk_load(int t)
{
    if (t == cache_trk)
        return 0;
    const DiskGeometry &g = head.geometry;
    if (t < 0 || t >= g.tracks)
        return trk_fail();
    const TrackEntry &e = trk.t[t];
    switch (e.kind) {
    case 0: {
        if (!rec_read(e, trk_local))
            return trk_fail();
        uint16_t c = crc_calc(trk_local, e.stored_len);
        if (c != e.raw_crc) {
            heprintf("TRK:%2d  CRC Error (%04X,%04X)", t, e.raw_crc, c);
            return trk_fail();
        }
        expand(t, e.raw_len);
        break;
    }
    case 1:
        std::memset(cache_buf, e.fill, g.track_bytes);
        break;
    case 2: {
        /* cache_buf takes the packed bytes: the cached track is gone from here on */
        cache_trk = -1;
        if (!rec_read(e, cache_buf))
            return trk_fail();
        uint16_t pc = crc_calc(cache_buf, e.stored_len);
        if (pc != e.packed_crc) {
            /* a damaged stream is not unpacked: its code tables could end the
               program, where the walk is meant to go on; so there is no raw CRC */
            heprintf("TRK:%2d  CRC Error (%04X,----)  (%04X,%04X)", t, e.raw_crc, e.packed_crc, pc);
            return trk_fail();
        }
        if (sq_decode(cache_buf, trk_local, e.raw_len, e.stored_len) < 0) {
            error(1, ERR_HXLHA, nullptr);
            return trk_fail();
        }
        uint16_t rc = crc_calc(trk_local, e.raw_len);
        if (rc != e.raw_crc) {
            heprintf("TRK:%2d  CRC Error (%04X,%04X)  (%04X,%04X)", t, e.raw_crc, rc, e.packed_crc, pc);
            return trk_fail();
        }
        expand(t, e.raw_len);
        break;
    }
    default:
        return trk_fail();
    }
    cache_trk = (int16_t)t;
    return 0;
}

int sec_get(uint32_t s, uint8_t *dst)
{
    const DiskGeometry &g = head.geometry;
    uint32_t t = s / g.track_sectors;
    int r = trk_load(t < VOL_TRACKS ? (int)t : VOL_TRACKS);
    if (r < 0)
        std::memset(dst, fill_byte(), g.sector_size);
    else
        std::memcpy(dst, cache_buf + (size_t)(s % g.track_sectors) * g.sector_size, g.sector_size);
    return r;
}

int sec_read(uint32_t first, uint32_t count, uint8_t *dst)
{
    int r = 0;
    for (uint32_t i = 0; i < count; i++)
        r = sec_get(first + i, dst + (size_t)i * head.geometry.sector_size);
    return r;
}

int clu_read(uint16_t c, uint8_t *dst)
{
    const DiskGeometry &g = head.geometry;
    return sec_read((uint32_t)(c - 2) * g.cluster_sectors + g.data_sector, g.cluster_sectors, dst);
}

static int bit_test_set(uint8_t *set, uint16_t c)
{
    uint8_t m = (uint8_t)(1u << (c & 7));
    if (set[c >> 3] & m)
        return 1;
    set[c >> 3] |= m;
    return 0;
}

uint16_t ent_first(const uint8_t *e, chain *ch)
{
    std::memset(ch->seen, 0, sizeof ch->seen);
    ch->looped = 0;
    uint16_t c = (uint16_t)(e[DE_CLUSTER] | e[DE_CLUSTER + 1] << 8);
    if (c < 2 || c > clu_max)
        return 0;
    bit_test_set(ch->seen, c);
    return c;
}

uint16_t chain_next(chain *ch, uint16_t c)
{
    uint16_t v = fat_get(c);
    if (v < 2 || v > clu_max)
        return 0;
    if (bit_test_set(ch->seen, v)) {
        ch->looped = 1;
        return 0;
    }
    return v;
}

uint32_t dir_size(const uint8_t *e, int *looped)
{
    chain ch;
    uint32_t n = 0;
    for (uint16_t c = ent_first(e, &ch); c; c = chain_next(&ch, c))
        n++;
    *looped = ch.looped;
    return n * head.geometry.cluster_bytes;
}

uint32_t dir_read(const uint8_t *e, uint8_t *dst, uint32_t size)
{
    chain ch;
    uint32_t cb = head.geometry.cluster_bytes, done = 0;
    for (uint16_t c = ent_first(e, &ch); c && done + cb <= size; c = chain_next(&ch, c)) {
        clu_read(c, dst + done);
        done += cb;
    }
    return done / DIR_ENTRY;
}

int dir_enter(uint16_t c)
{
    return !bit_test_set(dir_seen, c);
}

static uint8_t *dir_bufs[DIR_DEPTH_MAX + 1];

uint8_t *dir_buf(int depth, uint32_t size)
{
    dir_buf_free(depth);
    return dir_bufs[depth] = (uint8_t *)h_malloc(size);
}

void dir_buf_free(int depth)
{
    h_free(dir_bufs[depth]);
    dir_bufs[depth] = nullptr;
}

/* Bytes gathered before one write: a track's worth, whatever the cluster size. */
static uint8_t out_buf[2 * TRACK_MAX];

static void out_put(const uint8_t *p, size_t n, int fd, int dir, const h_entry *he, const char *full)
{
    if (!he) {
        h_raw(fd, std::span<const uint8_t>(p, n));
        return;
    }
    long w = h_write(fd, p, n);
    if (w < 0)
        fatal(ERR_FLOUT, full);
    if ((size_t)w < n) {
        /* a full disk: the half-written file is of no use */
        h_close(fd);
        h_unlink_at(dir, he);
        fatal(ERR_DKFUL, nullptr);
    }
}

uint32_t file_data(const uint8_t *e, int fd, int dir, const h_entry *he, const char *full)
{
    uint32_t left = (uint32_t)e[DE_SIZE] | (uint32_t)e[DE_SIZE + 1] << 8 | (uint32_t)e[DE_SIZE + 2] << 16 |
                    (uint32_t)e[DE_SIZE + 3] << 24;
    uint32_t cb = head.geometry.cluster_bytes;
    size_t have = 0;
    chain ch;
    for (uint16_t c = ent_first(e, &ch); c && left > 0; c = chain_next(&ch, c)) {
        if (have + cb > sizeof out_buf) {
            out_put(out_buf, have, fd, dir, he, full);
            have = 0;
        }
        clu_read(c, out_buf + have);
        uint32_t n = cb < left ? cb : left;
        have += n;
        left -= n;
    }
    if (have)
        out_put(out_buf, have, fd, dir, he, full);
    return left;
}
