/* container.cpp -- the containers of an image file: raw, FDI and D88
 *
 * The probe reads a container's headers once and leaves a map from logical
 * sector to file offset (hi_layout); transfers never look at a header again.
 * A container is taken only when it holds one of the seven media as uniform
 * sectors: every sector of the medium's cylinders, heads and sector numbers
 * exactly once, all of one size, none overlapping another, nothing past the
 * disk's end.  Anything else (missing or extra sectors, mixed sizes, several
 * disks in one file, copy-protection layouts) is refused with the reason, so
 * that nothing is ever written to a disk this program does not understand.
 *
 * FDI: a header of little-endian 32-bit words (reserved, disk type, header
 * size, data size, sector size, sectors per track, heads, cylinders), then the
 * sectors in logical order.  D88: a 0x2B0-byte header (or 0x2A0 in older files:
 * 160 track offsets instead of 164) with the write-protect byte, the media
 * byte, the disk size and the track table; each track a run of sectors, each a
 * 16-byte header (C, H, R, N, sector count, density, deleted mark, status, 5
 * reserved, data length) and its data.  A D88 sector is found by the C, H and
 * R of its own header, whatever the track table's index and the order inside
 * the track (tools differ on both).
 */
#include "host/hostint.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <unistd.h>

constexpr long FDI_WORDS = 32;         /* the eight header words a reader needs */
constexpr long FDI_HEADER = 4096;      /* the header size the writer makes */
constexpr long D88_HEADER = 0x2B0;     /* name, protect, media, size, 164 offsets */
constexpr long D88_HEADER_OLD = 0x2A0; /* older files: 160 offsets */
constexpr int D88_TRACKS = 164, D88_TRACKS_OLD = 160;
constexpr int D88_N_MAX = 3; /* 1024-byte sectors: the largest of the seven media */
static_assert((128 << D88_N_MAX) == hi_media_most([](const h_medium &m) { return m.sector_size; }));

static void put16(unsigned char *p, unsigned v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}
static void put32(unsigned char *p, unsigned long v)
{
    put16(p, (unsigned)(v & 0xFFFF));
    put16(p + 2, (unsigned)(v >> 16));
}

int hi_cont_kind(const char *p)
{
    const char *dot = strrchr(p, '.');
    if (!dot || strchr(dot, '/'))
        return HI_RAW;
    if (strcasecmp(dot, ".fdi") == 0)
        return HI_FDI;
    if (strcasecmp(dot, ".d88") == 0 || strcasecmp(dot, ".d98") == 0 || strcasecmp(dot, ".88d") == 0)
        return HI_D88;
    return HI_RAW;
}

static int fail(h_dwhy *w, int code, long a = 0, long b = 0, long c = 0, long d = 0)
{
    w->code = code;
    w->n[0] = a;
    w->n[1] = b;
    w->n[2] = c;
    w->n[3] = d;
    return -1;
}

/* The medium of SS-byte sectors, SPT per side, HEADS and CYL cylinders; -1 none. */
static int medium_of(unsigned long ss, unsigned long spt, unsigned long heads, unsigned long cyl)
{
    for (int m = 0; m < H_MEDIA_KINDS; m++) {
        const h_medium &d = H_MEDIA[m];
        if (ss == (unsigned long)d.sector_size && spt == (unsigned long)d.side_sectors &&
            heads == (unsigned long)d.heads && cyl == (unsigned long)d.cylinders)
            return m;
    }
    return -1;
}

/* ---- recognition by content ---- */

/* The first words of a file of SIZE bytes are a consistent FDI header: the
   reserved word 0, a header at least as long as its words, and the header and
   data sizes adding up to the file. */
static int fdi_like(const unsigned char *h, long got, long size)
{
    if (got < FDI_WORDS)
        return 0;
    unsigned long hs = hi_le32(h + 8), ds = hi_le32(h + 12);
    return hi_le32(h) == 0 && hs >= (unsigned long)FDI_WORDS && hs + ds == (unsigned long)size;
}

/* The first track offset of the D88 header H (GOT bytes), or 0 when none is
   non-zero among those read. */
static unsigned long d88_first(const unsigned char *h, long got)
{
    for (long at = 0x20; at + 4 <= got && at < 0x20 + 4 * D88_TRACKS_OLD; at += 4)
        if (unsigned long v = hi_le32(h + at))
            return v;
    return 0;
}

/* A D88 header: a known media byte, a disk size no smaller than a header, and
   the first track right behind a header of either form. */
static int d88_like(const unsigned char *h, long got)
{
    if (got < 0x24)
        return 0;
    int media = h[0x1B];
    if (media != 0x00 && media != 0x10 && media != 0x20 && media != 0x30 && media != 0x40)
        return 0;
    unsigned long first = d88_first(h, got);
    return hi_le32(h + 0x1C) >= (unsigned long)D88_HEADER_OLD &&
           (first == (unsigned long)D88_HEADER || first == (unsigned long)D88_HEADER_OLD);
}

/* ---- FDI ---- */

/* A * B, or a value above any file size when it overflows. */
static unsigned long long mul(unsigned long long a, unsigned long long b)
{
    constexpr unsigned long long BIG = 1ull << 62;
    if (a != 0 && b > BIG / a)
        return BIG;
    return a * b;
}

static int fdi_probe(const unsigned char *h, long got, long size, hi_layout *l, h_dwhy *w)
{
    if (got < FDI_WORDS)
        return fail(w, HD_FDI_SHORT);
    unsigned long hs = hi_le32(h + 8), ds = hi_le32(h + 12);
    unsigned long ss = hi_le32(h + 16), spt = hi_le32(h + 20), heads = hi_le32(h + 24), cyl = hi_le32(h + 28);
    if (hs < (unsigned long)FDI_WORDS || hs > (unsigned long)size)
        return fail(w, HD_FDI_HEADER, (long)hs, size);
    if (hs + ds != (unsigned long)size)
        return fail(w, HD_FDI_SIZES, (long)hs, (long)ds, size);
    if (mul(mul(ss, spt), mul(heads, cyl)) != ds)
        return fail(w, HD_FDI_GEOMETRY, (long)ss, (long)spt, (long)heads, (long)cyl);
    int m = medium_of(ss, spt, heads, cyl);
    if (m < 0)
        return fail(w, HD_FDI_MEDIUM, (long)ss, (long)spt, (long)heads, (long)cyl);
    l->kind = HI_FDI;
    l->medium = m;
    l->protect = 0;
    l->sector = (long)ss;
    l->base = (long)hs;
    l->bytes = (long)ds;
    return 0;
}

/* ---- D88 ---- */

/* One sector found while walking the tracks: where its header lies, and its ID. */
struct found {
    uint32_t at;
    uint8_t head[HI_D88_SECTOR_HEAD]; /* C, H, R at 0, 1, 2 */
};
static found seen_list[HI_SECTORS_MAX]; /* scratch of the probe (one probe at a time) */

static int d88_probe(int i, int fd, long size, hi_layout *l, h_dwhy *w)
{
    unsigned char h[D88_HEADER];
    ssize_t got = hi_dpread(i, fd, h, sizeof h, 0);
    if (got < 0)
        return fail(w, HD_READ);
    if (got < D88_HEADER_OLD)
        return fail(w, HD_D88_SHORT);
    long disk = (long)hi_le32(h + 0x1C);
    if (disk > size)
        return fail(w, HD_D88_CUT, disk, size);
    if (disk < size)
        return fail(w, HD_D88_DISKS, disk, size);
    long head = D88_HEADER;
    int tracks = D88_TRACKS;
    if (d88_first(h, D88_HEADER_OLD) == (unsigned long)D88_HEADER_OLD) {
        head = D88_HEADER_OLD;
        tracks = D88_TRACKS_OLD;
    } else if (got < D88_HEADER) {
        return fail(w, HD_D88_SHORT);
    }

    /* every sector of every track, in the order stored */
    int n = 0;
    long ss = 0;
    for (int t = 0; t < tracks; t++) {
        long at = (long)hi_le32(h + 0x20 + 4 * t);
        if (at == 0)
            continue; /* no track here */
        if (at < head || at >= disk)
            return fail(w, HD_D88_TRACK, t, at);
        long count = -1;
        for (long k = 0; count < 0 || k < count; k++) {
            unsigned char s[HI_D88_SECTOR_HEAD];
            if (at + HI_D88_SECTOR_HEAD > disk)
                return fail(w, HD_D88_SECTOR, t, k);
            if (hi_dpread(i, fd, s, sizeof s, at) != (ssize_t)sizeof s)
                return fail(w, HD_READ);
            long c = (long)hi_le16(s + 4);
            if (count < 0) {
                count = c;
                if (count == 0)
                    break; /* an unformatted track */
            } else if (c != count) {
                return fail(w, HD_D88_COUNT, t, c, count);
            }
            if (s[3] > D88_N_MAX)
                return fail(w, HD_D88_N, t, s[3]);
            long len = (long)hi_le16(s + 14);
            if (len != 128L << s[3])
                return fail(w, HD_D88_LENGTH, t, len, s[3]);
            if (at + HI_D88_SECTOR_HEAD + len > disk)
                return fail(w, HD_D88_SECTOR, t, k);
            if (ss == 0)
                ss = len;
            else if (len != ss)
                return fail(w, HD_D88_MIXED, t, len, ss);
            if (n == HI_SECTORS_MAX)
                return fail(w, HD_D88_MANY, HI_SECTORS_MAX);
            seen_list[n].at = (uint32_t)at;
            memcpy(seen_list[n++].head, s, sizeof s);
            at += HI_D88_SECTOR_HEAD + len;
        }
    }

    /* the medium whose grid the sector IDs span */
    int maxc = 0, maxh = 0, maxr = 0, minr = 256;
    for (int k = 0; k < n; k++) {
        maxc = std::max(maxc, (int)seen_list[k].head[0]);
        maxh = std::max(maxh, (int)seen_list[k].head[1]);
        maxr = std::max(maxr, (int)seen_list[k].head[2]);
        minr = std::min(minr, (int)seen_list[k].head[2]);
    }
    long spt = n ? maxr - (minr < 1 ? minr : 1) + 1 : 0, heads = n ? maxh + 1 : 0, cyl = n ? maxc + 1 : 0;
    int m = minr >= 1 ? medium_of((unsigned long)ss, (unsigned long)spt, (unsigned long)heads, (unsigned long)cyl) : -1;
    if (n == 0 || m < 0)
        return fail(w, HD_D88_MEDIUM, ss, spt, heads, cyl);

    /* each sector of the grid exactly once */
    uint8_t have[HI_SECTORS_MAX];
    long total = cyl * heads * spt;
    memset(have, 0, sizeof have);
    for (int k = 0; k < n; k++) {
        const found &f = seen_list[k];
        long c = f.head[0], hd = f.head[1], r = f.head[2];
        long s = (c * heads + hd) * spt + r - 1;
        if (have[s])
            return fail(w, HD_D88_DUP, c, hd, r);
        have[s] = 1;
        l->map[s] = f.at + (uint32_t)HI_D88_SECTOR_HEAD;
        memcpy(l->heads[s], f.head, sizeof f.head);
    }
    for (long s = 0; s < total; s++)
        if (!have[s])
            return fail(w, HD_D88_MISSING, s / spt / heads, s / spt % heads, s % spt + 1);

    /* a write of one sector must never reach another's header or data */
    std::sort(seen_list, seen_list + n, [](const found &a, const found &b) { return a.at < b.at; });
    for (int k = 1; k < n; k++)
        if (seen_list[k].at < seen_list[k - 1].at + HI_D88_SECTOR_HEAD + ss)
            return fail(w, HD_D88_OVERLAP, (long)seen_list[k].at);

    l->kind = HI_D88;
    l->medium = m;
    l->protect = h[0x1A] != 0;
    l->sector = ss;
    l->base = 0;
    l->bytes = total * ss;
    return 0;
}

/* ---- the probe ---- */

int hi_cont_probe(int i, int fd, long size, const char *p, const unsigned char *first, long got, hi_layout *l,
                  h_dwhy *why)
{
    unsigned char h[D88_HEADER];
    if (got < 0)
        return fail(why, HD_READ);
    memcpy(h, first, (size_t)got);
    /* a D88 without its first tracks has its first offset further on */
    if (got == HI_HEAD && d88_first(h, got) == 0 && hi_le32(h + 0x1C) == (unsigned long)size) {
        ssize_t more = hi_dpread(i, fd, h + got, sizeof h - (size_t)got, got);
        if (more < 0)
            return fail(why, HD_READ);
        got += more;
    }
    int kind = fdi_like(h, got, size) ? HI_FDI : d88_like(h, got) ? HI_D88 : hi_cont_kind(p);
    if (kind == HI_FDI)
        return fdi_probe(h, got, size, l, why);
    if (kind == HI_D88)
        return d88_probe(i, fd, size, l, why);
    l->kind = HI_RAW;
    l->medium = hi_medium_by_size(size);
    l->protect = 0;
    l->sector = 0;
    l->base = 0;
    l->bytes = size;
    return 0;
}

/* ---- new images ---- */

/* Bytes the writer writes at once: many tracks of fill bytes (and their D88
   sector headers) per write, as the file is new and every byte is written. */
constexpr long CHUNK = 64 * 1024;
static_assert(CHUNK >= HI_D88_SIDE_MAX && CHUNK >= D88_HEADER && CHUNK >= FDI_HEADER);

static int put(int i, int fd, const unsigned char *b, size_t n)
{
    int err = 0;
    size_t w = hi_write_all(fd, b, n, &err);
    hi_dwritten(i, (long long)w);
    if (w < n) {
        errno = err ? err : EIO;
        return -1;
    }
    return 0;
}

int hi_cont_new(int i, int fd, int m, int kind, hi_layout *l)
{
    const h_medium &d = H_MEDIA[m];
    static unsigned char b[CHUNK];
    long ss = d.sector_size, spt = d.side_sectors, sides = (long)d.cylinders * d.heads;
    long rec = kind == HI_D88 ? HI_D88_SECTOR_HEAD + ss : ss; /* bytes of one sector in the file */
    long side = spt * rec, per = CHUNK / side;                /* bytes of a track side; sides per write */
    long head = kind == HI_D88 ? D88_HEADER : kind == HI_FDI ? FDI_HEADER : 0;

    l->kind = kind;
    l->medium = m;
    l->protect = 0;
    l->sector = ss;
    l->base = kind == HI_FDI ? FDI_HEADER : 0;
    l->bytes = d.size;

    memset(b, 0, (size_t)head);
    if (kind == HI_FDI) {
        put32(b + 4, (unsigned long)d.fdi_type);
        put32(b + 8, (unsigned long)FDI_HEADER);
        put32(b + 12, (unsigned long)d.size);
        put32(b + 16, (unsigned long)ss);
        put32(b + 20, (unsigned long)spt);
        put32(b + 24, (unsigned long)d.heads);
        put32(b + 28, (unsigned long)d.cylinders);
    } else if (kind == HI_D88) {
        /* name and reserved bytes zero, not write-protected */
        b[0x1B] = (unsigned char)d.d88_media;
        put32(b + 0x1C, (unsigned long)(D88_HEADER + sides * side));
        /* track table index: cylinder x 2 + head (a one-sided disk leaves odd entries 0) */
        for (long t = 0; t < sides; t++) {
            long c = t / d.heads, hd = t % d.heads;
            put32(b + 0x20 + 4 * (c * 2 + hd), (unsigned long)(D88_HEADER + t * side));
        }
    }
    if (head && put(i, fd, b, (size_t)head) < 0)
        return -1;

    memset(b, d.fill, (size_t)(per * side));
    for (long t0 = 0; t0 < sides; t0 += per) {
        long n = sides - t0 < per ? sides - t0 : per;
        for (long t = t0; kind == HI_D88 && t < t0 + n; t++)
            for (long r = 0; r < spt; r++) {
                unsigned char *s = b + (t - t0) * side + r * rec;
                memset(s, 0, (size_t)HI_D88_SECTOR_HEAD);
                s[0] = (unsigned char)(t / d.heads);
                s[1] = (unsigned char)(t % d.heads);
                s[2] = (unsigned char)(r + 1);
                s[3] = (unsigned char)(ss == 128 ? 0 : ss == 256 ? 1 : ss == 512 ? 2 : 3);
                put16(s + 4, (unsigned)spt);
                s[6] = (unsigned char)d.d88_density;
                put16(s + 14, (unsigned)ss);
                l->map[t * spt + r] = (uint32_t)(head + t * side + r * rec + HI_D88_SECTOR_HEAD);
                memcpy(l->heads[t * spt + r], s, (size_t)HI_D88_SECTOR_HEAD);
            }
        if (put(i, fd, b, (size_t)(n * side)) < 0)
            return -1;
    }
    return 0;
}
