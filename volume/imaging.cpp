/* imaging.cpp -- file_creat: a floppy, track by track, into a volume file
 *
 * Each track becomes a fill record when all its (used) bytes are equal, a
 * packed record when the codec saves at least a tenth, else a raw record.  The
 * track table is written as zeros first and filled in at the end, so a volume
 * cut short by a failure never looks complete.
 */
#include <cstring>
#include "codec/codec.h"
#include "console/console.h"
#include "disk/disk.h"
#include "host/host.h"
#include "console/options.h"
#include "volume/volint.h"
#include "volume/volume.h"

/* The codec never writes more than its input, so one track always fits. */
static uint8_t pack_buf[WORK_BUF_SIZE];
static_assert(WORK_BUF_SIZE >= TRACK_MAX);

int32_t file_creat(VolumeHeader *h, int drive, const char *path, TrackTable *t, uint8_t *buf,
                   int pack, int label_lines, int use_map)
{
    /* C's work volume was just made, empty, by this run: nothing to lose */
    if (voffset == 0 && tmp_file == 0) {
        h_find f;
        if (h_findfirst(path, 0xFF, &f) == 0) {
            h_findclose(&f);
            error(1, ERR_HXOVW, path);
            if (!ask_yes())
                return -1;
        }
    }
    inp_label(h->labels, label_lines, 4);
    std::memset(t, 0, sizeof *t);
    if (fdd_check(dpb_drive(drive), h) < 0)
        fatal(ERR_NOSPT, nullptr);

    int fd;
    const char *out_name = nullptr; /* the name hxi_write deletes after a short write */
    if (voffset == 0) {
        fd = h_creat(path);
        if (fd < 0)
            fatal(ERR_HXOPN, path);
        out_name = path;
    } else {
        fd = hxd;
    }
    if (h->media == MEDIA_8INCH)
        use_map = 0;
    h->cluster_map = use_map ? 1 : 0;

    static const TrackTable zero_table{};
    hxi_write(fd, h, sizeof *h, out_name);
    hxi_write(fd, &zero_table, sizeof zero_table, out_name);

    const DiskGeometry &g = h->geometry;
    uint32_t offset = h->data_offset;
    uint32_t first = 0;
    for (int i = 0; i < g.tracks; i++, first += g.track_sectors) {
        TrackEntry &e = t->t[i];
        if (trk_read(drive, buf, first, g.track_sectors, h, i, use_map) & 0xFF00)
            fatal(ERR_DRINP, nullptr);
        e.offset = offset;
        int raw_len = (i == 0 || use_map) ? clu_pack(h, i, buf) : g.track_bytes;
        e.raw_len = static_cast<uint16_t>(raw_len);

        int same = 1;
        for (int k = 1; k < raw_len && same; k++)
            same = buf[k] == buf[0];
        if (same) {
            e.stored_len = 0;
            e.kind = TRK_FILL;
            e.fill = buf[0];
            hprintf(" TRK %3d Data: %02x\r", i, buf[0]);
            continue;
        }
        e.raw_crc = crc_calc(buf, static_cast<uint16_t>(raw_len));
        int n = -1;
        if (pack) {
            hprintf(" TRK %3d Packing \r", i);
            n = sq_encode(buf, pack_buf, raw_len);
        }
        if (n >= 0) {
            e.packed_crc = crc_calc(pack_buf, static_cast<uint16_t>(n));
            e.stored_len = static_cast<uint16_t>(n);
            e.kind = TRK_PACKED;
            hxi_write(fd, pack_buf, static_cast<size_t>(n), out_name);
            offset += static_cast<uint32_t>(n);
        } else {
            hprintf(" TRK %3d         \r", i);
            e.stored_len = static_cast<uint16_t>(raw_len);
            e.kind = TRK_RAW;
            hxi_write(fd, buf, static_cast<size_t>(raw_len), out_name);
            offset += static_cast<uint32_t>(raw_len);
        }
    }

    /* The filled table makes the volume count; a failure here is reported
       like any other write rather than leaving a table of zeros behind.  The
       records reach the disk before the table that points at them, and the
       volume is complete only once the table has reached it too.  (An archive
       commits its members itself.) */
    if (voffset == 0 && h_commit(fd) < 0)
        vol_fatal(fd, ERR_FLOUT, path);
    if (h_seek(fd, voffset + 0x100, 0) < 0)
        fatal(ERR_FLOUT, path ? path : "");
    hxi_write(fd, t, sizeof *t, out_name);
    if (voffset == 0 && h_commit(fd) < 0)
        vol_fatal(fd, ERR_FLOUT, path);
    vol_close(fd);
    if (flg_v == 0)
        hprintf("\n");
    return static_cast<int32_t>(offset);
}
