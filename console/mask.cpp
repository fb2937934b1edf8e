/* mask.cpp -- the list of file masks: registration, 8.3 expansion, wildcard comparison */
#include "console/console.h"

#include <atomic>
#include <cstddef>
#include <cstring>

/* The root entry comes first in every walk: 11 zero bytes match no name until
   the start-up fills them with '?' for a command line without masks. */
pat_entry pat_root = {nullptr, {0}, 0, {0}, 0};
pat_entry *&PAT_Root = pat_root.link;
static pat_entry *nxt = &pat_root; /* registration: the last entry */

constexpr size_t MASK_LEN = 11; /* 8 name positions and 3 extension positions */
static_assert(sizeof(pat_entry::mask) == MASK_LEN);
static_assert(offsetof(pat_entry, end) == offsetof(pat_entry, mask) + MASK_LEN,
              "the mask must read as a text ended by the end byte");

/* The DOS program took its entries from a heap of 16-bit sizes: 16 bytes of
   link and mask, then the word and its zero, at most 65,535 bytes in all.  The
   same bound keeps an endless stream of words (yes | hxi ...) from growing the
   list without end. */
constexpr size_t PAT_HEAP = 65535;
constexpr size_t PAT_HEAD = 16;
static size_t pat_bytes;

void pat_init(void)
{
    pat_bytes = 0;
    PAT_Root = nullptr;
    nxt = &pat_root;
}

void pat_reg(const char *word)
{
    size_t len = strlen(word);
    if (len >= sizeof pat_root.text)
        err_toolong(word);
    pat_bytes += PAT_HEAD + len + 1;
    if (pat_bytes > PAT_HEAP)
        fatal(MSG_NOMEM, nullptr);
    pat_entry *e = (pat_entry *)e_malloc(sizeof(pat_entry));
    e->link = nullptr;
    e->hit = 0;
    memcpy(e->text, word, len + 1);
    exp_mask(word, e->mask);
    e->end = 0;
    nxt->link = e;
    nxt = e;
}

void exp_mask(const char *text, char *out)
{
    memset(out, ' ', MASK_LEN);
    size_t i = 0;
    /* Name part: text position and output position run together. */
    while (i < 8) {
        char c = text[i];
        if (c == 0)
            goto done;
        if (c == '*') {
            for (size_t k = i; k < 8; ++k)
                out[k] = '?';
            while (text[i] && text[i] != '.')
                ++i;
            if (!text[i])
                goto done;
            break;
        }
        if (c == '.') {
            ++i;
            break;
        }
        out[i] = c;
        ++i;
    }
    /* Extension. */
    if (text[i] == '.')
        ++i;
    for (size_t k = 8; k < MASK_LEN; ++k) {
        char c = text[i];
        if (c == 0)
            break;
        if (c == '*') {
            for (; k < MASK_LEN; ++k)
                out[k] = '?';
            break;
        }
        out[k] = c;
        ++i;
    }
done:
    upper(out, (int)MASK_LEN);
}

int wcmpbuf(const char *mask, const char *name, int count)
{
    for (int k = 0; k < count; ++k) {
        unsigned char m = (unsigned char)mask[k], c = (unsigned char)name[k];
        if (m != '?' && m != c)
            return (int)m - (int)c;
    }
    return 0;
}

int pat_sel(const char *name, int count)
{
    /* the masks are the user's, read by operations that may run at once in
       threads of their own: a hit is marked atomically */
    int sel = 0;
    for (pat_entry *p = &pat_root; p; p = p->link)
        if (wcmpbuf(p->mask, name, count) == 0) {
            std::atomic_ref<int>(p->hit).store(1, std::memory_order_relaxed);
            sel = 1;
        }
    return sel;
}

void pat_report(void)
{
    for (const pat_entry *p = PAT_Root; p; p = p->link)
        if (!p->hit)
            error_data(ERR_HXMCH, p->text);
}
