/* sector.cpp -- sector transfers through a drive's descriptor
 *
 * Every byte moved to or from a drive passes here and is counted by the host
 * layer (h_dpread, h_dpwrite; h_dstat).  A transfer goes through the map the
 * probe found: one pread or pwrite for a disk whose sectors lie back to back
 * (raw, FDI, a device), else each run of sectors that lie back to back in the
 * file (a D88 keeps a header before every sector, which no transfer touches).
 * A container that does not store every sector of its disk is rewritten whole
 * (dv_rewrite) before its first write, which then goes to the rewritten file.
 */
#include "drive/drvint.h"
#include "host/seam.h"

#include <cerrno>
#include <cstring>

long dv_io(int i, bool write, void *buf, size_t n, uint64_t at)
{
    const dv_disk &d = dv_disks[i];
    if (d.linear)
        return write ? h_dpwrite(i, d.fd, buf, n, d.base + at) : h_dpread(i, d.fd, buf, n, d.base + at);
    uint8_t *p = static_cast<uint8_t *>(buf);
    const uint64_t ss = (uint64_t)d.sector, end = (uint64_t)d.bytes;
    if (at >= end)
        return 0;
    size_t want = at + n > end ? (size_t)(end - at) : n;
    size_t done = 0;
    while (done < want) {
        /* the run of logical bytes from AT + DONE that lie back to back in the file */
        uint64_t lb = at + done;
        const im_sector &s = d.im.sec[(size_t)d.im.lmap[lb / ss]];
        size_t k = (size_t)(ss - lb % ss);
        if (k > want - done)
            k = want - done;
        if (s.hold != IM_STORED) {
            if (write) {
                errno = EIO; /* bytes the container does not store */
                return -1;
            }
            memset(p + done, s.hold == IM_FILLED ? s.fill : H_MEDIA[d.im.medium].fill, k);
            done += k;
            continue;
        }
        uint64_t fo = s.at + lb % ss;
        size_t len = k;
        while (done + len < want) {
            /* the next sector (whole, or the part the transfer wants), when it follows in the file */
            const im_sector &t = d.im.sec[(size_t)d.im.lmap[(at + done + len) / ss]];
            if (t.hold != IM_STORED || t.at != fo + len)
                break;
            len += want - done - len < ss ? want - done - len : (size_t)ss;
        }
        long r = write ? h_dpwrite(i, d.fd, p + done, len, fo) : h_dpread(i, d.fd, p + done, len, fo);
        if (r < 0)
            return -1;
        done += (size_t)r;
        if ((size_t)r < len)
            break;
    }
    return (long)done;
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
    int e = dv_open(drive);
    if (e == 0 && write)
        e = dv_writable(drive);
    if (e != 0)
        return e;
    const dv_disk &d = dv_disks[drive];
    size_t n = (size_t)count * unit;
    uint64_t at = (uint64_t)sector * unit;
    /* A disk has no room past its last sector: a write there must fail, not
       grow the image file. */
    if (write && (d.bytes < 0 || at + n > (uint64_t)d.bytes))
        return 8;
    /* a container that does not store every sector of its disk is rewritten
       whole before its first write, so that a run cut short leaves it as it was */
    if (write && d.unstored && (e = dv_rewrite(drive)) != 0)
        return e;
    long r = dv_io(drive, write, buf, n, at);
    if (r < 0)
        return (write && (errno == EROFS || errno == EPERM)) ? 0x13 : dos_code(errno); /* 0x13: write-protected */
    return (size_t)r == n ? 0 : 8;
}

int h_dread(int drive, void *buf, uint32_t sector, uint32_t count, uint32_t unit)
{
    dv_hold h(drive);
    return sector_io(drive, false, buf, sector, count, unit);
}

int h_dwrite(int drive, const void *buf, uint32_t sector, uint32_t count, uint32_t unit)
{
    dv_hold h(drive);
    int e = sector_io(drive, true, const_cast<void *>(buf), sector, count, unit);
    if (drive >= 0 && drive < 26)
        dv_disks[drive].last_write = e;
    return e;
}

int h_dprotected(int drive)
{
    dv_hold h(drive);
    return drive >= 0 && drive < 26 && dv_disks[drive].last_write == 0x13;
}
