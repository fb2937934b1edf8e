/* progio.cpp -- host paths as they stand, for the programs beside hxi
 *
 * hxi-convert takes Linux paths from its command line and writes many files
 * from several threads at once, so nothing here goes through the DOS forms or
 * the charset of the drive layer.  Its temporary files share the table of
 * file.cpp with the signal handlers; a lock keeps its threads from filling
 * one slot twice.
 */
#include "host/hostint.h"
#include "host/seam.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Looks up, walks and opens host files, and writes each output through a hidden temporary beside
// its destination. hp_tmp_new creates and registers the temporary, the caller fills the
// descriptor, and hp_tmp_keep then renames it into place or hp_tmp_drop deletes it. Changes to the
// table of temporaries are made with the break signals blocked first and temp_lock taken second.
// Failures come back as negative results, with the reason in errno.
std::mutex temp_lock;

/* The absolute form of host path P into OUT (H_PATH_MAX bytes); 0 or -1. */
int absolute(const char *p, char *out)
{
    if (p[0] == '/') {
        if (strlen(p) >= H_PATH_MAX)
            return errno = ENAMETOOLONG, -1;
        strcpy(out, p);
        return 0;
    }
    char cwd[H_PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        return -1;
    // Symbolic links and ".." stay as they are: unlike with realpath, P need not exist yet.
    int n = snprintf(out, H_PATH_MAX, "%s/%s", cwd, p);
    return n < 0 || n >= H_PATH_MAX ? (errno = ENAMETOOLONG, -1) : 0;
}

/* The signals of h_break_init blocked in this thread while the table of
   temporaries is changed. */
struct Blocked {
    sigset_t old;
    Blocked()
    {
        sigset_t b;
        sigemptyset(&b);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            sigaddset(&b, s);
        pthread_sigmask(SIG_BLOCK, &b, &old);
    }
    // The saved mask comes back rather than a plain unblock, so signals already held by
    // hp_breaks_hold stay held.
    ~Blocked() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
};

// A directory known by device and inode, so that another spelling of its path still matches.
struct Skip {
    dev_t dev;
    ino_t ino;
    bool on;
};

// Calls FN with the path relative to DIR of each regular file at or below REL. An unreadable
// directory makes the result -1, but its siblings are still visited. The names are collected and
// the directory closed before descending, so recursion holds no descriptors open.
int walk(const std::string &dir, const std::string &rel, const Skip &skip, void (*fn)(void *, const char *), void *ctx,
         int depth)
{
    std::string here = rel.empty() ? dir : dir + "/" + rel;
    DIR *d = opendir(here.c_str());
    if (!d)
        return -1;
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error; only errno tells them apart.
    errno = 0;
    while (dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    }
    int err = errno;
    closedir(d);
    // Gives the same order whatever order the file system lists names in.
    std::sort(names.begin(), names.end());
    int r = err ? (errno = err, -1) : 0;
    for (const std::string &n : names) {
        std::string sub = rel.empty() ? n : rel + "/" + n;
        std::string full = dir + "/" + sub;
        struct stat st;
        if (lstat(full.c_str(), &st) != 0)
            continue;
        // lstat does not follow links, so a link to a directory is never entered and cannot make a
        // loop; a link to a regular file is reported below.
        if (S_ISDIR(st.st_mode)) {
            if (skip.on && st.st_dev == skip.dev && st.st_ino == skip.ino)
                continue;
            if (depth < 64 && walk(dir, sub, skip, fn, ctx, depth + 1) != 0)
                r = -1;
        } else if (S_ISREG(st.st_mode) ||
                   (S_ISLNK(st.st_mode) && stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode))) {
            fn(ctx, sub.c_str());
        }
    }
    return r;
}

} // namespace

int hp_kind(const char *path)
{
    struct stat st;
    // Links are followed, so a dangling one counts as missing (0), as does a path that runs
    // through a plain file (ENOTDIR).
    if (stat(path, &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
    return S_ISREG(st.st_mode) ? 1 : S_ISDIR(st.st_mode) ? 2 : 3;
}

int hp_open(const char *path, uint64_t *size)
{
    if (h_fault_hit(HF_OPEN))
        return errno = EIO, -1;
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the check below then
    // refuses it.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int e = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        close(fd);
        return errno = e, -1;
    }
    *size = (uint64_t)st.st_size;
    return fd;
}

int hp_walk(const char *dir, const char *skip, void (*fn)(void *ctx, const char *rel), void *ctx)
{
    std::string d = dir;
    // "out//" becomes "out", while "/" alone stays.
    while (d.size() > 1 && d.back() == '/')
        d.pop_back();
    Skip k{};
    struct stat st;
    if (skip && stat(skip, &st) == 0) {
        k.dev = st.st_dev;
        k.ino = st.st_ino;
        k.on = true;
    }
    return walk(d, "", k, fn, ctx, 0);
}

int hp_mkdirs(const char *path)
{
    std::string p = path;
    // For "/a/b" this makes "/a", then "/a/b"; starting at 1 avoids an empty first part.
    for (size_t i = 1; i <= p.size(); i++) {
        if (i < p.size() && p[i] != '/')
            continue;
        std::string part = p.substr(0, i);
        // EEXIST is no failure, as another thread may have just made the part; the stat at the end
        // decides whether a directory stands there.
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
            return -1;
    }
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 0 : (errno = ENOTDIR, -1);
}

int hp_tmp_new(const char *dest, char *tmp, size_t cap)
{
    if (h_fault_hit(HF_CREATE))
        return errno = EIO, -1;
    char a[H_PATH_MAX], dir[H_PATH_MAX];
    if (absolute(dest, a) != 0)
        return -1;
    hi_dir_part(a, dir);
    const char *base = strrchr(a, '/') + 1;
    // Threads asking within the same second share clock and process number, so only this count
    // tells their names apart.
    static std::atomic<unsigned> serial{0};
    static const char ABC[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int tries = 0; tries < 100; tries++) {
        /* a name of six characters from the clock, the process and a count */
        uint64_t v =
            (uint64_t)time(nullptr) * 2654435761u ^ (uint64_t)getpid() << 20 ^ serial++ * 0x9E3779B97F4A7C15ull;
        char x[7];
        for (int i = 0; i < 6; i++, v /= 62)
            x[i] = ABC[v % 62];
        x[6] = 0;
        char p[H_PATH_MAX];
        // For "/out/a.bin" the name is "/out/.a.bin-" and six characters; sharing the directory
        // lets the later rename stay on one file system.
        int n = snprintf(p, sizeof p, "%s/.%s-%s", strcmp(dir, "/") == 0 ? "" : dir, base, x);
        if (n < 0 || (size_t)n >= sizeof p || (size_t)n >= cap)
            return errno = ENAMETOOLONG, -1;
        /* registered before it exists: a signal handled by another thread at
           any moment finds it in the table */
        Blocked b;
        // Declared after the signal block, so it is released before signals can arrive again: no
        // handler interrupts this thread while it holds the lock.
        std::lock_guard<std::mutex> g(temp_lock);
        int slot = hi_temp_put_at(AT_FDCWD, p, 0);
        if (slot < 0)
            return errno = EMFILE, -1;
        int fd = open(p, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            strcpy(tmp, p);
            return fd;
        }
        int e = errno;
        // The file was not made here, so its name must not stay registered.
        hi_temp_drop(slot);
        // Only a name already taken is worth another try.
        if (e != EEXIST)
            return errno = e, -1;
    }
    return errno = EEXIST, -1;
}

// Affects the calling thread alone and does not nest: one release unblocks the signals however
// often they were held.
void hp_breaks_hold(int hold)
{
    sigset_t b;
    sigemptyset(&b);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&b, s);
    pthread_sigmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &b, nullptr);
}

// Returns -1 when DEST already exists and -2 for other failures; in both cases TMP stays
// registered, for hp_tmp_drop to remove.
int hp_tmp_keep(const char *tmp, const char *dest, int replace)
{
    // Done before the rename, so DEST never appears with the temporary's 0600 mode.
    if (chmod(tmp, hi_new_mode()) != 0)
        return -2;
    int r = replace ? rename(tmp, dest) : hi_rename_new(tmp, dest);
    if (r != 0)
        return errno == EEXIST ? -1 : -2;
    Blocked b;
    std::lock_guard<std::mutex> g(temp_lock);
    // Forgotten only after the rename, so the temporary never exists unregistered.
    hi_temp_forget(tmp);
    return 0;
}

void hp_tmp_drop(const char *tmp)
{
    Blocked b;
    std::lock_guard<std::mutex> g(temp_lock);
    unlink(tmp);
    hi_temp_forget(tmp);
}

int hp_isatty(int fd) { return isatty(fd) == 1; }

int hp_cpus(void)
{
    cpu_set_t set;
    // Counts the processors this thread may run on: limited to 2 of 8, it gives 2, where sysconf
    // would give 8.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? (int)n : 1;
}
