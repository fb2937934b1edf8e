/* restore.cpp -- file_write: a volume file back onto a formatted floppy
 *
 * The whole volume is read, and every record to be written unpacked, before
 * the first write (a volume is at most 80 records of one track): a record cut
 * short, a cluster-map length that the FAT of track 0 disagrees with, or a
 * record that does not unpack leaves the disk as it was.  A CRC mismatch does
 * not stop the restore: the track is written as the volume holds it, so the
 * user gets back what can be had, and the run ends with exit code 2.  Each
 * track is rebuilt whole in the work buffer and written with one absolute
 * write.  With skip_empty, tracks the image's own FAT shows without a used
 * cluster are read past but not written.  With workers the records are
 * unpacked on them and judged in track order, so the first that does not
 * unpack still ends the run.
 *
 * Command R onto a drive image that does not exist (of a volume file or an
 * archive member) makes a new one of the volume's medium once the volume has
 * passed those checks (dnew), writes every track into it, and gives it its name
 * only when the restore ended without error (dkeep); any failure or
 * interruption before that deletes it.
 */
#include <cstdio>
#include <cstring>
#include "codec/codec.h"
#include "console/console.h"
#include "disk/disk.h"
#include "drive/drive.h"
#include "host/host.h"
#include "volume/volint.h"
#include "volume/volume.h"

/* Every record of the volume, back to back as in the file, and the raw data
   of each packed one: a restore's own (not counted by HXI_FAULT). */
struct Records {
    uint8_t rec[VOL_TRACKS * VOL_RECORD_MAX];
    uint8_t unpacked[VOL_TRACKS][TRACK_MAX];
};

/* What the pass before the first write found for one track to be written. */
struct Prepared {
    const uint8_t *raw; /* its raw data: the record itself, or unpacked; nullptr when it does not unpack */
    uint16_t rc, pc;    /* CRC of the raw data, and of a packed record's bytes */
};

static bool skipped(const VolumeHeader *h, uint8_t *fat, int t, int skip_empty)
{
    return skip_empty && h->media != MEDIA_8INCH && clu_count(t, h, fat) == 0;
}

/* One record to prepare: track T's record REC into P (a packed one unpacked
   into TO), with the codec state SQ. */
struct Unpack {
    const TrackTable *tt;
    int t;
    uint8_t *rec;
    uint8_t *to;
    Prepared *p;
    SqState *sq;
};

/* The raw data and CRCs of U's track (a raw or packed record) into its Prepared. */
static void unpack(Unpack *u)
{
    Prepared *p = u->p;
    p->raw = vol_unpack(&u->tt->t[u->t], u->rec, u->to, u->sq, &p->rc, &p->pc);
}

static void unpack_job(void *u) { unpack(static_cast<Unpack *>(u)); }

/* U's track prepared, what the codec held said through O: 0, or -1 with
   O->err (a packed record that does not unpack: ERR_HXLHA). */
static int unpacked(VolOpts *o, Unpack *u)
{
    if (u->tt->t[u->t].kind == TRK_PACKED && vol_heard(o, u->sq) < 0)
        return -1;
    if (u->p->raw == nullptr)
        return vol_err(o, -1, ERR_HXLHA, nullptr);
    return 0;
}

/* The raw data and CRCs of track T's record in RS into P, with the codec state
   SQ (needed for a packed one): 0, or -1 as unpacked. */
static int prepare(VolOpts *o, const TrackTable *tt, int t, Records *rs, const uint32_t *at, Prepared *p, SqState *sq)
{
    Unpack u{tt, t, rs->rec + at[t], rs->unpacked[t], p, sq};
    unpack(&u);
    return unpacked(o, &u);
}

/* The preparation with workers: what its takes and puts share. */
struct Restoring {
    VolOpts *o;
    const TrackTable *t;
    const int *want;
    const uint32_t *at;
    Prepared *p;
    Records *rs;
    VolWork *work;
    Unpack unpacks[H_WORKERS_MAX]; /* each slot's track */
};

/* Item J (track WANT[J]) into slot K: a packed record goes to a worker to be
   unpacked, a raw one has its CRCs taken here. */
static CrewJob restore_take(void *ctx, int j, int k)
{
    Restoring &r = *static_cast<Restoring *>(ctx);
    int i = r.want[j];
    r.unpacks[k] = Unpack{r.t, i, r.rs->rec + r.at[i], r.rs->unpacked[i], &r.p[i], r.work->crew[k]->sq};
    if (r.t->t[i].kind == TRK_PACKED)
        return CrewJob{unpack_job, &r.unpacks[k], false};
    unpack(&r.unpacks[k]); /* a raw record: only its CRCs */
    return CrewJob{nullptr, nullptr, false};
}

static int restore_put(void *ctx, int, int k)
{
    Restoring *r = static_cast<Restoring *>(ctx);
    return unpacked(r->o, &r->unpacks[k]);
}

/* Tracks WANT[0..N-1] of T prepared into P from their records in RS (at
   AT[track]), the packed ones unpacked on the workers of W when there are
   any; each is judged in turn, so the first that does not unpack is the error
   returned (-1, O->err) as it would be without them. */
static int prepare_all(VolOpts *o, VolWork *w, const TrackTable *t, const int *want, int n, const uint32_t *at,
                       Records *rs, Prepared *p)
{
    int packed = 0;
    long bytes = 0;
    for (int j = 0; j < n; j++)
        if (t->t[want[j]].kind == TRK_PACKED) {
            packed++;
            bytes += t->t[want[j]].raw_len;
        }
    int slots = crew_start_unpack(w, packed, bytes);
    if (slots == 0) {
        SqState *sq = packed ? vol_sq(w, false) : nullptr;
        if (packed && !sq)
            return vol_err(o, -1, VOL_NOMEM, nullptr);
        for (int j = 0; j < n; j++)
            if (prepare(o, t, want[j], rs, at, &p[want[j]], sq) < 0)
                return -1;
        return 0;
    }
    Restoring run{o, t, want, at, p, rs, w, {}};
    return crew_line(w, n, slots, &run, restore_take, restore_put) ? -1 : 0;
}

/* Read the records of H, T from FD, which is then closed, into RS and prepare
   every track to be written into P; track 0's FAT (W->t0.fat, from vol_open
   or loaded here) must agree with every cluster-map length.  A FAT that cannot
   be trusted (fat_trust) skips no track: *SKIP_EMPTY becomes 0.  0, or -1 with
   O->err at the first fault. */
static int pre_pass(VolOpts *o, VolWork *w, Records *rs, int fd, const char *path, const VolumeHeader *h,
                    const TrackTable *t, int *skip_empty, Prepared *p)
{
    const DiskGeometry &g = h->geometry;
    uint32_t at[VOL_TRACKS], total = 0;
    for (int i = 0; i < g.tracks; i++) {
        at[i] = total;
        total += t->t[i].stored_len;
    }
    long n = h_read(fd, rs->rec, total);
    if (n < 0)
        return vol_err(o, fd, ERR_FLINP, path);
    for (int i = 0; i < g.tracks; i++)
        if (at[i] + t->t[i].stored_len > static_cast<uint32_t>(n))
            return vol_bad(o, fd, path, i);
    vol_close(o, fd);

    /* A track 0 that vol_open found sound it has rebuilt, loaded its FAT from
       and held every cluster-map length against; a fill record always is.
       Any other is unpacked here and its FAT judges the lengths all the same. */
    const TrackEntry &e0 = t->t[0];
    uint8_t *fat = w->t0.fat;
    if (w->t0.sound) {
        p[0] = Prepared{w->t0.track, e0.raw_crc, e0.packed_crc};
    } else {
        SqState *sq = e0.kind == TRK_PACKED ? vol_sq(w, false) : nullptr;
        if (e0.kind == TRK_PACKED && !sq)
            return vol_err(o, -1, VOL_NOMEM, nullptr);
        if (prepare(o, t, 0, rs, at, &p[0], sq) < 0)
            return -1;
        fat_load(h, fat, p[0].raw);
        int bad = vol_maps(h, t, fat);
        if (bad >= 0)
            return vol_bad(o, -1, path, bad);
    }
    /* a track its FAT shows empty may hold what a disk without a trustworthy
       FAT keeps there: it is written */
    Disk d = disk_of(h, fat);
    if (*skip_empty && h->media != MEDIA_8INCH && fat_trust(&d, p[0].raw) != FAT_SOUND)
        *skip_empty = 0;
    int want[VOL_TRACKS], wanted = 0;
    for (int i = 1; i < g.tracks; i++)
        if (t->t[i].kind != TRK_FILL && !skipped(h, fat, i, *skip_empty))
            want[wanted++] = i;
    return prepare_all(o, w, t, want, wanted, at, rs, p);
}

/* The records of a restore and its work space, released however it returns. */
struct RestoreHold {
    Records *rs = static_cast<Records *>(h_malloc_nofault(sizeof(Records)));
    RestoreHold() = default;
    RestoreHold(const RestoreHold &) = delete;
    RestoreHold &operator=(const RestoreHold &) = delete;
    ~RestoreHold() { h_free(rs); }
};

int file_write(VolOpts *o, int drive, const char *path, TrackTable *t, uint8_t *buf, int skip_empty)
{
    VolumeHeader hv{};
    VolumeHeader target{};
    Prepared p[VOL_TRACKS];
    int seen = o->media_seen;
    o->media_seen = -1; /* the probe it stands for is used once */
    VolHold hold;
    RestoreHold records;
    VolWork *w = hold.w;
    if (!w || !records.rs)
        return vol_err(o, -1, VOL_NOMEM, nullptr);
    int fd = vol_open(o, path, &hv, t, &w->t0);
    if (fd < 0)
        return -1;
    /* a new image (of a volume file or of an archive member) is complete: every
       track written, so every record judged */
    int fresh = o->may_create && h_dabsent(drive);
    if (fresh)
        skip_empty = 0;
    if (pre_pass(o, w, records.rs, fd, path, &hv, t, &skip_empty, p) < 0)
        return -1;
    DiskErr de;
    if (fresh && dnew(drive, hv.media, &de) < 0)
        return vol_err(o, -1, de.msg, de.arg);
    /* a member too: option k reaches here without the archive loop's probe */
    int found = seen >= 0 ? seen : fdd_check(o, drive, &target);
    if (found < 0 && o->err.msg) /* the drive refused */
        return -1;
    if (found != hv.media)
        return vol_err(o, -1, ERR_MEDIA, nullptr);

    const DiskGeometry &g = hv.geometry;
    uint32_t unit = sec_unit(&hv, o->dosv);
    uint32_t first = 0;
    for (int i = 0; i < g.tracks; i++, first += g.track_sectors) {
        const TrackEntry &e = t->t[i];
        bool skip = skipped(&hv, w->t0.fat, i, skip_empty);
        if (e.kind == TRK_FILL) {
            std::memset(buf, e.fill, g.track_bytes);
            vol_say(o, i, " TRK %3d Data: %02x \r", i, e.fill);
            if (skip)
                continue;
        } else if (skip) {
            vol_say(o, i, " TRK %3d No Data  \r", i);
            continue;
        } else {
            if (e.kind == TRK_PACKED)
                vol_say(o, i, " TRK %3d Unpacking\r", i);
            else
                vol_say(o, i, " TRK %3d          \r", i);
            clu_unpack(&hv, w->t0.fat, i, p[i].raw, buf);
            /* a raw record has no packed form: its pair shows the field twice */
            if (e.raw_crc != p[i].rc || e.packed_crc != p[i].pc) {
                char line[64];
                std::snprintf(line, sizeof line, "\n CRC error (%02X %02X,%02X %02X) \n", e.raw_crc, p[i].rc,
                              e.packed_crc, p[i].pc);
                VolEvent ev{VE_ROW, i, line, nullptr, nullptr, nullptr, 0};
                o->report(o->ctx, &ev);
            }
        }
        if (dwrite(drive, buf, first * unit, static_cast<uint16_t>(g.track_sectors * unit), o->dosv) & 0xFF00) {
            drv_write_fail(drive, &de);
            return vol_err(o, -1, de.msg, de.arg);
        }
    }
    if (dkeep(drive, &de) < 0) /* a new image, or a container a write rewrote whole */
        return vol_err(o, -1, de.msg, de.arg);
    return 0;
}
