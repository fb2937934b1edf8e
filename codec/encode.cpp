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
 * Node numbers: 0 none; 1..8191 inner nodes (free list through hash_next);
 * 8192 + c the root of strings beginning with byte c; 8192..16383 leaves, a
 * leaf being the text position of its string (positions of the preceding
 * window half p = 0..8191 use leaf p + 8192).  Roots and leaves share numbers
 * without conflict: a root uses node_level/child_count/node_pos only, a leaf
 * node_parent/hash_prev/hash_next only.  Bit 15 of node_pos is the pending
 * mark: the node's position is to be refreshed by the next insertion through it.
 */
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
constexpr int BUCKETS = LEAVES + ROOTS + 16 * 255; /* bucket heads start at LEAVES */
constexpr uint16_t PEND = 0x8000;
static_assert(BUCKETS == 28912);
static_assert(TEXT_SIZE == 16640);

/* match finder arrays, one compression only */
uint8_t *text_buf;     /* [TEXT_SIZE] */
uint8_t *node_level;   /* [ROOTS] inner node: depth in bytes; root: 1 */
uint8_t *child_count;  /* [ROOTS] inner node or root: children */
uint16_t *node_pos;    /* [ROOTS] a recent position below the node, bit 15 the pending mark */
uint16_t *node_parent; /* [LEAVES] 0: not in the tree */
uint16_t *hash_prev;   /* [LEAVES] entry before in the chain (the bucket for the first) */
uint16_t *hash_next;   /* [BUCKETS] next in chain or free list; from LEAVES on: bucket heads */

int cur_pos;   /* position being inserted, DICT..2*DICT-1 */
int match_len; /* longest match found for cur_pos */
int match_pos; /* where it starts in text_buf */
int lookahead; /* valid bytes from cur_pos on */
int free_node; /* head of the free list of inner nodes */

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

inline int bucket(int q, int c)
{
    return LEAVES + q + 16 * c;
}

/* The child of Q whose edge begins with byte C, or 0. */
inline int child(int q, int c)
{
    int r = hash_next[bucket(q, c)];
    node_parent[0] = uint16_t(q); /* stops the walk at the chain's end */
    while (node_parent[r] != q)
        r = hash_next[r];
    return r;
}

/* Put R at the head of bucket (Q, C) as a child of Q. */
void make_child(int q, int c, int r)
{
    int h = bucket(q, c);
    int t = hash_next[h];
    hash_next[h] = uint16_t(r);
    hash_next[r] = uint16_t(t);
    hash_prev[t] = uint16_t(r);
    hash_prev[r] = uint16_t(h);
    node_parent[r] = uint16_t(q);
    child_count[q]++;
}

/* NEW takes OLD's place in OLD's hash chain. */
inline void replace_in_chain(int old, int nw)
{
    int t = hash_prev[old];
    hash_prev[nw] = uint16_t(t);
    hash_next[t] = uint16_t(nw);
    t = hash_next[old];
    hash_next[nw] = uint16_t(t);
    hash_prev[t] = uint16_t(nw);
}

inline void unlink(int r)
{
    hash_next[hash_prev[r]] = hash_next[r];
    hash_prev[hash_next[r]] = hash_prev[r];
}

/* The string at cur_pos leaves the edge into OLD after match_len equal bytes. */
void split(int old)
{
    int nw = free_node;
    free_node = hash_next[nw];
    child_count[nw] = 0;
    replace_in_chain(old, nw);
    node_parent[nw] = node_parent[old];
    node_level[nw] = uint8_t(match_len);
    node_pos[nw] = uint16_t(cur_pos);
    make_child(nw, text_buf[match_pos + match_len], old);
    make_child(nw, text_buf[cur_pos + match_len], cur_pos);
}

/* Insert the string at cur_pos; set match_len and match_pos to its longest match. */
void insert(void)
{
    int q, r;
    if (match_len >= 4) {
        /* The previous match tells that this string shares match_len - 1 bytes
           with the one at match_pos + 1: start below the node that covers them. */
        match_len--;
        r = (match_pos + 1) | DICT;
        while ((q = node_parent[r]) == 0)
            r = hash_next[r]; /* a leaf replaced by an equal, newer string points to it */
        while (node_level[q] >= match_len) {
            r = q;
            q = node_parent[q];
        }
        int t = q;
        while (node_pos[t] & PEND) {
            node_pos[t] = uint16_t(cur_pos);
            t = node_parent[t];
        }
        if (t < DICT)
            node_pos[t] = uint16_t(cur_pos | PEND);
    } else {
        q = text_buf[cur_pos] + DICT;
        int c = text_buf[cur_pos + 1];
        r = child(q, c);
        if (r == 0) {
            make_child(q, c, cur_pos);
            match_len = 1;
            return;
        }
        match_len = 2;
    }
    for (;;) {
        int j;
        if (r >= DICT) {
            j = SQ_MAX_MATCH;
            match_pos = r;
        } else {
            j = node_level[r];
            match_pos = node_pos[r] & ~PEND;
        }
        if (match_pos >= cur_pos)
            match_pos -= DICT;
        const uint8_t *t1 = text_buf + cur_pos + match_len;
        const uint8_t *t2 = text_buf + match_pos + match_len;
        while (match_len < j) {
            if (*t1 != *t2) {
                split(r);
                return;
            }
            match_len++;
            t1++;
            t2++;
        }
        if (match_len >= SQ_MAX_MATCH)
            break;
        node_pos[r] = uint16_t(cur_pos);
        q = r;
        r = child(q, *t1);
        if (r == 0) {
            make_child(q, *t1, cur_pos);
            return;
        }
        match_len++;
    }
    /* leaf r equals the new string over 256 bytes: the new leaf replaces it */
    replace_in_chain(r, cur_pos);
    node_parent[cur_pos] = uint16_t(q);
    node_parent[r] = 0;
    hash_next[r] = uint16_t(cur_pos);
}

/* Remove the leaf cur_pos, whose string leaves the window. */
void delete_leaf(void)
{
    if (node_parent[cur_pos] == 0)
        return;
    unlink(cur_pos);
    int r = node_parent[cur_pos];
    node_parent[cur_pos] = 0;
    if (r >= DICT)
        return;
    if (--child_count[r] > 1)
        return;
    /* r has one child left and goes; hand its position up to pending ancestors */
    int t = node_pos[r] & ~PEND;
    if (t >= cur_pos)
        t -= DICT;
    int s = t;
    int q = node_parent[r];
    int u;
    while ((u = node_pos[q]) & PEND) {
        u &= ~PEND;
        if (u >= cur_pos)
            u -= DICT;
        if (u > s)
            s = u;
        node_pos[q] = uint16_t(s | DICT);
        q = node_parent[q];
    }
    if (q < DICT) {
        if (u >= cur_pos)
            u -= DICT;
        if (u > s)
            s = u;
        node_pos[q] = uint16_t(s | DICT | PEND);
    }
    s = child(r, text_buf[t + node_level[r]]);
    unlink(s);
    replace_in_chain(r, s);
    node_parent[s] = node_parent[r];
    node_parent[r] = 0;
    hash_next[r] = uint16_t(free_node);
    free_node = r;
}

void advance(void)
{
    lookahead--;
    if (++cur_pos == 2 * DICT) {
        /* slide: positions stored in the tree now denote the bytes 8192 lower */
        std::memmove(text_buf, text_buf + DICT, DICT + SQ_MAX_MATCH);
        lookahead += read_input(text_buf + DICT + SQ_MAX_MATCH, DICT);
        cur_pos = DICT;
    }
    delete_leaf();
    insert();
}

inline int bit_length(unsigned p)
{
    return p == 0 ? 0 : 32 - __builtin_clz(p);
}

/* Put symbol C (a literal, or a match length + 253) with position value P. */
void put_symbol(int c, unsigned p)
{
    if (sq_put_hook)
        sq_put_hook(c, int(p));
    flag_bit >>= 1;
    if (flag_bit == 0) {
        flag_bit = 0x80;
        if (block_fill >= SQ_BLOCK_BYTES - SQ_BLOCK_SLACK) {
            write_block();
            if (give_up)
                return;
            block_fill = 0;
        }
        flag_at = block_fill;
        block_buf[block_fill++] = 0;
    }
    block_buf[block_fill++] = uint8_t(c);
    litlen_freq[c]++;
    if (c >= 256) {
        block_buf[flag_at] = uint8_t(block_buf[flag_at] | flag_bit);
        block_buf[block_fill++] = uint8_t(p >> 8);
        block_buf[block_fill++] = uint8_t(p);
        pos_freq[bit_length(p)]++;
    }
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
    release(text_buf);
    release(node_level);
    release(child_count);
    release(node_pos);
    release(node_parent);
    release(hash_prev);
    release(hash_next);
    text_buf = node_level = child_count = nullptr;
    node_pos = node_parent = hash_prev = hash_next = nullptr;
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
    text_buf = take<uint8_t>(TEXT_SIZE, ok);
    node_level = take<uint8_t>(ROOTS, ok);
    child_count = take<uint8_t>(ROOTS, ok);
    node_pos = take<uint16_t>(ROOTS, ok);
    node_parent = take<uint16_t>(LEAVES, ok);
    hash_prev = take<uint16_t>(LEAVES, ok);
    hash_next = take<uint16_t>(BUCKETS, ok);
    if (!ok) {
        release_finder();
        release_work();
        h_text(2, "Out of memory.", 14);
        h_exit(1);
    }
    /* the bytes past the input take part in comparisons of the last strings:
       cleared, they make the choice among equal matches depend on the input only */
    std::memset(text_buf, 0, TEXT_SIZE);
    for (int i = DICT; i < ROOTS; i++) {
        node_level[i] = 1;
        node_pos[i] = 0;
    }
    std::memset(node_parent + DICT, 0, DICT * sizeof(uint16_t));
    for (int i = 1; i < DICT; i++)
        hash_next[i] = uint16_t(i + 1);
    hash_next[DICT - 1] = 0;
    free_node = 1;
    std::memset(hash_next + LEAVES, 0, (BUCKETS - LEAVES) * sizeof(uint16_t));

    block_buf[0] = 0;
    std::memset(litlen_freq, 0, SQ_NODES * sizeof(uint16_t));
    std::memset(pos_freq, 0, SQ_POS_FREQ * sizeof(uint16_t));
    block_fill = 0;
    flag_bit = 0;
    put_start();

    lookahead = read_input(text_buf + DICT, FIRST_READ);
    match_len = 0;
    match_pos = 0;
    cur_pos = DICT;
    insert();
    if (match_len > lookahead)
        match_len = lookahead;
    while (lookahead > 0 && !give_up) {
        int last_len = match_len;
        int last_pos = match_pos;
        advance();
        if (match_len > lookahead)
            match_len = lookahead;
        if (match_len > last_len || last_len < SQ_MIN_MATCH) {
            put_symbol(text_buf[cur_pos - 1], 0);
        } else {
            put_symbol(last_len + 253, unsigned(cur_pos - last_pos - 2) & (DICT - 1));
            for (int i = last_len - 1; i > 0; i--)
                advance();
            if (match_len > lookahead)
                match_len = lookahead;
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
