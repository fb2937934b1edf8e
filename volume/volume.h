/* volume.h -- volume files: member addressing, opening, imaging, restoring, testing
 *
 * Every operation takes a VolOpts: where the volume is (a file of its own, or
 * the open archive at an offset), the settings it needs, and the report sink
 * through which it shows what it shows while it runs.  The operations print
 * nothing themselves; an error that ends an operation is returned (-1) with
 * its message identifier and argument in the options (VolOpts::err), and the
 * command driver says it and ends the run as the program always has
 * (vol_end); the disk layer's refusals and failures (a drive that cannot
 * serve, a failed drive write, a new image that cannot be made or kept, a disk
 * of none of the seven media) come back the same way.  Each operation works in
 * space of its own, obtained when it starts and released when it returns (its
 * scratch tracks, the FAT copy of its volume, its codec states and worker
 * slots): operations on different volume files may run at once, each in a
 * thread of its own, the process's worker threads shared among them.  The
 * drives behind them are shared by the process (drive/drive.h): each letter's
 * descriptor is guarded by a lock of its own, so operations on different
 * drive letters run at once as well; one letter serves one operation at a
 * time.
 */
#pragma once
#include <cstdint>
#include "volume/volfmt.h"

/* ---- options, results and the report sink ---- */

/* The error that ended an operation: a message identifier (one of the ERR_
   texts of console/console.h, or VOL_NOMEM / VOL_BADTB for the codec's own
   endings) and the text of its %s.  msg nullptr: none. */
struct VolErr {
    const char *msg;
    char arg[DISK_ARG_MAX]; /* a drive's path and a reason (DiskErr) at most */
};
/* The codec's endings, said bare on standard error (no newline). */
extern const char VOL_NOMEM[], VOL_BADTB[];

/* What an operation shows while it runs.  TEXT is the text the commands show
   for it (standard output unless the kind says otherwise); TRACK the track it
   belongs to, or -1. */
enum VolEventKind {
    VE_TEXT,   /* a line or a piece of one: heads, progress, rows, CRC lines */
    VE_ROW,    /* a text that reports a data error: the end of a test or verify row that
                  found one, the restore's CRC error line */
    VE_STEP17, /* the codec shortened an over-long code: "17" on standard error */
    VE_DATA,   /* a data error reported with MSG and ARG on standard error, the run going on (MSG
                  nullptr: one that its texts have shown already, or a silent one) */
    VE_NOTE,   /* a report of MSG with ARG on standard error, no data error (ERR_IMGNT: a
                  container's header that disagrees with its content; ERR_RENAM: a name kept apart) */
    VE_ASK,    /* a question, MSG with ARG (ERR_HXOVW: overwrite PATH?): the sink returns 1 for yes */
    VE_LABELS, /* the label lines of the new volume: COUNT of the four in LABELS to be asked for,
                  every line blank-padded by the sink */
    VE_EDIT,   /* command I: the first COUNT lines of LABELS shown and edited; the sink
                  returns 1 when they are to be written */
    VE_STDERR, /* a text on standard error: the file readers' CRC lines */
    VE_RAW,    /* COUNT bytes at TEXT written unchanged to standard output (command P's files) */
    VE_DEST,   /* E and X: the destination directory ARG is wanted now; the sink returns a descriptor
                  of it open (the operation closes it), or -1 for none */
};
struct VolEvent {
    int kind;
    int track;
    const char *text;
    const char *msg, *arg;
    char *labels; /* VE_LABELS: four lines of LABEL_LEN bytes */
    int count;
};
/* The sink: returns the answer of a VE_ASK, 0 for any other event. */
using VolReport = int (*)(void *ctx, const VolEvent *ev);

struct VolOpts {
    int32_t voffset; /* 0: a volume file of its own, opened by name and closed; else its position in fd */
    int fd;          /* the open archive when voffset is not 0 (left open) */
    /* file_write: 1 when a drive whose image path does not exist gets a new
       image of the volume's medium (command R); the kind of the medium the
       caller's own probe found in the drive (the archive's R loop), or -1 for
       file_write to probe the drive itself (it sets it back to -1) */
    int may_create, media_seen;
    /* file_creat: pack the tracks; label lines to ask for (0..4); keep only
       the used clusters; the volume is C's work volume, made empty by this
       run (never asked about, deleted after a short write); a verify follows
       (no line ended after the progress) */
    int pack, label_lines, use_map, work, verify;
    /* file_creat and file_check's compare: read the clusters the FAT marks bad
       as any other (option b) */
    int read_bad;
    /* the drive's sector numbers in DOS/V units (options 9 and z): the same bytes either way */
    int dosv;
    VolReport report; /* the sink of every event (never nullptr) */
    void *ctx;        /* handed to report */
    VolErr err;       /* the error that ended the last operation that returned -1 */
};

/* Options for a volume at VOFFSET of FD (0: a file of its own) reporting to
   REPORT with CTX; no error yet, no new image, no medium seen. */
VolOpts vol_opts(int32_t voffset, int fd, VolReport report, void *ctx);

/* The commands' sink: each event shown as the commands show it (VE_TEXT on
   standard output, VE_ROW there too and data_err set, VE_STEP17 "17" on
   standard error, VE_DATA through error_data, VE_STDERR on standard error,
   VE_RAW through out_raw, VE_ASK as error(1) and
   ask_yes, VE_LABELS through inp_label, VE_EDIT as command I's editor on the
   terminal; VE_DEST is the driver's: -1).  CTX is not used. */
int vol_show(void *ctx, const VolEvent *ev);
/* Say E as the commands say an ending error and end the program with exit code
   1: fatal(msg, arg), or the codec's text bare on standard error. */
[[noreturn]] void vol_end(const VolErr *e);
/* Say E at LEVEL as error() does (0: nothing, 1: report and return, 2: vol_end);
   the codec's endings end the program at every level. */
void vol_report(const VolErr *e, int level);

/* What vol_open learns of a volume's track 0, for a caller that reads on. */
struct VolTrack0 {
    /* 1: TRACK is track 0 rebuilt (track_bytes), its record whole and its CRCs
       agreeing, and FAT its FAT (fat_load); 0: neither is set */
    int sound;
    uint8_t track[TRACK_MAX];
    uint8_t fat[FAT_BUF_SIZE];
    uint8_t rec[TRACK_MAX]; /* scratch: track 0's record as read */
};

/* Open the volume PATH (or O's fd at its voffset) and read its header into H
   and its table into T; what it finds of track 0 into *T0 (nullptr: space of
   its own for the call, not counted by HXI_FAULT).  Refuses a file that cannot be opened or is no regular
   file (ERR_HXOPN), one that cannot be read (ERR_FLINP), one that is not a
   volume (ERR_VOLFL), and a damaged one (ERR_VOLBD with PATH, or "PATH (TRK
   nn)" naming the track): a short header or table, a header vol_sound
   refuses, or a sound track 0 whose FAT disagrees with a cluster-map length
   (vol_maps, by the FAT in T0).  Returns the handle, standing at the first
   track record (the caller closes it when voffset is 0), or -1 with O->err
   (VOL_NOMEM when no space can be had) and nothing open. */
int vol_open(VolOpts *o, const char *path, VolumeHeader *h, TrackTable *t, VolTrack0 *t0 = nullptr);

/* 1 when H and T are what our imaging writes: media one of the seven, geometry
   equal to that medium's row of FD_GEOM, cluster_map 0 or 1 (0 for the 8-inch
   medium), and every entry below tracks of kind 0, 1 or 2 with the lengths that
   kind gives it (offsets are not looked at: a reader that seeks by them checks
   its own).  Else 0, with *TRACK the first track whose entry is at fault, or -1
   when the header is.  vol_open refuses a volume for which this is 0. */
int vol_sound(const VolumeHeader *h, const TrackTable *t, int *track);

/* With FAT loaded from track 0 of the sound volume H, T: the first track
   whose raw_len is not its used clusters times cluster_bytes, or -1 when every
   one agrees (always -1 without the cluster map). */
int vol_maps(const VolumeHeader *h, const TrackTable *t, uint8_t *fat);

/* What the codec's calls on state S held, through O: a VE_STEP17 event for
   each step that shortened an over-long code, then 0, or -1 with O->err
   VOL_NOMEM or VOL_BADTB for a call that could not go on; S nullptr: no state,
   nothing held (0).  Called in the thread that writes the results, in track
   order, right after the call (or the worker's job) it reports. */
struct SqState;
int vol_heard(VolOpts *o, SqState *s);

/* fdd_check of disk/disk.h on DRIVE (0 = A:), filling the disk description of
   the volume header H: media, magic "VOL_FILE", version "0100", data_offset,
   geometry, reserved zero, and the label (12 blanks when the disk has none;
   label_time and label_date then stay as they were).  cluster_map and labels
   are left to the imaging.  The container's notes are a VE_NOTE of O, the
   disk line a VE_TEXT.  Returns the kind 0..6; -1 with O->err ERR_DRVBD when
   the drive is refused; -1 with O->err.msg nullptr and H untouched when the
   disk is none of the seven media (nothing said). */
int fdd_check(VolOpts *o, int drive, VolumeHeader *h);

/* The header that imaging with option f would give the disk in DRIVE (0 = A:),
   without a word on standard output: zero, then the disk description as
   fdd_check fills it, blank label lines, no cluster map.  Returns the kind
   0..6, or -1 with O->err why disk_ident refused the disk (ERR_DRVBD,
   ERR_NOSPF). */
int disk_head(VolOpts *o, int drive, VolumeHeader *h);

/* What the existing file PATH holds, judged by its content: VK_VOLUME (it
   begins with "VOL_FILE"), VK_ARCHIVE ("HXA_FILE"), VK_IMAGE (a disk image,
   disk_image: *DRIVE is its drive, 0 = A:), or VK_NONE (none of them, or it
   cannot be opened or read). */
enum { VK_NONE, VK_VOLUME, VK_ARCHIVE, VK_IMAGE };
int vol_content(const char *path, int *drive);

/* Image the floppy in DRIVE (0 = A:) into PATH (or O's fd at its voffset),
   with O's pack, label_lines (asked for first: VE_LABELS), use_map, work and
   verify.  An existing PATH is overwritten only after the VE_ASK ERR_HXOVW is
   answered yes (not asked for C's work volume); declined, -1 with O->err
   ERR_TERM.  A volume file of its own is synced (h_commit) after its records
   and again after the table that makes it count.  Each track's progress is a
   VE_TEXT.  Returns the volume's length, or -1 with O->err and no volume file
   left (ERR_HXOPN, ERR_FLOUT, ERR_DKFUL, ERR_DRINP, the codec's endings, the
   drive refused, ERR_DRVBD, or a disk of none of the seven media, ERR_NOSPF:
   nospt). */
int32_t file_creat(VolOpts *o, VolumeHeader *h, int drive, const char *path, TrackTable *t, uint8_t *buf);

/* Restore the volume PATH (at O) onto the formatted floppy in DRIVE; with
   SKIP_EMPTY the tracks without a used cluster in the image's FAT (not on the
   8-inch medium) are not written.  Every record is read, and every one to be
   written unpacked, before the first write: a damaged volume (ERR_VOLBD: a
   record cut short, a cluster-map length the FAT of track 0 disagrees with),
   a record that does not unpack (ERR_HXLHA), ERR_FLINP, the codec's own
   endings, a drive refused (ERR_DRVBD) and another kind of medium (ERR_MEDIA; checked for a member too,
   see media_seen) return -1 with O->err and the disk untouched.  Each track's
   progress is a VE_TEXT of O; a CRC mismatch is a VE_ROW (the CRC error
   line) and the track is written all the same.  Returns 0; a failed write is
   -1 with O->err from drv_write_fail (ERR_DROUT, ERR_WPROT, ERR_DRVBD), the
   tracks before it written.  With O's may_create, a drive whose image path
   does not exist gets a new image of the volume's medium once the volume has
   passed those checks (dnew), every track written into it whatever SKIP_EMPTY
   says, and its name at the end (dkeep); a failure before that, or of either
   (ERR_DRVBD), leaves no image under the name. */
int file_write(VolOpts *o, int drive, const char *path, TrackTable *t, uint8_t *buf, int skip_empty);

/* Test the volume PATH (at O) record by record (UNPACK: also unpack),
   optionally comparing with the floppy in DRIVE (COMPARE); QUIET: only the
   one-line verify progress, an error message following on the same line.
   Every row is a VE_TEXT of O; a row that found an error ends with a VE_ROW,
   and a volume of the used clusters made from a disk whose FAT cannot be
   trusted is a VE_DATA (ERR_FATPT) at the end.  Returns the number of errors
   found, or -1 with O->err when the volume does not open (vol_open), the
   disk is of another medium (ERR_MEDIA), cannot be read (ERR_DRINP) or its drive is
   refused (ERR_DRVBD). */
int file_check(VolOpts *o, const char *path, TrackTable *t, uint8_t *buf, int unpack, int drive, int compare,
               int quiet);

/* Edit the label lines (LINES of them, 1..4, else 4) of the volume PATH (at
   O) through a VE_EDIT of O, and write the header when the sink says so,
   keeping the file's time stamp with KEEP_TIME.  Returns 0 (written or not);
   -1 with O->err when the volume is refused, nothing written (ERR_HXOPN,
   ERR_FLINP, ERR_VOLFL); -2 with O->err when the header's write failed
   (ERR_FLOUT, ERR_DKFUL). */
int hx_label(VolOpts *o, const char *path, int lines, int keep_time);
