/* sqint.h -- codec internals: only codec/ and the codec's own tests include it
 *
 * The persistent buffers obtained by sq_init, the encoder's per-call state shared
 * between the match finder (encode.cpp) and the block coder (blockcode.cpp), and
 * the decoder's table builder.  One codec operation runs at a time, so all of it
 * is plain module-level state.
 */
#pragma once
#include <bit>
#include <cstdint>
#include "codec/codec.h"

/* ---- sizes ------------------------------------------------------------------ */

constexpr int SQ_NODES = 2 * SQ_LITLEN_CODES - 1; /* symbols plus inner nodes of the largest tree */
constexpr int SQ_MAX_BITS = 16;                  /* longest code of every alphabet */
constexpr int SQ_LITLEN_TBITS = 12;              /* direct look-up bits, literal/length code */
constexpr int SQ_AUX_TBITS = 8;                  /* direct look-up bits, code-length and position codes */
constexpr int SQ_BLOCK_SLACK = 24;               /* a block closes when fewer bytes are left */
constexpr int SQ_POS_FREQ = 2 * SQ_POS_CODES - 1;
constexpr int SQ_CLEN_FREQ = 2 * SQ_CLEN_CODES - 1;
static_assert(SQ_NODES == 1019);
/* a group is a flag byte and up to 8 matches of 3 bytes: it fits in the slack */
static_assert(1 + 8 * 3 <= SQ_BLOCK_SLACK + 1);

/* Number of significant bits of P (0 for 0): the position symbol of value P. */
inline int bit_length(unsigned p) { return static_cast<int>(std::bit_width(p)); }

/* ---- persistent buffers (sq_init .. sq_exit), shared by encoder and decoder ---- */

extern uint16_t *left_branch;   /* [SQ_NODES] left child of inner node n.. of a tree */
extern uint16_t *right_branch;  /* [SQ_NODES] right child */
extern uint8_t *litlen_len;     /* [SQ_LITLEN_CODES] code lengths of the literal/length code */
extern uint8_t *aux_len;        /* [SQ_CLEN_CODES] code-length code, later the position code */
extern uint16_t *litlen_table;  /* [1 << SQ_LITLEN_TBITS] decoder: symbol or node by 12 bits */
extern uint16_t *aux_table;     /* [1 << SQ_AUX_TBITS] decoder: symbol or node by 8 bits */
extern uint8_t *decode_window;  /* [SQ_WINDOW_SIZE] decoder's output window */

/* CRC table, filled by sq_init (crc.cpp). */
extern uint16_t crc_table[256];
/* Fill crc_table. */
void crc_init(void);

/* ---- encoder state of one sq_encode call (encode.cpp) ---- */

extern uint8_t *block_buf;      /* [SQ_BLOCK_BYTES] flag bytes and symbols of the block */
extern uint16_t *litlen_freq;   /* [SQ_NODES] counts of literal/length symbols and inner nodes */
extern uint16_t *litlen_code;   /* [SQ_LITLEN_CODES] canonical codes */
extern uint16_t *pos_freq;      /* [SQ_POS_FREQ] counts of position symbols */
extern uint16_t *aux_code;      /* [SQ_CLEN_CODES] codes of the code-length or position code */
extern uint16_t *clen_freq;     /* [SQ_CLEN_FREQ] counts of code-length symbols */
extern uint8_t *out_buf;        /* destination of the stream being written */
extern uint16_t packed_count;   /* stream bytes written so far */
extern uint16_t input_count;    /* source bytes read so far */
extern bool give_up;            /* a stream byte was refused: the stream is of no use */

/* Test view: when set, called with every symbol the encoder puts in the block
   (C the literal or length + 253, P the position value of a match).  nullptr
   in the program. */
extern void (*sq_put_hook)(int c, int p);

/* ---- block coder (blockcode.cpp) ---- */

/* Length-limited Huffman code for N symbols (510, 19 or 14) from FREQ[0..N-1]
   (FREQ has 2N-1 entries; the upper part gets the inner nodes' counts).  Fills
   LENGTHS[0..N-1] (0..16) and CODES[0..N-1].  Returns the root (>= N) when two or
   more symbols occur, else the only symbol occurring (0 when none), whose length
   and code are 0.  Writes "17" on standard error for every step that shortens an
   over-long code. */
int build_code(int n, uint16_t *freq, uint8_t *lengths, uint16_t *codes);

/* Start the bit writer: nothing pending. */
void put_start(void);
/* Append the low N bits (0..16) of VALUE (< 2^N), most significant first. */
void put_bits(int n, unsigned value);
/* Code and write the block in block_buf; clear litlen_freq[0..509], pos_freq[0..13]. */
void write_block(void);
/* Complete the last byte with zero bits (nothing when give_up or no bit pending). */
void finish_stream(void);

/* ---- decoder (decode.cpp) ---- */

/* Decode table of B bits (12 or 8) for N symbols with LENGTHS (0..16), inner
   nodes from N up in left_branch/right_branch.  Returns the first node number not
   built.  Lengths that are no complete prefix code: "Bad table" on standard error
   and h_exit(1). */
int make_table(int n, const uint8_t *lengths, int b, uint16_t *table);
