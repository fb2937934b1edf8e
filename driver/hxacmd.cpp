/* hxacmd.cpp -- the archive command driver: dispatch, A and U, the member loops of K R T V E X I L P, option k
 *
 * Every loop reads a member's header with mem_next, which leaves the archive
 * handle's position (arc.at) at the member's image, hands the member to the
 * volume operation as that position in the handle's descriptor, and adds its
 * size to the position.  Before a member reaches an operation its volume
 * header is looked at, so a damaged member is reported and skipped instead of
 * ending the whole command.  The archive's completed name (arc.name) is what
 * the operations show in their messages; vol_name stays as the user typed it.
 * The archive operations show what they show through the commands' sink
 * (vol_show) and return their errors, which this driver says as the program
 * always has (vol_end).
 */
#include <cstdio>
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

/* The archive the command works on, its header, the member worked on, and
   the options of the archive operations (the commands' sink, their error). */
static Hxa arc = hxa_none();
static ArchiveHeader arc_head;
static MemberHeader mem_head;
static ArcOpts ao = arc_opts(vol_show, nullptr);

/* Open the archive vol_name into arc; a refusal ends the command. */
static void arc_open(int writable)
{
    if (hxa_open(&ao, &arc, vol_name, &arc_head, writable) < 0)
        vol_end(&ao.err);
}

static void arc_close(void) { hxa_close(&arc); }

/* The next member of arc into mem_head (mem_next), LEFT of the count still to
   come: 1, or 0 at the end; a refusal ends the command. */
static int next(int *left)
{
    int r = mem_next(&ao, &arc, &mem_head, left);
    if (r < 0)
        vol_end(&ao.err);
    return r;
}

/* mem_vol of the member taken: its kind, -1 for a damaged one; a failed read
   ends the command. */
static int member_kind(VolumeHeader *hv, TrackTable *t)
{
    int kind = mem_vol(&ao, &arc, hv, t);
    if (kind == -2)
        vol_end(&ao.err);
    return kind;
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
    if (h_in_use(arc.name, drive, -1) == 1)
        fatal(ERR_DRIMG, arc.name);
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

/* 1 when vol_open takes the member at arc.at, so that a volume operation may
   work on it; else it is reported why, a data error, and the command goes on
   with the next member instead of ending in the operation. */
static int member_opens(void)
{
    char name[MEM_NAME + 1];
    mem_text(&mem_head, name);
    show_safe(name, std::strlen(name)); /* it names the member in vol_open's messages */
    VolumeHeader hv;
    TrackTable t;
    VolOpts o = vol_opts(arc.at, arc.fd, vol_show, nullptr);
    int ok = vol_open(&o, name, &hv, &t) >= 0;
    if (!ok)
        vol_report(&o.err, 1);
    if (h_seek(arc.fd, arc.at, 0) < 0)
        fatal(ERR_FLINP, arc.name);
    if (!ok)
        data_err = 1;
    return ok;
}

/* The quiet verify of the member at arc.at against the disk in DRIVE, just
   written or read, NAME naming the archive in messages: "VERIFY Error" after a
   mismatch, which the sink has made a data error. */
static void mem_verify(int drive, const char *name)
{
    if (h_seek(arc.fd, arc.at, 0) < 0)
        fatal(ERR_FLINP, arc.name);
    VolOpts o = cmd_opts(arc.at, arc.fd);
    TrackTable t;
    int errors = file_check(&o, name, &t, work_buf, 1, drive, 1, 1);
    if (errors < 0)
        vol_end(&o.err);
    if (errors != 0)
        hprintf("VERIFY Error\n"); /* the sink has set data_err */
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
        VolOpts probe = vol_opts(arc.at, arc.fd, vol_show, nullptr);
        int found = fdd_check(&probe, drive, &seen);
        if (found < 0 && probe.err.msg) /* the drive refused */
            vol_end(&probe.err);
        if (found == kind)
            break;
        error(1, ERR_MEDIA, nullptr);
        hprintf("Disk:%-8.8s  TYPE:%s  ", mem_shown(&mem_head, nm), mem_type(kind));
    }
    VolOpts o = vol_opts(arc.at, arc.fd, vol_show, nullptr);
    o.may_create = cmd == 'R';
    o.media_seen = kind;
    o.dosv = dosv_flag;
    if (h_seek(arc.fd, arc.at, 0) < 0)
        fatal(ERR_FLINP, arc.name);
    TrackTable t;
    if (file_write(&o, drive, arc.name, &t, work_buf, hv->cluster_map) < 0)
        vol_end(&o.err);
    if (flg_v)
        mem_verify(drive, arc.name);
}

/* K and X: the set of the names the members land under, begun for the
   archive's count (held here: a walk ended early leaves it reachable, and the
   next one makes it afresh); no memory ends the command. */
static uniq_set *lands;
static uniq_set *lands_begin(void)
{
    uniq_set *s = uniq_renew(&lands, arc_head.count > 0 ? static_cast<uint32_t>(arc_head.count) : 0);
    if (!s)
        fatal(ERR_MEMRY, nullptr);
    return s;
}

/* mem_land of the member taken in S; no memory ends the command. */
static int land(uniq_set *s, int tree, char *out)
{
    int r = mem_land(s, &mem_head, tree, out);
    if (r < 0)
        fatal(ERR_MEMRY, nullptr);
    return r;
}

static void pick_loop(int c, int drive)
{
    arc_open(0);
    if (c == 'R')
        refuse_drive(drive);
    if (c == 'K')
        hxa_buffer(&arc); /* K only reads the archive: many small members a read */
    char dt[3];
    drv_text(drive, dt);
    /* K: the output directory opened once, as typed; every file is made below it */
    int outd = out_hold(c == 'K' ? h_udir_open(out_host) : -1);
    uniq_set *lands = c == 'K' ? lands_begin() : nullptr;
    for (int left = arc_head.count; next(&left); arc.at += mem_head.size) {
        VolumeHeader hv;
        TrackTable t;
        int kind = member_kind(&hv, &t);
        char file[MEM_FILE_MAX];
        int renamed = c == 'K' && land(lands, 0, file);
        hprintf("Disk:%-8.8s  TYPE:%s  ", mem_shown(&mem_head, nm), mem_type(kind));
        if (!pat_sel(mem_head.name, MEM_NAME)) {
            hprintf("Skipped\n");
        } else if (c == 'K') {
            hprintf("\n");
            if (member_sound(kind)) {
                if (renamed)
                    uniq_renamed(file);
                if (hxi_extract(&ao, &arc, &mem_head, out_path, outd, file[0] ? file : nullptr) == -2)
                    vol_end(&ao.err);
            }
        } else {
            if (member_opens())
                restore_member(drive, dt, kind, &hv);
            else
                hprintf("\n");
        }
    }
    /* the names of the members K wrote, on the disk at once */
    if (c == 'K' && outd >= 0 && h_dir_sync(outd) < 0)
        fatal(ERR_FLOUT, out_path[0] ? out_path : ".");
    out_hold(-1);
    arc_close();
    pat_report();
}

static void test_loop(int c, int drive)
{
    int unpack = c == 'V' || flg_d; /* V compares the unpacked tracks */
    arc_open(0);
    char dt[3];
    drv_text(drive, dt);
    for (int left = arc_head.count; next(&left); arc.at += mem_head.size) {
        char name[MEM_NAME + 1];
        std::memcpy(name, mem_head.name, MEM_NAME);
        name[MEM_NAME] = 0;
        VolumeHeader hv;
        TrackTable t;
        member_kind(&hv, &t); /* a member that cannot be read ends the command */
        if (c == 'V')
            hprintf("Disk:%-8.8s  ", mem_shown(&mem_head, nm));
        VolOpts o = cmd_opts(arc.at, arc.fd);
        if (member_opens() && !(c == 'V' && disk_prompt(ERR_CHKDK, dt)) &&
            file_check(&o, name, &t, work_buf, unpack, drive, c == 'V', 0) < 0)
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
    uniq_set *lands = c == 'X' ? lands_begin() : nullptr;
    for (int left = arc_head.count; next(&left); arc.at += mem_head.size) {
        char where[MEM_FILE_MAX];
        int renamed = c == 'X' && land(lands, 1, where);
        hprintf("Disk:%-8.8s  \n", mem_shown(&mem_head, nm));
        VolumeHeader hv;
        TrackTable t;
        member_kind(&hv, &t); /* a member that cannot be read ends the command */
        if (!member_opens())
            continue;
        fo.voffset = arc.at;
        fo.fd = arc.fd;
        if (c == 'E') {
            if (file_copy(&fo, arc.name, -1, outd, out_path, mode) < 0)
                vol_end(&fo.err);
            continue;
        }
        /* each member's own directory: its name is data, not a path; it lands
           under the name claimed for it (NAME~2 for a second of a name) */
        if (!mem_name_ok(&ao, &mem_head))
            continue;
        if (renamed)
            uniq_renamed(where);
        char dest[H_PATH_MAX];
        if (bind_path(out_path, where, dest, sizeof dest) < 0)
            err_toolong(out_path);
        h_entry e;
        int sub = h_lookup_at(outd, where, &e, 1) < 0 ? -1 : h_subdir_at(outd, &e);
        if (sub < 0)
            fatal(ERR_DIRMK, dest);
        if (file_copy(&fo, arc.name, -1, sub, dest, mode) < 0)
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
    hprintf(MSG_ARCLB, arc.name);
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
    if (h_seek(arc.fd, 0, 0) < 0)
        fatal(ERR_FLOUT, arc.name);
    hxi_write(arc.fd, &arc_head, sizeof arc_head, nullptr);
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
    if (h_seek(arc.fd, arc.at - static_cast<int32_t>(sizeof mem_head), 0) < 0)
        fatal(ERR_FLOUT, arc.name);
    hxi_write(arc.fd, &mem_head, sizeof mem_head, nullptr);
}

static void label_loop(int c, int drive)
{
    arc_open(c == 'I');
    uint16_t t = 0, d = 0;
    if (c == 'I') {
        if (h_getftime(arc.fd, &t, &d) < 0)
            fatal(ERR_FLINP, arc.name);
        edit_labels();
    }
    for (int left = arc_head.count; next(&left); arc.at += mem_head.size) {
        if (c == 'I')
            edit_name();
        else
            hprintf("Disk:%-8.8s\n", mem_shown(&mem_head, nm));
        VolumeHeader hv;
        TrackTable table;
        member_kind(&hv, &table); /* a member that cannot be read ends the command */
        if (member_opens())
            img_cmd(c, drive, arc.name, arc.at, arc.fd);
        hprintf("\n");
    }
    if (c == 'I') {
        if (h_commit(arc.fd) < 0)
            fatal(ERR_FLOUT, arc.name);
        if (flg_t)
            h_setftime(arc.fd, t, d);
    }
    arc_close();
    if (c != 'I')
        pat_report();
}

/* ---- command U ------------------------------------------------------------------------- */

/* The largest volume of the medium in DRIVE (0 = A:), probed without a word on
   the screen; 0 when it is none of the seven (the imaging then says so). */
static int64_t largest_volume(int drive)
{
    int key = getdpb(dpb_drive(drive));
    for (const DiskGeometry &g : FD_GEOM)
        if (key >= 0 && g.max_cluster == key)
            return VOL_DATA_OFFSET + static_cast<int64_t>(g.tracks) * g.track_bytes;
    return 0;
}

/* The archive operation's result R: an error (-1) ends the command. */
static void arc_said(int r)
{
    if (r < 0)
        vol_end(&ao.err);
}

/* Command U: image disk after disk in DRIVE into archive vol_name, until the
   name prompt is left empty or with ESC. */
static void disk_loop(int drive)
{
    char path[H_PATH_MAX];
    if (hxa_fname(vol_name, path) < 0)
        err_toolong(vol_name);
    if (h_in_use(path, drive, -1) == 1)
        fatal(ERR_DRIMG, path);
    arc_said(hxa_creat(&ao, &arc, vol_name, &arc_head, flg_a));
    char dt[3];
    drv_text(drive, dt);
    static const MemberHeader end_mark{};
    for (;;) {
        /* a zero header ends the archive until this disk's member is complete */
        int32_t at = arc.at;
        arc_said(hxa_room(&ao, &arc, &arc_head, at, 0));
        arc_said(hxa_put(&ao, &arc, &end_mark, sizeof end_mark));
        arc.at += static_cast<int32_t>(sizeof end_mark);

        char name[MEM_NAME + 1];
        char def[16];
        std::snprintf(def, sizeof def, "DISK%d", arc_head.count + 1);
        size_t len = std::strlen(def);
        if (len > static_cast<size_t>(MEM_NAME))
            len = MEM_NAME; /* from member 10000 on the default would not fit */
        std::memcpy(name, def, len);
        name[len] = 0;
        error(1, ERR_INPDK, dt);
        hprintf("Disk NAME : ");
        int k = get_s(name, MEM_NAME, static_cast<int>(len));
        if (k <= 0) {
            if (h_commit(arc.fd) < 0)
                fatal(ERR_FLOUT, arc.name);
            arc_close();
            error(1, MSG_TERM, nullptr);
            return;
        }
        std::memset(&mem_head, 0, sizeof mem_head);
        mem_fill(mem_head.name, name, static_cast<size_t>(k));
        arc_said(hxa_room(&ao, &arc, &arc_head, at, largest_volume(drive)));

        VolOpts o = cmd_opts(arc.at, arc.fd);
        cmd_imaging(&o);
        VolumeHeader h{};
        TrackTable t;
        int32_t size = file_creat(&o, &h, drive, nullptr, &t, work_buf);
        if (size < 0)
            vol_end(&o.err);
        DiskErr marks;
        if (disk_marks(drive, &marks))
            error_data(marks.msg, marks.arg);
        mem_head.status = ' ';
        uint8_t now[4];
        set_stamp(now);
        std::memcpy(&mem_head.time, now, 2);
        std::memcpy(&mem_head.date, now + 2, 2);
        mem_head.size = size;
        arc_said(mem_enter(&ao, &arc, &arc_head, &mem_head, at));

        if (flg_v)
            mem_verify(drive, vol_name);
        arc.at += size;
        if (h_seek(arc.fd, arc.at, 0) < 0)
            fatal(ERR_FLOUT, arc.name);
    }
}

void hxa_command(int c, int drive)
{
    switch (c) {
    case 'A': {
        ArcOpts o = arc_opts(vol_show, nullptr);
        o.labels = flg_a;
        o.masks = PAT_Root;
        if (hxa_add(&o, vol_name) < 0)
            vol_end(&o.err);
        break;
    }
    case 'U':
        disk_loop(drive);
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
        if (hxa_fname(out_path, target) < 0)
            err_toolong(out_path);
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
    for (int left = arc_head.count; next(&left); arc.at += mem_head.size) {
        if (wcmpbuf(name, mem_head.name, MEM_NAME) == 0) {
            ++matched;
            VolumeHeader hv;
            TrackTable t;
            int kind = member_kind(&hv, &t);
            hprintf("Disk:%-8.8s  TYPE:%s\n", mem_shown(&mem_head, nm), mem_type(kind));
            if (member_opens())
                img_cmd(c, drive, arc.name, arc.at, arc.fd);
        }
    }
    if (matched == 0)
        fatal(ERR_HXMCH, name);
    if (c == 'I' && h_commit(arc.fd) < 0)
        fatal(ERR_FLOUT, arc.name);
    if (std::strchr("LPEX", c))
        pat_report();
    end_run();
}
