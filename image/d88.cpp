/* d88.cpp -- D88: a 0x2B0-byte header (or 0x2A0 in older files: 160 track
 * offsets instead of 164) with the disk's name, the write-protect byte, the
 * media byte, the disk size and the track table (index cylinder x 2 + head);
 * each track a run of sectors, each a 16-byte header (C, H, R, N, sector
 * count, density, deleted mark, status, 5 reserved, data length) and its data.
 *
 * Every sector is kept as stored, in the table's order and each track's own;
 * the grid (im_grid) finds a sector by the C, H and R of its header, whatever
 * the table's index and the order inside the track (tools differ on both).
 * A set is several disks one after another, each with its own size at 0x1C
 * and its track offsets counted from its own start.
 */
#include "image/imint.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

constexpr size_t D88_HEADER = 0x2B0;     /* name, protect, media, size, 164 offsets */
constexpr size_t D88_HEADER_OLD = 0x2A0; /* older files: 160 offsets */
constexpr int D88_TRACKS = 164, D88_TRACKS_OLD = 160;
constexpr int D88_SECTOR_HEAD = 16;                     /* the header before each sector */
constexpr int D88_N_MAX = 3;                            /* 1024-byte sectors: the largest of the seven media */
constexpr long D88_SECTORS_MAX = (long)IM_TRACKS * 255; /* what a disk may hold here */
constexpr size_t D88_NAME = 16;                         /* the name's bytes before its terminator */
static_assert(D88_TRACKS == IM_TRACKS && IM_HEAD >= D88_HEADER);

/* ---- recognition ---- */

/* The first track offset of the D88 header H (GOT bytes), or 0 when none is
   non-zero among those read. */
static uint32_t d88_first(const uint8_t *h, size_t got)
{
    for (size_t at = 0x20; at + 4 <= got && at < 0x20 + 4 * D88_TRACKS_OLD; at += 4)
        if (uint32_t v = im_le32(h + at))
            return v;
    return 0;
}

/* A media byte a D88 header holds. */
static bool d88_media(int b) { return b == 0x00 || b == 0x10 || b == 0x20 || b == 0x30 || b == 0x40; }

/* A D88 header: a known media byte, a disk size no smaller than a header, and
   the first track right behind a header of either form. */
static int d88_sniff(const uint8_t *h, size_t got, uint64_t size)
{
    if (got < 0x24 || !d88_media(h[0x1B]))
        return 0;
    /* a first track past the header's first 64 bytes counts only when the
       disk size is the file's: the table of a D88 without its first tracks */
    if (d88_first(h, got < 64 ? got : 64) == 0 && im_le32(h + 0x1C) != size)
        return 0;
    uint32_t first = d88_first(h, got);
    return im_le32(h + 0x1C) >= D88_HEADER_OLD && (first == D88_HEADER || first == D88_HEADER_OLD);
}

/* ---- reading ---- */

/* Up to D88_HEADER bytes of the header at AT into H: the count, or -1. */
static long read_header(const im_io *io, uint64_t at, uint8_t *h)
{
    size_t got = 0;
    while (got < D88_HEADER) {
        long r = io->pread(io->ctx, h + got, D88_HEADER - got, at + got);
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        got += (size_t)r;
    }
    return (long)got;
}

/* The disks of the file when they chain to its end (each header's size
   leading to the next, each with a D88 media byte): their starts into STARTS
   and 0; 1 when they do not; -1 with WHY on a read error. */
static int d88_chain(const im_io *io, std::vector<uint64_t> *starts, im_why *why)
{
    uint8_t h[D88_HEADER];
    for (uint64_t at = 0; at < io->size;) {
        long got = read_header(io, at, h);
        if (got < 0)
            return im_fail(why, IM_D88, IM_E_READ, errno);
        uint64_t dsz = got >= (long)D88_HEADER_OLD ? im_le32(h + 0x1C) : 0;
        if (dsz < D88_HEADER_OLD || dsz > io->size - at || !d88_media(h[0x1B]))
            return 1;
        starts->push_back(at);
        at += dsz;
    }
    return 0;
}

/* Read the disk of DSZ bytes at BASE (its header H, GOT bytes) into IM. */
static int d88_disk(const im_io *io, uint64_t base, uint64_t dsz, const uint8_t *h, long got, im_image *im, im_why *why)
{
    size_t head = D88_HEADER;
    int tracks = D88_TRACKS;
    if (d88_first(h, D88_HEADER_OLD) == D88_HEADER_OLD) {
        head = D88_HEADER_OLD;
        tracks = D88_TRACKS_OLD;
    } else if (got < (long)D88_HEADER) {
        return im_fail(why, IM_D88, IM_E_D88_SHORT);
    }
    /* The first thing the walk meets that keeps the disk from the seven media
       (a sector of another size, more sectors than the largest holds): a file
       refused later in the walk names it, as the drives always have. */
    im_why odd{};
    const long most = im_media_most([](const h_medium &m) { return m.size / m.sector_size; });
    auto fail = [&](int code, long a = 0, long b = 0, long c = 0) {
        if (odd.code)
            return *why = odd, -1;
        return im_fail(why, IM_D88, code, a, b, c);
    };
    long ss = 0;
    for (int t = 0; t < tracks; t++) {
        uint64_t at = im_le32(h + 0x20 + 4 * t);
        if (at == 0)
            continue; /* no track here */
        if (at < head || at >= dsz)
            return fail(IM_E_D88_TRACK, t, (long)at);
        im_track &slot = im->trk[(size_t)t];
        slot.first = (uint32_t)im->sec.size();
        long count = -1;
        for (long k = 0; count < 0 || k < count; k++) {
            uint8_t s[D88_SECTOR_HEAD];
            if (at + D88_SECTOR_HEAD > dsz)
                return fail(IM_E_D88_SECTOR, t, k);
            if (io->pread(io->ctx, s, sizeof s, base + at) != (long)sizeof s)
                return fail(IM_E_READ, errno);
            long c = (long)im_le16(s + 4);
            if (count < 0) {
                count = c;
                if (count == 0)
                    break; /* an unformatted track */
            } else if (c != count) {
                return fail(IM_E_D88_COUNT, t, c, count);
            }
            if (s[3] > D88_N_MAX)
                return fail(IM_E_D88_N, t, s[3]);
            long len = (long)im_le16(s + 14);
            if (len != 128L << s[3])
                return fail(IM_E_D88_LENGTH, t, len, s[3]);
            if (at + D88_SECTOR_HEAD + (uint64_t)len > dsz)
                return fail(IM_E_D88_SECTOR, t, k);
            if (ss == 0)
                ss = len;
            else if (len != ss && !odd.code)
                im_fail(&odd, IM_D88, IM_E_D88_MIXED, t, len, ss);
            if ((long)im->sec.size() == most && !odd.code)
                im_fail(&odd, IM_D88, IM_E_D88_MANY, most);
            if ((long)im->sec.size() == D88_SECTORS_MAX)
                return fail(IM_E_D88_MANY, D88_SECTORS_MAX);
            im_sector x{};
            x.c = s[0];
            x.h = s[1];
            x.r = s[2];
            x.n = s[3];
            x.fm = (s[6] & 0x40) != 0;
            x.deleted = s[7] != 0;
            x.status = s[8];
            x.len = (uint16_t)len;
            x.hold = IM_STORED;
            x.at = base + at + D88_SECTOR_HEAD;
            im->sec.push_back(x);
            at += D88_SECTOR_HEAD + (uint64_t)len;
        }
        slot.count = (uint32_t)im->sec.size() - slot.first;
        if (slot.count == 0)
            slot.first = 0;
    }
    memcpy(im->comment, h, D88_NAME + 1);
    im->comment[D88_NAME + 1] = 0;
    im->protect = h[0x1A] != 0;
    im->media_byte = h[0x1B];
    im->base = base;
    im->bytes = dsz;
    im_grid(im);

    /* a write of one sector must never reach another's header or data */
    std::vector<const im_sector *> by(im->sec.size());
    for (size_t i = 0; i < by.size(); i++)
        by[i] = &im->sec[i];
    std::sort(by.begin(), by.end(), [](const im_sector *a, const im_sector *b) { return a->at < b->at; });
    for (size_t k = 1; k < by.size(); k++)
        if (by[k]->at < by[k - 1]->at + D88_SECTOR_HEAD + by[k - 1]->len) {
            /* a disk that is none of the seven media says so first */
            if (im->medium < 0)
                return im_d88_nogrid(im, why);
            return im_fail(why, IM_D88, IM_E_D88_OVERLAP, (long)(by[k]->at - D88_SECTOR_HEAD));
        }
    return 0;
}

static int d88_read(const im_io *io, int disk, im_image *im, im_why *why)
{
    uint8_t h[D88_HEADER];
    long got = read_header(io, 0, h);
    if (got < 0)
        return im_fail(why, IM_D88, IM_E_READ, errno);
    if (got < (long)D88_HEADER_OLD)
        return im_fail(why, IM_D88, IM_E_D88_SHORT);
    uint64_t dsz = im_le32(h + 0x1C);
    if (dsz > io->size)
        return im_fail(why, IM_D88, IM_E_D88_CUT, (long)dsz, (long)io->size);
    if (dsz == io->size) {
        if (disk > 1)
            return im_fail(why, IM_D88, IM_E_INDEX, disk, 1);
        return d88_disk(io, 0, dsz, h, got, im, why);
    }
    std::vector<uint64_t> starts;
    int r = d88_chain(io, &starts, why);
    if (r < 0)
        return -1;
    if (r > 0 || starts.size() < 2)
        return im_fail(why, IM_D88, IM_E_D88_DISKS, (long)dsz, (long)io->size);
    long n = (long)starts.size();
    if (disk == 0)
        return im_fail(why, IM_D88, IM_E_SET, n);
    if (disk > n)
        return im_fail(why, IM_D88, IM_E_INDEX, disk, n);
    uint64_t base = starts[(size_t)disk - 1];
    uint64_t end = (size_t)disk < starts.size() ? starts[(size_t)disk] : io->size;
    got = read_header(io, base, h);
    if (got < 0)
        return im_fail(why, IM_D88, IM_E_READ, errno);
    im->set_index = disk;
    im->set_count = (int)n;
    return d88_disk(io, base, end - base, h, got, im, why);
}

int im_d88_nogrid(const im_image *im, im_why *why)
{
    /* the stored order, as the sectors were met */
    long ss = 0, k = 0;
    /* the drives have always refused more sectors than the largest medium holds */
    constexpr long most = im_media_most([](const h_medium &m) { return m.size / m.sector_size; });
    for (int t = 0; t < IM_TRACKS; t++) {
        const im_track &tr = im->trk[(size_t)t];
        for (uint32_t i = tr.first; i < tr.first + tr.count; i++, k++) {
            long len = im->sec[i].len;
            if (ss == 0)
                ss = len;
            else if (len != ss)
                return im_fail(why, IM_D88, IM_E_D88_MIXED, t, len, ss);
            if (k == most)
                return im_fail(why, IM_D88, IM_E_D88_MANY, most);
        }
    }
    /* the medium whose grid the sector IDs span */
    int maxc = 0, maxh = 0, maxr = 0, minr = 256;
    for (const im_sector &s : im->sec) {
        maxc = std::max(maxc, (int)s.c);
        maxh = std::max(maxh, (int)s.h);
        maxr = std::max(maxr, (int)s.r);
        minr = std::min(minr, (int)s.r);
    }
    long n = (long)im->sec.size();
    long spt = n ? maxr - (minr < 1 ? minr : 1) + 1 : 0, heads = n ? maxh + 1 : 0, cyl = n ? maxc + 1 : 0;
    int m = minr >= 1 ? im_medium_of(ss, spt, heads, cyl) : -1;
    if (n == 0 || m < 0)
        return im_fail(why, IM_D88, IM_E_D88_MEDIUM, ss, spt, heads, cyl);
    /* each sector of the grid exactly once */
    std::vector<uint8_t> have((size_t)(cyl * heads * spt), 0);
    for (const im_sector &s : im->sec) {
        size_t at = (size_t)(((long)s.c * heads + s.h) * spt + s.r - 1);
        if (have[at])
            return im_fail(why, IM_D88, IM_E_D88_DUP, s.c, s.h, s.r);
        have[at] = 1;
    }
    for (size_t s = 0; s < have.size(); s++)
        if (!have[s])
            return im_fail(why, IM_D88, IM_E_D88_MISSING, (long)s / spt / heads, (long)s / spt % heads,
                           (long)s % spt + 1);
    return im_fail(why, IM_D88, IM_E_NOGRID);
}

/* ---- writing ---- */

/* The name of IM's comment as a D88 holds it: at most 16 bytes, never half
   of a CP932 pair, into NAME (17 bytes, zero-padded). */
static void d88_name(const char *comment, uint8_t *name)
{
    memset(name, 0, D88_NAME + 1);
    size_t n = 0;
    while (comment[n] && n < D88_NAME) {
        unsigned c = (uint8_t)comment[n];
        size_t w = ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) ? 2 : 1;
        if (n + w > D88_NAME || (w == 2 && !comment[n + 1]))
            break;
        n += w;
    }
    memcpy(name, comment, n);
}

/* The media byte of a new D88 of IM: the medium's, the D88's own, else by
   the disk's bytes (2HD above 1 MB). */
static int media_byte_of(const im_image *im)
{
    if (im->medium >= 0)
        return H_MEDIA[im->medium].d88_media;
    if (im->kind == IM_D88 && im->media_byte >= 0)
        return im->media_byte;
    uint64_t bytes = 0;
    for (const im_sector &s : im->sec)
        bytes += s.len;
    return bytes > 1000000 ? 0x20 : 0x10;
}

/* An im_out buffered in pieces of CHUNK bytes. */
struct d88_buf {
    const im_out *out;
    std::vector<uint8_t> b;
};
constexpr size_t CHUNK = 64 * 1024;

static int buf_put(d88_buf *o, const void *p, size_t n, im_why *why)
{
    if (o->b.size() + n > CHUNK && !o->b.empty()) {
        if (im_out_all(o->out, o->b.data(), o->b.size(), IM_D88, why) < 0)
            return -1;
        o->b.clear();
    }
    o->b.insert(o->b.end(), (const uint8_t *)p, (const uint8_t *)p + n);
    return 0;
}

static int d88_holds(int) { return 1; }

static int d88_write(const im_image *im, im_get get, void *gctx, const im_out *out, im_why *why)
{
    uint8_t h[D88_HEADER];
    memset(h, 0, sizeof h);
    d88_name(im->comment, h);
    h[0x1A] = im->protect ? 0x10 : 0x00;
    h[0x1B] = (uint8_t)media_byte_of(im);
    uint64_t at = D88_HEADER;
    for (int t = 0; t < IM_TRACKS; t++) {
        const im_track &tr = im->trk[(size_t)t];
        if (tr.count == 0)
            continue;
        im_put32(h + 0x20 + 4 * t, (uint32_t)at);
        for (uint32_t i = tr.first; i < tr.first + tr.count; i++)
            at += D88_SECTOR_HEAD + im->sec[i].len;
    }
    if (at > 0xFFFFFFFFu)
        return im_fail(why, IM_D88, IM_E_D88_MANY, (long)im->sec.size());
    im_put32(h + 0x1C, (uint32_t)at);
    d88_buf o{out, {}};
    o.b.reserve(CHUNK);
    if (buf_put(&o, h, sizeof h, why) < 0)
        return -1;
    std::vector<uint8_t> buf(0x10000);
    uint8_t *data = buf.data();
    for (int t = 0; t < IM_TRACKS; t++) {
        const im_track &tr = im->trk[(size_t)t];
        for (uint32_t i = tr.first; i < tr.first + tr.count; i++) {
            const im_sector &s = im->sec[i];
            uint8_t sh[D88_SECTOR_HEAD] = {};
            sh[0] = s.c;
            sh[1] = s.h;
            sh[2] = s.r;
            sh[3] = s.n;
            im_put16(sh + 4, tr.count);
            sh[6] = (uint8_t)(im->medium >= 0 ? H_MEDIA[im->medium].d88_density : s.fm ? 0x40 : 0x00);
            sh[7] = s.deleted ? 0x10 : 0x00;
            sh[8] = s.status;
            im_put16(sh + 14, s.len);
            if (get(gctx, im, i, data) < 0)
                return im_fail(why, IM_D88, IM_E_READ, errno);
            if (buf_put(&o, sh, sizeof sh, why) < 0 || buf_put(&o, data, s.len, why) < 0)
                return -1;
        }
    }
    return o.b.empty() ? 0 : im_out_all(out, o.b.data(), o.b.size(), IM_D88, why);
}

const im_format IM_FMT_D88 = {IM_D88, "d88", ".d88 .d98 .88d .d77", d88_sniff, d88_read, d88_holds, d88_write, nullptr};
