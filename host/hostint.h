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
   not fit.  Requires h_conv (the converters exist). */
int hi_to_utf8(const char *p, size_t n, char *out, size_t cap);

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

/* ---- worker threads (pool.cpp) ---- */

/* Stop the workers: the jobs being run finish, the queued ones are dropped, the
   threads are joined (h_exit, hi_end).  Then h_pool_start may start them again. */
void hi_pool_stop(void);

/* ---- paths (path.cpp) ---- */

/* Host form of the CP932 path P in OUT (CAP bytes): the drive prefix resolved,
   separators as '/', CP932 -> UTF-8 when h_conv.  Returns 0, or -1 when P is on a
   floppy or unknown drive or the result does not fit. */
int hi_path(const char *p, char *out, size_t cap);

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

/* What drive letter L ('A'..'Z', either case) is. */
enum { HI_DRV_NONE, HI_DRV_HOST, HI_DRV_DIR, HI_DRV_FLOPPY };
int hi_drive_kind(int letter);
/* Root directory of a directory drive or the image/device path of a floppy
   drive (host form); "" when unset. */
const char *hi_drive_path(int letter);
/* Letter of the current drive (h_setdrive), 'C' at start. */
extern int hi_cur_drive;
/* Working directory at start-up, where C: relative paths begin. */
extern char hi_start_cwd[H_PATH_MAX];

/* ---- the seven media (H_MEDIA, host.h) ---- */

static_assert(H_MEDIA[0].size == 77L * 16 * 1024 && H_MEDIA[6].size == 77L * 26 * 128);
constexpr bool hi_media_sound(void)
{
    for (const h_medium &m : H_MEDIA)
        if (m.size != (long)m.sector_size * m.side_sectors * m.heads * m.cylinders)
            return false;
    return true;
}
static_assert(hi_media_sound(), "a medium's size is not its geometry");

/* The largest F(m) of the seven media: the limits sized for the largest medium
   are held to the table by it. */
template <class F>
constexpr long hi_media_most(F f)
{
    long most = 0;
    for (const h_medium &m : H_MEDIA)
        if (f(m) > most)
            most = f(m);
    return most;
}

/* The medium of SIZE bytes (a raw image file or a device), -1 none. */
inline int hi_medium_by_size(long size)
{
    for (int m = 0; m < H_MEDIA_KINDS; m++)
        if (H_MEDIA[m].size == size)
            return m;
    return -1;
}

/* Little-endian words of a BPB, a directory entry or a container header. */
inline unsigned hi_le16(const unsigned char *p) { return p[0] | (unsigned)p[1] << 8; }
inline unsigned long hi_le32(const unsigned char *p) { return hi_le16(p) | (unsigned long)hi_le16(p + 2) << 16; }

/* ---- containers (container.cpp) ----
 *
 * An image file holds the disk's sectors in one of three containers.  The
 * layout a probe finds maps each logical sector to its place in the file, so
 * every transfer, the BPB probe and the label search work alike on all three. */

enum { HI_RAW, HI_FDI, HI_D88 };
constexpr int HI_SECTORS_MAX = 2880; /* sectors of the largest medium (1.44 MB) */
static_assert(HI_SECTORS_MAX == hi_media_most([](const h_medium &m) { return m.size / m.sector_size; }));
constexpr long HI_D88_SECTOR_HEAD = 16; /* the header before each sector of a D88 */
/* Bytes of the largest side of a track in a D88, its sector headers included. */
constexpr long HI_D88_SIDE_MAX = 18 * (512 + HI_D88_SECTOR_HEAD);
static_assert(HI_D88_SIDE_MAX ==
              hi_media_most([](const h_medium &m) { return m.side_sectors * (m.sector_size + HI_D88_SECTOR_HEAD); }));

struct hi_layout {
    int kind;                             /* HI_RAW, HI_FDI or HI_D88 */
    int medium;                           /* 0..6 by the container's geometry (raw: by its size), -1 none */
    int protect;                          /* a D88 whose write-protect byte is set */
    long sector;                          /* bytes per sector (FDI, D88) */
    long base;                            /* raw and FDI: file offset of logical byte 0 */
    long bytes;                           /* bytes of the disk (raw: of the file or device, -1 unknown) */
    uint32_t *map;                        /* D88: file offset of each logical sector's data; room for
                       HI_SECTORS_MAX entries, given by the owner of the layout */
    uint8_t (*heads)[HI_D88_SECTOR_HEAD]; /* D88: the 16-byte header before each sector (as map) */
};

/* The container the extension of host path P names: HI_FDI for ".fdi", HI_D88
   for ".d88", ".d98", ".88d" (any case), else HI_RAW. */
int hi_cont_kind(const char *p);

/* Bytes of a file's start the probe reads first: the BPB, and enough of a
   container's header to recognise it. */
constexpr long HI_HEAD = 64;

/* Find the container of the regular image file FD of drive I (SIZE bytes, host
   path P, whose first GOT bytes, at most HI_HEAD, are FIRST; GOT -1: they could
   not be read) and fill L: by its content first (a consistent FDI or D88
   header), else by its extension.  0, or -1 with WHY telling what is wrong (a
   container that does not hold one of the seven media as uniform sectors). */
int hi_cont_probe(int i, int fd, long size, const char *p, const unsigned char *first, long got, hi_layout *l,
                  h_dwhy *why);

/* Write a new image of medium M (0..6) in container KIND onto the empty file FD
   of drive I: the container's header and every sector holding the medium's fill
   byte; fill L as a probe of it would.  0, or -1 (errno set) when a write failed. */
int hi_cont_new(int i, int fd, int m, int kind, hi_layout *l);

/* ---- the drive descriptors (descriptor.cpp) ----
 *
 * Drive I is 0 for A: in all of these; the descriptor of a letter is opened
 * by the probe and closed by h_dclose_all and h_drive_set. */

struct hi_disk {
    int fd = -1;     /* -1: closed (nothing below but fresh is valid) */
    int rw = 0;      /* fd is open read-write */
    int protect = 0; /* an image file without its owner write bit, or a write-protected D88 */
    int blk = 0;     /* a block device */
    int has_bpb = 0; /* b holds a plausible BPB of the first sector */
    h_bpb b{};
    const h_medium *m = nullptr; /* the medium by the container's geometry or the file's size,
                                     when there is no plausible BPB */
    hi_layout lay{};             /* where each logical sector lies in the file; lay.bytes -1: size unknown */
    int fresh = 0;               /* a new image not yet under its name (newimage.cpp) */
};
extern hi_disk hi_disks[26]; /* the descriptor of each letter */
extern h_dwhy hi_whys[26];   /* why the last probe or new image of each letter failed */

/* Point drive I's layout at the sector map and headers kept for it. */
void hi_dlay_bind(int i);
/* The probe: drive I opened read-only when it is closed, its medium learnt.
   0, or a DOS error code (hi_whys[I] says why a container was refused). */
int hi_dopen(int i);
/* Close drive I's descriptor; a new image not yet under its name is deleted. */
void hi_dclose(int i);
/* Drive I open read-write, in place of the read-only descriptor; 0 or a DOS code. */
int hi_dwritable(int i);
/* Learn the medium of drive I: its BPB (S, the first GOT bytes of a raw image;
   GOT -1: read now), else the container's geometry or the file's size. */
void hi_dmedium(int i, const unsigned char *s, ssize_t got);
/* 1 when host path P lies among the device nodes (below /dev, not /dev/shm). */
int hi_dev_path(const char *p);
/* 1 when the file ST is the image behind floppy drive DRIVE (0 = A:, -1 for
   none; the drive is opened as its probe opens it when it is not open yet) or
   behind another drive that is open. */
int hi_drive_same(int drive, const struct stat &st);

/* ---- new images (newimage.cpp) ---- */

/* Delete the temporary file of drive I's new image (h_dnew) and forget it. */
void hi_dnew_drop(int i);

/* ---- sector transfers and the drive counters (sector.cpp) ---- */

/* Count an open of drive I's path (h_dstat). */
void hi_dopened(int i);
/* pread of N bytes at AT from descriptor FD of drive I (0 = A:), EINTR retried;
   the bytes are counted in the drive's figures (h_dstat). */
ssize_t hi_dpread(int i, int fd, void *buf, size_t n, off_t at);
/* Count N bytes written to drive I (0 = A:) outside the transfers (a new image). */
void hi_dwritten(int i, long long n);
/* Move N bytes at logical byte AT of drive I's open disk to (WRITE: from) BUF
   through its layout; the bytes moved (fewer at the end), or -1 (errno set). */
ssize_t hi_dio(int i, bool write, void *buf, size_t n, uint64_t at);

/* ---- the volume label (label.cpp) ---- */

/* Volume-label search of floppy drive LETTER into F; 0 or -1. */
int hi_label(int letter, h_find *f);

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
