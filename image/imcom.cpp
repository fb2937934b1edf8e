/* imcom.cpp -- comments and the files of whole surfaces (DIM, DCP), shared by
 * the PC-98 format modules
 */
#include "image/imcom.h"

#include <cerrno>
#include <cstring>

// Carries comment text and sector data between an im_image and the image files of several formats.
// Writers that keep sectors as stored call im_check_tracks first, because im_put_tracks walks the
// track ranges without checking them. For surface files an im_surfmt describes the layout: reading
// matches the file size against each medium, settles a tie by the boot sector and then the media
// byte, and turns the surface map into an offset per sector. The sniffing test uses the same size
// match. Writing marks each surface of the medium stored and sends the header before the data.
void im_get_comment(im_image *im, const uint8_t *p, size_t max)
{
    size_t n = 0;
    // The limit is tested before p[n] is read, so a comment without a zero byte stays within MAX;
    // n stops at IM_COMMENT at most, the index the terminator then takes.
    while (n < max && n < (size_t)IM_COMMENT && p[n])
        n++;
    memcpy(im->comment, p, n);
    im->comment[n] = 0;
}

/* A CP932 lead byte: the first of a double-byte character. */
static bool lead(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// No terminator is written, so the zeros the caller left at P end the text, and a comment that
// fills MAX has none.
void im_put_comment(const im_image *im, uint8_t *p, size_t max)
{
    const uint8_t *s = (const uint8_t *)im->comment;
    size_t len = strnlen(im->comment, IM_COMMENT), n = 0;
    while (n < len) {
        size_t w = lead(s[n]) ? 2 : 1;
        // With max 5 and a double-byte character at n = 4, 4 + 2 exceeds 5, so four bytes are
        // copied and no lone lead byte is left.
        if (n + w > len || n + w > max) /* a character cut short, or one that does not fit whole */
            break;
        n += w;
    }
    memcpy(p, s, n);
}

/* ---- formats of sectors as stored ---- */

int im_check_tracks(const im_image *im, int tracks, int slots, int kind, uint32_t *widest, im_why *why)
{
    *widest = 0;
    for (size_t t = 0; t < im->trk.size(); t++) {
        const im_track &tr = im->trk[t];
        // The sum is taken in 64 bits: in 32 bits a first of 0xFFFFFFFF with a count of 2 would
        // wrap to 1 and pass.
        if ((uint64_t)tr.first + tr.count > im->sec.size())
            return im_fail(why, kind, IM_E_COUNT, (long)t, tr.count, (long)im->sec.size());
        // Empty slots past the format's last track are harmless; only one that has sectors is
        // refused.
        if (tr.count && t >= (size_t)tracks)
            return im_fail(why, kind, IM_E_MANY, tracks);
        if (tr.count > (uint32_t)slots)
            return im_fail(why, kind, IM_E_MANY, slots);
        uint32_t bytes = 0;
        for (uint32_t i = tr.first; i < tr.first + tr.count; i++) {
            const im_sector &s = im->sec[i];
            if (s.n > 3)
                return im_fail(why, kind, IM_E_N, (long)t, s.n);
            if (s.len != 128u << s.n)
                return im_fail(why, kind, IM_E_LENGTH, (long)t, s.len, s.n);
            bytes += s.len;
        }
        *widest = bytes > *widest ? bytes : *widest;
    }
    return 0;
}

int im_put_tracks(const im_image *im, im_get get, void *gctx, const im_out *out, int kind, im_why *why)
{
    std::vector<uint8_t> b;
    for (const im_track &tr : im->trk) {
        b.clear();
        for (uint32_t i = tr.first; i < tr.first + tr.count; i++) {
            b.resize(b.size() + im->sec[i].len);
            if (get(gctx, im, i, b.data() + b.size() - im->sec[i].len) < 0)
                return im_fail(why, kind, IM_E_READ, errno);
        }
        // One write per track; a failure here or in GET leaves the earlier tracks already in OUT.
        if (!b.empty() && im_out_all(out, b.data(), b.size(), kind, why) < 0)
            return -1;
    }
    return 0;
}

/* ---- surfaces files ---- */

static long surfaces(int m) { return (long)H_MEDIA[m].cylinders * H_MEDIA[m].heads; }
static uint64_t surface_bytes(int m) { return (uint64_t)H_MEDIA[m].side_sectors * H_MEDIA[m].sector_size; }

/* Surfaces of medium M marked stored in the map at H + 1. */
static long marked(const uint8_t *h, int m)
{
    long n = 0;
    for (long s = 0; s < surfaces(m); s++)
        n += h[1 + s] == 1;
    return n;
}

/* The media (a bit each) whose sizes a file of SIZE with header H fits; ALL
   gets the bits of those it fits with every surface stored. */
static unsigned fit(const im_surfmt *f, const uint8_t *h, uint64_t size, unsigned *all)
{
    unsigned by = 0;
    *all = 0;
    for (int m = 0; m < H_MEDIA_KINDS; m++) {
        if (f->media[m] < 0 || (size_t)surfaces(m) > f->map)
            continue;
        // With a flag in the format, the full size alone decides and the map is not consulted.
        if (f->flag_at >= 0 && size == f->head + (uint64_t)surfaces(m) * surface_bytes(m)) {
            by |= 1u << m;
            *all |= 1u << m;
            continue;
        }
        /* the map: no surface marked past the medium's, the marked ones stored */
        bool past = false;
        for (size_t s = (size_t)surfaces(m); s < f->map; s++)
            past |= h[1 + s] == 1;
        // With head 256 and three marked surfaces of 8192 bytes, the size must be 24832. A bare
        // header with an empty map fits several media at once, which choose then settles.
        if (!past && size == f->head + (uint64_t)marked(h, m) * surface_bytes(m))
            by |= 1u << m;
    }
    return by;
}

int im_surf_fits(const im_surfmt *f, const uint8_t *head, size_t got, uint64_t size)
{
    // Both the header and the map must lie within GOT before fit reads them.
    if (got < f->head || got < 1 + f->map)
        return 0;
    bool known = false;
    for (int m = 0; m < H_MEDIA_KINDS; m++)
        known |= f->media[m] == head[0];
    unsigned all;
    return known && fit(f, head, size, &all) != 0;
}

/* Of the media in BY, the one the boot sector's BPB at IO's HEAD names (bytes
   per sector, sectors per track), else the media byte's BYTEM, else the first. */
static int choose(const im_surfmt *f, const im_io *io, const uint8_t *h, unsigned by, unsigned all, int bytem)
{
    // True only when more than one bit is set: 6 & 5 is 4, but 4 & 3 is 0.
    if (by & (by - 1)) {
        uint8_t b[0x20];
        im_why ignored;
        // A failed read is no error here; the choice falls back to the media byte.
        if (io->size >= f->head + sizeof b && im_pread_all(io, b, sizeof b, f->head, f->kind, &ignored) == 0) {
            unsigned bpb = 0;
            // The bytes at HEAD are the boot sector only if surface 0 is stored, hence the test of
            // h[1].
            for (int m = 0; m < H_MEDIA_KINDS; m++)
                if ((by >> m & 1) && ((all >> m & 1) || h[1] == 1) && im_le16(b + 0x0B) == (unsigned)H_MEDIA[m].sector_size &&
                    im_le16(b + 0x18) == (unsigned)H_MEDIA[m].side_sectors)
                    bpb |= 1u << m;
            if (bpb)
                by = bpb;
        }
    }
    if (bytem >= 0 && (by >> bytem & 1))
        return bytem;
    for (int m = 0; m < H_MEDIA_KINDS; m++)
        if (by >> m & 1)
            return m;
    return -1;
}

int im_surf_read(const im_surfmt *f, const im_io *io, im_image *im, im_why *why)
{
    if (io->size < f->head)
        return im_fail(why, f->kind, IM_E_SHORT, (long)f->head, (long)io->size);
    uint8_t h[IM_HEAD];
    if (im_pread_all(io, h, f->head, 0, f->kind, why) < 0)
        return -1;
    int byte = h[0], bytem = -1;
    for (int x : f->outside)
        if (x == byte)
            return im_fail(why, f->kind, IM_E_MEDIA, byte);
    for (int m = 0; m < H_MEDIA_KINDS; m++)
        if (f->media[m] == byte)
            bytem = m;
    // ALL stays unset when fit is skipped, but BY is then 0 and the function returns before using
    // it.
    unsigned all, by = bytem < 0 && f->byte_needed ? 0 : fit(f, h, io->size, &all);
    if (!by) {
        if (bytem < 0)
            return im_fail(why, f->kind, IM_E_MEDIA, byte);
        return im_fail(why, f->kind, IM_E_SIZE, (long)(f->head + (uint64_t)surfaces(bytem) * surface_bytes(bytem)),
                       (long)io->size);
    }
    int m = choose(f, io, h, by, all, bytem);
    bool every = all >> m & 1;
    im->media_byte = byte;
    if (m != bytem)
        im->notes |= IM_NOTE_MEDIA;
    // EVERY is set only for formats with a flag, so flag_at is a valid index here.
    if (every && marked(h, m) < surfaces(m) && h[f->flag_at] != 1)
        im->notes |= IM_NOTE_MAP;
    im_add_grid(im, m, f->head);
    /* the unstored surfaces take no room in the file */
    uint64_t at = f->head;
    // im_add_grid placed the sectors back to back as if all were stored; this recomputes the
    // offsets. If surface 1 is absent, surface 2 starts where surface 0 ends.
    for (long s = 0; s < surfaces(m); s++) {
        const im_track &t = im->trk[(size_t)s];
        bool stored = every || h[1 + s] == 1;
        for (uint32_t i = t.first; i < t.first + t.count; i++) {
            im_sector &x = im->sec[i];
            x.hold = stored ? IM_STORED : IM_ABSENT;
            x.at = stored ? at : 0;
            at += stored ? x.len : 0;
        }
    }
    im->bytes = io->size;
    im_grid(im);
    return 0;
}

int im_surf_holds(const im_surfmt *f, int m) { return m >= 0 && m < H_MEDIA_KINDS && f->media[m] >= 0; }

int im_surf_write(const im_surfmt *f, const im_image *im, im_get get, void *gctx, const im_out *out, im_why *why)
{
    int m = im->medium;
    if (!im_surf_holds(f, m))
        return im_fail(why, f->kind, IM_E_HOLDS, m);
    // Map bytes past the medium's surfaces stay 0, as fit requires when it goes by the map.
    uint8_t h[IM_HEAD] = {};
    h[0] = (uint8_t)f->media[m];
    memset(h + 1, 1, (size_t)surfaces(m));
    if (f->flag_at >= 0)
        h[f->flag_at] = 1;
    if (f->sig)
        memcpy(h + f->sig_at, f->sig, strlen(f->sig));
    if (im_out_all(out, h, f->head, f->kind, why) < 0)
        return -1;
    return im_put_grid(im, get, gctx, out, f->kind, why);
}
