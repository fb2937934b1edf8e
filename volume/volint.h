/* volint.h -- scratch space, limits and closing shared by the volume operations (only volume/ may include this)
 *
 * The volume operations keep their track-sized scratch space in fixed module
 * buffers rather than on the heap, so that an operation ended by error() leaves
 * nothing allocated behind it.
 */
#pragma once
#include <cstdint>
#include "volume/volfmt.h"

/* Largest record a sound volume holds: a raw record of the largest track. */
constexpr int VOL_RECORD_MAX = TRACK_MAX;

/* Scratch track of the restore and the test: unpacked or copied raw data, and
   the track read back from the floppy. */
extern uint8_t vol_local[TRACK_MAX];

/* Close FD when it is a volume file of our own (voffset 0); an archive's hxd
   stays open for its caller. */
void vol_close(int fd);
/* vol_close(FD) (nothing when FD < 0), then report MSG with ARG at LEVEL
   (level 2 is vol_fatal).  Returns -1. */
int vol_fail(int fd, const char *msg, const char *arg, int level);
/* vol_close(FD) (nothing when FD < 0), then fatal(MSG, ARG): exit code 1. */
[[noreturn]] void vol_fatal(int fd, const char *msg, const char *arg);
/* vol_fail(FD, ERR_VOLBD, ...) naming PATH, or "PATH (TRK nn)" when TRACK >= 0. */
int vol_bad(int fd, const char *path, int track, int level);
