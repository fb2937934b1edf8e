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

/* O->err = MSG with NAME; -1. */
static int reseq_err(ArcOpts *o, const char *msg, const char *name)
{
    o->err.msg = msg;
    std::snprintf(o->err.arg, sizeof o->err.arg, "%s", name ? name : "");
    return -1;
}

/* Copy the members of TAB (N of them) that O's masks name from SFD (named
   SNAME) into the archive TARGET, made once one of them names a member; *TFD
   its handle.  0, or -1 with O->err. */
static int copy_named(ArcOpts *o, int sfd, const char *sname, const ArchiveHeader &src, const mem_entry *tab, int n,
                      const char *target, uint8_t *buf, int *tfd)
{
    ArchiveHeader dst;
    MemberHeader mh;
    /* names given, none of them a member's: there is nothing to copy, and no
       target is made or touched */
    int any = o->masks == nullptr;
    for (const pat_entry *e = o->masks; e && !any; e = e->link)
        any = find_member(tab, n, e->text) != nullptr;
    if (any) {
        *tfd = hxa_creat(target, &dst, 0);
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
        hxa_room(&dst, voffset, m->size);
        if (h_seek(sfd, m->pos, 0) < 0)
            return reseq_err(o, ERR_FLINP, sname);
        if (mem_copy(sfd, *tfd, static_cast<long>(sizeof mh) + m->size, buf, nullptr) < 0)
            return reseq_err(o, ERR_FLINP, sname); /* before the target counts the member */
        ++dst.count;
        hxa_commit(*tfd, &dst);
        voffset += static_cast<int32_t>(sizeof mh) + m->size;
        if (h_seek(*tfd, voffset, 0) < 0)
            return reseq_err(o, ERR_FLOUT, hxa_name);
    }
    if (*tfd >= 0) {
        hxi_write(*tfd, &END_MARK, sizeof END_MARK, nullptr);
        if (h_commit(*tfd) < 0)
            return reseq_err(o, ERR_FLOUT, hxa_name);
    }
    return 0;
}

int hxa_reseq(ArcOpts *o, const char *source, const char *target)
{
    ArchiveHeader src;
    MemberHeader mh;
    int sfd = hxa_open_in(o, source, &src, 0);
    if (sfd < 0)
        return -1;
    char sname[H_PATH_MAX];
    std::memcpy(sname, hxa_name, sizeof sname);

    size_t slots = src.count > 0 ? static_cast<size_t>(src.count) : 1;
    mem_entry *tab = static_cast<mem_entry *>(h_malloc(slots * sizeof *tab));
    uint8_t *buf = static_cast<uint8_t *>(h_malloc(COPY_BUF));
    int r = -1, tfd = -1;
    if (!tab || !buf) {
        reseq_err(o, ERR_MEMRY, nullptr);
    } else {
        int n = 0;
        for (int left = src.count; mem_next(sfd, &mh, &left); voffset += mh.size) {
            std::memcpy(tab[n].name, mh.name, MEM_NAME);
            tab[n].pos = voffset - static_cast<int32_t>(sizeof mh);
            tab[n].size = mh.size;
            ++n;
        }
        r = copy_named(o, sfd, sname, src, tab, n, target, buf, &tfd);
    }
    if (tfd >= 0)
        h_close(tfd);
    h_close(sfd);
    h_free(tab);
    h_free(buf);
    return r;
}
