/* drive.h -- the floppy drives: one descriptor per letter of the drive table
 *
 * A floppy drive (0 = A: for the transfers, 1 = A: for h_getdpb) is an image
 * file or a block device behind a letter of the drive table (host/host.h).
 * The layer keeps one descriptor per letter:
 * - opened read-only by the probe that starts work on a disk: the first of
 *   h_getdpb, h_dsecsize, a transfer or the label search while the drive is
 *   closed.  The medium, the sector size, the medium's size and the
 *   write-protect state (an image file whose owner write bit is clear) come
 *   from that probe and hold until the drive is closed;
 * - opened again read-write, in place of the read-only descriptor, at the first
 *   write; an image file is never created or truncated, a block device is
 *   written synchronously;
 * - closed by h_dclose_all (the key wait of every disk prompt, and the end of
 *   the program) and by h_drive_set of its letter, so that a disk changed
 *   meanwhile is probed afresh.
 * Transfers go through one routine of drive/sector.cpp (sector_io), the one
 * place where a logical sector becomes a position in the file.
 *
 * An image file is read by the container layer (image/image.h, im_open): by
 * its content first and its extension second, into the sectors it stores and
 * the map from logical sector to file position, so every operation below
 * works alike on every container.  A block device, and a raw file of no
 * medium's size, is read by byte position (its medium by its size or its BPB).
 * A container whose write-protect flag is set is a write-protected disk.  A
 * container that is refused, or that does not hold one of the seven media as
 * uniform sectors, fails the probe (h_drive_why tells why); nothing is ever
 * written to it.  A D88 set is one disk of it: "FILE.d88:N" behind a letter
 * names disk N when no file has that exact name.
 *
 * The descriptors are shared by the threads of the process: each letter's is
 * guarded by a lock of its own, held by every call below while it touches it,
 * so calls on different letters run at once from different threads, and the
 * calls on one letter are taken in turn (an operation that needs one letter's
 * disk to stay as it is between its calls is the only one working on that
 * letter; h_dclose_all takes each letter's lock in turn).
 *
 * The system calls are the host layer's (host/host.h); the drive counters are
 * kept there (h_dstat, host/seam.h). */
#pragma once
#include <cstddef>
#include <cstdint>
#include "host/host.h"
#include "image/image.h"

/* The numbers a reason of h_drive_why names (h_dfault), and why the making of a
   new image failed. */
struct h_dwhy {
    int code;  /* HD_... (h_drive_why) */
    long n[4]; /* the numbers the reason names, in the order given there */
    int im;    /* HD_IMAGE: the container layer's reason (IM_E_..., image/image.h), with n its numbers */
    int kind;  /* HD_IMAGE, HD_HOLDS, HD_READONLY: the container (IM_RAW...) */
};

/* Why the last probe of DRIVE (0 = A:) refused its container, or its h_dnew or
   h_dkeep failed: fills W (HD_USABLE when nothing did) and the drive's path
   (converted by h_in_text) into NAME (CAP bytes); returns W's code. */
int h_dfault(int drive, h_dwhy *w, char *name, size_t cap);

/* Command R onto a drive whose image path does not exist: make a new image of
   medium MEDIA (0..6, in the order of the media table) in the container its
   extension names (im_kind_of_name: any format the container layer writes;
   anything else raw), every sector holding the medium's fill byte, under a temporary name beside the path,
   and make it the drive's disk, open read-write.  The temporary is deleted at
   every way out of the program (errors and signals included) unless h_dkeep
   puts it under its name first, and when the drive is closed before that.
   Returns 1 when made; 0 when the path exists, is under /dev (devices are never
   made), or the letter is no image drive (nothing done: the probe reports it);
   -1 when it could not be made (h_dfault: HD_CREATE, HD_FDI_8INCH, HD_HOLDS,
   HD_READONLY; nothing left behind). */
int h_dnew(int drive, int media);

/* 1 when h_dnew would make an image for DRIVE (0 = A:) now: an image drive whose
   path names no file and lies outside /dev; else 0.  Nothing is made. */
int h_dabsent(int drive);

/* Put the new image of DRIVE under its name: renamed from its
   temporary name, never over a file that appeared meanwhile.  A container
   that a write had rewritten whole (one that did not store every sector, see
   h_dwrite) is renamed over its original.  0 (also when the drive holds neither),
   or -1 (h_dfault: HD_APPEARED, HD_CREATE, HD_REWRITE; the temporary is
   deleted, the original left as it was). */
int h_dkeep(int drive);

/* The BPB of a disk's first sector, as the probe reads it. */
struct h_bpb {
    int bps, spc, reserved, fats, root_entries, fat_sectors, media;
    long total;
};
/* Read the BPB in the first GOT bytes of sector S into B: 1 when it is
   plausible (a sector size of 128 to 1024 bytes, a power of two of sectors per
   cluster, one or two FATs, a data area), else 0.  Pure: no drive is touched. */
int h_bpb_read(const unsigned char *s, long got, h_bpb *b);

/* Highest cluster number of the medium in DRIVE (1 = A:), as DOS computes it from
   the BPB of the disk's first sector, or by the medium's size among the seven
   media when there is no plausible BPB.  -1 when there is no medium, it cannot be
   opened or read, or it is of no known size. */
int h_getdpb(int drive);

/* The BPB of the disk in DRIVE (0 = A:) into B: 1 when the probe found a
   plausible one, else 0 (B untouched). */
int h_dbpb(int drive, h_bpb *b);

/* Sector size of the medium in drive DRIVE (0 = A:) from the probe (BPB, or the
   medium's size); -1 when no medium is there or it cannot be read. */
int h_dsecsize(int drive);

/* Read COUNT units of UNIT bytes from unit number SECTOR of drive DRIVE (0 = A:)
   into BUF with one pread.  Returns 0, or a DOS-like error code 1..255 (2 not
   ready / no medium, 8 sector not found / short transfer, 12 general failure). */
int h_dread(int drive, void *buf, uint32_t sector, uint32_t count, uint32_t unit);
/* Write likewise with one pwrite.  A write-protected disk fails with 0x13 (19);
   so does a drive the system refuses to open for writing; a write past the
   medium's end fails with 8.  The first write into a container that does not
   store every sector of its disk (a DIM or DCP surface marked absent, an FDD
   sector kept as a fill byte) rewrites the container whole under a temporary
   name beside it, every sector stored, which takes this and every later write
   and read until h_dkeep names it over the original (a close before that
   deletes it: a run cut short leaves the original as it was); when that
   fails, 12 (h_dfault: HD_REWRITE). */
int h_dwrite(int drive, const void *buf, uint32_t sector, uint32_t count, uint32_t unit);

/* 1 when the last h_dwrite of DRIVE (0 = A:) failed because the disk is
   write-protected (0x13), else 0. */
int h_dprotected(int drive);

/* Close every drive descriptor: the disks may be changed now. */
void h_dclose_all(void);

/* What the container of a drive's disk noted while it was read. */
struct h_dnote {
    unsigned notes; /* IM_NOTE_... (image/image.h) */
    int kind;       /* the container (IM_RAW...) */
    int media_byte; /* its media byte as stored, -1 none */
    int medium;     /* the medium it was read as (0..6), -1 none */
};
/* The notes of the container of the disk in DRIVE (0 = A:), open since its
   probe, into N, once per probe: the first call takes them, later ones give 0
   until the drive is probed afresh.  Returns N->notes. */
int h_dnotes(int drive, h_dnote *n);

/* A sector whose marks a volume file cannot keep. */
struct h_dmark {
    int c, h, r;
    int deleted; /* a deleted data address mark */
    int status;  /* the container's status byte (D88 0xB0, NFD: a data CRC error), else 0 */
};
/* The first sector of the disk in DRIVE (0 = A:), in logical order, that
   carries a deleted mark or a non-zero status, into M: 1, or 0 when there is
   none (also for a device or a disk that cannot be probed). */
int h_dmarked(int drive, h_dmark *m);

/* Reasons a floppy drive's path cannot serve as a disk (h_drive_why), and why
   a new image could not be made (h_dfault); for those with numbers (h_dfault
   gives them) the numbers follow. */
enum {
    HD_USABLE,
    HD_NOT_DISK,     /* neither a regular file nor a block device */
    HD_MISSING,      /* the path does not exist */
    HD_NO_ACCESS,    /* it may not be looked at or opened for reading */
    HD_IS_DIR,       /* a directory */
    HD_NO_SIZE,      /* no plausible BPB and none of the seven media's sizes */
    HD_CREATE,       /* a new image could not be made (errno) */
    HD_APPEARED,     /* a file of the new image's name appeared while it was made */
    HD_FDI_8INCH,    /* FDI has no disk type for the 8-inch medium: none is written */
    HD_READ,         /* the container's headers could not be read */
    HD_FDI_SHORT,    /* shorter than an FDI header */
    HD_FDI_HEADER,   /* header size, file size (the size is 0, too small or past the end) */
    HD_FDI_SIZES,    /* header size, data size, file size (they do not add up) */
    HD_FDI_GEOMETRY, /* sector size, sectors, heads, cylinders (not the data size) */
    HD_FDI_MEDIUM,   /* sector size, sectors, heads, cylinders (none of the seven media) */
    HD_D88_SHORT,    /* shorter than a D88 header */
    HD_D88_CUT,      /* disk size, file size (the file is cut short) */
    HD_D88_DISKS,    /* disk size, file size (more than one disk, or bytes after it) */
    HD_D88_TRACK,    /* track, offset (inside the header or past the disk's end) */
    HD_D88_SECTOR,   /* track, sector (its header or data past the disk's end) */
    HD_D88_N,        /* track, N (a sector size code above 3) */
    HD_D88_LENGTH,   /* track, data length, N (the length is not 128 << N) */
    HD_D88_COUNT,    /* track, count, count of the track's first sector */
    HD_D88_MIXED,    /* track, sector size, size of the other sectors */
    HD_D88_MANY,     /* the limit (more sectors than the largest medium holds) */
    HD_D88_DUP,      /* C, H, R of a sector stored twice */
    HD_D88_MISSING,  /* C, H, R of a sector not stored */
    HD_D88_OVERLAP,  /* file offset of a sector that overlaps another */
    HD_D88_MEDIUM,   /* sector size, sectors, heads, cylinders (none of the seven media) */
    HD_NO_DEVICE,    /* a device path (below /dev, not /dev/shm) that does not exist: no floppy drive */
    HD_D88_SET,      /* disks (a D88 set named without the number of one of its disks) */
    HD_D88_INDEX,    /* number, disks (no disk of that number in the D88) */
    HD_IMAGE,        /* the container layer's reason (h_dwhy::im, ::kind) */
    HD_HOLDS,        /* medium (the container of h_dwhy::kind cannot hold it: no new image) */
    HD_READONLY,     /* the container of h_dwhy::kind is read only here (no new image) */
    HD_REWRITE,      /* errno (a write needed the container rewritten whole, which failed) */
};
/* Judge floppy drive DRIVE (0 = A:) and put its path (converted by h_in_text) in
   NAME (CAP bytes):
   HD_MISSING   the path does not exist;
   HD_NO_DEVICE it does not exist and lies below /dev (not /dev/shm): no such
                floppy device (the default /dev/fd0 of a machine without one);
   HD_IS_DIR    it names a directory (the letter is a directory drive);
   HD_NOT_DISK  it is neither a regular file nor a block device (a FIFO, a
                terminal, a socket), judged by the path before anything opens it;
   HD_NO_ACCESS it may not be looked at or opened for reading;
   a container reason (HD_READ, HD_FDI_..., HD_D88_..., HD_IMAGE; h_dfault
                gives its numbers) when the image file's container is refused
                or holds none of the seven media as uniform sectors;
   HD_NO_SIZE   a raw image file whose first sector holds no plausible BPB and
                whose size is that of none of the seven media (an empty file);
   HD_USABLE    otherwise: also an unset letter, C:, a device without a medium
                or a BPB (the callers' own messages tell those), and a new image
                of h_dnew not yet under its name.
   An image file or device is probed for it: the drive is opened read-only, as
   h_getdpb opens it, when it is not open yet. */
int h_drive_why(int drive, char *name, size_t cap);
