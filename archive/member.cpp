/* member.cpp -- members in and out: command A (hxi_add), command U (disk after disk), hxi_extract for K
 *
 * An archive is consistent after every member: the member's bytes are synced,
 * then the header with the raised count is written and synced (hxa_commit), so
 * an archive cut short anywhere holds a count that covers exactly the complete
 * members.  What lies behind them is overwritten by the next append.
 */
#include <cstdio>
#include <cstring>
#include "archive/arcint.h"
#include "console/console.h"
#include "console/names.h"
#include "disk/disk.h"
#include "host/host.h"
#include "console/options.h"
#include "volume/volume.h"

void set_stamp(uint8_t *stamp)
{
    uint16_t t, d;
    h_now(&t, &d);
    dos_stamp(t, d, stamp);
}

/* ---- command A ------------------------------------------------------------------------ */

int hxi_add(int fd, const char *name, MemberHeader *m)
{
    char path[H_PATH_MAX];
    name_ext(name, ".HXI", path);
    hprintf("File : %s\n", path);
    h_find f;
    if (h_findfirst(path, 0xFF, &f) != 0)
        fatal(ERR_HXMCH, path);
    h_findclose(&f);
    int vfd = vol_open(path);
    if (vfd < 0)
        fatal(ERR_HXOPN, path);
    long len = h_seek(vfd, 0, 2);
    if (len < 0 || h_seek(vfd, 0, 0) != 0)
        fatal(ERR_FLINP, path);
    /* a member too short for its volume header and track table would make every
       later walk refuse the archive */
    if (len < MEM_MIN)
        fatal(ERR_VOLFL, path);
    hxa_room(&arc_head, voffset, len);

    std::memset(m, 0, sizeof *m);
    m->status = ' ';
    const char *base = h_last_part(path);
    const char *ext = h_ext(base);
    size_t blen = ext ? static_cast<size_t>(ext - base) : std::strlen(base);
    mem_fill(m->name, base, blen);
    if (blen > static_cast<size_t>(MEM_NAME)) {
        char cut[MEM_NAME + 1];
        mem_text(m, cut);
        error(1, ERR_MEMCT, shown(cut, cut, MEM_NAME));
    }
    uint16_t t, d; /* not through pointers into the packed header */
    if (h_getftime(vfd, &t, &d) < 0)
        fatal(ERR_FLINP, path);
    m->time = t;
    m->date = d;
    m->size = static_cast<int32_t>(len);
    mem_seal(m);

    uint8_t *buf = static_cast<uint8_t *>(e_malloc(COPY_BUF));
    hxi_write(fd, m, sizeof *m, nullptr);
    long left = len;
    while (left > 0) {
        long n = h_read(vfd, buf, static_cast<size_t>(left < COPY_BUF ? left : COPY_BUF));
        if (n <= 0)
            break;
        hxi_write(fd, buf, static_cast<size_t>(n), nullptr);
        left -= n;
    }
    /* it shrank or a read failed: the count is not raised for a member cut short */
    if (left > 0)
        fatal(ERR_FLINP, path);
    h_close(vfd);
    h_free(buf);
    return 0;
}

/* Command A: the names of the archive's members, those it held and those added
   so far (held where an error that ends the command cannot lose them). */
static char (*names)[MEM_NAME];

/* Take the names of the members archive FD holds, read from their headers
   (which hxa_creat has judged), with room for MORE names after them; *N
   receives their count.  voffset and the file position stay where they were. */
static void held_names(int fd, int more, int *n)
{
    int32_t at = voffset;
    h_free(names);
    names = static_cast<char(*)[MEM_NAME]>(e_malloc(static_cast<size_t>(arc_head.count + more) * MEM_NAME + 1));
    MemberHeader m;
    *n = 0;
    voffset = static_cast<int32_t>(sizeof arc_head);
    for (int left = arc_head.count; left > 0 && rd_hxihd(fd, &m); --left, voffset += m.size)
        std::memcpy(names[(*n)++], m.name, MEM_NAME);
    voffset = at;
    if (h_seek(fd, voffset, 0) < 0)
        fatal(ERR_FLINP, hxa_name);
}

/* ERR_MEMDP when one of the N names is M's name already; M's name joins them. */
static void name_again(const MemberHeader *m, int *n)
{
    for (int k = 0; k < *n; ++k)
        if (std::memcmp(names[k], m->name, MEM_NAME) == 0) {
            char shown_name[MEM_NAME + 1];
            mem_text(m, shown_name);
            error(1, ERR_MEMDP, shown(shown_name, shown_name, MEM_NAME));
            break;
        }
    std::memcpy(names[(*n)++], m->name, MEM_NAME);
}

void hxa_add(void)
{
    int fd = hxa_creat(vol_name, &arc_head, flg_a);
    /* the archive added to itself: refused before a member is written */
    for (const pat_entry *e = PAT_Root; e; e = e->link) {
        char path[H_PATH_MAX];
        name_ext(e->text, ".HXI", path);
        if (h_in_use(path, -1, fd) == 2)
            fatal(ERR_INUSE, path);
    }
    int adds = 0, held = 0;
    for (const pat_entry *e = PAT_Root; e; e = e->link)
        ++adds;
    held_names(fd, adds, &held);
    for (const pat_entry *e = PAT_Root; e; e = e->link) {
        hxi_add(fd, e->text, &mem_head);
        name_again(&mem_head, &held);
        ++arc_head.count;
        hxa_commit(fd, &arc_head);
        voffset += static_cast<int32_t>(sizeof mem_head) + mem_head.size;
        if (h_seek(fd, voffset, 0) < 0)
            fatal(ERR_FLOUT, hxa_name);
    }
    if (h_seek(fd, voffset, 0) < 0)
        fatal(ERR_FLOUT, hxa_name);
    hxi_write(fd, &END_MARK, sizeof END_MARK, nullptr);
    hxa_commit(fd, &arc_head);
    h_close(fd);
    h_free(names);
    names = nullptr;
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

void mem_verify(int drive, const char *name)
{
    if (h_seek(hxd, voffset, 0) < 0)
        fatal(ERR_FLINP, hxa_name);
    VolOpts o = vol_opts(voffset, hxd, vol_show, nullptr);
    o.read_bad = flg_b;
    o.dosv = dosv_flag;
    TrackTable t;
    int errors = file_check(&o, name, &t, work_buf, 1, drive, 1, 1);
    if (errors < 0)
        vol_end(&o.err);
    if (errors != 0)
        hprintf("VERIFY Error\n"); /* the sink has set data_err */
}

void hxa_disk(int drive)
{
    char arc[H_PATH_MAX];
    hxa_fname(vol_name, arc);
    if (h_in_use(arc, drive, -1) == 1)
        fatal(ERR_DRIMG, arc);
    hxd = hxa_creat(vol_name, &arc_head, flg_a);
    char dt[3];
    drv_text(drive, dt);
    for (;;) {
        /* a zero header ends the archive until this disk's member is complete */
        int32_t at = voffset;
        hxa_room(&arc_head, at, 0);
        hxi_write(hxd, &END_MARK, sizeof END_MARK, nullptr);
        voffset += static_cast<int32_t>(sizeof END_MARK);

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
            if (h_commit(hxd) < 0)
                fatal(ERR_FLOUT, hxa_name);
            h_close(hxd);
            hxd = -1;
            error(1, MSG_TERM, nullptr);
            return;
        }
        std::memset(&mem_head, 0, sizeof mem_head);
        mem_fill(mem_head.name, name, static_cast<size_t>(k));
        hxa_room(&arc_head, at, largest_volume(drive));

        VolOpts o = vol_opts(voffset, hxd, vol_show, nullptr);
        o.pack = flg_p;
        o.label_lines = flg_l;
        o.use_map = flg_f;
        o.verify = flg_v;
        o.read_bad = flg_b;
        o.dosv = dosv_flag;
        VolumeHeader h{};
        TrackTable t;
        int32_t size = file_creat(&o, &h, drive, nullptr, &t, work_buf);
        if (size < 0)
            vol_end(&o.err);
        DiskErr marks;
        if (disk_marks(drive, &marks))
            error_data(marks.msg, marks.arg);
        ++arc_head.count;
        mem_head.status = ' ';
        uint8_t now[4];
        set_stamp(now);
        std::memcpy(&mem_head.time, now, 2);
        std::memcpy(&mem_head.date, now + 2, 2);
        mem_head.size = size;
        mem_seal(&mem_head);
        if (h_seek(hxd, at, 0) < 0)
            fatal(ERR_FLOUT, hxa_name);
        hxi_write(hxd, &mem_head, sizeof mem_head, nullptr);
        hxa_commit(hxd, &arc_head);

        if (flg_v)
            mem_verify(drive, vol_name);
        voffset += size;
        if (h_seek(hxd, voffset, 0) < 0)
            fatal(ERR_FLOUT, hxa_name);
    }
}

/* ---- extracting (command K) -------------------------------------------------------------- */

int hxi_extract(int fd, const MemberHeader *m, const char *dir, int dirfd, const char *as)
{
    /* a member name is data: it must not lead out of the output directory */
    if (!mem_name_ok(m))
        return -1;
    char name[MEM_NAME + 1];
    mem_text(m, name);
    char file[MEM_FILE_MAX], path[H_PATH_MAX];
    std::snprintf(file, sizeof file, "%s", as ? as : name);
    if (!as)
        std::strcat(file, ".HXI");
    if (bind_path(dir, file, path, sizeof path) < 0)
        err_toolong(dir);
    h_entry e;
    if (dirfd < 0 || h_lookup_at(dirfd, file, &e, 1) < 0) {
        error_data(ERR_HXOPN, path);
        return -1;
    }
    if (h_in_use_at(dirfd, &e, fd) == 2) {
        error_data(ERR_INUSE, path);
        return -1;
    }
    if (e.found && (e.attr & 0x10)) {
        /* a directory in the way is no file to replace */
        error_data(ERR_HXOPN, path);
        return -1;
    }
    if (e.found) {
        error(1, ERR_HXOVW, path);
        if (!ask_yes())
            return -1;
    }
    h_out o;
    int out = h_out_creat_at(dirfd, &e, &o);
    if (out < 0) {
        error_data(ERR_HXOPN, path);
        return -1;
    }
    uint8_t *buf = static_cast<uint8_t *>(e_malloc(COPY_BUF));
    int copied = mem_copy(fd, out, m->size, buf, path);
    h_free(buf);
    if (copied < 0) {
        /* a volume cut short is of no use: it goes, the member is skipped */
        h_close(out);
        h_out_drop(&o);
        error_data(ERR_FLINP, hxa_name);
        return -1;
    }
    h_setftime(out, m->time, m->date);
    if (h_commit(out) < 0) {
        h_close(out);
        h_out_drop(&o);
        fatal(ERR_FLOUT, path);
    }
    /* kept before the close (see h_out_keep); the bytes are on the disk before
       the name, so a crash leaves under it the file that stood there or this
       complete one; the directory is synced once, after the last member */
    int kept = h_out_keep(&o, 0);
    h_close(out);
    if (kept < 0)
        fatal(ERR_FLOUT, path);
    return 0;
}
