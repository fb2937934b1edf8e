/* imcom.h -- what the PC-98 format modules share (image/ only): comments, and
 * the files of whole surfaces behind a media byte and a surface map (DIM, DCP)
 */
#pragma once
#include "image/imint.h"

/* The comment of MAX bytes at P (it ends at its first zero byte) into IM. */
void im_get_comment(im_image *im, const uint8_t *p, size_t max);

/* IM's comment into P (MAX zero bytes), cut at a CP932 character boundary to
   MAX bytes at most. */
void im_put_comment(const im_image *im, uint8_t *p, size_t max);

/* Writers of formats that keep sectors as stored (NFD, FDD): check that IM's
   track slots fit TRACKS tracks of SLOTS sectors each, every sector's length
   128 << N with N at most 3; the bytes of its widest track into *WIDEST.
   0, or -1 with WHY. */
int im_check_tracks(const im_image *im, int tracks, int slots, int kind, uint32_t *widest, im_why *why);

/* Then the sectors' bytes through GET to OUT, track after track in slot order,
   each track in stored order.  0, or -1 with WHY. */
int im_put_tracks(const im_image *im, im_get get, void *gctx, const im_out *out, int kind, im_why *why);

/* A file of whole surfaces (cylinder x 2 + head): a media byte at 0, a map of
   one byte per surface from 1 (1 = stored), the stored surfaces from HEAD on. */
struct im_surfmt {
    int kind;
    size_t head;                  /* the first byte of data */
    size_t map;                   /* bytes of the surface map */
    int flag_at;                  /* the all-surfaces flag (the map may then be wrong), -1 none */
    int media[H_MEDIA_KINDS];     /* the media byte of each medium the format holds, -1 none */
    int outside[4];               /* media bytes of media outside the seven (refused), -1 none */
    bool byte_needed;             /* a media byte of none of them refused (else the size decides) */
    const char *sig;              /* written at SIG_AT by the writer, nullptr none */
    size_t sig_at;
};

/* 1 when the map in HEAD (GOT bytes) and a file of SIZE bytes add up for some
   medium (for sniffers that go by the sizes alone). */
int im_surf_fits(const im_surfmt *f, const uint8_t *head, size_t got, uint64_t size);

/* Read a surfaces file: the medium by its size (and, when sizes allow several,
   the boot sector's BPB), IM_NOTE_MEDIA when the media byte says otherwise,
   unstored surfaces as IM_ABSENT sectors.  0, or -1 with WHY. */
int im_surf_read(const im_surfmt *f, const im_io *io, im_image *im, im_why *why);

/* 1 when the format holds medium M. */
int im_surf_holds(const im_surfmt *f, int m);

/* Write IM (medium >= 0) as a surfaces file: every surface stored. */
int im_surf_write(const im_surfmt *f, const im_image *im, im_get get, void *gctx, const im_out *out, im_why *why);
