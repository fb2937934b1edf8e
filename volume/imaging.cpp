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
#include "volume/volint.h"
#include "volume/volume.h"

/* One track on its way into the volume. */
struct Take {
    bool failed; /* the drive could not read it */
    int raw_len;
    int fill; /* the byte of a fill record, -1 for none */
    int pack; /* packing is to be tried */
    int n;    /* the codec's result: packed length, or negative */
    uint16_t raw_crc, packed_crc;
    uint8_t *raw;    /* the track, squeezed to raw_len bytes */
    uint8_t *packed; /* the packed stream (the codec never writes more than its input: a track) */
    SqState *sq;     /* the codec state: a slot's, or the sequential path's */
    bool worker;     /* packed by a worker (its allocations planned by sq_faults) */
};

/* Read track I (sectors from FIRST) of DRIVE into T->raw and squeeze it by the
   FAT copy FAT (track 0 loads it): the one part of a track's work that calls
   on the drive (READ_BAD: the clusters marked bad too). */
static void take_track(int drive, const VolumeHeader *h, uint8_t *fat, int i, uint32_t first, int use_map, int read_bad,
                       int dosv, Take *t)
{
    const DiskGeometry &g = h->geometry;
    /* The reader skips the clusters marked bad: they hold the fill byte of a
       formatted disk, not what the buffer held before (with option f they are
       stored), so a track's record never depends on the track read before it. */
    std::memset(t->raw, FD_FILL[h->media], g.track_bytes);
    t->failed = trk_read(drive, t->raw, first, g.track_sectors, h, fat, i, use_map, read_bad, dosv) & 0xFF00;
    if (t->failed)
        return;
    t->raw_len = (i == 0 || use_map) ? clu_pack(h, fat, i, t->raw) : g.track_bytes;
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
        t->n = sq_encode_in(t->sq, t->raw, t->packed, t->raw_len);
    if (t->n >= 0)
        t->packed_crc = crc_calc(t->packed, static_cast<uint16_t>(t->n));
}

static void pack_job(void *t) { pack_track(static_cast<Take *>(t)); }

/* The volume being written: its descriptor and how a failure treats it. */
struct Out {
    VolOpts *o;
    int fd;            /* -1 until made */
    const char *drop;  /* the file to delete after a short write (C's work volume), else nullptr */
    const char *shown; /* the name a failed write names: PATH, or nullptr inside an archive */
    h_out ho;          /* a volume file of its own under a temporary name (ho.dir -1: none) */
};

/* The end of a failed imaging: the volume made so far closed and deleted (an
   archive's fd stays open for its caller), O->err set to MSG with ARG.
   Returns -1. */
static int out_fail(Out *w, const char *msg, const char *arg)
{
    if (w->fd >= 0)
        vol_close(w->o, w->fd);
    w->fd = -1;
    if (w->ho.dir >= 0)
        h_out_drop(&w->ho);
    return vol_err(w->o, -1, msg, arg);
}

/* The checked write of N bytes of P to the volume: 0, or -1 (out_fail) with
   ERR_FLOUT naming the volume, or ERR_DKFUL after a short write (C's work
   volume then deleted). */
static int vol_put(Out *w, const void *p, size_t n)
{
    long got = h_write(w->fd, p, n);
    const char *name = w->drop ? w->drop : w->shown;
    if (got < 0)
        return out_fail(w, ERR_FLOUT, name ? name : "");
    if (static_cast<size_t>(got) < n) {
        if (w->drop) {
            vol_close(w->o, w->fd);
            w->fd = -1;
            h_unlink(w->drop);
        }
        return out_fail(w, ERR_DKFUL, nullptr);
    }
    return 0;
}

/* Track I into entry E and the volume at *OFFSET, with its progress line; a
   sequential run packs it here, between the lines, its allocations counted
   where sq_encode would make them.  0, or -1 (out_fail). */
static int put_track(Out *w, int i, TrackEntry &e, Take *t, uint32_t *offset)
{
    VolOpts *o = w->o;
    if (t->failed)
        return out_fail(w, ERR_DRINP, nullptr);
    e.offset = *offset;
    e.raw_len = static_cast<uint16_t>(t->raw_len);
    if (t->fill >= 0) {
        e.stored_len = 0;
        e.kind = TRK_FILL;
        e.fill = static_cast<uint8_t>(t->fill);
        vol_say(o, i, " TRK %3d Data: %02x\r", i, t->fill);
        return 0;
    }
    if (t->pack)
        vol_say(o, i, " TRK %3d Packing \r", i);
    if (!t->worker) {
        if (t->pack)
            sq_faults(t->sq, t->raw_len);
        pack_track(t);
    }
    if (vol_heard(o, t->sq) < 0)
        return out_fail(w, o->err.msg, nullptr);
    e.raw_crc = t->raw_crc;
    if (t->n >= 0) {
        e.packed_crc = t->packed_crc;
        e.stored_len = static_cast<uint16_t>(t->n);
        e.kind = TRK_PACKED;
        *offset += static_cast<uint32_t>(t->n);
        return vol_put(w, t->packed, static_cast<size_t>(t->n));
    }
    vol_say(o, i, " TRK %3d         \r", i);
    e.stored_len = static_cast<uint16_t>(t->raw_len);
    e.kind = TRK_RAW;
    *offset += static_cast<uint32_t>(t->raw_len);
    return vol_put(w, t->raw, static_cast<size_t>(t->raw_len));
}

/* An imaging run with workers: what its takes and puts share. */
struct Imaging {
    int drive;
    const VolumeHeader *h;
    uint8_t *fat;
    int use_map, pack, read_bad, dosv;
    Out *w;
    TrackTable *t;
    const Take *first; /* track 0, read before the volume existed */
    uint32_t *offset;
    VolWork *work;
    Take takes[H_WORKERS_MAX]; /* each slot's track */
};

/* Track I read into slot K (track 0 copied from the read already made); a
   track that is neither failed nor filled goes to a worker to be packed. */
static CrewJob image_take(void *ctx, int i, int k)
{
    Imaging &r = *static_cast<Imaging *>(ctx);
    Take &q = r.takes[k];
    q = Take{};
    q.raw = r.work->crew[k]->in;
    q.packed = r.work->crew[k]->out;
    q.sq = r.work->crew[k]->sq;
    q.worker = true;
    q.pack = r.pack;
    if (i == 0) {
        std::memcpy(q.raw, r.first->raw, static_cast<size_t>(r.first->raw_len));
        q.raw_len = r.first->raw_len;
        q.fill = r.first->fill;
    } else {
        take_track(r.drive, r.h, r.fat, i, static_cast<uint32_t>(i) * r.h->geometry.track_sectors, r.use_map,
                   r.read_bad, r.dosv, &q);
    }
    if (q.failed || q.fill >= 0)
        return CrewJob{nullptr, nullptr, q.failed};
    sq_faults(q.sq, q.raw_len);
    return CrewJob{pack_job, &q, false};
}

static int image_put(void *ctx, int i, int k)
{
    Imaging &r = *static_cast<Imaging *>(ctx);
    return put_track(r.w, i, r.t->t[i], &r.takes[k], r.offset);
}

int32_t file_creat(VolOpts *o, VolumeHeader *h, int drive, const char *path, TrackTable *t, uint8_t *buf)
{
    /* C's work volume was just made, empty, by this run: nothing to lose */
    if (o->voffset == 0 && !o->work) {
        h_find f;
        if (h_findfirst(path, 0xFF, &f) == 0) {
            h_findclose(&f);
            VolEvent ask{VE_ASK, -1, nullptr, ERR_HXOVW, path, nullptr, 0};
            if (!o->report(o->ctx, &ask))
                return vol_err(o, -1, ERR_TERM, nullptr);
        }
    }
    VolHold hold;
    VolWork *vw = hold.w;
    if (!vw)
        return vol_err(o, -1, VOL_NOMEM, nullptr);
    uint8_t *fat = vw->t0.fat;
    VolEvent lines{VE_LABELS, -1, nullptr, nullptr, nullptr, h->labels, o->label_lines};
    o->report(o->ctx, &lines);
    std::memset(t, 0, sizeof *t);
    if (fdd_check(o, drive, h) < 0) {
        if (o->err.msg) /* the drive refused */
            return -1;
        DiskErr e;
        nospt(drive, &e);
        return vol_err(o, -1, e.msg, e.arg);
    }
    int use_map = o->use_map;
    if (h->media == MEDIA_8INCH)
        use_map = 0;

    /* Track 0 is read before the volume exists: its FAT decides how the other
       tracks are kept.  A FAT that cannot be trusted keeps every track, as
       option f does, and is not consulted at all: no cluster is left out as
       free or skipped as bad by it. */
    Take first{};
    first.raw = buf;
    first.packed = vw->local;
    first.pack = o->pack;
    take_track(drive, h, fat, 0, 0, use_map, o->read_bad, o->dosv, &first);
    if (first.failed)
        return vol_err(o, -1, ERR_DRINP, nullptr);
    if (h->media != MEDIA_8INCH) {
        Disk d = disk_of(h, fat);
        int trust = fat_trust(&d, buf);
        if (trust != FAT_SOUND) {
            if (use_map)
                vol_say(o, -1, ERR_FATKP, msg_text(fat_why(trust)));
            use_map = 0;
            std::memset(fat, 0, FAT_BUF_SIZE);
        }
    }

    /* A volume file of its own is written under a temporary name and renamed
       over PATH once complete, so no failure or interruption leaves a broken
       volume under the name; C's work volume is a temporary file already. */
    Out w{o, -1, nullptr, o->voffset == 0 ? path : nullptr, {}};
    w.ho.dir = -1;
    if (o->voffset == 0 && o->work) {
        if ((w.fd = h_creat(path)) < 0)
            return out_fail(&w, ERR_HXOPN, path);
        w.drop = path;
    } else if (o->voffset == 0) {
        if ((w.fd = h_out_creat(path, &w.ho)) < 0)
            return out_fail(&w, ERR_HXOPN, path);
    } else {
        w.fd = o->fd;
    }
    h->cluster_map = use_map ? 1 : 0;

    static const TrackTable zero_table{};
    if (vol_put(&w, h, sizeof *h) < 0 || vol_put(&w, &zero_table, sizeof zero_table) < 0)
        return -1;

    const DiskGeometry &g = h->geometry;
    uint32_t offset = h->data_offset;
    /* without packing a track is only its CRC: not worth a hand-over */
    int slots = o->pack ? crew_start(vw, g.tracks) : 0;
    if (slots == 0) {
        Take &one = first; /* holds track 0 already */
        if (o->pack && (one.sq = vol_sq(vw, true)) == nullptr)
            return out_fail(&w, VOL_NOMEM, nullptr);
        for (int i = 0; i < g.tracks; i++) {
            if (i > 0)
                take_track(drive, h, fat, i, static_cast<uint32_t>(i) * g.track_sectors, use_map, o->read_bad, o->dosv,
                           &one);
            if (put_track(&w, i, t->t[i], &one, &offset) < 0)
                return -1;
        }
    } else {
        /* Tracks are read ahead while the workers pack; the read that fails is
           the last one, as it is the last one of the sequential run. */
        Imaging run{drive, h, fat, use_map, o->pack, o->read_bad, o->dosv, &w, t, &first, &offset, vw, {}};
        if (crew_line(vw, g.tracks, slots, &run, image_take, image_put))
            return -1;
    }

    /* The filled table makes the volume count; a failure here is reported
       like any other write rather than leaving a table of zeros behind.  The
       records reach the disk before the table that points at them, and the
       volume is complete only once the table has reached it too.  (An archive
       commits its members itself.) */
    if (o->voffset == 0 && h_commit(w.fd) < 0)
        return out_fail(&w, ERR_FLOUT, path);
    if (h_seek(w.fd, o->voffset + 0x100, 0) < 0)
        return out_fail(&w, ERR_FLOUT, path ? path : "");
    if (vol_put(&w, t, sizeof *t) < 0)
        return -1;
    if (o->voffset == 0 && h_commit(w.fd) < 0)
        return out_fail(&w, ERR_FLOUT, path);
    vol_close(o, w.fd);
    w.fd = -1;
    if (w.ho.dir >= 0 && h_out_keep(&w.ho, 1) < 0)
        return out_fail(&w, ERR_FLOUT, path);
    if (!o->verify)
        vol_say(o, -1, "\n");
    return static_cast<int32_t>(offset);
}
