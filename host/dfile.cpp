/* dfile.cpp -- the image files and devices behind the floppy drives: their
 * opens, counted reads and writes, the drive counters, new image files beside
 * their paths, and the judgement of a drive path before anything opens it
 *
 * The drive layer above (drive/) keeps the descriptors and knows the
 * containers; these are its system calls.
 */
#include "host/hostint.h"
#include "host/seam.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

/* The drive counters (h_dstat), one set per letter, counted from any thread. */
static struct {
    std::atomic<long> opens;
    std::atomic<long long> read, written;
} stats[26];

void h_dopened(int i) { stats[i].opens.fetch_add(1, std::memory_order_relaxed); }

void h_dstat_get(int drive, h_dstat *s)
{
    *s = h_dstat{};
    if (drive >= 0 && drive < 26)
        *s = h_dstat{stats[drive].opens.load(), stats[drive].read.load(), stats[drive].written.load()};
}

void h_dstat_reset(void)
{
    for (auto &s : stats) {
        s.opens = 0;
        s.read = 0;
        s.written = 0;
    }
}

int h_dfile_open(int i, int write, h_dfile *f)
{
    *f = h_dfile{};
    if (i < 0 || i > 25)
        return -15;
    int letter = 'A' + i;
    int kind = h_drive_kind(letter);
    if (kind == H_DRV_NONE)
        return -2;
    if (kind != H_DRV_FLOPPY)
        return -15; /* the host file system is no disk to read sectors from */
    char p[H_PATH_MAX];
    h_drive_file(i, p, &f->disk);
    /* Anything but a block device is opened without waiting, so a FIFO or a
       terminal put behind the path is refused as no disk, never waited on. */
    struct stat st;
    bool device = stat(p, &st) == 0 && S_ISBLK(st.st_mode);
    int flags = write ? O_RDWR | (device ? O_DSYNC : 0) : O_RDONLY;
    int fd;
    do
        fd = open(p, flags | O_CLOEXEC | (device ? 0 : O_NONBLOCK));
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == EACCES || errno == EROFS || errno == EPERM)
            return write ? -0x13 : -2;
        if (errno == ENOENT || errno == ENXIO || errno == ENODEV || errno == ENOMEDIUM || errno == ENOTDIR)
            return -2;
        return -12;
    }
    if (fstat(fd, &st) != 0 || !(device ? S_ISBLK(st.st_mode) : S_ISREG(st.st_mode)) ||
        (!device && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)) {
        close(fd);
        return -2;
    }
    h_dopened(i);
    f->block = device;
    if (device) {
        off_t e = lseek(fd, 0, SEEK_END);
        f->bytes = e < 0 ? -1 : (int64_t)e;
    } else {
        f->protect = !(st.st_mode & S_IWUSR);
        f->bytes = (int64_t)st.st_size;
    }
    return fd;
}

long h_dpread(int i, int fd, void *buf, size_t n, uint64_t at)
{
    ssize_t r;
    do
        r = pread(fd, buf, n, (off_t)at);
    while (r < 0 && errno == EINTR);
    if (r > 0)
        stats[i].read.fetch_add(r, std::memory_order_relaxed);
    return (long)r;
}

long h_dpwrite(int i, int fd, const void *buf, size_t n, uint64_t at)
{
    ssize_t r;
    do
        r = pwrite(fd, buf, n, (off_t)at);
    while (r < 0 && errno == EINTR);
    if (r > 0)
        stats[i].written.fetch_add(r, std::memory_order_relaxed);
    return (long)r;
}

int h_path_stat(const char *p)
{
    struct stat st;
    if (stat(p, &st) != 0)
        return (errno == ENOENT || errno == ENOTDIR) ? H_PATH_MISSING : H_PATH_NOACCESS;
    if (S_ISREG(st.st_mode))
        return H_PATH_REGULAR;
    if (S_ISBLK(st.st_mode))
        return H_PATH_BLOCK;
    return S_ISDIR(st.st_mode) ? H_PATH_DIR : H_PATH_OTHER;
}

int h_path_absent(const char *p)
{
    struct stat st;
    return lstat(p, &st) != 0 && errno == ENOENT;
}

/* 1 when path P is directory D or lies below it. */
static bool below(const char *p, const char *d)
{
    size_t n = strlen(d);
    return strncmp(p, d, n) == 0 && (p[n] == 0 || p[n] == '/');
}

int h_dev_path(const char *p)
{
    char dir[H_PATH_MAX], real[PATH_MAX];
    hi_dir_part(p, dir);
    const char *at = realpath(dir, real) ? real : p;
    return below(at, "/dev") && !below(at, "/dev/shm");
}

int h_dtemp(const char *p, char *t)
{
    const char *slash = strrchr(p, '/');
    int dl = slash ? (int)(slash - p + 1) : 0;
    if (snprintf(t, H_PATH_MAX, "%.*s.%s.XXXXXX", dl, p, p + dl) >= H_PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = hi_mktemp(t, 0);
    if (fd < 0)
        return -1;
    if (fchmod(fd, hi_new_mode()) != 0) {
        int e = errno;
        close(fd);
        h_dtemp_drop(t);
        errno = e;
        return -1;
    }
    return fd;
}

int h_dtemp_keep(const char *t, const char *p)
{
    if (hi_rename_new(t, p) != 0)
        return -1;
    hi_temp_forget(t);
    return 0;
}

void h_dtemp_drop(const char *t)
{
    unlink(t);
    hi_temp_forget(t);
}

int h_dtemp_for(const char *p, char *t, char *r)
{
    char real[PATH_MAX];
    struct stat st;
    if (!realpath(p, real) || stat(real, &st) != 0)
        return -1;
    if (strlen(real) >= H_PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    strcpy(r, real);
    int fd = h_dtemp(r, t);
    if (fd >= 0 && fchmod(fd, st.st_mode & 07777) != 0) {
        int e = errno;
        close(fd);
        h_dtemp_drop(t);
        errno = e;
        return -1;
    }
    return fd;
}

int h_dtemp_over(int fd, const char *t, const char *r)
{
    if (fsync(fd) != 0 || rename(t, r) != 0)
        return -1;
    hi_temp_forget(t);
    char dir[H_PATH_MAX];
    hi_dir_part(r, dir);
    int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return 0; /* renamed: the name reaches the disk with the directory's next write */
    fsync(dfd);
    close(dfd);
    return 0;
}

int h_fd_id(int fd, h_fileid *id)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    id->dev = (uint64_t)st.st_dev;
    id->ino = (uint64_t)st.st_ino;
    return 0;
}
