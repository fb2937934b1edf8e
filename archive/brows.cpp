/* brows.cpp -- command B: volume files and archives in columns, one line per file and per member
 *
 * brows takes one mask, hxa_brows one archive with its members, hxi_brows one
 * volume file; brows_line prints the line of one volume image for both.  A
 * file found by a mask that names its extension without wildcards, when that
 * extension is neither .HXA nor .HXI, is listed by its content: an archive, a
 * volume file, or a disk image shown as the volume that imaging it with
 * option f makes.  A file
 * or member that cannot be listed is reported and the listing goes on; the
 * command then ends with exit code 2.  Every line goes through the sink of
 * the ArcOpts, the settings come in it, and an error that ends the listing
 * is returned in it.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include "archive/arcint.h"
#include "console/console.h"
#include "host/host.h"
#include "volume/volume.h"

static const char LINE_PAD[] = "                                      "; /* 38 blanks: under the label column */
static_assert(sizeof LINE_PAD == 39);

/* A VE_TEXT event (or, with ROW, a VE_ROW: a data error) of O from FMT. */
static void say(ArcOpts *o, int row, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
static void say(ArcOpts *o, int row, const char *fmt, ...)
{
    char text[H_PATH_MAX + 128];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    VolEvent ev{row ? VE_ROW : VE_TEXT, -1, text, nullptr, nullptr, nullptr, 0};
    o->report(o->ctx, &ev);
}

/* The data error MSG with ARG through O's sink (VE_DATA), the listing going on. */
static void said_data(ArcOpts *o, const char *msg, const char *arg)
{
    VolEvent ev{VE_DATA, -1, nullptr, msg, arg, nullptr, 0};
    o->report(o->ctx, &ev);
}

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

void brows_line(ArcOpts *o, const VolumeHeader *hv, const char *name, int lines, const MemberHeader *m,
                const char *date)
{
    char nm[MEM_NAME + 1];
    shown_name(name, m ? MEM_NAME : std::strlen(name), nm);
    int kind = vol_kind(hv);
    const char *type = mem_type(kind);
    char when[16];
    if (m) {
        say(o, 0, " %-8.8s %-10.10s  ", nm, type);
        uint8_t dt[4];
        dos_stamp(m->time, m->date, dt);
        date = eddate(dt, when);
    } else {
        say(o, 0, "%-8.8s  %-10.10s  ", nm, type);
    }
    say(o, 0, "%-14.14s", date);
    if (kind < 0) {
        say(o, 1, "\n"); /* nothing else of a damaged header is worth showing */
        return;
    }
    char text[LABEL_LEN];
    if (hv->labels[0] != ' ')
        say(o, 0, "  %s\n", shown(text, hv->labels, LABEL_LEN - 1));
    else if (hv->vol_label[0] != ' ')
        say(o, 0, "  Volume LABEL : %-12.12s\n", shown(text, hv->vol_label, sizeof hv->vol_label));
    else
        say(o, 0, "\n");
    for (int n = 2; n <= lines && n <= 4; ++n) {
        const char *line = hv->labels + (n - 1) * LABEL_LEN;
        if (line[0] == ' ')
            break;
        say(o, 0, "%s%s\n", LINE_PAD, shown(text, line, LABEL_LEN - 1));
    }
}

int hxa_brows(ArcOpts *o, const char *path, const char *date)
{
    ArchiveHeader ah;
    Hxa a = hxa_none();
    if (hxa_open(o, &a, path, &ah, 0) < 0)
        return -1;
    const char *base = h_last_part(path);
    char nm[MEM_NAME + 1];
    shown_name(base, std::strlen(base), nm);
    char text[LABEL_LEN];
    say(o, 0, "%-8.8s  HXA File    %-14.14s  %s\n", nm, date, shown(text, ah.labels, LABEL_LEN - 1));
    const char *second = ah.labels + LABEL_LEN;
    if (o->labels > 1 && second[0] != ' ')
        say(o, 0, "%s%s\n", LINE_PAD, shown(text, second, LABEL_LEN - 1));
    /* a list shorter than its count ends this archive; the listing goes on */
    MemberHeader mh;
    int r;
    for (int left = ah.count; (r = mem_next(o, &a, &mh, &left)) > 0; a.at += mh.size) {
        VolumeHeader hv;
        if (mem_vol(o, &a, &hv, nullptr) == -2) {
            r = -1;
            break;
        }
        brows_line(o, &hv, mh.name, o->lines, &mh, nullptr); /* a damaged header's line is a data error */
    }
    hxa_close(&a);
    return r < 0 ? -1 : 0;
}

/* The line of the volume file (or disk image) PATH of header HV, O's lines (1 to 4). */
static void file_line(ArcOpts *o, const VolumeHeader *hv, const char *path, const char *date)
{
    int lines = o->lines;
    if (lines < 1)
        lines = 1;
    if (lines > 4)
        lines = 4;
    brows_line(o, hv, h_last_part(path), lines, nullptr, date);
}

int hxi_brows(ArcOpts *o, const char *path, const char *date)
{
    VolumeHeader hv;
    TrackTable t;
    VolOpts vo = vol_opts(0, -1, o->report, o->ctx);
    int fd = vol_open(&vo, path, &hv, &t);
    if (fd < 0) {
        if (vo.err.msg == VOL_NOMEM || vo.err.msg == VOL_BADTB) {
            o->err = vo.err;
            return -1;
        }
        said_data(o, vo.err.msg, vo.err.arg);
        return 1;
    }
    file_line(o, &hv, path, date);
    h_close(fd);
    return 0;
}

/* The line of the disk image PATH in DRIVE: that of the volume imaging it with
   option f makes.  A disk that is refused is reported (a data error) and skipped. */
static void disk_brows(ArcOpts *o, const char *path, int drive, const char *date)
{
    VolumeHeader hv;
    VolOpts vo = vol_opts(0, -1, o->report, o->ctx);
    if (disk_head(&vo, drive, &hv) < 0) {
        said_data(o, vo.err.msg, vo.err.arg);
        return;
    }
    file_line(o, &hv, path, date);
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

int brows(ArcOpts *o, const char *mask)
{
    char dir[H_PATH_MAX], pattern[H_PATH_MAX];
    /* the directory part, kept as written: "SUB\", "C:/SAVE/", "D:" */
    size_t dl = static_cast<size_t>(h_last_part(mask) - mask);
    if (dl == 0 && mask[0] && mask[1] == ':')
        dl = 2;
    std::memcpy(dir, mask, dl);
    dir[dl] = 0;
    if (name_ext(mask, ".HX?", pattern) < 0)
        return arc_toolong(o, mask);
    /* a mask that names the extension itself ("DISK.IMG", "*.D88") lists what
       it finds by content; one whose extension holds a wildcard lists the
       names of volume files and archives only */
    const char *typed = h_ext(pattern);
    bool by_content = typed && !std::strpbrk(typed, "?*");
    h_find f;
    /* directories are no files to list, whatever their name */
    if (h_findfirst(pattern, 0x27, &f) != 0)
        return 0;
    int found = 0, r = 0;
    do {
        char path[H_PATH_MAX];
        if (dl + std::strlen(f.name) >= sizeof path) {
            r = arc_toolong(o, dir);
            break;
        }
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
            r = hxa_brows(o, path, date);
        else if (what == VK_VOLUME)
            r = hxi_brows(o, path, date);
        else if (what == VK_IMAGE)
            disk_brows(o, path, drive, date);
        else
            continue;
        ++found;
    } while (r >= 0 && h_findnext(&f) == 0);
    h_findclose(&f);
    return r < 0 ? -1 : found;
}

int hxa_list(ArcOpts *o)
{
    say(o, 0, "  NAME       Type        Created                        LABEL\n");
    say(o, 0, "========  ==========  ==============  ========================================\n");
    if (!o->masks)
        return brows(o, "*.HX?") < 0 ? -1 : 0;
    for (pat_entry *e = o->masks; e; e = e->link) {
        int n = brows(o, e->text);
        if (n < 0)
            return -1;
        e->hit = n > 0;
    }
    return 0;
}
