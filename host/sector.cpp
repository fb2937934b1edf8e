/* sector.cpp -- sector transfers through a drive's descriptor, and the drive counters
 *
 * Every byte moved to or from a drive passes here and is counted (h_dstat).
 * A transfer goes through the layout the probe found: one pread or pwrite for
 * raw and FDI images, the file region of a run of sectors for a D88.
 */
#include "host/hostint.h"
#include "host/seam.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

static h_dstat stats[26];

void hi_dopened(int i) { stats[i].opens++; }

ssize_t hi_dpread(int i, int fd, void *buf, size_t n, off_t at)
{
    ssize_t r;
    do
        r = pread(fd, buf, n, at);
    while (r < 0 && errno == EINTR);
    if (r > 0)
        stats[i].read += r;
    return r;
}

void hi_dwritten(int i, long long n) { stats[i].written += n; }

/* pwrite of N bytes at AT likewise. */
static ssize_t d_pwrite(int i, int fd, const void *buf, size_t n, off_t at)
{
    ssize_t r;
    do
        r = pwrite(fd, buf, n, at);
    while (r < 0 && errno == EINTR);
    if (r > 0)
        stats[i].written += r;
    return r;
}

/* Bytes of a D88 file region moved in one transfer: two of the largest tracks
   with their sector headers, on the stack of the transfer. */
constexpr size_t REGION_MAX = 2 * HI_D88_SIDE_MAX + 1024;

/* Move N bytes at logical byte AT of drive I's disk to (WRITE: from) BUF,
   through its layout: one transfer for raw and FDI.  A D88 keeps a header
   before every sector, so the sectors of a run are moved through the file
   region they lie in, read once (and, to write, patched and written once),
   when that region is small, else one sector at a time.  The bytes moved,
   fewer at the disk's or the file's end, or -1 (errno set). */
ssize_t hi_dio(int i, bool write, void *buf, size_t n, uint64_t at)
{
    const hi_disk &d = hi_disks[i];
    const hi_layout &l = d.lay;
    if (l.kind != HI_D88)
        return write ? d_pwrite(i, d.fd, buf, n, (off_t)(at + (uint64_t)l.base))
                     : hi_dpread(i, d.fd, buf, n, (off_t)(at + (uint64_t)l.base));
    uint8_t *p = static_cast<uint8_t *>(buf);
    uint64_t ss = (uint64_t)l.sector, end = (uint64_t)l.bytes;
    if (at >= end)
        return 0;
    size_t want = at + n > end ? (size_t)(end - at) : n;
    uint64_t s0 = at / ss, s1 = (at + want - 1) / ss;
    uint64_t lo = l.map[s0], hi = l.map[s0] + ss;
    for (uint64_t s = s0 + 1; s <= s1; s++) {
        lo = l.map[s] < lo ? l.map[s] : lo;
        hi = l.map[s] + ss > hi ? l.map[s] + ss : hi;
    }
    if (s1 > s0 && hi - lo <= REGION_MAX) {
        uint8_t region[REGION_MAX];
        size_t len = (size_t)(hi - lo);
        /* whole sectors whose headers and data fill the region without a gap (a
           track written whole): the headers are known, nothing need be read */
        bool tiled = write && at % ss == 0 && want % ss == 0 && len + HI_D88_SECTOR_HEAD <= REGION_MAX &&
                     len + HI_D88_SECTOR_HEAD == (s1 - s0 + 1) * (ss + HI_D88_SECTOR_HEAD);
        if (tiled) {
            lo -= HI_D88_SECTOR_HEAD;
            len += HI_D88_SECTOR_HEAD;
            for (uint64_t s = s0; s <= s1; s++)
                memcpy(region + (l.map[s] - HI_D88_SECTOR_HEAD - lo), l.heads[s], HI_D88_SECTOR_HEAD);
        } else {
            ssize_t r = hi_dpread(i, d.fd, region, len, (off_t)lo);
            if (r < 0)
                return -1;
            if ((size_t)r < len)
                return 0; /* the file ends inside: a short transfer */
        }
        for (size_t done = 0; done < want;) {
            uint64_t lb = at + done;
            size_t k = (size_t)(ss - lb % ss);
            if (k > want - done)
                k = want - done;
            uint8_t *q = region + (l.map[lb / ss] - lo) + lb % ss;
            if (write)
                memcpy(q, p + done, k);
            else
                memcpy(p + done, q, k);
            done += k;
        }
        if (write && d_pwrite(i, d.fd, region, len, (off_t)lo) != (ssize_t)len)
            return -1;
        return (ssize_t)want;
    }
    size_t done = 0;
    while (done < want) {
        uint64_t lb = at + done;
        size_t k = (size_t)(ss - lb % ss);
        if (k > want - done)
            k = want - done;
        off_t fo = (off_t)(l.map[lb / ss] + lb % ss);
        ssize_t r = write ? d_pwrite(i, d.fd, p + done, k, fo) : hi_dpread(i, d.fd, p + done, k, fo);
        if (r < 0)
            return -1;
        done += (size_t)r;
        if ((size_t)r < k)
            break;
    }
    return (ssize_t)done;
}

/* DOS error code of a failed sector transfer with errno E: 2 (drive not ready)
   when no medium answers, else 12 (general failure). */
static int dos_code(int e) { return (e == ENOMEDIUM || e == ENXIO) ? 2 : 12; }

/* One transfer of COUNT units of UNIT bytes at unit SECTOR, reading into BUF
   or (WRITE) writing from it, through the drive's descriptor.  0 or a DOS code. */
static int sector_io(int drive, bool write, void *buf, uint32_t sector, uint32_t count, uint32_t unit)
{
    int fault = h_fault_hit(write ? HF_DWRITE : HF_DREAD);
    if (fault == 3)
        return 0; /* a disk that takes the write and keeps nothing: only a verify sees it */
    if (fault)
        return 12;
    int e = hi_dopen(drive);
    if (e == 0 && write)
        e = hi_dwritable(drive);
    if (e != 0)
        return e;
    const hi_disk &d = hi_disks[drive];
    size_t n = (size_t)count * unit;
    uint64_t at = (uint64_t)sector * unit;
    /* A disk has no room past its last sector: a write there must fail, not
       grow the image file. */
    if (write && (d.lay.bytes < 0 || at + n > (uint64_t)d.lay.bytes))
        return 8;
    ssize_t r = hi_dio(drive, write, buf, n, at);
    if (r < 0)
        return (write && (errno == EROFS || errno == EPERM)) ? 0x13 : dos_code(errno); /* 0x13: write-protected */
    return (size_t)r == n ? 0 : 8;
}

/* The result of the last absolute write of each drive: 0x13 when the disk
   refused it as write-protected. */
static int last_write[26];

int h_dread(int drive, void *buf, uint32_t sector, uint32_t count, uint32_t unit)
{
    return sector_io(drive, false, buf, sector, count, unit);
}

int h_dwrite(int drive, const void *buf, uint32_t sector, uint32_t count, uint32_t unit)
{
    int e = sector_io(drive, true, const_cast<void *>(buf), sector, count, unit);
    if (drive >= 0 && drive < 26)
        last_write[drive] = e;
    return e;
}

int h_dprotected(int drive) { return drive >= 0 && drive < 26 && last_write[drive] == 0x13; }

void h_dstat_get(int drive, h_dstat *s) { *s = (drive >= 0 && drive < 26) ? stats[drive] : h_dstat{}; }

void h_dstat_reset(void)
{
    for (h_dstat &s : stats)
        s = h_dstat{};
}
