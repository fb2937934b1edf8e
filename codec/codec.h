/* codec.h -- the track codec: LZ77 + static Huffman (-lh5- streams) and the track CRC
 *
 * All of the codec's buffers and working state live in one SqState.  The sq_*
 * operations below use the default state, which sq_init sets up; only one of them
 * runs at a time.  The sq_*_in forms take a state of their own (sq_new), so that
 * each thread packing tracks has one, and each operation on a disk (the volume
 * operations, the file reader); they never allocate.  The codec prints
 * nothing and never ends the program: what a call has to say (the steps that
 * shortened an over-long code, a failure after which it could not go on) is held
 * in its state, the call returns SQ_FATAL for a failure, and the caller takes the
 * held messages with sq_said and words them.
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

/* Result of a call that could not go on (the match finder's arrays not
   obtained, a code table that is no complete prefix code): what it met is held
   in the state (sq_said). */
constexpr int SQ_FATAL = -2;

/* What the calls on a state have held for their caller (sq_said). */
enum { SQ_SAY_NONE, SQ_SAY_NOMEM, SQ_SAY_BADTABLE };
struct SqSaid {
    int steps_17; /* steps that shortened an over-long code (each said as "17") */
    int fatal;    /* SQ_SAY_NOMEM ("Out of memory."), SQ_SAY_BADTABLE ("Bad table"), or SQ_SAY_NONE */
};

struct SqState;

/* Obtain the default state's persistent buffers and build the CRC tables.
   0, or -1 when a buffer cannot be obtained (no message). */
int sq_init(void);

/* Pack LENGTH (1..32767) bytes of SOURCE into DESTINATION (room for LENGTH bytes).
   Returns the packed length, at most LENGTH * 9 / 10, or -1 (0 bytes, a working
   buffer not obtained, the stream caught up with the input, or over the limit).
   Obtains its working buffers for the call and releases them.  When the match
   finder's arrays cannot be obtained: SQ_FATAL (SQ_SAY_NOMEM held).  Each step
   that shortens an over-long code is counted for sq_said. */
int sq_encode(const uint8_t *source, uint8_t *destination, int length);

/* Unpack PACKED_LENGTH bytes of SOURCE into exactly RAW_LENGTH bytes of DESTINATION.
   Never reads past PACKED_LENGTH (missing bits read as zeros).  0 on success;
   negative for a stream that breaks a limit of the format (a count or run past its
   alphabet, a single-symbol code out of range, a code length over 16).  A code that
   is not a complete prefix code: SQ_FATAL (SQ_SAY_BADTABLE held).  After a
   failure DESTINATION holds bytes of no use (written up to where it stopped). */
int sq_decode(const uint8_t *source, uint8_t *destination, uint16_t raw_length, uint16_t packed_length);

/* Release the default state's persistent buffers; the codec is unusable until
   sq_init. Returns 0. */
int sq_exit(void);

/* Have the tables crc_calc needs: made once (sq_init's), in whichever thread
   calls first; later calls wait for that and do nothing.  For the users of
   crc_calc that never call sq_init (the reader library). */
void crc_ready(void);

/* 16-bit track check value of COUNT bytes at DATA (reflected 0xA001 table,
   arithmetic shift of the running value; not CRC-16/ARC).  Needs only sq_init's
   tables: any thread may call it.  The same value on every processor, whichever
   way it is computed (HXI_CRC=portable: the tables any processor runs). */
uint16_t crc_calc(const void *data, uint16_t count);

/* ---- states of their own, for threads -------------------------------------------- */

/* A state with every buffer of the codec, sq_encode's working buffers and match
   finder included, held until sq_free.  Its memory is not counted by HXI_FAULT
   (h_malloc_nofault): a sequential run never obtains it, and malloc:N must name
   the same allocation in both.  nullptr when memory cannot be had (no message). */
SqState *sq_new(void);
/* A state for sq_decode_in only: the decoder's buffers, none of the packer's
   (about 31 KB in place of 428), held and counted as sq_new's.  nullptr when
   memory cannot be had. */
SqState *sq_new_unpack(void);
/* Release a state from sq_new or sq_new_unpack (nullptr: nothing). */
void sq_free(SqState *s);

/* sq_encode with S's buffers: allocates nothing; a fault planned by sq_faults
   gives what sq_encode gives on it.  Any thread, one call per state at a time. */
int sq_encode_in(SqState *s, const uint8_t *source, uint8_t *destination, int length);
/* sq_decode with S's buffers. */
int sq_decode_in(SqState *s, const uint8_t *source, uint8_t *destination, uint16_t raw_length, uint16_t packed_length);

/* Count, in the calling thread, the allocations that sq_encode of LENGTH bytes
   would make, failing those that HXI_FAULT asks for; the next sq_encode_in on S
   then acts as sq_encode would have on that failure.  Called in track order by the
   thread that hands tracks to workers, it keeps malloc:N where a sequential run
   has it. */
void sq_faults(SqState *s, int length);

/* What the calls on S (nullptr: the default state) have held since the last
   sq_said into SAID; forgotten in S. */
void sq_said(SqState *s, SqSaid *said);
