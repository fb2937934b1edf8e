/* decode.cpp -- track decoder: reads a packed track stream into its raw bytes
 *
 * The stream is a run of blocks, each a 16-bit symbol count, three code-length
 * lists (the code-length code, the literal/length code, the position code) and
 * the coded symbols; bits are taken most significant first.  Output goes
 * straight into the destination, which is also the match history: a match
 * reaches back at most 8192 bytes, and the bytes it would find before the
 * first byte of the output are zeros, so the output depends on the stream
 * alone.  Each block's codes are looked up by tables of 12 and 8 bits that
 * give the symbol with the bits it takes (a position code with its extra bits
 * where both fit), longer codes by walking the branches.
 *
 * Hostile streams: a count or zero run past its alphabet, a single-symbol code
 * out of range or a code length over 16 ends sq_decode with -1; lengths that
 * are no complete prefix code are "Bad table" (exit 1, or SQ_FATAL with the
 * message held for a state that holds its messages).  A complete code can
 * only build nodes that its own look-ups reach, so the tree walks are bounded
 * by construction; they still check the node range they were built with.
 */
#include <cstring>
#include "codec/sqint.h"

namespace {

using Reader = SqReader;

/* Top up R to at least 57 bits. */
inline void refill(Reader &r)
{
    if (r.bits > 56)
        return;
    if (r.end - r.p >= 8) {
        uint64_t v = 0;
        for (int i = 0; i < 8; i++)
            v = v << 8 | r.p[i];
        int take = (63 - r.bits) >> 3; /* whole bytes that fit */
        r.acc |= (v & (~uint64_t(0) << (64 - 8 * take))) >> r.bits;
        r.p += take;
        r.bits += 8 * take;
        return;
    }
    while (r.bits <= 56) {
        uint64_t b = r.p < r.end ? *r.p++ : 0;
        r.acc |= b << (56 - r.bits);
        r.bits += 8;
    }
}

/* The next N bits (0..16) as a number, most significant first. */
inline unsigned getbits(Reader &r, int n)
{
    if (r.bits < 32)
        refill(r);
    if (n == 0)
        return 0;
    unsigned v = static_cast<unsigned>(r.acc >> (64 - n));
    r.acc <<= n;
    r.bits -= n;
    return v;
}

inline void consume(Reader &r, int n)
{
    r.acc <<= n;
    r.bits -= n;
}

/* Eight bytes from FROM to TO, read before written. */
inline void copy8(uint8_t *to, const uint8_t *from)
{
    uint64_t v;
    std::memcpy(&v, from, 8);
    std::memcpy(to, &v, 8);
}

/* Symbol from TABLE (B bits) with nodes from N up to NODES: a direct hit, or a
   walk down the branches on the bits after the first B.  -1 on a node the
   table did not build (only a corrupt table could hold one). */
inline int lookup(const uint16_t *left_branch, const uint16_t *right_branch, const Reader &r, const uint16_t *table,
                  int b, int n, int nodes)
{
    unsigned c = table[r.acc >> (64 - b)];
    if (c >= unsigned(n)) {
        uint64_t bit = uint64_t(1) << (63 - b);
        for (int step = b; c >= unsigned(n); step++, bit >>= 1) {
            if (step >= SQ_MAX_BITS || c >= unsigned(nodes))
                return -1;
            c = (r.acc & bit) ? right_branch[c] : left_branch[c];
        }
    }
    return int(c);
}

/* List form A into aux_len[0..N-1] and aux_table: count field of W bits, and
   the 2-bit zero field after the third length when ZERO_FIELD. 0, -1, or
   SQ_FATAL (a held "Bad table"). */
int read_list_a(SqState &s, Reader &r, int n_sym, int w, bool zero_field)
{
    uint8_t *const aux_len = s.aux_len;
    unsigned n = getbits(r, w);
    if (n == 0) {
        unsigned sym = getbits(r, w);
        if (sym >= unsigned(n_sym))
            return -1;
        std::memset(aux_len, 0, n_sym);
        for (int i = 0; i < 1 << SQ_AUX_TBITS; i++)
            s.aux_table[i] = uint16_t(sym);
        s.aux_nodes = n_sym;
        return 0;
    }
    if (n > unsigned(n_sym))
        return -1;
    unsigned i = 0;
    while (i < n) {
        unsigned len = getbits(r, 3);
        if (len == 7) {
            /* unary tail: one more for each 1 bit, up to a 0 bit */
            while (getbits(r, 1)) {
                if (++len > SQ_MAX_BITS)
                    return -1;
            }
        }
        aux_len[i++] = uint8_t(len);
        if (zero_field && i == 3) {
            /* the field never reaches past symbol 5, well inside the alphabet */
            for (unsigned z = getbits(r, 2); z > 0; z--)
                aux_len[i++] = 0;
        }
    }
    for (; i < unsigned(n_sym); i++)
        aux_len[i] = 0;
    s.aux_nodes = make_table(s, n_sym, aux_len, SQ_AUX_TBITS, s.aux_table);
    return s.aux_nodes == SQ_FATAL ? SQ_FATAL : 0;
}

/* List form B into litlen_len and litlen_table, with the code-length code. 0, -1
   or SQ_FATAL. */
int read_list_b(SqState &s, Reader &r)
{
    uint8_t *const litlen_len = s.litlen_len;
    unsigned n = getbits(r, 9);
    if (n == 0) {
        unsigned sym = getbits(r, 9);
        if (sym >= unsigned(SQ_LITLEN_CODES))
            return -1;
        std::memset(litlen_len, 0, SQ_LITLEN_CODES);
        for (int i = 0; i < 1 << SQ_LITLEN_TBITS; i++) {
            s.litlen_table[i] = uint16_t(sym);
            s.fast_litlen[i] = sym; /* no bits taken */
        }
        s.litlen_nodes = SQ_LITLEN_CODES;
        return 0;
    }
    if (n > unsigned(SQ_LITLEN_CODES))
        return -1;
    unsigned i = 0;
    while (i < n) {
        if (r.bits < 32)
            refill(r);
        int t = lookup(s.left_branch, s.right_branch, r, s.aux_table, SQ_AUX_TBITS, SQ_CLEN_CODES, s.aux_nodes);
        if (t < 0)
            return -1;
        consume(r, s.aux_len[t]);
        if (t <= 2) {
            unsigned run = t == 0 ? 1 : t == 1 ? getbits(r, 4) + 3 : getbits(r, 9) + 20;
            if (i + run > unsigned(SQ_LITLEN_CODES))
                return -1;
            std::memset(litlen_len + i, 0, run);
            i += run;
        } else {
            litlen_len[i++] = uint8_t(t - 2);
        }
    }
    if (i < unsigned(SQ_LITLEN_CODES))
        std::memset(litlen_len + i, 0, SQ_LITLEN_CODES - i);
    s.litlen_nodes = make_table(s, SQ_LITLEN_CODES, litlen_len, SQ_LITLEN_TBITS, s.litlen_table, s.fast_litlen);
    return s.litlen_nodes == SQ_FATAL ? SQ_FATAL : 0;
}

/* Block header: count, code-length code, literal/length code, position code.
   0, -1 or SQ_FATAL. */
int read_header(SqState &s, Reader &r)
{
    s.block_left = uint16_t(getbits(r, 16));
    int e;
    if ((e = read_list_a(s, r, SQ_CLEN_CODES, 5, true)) < 0 || (e = read_list_b(s, r)) < 0 ||
        (e = read_list_a(s, r, SQ_POS_CODES, 4, false)) < 0)
        return e;
    return 0;
}

/* The fast tables of the current block: for the literal/length code, by the
   next 12 bits, a symbol with its length, or the root of a longer code
   (FAST_TREE), filled by make_table beside the symbol table; for the position
   code, by the next 8 bits, the symbol k with the length of its code and its
   k-1 extra bits together when both fit.  (Entries of two literals at once
   were tried: their table costs more per block than they save.) */
constexpr uint32_t FAST_TREE = uint32_t(1) << 31; /* walk the branches from the node in bits 0..9 */
/* literal/length entry: symbol (or node) bits 0..9, bits to consume bits 10..14 */
inline uint32_t fast_sym(uint32_t e) { return e & 0x3FF; }
inline int fast_bits(uint32_t e) { return int(e >> 10 & 31); }

/* Position entry: k bits 0..4, code length bits 8..12, the code and extra bits
   together bits 16..20 when they fit in the 8 bits (else 0), FAST_TREE for a root */
void make_fast_pos(SqState &s)
{
    const uint16_t *const t = s.aux_table;
    const uint8_t *const len = s.aux_len;
    uint32_t *const f = s.fast_pos;
    for (unsigned i = 0; i < 1u << SQ_AUX_TBITS; i++) {
        unsigned k = t[i];
        if (k >= unsigned(SQ_POS_CODES)) {
            f[i] = FAST_TREE | k;
            continue;
        }
        unsigned l = len[k], x = k < 2 ? 0 : k - 1;
        f[i] = k | l << 8 | (l + x <= unsigned(SQ_AUX_TBITS) ? (l + x) << 16 : 0);
    }
}

/* Bytes LEN of a match DIST back into OUT from index R on, where the match
   reaches before the first byte of the output (those bytes are zeros). */
inline void copy_early(uint8_t *out, unsigned r, unsigned dist, unsigned len)
{
    for (unsigned j = 0; j < len; j++, r++)
        out[r] = r >= dist ? out[r - dist] : 0;
}

/* Unpack straight into OUT[0..COUNT-1] (COUNT >= 1). 0, -1 or SQ_FATAL. */
int decode_out(SqState &s, Reader b, uint8_t *const out, const unsigned count)
{
    /* the tables in locals: the stores into the output could alias the state,
       whose fields would be read again after every byte */
    const uint16_t *const left = s.left_branch, *const right = s.right_branch;
    const uint16_t *const litlen_table = s.litlen_table, *const aux_table = s.aux_table;
    const uint8_t *const litlen_len = s.litlen_len, *const aux_len = s.aux_len;
    const uint32_t *const fl = s.fast_litlen, *const fp = s.fast_pos;
    int litlen_nodes = 0, aux_nodes = 0;
    unsigned block_left = 0, r = 0;
    for (;;) {
        if (block_left == 0) {
            int e = read_header(s, b);
            if (e < 0)
                return e;
            block_left = s.block_left;
            litlen_nodes = s.litlen_nodes;
            aux_nodes = s.aux_nodes;
            make_fast_pos(s);
        }
        if (b.bits < 48)
            refill(b);
        uint32_t e = fl[b.acc >> (64 - SQ_LITLEN_TBITS)];
        unsigned c;
        if (__builtin_expect((e & FAST_TREE) != 0, 0)) {
            int t = lookup(left, right, b, litlen_table, SQ_LITLEN_TBITS, SQ_LITLEN_CODES, litlen_nodes);
            if (t < 0)
                return -1;
            c = unsigned(t);
            consume(b, litlen_len[c]);
        } else {
            c = fast_sym(e);
            consume(b, fast_bits(e));
        }
        block_left = uint16_t(block_left - 1);
        if (c < 256) {
            out[r++] = uint8_t(c);
            if (r == count)
                break;
            continue;
        }
        uint32_t q = fp[b.acc >> (64 - SQ_AUX_TBITS)];
        unsigned p;
        if (unsigned n = q >> 16 & 31) {
            /* the code and its extra bits in the 8 bits looked at */
            unsigned k = q & 31;
            p = k < 2 ? k : (1u << (k - 1)) + (unsigned(b.acc >> (64 - n)) & ((1u << (k - 1)) - 1));
            consume(b, int(n));
        } else {
            int k;
            if (q & FAST_TREE) {
                k = lookup(left, right, b, aux_table, SQ_AUX_TBITS, SQ_POS_CODES, aux_nodes);
                if (k < 0)
                    return -1;
                consume(b, aux_len[k]);
            } else {
                k = int(q & 31);
                consume(b, int(q >> 8 & 31));
            }
            p = k < 2 ? unsigned(k) : (1u << (k - 1)) + unsigned(b.acc >> (64 - (k - 1)));
            if (k >= 2)
                consume(b, k - 1);
        }
        unsigned len = c - 253, dist = p + 1;
        if (len > count - r)
            len = count - r; /* the output ends inside the match */
        uint8_t *dst = out + r;
        if (dist > r) {
            copy_early(out, r, dist, len);
        } else if (dist >= 8) {
            /* eight bytes at a time: each word read lies wholly before the
               word written, so bytes this match repeats are already in place */
            const uint8_t *src = dst - dist;
            if (len + 8 <= count - r) {
                /* room past the match: whole words, the bytes beyond it are
                   written again by what follows */
                for (unsigned j = 0; j < len; j += 8)
                    copy8(dst + j, src + j);
            } else if (len >= 8) {
                unsigned j = 0;
                for (; j + 8 <= len; j += 8)
                    copy8(dst + j, src + j);
                if (j < len)
                    copy8(dst + len - 8, src + len - 8);
            } else {
                for (unsigned j = 0; j < len; j++)
                    dst[j] = src[j];
            }
        } else if (dist == 1) {
            std::memset(dst, dst[-1], len);
        } else {
            const uint8_t *src = dst - dist;
            for (unsigned j = 0; j < len; j++)
                dst[j] = src[j];
        }
        r += len;
        if (r == count)
            break;
    }
    return 0;
}

/* sq_decode in S. */
int decode(SqState &s, const uint8_t *source, uint8_t *destination, uint16_t raw_length, uint16_t packed_length)
{
    if (raw_length == 0)
        return 0;
    Reader b;
    b.acc = 0;
    b.bits = 0;
    b.p = source;
    b.end = source + packed_length;
    return decode_out(s, b, destination, raw_length);
}

} // namespace

int make_table(SqState &s, int n, const uint8_t *lengths, int b, uint16_t *table, uint32_t *fast)
{
    uint16_t *const left_branch = s.left_branch;
    uint16_t *const right_branch = s.right_branch;
    uint32_t count[SQ_MAX_BITS + 2] = {};
    uint32_t start[SQ_MAX_BITS + 2];
    uint32_t weight[SQ_MAX_BITS + 1];
    for (int s = 0; s < n; s++)
        count[lengths[s]]++;
    start[1] = 0;
    for (int len = 1; len <= SQ_MAX_BITS; len++)
        start[len + 1] = start[len] + (count[len] << (SQ_MAX_BITS - len));
    if (start[SQ_MAX_BITS + 1] != uint32_t(1) << SQ_MAX_BITS)
        return sq_fail(s, SQ_SAY_BADTABLE);
    int jut = SQ_MAX_BITS - b;
    for (int len = 1; len <= b; len++) {
        start[len] >>= jut;
        weight[len] = uint32_t(1) << (b - len);
    }
    for (int len = b + 1; len <= SQ_MAX_BITS; len++)
        weight[len] = uint32_t(1) << (SQ_MAX_BITS - len);
    /* the direct entries that no short code fills are the roots of the long codes */
    uint32_t i = start[b + 1] >> jut;
    for (uint32_t e = i; e < uint32_t(1) << b; e++)
        table[e] = 0;
    int avail = n;
    uint32_t test = uint32_t(1) << (15 - b);
    for (int s = 0; s < n; s++) {
        int len = lengths[s];
        if (len == 0)
            continue;
        uint32_t next = start[len] + weight[len];
        if (len <= b) {
            for (uint32_t e = start[len]; e < next; e++)
                table[e] = uint16_t(s);
            if (fast)
                for (uint32_t e = start[len], v = uint32_t(s) | uint32_t(len) << 10; e < next; e++)
                    fast[e] = v;
        } else {
            uint32_t k = start[len];
            uint16_t *slot = &table[k >> jut];
            for (int d = len - b; d > 0; d--) {
                if (*slot == 0) {
                    left_branch[avail] = right_branch[avail] = 0;
                    *slot = uint16_t(avail++);
                }
                slot = (k & test) ? &right_branch[*slot] : &left_branch[*slot];
                k <<= 1;
            }
            *slot = uint16_t(s);
        }
        start[len] = next;
    }
    if (fast)
        for (uint32_t e = i; e < uint32_t(1) << b; e++)
            fast[e] = FAST_TREE | table[e];
    return avail;
}

int sq_decode(const uint8_t *source, uint8_t *destination, uint16_t raw_length, uint16_t packed_length)
{
    return decode(sq_default, source, destination, raw_length, packed_length);
}

int sq_decode_in(SqState *s, const uint8_t *source, uint8_t *destination, uint16_t raw_length, uint16_t packed_length)
{
    return decode(*s, source, destination, raw_length, packed_length);
}
