/* blockcode.cpp -- block coder: length-limited Huffman codes and the bit writer
 *
 * For each block the encoder hands over, three codes are built (literal/length,
 * code-length, position), the header lists their lengths and the symbols follow.
 * Code building works in place: a heap of symbols and inner nodes, the tree in
 * the state's left_branch/right_branch, the symbols' leaving order kept in the
 * code array until the codes overwrite it.  The tie rules of the heap decide which of two
 * equal counts gets the longer code, so they are part of the output format.
 */
#include <cstring>
#include "codec/sqint.h"

namespace {

/* Move HEAP[I] down to its place by the counts F; of equal children the left one
   moves up, and an entry stops above a child with an equal count. */
void sift_down(uint16_t *heap, int size, const uint16_t *f, int i)
{
    uint16_t k = heap[i];
    unsigned fk = f[k];
    while (2 * i <= size) {
        int j = 2 * i;
        /* the right child when there is one and its count is smaller, chosen
           without a branch: the counts decide it at random */
        int right = j + (j < size);
        unsigned fj = f[heap[j]], fr = f[heap[right]];
        int take = fj > fr;
        j += take;
        fj = take ? fr : fj;
        if (fk <= fj)
            break;
        heap[i] = heap[j];
        i = j;
    }
    heap[i] = k;
}

/* Add 1 to len_count[depth] (depths past 16 count as 16) for every leaf below ROOT. */
void count_lengths(SqState &s, int n, int root)
{
    uint16_t stack[SQ_NODES];
    uint8_t depth[SQ_NODES];
    int top = 0;
    stack[top] = uint16_t(root);
    depth[top++] = 0;
    while (top > 0) {
        top--;
        int node = stack[top];
        int d = depth[top] < SQ_MAX_BITS ? depth[top] : SQ_MAX_BITS;
        if (node < n) {
            s.len_count[d]++;
            continue;
        }
        /* an inner node has two children; the stack never holds more than the tree */
        stack[top] = s.right_branch[node];
        depth[top++] = uint8_t(d + 1);
        stack[top] = s.left_branch[node];
        depth[top++] = uint8_t(d + 1);
    }
}

void emit(SqState &s, unsigned byte)
{
    /* the give-up rule: the stream may never catch up with the input read so far */
    if (s.packed_count < s.input_count)
        s.out_buf[s.packed_count++] = uint8_t(byte);
    else
        s.give_up = true;
}

/* The code of code-length symbol T. */
inline void put_clen(SqState &s, int t) { put_bits(s, s.aux_len[t], s.aux_code[t]); }

/* Lengths of N symbols in aux_len: a W-bit count and 3-bit or unary lengths,
   with the 2-bit zero field after the third when ZERO_FIELD. */
void write_list_a(SqState &s, int n_sym, int w, bool zero_field)
{
    const uint8_t *const aux_len = s.aux_len;
    int n = n_sym;
    while (n > 0 && aux_len[n - 1] == 0)
        n--;
    put_bits(s, w, unsigned(n));
    int i = 0;
    while (i < n) {
        int len = aux_len[i++];
        if (len <= 6)
            put_bits(s, 3, unsigned(len));
        else
            put_bits(s, len - 3, (1u << (len - 3)) - 2);
        if (zero_field && i == 3) {
            int z = 0;
            while (i < 6 && aux_len[i] == 0) {
                i++;
                z++;
            }
            put_bits(s, 2, unsigned(z));
        }
    }
}

int litlen_used(const SqState &s)
{
    int n = SQ_LITLEN_CODES;
    while (n > 0 && s.litlen_len[n - 1] == 0)
        n--;
    return n;
}

/* Code-length symbol T of list form B: sent through the code-length code with
   WRITE, else counted in clen_freq. */
inline void list_b_sym(SqState &s, bool write, int t)
{
    if (write)
        put_clen(s, t);
    else
        s.clen_freq[t]++;
}

/* List form B: the literal/length lengths as code-length symbols, runs of zeros
   folded.  Without WRITE the symbols are counted into clen_freq (cleared first),
   which the code-length code is built from; with WRITE a 9-bit count and the
   symbols through that code are sent.  One walk for both keeps the code and the
   stream in step. */
void list_b(SqState &s, bool write)
{
    const uint8_t *const litlen_len = s.litlen_len;
    int n = litlen_used(s);
    if (write)
        put_bits(s, 9, unsigned(n));
    else
        std::memset(s.clen_freq, 0, SQ_CLEN_CODES * sizeof(uint16_t));
    int i = 0;
    while (i < n) {
        int len = litlen_len[i++];
        if (len != 0) {
            list_b_sym(s, write, len + 2);
            continue;
        }
        int z = 1;
        while (i < n && litlen_len[i] == 0) {
            i++;
            z++;
        }
        if (z <= 2) {
            for (int k = 0; k < z; k++)
                list_b_sym(s, write, 0);
        } else if (z <= 18) {
            list_b_sym(s, write, 1);
            if (write)
                put_bits(s, 4, unsigned(z - 3));
        } else if (z == 19) {
            list_b_sym(s, write, 0);
            list_b_sym(s, write, 1);
            if (write)
                put_bits(s, 4, 15);
        } else {
            list_b_sym(s, write, 2);
            if (write)
                put_bits(s, 9, unsigned(z - 20));
        }
    }
}

/* The bit writer with its state in locals, for the symbol loop: the stores of
   stream bytes could alias the state, which would otherwise be reloaded
   after every byte.  The codes of one symbol (at most 44 bits) gather in a
   64-bit word and go out together: the same bytes as through put_bits. */
struct Writer {
    uint64_t acc;
    int count; /* bits waiting in acc: 0..7 between symbols, up to 51 */
    unsigned packed;
    unsigned limit; /* input_count: the stream may not reach it */
    uint8_t *out;
    bool full;
};

[[gnu::always_inline]] inline void put(Writer &w, int n, unsigned value)
{
    w.acc = w.acc << n | value;
    w.count += n;
}

/* Send the whole bytes waiting in W. */
[[gnu::always_inline]] inline void flush(Writer &w)
{
    if (w.packed + 8 <= w.limit) [[likely]] {
        /* all eight bytes the waiting bits could reach are stored, and the
           count of whole ones moves the stream on: a byte stored before it
           is complete is stored again when it is.  Shifted in two steps so
           that no bits waiting (count 0) needs no shift by 64. */
        uint64_t v = __builtin_bswap64((w.acc << 1) << (63 - w.count));
        std::memcpy(w.out + w.packed, &v, 8);
        w.packed += unsigned(w.count) >> 3;
        w.count &= 7;
        return;
    }
    while (w.count >= 8) {
        w.count -= 8;
        if (w.packed < w.limit)
            w.out[w.packed++] = uint8_t(w.acc >> w.count);
        else
            w.full = true;
    }
}

} // namespace

int build_code(SqState &s, int n, uint16_t *freq, uint8_t *lengths, uint16_t *codes)
{
    uint16_t *const heap = s.heap;
    uint16_t *const len_count = s.len_count;
    int next = n;
    int size = 0;
    heap[1] = 0;
    for (int i = 0; i < n; i++) {
        lengths[i] = 0;
        if (freq[i] != 0)
            heap[++size] = uint16_t(i);
    }
    if (size < 2) {
        codes[heap[1]] = 0;
        return heap[1];
    }
    for (int i = size / 2; i >= 1; i--)
        sift_down(heap, size, freq, i);
    uint16_t *order = codes; /* leaf order list, overwritten by the codes at the end */
    int leaves = 0;
    int k = 0;
    while (size > 1) {
        int i = heap[1];
        if (i < n)
            order[leaves++] = uint16_t(i);
        heap[1] = heap[size--];
        sift_down(heap, size, freq, 1);
        int j = heap[1];
        if (j < n)
            order[leaves++] = uint16_t(j);
        k = next++;
        freq[k] = uint16_t(freq[i] + freq[j]);
        heap[1] = uint16_t(k);
        sift_down(heap, size, freq, 1);
        s.left_branch[k] = uint16_t(i);
        s.right_branch[k] = uint16_t(j);
    }

    std::memset(len_count, 0, sizeof s.len_count);
    count_lengths(s, n, k);
    /* Depths over 16 were counted as 16, which overfills the code space; the
       excess is what the sum of 2^(16-L) exceeds 2^16 by.  Each step takes one
       code of 16 bits away and splits the longest shorter code into two. */
    unsigned excess = 0;
    for (int len = 1; len <= SQ_MAX_BITS; len++)
        excess += unsigned(len_count[len]) << (SQ_MAX_BITS - len);
    excess &= 0xFFFF;
    while (excess != 0) {
        sq_say_17(s);
        len_count[SQ_MAX_BITS]--;
        for (int len = SQ_MAX_BITS - 1; len >= 1; len--) {
            if (len_count[len] != 0) {
                len_count[len]--;
                len_count[len + 1] = uint16_t(len_count[len + 1] + 2);
                break;
            }
        }
        excess--;
    }
    /* the symbols that left the heap first, the rarest, get the longest codes */
    int at = 0;
    for (int len = SQ_MAX_BITS; len >= 1; len--)
        for (int c = len_count[len]; c > 0; c--)
            lengths[order[at++]] = uint8_t(len);

    uint16_t start[SQ_MAX_BITS + 2];
    start[0] = 0;
    start[1] = 0;
    for (int len = 1; len <= SQ_MAX_BITS; len++)
        start[len + 1] = uint16_t((start[len] + len_count[len]) << 1);
    for (int i = 0; i < n; i++)
        codes[i] = start[lengths[i]]++;
    return k;
}

void put_start(SqState &s)
{
    s.bit_acc = 0;
    s.bit_count = 0;
}

void put_bits(SqState &s, int n, unsigned value)
{
    s.bit_acc = s.bit_acc << n | value;
    s.bit_count += n;
    while (s.bit_count >= 8) {
        s.bit_count -= 8;
        emit(s, (s.bit_acc >> s.bit_count) & 0xFF);
    }
}

void write_block(SqState &s)
{
    int root = build_code(s, SQ_LITLEN_CODES, s.litlen_freq, s.litlen_len, s.litlen_code);
    unsigned count = s.litlen_freq[root];
    put_bits(s, 16, count);
    if (root >= SQ_LITLEN_CODES) {
        list_b(s, false);
        int root2 = build_code(s, SQ_CLEN_CODES, s.clen_freq, s.aux_len, s.aux_code);
        if (root2 >= SQ_CLEN_CODES) {
            write_list_a(s, SQ_CLEN_CODES, 5, true);
        } else {
            put_bits(s, 5, 0);
            put_bits(s, 5, unsigned(root2));
        }
        list_b(s, true);
    } else {
        put_bits(s, 5, 0);
        put_bits(s, 5, 0);
        put_bits(s, 9, 0);
        put_bits(s, 9, unsigned(root));
    }
    int root3 = build_code(s, SQ_POS_CODES, s.pos_freq, s.aux_len, s.aux_code);
    if (root3 >= SQ_POS_CODES) {
        write_list_a(s, SQ_POS_CODES, 4, false);
    } else {
        put_bits(s, 4, 0);
        put_bits(s, 4, unsigned(root3));
    }

    const uint8_t *b = s.block_buf;
    const uint8_t *const litlen_len = s.litlen_len;
    const uint16_t *const litlen_code = s.litlen_code;
    const uint8_t *const aux_len = s.aux_len;
    const uint16_t *const aux_code = s.aux_code;
    Writer w{s.bit_acc, s.bit_count, s.packed_count, s.input_count, s.out_buf, s.give_up};
    /* a group: its flag byte and up to eight symbols */
    for (unsigned i = 0; i < count && !w.full;) {
        unsigned flags = *b++;
        if (flags == 0 && count - i >= 8) {
            /* eight literals: three codes of at most 16 bits and the 7 bits
               that may wait fit the word, so they go out three at a time */
#pragma GCC unroll 8
            for (int k = 0; k < 8; k++) {
                unsigned c = b[k];
                put(w, litlen_len[c], litlen_code[c]);
                if (k % 3 == 2 || k == 7)
                    flush(w);
            }
            b += 8;
            i += 8;
            continue;
        }
        unsigned end = count - i < 8 ? count : i + 8;
        for (; i < end; i++, flags <<= 1) {
            if (flags & 0x80) {
                unsigned c = unsigned(b[0]) + 256;
                unsigned p = unsigned(b[1]) << 8 | b[2];
                b += 3;
                put(w, litlen_len[c], litlen_code[c]);
                int k = bit_length(p);
                put(w, aux_len[k], aux_code[k]);
                if (k > 1)
                    put(w, k - 1, p & ((1u << (k - 1)) - 1));
            } else {
                unsigned c = *b++;
                put(w, litlen_len[c], litlen_code[c]);
            }
            flush(w);
        }
    }
    s.bit_acc = uint32_t(w.acc);
    s.bit_count = w.count;
    s.packed_count = uint16_t(w.packed);
    s.give_up = w.full;
    std::memset(s.litlen_freq, 0, SQ_LITLEN_CODES * sizeof(uint16_t));
    std::memset(s.pos_freq, 0, SQ_POS_CODES * sizeof(uint16_t));
}

void finish_stream(SqState &s)
{
    if (!s.give_up)
        put_bits(s, 7, 0);
}
