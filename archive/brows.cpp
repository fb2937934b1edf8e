/* brows.cpp -- command B: volume files and archives in columns, one line per file and per member
 *
 * brows takes one mask, hxa_brows one archive with its members, hxi_brows one
 * volume file; brows_line prints the line of one volume image for both.  A
 * file found by a mask that names its extension without wildcards, when that
 * extension is neither .HXA nor .HXI, is listed by its content: an archive, a
 * volume file, or a disk image shown as the volume that imaging it with
 * option f makes.  A file
 * or member that cannot be listed is reported and the listing goes on; the
 * command then ends with exit code 2.
 */
#include <cstring>
#include "archive/arcint.h"
#include "console/console.h"
#include "host/host.h"
#include "console/options.h"
#include "volume/volume.h"

static const char LINE_PAD[] = "                                      "; /* 38 blanks: under the label column */
static_assert(sizeof LINE_PAD == 39);

/* NAME (at most N bytes) up to its first '.', in OUT (9 bytes): the shown name,
   safe for the terminal. */
static void shown_name(const char *name, size_t n, char *out)
{
    size_t i = 0;
    while (i < n && i < static_cast<size_t>(MEM_NAME) && name[i] && name[i] != '.') {
        out[i] = name[i];
        ++i;
    }
    out[i] = 0;
    show_safe(out, i);
}

void brows_line(const VolumeHeader *hv, const char *name, int lines, int member, const char *date)
{
    char nm[MEM_NAME + 1];
    shown_name(name, member ? MEM_NAME : std::strlen(name), nm);
    int kind = vol_kind(hv);
    const char *type = mem_type(kind);
    char when[16];
    if (member) {
        hprintf(" %-8.8s %-10.10s  ", nm, type);
        uint8_t dt[4];
        dos_stamp(mem_head.time, mem_head.date, dt);
        date = eddate(dt, when);
    } else {
        hprintf("%-8.8s  %-10.10s  ", nm, type);
    }
    hprintf("%-14.14s", date);
    if (kind < 0) {
        hprintf("\n"); /* nothing else of a damaged header is worth showing */
        return;
    }
    char text[LABEL_LEN];
    if (hv->labels[0] != ' ')
        hprintf("  %s\n", shown(text, hv->labels, LABEL_LEN - 1));
    else if (hv->vol_label[0] != ' ')
        hprintf("  Volume LABEL : %-12.12s\n", shown(text, hv->vol_label, sizeof hv->vol_label));
    else
        hprintf("\n");
    for (int n = 2; n <= lines && n <= 4; ++n) {
        const char *line = hv->labels + (n - 1) * LABEL_LEN;
        if (line[0] == ' ')
            break;
        hprintf("%s%s\n", LINE_PAD, shown(text, line, LABEL_LEN - 1));
    }
}

int hxa_brows(const char *path, const char *date)
{
    int fd = hxa_open(path, &arc_head, 0);
    const char *base = h_last_part(path);
    char nm[MEM_NAME + 1];
    shown_name(base, std::strlen(base), nm);
    char text[LABEL_LEN];
    hprintf("%-8.8s  HXA File    %-14.14s  %s\n", nm, date, shown(text, arc_head.labels, LABEL_LEN - 1));
    const char *second = arc_head.labels + LABEL_LEN;
    if (flg_a > 1 && second[0] != ' ')
        hprintf("%s%s\n", LINE_PAD, shown(text, second, LABEL_LEN - 1));
    /* a list shorter than its count ends this archive; the listing goes on */
    for (int left = arc_head.count; mem_next(fd, &mem_head, &left); voffset += mem_head.size) {
        VolumeHeader hv;
        if (mem_vol(fd, &hv, nullptr) < 0)
            data_err = 1;
        brows_line(&hv, mem_head.name, flg_l, 1, nullptr);
    }
    h_close(fd);
    return 0;
}

/* The line of the volume file (or disk image) PATH of header HV, LINES label lines (1 to 4). */
static void file_line(const VolumeHeader *hv, const char *path, int lines, const char *date)
{
    if (lines < 1)
        lines = 1;
    if (lines > 4)
        lines = 4;
    brows_line(hv, h_last_part(path), lines, 0, date);
}

int hxi_brows(const char *path, int lines, const char *date)
{
    voffset = 0;
    VolumeHeader hv;
    int fd = hx_open(path, &hv, &trk, 1);
    if (fd < 0) {
        data_err = 1;
        return 1;
    }
    file_line(&hv, path, lines, date);
    h_close(fd);
    return 0;
}

/* The line of the disk image PATH in DRIVE: that of the volume imaging it with
   option f makes.  A disk that is refused is reported (a data error) and skipped. */
static void disk_brows(const char *path, int drive, int lines, const char *date)
{
    VolumeHeader hv;
    if (disk_head(drive, &hv, 1) < 0) {
        data_err = 1;
        return;
    }
    file_line(&hv, path, lines, date);
}

/* 1 when extension EXT begins with KIND (".HXA", ".HXI") in any letter case. */
static bool ext_is(const char *ext, const char *kind)
{
    if (!ext || std::strlen(ext) < 4)
        return false;
    char e[5];
    std::memcpy(e, ext, 4);
    e[4] = 0;
    upper(e, 4);
    return std::memcmp(e, kind, 4) == 0;
}

int brows(const char *mask)
{
    char dir[H_PATH_MAX], pattern[H_PATH_MAX];
    /* the directory part, kept as written: "SUB\", "C:/SAVE/", "D:" */
    size_t dl = static_cast<size_t>(h_last_part(mask) - mask);
    if (dl == 0 && mask[0] && mask[1] == ':')
        dl = 2;
    std::memcpy(dir, mask, dl);
    dir[dl] = 0;
    name_ext(mask, ".HX?", pattern);
    /* a mask that names the extension itself ("DISK.IMG", "*.D88") lists what
       it finds by content; one whose extension holds a wildcard lists the
       names of volume files and archives only */
    const char *typed = h_ext(pattern);
    bool by_content = typed && !std::strpbrk(typed, "?*");
    h_find f;
    /* directories are no files to list, whatever their name */
    if (h_findfirst(pattern, 0x27, &f) != 0)
        return 0;
    int found = 0;
    do {
        char path[H_PATH_MAX];
        if (dl + std::strlen(f.name) >= sizeof path)
            err_toolong(dir);
        std::memcpy(path, dir, dl);
        std::strcpy(path + dl, f.name);
        uint8_t dt[4];
        dos_stamp(f.time, f.date, dt);
        char date[16];
        eddate(dt, date);
        const char *ext = h_ext(f.name);
        int drive = -1;
        int what = ext_is(ext, ".HXA")   ? VK_ARCHIVE
                   : ext_is(ext, ".HXI") ? VK_VOLUME
                   : by_content          ? vol_content(path, &drive)
                                         : VK_NONE;
        if (what == VK_ARCHIVE)
            hxa_brows(path, date);
        else if (what == VK_VOLUME)
            hxi_brows(path, flg_l, date);
        else if (what == VK_IMAGE)
            disk_brows(path, drive, flg_l, date);
        else
            continue;
        ++found;
    } while (h_findnext(&f) == 0);
    return found;
}

void hxa_list(void)
{
    hprintf("  NAME       Type        Created                        LABEL\n");
    hprintf("========  ==========  ==============  ========================================\n");
    if (!PAT_Root) {
        brows("*.HX?");
        return;
    }
    for (pat_entry *e = PAT_Root; e; e = e->link)
        e->hit = brows(e->text) > 0;
    pat_report();
}
