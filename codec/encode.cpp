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
 *
 * A root's children are found directly, in a table by the first two bytes of
 * their strings; only the children of inner nodes are in hash chains.  The
 * choice of structure changes how fast a child is found, never which child, so
 * the stream is the same with any of them.
 */
#include <bit>
#include <cstddef>
#include <cstring>
#include "codec/sqint.h"
#include "host/host.h"
#include "host/seam.h"

void (*sq_put_hook)(int c, int p);

namespace {

constexpr int DICT = SQ_WINDOW_SIZE;               /* 8192 */
constexpr int TEXT_SIZE = 2 * DICT + SQ_MAX_MATCH; /* current half, preceding half, look-ahead */
constexpr int FIRST_READ = DICT + SQ_MAX_MATCH;    /* bytes read before the first position */
constexpr int ROOTS = DICT + 256;                  /* roots end here: node arrays' size */
constexpr int LEAVES = 2 * DICT;                   /* leaves end here */
constexpr int HASH_BITS = 15;
constexpr int BUCKETS = 1 << HASH_BITS;
static_assert(BUCKETS >= 256, "the children of one node need buckets of their own");
constexpr int ROOT_SLOTS = 256 * 256; /* the roots' children, by their first two bytes */
constexpr uint16_t PEND = 0x8000;

/* The links of one node number, kept together because a chain walk or a
   climb to the root reads them together: the word that points to it in its
   hash chain (prev; for a child of a root, which is in no chain, the second
   byte of its strings, its column in the root table), parent (0: not in the
   tree), and the entry after it (next, also the free list of inner nodes and,
   for a leaf replaced by an equal newer string, that string).  Eight bytes,
   so that a record never straddles two cache lines and its index is a plain
   scale; prev's 32 bits name any word of the array, which leaves room for
   twice the buckets that 16 bits could name. */
struct Link {
    uint32_t prev;
    uint16_t parent, next;
};
static_assert(sizeof(Link) == 8);

/* The links and the bucket heads are one array of 16-bit words, the heads
   after the links, so that a chain entry's prev can name the word holding
   the pointer to it, whether that is the next field of the entry before or
   a bucket's head: unlinking then stores there without asking which. */
constexpr int LINK_WORDS = LEAVES * int(sizeof(Link) / sizeof(uint16_t));
/* the word holding node X's next */
constexpr int next_slot(int x)
{
    return int(sizeof(Link) / sizeof(uint16_t)) * x + int(offsetof(Link, next) / sizeof(uint16_t));
}
/* the word holding bucket H's head */
constexpr int head_slot(int h) { return LINK_WORDS + h; }

/* What only inner nodes and roots have: pos, a recent position below the node
   (bit 15 the pending mark); level, its depth in bytes (2..255, a root 1);
   count, its number of children.  Kept apart from the links: the leaves carry
   no room for them, and one record of all of a node's fields (10 to 16 bytes
   for every node number) was no faster than the two arrays. */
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
    uint8_t *text;  /* text_buf [TEXT_SIZE] */
    Node *node;     /* [ROOTS] inner nodes and roots */
    Link *link;     /* [LEAVES], followed by head */
    uint16_t *head; /* bucket heads [BUCKETS]: first node of each chain, 0 for none */
    uint16_t *word; /* link and head as words, for the prev fields */
    uint16_t *root; /* [ROOT_SLOTS] child of root c whose strings go on with byte d at c * 256 + d */
    int cur_pos;    /* position being inserted, DICT..2*DICT-1 */
    int match_len;  /* longest match found for cur_pos */
    int match_pos;  /* where it starts in text */
    int lookahead;  /* valid bytes from cur_pos on */
    int free_node;  /* head of the list of freed inner nodes, 0 for none */
    int fresh_node; /* inner nodes from here to DICT - 1 were never used */
    bool slid;      /* the window has moved: every leaf number has been inserted */
    bool ended;     /* the last match ended at a differing byte, not at 256 or at the
                               input's end: the string at cur_pos differs from the one at
                               match_pos + 1 right after match_len - 1 equal bytes */
};

/* The text, with room for the eight-byte reads of the comparison past its end. */
constexpr size_t TEXT_BYTES = TEXT_SIZE + 8;
/* the links, the bucket heads and the root table: one block */
constexpr size_t WORD_BYTES = (LINK_WORDS + BUCKETS + ROOT_SLOTS) * sizeof(uint16_t);

/* The finder's arrays in S's three blocks. */
Finder finder_of(SqState &s)
{
    Finder f{};
    f.text = s.mf_text;
    f.node = static_cast<Node *>(s.mf_node);
    f.word = s.mf_word;
    f.link = reinterpret_cast<Link *>(f.word);
    f.head = f.word + LINK_WORDS;
    f.root = f.head + BUCKETS;
    return f;
}

int read_input(SqState &s, uint8_t *to, int n)
{
    if (n > s.input_left)
        n = s.input_left;
    std::memcpy(to, s.in_ptr, n);
    s.in_ptr += n;
    s.input_left -= n;
    s.input_count = uint16_t(s.input_count + n);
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
HOT uint16_t &pointer_to(Finder &f, int r) { return f.word[f.link[r].prev]; }

/* The child of Q whose edge begins with byte C, or 0. */
HOT int child(Finder &f, int q, int c)
{
    int r = f.head[bucket(q, c)];
    /* the first step of the walk without a branch (most chains are one
       long); link 0 is no one's child and ends every chain */
    int n = f.link[r].next;
    bool hit = f.link[r].parent == q;
    r = hit ? r : n;
    if (!hit) [[unlikely]]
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
    f.link[t].prev = uint32_t(next_slot(r)); /* t = 0 writes the unused link of node 0 */
    f.link[r].prev = uint32_t(head_slot(h));
    f.link[r].parent = uint16_t(q);
    f.node[q].count++;
}

/* The root table's slot of child R of root Q. */
HOT uint16_t &root_slot(Finder &f, int q, int r) { return f.root[(q - DICT) << 8 | f.link[r].prev]; }

/* NEW takes OLD's place among the children of OLD's parent. */
HOT void replace_in_chain(Finder &f, int old, int nw)
{
    int q = f.link[old].parent;
    if (q >= DICT) {
        root_slot(f, q, old) = uint16_t(nw);
        f.link[nw].prev = f.link[old].prev;
        f.link[nw].next = 0;
        return;
    }
    pointer_to(f, old) = uint16_t(nw);
    f.link[nw].prev = f.link[old].prev;
    int t = f.link[old].next;
    f.link[nw].next = uint16_t(t);
    f.link[t].prev = uint32_t(next_slot(nw));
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

/* Leaf OLD, a child of Q, equals the string at cur_pos over 256 bytes (OLD's
   string lies at AT): the new leaf takes OLD's place, and OLD points to it. */
HOT void replace_leaf(Finder &f, int q, int old, int at)
{
    f.match_len = SQ_MAX_MATCH;
    f.match_pos = at;
    f.ended = false;
    replace_in_chain(f, old, f.cur_pos);
    f.link[f.cur_pos].parent = uint16_t(q);
    f.link[old].parent = 0;
    f.link[old].next = uint16_t(f.cur_pos);
}

/* An insertion that starts below inner node or root T passes position CUR up:
   the pending ancestors from T on take it, and the first one that is not
   pending becomes pending with it (roots never are). */
HOT void refresh_pending(Finder &f, int t, int cur)
{
    while (f.node[t].pos & PEND) {
        f.node[t].pos = uint16_t(cur);
        t = f.link[t].parent;
    }
    if (t < DICT)
        f.node[t].pos = uint16_t(cur | PEND);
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
        const int leaf = (f.match_pos + 1) | DICT;
        r = leaf;
        while ((q = f.link[r].parent) == 0)
            r = f.link[r].next; /* a leaf replaced by an equal, newer string points to it */
        while (f.node[q].level >= len) {
            r = q;
            q = f.link[q].parent;
        }
        refresh_pending(f, q, cur);
        const int at = leaf >= cur ? leaf - DICT : leaf; /* where its string lies now */
        if (len == SQ_MAX_MATCH - 1 && r == f.link[leaf].parent && text[cur + len] == text[at + len]) {
            /* A run of one byte (or of a period) goes on over 256 bytes: the
               leaf climbed from hangs below r at depth 255 and equals the new
               string, so the walk below r would find it and replace it. */
            f.node[r].pos = uint16_t(cur);
            replace_leaf(f, r, leaf, at);
            return;
        }
        if (f.ended && (r >= DICT || f.node[r].level > len)) {
            /* Every string below r goes on after these len bytes as the one at
               match_pos + 1 does (a node's position is always one of its
               strings), which differs from the new one there: the walk would
               split the edge into r at its first byte. */
            int pos = r >= DICT ? r : f.node[r].pos & ~PEND;
            if (pos >= cur)
                pos -= DICT;
            f.match_len = len;
            f.match_pos = pos;
            split(f, r);
            return;
        }
    } else {
        q = text[cur] + DICT;
        int c = text[cur + 1];
        uint16_t &slot = f.root[text[cur] << 8 | c];
        r = slot;
        if (r == 0) {
            slot = uint16_t(cur);
            f.link[cur].parent = uint16_t(q);
            f.link[cur].prev = uint32_t(c);
            f.link[cur].next = 0;
            f.match_len = 1;
            f.ended = false;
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
            f.ended = true;
            make_child(f, q, *t1, cur);
            return;
        }
        len++;
    }
    replace_leaf(f, q, r, pos);
    return;
differs:
    f.ended = true;
    f.match_len = len;
    f.match_pos = pos;
    split(f, r);
}

/* Remove the leaf cur_pos, whose string leaves the window. */
HOT void delete_leaf(Finder &f)
{
    const int cur = f.cur_pos;
    int r = f.link[cur].parent;
    if (r == 0)
        return;
    f.link[cur].parent = 0;
    if (r >= DICT) {
        root_slot(f, r, cur) = 0;
        return;
    }
    unlink(f, cur);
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

/* Cut match_len to the bytes left; a match so cut did not end at a differing byte. */
HOT void cut_match(Finder &f)
{
    if (f.match_len > f.lookahead) {
        f.match_len = f.lookahead;
        f.ended = false;
    }
}

/* What run_steps did: the advances it made, the free list as they left it. */
struct RunEnd {
    int steps, free_node;
};

/* Leaves FROM..TO-1 of a run were replaced in turn, each by the next: TO takes
   the place of FROM (the one still in the tree), and each of the others
   points to the one after it. */
HOT void run_settle(Finder &f, int from, int to)
{
    if (from == to)
        return;
    replace_in_chain(f, from, to);
    f.link[to].parent = f.link[from].parent;
    const uint32_t prev = f.link[from].prev;
    for (int i = from; i < to; i++)
        f.link[i] = Link{prev, 0, uint16_t(i + 1)};
}

/* Up to N advances inside a run of one byte, made at once (none when the
   finder is not in such a run).  In a run the string at cur_pos equals the
   one just before it over 256 bytes, and each insertion does the same: from
   the leaf cur_pos - 1 it climbs past a node of depth 255 if the leaf hangs
   below one, passes its position to the pending ancestors above, and its leaf
   takes the place of the one before, which then points to it.  The arrays end
   as those insertions one by one leave them; the leaves' places are settled
   only before a deletion that finds its leaf in the tree, and at the end.  It
   goes on while the run does, 256 bytes past the position, and the window
   does not move. */
[[gnu::noinline]] RunEnd run_steps(Finder f, int n)
{
    const int c = f.cur_pos;
    const uint8_t *const text = f.text;
    const Link *const link = f.link;
    const int x = text[c + SQ_MAX_MATCH - 1];
    if (n > 2 * DICT - 1 - c)
        n = 2 * DICT - 1 - c;
    const int stop = c + n; /* the last step allowed */
    if (f.match_len != SQ_MAX_MATCH || f.match_pos + 1 != c || stop <= c || text[c + SQ_MAX_MATCH] != x)
        return {0, f.free_node};
    int held = c; /* the leaf in the tree; those after it wait to be settled */
    int cur = c;  /* the last step made; step cur + 1 is in the run */
    for (;;) {
        if (f.slid && link[cur + 1].parent != 0) {
            /* its deletion finds its leaf: the tree as the steps so far leave it */
            run_settle(f, held, cur);
            held = cur;
            f.cur_pos = cur + 1;
            delete_leaf(f);
        }
        /* steps cur + 1 .. end: the later ones' deletions find nothing */
        int end = cur + 1;
        while (end < stop && text[end + SQ_MAX_MATCH] == x && !(f.slid && link[end + 1].parent != 0))
            end++;
        const int p = link[held].parent;
        const bool deep = p < DICT && f.node[p].level == SQ_MAX_MATCH - 1;
        const int q = deep ? link[p].parent : p;
        for (int i = cur + 1; i <= end; i++)
            refresh_pending(f, q, i);
        if (deep)
            f.node[p].pos = uint16_t(end);
        cur = end;
        if (cur == stop || text[cur + SQ_MAX_MATCH] != x)
            break;
    }
    run_settle(f, held, cur);
    return {cur - c, f.free_node};
}

/* F after the advances that run_steps made. */
HOT void run_done(Finder &f, RunEnd e)
{
    f.cur_pos += e.steps;
    f.lookahead -= e.steps;
    f.match_pos += e.steps;
    f.free_node = e.free_node;
}

HOT void advance(SqState &s, Finder &f)
{
    f.lookahead--;
    if (++f.cur_pos == 2 * DICT) {
        /* slide: positions stored in the tree now denote the bytes 8192 lower */
        std::memmove(f.text, f.text + DICT, DICT + SQ_MAX_MATCH);
        f.lookahead += read_input(s, f.text + DICT + SQ_MAX_MATCH, DICT);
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
   the state, which would be reloaded after each of them. */
HOT void put_symbol(SqState &s, int c, unsigned p)
{
    if (sq_put_hook)
        sq_put_hook(c, int(p));
    int bit = s.flag_bit >> 1;
    int fill = s.block_fill;
    if (bit == 0) {
        bit = 0x80;
        if (fill >= SQ_BLOCK_BYTES - SQ_BLOCK_SLACK) {
            s.flag_bit = bit;
            write_block(s);
            if (s.give_up)
                return;
            fill = 0;
        }
        s.flag_at = fill;
        s.block_buf[fill++] = 0;
    }
    uint8_t *const buf = s.block_buf;
    uint16_t *const lf = s.litlen_freq;
    buf[fill++] = uint8_t(c);
    lf[c]++;
    if (c >= 256) {
        uint16_t *const pf = s.pos_freq;
        const int at = s.flag_at;
        buf[at] = uint8_t(buf[at] | bit);
        buf[fill++] = uint8_t(p >> 8);
        buf[fill++] = uint8_t(p);
        pf[bit_length(p)]++;
    }
    s.block_fill = fill;
    s.flag_bit = bit;
}

/* Compress S's input into its stream; the working buffers and arrays are there. */
void compress(SqState &s)
{
    Finder f = finder_of(s);
    /* the bytes past the input take part in comparisons of the last strings:
       cleared, they make the choice among equal matches depend on the input only */
    std::memset(f.text, 0, TEXT_BYTES);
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
    f.link[0] = Link{0, 0, 0};
    f.slid = false;
    std::memset(f.head, 0, (BUCKETS + ROOT_SLOTS) * sizeof(uint16_t));

    s.block_buf[0] = 0;
    std::memset(s.litlen_freq, 0, SQ_NODES * sizeof(uint16_t));
    std::memset(s.pos_freq, 0, SQ_POS_FREQ * sizeof(uint16_t));
    s.block_fill = 0;
    s.flag_bit = 0;
    put_start(s);

    f.lookahead = read_input(s, f.text + DICT, FIRST_READ);
    f.match_len = 0;
    f.match_pos = 0;
    f.cur_pos = DICT;
    f.ended = false;
    insert(f);
    cut_match(f);
    while (f.lookahead > 0 && !s.give_up) {
        int last_len = f.match_len;
        int last_pos = f.match_pos;
        advance(s, f);
        cut_match(f);
        if (f.match_len > last_len || last_len < SQ_MIN_MATCH) {
            put_symbol(s, f.text[f.cur_pos - 1], 0);
        } else {
            put_symbol(s, last_len + 253, unsigned(f.cur_pos - last_pos - 2) & (DICT - 1));
            int left = last_len - 1;
            if (last_len == SQ_MAX_MATCH) {
                /* in a run of one byte, the finder goes through it at once */
                RunEnd e = run_steps(f, left);
                run_done(f, e);
                left -= e.steps;
            }
            for (; left > 0; left--)
                advance(s, f);
            cut_match(f);
        }
    }
    if (!s.give_up) {
        write_block(s);
        finish_stream(s);
    }
}

/* Compress LENGTH bytes of SOURCE into DESTINATION with S's buffers in place.
   Returns sq_encode's result. */
int encode(SqState &s, const uint8_t *source, uint8_t *destination, int length)
{
    uint32_t limit = uint32_t(length) * 9 / 10;
    s.in_ptr = source;
    s.input_left = length;
    s.input_count = 0;
    s.packed_count = 0;
    s.give_up = false;
    s.out_buf = destination;
    compress(s);
    s.out_buf = nullptr;
    return !s.give_up && s.packed_count <= limit ? s.packed_count : -1;
}

/* 1 for a LENGTH that sq_encode packs: 1..32767 bytes. */
constexpr bool packable(int length) { return length > 0 && length <= 32767; }

/* A getter that obtains nothing: a counted allocation (h_fault_hit) that fails
   when HXI_FAULT says so, else a pointer that is never used. */
void *fault_probe(size_t)
{
    static char none;
    return h_fault_hit(HF_MALLOC) ? nullptr : &none;
}

} // namespace

bool work_take(SqState &s, void *(*get)(size_t))
{
    bool ok = true;
    s.block_buf = sq_take<uint8_t>(get, SQ_BLOCK_BYTES, ok);
    s.litlen_freq = sq_take<uint16_t>(get, SQ_NODES, ok);
    s.litlen_code = sq_take<uint16_t>(get, SQ_LITLEN_CODES, ok);
    s.pos_freq = sq_take<uint16_t>(get, SQ_POS_FREQ, ok);
    s.aux_code = sq_take<uint16_t>(get, SQ_CLEN_CODES, ok);
    s.clen_freq = sq_take<uint16_t>(get, SQ_CLEN_FREQ, ok);
    return ok;
}

bool finder_take(SqState &s, void *(*get)(size_t))
{
    bool ok = true;
    s.mf_text = sq_take<uint8_t>(get, TEXT_BYTES, ok);
    s.mf_node = sq_take<Node>(get, ROOTS, ok);
    s.mf_word = sq_take<uint16_t>(get, WORD_BYTES / sizeof(uint16_t), ok);
    return ok;
}

void work_release(SqState &s)
{
    h_free(s.block_buf);
    h_free(s.litlen_freq);
    h_free(s.litlen_code);
    h_free(s.pos_freq);
    h_free(s.aux_code);
    h_free(s.clen_freq);
    s.block_buf = nullptr;
    s.litlen_freq = s.litlen_code = s.pos_freq = s.aux_code = s.clen_freq = nullptr;
}

void finder_release(SqState &s)
{
    h_free(s.mf_text);
    h_free(s.mf_node);
    h_free(s.mf_word);
    s.mf_text = nullptr;
    s.mf_node = nullptr;
    s.mf_word = nullptr;
}

int sq_encode(const uint8_t *source, uint8_t *destination, int length)
{
    if (!packable(length))
        return -1;
    SqState &s = sq_default;
    int result = -1;
    if (work_take(s, h_malloc)) {
        if (!finder_take(s, h_malloc)) {
            finder_release(s);
            work_release(s);
            return sq_fail(s, SQ_SAY_NOMEM);
        }
        result = encode(s, source, destination, length);
        finder_release(s);
    }
    work_release(s);
    return result;
}

int sq_encode_in(SqState *s, const uint8_t *source, uint8_t *destination, int length)
{
    if (!packable(length))
        return -1;
    int fault = s->planned_fault;
    s->planned_fault = 0;
    if (fault == 1)
        return -1;
    if (fault == 2)
        return sq_fail(*s, SQ_SAY_NOMEM);
    return encode(*s, source, destination, length);
}

void sq_faults(SqState *s, int length)
{
    s->planned_fault = 0;
    if (!packable(length))
        return;
    /* work_take and finder_take themselves, with a getter that only counts, ask
       for the buffers as sq_encode would; what they store is thrown away */
    SqState probe{};
    if (!work_take(probe, fault_probe))
        s->planned_fault = 1;
    else if (!finder_take(probe, fault_probe))
        s->planned_fault = 2;
}
