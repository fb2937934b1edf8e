/* names.cpp -- names and paths on their way to the host: DOS path texts joined, host names kept apart
 *
 * The names that one directory of an image (or one archive) puts into one host
 * directory are kept apart.  Names are compared in their host form (h_host_name), the bytes the system
 * will see: in a UTF-8 locale the bytes that no CP932 character accounts for
 * all become '_', so 80.TXT, A0.TXT and FD.TXT would be one file.  A set holds
 * the host forms claimed so far in a hash table of its own; a name already
 * claimed gets "~N" before its extension, N the least from 2 up that no claim
 * holds.  The decision depends on the names and their order alone, never on
 * what the host directory holds, so every run names the same files alike.
 */
#include <cstdio>
#include <cstring>
#include "console/console.h"
#include "console/names.h"
#include "host/host.h"

int drive_root(const char *p)
{
    size_t n = std::strlen(p);
    if (n < 2 || p[1] != ':')
        return 0;
    return n == 2 || (n == 3 && h_is_sep(p, 2));
}

int bind_path(const char *dir, const char *name, char *result, size_t cap)
{
    size_t dl = std::strlen(dir), nl = std::strlen(name);
    int dir_sep = dl > 0 && h_ends_sep(dir), name_sep = nl > 0 && h_is_sep(name, 0);
    const char *add = "";
    if (dl == 0 || (dl == 2 && dir[1] == ':')) {
        /* NAME alone, or straight after a bare drive */
    } else if (dir_sep && name_sep) {
        name++, nl--;
    } else if (!dir_sep && !name_sep) {
        add = "\\";
    }
    size_t al = std::strlen(add);
    if (dl + al + nl + 1 > cap) {
        if (cap)
            result[0] = 0;
        return -1;
    }
    std::memmove(result, dir, dl);
    std::memcpy(result + dl, add, al);
    std::memcpy(result + dl + al, name, nl + 1);
    return 0;
}

/* ---- host names kept apart ---- */

namespace {

constexpr size_t KEY_MAX = 64; /* a host form: 18 CP932 bytes, at most 3 bytes each in UTF-8 */
static_assert(UNIQ_SHOWN_MAX >= KEY_MAX);

struct uniq_key {
    char host[KEY_MAX];
    uint32_t count; /* times added (uniq_add) */
    uint32_t next;  /* the suffix to try first for a name claimed again */
};

} // namespace

struct uniq_set {
    uniq_key *keys;
    uint32_t *slots; /* index + 1 into keys; 0: free */
    uint32_t nkeys, room, mask;
    uint8_t *mark; /* a byte per name for the caller (uniq_mark) */
};

static void set_free(uniq_set *s)
{
    h_free(s->keys);
    h_free(s->slots);
    h_free(s->mark);
    *s = uniq_set{};
}

/* S made an empty set with room for N names (uniq_renew). */
static uniq_set *set_make(uniq_set *s, uint32_t n)
{
    uint32_t cap = 4;
    while (cap < 2 * (n + 1))
        cap *= 2;
    s->keys = static_cast<uniq_key *>(h_malloc((n + 1) * sizeof *s->keys));
    s->slots = static_cast<uint32_t *>(h_malloc(cap * sizeof *s->slots));
    s->mark = static_cast<uint8_t *>(h_malloc(n + 1));
    if (!s->keys || !s->slots || !s->mark) {
        set_free(s);
        return nullptr;
    }
    s->room = n + 1;
    s->mask = cap - 1;
    uniq_clear(s);
    std::memset(s->mark, 0, n + 1);
    return s;
}

uniq_set *uniq_renew(uniq_set **slot, uint32_t n)
{
    if (*slot)
        set_free(*slot);
    else if ((*slot = static_cast<uniq_set *>(h_malloc_nofault(sizeof(uniq_set)))) == nullptr)
        return nullptr;
    **slot = uniq_set{};
    return set_make(*slot, n);
}

void uniq_free(uniq_set *s)
{
    if (!s)
        return;
    set_free(s);
    h_free(s);
}

void uniq_clear(uniq_set *s)
{
    s->nkeys = 0;
    std::memset(s->slots, 0, (s->mask + 1) * sizeof *s->slots);
}

uint8_t *uniq_mark(uniq_set *s) { return s->mark; }

static uint32_t hash_of(const char *p)
{
    uint32_t h = 2166136261u;
    for (; *p; ++p)
        h = (h ^ static_cast<uint8_t>(*p)) * 16777619u;
    return h;
}

/* Room for twice the names S holds now (an archive walk may find more members
   than its count said); its marks stay as they were begun.  0, or -1 when the
   memory cannot be had (S unchanged). */
static int grow(uniq_set *s)
{
    uint32_t room = s->room * 2, cap = (s->mask + 1) * 2;
    if (room <= s->room || cap <= s->mask + 1)
        return -1;
    uniq_key *keys = static_cast<uniq_key *>(h_malloc(room * sizeof *keys));
    uint32_t *slots = static_cast<uint32_t *>(h_malloc(cap * sizeof *slots));
    if (!keys || !slots) {
        h_free(keys);
        h_free(slots);
        return -1;
    }
    std::memcpy(keys, s->keys, s->nkeys * sizeof *keys);
    std::memset(slots, 0, cap * sizeof *slots);
    for (uint32_t k = 0; k < s->nkeys; k++) {
        uint32_t i = hash_of(keys[k].host) & (cap - 1);
        while (slots[i])
            i = (i + 1) & (cap - 1);
        slots[i] = k + 1;
    }
    h_free(s->keys);
    h_free(s->slots);
    s->keys = keys;
    s->slots = slots;
    s->room = room;
    s->mask = cap - 1;
    return 0;
}

/* The key of host form HOST: its entry, made when ADD and it is new (the set
   grown when it is full; nullptr when it cannot be), or nullptr when it is
   not there. */
static uniq_key *find(uniq_set *s, const char *host, bool add)
{
    for (uint32_t i = hash_of(host) & s->mask;; i = (i + 1) & s->mask) {
        uint32_t k = s->slots[i];
        if (k == 0) {
            if (!add)
                return nullptr;
            if (s->nkeys == s->room) {
                if (grow(s) < 0)
                    return nullptr;
                return find(s, host, true);
            }
            uniq_key *e = &s->keys[s->nkeys++];
            std::strcpy(e->host, host);
            e->count = 0;
            e->next = 2;
            s->slots[i] = s->nkeys;
            return e;
        }
        if (std::strcmp(s->keys[k - 1].host, host) == 0)
            return &s->keys[k - 1];
    }
}

/* NAME's host form into HOST (KEY_MAX bytes); 0, or -1 when it has none. */
static int host_key(const char *name, char *host) { return h_host_name(name, host, KEY_MAX) == 0 && host[0] ? 0 : -1; }

uint32_t uniq_add(uniq_set *s, const char *name)
{
    char host[KEY_MAX];
    uniq_key *e = host_key(name, host) == 0 ? find(s, host, true) : nullptr;
    return e ? ++e->count : 0;
}

uint32_t uniq_count(uniq_set *s, const char *name)
{
    char host[KEY_MAX];
    uniq_key *e = host_key(name, host) == 0 ? find(s, host, false) : nullptr;
    return e ? e->count : 0;
}

/* BASE, "~N" when N is not 0, and ".EXT" when EXT is not empty, into OUT (CAP bytes). */
static int compose(const char *base, uint32_t n, const char *ext, char *out, size_t cap)
{
    char suffix[16] = "";
    if (n)
        std::snprintf(suffix, sizeof suffix, "~%u", n);
    int len = std::snprintf(out, cap, "%s%s%s%s", base, suffix, ext[0] ? "." : "", ext);
    return len >= 0 && static_cast<size_t>(len) < cap ? 0 : -1;
}

int uniq_claim(uniq_set *s, const char *base, const char *ext, char *out, size_t cap)
{
    char host[KEY_MAX];
    if (compose(base, 0, ext, out, cap) < 0 || host_key(out, host) < 0)
        return -1;
    uniq_key *e = find(s, host, false);
    if (!e)
        return find(s, host, true) ? 0 : -1;
    /* claimed before: the least free suffix, from where the last one of this
       name stopped (so a run of equal names costs no search each) */
    for (uint32_t n = e->next; n != 0; ++n) {
        if (compose(base, n, ext, out, cap) < 0 || host_key(out, host) < 0)
            return -1;
        if (!find(s, host, false)) {
            e->next = n + 1;
            return find(s, host, true) ? 1 : -1;
        }
    }
    return -1;
}

void uniq_shown(const char *name, char *shown)
{
    char host[KEY_MAX];
    if (h_host_name(name, host, sizeof host) < 0 || h_in_text(host, shown, UNIQ_SHOWN_MAX) < 0)
        std::snprintf(shown, UNIQ_SHOWN_MAX, "%s", name);
    show_safe(shown, std::strlen(shown));
}

void uniq_renamed(const char *name)
{
    char shown[UNIQ_SHOWN_MAX];
    uniq_shown(name, shown);
    error(1, ERR_RENAM, shown);
}
