/* member.cpp -- members in and out: command A (hxa_add, hxi_add), hxi_extract for K
 *
 * An archive is consistent after every member: the member's bytes are synced,
 * then the header with the raised count is written and synced (hxa_commit), so
 * an archive cut short anywhere holds a count that covers exactly the complete
 * members.  What lies behind them is overwritten by the next append.  What
 * they show goes through the sink of their ArcOpts; their errors are returned.
 */
#include <cstdio>
#include <cstring>
#include "archive/arcint.h"
#include "console/console.h"
#include "console/names.h"
#include "disk/disk.h"
#include "host/host.h"
#include "volume/volume.h"

void set_stamp(uint8_t *stamp)
{
    uint16_t t, d;
    h_now(&t, &d);
    dos_stamp(t, d, stamp);
}

/* ---- command A ------------------------------------------------------------------------ */

/* A VE_NOTE of O: MSG with ARG on standard error, no data error. */
static void note(ArcOpts *o, const char *msg, const char *arg)
{
    VolEvent ev{VE_NOTE, -1, nullptr, msg, arg, nullptr, 0};
    o->report(o->ctx, &ev);
}

/* hxi_add's failure MSG with ARG, the volume VFD and the buffer BUF released; -1. */
static int add_fail(ArcOpts *o, int vfd, uint8_t *buf, const char *msg, const char *arg)
{
    if (vfd >= 0)
        h_close(vfd);
    h_free(buf);
    return msg ? arc_fail(o, msg, arg) : -1;
}

int hxi_add(ArcOpts *o, Hxa *a, const ArchiveHeader *h, const char *name, MemberHeader *m)
{
    char path[H_PATH_MAX];
    if (name_ext(name, ".HXI", path) < 0)
        return arc_toolong(o, name);
    char line[H_PATH_MAX + 16];
    std::snprintf(line, sizeof line, "File : %s\n", path);
    VolEvent said{VE_TEXT, -1, line, nullptr, nullptr, nullptr, 0};
    o->report(o->ctx, &said);
    h_find f;
    if (h_findfirst(path, 0xFF, &f) != 0)
        return arc_fail(o, ERR_HXMCH, path);
    h_findclose(&f);
    int vfd = vol_open(path);
    if (vfd < 0)
        return arc_fail(o, ERR_HXOPN, path);
    long len = h_seek(vfd, 0, 2);
    if (len < 0 || h_seek(vfd, 0, 0) != 0)
        return add_fail(o, vfd, nullptr, ERR_FLINP, path);
    /* a member too short for its volume header and track table would make every
       later walk refuse the archive */
    if (len < MEM_MIN)
        return add_fail(o, vfd, nullptr, ERR_VOLFL, path);
    if (hxa_room(o, a, h, a->at, len) < 0)
        return add_fail(o, vfd, nullptr, nullptr, nullptr);

    std::memset(m, 0, sizeof *m);
    m->status = ' ';
    const char *base = h_last_part(path);
    const char *ext = h_ext(base);
    size_t blen = ext ? static_cast<size_t>(ext - base) : std::strlen(base);
    mem_fill(m->name, base, blen);
    if (blen > static_cast<size_t>(MEM_NAME)) {
        char cut[MEM_NAME + 1];
        mem_text(m, cut);
        note(o, ERR_MEMCT, shown(cut, cut, MEM_NAME));
    }
    uint16_t t, d; /* not through pointers into the packed header */
    if (h_getftime(vfd, &t, &d) < 0)
        return add_fail(o, vfd, nullptr, ERR_FLINP, path);
    m->time = t;
    m->date = d;
    m->size = static_cast<int32_t>(len);
    mem_seal(m);

    uint8_t *buf = static_cast<uint8_t *>(h_malloc(COPY_BUF));
    if (!buf)
        return add_fail(o, vfd, nullptr, MSG_NOMEM, nullptr);
    if (hxa_put(o, a, m, sizeof *m) < 0)
        return add_fail(o, vfd, buf, nullptr, nullptr);
    long left = len;
    while (left > 0) {
        long n = h_read(vfd, buf, static_cast<size_t>(left < COPY_BUF ? left : COPY_BUF));
        if (n <= 0)
            break;
        if (hxa_put(o, a, buf, static_cast<size_t>(n)) < 0)
            return add_fail(o, vfd, buf, nullptr, nullptr);
        left -= n;
    }
    /* it shrank or a read failed: the count is not raised for a member cut short */
    if (left > 0)
        return add_fail(o, vfd, buf, ERR_FLINP, path);
    h_close(vfd);
    h_free(buf);
    return 0;
}

/* The names of the members of archive A of header H, those it held and those
   added so far. */
struct Names {
    char (*name)[MEM_NAME];
    int n;
};

/* Take into NS the names of the members archive A of header H holds, read from
   their headers (which hxa_creat has judged), with room for MORE names after
   them.  A's position and its file position stay where they were.  0, or -1
   with O->err (MSG_NOMEM, a walk's refusal, ERR_FLINP with A's name). */
static int held_names(ArcOpts *o, Hxa *a, const ArchiveHeader *h, int more, Names *ns)
{
    int32_t at = a->at;
    ns->name = static_cast<char(*)[MEM_NAME]>(h_malloc(static_cast<size_t>(h->count + more) * MEM_NAME + 1));
    if (!ns->name)
        return arc_fail(o, MSG_NOMEM, nullptr);
    MemberHeader m;
    ns->n = 0;
    a->at = static_cast<int32_t>(sizeof *h);
    int r = 1;
    for (int left = h->count; left > 0 && (r = rd_hxihd(o, a, &m)) > 0; --left, a->at += m.size)
        std::memcpy(ns->name[ns->n++], m.name, MEM_NAME);
    a->at = at;
    if (r < 0)
        return -1;
    if (h_seek(a->fd, a->at, 0) < 0)
        return arc_fail(o, ERR_FLINP, a->name);
    return 0;
}

/* ERR_MEMDP (a VE_NOTE of O) when one of the names of NS is M's name already;
   M's name joins them. */
static void name_again(ArcOpts *o, const MemberHeader *m, Names *ns)
{
    for (int k = 0; k < ns->n; ++k)
        if (std::memcmp(ns->name[k], m->name, MEM_NAME) == 0) {
            char shown_name[MEM_NAME + 1];
            mem_text(m, shown_name);
            note(o, ERR_MEMDP, shown(shown_name, shown_name, MEM_NAME));
            break;
        }
    std::memcpy(ns->name[ns->n++], m->name, MEM_NAME);
}

/* The members of O's masks added to the open archive A of header H, then the end marker. */
static int add_all(ArcOpts *o, Hxa *a, ArchiveHeader *h, Names *ns)
{
    /* the archive added to itself: refused before a member is written */
    for (const pat_entry *e = o->masks; e; e = e->link) {
        char path[H_PATH_MAX];
        if (name_ext(e->text, ".HXI", path) < 0)
            return arc_toolong(o, e->text);
        if (h_in_use(path, -1, a->fd) == 2)
            return arc_fail(o, ERR_INUSE, path);
    }
    int adds = 0;
    for (const pat_entry *e = o->masks; e; e = e->link)
        ++adds;
    if (held_names(o, a, h, adds, ns) < 0)
        return -1;
    for (const pat_entry *e = o->masks; e; e = e->link) {
        MemberHeader m;
        if (hxi_add(o, a, h, e->text, &m) < 0)
            return -1;
        name_again(o, &m, ns);
        ++h->count;
        if (hxa_commit(o, a, h) < 0)
            return -1;
        a->at += static_cast<int32_t>(sizeof m) + m.size;
        if (h_seek(a->fd, a->at, 0) < 0)
            return arc_fail(o, ERR_FLOUT, a->name);
    }
    if (h_seek(a->fd, a->at, 0) < 0)
        return arc_fail(o, ERR_FLOUT, a->name);
    if (hxa_put(o, a, &END_MARK, sizeof END_MARK) < 0)
        return -1;
    return hxa_commit(o, a, h);
}

int hxa_add(ArcOpts *o, const char *name)
{
    Hxa a = hxa_none();
    ArchiveHeader h;
    if (hxa_creat(o, &a, name, &h, o->labels) < 0)
        return -1;
    Names ns{nullptr, 0};
    int r = add_all(o, &a, &h, &ns);
    hxa_close(&a);
    h_free(ns.name);
    return r;
}

/* ---- extracting (command K) -------------------------------------------------------------- */

/* A VE_DATA of O: MSG with ARG, a data error; -1 (the member skipped). */
static int skip(ArcOpts *o, const char *msg, const char *arg)
{
    VolEvent ev{VE_DATA, -1, nullptr, msg, arg, nullptr, 0};
    o->report(o->ctx, &ev);
    return -1;
}

int hxi_extract(ArcOpts *o, Hxa *a, const MemberHeader *m, const char *dir, int dirfd, const char *as)
{
    /* a member name is data: it must not lead out of the output directory */
    if (!mem_name_ok(o, m))
        return -1;
    char name[MEM_NAME + 1];
    mem_text(m, name);
    char file[MEM_FILE_MAX], path[H_PATH_MAX];
    std::snprintf(file, sizeof file, "%s", as ? as : name);
    if (!as)
        std::strcat(file, ".HXI");
    if (bind_path(dir, file, path, sizeof path) < 0) {
        arc_toolong(o, dir);
        return -2;
    }
    h_entry e;
    if (dirfd < 0 || h_lookup_at(dirfd, file, &e, 1) < 0)
        return skip(o, ERR_HXOPN, path);
    if (h_in_use_at(dirfd, &e, a->fd) == 2)
        return skip(o, ERR_INUSE, path);
    if (e.found && (e.attr & 0x10)) {
        /* a directory in the way is no file to replace */
        return skip(o, ERR_HXOPN, path);
    }
    if (e.found) {
        VolEvent ask{VE_ASK, -1, nullptr, ERR_HXOVW, path, nullptr, 0};
        if (!o->report(o->ctx, &ask))
            return -1;
    }
    h_out out_file;
    int out = h_out_creat_at(dirfd, &e, &out_file);
    if (out < 0)
        return skip(o, ERR_HXOPN, path);
    uint8_t *buf = static_cast<uint8_t *>(h_malloc(COPY_BUF));
    int copied = buf ? hxa_copy(o, a, out, m->size, buf, path) : -2;
    h_free(buf);
    if (!buf)
        arc_fail(o, MSG_NOMEM, nullptr);
    if (copied < 0) {
        /* a volume cut short is of no use: it goes, the member is skipped */
        h_close(out);
        h_out_drop(&out_file);
        return copied == -1 ? skip(o, ERR_FLINP, a->name) : -2;
    }
    h_setftime(out, m->time, m->date);
    if (h_commit(out) < 0) {
        h_close(out);
        h_out_drop(&out_file);
        arc_fail(o, ERR_FLOUT, path);
        return -2;
    }
    /* kept before the close (see h_out_keep); the bytes are on the disk before
       the name, so a crash leaves under it the file that stood there or this
       complete one; the directory is synced once, after the last member */
    int kept = h_out_keep(&out_file, 0);
    h_close(out);
    if (kept < 0) {
        arc_fail(o, ERR_FLOUT, path);
        return -2;
    }
    return 0;
}
