/* diskio.cpp -- DISKIO: absolute sector read and write of a floppy, and the start-up probe
 *
 * The host layer moves the bytes; here the sector unit is chosen.  A medium of
 * 1024-byte sectors is counted in 512-byte units on DOS/V, so a caller that
 * keeps those units (the Disk's dosv, options 9 and z) passes doubled sector
 * numbers and counts and the unit halves: the same bytes move either way.
 */
#include "disk/disk.h"
#include "drive/drive.h"
#include "host/host.h"

/* DOS error "drive not ready": what a drive without a readable medium answers. */
constexpr int DOS_NOT_READY = 2;

/* Unit in bytes of one sector number on DRIVE in DOS/V units (DOSV) or not,
   or -1 when it holds no medium. */
static int sector_unit(int drive, int dosv)
{
    int unit = h_dsecsize(drive);
    if (unit <= 0)
        return -1;
    if (unit == 1024 && dosv)
        unit = 512;
    return unit;
}

uint32_t sec_unit(int media, int dosv) { return (media == MEDIA_2HD && dosv) ? 2 : 1; }

uint16_t dread(int drive, void *buf, uint32_t sector, uint16_t count, int dosv)
{
    int unit = sector_unit(drive, dosv);
    if (unit < 0)
        return 0xFF00 | DOS_NOT_READY;
    int e = h_dread(drive, buf, sector, count, (uint32_t)unit);
    if (e == 0)
        return 0;
    /* a failure always carries a non-zero code, so the high byte alone tells it */
    return (uint16_t)(0xFF00 | (e & 0xFF));
}

uint16_t dwrite(int drive, const void *buf, uint32_t sector, uint16_t count, int dosv)
{
    int unit = sector_unit(drive, dosv);
    if (unit < 0)
        return 0xFFFF;
    return h_dwrite(drive, buf, sector, count, (uint32_t)unit) == 0 ? 0 : 0xFFFF;
}

int dnew(int drive, int media, DiskErr *e)
{
    int r = h_dnew(drive, media);
    return r < 0 ? drv_fail(drive, e) : r;
}

int dkeep(int drive, DiskErr *e) { return h_dkeep(drive) < 0 ? drv_fail(drive, e) : 0; }

int vzsel(void)
{
    /* No video BIOS or DOS lead-byte table to ask on Linux: the PC-98 conventions
       hold unless options z or 9 select DOS/V units. */
    return 0;
}
