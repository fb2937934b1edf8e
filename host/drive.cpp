/* drive.cpp -- drive letters: floppy images and devices, directory drives, the BPB
 *
 * The table maps A: to Z:.  C: is the host file system.  A letter whose path
 * names a directory is a directory drive; any other path is a floppy: an
 * image file in one of three containers (container.cpp) or a block device.  A
 * floppy is opened once per disk (see the drive descriptors below), so a disk
 * changed while a prompt waits is seen at the next probe; an existing one is
 * never truncated.  Command R may make a new image where the path holds none
 * (h_dnew): under a temporary name until the restore has ended well.
 */
#include "host/hostint.h"
#include "host/seam.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>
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

/* PATH with its leading "~" made the home directory into OUT (CAP bytes): the
   home's bytes converted to CP932 text (CONVERT), or as they stand. */
static int home_join(const char *path, char *out, size_t cap, int convert)
{
    char home[H_PATH_MAX], text[H_PATH_MAX];
    size_t skip = 0;
    if (!tilde_home(path, &skip, home, sizeof home)) {
        if (strlen(path) + 1 > cap)
            return -1;
        strcpy(out, path);
        return 0;
    }
    if (!convert)
        strcpy(text, home);
    else if (h_in_text(home, text, sizeof text) < 0)
        return -1;
    if (strlen(text) + strlen(path + skip) + 1 > cap)
        return -1;
    strcpy(out, text);
    strcat(out, path + skip);
    return 1;
}

int h_home_path(const char *path, char *out, size_t cap)
{
    return home_join(path, out, cap, 1);
}

int h_home_typed(const char *path, char *out, size_t cap)
{
    return home_join(path, out, cap, 0);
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
    /* anchored now: selecting a directory drive later changes the working directory */
    if (hi_anchor(tmp, drv_path[i], sizeof drv_path[i]) < 0)
        return -1;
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

int h_getdrive(void) { return hi_cur_drive; }

/* ---- the drive descriptors ----
 *
 * One entry per letter.  The probe that starts work on a disk opens the drive
 * read-only and learns the medium from it once; every transfer and the label
 * search then use that descriptor.  The first write opens the drive again,
 * read-write, in place of the read-only descriptor.  h_dclose_all (the key wait
 * of a disk prompt, the end of the program) and h_drive_set close it, so the
 * next disk is probed afresh. */

struct disk {
    int fd = -1;       /* -1: closed (nothing below but fresh is valid) */
    int rw = 0;        /* fd is open read-write */
    int protect = 0;   /* an image file without its owner write bit, or a write-protected D88 */
    int blk = 0;       /* a block device */
    int has_bpb = 0;   /* b holds a plausible BPB of the first sector */
    h_bpb b{};
    const hi_medium *m = nullptr; /* the medium by the container's geometry or the file's size,
                                     when there is no plausible BPB */
    hi_layout lay{};   /* where each logical sector lies in the file; lay.bytes -1: size unknown */
    int fresh = 0;     /* a new image not yet under its name (new_tmp, new_names) */
};
static disk disks[26];
static uint32_t maps[26][HI_SECTORS_MAX];     /* the D88 sector maps of the layouts */
static uint8_t heads[26][HI_SECTORS_MAX][HI_D88_SECTOR_HEAD]; /* and their sector headers */
static h_dwhy whys[26];                   /* why the last probe or new image failed */
static char new_tmp[26][H_PATH_MAX];      /* a new image's temporary name (registered) */
static char new_names[26][H_PATH_MAX];    /* and the name it gets at h_dkeep */
static h_dstat stats[26];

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

ssize_t hi_dpread(int i, int fd, void *buf, size_t n, off_t at)
{
    ssize_t r;
    do
        r = pread(fd, buf, n, at);
    while (r < 0 && errno == EINTR);
    if (r > 0)
        stats[i].read += r;
    return r;
}

void hi_dwritten(int i, long long n)
{
    stats[i].written += n;
}

/* pwrite of N bytes at AT likewise. */
static ssize_t d_pwrite(int i, int fd, const void *buf, size_t n, off_t at)
{
    ssize_t r;
    do
        r = pwrite(fd, buf, n, at);
    while (r < 0 && errno == EINTR);
    if (r > 0)
        stats[i].written += r;
    return r;
}

/* Bytes of a D88 file region moved in one transfer: two of the largest tracks
   with their sector headers, on the stack of the transfer. */
constexpr size_t REGION_MAX = 2 * 18 * (512 + HI_D88_SECTOR_HEAD) + 1024;

/* Move N bytes at logical byte AT of drive I's disk to (WRITE: from) BUF,
   through its layout: one transfer for raw and FDI.  A D88 keeps a header
   before every sector, so the sectors of a run are moved through the file
   region they lie in, read once (and, to write, patched and written once),
   when that region is small, else one sector at a time.  The bytes moved,
   fewer at the disk's or the file's end, or -1 (errno set). */
static ssize_t d_io(int i, bool write, void *buf, size_t n, uint64_t at)
{
    const disk &d = disks[i];
    const hi_layout &l = d.lay;
    if (l.kind != HI_D88)
        return write ? d_pwrite(i, d.fd, buf, n, (off_t)(at + (uint64_t)l.base))
                     : hi_dpread(i, d.fd, buf, n, (off_t)(at + (uint64_t)l.base));
    uint8_t *p = static_cast<uint8_t *>(buf);
    uint64_t ss = (uint64_t)l.sector, end = (uint64_t)l.bytes;
    if (at >= end)
        return 0;
    size_t want = at + n > end ? (size_t)(end - at) : n;
    uint64_t s0 = at / ss, s1 = (at + want - 1) / ss;
    uint64_t lo = l.map[s0], hi = l.map[s0] + ss;
    for (uint64_t s = s0 + 1; s <= s1; s++) {
        lo = l.map[s] < lo ? l.map[s] : lo;
        hi = l.map[s] + ss > hi ? l.map[s] + ss : hi;
    }
    if (s1 > s0 && hi - lo <= REGION_MAX) {
        uint8_t region[REGION_MAX];
        size_t len = (size_t)(hi - lo);
        /* whole sectors whose headers and data fill the region without a gap (a
           track written whole): the headers are known, nothing need be read */
        bool tiled = write && at % ss == 0 && want % ss == 0 && len + HI_D88_SECTOR_HEAD <= REGION_MAX &&
                     len + HI_D88_SECTOR_HEAD == (s1 - s0 + 1) * (ss + HI_D88_SECTOR_HEAD);
        if (tiled) {
            lo -= HI_D88_SECTOR_HEAD;
            len += HI_D88_SECTOR_HEAD;
            for (uint64_t s = s0; s <= s1; s++)
                memcpy(region + (l.map[s] - HI_D88_SECTOR_HEAD - lo), l.heads[s], HI_D88_SECTOR_HEAD);
        } else {
            ssize_t r = hi_dpread(i, d.fd, region, len, (off_t)lo);
            if (r < 0)
                return -1;
            if ((size_t)r < len)
                return 0; /* the file ends inside: a short transfer */
        }
        for (size_t done = 0; done < want;) {
            uint64_t lb = at + done;
            size_t k = (size_t)(ss - lb % ss);
            if (k > want - done)
                k = want - done;
            uint8_t *q = region + (l.map[lb / ss] - lo) + lb % ss;
            if (write)
                memcpy(q, p + done, k);
            else
                memcpy(p + done, q, k);
            done += k;
        }
        if (write && d_pwrite(i, d.fd, region, len, (off_t)lo) != (ssize_t)len)
            return -1;
        return (ssize_t)want;
    }
    size_t done = 0;
    while (done < want) {
        uint64_t lb = at + done;
        size_t k = (size_t)(ss - lb % ss);
        if (k > want - done)
            k = want - done;
        off_t fo = (off_t)(l.map[lb / ss] + lb % ss);
        ssize_t r = write ? d_pwrite(i, d.fd, p + done, k, fo) : hi_dpread(i, d.fd, p + done, k, fo);
        if (r < 0)
            return -1;
        done += (size_t)r;
        if ((size_t)r < k)
            break;
    }
    return (ssize_t)done;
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
static void d_medium(int i, const unsigned char *s, ssize_t got)
{
    disk &d = disks[i];
    unsigned char first[HI_HEAD];
    if (d.lay.kind != HI_RAW || got < 0) {
        s = first;
        got = d_io(i, false, first, sizeof first, 0);
    }
    d.has_bpb = h_bpb_read(s, got, &d.b);
    d.m = d.has_bpb || d.lay.medium < 0 ? nullptr : &HI_MEDIA[d.lay.medium];
}

static void d_close(int i)
{
    disk &d = disks[i];
    if (d.fd >= 0)
        close(d.fd);
    d.fd = -1;
    d.rw = 0;
    if (d.fresh) {
        /* a new image that never got its name is no disk */
        unlink(new_tmp[i]);
        hi_temp_forget(new_tmp[i]);
        d.fresh = 0;
    }
}

/* The probe: open drive I read-only when it is closed and learn its medium.
   0, or a DOS error code when it cannot be opened or its container is refused
   (whys[I] then says why). */
static int d_open(int i)
{
    if (i < 0 || i > 25)
        return 15;
    disk &d = disks[i];
    if (d.fd >= 0)
        return 0;
    whys[i] = h_dwhy{};
    int fd = open_floppy(i, O_RDONLY);
    if (fd < 0)
        return -fd;
    struct stat st;
    d.protect = d.blk = 0;
    d.lay.map = maps[i];
    d.lay.heads = heads[i];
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
            if (hi_cont_probe(i, fd, (long)st.st_size, hi_drive_path('A' + i), first, (long)got, &d.lay,
                              &whys[i]) < 0) {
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
    d_medium(i, first, got);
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

int h_dfault(int drive, h_dwhy *w, char *name, size_t cap)
{
    *w = drive >= 0 && drive < 26 ? whys[drive] : h_dwhy{};
    char p[H_PATH_MAX] = "";
    if (drive >= 0 && drive < 26)
        floppy_path(drive, p);
    h_in_text(p, name, cap);
    return w->code;
}

static int dev_path(const char *p);

int h_drive_why(int drive, char *name, size_t cap)
{
    if (drive < 0 || drive > 25 || disks[drive].fresh)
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
        return dev_path(p) ? HD_NO_DEVICE : HD_MISSING;
    }
    /* judged before any open: an open could wait on a FIFO or a terminal */
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
        return HD_NOT_DISK;
    if (d_open(drive) != 0) {
        if (whys[drive].code != HD_USABLE)
            return whys[drive].code; /* its container refused */
        return (errno == EACCES || errno == EPERM) ? HD_NO_ACCESS : HD_USABLE;
    }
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

/* ---- new images ---- */

/* 1 when path P is directory D or lies below it. */
static bool below(const char *p, const char *d)
{
    size_t n = strlen(d);
    return strncmp(p, d, n) == 0 && (p[n] == 0 || p[n] == '/');
}

/* 1 when the host path P lies among the device nodes: below /dev, but not in
   /dev/shm, a tmpfs for ordinary files.  The directory is judged as it
   resolves, so "/dev/shm/../fd0" is a device path. */
static int dev_path(const char *p)
{
    char dir[H_PATH_MAX], real[PATH_MAX];
    hi_dir_part(p, dir);
    const char *at = realpath(dir, real) ? real : p;
    return below(at, "/dev") && !below(at, "/dev/shm");
}

/* The host path of floppy drive DRIVE into P when it names no file and a new
   image may be made there: 1, else 0. */
static int absent(int drive, char *p)
{
    if (drive < 0 || drive > 25 || hi_drive_kind('A' + drive) != HI_DRV_FLOPPY)
        return 0;
    /* the name as written: nothing asks before R writes a drive path, so a
       file that differs only in case is someone else's and stays untouched */
    strcpy(p, hi_drive_path('A' + drive));
    struct stat st;
    if (lstat(p, &st) == 0 || errno != ENOENT)
        return 0; /* it exists (or cannot be looked at): the probe says what it is */
    /* a device node that is missing is an absent drive, never a file to make */
    return !dev_path(p);
}

int h_dabsent(int drive)
{
    char p[H_PATH_MAX];
    return absent(drive, p);
}

int h_dnew(int drive, int media)
{
    char p[H_PATH_MAX];
    if (media < 0 || media > 6 || !absent(drive, p))
        return 0;
    disk &d = disks[drive];
    d_close(drive);
    whys[drive] = h_dwhy{};
    int kind = hi_cont_kind(p);
    if (kind == HI_FDI && HI_MEDIA[media].fdi_type == 0) {
        whys[drive].code = HD_FDI_8INCH;
        return -1;
    }
    whys[drive].code = HD_CREATE;
    if (h_fault_hit(HF_CREATE)) {
        whys[drive].n[0] = EIO;
        return -1;
    }
    /* beside it, hidden: ".NAME.XXXXXX" in the same directory, so the rename
       that gives it its name stays on one file system */
    char *t = new_tmp[drive];
    const char *slash = strrchr(p, '/');
    int dl = slash ? (int)(slash - p + 1) : 0;
    if (snprintf(t, H_PATH_MAX, "%.*s.%s.XXXXXX", dl, p, p + dl) >= H_PATH_MAX) {
        whys[drive].n[0] = ENAMETOOLONG;
        return -1;
    }
    int fd = hi_mktemp(t, 0);
    if (fd < 0) {
        whys[drive].n[0] = errno;
        return -1;
    }
    d.lay.map = maps[drive];
    d.lay.heads = heads[drive];
    if (fchmod(fd, hi_new_mode()) != 0 || hi_cont_new(drive, fd, media, kind, &d.lay) < 0) {
        whys[drive].n[0] = errno;
        close(fd);
        unlink(t);
        hi_temp_forget(t);
        return -1;
    }
    whys[drive] = h_dwhy{};
    stats[drive].opens++;
    d.fd = fd;
    d.rw = 1;
    d.protect = d.blk = 0;
    d.fresh = 1;
    strcpy(new_names[drive], p);
    d_medium(drive, nullptr, -1);
    return 1;
}

int h_dkeep(int drive)
{
    if (drive < 0 || drive > 25 || !disks[drive].fresh)
        return 0;
    const char *t = new_tmp[drive];
    if (hi_rename_new(t, new_names[drive]) != 0) {
        whys[drive] = h_dwhy{errno == EEXIST ? HD_APPEARED : HD_CREATE, {errno, 0, 0, 0}};
        d_close(drive); /* deletes the temporary */
        return -1;
    }
    hi_temp_forget(t);
    disks[drive].fresh = 0;
    return 0;
}

int h_getdpb(int drive)
{
    int i = drive - 1;
    if (d_open(i) != 0)
        return -1;
    const disk &d = disks[i];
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
    if (d_open(drive) != 0 || !disks[drive].has_bpb)
        return 0;
    *b = disks[drive].b;
    return 1;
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
    const disk &d = disks[drive];
    size_t n = (size_t)count * unit;
    uint64_t at = (uint64_t)sector * unit;
    /* A disk has no room past its last sector: a write there must fail, not
       grow the image file. */
    if (write && (d.lay.bytes < 0 || at + n > (uint64_t)d.lay.bytes))
        return 8;
    ssize_t r = d_io(drive, write, buf, n, at);
    if (r < 0)
        return (write && (errno == EROFS || errno == EPERM)) ? 0x13 : dos_code(errno); /* 0x13: write-protected */
    return (size_t)r == n ? 0 : 8;
}

/* The result of the last absolute write of each drive: 0x13 when the disk
   refused it as write-protected. */
static int last_write[26];

int h_dread(int drive, void *buf, uint32_t sector, uint32_t count, uint32_t unit)
{
    return sector_io(drive, false, buf, sector, count, unit);
}

int h_dwrite(int drive, const void *buf, uint32_t sector, uint32_t count, uint32_t unit)
{
    int e = sector_io(drive, true, const_cast<void *>(buf), sector, count, unit);
    if (drive >= 0 && drive < 26)
        last_write[drive] = e;
    return e;
}

int h_dprotected(int drive)
{
    return drive >= 0 && drive < 26 && last_write[drive] == 0x13;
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
        ssize_t r = d_io(i, false, blk, (size_t)want, (uint64_t)(first * bps + e * 32));
        if (r < 32)
            break;
        int end = 0;
        for (long k = 0; k + 32 <= r; k += 32, e++) {
            const unsigned char *d = blk + k;
            if (d[0] == 0) {
                end = 1; /* no entry was ever used after this one */
                break;
            }
            /* 0xC0 are no attribute bits: such a byte is no entry, as in the
               fill bytes of a root directory never written (a new image) */
            if (d[0] == 0xE5 || (d[11] & 0xC0))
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
                f->time = (uint16_t)hi_le16(d + 0x16);
                f->date = (uint16_t)hi_le16(d + 0x18);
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
