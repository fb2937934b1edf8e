/* volint.h -- scratch space and limits shared by the volume operations (only volume/ may include this)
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
