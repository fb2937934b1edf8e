/* dirfd.cpp -- files and directories below a directory descriptor, for names from inside an image
 *
 * Extraction builds a tree out of names that an image supplies.  Every call
 * here works relative to a directory the caller opened and takes one name
 * component, so no path text is ever put together from image bytes, and
 * O_NOFOLLOW keeps a symbolic link planted below the destination from leading
 * anywhere else.  As elsewhere in the layer, a name missing as written is
 * found in another case, and that entry is the one used.
 */
#include "host/hostint.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

int h_host_name(const char *name, char *out, size_t cap)
{
    size_t n = strlen(name), o = 0;
    if (!h_conv) {
        if (n + 1 > cap)
            return -1;
        memcpy(out, name, n + 1);
        return 0;
    }
    for (size_t i = 0; i < n;) {
        unsigned c = (unsigned char)name[i];
        size_t k = hi_lead(c) && i + 1 < n ? 2 : 1;
        char u[8];
        int r = -1;
        if (c < 0x80) {
            u[0] = (char)c;
            r = 1;
        } else {
            r = hi_to_utf8(name + i, k, u, sizeof u);
            if (r < 0)
                k = 1; /* the trail byte gets a chance of its own */
        }
        if (r < 0) {
            u[0] = '_';
            r = 1;
        }
        if (o + (size_t)r + 1 > cap)
            return -1;
        memcpy(out + o, u, (size_t)r);
        o += (size_t)r;
        i += k;
    }
    out[o] = 0;
    return 0;
}

/* Host form of the typed path TYPED in P (H_PATH_MAX bytes), case fallback
   included; 0 or -1. */
static int udir_path(const char *typed, char *p)
{
    if (hi_path_typed(typed, p, H_PATH_MAX) < 0)
        return -1;
    hi_fold(p, 1);
    return 0;
}

int h_udir_is(const char *typed)
{
    char p[H_PATH_MAX];
    struct stat st;
    return udir_path(typed, p) == 0 && stat(p, &st) == 0 && S_ISDIR(st.st_mode);
}

int h_udir_make(const char *typed)
{
    char p[H_PATH_MAX];
    if (udir_path(typed, p) < 0)
        return -1;
    size_t n = strlen(p);
    while (n > 1 && p[n - 1] == '/')
        p[--n] = 0;
    /* each level from the top: one that exists must be a directory */
    for (size_t i = 1; i <= n; i++) {
        if (p[i] != '/' && p[i] != 0)
            continue;
        char c = p[i];
        p[i] = 0;
        struct stat st;
        int ok = mkdir(p, 0777) == 0 || (errno == EEXIST && stat(p, &st) == 0 && S_ISDIR(st.st_mode));
        p[i] = c;
        if (!ok)
            return -1;
    }
    return 0;
}

int h_udir_open(const char *typed)
{
    char p[H_PATH_MAX];
    if (udir_path(typed, p) < 0)
        return -1;
    int fd;
    do
        fd = open(p, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

/* The names of the directory that case_find read last, kept so that a run
   looking up many names in one directory (an extraction, K of many members)
   reads it once, not once per name: the names one after another, each with
   its zero, and the key of each (its bytes with a-z as A-Z: names equal
   without regard to case have equal keys), as read and as this run has given
   entries there since (hi_dir_learn).  They hold while the directory's
   identity and modification time are those they were taken at, and only
   when they fit; otherwise every look-up reads the directory.  They are
   shared by every thread, and used only under dnames_mu. */
namespace {
constexpr int DN_MAX = 4096;
struct DirNames {
    bool valid;
    int fd;
    dev_t dev;
    ino_t ino;
    struct timespec mtime;
    bool ours; /* this run has given an entry there since mtime was taken */
    size_t used;
    int n;
    uint32_t key[DN_MAX];
    uint32_t at[DN_MAX];
    char names[64 * 1024];
};
DirNames dnames;
pthread_mutex_t dnames_mu = PTHREAD_MUTEX_INITIALIZER;

/* dnames_mu held for a scope. */
struct DnLock {
    DnLock() { pthread_mutex_lock(&dnames_mu); }
    ~DnLock() { pthread_mutex_unlock(&dnames_mu); }
    DnLock(const DnLock &) = delete;
    DnLock &operator=(const DnLock &) = delete;
};

uint32_t name_key(const char *p)
{
    uint32_t h = 2166136261u;
    for (; *p; p++) {
        unsigned c = (unsigned char)*p;
        h = (h ^ (c >= 'a' && c <= 'z' ? c - 0x20 : c)) * 16777619u;
    }
    return h;
}

bool dnames_is(int dir, const struct stat &ds)
{
    return dnames.valid && dnames.fd == dir && dnames.dev == ds.st_dev && dnames.ino == ds.st_ino &&
           dnames.mtime.tv_sec == ds.st_mtim.tv_sec && dnames.mtime.tv_nsec == ds.st_mtim.tv_nsec;
}

void dnames_take(int dir, const struct stat &ds)
{
    dnames.fd = dir;
    dnames.dev = ds.st_dev;
    dnames.ino = ds.st_ino;
    dnames.mtime = ds.st_mtim;
    dnames.ours = false;
}

/* NAME kept; false (and the names given up) when it does not fit. */
bool dnames_add(const char *name)
{
    size_t n = strlen(name) + 1;
    if (dnames.n == DN_MAX || dnames.used + n > sizeof dnames.names) {
        dnames.valid = false;
        return false;
    }
    memcpy(dnames.names + dnames.used, name, n);
    dnames.key[dnames.n] = name_key(name);
    dnames.at[dnames.n++] = (uint32_t)dnames.used;
    dnames.used += n;
    return true;
}

/* CAND as the better match for NAME (N bytes) in BEST: equal to it without
   regard to case, and first in byte order. */
void best_of(const char *cand, const char *name, size_t n, char *best)
{
    if (strlen(cand) == n && hi_same_name(cand, name) && (!best[0] || strcmp(cand, best) < 0))
        memcpy(best, cand, n + 1);
}
} // namespace

void hi_dir_learn(int dir, const char *name)
{
    DnLock lock;
    if (!dnames.valid || dnames.fd != dir)
        return;
    /* the directory changed by this run's own entry: the names hold with it,
       and the modification time it gave is taken at the next look-up */
    if (dnames_add(name))
        dnames.ours = true;
}

/* The first name (byte order) of directory DIR equal to NAME without regard to
   case, into BEST (H_NAME_MAX bytes); 0, or -1 when there is none.  Read with
   getdents64 into a buffer of its own: a whole DIR stream costs more calls; the
   names are kept for the next look-up in the same directory (dnames). */
/* DIR's fstat into DS (KNOWN: it succeeded), and true when the kept names are
   DIR's as it stands.  dnames_mu held. */
static bool dnames_hold(int dir, struct stat *ds, bool *known)
{
    *known = fstat(dir, ds) == 0;
    if (*known && dnames.valid && dnames.ours && dnames.fd == dir && dnames.dev == ds->st_dev &&
        dnames.ino == ds->st_ino)
        dnames_take(dir, *ds); /* the change since the names were taken was this run's own */
    return *known && dnames_is(dir, *ds);
}

/* The kept names' best match for NAME (N bytes) into BEST ("" for none). dnames_mu held. */
static void dnames_find(const char *name, size_t n, char *best)
{
    best[0] = 0;
    uint32_t k = name_key(name);
    for (int i = 0; i < dnames.n; i++)
        if (dnames.key[i] == k)
            best_of(dnames.names + dnames.at[i], name, n, best);
}

/* 1 when the kept names are DIR's as it stands and none of them is NAME in any
   case: NAME is not there, nothing to look up.  0 when that is not known. */
static int case_none(int dir, const char *name)
{
    DnLock lock;
    if (!dnames.valid || dnames.fd != dir)
        return 0;
    struct stat ds;
    bool known;
    if (!dnames_hold(dir, &ds, &known))
        return 0;
    char best[H_NAME_MAX];
    dnames_find(name, strlen(name), best);
    return !best[0];
}

static int case_find(int dir, const char *name, char *best)
{
    DnLock lock;
    best[0] = 0;
    size_t n = strlen(name);
    struct stat ds;
    bool known;
    if (dnames_hold(dir, &ds, &known)) {
        dnames_find(name, n, best);
        return best[0] ? 0 : -1;
    }
    int d2 = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d2 < 0)
        return -1;
    dnames.valid = known;
    dnames.used = 0;
    dnames.n = 0;
    alignas(dirent64) char buf[8192];
    ssize_t got;
    while ((got = getdents64(d2, buf, sizeof buf)) > 0) {
        for (ssize_t at = 0; at < got;) {
            const dirent64 *de = reinterpret_cast<const dirent64 *>(buf + at);
            at += de->d_reclen;
            best_of(de->d_name, name, n, best);
            if (dnames.valid)
                dnames_add(de->d_name);
        }
    }
    close(d2);
    if (got < 0)
        dnames.valid = false;
    if (dnames.valid)
        dnames_take(dir, ds);
    return best[0] ? 0 : -1;
}

int h_lookup_at(int dir, const char *name, h_entry *e, int any_case)
{
    memset(e, 0, sizeof *e);
    if (h_host_name(name, e->host, sizeof e->host) < 0 || !e->host[0])
        return -1;
    /* a name that the directory's kept names, still current, have in no case is
       not there: no look-up of it (K and X of many files into one directory) */
    if (any_case && case_none(dir, e->host))
        return 0;
    struct stat st;
    if (fstatat(dir, e->host, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        char best[H_NAME_MAX];
        if (!any_case || errno != ENOENT || case_find(dir, e->host, best) != 0)
            return 0;
        if (fstatat(dir, best, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return 0;
        strcpy(e->host, best);
    }
    e->found = 1;
    e->attr = hi_attr(&st, e->host);
    hi_dos_time(st.st_mtime, &e->time, &e->date);
    e->old = (uint8_t)hi_before_dos(st.st_mtime);
    return 0;
}

int h_subdir_at(int dir, const h_entry *e)
{
    if (!e->found) {
        if (mkdirat(dir, e->host, 0777) == 0)
            hi_dir_learn(dir, e->host);
        else if (errno != EEXIST)
            return -1;
    }
    int fd;
    do
        fd = openat(dir, e->host, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int h_in_use_at(int dir, const h_entry *e, int src)
{
    struct stat st;
    if (!e->found || fstatat(dir, e->host, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    if (hi_drive_same(-1, st))
        return 1;
    return hi_same_fd(st, src) ? 2 : 0;
}
