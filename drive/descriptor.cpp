/* descriptor.cpp -- the drive descriptors: the probe of a disk, its container, medium and BPB
 *
 * A floppy is opened once per disk, so a disk changed while a prompt waits is
 * seen at the next probe; an existing image is never truncated.
 *
 * One entry per letter.  The probe that starts work on a disk opens the drive
 * read-only, reads its container (im_open) and learns the medium from it once;
 * every transfer and the label search then use that descriptor.  The first
 * write opens the drive again, read-write, in place of the read-only
 * descriptor.  h_dclose_all (the key wait of a disk prompt, the end of the
 * program) and h_drive_set close it, so the next disk is probed afresh.
 */
#include "drive/drvint.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

dv_disk dv_disks[26];
std::mutex dv_locks[26];
std::atomic<uint32_t> dv_used;

/* ---- what the host layer's calls need of the drives ---- */

/* 1 when ID is the image behind DRIVE (opened as its probe opens it) or behind
   another open drive. */
static int dv_same(int drive, const h_fileid *id)
{
    if (drive >= 0 && drive < 26) {
        dv_hold h(drive);
        (void)dv_open(drive);
    }
    for (int i = 0; i < 26; i++) {
        dv_hold h(i); /* one letter's lock at a time */
        const dv_disk &d = dv_disks[i];
        h_fileid o;
        if (d.fd >= 0 && h_fd_id(d.fd, &o) == 0 && o.dev == id->dev && o.ino == id->ino)
            return 1;
    }
    return 0;
}

/* h_drive_set put another path behind letter I. */
static void dv_forget(int i)
{
    dv_hold h(i);
    dv_close(i);
}

static const h_drive_ops OPS = {dv_forget, h_dclose_all, dv_label, dv_same};
/* registered as this file is linked in: before any drive can be opened */
[[maybe_unused]] static const int registered = (h_drive_ops_set(&OPS), 0);

/* ---- the BPB ---- */

int h_bpb_read(const unsigned char *s, long got, h_bpb *b)
{
    *b = h_bpb{};
    if (got < 0x24)
        return 0;
    b->bps = (int)im_le16(s + 0x0B);
    b->spc = s[0x0D];
    b->reserved = (int)im_le16(s + 0x0E);
    b->fats = s[0x10];
    b->root_entries = (int)im_le16(s + 0x11);
    b->total = (long)im_le16(s + 0x13);
    b->media = s[0x15];
    if (b->total == 0)
        b->total = (long)im_le32(s + 0x20);
    b->fat_sectors = (int)im_le16(s + 0x16);
    if (b->bps != 128 && b->bps != 256 && b->bps != 512 && b->bps != 1024)
        return 0;
    if (b->spc == 0 || (b->spc & (b->spc - 1)) != 0)
        return 0;
    if (b->reserved < 1 || b->fats < 1 || b->fats > 2 || b->fat_sectors <= 0)
        return 0;
    long root = ((long)b->root_entries * 32 + b->bps - 1) / b->bps;
    if (b->total <= (long)b->reserved + (long)b->fats * b->fat_sectors + root)
        return 0;
    return 1;
}

/* ---- the probe ---- */

/* The file behind a probe's im_open: counted reads of drive I, the first
   IM_HEAD bytes read once and kept for the rest of the probe. */
struct probe_io {
    int i, fd;
    uint8_t head[IM_HEAD];
    long got; /* bytes of head read, -1 before the first read */
};

static long probe_read(void *ctx, void *buf, size_t n, uint64_t at)
{
    probe_io *p = static_cast<probe_io *>(ctx);
    if (p->got < 0) {
        p->got = 0;
        while (p->got < (long)IM_HEAD) {
            long r = h_dpread(p->i, p->fd, p->head + p->got, IM_HEAD - (size_t)p->got, (uint64_t)p->got);
            if (r < 0) {
                p->got = -1;
                return -1;
            }
            if (r == 0)
                break;
            p->got += r;
        }
    }
    if (at + n <= (uint64_t)p->got || (at < (uint64_t)p->got && p->got < (long)IM_HEAD)) {
        size_t k = at + n <= (uint64_t)p->got ? n : (size_t)((uint64_t)p->got - at);
        memcpy(buf, p->head + at, k);
        return (long)k;
    }
    if (at >= (uint64_t)p->got && p->got < (long)IM_HEAD)
        return 0; /* the file ends inside the head */
    return h_dpread(p->i, p->fd, buf, n, at);
}

/* The drive's reason for the container layer's WHY. */
static h_dwhy drive_why(const im_why &w)
{
    static const struct {
        int im, hd;
    } same[] = {
        {IM_E_READ, HD_READ},
        {IM_E_FDI_SHORT, HD_FDI_SHORT},
        {IM_E_FDI_HEADER, HD_FDI_HEADER},
        {IM_E_FDI_SIZES, HD_FDI_SIZES},
        {IM_E_FDI_GEOMETRY, HD_FDI_GEOMETRY},
        {IM_E_FDI_MEDIUM, HD_FDI_MEDIUM},
        {IM_E_D88_SHORT, HD_D88_SHORT},
        {IM_E_D88_CUT, HD_D88_CUT},
        {IM_E_D88_DISKS, HD_D88_DISKS},
        {IM_E_D88_TRACK, HD_D88_TRACK},
        {IM_E_D88_SECTOR, HD_D88_SECTOR},
        {IM_E_D88_N, HD_D88_N},
        {IM_E_D88_LENGTH, HD_D88_LENGTH},
        {IM_E_D88_COUNT, HD_D88_COUNT},
        {IM_E_D88_MANY, HD_D88_MANY},
        {IM_E_D88_OVERLAP, HD_D88_OVERLAP},
        {IM_E_D88_MIXED, HD_D88_MIXED},
        {IM_E_D88_DUP, HD_D88_DUP},
        {IM_E_D88_MISSING, HD_D88_MISSING},
        {IM_E_D88_MEDIUM, HD_D88_MEDIUM},
    };
    h_dwhy d{};
    d.code = HD_IMAGE;
    d.im = w.code;
    d.kind = w.kind;
    for (auto s : same)
        if (s.im == w.code)
            d.code = s.hd;
    if (w.code == IM_E_SET) {
        d.code = HD_D88_SET;
        d.n[0] = d.n[1] = w.n[0]; /* the count twice: "1 to N" */
    }
    if (w.code == IM_E_INDEX && w.kind == IM_D88)
        d.code = HD_D88_INDEX;
    if (d.code != HD_READ && d.code != HD_D88_SET)
        memcpy(d.n, w.n, sizeof d.n);
    return d;
}

void dv_layout(int i, const uint8_t *head, long got)
{
    dv_disk &d = dv_disks[i];
    int medium = -1;
    d.linear = 1;
    d.unstored = 0;
    d.base = 0;
    d.sector = 0;
    if (d.im.sec.empty()) {
        /* a device, or a raw file of no medium's size: by byte position */
        for (int m = 0; m < H_MEDIA_KINDS; m++)
            if (H_MEDIA[m].size == d.bytes)
                medium = m;
    } else {
        medium = d.im.medium;
        const long ss = H_MEDIA[medium].sector_size;
        const std::vector<int32_t> &map = d.im.lmap;
        d.base = d.im.sec[(size_t)map[0]].at;
        d.sector = ss;
        d.bytes = (int64_t)map.size() * ss;
        for (size_t s = 0; s < map.size(); s++) {
            const im_sector &x = d.im.sec[(size_t)map[s]];
            d.unstored |= x.hold != IM_STORED;
            d.linear = d.linear && x.hold == IM_STORED && x.at == d.base + s * (uint64_t)ss;
        }
    }
    /* the BPB: in the probe's first bytes when the disk starts the file */
    uint8_t first[DV_BPB_HEAD];
    if (!(d.linear && d.base == 0 && head)) {
        head = first;
        got = dv_io(i, false, first, sizeof first, 0);
    }
    d.has_bpb = h_bpb_read(head, got, &d.b);
    d.m = d.has_bpb || medium < 0 ? nullptr : &H_MEDIA[medium];
}

void dv_close(int i)
{
    dv_disk &d = dv_disks[i];
    if (d.fd >= 0)
        h_close(d.fd);
    d.fd = -1;
    d.rw = 0;
    if (d.fresh || d.rewrite) {
        /* a new image that never got its name is no disk; a rewrite that was
           never put over its original leaves the original as it was */
        dv_new_drop(i);
        d.fresh = d.rewrite = 0;
    }
}

int dv_open(int i)
{
    if (i < 0 || i > 25)
        return 15;
    dv_disk &d = dv_disks[i];
    if (d.fd >= 0)
        return 0;
    dv_used |= 1u << i;
    d.why = h_dwhy{};
    h_dfile f;
    int fd = h_dfile_open(i, 0, &f);
    if (fd < 0)
        return -fd;
    d.protect = d.blk = 0;
    d.im = im_image{};
    d.bytes = f.bytes;
    probe_io p;
    p.i = i;
    p.fd = fd;
    p.got = -1;
    if (!f.block) {
        d.protect = f.protect;
        im_io io{&p, probe_read, nullptr, (uint64_t)f.bytes};
        im_why w{};
        char name[H_PATH_MAX];
        h_drive_file(i, name, nullptr);
        int r = im_open(&io, name, f.disk, &d.im, &w);
        if (r < 0 && !(w.code == IM_E_SIZE && w.kind == IM_RAW)) {
            d.why = drive_why(w);
            h_close(fd);
            return 2; /* no disk this program can use */
        }
        if (r < 0) {
            d.im = im_image{}; /* raw of no medium's size: by its BPB */
        } else if (d.im.medium < 0) {
            im_nogrid_why(&d.im, &w);
            d.why = drive_why(w);
            h_close(fd);
            return 2;
        }
        d.protect |= d.im.protect;
    } else if (f.disk > 1) {
        /* a device holds one disk */
        d.why = h_dwhy{HD_IMAGE, {f.disk, 1, 0, 0}, IM_E_INDEX, IM_RAW};
        h_close(fd);
        return 2;
    } else {
        d.blk = 1;
    }
    d.fd = fd;
    d.rw = 0;
    d.told = 0;
    dv_layout(i, p.got >= 0 ? p.head : nullptr, p.got);
    return 0;
}

/* Drive I open read-write for a write: the read-only descriptor is replaced.
   0 or a DOS error code. */
int dv_writable(int i)
{
    dv_disk &d = dv_disks[i];
    if (d.protect)
        return 0x13;
    if (d.rw)
        return 0;
    h_dfile f;
    int fd = h_dfile_open(i, 1, &f);
    if (fd < 0)
        return -fd;
    h_close(d.fd);
    d.fd = fd;
    d.rw = 1;
    return 0;
}

void h_dclose_all(void)
{
    for (int i = 0; i < 26; i++)
        if (dv_used.load() >> i & 1) {
            dv_hold h(i);
            dv_close(i);
        }
}

/* The name of drive DRIVE's disk in messages into NAME (CAP bytes, CP932):
   its file, and ":N" for a disk of a set; its host path into P. */
static void disk_name(int drive, char *p, char *name, size_t cap)
{
    int disk = 0;
    h_drive_file(drive, p, &disk);
    h_in_text(p, name, cap);
    size_t n = strlen(name);
    if (disk > 0 && n + 8 < cap)
        snprintf(name + n, cap - n, ":%d", disk);
}

int h_dfault(int drive, h_dwhy *w, char *name, size_t cap)
{
    dv_hold h(drive);
    *w = drive >= 0 && drive < 26 ? dv_disks[drive].why : h_dwhy{};
    char p[H_PATH_MAX] = "";
    if (drive >= 0 && drive < 26)
        disk_name(drive, p, name, cap);
    else
        h_in_text(p, name, cap);
    return w->code;
}

int h_drive_why(int drive, char *name, size_t cap)
{
    dv_hold h(drive);
    if (drive < 0 || drive > 25 || dv_disks[drive].fresh)
        return HD_USABLE; /* a new image lies under its temporary name yet */
    int kind = h_drive_kind('A' + drive);
    if (kind != H_DRV_FLOPPY && kind != H_DRV_DIR)
        return HD_USABLE; /* an unset letter, the host file system: the callers' own messages */
    char p[H_PATH_MAX];
    disk_name(drive, p, name, cap);
    if (kind == H_DRV_DIR)
        return HD_IS_DIR;
    /* judged before any open: an open could wait on a FIFO or a terminal */
    switch (h_path_stat(p)) {
    case H_PATH_MISSING:
        return h_dev_path(p) ? HD_NO_DEVICE : HD_MISSING;
    case H_PATH_NOACCESS:
        return HD_NO_ACCESS;
    case H_PATH_REGULAR:
    case H_PATH_BLOCK:
        break;
    default:
        return HD_NOT_DISK;
    }
    if (dv_open(drive) != 0) {
        if (dv_disks[drive].why.code != HD_USABLE)
            return dv_disks[drive].why.code; /* its container refused */
        return (errno == EACCES || errno == EPERM) ? HD_NO_ACCESS : HD_USABLE;
    }
    const dv_disk &d = dv_disks[drive];
    /* a device without a BPB may hold an unformatted disk: that is ERR_NOSPT's */
    if (!d.blk && !d.has_bpb && !d.m)
        return HD_NO_SIZE;
    return HD_USABLE;
}

int h_getdpb(int drive)
{
    int i = drive - 1;
    dv_hold h(i);
    if (dv_open(i) != 0)
        return -1;
    const dv_disk &d = dv_disks[i];
    if (d.has_bpb) {
        const h_bpb &b = d.b;
        long root = ((long)b.root_entries * 32 + b.bps - 1) / b.bps;
        long data = b.total - b.reserved - (long)b.fats * b.fat_sectors - root;
        return (int)(data / b.spc + 1);
    }
    return d.m ? d.m->max_cluster : -1;
}

int h_dbpb(int drive, h_bpb *b)
{
    dv_hold h(drive);
    if (dv_open(drive) != 0 || !dv_disks[drive].has_bpb)
        return 0;
    *b = dv_disks[drive].b;
    return 1;
}

int h_dsecsize(int drive)
{
    dv_hold h(drive);
    if (dv_open(drive) != 0)
        return -1;
    const dv_disk &d = dv_disks[drive];
    if (d.has_bpb)
        return d.b.bps;
    return d.m ? d.m->sector_size : -1;
}

int h_dnotes(int drive, h_dnote *n)
{
    *n = h_dnote{};
    dv_hold h(drive);
    if (drive < 0 || drive > 25 || dv_disks[drive].fd < 0 || dv_disks[drive].told)
        return 0;
    dv_disk &d = dv_disks[drive];
    d.told = 1;
    *n = h_dnote{d.im.notes, d.im.kind, d.im.media_byte, d.im.medium};
    return (int)d.im.notes;
}

int h_dmarked(int drive, h_dmark *m)
{
    dv_hold h(drive);
    if (drive < 0 || drive > 25 || dv_open(drive) != 0)
        return 0;
    const im_image &im = dv_disks[drive].im;
    for (int32_t k : im.lmap) {
        const im_sector &s = im.sec[(size_t)k];
        if (s.deleted || s.status) {
            *m = h_dmark{s.c, s.h, s.r, s.deleted, s.status};
            return 1;
        }
    }
    return 0;
}
