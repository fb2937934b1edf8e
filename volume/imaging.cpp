/* imaging.cpp -- file_creat: a floppy, track by track, into a volume file
 *
 * Each track becomes a fill record when all its (used) bytes are equal, a
 * packed record when the codec saves at least a tenth, else a raw record.  The
 * track table is written as zeros first and filled in at the end, so a volume
 * cut short by a failure never looks complete.
 *
 * With workers (crew_start) the tracks are read ahead and packed on them, and
 * this thread writes the records in track order: the same drive reads, codec
 * allocations (sq_faults) and file writes in the same order, the same progress
 * lines, and the program ends where the sequential run ends it.  The volume is
 * the same byte for byte.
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

/* One track on its way into the volume. */
struct Take {
    bool failed; /* the drive could not read it */
    int raw_len;
    int fill; /* the byte of a fill record, -1 for none */
    int pack; /* packing is to be tried */
    int n;    /* the codec's result: packed length, or negative */
    uint16_t raw_crc, packed_crc;
    uint8_t *raw;    /* the track, squeezed to raw_len bytes */
    uint8_t *packed; /* the packed stream */
    SqState *sq;     /* the slot's codec state; nullptr: the default one */
};
static Take takes[H_WORKERS_MAX];

/* Read track I (sectors from FIRST) of DRIVE into T->raw and squeeze it: the
   one part of a track's work that calls on the drive. */
static void take_track(int drive, const VolumeHeader *h, int i, uint32_t first, int use_map, Take *t)
{
    const DiskGeometry &g = h->geometry;
    /* The reader skips the clusters marked bad: they hold the fill byte of a
       formatted disk, not what the buffer held before (with option f they are
       stored), so a track's record never depends on the track read before it. */
    std::memset(t->raw, FD_FILL[h->media], g.track_bytes);
    t->failed = trk_read(drive, t->raw, first, g.track_sectors, h, i, use_map) & 0xFF00;
    if (t->failed)
        return;
    t->raw_len = (i == 0 || use_map) ? clu_pack(h, i, t->raw) : g.track_bytes;
    int same = 1;
    for (int k = 1; k < t->raw_len && same; k++)
        same = t->raw[k] == t->raw[0];
    t->fill = same ? t->raw[0] : -1;
}

/* The CRC and the packed form of a track that is no fill record. */
static void pack_track(Take *t)
{
    t->raw_crc = crc_calc(t->raw, static_cast<uint16_t>(t->raw_len));
    t->n = -1;
    if (t->pack)
        t->n = t->sq ? sq_encode_in(t->sq, t->raw, t->packed, t->raw_len) : sq_encode(t->raw, t->packed, t->raw_len);
    if (t->n >= 0)
        t->packed_crc = crc_calc(t->packed, static_cast<uint16_t>(t->n));
}

static void pack_job(void *t) { pack_track(static_cast<Take *>(t)); }

/* The checked write of the volume: OUT_NAME is the file to delete after a
   short write (C's work volume), else a volume under a temporary name (shown
   as vol_shown) or an archive, which go by other ways. */
static const char *vol_shown;
static void vol_put(int fd, const void *p, size_t n, const char *out_name)
{
    if (out_name)
        hxi_write(fd, p, n, out_name);
    else
        hxi_write_tmp(fd, p, n, vol_shown);
}

/* Track I into entry E and the volume FD at *OFFSET, with its progress line;
   a sequential run (no slot state) packs it here, between the lines. */
static void put_track(int fd, const char *out_name, int i, TrackEntry &e, Take *t, uint32_t *offset)
{
    if (t->failed)
        fatal(ERR_DRINP, nullptr);
    e.offset = *offset;
    e.raw_len = static_cast<uint16_t>(t->raw_len);
    if (t->fill >= 0) {
        e.stored_len = 0;
        e.kind = TRK_FILL;
        e.fill = static_cast<uint8_t>(t->fill);
        hprintf(" TRK %3d Data: %02x\r", i, t->fill);
        return;
    }
    if (t->pack)
        hprintf(" TRK %3d Packing \r", i);
    if (!t->sq)
        pack_track(t);
    vol_said(t->sq);
    e.raw_crc = t->raw_crc;
    if (t->n >= 0) {
        e.packed_crc = t->packed_crc;
        e.stored_len = static_cast<uint16_t>(t->n);
        e.kind = TRK_PACKED;
        vol_put(fd, t->packed, static_cast<size_t>(t->n), out_name);
        *offset += static_cast<uint32_t>(t->n);
    } else {
        hprintf(" TRK %3d         \r", i);
        e.stored_len = static_cast<uint16_t>(t->raw_len);
        e.kind = TRK_RAW;
        vol_put(fd, t->raw, static_cast<size_t>(t->raw_len), out_name);
        *offset += static_cast<uint32_t>(t->raw_len);
    }
}

/* An imaging run with workers: what its takes and puts share. */
struct Imaging {
    int drive;
    const VolumeHeader *h;
    int use_map, pack;
    int fd;
    const char *out_name;
    TrackTable *t;
    const Take *first; /* track 0, read before the volume existed */
    uint32_t *offset;
};

/* Track I read into slot K (track 0 copied from the read already made); a
   track that is neither failed nor filled goes to a worker to be packed. */
static CrewJob image_take(void *ctx, int i, int k)
{
    const Imaging &r = *static_cast<const Imaging *>(ctx);
    Take &q = takes[k];
    q = Take{};
    q.raw = crew[k].in;
    q.packed = crew[k].out;
    q.sq = crew[k].sq;
    q.pack = r.pack;
    if (i == 0) {
        std::memcpy(q.raw, r.first->raw, static_cast<size_t>(r.first->raw_len));
        q.raw_len = r.first->raw_len;
        q.fill = r.first->fill;
    } else {
        take_track(r.drive, r.h, i, static_cast<uint32_t>(i) * r.h->geometry.track_sectors, r.use_map, &q);
    }
    if (q.failed || q.fill >= 0)
        return CrewJob{nullptr, nullptr, q.failed};
    sq_faults(q.sq, q.raw_len);
    return CrewJob{pack_job, &q, false};
}

static int image_put(void *ctx, int i, int k)
{
    const Imaging &r = *static_cast<const Imaging *>(ctx);
    put_track(r.fd, r.out_name, i, r.t->t[i], &takes[k], r.offset);
    return 0;
}

int32_t file_creat(VolumeHeader *h, int drive, const char *path, TrackTable *t, uint8_t *buf, int pack, int label_lines,
                   int use_map)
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
        nospt(drive);
    if (h->media == MEDIA_8INCH)
        use_map = 0;

    /* Track 0 is read before the volume exists: its FAT decides how the other
       tracks are kept.  A FAT that cannot be trusted keeps every track, as
       option f does, and is not consulted at all: no cluster is left out as
       free or skipped as bad by it. */
    Take first{};
    first.raw = buf;
    first.packed = pack_buf;
    first.pack = pack;
    take_track(drive, h, 0, 0, use_map, &first);
    if (first.failed)
        fatal(ERR_DRINP, nullptr);
    if (h->media != MEDIA_8INCH) {
        Disk d = disk_of(h);
        int trust = fat_trust(&d, buf);
        if (trust != FAT_SOUND) {
            if (use_map)
                hprintf(ERR_FATKP, fat_why(trust));
            use_map = 0;
            std::memset(fat_buf, 0, sizeof fat_buf);
        }
    }

    /* A volume file of its own is written under a temporary name and renamed
       over PATH once complete, so no failure or interruption leaves a broken
       volume under the name; C's work volume is a temporary file already. */
    int fd;
    const char *out_name = nullptr; /* the name hxi_write deletes after a short write */
    h_out o{};
    o.dir = -1;
    if (voffset == 0 && tmp_file == 1) {
        fd = h_creat(path);
        if (fd < 0)
            fatal(ERR_HXOPN, path);
        out_name = path;
    } else if (voffset == 0) {
        fd = h_out_creat(path, &o);
        if (fd < 0)
            fatal(ERR_HXOPN, path);
    } else {
        fd = hxd;
    }
    h->cluster_map = use_map ? 1 : 0;

    static const TrackTable zero_table{};
    vol_shown = voffset == 0 ? path : nullptr;
    vol_put(fd, h, sizeof *h, out_name);
    vol_put(fd, &zero_table, sizeof zero_table, out_name);

    const DiskGeometry &g = h->geometry;
    uint32_t offset = h->data_offset;
    /* without packing a track is only its CRC: not worth a hand-over */
    int slots = pack ? crew_start(g.tracks) : 0;
    if (slots == 0) {
        Take &one = first; /* holds track 0 already */
        for (int i = 0; i < g.tracks; i++) {
            if (i > 0)
                take_track(drive, h, i, static_cast<uint32_t>(i) * g.track_sectors, use_map, &one);
            put_track(fd, out_name, i, t->t[i], &one, &offset);
        }
    } else {
        /* Tracks are read ahead while the workers pack; the read that fails is
           the last one, as it is the last one of the sequential run. */
        Imaging run{drive, h, use_map, pack, fd, out_name, t, &first, &offset};
        crew_line(g.tracks, slots, &run, image_take, image_put);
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
    vol_put(fd, t, sizeof *t, out_name);
    if (voffset == 0 && h_commit(fd) < 0)
        vol_fatal(fd, ERR_FLOUT, path);
    vol_close(fd);
    if (o.dir >= 0 && h_out_keep(&o, 1) < 0)
        fatal(ERR_FLOUT, path);
    if (flg_v == 0)
        hprintf("\n");
    return static_cast<int32_t>(offset);
}
