/* codec.h -- the track codec: LZ77 + static Huffman (-lh5- streams) and the track CRC
 *
 * One module with module-level state; only one operation runs at a time.
 * sq_init must have succeeded before any other operation is used.
 */
#pragma once
#include <cstdint>

constexpr int SQ_WINDOW_SIZE = 8192;  /* sliding window; matches reach back 1..8192 */
constexpr int SQ_MIN_MATCH = 3;       /* shortest match coded as a match */
constexpr int SQ_MAX_MATCH = 256;     /* longest match */
constexpr int SQ_LITLEN_CODES = 510;  /* 0..255 literals, 256..509 lengths 3..256 */
constexpr int SQ_POS_CODES = 14;      /* position symbol k = bit length of the position value */
constexpr int SQ_CLEN_CODES = 19;     /* code-length alphabet */
constexpr int SQ_BLOCK_BYTES = 16384; /* encoder's block buffer */

/* Obtain the codec's persistent buffers and build the CRC table.
   0, or -1 when a buffer cannot be obtained (no message). */
int sq_init(void);

/* Pack LENGTH (1..32767) bytes of SOURCE into DESTINATION (room for LENGTH bytes).
   Returns the packed length, at most LENGTH * 9 / 10, or -1 (0 bytes, a working
   buffer not obtained, the stream caught up with the input, or over the limit).
   When the match finder's arrays cannot be obtained: "Out of memory." on standard
   error and exit status 1. */
int sq_encode(const uint8_t *source, uint8_t *destination, int length);

/* Unpack PACKED_LENGTH bytes of SOURCE into exactly RAW_LENGTH bytes of DESTINATION.
   Never reads past PACKED_LENGTH (missing bits read as zeros).  0 on success;
   negative for a stream that breaks a limit of the format (a count or run past its
   alphabet, a single-symbol code out of range, a code length over 16).  A code that
   is not a complete prefix code: "Bad table" on standard error and exit status 1. */
int sq_decode(const uint8_t *source, uint8_t *destination, uint16_t raw_length, uint16_t packed_length);

/* Release the persistent buffers; the codec is unusable until sq_init. Returns 0. */
int sq_exit(void);

/* 16-bit track check value of COUNT bytes at DATA (reflected 0xA001 table,
   arithmetic shift of the running value; not CRC-16/ARC). */
uint16_t crc_calc(const void *data, uint16_t count);
