/* host.h -- the only door to the operating system
 *
 * Everything above this layer works in CP932 bytes and DOS conventions: paths
 * with '\' or '/', drive letters, DOS attributes and time stamps, logical
 * sectors of a floppy.  This layer maps them onto Linux: the user's charset,
 * POSIX descriptors, the terminal, image files and block devices.  No other
 * folder includes a system header or calls the OS directly.
 *
 * Failures are returned, never reported: the callers own the messages.
 * The hooks of tests and test builds (failures on demand, test requests, the
 * drive counters, the exit hook) are in host/seam.h.
 */
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

/* ---- limits ---------------------------------------------------------------- */

constexpr int H_PATH_MAX = 1024; /* bytes of a path buffer, terminating zero included */
constexpr int H_NAME_MAX = 256;  /* bytes of one file name from a directory search */

/* ---- start-up and end -------------------------------------------------------- */

/* Set up the layer: locale and charset (h_conv: UTF-8 under a UTF-8 or the C
   locale, CP932 passed through under any other; HXI_CHARSET=UTF-8 or CP932
   decides instead; a locale that LC_ALL, LC_CTYPE or LANG names but that is not
   installed is judged by its name), HXI_FAULT, the terminal state to restore at exit; SIGPIPE ignored, so a
   reader that went away is a failed write.  Call once, first thing in main. */
void h_init(void);

/* 1 when the user's charset is UTF-8 and text is converted at the boundary,
   0 when bytes pass through unchanged (a Shift-JIS locale, HXI_CHARSET=CP932). Set by h_init. */
extern int h_conv;

/* The charset UTF-8 whatever the locale and HXI_CHARSET say (h_conv 1): for the programs that speak UTF-8 always
   (hxi-convert, hxi-catalog, hxi-mount).  Call at start-up, after h_init when
   the program calls it. */
void h_utf8_always(void);

/* The languages of the user's texts. */
constexpr int H_LANG_JA = 0, H_LANG_EN = 1;

/* The user's language from the locale's names (installed or not): HXI_LANG=ja or
   en, else the first set of LANGUAGE, LC_ALL, LC_MESSAGES, LANG (LANGUAGE not
   under the C locale): ja* and C, POSIX or nothing set H_LANG_JA, any other H_LANG_EN. */
int h_lang(void);

/* End the program with CODE: the temporary files deleted (h_mktemp), the
   terminal restored and, when the run's output went to the terminal, the keys
   typed ahead discarded.  Never returns.  A return from main ends the same way. */
[[noreturn]] void h_exit(int code);

/* Install the interrupt handling: on Ctrl-C while no key is awaited (SIGINT),
   and on SIGTERM, SIGHUP and SIGQUIT (kill, timeout, a closed terminal; unless
   they were ignored when the program started), MSG (CP932, converted now, once)
   is written to standard output with write(2), after a line end when a progress
   line is open (h_line_open); the temporary files are deleted, the terminal is
   restored and the program ends with exit code 255. */
void h_break_init(const char *msg);

/* ---- text out --------------------------------------------------------------- */

/* Write N CP932 bytes to FD (1 or 2) through that descriptor's converter.
   The converter keeps state across calls: a lead byte at the end of one write
   waits for its trail byte.  Undefined pairs come out as U+FFFD. Returns 0, -2
   when the reader has gone (EPIPE: a closed pipe), or -1 when the write failed
   otherwise (a full disk, an I/O error). */
int h_text(int fd, const char *p, size_t n);

/* 1 when the last byte written to standard output was '\r': a progress line is
   open and the next text on the terminal would be drawn over it. */
int h_line_open(void);

/* Write N bytes to FD unconverted (the file contents of command P).  Returns as
   h_text: 0, -2 when the reader has gone, -1 when the write failed or came short. */
int h_raw(int fd, std::span<const uint8_t> bytes);

/* Standard output that is no terminal is held (h_text) and written when the
   buffer fills, before any write to another descriptor or an unconverted one,
   at every end and on an interruption; a pipe whose reader has gone is noticed
   at the next line.  h_out_flush writes what is held now (before a key read).
   Returns as h_text; a failure stays: every later write to standard output
   fails alike. */
int h_out_flush(void);

/* ---- text in ---------------------------------------------------------------- */

/* Convert a word that entered the program (command line, response file,
   redirected input, TMP, names from a directory search) into CP932: when h_conv
   and IN is valid UTF-8 it is converted, otherwise copied as it stands.
   Returns the length written to OUT (zero-terminated), or -1 when it does not
   fit in CAP bytes (OUT is then an empty text). */
int h_in_text(const char *in, char *out, size_t cap);

/* Value of environment variable NAME converted by h_in_text into OUT.
   Returns its length, -1 when unset, -2 when longer than CAP - 1. */
int h_getenv(const char *name, char *out, size_t cap);

/* ---- paths -------------------------------------------------------------------- */

/* 1 when byte P[I] is a directory separator ('\' or '/') under the Shift-JIS rule
   (0x5C as the trail byte of a double-byte character is none). P must be a text
   and I an index inside it. */
int h_is_sep(const char *p, size_t i);

/* Pointer to the last path component of PATH (after the last separator). */
const char *h_last_part(const char *path);

/* Pointer to the extension of PATH: the last '.' of its last component, or
   nullptr when that component has none. */
const char *h_ext(const char *path);

/* 1 when PATH ends in a separator (after the Shift-JIS rule). */
int h_ends_sep(const char *path);

/* 1 when NAME, a name taken from inside a file (a member name, a directory
   entry), may become a host file name: not empty, "." or "..", and without a
   separator or a control byte (a 0x5C trail byte of a double-byte character is
   no separator); else 0. */
int h_name_ok(const char *name);

/* ---- file services -------------------------------------------------------------- */

enum { H_RD = 0, H_WR = 1, H_RW = 2 };

/* Open an existing regular file (MODE H_RD, H_WR or H_RW), with the case
   fallback: each component missing as written is looked up without regard to
   case.  Opening for writing a file whose owner write bit is clear fails; a FIFO,
   a device or a directory is refused without waiting on it.  Returns a
   descriptor or -1. */
int h_open(const char *path, int mode);

/* Create or truncate PATH for writing, with the name as written, O_NOFOLLOW
   (an existing symbolic link is never followed).  Returns a descriptor or -1. */
int h_creat(const char *path);

/* Read N bytes, retrying partial reads and EINTR.  Returns the count read, fewer
   than N only at the end of the file (0 there), or -1 when a read fails (also
   after some bytes came in). */
long h_read(int fd, void *buf, size_t n);

/* Read N bytes at offset AT of FD in one call (pread), as a seek to AT and a
   read count and fail for HXI_FAULT (the seek first), without moving FD's
   position.  Returns as h_read (-1 too for a FIFO). */
long h_read_at(int fd, void *buf, size_t n, long at);

/* Read N bytes at offset AT of FD without moving its position (pread), retrying
   partial reads and EINTR; never counted or failed by HXI_FAULT: for a read that
   only a parallel run makes ahead of the counted read that the sequential run makes
   of the same bytes.  Returns as h_read (-1 too for a FIFO). */
long h_read_ahead(int fd, void *buf, size_t n, long at);
/* The h_read_at of bytes that h_read_ahead has already read: counted and
   failed by HXI_FAULT as that read would be (the seek first), nothing read.
   0, or -1 (EIO). */
int h_read_taken(void);
/* The h_seek, and the h_read, that a buffer of the file's bytes serves in place
   of the descriptor: counted and failed by HXI_FAULT as that call would be,
   nothing moved or read.  0, or -1 (EIO). */
int h_seek_taken(void);
int h_read_served(void);

/* Files named by host paths, for the reader library: PATH's bytes go to the
   system as given (no conversion, no case fallback), nothing is counted or
   failed by HXI_FAULT, and any thread may call them. */
/* Open the regular file PATH read-only, or read-write (WRITE 1); a FIFO, a
   device or a directory is refused without waiting on it (EINVAL, EISDIR).
   A descriptor (close-on-exec) or -1 with errno. */
int h_file_open(const char *path, int write);
/* N bytes at AT of FD into BUF (pread, partial reads and EINTR retried): the
   count, fewer only at the end of the file, or -1 with errno. */
long h_pread(int fd, void *buf, size_t n, uint64_t at);
/* N bytes of BUF at AT of FD (pwrite, partial writes and EINTR retried): N,
   or -1 with errno. */
long h_pwrite(int fd, const void *buf, size_t n, uint64_t at);
/* What an open file is: its size, 1 in *READONLY when its owner may not write
   it, its modification time in seconds since 1970.  0, or -1 with errno. */
int h_file_stat(int fd, uint64_t *size, int *readonly, int64_t *mtime);

/* Write N bytes with write(2), retrying partial writes.  Returns N, a smaller
   count when the disk is full (ENOSPC, EDQUOT, EFBIG: a short write), or -1 on any
   other failure. */
long h_write(int fd, const void *buf, size_t n);

/* Seek: WHENCE 0 from the start, 1 from the current position, 2 from the end.
   Returns the new position or -1. */
long h_seek(int fd, long off, int whence);

int h_close(int fd);  /* close FD; 0 or -1 */
int h_dup(int fd);    /* duplicate FD; the new descriptor or -1 */
int h_commit(int fd); /* fsync FD: what was written is on the disk; 0 or -1 (fault kind "sync") */
/* Delete a file (case fallback), which is then no temporary file any more; 0 or -1. */
int h_unlink(const char *path);
int h_mkdir(const char *path); /* make a directory; 0 or -1 */

/* Modification time of an open file as a DOS time and date word (local time,
   years before 1980 as 1980-01-01 00:00). 0 or -1. */
int h_getftime(int fd, uint16_t *time, uint16_t *date);
/* The current local date and time as DOS words, clamped to the DOS range
   (1980-01-01 00:00:00 .. 2107-12-31 23:59:58). */
void h_now(uint16_t *time, uint16_t *date);
/* Set the modification time of an open file from DOS words; a field out of range
   takes its nearest valid value (h_dos_clamp). 0 or -1. */
int h_setftime(int fd, uint16_t time, uint16_t date);
/* The DOS time and date words as seconds since the epoch, read as local time,
   a field out of range at its nearest valid value (h_dos_clamp); -1 when the
   system cannot tell. */
long long h_dos_unix(uint16_t time, uint16_t date);
/* Set the modification time of an open file to one before 1980, older than
   any DOS time: a file extracted with data errors, which the next extraction
   of a sound copy then replaces (h_entry's old).  0 or -1. */
int h_setftime_old(int fd);
/* Move the DOS time word *TIME and date word *DATE to the nearest valid time:
   month 0 -> 1, above 12 -> 12, day 0 -> 1, past the month's end -> its last day,
   hour above 23 -> 23, minute above 59 -> 59, seconds 62 -> 58. */
void h_dos_clamp(uint16_t *time, uint16_t *date);

/* Set DOS attributes of PATH: read-only (0x01) clears the write bits, else they
   are set again for the owner; hidden, system, archive change nothing. 0 or -1. */
int h_chmod(const char *path, int attr);

/* Lock FD exclusively for this process (flock, without waiting). 0, or -1 when
   another process holds a lock on the file. */
int h_lock(int fd);

/* Make drive LETTER ('A'..'Z') current for later relative paths (commands E, X
   with a destination "X:"). C: and directory drives only; 0 or -1. */
int h_setdrive(int letter);
/* Letter of the current drive ('C' until h_setdrive changes it). */
int h_getdrive(void);

/* ---- files below a directory descriptor (extraction) ------------------------------ */

/* The names handed to these calls come from inside an image: one component each,
   CP932, never a path.  Converted to the user's charset when h_conv, a byte that
   is not CP932 becoming '_'.  Nothing here follows a symbolic link below the
   directory the caller opened. */

/* The host form of NAME into OUT (CAP bytes), the bytes the calls below hand to
   the system: NAME as it stands unless h_conv, else UTF-8 with '_' for each byte
   that no CP932 character accounts for.  Two names of the same host form are
   one file to the host.  0, or -1 when it does not fit. */
int h_host_name(const char *name, char *out, size_t cap);

/* One name looked up in a directory by h_lookup_at. */
struct h_entry {
    char host[H_NAME_MAX]; /* the host name to use: the existing entry's, else the name converted */
    int found;             /* 1 when an entry of that name exists (as written, or in another case) */
    uint8_t attr;          /* DOS attributes of that entry: 0x10 directory, 0x20 file, 0x01 read-only */
    uint8_t old;           /* 1 when its time lies before 1980 (time and date then 1980-01-01 00:00) */
    uint16_t time, date;   /* its modification time as DOS words */
};

/* Look NAME up in directory DIR: as written, else (ANY_CASE) the first entry
   (byte order) equal to it without regard to case; links are not followed.
   Fills E (found 0 when there is none).  0, or -1 when the name does not fit a
   host name.  A file nothing asks about before it is replaced (the files E and
   X make) is looked up as written only: one that differs in case is left alone. */
int h_lookup_at(int dir, const char *name, h_entry *e, int any_case);
/* Open E's directory in DIR, making it first when it does not exist (O_NOFOLLOW
   | O_DIRECTORY: a link or a file of that name is refused).  A descriptor or -1. */
int h_subdir_at(int dir, const h_entry *e);
/* What E's entry in DIR is to this run, as h_in_use tells it for a path (device
   and inode, so hard links count; the entry itself, not where a link leads):
   1 the image behind a drive that is open, 2 the file open as descriptor SRC,
   0 neither, or E was not found. */
int h_in_use_at(int dir, const h_entry *e, int src);
/* Set DOS attributes ATTR of the open file FD as h_chmod does; 0 or -1. */
int h_fsetattr(int fd, int attr);

/* ---- the user's directory of option o ----------------------------------------------- */

/* TYPED is a path as the user typed it (a word before its conversion into
   CP932): its drive prefix and separators are taken as for any path, its other
   bytes go to the system unchanged, never through CP932 and back.  Links are
   followed and a missing component is found in another case: the user named it. */
/* 1 when TYPED ("" the working directory) is an existing directory, else 0. */
int h_udir_is(const char *typed);
/* Make directory TYPED and every missing directory above it; 0, or -1 when
   one cannot be made (or a file stands in the way). */
int h_udir_make(const char *typed);
/* Open directory TYPED for the calls on names from inside an image; a
   descriptor or -1. */
int h_udir_open(const char *typed);
/* Register the directory of option w: CP, its CP932 form, and TYPED, the bytes
   typed.  From then on a path that begins with CP as a whole component (C's work
   file in it) reaches the system with TYPED's bytes in CP's place, the rest
   converted as any path is.  One directory at a time; CP "" forgets it. */
void h_typed_dir(const char *cp, const char *typed);

/* ---- files written under a temporary name --------------------------------------------- */

/* A volume file or an extracted file is written under a hidden temporary name
   (".NAME-XXXXXX") in its target's directory, made new with O_EXCL | O_NOFOLLOW
   and the target's mode (a new file's, 0666 less the umask, when there is none),
   and is given the target's name only once complete.  Until then it is a
   temporary file: every failure and end of the program deletes it (after
   SIGKILL a hidden temporary may stay, never a partial file under the target's
   name).  The target is replaced as a directory entry: a symbolic link is
   replaced, never followed, and a hard link's other names keep their file.
   Where nothing stood under the target's name when it was looked up, the file
   is made without a name at all where the file system can (O_TMPFILE) and
   linked under the target's name once complete: no end of the program, not
   even SIGKILL, leaves anything of it behind. */
struct h_out {
    int dir;               /* the target's directory */
    int own;               /* dir was opened by h_out_creat */
    int slot;              /* the temporary's entry in the table, -1 none */
    int fd;                /* the file while it has no name at all (O_TMPFILE), else -1 */
    char tmp[H_NAME_MAX];  /* the temporary name */
    char name[H_NAME_MAX]; /* the target's name */
    unsigned mode;         /* the mode the temporary has */
};
/* Begin the file PATH (with the case fallback of h_creat: the caller asked
   before replacing a file found in another case).  An existing target that is
   read-only (owner write bit clear; EACCES) or neither a file nor a link is
   refused before anything is made (fault kind "create").  A descriptor open for
   writing, or -1. */
int h_out_creat(const char *path, h_out *o);
/* Begin E's file in directory DIR (h_lookup_at), refused as h_out_creat refuses.
   DIR stays open until h_out_keep or h_out_drop. */
int h_out_creat_at(int dir, const h_entry *e, h_out *o);
/* Set DOS attributes ATTR of O's file, open as FD, as h_fsetattr does (from
   the mode it was made with: no call when that mode already fits); 0 or -1. */
int h_out_attr(h_out *o, int fd, int attr);
/* The file of O, written (and not yet closed when it has no name, O->fd),
   gets its target's name, replacing the target; SYNC: the directory is synced
   too.  0, or -1 (the temporary deleted, or the directory not synced). */
int h_out_keep(h_out *o, int sync);
/* fsync directory DIR: the names given in it so far are on the disk (for many
   files kept without SYNC, once after the last); not counted by HXI_FAULT.
   0 or -1. */
int h_dir_sync(int dir);
/* Delete the temporary file of O (its descriptor closed or not): a failure. */
void h_out_drop(h_out *o);

/* What the existing file PATH (case fallback) is to this run, compared by device
   and inode so that links and other spellings of the same file are caught:
   1 the image file behind floppy drive DRIVE (0 = A:, -1 for none; the drive
     is opened, as its probe opens it, when it is not open yet) or behind any
     other drive that is open: writing PATH would overwrite a disk in use;
   2 the file open as descriptor SRC (-1 for none): the file being read;
   0 neither, or PATH does not exist.
   Callers ask right after the names are complete, before the first question or
   create, and choose the outcome (refuse the command, or skip that file). */
int h_in_use(const char *path, int drive, int src);

/* ---- temporary files ----------------------------------------------------------
 *
 * Files of the program's own making that must not outlive an unfinished run:
 * C's work volume, and (later) a new archive or a new image not yet under its
 * name.  Every registered file is deleted at every end of the program: h_exit
 * (fatal errors and refused questions included), a return from main, Ctrl-C,
 * SIGTERM, SIGHUP and SIGQUIT.  Up to 8 at once. */

/* Create a new file from the template PATH (CP932), whose last characters are
   "XXXXXX" followed by SUFFIX bytes (".HXI": 4): mkstemp replaces the X's with a
   name no other file has, creates it with mode 0600 and PATH receives the name.
   The file is registered as temporary.  Returns a descriptor open for writing,
   or -1 (nothing created; fault kind "create"). */
int h_mktemp(char *path, size_t suffix);
/* Register the existing file PATH as temporary (made under a name of the caller's
   choosing); 0, or -1 when the table is full or the path does not fit. */
int h_temp_add(const char *path);
/* PATH is no temporary file any more (it was renamed into place, or is kept):
   it stays at every end. */
void h_temp_forget(const char *path);
/* Give the temporary file TMP (h_mktemp) the name PATH, as written, without ever
   replacing a file (renameat2 with RENAME_NOREPLACE, or link and unlink), with
   the mode of a new file (0666 less the umask); then it is no temporary file, and
   PATH's directory is synced.  0; -1 when PATH exists by now; -2 when the move
   failed or the directory could not be synced (the file has its name then).  TMP
   stays temporary when it was not moved. */
int h_name_new(const char *tmp, const char *path);

/* ---- directory search ----------------------------------------------------------- */

/* One entry found, in the form of DOS's find-first record. */
struct h_find {
    char name[H_NAME_MAX]; /* CP932 (converted by h_in_text), zero-terminated */
    uint8_t attr;          /* 0x10 directory, 0x01 read-only, 0x02 hidden (leading '.'), 0x20 file, 0x08 label */
    uint16_t time, date;   /* DOS time and date of the entry */
    uint32_t size;         /* file size in bytes (0 for a directory) */
    /* search state, private to the layer */
    int h_index, h_count;
    char **h_names;
    char h_dir[H_PATH_MAX];
    int h_attr;
};

/* Find the first entry matching PATTERN (its last component may hold DOS
   wildcards '?' and '*'; "*.*" also matches names without a dot; matched without
   regard to case; results sorted by name, "." and ".." never returned).  ATTR is
   the DOS search mask: directories, hidden and label entries are returned only
   when their bit is in the mask (0x08 alone on a floppy drive "A:\*.*" is the
   volume-label search of the disk's root directory).  A pattern that ends in a
   separator names the directory itself.  Returns 0 and fills F, or -1. */
int h_findfirst(const char *pattern, int attr, h_find *f);
/* Next entry of the search begun by h_findfirst. 0 or -1 (the search state is then released). */
int h_findnext(h_find *f);
/* Release a search that was not run to its end. */
void h_findclose(h_find *f);

/* ---- text streams (response files and redirected input) -------------------------- */

/* Open PATH for reading as a text stream (case fallback). Returns a stream
   number >= 0, -1 when it cannot be opened (also a directory), or -2 when it is
   neither a regular file nor a pipe (a device such as /dev/zero, a terminal),
   refused before it is opened. */
int h_sopen(const char *path);
/* Take over the redirected standard input as a text stream, and make the
   keyboard the terminal (/dev/tty) from now on.  Returns a stream number or -1. */
int h_sopen_stdin(void);
/* Next byte of stream S, 0..255; -1 at the end of the file, at a Ctrl-Z byte (text
   mode) or on a read error. */
int h_sgetc(int s);
void h_sclose(int s);

/* 1 when standard input is a character device (a terminal), 0 when redirected. */
int h_stdin_isatty(void);

/* ---- console -------------------------------------------------------------------- */

/* Wait for one key and return its byte (no echo): Enter 13, DEL 8, lone ESC 27,
   Ctrl-C 3, a UTF-8 character as its CP932 bytes, one per call.  Escape sequences
   are read whole and ignored.  The terminal is in raw mode only during the call.
   -1 when there is no input to read: no terminal at all, or it has gone (end of
   file or an error on it). */
int h_key(void);
/* 1 when a key byte is waiting (h_key would return at once), else 0. Never waits. */
int h_key_ready(void);
/* Direct console output of N CP932 bytes (the echo of line input): to standard
   output, through its converter, at once.  Returns as h_text. */
int h_con(const char *p, size_t n);
/* Discard the keys typed ahead and not read yet (tcflush of the keyboard, by a
   program in the terminal's foreground), so that they answer no question the
   user has not seen. */
void h_key_flush(void);

/* ---- memory -------------------------------------------------------------------- */

void *h_malloc(size_t n); /* malloc, or nullptr (also when a fault is injected) */
/* malloc, or nullptr; never counted or failed by HXI_FAULT: for memory that only a
   parallel run obtains, so that malloc:N names the same allocation as sequentially */
void *h_malloc_nofault(size_t n);
void h_free(void *p); /* free what h_malloc gave; nullptr is nothing to free */

/* ---- worker threads ------------------------------------------------------------ */

/* Threads that compute for the thread that called h_init: a job never calls the
   OS or the counted services of this layer (files, drives, h_malloc), prints or
   ends the program; the calling thread does all of that in its own order, so a
   run with workers makes the same calls, in the same order, as one without, and
   HXI_FAULT fails the same one.  The threads run until the end of the program;
   h_exit (and a return from main) lets the jobs being run finish, drops the
   queued ones and stops the threads before anything else (threads without work
   are left waiting: they end with the process). */

constexpr int H_WORKERS_MAX = 64;

/* The number of workers for PIECES independent jobs: HXI_THREADS when it is
   1..64, else min(hardware threads, MOST); never more than PIECES, at least 1.
   1 means the caller's sequential path. */
int h_workers(int pieces, int most);
/* The workers that HXI_THREADS asks for (1..64), or 0 when it does not say:
   where workers pay only for larger jobs, an explicit count still has them. */
int h_workers_asked(void);
/* Have N (<= H_WORKERS_MAX) worker threads running.  Returns the number running,
   fewer (0 too) when the system refuses a thread. */
int h_pool_start(int n);
/* Queue FN(ARG) for a worker (h_pool_start must have returned 1 or more): *DONE
   becomes 0 now, and 1 once FN has returned.  Waits while 128 jobs are queued. */
void h_pool_put(void (*fn)(void *), void *arg, int *done);
/* Wait until *DONE (of a job queued by h_pool_put) is 1; what the job wrote is
   then visible to the caller.  A job that an end of the program dropped from the
   queue is done without having run, so no wait after it lasts for ever. */
void h_pool_wait(const int *done);

/* ---- the drive table ------------------------------------------------------------
 *
 * One table for the process, its entries read and changed under a lock: calls
 * on different letters may come from different threads at once.  A letter's
 * entry is changed (h_drive_set, h_drive_image) only while no operation works
 * on that letter; h_drive_path's text stays valid until then. */

/* PATH with a leading "~" or "~user" (up to a separator or the end) made the
   home directory it names, as a shell expands it (the shell does not see a
   '~' inside a word such as -o~/out), into OUT (CAP bytes, CP932): 1 when
   expanded, 0 when PATH has none or the user is unknown (PATH copied as it
   stands), -1 when it does not fit. */
int h_home_path(const char *path, char *out, size_t cap);
/* The same for PATH as the user typed it (host bytes, not converted): the
   home directory's bytes are put in as they stand. */
int h_home_typed(const char *path, char *out, size_t cap);

/* For this run, drive LETTER ('A'..'Z') holds PATH (an image file or block device,
   the text after the ':' of a drive word); its descriptor is closed.  Returns 0,
   or -1 when it does not fit.  An empty PATH keeps what the table holds. */
int h_drive_set(int letter, const char *path);
/* What a letter of the table is. */
enum { H_DRV_NONE, H_DRV_HOST, H_DRV_DIR, H_DRV_FLOPPY };
int h_drive_kind(int letter);
/* The image or device path of floppy drive LETTER as the table holds it (host
   form, "" when unset). */
const char *h_drive_path(int letter);
/* The host path of floppy drive I (0 = A:) into P (H_PATH_MAX bytes) as an
   open of it finds the file: with the case fallback; and the disk it names in
   a file of several disks into *DISK (nullptr: not asked): a path "FILE:N"
   (N from 1) that names no file itself while FILE does names disk N of FILE
   (P is FILE then), any other path disk 0 (the whole file). */
void h_drive_file(int i, char *p, int *disk);
/* The disk that host path P (as written) names in a file of several disks,
   as h_drive_file judges it (FILE into FILE, H_PATH_MAX bytes); 0 for none. */
int h_disk_suffix(const char *p, char *file);

/* For this run, the file that the DOS path PATH names (found as h_open finds
   it) is the disk of a drive letter that the drive table leaves unset, the
   same letter for every call (the image's drive before it is forgotten).
   Returns that drive (0 = A:), or -1 when no letter is unset or the path does
   not fit.  Nothing is opened: the drive's first use probes it. */
int h_drive_image(const char *path);

/* ---- the image files and devices of the floppy drives ----------------------------
 *
 * The system calls of the drive layer above (drive/drive.h), which keeps one
 * descriptor per letter.  I is the drive (0 = A:); every open, and every byte
 * read and written through these, is counted in the drive's figures (h_dstat,
 * host/seam.h: atomic counters, one set per letter, from any thread).  Paths are host paths (h_drive_path, h_drive_file). */

/* What an open of a drive's path found. */
struct h_dfile {
    int block;     /* a block device (else a regular file) */
    int protect;   /* a regular file whose owner write bit is clear (the write-protect tab, also for root) */
    int64_t bytes; /* the file's size, or the device's (-1 unknown) */
    int disk;      /* the disk the path names in a file of several disks (h_drive_file), 0 the whole file */
};
/* Open floppy drive I's path read-only (WRITE: read-write; a block device then
   synchronously, so that a sector that fails shows at its own write).  Anything
   but a block device is opened without waiting, and anything but a regular
   file or a block device is refused as no disk.  The descriptor, or minus the
   DOS error code: 2 no disk (also an unset letter, errno kept), 15 no floppy
   drive (C:, a directory drive, out of range), 0x13 refused for writing,
   12 another failure. */
int h_dfile_open(int i, int write, h_dfile *f);
/* pread and pwrite of N bytes at AT on descriptor FD of drive I, EINTR
   retried: the count (fewer at the end of the file), or -1 with errno. */
long h_dpread(int i, int fd, void *buf, size_t n, uint64_t at);
long h_dpwrite(int i, int fd, const void *buf, size_t n, uint64_t at);
/* Count an open of drive I that the layer did not make through h_dfile_open
   (a new image's temporary file). */
void h_dopened(int i);

/* What host path P is, judged without opening it (stat). */
enum { H_PATH_MISSING, H_PATH_NOACCESS, H_PATH_REGULAR, H_PATH_BLOCK, H_PATH_DIR, H_PATH_OTHER };
int h_path_stat(const char *p);
/* 1 when host path P names nothing at all, not even a dangling link (lstat
   fails with ENOENT). */
int h_path_absent(const char *p);
/* 1 when host path P lies among the device nodes: below /dev, but not in
   /dev/shm, a tmpfs for ordinary files; the directory judged as it resolves. */
int h_dev_path(const char *p);

/* A new image file for host path P: made hidden beside it (".NAME.XXXXXX" in
   the same directory, so the rename that gives it its name stays on one file
   system) with the mode of a new file, registered as temporary; its name into
   T (H_PATH_MAX bytes).  A descriptor open for reading and writing, or -1 with
   errno (ENAMETOOLONG when the name does not fit; nothing left behind). */
int h_dtemp(const char *p, char *t);
/* Give the new image T (h_dtemp) the name P, never over a file that exists
   (EEXIST then); it is no temporary file any more.  0, or -1 with errno. */
int h_dtemp_keep(const char *t, const char *p);
/* Delete the new image T and forget it. */
void h_dtemp_drop(const char *t);
/* A replacement for the existing image file P, made as h_dtemp makes a new one
   but beside the file P resolves to (a link followed: the rename replaces the
   file it names), with P's mode; the resolved path into R, the temporary's name
   into T (H_PATH_MAX bytes each).  A descriptor open for reading and writing,
   or -1 with errno. */
int h_dtemp_for(const char *p, char *t, char *r);
/* Put the replacement T (h_dtemp_for, open as FD) over R once its bytes are on
   the disk (fsync), and its name with them; it is no temporary file any more.
   0, or -1 with errno (T is kept for the caller to drop). */
int h_dtemp_over(int fd, const char *t, const char *r);

/* The identity of a file (device and inode). */
struct h_fileid {
    uint64_t dev, ino;
};
/* The identity of the file open as FD: 0, or -1. */
int h_fd_id(int fd, h_fileid *id);

/* What the drive layer does for the calls of this layer: registered by it
   (h_drive_ops_set, when its descriptors are linked in); none before, and
   then no drive is open. */
struct h_drive_ops {
    void (*close)(int i);                       /* h_drive_set put another path behind letter I: close its descriptor */
    void (*close_all)(void);                    /* every end of the program: close every descriptor */
    int (*label)(int letter, struct h_find *f); /* the label search of a floppy (h_findfirst): 0 or -1 */
    /* 1 when ID is the image behind DRIVE (0 = A:, -1 none; opened as its probe opens it) or behind
       another open drive (h_in_use) */
    int (*same)(int drive, const h_fileid *id);
};
void h_drive_ops_set(const h_drive_ops *ops);

/* ---- the mount (hxi-mount) -------------------------------------------------------- */

/* Size in bytes and modification time (nanoseconds since the epoch) of the file
   at PATH, following links; 0, or -1 (errno kept). */
int h_src_stat(const char *path, uint64_t *size, long long *mtime_ns);
/* The absolute form of PATH, links resolved, into OUT (CAP bytes); 0 or -1. */
int h_src_abs(const char *path, char *out, size_t cap);
/* The user and group the program runs as. */
void h_owner(unsigned *uid, unsigned *gid);
/* The CP932 character at P (N bytes left) as UTF-8 into OUT (*LEN bytes, 1..4):
   the bytes it takes (1 or 2), or 0 when they are no character, or one whose
   UTF-8 form would not convert back to the same bytes.  Safe across threads. */
int h_cp932_char(const uint8_t *p, size_t n, char out[4], int *len);
/* Write the N bytes of P to standard error as they are (a log line). */
void h_log(const char *p, size_t n);
/* Let every thread allocate from one malloc arena (call before threads
   start): the mount's worker threads would otherwise each keep an arena of
   their own, and the memory freed in it. */
void h_mem_one_arena(void);

/* ---- host paths for the programs beside hxi (host/progio.cpp) ------------------
 *
 * hxi-convert names files as the system does: the paths below are host paths,
 * bytes as they stand (no DOS forms, no charset conversion, no case fallback).
 * Every call may be made from any thread. */

/* What PATH is: 0 missing, 1 a regular file (a link to one too), 2 a directory,
   3 something else; -1 when it cannot be looked at (errno set). */
int hp_kind(const char *path);
/* Open the regular file PATH read-only, its size into *SIZE; a descriptor, or -1. */
int hp_open(const char *path, uint64_t *size);
/* Call FN(CTX, REL) for every regular file below directory DIR, REL its path
   relative to DIR ("a/b.img"): each directory's names in byte order, a
   subdirectory's files where its name falls; links to directories are not
   followed, nor the directory SKIP (nullptr none: the directory of a batch's
   results, which may lie below).  0, or -1 when a directory could not be read
   (errno set; the files found before are given). */
int hp_walk(const char *dir, const char *skip, void (*fn)(void *ctx, const char *rel), void *ctx);
/* Make directory PATH and every missing one above it (mkdir -p); 0 or -1. */
int hp_mkdirs(const char *path);
/* Begin the file DEST: a new hidden file ".NAME-XXXXXX" beside it, mode 0600,
   registered as temporary before it is made (deleted at every end of the
   program, h_exit, a return from main, the signals of h_break_init), its path
   into TMP (CAP bytes).  A descriptor open for writing, or -1 (fault kind
   "create"). */
int hp_tmp_new(const char *dest, char *tmp, size_t cap);
/* Give the complete temporary TMP (hp_tmp_new) the name DEST with the mode of
   a new file: over an existing DEST only when REPLACE.  0; -1 when DEST exists
   and REPLACE is 0 (TMP kept); -2 when the move failed (TMP kept). */
int hp_tmp_keep(const char *tmp, const char *dest, int replace);
/* Delete the temporary TMP of hp_tmp_new: a failure or a file not wanted. */
void hp_tmp_drop(const char *tmp);
/* HOLD 1: the signals of h_break_init are blocked in the calling thread (and
   in the threads it starts), so that another thread takes them; 0: no more. */
void hp_breaks_hold(int hold);
/* 1 when descriptor FD is a terminal. */
int hp_isatty(int fd);
/* The number of processors this process may run on (at least 1): its CPU
   affinity (taskset, a container's cpuset), else the processors online. */
int hp_cpus(void);
