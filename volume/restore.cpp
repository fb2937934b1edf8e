/* restore.cpp -- file_write: a volume file back onto a formatted floppy
 *
 * Records are read one after the other (hx_open has checked every length), each
 * track rebuilt whole in the work buffer and written with one absolute write.
 * With skip_empty, tracks the image's own FAT shows without a used cluster are
 * read past but not written.
 */
#include <cstring>
#include "codec/codec.h"
#include "console/console.h"
#include "disk/disk.h"
#include "host/host.h"
#include "console/options.h"
#include "volume/volint.h"
#include "volume/volume.h"

int file_write(int drive, const char *path, TrackTable *t, uint8_t *buf, int skip_empty)
{
    VolumeHeader hv{};
    DiskId target;
    int fd = hx_open(path, &hv, t, 2);
    if (voffset == 0 && fdd_check(dpb_drive(drive), &target) != hv.media)
        vol_fatal(fd, ERR_MEDIA, nullptr);

    const DiskGeometry &g = hv.geometry;
    uint32_t unit = sec_unit(&hv);
    uint32_t first = 0;
    for (int i = 0; i < g.tracks; i++, first += g.track_sectors) {
        const TrackEntry &e = t->t[i];
        bool skip = skip_empty && hv.media != MEDIA_8INCH && clu_count(i, &hv) == 0;
        if (e.kind == TRK_FILL) {
            std::memset(buf, e.fill, g.track_bytes);
            hprintf(" TRK %3d Data: %02x \r", i, e.fill);
            if (skip)
                continue;
        } else {
            /* a record cut short by the end of the file is not written at all */
            if (h_read(fd, buf, e.stored_len) != e.stored_len)
                vol_fatal(fd, ERR_FLINP, path);
            if (skip) {
                hprintf(" TRK %3d No Data  \r", i);
                continue;
            }
            if (e.kind == TRK_PACKED) {
                hprintf(" TRK %3d Unpacking\r", i);
                uint16_t pc = crc_calc(buf, e.stored_len);
                if (sq_decode(buf, vol_local, e.raw_len, e.stored_len) < 0)
                    vol_fatal(fd, ERR_HXLHA, nullptr);
                uint16_t rc = crc_calc(vol_local, e.raw_len);
                clu_unpack(&hv, i, vol_local, buf);
                if (e.raw_crc != rc || e.packed_crc != pc)
                    hprintf("\n CRC error (%02X %02X,%02X %02X) \n", e.raw_crc, rc, e.packed_crc, pc);
            } else {
                hprintf(" TRK %3d          \r", i);
                std::memcpy(vol_local, buf, e.raw_len);
                clu_unpack(&hv, i, vol_local, buf);
            }
        }
        if (i == 0)
            fat_load(&hv, buf);
        if (dwrite(drive, buf, first * unit, static_cast<uint16_t>(g.track_sectors * unit)) & 0xFF00)
            vol_fatal(fd, ERR_DROUT, nullptr);
    }
    vol_close(fd);
    return 0;
}
