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
#include "volume/volint.h"
#include "volume/volume.h"

/* The report's head; -1 when the disk to compare with is of another medium. */
static int report_head(VolOpts *o, const char *path, const VolumeHeader *hv, int unpack, int drive, int compare,
                       int quiet)
{
    if (quiet)
        return 0;
    char text[H_PATH_MAX];
    if (o->voffset != 0)
        vol_say(o, -1, "FILE:%-8.8s    FDD type:%s\n", shown(text, path, 8), FD_NAME[hv->media]);
    else
        vol_say(o, -1, "FILE:%s    FDD type:%s\n", shown(text, path, sizeof text - 1), FD_NAME[hv->media]);
    if (hv->vol_label[0] != ' ') {
        uint8_t dt[4];
        char when[16];
        dos_stamp(hv->label_time, hv->label_date, dt);
        vol_say(o, -1, "VOLUME LABEL %-12.12s    CREATED  %s\n", shown(text, hv->vol_label, sizeof hv->vol_label),
                eddate(dt, when));
    }
    for (int n = 0; n < 4; n++) {
        const char *line = hv->labels + n * LABEL_LEN;
        if (line[0] != ' ')
            vol_say(o, -1, "LABEL%d:%-40.40s\n", n + 1, shown(text, line, LABEL_LEN - 1));
    }
    if (compare) {
        VolumeHeader probe{};
        int kind = fdd_check(o, drive, &probe);
        if (kind < 0 && o->err.msg) /* the drive refused */
            return -2;
        if (kind != hv->media)
            return -1;
    }
    vol_say(o, -1, "\nTRK  type  data   CRC     len    Rate%s%s", unpack ? "    CRC2" : "", compare ? "   Verify" : "");
    vol_say(o, -1, "\n===  ====  ====  ======  =====  ======%s%s\n", unpack ? "  ======" : "",
            compare ? "  ======" : "");
    return 0;
}

/* Print an error message that ends a track.  In quiet mode it follows the
   track's progress text on the same line, so the line that stays on the screen
   names the track that failed (" TRK  12 Verify         ERROR"). */
static void track_error(VolOpts *o, int track, const char *text, int *errors)
{
    VolEvent ev{VE_ROW, track, text, nullptr, nullptr, nullptr, 0};
    o->report(o->ctx, &ev);
    (*errors)++;
}

/* One record on its way through the check. */
struct Check {
    const TrackEntry *e;
    bool whole;    /* the file gave the whole record */
    bool sound;    /* it came whole and its CRC (packed_crc of a packed one) agrees */
    bool unpacked; /* a packed one: it unpacked and raw_crc agrees */
    uint8_t *rec;  /* the record as read */
    uint8_t *raw;  /* a packed record unpacked */
    SqState *sq;   /* the codec state: a slot's, or the sequential path's */
    bool worker;   /* its unpacking done by a worker */
};

/* The record's own CRC. */
static void check_crc(Check *c)
{
    const TrackEntry &e = *c->e;
    c->sound = false;
    if (e.kind == TRK_RAW)
        c->sound = c->whole && crc_calc(c->rec, e.raw_len) == e.raw_crc;
    else if (e.kind == TRK_PACKED)
        c->sound = c->whole && crc_calc(c->rec, e.stored_len) == e.packed_crc;
}

/* A sound packed record unpacked; a stream the decoder refuses leaves no
   trustworthy bytes behind. */
static void check_unpack(Check *c)
{
    const TrackEntry &e = *c->e;
    int r = sq_decode_in(c->sq, c->rec, c->raw, e.raw_len, e.stored_len);
    c->unpacked = r >= 0 && crc_calc(c->raw, e.raw_len) == e.raw_crc;
}

/* A packed record to unpack: its CRC, and when that agrees the unpacking. */
static void check_job(void *arg)
{
    Check *c = static_cast<Check *>(arg);
    check_crc(c);
    if (c->sound)
        check_unpack(c);
}

/* Entry E's record read from FD into REC, with C set up for it: the unpacking
   goes to RAW with the codec state SQ (on a worker when WORKER). */
static void check_read(int fd, Check *c, const TrackEntry *e, uint8_t *rec, uint8_t *raw, SqState *sq, bool worker)
{
    *c = Check{e, true, false, false, rec, raw, sq, worker};
    if (e->stored_len != 0)
        c->whole = h_read(fd, rec, e->stored_len) == e->stored_len;
}

/* A check's walk: what every track's report shares. */
struct CheckRun {
    VolOpts *o;
    const VolumeHeader *hv;
    const TrackTable *t;
    int fd;
    uint8_t *buf; /* holds the record of the track being reported */
    int unpack, drive, compare, quiet;
    int errors;
    VolWork *work;               /* the scratch track, the FAT copy, the slots */
    Check checks[H_WORKERS_MAX]; /* each slot's record */
};

/* Track I's row, from C (its record in R->buf), and its compare with the
   floppy: 0, or -1 with the error in R's options. */
static int check_track(CheckRun *r, int i, Check *c)
{
    VolOpts *o = r->o;
    const VolumeHeader *hv = r->hv;
    const DiskGeometry &g = hv->geometry;
    const TrackEntry &e = *c->e;
    uint8_t *buf = r->buf;
    uint8_t *local = r->work->local, *fat = r->work->t0.fat;
    uint32_t first = static_cast<uint32_t>(i) * g.track_sectors;
    if (r->quiet)
        vol_say(o, i, " TRK %3d Verify     ", i);

    if (e.kind == TRK_RAW) {
        if (!r->quiet)
            vol_say(o, i, "%3d    0          %04X", i, e.raw_crc);
        if (!c->sound) {
            track_error(o, i, "            CRC ERROR\n", &r->errors);
            return 0;
        }
        std::memcpy(local, buf, e.raw_len);
        clu_unpack(hv, fat, i, local, buf);
    } else if (e.kind == TRK_FILL) {
        std::memset(buf, e.fill, g.track_bytes);
        if (!r->quiet)
            vol_say(o, i, "%3d    1     %02X", i, e.fill);
    } else if (e.kind == TRK_PACKED) {
        uint32_t rate = static_cast<uint32_t>(e.stored_len) * 10000 / g.track_bytes;
        if (!r->quiet)
            vol_say(o, i, "%3d    2          %04X%8d  0.%04u", i, e.packed_crc, e.stored_len, rate);
        if (!c->sound) {
            track_error(o, i, " CRC2 ERROR\n", &r->errors);
            return 0;
        }
        if (r->unpack) {
            if (!r->quiet)
                vol_say(o, i, "   %04X", e.raw_crc);
            if (!c->worker)
                check_unpack(c);
            if (vol_heard(o, c->sq) < 0)
                return -1;
            if (!c->unpacked) {
                track_error(o, i, " CRC ERROR\n", &r->errors);
                return 0;
            }
            clu_unpack(hv, fat, i, c->raw, buf);
        }
    }
    if (r->compare && !(hv->cluster_map == 1 && clu_count(i, hv, fat) == 0)) {
        /* the clusters the reader skips (marked bad) are not compared */
        std::memcpy(local, buf, g.track_bytes);
        if (trk_read(r->drive, local, first, g.track_sectors, hv, fat, i, hv->cluster_map, o->read_bad, o->dosv) &
            0xFF00)
            return vol_err(o, -1, ERR_DRINP, nullptr);
        clu_blank(hv, fat, i, local);
        if (e.kind == TRK_RAW || e.kind == TRK_PACKED) {
            if (e.kind == TRK_RAW && !r->quiet)
                vol_say(o, i, "                       ");
            if (std::memcmp(local, buf, g.track_bytes) != 0) {
                track_error(o, i, "    ERROR\n", &r->errors);
                return 0;
            }
            if (!r->quiet)
                vol_say(o, i, "     OK");
        } else if (e.kind == TRK_FILL) {
            if (!r->quiet)
                vol_say(o, i, "                                 ");
            /* buf still holds the fill record's bytes: only the unused
               clusters change, as the floppy shows them */
            clu_blank(hv, fat, i, buf);
            if (std::memcmp(local, buf, g.track_bytes) != 0) {
                track_error(o, i, " ERROR\n", &r->errors);
                return 0;
            }
            if (!r->quiet)
                vol_say(o, i, "  OK");
        }
    }
    vol_say(o, i, r->quiet ? "\r" : "\n");
    return 0;
}

/* Record I read into slot K: a packed one, when the check unpacks, goes to a
   worker for its CRC and unpacking; any other has its CRC taken here. */
static CrewJob check_take(void *ctx, int i, int k)
{
    CheckRun &r = *static_cast<CheckRun *>(ctx);
    const TrackEntry &te = r.t->t[i];
    Check &q = r.checks[k];
    CrewSlot *s = r.work->crew[k];
    check_read(r.fd, &q, &te, s->in, s->out, s->sq, true);
    if (r.unpack && te.kind == TRK_PACKED)
        return CrewJob{check_job, &q, false};
    check_crc(&q);
    return CrewJob{nullptr, nullptr, false};
}

static int check_put(void *ctx, int i, int k)
{
    CheckRun *r = static_cast<CheckRun *>(ctx);
    Check *c = &r->checks[k];
    std::memcpy(r->buf, c->rec, c->e->stored_len);
    return check_track(r, i, c);
}

int file_check(VolOpts *o, const char *path, TrackTable *t, uint8_t *buf, int unpack, int drive, int compare, int quiet)
{
    VolumeHeader hv{};
    VolHold hold;
    VolWork *w = hold.w;
    if (!w)
        return vol_err(o, -1, VOL_NOMEM, nullptr);
    /* vol_open loads the FAT copy from a sound track 0: the cluster map of
       every later track is read by it */
    int fd = vol_open(o, path, &hv, t, &w->t0);
    if (fd < 0)
        return -1;
    /* a volume of the used clusters only, made from a disk whose FAT cannot be
       trusted, lacks what that FAT showed as free: the check says so at its end */
    int trust = FAT_SOUND;
    Disk d = disk_of(&hv, w->t0.fat);
    if (hv.cluster_map == 1 && w->t0.sound)
        trust = fat_trust(&d, w->t0.track);
    int head_r = report_head(o, path, &hv, unpack, drive, compare, quiet);
    if (head_r == -2) {
        vol_close(o, fd);
        return -1;
    }
    if (head_r < 0)
        return vol_err(o, fd, ERR_MEDIA, nullptr);

    const DiskGeometry &g = hv.geometry;
    CheckRun run{o, &hv, t, fd, buf, unpack, drive, compare, quiet, 0, w, {}};
    /* With workers the records are read ahead and the packed ones unpacked on
       them (the others only have their CRC taken, here); this thread reports
       them in track order and reads the floppy, so the report, the reads and
       the error that ends the check are the sequential run's. */
    int packed = 0;
    long bytes = 0;
    for (int i = 0; i < g.tracks; i++)
        if (unpack && t->t[i].kind == TRK_PACKED) {
            packed++;
            bytes += t->t[i].raw_len;
        }
    int slots = crew_start_unpack(w, packed, bytes);
    int failed = 0;
    if (slots == 0) {
        SqState *sq = packed ? vol_sq(w, false) : nullptr;
        if (packed && !sq)
            return vol_err(o, fd, VOL_NOMEM, nullptr);
        for (int i = 0; i < g.tracks && !failed; i++) {
            Check seq{};
            check_read(fd, &seq, &t->t[i], buf, w->local, sq, false);
            check_crc(&seq);
            failed = check_track(&run, i, &seq);
        }
    } else {
        failed = crew_line(w, g.tracks, slots, &run, check_take, check_put);
    }
    vol_close(o, fd);
    if (failed)
        return -1;
    if (!quiet)
        vol_say(o, -1, "\n");
    if (trust != FAT_SOUND) {
        VolEvent ev{VE_DATA, -1, nullptr, ERR_FATPT, fat_why(trust), nullptr, 0};
        o->report(o->ctx, &ev);
    }
    return run.errors;
}
