/* sectors.cpp -- the disk as sectors: the model, logical reads and writes,
 * stored sectors
 */
#include <cerrno>
#include <cstring>
#include "reader/dkint.h"

// Serves a disk as sectors, whether they lie in an image or in the tracks of a volume. Access by
// logical number passes logical_ok first, then goes to the container layer for images or, for
// volumes, to vol_track one track at a time; stored sectors are picked by their index in the model
// instead. dk_read, dk_read_stored and dk_write clear d->err on entry, so an error found there
// afterwards belongs to the latest of these calls. A volume's model is set up by vol_model before
// d->im is handed out.
const im_image *dk_model(dk_disk *d)
{
    if (d->info.source != DK_IMAGE)
        vol_model(d);
    return &d->im;
}

/* The first of sectors FIRST..FIRST+COUNT whose status the container marks
   bad, -1 none. */
static long bad_status(const im_image *im, uint32_t first, uint32_t count)
{
    // lmap turns a logical number into an index of sec, so the range must have passed logical_ok
    // before.
    for (uint32_t i = 0; i < count; i++)
        if (im->sec[(size_t)im->lmap[first + i]].status != 0)
            return (long)(first + i);
    return -1;
}

static int image_read(dk_disk *d, uint32_t first, uint32_t count, uint8_t *buf)
{
    const im_image *im = &d->im;
    im_why why{};
    long unstored = -1;
    if (im_read_sectors(&d->io, im, first, count, buf, &why) < 0) {
        if (why.code == IM_E_READ)
            return dk_fail(d, DK_E_READ, why.n[0]);
        if (why.code != IM_E_UNSTORED) {
            dk_fail(d, DK_E_CONTAINER);
            d->err.im = why;
            return -1;
        }
        // Not final yet: a sector with a bad status may come earlier in the range.
        unstored = why.n[0];
    }
    long bad = bad_status(im, first, count);
    // The lower sector number wins: unstored 9 and bad 4 report DK_E_STATUS for 4; when both are
    // 9, DK_E_UNSTORED is reported.
    if (bad >= 0 && (unstored < 0 || bad < unstored))
        return dk_fail(d, DK_E_STATUS, bad, im->sec[(size_t)im->lmap[(size_t)bad]].status);
    if (unstored >= 0)
        return dk_fail(d, DK_E_UNSTORED, unstored, H_MEDIA[im->medium].fill);
    return 0;
}

static int volume_read(dk_disk *d, uint32_t first, uint32_t count, uint8_t *buf)
{
    const DiskGeometry &g = d->vh.geometry;
    dk_err first_bad{};
    // Each round copies the part of the range within one track. With 16 sectors a track, first 14
    // and count 20 give 2 sectors of track 0, 16 of track 1 and 2 of track 2.
    for (uint32_t s = first; s < first + count;) {
        int t = (int)(s / g.track_sectors);
        uint32_t in = s % g.track_sectors, n = g.track_sectors - in;
        if (n > first + count - s)
            n = first + count - s;
        dk_err e;
        const uint8_t *tb = vol_track(d, t, &e);
        if (!tb)
            return -1;
        memcpy(buf + (size_t)(s - first) * g.sector_size, tb + (size_t)in * g.sector_size, (size_t)n * g.sector_size);
        // A damaged track still hands over its bytes, so the loop goes on and only the first error
        // is kept.
        if (e.code != DK_OK && first_bad.code == DK_OK)
            first_bad = e;
        s += n;
    }
    if (first_bad.code != DK_OK) {
        d->err = first_bad;
        return -1;
    }
    return 0;
}

/* D's error for a logical access of COUNT sectors from FIRST, or 0. */
static int logical_ok(dk_disk *d, uint32_t first, uint32_t count)
{
    if (d->info.medium < 0)
        return dk_fail(d, DK_E_NOGRID);
    uint64_t total = (uint64_t)H_MEDIA[d->info.medium].side_sectors * H_MEDIA[d->info.medium].heads *
                     H_MEDIA[d->info.medium].cylinders;
    // Summed in 64 bits, since 0xFFFFFFFF + 2 would wrap to 1 and pass. On a disk of 2880 sectors,
    // first 2879 with count 2 makes 2881 and is refused.
    if ((uint64_t)first + count > total)
        return dk_fail(d, DK_E_RANGE, (long)first, (long)count);
    return 0;
}

int dk_read(dk_disk *d, uint32_t first, uint32_t count, uint8_t *buf)
{
    d->err = dk_err{};
    if (logical_ok(d, first, count) < 0)
        return -1;
    if (count == 0)
        return 0;
    return d->info.source == DK_IMAGE ? image_read(d, first, count, buf) : volume_read(d, first, count, buf);
}

int dk_read_stored(dk_disk *d, size_t i, uint8_t *buf)
{
    d->err = dk_err{};
    const im_image *im = dk_model(d);
    if (i >= im->sec.size())
        return dk_fail(d, DK_E_RANGE, (long)i, 1);
    const im_sector &s = im->sec[i];
    if (d->info.source != DK_IMAGE) {
        /* the model of a volume is its logical sectors in order */
        if (volume_read(d, (uint32_t)i, 1, buf) < 0 && d->err.code == DK_E_READ)
            return -1;
        d->err = dk_err{};
        return 0;
    }
    if (s.hold == IM_STORED) {
        long n = h_pread(d->fd, buf, s.len, s.at);
        if (n < 0)
            return dk_fail(d, DK_E_READ, errno);
        // A short read sets no errno, so EIO is reported in its place.
        if (n != s.len)
            return dk_fail(d, DK_E_READ, EIO);
        return 0;
    }
    // A filled sector has its own fill byte; any other takes the medium's, or 0xE5 when the layout
    // is none of the seven.
    memset(buf, s.hold == IM_FILLED ? s.fill : im->medium >= 0 ? H_MEDIA[im->medium].fill : 0xE5, s.len);
    return 0;
}

int dk_write(dk_disk *d, uint32_t first, uint32_t count, const uint8_t *buf)
{
    d->err = dk_err{};
    if (!d->write)
        return dk_fail(d, DK_E_READONLY);
    if (d->im.protect)
        return dk_fail(d, DK_E_PROTECT);
    if (logical_ok(d, first, count) < 0)
        return -1;
    im_why why{};
    if (im_write_sectors(&d->io, &d->im, first, count, buf, &why) < 0) {
        if (why.code == IM_E_UNSTORED)
            return dk_fail(d, DK_E_UNSTORED, why.n[0], H_MEDIA[d->im.medium].fill);
        if (why.code == IM_E_WRITE)
            return dk_fail(d, DK_E_WRITE, why.n[0]);
        dk_fail(d, DK_E_CONTAINER);
        // Set after dk_fail, which is given only the code.
        d->err.im = why;
        return -1;
    }
    return 0;
}
