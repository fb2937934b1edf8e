/* sqint.h -- codec internals: only codec/ and the codec's own tests include it
 *
 * SqState: the persistent buffers that sq_init obtains (shared by encoder and
 * decoder), the encoder's per-call buffers and state shared between the match
 * finder (encode.cpp) and the block coder (blockcode.cpp), the decoder's state,
 * and the messages a state holds back for its caller.  The procedures take the
 * state they work in; sq_default is the one of the sq_* operations.
 */
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include "codec/codec.h"

/* ---- sizes ------------------------------------------------------------------ */

constexpr int SQ_NODES = 2 * SQ_LITLEN_CODES - 1; /* symbols plus inner nodes of the largest tree */
constexpr int SQ_MAX_BITS = 16;                   /* longest code of every alphabet */
constexpr int SQ_LITLEN_TBITS = 12;               /* direct look-up bits, literal/length code */
constexpr int SQ_AUX_TBITS = 8;                   /* direct look-up bits, code-length and position codes */
constexpr int SQ_BLOCK_SLACK = 24;                /* a block closes when fewer bytes are left */
constexpr int SQ_POS_FREQ = 2 * SQ_POS_CODES - 1;
constexpr int SQ_CLEN_FREQ = 2 * SQ_CLEN_CODES - 1;
static_assert(SQ_NODES == 1019);
/* a group is a flag byte and up to 8 matches of 3 bytes: it fits in the slack */
static_assert(1 + 8 * 3 <= SQ_BLOCK_SLACK + 1);

/* N items of T obtained with GET (h_malloc or h_malloc_nofault); OK becomes
   false when they were not. */
template <typename T>
T *sq_take(void *(*get)(size_t), size_t n, bool &ok)
{
    T *p = static_cast<T *>(get(n * sizeof(T)));
    if (!p)
        ok = false;
    return p;
}

/* Number of significant bits of P (0 for 0): the position symbol of value P. */
inline int bit_length(unsigned p) { return static_cast<int>(std::bit_width(p)); }

/* ---- the state ----------------------------------------------------------------- */

/* Decoder's bit reader.  ACC holds the next BITS stream bits from bit 63 down (the
   top 16 of them are the "bit window"); bits past the end of the stream are zeros
   and no byte at or after END is ever read. */
struct SqReader {
    uint64_t acc;
    int bits;
    const uint8_t *p;
    const uint8_t *end;
};

struct SqState {
    /* persistent buffers, shared by encoder and decoder */
    uint16_t *left_branch;  /* [SQ_NODES] left child of inner node n.. of a tree */
    uint16_t *right_branch; /* [SQ_NODES] right child */
    uint8_t *litlen_len;    /* [SQ_LITLEN_CODES] code lengths of the literal/length code */
    uint8_t *aux_len;       /* [SQ_CLEN_CODES] code-length code, later the position code */
    uint16_t *litlen_table; /* [1 << SQ_LITLEN_TBITS] decoder: symbol or node by 12 bits */
    uint16_t *aux_table;    /* [1 << SQ_AUX_TBITS] decoder: symbol or node by 8 bits */
    uint8_t *decode_window; /* [SQ_WINDOW_SIZE] decoder's output window */

    /* sq_encode's working buffers: obtained per call in the default state, held
       for its life by a state from sq_new */
    uint8_t *block_buf;    /* [SQ_BLOCK_BYTES] flag bytes and symbols of the block */
    uint16_t *litlen_freq; /* [SQ_NODES] counts of literal/length symbols and inner nodes */
    uint16_t *litlen_code; /* [SQ_LITLEN_CODES] canonical codes */
    uint16_t *pos_freq;    /* [SQ_POS_FREQ] counts of position symbols */
    uint16_t *aux_code;    /* [SQ_CLEN_CODES] codes of the code-length or position code */
    uint16_t *clen_freq;   /* [SQ_CLEN_FREQ] counts of code-length symbols */
    /* the match finder's three arrays (laid out by encode.cpp), likewise */
    uint8_t *mf_text;
    void *mf_node;
    uint16_t *mf_word;

    /* encoder, one call */
    uint8_t *out_buf;      /* destination of the stream being written */
    uint16_t packed_count; /* stream bytes written so far */
    uint16_t input_count;  /* source bytes read so far */
    bool give_up;          /* a stream byte was refused: the stream is of no use */
    const uint8_t *in_ptr; /* source bytes not yet read */
    int input_left;
    int block_fill;    /* bytes of block_buf in use */
    int flag_at;       /* index of the current group's flag byte */
    int flag_bit;      /* flag bit of the current symbol, 0 before the first */
    int planned_fault; /* from sq_faults: 0 none, 1 a working buffer, 2 a finder array */

    /* block coder */
    uint16_t heap[SQ_LITLEN_CODES + 2]; /* 1..n, top at 1 (one spare past the end) */
    uint16_t len_count[SQ_MAX_BITS + 1];
    uint32_t bit_acc; /* its low bit_count bits wait for a whole byte (higher bits are stale) */
    int bit_count;    /* 0..7 */

    /* decoder, one call */
    SqReader rd;
    uint16_t block_left; /* literal/length symbols left in the block; 0: a header comes next */
    int copy_left;       /* bytes of the current match not yet copied */
    unsigned copy_from;  /* window index of the next byte to copy */
    int litlen_nodes;    /* first node number the current literal/length table did not build */
    int aux_nodes;       /* likewise for the code-length or position table */

    /* what the calls have to say, held for the caller (sq_said) */
    int held_17;    /* steps that shortened an over-long code */
    int held_fatal; /* SQ_SAY_NOMEM or SQ_SAY_BADTABLE: the call could not go on; 0 none */
};

/* The state of sq_init, sq_encode, sq_decode and sq_exit. */
extern SqState sq_default;

/* ---- the track CRC (crc.cpp) ---- */

/* The ways crc_calc takes long inputs; every way gives the same value on every
   input.  CRC_TABLES: table look-ups 16 bytes per step, on any processor;
   CRC_PLANES: bit planes folded by carry-less multiplication (x86-64 with AVX2
   and PCLMUL), from CRC_PLANES_MIN bytes on. */
enum CrcWay { CRC_TABLES, CRC_PLANES };
constexpr int CRC_PLANES_MIN = 128;

/* Fill the CRC tables and choose crc_calc's way: CRC_PLANES where crc_can has
   it, unless the environment says HXI_CRC=portable (sq_init calls it). */
void crc_init(void);
/* true when this build and processor can take way W (after crc_init). */
bool crc_can(CrcWay w);
/* The way crc_calc takes. */
CrcWay crc_way(void);
/* crc_calc taken way W (the tables where crc_can does not allow W). */
uint16_t crc_calc_way(CrcWay w, const void *data, uint16_t count);

/* Test view: when set, called with every symbol the encoder puts in the block
   (C the literal or length + 253, P the position value of a match).  nullptr
   in the program. */
extern void (*sq_put_hook)(int c, int p);

/* ---- messages (sq.cpp) ---- */

/* One step that shortens an over-long code, counted in S for sq_said. */
void sq_say_17(SqState &s);
/* A failure after which the call cannot go on: WHAT (SQ_SAY_...) held in S;
   returns SQ_FATAL. */
int sq_fail(SqState &s, int what);

/* ---- encoder's buffers (encode.cpp) ---- */

/* Obtain S's six working buffers with GET, all of them even after one fails.
   false when one was not obtained (those that were are kept for release). */
bool work_take(SqState &s, void *(*get)(size_t));
/* Obtain S's three match finder arrays with GET, likewise. */
bool finder_take(SqState &s, void *(*get)(size_t));
/* Release them and forget them (nullptr ones are nothing). */
void work_release(SqState &s);
void finder_release(SqState &s);

/* ---- block coder (blockcode.cpp) ---- */

/* Length-limited Huffman code for N symbols (510, 19 or 14) from FREQ[0..N-1]
   (FREQ has 2N-1 entries; the upper part gets the inner nodes' counts), its tree in
   S's branch tables.  Fills LENGTHS[0..N-1] (0..16) and CODES[0..N-1].  Returns the
   root (>= N) when two or more symbols occur, else the only symbol occurring (0
   when none), whose length and code are 0.  Says "17" (sq_say_17) for every step
   that shortens an over-long code. */
int build_code(SqState &s, int n, uint16_t *freq, uint8_t *lengths, uint16_t *codes);

/* Start S's bit writer: nothing pending. */
void put_start(SqState &s);
/* Append the low N bits (0..16) of VALUE (< 2^N), most significant first. */
void put_bits(SqState &s, int n, unsigned value);
/* Code and write the block in block_buf; clear litlen_freq[0..509], pos_freq[0..13]. */
void write_block(SqState &s);
/* Complete the last byte with zero bits (nothing when give_up or no bit pending). */
void finish_stream(SqState &s);

/* ---- decoder (decode.cpp) ---- */

/* Decode table of B bits (12 or 8) for N symbols with LENGTHS (0..16), inner
   nodes from N up in S's branch tables.  Returns the first node number not built,
   or, for lengths that are no complete prefix code, sq_fail(S, "Bad table"). */
int make_table(SqState &s, int n, const uint8_t *lengths, int b, uint16_t *table);
