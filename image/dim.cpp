/* dim.cpp -- DIM images: a media byte, a map of the surfaces stored, "DIFC
 * HEADER  " at 0xAB, the stored surfaces from 0x100 on.  Some tools write a
 * wrong media byte: the size (and the BPB) decide the medium.
 */
#include "image/imcom.h"

#include <cstring>

static const char DIM_SIG[] = "DIFC HEADER  ";
constexpr size_t DIM_SIG_AT = 0xAB;

static const im_surfmt DIM = {
    IM_DIM, 0x100, 0xAA, -1, {0x00, 0x02, 0x09, -1, -1, -1, -1}, {0x01, 0x03, 0x11, -1}, false, DIM_SIG, DIM_SIG_AT,
};

static int dim_sniff(const uint8_t *head, size_t got, uint64_t)
{
    return got >= DIM_SIG_AT + 13 && memcmp(head + DIM_SIG_AT, DIM_SIG, 13) == 0;
}

static int dim_read(const im_io *io, int, im_image *im, im_why *why)
{
    uint8_t h[DIM_SIG_AT + 13];
    if (io->size < 0x100)
        return im_fail(why, IM_DIM, IM_E_SHORT, 0x100, (long)io->size);
    if (im_pread_all(io, h, sizeof h, 0, IM_DIM, why) < 0)
        return -1;
    if (!dim_sniff(h, sizeof h, io->size))
        return im_fail(why, IM_DIM, IM_E_SIGNATURE);
    return im_surf_read(&DIM, io, im, why);
}

static int dim_holds(int m) { return im_surf_holds(&DIM, m); }

static int dim_write(const im_image *im, im_get get, void *gctx, const im_out *out, im_why *why)
{
    return im_surf_write(&DIM, im, get, gctx, out, why);
}

const im_format IM_FMT_DIM = {IM_DIM, "dim", ".dim", dim_sniff, dim_read, dim_holds, dim_write, nullptr};
