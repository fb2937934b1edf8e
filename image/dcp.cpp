/* dcp.cpp -- DCP and DCU images: a media byte, a map of the surfaces stored,
 * an all-surfaces flag at 0xA1, the surfaces from 0xA2 on.  Known by its size:
 * the header and the surfaces marked stored, or all of them (some tools mark
 * the map wrongly and store every surface).
 */
#include "image/imcom.h"

static const im_surfmt DCP = {
    IM_DCP, 0xA2, 0xA0, 0xA1, {0x01, 0x02, 0x03, 0x05, 0x04, -1, -1}, {0x08, 0x11, 0x19, 0x21}, true, nullptr, 0,
};

static int dcp_sniff(const uint8_t *head, size_t got, uint64_t size) { return im_surf_fits(&DCP, head, got, size); }

static int dcp_read(const im_io *io, int, im_image *im, im_why *why) { return im_surf_read(&DCP, io, im, why); }

static int dcp_holds(int m) { return im_surf_holds(&DCP, m); }

static int dcp_write(const im_image *im, im_get get, void *gctx, const im_out *out, im_why *why)
{
    return im_surf_write(&DCP, im, get, gctx, out, why);
}

const im_format IM_FMT_DCP = {IM_DCP, "dcp", ".dcp .dcu", dcp_sniff, dcp_read, dcp_holds, dcp_write, ".dcu"};
