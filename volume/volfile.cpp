/* volfile.cpp -- the volume globals, member addressing, opening a volume and unpacking a record
 *
 * vol_open is the one gate every reader passes: besides the magic it refuses a
 * header whose geometry is not its medium's, a track table with an unknown
 * record kind or a record length its kind does not allow, and a table whose
 * cluster-map lengths disagree with the FAT of a sound track 0, so the track
 * loops after it can trust the geometry and every record length.  A volume our
 * own imaging wrote always passes.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include "codec/codec.h"
#include "console/console.h"
#include "disk/disk.h"
#include "host/host.h"
#include "console/options.h"
#include "volume/volint.h"
#include "volume/volume.h"

/* The volume's geometry is by definition its medium's row of the media table,
   whose rows are checked at compile time to fit every buffer (disk/media.cpp);
   a header that differs in any field is damaged.  Every record length is
   bounded by the kind of its entry. */
int vol_sound(const VolumeHeader *h, const TrackTable *t, int *track)
{
    *track = -1;
    if (h->media >= MEDIA_KINDS || std::memcmp(&h->geometry, &FD_GEOM[h->media], sizeof h->geometry) != 0)
        return 0;
    if (h->cluster_map > 1 || (h->media == MEDIA_8INCH && h->cluster_map != 0))
        return 0;
    const DiskGeometry &g = h->geometry;
    /* Restoring and testing read the records one after the other, so a wrong
       offset field harms no buffer: it is left to the reader that seeks. */
    for (int i = 0; i < g.tracks; i++) {
        const TrackEntry &e = t->t[i];
        *track = i;
        if (e.kind > TRK_PACKED || e.stored_len > VOL_RECORD_MAX || e.raw_len > g.track_bytes)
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
    *track = -1;
    return 1;
}

int vol_maps(const VolumeHeader *h, const TrackTable *t, uint8_t *fat)
{
    if (h->cluster_map == 0)
        return -1;
    for (int i = 1; i < h->geometry.tracks; i++)
        if (t->t[i].raw_len != clu_count(i, h, fat) * h->geometry.cluster_bytes)
            return i;
    return -1;
}

const char VOL_NOMEM[] = "Out of memory.";
const char VOL_BADTB[] = "Bad table";

int vol_heard(VolOpts *o, SqState *s)
{
    if (!s)
        return 0; /* no state: nothing held */
    SqSaid said;
    sq_said(s, &said);
    for (; said.steps_17 > 0; said.steps_17--) {
        VolEvent ev{VE_STEP17, -1, "17", nullptr, nullptr, nullptr, 0};
        o->report(o->ctx, &ev);
    }
    if (said.fatal == SQ_SAY_NONE)
        return 0;
    return vol_err(o, -1, said.fatal == SQ_SAY_NOMEM ? VOL_NOMEM : VOL_BADTB, nullptr);
}

VolOpts vol_opts(int32_t at, int fd, VolReport report, void *ctx)
{
    VolOpts o{};
    o.voffset = at;
    o.fd = fd;
    o.report = report;
    o.ctx = ctx;
    o.media_seen = -1;
    return o;
}

void vol_say(VolOpts *o, int track, const char *fmt, ...)
{
    char text[H_PATH_MAX + 256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, msg_text(fmt), ap);
    va_end(ap);
    VolEvent ev{VE_TEXT, track, text, nullptr, nullptr, nullptr, 0};
    o->report(o->ctx, &ev);
}

const uint8_t *vol_unpack(const TrackEntry *e, const uint8_t *rec, uint8_t *to, SqState *sq, uint16_t *rc, uint16_t *pc)
{
    const uint8_t *raw = rec;
    *pc = e->packed_crc;
    if (e->kind == TRK_PACKED) {
        *pc = crc_calc(rec, e->stored_len);
        if (sq_decode_in(sq, rec, to, e->raw_len, e->stored_len) < 0)
            return nullptr;
        raw = to;
    }
    *rc = crc_calc(raw, e->raw_len);
    return raw;
}

/* The raw data of the record REC of entry E of volume H into RAW (raw_len
   bytes; the whole track_bytes for a fill record) with the codec state SQ: 0
   when its CRCs agree, 1 when one does not, -1 when a packed record does not
   unpack. */
static int vol_rebuild(const VolumeHeader *h, const TrackEntry *e, const uint8_t *rec, uint8_t *raw, SqState *sq)
{
    if (e->kind == TRK_FILL) {
        std::memset(raw, e->fill, h->geometry.track_bytes);
        return 0;
    }
    uint16_t rc, pc;
    const uint8_t *got = vol_unpack(e, rec, raw, sq, &rc, &pc);
    if (got == nullptr)
        return -1;
    if (got != raw)
        std::memcpy(raw, got, e->raw_len);
    return rc == e->raw_crc && pc == e->packed_crc ? 0 : 1;
}

void vol_close(const VolOpts *o, int fd)
{
    if (o->voffset == 0)
        h_close(fd);
}

int vol_err(VolOpts *o, int fd, const char *msg, const char *arg)
{
    if (fd >= 0)
        vol_close(o, fd);
    o->err.msg = msg;
    std::snprintf(o->err.arg, sizeof o->err.arg, "%s", arg ? arg : "");
    return -1;
}

int vol_bad(VolOpts *o, int fd, const char *path, int track)
{
    if (track < 0)
        return vol_err(o, fd, ERR_VOLBD, path);
    char arg[sizeof o->err.arg];
    std::snprintf(arg, sizeof arg, "%s (TRK %02d)", path, track);
    return vol_err(o, fd, ERR_VOLBD, arg);
}

/* The disk description of the volume header H from ID, of medium KIND. */
static void head_disk(VolumeHeader *h, const DiskId &id, int kind)
{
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
}

int fdd_check(VolOpts *o, int drive, VolumeHeader *h)
{
    DiskId id;
    DiskErr e, note;
    o->err.msg = nullptr;
    int kind = fdd_check(dpb_drive(drive), &id, &e, &note);
    if (note.msg) {
        VolEvent ev{VE_NOTE, -1, nullptr, note.msg, note.arg, nullptr, 0};
        o->report(o->ctx, &ev);
    }
    if (kind < 0)
        return e.msg ? vol_err(o, -1, e.msg, e.arg) : -1;
    char line[128];
    disk_line(&id, line, sizeof line);
    vol_say(o, -1, "%s", line);
    head_disk(h, id, kind);
    return kind;
}

int disk_head(VolOpts *o, int drive, VolumeHeader *h)
{
    DiskId id;
    DiskErr e;
    int kind = disk_ident(drive, &id, &e);
    if (kind < 0)
        return vol_err(o, -1, e.msg, e.arg);
    std::memset(h, 0, sizeof *h);
    head_disk(h, id, kind);
    inp_label(h->labels, 0, 4); /* blank lines, as the imaging leaves them unasked */
    return kind;
}

int vol_content(const char *path, int *drive)
{
    int fd = h_open(path, H_RD);
    if (fd < 0)
        return VK_NONE;
    char magic[8];
    long n = h_read(fd, magic, sizeof magic);
    h_close(fd);
    if (n == (long)sizeof magic && std::memcmp(magic, "VOL_FILE", sizeof magic) == 0)
        return VK_VOLUME;
    if (n == (long)sizeof magic && std::memcmp(magic, "HXA_FILE", sizeof magic) == 0)
        return VK_ARCHIVE;
    if (n < 0)
        return VK_NONE;
    *drive = disk_image(path);
    return *drive >= 0 ? VK_IMAGE : VK_NONE;
}

/* Track 0's record read from FD (standing at the first record, at O's
   voffset) into Z->rec, the track rebuilt in Z->track and Z->fat loaded from
   it; FD is put back at the first record.  1 when the record came whole and
   its CRCs agree, so that its FAT can judge the other records; 0 when not; -1
   when FD failed; -2 when the codec could not go on (O->err). */
static int track0_fat(VolOpts *o, int fd, const VolumeHeader *h, const TrackTable *t, VolTrack0 *z)
{
    const TrackEntry &e = t->t[0];
    long n = 0;
    if (e.stored_len != 0 &&
        ((n = h_read(fd, z->rec, e.stored_len)) < 0 || h_seek(fd, o->voffset + VOL_DATA_OFFSET, 0) < 0))
        return -1;
    /* a packed record known to be damaged is not unpacked: the reader is to
       report it in its own way */
    if (n != e.stored_len || (e.kind == TRK_PACKED && crc_calc(z->rec, e.stored_len) != e.packed_crc))
        return 0;
    SqState *sq = nullptr;
    if (e.kind == TRK_PACKED && (sq = sq_new_unpack()) == nullptr) {
        vol_err(o, -1, VOL_NOMEM, nullptr);
        return -2;
    }
    int r = vol_rebuild(h, &e, z->rec, z->track, sq);
    int heard = e.kind == TRK_PACKED ? vol_heard(o, sq) : 0;
    sq_free(sq);
    if (heard < 0)
        return -2;
    if (r != 0)
        return 0;
    fat_load(h, z->fat, z->track);
    z->sound = 1;
    return 1;
}

/* vol_open into Z. */
static int vol_open_in(VolOpts *o, const char *path, VolumeHeader *h, TrackTable *t, VolTrack0 *z)
{
    z->sound = 0;
    std::memset(z->fat, 0, sizeof z->fat); /* no FAT of an earlier volume stays */
    int fd;
    if (o->voffset == 0) {
        fd = h_open(path, H_RD);
        if (fd < 0)
            return vol_err(o, -1, ERR_HXOPN, path);
    } else {
        fd = o->fd;
        if (h_seek(fd, o->voffset, 0) < 0)
            return vol_err(o, fd, ERR_FLINP, path);
    }
    long nh = h_read(fd, h, sizeof *h);
    long nt = nh < 0 ? -1 : h_read(fd, t, sizeof *t);
    if (nh < 0 || nt < 0)
        return vol_err(o, fd, ERR_FLINP, path);
    if (nh < static_cast<long>(sizeof h->magic) || std::memcmp(h->magic, "VOL_FILE", 8) != 0)
        return vol_err(o, fd, ERR_VOLFL, path);
    int track;
    if (nh != static_cast<long>(sizeof *h) || nt != static_cast<long>(sizeof *t))
        return vol_bad(o, fd, path, -1);
    if (!vol_sound(h, t, &track))
        return vol_bad(o, fd, path, track);
    /* A track 0 that is damaged itself is the reader's to report; a sound one
       must agree with the length of every record stored by the cluster map. */
    int sound = track0_fat(o, fd, h, t, z);
    if (sound == -2) {
        vol_close(o, fd);
        return -1;
    }
    if (sound < 0)
        return vol_err(o, fd, ERR_FLINP, path);
    if (sound && (track = vol_maps(h, t, z->fat)) >= 0)
        return vol_bad(o, fd, path, track);
    return fd;
}

int vol_open(VolOpts *o, const char *path, VolumeHeader *h, TrackTable *t, VolTrack0 *t0)
{
    if (t0)
        return vol_open_in(o, path, h, t, t0);
    VolTrack0 *z = static_cast<VolTrack0 *>(h_malloc_nofault(sizeof(VolTrack0)));
    if (!z)
        return vol_err(o, -1, VOL_NOMEM, nullptr);
    int fd = vol_open_in(o, path, h, t, z);
    h_free(z);
    return fd;
}
