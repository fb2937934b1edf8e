/* check.cpp -- file_check: test a volume file, and compare it with a floppy
 *
 * One walk serves three callers: command T (a report table, with unpacking under
 * option d), command V (the table with a Verify column) and the quiet check after
 * a floppy was written or read (one progress line per track).  Errors are counted
 * and the walk always goes on to the last track; a record the file cannot supply
 * whole is a CRC error of its row.
 */
#include <cstring>
#include "codec/codec.h"
#include "console/console.h"
#include "disk/disk.h"
#include "host/host.h"
#include "console/options.h"
#include "volume/volint.h"
#include "volume/volume.h"

static void report_head(const char *path, const VolumeHeader *hv, int unpack, int drive, int compare, int quiet)
{
    if (quiet)
        return;
    if (voffset != 0)
        hprintf("FILE:%-8.8s    FDD type:%s\n", path, FD_NAME[hv->media]);
    else
        hprintf("FILE:%s    FDD type:%s\n", path, FD_NAME[hv->media]);
    if (hv->vol_label[0] != ' ') {
        uint8_t dt[4];
        char when[16];
        dos_stamp(hv->label_time, hv->label_date, dt);
        hprintf("VOLUME LABEL %-12.12s    CREATED  %s\n", hv->vol_label, eddate(dt, when));
    }
    for (int n = 0; n < 4; n++) {
        const char *line = hv->labels + n * LABEL_LEN;
        if (line[0] != ' ')
            hprintf("LABEL%d:%-40.40s\n", n + 1, line);
    }
    if (compare) {
        DiskId probe;
        if (fdd_check(dpb_drive(drive), &probe) != hv->media)
            fatal(ERR_MEDIA, nullptr);
    }
    hprintf("\nTRK  type  data   CRC     len    Rate%s%s", unpack ? "    CRC2" : "", compare ? "   Verify" : "");
    hprintf("\n===  ====  ====  ======  =====  ======%s%s\n", unpack ? "  ======" : "", compare ? "  ======" : "");
}

/* Print an error message that ends a track.  In quiet mode it follows the
   track's progress text on the same line, so the line that stays on the screen
   names the track that failed (" TRK  12 Verify         ERROR"). */
static void track_error(const char *text, int *errors)
{
    hprintf("%s", text);
    (*errors)++;
    data_err = 1;
}

int file_check(const char *path, TrackTable *t, uint8_t *buf, int unpack, int drive, int compare, int quiet)
{
    VolumeHeader hv{};
    int fd = hx_open(path, &hv, t, 2);
    report_head(path, &hv, unpack, drive, compare, quiet);

    const DiskGeometry &g = hv.geometry;
    int errors = 0;
    uint32_t first = 0;
    for (int i = 0; i < g.tracks; i++, first += g.track_sectors) {
        const TrackEntry &e = t->t[i];
        bool whole = true;
        if (e.stored_len != 0)
            whole = h_read(fd, buf, e.stored_len) == e.stored_len;
        if (quiet)
            hprintf(" TRK %3d Verify     ", i);

        if (e.kind == TRK_RAW) {
            if (!quiet)
                hprintf("%3d    0          %04X", i, e.raw_crc);
            if (!whole || crc_calc(buf, e.raw_len) != e.raw_crc) {
                track_error("            CRC ERROR\n", &errors);
                continue;
            }
            std::memcpy(vol_local, buf, e.raw_len);
            clu_unpack(&hv, i, vol_local, buf);
        } else if (e.kind == TRK_FILL) {
            std::memset(buf, e.fill, g.track_bytes);
            if (!quiet)
                hprintf("%3d    1     %02X", i, e.fill);
        } else if (e.kind == TRK_PACKED) {
            uint32_t rate = static_cast<uint32_t>(e.stored_len) * 10000 / g.track_bytes;
            if (!quiet)
                hprintf("%3d    2          %04X%8d  0.%04u", i, e.packed_crc, e.stored_len, rate);
            if (!whole || crc_calc(buf, e.stored_len) != e.packed_crc) {
                track_error(" CRC2 ERROR\n", &errors);
                continue;
            }
            if (unpack) {
                if (!quiet)
                    hprintf("   %04X", e.raw_crc);
                /* a stream the decoder refuses leaves no trustworthy bytes behind */
                if (sq_decode(buf, vol_local, e.raw_len, e.stored_len) < 0 ||
                    crc_calc(vol_local, e.raw_len) != e.raw_crc) {
                    track_error(" CRC ERROR\n", &errors);
                    continue;
                }
                clu_unpack(&hv, i, vol_local, buf);
            }
        }
        if (i == 0)
            fat_load(&hv, buf);

        if (compare && !(hv.cluster_map == 1 && clu_count(i, &hv) == 0)) {
            if (trk_read(drive, vol_local, first, g.track_sectors, &hv, i, hv.cluster_map) & 0xFF00)
                vol_fatal(fd, ERR_DRINP, nullptr);
            clu_blank(&hv, i, vol_local);
            if (e.kind == TRK_RAW || e.kind == TRK_PACKED) {
                if (e.kind == TRK_RAW && !quiet)
                    hprintf("                       ");
                if (std::memcmp(vol_local, buf, g.track_bytes) != 0) {
                    track_error("    ERROR\n", &errors);
                    continue;
                }
                if (!quiet)
                    hprintf("     OK");
            } else if (e.kind == TRK_FILL) {
                if (!quiet)
                    hprintf("                                 ");
                /* buf still holds the fill record's bytes: only the unused
                   clusters change, as the floppy shows them */
                clu_blank(&hv, i, buf);
                if (std::memcmp(vol_local, buf, g.track_bytes) != 0) {
                    track_error(" ERROR\n", &errors);
                    continue;
                }
                if (!quiet)
                    hprintf("  OK");
            }
        }
        hprintf(quiet ? "\r" : "\n");
    }
    vol_close(fd);
    if (!quiet)
        hprintf("\n");
    return errors;
}
