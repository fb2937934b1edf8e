/* label.cpp -- hx_label: editing the label lines of a volume (command I)
 *
 * Only the 256-byte header is rewritten, and by default the file keeps its
 * date and time, so that editing a label does not make an old image look new.
 * The lines are shown and edited by the sink (VE_EDIT); when it says nothing
 * is to be written (an ESC, no text entered), nothing is.
 */
#include <cstring>
#include "console/console.h"
#include "host/host.h"
#include "volume/volint.h"
#include "volume/volume.h"

int hx_label(VolOpts *o, const char *path, int lines, int keep_time)
{
    if (lines <= 0 || lines > 4)
        lines = 4;
    int fd = o->fd;
    if (o->voffset == 0 && (fd = h_open(path, H_RW)) < 0)
        return vol_err(o, -1, ERR_HXOPN, path);
    uint16_t ftime = 0, fdate = 0;
    int have_time = h_getftime(fd, &ftime, &fdate) == 0;

    VolumeHeader h;
    long got = h_read(fd, &h, sizeof h);
    if (got < 0)
        return vol_err(o, fd, ERR_FLINP, path);
    if (got >= (long)sizeof h.magic && std::memcmp(h.magic, "VOL_FILE", 8) != 0)
        return vol_err(o, fd, ERR_VOLFL, path);
    if (got < (long)sizeof h)
        return vol_err(o, fd, ERR_FLINP, path);

    VolEvent edit{VE_EDIT, -1, nullptr, nullptr, nullptr, h.labels, lines};
    if (!o->report(o->ctx, &edit)) {
        vol_close(o, fd);
        return 0;
    }

    /* no name for the full-disk rule: a volume half rewritten must not be deleted */
    long w = h_seek(fd, o->voffset, 0) == o->voffset ? h_write(fd, &h, sizeof h) : -1;
    if (w < 0) {
        vol_err(o, fd, ERR_FLOUT, path);
        return -2;
    }
    if (w < (long)sizeof h) {
        vol_err(o, fd, ERR_DKFUL, nullptr);
        return -2;
    }
    if (keep_time && have_time)
        h_setftime(fd, ftime, fdate);
    vol_close(o, fd);
    return 0;
}
