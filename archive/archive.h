/* archive.h -- archives (".HXA"): the format's operations, members, reorganising, listing
 *
 * The archive commands walk the member list with voffset (volume/volume.h): the
 * position of the next MemberHeader while walking, the position of a member's
 * volume image while an operation works on it through hxd.  Every walk stops
 * after the header's count members or at the end marker, whichever comes first,
 * and refuses a member whose size could not be a volume or reaches past the end
 * of the file (or past HXA_MAX), so no archive can make a walk loop, read past
 * the file or take voffset past its 32 bits.
 * Failures are reported through error(); the fatal ones end the program with
 * exit code 1, the commands end through cmd_end (exit code 2 after a data error).
 */
#pragma once
#include <cstdint>
#include "archive/hxafmt.h"
#include "host/host.h"
#include "volume/volfmt.h"
#include "volume/volume.h"

struct pat_entry;

/* What an archive operation is given that the user typed, the sink of what it
   shows (the volume operations' events: VE_TEXT for its lines, VE_ROW for the
   end of a line that reports a data error, VE_DATA for a message that does),
   and the error that ended it.  The command driver fills it from the options
   (console/options.h) and says its error (vol_end). */
struct ArcOpts {
    int labels;       /* option a: B shows an archive's second label line from 2 on */
    int lines;        /* option l: B's label lines of each volume (1..4) */
    pat_entry *masks; /* the masks typed (nullptr: none); B sets each one's hit */
    VolReport report; /* never nullptr */
    void *ctx;
    VolErr err; /* the error of an operation that returned -1 */
};
/* Options reporting to REPORT with CTX, every setting 0, no error yet. */
ArcOpts arc_opts(VolReport report, void *ctx);

extern ArchiveHeader arc_head;    /* header of the archive the command works on */
extern MemberHeader mem_head;     /* header of the member the command works on */
extern char hxa_name[H_PATH_MAX]; /* completed name of the archive opened last: its messages show it */

/* The archive's messages (console/messages.txt): ERR_HXBRK a negative count, or
   a member whose size could not be a volume or reaches past the end of the
   file or past HXA_MAX; ERR_HXCNT the member list ends before count members;
   ERR_HXBIG a member would take the archive past 2^31 - 1 bytes or past 32767
   members. */

/* ---- the format (hxafile.cpp) --------------------------------------------------------- */

/* The low eight bits of the sum of the COUNT bytes at BUF (31 for a MemberHeader). */
int calc_sum(const void *buf, int count);

/* Open NAME read-only when it begins "VOL_FILE" (8 bytes read); the handle stands
   at 0.  -1 otherwise (what was opened is closed); reports nothing. */
int vol_open(const char *name);

/* NAME with ".HXA" appended when its last component has no extension, into OUT
   (H_PATH_MAX bytes); a name that does not fit is refused with ERR_TOLNG. */
void hxa_fname(const char *name, char *out);

/* Open the existing archive NAME (".HXA" appended as hxa_fname does; the result in
   hxa_name), read-only or, with WRITABLE, for reading and writing and locked.
   H receives its header; voffset and the file position are 128.  Ends the program
   on every failure: ERR_HXOPN, ERR_FLINP (also a header shorter than 128 bytes),
   ERR_VOLFL (no "HXA_FILE"), ERR_HXBRK (negative count), ERR_INUSE (locked by
   another run). */
int hxa_open(const char *name, ArchiveHeader *h, int writable);
/* hxa_open that returns: the handle, or -1 with O->err (the same messages,
   hxa_name their argument) and nothing open. */
int hxa_open_in(ArcOpts *o, const char *name, ArchiveHeader *h, int writable);

/* Open archive NAME for appending, locked: an existing one after walking its
   count members ("Updating HXA:%s\n"; every damage ends the program with nothing
   written: ERR_HXCNT, "CHECK Sum Error", ERR_HXBRK, also for a member image
   without "VOL_FILE" or with a media kind outside 0..6), or a new one
   ("Creating HXA:%s\n", LABELS label lines asked (option a), then made under a hidden name,
   its header written and synced, and moved to NAME without replacing a file that
   appeared meanwhile: ERR_INUSE).  H holds the header; the handle and voffset
   stand where the next MemberHeader goes. */
int hxa_creat(const char *name, ArchiveHeader *h, int labels);

/* Read the MemberHeader at voffset into M.  1 for a member (voffset then
   addresses its image, and so does the file position); 0 at the end marker or at
   the end of the file (voffset unchanged).  Ends the program with "CHECK Sum
   Error", ERR_HXBRK for a size below MEM_MIN or past the end of the file or
   past HXA_MAX, and
   ERR_FLINP for a read error. */
int rd_hxihd(int fd, MemberHeader *m);
/* rd_hxihd that returns its refusals: -1 with O->err (the same messages). */
int rd_hxihd_in(ArcOpts *o, int fd, MemberHeader *m);

/* Make the members written so far count: sync them, write H at position 0, sync
   again.  A failure is ERR_FLOUT with hxa_name (or ERR_DKFUL), fatal.  The file
   position is left after the header. */
void hxa_commit(int fd, const ArchiveHeader *h);

/* Refuse (ERR_HXBIG with hxa_name, fatal) a member of SIZE image bytes whose
   header would stand at POS when the archive H already holds its most members, or
   when it and an end marker would take the archive past HXA_MAX. */
void hxa_room(const ArchiveHeader *h, int64_t pos, int64_t size);

/* Read the volume header and track table of the member whose image is at voffset
   into HV and T, then seek back to voffset.  Returns the media kind 0..6, or -1
   for a damaged member (no "VOL_FILE", or a kind outside 0..6).  A read error is
   ERR_FLINP with hxa_name, fatal. */
int mem_vol(int fd, VolumeHeader *hv, TrackTable *t);
/* mem_vol that returns its read error: -2 with O->err. */
int mem_vol_in(ArcOpts *o, int fd, VolumeHeader *hv, TrackTable *t);

/* ---- members, for the walks of the commands (hxafile.cpp, member.cpp) ---------------------- */

/* Set the sum of M over the bytes before it (calc_sum), once its other fields are final. */
void mem_seal(MemberHeader *m);

/* One step of a walk over the members the count covers, LEFT of them still to
   come: the next MemberHeader into M (rd_hxihd) and 1; 0 when none is left, or
   when the list of hxa_name ends before its count, which is reported (ERR_HXCNT
   at level 1, a data error).  The caller adds the member's size to voffset
   after its work on it. */
int mem_next(int fd, MemberHeader *m, int *left);
/* mem_next through O: the data errors VE_DATA events of O, a refusal of
   rd_hxihd_in or a failed read -1 with O->err. */
int mem_next_in(ArcOpts *o, int fd, MemberHeader *m, int *left);

/* The quiet verify of the member whose image is at voffset in hxd against the
   disk in DRIVE, just written or read, NAME naming the archive in messages:
   "VERIFY Error" after a mismatch, which the sink has made a data error. */
void mem_verify(int drive, const char *name);

/* Member name field DST (8 bytes) from the N bytes of SRC: at most 8 bytes,
   upper-cased, padded with blanks; a lead byte whose trail byte was cut off
   becomes a blank. */
void mem_fill(char *dst, const char *src, size_t n);

/* The 8 bytes of M's name made safe to show (show_safe), zero-terminated, in
   OUT (9 bytes); returns OUT. */
const char *mem_shown(const MemberHeader *m, char *out);

/* Bytes of the file or directory name a member lands under: "NAME~NNNNN.HXI" and a zero. */
constexpr int MEM_FILE_MAX = 24;

/* The names of the members of the archive open on hxd that K or X (TREE) puts
   into one host directory, kept apart (uniq_set of console/names.h, level UNIQ_ARCHIVE):
   begun with room for COUNT members, it grows for members past the count (a
   lack of memory is ERR_MEMRY, fatal); then mem_land once for every member the
   walk finds, in archive order, chosen or not, writes
   into OUT (MEM_FILE_MAX bytes) the name M lands under ("NAME.HXI" for K, "NAME"
   for X; NAME~2 ... for a name an earlier member has on the host; "" for a
   name that is no safe file name, as mem_name_ok judges it: such a member
   claims no name) and returns 1 when it got a suffix. */
void mem_lands(int count);
int mem_land(const MemberHeader *m, int tree, char *out);

/* The member name of M without its trailing blanks, zero-terminated, in OUT (9 bytes). */
void mem_text(const MemberHeader *m, char *out);

/* 1 when the name of member M may name a file or directory in the output
   directory: no control byte among its 8 stored bytes (a zero would cut it into
   another name) and h_name_ok of mem_text; else ERR_BADNM with '_' for every
   byte that cannot be shown, a data error, and 0. */
int mem_name_ok(const MemberHeader *m);

/* Type column of a member or volume: the medium's name, or "??????????" for KIND -1. */
const char *mem_type(int kind);

/* ---- adding and extracting (member.cpp) ---------------------------------------------- */

/* Command A: add the volume files named by the masks to archive vol_name. */
void hxa_add(void);
/* Command U: image disk after disk in DRIVE into archive vol_name, until the
   name prompt is left empty or with ESC. */
void hxa_disk(int drive);

/* Append the volume file NAME (".HXI" appended when it has no extension) as a
   member at the current position of the archive FD; M receives its header.
   Returns 0.  Ends the program when NAME is not found (ERR_HXMCH), cannot be
   opened or is no volume (ERR_HXOPN), is shorter than a volume header and track
   table (ERR_VOLFL), would not fit (ERR_HXBIG), or yields fewer bytes than its
   size (ERR_FLINP); a write failure is ERR_FLOUT/ERR_DKFUL. */
int hxi_add(int fd, const char *name, MemberHeader *m);

/* Copy the member M, whose image is at the current position of FD, into the
   volume file FILE (nullptr: NAME.HXI of its own name) of the directory open as
   DIRFD (shown as DIR; -1 when it could not be opened: every member is then a
   file that cannot be created), with the member's time stamp.  The file is
   written under a temporary name and renamed over the target once synced
   (h_out_creat_at); a link there is replaced, never followed.  Returns 0, or -1
   when it was skipped: a name that is no safe file name (ERR_BADNM), the
   archive itself (ERR_INUSE), a refused overwrite, a file that cannot be
   created (ERR_HXOPN), a read failure or a short read (ERR_FLINP with hxa_name;
   nothing is left).  All but the refused overwrite are data errors. */
int hxi_extract(int fd, const MemberHeader *m, const char *dir, int dirfd, const char *file);

/* The current date and time as a DOS time word, then date word, at STAMP (4 bytes),
   clamped to 1980-01-01 00:00:00 .. 2107-12-31 23:59:58. */
void set_stamp(uint8_t *stamp);

/* ---- reorganising (reseq.cpp) ------------------------------------------------------ */

/* Command S: copy the members named by O's masks, in the order given, from
   archive SOURCE into archive TARGET (created or appended to, no label lines
   asked; it may be SOURCE itself).  Each name's "File : " line is a VE_TEXT;
   a name without a member is a VE_DATA (ERR_HXMCH); when names are given and
   none names a member, TARGET is neither made nor touched.  Returns 0, or -1
   with O->err and nothing left open: SOURCE refused (hxa_open_in), no memory
   (ERR_MEMRY), a read of SOURCE (ERR_FLINP) or a seek in TARGET (ERR_FLOUT)
   that failed, the members copied before it counted.  The target's making and
   writes (hxa_creat, hxa_room, hxa_commit) still end the program. */
int hxa_reseq(ArcOpts *o, const char *source, const char *target);

/* ---- listing (brows.cpp) --------------------------------------------------------------- */

/* Command B: the heading, then brows of each of O's masks (or "*.HX?"), each
   mask's hit set (the driver reports the masks that listed nothing).  0, or
   -1 with O->err when an archive cannot be opened (hxa_open_in) or the codec
   could not go on (VOL_NOMEM, VOL_BADTB). */
int hxa_list(ArcOpts *o);
/* List the volume files and archives that MASK finds; how many were listed, or
   -1 with O->err as hxa_list. */
int brows(ArcOpts *o, const char *mask);
/* List the archive PATH, whose file time is the text DATE, and its members; 0,
   or -1 with O->err when it does not open.  A member list shorter than count is
   reported (ERR_HXCNT, a data error) and the listing goes on. */
int hxa_brows(ArcOpts *o, const char *path, const char *date);
/* List the volume file PATH with O's lines (brought into 1..4) and DATE; 0, or
   1 when it is no readable volume (its error a VE_DATA), or -1 with O->err for
   the codec's own endings. */
int hxi_brows(ArcOpts *o, const char *path, const char *date);
/* The line of the volume image HV under NAME: a member's (M, its time stamp) or,
   M nullptr, a volume file's with DATE; then label lines 2..LINES, through O's
   sink.  A damaged header shows "??????????" as its type, its line a VE_ROW. */
void brows_line(ArcOpts *o, const VolumeHeader *hv, const char *name, int lines, const MemberHeader *m,
                const char *date);
