/* drvint.h -- the descriptors shared by the files of drive/ (drive/ only)
 *
 * Each letter's descriptor is guarded by its own lock (dv_locks): every call of
 * the layer's contract that touches dv_disks[I] holds lock I while it does, and
 * the dv_ routines below run with it held.  So different letters are worked on
 * from different threads at once; one letter's calls are taken in turn.
 */
#pragma once
#include <atomic>
#include <mutex>
#include "drive/drive.h"

/* Bytes of a disk's first sector the probe reads for its BPB. */
constexpr size_t DV_BPB_HEAD = 64;

/* The descriptor of one letter. */
struct dv_disk {
    int fd = -1;     /* -1: closed (nothing below but fresh and the new image's names is valid) */
    int rw = 0;      /* fd is open read-write */
    int protect = 0; /* an image file without its owner write bit, or a container's write-protect flag */
    int blk = 0;     /* a block device */
    int has_bpb = 0; /* b holds a plausible BPB of the first sector */
    h_bpb b{};
    const h_medium *m = nullptr; /* the medium by the container's sectors or the file's size,
                                    when there is no plausible BPB */
    im_image im;                 /* the container (a device, and a raw file of no medium's size:
                                    kind IM_RAW, medium -1, no sectors) */
    int linear = 1;              /* logical byte X lies at file offset base + X: one transfer for any run */
    int unstored = 0;            /* a sector of the disk is not stored in the file (IM_FILLED, IM_ABSENT) */
    uint64_t base = 0;
    int64_t bytes = -1;         /* bytes of the disk (-1 unknown) */
    long sector = 0;            /* bytes per sector, when not linear */
    int fresh = 0;              /* a new image not yet under its name (newimage.cpp) */
    int rewrite = 0;            /* the container rewritten whole, not yet over its original (newimage.cpp) */
    char tmp[H_PATH_MAX] = "";  /* the temporary name of either */
    char name[H_PATH_MAX] = ""; /* and the name it gets at h_dkeep */
    int told = 0;               /* the container's notes have been taken (h_dnotes) since the probe */
    int last_write = 0;         /* the result of the last h_dwrite: 0x13 when write-protected */
    h_dwhy why{};               /* why the last probe or new image failed */
};
extern dv_disk dv_disks[26];
/* The lock of each letter's descriptor. */
extern std::mutex dv_locks[26];
/* Lock I held for a scope (nothing for a drive out of range). */
struct dv_hold {
    std::unique_lock<std::mutex> l;
    explicit dv_hold(int i)
    {
        if (i >= 0 && i < 26)
            l = std::unique_lock<std::mutex>(dv_locks[i]);
    }
};
/* Bit I: drive I has been opened or given a new image since the start, so
   h_dclose_all looks at it (the other descriptors' pages stay untouched);
   set by the thread holding lock I. */
extern std::atomic<uint32_t> dv_used;

/* The probe: drive I opened read-only when it is closed, its medium learnt.
   0, or a DOS error code (dv_disks[I].why says why a container was refused). */
int dv_open(int i);
/* Close drive I's descriptor; a new image not yet under its name is deleted. */
void dv_close(int i);
/* Learn how drive I's open disk is laid out (linear, base, bytes, sector) from
   its image, and its medium: the BPB of its first sector (in HEAD, the first
   GOT bytes of the file, when the disk starts the file; HEAD nullptr: read it
   now), else the container's medium or the file's size. */
void dv_layout(int i, const uint8_t *head, long got);
/* Drive I open read-write, in place of the read-only descriptor; 0 or a DOS code. */
int dv_writable(int i);
/* Move N bytes at logical byte AT of drive I's open disk to (WRITE: from) BUF;
   the bytes moved (fewer at the end), or -1 (errno set). */
long dv_io(int i, bool write, void *buf, size_t n, uint64_t at);
/* Delete the temporary file of drive I's new image and forget it. */
void dv_new_drop(int i);
/* Drive I's open container rewritten whole under a temporary name beside it,
   every sector stored (the stored ones as they are, the others as the bytes
   they read as), in place of the descriptor, read-write; h_dkeep puts it over
   the original.  For the first write into a container that does not store
   every sector.  0, or 12 (dv_disks[I].why: HD_REWRITE, errno). */
int dv_rewrite(int i);
/* The label search of floppy drive LETTER into F (h_drive_ops::label); 0 or -1. */
int dv_label(int letter, h_find *f);
