/* convert.cpp -- one conversion: what the destination would lose judged,
 * the disk rebuilt on the grid of its medium where --lossy asks, the
 * destination written under a temporary name and renamed into place; the
 * formats by extension and by -t word, the source words
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>
#include "convert/cvint.h"
#include "host/host.h"

namespace {

/* ---- what a destination keeps -------------------------------------------------------- */

bool keeps_marks(int k) { return k == IM_D88 || k == IM_NFD0 || k == IM_FDD; }
// Narrower than keeps_marks: IM_FDD stores a deleted mark but no status, so a source with bad
// status bytes loses them there.
bool keeps_status(int k) { return k == IM_D88 || k == IM_NFD0; }
// Bytes of comment each kind can take; 0 makes cv_convert count any comment at all as a loss.
size_t comment_room(int k) { return k == IM_D88 ? 16 : k == IM_NFD0 ? 256 : k == IM_FDD ? 128 : 0; }

/* The medium whose grid holds the most sectors of IM (by C, H, R and size),
   -1 when none holds one; *HELD the count. */
int nearest_medium(const im_image *im, int *held)
{
    // Starting from a count of 0 and replacing only on a strictly larger one means a medium
    // holding no sector is never chosen, and of two equal media the earlier in H_MEDIA wins.
    int best = -1;
    *held = 0;
    for (int m = 0; m < H_MEDIA_KINDS; m++) {
        const h_medium &md = H_MEDIA[m];
        // Counts each C, H, R once, so a duplicated sector cannot make a medium look fuller. The
        // counter is touched last in the condition below, after the range and size tests, so only
        // sectors that fit the grid enter it.
        std::map<std::tuple<int, int, int>, int> seen;
        int n = 0;
        for (const im_sector &x : im->sec)
            if (x.c < md.cylinders && x.h < md.heads && x.r >= 1 && x.r <= md.side_sectors &&
                (128 << x.n) == md.sector_size && x.len == md.sector_size && seen[{x.c, x.h, x.r}]++ == 0)
                n++;
        if (n > *held) {
            *held = n;
            best = m;
        }
    }
    return best;
}

/* A disk of the seven media rebuilt from the sectors of a disk of another
   layout: each sector of the grid from the source's sector of its C, H, R,
   the fill byte where the source has none. */
struct Rebuilt {
    // The model of the new disk; FROM runs parallel to im.sec, and SRC is borrowed, so the source
    // must outlive the writing.
    im_image im;
    std::vector<long> from; /* the source's sector of each, -1 none */
    cv_source *src;
};

int rebuilt_get(void *ctx, const im_image *im, size_t i, uint8_t *buf)
{
    auto *r = static_cast<Rebuilt *>(ctx);
    if (r->from[i] < 0) {
        std::memset(buf, cv_fill_of(im), im->sec[i].len);
        return 0;
    }
    return cv_src_get(r->src, r->src->im, (size_t)r->from[i], buf);
}

void rebuild(cv_source *s, int m, int kind, Rebuilt *r)
{
    // CV_HXI is no image format of its own, so the grid for a volume is laid out as a raw image.
    im_standard(&r->im, m, kind == CV_HXI ? IM_RAW : kind);
    std::map<std::tuple<int, int, int>, long> at;
    for (size_t i = 0; i < s->im->sec.size(); i++) {
        const im_sector &x = s->im->sec[i];
        if (x.len == H_MEDIA[m].sector_size)
            at.emplace(std::make_tuple(x.c, x.h, x.r), (long)i);
    }
    // Sectors not found below keep -1, which rebuilt_get turns into fill bytes.
    r->from.assign(r->im.sec.size(), -1);
    for (size_t i = 0; i < r->im.sec.size(); i++) {
        const im_sector &x = r->im.sec[i];
        auto f = at.find({x.c, x.h, x.r});
        if (f != at.end())
            r->from[i] = f->second;
    }
    r->src = s;
}

/* The destination file, written in large pieces. */
struct Sink {
    // One buffer per thread is borrowed for the life of the sink, emptied at the start and handed
    // back by the destructor. ERR is sticky: after the first failure nothing more is written. The
    // descriptor is not closed here; cv_convert does that.
    int fd = -1;
    cv_bytes &buf = cv_thread_buf(1);
    int err = 0;
    Sink() { buf.clear(); }
    ~Sink() { cv_buf_done(buf); }
};

constexpr size_t SINK_MOST = 4u << 20;    /* bytes held before a write */
constexpr size_t SINK_DIRECT = 64u << 10; /* a piece this large is written at once */

int sink_flush(Sink *k)
{
    if (k->buf.empty() || k->err)
        return k->err ? -1 : 0;
    long w = h_write(k->fd, k->buf.data(), k->buf.size());
    // A short write without an error is taken as a full disk (ENOSPC); a failure that left errno
    // at 0 becomes EIO, so ERR is non-zero after every failure.
    if (w != (long)k->buf.size()) {
        k->err = w < 0 ? (errno ? errno : EIO) : ENOSPC;
        return -1;
    }
    k->buf.clear();
    return 0;
}

// An im_out callback: 0, or -1 with errno set to the sink's error. Small pieces gather in the
// buffer and large ones bypass it, so the last bytes reach the file only with the sink_flush that
// cv_convert makes at the end.
int sink_write(void *ctx, const void *p, size_t n)
{
    auto *k = static_cast<Sink *>(ctx);
    if (k->err)
        return errno = k->err, -1;
    const uint8_t *b = static_cast<const uint8_t *>(p);
    // What is buffered must go out first, or the file's bytes would change order: with 10 KiB
    // held, a piece of 64 KiB causes a write of 10 KiB and then one of 64 KiB.
    if (n >= SINK_DIRECT) {
        /* a whole run of sectors: written as it stands, not copied */
        if (sink_flush(k) != 0)
            return errno = k->err, -1;
        long w = h_write(k->fd, p, n);
        if (w != (long)n) {
            k->err = w < 0 ? (errno ? errno : EIO) : ENOSPC;
            return errno = k->err, -1;
        }
        return 0;
    }
    if (k->buf.capacity() < SINK_MOST)
        k->buf.reserve(SINK_MOST);
    k->buf.insert(k->buf.end(), b, b + n);
    // The size is tested after the piece is added, so the buffer can pass SINK_MOST by just under
    // SINK_DIRECT bytes before it is flushed.
    if (k->buf.size() >= SINK_MOST && sink_flush(k) != 0)
        return errno = k->err, -1;
    return 0;
}

std::string dir_of(const std::string &p)
{
    // "out/x/a.img" gives "out/x", "/a.img" gives "/", and "a.img" gives an empty text, for which
    // cv_convert makes no directory.
    size_t s = p.rfind('/');
    return s == std::string::npos ? std::string() : s == 0 ? std::string("/") : p.substr(0, s);
}

} // namespace

// Everything that can be refused is settled before a file is created; then the disk goes into a
// temporary file that takes the destination's name only once it is written, flushed and closed.
// Each early exit goes through end, which sets the outcome and adds the last line. A conversion
// that succeeds never calls it and keeps the outcome of a fresh cv_result.
void cv_convert(const cv_job &j, const cv_opts &o, cv_result *r)
{
    *r = cv_result{};
    const std::string who = "hxi-convert: " + j.shown + ": ";
    auto end = [&](int outcome, const std::string &line) {
        r->outcome = outcome;
        r->lines += line + "\n";
    };
    // The line of a job that failed in the listing already begins with the source's name, so WHO
    // would repeat it.
    if (j.fail)
        return end(CV_FAILED, "hxi-convert: " + j.line);
    r->lines += j.note;
    const bool batch = o.kind >= 0;
    const int k = j.kind;
    if (!cv_writable(k))
        return end(CV_REFUSED, who + dk_fmt("%s images are not written here", cv_kind_name(k)));
    // In a batch an existing destination is a skip, which leaves cv_batch's exit code alone; for a
    // single conversion it is a refusal. hp_tmp_keep checks again at the end, as the file may
    // appear in the meantime.
    if (hp_kind(j.dest.c_str()) != 0 && !o.force) {
        if (batch)
            return end(CV_SKIPPED, "hxi-convert: " + j.dest + ": exists: skipped");
        return end(CV_REFUSED, "hxi-convert: " + j.dest + ": exists (--force replaces it)");
    }

    cv_source s;
    std::string why;
    if (cv_src_open(j, k, o.inner, &s, &why) != 0)
        return end(CV_FAILED, who + why);
    const im_image *im = s.im;

    /* what the destination would lose */
    std::vector<std::string> lost;
    int m = im->medium;
    // The three kinds excepted here take the source's sector list as it stands; any other kind
    // needs the full grid of a medium.
    bool grid_only = k != IM_D88 && k != IM_NFD0 && k != IM_FDD;
    if (grid_only && m < 0) {
        int held;
        m = nearest_medium(im, &held);
        if (m < 0)
            return end(CV_REFUSED, who + dk_fmt("none of its sectors belongs to the seven media: %s cannot hold it",
                                                cv_kind_name(k)));
        // HELD counts distinct grid sectors, so duplicates fall under outside. For a grid of 1280
        // and a source of 1290 sectors of which 1275 are held, 15 are outside and 5 missing.
        long outside = (long)im->sec.size() - held;
        long missing = (long)(H_MEDIA[m].side_sectors * H_MEDIA[m].heads * H_MEDIA[m].cylinders) - held;
        if (outside > 0)
            lost.push_back(cv_sectors(outside) + " outside the grid of the seven media");
        if (missing > 0)
            lost.push_back(cv_sectors(missing) + " of " + dk_a_disk(m) + " missing (written as the fill byte)");
    }
    // CV_HXI has no im_format and must be tested before the lookup; for the other kinds
    // cv_writable has already made sure that the format and its holds exist.
    if (m >= 0 && k != CV_HXI && !im_format_of(k)->holds(m))
        return end(CV_REFUSED, who + dk_fmt("%s cannot hold %s", cv_kind_name(k), dk_a_disk(m).c_str()));
    long marks = 0, status = 0, absent = 0;
    for (const im_sector &x : im->sec) {
        marks += x.deleted != 0;
        status += x.status != 0;
        // Absent sectors are no reason to refuse; they are only reported after the writing.
        absent += x.hold == IM_ABSENT;
    }
    if (marks && !keeps_marks(k))
        lost.push_back(cv_sectors(marks) + " with a deleted mark");
    // For a volume the status stands for tracks with a check error, which get a line of their own
    // at the end instead of a refusal.
    if (status && !s.volume && !keeps_status(k))
        lost.push_back(cv_sectors(status) + " with a non-zero status");
    if (!im->extra.empty())
        lost.push_back(dk_fmt("%zu extra NFD record%s", im->extra.size(), im->extra.size() == 1 ? "" : "s"));
    size_t clen = strnlen(im->comment, sizeof im->comment);
    if (clen > comment_room(k))
        lost.push_back(comment_room(k)
                           ? dk_fmt("a comment of %zu bytes (%s keeps %zu)", clen, cv_kind_name(k), comment_room(k))
                           : dk_fmt("a comment of %zu bytes", clen));
    if (!lost.empty()) {
        std::string t;
        for (size_t i = 0; i < lost.size(); i++)
            t += (i ? ", " : "") + lost[i];
        if (!o.lossy)
            return end(CV_REFUSED, who + "would lose in " + cv_kind_name(k) + ": " + t + " (--lossy converts anyway)");
        r->lines += who + "warning: lost in " + cv_kind_name(k) + ": " + t + "\n";
        r->warned = 1;
    }

    /* the disk to write: the source's own model, or its sectors on a grid */
    Rebuilt rb;
    const im_image *put = im;
    im_get get = cv_src_get;
    void *gctx = &s;
    if (grid_only && im->medium < 0) {
        rebuild(&s, m, k, &rb);
        put = &rb.im;
        get = rebuilt_get;
        gctx = &rb;
    }
    if (k == CV_HXI && !s.volume)
        cv_find_label(&s);

    std::string dir = dir_of(j.dest);
    if (!dir.empty() && hp_kind(dir.c_str()) != 2 && hp_mkdirs(dir.c_str()) != 0)
        return end(CV_FAILED, "hxi-convert: " + dir + ": " + dk_fmt("cannot be made (%s)", strerror(errno)));
    char tmp[H_PATH_MAX];
    Sink sink;
    sink.fd = hp_tmp_new(j.dest.c_str(), tmp, sizeof tmp);
    if (sink.fd < 0)
        return end(CV_FAILED, "hxi-convert: " + j.dest + ": " + dk_fmt("cannot be created (%s)", strerror(errno)));
    im_out out{&sink, sink_write};
    int rc;
    std::string fail;
    if (k == CV_HXI) {
        dk_err e{};
        rc = dk_vol_write(put, get, gctx, s.has_label ? s.label : nullptr, s.has_label ? s.time : 0,
                          s.has_label ? s.date : 0, &out, &e);
        if (rc != 0)
            fail = e.code == DK_E_WRITE ? dk_fmt("cannot be written (%s)", strerror((int)e.n[0])) : dk_err_text(e);
    } else {
        im_why w{};
        rc = im_write(k, put, get, gctx, &out, &w);
        if (rc != 0)
            fail = dk_im_text(w);
    }
    // Flushed only when the writer succeeded, so its message is not replaced by a later one.
    if (rc == 0 && sink_flush(&sink) != 0) {
        rc = -1;
        fail = dk_fmt("cannot be written (%s)", strerror(sink.err));
    }
    // The descriptor is closed whatever happened before. An error from the close counts too, since
    // a system may report a delayed write failure only there.
    if (h_close(sink.fd) != 0 && rc == 0) {
        rc = -1;
        fail = dk_fmt("cannot be written (%s)", strerror(errno));
    }
    // A failure noted on the source's side discards the file even when the writer returned 0, and
    // its text is preferred to the writer's.
    if (rc != 0 || !s.failed.empty()) {
        hp_tmp_drop(tmp);
        if (!s.failed.empty())
            return end(CV_FAILED, who + s.failed);
        return end(CV_FAILED, "hxi-convert: " + j.dest + ": " + fail);
    }
    // -1 means that the destination has come to exist since the first check, and is answered in
    // the same way as there; any other failure is reported from errno.
    int kept = hp_tmp_keep(tmp, j.dest.c_str(), o.force);
    if (kept != 0) {
        hp_tmp_drop(tmp);
        if (kept == -1)
            return end(batch ? CV_SKIPPED : CV_REFUSED,
                       "hxi-convert: " + j.dest + (batch ? ": exists: skipped" : ": exists (--force replaces it)"));
        return end(CV_FAILED, "hxi-convert: " + j.dest + ": " + dk_fmt("cannot be named (%s)", strerror(errno)));
    }

    /* what the source held that was no sound sector */
    if (s.volume && status) {
        r->lines += who + cv_sectors(status) +
                    dk_fmt(" of tracks with a check error, written %s\n",
                           keeps_status(k) ? "with the data-error status" : "as the volume holds them");
        r->warned = 1;
    }
    if (s.volume && !s.complete)
        r->lines += who + dk_fmt("a volume of used clusters: its unused clusters written as the fill byte 0x%02X\n",
                                 cv_fill_of(im));
    else if (absent)
        r->lines += who + cv_sectors(absent) +
                    dk_fmt(" that the file does not store written as the fill byte 0x%02X\n", cv_fill_of(im));
    // These bytes feed the speed shown by cv_batch. A volume counts as the full size of its medium
    // instead of its file's size, or as 0 when it has no medium.
    r->bytes = s.volume ? 0 : s.bytes;
    if (s.volume && s.im && s.im->medium >= 0)
        r->bytes = (uint64_t)H_MEDIA[s.im->medium].size;
}

/* ---- formats and source words --------------------------------------------------------- */

int cv_kind_of_path(const char *path)
{
    const char *e = h_ext(path);
    // The extension includes its dot, hence the length of 4; setting bit 0x20 folds upper case, so
    // ".HXI" matches as well.
    if (e && strlen(e) == 4 && (e[1] | 0x20) == 'h' && (e[2] | 0x20) == 'x' && (e[3] | 0x20) == 'i')
        return CV_HXI;
    return im_kind_of_name(path);
}

int cv_kind_of_word(const char *w)
{
    if (strcmp(w, "hxi") == 0)
        return CV_HXI;
    // Both words begin with 'd', so the second letter tells them apart.
    if (strcmp(w, "dcu") == 0 || strcmp(w, "dip") == 0)
        return w[1] == 'c' ? IM_DCP : IM_DIP;
    return im_kind_by_name(w);
}

const char *cv_kind_name(int kind) { return kind == CV_HXI ? "hxi" : dk_format_name(kind); }

// For kinds other than IM_RAW and CV_HXI the result lies in a buffer of the calling thread that
// the next such call overwrites; copy it to keep it. At most 7 bytes are kept, and an unknown kind
// gives ".img".
const char *cv_kind_ext(int kind)
{
    switch (kind) {
    case IM_RAW:
        return ".img";
    case CV_HXI:
        return ".hxi";
    default: {
        /* the first extension the format lists */
        static thread_local char e[8];
        const im_format *f = im_format_of(kind);
        const char *p = f ? f->exts : ".img";
        size_t n = strcspn(p, " ");
        n = n < sizeof e - 1 ? n : sizeof e - 1;
        std::memcpy(e, p, n);
        e[n] = 0;
        return e;
    }
    }
}

int cv_writable(int kind)
{
    if (kind == CV_HXI)
        return 1;
    const im_format *f = im_format_of(kind);
    // cv_convert calls holds without testing it, so a kind lacking it must be turned away here.
    return f && f->write && f->holds && kind != IM_NFD1 && kind != IM_DIP;
}

int cv_split(const std::string &word, cv_job *j, std::string *why)
{
    j->path = word;
    j->shown = word;
    size_t c = word.rfind(':');
    // A word that exists as a path is taken whole, so a file really named "a:1" is not split.
    if (c == std::string::npos || c == 0 || hp_kind(word.c_str()) != 0)
        return 0;
    std::string head = word.substr(0, c), after = word.substr(c + 1);
    if (hp_kind(head.c_str()) != 1)
        return 0; /* no such file: the whole word is reported as missing */
    if (after.empty()) {
        *why = "nothing after ':' (a disk number or member name)";
        return -1;
    }
    j->path = head;
    bool digits = after.find_first_not_of("0123456789") == std::string::npos;
    // All digits are read as a disk number even for an archive; the batch's Lister then turns the
    // number back into a member name.
    if (digits) {
        j->disk = atoi(after.c_str());
        if (j->disk < 1 || after.size() > 6) {
            *why = "disk numbers start from 1";
            return -1;
        }
        return 0;
    }
    size_t t = after.rfind('~');
    j->member = after;
    j->nth = 1;
    // Only a '~' with a name before it and one to five digits to the end is a member number:
    // "ABC~2" is the second ABC, while "ABC~X" stays a name as a whole.
    if (t != std::string::npos && t > 0 && t + 1 < after.size() &&
        after.find_first_not_of("0123456789", t + 1) == std::string::npos && after.size() - t <= 6) {
        j->member = after.substr(0, t);
        j->nth = atoi(after.c_str() + t + 1);
        if (j->nth < 1) {
            *why = "member numbers ~N start from 1";
            return -1;
        }
    }
    // Measured after the number is cut off, so "LONGNAME~12" passes with its 8 bytes.
    if (j->member.size() > 8) {
        *why = "a member name has at most 8 bytes";
        return -1;
    }
    return 0;
}

void cv_print(int fd, const std::string &text)
{
    // Empty text causes no write at all, as when a conversion in a batch has no lines to show.
    if (!text.empty())
        h_raw(fd, std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(text.data()), text.size()));
}
