/* hostint.h -- internals shared by the files of host/ (only host/ may include this) */
#pragma once
#include "host/host.h"
#include <sys/stat.h>
#include <sys/types.h>

/* ---- text (text.cpp) ---- */

/* Every end of the program (exit, through h_exit or a return from main):
   the workers stopped, hi_temp_clean, hi_tty_end, the drives closed, the drive
   counters out. */
void hi_end(void);

/* 1 when byte C opens a double-byte character of CP932 (0x81..0x9F, 0xE0..0xFC). */
inline int hi_lead(unsigned c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

/* CP932 text P of N bytes to UTF-8 in OUT (CAP bytes, zero-terminated).
   Returns the length, or -1 when a byte or pair has no UTF-8 form or it does
   not fit. */
int hi_to_utf8(const char *p, size_t n, char *out, size_t cap);

/* CP932 -> Unicode as the C library's iconv maps it (cp932.cpp, made by
   tools/cp932gen.cpp): the bytes 0x80..0xFF alone (0 for a lead byte), and
   the pairs of the lead bytes 0x81..0x9F, 0xE0..0xFC in order with the trail
   bytes 0x40..0xFC (every other trail byte has no mapping); 0 for none. */
constexpr int HI_CP932_LEADS = 60, HI_CP932_TRAILS = 189;
extern const uint16_t hi_cp932_single[128];
extern const uint16_t hi_cp932_pair[HI_CP932_LEADS][HI_CP932_TRAILS];
/* The code point of the CP932 character at P (LEN 1 or 2 bytes), 0 for none
   (a byte below 0x80 is its own). */
unsigned hi_cp932_code(const unsigned char *p, size_t len);

/* Stateful CP932 -> user charset conversion of N bytes for output; state is
   the pending lead byte (0 for none).  Writes at most CAP bytes to OUT and
   returns the length; CAP must be at least 4 * N + 8. */
size_t hi_out_conv(int *state, const char *p, size_t n, char *out, size_t cap);

/* UTF-8 character at P (LEN bytes, one whole character) to CP932 in OUT (2 bytes).
   Returns 1 or 2, or 0 when CP932 lacks it. */
int hi_char_to_cp932(const char *p, size_t len, char *out);

/* write(2) all N bytes, retrying EINTR and partial writes; returns the count
   written, which is smaller than N only on an error (errno then set). */
size_t hi_write_all(int fd, const void *p, size_t n, int *err);

/* ---- the locale's names (lang.cpp) ---- */

/* 1 when the user's charset is UTF-8: HXI_CHARSET=UTF-8, or (HXI_CHARSET not
   CP932) a UTF-8 codeset or the C locale; 0 for any other codeset (Shift-JIS,
   EUC) and HXI_CHARSET=CP932.  A name (LC_ALL, LC_CTYPE, LANG) of the C locale
   or of a UTF-8 codeset is judged by itself; any other calls setlocale(LC_CTYPE,
   ""), and a locale that is not installed is judged by its name. */
int hi_user_utf8(void);

/* ---- worker threads (pool.cpp) ---- */

/* Stop the workers: the jobs being run finish, the queued ones are dropped, the
   threads are joined (h_exit, hi_end).  Then h_pool_start may start them again. */
void hi_pool_stop(void);

/* ---- paths (path.cpp) ---- */

/* Host form of the CP932 path P in OUT (CAP bytes): the drive prefix resolved,
   separators as '/', CP932 -> UTF-8 when h_conv.  Returns 0, or -1 when P is on a
   floppy or unknown drive or the result does not fit. */
int hi_path(const char *p, char *out, size_t cap);
/* hi_path as if C: were the current drive (a drive word's path), whatever
   hi_cur_drive holds. */
int hi_path_on_c(const char *p, char *out, size_t cap);

/* hi_path of a path as the user typed it (a word before its conversion into
   CP932, h_udir_is): the same drive prefixes and separators, the other bytes
   unconverted. */
int hi_path_typed(const char *p, char *out, size_t cap);

/* Case fallback on the host path BUF in place: each component missing as
   written is replaced by the first name (byte order) of its directory that equals
   it without regard to ASCII case.  LAST 0 leaves the last component alone. */
void hi_fold(char *buf, int last);

/* Directory part of host path P into DIR, which holds H_PATH_MAX bytes ("." when
   P has no '/', "/" for a file in the root). */
void hi_dir_part(const char *p, char *dir);
/* Modification time of the directory that holds host path P into T; 0 or -1. */
int hi_dir_time(const char *p, struct timespec *t);
/* The file at host path P was just created by this program; BEFORE is its
   directory's time taken just before (hi_dir_time).  Keeps hi_fold's names of
   that directory current, or drops them when something else changed it. */
void hi_dir_added(const char *p, const struct timespec *before);

/* hi_path, then hi_fold; 0 or -1. */
int hi_host(const char *p, char *out, size_t cap, int last);
/* The host path of P as a file about to be replaced or made: hi_host, or the
   existing regular file that differs from it only in case (the callers asked
   before overwriting it; a new file gets the name as written).  0 or -1. */
int hi_host_file(const char *p, char *out, size_t cap);

/* Host path P made absolute against the working directory, into OUT (CAP
   bytes, not P): the path means the same file after a directory drive has
   changed the working directory.  0, or -1 when it does not fit (OUT untouched). */
int hi_anchor(const char *p, char *out, size_t cap);

/* 1 when host names A and B are equal without regard to ASCII case (the trail
   bytes of CP932 pairs are compared exactly when the names are raw CP932). */
int hi_same_name(const char *a, const char *b);
/* Directory DIR has an entry NAME that this run has just made: the names that
   the case fallback keeps of DIR (dirfd.cpp) take it too. */
void hi_dir_learn(int dir, const char *name);

/* ---- drives (drive.cpp) ---- */

/* Letter of the current drive (h_setdrive), 'C' at start. */
extern int hi_cur_drive;
/* Working directory at start-up, where C: relative paths begin. */
extern char hi_start_cwd[H_PATH_MAX];
/* The drive layer's part (h_drive_ops_set), nullptr before it registers. */
extern const h_drive_ops *hi_drive_ops;
/* 1 when the file ST is the image behind floppy drive DRIVE (0 = A:, -1 for
   none) or behind another drive that is open (h_drive_ops::same). */
int hi_drive_same(int drive, const struct stat &st);

/* ---- keyboard (keyboard.cpp) ---- */

/* Put the terminal back when the layer changed it (async-signal-safe). */
void hi_tty_restore(void);
/* The end of the program: hi_tty_restore, and the keys typed ahead discarded
   when the run's output went to the terminal (async-signal-safe). */
void hi_tty_end(void);
/* Start with the terminal untouched, nothing to put back (from h_init). */
void hi_tty_init(void);
/* From now on the keyboard is /dev/tty (h_sopen_stdin). */
void hi_key_use_tty(void);

/* ---- files (file.cpp) ---- */

/* 1 when the file ST and the file open as descriptor FD are one file (device
   and inode); 0 also when FD < 0. */
int hi_same_fd(const struct stat &st, int fd);

/* Open host path P with FLAGS (close-on-exec, EINTR retried); a directory is
   refused, and with REGULAR anything but a regular file (a FIFO, a device), which
   is then never waited on.  A descriptor or -1. */
int hi_open_file(const char *p, int flags, int regular);

/* Delete every registered temporary file (async-signal-safe). */
void hi_temp_clean(void);
/* h_mktemp on the absolute host path P (its template filled in place). */
int hi_mktemp(char *p, size_t suffix);
/* h_temp_forget of the absolute host path P. */
void hi_temp_forget(const char *p);
/* Register the file NAME of directory DIR (a descriptor kept open while it is
   registered; AT_FDCWD with an absolute path) as temporary: its slot, or -1 when
   the table is full.  OWN: DIR is closed when the entry is deleted at an end of
   the program.  Call with the signals of h_break_init blocked. */
int hi_temp_put_at(int dir, const char *name, int own);
/* The file of SLOT (hi_temp_put_at) is no temporary file any more. */
void hi_temp_drop(int slot);

/* DOS time and date words of a host time; years before 1980 as 1980-01-01. */
void hi_dos_time(time_t t, uint16_t *time, uint16_t *date);
/* 1 when T lies before 1980-01-01 00:00 local time: older than any DOS time. */
int hi_before_dos(time_t t);

/* Mode bits of ST changed for DOS attributes ATTR (read-only clears the write
   bits, else the owner's is set again). */
mode_t hi_attr_mode(const struct stat *st, int attr);

/* ---- directory search (find.cpp) ---- */

/* DOS attributes of a host entry NAME with status ST: 0x10 directory, 0x20
   regular file, 0x01 when its owner may not write it, 0x02 for a leading '.'. */
uint8_t hi_attr(const struct stat *st, const char *name);

/* An interruption (SIGINT, SIGTERM, SIGHUP, SIGQUIT) that arrives from
   hi_ends_hold to hi_ends_release waits for hi_ends_release, which then ends
   the program as the handler would have (text.cpp): a new temporary file is
   in the table of temporaries before the handler can run. */
void hi_ends_hold(void);
void hi_ends_release(void);

/* ---- new files (tmpfile.cpp) ---- */

/* Rename host path T to P, never over a file that exists at P (EEXIST then):
   renameat2 without replacing, or link and unlink where that is missing.
   0, or -1 with errno set. */
int hi_rename_new(const char *t, const char *p);

/* The mode of a new file as the user's tools make it: 0666 less the umask (a
   temporary file of hi_mktemp has 0600 until it gets this). */
mode_t hi_new_mode(void);

/* ---- test seam (seam.cpp) ---- */

/* Write the drive counters to the file HXI_DSTAT names (at exit; builds with
   HXI_FAULTS only). */
void hi_dstat_report(void);

/* ---- faults (fault.cpp) ---- */

/* Read HXI_FAULT and count every kind from 1 afresh (h_init and h_fault_reset;
   does nothing in builds without HXI_FAULTS). */
void hi_fault_parse(void);
