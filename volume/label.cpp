/* label.cpp -- hx_label: showing and editing the label lines of a volume (command I)
 *
 * Only the 256-byte header is rewritten, and by default the file keeps its
 * date and time, so that editing a label does not make an old image look new.
 * An ESC at any line, or no text entered at all, writes nothing.
 */
#include <cstring>
#include "console/console.h"
#include "host/host.h"
#include "volume/volint.h"
#include "volume/volume.h"

constexpr int LABEL_TEXT = LABEL_LEN - 1; /* text bytes of a label line */

/* A volume file of its own that cannot be used is refused (exit code 1); a
   member inside an archive is reported and the archive walk goes on. */
static void refuse(int fd, const char *msg, const char *path)
{
    if (voffset == 0)
        vol_fatal(fd, msg, path);
    error_data(msg, path);
}

void hx_label(const char *path, int lines, int keep_time)
{
    if (lines <= 0 || lines > 4)
        lines = 4;
    int fd = hxd;
    if (voffset == 0 && (fd = h_open(path, H_RW)) < 0) {
        refuse(-1, ERR_HXOPN, path);
        return;
    }
    uint16_t ftime = 0, fdate = 0;
    int have_time = h_getftime(fd, &ftime, &fdate) == 0;

    VolumeHeader h;
    long got = h_read(fd, &h, sizeof h);
    if (got < 0) {
        refuse(fd, ERR_FLINP, path);
        return;
    }
    if (got >= (long)sizeof h.magic && std::memcmp(h.magic, "VOL_FILE", 8) != 0) {
        refuse(fd, ERR_VOLFL, path);
        return;
    }
    if (got < (long)sizeof h) {
        refuse(fd, ERR_FLINP, path);
        return;
    }

    hprintf("現在のラベル\n");
    for (int n = 1; n <= lines; n++) {
        char text[LABEL_LEN];
        hprintf("ラベル(%2d)：%s\n", n, shown(text, h.labels + (n - 1) * LABEL_LEN, LABEL_TEXT));
    }
    /* the ruler stands over the input field: the prompt "%3d:ラベル：" is 12 columns wide */
    hprintf("            ････････････････････････････････････････\n");

    int total = 0, k = 0;
    for (int n = 1; n <= lines; n++) {
        char *line = h.labels + (n - 1) * LABEL_LEN;
        char edit[LABEL_LEN];
        std::memcpy(edit, line, LABEL_TEXT);
        edit[LABEL_TEXT] = 0;
        int len = LABEL_TEXT;
        while (len > 0 && edit[len - 1] == ' ')
            len--;
        hprintf("%3d:ラベル：", n);
        k = get_s(edit, LABEL_TEXT, len);
        if (k <= 0)
            break;
        /* the line's zero byte stays as it is */
        std::memset(line, ' ', LABEL_TEXT);
        std::memcpy(line, edit, (size_t)k);
        total += k;
    }
    if (total == 0 || k < 0) {
        vol_close(fd);
        return;
    }

    /* no name for the full-disk rule: a volume half rewritten must not be deleted */
    long w = h_seek(fd, voffset, 0) == voffset ? h_write(fd, &h, sizeof h) : -1;
    if (w < 0)
        vol_fatal(fd, ERR_FLOUT, path);
    if (w < (long)sizeof h)
        vol_fatal(fd, ERR_DKFUL, nullptr);
    if (keep_time && have_time)
        h_setftime(fd, ftime, fdate);
    vol_close(fd);
}
