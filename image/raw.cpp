/* raw.cpp -- raw images: the sectors of one of the seven media in logical
 * order, nothing else; the medium is known by the file's size (or, for a
 * device or a file of another size, by the BPB the layers above read).
 */
#include "image/imint.h"

static int raw_read(const im_io *io, int, im_image *im, im_why *why)
{
    for (int m = 0; m < H_MEDIA_KINDS; m++)
        if ((uint64_t)H_MEDIA[m].size == io->size) {
            im_add_grid(im, m, 0);
            im->bytes = io->size;
            im_grid(im);
            return 0;
        }
    return im_fail(why, IM_RAW, IM_E_SIZE, -1, (long)io->size);
}

static int raw_holds(int) { return 1; }

static int raw_write(const im_image *im, im_get get, void *gctx, const im_out *out, im_why *why)
{
    return im_put_grid(im, get, gctx, out, IM_RAW, why);
}

const im_format IM_FMT_RAW = {
    IM_RAW, "raw", ".img .ima .hdm .xdf .hd5 .hd4 .dd6 .dd9 .2hd .tfd", nullptr, raw_read, raw_holds, raw_write, nullptr,
};
