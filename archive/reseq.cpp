/* reseq.cpp -- command S: chosen members copied, header and image unchanged, into another archive
 *
 * The member table of the source is built in one pass before the target is
 * touched, and every byte copied lies before the target's insertion point, so the
 * target may be the source itself: the copies are then appended behind what is read.
 */
#include <cstdio>
#include <cstring>
#include "archive/arcint.h"
#include "console/console.h"
#include "host/host.h"
#include "volume/volume.h"

namespace {

struct mem_entry {
    char name[MEM_NAME];
    int32_t pos;  /* of its MemberHeader in the source */
    int32_t size; /* of its image */
};

/* The first of the N members of TAB named by the word TEXT (its first eight
   bytes, upper-cased, compared exactly), or nullptr. */
const mem_entry *find_member(const mem_entry *tab, int n, const char *text)
{
    char name[MEM_NAME];
    mem_fill(name, text, std::strlen(text));
    for (int k = 0; k < n; ++k)
        if (std::memcmp(tab[k].name, name, MEM_NAME) == 0)
            return &tab[k];
    return nullptr;
}

} // namespace

/* *TAB of *SLOTS entries, full, made twice as large; 0, or -1 (no memory, *TAB as it was). */
static int grow(mem_entry **tab, size_t *slots)
{
    mem_entry *more = static_cast<mem_entry *>(h_malloc(*slots * 2 * sizeof *more));
    if (!more)
        return -1;
    std::memcpy(more, *tab, *slots * sizeof *more);
    h_free(*tab);
    *tab = more;
    *slots *= 2;
    return 0;
}

/* Copy the members of TAB (N of them) that O's masks name from SFD (named
   SNAME) into the archive TARGET, made once one of them names a member, as
   T.  0, or -1 with O->err. */
static int copy_named(ArcOpts *o, int sfd, const char *sname, const ArchiveHeader &src, const mem_entry *tab, int n,
                      const char *target, uint8_t *buf, Hxa *t)
{
    ArchiveHeader dst;
    MemberHeader mh;
    /* names given, none of them a member's: there is nothing to copy, and no
       target is made or touched */
    int any = o->masks == nullptr;
    for (const pat_entry *e = o->masks; e && !any; e = e->link)
        any = find_member(tab, n, e->text) != nullptr;
    if (any) {
        if (hxa_creat(o, t, target, &dst, 0) < 0)
            return -1;
        if (dst.count == 0)
            std::memcpy(dst.labels, src.labels, sizeof dst.labels);
    }

    for (const pat_entry *e = o->masks; e; e = e->link) {
        char name[MEM_NAME];
        mem_fill(name, e->text, std::strlen(e->text));
        char line[32];
        std::snprintf(line, sizeof line, "File : %-8.8s\n", name);
        VolEvent said{VE_TEXT, -1, line, nullptr, nullptr, nullptr, 0};
        o->report(o->ctx, &said);
        const mem_entry *m = find_member(tab, n, e->text);
        if (!m) {
            VolEvent data{VE_DATA, -1, nullptr, ERR_HXMCH, e->text, nullptr, 0};
            o->report(o->ctx, &data);
            continue;
        }
        if (hxa_room(o, t, &dst, t->at, m->size) < 0)
            return -1;
        if (h_seek(sfd, m->pos, 0) < 0)
            return arc_fail(o, ERR_FLINP, sname);
        int copied = mem_copy(o, sfd, t->fd, static_cast<long>(sizeof mh) + m->size, buf, nullptr);
        if (copied == -1)
            return arc_fail(o, ERR_FLINP, sname); /* before the target counts the member */
        if (copied < 0)
            return -1;
        ++dst.count;
        if (hxa_commit(o, t, &dst) < 0)
            return -1;
        t->at += static_cast<int32_t>(sizeof mh) + m->size;
        if (h_seek(t->fd, t->at, 0) < 0)
            return arc_fail(o, ERR_FLOUT, t->name);
    }
    if (t->fd >= 0) {
        if (hxa_put(o, t, &END_MARK, sizeof END_MARK) < 0)
            return -1;
        if (h_commit(t->fd) < 0)
            return arc_fail(o, ERR_FLOUT, t->name);
    }
    return 0;
}

int hxa_reseq(ArcOpts *o, const char *source, const char *target)
{
    ArchiveHeader src;
    MemberHeader mh;
    Hxa s = hxa_none(), t = hxa_none();
    int sfd = hxa_open(o, &s, source, &src, 0);
    if (sfd < 0)
        return -1;

    size_t slots = src.count > 0 ? static_cast<size_t>(src.count) : 1;
    mem_entry *tab = static_cast<mem_entry *>(h_malloc(slots * sizeof *tab));
    uint8_t *buf = static_cast<uint8_t *>(h_malloc(COPY_BUF));
    int r = -1;
    if (!tab || !buf) {
        arc_fail(o, ERR_MEMRY, nullptr);
    } else {
        int n = 0, step;
        for (int left = src.count; (step = mem_next(o, &s, &mh, &left)) > 0; s.at += mh.size) {
            /* complete members past the count are members too */
            if (static_cast<size_t>(n) == slots && grow(&tab, &slots) < 0) {
                step = arc_fail(o, ERR_MEMRY, nullptr);
                break;
            }
            std::memcpy(tab[n].name, mh.name, MEM_NAME);
            tab[n].pos = s.at - static_cast<int32_t>(sizeof mh);
            tab[n].size = mh.size;
            ++n;
        }
        if (step == 0)
            r = copy_named(o, sfd, s.name, src, tab, n, target, buf, &t);
    }
    hxa_close(&t);
    hxa_close(&s);
    h_free(tab);
    h_free(buf);
    return r;
}
