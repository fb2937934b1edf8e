/* tmpfile.cpp -- a new file named only once complete, never over another; locks
 *
 * A new archive must never be seen half made: it is written under a hidden
 * temporary name (h_mktemp, which deletes it on every way out the program has)
 * and moved to its name only once its header is on the disk, never over a file
 * that appeared meanwhile.
 */
#include "host/hostint.h"
#include "host/seam.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

int h_name_new(const char *tmp, const char *path)
{
    char t[H_PATH_MAX], p[H_PATH_MAX], a[H_PATH_MAX];
    if (hi_host(tmp, t, sizeof t, 1) < 0 || hi_host(path, p, sizeof p, 0) < 0)
        return -2;
    /* its name in the table of temporary files, from the path found above: once
       moved, the case fallback would read its directory looking for it */
    int known = hi_anchor(t, a, sizeof a) == 0;
    /* mkstemp made it private; an archive is an ordinary file of the user's */
    if (chmod(t, hi_new_mode()) != 0)
        return -2;
    if (hi_rename_new(t, p) != 0)
        return errno == EEXIST ? -1 : -2;
    if (known)
        hi_temp_forget(a);
    /* the new name is on the disk only once its directory is */
    char dir[H_PATH_MAX];
    hi_dir_part(p, dir);
    int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return -2;
    int r = fsync(dfd);
    close(dfd);
    return r == 0 ? 0 : -2;
}

/* The umask, read once: the program never sets it, and reading it means setting
   it (to 0, and straight back), which a file made meanwhile by another thread
   would see.  Threads that make files at once (operations on different disks,
   hxi-convert's workers) ask for it under a lock, so that no two read it at
   once and one of them keep the 0 the other set. */
static mode_t umask_of_run(void)
{
    static pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
    static mode_t mask;
    static bool known;
    pthread_mutex_lock(&mu);
    if (!known) {
        mask = umask(0);
        umask(mask);
        known = true;
    }
    mode_t m = mask;
    pthread_mutex_unlock(&mu);
    return m;
}

mode_t hi_new_mode(void) { return 0666 & ~umask_of_run(); }

int hi_rename_new(const char *t, const char *p)
{
    int r = renameat2(AT_FDCWD, t, AT_FDCWD, p, RENAME_NOREPLACE);
    if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
        /* a file system without the no-replace rename: link refuses an existing
           name just the same */
        r = link(t, p);
        if (r == 0)
            unlink(t);
    }
    return r;
}

int h_lock(int fd)
{
    int r;
    do
        r = flock(fd, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : -1;
}

/* ---- files written under a temporary name ----
 *
 * A volume file or an extracted file never stands half written under its
 * name: it is made under a hidden name of its own in its target's directory,
 * created new (O_EXCL | O_NOFOLLOW), and renamed over the target only when it
 * is complete.  Until then it is in the table of temporary files, so every
 * failure and interruption deletes it.  The rename replaces the target's
 * directory entry: a symbolic link is replaced, never followed, and a hard
 * link planted there keeps its other names and their content. */

/* Whether new files may be made without a name (O_TMPFILE) and named once
   complete: /proc/self/fd is there to name them through (linkat by the
   descriptor alone needs a capability), and no directory has refused one. */
static std::atomic<int> unnamed_refused{-1}; /* -1 not known yet; set from any thread */
static bool unnamed_ok(void)
{
    if (unnamed_refused.load(std::memory_order_relaxed) < 0)
        unnamed_refused.store(access("/proc/self/fd", X_OK) != 0, std::memory_order_relaxed);
    return unnamed_refused.load(std::memory_order_relaxed) == 0;
}

/* Give the unnamed file FD the name NAME in DIR (never over an existing one:
   EEXIST).  0, or -1 with errno set. */
static int name_unnamed(int fd, int dir, const char *name)
{
    static bool by_fd = true; /* linkat of the descriptor itself is allowed (CAP_DAC_READ_SEARCH) */
    if (by_fd) {
        if (linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0)
            return 0;
        if (errno != ENOENT && errno != EPERM)
            return -1;
        by_fd = false;
    }
    char p[40];
    snprintf(p, sizeof p, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, p, dir, name, AT_SYMLINK_FOLLOW);
}

/* Make the file of O in DIR without a name, with mode MADE: the descriptor, or
   -1 when the file system cannot (the caller makes a named temporary). */
static int out_unnamed(int dir, h_out *o, mode_t made)
{
    int fd;
    do
        fd = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, made);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)
            unnamed_refused.store(1, std::memory_order_relaxed); /* a file system without it: asked no more */
        return -1;
    }
    o->fd = fd;
    o->tmp[0] = 0;
    return fd;
}

/* Begin NAME in directory DIR (O->own says whose DIR is); the descriptor or -1.
   FRESH: the caller has just looked NAME up and found nothing there, so it is
   not asked again (a file that appears after that is replaced by the rename,
   as one that appears while the temporary is written is). */
static int out_begin(int dir, const char *name, h_out *o, int fresh)
{
    o->dir = dir;
    o->slot = -1;
    o->fd = -1;
    if (h_fault_hit(HF_CREATE)) {
        errno = EIO;
        return -1;
    }
    if (strlen(name) >= sizeof o->name) {
        errno = ENAMETOOLONG;
        return -1;
    }
    strcpy(o->name, name);
    /* the target as it stands, a link not followed: a read-only file is refused
       as DOS refused to write one, anything but a file or a link is no file to
       replace; the new file gets the mode the old one had */
    struct stat st;
    mode_t mode = hi_new_mode();
    if (fresh) {
        /* nothing to take a mode from or to refuse */
    } else if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISREG(st.st_mode)) {
            if (!(st.st_mode & S_IWUSR)) {
                errno = EACCES;
                return -1;
            }
            mode = st.st_mode & 0777;
        } else if (!S_ISLNK(st.st_mode)) {
            errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
            return -1;
        }
    } else if (errno != ENOENT) {
        return -1;
    }
    /* no guarded static: the program does without the C++ run-time library;
       atomic, for threads that write files at once */
    static std::atomic<unsigned> serial, pid;
    if (!pid)
        pid = (unsigned)getpid();
    /* made with its mode at once where the umask lets it through unchanged */
    mode_t made = (mode & ~umask_of_run()) == mode ? mode : 0600;
    o->mode = mode;
    if (fresh && unnamed_ok()) {
        int fd = out_unnamed(dir, o, made);
        if (fd >= 0) {
            if (made != mode && fchmod(fd, mode) != 0) {
                int e = errno;
                close(fd);
                o->fd = -1;
                errno = e;
                return -1;
            }
            return fd;
        }
    }
    for (int tries = 0; tries < 100; tries++) {
        unsigned r = pid * 2654435761u ^ (unsigned)time(nullptr) ^ (++serial * 40503u);
        /* ".NAME-XXXXXX", cut to fit a file name: hidden, and ending in no extension B lists */
        snprintf(o->tmp, sizeof o->tmp, ".%.200s-%06x", name, r & 0xFFFFFF);
        /* an interruption between the creation and the entry in the table
           would leave the file behind: it waits for the entry (hi_ends_hold) */
        hi_ends_hold();
        int fd;
        do
            fd = openat(dir, o->tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, made);
        while (fd < 0 && errno == EINTR);
        if (fd >= 0 && (o->slot = hi_temp_put_at(dir, o->tmp, o->own)) < 0) {
            unlinkat(dir, o->tmp, 0);
            close(fd);
            fd = -1;
            errno = EMFILE;
        }
        int e = errno;
        hi_ends_release();
        errno = e;
        if (fd >= 0) {
            if (made != mode && fchmod(fd, mode) != 0) {
                int e = errno;
                close(fd);
                unlinkat(dir, o->tmp, 0);
                hi_temp_drop(o->slot);
                o->slot = -1;
                errno = e;
                return -1;
            }
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

int h_out_creat(const char *path, h_out *o)
{
    o->own = 0;
    o->fd = -1;
    char p[H_PATH_MAX];
    if (hi_host_file(path, p, sizeof p) < 0)
        return -1;
    char dir[H_PATH_MAX];
    hi_dir_part(p, dir);
    const char *base = strrchr(p, '/');
    base = base ? base + 1 : p;
    if (!base[0]) {
        errno = EISDIR;
        return -1;
    }
    int dfd;
    do
        dfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (dfd < 0 && errno == EINTR);
    if (dfd < 0)
        return -1;
    o->own = 1;
    int fd = out_begin(dfd, base, o, 0);
    if (fd < 0) {
        int e = errno;
        close(dfd);
        o->own = 0;
        o->dir = -1;
        errno = e;
        return -1;
    }
    return fd;
}

int h_out_creat_at(int dir, const h_entry *e, h_out *o)
{
    o->own = 0;
    o->fd = -1;
    return out_begin(dir, e->host, o, !e->found);
}

int h_out_attr(h_out *o, int fd, int attr)
{
    struct stat st;
    st.st_mode = o->mode;
    mode_t m = hi_attr_mode(&st, attr);
    if (m == o->mode)
        return 0;
    if (fchmod(fd, m) != 0)
        return -1;
    o->mode = m;
    return 0;
}

/* Release the directory of O when it is O's own. */
static void out_end(h_out *o)
{
    if (o->own && o->dir >= 0)
        close(o->dir);
    o->own = 0;
    o->dir = -1;
}

/* The unnamed file of O linked under a hidden temporary name of its own (in
   the table of temporaries), for a rename over the target that appeared
   after it was looked up.  0, or -1. */
static int unnamed_to_temp(h_out *o)
{
    static unsigned serial;
    for (int tries = 0; tries < 100; tries++) {
        snprintf(o->tmp, sizeof o->tmp, ".%.200s-%06x", o->name, (unsigned)(getpid() ^ ++serial * 40503u) & 0xFFFFFF);
        hi_ends_hold();
        int r = name_unnamed(o->fd, o->dir, o->tmp);
        if (r == 0 && (o->slot = hi_temp_put_at(o->dir, o->tmp, o->own)) < 0) {
            unlinkat(o->dir, o->tmp, 0);
            r = -1;
            errno = EMFILE;
        }
        int e = errno;
        hi_ends_release();
        if (r == 0)
            return 0;
        if (e != EEXIST)
            return -1;
    }
    return -1;
}

int h_out_keep(h_out *o, int sync)
{
    if (o->dir < 0)
        return -1;
    if (o->fd >= 0) {
        /* nothing stood there when it was looked up: named, never over another */
        int r = name_unnamed(o->fd, o->dir, o->name);
        if (r != 0 && errno == EEXIST)
            r = unnamed_to_temp(o); /* one appeared since: replaced, as a rename replaces it */
        else if (r == 0)
            o->fd = -1;
        if (r != 0) {
            int e = errno;
            h_out_drop(o);
            errno = e;
            return -1;
        }
        if (o->fd < 0) {
            hi_dir_learn(o->dir, o->name);
            r = sync && fsync(o->dir) != 0 ? -1 : 0;
            out_end(o);
            return r;
        }
        o->fd = -1;
    }
    int r = renameat(o->dir, o->tmp, o->dir, o->name);
    if (r != 0) {
        int e = errno;
        h_out_drop(o);
        errno = e;
        return -1;
    }
    hi_temp_drop(o->slot);
    o->slot = -1;
    hi_dir_learn(o->dir, o->name);
    if (sync && fsync(o->dir) != 0)
        r = -1;
    out_end(o);
    return r;
}

int h_dir_sync(int dir)
{
    int r;
    do
        r = fsync(dir);
    while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : -1;
}

void h_out_drop(h_out *o)
{
    if (o->dir < 0)
        return;
    o->fd = -1; /* an unnamed file goes with its descriptor */
    if (o->slot >= 0) {
        unlinkat(o->dir, o->tmp, 0);
        hi_temp_drop(o->slot);
        o->slot = -1;
    }
    out_end(o);
}
