/* fatread.cpp -- the FAT reader: one-track cache, sectors, clusters, chains, directories, file data
 *
 * A track comes from its record in the volume file, or straight from the
 * drive that holds a disk image (the reader's drive): the same bytes either way, as
 * imaging with option f stores every track whole.
 *
 * The geometry comes from the volume's own header, which vol_open has checked
 * against the buffers (an image's is its medium's row of the media table), so
 * every sector and record copy below stays inside TRACK_MAX.  What the checks cannot see is the FAT itself: a chain may name
 * any 12-bit value.  The highest cluster a chain may use is therefore the
 * lowest of the header's, what the data area holds and what the FAT sectors
 * hold, and a chain ends at the first value outside 2..clu_max or at a
 * cluster it has visited before.  So no walk takes more steps than the medium
 * has clusters, and no cluster read lies beyond the last track.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include "codec/codec.h"
#include "console/console.h"
#include "console/names.h"
#include "disk/disk.h"
#include "host/host.h"
#include "imagefs/fsint.h"
#include "volume/volume.h"

static_assert(FAT_BUF_SIZE * 2 / 3 <= CLUSTER_IDS, "every cluster a FAT copy can name has a bit in a chain's set");

static uint8_t fill_byte(const ImgRd *r) { return (uint8_t)FD_FILL[r->head.media]; }

void trk_expand(ImgRd *r, int t, uint8_t *src, uint16_t raw, uint8_t *dst)
{
    const DiskGeometry &g = r->head.geometry;
    if (t > 0 && r->head.cluster_map == 1) {
        /* a record shorter than the FAT's used clusters (a damaged track 0)
           leaves the rest as the fill byte, never an earlier track's bytes */
        uint32_t need = (uint32_t)clu_count(t, &r->head, r->fat) * g.cluster_bytes;
        if (raw < need && need <= TRACK_MAX)
            std::memset(src + raw, fill_byte(r), need - raw);
    }
    clu_unpack(&r->head, r->fat, t, src, dst);
}

ImgRd *img_new(void)
{
    ImgRd *r = (ImgRd *)h_malloc_nofault(sizeof(ImgRd));
    if (!r)
        return nullptr;
    /* the fields, not the track buffers: each is written before it is read,
       and clearing them would touch their 90 KB of pages at every start */
    std::memset(r, 0, offsetof(ImgRd, cache_buf));
    r->fd = -1;
    r->drive = -1;
    r->cache_trk = -1;
    if ((r->sq = sq_new_unpack()) == nullptr) {
        h_free(r);
        return nullptr;
    }
    return r;
}

void img_free(ImgRd *r)
{
    if (!r)
        return;
    img_close(r);
    ahead_free(r);
    for (int d = 1; d <= DIR_DEPTH_MAX; d++)
        dir_buf_free(r, d); /* left by a walk that an ending error cut short */
    for (uniq_set *u : r->lands)
        uniq_free(u);
    sq_free(r->sq);
    h_free(r);
}

void img_open(ImgRd *r, FsOpts *o, const char *path, int drive, int ahead_on)
{
    r->o = o;
    std::snprintf(r->name, sizeof r->name, "%s", path);
    r->cache_trk = -1;
    r->drive = drive;
    r->damage = 0;
    if (drive >= 0) {
        /* a disk image: its tracks are read from the drive as they are needed,
           nothing to check or unpack ahead */
        ahead_reset(r, 0);
        r->fd = -1;
        r->at = 0;
        r->own = 0;
        VolOpts vo = vol_opts(0, -1, o->report, o->ctx);
        if (disk_head(&vo, drive, &r->head) < 0) {
            r->err = vo.err; /* no disk to read: the walk ends before it begins */
            return;
        }
    } else {
        ahead_reset(r, ahead_on);
        std::memset(&r->head, 0, sizeof r->head);
        r->at = o->voffset;
        r->own = o->voffset == 0;
        VolOpts vo = vol_opts(o->voffset, o->fd, o->report, o->ctx);
        r->fd = vol_open(&vo, path, &r->head, &r->trk, &r->t0);
        if (r->fd < 0) {
            r->err = vo.err; /* the volume does not open: the walk ends before it begins */
            return;
        }
        /* the open checked track 0 whole and sound: it is the first track cached */
        if (r->t0.sound) {
            std::memcpy(r->cache_buf, r->t0.track, r->head.geometry.track_bytes);
            r->cache_trk = 0;
        }
    }
    const DiskGeometry &g = r->head.geometry;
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
    r->clu_max = (uint16_t)hi;

    /* the FAT lies in track 0, which is stored whole: no FAT is needed to read it */
    std::memset(r->fat, 0, sizeof r->fat);
    sec_read(r, g.reserved_sectors, g.fat_sectors, r->fat);
    std::memset(r->root_buf, 0, sizeof r->root_buf);
    sec_read(r, g.root_sector, g.root_sectors, r->root_buf);
    std::memset(r->dir_seen, 0, sizeof r->dir_seen);
    for (int d = 1; d <= DIR_DEPTH_MAX; d++)
        dir_buf_free(r, d);
}

void img_close(ImgRd *r)
{
    ahead_reset(r, 0);
    if (r->own && r->fd >= 0)
        h_close(r->fd);
    r->fd = -1;
    r->own = 0;
    r->drive = -1;
}

/* The load of a walk that has ended: no track cached, no data error. */
static int trk_end(ImgRd *r)
{
    r->cache_trk = -1;
    return -1;
}

/* End R's walk with MSG and ARG (the first error stands). */
static void rd_end(ImgRd *r, const char *msg, const char *arg)
{
    if (r->err.msg)
        return;
    r->err.msg = msg;
    std::snprintf(r->err.arg, sizeof r->err.arg, "%s", arg ? arg : "");
}

FsOpts fs_opts(VolReport report, void *ctx)
{
    FsOpts o{};
    o.fd = -1;
    o.report = report;
    o.ctx = ctx;
    return o;
}

static void fs_event(ImgRd *r, int kind, const char *text, const char *msg, const char *arg, int count)
{
    VolEvent ev{};
    ev.kind = kind;
    ev.track = -1;
    ev.text = text;
    ev.msg = msg;
    ev.arg = arg;
    ev.count = count;
    r->o->report(r->o->ctx, &ev);
}

/* The text of FMT and AP as KIND. */
static void fs_vsay(ImgRd *r, int kind, const char *fmt, va_list ap)
{
    char text[2 * H_PATH_MAX];
    std::vsnprintf(text, sizeof text, msg_text(fmt), ap);
    fs_event(r, kind, text, nullptr, nullptr, 0);
}

void fs_text(ImgRd *r, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    fs_vsay(r, VE_TEXT, fmt, ap);
    va_end(ap);
}

void fs_etext(ImgRd *r, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    fs_vsay(r, VE_STDERR, fmt, ap);
    va_end(ap);
}

void fs_data(ImgRd *r, const char *msg, const char *arg)
{
    r->damage++;
    fs_event(r, VE_DATA, nullptr, msg, arg, 0);
}

void fs_raw(ImgRd *r, const uint8_t *p, size_t n)
{
    fs_event(r, VE_RAW, reinterpret_cast<const char *>(p), nullptr, nullptr, (int)n);
}

int img_end(ImgRd *r, FsOpts *o)
{
    if (r) {
        o->err = r->err;
    } else {
        o->err.msg = ERR_MEMRY;
        o->err.arg[0] = 0;
    }
    return -1;
}

static int trk_fail(ImgRd *r)
{
    r->cache_trk = -1;
    fs_data(r, nullptr, nullptr); /* a data error, said already or silent */
    return -1;
}

/* Read the record of entry E into BUF: 1, or 0 when the file ends before it
   is whole (a damaged volume: the walk goes on).  A seek or read that fails
   ends the walk, naming the volume (-1): what follows would be made of bytes
   never read. */
static int rec_read(ImgRd *r, const TrackEntry &e, uint8_t *buf)
{
    long at = (long)r->at + (long)e.offset;
    long n = h_read_at(r->fd, buf, e.stored_len, at);
    if (n < 0) {
        rd_end(r, ERR_FLINP, r->name);
        return -1;
    }
    return n == (long)e.stored_len;
}

/* The record of entry E into *REC: the bytes that slot A read ahead (its read
   counted as this load's own, h_read_taken), else read into BUF.  As rec_read. */
static int rec_get(ImgRd *r, const TrackEntry &e, const AheadSlot *a, uint8_t *buf, const uint8_t **rec)
{
    if (!a) {
        *rec = buf;
        return rec_read(r, e, buf);
    }
    if (h_read_taken() < 0) {
        rd_end(r, ERR_FLINP, r->name);
        return -1;
    }
    *rec = a->rec;
    return 1;
}

/* trk_load of track T (not cached, below tracks) with the slot A of its
   planned load (MADE: its results are there), or nullptr. */
static int trk_take(ImgRd *r, int t, const AheadSlot *a, bool made)
{
    const DiskGeometry &g = r->head.geometry;
    const TrackEntry &e = r->trk.t[t];
    const uint8_t *rec;
    switch (e.kind) {
    case TRK_RAW: {
        if (int k = rec_get(r, e, a, r->trk_local, &rec); k <= 0)
            return k < 0 ? trk_end(r) : trk_fail(r);
        uint16_t c = made ? a->rc : crc_calc(rec, e.stored_len);
        if (c != e.raw_crc) {
            fs_etext(r, "TRK:%2d  CRC Error (%04X,%04X)", t, e.raw_crc, c);
            return trk_fail(r);
        }
        if (made) {
            std::memcpy(r->cache_buf, a->trk, g.track_bytes);
        } else {
            /* the expansion writes past the record: a slot's bytes are copied first */
            if (rec != r->trk_local)
                std::memcpy(r->trk_local, rec, e.stored_len);
            trk_expand(r, t, r->trk_local, e.raw_len, r->cache_buf);
        }
        break;
    }
    case TRK_FILL:
        std::memset(r->cache_buf, e.fill, g.track_bytes);
        break;
    case TRK_PACKED: {
        /* cache_buf takes the packed bytes: the cached track is gone from here on */
        r->cache_trk = -1;
        if (int k = rec_get(r, e, a, r->cache_buf, &rec); k <= 0)
            return k < 0 ? trk_end(r) : trk_fail(r);
        uint16_t pc = made ? a->pc : crc_calc(rec, e.stored_len);
        if (pc != e.packed_crc) {
            /* a damaged stream is not unpacked: its code tables could end the
               program, where the walk is meant to go on; so there is no raw CRC */
            fs_etext(r, "TRK:%2d  CRC Error (%04X,----)  (%04X,%04X)", t, e.raw_crc, e.packed_crc, pc);
            return trk_fail(r);
        }
        if (made && a->dec != 0)
            made = false; /* not unpacked there: here, where it is reported */
        uint16_t rc;
        if (made) {
            rc = a->rc;
        } else {
            int k = sq_decode_in(r->sq, rec, r->trk_local, e.raw_len, e.stored_len);
            /* the codec's "17" steps through the sink; a call that could not
               go on (no memory, a bad table) ends the walk */
            VolOpts vo = vol_opts(0, -1, r->o->report, r->o->ctx);
            if (vol_heard(&vo, r->sq) < 0) {
                rd_end(r, vo.err.msg, vo.err.arg);
                return trk_end(r);
            }
            if (k < 0) {
                fs_data(r, ERR_HXLHA, nullptr);
                return trk_fail(r);
            }
            rc = crc_calc(r->trk_local, e.raw_len);
        }
        if (rc != e.raw_crc) {
            fs_etext(r, "TRK:%2d  CRC Error (%04X,%04X)  (%04X,%04X)", t, e.raw_crc, rc, e.packed_crc, pc);
            return trk_fail(r);
        }
        if (made)
            std::memcpy(r->cache_buf, a->trk, g.track_bytes);
        else
            trk_expand(r, t, r->trk_local, e.raw_len, r->cache_buf);
        break;
    }
    default:
        return trk_fail(r);
    }
    r->cache_trk = (int16_t)t;
    return 0;
}

/* trk_load of track T (not cached, below tracks) from the disk image: the
   track's sectors as the imaging reads them.  A read that fails ends the
   walk, naming the image, as a failed read of a volume does. */
static int trk_disk(ImgRd *r, int t)
{
    const DiskGeometry &g = r->head.geometry;
    uint32_t unit = sec_unit(r->head.media);
    if (dread(r->drive, r->cache_buf, (uint32_t)t * g.track_sectors * unit, (uint16_t)(g.track_sectors * unit)) &
        0xFF00) {
        rd_end(r, ERR_FLINP, r->name);
        return trk_end(r);
    }
    r->cache_trk = (int16_t)t;
    return 0;
}

int trk_load(ImgRd *r, int t)
{
    if (img_ended(r))
        return trk_end(r);
    if (t == r->cache_trk)
        return 0;
    if (t < 0 || t >= r->head.geometry.tracks)
        return trk_fail(r);
    if (r->drive >= 0)
        return trk_disk(r, t);
    bool made;
    AheadSlot *a = ahead_take(r, t, &made);
    int k = trk_take(r, t, a, made);
    ahead_next(r);
    return k;
}

int sec_get(ImgRd *r, uint32_t s, uint8_t *dst)
{
    const DiskGeometry &g = r->head.geometry;
    uint32_t t = s / g.track_sectors;
    int k = trk_load(r, t < VOL_TRACKS ? (int)t : VOL_TRACKS);
    if (k < 0)
        std::memset(dst, fill_byte(r), g.sector_size);
    else
        std::memcpy(dst, r->cache_buf + (size_t)(s % g.track_sectors) * g.sector_size, g.sector_size);
    return k;
}

int sec_read(ImgRd *r, uint32_t first, uint32_t count, uint8_t *dst)
{
    int k = 0;
    for (uint32_t i = 0; i < count; i++)
        k = sec_get(r, first + i, dst + (size_t)i * r->head.geometry.sector_size);
    return k;
}

int clu_read(ImgRd *r, uint16_t c, uint8_t *dst)
{
    const DiskGeometry &g = r->head.geometry;
    return sec_read(r, (uint32_t)(c - 2) * g.cluster_sectors + g.data_sector, g.cluster_sectors, dst);
}

static int bit_test_set(uint8_t *set, uint16_t c)
{
    uint8_t m = (uint8_t)(1u << (c & 7));
    if (set[c >> 3] & m)
        return 1;
    set[c >> 3] |= m;
    return 0;
}

uint16_t ent_first(const ImgRd *r, const uint8_t *e, chain *ch)
{
    std::memset(ch->seen, 0, sizeof ch->seen);
    ch->looped = 0;
    uint16_t c = (uint16_t)(e[DE_CLUSTER] | e[DE_CLUSTER + 1] << 8);
    if (c < 2 || c > r->clu_max)
        return 0;
    bit_test_set(ch->seen, c);
    return c;
}

uint16_t chain_next(const ImgRd *r, chain *ch, uint16_t c)
{
    uint16_t v = fat_get(r->fat, c);
    if (v < 2 || v > r->clu_max)
        return 0;
    if (bit_test_set(ch->seen, v)) {
        ch->looped = 1;
        return 0;
    }
    return v;
}

uint32_t dir_size(const ImgRd *r, const uint8_t *e, int *looped)
{
    chain ch;
    uint32_t n = 0;
    for (uint16_t c = ent_first(r, e, &ch); c; c = chain_next(r, &ch, c))
        n++;
    *looped = ch.looped;
    return n * r->head.geometry.cluster_bytes;
}

uint32_t dir_read(ImgRd *r, const uint8_t *e, uint8_t *dst, uint32_t size)
{
    chain ch;
    uint32_t cb = r->head.geometry.cluster_bytes, done = 0;
    for (uint16_t c = ent_first(r, e, &ch); c && done + cb <= size; c = chain_next(r, &ch, c)) {
        clu_read(r, c, dst + done);
        done += cb;
    }
    return done / DIR_ENTRY;
}

int dir_enter(ImgRd *r, uint16_t c) { return !bit_test_set(r->dir_seen, c); }

uint8_t *dir_buf(ImgRd *r, int depth, uint32_t size)
{
    dir_buf_free(r, depth);
    return r->dir_bufs[depth] = (uint8_t *)h_malloc(size);
}

void dir_buf_free(ImgRd *r, int depth)
{
    h_free(r->dir_bufs[depth]);
    r->dir_bufs[depth] = nullptr;
}

uint8_t *dir_load(ImgRd *r, const uint8_t *e, const char *sub, int depth, uint32_t *count, int *looped)
{
    chain ch;
    uint16_t first = ent_first(r, e, &ch);
    if (first && !dir_enter(r, first)) {
        fs_data(r, ERR_LOOP, sub);
        return nullptr;
    }
    uint32_t size = dir_size(r, e, looped);
    if (size == 0)
        return nullptr;
    uint8_t *buf = dir_buf(r, depth, size);
    if (!buf) {
        fs_data(r, ERR_MEMRY, nullptr);
        return nullptr;
    }
    *count = dir_read(r, e, buf, size);
    return buf;
}

static void out_put(ImgRd *r, const uint8_t *p, size_t n, int fd, h_out *o, const char *full)
{
    if (!o) {
        fs_raw(r, p, n);
        return;
    }
    long w = h_write(fd, p, n);
    if (w < 0) {
        rd_end(r, ERR_FLOUT, full);
    } else if ((size_t)w < n) {
        rd_end(r, ERR_DKFUL, nullptr);
    }
}

uint32_t file_data(ImgRd *r, const uint8_t *e, int fd, h_out *o, const char *full)
{
    uint32_t left = ent_size(e);
    uint32_t cb = r->head.geometry.cluster_bytes;
    size_t have = 0;
    chain ch;
    for (uint16_t c = ent_first(r, e, &ch); c && left > 0; c = chain_next(r, &ch, c)) {
        if (have + cb > sizeof r->out_buf) {
            out_put(r, r->out_buf, have, fd, o, full);
            if (img_ended(r))
                return left;
            have = 0;
        }
        clu_read(r, c, r->out_buf + have);
        if (img_ended(r))
            return left;
        uint32_t n = cb < left ? cb : left;
        have += n;
        left -= n;
    }
    if (have)
        out_put(r, r->out_buf, have, fd, o, full);
    return left;
}
