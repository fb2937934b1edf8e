/* dip.cpp -- DIP images (read only): a fixed signature, a comment at 0x10, a
 * 1.25 MB disk in logical order from 0x100 on
 */
#include "image/imcom.h"

#include <cstring>

static const uint8_t DIP_SIG[8] = {0x01, 0x08, 0x00, 0x13, 0x41, 0x00, 0x01, 0x00};
constexpr size_t DIP_DATA = 0x100;

// Claims a file by signature alone, whatever its size, so one of the wrong length is refused by
// dip_read and not taken as raw.
static int dip_sniff(const uint8_t *head, size_t got, uint64_t)
{
    return got >= sizeof DIP_SIG && memcmp(head, DIP_SIG, sizeof DIP_SIG) == 0;
}

static int dip_read(const im_io *io, int, im_image *im, im_why *why)
{
    uint8_t h[DIP_DATA];
    if (io->size < DIP_DATA)
        return im_fail(why, IM_DIP, IM_E_SHORT, (long)DIP_DATA, (long)io->size);
    if (im_pread_all(io, h, sizeof h, 0, IM_DIP, why) < 0)
        return -1;
    // im_open also comes here for a .dip name whose content no sniffer claimed, so the signature
    // is checked again.
    if (!dip_sniff(h, sizeof h, io->size))
        return im_fail(why, IM_DIP, IM_E_SIGNATURE);
    // The size must match exactly: 256 + 1261568 = 1261824 bytes.
    if (io->size != DIP_DATA + (uint64_t)H_MEDIA[0].size)
        return im_fail(why, IM_DIP, IM_E_SIZE, (long)(DIP_DATA + H_MEDIA[0].size), (long)io->size);
    im_get_comment(im, h + 0x10, DIP_DATA - 0x10);
    // Medium 0 has 1024-byte sectors, so logical sector 1 lies at 0x500.
    im_add_grid(im, 0, DIP_DATA);
    im->bytes = io->size;
    im_grid(im);
    return 0;
}

const im_format IM_FMT_DIP = {IM_DIP, "dip", ".dip", dip_sniff, dip_read, nullptr, nullptr, nullptr};
