/* hxacmd.cpp -- the archive command driver: dispatch, the member loops of K R T V E X I L P, option k
 *
 * Every loop reads a member's header with mem_next, leaves voffset at the
 * member's image, hands the member to the volume operation through hxd, and
 * adds its size to voffset.  Before a member reaches an operation its volume
 * header is looked at, so a damaged member is reported and skipped instead of
 * ending the whole command.  The archive's completed name (aname) is what the
 * operations show in their messages; vol_name stays as the user typed it.
 */
#include <cstring>
#include "archive/archive.h"
#include "console/console.h"
#include "console/names.h"
#include "disk/disk.h"
#include "drive/drive.h"
#include "host/host.h"
#include "imagefs/imagefs.h"
#include "console/options.h"
#include "driver/hxacmd.h"
#include "driver/imgcmd.h"
#include "volume/volume.h"

/* The name of the member being worked on, as its "Disk:" line shows it (mem_shown). */
static char nm[MEM_NAME + 1];

/* The archive's completed name once it is open. */
static char aname[VOL_NAME_SIZE];

/* Open the archive vol_name into hxd and let aname name it from now on. */
static void arc_open(int writable)
{
    hxd = hxa_open(vol_name, &arc_head, writable);
    static_assert(sizeof aname == sizeof hxa_name);
    std::memcpy(aname, hxa_name, sizeof aname);
}

static void arc_close(void)
{
    h_close(hxd);
    hxd = -1;
}

/* The output directory of K, E and X, held here so that a loop an ending
   error cut short leaves no descriptor behind for the next (tests run loops
   in one process). */
static int out_fd = -1;

/* Keep FD as the output directory, closing the one held before; returns FD. */
static int out_hold(int fd)
{
    if (out_fd >= 0)
        h_close(out_fd);
    return out_fd = fd;
}

/* R: the archive is the image in the drive it would be written onto. */
static void refuse_drive(int drive)
{
    if (h_in_use(hxa_name, drive, -1) == 1)
        fatal(ERR_DRIMG, hxa_name);
}

/* K: 1 when the member of KIND (mem_vol) is not damaged; else ERR_VOLBD, a data
   error, and the command goes on with the next member. */
static int member_sound(int kind)
{
    if (kind >= 0)
        return 1;
    char name[MEM_NAME + 1];
    mem_text(&mem_head, name);
    show_safe(name, std::strlen(name));
    error_data(ERR_VOLBD, name);
    return 0;
}

/* 1 when hx_open takes the member at voffset, so that a volume operation may
   work on it; else hx_open has reported why, a data error, and the command goes
   on with the next member instead of ending in the operation. */
static int member_opens(void)
{
    char name[MEM_NAME + 1];
    mem_text(&mem_head, name);
    show_safe(name, std::strlen(name)); /* it names the member in hx_open's messages */
    VolumeHeader hv;
    TrackTable t;
    VolOpts o = vol_opts(voffset, hxd, vol_show, nullptr);
    int ok = vol_open(&o, name, &hv, &t) >= 0;
    if (!ok)
        vol_report(&o.err, 1);
    if (h_seek(hxd, voffset, 0) < 0)
        fatal(ERR_FLINP, hxa_name);
    if (!ok)
        data_err = 1;
    return ok;
}

/* R of one selected member: ask for the disk until it is of the member's medium
   (a drive path that holds nothing gets a new image of it from file_write). */
static void restore_member(int drive, const char *dt, int kind, const VolumeHeader *hv)
{
    for (;;) {
        if (disk_prompt(ERR_OUTDK, dt))
            return;
        if (h_dabsent(drive))
            break;
        VolumeHeader seen{};
        VolOpts probe = vol_opts(voffset, hxd, vol_show, nullptr);
        int found = fdd_check(&probe, drive, &seen);
        if (found < 0 && probe.err.msg) /* the drive refused */
            vol_end(&probe.err);
        if (found == kind)
            break;
        error(1, ERR_MEDIA, nullptr);
        hprintf("Disk:%-8.8s  TYPE:%s  ", mem_shown(&mem_head, nm), mem_type(kind));
    }
    VolOpts o = vol_opts(voffset, hxd, vol_show, nullptr);
    o.may_create = cmd == 'R';
    o.media_seen = kind;
    o.dosv = dosv_flag;
    if (h_seek(hxd, voffset, 0) < 0)
        fatal(ERR_FLINP, hxa_name);
    TrackTable t;
    if (file_write(&o, drive, aname, &t, work_buf, hv->cluster_map) < 0)
        vol_end(&o.err);
    if (flg_v)
        mem_verify(drive, aname);
}

static void pick_loop(int c, int drive)
{
    arc_open(0);
    if (c == 'R')
        refuse_drive(drive);
    char dt[3];
    drv_text(drive, dt);
    /* K: the output directory opened once, as typed; every file is made below it */
    int outd = out_hold(c == 'K' ? h_udir_open(out_host) : -1);
    if (c == 'K')
        mem_lands(arc_head.count);
    for (int left = arc_head.count; mem_next(hxd, &mem_head, &left); voffset += mem_head.size) {
        VolumeHeader hv;
        TrackTable t;
        int kind = mem_vol(hxd, &hv, &t);
        char file[MEM_FILE_MAX];
        int renamed = c == 'K' && mem_land(&mem_head, 0, file);
        hprintf("Disk:%-8.8s  TYPE:%s  ", mem_shown(&mem_head, nm), mem_type(kind));
        if (!pat_sel(mem_head.name, MEM_NAME)) {
            hprintf("Skipped\n");
        } else if (c == 'K') {
            hprintf("\n");
            if (member_sound(kind)) {
                if (renamed)
                    uniq_renamed(file);
                hxi_extract(hxd, &mem_head, out_path, outd, file[0] ? file : nullptr);
            }
        } else {
            if (member_opens())
                restore_member(drive, dt, kind, &hv);
            else
                hprintf("\n");
        }
    }
    out_hold(-1);
    arc_close();
    pat_report();
}

static void test_loop(int c, int drive)
{
    if (c == 'V')
        flg_d = 1;
    arc_open(0);
    char dt[3];
    drv_text(drive, dt);
    for (int left = arc_head.count; mem_next(hxd, &mem_head, &left); voffset += mem_head.size) {
        char name[MEM_NAME + 1];
        std::memcpy(name, mem_head.name, MEM_NAME);
        name[MEM_NAME] = 0;
        VolumeHeader hv;
        TrackTable t;
        mem_vol(hxd, &hv, &t); /* a member that cannot be read ends the command */
        if (c == 'V')
            hprintf("Disk:%-8.8s  ", mem_shown(&mem_head, nm));
        VolOpts o = vol_opts(voffset, hxd, vol_show, nullptr);
        o.read_bad = flg_b;
        o.dosv = dosv_flag;
        if (member_opens() && !(c == 'V' && disk_prompt(ERR_CHKDK, dt)) &&
            file_check(&o, name, &t, work_buf, flg_d, drive, c == 'V', 0) < 0)
            vol_end(&o.err);
    }
    arc_close();
}

static void copy_loop(int c)
{
    int mode = (c == 'X' ? 1 : 0) + (flg_x ? 2 : 0);
    FsOpts fo = fs_opts(vol_show, nullptr);
    dest_ask();
    arc_open(0);
    /* the destination opened once, as typed: every member's directory and file
       is reached from it, a link never followed */
    int outd = out_hold(dest_dir());
    if (c == 'X')
        mem_lands(arc_head.count);
    for (int left = arc_head.count; mem_next(hxd, &mem_head, &left); voffset += mem_head.size) {
        char land[MEM_FILE_MAX];
        int renamed = c == 'X' && mem_land(&mem_head, 1, land);
        hprintf("Disk:%-8.8s  \n", mem_shown(&mem_head, nm));
        VolumeHeader hv;
        TrackTable t;
        mem_vol(hxd, &hv, &t); /* a member that cannot be read ends the command */
        if (!member_opens())
            continue;
        if (c == 'E') {
            if (file_copy(&fo, aname, -1, outd, out_path, mode) < 0)
                vol_end(&fo.err);
            continue;
        }
        /* each member's own directory: its name is data, not a path; it lands
           under the name claimed for it (NAME~2 for a second of a name) */
        if (!mem_name_ok(&mem_head))
            continue;
        if (renamed)
            uniq_renamed(land);
        char dest[H_PATH_MAX];
        if (bind_path(out_path, land, dest, sizeof dest) < 0)
            err_toolong(out_path);
        h_entry e;
        int sub = h_lookup_at(outd, land, &e, 1) < 0 ? -1 : h_subdir_at(outd, &e);
        if (sub < 0)
            fatal(ERR_DIRMK, dest);
        if (file_copy(&fo, aname, -1, sub, dest, mode) < 0)
            vol_end(&fo.err);
        h_close(sub);
    }
    out_hold(-1);
    arc_close();
    pat_report();
}

/* I: the archive's two label lines, edited in place. */
static void edit_labels(void)
{
    hprintf(MSG_ARCLB, aname);
    char text[LABEL_LEN];
    for (int n = 1; n <= HXA_LABELS; ++n)
        hprintf(MSG_LBLIS, n, shown(text, arc_head.labels + (n - 1) * LABEL_LEN, LABEL_LEN - 1));
    hprintf("%s", msg_text(MSG_RULER));
    int taken = 0, esc = 0;
    for (int n = 1; n <= HXA_LABELS; ++n) {
        char *line = arc_head.labels + (n - 1) * LABEL_LEN;
        char edit[LABEL_LEN];
        int len = LABEL_LEN - 1;
        while (len > 0 && line[len - 1] == ' ')
            --len;
        std::memcpy(edit, line, static_cast<size_t>(len));
        edit[len] = 0;
        hprintf(MSG_LBL3, n);
        int k = get_s(edit, LABEL_LEN - 1, len);
        if (k <= 0) {
            esc = k < 0;
            break;
        }
        std::memset(line, ' ', LABEL_LEN - 1);
        std::memcpy(line, edit, static_cast<size_t>(k));
        ++taken;
    }
    if (esc && taken == 0)
        return;
    if (h_seek(hxd, 0, 0) < 0)
        fatal(ERR_FLOUT, hxa_name);
    hxi_write(hxd, &arc_head, sizeof arc_head, nullptr);
}

/* I: the member's name, edited; ESC keeps it and writes nothing. */
static void edit_name(void)
{
    char name[MEM_NAME + 1];
    mem_text(&mem_head, name);
    hprintf("Disk:");
    int k = get_s(name, MEM_NAME, static_cast<int>(std::strlen(name)));
    if (k < 0)
        return;
    mem_fill(mem_head.name, name, static_cast<size_t>(k));
    mem_seal(&mem_head);
    if (h_seek(hxd, voffset - static_cast<int32_t>(sizeof mem_head), 0) < 0)
        fatal(ERR_FLOUT, hxa_name);
    hxi_write(hxd, &mem_head, sizeof mem_head, nullptr);
}

static void label_loop(int c, int drive)
{
    arc_open(c == 'I');
    uint16_t t = 0, d = 0;
    if (c == 'I') {
        if (h_getftime(hxd, &t, &d) < 0)
            fatal(ERR_FLINP, hxa_name);
        edit_labels();
    }
    for (int left = arc_head.count; mem_next(hxd, &mem_head, &left); voffset += mem_head.size) {
        if (c == 'I')
            edit_name();
        else
            hprintf("Disk:%-8.8s\n", mem_shown(&mem_head, nm));
        VolumeHeader hv;
        TrackTable table;
        mem_vol(hxd, &hv, &table); /* a member that cannot be read ends the command */
        if (member_opens())
            img_cmd(c, drive, aname);
        hprintf("\n");
    }
    if (c == 'I') {
        if (h_commit(hxd) < 0)
            fatal(ERR_FLOUT, hxa_name);
        if (flg_t)
            h_setftime(hxd, t, d);
    }
    arc_close();
    if (c != 'I')
        pat_report();
}

void hxa_command(int c, int drive)
{
    switch (c) {
    case 'A':
        hxa_add();
        break;
    case 'U':
        hxa_disk(drive);
        break;
    case 'K':
    case 'R':
        pick_loop(c, drive);
        break;
    case 'T':
    case 'V':
        test_loop(c, drive);
        break;
    case 'E':
    case 'X':
        copy_loop(c);
        break;
    case 'I':
    case 'L':
    case 'P':
        label_loop(c, drive);
        break;
    case 'B': {
        ArcOpts o = arc_opts(vol_show, nullptr);
        o.labels = flg_a;
        o.lines = flg_l;
        o.masks = PAT_Root;
        if (hxa_list(&o) < 0)
            vol_end(&o.err);
        if (PAT_Root)
            pat_report();
        break;
    }
    case 'S': {
        if (!out_path[0])
            fatal(ERR_MASK, nullptr);
        char target[H_PATH_MAX];
        hxa_fname(out_path, target);
        ArcOpts o = arc_opts(vol_show, nullptr);
        o.masks = PAT_Root;
        if (hxa_reseq(&o, vol_name, target) < 0)
            vol_end(&o.err);
        break;
    }
    default:
        break;
    }
    end_run();
}

void mem_cmd(int c, int drive, const char *name)
{
    if (c == 0 || !std::strchr("EILPRTVX", c))
        fatal(ERR_HCMD, nullptr);
    arc_open(c == 'I');
    if (c == 'R')
        refuse_drive(drive);
    int matched = 0;
    for (int left = arc_head.count; mem_next(hxd, &mem_head, &left); voffset += mem_head.size) {
        if (wcmpbuf(name, mem_head.name, MEM_NAME) == 0) {
            ++matched;
            VolumeHeader hv;
            TrackTable t;
            int kind = mem_vol(hxd, &hv, &t);
            hprintf("Disk:%-8.8s  TYPE:%s\n", mem_shown(&mem_head, nm), mem_type(kind));
            if (member_opens())
                img_cmd(c, drive, aname);
        }
    }
    if (matched == 0)
        fatal(ERR_HXMCH, name);
    if (c == 'I' && h_commit(hxd) < 0)
        fatal(ERR_FLOUT, hxa_name);
    if (std::strchr("LPEX", c))
        pat_report();
    end_run();
}
