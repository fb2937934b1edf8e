/* image.cpp -- the formats' table, recognition, the grid of the seven media,
 * logical sector transfers and the writers' dispatch
 */
#include "image/imint.h"

#include <cerrno>
#include <cstring>
#include <strings.h>

// The position of each entry must equal its im_kind value, because the kind is used directly as
// the index. The order also decides which sniffer is asked first in im_open.
const im_format *const IM_FORMATS[IM_KINDS] = {
    &IM_FMT_RAW, &IM_FMT_FDI, &IM_FMT_D88, &IM_FMT_NFD0, &IM_FMT_NFD1,
    &IM_FMT_FDD, &IM_FMT_DIM, &IM_FMT_DCP, &IM_FMT_DIP,
};

const im_format *im_format_of(int kind) { return kind >= 0 && kind < IM_KINDS ? IM_FORMATS[kind] : nullptr; }

// Returns -1 in every case, so a caller can record the reason and leave with a single return
// statement.
int im_fail(im_why *why, int kind, int code, long a, long b, long c, long d)
{
    why->code = code;
    why->kind = kind;
    why->n[0] = a;
    why->n[1] = b;
    why->n[2] = c;
    why->n[3] = d;
    return -1;
}

// Drops whatever the image held before and gives it IM_TRACKS empty slots, which im_add_grid and
// the readers index without growing the vector.
void im_clear(im_image *im, int kind)
{
    *im = im_image{};
    im->kind = kind;
    im->trk.assign(IM_TRACKS, im_track{0, 0});
}

// Repeats the read until N bytes are in, as one call may bring fewer. Reaching the end early is an
// error here, reported with the file size that would have been needed.
int im_pread_all(const im_io *io, void *buf, size_t n, uint64_t at, int kind, im_why *why)
{
    size_t got = 0;
    while (got < n) {
        long r = io->pread(io->ctx, (char *)buf + got, n - got, at + got);
        if (r < 0)
            return im_fail(why, kind, IM_E_READ, errno);
        if (r == 0)
            return im_fail(why, kind, IM_E_SHORT, (long)(at + n), (long)io->size);
        got += (size_t)r;
    }
    return 0;
}

int im_out_all(const im_out *out, const void *buf, size_t n, int kind, im_why *why)
{
    if (out->write(out->ctx, buf, n) < 0)
        return im_fail(why, kind, IM_E_WRITE, errno);
    return 0;
}

// The N with 128 << N equal to LEN: 128 gives 0, 1024 gives 3, and 1000 gives -1.
int im_ncode(long len)
{
    for (int n = 0; n <= 7; n++)
        if (len == 128L << n)
            return n;
    return -1;
}

// All four numbers must match: 512, 9, 2 with 80 cylinders is medium 3, with 40 it is medium 5.
int im_medium_of(long ss, long spt, long heads, long cyl)
{
    for (int m = 0; m < H_MEDIA_KINDS; m++) {
        const h_medium &d = H_MEDIA[m];
        if (ss == d.sector_size && spt == d.side_sectors && heads == d.heads && cyl == d.cylinders)
            return m;
    }
    return -1;
}

int im_nogrid_why(const im_image *im, im_why *why)
{
    if (im->kind == IM_D88)
        return im_d88_nogrid(im, why);
    // An image with no sectors reports 0 for both the size and the highest sector number.
    long ss = im->sec.empty() ? 0 : im->sec[0].len, spt = 0;
    for (const im_sector &s : im->sec)
        spt = s.r > spt ? s.r : spt;
    return im_fail(why, im->kind, IM_E_GEOMETRY, ss, spt, im->heads, im->cylinders);
}

/* ---- names ---- */

/* 1 when the blank-separated list EXTS holds the extension EXT (with its dot). */
static int ext_in(const char *exts, const char *ext)
{
    size_t n = strlen(ext);
    for (const char *p = exts; *p;) {
        const char *e = strchr(p, ' ');
        size_t len = e ? (size_t)(e - p) : strlen(p);
        // Comparing lengths first keeps ".d" from matching the start of ".dim".
        if (len == n && strncasecmp(p, ext, n) == 0)
            return 1;
        p += len;
        while (*p == ' ')
            p++;
    }
    return 0;
}

int im_kind_of_name(const char *p)
{
    const char *dot = strrchr(p, '.');
    // A slash after the last dot means the dot belongs to a directory: "a.d/disk" has no
    // extension.
    if (!dot || strchr(dot, '/'))
        return -1;
    for (int k = 0; k < IM_KINDS; k++)
        if (ext_in(IM_FORMATS[k]->exts, dot))
            return k;
    return -1;
}

int im_name_readonly(const char *p)
{
    // A name of no format gives -1, which im_format_of turns into nullptr. Past this test the name
    // is known to have a dot, so the strrchr below finds one.
    const im_format *f = im_format_of(im_kind_of_name(p));
    if (!f)
        return 0;
    return !f->write || (f->read_exts && ext_in(f->read_exts, strrchr(p, '.')));
}

int im_kind_by_name(const char *name)
{
    if (strcasecmp(name, "img") == 0)
        return IM_RAW;
    if (strcasecmp(name, "dcu") == 0)
        return IM_DCP;
    for (int k = 0; k < IM_KINDS; k++)
        if (strcasecmp(name, IM_FORMATS[k]->name) == 0)
            return k;
    return -1;
}

/* ---- the grid ---- */

int im_grid(im_image *im)
{
    // Reset first, so that a disk matching no medium is left with -1 and an empty map. The
    // cylinders and heads are still set from the highest C and H found.
    im->medium = -1;
    im->lmap.clear();
    int maxc = -1, maxh = -1;
    for (const im_sector &s : im->sec) {
        maxc = s.c > maxc ? s.c : maxc;
        maxh = s.h > maxh ? s.h : maxh;
    }
    im->cylinders = maxc + 1;
    im->heads = maxh + 1;
    for (int m = 0; m < H_MEDIA_KINDS; m++) {
        const h_medium &d = H_MEDIA[m];
        long spt = d.side_sectors, total = spt * d.heads * d.cylinders;
        // The seven totals all differ (1232 for medium 0, 2400 for medium 1), so at most one
        // medium gets past this test.
        if ((long)im->sec.size() != total)
            continue;
        std::vector<int32_t> map((size_t)total, -1);
        bool ok = true;
        for (size_t i = 0; ok && i < im->sec.size(); i++) {
            const im_sector &s = im->sec[i];
            // These ranges also keep the index below inside the map.
            if (s.len != d.sector_size || s.c >= d.cylinders || s.h >= d.heads || s.r < 1 || s.r > spt) {
                ok = false;
                break;
            }
            // For medium 0, C 1, H 0, R 3 gives (1 * 2 + 0) * 8 + 3 - 1 = 18.
            long at = ((long)s.c * d.heads + s.h) * spt + s.r - 1;
            // A place taken twice fails the medium. As the count is already exact, no duplicates
            // also means no sector is missing, so that needs no test of its own.
            if (map[(size_t)at] >= 0)
                ok = false;
            else
                map[(size_t)at] = (int32_t)i;
        }
        if (ok) {
            im->medium = m;
            im->lmap = std::move(map);
            return m;
        }
    }
    return -1;
}

// Appends the sectors of medium M in logical order, packed from file offset AT. IM must have its
// track slots from im_clear, and the caller runs im_grid afterwards to get the map.
void im_add_grid(im_image *im, int m, uint64_t at)
{
    const h_medium &d = H_MEDIA[m];
    int n = im_ncode(d.sector_size);
    for (int c = 0; c < d.cylinders; c++)
        for (int h = 0; h < d.heads; h++) {
            // Slots go by two per cylinder even on a one-sided medium, whose odd slots stay empty.
            im_track &t = im->trk[(size_t)(c * 2 + h)];
            t.first = (uint32_t)im->sec.size();
            t.count = (uint32_t)d.side_sectors;
            for (int r = 1; r <= d.side_sectors; r++) {
                im_sector s{};
                s.c = (uint8_t)c;
                s.h = (uint8_t)h;
                s.r = (uint8_t)r;
                s.n = (uint8_t)n;
                s.fm = m == 6; /* the 8-inch medium is single density */
                s.len = (uint16_t)d.sector_size;
                s.hold = IM_STORED;
                s.at = at;
                at += (uint64_t)d.sector_size;
                im->sec.push_back(s);
            }
        }
}

void im_standard(im_image *im, int m, int kind)
{
    // The order matters: the slots must exist before the grid fills them, and im_grid needs the
    // finished sectors.
    im_clear(im, kind);
    im_add_grid(im, m, 0);
    im_grid(im);
}

/* ---- logical transfers ---- */

int im_read_sectors(const im_io *io, const im_image *im, uint32_t first, uint32_t count, uint8_t *buf, im_why *why)
{
    if (im->medium < 0)
        return im_fail(why, im->kind, IM_E_NOGRID);
    // The sum is taken in 64 bits, so a large FIRST cannot wrap round and pass.
    if ((uint64_t)first + count > im->lmap.size())
        return im_fail(why, im->kind, IM_E_SECTOR, 0, (long)(first + count));
    // Remembers the first absent sector and reports it at the end, so the rest of the buffer is
    // still filled although the call returns -1.
    int absent = -1;
    for (uint32_t i = 0; i < count;) {
        const im_sector &s = im->sec[(size_t)im->lmap[first + i]];
        uint8_t *p = buf + (size_t)i * s.len;
        if (s.hold != IM_STORED) {
            memset(p, s.hold == IM_FILLED ? s.fill : H_MEDIA[im->medium].fill, s.len);
            if (s.hold == IM_ABSENT && absent < 0)
                absent = (int)(first + i);
            i++;
            continue;
        }
        /* the run of sectors that follow this one in the file */
        uint32_t k = i + 1;
        // A run grows while the next logical sector starts where the last one ended: eight packed
        // 1024-byte sectors become one read of 8192. Any gap between them ends the run.
        uint64_t end = s.at + s.len;
        while (k < count) {
            const im_sector &t = im->sec[(size_t)im->lmap[first + k]];
            if (t.hold != IM_STORED || t.at != end)
                break;
            end += t.len;
            k++;
        }
        if (im_pread_all(io, p, (size_t)(end - s.at), s.at, im->kind, why) < 0)
            return -1;
        i = k;
    }
    if (absent >= 0)
        return im_fail(why, im->kind, IM_E_UNSTORED, absent);
    return 0;
}

int im_write_sectors(const im_io *io, const im_image *im, uint32_t first, uint32_t count, const uint8_t *buf,
                     im_why *why)
{
    if (im->medium < 0)
        return im_fail(why, im->kind, IM_E_NOGRID);
    if ((uint64_t)first + count > im->lmap.size())
        return im_fail(why, im->kind, IM_E_SECTOR, 0, (long)(first + count));
    if (!io->pwrite)
        return im_fail(why, im->kind, IM_E_WRITE, EBADF);
    // A separate pass over the whole range, so an unstored sector is found before anything in the
    // file changes.
    for (uint32_t i = 0; i < count; i++)
        if (im->sec[(size_t)im->lmap[first + i]].hold != IM_STORED)
            return im_fail(why, im->kind, IM_E_UNSTORED, (long)(first + i));
    for (uint32_t i = 0; i < count;) {
        const im_sector &s = im->sec[(size_t)im->lmap[first + i]];
        uint32_t k = i + 1;
        uint64_t end = s.at + s.len;
        // The pass above has shown every sector here to be stored, so comparing offsets is enough.
        while (k < count && im->sec[(size_t)im->lmap[first + k]].at == end)
            end += im->sec[(size_t)im->lmap[first + k++]].len;
        size_t n = (size_t)(end - s.at), done = 0;
        const uint8_t *p = buf + (size_t)i * s.len;
        while (done < n) {
            long w = io->pwrite(io->ctx, p + done, n - done, s.at + done);
            // A count of 0 is treated as an error, since the loop would otherwise make no progress
            // and not end. Bytes written before a failure stay in the file.
            if (w <= 0)
                return im_fail(why, im->kind, IM_E_WRITE, w < 0 ? errno : EIO);
            done += (size_t)w;
        }
        i = k;
    }
    return 0;
}

// Sends the sectors in logical order, whatever order IM stores them in. When GET or the output
// fails, the sides already sent remain in OUT.
int im_put_grid(const im_image *im, im_get get, void *gctx, const im_out *out, int kind, im_why *why)
{
    if (im->medium < 0)
        return im_fail(why, kind, IM_E_NOGRID);
    /* a track side at a time */
    const h_medium &d = H_MEDIA[im->medium];
    std::vector<uint8_t> b((size_t)d.side_sectors * d.sector_size);
    for (size_t s0 = 0; s0 < im->lmap.size(); s0 += (size_t)d.side_sectors) {
        // Going through lmap undoes any interleave: the sector with R 1 comes first in the buffer
        // wherever it stands in sec.
        for (int r = 0; r < d.side_sectors; r++)
            if (get(gctx, im, (size_t)im->lmap[s0 + (size_t)r], b.data() + (size_t)r * d.sector_size) < 0)
                return im_fail(why, kind, IM_E_READ, errno);
        if (im_out_all(out, b.data(), b.size(), kind, why) < 0)
            return -1;
    }
    return 0;
}

/* ---- recognition and the writers ---- */

int im_open(const im_io *io, const char *name, int disk, im_image *im, im_why *why)
{
    uint8_t head[IM_HEAD];
    // A file shorter than IM_HEAD is no error here; the sniffers get the count actually read and
    // must check it themselves.
    size_t want = io->size < IM_HEAD ? (size_t)io->size : IM_HEAD, got = 0;
    while (got < want) {
        long r = io->pread(io->ctx, head + got, want - got, got);
        if (r < 0)
            return im_fail(why, IM_RAW, IM_E_READ, errno);
        if (r == 0)
            break;
        got += (size_t)r;
    }
    int kind = -1;
    // The first sniffer to accept wins. Raw is left out, as it is the fallback when neither
    // content nor extension names a format.
    for (int k = 0; k < IM_KINDS && kind < 0; k++)
        if (k != IM_RAW && IM_FORMATS[k]->sniff && IM_FORMATS[k]->sniff(head, got, io->size))
            kind = k;
    if (kind < 0)
        kind = im_kind_of_name(name);
    if (kind < 0)
        kind = IM_RAW;
    const im_format *f = IM_FORMATS[kind];
    if (!f->read)
        return im_fail(why, kind, IM_E_READONLY);
    // Must come before the reader, which appends to sec and writes into the track slots.
    im_clear(im, kind);
    // For the other formats 0 and 1 both mean the one disk in the file.
    if (disk > 1 && kind != IM_D88)
        return im_fail(why, kind, IM_E_INDEX, disk, 1);
    if (f->read(io, disk, im, why) < 0)
        return -1;
    // For a reader that did not settle the medium itself; for one that tried and found none, this
    // gives -1 again.
    if (im->medium < 0)
        im_grid(im);
    return 0;
}

int im_write(int kind, const im_image *im, im_get get, void *gctx, const im_out *out, im_why *why)
{
    const im_format *f = im_format_of(kind);
    if (!f || !f->write || !f->holds)
        return im_fail(why, kind, IM_E_READONLY);
    /* the formats that keep sectors as stored take any disk; the others the seven media */
    bool any = kind == IM_D88 || kind == IM_NFD0 || kind == IM_FDD;
    // A disk of no medium passes only for the three formats above. The medium is tested first
    // because holds may index H_MEDIA with it, as fdi_holds does, and must not be given -1.
    if (im->medium < 0 ? !any : !f->holds(im->medium))
        return im_fail(why, kind, IM_E_HOLDS, im->medium);
    return f->write(im, get, gctx, out, why);
}
