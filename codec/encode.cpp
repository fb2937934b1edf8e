/* encode.cpp -- track encoder: the match finder and the compression loop
 *
 * The match finder is a Patricia tree of the strings that start in the last
 * 8192 positions, with each node's children found through hash chains keyed by
 * parent and first byte.  Each position costs one deletion (the string 8192
 * back) and one insertion, which also yields the longest earlier match (up to
 * 256 bytes).  The loop then decides lazily: a match is taken unless the next
 * position has a longer one.  Symbols gather in a block buffer in groups of a
 * flag byte and eight symbols, and each full block goes to the block coder.
 *
 * Node numbers: 0 none; 1..8191 inner nodes (free list through their links);
 * 8192 + c the root of strings beginning with byte c; 8192..16383 leaves, a
 * leaf being the text position of its string (positions of the preceding
 * window half p = 0..8191 use leaf p + 8192).  Roots and leaves share numbers
 * without conflict: a root uses its Node entry only (numbers up to 8447), a
 * leaf its Link entry only.  Bit 15 of a pos is the
 * pending mark: the node's position is to be refreshed by the next insertion
 * through it.
 */
#include <bit>
#include <cstddef>
#include <cstring>
#include "codec/sqint.h"
#include "host/host.h"

uint8_t *block_buf;
uint16_t *litlen_freq;
uint16_t *litlen_code;
uint16_t *pos_freq;
uint16_t *aux_code;
uint16_t *clen_freq;
uint8_t *out_buf;
uint16_t packed_count;
uint16_t input_count;
bool give_up;
void (*sq_put_hook)(int c, int p);

namespace {

constexpr int DICT = SQ_WINDOW_SIZE;           /* 8192 */
constexpr int TEXT_SIZE = 2 * DICT + SQ_MAX_MATCH; /* current half, preceding half, look-ahead */
constexpr int FIRST_READ = DICT + SQ_MAX_MATCH; /* bytes read before the first position */
constexpr int ROOTS = DICT + 256;              /* roots end here: node arrays' size */
constexpr int LEAVES = 2 * DICT;               /* leaves end here */
constexpr int HASH_BITS = 14;
constexpr int BUCKETS = 1 << HASH_BITS;
static_assert(BUCKETS >= 256, "the 256 children of a root need buckets of their own");
constexpr uint16_t PEND = 0x8000;

/* The links of one node number, kept together because a chain walk or a
   climb to the root reads them together: parent (0: not in the tree), the
   word that points to it in its hash chain (prev: see Slot), and the entry
   after it (next, also the free list of inner nodes and, for a leaf replaced
   by an equal newer string, that string). */
struct Link {
    uint16_t parent, prev, next;
};
static_assert(sizeof(Link) == 6);

/* The links and the bucket heads are one array of 16-bit words, the heads
   after the links, so that a chain entry's prev can name the word holding
   the pointer to it, whether that is the next field of the entry before or
   a bucket's head: unlinking then stores there without asking which. */
constexpr int LINK_WORDS = LEAVES * int(sizeof(Link) / sizeof(uint16_t));
static_assert(LINK_WORDS + BUCKETS - 1 <= 0xFFFF, "every word of the array is named in 16 bits");
/* the word holding node X's next */
constexpr int next_slot(int x) { return 3 * x + int(offsetof(Link, next) / sizeof(uint16_t)); }
/* the word holding bucket H's head */
constexpr int head_slot(int h) { return LINK_WORDS + h; }

/* What only inner nodes and roots have: pos, a recent position below the node
   (bit 15 the pending mark); level, its depth in bytes (2..255, a root 1);
   count, its number of children.  Kept apart from the links, the leaves carry
   no room for them, and what that saves pays for twice the buckets, whose
   shorter chains cost fewer cache misses. */
struct Node {
    uint16_t pos;
    uint8_t level, count;
};
static_assert(sizeof(Node) == 4);
/* the word-wise comparison finds the first differing byte from the low end */
static_assert(std::endian::native == std::endian::little);

/* The match finder: its arrays (obtained for one compression) and its state.
   compress() works on a local copy, so that the hot state stays in registers
   instead of being reloaded from memory after every store. */
struct Finder {
    uint8_t *text;          /* text_buf [TEXT_SIZE] */
    Node *node;             /* [ROOTS] inner nodes and roots */
    Link *link;             /* [LEAVES], followed by head */
    uint16_t *head;         /* bucket heads [BUCKETS]: first node of each chain, 0 for none */
    uint16_t *word;         /* link and head as words, for the prev fields */
    int cur_pos;            /* position being inserted, DICT..2*DICT-1 */
    int match_len;          /* longest match found for cur_pos */
    int match_pos;          /* where it starts in text */
    int lookahead;          /* valid bytes from cur_pos on */
    int free_node;          /* head of the list of freed inner nodes, 0 for none */
    int fresh_node;         /* inner nodes from here to DICT - 1 were never used */
    bool slid;              /* the window has moved: every leaf number has been inserted */
};

Finder arrays; /* what was obtained, for the release */

const uint8_t *in_ptr; /* source bytes not yet read */
int input_left;

int block_fill; /* bytes of block_buf in use */
int flag_at;    /* index of the current group's flag byte */
int flag_bit;   /* flag bit of the current symbol, 0 before the first */

int read_input(uint8_t *to, int n)
{
    if (n > input_left)
        n = input_left;
    std::memcpy(to, in_ptr, n);
    in_ptr += n;
    input_left -= n;
    input_count = uint16_t(input_count + n);
    return n;
}

#define HOT [[gnu::always_inline]] inline

/* Bucket of the children of Q that begin with byte C.  A node has at most one
   child per byte, so any bucket function finds the same child, as long as the
   children of one node never share a bucket (a lookup checks the parent only).
   The node's number is scattered evenly and the byte added: one node's
   children lie in neighbouring buckets, often in the same cache line (the two
   made by a split are looked at together), and 256 consecutive buckets are
   all different. */
HOT int bucket(int q, int c)
{
    return int(((uint32_t(q) * 0x9E3779B1u >> (32 - HASH_BITS)) + unsigned(c)) & (BUCKETS - 1));
}

/* The word that points to chain entry R. */
HOT uint16_t &pointer_to(Finder &f, int r)
{
    return f.word[f.link[r].prev];
}

/* The child of Q whose edge begins with byte C, or 0. */
HOT int child(Finder &f, int q, int c)
{
    int r = f.head[bucket(q, c)];
    while (r != 0 && f.link[r].parent != q)
        r = f.link[r].next;
    return r;
}

/* Put R at the head of bucket (Q, C) as a child of Q. */
HOT void make_child(Finder &f, int q, int c, int r)
{
    int h = bucket(q, c);
    int t = f.head[h];
    f.head[h] = uint16_t(r);
    f.link[r].next = uint16_t(t);
    f.link[t].prev = uint16_t(next_slot(r)); /* t = 0 writes the unused link of node 0 */
    f.link[r].prev = uint16_t(head_slot(h));
    f.link[r].parent = uint16_t(q);
    f.node[q].count++;
}

/* NEW takes OLD's place in OLD's hash chain. */
HOT void replace_in_chain(Finder &f, int old, int nw)
{
    pointer_to(f, old) = uint16_t(nw);
    f.link[nw].prev = f.link[old].prev;
    int t = f.link[old].next;
    f.link[nw].next = uint16_t(t);
    f.link[t].prev = uint16_t(next_slot(nw));
}

HOT void unlink(Finder &f, int r)
{
    pointer_to(f, r) = f.link[r].next;
    f.link[f.link[r].next].prev = f.link[r].prev;
}

/* The string at cur_pos leaves the edge into OLD after match_len equal bytes. */
HOT void split(Finder &f, int old)
{
    /* freed nodes first, then the unused ones in order: the same sequence as
       one free list 1, 2, ..., DICT - 1 with freed nodes put at its head */
    int nw = f.free_node;
    if (nw != 0)
        f.free_node = f.link[nw].next;
    else
        nw = f.fresh_node++;
    f.node[nw].count = 0;
    replace_in_chain(f, old, nw);
    f.link[nw].parent = f.link[old].parent;
    f.node[nw].level = uint8_t(f.match_len);
    f.node[nw].pos = uint16_t(f.cur_pos);
    make_child(f, nw, f.text[f.match_pos + f.match_len], old);
    make_child(f, nw, f.text[f.cur_pos + f.match_len], f.cur_pos);
}

/* Insert the string at cur_pos; set match_len and match_pos to its longest match. */
HOT void insert(Finder &f)
{
    const uint8_t *const text = f.text;
    const int cur = f.cur_pos;
    int q, r;
    int len = f.match_len;
    if (len >= 4) {
        /* The previous match tells that this string shares match_len - 1 bytes
           with the one at match_pos + 1: start below the node that covers them. */
        len--;
        r = (f.match_pos + 1) | DICT;
        while ((q = f.link[r].parent) == 0)
            r = f.link[r].next; /* a leaf replaced by an equal, newer string points to it */
        while (f.node[q].level >= len) {
            r = q;
            q = f.link[q].parent;
        }
        int t = q;
        while (f.node[t].pos & PEND) {
            f.node[t].pos = uint16_t(cur);
            t = f.link[t].parent;
        }
        if (t < DICT)
            f.node[t].pos = uint16_t(cur | PEND);
    } else {
        q = text[cur] + DICT;
        int c = text[cur + 1];
        r = child(f, q, c);
        if (r == 0) {
            make_child(f, q, c, cur);
            f.match_len = 1;
            return;
        }
        len = 2;
    }
    int pos;
    for (;;) {
        int j;
        if (r >= DICT) {
            j = SQ_MAX_MATCH;
            pos = r;
        } else {
            j = f.node[r].level;
            pos = f.node[r].pos & ~PEND;
        }
        if (pos >= cur)
            pos -= DICT;
        const uint8_t *t1 = text + cur + len;
        const uint8_t *t2 = text + pos + len;
        /* eight bytes at a time while they fit below j: the first differing
           byte is found exactly as a byte loop would find it */
        while (len + 8 <= j) {
            uint64_t a, b;
            std::memcpy(&a, t1, 8);
            std::memcpy(&b, t2, 8);
            if (a != b) {
                len += std::countr_zero(a ^ b) >> 3; /* little-endian: lowest address first */
                goto differs;
            }
            len += 8;
            t1 += 8;
            t2 += 8;
        }
        while (len < j) {
            if (*t1 != *t2)
                goto differs;
            len++;
            t1++;
            t2++;
        }
        if (len >= SQ_MAX_MATCH)
            break;
        f.node[r].pos = uint16_t(cur);
        q = r;
        r = child(f, q, *t1);
        if (r == 0) {
            f.match_len = len;
            f.match_pos = pos;
            make_child(f, q, *t1, cur);
            return;
        }
        len++;
    }
    /* leaf r equals the new string over 256 bytes: the new leaf replaces it */
    f.match_len = len;
    f.match_pos = pos;
    replace_in_chain(f, r, cur);
    f.link[cur].parent = uint16_t(q);
    f.link[r].parent = 0;
    f.link[r].next = uint16_t(cur);
    return;
differs:
    f.match_len = len;
    f.match_pos = pos;
    split(f, r);
}

/* Remove the leaf cur_pos, whose string leaves the window. */
HOT void delete_leaf(Finder &f)
{
    const int cur = f.cur_pos;
    if (f.link[cur].parent == 0)
        return;
    unlink(f, cur);
    int r = f.link[cur].parent;
    f.link[cur].parent = 0;
    if (r >= DICT)
        return;
    if (--f.node[r].count > 1)
        return;
    /* r has one child left and goes; hand its position up to pending ancestors */
    int t = f.node[r].pos & ~PEND;
    if (t >= cur)
        t -= DICT;
    int s = t;
    int q = f.link[r].parent;
    int u;
    while ((u = f.node[q].pos) & PEND) {
        u &= ~PEND;
        if (u >= cur)
            u -= DICT;
        if (u > s)
            s = u;
        f.node[q].pos = uint16_t(s | DICT);
        q = f.link[q].parent;
    }
    if (q < DICT) {
        if (u >= cur)
            u -= DICT;
        if (u > s)
            s = u;
        f.node[q].pos = uint16_t(s | DICT | PEND);
    }
    s = child(f, r, f.text[t + f.node[r].level]);
    unlink(f, s);
    replace_in_chain(f, r, s);
    f.link[s].parent = f.link[r].parent;
    f.link[r].parent = 0;
    f.link[r].next = uint16_t(f.free_node);
    f.free_node = r;
}

HOT void advance(Finder &f)
{
    f.lookahead--;
    if (++f.cur_pos == 2 * DICT) {
        /* slide: positions stored in the tree now denote the bytes 8192 lower */
        std::memmove(f.text, f.text + DICT, DICT + SQ_MAX_MATCH);
        f.lookahead += read_input(f.text + DICT + SQ_MAX_MATCH, DICT);
        f.cur_pos = DICT;
        f.slid = true;
    }
    /* before the first move no leaf is left over from an earlier position */
    if (f.slid)
        delete_leaf(f);
    insert(f);
}

/* Put symbol C (a literal, or a match length + 253) with position value P.
   The state is worked on in locals: the byte stores into block_buf could alias
   the globals, which would be reloaded after each of them. */
HOT void put_symbol(int c, unsigned p)
{
    if (sq_put_hook)
        sq_put_hook(c, int(p));
    int bit = flag_bit >> 1;
    int fill = block_fill;
    if (bit == 0) {
        bit = 0x80;
        if (fill >= SQ_BLOCK_BYTES - SQ_BLOCK_SLACK) {
            flag_bit = bit;
            write_block();
            if (give_up)
                return;
            fill = 0;
        }
        flag_at = fill;
        block_buf[fill++] = 0;
    }
    uint8_t *const buf = block_buf;
    uint16_t *const lf = litlen_freq;
    buf[fill++] = uint8_t(c);
    lf[c]++;
    if (c >= 256) {
        uint16_t *const pf = pos_freq;
        const int at = flag_at;
        buf[at] = uint8_t(buf[at] | bit);
        buf[fill++] = uint8_t(p >> 8);
        buf[fill++] = uint8_t(p);
        pf[bit_length(p)]++;
    }
    block_fill = fill;
    flag_bit = bit;
}

template <typename T> T *take(size_t n, bool &ok)
{
    T *p = static_cast<T *>(h_malloc(n * sizeof(T)));
    if (!p)
        ok = false;
    return p;
}

void release(void *p)
{
    if (p)
        h_free(p);
}

void release_finder(void)
{
    release(arrays.text);
    release(arrays.node);
    release(arrays.link);
    arrays = Finder{};
}

/* sq_encode's own buffers */
void release_work(void)
{
    release(block_buf);
    release(litlen_freq);
    release(litlen_code);
    release(pos_freq);
    release(aux_code);
    release(clen_freq);
    block_buf = nullptr;
    litlen_freq = litlen_code = pos_freq = aux_code = clen_freq = nullptr;
    out_buf = nullptr;
}

void compress(void)
{
    bool ok = true;
    arrays.text = take<uint8_t>(TEXT_SIZE, ok);
    arrays.node = take<Node>(ROOTS, ok);
    arrays.word = take<uint16_t>(LINK_WORDS + BUCKETS, ok);
    arrays.link = reinterpret_cast<Link *>(arrays.word);
    arrays.head = arrays.word + LINK_WORDS;
    if (!ok) {
        release_finder();
        release_work();
        h_text(2, "Out of memory.", 14);
        h_exit(1);
    }
    Finder f = arrays;
    /* the bytes past the input take part in comparisons of the last strings:
       cleared, they make the choice among equal matches depend on the input only */
    std::memset(f.text, 0, TEXT_SIZE);
    for (int i = DICT; i < ROOTS; i++) {
        f.node[i].level = 1;
        f.node[i].pos = 0;
    }
    /* Leaves and inner nodes are not cleared: a leaf's links are set when its
       position is inserted, which happens to every leaf number before the
       window first moves (and before that no leaf is deleted), and an inner
       node's when it is taken.  Touching the whole link array here would cost
       more than compressing a short track. */
    f.free_node = 0;
    f.fresh_node = 1;
    f.slid = false;
    std::memset(f.head, 0, BUCKETS * sizeof(uint16_t));

    block_buf[0] = 0;
    std::memset(litlen_freq, 0, SQ_NODES * sizeof(uint16_t));
    std::memset(pos_freq, 0, SQ_POS_FREQ * sizeof(uint16_t));
    block_fill = 0;
    flag_bit = 0;
    put_start();

    f.lookahead = read_input(f.text + DICT, FIRST_READ);
    f.match_len = 0;
    f.match_pos = 0;
    f.cur_pos = DICT;
    insert(f);
    if (f.match_len > f.lookahead)
        f.match_len = f.lookahead;
    while (f.lookahead > 0 && !give_up) {
        int last_len = f.match_len;
        int last_pos = f.match_pos;
        advance(f);
        if (f.match_len > f.lookahead)
            f.match_len = f.lookahead;
        if (f.match_len > last_len || last_len < SQ_MIN_MATCH) {
            put_symbol(f.text[f.cur_pos - 1], 0);
        } else {
            put_symbol(last_len + 253, unsigned(f.cur_pos - last_pos - 2) & (DICT - 1));
            for (int i = last_len - 1; i > 0; i--)
                advance(f);
            if (f.match_len > f.lookahead)
                f.match_len = f.lookahead;
        }
    }
    if (!give_up) {
        write_block();
        finish_stream();
    }
    release_finder();
}

} // namespace

int sq_encode(const uint8_t *source, uint8_t *destination, int length)
{
    if (length <= 0 || length > 32767)
        return -1;
    bool ok = true;
    block_buf = take<uint8_t>(SQ_BLOCK_BYTES, ok);
    litlen_freq = take<uint16_t>(SQ_NODES, ok);
    litlen_code = take<uint16_t>(SQ_LITLEN_CODES, ok);
    pos_freq = take<uint16_t>(SQ_POS_FREQ, ok);
    aux_code = take<uint16_t>(SQ_CLEN_CODES, ok);
    clen_freq = take<uint16_t>(SQ_CLEN_FREQ, ok);
    int result = -1;
    if (ok) {
        uint32_t limit = uint32_t(length) * 9 / 10;
        in_ptr = source;
        input_left = length;
        input_count = 0;
        packed_count = 0;
        give_up = false;
        out_buf = destination;
        compress();
        if (!give_up && packed_count <= limit)
            result = packed_count;
    }
    release_work();
    return result;
}
