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
 * are no complete prefix code are "Bad table" (exit 1).  A complete code can
 * only build nodes that its own look-ups reach, so the tree walks are bounded
 * by construction; they still check the node range they were built with.
 */
#include <cstring>
#include "codec/sqint.h"
#include "host/host.h"

namespace {

/* Bit reader.  ACC holds the next BITS stream bits from bit 63 down (the top 16
   of them are the "bit window"); bits past the end of the stream are zeros and
   no byte at or after SRC_END is ever read. */
struct Reader {
    uint64_t acc;
    int bits;
    const uint8_t *p;
    const uint8_t *end;
};

Reader rd;
uint16_t block_left;    /* literal/length symbols left in the block; 0: a header comes next */
int copy_left;          /* bytes of the current match not yet copied */
unsigned copy_from;     /* window index of the next byte to copy */
int litlen_nodes;       /* first node number the current literal/length table did not build */
int aux_nodes;          /* likewise for the code-length or position table */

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
inline int lookup(const Reader &r, const uint16_t *table, int b, int n, int nodes)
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
   the 2-bit zero field after the third length when ZERO_FIELD. 0 or -1. */
int read_list_a(Reader &r, int n_sym, int w, bool zero_field)
{
    unsigned n = getbits(r, w);
    if (n == 0) {
        unsigned s = getbits(r, w);
        if (s >= unsigned(n_sym))
            return -1;
        std::memset(aux_len, 0, n_sym);
        for (int i = 0; i < 1 << SQ_AUX_TBITS; i++)
            aux_table[i] = uint16_t(s);
        aux_nodes = n_sym;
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
    aux_nodes = make_table(n_sym, aux_len, SQ_AUX_TBITS, aux_table);
    return 0;
}

/* List form B into litlen_len and litlen_table, with the code-length code. 0 or -1. */
int read_list_b(Reader &r)
{
    unsigned n = getbits(r, 9);
    if (n == 0) {
        unsigned s = getbits(r, 9);
        if (s >= unsigned(SQ_LITLEN_CODES))
            return -1;
        std::memset(litlen_len, 0, SQ_LITLEN_CODES);
        for (int i = 0; i < 1 << SQ_LITLEN_TBITS; i++)
            litlen_table[i] = uint16_t(s);
        litlen_nodes = SQ_LITLEN_CODES;
        return 0;
    }
    if (n > unsigned(SQ_LITLEN_CODES))
        return -1;
    unsigned i = 0;
    while (i < n) {
        if (r.bits < 32)
            refill(r);
        int t = lookup(r, aux_table, SQ_AUX_TBITS, SQ_CLEN_CODES, aux_nodes);
        if (t < 0)
            return -1;
        consume(r, aux_len[t]);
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
    litlen_nodes = make_table(SQ_LITLEN_CODES, litlen_len, SQ_LITLEN_TBITS, litlen_table);
    return 0;
}

/* Block header: count, code-length code, literal/length code, position code. */
int read_header(Reader &r)
{
    block_left = uint16_t(getbits(r, 16));
    if (read_list_a(r, SQ_CLEN_CODES, 5, true) < 0 || read_list_b(r) < 0 ||
        read_list_a(r, SQ_POS_CODES, 4, false) < 0)
        return -1;
    return 0;
}

/* Fill decode_window[0..COUNT-1] (COUNT 1..8192). 0 or -1. */
int decode_piece(unsigned count)
{
    uint8_t *win = decode_window;
    unsigned r = 0;
    while (copy_left > 0) {
        win[r++] = win[copy_from];
        copy_from = (copy_from + 1) & (SQ_WINDOW_SIZE - 1);
        copy_left--;
        if (r == count)
            return 0;
    }
    Reader b = rd;
    for (;;) {
        if (block_left == 0 && read_header(b) < 0)
            return -1;
        block_left--;
        if (b.bits < 48)
            refill(b);
        int c = lookup(b, litlen_table, SQ_LITLEN_TBITS, SQ_LITLEN_CODES, litlen_nodes);
        if (c < 0)
            return -1;
        consume(b, litlen_len[c]);
        if (c < 256) {
            win[r++] = uint8_t(c);
            if (r == count)
                break;
            continue;
        }
        int k = lookup(b, aux_table, SQ_AUX_TBITS, SQ_POS_CODES, aux_nodes);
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
        copy_left = int(len);
        copy_from = from;
        while (copy_left > 0) {
            win[r++] = win[copy_from];
            copy_from = (copy_from + 1) & (SQ_WINDOW_SIZE - 1);
            copy_left--;
            if (r == count)
                break;
        }
        if (r == count)
            break;
    }
    rd = b;
    return 0;
}

} // namespace

int make_table(int n, const uint8_t *lengths, int b, uint16_t *table)
{
    uint32_t count[SQ_MAX_BITS + 2] = {};
    uint32_t start[SQ_MAX_BITS + 2];
    uint32_t weight[SQ_MAX_BITS + 1];
    for (int s = 0; s < n; s++)
        count[lengths[s]]++;
    start[1] = 0;
    for (int len = 1; len <= SQ_MAX_BITS; len++)
        start[len + 1] = start[len] + (count[len] << (SQ_MAX_BITS - len));
    if (start[SQ_MAX_BITS + 1] != uint32_t(1) << SQ_MAX_BITS) {
        h_text(2, "Bad table", 9);
        h_exit(1);
    }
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
    rd.acc = 0;
    rd.bits = 0;
    rd.p = source;
    rd.end = source + packed_length;
    block_left = 0;
    copy_left = 0;
    copy_from = 0;
    unsigned left = raw_length;
    while (left > 0) {
        unsigned piece = left < unsigned(SQ_WINDOW_SIZE) ? left : unsigned(SQ_WINDOW_SIZE);
        if (decode_piece(piece) < 0)
            return -1;
        std::memcpy(destination, decode_window, piece);
        destination += piece;
        left -= piece;
    }
    return 0;
}
