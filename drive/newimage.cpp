/* newimage.cpp -- new images (command R onto a drive path that holds no file)
 * and containers rewritten whole
 *
 * h_dnew makes the image in the container its extension names (any the
 * container layer writes, im_write) under a hidden temporary name beside its
 * path, and h_dkeep gives it its name once the restore has ended well; a new
 * image that never got its name is deleted when its descriptor closes.
 *
 * A container that does not store every sector of its disk (a DIM or DCP
 * surface marked absent, an FDD sector kept as a fill byte) cannot take every
 * write in place: at its first write dv_rewrite writes the whole disk as a new
 * file of the same format, every sector stored, beside the original, and the
 * drive works on that file from then on.  h_dkeep renames it over the original
 * at the end of the restore; an interrupted or failed run deletes it and leaves
 * the original as it was.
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

/* Put the container M, made in memory, into FD (drive DRIVE's new file) and
   read where its sectors lie into IM, which must be of KIND and MEDIUM: 0, or
   an errno (FD then closed, TMP deleted). */
static int made_file(int drive, int fd, const char *tmp, const made &m, const char *p, int kind, int medium,
                     im_image *im)
{
    int e = 0;
    for (size_t at = 0; at < m.b.size() && !e;) {
        size_t k = m.b.size() - at < CHUNK ? m.b.size() - at : CHUNK;
        long r = h_dpwrite(drive, fd, m.b.data() + at, k, at);
        if (r <= 0)
            e = r < 0 ? errno : EIO;
        else
            at += (size_t)r;
    }
    im_io io{const_cast<made *>(&m), made_read, nullptr, m.b.size()};
    im_why w{};
    if (!e && (im_open(&io, p, 0, im, &w) < 0 || im->kind != kind || im->medium != medium))
        e = EIO;
    if (e) {
        h_close(fd);
        h_dtemp_drop(tmp);
    }
    return e;
}

int h_dnew(int drive, int media)
{
    char p[H_PATH_MAX];
    if (media < 0 || media >= H_MEDIA_KINDS || !absent(drive, p))
        return 0;
    dv_hold h(drive);
    dv_disk &d = dv_disks[drive];
    dv_close(drive);
    d.why = h_dwhy{};
    int kind = im_kind_of_name(p);
    if (kind < 0)
        kind = IM_RAW;
    const im_format *f = im_format_of(kind);
    d.why.kind = kind;
    if (!f->write || !f->holds || im_name_readonly(p)) {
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
    if ((d.why.n[0] = made_file(drive, fd, d.tmp, m, p, kind, media, &d.im)) != 0)
        return -1;
    d.why = h_dwhy{};
    h_dopened(drive);
    dv_used |= 1u << drive;
    d.fd = fd;
    d.rw = 1;
    d.protect = d.blk = 0;
    d.fresh = 1;
    strcpy(d.name, p);
    dv_layout(drive, nullptr, -1);
    return 1;
}

/* ---- containers rewritten whole ---- */

/* The disk as read, for the writer: the bytes of each stored sector by its
   logical number. */
struct whole {
    std::vector<uint8_t> b;
    std::vector<uint32_t> logical; /* index in im_image::sec -> logical sector */
    size_t ss;
};

static int whole_get(void *ctx, const im_image *, size_t i, uint8_t *buf)
{
    const whole *w = static_cast<const whole *>(ctx);
    memcpy(buf, w->b.data() + (size_t)w->logical[i] * w->ss, w->ss);
    return 0;
}

/* The open descriptor of drive I behind the container layer's reads. */
static long drive_read(void *ctx, void *buf, size_t n, uint64_t at)
{
    int i = *static_cast<const int *>(ctx);
    return h_dpread(i, dv_disks[i].fd, buf, n, at);
}

int dv_rewrite(int i)
{
    dv_disk &d = dv_disks[i];
    const int kind = d.im.kind, medium = d.im.medium;
    d.why = h_dwhy{HD_REWRITE, {EIO, 0, 0, 0}, 0, kind};
    if (medium < 0 || h_fault_hit(HF_CREATE))
        return 12;
    /* the whole disk: the stored sectors, the others as they read */
    whole w;
    w.ss = (size_t)H_MEDIA[medium].sector_size;
    w.b.resize(d.im.lmap.size() * w.ss);
    w.logical.assign(d.im.sec.size(), 0);
    for (size_t s = 0; s < d.im.lmap.size(); s++)
        w.logical[(size_t)d.im.lmap[s]] = (uint32_t)s;
    int ctx = i;
    im_io io{&ctx, drive_read, nullptr, d.im.bytes};
    im_why why{};
    if (im_read_sectors(&io, &d.im, 0, (uint32_t)d.im.lmap.size(), w.b.data(), &why) < 0 && why.code != IM_E_UNSTORED)
        return 12;
    im_image full = d.im;
    for (im_sector &x : full.sec)
        x.hold = IM_STORED;
    made m;
    im_out out{&m, made_put};
    if (im_write(kind, &full, whole_get, &w, &out, &why) < 0)
        return 12;
    char p[H_PATH_MAX], real[H_PATH_MAX];
    h_drive_file(i, p, nullptr);
    int fd = h_dtemp_for(p, d.tmp, real);
    if (fd < 0) {
        d.why.n[0] = errno;
        return 12;
    }
    h_dopened(i);
    im_image now;
    if ((d.why.n[0] = made_file(i, fd, d.tmp, m, p, kind, medium, &now)) != 0)
        return 12;
    h_close(d.fd);
    now.protect = 0;
    d.im = std::move(now);
    dv_used |= 1u << i;
    d.fd = fd;
    d.rw = 1;
    d.rewrite = 1;
    strcpy(d.name, real);
    dv_layout(i, nullptr, -1);
    d.why = h_dwhy{};
    return 0;
}

int h_dkeep(int drive)
{
    if (drive < 0 || drive > 25)
        return 0;
    dv_hold h(drive);
    dv_disk &d = dv_disks[drive];
    if (d.rewrite) {
        if (h_dtemp_over(d.fd, d.tmp, d.name) != 0) {
            d.why = h_dwhy{HD_REWRITE, {errno, 0, 0, 0}, 0, d.im.kind};
            dv_close(drive); /* deletes the temporary */
            return -1;
        }
        d.rewrite = 0;
        return 0;
    }
    if (!d.fresh)
        return 0;
    if (h_dtemp_keep(d.tmp, d.name) != 0) {
        d.why = h_dwhy{errno == EEXIST ? HD_APPEARED : HD_CREATE, {errno, 0, 0, 0}, 0, 0};
        dv_close(drive); /* deletes the temporary */
        return -1;
    }
    d.fresh = 0;
    return 0;
}
