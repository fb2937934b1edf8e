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
#include <cstring>
#include "codec/codec.h"
#include "console/console.h"
#include "disk/disk.h"
#include "drive/drive.h"
#include "host/host.h"
#include "console/options.h"
#include "volume/volint.h"
#include "volume/volume.h"

/* Every record of the volume, back to back as in the file, and the raw data
   of each packed one. */
static uint8_t vol_records[VOL_TRACKS * VOL_RECORD_MAX];
static uint8_t vol_unpacked[VOL_TRACKS][TRACK_MAX];

/* What the pass before the first write found for one track to be written. */
struct Prepared {
    const uint8_t *raw; /* its raw data: the record itself, or unpacked; nullptr when it does not unpack */
    uint16_t rc, pc;    /* CRC of the raw data, and of a packed record's bytes */
};

static bool skipped(const VolumeHeader *h, int t, int skip_empty)
{
    return skip_empty && h->media != MEDIA_8INCH && clu_count(t, h) == 0;
}

/* One record to prepare: track T's record REC into P, with the codec state SQ
   (nullptr: the default one, which prints and ends the program itself). */
struct Unpack {
    const TrackTable *tt;
    int t;
    uint8_t *rec;
    Prepared *p;
    SqState *sq;
};
static Unpack unpacks[H_WORKERS_MAX];

/* The raw data and CRCs of U's track (a raw or packed record) into its Prepared. */
static void unpack(Unpack *u)
{
    Prepared *p = u->p;
    p->raw = vol_unpack(&u->tt->t[u->t], u->rec, vol_unpacked[u->t], u->sq, &p->rc, &p->pc);
}

static void unpack_job(void *u) { unpack(static_cast<Unpack *>(u)); }

/* U's track prepared: a packed record that does not unpack ends the program. */
static void unpacked(Unpack *u)
{
    if (u->sq)
        vol_said(u->sq);
    if (u->p->raw == nullptr)
        fatal(ERR_HXLHA, nullptr);
}

/* The raw data and CRCs of track T's record REC into P; a packed record that
   does not unpack ends the program. */
static void prepare(const TrackTable *tt, int t, uint8_t *rec, Prepared *p)
{
    Unpack u{tt, t, rec, p, nullptr};
    unpack(&u);
    unpacked(&u);
}

/* The preparation with workers: what its takes and puts share. */
struct Restoring {
    const TrackTable *t;
    const int *want;
    const uint32_t *at;
    Prepared *p;
};

/* Item J (track WANT[J]) into slot K: a packed record goes to a worker to be
   unpacked, a raw one has its CRCs taken here. */
static CrewJob restore_take(void *ctx, int j, int k)
{
    const Restoring &r = *static_cast<const Restoring *>(ctx);
    int i = r.want[j];
    unpacks[k] = Unpack{r.t, i, vol_records + r.at[i], &r.p[i], crew[k].sq};
    if (r.t->t[i].kind == TRK_PACKED)
        return CrewJob{unpack_job, &unpacks[k], false};
    unpack(&unpacks[k]); /* a raw record: only its CRCs */
    return CrewJob{nullptr, nullptr, false};
}

static void restore_put(void *, int, int k) { unpacked(&unpacks[k]); }

/* Tracks WANT[0..N-1] of T prepared into P from their records in vol_records
   (at AT[track]), the packed ones unpacked on the workers when there are any;
   each is judged in turn, so the first that does not unpack ends the program as
   it would without them. */
static void prepare_all(const TrackTable *t, const int *want, int n, const uint32_t *at, Prepared *p)
{
    int packed = 0;
    for (int j = 0; j < n; j++)
        packed += t->t[want[j]].kind == TRK_PACKED;
    int slots = crew_start(packed);
    if (slots == 0) {
        for (int j = 0; j < n; j++)
            prepare(t, want[j], vol_records + at[want[j]], &p[want[j]]);
        return;
    }
    Restoring run{t, want, at, p};
    crew_line(n, slots, &run, restore_take, restore_put);
}

/* Read the records of H, T from FD, which is then closed, and prepare every
   track to be written into P; track 0's FAT (loaded into fat_buf) must agree
   with every cluster-map length.  A FAT that cannot be trusted (fat_trust)
   skips no track: *SKIP_EMPTY becomes 0.  Every fault ends the program. */
static void pre_pass(int fd, const char *path, const VolumeHeader *h, const TrackTable *t, int *skip_empty, Prepared *p)
{
    const DiskGeometry &g = h->geometry;
    uint32_t at[VOL_TRACKS], total = 0;
    for (int i = 0; i < g.tracks; i++) {
        at[i] = total;
        total += t->t[i].stored_len;
    }
    long n = h_read(fd, vol_records, total);
    if (n < 0)
        vol_fatal(fd, ERR_FLINP, path);
    for (int i = 0; i < g.tracks; i++)
        if (at[i] + t->t[i].stored_len > static_cast<uint32_t>(n))
            vol_bad(fd, path, i, 2);
    vol_close(fd);

    /* A track 0 that hx_open found sound it has rebuilt, loaded its FAT from
       and held every cluster-map length against; a fill record always is.
       Any other is unpacked here and its FAT judges the lengths all the same. */
    const TrackEntry &e0 = t->t[0];
    if (const uint8_t *t0 = hx_track0()) {
        p[0] = Prepared{t0, e0.raw_crc, e0.packed_crc};
    } else {
        prepare(t, 0, vol_records, &p[0]);
        fat_load(h, p[0].raw);
        int bad = vol_maps(h, t);
        if (bad >= 0)
            vol_bad(-1, path, bad, 2);
    }
    /* a track its FAT shows empty may hold what a disk without a trustworthy
       FAT keeps there: it is written */
    Disk d = disk_of(h);
    if (*skip_empty && h->media != MEDIA_8INCH && fat_trust(&d, p[0].raw) != FAT_SOUND)
        *skip_empty = 0;
    int want[VOL_TRACKS], wanted = 0;
    for (int i = 1; i < g.tracks; i++)
        if (t->t[i].kind != TRK_FILL && !skipped(h, i, *skip_empty))
            want[wanted++] = i;
    prepare_all(t, want, wanted, at, p);
}

int file_write(int drive, const char *path, TrackTable *t, uint8_t *buf, int skip_empty)
{
    VolumeHeader hv{};
    DiskId target;
    Prepared p[VOL_TRACKS];
    int fd = hx_open(path, &hv, t, 2);
    /* a new image (of a volume file or of an archive member) is complete: every
       track written, so every record judged */
    int fresh = cmd == 'R' && h_dabsent(drive);
    if (fresh)
        skip_empty = 0;
    pre_pass(fd, path, &hv, t, &skip_empty, p);
    if (fresh)
        dnew(drive, hv.media);
    /* a member too: option k reaches here without the archive loop's probe */
    int found = media_seen >= 0 ? media_seen : fdd_check(dpb_drive(drive), &target);
    media_seen = -1;
    if (found != hv.media)
        fatal(ERR_MEDIA, nullptr);

    const DiskGeometry &g = hv.geometry;
    uint32_t unit = sec_unit(&hv);
    uint32_t first = 0;
    for (int i = 0; i < g.tracks; i++, first += g.track_sectors) {
        const TrackEntry &e = t->t[i];
        bool skip = skipped(&hv, i, skip_empty);
        if (e.kind == TRK_FILL) {
            std::memset(buf, e.fill, g.track_bytes);
            hprintf(" TRK %3d Data: %02x \r", i, e.fill);
            if (skip)
                continue;
        } else if (skip) {
            hprintf(" TRK %3d No Data  \r", i);
            continue;
        } else {
            if (e.kind == TRK_PACKED)
                hprintf(" TRK %3d Unpacking\r", i);
            else
                hprintf(" TRK %3d          \r", i);
            clu_unpack(&hv, i, p[i].raw, buf);
            /* a raw record has no packed form: its pair shows the field twice */
            if (e.raw_crc != p[i].rc || e.packed_crc != p[i].pc) {
                hprintf("\n CRC error (%02X %02X,%02X %02X) \n", e.raw_crc, p[i].rc, e.packed_crc, p[i].pc);
                data_err = 1;
            }
        }
        if (dwrite(drive, buf, first * unit, static_cast<uint16_t>(g.track_sectors * unit)) & 0xFF00)
            drv_write_fail(drive);
    }
    dkeep(drive); /* a new image, or a container a write rewrote whole */
    return 0;
}
