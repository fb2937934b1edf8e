/* arcint.h -- helpers shared by the files of archive/ (only archive/ may include this) */
#pragma once
#include <cstddef>
#include "archive/archive.h"

constexpr int COPY_BUF = 16384; /* bytes moved per read and write when members are copied */

/* 32 zero bytes: the end of the member list. */
extern const MemberHeader END_MARK;

/* Copy LEN bytes from the position of IN to OUT through BUF (COPY_BUF bytes).
   0; -1 at a read that failed or came short, whose bytes are not written (O->err
   untouched: the caller names what it read); -2 with O->err at a write that
   failed (ERR_FLOUT with ONAME, or ""; nothing is deleted) or came short
   (ERR_DKFUL). */
int mem_copy(ArcOpts *o, int in, int out, long len, uint8_t *buf, const char *oname);
/* mem_copy from the position of archive IN (hxa_read). */
int hxa_copy(ArcOpts *o, Hxa *in, int out, long len, uint8_t *buf, const char *oname);

/* O->err = MSG with ARG (nullptr: ""); -1. */
int arc_fail(ArcOpts *o, const char *msg, const char *arg);
/* The checked write of LEN bytes of BUF to FD: 0, or -1 with O->err ERR_FLOUT
   with NAME (or "") for a write that failed, ERR_DKFUL for a short one. */
int arc_write(ArcOpts *o, int fd, const void *buf, size_t len, const char *name);

/* NAME with EXT (".HXA", ".HXI") appended when its last component has no
   extension, into OUT (H_PATH_MAX bytes); 0, or -1 when it does not fit. */
int name_ext(const char *name, const char *ext, char *out);
/* O->err = ERR_TOLNG with TEXT as err_toolong shows it; -1. */
int arc_toolong(ArcOpts *o, const char *text);

/* The media kind 0..6 of the volume header HV, or -1 when it is damaged (no
   "VOL_FILE", or a kind outside the media table). */
int vol_kind(const VolumeHeader *hv);
