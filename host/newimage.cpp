/* newimage.cpp -- new images: command R onto a drive path that holds no file
 *
 * h_dnew makes the image under a hidden temporary name beside its path, and
 * h_dkeep gives it its name once the restore has ended well; a new image that
 * never got its name is deleted when its descriptor closes.
 */
#include "host/hostint.h"
#include "host/seam.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

static char new_tmp[26][H_PATH_MAX];   /* a new image's temporary name (registered) */
static char new_names[26][H_PATH_MAX]; /* and the name it gets at h_dkeep */

void hi_dnew_drop(int i)
{
    unlink(new_tmp[i]);
    hi_temp_forget(new_tmp[i]);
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
    return !hi_dev_path(p);
}

int h_dabsent(int drive)
{
    char p[H_PATH_MAX];
    return absent(drive, p);
}

int h_dnew(int drive, int media)
{
    char p[H_PATH_MAX];
    if (media < 0 || media >= H_MEDIA_KINDS || !absent(drive, p))
        return 0;
    hi_disk &d = hi_disks[drive];
    hi_dclose(drive);
    hi_whys[drive] = h_dwhy{};
    int kind = hi_cont_kind(p);
    if (kind == HI_FDI && H_MEDIA[media].fdi_type == 0) {
        hi_whys[drive].code = HD_FDI_8INCH;
        return -1;
    }
    hi_whys[drive].code = HD_CREATE;
    if (h_fault_hit(HF_CREATE)) {
        hi_whys[drive].n[0] = EIO;
        return -1;
    }
    /* beside it, hidden: ".NAME.XXXXXX" in the same directory, so the rename
       that gives it its name stays on one file system */
    char *t = new_tmp[drive];
    const char *slash = strrchr(p, '/');
    int dl = slash ? (int)(slash - p + 1) : 0;
    if (snprintf(t, H_PATH_MAX, "%.*s.%s.XXXXXX", dl, p, p + dl) >= H_PATH_MAX) {
        hi_whys[drive].n[0] = ENAMETOOLONG;
        return -1;
    }
    int fd = hi_mktemp(t, 0);
    if (fd < 0) {
        hi_whys[drive].n[0] = errno;
        return -1;
    }
    hi_dlay_bind(drive);
    if (fchmod(fd, hi_new_mode()) != 0 || hi_cont_new(drive, fd, media, kind, &d.lay) < 0) {
        hi_whys[drive].n[0] = errno;
        close(fd);
        unlink(t);
        hi_temp_forget(t);
        return -1;
    }
    hi_whys[drive] = h_dwhy{};
    hi_dopened(drive);
    d.fd = fd;
    d.rw = 1;
    d.protect = d.blk = 0;
    d.fresh = 1;
    strcpy(new_names[drive], p);
    hi_dmedium(drive, nullptr, -1);
    return 1;
}

int h_dkeep(int drive)
{
    if (drive < 0 || drive > 25 || !hi_disks[drive].fresh)
        return 0;
    const char *t = new_tmp[drive];
    if (hi_rename_new(t, new_names[drive]) != 0) {
        hi_whys[drive] = h_dwhy{errno == EEXIST ? HD_APPEARED : HD_CREATE, {errno, 0, 0, 0}};
        hi_dclose(drive); /* deletes the temporary */
        return -1;
    }
    hi_temp_forget(t);
    hi_disks[drive].fresh = 0;
    return 0;
}
