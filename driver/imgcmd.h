/* imgcmd.h -- the image command driver: one command on one volume file
 *
 * Called by the shell's dispatch for C, F and E I L P R T V X on a volume file
 * (and for L P E X on a disk image), and by the archive driver for commands on
 * archive members (option k).
 */
#pragma once
#include <cstdint>
#include "volume/volume.h"

/* Carry out command CMD (C F R T V I L P E X) on the volume NAME with drive
   DRIVE (0 = A:): the volume file vol_name (AT 0, FD -1), or the member at AT
   of the archive open as FD, NAME the archive's name.  Returns when the
   command is done or the user stopped at a disk prompt; fatal errors end the
   program (exit code 1). */
void img_cmd(int cmd, int drive, const char *name, int32_t at, int fd);

/* The commands' options for the volume at AT of FD (0, -1: a file of its
   own), reporting to vol_show: the bad clusters read (option b) and the DOS/V
   sector units (options 9 and z) as typed. */
VolOpts cmd_opts(int32_t at, int fd);
/* O set for imaging as typed: pack (p), label lines (l), used clusters (f),
   verify (v). */
void cmd_imaging(VolOpts *o);

/* Carry out command CMD on NAME, a disk image (vol_content) in drive DRIVE
   (0 = A:): L, P, E and X read its files as they read those of the volume
   that imaging it with option f makes; T, V, R and I, which take a volume
   file, are refused (ERR_ISIMG, exit code 1). */
void disk_cmd(int cmd, int drive, const char *name);

/* Commands E and X: a destination out_path that is not empty, not a drive root
   and not an existing directory (out_host, as typed) is offered for creation
   (ERR_DIREX on standard output, a yes/no answer), with every missing level
   above it.  Anything but yes ends the program with exit code 1 (end_exit: no
   message, unless the question found no input); a directory that cannot be
   made is ERR_DIRMK (exit 1). */
void dest_ask(void);

/* The destination of E and X opened: out_path "X:" a drive, refused with
   ERR_DRIVE (exit 1) unless it is C: or a directory drive; then dest_ask, and
   out_host opened as typed (h_udir_open), ERR_DIRMK (exit 1) when it cannot
   be.  Returns its descriptor. */
int dest_dir(void);
