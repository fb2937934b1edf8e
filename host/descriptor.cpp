/* descriptor.cpp -- the drive descriptors: the probe of a disk, its medium and BPB
 *
 * A floppy is opened once per disk, so a disk changed while a prompt waits is
 * seen at the next probe; an existing image is never truncated.
 *
 * One entry per letter.  The probe that starts work on a disk opens the drive
 * read-only and learns the medium from it once; every transfer and the label
 * search then use that descriptor.  The first write opens the drive again,
 * read-write, in place of the read-only descriptor.  h_dclose_all (the key wait
 * of a disk prompt, the end of the program) and h_drive_set close it, so the
 * next disk is probed afresh.
 */
#include "host/hostint.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

hi_disk hi_disks[26];
h_dwhy hi_whys[26];
static uint32_t maps[26][HI_SECTORS_MAX];                     /* the D88 sector maps of the layouts */
static uint8_t heads[26][HI_SECTORS_MAX][HI_D88_SECTOR_HEAD]; /* and their sector headers */

void hi_dlay_bind(int i)
{
    hi_disks[i].lay.map = maps[i];
    hi_disks[i].lay.heads = heads[i];
}

/* The host path of floppy drive I (0 = A:) into P (H_PATH_MAX bytes) as an open
   of it finds the file: with the case fallback. */
static void floppy_path(int i, char *p)
{
    strcpy(p, hi_drive_path('A' + i));
    hi_fold(p, 1);
}

/* Open floppy drive I (0 = A:) with FLAGS; the descriptor, or minus the DOS
   error code. */
static int open_floppy(int i, int flags)
{
    if (i < 0 || i > 25)
        return -15;
    int letter = 'A' + i;
    int kind = hi_drive_kind(letter);
    if (kind == HI_DRV_NONE)
        return -2;
    if (kind != HI_DRV_FLOPPY)
        return -15; /* the host file system is no disk to read sectors from */
    char p[H_PATH_MAX];
    floppy_path(i, p);
    /* Anything but a block device is opened without waiting, so a FIFO or a
       terminal put behind the path is refused as no disk, never waited on. */
    struct stat st;
    bool device = stat(p, &st) == 0 && S_ISBLK(st.st_mode);
    int fd;
    do
        fd = open(p, flags | O_CLOEXEC | (device ? 0 : O_NONBLOCK));
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == EACCES || errno == EROFS || errno == EPERM)
            return flags != O_RDONLY ? -0x13 : -2;
        if (errno == ENOENT || errno == ENXIO || errno == ENODEV || errno == ENOMEDIUM || errno == ENOTDIR)
            return -2;
        return -12;
    }
    if (fstat(fd, &st) != 0 || !(device ? S_ISBLK(st.st_mode) : S_ISREG(st.st_mode)) ||
        (!device && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)) {
        close(fd);
        return -2;
    }
    hi_dopened(i);
    return fd;
}

int h_bpb_read(const unsigned char *s, long got, h_bpb *b)
{
    *b = h_bpb{};
    if (got < 0x24)
        return 0;
    b->bps = (int)hi_le16(s + 0x0B);
    b->spc = s[0x0D];
    b->reserved = (int)hi_le16(s + 0x0E);
    b->fats = s[0x10];
    b->root_entries = (int)hi_le16(s + 0x11);
    b->total = (long)hi_le16(s + 0x13);
    b->media = s[0x15];
    if (b->total == 0)
        b->total = (long)hi_le32(s + 0x20);
    b->fat_sectors = (int)hi_le16(s + 0x16);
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

/* The medium of the disk in drive I: its BPB (in the first GOT bytes S of the
   file when it is a raw image; GOT -1: read it now), else the medium of the
   container's geometry or the file's size. */
void hi_dmedium(int i, const unsigned char *s, ssize_t got)
{
    hi_disk &d = hi_disks[i];
    unsigned char first[HI_HEAD];
    if (d.lay.kind != HI_RAW || got < 0) {
        s = first;
        got = hi_dio(i, false, first, sizeof first, 0);
    }
    d.has_bpb = h_bpb_read(s, got, &d.b);
    d.m = d.has_bpb || d.lay.medium < 0 ? nullptr : &H_MEDIA[d.lay.medium];
}

void hi_dclose(int i)
{
    hi_disk &d = hi_disks[i];
    if (d.fd >= 0)
        close(d.fd);
    d.fd = -1;
    d.rw = 0;
    if (d.fresh) {
        /* a new image that never got its name is no disk */
        hi_dnew_drop(i);
        d.fresh = 0;
    }
}

/* The probe: open drive I read-only when it is closed and learn its medium.
   0, or a DOS error code when it cannot be opened or its container is refused
   (hi_whys[I] then says why). */
int hi_dopen(int i)
{
    if (i < 0 || i > 25)
        return 15;
    hi_disk &d = hi_disks[i];
    if (d.fd >= 0)
        return 0;
    hi_whys[i] = h_dwhy{};
    int fd = open_floppy(i, O_RDONLY);
    if (fd < 0)
        return -fd;
    struct stat st;
    d.protect = d.blk = 0;
    hi_dlay_bind(i);
    d.lay.kind = HI_RAW;
    d.lay.medium = -1;
    d.lay.protect = 0;
    d.lay.base = 0;
    d.lay.bytes = -1;
    unsigned char first[HI_HEAD];
    ssize_t got = -1;
    if (fstat(fd, &st) == 0) {
        if (S_ISREG(st.st_mode)) {
            /* the owner's write bit is the write-protect tab, also for root */
            d.protect = !(st.st_mode & S_IWUSR);
            got = hi_dpread(i, fd, first, sizeof first, 0);
            if (hi_cont_probe(i, fd, (long)st.st_size, hi_drive_path('A' + i), first, (long)got, &d.lay, &hi_whys[i]) <
                0) {
                close(fd);
                return 2; /* no disk this program can use */
            }
            d.protect |= d.lay.protect;
        } else if (S_ISBLK(st.st_mode)) {
            off_t e = lseek(fd, 0, SEEK_END);
            d.lay.bytes = e < 0 ? -1 : (long)e;
            d.lay.medium = hi_medium_by_size(d.lay.bytes);
            d.blk = 1;
        }
    }
    d.fd = fd;
    d.rw = 0;
    hi_dmedium(i, first, got);
    return 0;
}

/* Drive I open read-write for a write: the read-only descriptor is replaced.
   A block device is written synchronously, so a sector that fails shows at its
   own write, as DOS's absolute write reported it.  0 or a DOS error code. */
int hi_dwritable(int i)
{
    hi_disk &d = hi_disks[i];
    if (d.protect)
        return 0x13;
    if (d.rw)
        return 0;
    int fd = open_floppy(i, O_RDWR | (d.blk ? O_DSYNC : 0));
    if (fd < 0)
        return -fd;
    close(d.fd);
    d.fd = fd;
    d.rw = 1;
    return 0;
}

void h_dclose_all(void)
{
    for (int i = 0; i < 26; i++)
        hi_dclose(i);
}

int h_dfault(int drive, h_dwhy *w, char *name, size_t cap)
{
    *w = drive >= 0 && drive < 26 ? hi_whys[drive] : h_dwhy{};
    char p[H_PATH_MAX] = "";
    if (drive >= 0 && drive < 26)
        floppy_path(drive, p);
    h_in_text(p, name, cap);
    return w->code;
}

int h_drive_why(int drive, char *name, size_t cap)
{
    if (drive < 0 || drive > 25 || hi_disks[drive].fresh)
        return HD_USABLE; /* a new image lies under its temporary name yet */
    int kind = hi_drive_kind('A' + drive);
    if (kind != HI_DRV_FLOPPY && kind != HI_DRV_DIR)
        return HD_USABLE; /* an unset letter, the host file system: the callers' own messages */
    char p[H_PATH_MAX];
    floppy_path(drive, p);
    h_in_text(p, name, cap);
    if (kind == HI_DRV_DIR)
        return HD_IS_DIR;
    struct stat st;
    if (stat(p, &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            return HD_NO_ACCESS;
        return hi_dev_path(p) ? HD_NO_DEVICE : HD_MISSING;
    }
    /* judged before any open: an open could wait on a FIFO or a terminal */
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
        return HD_NOT_DISK;
    if (hi_dopen(drive) != 0) {
        if (hi_whys[drive].code != HD_USABLE)
            return hi_whys[drive].code; /* its container refused */
        return (errno == EACCES || errno == EPERM) ? HD_NO_ACCESS : HD_USABLE;
    }
    const hi_disk &d = hi_disks[drive];
    /* a device without a BPB may hold an unformatted disk: that is ERR_NOSPT's */
    if (!d.blk && !d.has_bpb && !d.m)
        return HD_NO_SIZE;
    return HD_USABLE;
}

int hi_drive_same(int drive, const struct stat &st)
{
    if (drive >= 0 && drive < 26)
        (void)hi_dopen(drive);
    for (int i = 0; i < 26; i++)
        if (hi_disks[i].fd >= 0 && hi_same_fd(st, hi_disks[i].fd))
            return 1;
    return 0;
}

/* 1 when path P is directory D or lies below it. */
static bool below(const char *p, const char *d)
{
    size_t n = strlen(d);
    return strncmp(p, d, n) == 0 && (p[n] == 0 || p[n] == '/');
}

/* 1 when the host path P lies among the device nodes: below /dev, but not in
   /dev/shm, a tmpfs for ordinary files.  The directory is judged as it
   resolves, so "/dev/shm/../fd0" is a device path. */
int hi_dev_path(const char *p)
{
    char dir[H_PATH_MAX], real[PATH_MAX];
    hi_dir_part(p, dir);
    const char *at = realpath(dir, real) ? real : p;
    return below(at, "/dev") && !below(at, "/dev/shm");
}

int h_getdpb(int drive)
{
    int i = drive - 1;
    if (hi_dopen(i) != 0)
        return -1;
    const hi_disk &d = hi_disks[i];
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
    if (hi_dopen(drive) != 0 || !hi_disks[drive].has_bpb)
        return 0;
    *b = hi_disks[drive].b;
    return 1;
}

int h_dsecsize(int drive)
{
    if (hi_dopen(drive) != 0)
        return -1;
    const hi_disk &d = hi_disks[drive];
    if (d.has_bpb)
        return d.b.bps;
    return d.m ? d.m->sector_size : -1;
}
