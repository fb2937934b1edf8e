/* volfile.cpp -- the volume globals, member addressing and opening a volume
 *
 * hx_open is the one gate every reader passes: besides the magic it refuses a
 * header or track table that would make a reader index past its buffers or
 * divide by zero, so the track loops after it can trust the geometry and every
 * record length.  A volume our own imaging wrote always passes.
 */
#include <cstring>
#include "console/console.h"
#include "disk/disk.h"
#include "host/host.h"
#include "console/options.h"
#include "volume/volint.h"
#include "volume/volume.h"

VolumeHeader head;
TrackTable trk;
int32_t voffset = 0;
int hxd = -1;

uint8_t vol_local[TRACK_MAX];

/* The FAT entry of cluster N lies in bytes N*3/2 and N*3/2+1 of fat_buf. */
static bool fat_fits(uint32_t n)
{
    return n * 3 / 2 + 1 < static_cast<uint32_t>(FAT_BUF_SIZE);
}

static bool geometry_sound(const VolumeHeader *h)
{
    const DiskGeometry &g = h->geometry;
    uint32_t ss = g.sector_size, ts = g.track_sectors, tb = g.track_bytes;
    uint32_t cs = g.cluster_sectors, total = static_cast<uint32_t>(g.tracks) * ts;

    if (h->media >= MEDIA_KINDS || g.tracks < 1 || g.tracks > VOL_TRACKS)
        return false;
    if (ss == 0 || ts == 0 || tb != ts * ss || tb > static_cast<uint32_t>(TRACK_MAX))
        return false;
    if (cs == 0 || g.cluster_bytes != cs * ss || g.cluster_bytes > tb)
        return false;
    /* track 0 holds the reserved sector and the first FAT that fat_load copies */
    uint32_t fat = static_cast<uint32_t>(g.fat_sectors) * ss;
    if (fat > static_cast<uint32_t>(FAT_BUF_SIZE) || ss + fat > tb)
        return false;
    uint32_t root = static_cast<uint32_t>(g.root_sectors) * ss;
    if (root > static_cast<uint32_t>(TRACK_MAX) || static_cast<uint32_t>(g.root_entries) * 32 > root ||
        static_cast<uint32_t>(g.root_sector) + g.root_sectors > total)
        return false;
    if (g.data_sector > total || !fat_fits(g.max_cluster))
        return false;
    if (h->cluster_map > 1 || (h->media == MEDIA_8INCH && h->cluster_map != 0))
        return false;
    if (h->media != MEDIA_8INCH) {
        /* kinds 0..5 are split into whole clusters from track 1 on, the data
           area beginning inside track 0, and every cluster of every track is
           looked up in the FAT (cluster map, bad-cluster skipping, restore skip) */
        if (ts % cs != 0 || g.data_sector > ts)
            return false;
        if (g.tracks > 1) {
            uint32_t last = ((g.tracks - 1u) * ts - g.data_sector) / cs + 2 + ts / cs - 1;
            if (!fat_fits(last))
                return false;
        }
    }
    return true;
}

int vol_sound(const VolumeHeader *h, const TrackTable *t)
{
    if (!geometry_sound(h))
        return 0;
    const DiskGeometry &g = h->geometry;
    /* Restoring and testing read the records one after the other, so a wrong
       offset field harms no buffer: it is left to the reader that seeks. */
    for (int i = 0; i < g.tracks; i++) {
        const TrackEntry &e = t->t[i];
        if (e.stored_len > VOL_RECORD_MAX || e.raw_len > g.track_bytes)
            return 0;
        if (i == 0 || h->cluster_map == 0) {
            if (e.raw_len != g.track_bytes)
                return 0;
        } else if (e.raw_len % g.cluster_bytes != 0) {
            return 0;
        }
        if ((e.kind == TRK_RAW && e.stored_len != e.raw_len) || (e.kind == TRK_FILL && e.stored_len != 0) ||
            (e.kind == TRK_PACKED && (e.stored_len == 0 || e.stored_len > e.raw_len)))
            return 0;
    }
    return 1;
}

void vol_close(int fd)
{
    if (voffset == 0)
        h_close(fd);
}

int vol_fail(int fd, const char *msg, const char *arg, int level)
{
    if (level >= 2)
        vol_fatal(fd, msg, arg);
    if (fd >= 0)
        vol_close(fd);
    error(level, msg, arg);
    return -1;
}

void vol_fatal(int fd, const char *msg, const char *arg)
{
    if (fd >= 0)
        vol_close(fd);
    fatal(msg, arg);
}

int fdd_check(int drive, VolumeHeader *h)
{
    DiskId id;
    int kind = fdd_check(drive, &id);
    if (kind < 0)
        return -1;
    h->media = static_cast<uint16_t>(kind);
    std::memcpy(h->magic, "VOL_FILE", sizeof h->magic);
    std::memcpy(h->version, "0100", sizeof h->version);
    h->data_offset = VOL_DATA_OFFSET;
    h->geometry = id.geometry;
    std::memset(h->reserved, 0, sizeof h->reserved);
    if (id.has_label) {
        std::memcpy(h->vol_label, id.vol_label, sizeof h->vol_label);
        h->label_time = id.label_time;
        h->label_date = id.label_date;
    } else {
        std::memset(h->vol_label, ' ', sizeof h->vol_label); /* the time and date stay as they were */
    }
    return kind;
}

int hx_open(const char *path, VolumeHeader *h, TrackTable *t, int level)
{
    int fd;
    if (voffset == 0) {
        fd = h_open(path, H_RD);
        if (fd < 0)
            return vol_fail(-1, ERR_HXOPN, path, level);
    } else {
        fd = hxd;
        if (h_seek(fd, voffset, 0) < 0)
            return vol_fail(fd, ERR_FLINP, path, level);
    }
    long nh = h_read(fd, h, sizeof *h);
    long nt = nh < 0 ? -1 : h_read(fd, t, sizeof *t);
    if (nh < 0 || nt < 0)
        return vol_fail(fd, ERR_FLINP, path, level);
    if (nh < static_cast<long>(sizeof h->magic) || std::memcmp(h->magic, "VOL_FILE", 8) != 0)
        return vol_fail(fd, ERR_VOLFL, path, level);
    if (nh != static_cast<long>(sizeof *h) || nt != static_cast<long>(sizeof *t) || !vol_sound(h, t))
        return vol_fail(fd, ERR_VOLBD, path, level);
    return fd;
}
