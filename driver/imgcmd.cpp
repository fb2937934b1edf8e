/* imgcmd.cpp -- the image command driver: one command on one volume file
 *
 * F and C image the floppy, R and C restore it, T tests the volume, V compares
 * it with a floppy; I, L, P, E and X hand the volume to label editing and to the
 * file reader, which reads a disk image too (disk_cmd).  flg_q remembers that
 * a floppy has been used, so every later use of the drive first asks for the
 * next disk.  The command works on vname, the name it was given (the shell's
 * vol_name, or an archive's completed name for a member), which stays as the
 * user typed it.  Command C copies through vname, the temporary volume when
 * tmp_file is set: a new file of a unique name for every source disk, deleted
 * once written unless option m keeps it for further target disks, and on every
 * other way out (the host layer deletes it at a fatal error or an
 * interruption).
 */
#include <cstdio>
#include <cstring>
#include "console/console.h"
#include "console/names.h"
#include "drive/drive.h"
#include "host/host.h"
#include "imagefs/imagefs.h"
#include "console/options.h"
#include "driver/imgcmd.h"
#include "volume/volume.h"

void dest_ask(void)
{
    if (out_path[0] == 0 || drive_root(out_path) || h_udir_is(out_host))
        return;
    hprintf(ERR_DIREX, out_path);
    if (!ask_yes())
        end_exit(1);
    if (h_udir_make(out_host) < 0)
        fatal(ERR_DIRMK, out_path);
}

int dest_dir(void)
{
    if (out_path[0] && out_path[1] == ':') {
        int cur = h_getdrive();
        if (h_setdrive(out_path[0]) < 0)
            fatal(ERR_DRIVE, nullptr);
        h_setdrive(cur);
    }
    dest_ask();
    int dir = h_udir_open(out_host);
    if (dir < 0)
        fatal(ERR_DIRMK, out_path);
    return dir;
}

/* The sink of E and X: the destination they ask for once the volume is open
   (VE_DEST) is dest_dir's, every other event is shown by vol_show. */
static int copy_show(void *ctx, const VolEvent *ev) { return ev->kind == VE_DEST ? dest_dir() : vol_show(ctx, ev); }

/* The volume the command works on: the name given to img_cmd, completed with
   ".HXI", or C's work volume of the moment; and where it is: a file of its
   own (vat 0), or a member at vat of the archive open as vfd. */
static char vname[VOL_NAME_SIZE];
static int32_t vat;
static int vfd = -1;

/* The options of an operation on vname: the volume file of its own, or the
   member of the open archive, reported as the commands show it. */
VolOpts cmd_opts(int32_t at, int fd)
{
    VolOpts o = vol_opts(at, fd, vol_show, nullptr);
    o.read_bad = flg_b;
    o.dosv = dosv_flag;
    return o;
}

void cmd_imaging(VolOpts *o)
{
    o->pack = flg_p;
    o->label_lines = flg_l;
    o->use_map = flg_f;
    o->verify = flg_v;
}

static VolOpts opts(void) { return cmd_opts(vat, vfd); }

/* file_check through O, its ending error said (exit code 1); the errors found. */
static int check(int unpack, int drive, int compare, int quiet)
{
    VolOpts o = opts();
    TrackTable t;
    int errors = file_check(&o, vname, &t, work_buf, unpack, drive, compare, quiet);
    if (errors < 0)
        vol_end(&o.err);
    return errors;
}

/* A name without an extension in its last component gets ".HXI". */
static void add_ext(void)
{
    if (h_ext(vname) != nullptr)
        return;
    size_t n = std::strlen(vname);
    if (n + 4 >= sizeof vname)
        fatal(ERR_TOLNG, vname);
    std::memcpy(vname + n, ".HXI", 5);
}

/* C's work volume for the next source disk: a new file made from the template
   that the shell left in vol_name (vname's first value).  The one before was
   deleted once written, unless option m kept it for further targets: with c the next source disk
   replaces it, so it goes now (else every source disk would leave one more). */
static void work_file(void)
{
    static char tmpl[VOL_NAME_SIZE];
    if (!tmpl[0])
        std::memcpy(tmpl, vname, sizeof tmpl);
    else if (flg_m == 1)
        h_unlink(vname);
    std::memcpy(vname, tmpl, sizeof vname);
    int fd = h_mktemp(vname, 4);
    if (fd < 0)
        fatal(ERR_HXOPN, vname);
    h_close(fd);
}

/* A volume file that would be written over the disk image it is made from (F,
   C) or restored onto (R) is refused before any question: the disk would be
   lost. */
static void not_the_drive(int drive)
{
    if (h_in_use(vname, drive, -1) == 1)
        fatal(ERR_DRIMG, vname);
}

/* Image the source disk (F and C). */
static void image_step(int drive, const char *dt)
{
    if (flg_q == 1 && disk_prompt(ERR_INPDK, dt))
        fatal(ERR_TERM, nullptr);
    if (tmp_file == 1)
        work_file();
    VolOpts o = opts();
    cmd_imaging(&o);
    o.work = tmp_file;
    VolumeHeader h{};
    TrackTable t;
    if (file_creat(&o, &h, drive, vname, &t, work_buf) < 0)
        vol_end(&o.err); /* ERR_TERM when the user would not have the volume overwritten */
    DiskErr marks;
    if (disk_marks(drive, &marks))
        error_data(marks.msg, marks.arg);
    if (flg_v == 1)
        check(1, drive, 1, 1);
    flg_q = 1;
}

/* Write the volume onto a target disk (R and C); 0 when the user stopped at the prompt. */
static int restore_step(int drive, const char *dt)
{
    if (flg_q == 1 && disk_prompt(ERR_OUTDK, dt)) {
        if (flg_m == 0 || tmp_file == 0)
            error(1, ERR_TERM, nullptr);
        if (tmp_file == 1)
            h_unlink(vname); /* a work volume no disk was written from is of no use either */
        return 0;
    }
    VolOpts o = opts();
    o.may_create = cmd == 'R';
    TrackTable t;
    if (file_write(&o, drive, vname, &t, work_buf, flg_f) < 0)
        vol_end(&o.err);
    if (flg_v == 1)
        check(1, drive, 1, 1);
    flg_q = 1;
    if (flg_m == 0 && tmp_file == 1)
        h_unlink(vname);
    hprintf("\n");
    return 1;
}

static void file_cmd(int c, int drive);

void img_cmd(int c, int drive, const char *name, int32_t at, int fd)
{
    std::snprintf(vname, sizeof vname, "%s", name);
    vat = at;
    vfd = fd;
    char dt[3];
    drv_text(drive, dt);
    if (tmp_file == 0) {
        add_ext();
        if (dir_name(vname))
            fatal(ERR_HXOPN, vname);
    }
    /* before anything is asked: the disk's own image as the volume, then a
       drive that cannot serve (R onto a path that holds nothing makes a new
       image there) */
    if (tmp_file == 0 && (c == 'F' || c == 'C' || c == 'R'))
        not_the_drive(drive);
    if (c == 'F' || c == 'C' || c == 'V' || (c == 'R' && !h_dabsent(drive))) {
        DiskErr e;
        if (drive_check(drive, &e) < 0)
            fatal(e.msg, e.arg);
        if (drive_notes(drive, &e))
            error(1, e.msg, e.arg);
    }

    switch (c) {
    case 'F':
        image_step(drive, dt);
        return;
    case 'C':
    case 'R': {
        bool image = c == 'C';
        for (;;) {
            if (image)
                image_step(drive, dt);
            if (!restore_step(drive, dt))
                return;
            if (c == 'C' && flg_c == 1)
                image = true;
            else if (flg_m == 1)
                image = false;
            else
                return;
        }
    }
    case 'T':
        check(flg_d, 0, 0, 0);
        return;
    case 'V':
        if (flg_q == 1 && disk_prompt(ERR_CHKDK, dt)) {
            error(1, ERR_TERM, nullptr);
            return;
        }
        check(1, drive, 1, 0);
        flg_q = 1;
        return;
    case 'I': {
        /* a volume file of its own that cannot be used ends the command; a
           member is reported and the archive walk goes on */
        VolOpts o = opts();
        int r = hx_label(&o, vname, flg_l, flg_t);
        if (r == -2 || (r < 0 && vat == 0))
            vol_end(&o.err);
        if (r < 0)
            error_data(o.err.msg, o.err.arg);
        return;
    }
    case 'L':
    case 'P':
    case 'E':
    case 'X':
        file_cmd(c, -1);
        return;
    default:
        return;
    }
}

/* L, P, E or X on vname: the volume file, or the disk image in DRIVE (0 or more). */
static void file_cmd(int c, int drive)
{
    FsOpts o = fs_opts(vol_show, nullptr);
    o.voffset = vat;
    o.fd = vfd;
    if (c == 'L' || c == 'P') {
        if (file_list(&o, vname, drive, c == 'P') < 0)
            vol_end(&o.err);
        return;
    }
    dest_ask();
    o.report = copy_show;
    if (file_copy(&o, vname, drive, -1, out_path, (flg_x == 1 ? 2 : 0) + (c == 'X' ? 1 : 0)) < 0)
        vol_end(&o.err);
}

void disk_cmd(int c, int drive, const char *name)
{
    std::snprintf(vname, sizeof vname, "%s", name);
    vat = 0;
    vfd = -1;
    if (c == 'T' || c == 'V' || c == 'R' || c == 'I')
        fatal(ERR_ISIMG, vname);
    file_cmd(c, drive);
}
