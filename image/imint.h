/* imint.h -- what the format modules of image/ share (image/ only) */
#pragma once
#include "image/image.h"

/* Each format's table entry (one module each). */
extern const im_format IM_FMT_RAW, IM_FMT_FDI, IM_FMT_D88, IM_FMT_NFD0, IM_FMT_NFD1, IM_FMT_FDD, IM_FMT_DIM, IM_FMT_DCP,
    IM_FMT_DIP;

/* Fill WHY with CODE, KIND and the numbers; returns -1. */
int im_fail(im_why *why, int kind, int code, long a = 0, long b = 0, long c = 0, long d = 0);

/* Empty IM for a read of format KIND: every field back to its start, IM_TRACKS
   empty track slots. */
void im_clear(im_image *im, int kind);

/* Read exactly N bytes at AT through IO: 0, or -1 with WHY (IM_E_READ, or
   IM_E_SHORT when the file ends first). */
int im_pread_all(const im_io *io, void *buf, size_t n, uint64_t at, int kind, im_why *why);

/* Append to IM the sectors of medium M in logical order, stored in the file
   from AT on back to back (raw-like formats: raw, FDI, DIM, DCP, DIP). */
void im_add_grid(im_image *im, int m, uint64_t at);

/* Write every sector of IM (medium >= 0) in logical order through GET to OUT
   (the body of the raw-like writers).  0, or -1 with WHY. */
int im_put_grid(const im_image *im, im_get get, void *gctx, const im_out *out, int kind, im_why *why);

/* Append N bytes to OUT: 0, or -1 with WHY (IM_E_WRITE). */
int im_out_all(const im_out *out, const void *buf, size_t n, int kind, im_why *why);

/* The size code N of a sector of LEN bytes (128 << N), -1 when none. */
int im_ncode(long len);

/* The medium of SS-byte sectors, SPT per side, HEADS and CYL cylinders; -1 none. */
int im_medium_of(long ss, long spt, long heads, long cyl);

/* Why the D88 disk IM is none of the seven media (im_nogrid_why). */
int im_d88_nogrid(const im_image *im, im_why *why);
