/* imagefs.h -- the files inside an imaged disk: listing, showing and extracting them
 *
 * Each operation reads the FAT file system of the volume PATH straight out of
 * the volume file, or of the archive member at the options' voffset in their
 * fd (which then stays open), or, given a DRIVE of 0 or more, out of the disk image in
 * that drive (0 = A:; disk_image), with the output the volume that imaging
 * with option f makes of it would give, but for L's label line (the label
 * without a time).  Files are chosen by the mask list (console/console.h);
 * directories are always walked.  Damage met on the way (a track that fails
 * its check, a broken cluster chain, a directory met twice, a name that is no
 * safe host name, a path too long, a file that cannot be written) is reported
 * as a data error of the sink (VE_DATA: the commands' sets data_err, exit code
 * 2), and the walk goes on where it can.  A volume that cannot be opened, a
 * disk image of none of the seven media, a failed read of the volume or write
 * of an extracted file ends the operation: it returns -1 with the error in its
 * options (FsOpts::err), for the command to say it (vol_end).  Nothing here
 * asks the user or ends the program, and nothing is shared between
 * operations: each has a reader of its own (fsint.h), so operations on
 * different volumes may run at once in different threads.
 */
#pragma once
#include <cstddef>
#include <cstdint>
#include "volume/volume.h"

/* Options of L, P, E and X. */
struct FsOpts {
    int32_t voffset;  /* 0: the volume is a file of its own, opened by name; else its position in fd */
    int fd;           /* the open archive when voffset is not 0 (left open) */
    VolReport report; /* the sink of what they show (volume/volume.h's events; vol_show for the commands) */
    void *ctx;        /* handed to report */
    VolErr err;       /* the error that ended the last operation that returned -1 */
};
/* Options for a volume file of its own reporting to REPORT with CTX, no error yet. */
FsOpts fs_opts(VolReport report, void *ctx);

/* List the files of the volume PATH (command L, SHOW 0) or write their contents
   to standard output unchanged (command P, SHOW 1), depth first, each
   directory's files before its subdirectories.  0, or -1 (O->err). */
int file_list(FsOpts *o, const char *path, int drive, int show);

/* Extract the files of the volume PATH (or of the image in DRIVE) into the directory open as DIR, shown
   as DEST in messages; DIR -1: the directory O's sink gives for a VE_DEST, asked
   for once the volume is open (the commands': option o's destination, made and
   opened by the driver), and closed at the end; a sink that gives none (-1)
   ends the operation with ERR_DIRMK naming DEST.  FLAGS bit 0 (X): rebuild the directory tree, making
   missing directories; bit 1 (option x): replace existing files whatever their
   time, else only by a newer one.  Every file and directory below DIR is
   reached from it one name at a time, a symbolic link never followed; each file
   is written under a temporary name and renamed over its target when complete
   (h_out_creat_at).  A file that cannot be created (ERR_HXOPN) or a directory
   that cannot be made (ERR_DIRMK) stops this volume's extraction; a failed
   write is ERR_FLOUT, a full disk is ERR_DKFUL (both end the operation, the
   partial file deleted: the operation returns -1 with O->err).  Else 0. */
int file_copy(FsOpts *o, const char *path, int drive, int dir, const char *dest, int flags);
