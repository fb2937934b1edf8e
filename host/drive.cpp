/* drive.cpp -- drive letters: floppy images and devices, directory drives, the BPB
 *
 * The table maps A: to Z:.  C: is the host file system.  A letter whose path
 * names a directory is a directory drive; any other path is a floppy: a raw
 * image file (the sectors in logical order) or a block device.  A floppy is
 * opened once per disk (see the drive descriptors below), so a disk changed
 * while a prompt waits is seen at the next probe; it is never created or
 * truncated.
 */
#include "host/hostint.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

int hi_cur_drive = 'C';

static void d_close(int i);

static char drv_path[26][H_PATH_MAX];
static char drv_read[26]; /* 1 once the letter's HXI_DRIVE_x or default is in */

static int slot(int letter)
{
    letter &= ~0x20;
    if (letter < 'A' || letter > 'Z')
        return -1;
    int i = letter - 'A';
    if (!drv_read[i]) {
        drv_read[i] = 1;
        char name[] = "HXI_DRIVE_x";
        name[10] = (char)letter;
        const char *v = getenv(name);
        if (v && strlen(v) < H_PATH_MAX)
            strcpy(drv_path[i], v);
        else if (letter == 'A')
            strcpy(drv_path[i], "/dev/fd0");
        else if (letter == 'B')
            strcpy(drv_path[i], "/dev/fd1");
    }
    return i;
}

const char *hi_drive_path(int letter)
{
    int i = slot(letter);
    return i < 0 ? "" : drv_path[i];
}

int hi_drive_kind(int letter)
{
    int i = slot(letter);
    if (i < 0)
        return HI_DRV_NONE;
    if (i == 'C' - 'A')
        return HI_DRV_HOST;
    if (!drv_path[i][0])
        return HI_DRV_NONE;
    struct stat st;
    if (stat(drv_path[i], &st) == 0 && S_ISDIR(st.st_mode))
        return HI_DRV_DIR;
    return HI_DRV_FLOPPY;
}

/* The home directory that a leading "~" or "~user" of PATH names, as a shell
   expands it, into HOME (CAP bytes); *SKIP is the length of that part.  0 when
   PATH has none, or the user is unknown (the word then stays as it is, as in
   the shell). */
static int tilde_home(const char *path, size_t *skip, char *home, size_t cap)
{
    if (path[0] != '~')
        return 0;
    size_t end = 1;
    while (path[end] && !h_is_sep(path, end))
        end++;
    const char *dir = nullptr;
    if (end == 1) {
        dir = getenv("HOME");
        if (!dir || !*dir) {
            struct passwd *pw = getpwuid(getuid());
            dir = pw ? pw->pw_dir : nullptr;
        }
    } else {
        char user[H_NAME_MAX];
        if (end - 1 >= sizeof user)
            return 0;
        memcpy(user, path + 1, end - 1);
        user[end - 1] = 0;
        struct passwd *pw = getpwnam(user);
        dir = pw ? pw->pw_dir : nullptr;
    }
    if (!dir || strlen(dir) >= cap)
        return 0;
    strcpy(home, dir);
    *skip = end;
    return 1;
}

int h_drive_set(int letter, const char *path)
{
    int i = slot(letter);
    if (i < 0)
        return -1;
    if (!path[0])
        return 0; /* "a:" alone keeps what the table holds */
    /* the shell does not see a '~' after "a:": expand it here */
    char home[H_PATH_MAX];
    size_t skip = 0;
    int tilde = tilde_home(path, &skip, home, sizeof home);
    path += skip;
    char tmp[H_PATH_MAX];
    /* the text after the ':' is a plain host path, never another drive word */
    char word[H_PATH_MAX + 2];
    size_t n = strlen(path);
    if (n + 3 > sizeof word)
        return -1;
    if (((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':') {
        strcpy(word, ".\\");
        memcpy(word + 2, path, n + 1);
    } else {
        memcpy(word, path, n + 1);
    }
    int saved = hi_cur_drive;
    hi_cur_drive = 'C';
    int r = hi_path(word, tmp, sizeof tmp);
    hi_cur_drive = saved;
    if (r < 0)
        return -1;
    if (tilde) {
        /* what follows "~" is "" or begins with a separator: a rooted path now */
        if (!path[0])
            tmp[0] = 0;
        if (strlen(home) + strlen(tmp) >= sizeof home)
            return -1;
        strcat(home, tmp);
        strcpy(tmp, home);
    }
    if (tmp[0] != '/') {
        /* anchor it now: selecting a directory drive later changes the working directory */
        char cwd[H_PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr || strlen(cwd) + strlen(tmp) + 2 > H_PATH_MAX)
            return -1;
        strcat(cwd, "/");
        strcat(cwd, tmp);
        strcpy(tmp, cwd);
    }
    strcpy(drv_path[i], tmp);
    d_close(i); /* another disk now: the next use probes it */
    return 0;
}

int h_setdrive(int letter)
{
    int kind = hi_drive_kind(letter);
    letter &= ~0x20;
    if (kind == HI_DRV_HOST) {
        if (hi_cur_drive != 'C') {
            if (chdir(hi_start_cwd[0] ? hi_start_cwd : ".") != 0)
                return -1;
        } else if (!hi_start_cwd[0] && getcwd(hi_start_cwd, sizeof hi_start_cwd) == nullptr) {
            hi_start_cwd[0] = 0;
        }
        hi_cur_drive = 'C';
        return 0;
    }
    if (kind == HI_DRV_DIR) {
        if (!hi_start_cwd[0] && getcwd(hi_start_cwd, sizeof hi_start_cwd) == nullptr)
            return -1;
        if (chdir(hi_drive_path(letter)) != 0)
            return -1;
        hi_cur_drive = letter;
        return 0;
    }
    return -1;
}

/* ---- the medium ---- */

/* The seven media: image size, highest cluster, sector size, first root
   directory sector and root entries (for disks whose first sector has no BPB). */
struct medium {
    long size;
    int max_cluster, sector_size, root_sector, root_entries;
};
static constexpr medium MEDIA[7] = {
    {1261568, 1222, 1024, 5, 192}, {1228800, 2372, 512, 15, 224}, {1474560, 2848, 512, 19, 224},
    {737280, 714, 512, 7, 112},    {655360, 635, 512, 5, 112},    {368640, 355, 512, 5, 112},
    {256256, 494, 128, 13, 68},
};
static_assert(MEDIA[0].size == 77L * 16 * 1024 && MEDIA[6].size == 77L * 26 * 128);

/* ---- the drive descriptors ----
 *
 * One entry per letter.  The probe that starts work on a disk opens the drive
 * read-only and learns the medium from it once; every transfer and the label
 * search then use that descriptor.  The first write opens the drive again,
 * read-write, in place of the read-only descriptor.  h_dclose_all (the key wait
 * of a disk prompt, the end of the program) and h_drive_set close it, so the
 * next disk is probed afresh. */

struct bpb {
    int bps, spc, reserved, fats, root_entries, fat_sectors;
    long total;
};

struct disk {
    int fd;            /* -1: closed (nothing below is valid) */
    int rw;            /* fd is open read-write */
    int protect;       /* an image file without its owner write bit: writes fail */
    int blk;           /* a block device */
    long size;         /* bytes of the medium, -1 unknown */
    int has_bpb;       /* b holds a plausible BPB of the first sector */
    bpb b;
    const medium *m;   /* the medium by its size, when there is no plausible BPB */
};
static disk disks[26] = {
#define CLOSED {-1, 0, 0, 0, -1, 0, {}, nullptr}
    CLOSED, CLOSED, CLOSED, CLOSED, CLOSED, CLOSED, CLOSED, CLOSED, CLOSED, CLOSED, CLOSED, CLOSED, CLOSED,
    CLOSED, CLOSED, CLOSED, CLOSED, CLOSED, CLOSED, CLOSED, CLOSED, CLOSED, CLOSED, CLOSED, CLOSED, CLOSED,
#undef CLOSED
};
static h_dstat stats[26];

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
    strcpy(p, hi_drive_path(letter));
    hi_fold(p, 1);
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
        if (errno == ENOENT || errno == ENXIO || errno == ENODEV || errno == ENOMEDIUM ||
            errno == ENOTDIR)
            return -2;
        return -12;
    }
    if (fstat(fd, &st) != 0 || !(device ? S_ISBLK(st.st_mode) : S_ISREG(st.st_mode)) ||
        (!device && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)) {
        close(fd);
        return -2;
    }
    stats[i].opens++;
    return fd;
}

/* pread of drive I's descriptor FD, EINTR retried and counted. */
static ssize_t d_pread(int i, int fd, void *buf, size_t n, off_t at)
{
    ssize_t r;
    do
        r = pread(fd, buf, n, at);
    while (r < 0 && errno == EINTR);
    if (r > 0)
        stats[i].read += r;
    return r;
}

static unsigned le16(const unsigned char *p) { return p[0] | (unsigned)p[1] << 8; }
static unsigned long le32(const unsigned char *p) { return le16(p) | (unsigned long)le16(p + 2) << 16; }

/* Read and check the BPB of the first sector; 1 when plausible. */
static int read_bpb(int i, int fd, bpb *b)
{
    unsigned char s[64];
    if (d_pread(i, fd, s, sizeof s, 0) < 0x24)
        return 0;
    b->bps = (int)le16(s + 0x0B);
    b->spc = s[0x0D];
    b->reserved = (int)le16(s + 0x0E);
    b->fats = s[0x10];
    b->root_entries = (int)le16(s + 0x11);
    b->total = (long)le16(s + 0x13);
    if (b->total == 0)
        b->total = (long)le32(s + 0x20);
    b->fat_sectors = (int)le16(s + 0x16);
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

static const medium *by_size(long size)
{
    for (const medium &m : MEDIA)
        if (m.size == size)
            return &m;
    return nullptr;
}

static void d_close(int i)
{
    if (disks[i].fd >= 0)
        close(disks[i].fd);
    disks[i].fd = -1;
    disks[i].rw = 0;
}

/* The probe: open drive I read-only when it is closed and learn its medium.
   0, or a DOS error code when it cannot be opened. */
static int d_open(int i)
{
    if (i < 0 || i > 25)
        return 15;
    disk &d = disks[i];
    if (d.fd >= 0)
        return 0;
    int fd = open_floppy(i, O_RDONLY);
    if (fd < 0)
        return -fd;
    struct stat st;
    d.size = -1;
    d.protect = d.blk = 0;
    if (fstat(fd, &st) == 0) {
        if (S_ISREG(st.st_mode)) {
            d.size = (long)st.st_size;
            /* the owner's write bit is the write-protect tab, also for root */
            d.protect = !(st.st_mode & S_IWUSR);
        } else if (S_ISBLK(st.st_mode)) {
            off_t e = lseek(fd, 0, SEEK_END);
            d.size = e < 0 ? -1 : (long)e;
            d.blk = 1;
        }
    }
    d.fd = fd;
    d.rw = 0;
    d.has_bpb = read_bpb(i, fd, &d.b);
    d.m = d.has_bpb ? nullptr : by_size(d.size);
    return 0;
}

/* Drive I open read-write for a write: the read-only descriptor is replaced.
   A block device is written synchronously, so a sector that fails shows at its
   own write, as DOS's absolute write reported it.  0 or a DOS error code. */
static int d_writable(int i)
{
    disk &d = disks[i];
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
        d_close(i);
}

int h_drive_why(int drive, char *name, size_t cap)
{
    if (drive < 0 || drive > 25)
        return HD_USABLE;
    int kind = hi_drive_kind('A' + drive);
    if (kind != HI_DRV_FLOPPY && kind != HI_DRV_DIR)
        return HD_USABLE; /* an unset letter, the host file system: the callers' own messages */
    char p[H_PATH_MAX];
    strcpy(p, hi_drive_path('A' + drive));
    hi_fold(p, 1);
    h_in_text(p, name, cap);
    if (kind == HI_DRV_DIR)
        return HD_IS_DIR;
    struct stat st;
    if (stat(p, &st) != 0)
        return (errno == ENOENT || errno == ENOTDIR) ? HD_MISSING : HD_NO_ACCESS;
    /* judged before any open: an open could wait on a FIFO or a terminal */
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
        return HD_NOT_DISK;
    if (d_open(drive) != 0)
        return (errno == EACCES || errno == EPERM) ? HD_NO_ACCESS : HD_USABLE;
    const disk &d = disks[drive];
    /* a device without a BPB may hold an unformatted disk: that is ERR_NOSPT's */
    if (!d.blk && !d.has_bpb && !d.m)
        return HD_NO_SIZE;
    return HD_USABLE;
}

int hi_drive_same(int drive, const struct stat &st)
{
    if (drive >= 0 && drive < 26)
        (void)d_open(drive);
    for (int i = 0; i < 26; i++)
        if (disks[i].fd >= 0 && hi_same_fd(st, disks[i].fd))
            return 1;
    return 0;
}

int h_getdpb(int drive)
{
    int i = drive - 1;
    if (d_open(i) != 0)
        return -1;
    const disk &d = disks[i];
    if (d.has_bpb) {
        const bpb &b = d.b;
        long root = ((long)b.root_entries * 32 + b.bps - 1) / b.bps;
        long data = b.total - b.reserved - (long)b.fats * b.fat_sectors - root;
        return (int)(data / b.spc + 1);
    }
    return d.m ? d.m->max_cluster : -1;
}

int h_dsecsize(int drive)
{
    if (d_open(drive) != 0)
        return -1;
    const disk &d = disks[drive];
    if (d.has_bpb)
        return d.b.bps;
    return d.m ? d.m->sector_size : -1;
}

/* DOS error code of a failed sector transfer with errno E: 2 (drive not ready)
   when no medium answers, else 12 (general failure). */
static int dos_code(int e)
{
    return (e == ENOMEDIUM || e == ENXIO) ? 2 : 12;
}

/* One transfer of COUNT units of UNIT bytes at unit SECTOR, reading into BUF
   or (WRITE) writing from it, through the drive's descriptor.  0 or a DOS code. */
static int sector_io(int drive, bool write, void *buf, uint32_t sector, uint32_t count, uint32_t unit)
{
    int fault = h_fault_hit(write ? HF_DWRITE : HF_DREAD);
    if (fault == 3)
        return 0; /* a disk that takes the write and keeps nothing: only a verify sees it */
    if (fault)
        return 12;
    int e = d_open(drive);
    if (e == 0 && write)
        e = d_writable(drive);
    if (e != 0)
        return e;
    disk &d = disks[drive];
    size_t n = (size_t)count * unit;
    off_t at = (off_t)sector * unit;
    ssize_t r;
    if (write) {
        /* A disk has no room past its last sector: a write there must fail, not
           grow the image file. */
        if (d.size < 0 || (uint64_t)at + n > (uint64_t)d.size)
            return 8;
        do
            r = pwrite(d.fd, buf, n, at);
        while (r < 0 && errno == EINTR);
        if (r > 0)
            stats[drive].written += r;
    } else {
        r = d_pread(drive, d.fd, buf, n, at);
    }
    if (r < 0)
        return (write && (errno == EROFS || errno == EPERM)) ? 0x13 : dos_code(errno); /* 0x13: write-protected */
    return (size_t)r == n ? 0 : 8;
}

int h_dread(int drive, void *buf, uint32_t sector, uint32_t count, uint32_t unit)
{
    return sector_io(drive, false, buf, sector, count, unit);
}

int h_dwrite(int drive, const void *buf, uint32_t sector, uint32_t count, uint32_t unit)
{
    return sector_io(drive, true, const_cast<void *>(buf), sector, count, unit);
}

void h_dstat_get(int drive, h_dstat *s)
{
    *s = (drive >= 0 && drive < 26) ? stats[drive] : h_dstat{};
}

void h_dstat_reset(void)
{
    for (h_dstat &s : stats)
        s = h_dstat{};
}

/* ---- the volume label ---- */

int hi_label(int letter, h_find *f)
{
    int i = (letter & ~0x20) - 'A';
    if (d_open(i) != 0)
        return -1;
    const disk &d = disks[i];
    int fd = d.fd;
    long first, entries, bps;
    if (d.has_bpb) {
        bps = d.b.bps;
        first = (long)d.b.reserved + (long)d.b.fats * d.b.fat_sectors;
        entries = d.b.root_entries;
    } else if (d.m) {
        bps = d.m->sector_size;
        first = d.m->root_sector;
        entries = d.m->root_entries;
    } else {
        return -1;
    }
    unsigned char blk[512];
    int found = -1;
    for (long e = 0; e < entries && found < 0;) {
        long want = (entries - e) * 32 < (long)sizeof blk ? (entries - e) * 32 : (long)sizeof blk;
        ssize_t r = d_pread(i, fd, blk, (size_t)want, (off_t)(first * bps + e * 32));
        if (r < 32)
            break;
        int end = 0;
        for (long k = 0; k + 32 <= r; k += 32, e++) {
            const unsigned char *d = blk + k;
            if (d[0] == 0) {
                end = 1; /* no entry was ever used after this one */
                break;
            }
            if (d[0] == 0xE5)
                continue;
            if ((d[11] & 0x08) && d[11] != 0x0F) {
                char name[13];
                size_t n = 0;
                int l8 = 8, l3 = 3;
                while (l8 > 0 && d[l8 - 1] == ' ')
                    l8--;
                while (l3 > 0 && d[8 + l3 - 1] == ' ')
                    l3--;
                for (int i = 0; i < l8; i++)
                    name[n++] = (char)d[i];
                if (n && (unsigned char)name[0] == 0x05)
                    name[0] = (char)0xE5; /* stands for a first byte of 0xE5 */
                if (l3) {
                    name[n++] = '.';
                    for (int i = 0; i < l3; i++)
                        name[n++] = (char)d[8 + i];
                }
                name[n] = 0;
                memcpy(f->name, name, n + 1);
                f->attr = d[11];
                f->time = (uint16_t)le16(d + 0x16);
                f->date = (uint16_t)le16(d + 0x18);
                f->size = 0;
                found = 0;
                break;
            }
        }
        if (end)
            break;
    }
    return found;
}
