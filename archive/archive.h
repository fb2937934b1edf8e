/* archive.h -- the archive (".HXA") command drivers */
#pragma once

/* Carry out command CMD (A B K S U, and E I L P R T V X on an archive) with drive
   DRIVE.  Ends the program itself. */
[[noreturn]] void hxa_command(int cmd, int drive);

/* Run img_cmd with CMD on every member of the archive vol_name named NAME
   (option k).  Ends the program itself. */
[[noreturn]] void mem_cmd(int cmd, int drive, const char *name);
