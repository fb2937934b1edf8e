/* tmpfile.cpp -- a new file named only once complete, never over another; locks
 *
 * A new archive must never be seen half made: it is written under a hidden
 * temporary name (h_mktemp, which deletes it on every way out the program has)
 * and moved to its name only once its header is on the disk, never over a file
 * that appeared meanwhile.
 */
#include "host/hostint.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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

mode_t hi_new_mode(void)
{
    mode_t mask = umask(0); /* the only way to read it: put it straight back */
    umask(mask);
    return 0666 & ~mask;
}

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
