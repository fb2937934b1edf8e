/* file.cpp -- file handles: open, create, read, write, seek, times, attributes
 *
 * Handles are POSIX descriptors.  Every write is a write(2) of its own, so
 * nothing waits in a buffer when the program ends abruptly.  A full disk shows
 * as a short write, the way DOS reported one.
 */
#include "host/hostint.h"
#include "host/seam.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

/* 1 when the existing file at host path P may not be written: DOS refused to
   write a read-only file, and root would bypass the permission bits. */
static int write_protected(const char *p)
{
    struct stat st;
    return stat(p, &st) == 0 && !(st.st_mode & S_IWUSR);
}

int h_open(const char *path, int mode)
{
    if (h_fault_hit(HF_OPEN)) {
        errno = EIO;
        return -1;
    }
    char p[H_PATH_MAX];
    if (hi_host(path, p, sizeof p, 1) < 0)
        return -1;
    int flags = mode == H_WR ? O_WRONLY : mode == H_RW ? O_RDWR : O_RDONLY;
    if (flags != O_RDONLY && write_protected(p)) {
        errno = EACCES;
        return -1;
    }
    return hi_open_file(p, flags, 1);
}

int hi_open_file(const char *p, int flags, int regular)
{
    /* Opened without waiting, a FIFO or a terminal answers at once, so its type
       is refused before anything could block on it. */
    int fd;
    do
        fd = open(p, flags | O_CLOEXEC | (regular ? O_NONBLOCK : 0));
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        errno = EISDIR;
        return -1; /* DOS never opened a directory as a file */
    }
    if (regular && (!S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

int h_creat(const char *path)
{
    if (h_fault_hit(HF_CREATE)) {
        errno = EIO;
        return -1;
    }
    char p[H_PATH_MAX];
    if (hi_host_file(path, p, sizeof p) < 0)
        return -1;
    if (write_protected(p)) {
        errno = EACCES;
        return -1;
    }
    struct timespec before {};
    int timed = hi_dir_time(p, &before);
    int fd;
    do
        fd = open(p, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0 && timed == 0)
        hi_dir_added(p, &before);
    return fd;
}

/* N bytes from FD into BUF, at its position (AT < 0) or at offset AT, retrying
   partial reads and EINTR: the count read, or -1. */
static long read_all(int fd, void *buf, size_t n, long at)
{
    char *b = static_cast<char *>(buf);
    size_t done = 0;
    while (done < n) {
        ssize_t r = at < 0 ? read(fd, b + done, n - done) : pread(fd, b + done, n - done, (off_t)at + (off_t)done);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (r == 0)
            break;
        done += (size_t)r;
    }
    return (long)done;
}

long h_read(int fd, void *buf, size_t n)
{
    if (h_fault_hit(HF_READ)) {
        errno = EIO;
        return -1;
    }
    return read_all(fd, buf, n, -1);
}

long h_read_at(int fd, void *buf, size_t n, long at)
{
    if (h_fault_hit(HF_SEEK) || h_fault_hit(HF_READ)) {
        errno = EIO;
        return -1;
    }
    return at < 0 ? -1 : read_all(fd, buf, n, at);
}

long h_read_ahead(int fd, void *buf, size_t n, long at) { return at < 0 ? -1 : read_all(fd, buf, n, at); }

int h_seek_taken(void)
{
    if (h_fault_hit(HF_SEEK)) {
        errno = EIO;
        return -1;
    }
    return 0;
}

int h_read_served(void)
{
    if (h_fault_hit(HF_READ)) {
        errno = EIO;
        return -1;
    }
    return 0;
}

int h_read_taken(void) { return h_seek_taken() < 0 || h_read_served() < 0 ? -1 : 0; }

int h_file_open(const char *path, int write)
{
    if (write && write_protected(path)) {
        errno = EACCES;
        return -1;
    }
    return hi_open_file(path, write ? O_RDWR : O_RDONLY, 1);
}

long h_pread(int fd, void *buf, size_t n, uint64_t at)
{
    if (at > (uint64_t)LONG_MAX) {
        errno = EINVAL;
        return -1;
    }
    return read_all(fd, buf, n, (long)at);
}

long h_pwrite(int fd, const void *buf, size_t n, uint64_t at)
{
    const char *b = static_cast<const char *>(buf);
    size_t done = 0;
    while (done < n) {
        ssize_t w = pwrite(fd, b + done, n - done, (off_t)(at + done));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            if (w == 0)
                errno = EIO;
            return -1;
        }
        done += (size_t)w;
    }
    return (long)n;
}

int h_file_stat(int fd, uint64_t *size, int *readonly, int64_t *mtime)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    *size = st.st_size > 0 ? (uint64_t)st.st_size : 0;
    *readonly = !(st.st_mode & S_IWUSR);
    *mtime = (int64_t)st.st_mtime;
    return 0;
}

long h_write(int fd, const void *buf, size_t n)
{
    int f = h_fault_hit(HF_WRITE);
    if (f == 2)
        return 0; /* the disk is full */
    if (f == 4) {
        int e = 0;
        hi_write_all(fd, buf, n / 2, &e);
        raise(SIGKILL); /* killed in the middle of the write */
    }
    if (f) {
        errno = EIO;
        return -1;
    }
    int err = 0;
    size_t w = hi_write_all(fd, buf, n, &err);
    if (w == n)
        return (long)n;
    if (err == ENOSPC || err == EDQUOT || err == EFBIG)
        return (long)w;
    return -1;
}

long h_seek(int fd, long off, int whence)
{
    if (h_fault_hit(HF_SEEK)) {
        errno = EIO;
        return -1;
    }
    int w = whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : SEEK_SET;
    off_t r = lseek(fd, (off_t)off, w);
    return r < 0 ? -1 : (long)r;
}

int h_close(int fd) { return close(fd) == 0 ? 0 : -1; }

int h_dup(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 0); }

int h_commit(int fd)
{
    if (h_fault_hit(HF_SYNC)) {
        errno = EIO;
        return -1;
    }
    return fsync(fd) == 0 ? 0 : -1;
}

int h_unlink(const char *path)
{
    char p[H_PATH_MAX];
    if (hi_host(path, p, sizeof p, 1) < 0)
        return -1;
    char a[H_PATH_MAX];
    if (hi_anchor(p, a, sizeof a) == 0)
        hi_temp_forget(a);
    return unlink(p) == 0 ? 0 : -1;
}

/* ---- temporary files ----
 *
 * The table is read by the signal handlers, so an entry holds its host path in
 * a fixed buffer, is filled before it is marked used, and is deleted with
 * unlink alone.  Paths are kept absolute: selecting a directory drive changes
 * the working directory.  Threads that write files at once (operations on
 * different disks) take an entry by a lock-free exchange on its mark, which
 * the handlers may read. */

constexpr int TEMP_MAX =
    8; /* temporary files alive at once: C's work file, an archive, an image, a file being written */
static char temp_path[TEMP_MAX][H_PATH_MAX];
static int temp_dir[TEMP_MAX];             /* the directory a name is relative to; AT_FDCWD for an absolute path */
static int temp_own[TEMP_MAX];             /* temp_dir is the entry's own, closed with it */
enum { TEMP_FREE, TEMP_USED, TEMP_TAKEN }; /* TAKEN: being filled by the thread that took it */
static std::atomic<int> temp_used[TEMP_MAX];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handlers read the marks");

/* Host form of PATH in OUT, made absolute; 0 or -1.  LAST as for hi_host. */
static int abs_host(const char *path, char *out, size_t cap, int last)
{
    char p[H_PATH_MAX];
    if (hi_host(path, p, sizeof p, last) < 0)
        return -1;
    return hi_anchor(p, out, cap);
}

int hi_temp_put_at(int dir, const char *name, int own)
{
    for (int i = 0; i < TEMP_MAX; i++) {
        int free = TEMP_FREE;
        if (temp_used[i].compare_exchange_strong(free, TEMP_TAKEN)) {
            strcpy(temp_path[i], name);
            temp_dir[i] = dir;
            temp_own[i] = own;
            temp_used[i] = TEMP_USED;
            return i;
        }
    }
    return -1;
}

void hi_temp_drop(int slot)
{
    if (slot >= 0 && slot < TEMP_MAX)
        temp_used[slot] = TEMP_FREE;
}

/* Register host path P; 0, or -1 when the table is full. */
static int temp_put(const char *p) { return hi_temp_put_at(AT_FDCWD, p, 0) < 0 ? -1 : 0; }

int h_temp_add(const char *path)
{
    char p[H_PATH_MAX];
    if (abs_host(path, p, sizeof p, 1) < 0)
        return -1;
    return temp_put(p);
}

void h_temp_forget(const char *path)
{
    char p[H_PATH_MAX];
    if (abs_host(path, p, sizeof p, 1) < 0)
        return;
    hi_temp_forget(p);
}

void hi_temp_forget(const char *p)
{
    for (int i = 0; i < TEMP_MAX; i++)
        if (temp_used[i] == TEMP_USED && temp_dir[i] == AT_FDCWD && strcmp(temp_path[i], p) == 0)
            temp_used[i] = TEMP_FREE;
}

void hi_temp_clean(void)
{
    for (int i = 0; i < TEMP_MAX; i++) {
        if (temp_used[i] == TEMP_USED) {
            unlinkat(temp_dir[i], temp_path[i], 0);
            if (temp_own[i])
                close(temp_dir[i]);
            temp_used[i] = TEMP_FREE;
        }
    }
}

int h_mktemp(char *path, size_t suffix)
{
    constexpr size_t XS = 6; /* the "XXXXXX" that mkstemps replaces */
    size_t n = strlen(path);
    if (n < XS + suffix || strncmp(path + n - suffix - XS, "XXXXXX", XS) != 0) {
        errno = EINVAL;
        return -1;
    }
    if (h_fault_hit(HF_CREATE)) {
        errno = EIO;
        return -1;
    }
    char p[H_PATH_MAX];
    if (abs_host(path, p, sizeof p, 0) < 0)
        return -1;
    int fd = hi_mktemp(p, suffix);
    if (fd < 0)
        return -1;
    /* the replaced characters are ASCII, so they stand at the same place from
       the end in the CP932 name */
    size_t pn = strlen(p);
    memcpy(path + n - suffix - XS, p + pn - suffix - XS, XS);
    return fd;
}

int hi_mktemp(char *p, size_t suffix)
{
    /* no signal between the create and the registration: the file would stay */
    sigset_t block, old;
    sigemptyset(&block);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&block, sig);
    sigprocmask(SIG_BLOCK, &block, &old);
    int fd = mkostemps(p, (int)suffix, O_CLOEXEC); /* mode 0600 */
    if (fd >= 0 && temp_put(p) < 0) {
        unlink(p);
        close(fd);
        fd = -1;
        errno = EMFILE;
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return fd;
}

/* ---- files in use ---- */

int hi_same_fd(const struct stat &st, int fd)
{
    struct stat o;
    return fd >= 0 && fstat(fd, &o) == 0 && o.st_dev == st.st_dev && o.st_ino == st.st_ino;
}

int h_in_use(const char *path, int drive, int src)
{
    char p[H_PATH_MAX];
    struct stat st;
    if (hi_host(path, p, sizeof p, 1) < 0 || stat(p, &st) != 0)
        return 0;
    if (hi_drive_same(drive, st))
        return 1;
    return hi_same_fd(st, src) ? 2 : 0;
}

int h_mkdir(const char *path)
{
    char p[H_PATH_MAX];
    if (hi_host(path, p, sizeof p, 0) < 0)
        return -1;
    size_t n = strlen(p);
    while (n > 1 && p[n - 1] == '/')
        p[--n] = 0;
    return mkdir(p, 0777) == 0 ? 0 : -1;
}

/* The C library's local time conversions read and set its time zone state:
   threads that date files at once (operations on different disks) take
   turns. */
static pthread_mutex_t tz_mu = PTHREAD_MUTEX_INITIALIZER;

/* localtime_r of T into TM under tz_mu: false when it fails. */
static bool local_of(time_t t, struct tm *tm)
{
    pthread_mutex_lock(&tz_mu);
    bool ok = localtime_r(&t, tm) != nullptr;
    pthread_mutex_unlock(&tz_mu);
    return ok;
}

void hi_dos_time(time_t t, uint16_t *time, uint16_t *date)
{
    struct tm tm;
    if (!local_of(t, &tm) || tm.tm_year < 80) {
        *time = 0;
        *date = (1 << 5) | 1;
        return;
    }
    if (tm.tm_year > 207) {
        /* the last moment a DOS date word can hold */
        *time = (uint16_t)((23 << 11) | (59 << 5) | 29);
        *date = (uint16_t)((127 << 9) | (12 << 5) | 31);
        return;
    }
    *time = (uint16_t)((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    *date = (uint16_t)(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

void h_now(uint16_t *time, uint16_t *date) { hi_dos_time(::time(nullptr), time, date); }

int h_getftime(int fd, uint16_t *time, uint16_t *date)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    hi_dos_time(st.st_mtime, time, date);
    return 0;
}

/* Days of MONTH (1..12) of YEAR. */
static int month_days(int year, int month)
{
    static const int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : DAYS[month - 1];
}

void h_dos_clamp(uint16_t *time, uint16_t *date)
{
    int year = (*date >> 9) + 1980;
    int month = (*date >> 5) & 15;
    month = month < 1 ? 1 : month > 12 ? 12 : month;
    int day = *date & 31;
    day = day < 1 ? 1 : day > month_days(year, month) ? month_days(year, month) : day;
    int hour = *time >> 11, min = (*time >> 5) & 63, sec2 = *time & 31;
    hour = hour > 23 ? 23 : hour;
    min = min > 59 ? 59 : min;
    sec2 = sec2 > 29 ? 29 : sec2;
    *time = (uint16_t)(hour << 11 | min << 5 | sec2);
    *date = (uint16_t)((year - 1980) << 9 | month << 5 | day);
}

long long h_dos_unix(uint16_t time, uint16_t date)
{
    /* A field out of range takes its nearest valid value, rather than mktime
       carrying it into the next month or year. */
    h_dos_clamp(&time, &date);
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = (date >> 9) + 80;
    tm.tm_mon = ((date >> 5) & 15) - 1;
    tm.tm_mday = date & 31;
    tm.tm_hour = time >> 11;
    tm.tm_min = (time >> 5) & 63;
    tm.tm_sec = (time & 31) * 2;
    tm.tm_isdst = -1;
    pthread_mutex_lock(&tz_mu);
    time_t t = mktime(&tm);
    pthread_mutex_unlock(&tz_mu);
    return (long long)t;
}

int h_setftime(int fd, uint16_t time, uint16_t date)
{
    time_t t = (time_t)h_dos_unix(time, date);
    if (t == (time_t)-1)
        return -1;
    struct timespec ts[2];
    ts[0].tv_sec = 0;
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_sec = t;
    ts[1].tv_nsec = 0;
    return futimens(fd, ts) == 0 ? 0 : -1;
}

int h_setftime_old(int fd)
{
    /* the epoch: before 1980 in every time zone, so older than any DOS time */
    struct timespec ts[2];
    ts[0].tv_sec = 0;
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_sec = 0;
    ts[1].tv_nsec = 0;
    return futimens(fd, ts) == 0 ? 0 : -1;
}

int hi_before_dos(time_t t)
{
    struct tm tm;
    return local_of(t, &tm) && tm.tm_year < 80;
}

int h_chmod(const char *path, int attr)
{
    char p[H_PATH_MAX];
    if (hi_host(path, p, sizeof p, 1) < 0)
        return -1;
    struct stat st;
    if (stat(p, &st) != 0)
        return -1;
    return chmod(p, hi_attr_mode(&st, attr)) == 0 ? 0 : -1;
}

mode_t hi_attr_mode(const struct stat *st, int attr)
{
    mode_t m = st->st_mode & 07777;
    if (attr & 0x01)
        m &= ~(mode_t)0222;
    else
        m |= S_IWUSR;
    return m;
}

int h_fsetattr(int fd, int attr)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    return fchmod(fd, hi_attr_mode(&st, attr)) == 0 ? 0 : -1;
}
