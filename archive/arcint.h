/* arcint.h -- helpers shared by the files of archive/ (only archive/ may include this) */
#pragma once
#include <cstddef>
#include "archive/archive.h"

constexpr int COPY_BUF = 16384; /* bytes moved per read and write when members are copied */

/* 32 zero bytes: the end of the member list. */
extern const MemberHeader END_MARK;

/* Copy LEN bytes from the position of IN to OUT through BUF (COPY_BUF bytes),
   with hxi_write_tmp (a failure names ONAME, or nothing; nothing is deleted).  0, or -1 at a read that
   failed or came short, whose bytes are not written. */
int mem_copy(int in, int out, long len, uint8_t *buf, const char *oname);

/* NAME with EXT (".HXA", ".HXI") appended when its last component has no
   extension, into OUT (H_PATH_MAX bytes); too long is ERR_TOLNG, fatal. */
void name_ext(const char *name, const char *ext, char *out);

/* The media kind 0..6 of the volume header HV, or -1 when it is damaged (no
   "VOL_FILE", or a kind outside the media table). */
int vol_kind(const VolumeHeader *hv);
