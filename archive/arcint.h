/* arcint.h -- helpers shared by the files of archive/ (only archive/ may include this) */
#pragma once
#include <cstddef>
#include "archive/archive.h"

constexpr int COPY_BUF = 16384; /* bytes moved per read and write when members are copied */

/* 32 zero bytes: the end of the member list. */
extern const MemberHeader END_MARK;

/* Set the sum of M over the bytes before it (calc_sum), once its other fields are final. */
void mem_seal(MemberHeader *m);

/* Copy LEN bytes from the position of IN to OUT through BUF (COPY_BUF bytes),
   with hxi_write_tmp (a failure names ONAME, or nothing; nothing is deleted).  0, or -1 at a read that
   failed or came short, whose bytes are not written. */
int mem_copy(int in, int out, long len, uint8_t *buf, const char *oname);

/* One step of a walk over the members the count covers, LEFT of them still to
   come: the next MemberHeader into M (rd_hxihd) and 1; 0 when none is left, or
   when the list of hxa_name ends before its count, which is reported (ERR_HXCNT
   at level 1, a data error).  The caller adds the member's size to voffset
   after its work on it. */
int mem_next(int fd, MemberHeader *m, int *left);

/* The quiet verify of the member whose image is at voffset in hxd against the
   disk in DRIVE, just written or read (hxacmd.cpp): "VERIFY Error" after a
   mismatch, which file_check has made a data error. */
void mem_verify(int drive);

/* NAME with EXT (".HXA", ".HXI") appended when its last component has no
   extension, into OUT (H_PATH_MAX bytes); too long is ERR_TOLNG, fatal. */
void name_ext(const char *name, const char *ext, char *out);

/* Member name field DST (8 bytes) from the N bytes of SRC: at most 8 bytes,
   upper-cased, padded with blanks; a lead byte whose trail byte was cut off
   becomes a blank. */
void mem_fill(char *dst, const char *src, size_t n);

/* The 8 bytes of M's name made safe to show (show_safe), zero-terminated, in
   OUT (9 bytes); returns OUT. */
const char *mem_shown(const MemberHeader *m, char *out);

/* Bytes of the file or directory name a member lands under: "NAME~NNNNN.HXI" and a zero. */
constexpr int MEM_FILE_MAX = 24;

/* The names of the members of the archive open on hxd that K or X (TREE) puts
   into one host directory, kept apart (uniq_set of imagefs, level UNIQ_ARCHIVE):
   begun with room for COUNT members, it grows for members past the count (a
   lack of memory is ERR_MEMRY, fatal); then mem_land once for every member the
   walk finds, in archive order, chosen or not, writes
   into OUT (MEM_FILE_MAX bytes) the name M lands under ("NAME.HXI" for K, "NAME"
   for X; NAME~2 ... for a name an earlier member has on the host; "" for a
   name that is no safe file name, as mem_name_ok judges it: such a member
   claims no name) and returns 1 when it got a suffix. */
void mem_lands(int count);
int mem_land(const MemberHeader *m, int tree, char *out);

/* The member name of M without its trailing blanks, zero-terminated, in OUT (9 bytes). */
void mem_text(const MemberHeader *m, char *out);

/* 1 when the name of member M may name a file or directory in the output
   directory: no control byte among its 8 stored bytes (a zero would cut it into
   another name) and h_name_ok of mem_text; else ERR_BADNM with '_' for every
   byte that cannot be shown, a data error, and 0. */
int mem_name_ok(const MemberHeader *m);

/* The media kind 0..6 of the volume header HV, or -1 when it is damaged (no
   "VOL_FILE", or a kind outside the media table). */
int vol_kind(const VolumeHeader *hv);

/* Type column of a member or volume: the medium's name, or "??????????" for KIND -1. */
const char *mem_type(int kind);
