/* fdi.cpp -- FDI: a header of little-endian 32-bit words (reserved, disk type,
 * header size, data size, sector size, sectors per track, heads, cylinders),
 * then the sectors of one of the seven media in logical order.
 */
#include "image/imint.h"

#include <cerrno>
#include <cstring>

constexpr size_t FDI_WORDS = 32;      /* the eight header words a reader needs */
constexpr uint32_t FDI_HEADER = 4096; /* the header size the writer makes */

/* The first words of a file of SIZE bytes are a consistent FDI header: the
   reserved word 0, a header at least as long as its words, and the header and
   data sizes adding up to the file. */
static int fdi_sniff(const uint8_t *h, size_t got, uint64_t size)
{
    if (got < FDI_WORDS)
        return 0;
    uint64_t hs = im_le32(h + 8), ds = im_le32(h + 12);
    return im_le32(h) == 0 && hs >= FDI_WORDS && hs + ds == size;
}

/* A * B, or a value above any file size when it overflows. */
static uint64_t mul(uint64_t a, uint64_t b)
{
    constexpr uint64_t BIG = 1ull << 62;
    if (a != 0 && b > BIG / a)
        return BIG;
    return a * b;
}

static int fdi_read(const im_io *io, int, im_image *im, im_why *why)
{
    uint8_t h[FDI_WORDS];
    size_t got = 0;
    while (got < sizeof h) {
        long r = io->pread(io->ctx, h + got, sizeof h - got, got);
        if (r < 0)
            return im_fail(why, IM_FDI, IM_E_READ, errno);
        if (r == 0)
            break;
        got += (size_t)r;
    }
    if (got < FDI_WORDS)
        return im_fail(why, IM_FDI, IM_E_FDI_SHORT);
    uint64_t size = io->size;
    uint64_t hs = im_le32(h + 8), ds = im_le32(h + 12);
    uint64_t ss = im_le32(h + 16), spt = im_le32(h + 20), heads = im_le32(h + 24), cyl = im_le32(h + 28);
    if (hs < FDI_WORDS || hs > size)
        return im_fail(why, IM_FDI, IM_E_FDI_HEADER, (long)hs, (long)size);
    if (hs + ds != size)
        return im_fail(why, IM_FDI, IM_E_FDI_SIZES, (long)hs, (long)ds, (long)size);
    if (mul(mul(ss, spt), mul(heads, cyl)) != ds)
        return im_fail(why, IM_FDI, IM_E_FDI_GEOMETRY, (long)ss, (long)spt, (long)heads, (long)cyl);
    int m = im_medium_of((long)ss, (long)spt, (long)heads, (long)cyl);
    if (m < 0)
        return im_fail(why, IM_FDI, IM_E_FDI_MEDIUM, (long)ss, (long)spt, (long)heads, (long)cyl);
    im->media_byte = (int)im_le32(h + 4);
    im->base = hs;
    im->bytes = ds;
    im_add_grid(im, m, hs);
    im_grid(im);
    return 0;
}

/* FDI has no disk type for the 8-inch medium: it is not written. */
static int fdi_holds(int m) { return H_MEDIA[m].fdi_type != 0; }

static int fdi_write(const im_image *im, im_get get, void *gctx, const im_out *out, im_why *why)
{
    const h_medium &d = H_MEDIA[im->medium];
    uint8_t h[FDI_HEADER];
    memset(h, 0, sizeof h);
    im_put32(h + 4, (uint32_t)d.fdi_type);
    im_put32(h + 8, FDI_HEADER);
    im_put32(h + 12, (uint32_t)d.size);
    im_put32(h + 16, (uint32_t)d.sector_size);
    im_put32(h + 20, (uint32_t)d.side_sectors);
    im_put32(h + 24, (uint32_t)d.heads);
    im_put32(h + 28, (uint32_t)d.cylinders);
    if (im_out_all(out, h, sizeof h, IM_FDI, why) < 0)
        return -1;
    return im_put_grid(im, get, gctx, out, IM_FDI, why);
}

const im_format IM_FMT_FDI = {IM_FDI, "fdi", ".fdi", fdi_sniff, fdi_read, fdi_holds, fdi_write, nullptr};
