/* imagefs.h -- the files inside an imaged disk: listing and extraction
 *
 * Both work on the volume PATH (or the archive member at voffset, see
 * volume/volume.h) and report their failures through error().
 * Not built yet: each says so on standard error and ends with exit code 1.
 */
#pragma once

/* List the files of the volume PATH (command L, SHOW 0) or show their contents
   (command P, SHOW 1). */
void file_list(const char *path, int show);

/* Extract the files of the volume PATH into directory DEST (commands E and X).
   FLAGS: 1 for X (keep the directory tree), plus 2 with option x. */
void file_copy(const char *path, const char *dest, int flags);
