/* hxafile.cpp -- the archive format: opening, creating, walking, committing, limits
 *
 * These are the only routines that know where members stand.  Every walk goes
 * through rd_hxihd, which refuses a member whose size could not hold a volume or
 * reaches past the end of the file or past HXA_MAX, so a walk always moves
 * forward and stays inside the file and inside voffset's 32 bits.  The appending walk of hxa_creat additionally refuses any
 * damage among the members the count covers: a new member placed after a wreck
 * would be lost, and one placed after a damaged header would land inside later
 * members.
 */
#include <cstdio>
#include <cstring>
#include "archive/arcint.h"
#include "console/console.h"
#include "console/names.h"
#include "disk/disk.h"
#include "host/host.h"
#include "volume/volume.h"

ArchiveHeader arc_head;
MemberHeader mem_head;
char hxa_name[H_PATH_MAX];
const MemberHeader END_MARK{};

/* Length of the archive opened last, taken at its opening: a member must end inside it. */
static int64_t hxa_len;

/* ---- names ------------------------------------------------------------------------- */

void name_ext(const char *name, const char *ext, char *out)
{
    size_t n = std::strlen(name);
    size_t e = h_ext(name) ? 0 : std::strlen(ext);
    if (n + e >= static_cast<size_t>(H_PATH_MAX))
        err_toolong(name);
    std::memcpy(out, name, n);
    std::memcpy(out + n, ext, e);
    out[n + e] = 0;
}

void hxa_fname(const char *name, char *out) { name_ext(name, ".HXA", out); }

void mem_fill(char *dst, const char *src, size_t n)
{
    std::memset(dst, ' ', MEM_NAME);
    size_t i = 0;
    while (i < n && i < static_cast<size_t>(MEM_NAME)) {
        if (iskanji(static_cast<unsigned char>(src[i])) && i + 1 < n) {
            if (i + 1 == static_cast<size_t>(MEM_NAME))
                break; /* its trail byte would fall outside: a blank stays */
            dst[i] = src[i];
            dst[i + 1] = src[i + 1];
            i += 2;
        } else {
            dst[i] = src[i];
            ++i;
        }
    }
    upper(dst, MEM_NAME);
}

void mem_text(const MemberHeader *m, char *out)
{
    int n = MEM_NAME;
    while (n > 0 && m->name[n - 1] == ' ')
        --n;
    std::memcpy(out, m->name, static_cast<size_t>(n));
    out[n] = 0;
}

/* 1 when M's name is a safe file name: none of its 8 stored bytes a control
   byte (a zero would cut it into another member's name) and the name as
   mem_text gives it no path. */
static int mem_name_safe(const MemberHeader *m)
{
    bool stored = true;
    for (char c : m->name)
        stored = stored && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
    char name[MEM_NAME + 1];
    mem_text(m, name);
    return stored && h_name_ok(name);
}

static uniq_set *lands;

void mem_lands(int count)
{
    lands = uniq_begin(UNIQ_ARCHIVE, count > 0 ? static_cast<uint32_t>(count) : 0);
    if (!lands)
        fatal(ERR_MEMRY, nullptr);
}

int mem_land(const MemberHeader *m, int tree, char *out)
{
    out[0] = 0;
    if (!mem_name_safe(m))
        return 0; /* reported and skipped where it would land: it claims no name */
    char name[MEM_NAME + 1];
    mem_text(m, name);
    /* the set grows past the count: complete members beyond it are members too */
    int r = uniq_claim(lands, name, tree ? "" : "HXI", out, MEM_FILE_MAX);
    if (r < 0)
        fatal(ERR_MEMRY, nullptr);
    return r == 1;
}

const char *mem_shown(const MemberHeader *m, char *out) { return shown(out, m->name, MEM_NAME); }

int mem_name_ok(const MemberHeader *m)
{
    if (mem_name_safe(m))
        return 1;
    /* the message shows '_' for every byte that cannot be shown, the stored
       bytes after a zero too */
    MemberHeader safe = *m;
    show_safe(safe.name, MEM_NAME);
    char name[MEM_NAME + 1];
    mem_text(&safe, name);
    error_data(ERR_BADNM, name);
    return 0;
}

const char *mem_type(int kind) { return kind < 0 ? "??????????" : FD_NAME[kind]; }

/* ---- the format's operations --------------------------------------------------------- */

int calc_sum(const void *buf, int count)
{
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    unsigned sum = 0;
    for (int i = 0; i < count; ++i)
        sum += p[i];
    return static_cast<int>(sum & 0xFF);
}

void mem_seal(MemberHeader *m) { m->sum = static_cast<uint8_t>(calc_sum(m, MEM_SUMMED)); }

int vol_open(const char *name)
{
    int fd = h_open(name, H_RD);
    if (fd < 0)
        return -1;
    char magic[8];
    if (h_read(fd, magic, sizeof magic) != static_cast<long>(sizeof magic) || std::memcmp(magic, "VOL_FILE", 8) != 0 ||
        h_seek(fd, 0, 0) != 0) {
        h_close(fd);
        return -1;
    }
    return fd;
}

ArcOpts arc_opts(VolReport report, void *ctx)
{
    ArcOpts o{};
    o.report = report;
    o.ctx = ctx;
    return o;
}

/* O->err = MSG with hxa_name, FD closed (when not -1); -1. */
static int arc_err(ArcOpts *o, int fd, const char *msg)
{
    if (fd >= 0)
        h_close(fd);
    o->err.msg = msg;
    std::snprintf(o->err.arg, sizeof o->err.arg, "%s", hxa_name);
    return -1;
}

int hxa_open_in(ArcOpts *o, const char *name, ArchiveHeader *h, int writable)
{
    hxa_fname(name, hxa_name);
    int fd = h_open(hxa_name, writable ? H_RW : H_RD);
    if (fd < 0)
        return arc_err(o, -1, ERR_HXOPN);
    if (writable && h_lock(fd) < 0)
        return arc_err(o, fd, ERR_INUSE);
    if (h_read(fd, h, sizeof *h) != static_cast<long>(sizeof *h))
        return arc_err(o, fd, ERR_FLINP);
    if (std::memcmp(h->magic, "HXA_FILE", 8) != 0)
        return arc_err(o, fd, ERR_VOLFL);
    /* a negative count would make the appending walk place its member over the first */
    if (h->count < 0)
        return arc_err(o, fd, ERR_HXBRK);
    hxa_len = h_seek(fd, 0, 2);
    if (hxa_len < 0 || h_seek(fd, sizeof *h, 0) < 0)
        return arc_err(o, fd, ERR_FLINP);
    voffset = sizeof *h;
    return fd;
}

int hxa_open(const char *name, ArchiveHeader *h, int writable)
{
    ArcOpts o = arc_opts(vol_show, nullptr);
    int fd = hxa_open_in(&o, name, h, writable);
    if (fd < 0)
        vol_end(&o.err);
    return fd;
}

/* The walk's failure MSG (with hxa_name unless BARE): ended there with O
   nullptr (the commands' form), else O->err.  -1. */
static int walk_fail(ArcOpts *o, const char *msg, bool bare = false)
{
    if (!o)
        fatal(msg, bare ? nullptr : hxa_name);
    o->err.msg = msg;
    std::snprintf(o->err.arg, sizeof o->err.arg, "%s", bare ? "" : hxa_name);
    return -1;
}

/* The walk's data error MSG with hxa_name, the walk going on: error_data with O
   nullptr, else a VE_DATA of O. */
static void walk_data(ArcOpts *o, const char *msg)
{
    if (!o) {
        error_data(msg, hxa_name);
        return;
    }
    VolEvent ev{VE_DATA, -1, nullptr, msg, hxa_name, nullptr, 0};
    o->report(o->ctx, &ev);
}

int rd_hxihd(int fd, MemberHeader *m) { return rd_hxihd_in(nullptr, fd, m); }

int rd_hxihd_in(ArcOpts *o, int fd, MemberHeader *m)
{
    if (h_seek(fd, voffset, 0) < 0)
        return walk_fail(o, ERR_FLINP);
    long n = h_read(fd, m, sizeof *m);
    if (n < 0)
        return walk_fail(o, ERR_FLINP);
    if (n < static_cast<long>(sizeof *m))
        return 0;
    if (m->sum != calc_sum(m, MEM_SUMMED))
        return walk_fail(o, "CHECK Sum Error", true);
    if (m->status == 0)
        return 0;
    /* "past the end" computed without overflow: size <= length - position; and
       in a file longer than HXA_MAX the member must end by HXA_MAX, or the next
       position would not fit in voffset */
    int64_t image = static_cast<int64_t>(voffset) + static_cast<int64_t>(sizeof *m);
    int64_t end = hxa_len < HXA_MAX ? hxa_len : HXA_MAX;
    if (m->size < MEM_MIN || m->size > end - image)
        return walk_fail(o, ERR_HXBRK);
    voffset += static_cast<int32_t>(sizeof *m);
    return 1;
}

int mem_vol(int fd, VolumeHeader *hv, TrackTable *t) { return mem_vol_in(nullptr, fd, hv, t); }

int mem_vol_in(ArcOpts *o, int fd, VolumeHeader *hv, TrackTable *t)
{
    if (h_seek(fd, voffset, 0) < 0 || h_read(fd, hv, sizeof *hv) != static_cast<long>(sizeof *hv) ||
        (t && h_read(fd, t, sizeof *t) != static_cast<long>(sizeof *t)) || h_seek(fd, voffset, 0) < 0) {
        walk_fail(o, ERR_FLINP);
        return -2;
    }
    return vol_kind(hv);
}

int vol_kind(const VolumeHeader *hv)
{
    if (std::memcmp(hv->magic, "VOL_FILE", 8) != 0 || hv->media >= MEDIA_KINDS)
        return -1;
    return hv->media;
}

int mem_copy(int in, int out, long len, uint8_t *buf, const char *oname)
{
    while (len > 0) {
        long want = len < COPY_BUF ? len : COPY_BUF;
        if (h_read(in, buf, static_cast<size_t>(want)) != want)
            return -1;
        hxi_write_tmp(out, buf, static_cast<size_t>(want), oname);
        len -= want;
    }
    return 0;
}

/* 1 unless member M, whose image is at voffset, holds a sound volume header
   and track table whose records need more bytes than its size: a member too
   short for its own volume (a member whose header is damaged is not judged
   here: the loops report it on their own).  The position is voffset again.
   -1 when a read failed (walk_fail). */
static int mem_holds(ArcOpts *o, int fd, const MemberHeader *m)
{
    VolumeHeader hv;
    TrackTable t;
    long nh = h_read(fd, &hv, sizeof hv);
    long nt = nh == static_cast<long>(sizeof hv) ? h_read(fd, &t, sizeof t) : 0;
    if (nh < 0 || nt < 0 || h_seek(fd, voffset, 0) < 0)
        return walk_fail(o, ERR_FLINP);
    int track;
    if (nt != static_cast<long>(sizeof t) || std::memcmp(hv.magic, "VOL_FILE", 8) != 0 || !vol_sound(&hv, &t, &track))
        return 1;
    int64_t need = VOL_DATA_OFFSET;
    for (int i = 0; i < hv.geometry.tracks; ++i)
        need += t.t[i].stored_len;
    return m->size >= need;
}

/* 1 when a complete member stands at voffset (what an append that ended
   before its count was written leaves behind): its header read whole with its
   sum holding, no end marker, a size inside the file, and a sound volume that
   its size holds.  M receives the header; voffset then addresses its image.
   0 for anything else (a torn tail, the end), voffset unchanged; -1 when a
   read failed (walk_fail). */
static int mem_whole(ArcOpts *o, int fd, MemberHeader *m)
{
    if (h_seek(fd, voffset, 0) < 0)
        return walk_fail(o, ERR_FLINP);
    long n = h_read(fd, m, sizeof *m);
    if (n < 0)
        return walk_fail(o, ERR_FLINP);
    if (n < static_cast<long>(sizeof *m) || m->sum != calc_sum(m, MEM_SUMMED) || m->status == 0)
        return 0;
    int64_t image = static_cast<int64_t>(voffset) + static_cast<int64_t>(sizeof *m);
    int64_t end = hxa_len < HXA_MAX ? hxa_len : HXA_MAX;
    if (m->size < MEM_MIN || m->size > end - image)
        return 0;
    VolumeHeader hv;
    TrackTable t;
    int track;
    if (h_read(fd, &hv, sizeof hv) != static_cast<long>(sizeof hv) ||
        h_read(fd, &t, sizeof t) != static_cast<long>(sizeof t) || std::memcmp(hv.magic, "VOL_FILE", 8) != 0 ||
        !vol_sound(&hv, &t, &track))
        return 0;
    int32_t was = voffset;
    voffset = static_cast<int32_t>(image);
    int holds = mem_holds(o, fd, m);
    if (holds <= 0) {
        voffset = was;
        return holds;
    }
    return 1;
}

int mem_next(int fd, MemberHeader *m, int *left) { return mem_next_in(nullptr, fd, m, left); }

int mem_next_in(ArcOpts *o, int fd, MemberHeader *m, int *left)
{
    if (*left <= 0) {
        /* past the count: complete members are members all the same, never
           lost to a count that an interrupted append did not raise */
        int whole = mem_whole(o, fd, m);
        if (whole <= 0)
            return whole;
        if (*left == 0)
            walk_data(o, ERR_HXCNT);
        *left = -1;
        return 1;
    }
    --*left;
    int r = rd_hxihd_in(o, fd, m);
    if (r <= 0) {
        if (r == 0)
            walk_data(o, ERR_HXCNT);
        return r;
    }
    int holds = mem_holds(o, fd, m);
    if (holds <= 0) {
        if (holds == 0)
            walk_data(o, ERR_HXBRK);
        return holds;
    }
    return 1;
}

void hxa_room(const ArchiveHeader *h, int64_t pos, int64_t size)
{
    int64_t end = pos + static_cast<int64_t>(sizeof(MemberHeader)) * 2 + size;
    if (h->count >= HXA_MEMBERS || size > HXA_MAX || end > HXA_MAX)
        fatal(ERR_HXBIG, hxa_name);
}

void hxa_commit(int fd, const ArchiveHeader *h)
{
    /* the members first, then the count that makes them count */
    if (h_commit(fd) < 0 || h_seek(fd, 0, 0) < 0)
        fatal(ERR_FLOUT, hxa_name);
    hxi_write(fd, h, sizeof *h, nullptr);
    if (h_commit(fd) < 0)
        fatal(ERR_FLOUT, hxa_name);
}

/* A new archive: header and labels, made under a hidden name and named once its
   header is on the disk. */
static int hxa_new(ArchiveHeader *h, int labels)
{
    hprintf("Creating HXA:%s\n", hxa_name);
    std::memset(h, 0, sizeof *h);
    std::memcpy(h->magic, "HXA_FILE", 8);
    std::memcpy(h->version, "0010", 4);
    if (labels != 0)
        hprintf("%s", msg_text(MSG_HXALB));
    inp_label(h->labels, labels, HXA_LABELS);

    /* ".NAME-XXXXXX" beside it: hidden, and without the ".HXA" that B lists */
    char tmp[H_PATH_MAX];
    const char *base = h_last_part(hxa_name);
    const char *ext = h_ext(base);
    size_t dl = static_cast<size_t>(base - hxa_name);
    size_t bl = ext ? static_cast<size_t>(ext - base) : std::strlen(base);
    if (dl + 1 + bl + 8 > sizeof tmp)
        err_toolong(hxa_name);
    std::memcpy(tmp, hxa_name, dl);
    tmp[dl] = '.';
    std::memcpy(tmp + dl + 1, base, bl);
    std::memcpy(tmp + dl + 1 + bl, "-XXXXXX", 8);
    int fd = h_mktemp(tmp, 0);
    if (fd < 0)
        fatal(ERR_HXOPN, hxa_name);
    h_lock(fd); /* nobody else knows the hidden name: it cannot be held */
    hxi_write(fd, h, sizeof *h, nullptr);
    if (h_commit(fd) < 0)
        fatal(ERR_FLOUT, hxa_name);
    /* another run created the archive meanwhile: it is that run's to fill */
    int named = h_name_new(tmp, hxa_name);
    if (named != 0)
        fatal(named == -1 ? ERR_INUSE : ERR_FLOUT, hxa_name);
    hxa_len = sizeof *h;
    voffset = sizeof *h;
    return fd;
}

int hxa_creat(const char *name, ArchiveHeader *h, int labels)
{
    hxa_fname(name, hxa_name);
    char when[16];
    if (fexist(hxa_name, when) == -1)
        return hxa_new(h, labels);

    hprintf("Updating HXA:%s\n", hxa_name);
    int fd = hxa_open(name, h, 1);
    for (int n = 0; n < h->count; ++n) {
        if (!rd_hxihd(fd, &mem_head))
            fatal(ERR_HXCNT, hxa_name);
        VolumeHeader hv;
        if (mem_vol(fd, &hv, nullptr) < 0 || !mem_holds(nullptr, fd, &mem_head))
            fatal(ERR_HXBRK, hxa_name);
        voffset += mem_head.size;
    }
    /* complete members past the count are kept: the new one goes after them,
       and the count is put right at once */
    int more = 0;
    while (h->count + more < HXA_MEMBERS && mem_whole(nullptr, fd, &mem_head)) {
        voffset += mem_head.size;
        ++more;
    }
    if (more > 0) {
        h->count = static_cast<int16_t>(h->count + more);
        error(1, ERR_HXFIX, hxa_name);
        hxa_commit(fd, h);
    }
    if (h_seek(fd, voffset, 0) < 0)
        fatal(ERR_FLINP, hxa_name);
    return fd;
}
