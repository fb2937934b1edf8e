/* volume.h -- volume files: member addressing, opening, imaging, restoring, testing
 *
 * With voffset 0 an operation opens the volume file by name and closes it; with
 * voffset non-zero it works on the open archive hxd at that offset, leaves it
 * open, and uses the name only in messages.  Failures are reported through
 * error(); the fatal ones end the program with exit code 1.
 */
#pragma once
#include <cstdint>
#include "volume/volfmt.h"

extern VolumeHeader head; /* the current volume header (handed to the operations by the drivers) */
extern TrackTable trk;    /* the current track table */
extern int32_t voffset;   /* 0: no archive; else the member's (or next member header's) position in hxd */
extern int hxd;           /* descriptor of the open archive while a member is worked on */
/* Kind of the medium that the caller's own probe found in the drive for the next
   file_write (the archive's R loop), or -1: file_write then probes the drive
   itself.  file_write sets it back to -1. */
extern int media_seen;

/* Open the volume PATH (or hxd at voffset) and read its header into H and its
   table into T.  Refuses a file that cannot be opened or is no regular file
   (ERR_HXOPN), one that cannot be read (ERR_FLINP), one that is not a volume
   (ERR_VOLFL), and a damaged one (ERR_VOLBD with PATH, or "PATH (TRK nn)" naming
   the track): a short header or table, a header vol_sound refuses, or a sound
   track 0 whose FAT disagrees with a cluster-map length (vol_maps; fat_buf is
   then loaded from it).  Reports at LEVEL (1: report and return -1; 2: report
   and end).  Returns the handle, standing at the first track record; the
   caller closes it when voffset is 0. */
int hx_open(const char *path, VolumeHeader *h, TrackTable *t, int level);
/* Right after hx_open: the whole track 0 (track_bytes) that it rebuilt, when its
   record came whole and its CRCs agree; else nullptr (the caller reads the record
   and reports it in its own way). */
const uint8_t *hx_track0(void);

/* 1 when H and T are what our imaging writes: media one of the seven, geometry
   equal to that medium's row of FD_GEOM, cluster_map 0 or 1 (0 for the 8-inch
   medium), and every entry below tracks of kind 0, 1 or 2 with the lengths that
   kind gives it (offsets are not looked at: a reader that seeks by them checks
   its own).  Else 0, with *TRACK the first track whose entry is at fault, or -1
   when the header is.  hx_open refuses a volume for which this is 0. */
int vol_sound(const VolumeHeader *h, const TrackTable *t, int *track);

/* With fat_buf loaded from track 0 of the sound volume H, T: the first track
   whose raw_len is not its used clusters times cluster_bytes, or -1 when every
   one agrees (always -1 without the cluster map). */
int vol_maps(const VolumeHeader *h, const TrackTable *t);

/* Say what the codec's calls on state S (nullptr: the default state) held:
   "17" on standard error for each step that shortened an over-long code, then,
   for a call that could not go on, "Out of memory." or "Bad table" and the end of
   the program (exit status 1).  Called in the thread that writes the results,
   in track order, right after the call (or the worker's job) it reports. */
struct SqState;
void vol_said(SqState *s);

/* fdd_check of disk/disk.h, filling the disk description of the volume header H:
   media, magic "VOL_FILE", version "0100", data_offset, geometry, reserved zero,
   and the label (12 blanks when the disk has none; label_time and label_date then
   stay as they were).  cluster_map and labels are left to the imaging.  Returns
   the kind 0..6, or -1 with H untouched and nothing printed. */
int fdd_check(int drive, VolumeHeader *h);

/* The header that imaging with option f would give the disk in DRIVE (0 = A:),
   without a word on standard output: zero, then the disk description as
   fdd_check fills it, blank label lines, no cluster map.  Returns the kind
   0..6, or -1 after disk_ident has reported at LEVEL why the disk is refused. */
int disk_head(int drive, VolumeHeader *h, int level);

/* What the existing file PATH holds, judged by its content: VK_VOLUME (it
   begins with "VOL_FILE"), VK_ARCHIVE ("HXA_FILE"), VK_IMAGE (a disk image,
   disk_image: *DRIVE is its drive, 0 = A:), or VK_NONE (none of them, or it
   cannot be opened or read). */
enum { VK_NONE, VK_VOLUME, VK_ARCHIVE, VK_IMAGE };
int vol_content(const char *path, int *drive);

/* Image the floppy in DRIVE (0 = A:) into PATH (or hxd at voffset).  An existing
   PATH is overwritten only after ERR_HXOVW is answered yes (not asked for C's own
   work volume, tmp_file).  A volume file of its own is synced (h_commit) after
   its records and again after the table that makes it count; a failing sync is
   ERR_FLOUT.  Returns the volume's length, or -1 when the user declined to
   overwrite PATH; every failure ends the program. */
int32_t file_creat(VolumeHeader *h, int drive, const char *path, TrackTable *t, uint8_t *buf, int pack, int label_lines,
                   int use_map);

/* Restore the volume PATH onto the formatted floppy in DRIVE; with SKIP_EMPTY the
   tracks without a used cluster in the image's FAT (not on the 8-inch medium)
   are not written.  Every record is read, and every one to be written
   unpacked, before the first write: a damaged volume (ERR_VOLBD: a record cut
   short, a cluster-map length the FAT of track 0 disagrees with) or a record
   that does not unpack (ERR_HXLHA) ends the program with the disk untouched, as
   do ERR_FLINP and another kind of medium (ERR_MEDIA; checked for a member too,
   see media_seen).  A CRC mismatch prints the CRC error line, the track is
   written all the same and data_err is set.  Returns 0; a failed write ends the
   program (ERR_DROUT).  Command R (cmd 'R', voffset 0) onto a drive whose image
   path does not exist makes a new image of the volume's medium once the volume
   has passed those checks (dnew), writes every track into it whatever
   SKIP_EMPTY says, and gives it its name at the end (dkeep); a failure before
   that leaves no image. */
int file_write(int drive, const char *path, TrackTable *t, uint8_t *buf, int skip_empty);

/* Test the volume PATH record by record (UNPACK: also unpack), optionally comparing
   with the floppy in DRIVE (COMPARE); QUIET: only the one-line verify progress,
   an error message following on the same line.  Returns the number of errors
   found; each one sets data_err. */
int file_check(const char *path, TrackTable *t, uint8_t *buf, int unpack, int drive, int compare, int quiet);

/* Edit the label lines of the volume PATH (command I). */
void hx_label(const char *path, int lines, int keep_time);
