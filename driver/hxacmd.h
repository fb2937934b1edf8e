/* hxacmd.h -- the archive command driver: the commands on an archive and on its members
 *
 * Called by the shell's dispatch for A B K S U on an archive, E I L P R T V X
 * on an archive's members, and option k.
 */
#pragma once

/* Carry out command CMD (A B K S U, and E I L P R T V X on an archive) with drive
   DRIVE.  Ends the program itself (cmd_end, or a fatal error). */
[[noreturn]] void hxa_command(int cmd, int drive);

/* Run img_cmd with CMD (E I L P R T V X, else ERR_HCMD) on every member of the
   archive vol_name whose name matches NAME (8 bytes, '?' matches any byte; option
   k); none matching is ERR_HXMCH with NAME.  Ends the program itself. */
[[noreturn]] void mem_cmd(int cmd, int drive, const char *name);
