/* archive.h -- archives (".HXA"): the format's operations, members, reorganising, listing
 *
 * An open archive is a handle (Hxa): its descriptor, its length, its name, and
 * the position its walk stands at: the next MemberHeader while walking, a
 * member's volume image once a step has taken it (the voffset that a volume
 * operation is given, VolOpts).  Any number may be open at once.  Every walk
 * stops after the header's count members or at the end marker, whichever
 * comes first, and refuses a member whose size could not be a volume or
 * reaches past the end of the file (or past HXA_MAX), so no archive can make
 * a walk loop, read past the file or take its position past 32 bits.
 * The operations print nothing and end nothing: what they show goes through
 * the sink of their ArcOpts, and an error that ends one is returned in
 * ArcOpts::err for the command driver to say (vol_end).
 */
#pragma once
#include <cstdint>
#include "archive/hxafmt.h"
#include "host/host.h"
#include "volume/volfmt.h"
#include "volume/volume.h"

struct pat_entry;
struct uniq_set;

/* What an archive operation is given that the user typed, the sink of what it
   shows (the volume operations' events: VE_TEXT for its lines, VE_ROW for the
   end of a line that reports a data error, VE_DATA for a message that does,
   VE_NOTE for one that does not, VE_ASK for a question, VE_LABELS for an
   archive's label lines), and the error that ended it.  The command driver
   fills it from the options (console/options.h) and says its error (vol_end). */
struct ArcOpts {
    int labels;       /* option a: label lines asked for a new archive (A); B shows an
                         archive's second label line from 2 on */
    int lines;        /* option l: B's label lines of each volume (1..4) */
    pat_entry *masks; /* the masks typed (nullptr: none); B sets each one's hit */
    VolReport report; /* never nullptr */
    void *ctx;
    VolErr err; /* the error of an operation that returned -1 */
};
/* Options reporting to REPORT with CTX, every setting 0, no error yet. */
ArcOpts arc_opts(VolReport report, void *ctx);

/* An open archive. */
struct Hxa {
    int fd;                /* its descriptor; -1 when closed */
    int32_t at;            /* the next MemberHeader's position while walking; a member's image once taken */
    int64_t len;           /* its length at the opening: a member must end inside it */
    char name[H_PATH_MAX]; /* its completed name (".HXA" appended): its messages show it */
    /* What the walk's check of the member at `at` read there (the volume header
       and track table, and how many bytes of each came), taken by the mem_vol
       that follows the step, so that each is read once per member; every step
       of the walk forgets it. */
    struct Seen {
        bool valid;
        int32_t at;
        long nh, nt;
        VolumeHeader hv;
        TrackTable t;
    } seen;
    /* The walk's reads through a buffer (hxa_buffer; nullptr: straight to the
       descriptor): the bytes of the file from rb_at, rb_n of them (rb_short:
       they end at the end of the file), where the last read of the file ended
       and how much it took, and the position the walk's reads stand at in
       place of the descriptor's. */
    uint8_t *rb;
    int64_t rb_at, rb_next, pos;
    long rb_n, rb_win;
    bool rb_short;
};
/* A closed handle. */
Hxa hxa_none(void);
/* Close A when it is open. */
void hxa_close(Hxa *a);

/* The archive's messages (console/messages.txt): ERR_HXBRK a negative count, or
   a member whose size could not be a volume or reaches past the end of the
   file or past HXA_MAX; ERR_HXCNT the member list ends before count members;
   ERR_HXBIG a member would take the archive past 2^31 - 1 bytes or past 32767
   members. */

/* Read the read-only archive A through a buffer of its own from here on, so
   that one read of the file serves the walk and the copies of many small
   members: every seek and read is counted and failed by HXI_FAULT where and as
   it was, but A's descriptor no longer moves (hxa_seek, hxa_read).  Without
   memory nothing changes. */
void hxa_buffer(Hxa *a);
/* Seek A to POS from the start (h_seek of its descriptor, or of its buffer's
   position): POS, or -1. */
long hxa_seek(Hxa *a, int64_t pos);
/* N bytes of A at its position into BUF (h_read of its descriptor, or out of
   its buffer): the count, fewer at the end of the file, or -1. */
long hxa_read(Hxa *a, void *buf, size_t n);

/* ---- the format (hxafile.cpp) --------------------------------------------------------- */

/* The low eight bits of the sum of the COUNT bytes at BUF (31 for a MemberHeader). */
int calc_sum(const void *buf, int count);

/* Open NAME read-only when it begins "VOL_FILE" (8 bytes read); the handle stands
   at 0.  -1 otherwise (what was opened is closed); reports nothing. */
int vol_open(const char *name);

/* NAME with ".HXA" appended when its last component has no extension, into OUT
   (H_PATH_MAX bytes); 0, or -1 for a name that does not fit. */
int hxa_fname(const char *name, char *out);

/* Open the existing archive NAME into A (a handle of hxa_none, or one used
   before: a buffer it still has is given back; ".HXA" appended as hxa_fname does,
   the result A->name), read-only or, with WRITABLE, for reading and writing
   and locked.  H receives its header; A's position and the file position are
   128.  Returns the descriptor, or -1 with O->err and A closed: ERR_HXOPN,
   ERR_FLINP (also a header shorter than 128 bytes), ERR_VOLFL (no
   "HXA_FILE"), ERR_HXBRK (negative count), ERR_INUSE (locked by another run),
   each with A->name; ERR_TOLNG for a NAME too long. */
int hxa_open(ArcOpts *o, Hxa *a, const char *name, ArchiveHeader *h, int writable);

/* Open archive NAME into A for appending, locked: an existing one after walking
   its count members ("Updating HXA:%s\n", a VE_TEXT; every damage refuses it
   with nothing written: ERR_HXCNT, "CHECK Sum Error", ERR_HXBRK, also for a
   member image without "VOL_FILE" or with a media kind outside 0..6; complete
   members past the count are counted, ERR_HXFIX a VE_NOTE), or a new one
   ("Creating HXA:%s\n", LABELS label lines asked for, VE_LABELS, then made
   under a hidden name, its header written and synced, and moved to NAME
   without replacing a file that appeared meanwhile).  H holds the header; the
   handle and A's position stand where the next MemberHeader goes.  LABELS: the
   label lines asked for a new archive (0..2).  Returns
   the descriptor, or -1 with O->err and A closed (the refusals of hxa_open,
   ERR_HXOPN when the hidden file cannot be made, ERR_FLOUT or ERR_DKFUL for
   its writes, ERR_INUSE when NAME appeared; a hidden file is removed). */
int hxa_creat(ArcOpts *o, Hxa *a, const char *name, ArchiveHeader *h, int labels);

/* Read the MemberHeader at A's position into M.  1 for a member (the position
   then addresses its image, and so does the file position); 0 at the end marker
   or at the end of the file (the position unchanged).  -1 with O->err for
   "CHECK Sum Error", ERR_HXBRK for a size below MEM_MIN or past the end of the
   file or past HXA_MAX, and ERR_FLINP for a read error. */
int rd_hxihd(ArcOpts *o, Hxa *a, MemberHeader *m);

/* Make the members written so far count: sync them, write H at position 0, sync
   again.  0, or -1 with O->err ERR_FLOUT with A's name (a write that failed:
   ERR_FLOUT with "", a short one ERR_DKFUL).  The file position is left after
   the header. */
int hxa_commit(ArcOpts *o, Hxa *a, const ArchiveHeader *h);

/* 0, or -1 with O->err ERR_HXBIG (A's name) for a member of SIZE image bytes
   whose header would stand at POS when the archive H already holds its most
   members, or when it and an end marker would take the archive past HXA_MAX. */
int hxa_room(ArcOpts *o, const Hxa *a, const ArchiveHeader *h, int64_t pos, int64_t size);

/* Write LEN bytes of BUF at A's file position: 0, or -1 with O->err
   ERR_FLOUT with "" (a write that failed) or ERR_DKFUL (a short one). */
int hxa_put(ArcOpts *o, const Hxa *a, const void *buf, size_t len);

/* Read the volume header and track table (T nullptr: not) of the member whose
   image is at A's position into HV and T, then seek back to it (right after
   the walk's step to it, the bytes that its check read there, not read again:
   the position is A's already).  Returns the
   media kind 0..6, or -1 for a damaged member (no "VOL_FILE", or a kind
   outside 0..6); -2 with O->err ERR_FLINP (A's name) for a read error. */
int mem_vol(ArcOpts *o, Hxa *a, VolumeHeader *hv, TrackTable *t);

/* ---- members, for the walks of the commands (hxafile.cpp, member.cpp) ---------------------- */

/* Set the sum of M over the bytes before it (calc_sum), once its other fields are final. */
void mem_seal(MemberHeader *m);

/* One step of A's walk over the members the count covers, LEFT of them still
   to come: the next MemberHeader into M (rd_hxihd) and 1; 0 when none is left,
   or when the list ends before its count, which is a VE_DATA of O (ERR_HXCNT
   with A's name); -1 with O->err for a refusal of rd_hxihd or a failed read.
   Complete members past the count are members all the same (ERR_HXCNT once).
   The caller adds the member's size to A's position after its work on it. */
int mem_next(ArcOpts *o, Hxa *a, MemberHeader *m, int *left);

/* The member M, its image of m->size bytes written after POS, made to count:
   M sealed (mem_seal) and written at POS, H's count raised and committed
   (hxa_commit).  0, or -1 with O->err (ERR_FLOUT with A's name for a seek that
   failed, the failures of hxa_put and hxa_commit). */
int mem_enter(ArcOpts *o, Hxa *a, ArchiveHeader *h, MemberHeader *m, int32_t pos);

/* Member name field DST (8 bytes) from the N bytes of SRC: at most 8 bytes,
   upper-cased, padded with blanks; a lead byte whose trail byte was cut off
   becomes a blank. */
void mem_fill(char *dst, const char *src, size_t n);

/* The 8 bytes of M's name made safe to show (show_safe), zero-terminated, in
   OUT (9 bytes); returns OUT. */
const char *mem_shown(const MemberHeader *m, char *out);

/* Bytes of the file or directory name a member lands under: "NAME~NNNNN.HXI" and a zero. */
constexpr int MEM_FILE_MAX = 24;

/* The names of the members of an archive that K or X (TREE) puts into one
   host directory, kept apart in S (a uniq_set of console/names.h the caller
   holds, begun with room for the archive's count; it grows for members past
   the count): mem_land once for every member the walk finds, in
   archive order, chosen or not, writes into OUT (MEM_FILE_MAX bytes) the name
   M lands under ("NAME.HXI" for K, "NAME" for X; NAME~2 ... for a name an
   earlier member has on the host; "" for a name that is no safe file name, as
   mem_name_ok judges it: such a member claims no name) and returns 1 when it
   got a suffix, 0 when not, -1 when S could not grow (no memory). */
int mem_land(uniq_set *s, const MemberHeader *m, int tree, char *out);

/* The member name of M without its trailing blanks, zero-terminated, in OUT (9 bytes). */
void mem_text(const MemberHeader *m, char *out);

/* 1 when the name of member M may name a file or directory in the output
   directory: no control byte among its 8 stored bytes (a zero would cut it into
   another name) and h_name_ok of mem_text; else ERR_BADNM with '_' for every
   byte that cannot be shown, a VE_DATA of O, and 0. */
int mem_name_ok(ArcOpts *o, const MemberHeader *m);

/* Type column of a member or volume: the medium's name, or "??????????" for KIND -1. */
const char *mem_type(int kind);

/* ---- adding and extracting (member.cpp) ---------------------------------------------- */

/* Command A: add the volume files named by O's masks (".HXI" appended where
   they have no extension), in their order, to archive NAME, made with O's
   labels label lines when it is new (hxa_creat).  Each is committed once
   added; a name a member has already is a VE_NOTE (ERR_MEMDP), the end marker
   follows the last.  0, or -1 with O->err and the archive closed: hxa_creat's
   refusals, the archive among the files (ERR_INUSE), hxi_add's, no memory
   (MSG_NOMEM), and the failures of the writes and commits, the members added
   before them counted. */
int hxa_add(ArcOpts *o, const char *name);

/* Append the volume file NAME (".HXI" appended when it has no extension) as a
   member at A's position in the archive of header H ("File : %s\n" a VE_TEXT;
   a name cut to 8 bytes a VE_NOTE, ERR_MEMCT); M receives its header.  Returns
   0, or -1 with O->err when NAME is not found (ERR_HXMCH), cannot be opened or
   is no volume (ERR_HXOPN), is shorter than a volume header and track table
   (ERR_VOLFL), would not fit (ERR_HXBIG), yields fewer bytes than its size
   (ERR_FLINP), or cannot be written (hxa_put); MSG_NOMEM without memory. */
int hxi_add(ArcOpts *o, Hxa *a, const ArchiveHeader *h, const char *name, MemberHeader *m);

/* Copy the member M, whose image is at A's file position, into the volume file
   FILE (nullptr: NAME.HXI of its own name) of the directory open as DIRFD
   (shown as DIR; -1 when it could not be opened: every member is then a file
   that cannot be created), with the member's time stamp.  The file is written
   under a temporary name and renamed over the target once synced
   (h_out_creat_at); a link there is replaced, never followed.  DIRFD itself
   is not synced: the caller does it once after its last member (h_dir_sync).
   Returns 0; -1
   when it was skipped: a name that is no safe file name (ERR_BADNM), the
   archive itself (ERR_INUSE), a refused overwrite (the VE_ASK ERR_HXOVW
   answered no), a file that cannot be created (ERR_HXOPN), a read failure or
   a short read (ERR_FLINP with A's name; nothing is left): all but the refused
   overwrite VE_DATA events of O; -2 with O->err and nothing left when the file
   cannot be written or kept (ERR_FLOUT with its path, ERR_DKFUL), the path is
   too long (ERR_TOLNG) or there is no memory (MSG_NOMEM). */
int hxi_extract(ArcOpts *o, Hxa *a, const MemberHeader *m, const char *dir, int dirfd, const char *file);

/* The current date and time as a DOS time word, then date word, at STAMP (4 bytes),
   clamped to 1980-01-01 00:00:00 .. 2107-12-31 23:59:58. */
void set_stamp(uint8_t *stamp);

/* ---- reorganising (reseq.cpp) ------------------------------------------------------ */

/* Command S: copy the members named by O's masks, in the order given, from
   archive SOURCE into archive TARGET (created or appended to, no label lines
   asked; it may be SOURCE itself).  Each name's "File : " line is a VE_TEXT;
   a name without a member is a VE_DATA (ERR_HXMCH); when names are given and
   none names a member, TARGET is neither made nor touched.  Returns 0, or -1
   with O->err and nothing left open: SOURCE refused (hxa_open), no memory
   (ERR_MEMRY), a read of SOURCE (ERR_FLINP), TARGET refused or not made
   (hxa_creat), a member that would not fit (hxa_room), a write, seek or
   commit of TARGET that failed (ERR_FLOUT, ERR_DKFUL), the members copied
   before it counted. */
int hxa_reseq(ArcOpts *o, const char *source, const char *target);

/* ---- listing (brows.cpp) --------------------------------------------------------------- */

/* Command B: the heading, then brows of each of O's masks (or "*.HX?"), each
   mask's hit set (the driver reports the masks that listed nothing).  0, or
   -1 with O->err when an archive cannot be opened (hxa_open) or the codec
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
