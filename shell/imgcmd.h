/* imgcmd.h -- the image command driver: one command on one volume file
 *
 * Called by the shell's dispatch for C, F and E I L P R T V X on a volume file,
 * and by the archive driver for commands on archive members (option k).
 */
#pragma once

/* Drive text "A:" of drive D (0 = A:) into OUT (3 bytes). */
void drv_text(int d, char *out);

/* 1 when P is "X:", or "X:" and one separator ('\' or '/'): the root of a
   drive, which always exists; else 0. */
int drive_root(const char *p);

/* Commands E and X: when out_path names no existing directory (and is not a
   drive root), ask ERR_DIREX and make it; any answer but yes ends the program with
   exit code 1, a directory that cannot be made is ERR_DIRMK (fatal). */
void out_dir(void);

/* Carry out command CMD (C F R T V I L P E X) on vol_name with drive DRIVE
   (0 = A:).  Returns when the command is done or the user stopped at a disk
   prompt; fatal errors end the program (exit code 1). */
void img_cmd(int cmd, int drive);
