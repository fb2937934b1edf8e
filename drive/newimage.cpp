/* newimage.cpp -- new images: command R onto a drive path that holds no file
 *
 * h_dnew makes the image in the container its extension names (any the
 * container layer writes, im_write) under a hidden temporary name beside its
 * path, and h_dkeep gives it its name once the restore has ended well; a new
 * image that never got its name is deleted when its descriptor closes.
 */
#include "drive/drvint.h"
#include "host/seam.h"

#include <cerrno>
#include <cstring>
#include <vector>

/* Bytes written to the new file at once. */
constexpr size_t CHUNK = 64 * 1024;

void dv_new_drop(int i) { h_dtemp_drop(dv_disks[i].tmp); }

/* The host path of floppy drive DRIVE into P when it names no file and a new
   image may be made there: 1, else 0. */
static int absent(int drive, char *p)
{
    if (drive < 0 || drive > 25 || h_drive_kind('A' + drive) != H_DRV_FLOPPY)
        return 0;
    /* the name as written: nothing asks before R writes a drive path, so a
       file that differs only in case is someone else's and stays untouched */
    strcpy(p, h_drive_path('A' + drive));
    char file[H_PATH_MAX];
    if (!h_path_absent(p) || h_disk_suffix(p, file) > 0)
        return 0; /* it exists (or cannot be looked at, or is a disk of a set): the probe says what it is */
    /* a device node that is missing is an absent drive, never a file to make */
    return !h_dev_path(p);
}

int h_dabsent(int drive)
{
    char p[H_PATH_MAX];
    return absent(drive, p);
}

/* The new container, made in memory first and read back from there. */
struct made {
    std::vector<uint8_t> b;
};

static int made_put(void *ctx, const void *buf, size_t n)
{
    made *m = static_cast<made *>(ctx);
    m->b.insert(m->b.end(), static_cast<const uint8_t *>(buf), static_cast<const uint8_t *>(buf) + n);
    return 0;
}

static long made_read(void *ctx, void *buf, size_t n, uint64_t at)
{
    const made *m = static_cast<const made *>(ctx);
    if (at >= m->b.size())
        return 0;
    size_t k = n < m->b.size() - at ? n : (size_t)(m->b.size() - at);
    memcpy(buf, m->b.data() + at, k);
    return (long)k;
}

/* Every sector of a new image holds its medium's fill byte. */
static int fill_get(void *ctx, const im_image *im, size_t i, uint8_t *buf)
{
    memset(buf, *static_cast<const int *>(ctx), im->sec[i].len);
    return 0;
}

int h_dnew(int drive, int media)
{
    char p[H_PATH_MAX];
    if (media < 0 || media >= H_MEDIA_KINDS || !absent(drive, p))
        return 0;
    dv_disk &d = dv_disks[drive];
    dv_close(drive);
    d.why = h_dwhy{};
    int kind = im_kind_of_name(p);
    if (kind < 0)
        kind = IM_RAW;
    const im_format *f = im_format_of(kind);
    d.why.kind = kind;
    if (!f->write || !f->holds) {
        d.why.code = HD_READONLY;
        return -1;
    }
    if (!f->holds(media)) {
        d.why.code = kind == IM_FDI ? HD_FDI_8INCH : HD_HOLDS;
        d.why.n[0] = media;
        return -1;
    }
    d.why.code = HD_CREATE;
    if (h_fault_hit(HF_CREATE)) {
        d.why.n[0] = EIO;
        return -1;
    }
    im_image std;
    im_standard(&std, media, kind);
    made m;
    im_out out{&m, made_put};
    im_why w{};
    int fill = H_MEDIA[media].fill;
    if (im_write(kind, &std, fill_get, &fill, &out, &w) < 0) {
        d.why.n[0] = EIO;
        return -1;
    }
    int fd = h_dtemp(p, d.tmp);
    if (fd < 0) {
        d.why.n[0] = errno;
        return -1;
    }
    for (size_t at = 0; at < m.b.size();) {
        size_t k = m.b.size() - at < CHUNK ? m.b.size() - at : CHUNK;
        long r = h_dpwrite(drive, fd, m.b.data() + at, k, at);
        if (r <= 0) {
            d.why.n[0] = r < 0 ? errno : EIO;
            h_close(fd);
            h_dtemp_drop(d.tmp);
            return -1;
        }
        at += (size_t)r;
    }
    /* where its sectors lie, from the bytes just written */
    im_io io{&m, made_read, nullptr, m.b.size()};
    if (im_open(&io, p, 0, &d.im, &w) < 0 || d.im.kind != kind || d.im.medium != media) {
        d.why.n[0] = EIO;
        h_close(fd);
        h_dtemp_drop(d.tmp);
        return -1;
    }
    d.why = h_dwhy{};
    h_dopened(drive);
    d.fd = fd;
    d.rw = 1;
    d.protect = d.blk = 0;
    d.fresh = 1;
    strcpy(d.name, p);
    dv_layout(drive, nullptr, -1);
    return 1;
}

int h_dkeep(int drive)
{
    if (drive < 0 || drive > 25 || !dv_disks[drive].fresh)
        return 0;
    dv_disk &d = dv_disks[drive];
    if (h_dtemp_keep(d.tmp, d.name) != 0) {
        d.why = h_dwhy{errno == EEXIST ? HD_APPEARED : HD_CREATE, {errno, 0, 0, 0}, 0, 0};
        dv_close(drive); /* deletes the temporary */
        return -1;
    }
    d.fresh = 0;
    return 0;
}
