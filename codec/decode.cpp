/* decode.cpp -- track decoder: reads a packed track stream into its raw bytes
 *
 * The stream is a run of blocks, each a 16-bit symbol count, three code-length
 * lists (the code-length code, the literal/length code, the position code) and
 * the coded symbols; bits are taken most significant first.  Output is produced
 * in pieces of up to 8192 bytes in decode_window, which doubles as the match
 * history: every piece but the last starts at index 0 and fills the window, so
 * index (r - d) mod 8192 is always the byte d back, across pieces.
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
        for (int i = 0; i < 1 << SQ_LITLEN_TBITS; i++)
            s.litlen_table[i] = uint16_t(sym);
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
    s.litlen_nodes = make_table(s, SQ_LITLEN_CODES, litlen_len, SQ_LITLEN_TBITS, s.litlen_table);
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

/* Copy the bytes of S's current match that are not yet copied into WIN from
   index R on, a byte at a time (it may wrap around the window or overlap the
   output), stopping at COUNT; returns the index after the last byte copied. */
inline unsigned copy_pending(SqState &s, uint8_t *win, unsigned r, unsigned count)
{
    while (s.copy_left > 0 && r < count) {
        win[r++] = win[s.copy_from];
        s.copy_from = (s.copy_from + 1) & (SQ_WINDOW_SIZE - 1);
        s.copy_left--;
    }
    return r;
}

/* Fill decode_window[0..COUNT-1] (COUNT 1..8192). 0, -1 or SQ_FATAL. */
int decode_piece(SqState &s, unsigned count)
{
    /* the tables in locals: the stores into the window could alias the state,
       whose fields would be read again after every byte */
    uint8_t *const win = s.decode_window;
    const uint16_t *const left = s.left_branch, *const right = s.right_branch;
    const uint16_t *const litlen_table = s.litlen_table, *const aux_table = s.aux_table;
    const uint8_t *const litlen_len = s.litlen_len, *const aux_len = s.aux_len;
    unsigned r = copy_pending(s, win, 0, count);
    if (r == count)
        return 0;
    Reader b = s.rd;
    int litlen_nodes = s.litlen_nodes, aux_nodes = s.aux_nodes;
    unsigned block_left = s.block_left;
    for (;;) {
        if (block_left == 0) {
            int e = read_header(s, b);
            if (e < 0)
                return e;
            block_left = s.block_left;
            litlen_nodes = s.litlen_nodes;
            aux_nodes = s.aux_nodes;
        }
        block_left = uint16_t(block_left - 1);
        if (b.bits < 48)
            refill(b);
        int c = lookup(left, right, b, litlen_table, SQ_LITLEN_TBITS, SQ_LITLEN_CODES, litlen_nodes);
        if (c < 0)
            return -1;
        consume(b, litlen_len[c]);
        if (c < 256) {
            win[r++] = uint8_t(c);
            if (r == count)
                break;
            continue;
        }
        int k = lookup(left, right, b, aux_table, SQ_AUX_TBITS, SQ_POS_CODES, aux_nodes);
        if (k < 0)
            return -1;
        consume(b, aux_len[k]);
        unsigned p = k < 2 ? unsigned(k) : (1u << (k - 1)) + unsigned(b.acc >> (64 - (k - 1)));
        if (k >= 2)
            consume(b, k - 1);
        unsigned len = unsigned(c) - 253;
        unsigned from = (r - p - 1) & (SQ_WINDOW_SIZE - 1);
        if (r + len <= count && from + len <= unsigned(SQ_WINDOW_SIZE) && from < r) {
            /* whole match inside this piece and behind the output: no wrap */
            uint8_t *dst = win + r;
            const uint8_t *src = win + from;
            unsigned dist = p + 1;
            if (dist >= 8 && len >= 8) {
                /* eight bytes at a time: each word read lies wholly before the
                   word written, so bytes this match repeats are already in
                   place; the last word ends exactly at the match's end (the
                   window past it still holds history) */
                unsigned j = 0;
                for (; j + 8 <= len; j += 8)
                    copy8(dst + j, src + j);
                if (j < len)
                    copy8(dst + len - 8, src + len - 8);
            } else if (dist == 1) {
                std::memset(dst, *src, len);
            } else {
                for (unsigned j = 0; j < len; j++)
                    dst[j] = src[j];
            }
            r += len;
            if (r == count)
                break;
            continue;
        }
        s.copy_left = int(len);
        s.copy_from = from;
        r = copy_pending(s, win, r, count);
        if (r == count)
            break;
    }
    s.rd = b;
    s.block_left = uint16_t(block_left);
    return 0;
}

/* sq_decode in S. */
int decode(SqState &s, const uint8_t *source, uint8_t *destination, uint16_t raw_length, uint16_t packed_length)
{
    s.rd.acc = 0;
    s.rd.bits = 0;
    s.rd.p = source;
    s.rd.end = source + packed_length;
    s.block_left = 0;
    s.copy_left = 0;
    s.copy_from = 0;
    /* A damaged stream may reach back past its own first byte: it finds zeros
       there, never the bytes of an earlier call, so its output depends on the
       stream alone. */
    std::memset(s.decode_window, 0, SQ_WINDOW_SIZE);
    unsigned left = raw_length;
    while (left > 0) {
        unsigned piece = left < unsigned(SQ_WINDOW_SIZE) ? left : unsigned(SQ_WINDOW_SIZE);
        int e = decode_piece(s, piece);
        if (e < 0)
            return e;
        std::memcpy(destination, s.decode_window, piece);
        destination += piece;
        left -= piece;
    }
    return 0;
}

} // namespace

int make_table(SqState &s, int n, const uint8_t *lengths, int b, uint16_t *table)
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
