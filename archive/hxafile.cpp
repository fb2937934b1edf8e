/* hxafile.cpp -- the archive format: opening, creating, walking, committing, limits
 *
 * These are the only routines that know where members stand.  Every walk goes
 * through rd_hxihd, which refuses a member whose size could not hold a volume or
 * reaches past the end of the file or past HXA_MAX, so a walk always moves
 * forward and stays inside the file and inside its position's 32 bits.  The
 * appending walk of hxa_creat additionally refuses any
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

const MemberHeader END_MARK{};

/* ---- names ------------------------------------------------------------------------- */

int name_ext(const char *name, const char *ext, char *out)
{
    size_t n = std::strlen(name);
    size_t e = h_ext(name) ? 0 : std::strlen(ext);
    if (n + e >= static_cast<size_t>(H_PATH_MAX))
        return -1;
    std::memcpy(out, name, n);
    std::memcpy(out + n, ext, e);
    out[n + e] = 0;
    return 0;
}

int hxa_fname(const char *name, char *out) { return name_ext(name, ".HXA", out); }

int arc_toolong(ArcOpts *o, const char *text)
{
    char shown[TOLNG_TEXT];
    return arc_fail(o, ERR_TOLNG, toolong_text(text, shown));
}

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

int mem_land(uniq_set *lands, const MemberHeader *m, int tree, char *out)
{
    out[0] = 0;
    if (!mem_name_safe(m))
        return 0; /* reported and skipped where it would land: it claims no name */
    char name[MEM_NAME + 1];
    mem_text(m, name);
    /* the set grows past the count: complete members beyond it are members too */
    int r = uniq_claim(lands, name, tree ? "" : "HXI", out, MEM_FILE_MAX);
    return r < 0 ? -1 : r == 1;
}

const char *mem_shown(const MemberHeader *m, char *out) { return shown(out, m->name, MEM_NAME); }

int mem_name_ok(ArcOpts *o, const MemberHeader *m)
{
    if (mem_name_safe(m))
        return 1;
    /* the message shows '_' for every byte that cannot be shown, the stored
       bytes after a zero too */
    MemberHeader safe = *m;
    show_safe(safe.name, MEM_NAME);
    char name[MEM_NAME + 1];
    mem_text(&safe, name);
    VolEvent ev{VE_DATA, -1, nullptr, ERR_BADNM, name, nullptr, 0};
    o->report(o->ctx, &ev);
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

Hxa hxa_none(void)
{
    Hxa a{};
    a.fd = -1;
    return a;
}

void hxa_close(Hxa *a)
{
    if (a->fd >= 0)
        h_close(a->fd);
    a->fd = -1;
    h_free(a->rb);
    a->rb = nullptr;
}

/* The most bytes of the file that one read of a buffered walk takes (some
   eighty members of an 8-inch blank disk), and the fewest: a read after a seek
   away takes RB_MIN, and each that follows the one before it twice as much, so
   that a walk past large members reads little more than their headers. */
constexpr long RB_SIZE = 131072, RB_MIN = 4096;

void hxa_buffer(Hxa *a)
{
    if (a->rb || a->fd < 0)
        return;
    a->rb = static_cast<uint8_t *>(h_malloc(RB_SIZE));
    a->rb_at = 0;
    a->rb_n = 0;
    a->rb_next = -1;
    a->rb_win = RB_MIN;
    a->rb_short = false;
    a->pos = a->at; /* where hxa_open left the descriptor */
}

long hxa_seek(Hxa *a, int64_t pos)
{
    if (!a->rb)
        return h_seek(a->fd, static_cast<long>(pos), 0);
    if (h_seek_taken() < 0)
        return -1;
    a->pos = pos;
    return static_cast<long>(pos);
}

long hxa_read(Hxa *a, void *buf, size_t n)
{
    if (!a->rb)
        return h_read(a->fd, buf, n);
    if (h_read_served() < 0)
        return -1;
    uint8_t *b = static_cast<uint8_t *>(buf);
    size_t done = 0;
    while (done < n) {
        size_t want = n - done;
        int64_t off = a->pos - a->rb_at;
        bool inside = off >= 0 && off < a->rb_n;
        /* a piece is served whole from the buffer, or up to the end of the file
           where its fill came short; anything else is read afresh from its start,
           so the bytes a walk seeks back to stay in the buffer */
        if (inside && (static_cast<size_t>(a->rb_n - off) >= want || a->rb_short)) {
            size_t k = static_cast<size_t>(a->rb_n - off) < want ? static_cast<size_t>(a->rb_n - off) : want;
            std::memcpy(b + done, a->rb + off, k);
            done += k;
            a->pos += static_cast<int64_t>(k);
            if (k < want)
                break;
            continue;
        }
        /* a read that goes on from the last one takes twice its window, one
           after a seek away RB_MIN; a piece smaller than the window fills the
           buffer from here, a larger one, or one whose fill failed (a bad place
           further on fails only the read that reaches it), is read where it goes */
        bool on = a->pos >= a->rb_at && a->pos <= a->rb_next;
        long win = on ? (a->rb_win * 2 < RB_SIZE ? a->rb_win * 2 : RB_SIZE) : RB_MIN;
        a->rb_win = win;
        if (want < static_cast<size_t>(win)) {
            /* from the walk's position when the piece still fits after it: the
               member's reads begin there, and its seeks go back there */
            int64_t from = a->pos;
            if (a->at <= a->pos && static_cast<uint64_t>(a->pos - a->at) + want < static_cast<uint64_t>(win))
                from = a->at;
            long r = h_read_ahead(a->fd, a->rb, static_cast<size_t>(win), static_cast<long>(from));
            a->rb_at = from;
            a->rb_n = r > 0 ? r : 0;
            a->rb_short = r >= 0 && r < win;
            a->rb_next = from + a->rb_n;
            if (r == 0)
                break;
            if (r > 0)
                continue;
        }
        long r = h_read_ahead(a->fd, b + done, want, static_cast<long>(a->pos));
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        done += static_cast<size_t>(r);
        a->pos += r;
        a->rb_next = a->pos;
        if (static_cast<size_t>(r) < want)
            break;
    }
    return static_cast<long>(done);
}

int arc_fail(ArcOpts *o, const char *msg, const char *arg)
{
    o->err.msg = msg;
    std::snprintf(o->err.arg, sizeof o->err.arg, "%s", arg ? arg : "");
    return -1;
}

int arc_write(ArcOpts *o, int fd, const void *buf, size_t len, const char *name)
{
    long n = h_write(fd, buf, len);
    if (n < 0)
        return arc_fail(o, ERR_FLOUT, name);
    if (static_cast<size_t>(n) < len)
        return arc_fail(o, ERR_DKFUL, nullptr);
    return 0;
}

int hxa_put(ArcOpts *o, const Hxa *a, const void *buf, size_t len) { return arc_write(o, a->fd, buf, len, nullptr); }

/* O->err = MSG with A's name, A closed; -1. */
static int arc_err(ArcOpts *o, Hxa *a, const char *msg)
{
    hxa_close(a);
    return arc_fail(o, msg, a->name);
}

/* A made closed, its buffer (one a walk that an ending cut short left) freed,
   and named by NAME completed (hxa_fname): 0, or -1 with O->err for a name
   too long. */
static int hxa_begin(ArcOpts *o, Hxa *a, const char *name)
{
    a->fd = -1;
    a->seen.valid = false;
    h_free(a->rb);
    a->rb = nullptr;
    if (hxa_fname(name, a->name) < 0)
        return arc_toolong(o, name);
    return 0;
}

int hxa_open(ArcOpts *o, Hxa *a, const char *name, ArchiveHeader *h, int writable)
{
    if (hxa_begin(o, a, name) < 0)
        return -1;
    int fd = h_open(a->name, writable ? H_RW : H_RD);
    if (fd < 0)
        return arc_err(o, a, ERR_HXOPN);
    a->fd = fd;
    if (writable && h_lock(fd) < 0)
        return arc_err(o, a, ERR_INUSE);
    if (h_read(fd, h, sizeof *h) != static_cast<long>(sizeof *h))
        return arc_err(o, a, ERR_FLINP);
    if (std::memcmp(h->magic, "HXA_FILE", 8) != 0)
        return arc_err(o, a, ERR_VOLFL);
    /* a negative count would make the appending walk place its member over the first */
    if (h->count < 0)
        return arc_err(o, a, ERR_HXBRK);
    a->len = h_seek(fd, 0, 2);
    if (a->len < 0 || h_seek(fd, sizeof *h, 0) < 0)
        return arc_err(o, a, ERR_FLINP);
    a->at = sizeof *h;
    return fd;
}

/* The walk's failure MSG (with A's name unless BARE) in O->err.  -1. */
static int walk_fail(ArcOpts *o, const Hxa *a, const char *msg, bool bare = false)
{
    return arc_fail(o, msg, bare ? nullptr : a->name);
}

/* The walk's data error MSG with A's name, a VE_DATA of O, the walk going on. */
static void walk_data(ArcOpts *o, const Hxa *a, const char *msg)
{
    VolEvent ev{VE_DATA, -1, nullptr, msg, a->name, nullptr, 0};
    o->report(o->ctx, &ev);
}

int rd_hxihd(ArcOpts *o, Hxa *a, MemberHeader *m)
{
    a->seen.valid = false;
    if (hxa_seek(a, a->at) < 0)
        return walk_fail(o, a, ERR_FLINP);
    long n = hxa_read(a, m, sizeof *m);
    if (n < 0)
        return walk_fail(o, a, ERR_FLINP);
    if (n < static_cast<long>(sizeof *m))
        return 0;
    if (m->sum != calc_sum(m, MEM_SUMMED))
        return walk_fail(o, a, "CHECK Sum Error", true);
    if (m->status == 0)
        return 0;
    /* "past the end" computed without overflow: size <= length - position; and
       in a file longer than HXA_MAX the member must end by HXA_MAX, or the next
       position would not fit in 32 bits */
    int64_t image = static_cast<int64_t>(a->at) + static_cast<int64_t>(sizeof *m);
    int64_t end = a->len < HXA_MAX ? a->len : HXA_MAX;
    if (m->size < MEM_MIN || m->size > end - image)
        return walk_fail(o, a, ERR_HXBRK);
    a->at += static_cast<int32_t>(sizeof *m);
    return 1;
}

int mem_vol(ArcOpts *o, Hxa *a, VolumeHeader *hv, TrackTable *t)
{
    Hxa::Seen &seen = a->seen;
    if (seen.valid && seen.at == a->at) {
        seen.valid = false;
        *hv = seen.hv;
        if (t)
            *t = seen.t;
        if (seen.nh != static_cast<long>(sizeof *hv) || (t && seen.nt != static_cast<long>(sizeof *t))) {
            walk_fail(o, a, ERR_FLINP);
            return -2;
        }
        return vol_kind(hv);
    }
    if (hxa_seek(a, a->at) < 0 || hxa_read(a, hv, sizeof *hv) != static_cast<long>(sizeof *hv) ||
        (t && hxa_read(a, t, sizeof *t) != static_cast<long>(sizeof *t)) || hxa_seek(a, a->at) < 0) {
        walk_fail(o, a, ERR_FLINP);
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

int mem_copy(ArcOpts *o, int in, int out, long len, uint8_t *buf, const char *oname)
{
    Hxa a = hxa_none();
    a.fd = in;
    return hxa_copy(o, &a, out, len, buf, oname);
}

int hxa_copy(ArcOpts *o, Hxa *in, int out, long len, uint8_t *buf, const char *oname)
{
    while (len > 0) {
        long want = len < COPY_BUF ? len : COPY_BUF;
        if (hxa_read(in, buf, static_cast<size_t>(want)) != want)
            return -1;
        if (arc_write(o, out, buf, static_cast<size_t>(want), oname) < 0)
            return -2;
        len -= want;
    }
    return 0;
}

/* 1 unless member M, whose image is at A's position, holds a sound volume
   header and track table whose records need more bytes than its size: a
   member too short for its own volume (a member whose header is damaged is
   not judged here: the loops report it on their own).  The file position is
   A's again.  -1 when a read failed (walk_fail). */
static int mem_holds(ArcOpts *o, Hxa *a, const MemberHeader *m)
{
    Hxa::Seen &seen = a->seen;
    seen.valid = false;
    VolumeHeader &hv = seen.hv;
    TrackTable &t = seen.t;
    long nh = hxa_read(a, &hv, sizeof hv);
    long nt = nh == static_cast<long>(sizeof hv) ? hxa_read(a, &t, sizeof t) : 0;
    if (nh < 0 || nt < 0 || hxa_seek(a, a->at) < 0)
        return walk_fail(o, a, ERR_FLINP);
    /* for the mem_vol of this step: the same bytes, not read again */
    seen.valid = true;
    seen.at = a->at;
    seen.nh = nh;
    seen.nt = nt;
    int track;
    if (nt != static_cast<long>(sizeof t) || std::memcmp(hv.magic, "VOL_FILE", 8) != 0 || !vol_sound(&hv, &t, &track))
        return 1;
    int64_t need = VOL_DATA_OFFSET;
    for (int i = 0; i < hv.geometry.tracks; ++i)
        need += t.t[i].stored_len;
    return m->size >= need;
}

/* 1 when a complete member stands at A's position (what an append that ended
   before its count was written leaves behind): its header read whole with its
   sum holding, no end marker, a size inside the file, and a sound volume that
   its size holds.  M receives the header; the position then addresses its
   image.  0 for anything else (a torn tail, the end), the position unchanged;
   -1 when a read failed (walk_fail). */
static int mem_whole(ArcOpts *o, Hxa *a, MemberHeader *m)
{
    a->seen.valid = false;
    if (hxa_seek(a, a->at) < 0)
        return walk_fail(o, a, ERR_FLINP);
    long n = hxa_read(a, m, sizeof *m);
    if (n < 0)
        return walk_fail(o, a, ERR_FLINP);
    if (n < static_cast<long>(sizeof *m) || m->sum != calc_sum(m, MEM_SUMMED) || m->status == 0)
        return 0;
    int64_t image = static_cast<int64_t>(a->at) + static_cast<int64_t>(sizeof *m);
    int64_t end = a->len < HXA_MAX ? a->len : HXA_MAX;
    if (m->size < MEM_MIN || m->size > end - image)
        return 0;
    VolumeHeader hv;
    TrackTable t;
    int track;
    if (hxa_read(a, &hv, sizeof hv) != static_cast<long>(sizeof hv) ||
        hxa_read(a, &t, sizeof t) != static_cast<long>(sizeof t) || std::memcmp(hv.magic, "VOL_FILE", 8) != 0 ||
        !vol_sound(&hv, &t, &track))
        return 0;
    int32_t was = a->at;
    a->at = static_cast<int32_t>(image);
    int holds = mem_holds(o, a, m);
    a->seen.valid = false; /* it read on from past the table: mem_vol reads for itself */
    if (holds <= 0) {
        a->at = was;
        return holds;
    }
    return 1;
}

int mem_next(ArcOpts *o, Hxa *a, MemberHeader *m, int *left)
{
    if (*left <= 0) {
        /* past the count: complete members are members all the same, never
           lost to a count that an interrupted append did not raise */
        int whole = mem_whole(o, a, m);
        if (whole <= 0)
            return whole;
        if (*left == 0)
            walk_data(o, a, ERR_HXCNT);
        *left = -1;
        return 1;
    }
    --*left;
    int r = rd_hxihd(o, a, m);
    if (r <= 0) {
        if (r == 0)
            walk_data(o, a, ERR_HXCNT);
        return r;
    }
    int holds = mem_holds(o, a, m);
    if (holds <= 0) {
        if (holds == 0)
            walk_data(o, a, ERR_HXBRK);
        return holds;
    }
    return 1;
}

int hxa_room(ArcOpts *o, const Hxa *a, const ArchiveHeader *h, int64_t pos, int64_t size)
{
    int64_t end = pos + static_cast<int64_t>(sizeof(MemberHeader)) * 2 + size;
    if (h->count >= HXA_MEMBERS || size > HXA_MAX || end > HXA_MAX)
        return arc_fail(o, ERR_HXBIG, a->name);
    return 0;
}

int hxa_commit(ArcOpts *o, Hxa *a, const ArchiveHeader *h)
{
    /* the members first, then the count that makes them count */
    if (h_commit(a->fd) < 0 || h_seek(a->fd, 0, 0) < 0)
        return arc_fail(o, ERR_FLOUT, a->name);
    if (hxa_put(o, a, h, sizeof *h) < 0)
        return -1;
    if (h_commit(a->fd) < 0)
        return arc_fail(o, ERR_FLOUT, a->name);
    return 0;
}

int mem_enter(ArcOpts *o, Hxa *a, ArchiveHeader *h, MemberHeader *m, int32_t pos)
{
    ++h->count;
    mem_seal(m);
    if (h_seek(a->fd, pos, 0) < 0)
        return arc_fail(o, ERR_FLOUT, a->name);
    if (hxa_put(o, a, m, sizeof *m) < 0)
        return -1;
    return hxa_commit(o, a, h);
}

/* A VE_TEXT of O from FMT with ARG. */
static void arc_say(ArcOpts *o, const char *fmt, const char *arg)
{
    char text[H_PATH_MAX + 64];
    std::snprintf(text, sizeof text, fmt, arg);
    VolEvent ev{VE_TEXT, -1, text, nullptr, nullptr, nullptr, 0};
    o->report(o->ctx, &ev);
}

/* A new archive A: header and labels, made under a hidden name and named once
   its header is on the disk.  The hidden file goes again when that fails. */
static int hxa_new(ArcOpts *o, Hxa *a, ArchiveHeader *h, int labels)
{
    arc_say(o, "Creating HXA:%s\n", a->name);
    std::memset(h, 0, sizeof *h);
    std::memcpy(h->magic, "HXA_FILE", 8);
    std::memcpy(h->version, "0010", 4);
    if (labels != 0) {
        VolEvent ev{VE_TEXT, -1, msg_text(MSG_HXALB), nullptr, nullptr, nullptr, 0};
        o->report(o->ctx, &ev);
    }
    /* the sink fills four lines: the archive keeps two */
    char lines[4 * LABEL_LEN];
    for (int k = 0; k < 4; ++k) {
        std::memset(lines + k * LABEL_LEN, ' ', LABEL_LEN - 1);
        lines[k * LABEL_LEN + LABEL_LEN - 1] = 0;
    }
    VolEvent ask{VE_LABELS, -1, nullptr, nullptr, nullptr, lines, labels};
    o->report(o->ctx, &ask);
    std::memcpy(h->labels, lines, sizeof h->labels);

    /* ".NAME-XXXXXX" beside it: hidden, and without the ".HXA" that B lists */
    char tmp[H_PATH_MAX];
    const char *base = h_last_part(a->name);
    const char *ext = h_ext(base);
    size_t dl = static_cast<size_t>(base - a->name);
    size_t bl = ext ? static_cast<size_t>(ext - base) : std::strlen(base);
    if (dl + 1 + bl + 8 > sizeof tmp)
        return arc_toolong(o, a->name);
    std::memcpy(tmp, a->name, dl);
    tmp[dl] = '.';
    std::memcpy(tmp + dl + 1, base, bl);
    std::memcpy(tmp + dl + 1 + bl, "-XXXXXX", 8);
    int fd = h_mktemp(tmp, 0);
    if (fd < 0)
        return arc_fail(o, ERR_HXOPN, a->name);
    a->fd = fd;
    h_lock(fd); /* nobody else knows the hidden name: it cannot be held */
    int named = -3;
    if (hxa_put(o, a, h, sizeof *h) == 0) {
        if (h_commit(fd) < 0) {
            arc_fail(o, ERR_FLOUT, a->name);
        } else {
            /* another run created the archive meanwhile: it is that run's to fill */
            named = h_name_new(tmp, a->name);
            if (named != 0)
                arc_fail(o, named == -1 ? ERR_INUSE : ERR_FLOUT, a->name);
        }
    }
    if (named != 0) {
        hxa_close(a);
        if (named != -2) { /* -2: moved, the name is its own now */
            h_unlink(tmp);
            h_temp_forget(tmp);
        }
        return -1;
    }
    a->len = sizeof *h;
    a->at = sizeof *h;
    return fd;
}

int hxa_creat(ArcOpts *o, Hxa *a, const char *name, ArchiveHeader *h, int labels)
{
    if (hxa_begin(o, a, name) < 0)
        return -1;
    char when[16];
    if (fexist(a->name, when) == -1)
        return hxa_new(o, a, h, labels);

    arc_say(o, "Updating HXA:%s\n", a->name);
    if (hxa_open(o, a, name, h, 1) < 0)
        return -1;
    MemberHeader m;
    for (int n = 0; n < h->count; ++n) {
        int r = rd_hxihd(o, a, &m);
        if (r == 0)
            return arc_err(o, a, ERR_HXCNT);
        if (r < 0) {
            hxa_close(a);
            return -1;
        }
        VolumeHeader hv;
        int kind = mem_vol(o, a, &hv, nullptr);
        if (kind == -2)
            return arc_err(o, a, ERR_FLINP);
        int holds = kind < 0 ? 0 : mem_holds(o, a, &m);
        if (holds < 0)
            return arc_err(o, a, ERR_FLINP);
        if (holds == 0)
            return arc_err(o, a, ERR_HXBRK);
        a->at += m.size;
    }
    /* complete members past the count are kept: the new one goes after them,
       and the count is put right at once */
    int more = 0, whole = 0;
    while (h->count + more < HXA_MEMBERS && (whole = mem_whole(o, a, &m)) > 0) {
        a->at += m.size;
        ++more;
    }
    if (whole < 0)
        return arc_err(o, a, ERR_FLINP);
    if (more > 0) {
        h->count = static_cast<int16_t>(h->count + more);
        VolEvent ev{VE_NOTE, -1, nullptr, ERR_HXFIX, a->name, nullptr, 0};
        o->report(o->ctx, &ev);
        if (hxa_commit(o, a, h) < 0) {
            hxa_close(a);
            return -1;
        }
    }
    if (h_seek(a->fd, a->at, 0) < 0)
        return arc_err(o, a, ERR_FLINP);
    return a->fd;
}
