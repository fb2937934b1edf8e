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

/* Open the volume PATH (or hxd at voffset) and read its header into H and its
   table into T.  Refuses a file that cannot be opened (ERR_HXOPN) or read
   (ERR_FLINP), one that is not a volume (ERR_VOLFL) and one whose geometry or
   record lengths do not fit the buffers (ERR_VOLBD), reporting at LEVEL (1:
   report and return -1; 2: report and end).  Returns the handle, standing at the
   first track record; the caller closes it when voffset is 0. */
int hx_open(const char *path, VolumeHeader *h, TrackTable *t, int level);

/* 1 when the geometry of H fits the buffers (tracks 1..80, track, cluster, FAT and
   root sizes, no zero divisor, every FAT entry a track can ask for inside fat_buf)
   and every entry of T below tracks has the kind and lengths our imaging gives
   it (offsets are not looked at: a reader that seeks by them checks its
   own); else 0.  hx_open refuses a volume for which this is 0. */
int vol_sound(const VolumeHeader *h, const TrackTable *t);

/* fdd_check of disk/disk.h, filling the disk description of the volume header H:
   media, magic "VOL_FILE", version "0100", data_offset, geometry, reserved zero,
   and the label (12 blanks when the disk has none; label_time and label_date then
   stay as they were).  cluster_map and labels are left to the imaging.  Returns
   the kind 0..6, or -1 with H untouched and nothing printed. */
int fdd_check(int drive, VolumeHeader *h);

/* Image the floppy in DRIVE (0 = A:) into PATH (or hxd at voffset).  Returns the
   volume's length, or -1 when the user declined to overwrite PATH. */
int32_t file_creat(VolumeHeader *h, int drive, const char *path, TrackTable *t, uint8_t *buf,
                   int pack, int label_lines, int use_map);

/* Restore the volume PATH onto the formatted floppy in DRIVE; with SKIP_EMPTY the
   tracks without a used cluster in the image's FAT (not on the 8-inch medium)
   are not written.  Returns 0; every failure ends the program (ERR_MEDIA for
   another kind of medium, ERR_FLINP, ERR_HXLHA, ERR_DROUT). */
int file_write(int drive, const char *path, TrackTable *t, uint8_t *buf, int skip_empty);

/* Test the volume PATH record by record (UNPACK: also unpack), optionally comparing
   with the floppy in DRIVE (COMPARE); QUIET: only the one-line verify progress.
   Returns the number of errors found. */
int file_check(const char *path, TrackTable *t, uint8_t *buf, int unpack, int drive, int compare, int quiet);

/* Edit the label lines of the volume PATH (command I). */
void hx_label(const char *path, int lines, int keep_time);
