/* volint.h -- helpers shared by the volume operations (only volume/ may include this)
 *
 * The volume operations keep their track-sized scratch space in fixed module
 * buffers rather than on the heap, so that an operation ended by error() leaves
 * nothing allocated behind it.
 */
#pragma once
#include <cstddef>
#include <cstdint>
#include "volume/volfmt.h"

/* Largest record a sound volume holds: a raw record of the largest track. */
constexpr int VOL_RECORD_MAX = TRACK_MAX;

/* Scratch track of the restore and the test: unpacked or copied raw data, and
   the track read back from the floppy. */
extern uint8_t vol_local[TRACK_MAX];

/* Read up to N bytes from FD, retrying partial reads.  Returns the bytes read
   (fewer than N at the end of the file), or -1 when a read fails. */
long vol_read(int fd, void *buf, size_t n);
