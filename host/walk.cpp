/* walk.cpp -- collections of files: paths as the system takes them, the
 * walk through directories, the terminal and the cores, a file written whole
 *
 * These calls serve programs that go through many image files at once (the
 * catalogue).  Their paths are host bytes, never converted: a path given on the
 * command line or found by the walk reaches the system as it stands.
 */
#include "host/hostint.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <vector>

int h_path_kind(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return H_KIND_NONE;
    if (S_ISREG(st.st_mode))
        return H_KIND_FILE;
    if (S_ISDIR(st.st_mode))
        return H_KIND_DIR;
    return H_KIND_OTHER;
}

/* Walk directory DIR (host path, no trailing '/' needed); DEPTH bounds the
   nesting so that a loop of bind mounts cannot run for ever. */
static int walk(const std::string &dir, int depth, void (*fn)(void *, const char *, int), void *ctx)
{
    DIR *d = opendir(dir.c_str());
    if (!d) {
        fn(ctx, dir.c_str(), errno ? errno : EIO);
        return -1;
    }
    std::vector<std::string> names;
    errno = 0;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    }
    int rd = errno;
    closedir(d);
    if (rd) {
        fn(ctx, dir.c_str(), rd);
        return -1;
    }
    std::sort(names.begin(), names.end());
    int rc = 0;
    std::string base = dir;
    if (base.empty() || base.back() != '/')
        base += '/';
    for (const std::string &n : names) {
        std::string p = base + n;
        struct stat st, lst;
        if (lstat(p.c_str(), &lst) != 0) {
            fn(ctx, p.c_str(), errno);
            rc = -1;
            continue;
        }
        if (S_ISDIR(lst.st_mode)) {
            if (depth >= 64) {
                fn(ctx, p.c_str(), ELOOP);
                rc = -1;
            } else if (walk(p, depth + 1, fn, ctx) != 0) {
                rc = -1;
            }
            continue;
        }
        /* a link is followed to a file, never into a directory (no loops) */
        if (S_ISLNK(lst.st_mode) && (stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)))
            continue;
        if (S_ISREG(lst.st_mode) || S_ISLNK(lst.st_mode))
            fn(ctx, p.c_str(), 0);
    }
    return rc;
}

int h_walk(const char *dir, void (*fn)(void *ctx, const char *path, int err), void *ctx)
{
    return walk(dir, 0, fn, ctx);
}

int h_isatty(int fd) { return isatty(fd) ? 1 : 0; }

int h_cores(void)
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? (int)n : 1;
}

int h_put_file(const char *path, const void *buf, size_t n)
{
    std::string tmp = path;
    size_t slash = tmp.rfind('/');
    std::string dir = slash == std::string::npos ? std::string(".") : tmp.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? tmp : tmp.substr(slash + 1);
    if (name.empty()) {
        errno = EISDIR;
        return -1;
    }
    tmp = (slash == std::string::npos ? std::string() : dir) + "." + name + "-XXXXXX";
    std::vector<char> t(tmp.begin(), tmp.end());
    t.push_back(0);
    int fd = mkstemp(t.data());
    if (fd < 0)
        return -1;
    int err = 0;
    hi_write_all(fd, buf, n, &err);
    /* the mode of a new file: 0666 less the umask */
    mode_t um = umask(0);
    umask(um);
    if (!err && fchmod(fd, 0666 & ~um) != 0)
        err = errno;
    if (close(fd) != 0 && !err)
        err = errno;
    if (!err && rename(t.data(), path) != 0)
        err = errno;
    if (err) {
        unlink(t.data());
        errno = err;
        return -1;
    }
    return 0;
}
