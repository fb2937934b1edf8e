/* convert.cpp -- one conversion: the source opened as sectors, what the
 * destination would lose judged, the destination written under a temporary
 * name and renamed into place
 *
 * Images are read whole into memory and recognised by the container layer;
 * volume files and archive members are opened by the reader library, which
 * gives their sectors as the restore would put them on a disk.
 */
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <thread>
#include <tuple>
#include "convert/convert.h"
#include "host/host.h"
#include "image/image.h"
#include "reader/reader.h"

namespace {

/* The seven media in messages. */
const char *const MEDIUM_NAME[H_MEDIA_KINDS] = {"1.25 MB", "1.21 MB", "1.44 MB", "720 KB",
                                                "640 KB",  "360 KB",  "8-inch"};
/* "1 sector", "2 sectors" */
std::string sectors(long n) { return std::to_string(n) + (n == 1 ? " sector" : " sectors"); }
/* "a 1.44 MB disk", "an 8-inch disk" */
std::string a_disk(int m) { return std::string(m == 6 ? "an " : "a ") + MEDIUM_NAME[m] + " disk"; }

constexpr uint64_t IMAGE_MOST = 256u << 20; /* the largest image file read (a D88 set of many disks) */

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...)
{
    char b[1024];
    va_list a;
    va_start(a, f);
    vsnprintf(b, sizeof b, f, a);
    va_end(a);
    return b;
}

const char *fmt_name(int kind)
{
    const im_format *f = im_format_of(kind);
    return f ? f->name : "image";
}

/* The reason of an im_why, in words. */
std::string im_text(const im_why &w)
{
    const char *f = fmt_name(w.kind);
    const long *n = w.n;
    switch (w.code) {
    case IM_E_READ:
        return fmt("cannot be read (%s)", strerror((int)n[0]));
    case IM_E_WRITE:
        return fmt("cannot be written (%s)", strerror((int)n[0]));
    case IM_E_SHORT:
        return fmt("too short for a %s image", f);
    case IM_E_HEADER:
        return fmt("%s header size %ld does not fit the file of %ld bytes", f, n[0], n[1]);
    case IM_E_SIZE:
        if (w.kind == IM_RAW)
            return fmt("not an image hxi reads: %ld bytes is the size of none of the seven media", n[1]);
        return fmt("%s sizes do not add up: %ld bytes expected, the file has %ld", f, n[0], n[1]);
    case IM_E_TRACK:
        return fmt("%s track %ld lies at %ld, inside the header or past the end", f, n[0], n[1]);
    case IM_E_SECTOR:
        return fmt("%s track %ld: sector %ld lies past the end of the file", f, n[0], n[1]);
    case IM_E_N:
        return fmt("%s track %ld: sector size code %ld is above 3", f, n[0], n[1]);
    case IM_E_LENGTH:
        return fmt("%s track %ld: a data length of %ld bytes does not fit size code %ld", f, n[0], n[1], n[2]);
    case IM_E_COUNT:
        return fmt("%s track %ld: sector counts %ld and %ld disagree", f, n[0], n[1], n[2]);
    case IM_E_MANY:
        return fmt("%s: more sectors than a track or disk holds", f);
    case IM_E_OVERLAP:
        return fmt("%s: the sector data at offset %ld overlaps another sector's", f, n[0]);
    case IM_E_MEDIA:
        return fmt("%s media byte 0x%02lX names none of the seven media", f, n[0]);
    case IM_E_GEOMETRY:
        return fmt("%s: %ld-byte sectors, %ld per track, %ld heads, %ld cylinders are none of the seven media", f,
                   n[0], n[1], n[2], n[3]);
    case IM_E_DUP:
        return fmt("%s: sector C %ld H %ld R %ld is stored twice", f, n[0], n[1], n[2]);
    case IM_E_MISSING:
        return fmt("%s: sector C %ld H %ld R %ld is not stored", f, n[0], n[1], n[2]);
    case IM_E_SET:
        return fmt("a D88 set of %ld disks: name one as FILE:N", n[0]);
    case IM_E_INDEX:
        return fmt("no disk %ld: the D88 set holds %ld", n[0], n[1]);
    case IM_E_READONLY:
        return fmt("%s images are not written here", f);
    case IM_E_HOLDS:
        return n[0] >= 0 && n[0] < H_MEDIA_KINDS ? fmt("%s cannot hold %s", f, a_disk((int)n[0]).c_str())
                                                 : fmt("%s cannot hold this disk", f);
    case IM_E_NOGRID:
        return "not a disk of the seven media";
    case IM_E_UNSTORED:
        return fmt("sector %ld is not stored in the file", n[0]);
    case IM_E_SIGNATURE:
        return fmt("named as a %s image, but without its signature", f);
    case IM_E_FDI_SHORT:
    case IM_E_D88_SHORT:
        return fmt("too short for a %s image", f);
    case IM_E_FDI_HEADER:
        return fmt("FDI header size %ld does not fit the file of %ld bytes", n[0], n[1]);
    case IM_E_FDI_SIZES:
        return fmt("FDI sizes do not add up: header %ld and data %ld bytes, the file has %ld", n[0], n[1], n[2]);
    case IM_E_FDI_GEOMETRY:
        return fmt("FDI geometry (%ld-byte sectors, %ld per track, %ld heads, %ld cylinders) is not its data size",
                   n[0], n[1], n[2], n[3]);
    case IM_E_FDI_MEDIUM:
    case IM_E_D88_MEDIUM:
        return fmt("%s: %ld-byte sectors, %ld per track, %ld heads, %ld cylinders are none of the seven media", f,
                   n[0], n[1], n[2], n[3]);
    case IM_E_D88_CUT:
        return fmt("D88 disk of %ld bytes cut short: the file has %ld", n[0], n[1]);
    case IM_E_D88_DISKS:
        return fmt("D88 disk of %ld bytes followed by bytes that are no further disk (file %ld bytes)", n[0], n[1]);
    case IM_E_D88_TRACK:
        return fmt("D88 track %ld lies at %ld, inside the header or past the disk's end", n[0], n[1]);
    case IM_E_D88_SECTOR:
        return fmt("D88 track %ld: sector %ld lies past the disk's end", n[0], n[1]);
    case IM_E_D88_N:
        return fmt("D88 track %ld: sector size code %ld is above 3", n[0], n[1]);
    case IM_E_D88_LENGTH:
        return fmt("D88 track %ld: a data length of %ld bytes does not fit size code %ld", n[0], n[1], n[2]);
    case IM_E_D88_COUNT:
        return fmt("D88 track %ld: sector counts %ld and %ld disagree", n[0], n[1], n[2]);
    case IM_E_D88_MANY:
        return "D88: more sectors than a disk holds";
    case IM_E_D88_OVERLAP:
        return fmt("D88: the sector at offset %ld overlaps another", n[0]);
    case IM_E_D88_MIXED:
        return fmt("D88 track %ld: %ld-byte sectors among sectors of %ld bytes", n[0], n[1], n[2]);
    case IM_E_D88_DUP:
        return fmt("D88: sector C %ld H %ld R %ld is stored twice", n[0], n[1], n[2]);
    case IM_E_D88_MISSING:
        return fmt("D88: sector C %ld H %ld R %ld is not stored", n[0], n[1], n[2]);
    default:
        return fmt("%s: refused (reason %d)", f, w.code);
    }
}

/* The reason of a dk_err, in words. */
std::string dk_text(const dk_err &e)
{
    const long *n = e.n;
    switch (e.code) {
    case DK_E_OPEN:
        return fmt("cannot be opened (%s)", strerror((int)n[0]));
    case DK_E_READ:
        return fmt("cannot be read (%s)", strerror((int)n[0]));
    case DK_E_WRITE:
        return fmt("cannot be written (%s)", strerror((int)n[0]));
    case DK_E_MEMORY:
        return "out of memory";
    case DK_E_CONTAINER:
        return im_text(e.im);
    case DK_E_KIND:
        return "not a disk image, volume file or archive that hxi reads";
    case DK_E_VOLUME:
        switch (n[0]) {
        case DK_V_SHORT:
            return "a volume file cut short before its track table";
        case DK_V_MAGIC:
            return "not a volume file";
        case DK_V_MEDIA:
            return "a volume file of no known medium";
        case DK_V_GEOMETRY:
            return "a volume file whose geometry is not its medium's";
        default:
            return fmt("a damaged volume file (track %ld)", n[1]);
        }
    case DK_E_ARCHIVE:
        switch (n[0]) {
        case DK_A_SHORT:
            return "an archive cut short before its header";
        case DK_A_MAGIC:
            return "not an archive";
        case DK_A_SUM:
            return fmt("a damaged archive: member %ld has a wrong header sum", n[1]);
        default:
            return fmt("a damaged archive: member %ld runs past the end", n[1]);
        }
    case DK_E_MEMBER:
        return "no member of that name";
    case DK_E_SET:
        return fmt("a D88 set of %ld disks: name one as FILE:N", n[0]);
    case DK_E_NOGRID:
        return "not a disk of the seven media";
    case DK_E_CRC:
        return fmt("track %ld fails its check", n[0]);
    case DK_E_PACKED:
        return fmt("track %ld does not unpack", n[0]);
    default:
        return fmt("cannot be read (reason %d)", e.code);
    }
}

/* ---- the source -------------------------------------------------------------------- */

/* Each thread's buffers, kept from one conversion to the next: fresh
   megabytes for every disk cost more in page faults than its conversion.
   A buffer grown past KEEP_MOST (a large D88 set) is given back. */
constexpr size_t KEEP_MOST = 16u << 20;

/* Bytes that a resize leaves as they are (every one is written before it is
   read): no pass of zeros over megabytes about to be filled. */
template <class T> struct NoInit : std::allocator<T> {
    template <class U> struct rebind {
        using other = NoInit<U>;
    };
    template <class U> void construct(U *p) noexcept { ::new (static_cast<void *>(p)) U; }
    template <class U, class... A> void construct(U *p, A &&...a)
    {
        ::new (static_cast<void *>(p)) U(std::forward<A>(a)...);
    }
};
using Bytes = std::vector<uint8_t, NoInit<uint8_t>>;

Bytes &thread_buf(int which)
{
    static thread_local Bytes b[2];
    return b[which];
}
void buf_done(Bytes &b)
{
    if (b.capacity() > KEEP_MOST)
        Bytes().swap(b);
}

struct Source {
    Bytes &file = thread_buf(0); /* an image: the whole file, in its first BYTES */
    size_t bytes = 0;
    im_io io{};
    im_image own;
    dk_disk *dk = nullptr;
    const im_image *im = nullptr;
    int volume = 0;   /* a volume file or an archive member */
    int complete = 1; /* every sector known (0: a used-clusters volume) */
    char label[13] = {};
    int has_label = 0;
    uint16_t time = 0, date = 0;
    std::vector<uint32_t> logical; /* a volume: each sector's logical number, its place in FILE */
    std::string failed; /* the reason a sector could not be given at all */
    ~Source()
    {
#ifndef HXI_CONVERT_NO_READER
        dk_close(dk);
#endif
        buf_done(file);
    }
};

long mem_read(void *ctx, void *buf, size_t n, uint64_t at)
{
    auto *s = static_cast<Source *>(ctx);
    if (at >= s->bytes)
        return 0;
    size_t k = std::min(n, (size_t)(s->bytes - at));
    std::memcpy(buf, s->file.data() + at, k);
    return (long)k;
}

/* The fill byte of the disk of IM. */
uint8_t fill_of(const im_image *im) { return im->medium >= 0 ? (uint8_t)H_MEDIA[im->medium].fill : 0xE5; }

/* im_get of a source: sector I of its model. */
int src_get(void *ctx, const im_image *im, size_t i, uint8_t *buf)
{
    auto *s = static_cast<Source *>(ctx);
    const im_sector &x = im->sec[i];
    if (!s->logical.empty()) {
        std::memcpy(buf, s->file.data() + (size_t)s->logical[i] * x.len, x.len);
        return 0;
    }
    if (x.hold == IM_FILLED) {
        std::memset(buf, x.fill, x.len);
    } else if (x.hold == IM_ABSENT) {
        std::memset(buf, fill_of(im), x.len);
    } else {
        if (x.at > s->bytes || x.len > s->bytes - x.at) {
            if (s->failed.empty())
                s->failed = "a sector lies past the end of the file";
            errno = EIO;
            return -1;
        }
        std::memcpy(buf, s->file.data() + x.at, x.len);
    }
    return 0;
}

/* The label of an image's disk as the drive's label search finds it: the
   first label entry of the root directory that the BPB (else the medium)
   places, "NAME.EXT" without blanks. */
void find_label(Source *s)
{
    const im_image *im = s->im;
    if (im->medium < 0)
        return;
    const h_medium &m = H_MEDIA[im->medium];
    std::vector<uint8_t> sec(m.sector_size);
    auto logical = [&](uint32_t l) { return l < im->lmap.size() && src_get(s, im, im->lmap[l], sec.data()) == 0; };
    if (!logical(0))
        return;
    h_bpb b;
    long bps, first, entries;
    if (h_bpb_read(sec.data(), m.sector_size, &b)) {
        bps = b.bps;
        first = (long)b.reserved + (long)b.fats * b.fat_sectors;
        entries = b.root_entries;
    } else {
        bps = m.sector_size;
        first = m.root_sector;
        entries = m.root_entries;
    }
    long have = -1;
    for (long e = 0; e < entries; e++) {
        uint64_t at = (uint64_t)first * bps + (uint64_t)e * 32;
        long l = (long)(at / m.sector_size);
        if (l != have && !logical((uint32_t)l))
            return;
        have = l;
        const uint8_t *d = sec.data() + at % m.sector_size;
        if (d[0] == 0)
            return;
        if (d[0] == 0xE5 || (d[11] & 0xC0) || !(d[11] & 0x08) || d[11] == 0x0F)
            continue;
        int l8 = 8, l3 = 3, n = 0;
        while (l8 > 0 && d[l8 - 1] == ' ')
            l8--;
        while (l3 > 0 && d[8 + l3 - 1] == ' ')
            l3--;
        for (int i = 0; i < l8; i++)
            s->label[n++] = (char)d[i];
        if (n && (uint8_t)s->label[0] == 0x05)
            s->label[0] = (char)0xE5;
        if (l3) {
            s->label[n++] = '.';
            for (int i = 0; i < l3; i++)
                s->label[n++] = (char)d[8 + i];
        }
        s->label[n] = 0;
        s->time = (uint16_t)(d[0x16] | d[0x17] << 8);
        s->date = (uint16_t)(d[0x18] | d[0x19] << 8);
        s->has_label = 1;
        return;
    }
}

#ifndef HXI_CONVERT_NO_READER
/* The disk of the volume file or member that S has open (medium M), read in
   logical order into S->file by INNER threads at once, each on a handle of its
   own (opened as O says) and a run of tracks of its own, so that the records
   are unpacked side by side; its model the medium's sectors as format DEST
   stores them, with the data-error status on the sectors of every track whose
   record failed its check or did not unpack.  0, or -1 with WHY. */
int vol_load(const cv_job &j, const dk_open_opts &o, int m, int dest, int inner, Source *s, std::string *why)
{
    if (m < 0 || m >= H_MEDIA_KINDS) {
        *why = "a volume file of no known medium";
        return -1;
    }
    const h_medium &md = H_MEDIA[m];
    const uint32_t per = (uint32_t)(md.side_sectors * md.heads), size = (uint32_t)md.sector_size;
    const int tracks = md.cylinders;
    try {
        if (s->file.size() < (size_t)md.size)
            s->file.resize((size_t)md.size);
        im_standard(&s->own, m, dest == CV_HXI ? IM_RAW : dest);
        s->logical.assign(s->own.sec.size(), 0);
    } catch (const std::bad_alloc &) {
        *why = "out of memory";
        return -1;
    }
    s->own.kind = IM_RAW; /* the writers take the status bytes as another format's */
    s->bytes = (size_t)md.size;
    /* as many as hxi's own workers at most: more handles cost more than they unpack */
    inner = inner < 1 ? 1 : inner > 6 ? 6 : inner;
    std::vector<char> bad(tracks, 0);
    std::vector<std::string> fail(inner);
    auto part = [&](int k) {
        dk_disk *d = s->dk;
        dk_err e{};
        if (k > 0 && dk_open(j.path.c_str(), &o, &d, &e) != 0) {
            fail[k] = dk_text(e);
            return;
        }
        for (int t = tracks * k / inner; t < tracks * (k + 1) / inner; t++) {
            if (dk_read(d, (uint32_t)t * per, per, s->file.data() + (size_t)t * per * size) == 0)
                continue;
            int c = dk_error(d)->code;
            if (c != DK_E_CRC && c != DK_E_PACKED && c != DK_E_VOLUME && c != DK_E_UNSTORED && c != DK_E_STATUS) {
                fail[k] = dk_text(*dk_error(d));
                break;
            }
            bad[t] = 1; /* every byte is given: a bad record as it unpacks */
        }
        if (k > 0)
            dk_close(d);
    };
    std::vector<std::thread> crew;
    for (int k = 1; k < inner; k++)
        crew.emplace_back(part, k);
    part(0);
    for (std::thread &t : crew)
        t.join();
    for (const std::string &f : fail)
        if (!f.empty()) {
            *why = f;
            return -1;
        }
    for (uint32_t l = 0; l < s->own.lmap.size(); l++) {
        size_t i = (size_t)s->own.lmap[l];
        s->logical[i] = l;
        if (bad[l / per])
            s->own.sec[i].status = 0xB0;
    }
    s->im = &s->own;
    return 0;
}
#endif

/* Open the source of J into S: a volume for destination format DEST, read by
   INNER threads.  0, or -1 with the reason in WHY. */
int src_open(const cv_job &j, int dest, int inner, Source *s, std::string *why)
{
    uint64_t size = 0;
    int fd = hp_open(j.path.c_str(), &size);
    if (fd < 0) {
        *why = fmt("cannot be opened (%s)", strerror(errno));
        return -1;
    }
    char head[8] = {};
    long n = h_read_ahead(fd, head, sizeof head, 0);
    if (n < 0) {
        *why = fmt("cannot be read (%s)", strerror(errno));
        h_close(fd);
        return -1;
    }
    int kind = n == 8 && std::memcmp(head, "HXA_FILE", 8) == 0   ? 'a'
               : n == 8 && std::memcmp(head, "VOL_FILE", 8) == 0 ? 'v'
                                                                 : 'i';
    if (kind == 'a' || kind == 'v') {
        h_close(fd);
#ifdef HXI_CONVERT_NO_READER
        (void)dest;
        (void)inner;
        *why = "volume files and archives are not read by this build";
        return -1;
#else
        dk_open_opts o{};
        std::string member = j.member;
        if (kind == 'a' && member.empty() && j.disk > 0)
            member = std::to_string(j.disk);
        if (kind == 'v' && (j.disk > 0 || !member.empty())) {
            *why = "a volume file holds one disk";
            return -1;
        }
        o.member = member.empty() ? nullptr : member.c_str();
        o.nth = j.nth;
        dk_err e{};
        if (dk_open(j.path.c_str(), &o, &s->dk, &e) != 0) {
            if (e.code == DK_E_MEMBER)
                *why = fmt("no member %s%s", member.c_str(), j.nth > 1 ? fmt("~%d", j.nth).c_str() : "");
            else if (kind == 'a' && member.empty() && e.code != DK_E_ARCHIVE)
                *why = "an archive: name a member as ARCHIVE:NAME, or convert them all with -t and -o";
            else
                *why = dk_text(e);
            return -1;
        }
        dk_info info{};
        dk_info_get(s->dk, &info);
        s->volume = 1;
        s->complete = info.complete;
        std::memcpy(s->label, info.vol_label, 12);
        s->label[12] = 0;
        s->has_label = std::string(s->label, 12) != std::string(12, ' ');
        s->time = info.time;
        s->date = info.date;
        return vol_load(j, o, info.medium, dest, inner, s, why);
#endif
    }
    if (!j.member.empty()) {
        h_close(fd);
        *why = "not an archive: it has no members";
        return -1;
    }
    if (size > IMAGE_MOST) {
        h_close(fd);
        *why = "too large for a disk image";
        return -1;
    }
    try {
        if (s->file.size() < size)
            s->file.resize(size);
        s->bytes = size;
    } catch (const std::bad_alloc &) {
        h_close(fd);
        *why = "out of memory";
        return -1;
    }
    long got = size ? h_read_ahead(fd, s->file.data(), size, 0) : 0;
    int e = errno;
    h_close(fd);
    if (got < 0 || (uint64_t)got != size) {
        *why = fmt("cannot be read (%s)", strerror(got < 0 ? e : EIO));
        return -1;
    }
    s->io = im_io{s, mem_read, nullptr, size};
    im_why w{};
    if (im_open(&s->io, j.path.c_str(), j.disk, &s->own, &w) != 0) {
        *why = im_text(w);
        return -1;
    }
    s->im = &s->own;
    return 0;
}

/* ---- what a destination keeps -------------------------------------------------------- */

bool keeps_marks(int k) { return k == IM_D88 || k == IM_NFD0 || k == IM_FDD; }
bool keeps_status(int k) { return k == IM_D88 || k == IM_NFD0; }
size_t comment_room(int k) { return k == IM_D88 ? 16 : k == IM_NFD0 ? 256 : k == IM_FDD ? 128 : 0; }

/* The medium whose grid holds the most sectors of IM (by C, H, R and size),
   -1 when none holds one; *HELD the count. */
int nearest_medium(const im_image *im, int *held)
{
    int best = -1;
    *held = 0;
    for (int m = 0; m < H_MEDIA_KINDS; m++) {
        const h_medium &md = H_MEDIA[m];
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
    im_image im;
    std::vector<long> from; /* the source's sector of each, -1 none */
    Source *src;
};

int rebuilt_get(void *ctx, const im_image *im, size_t i, uint8_t *buf)
{
    auto *r = static_cast<Rebuilt *>(ctx);
    if (r->from[i] < 0) {
        std::memset(buf, fill_of(im), im->sec[i].len);
        return 0;
    }
    return src_get(r->src, r->src->im, (size_t)r->from[i], buf);
}

void rebuild(Source *s, int m, int kind, Rebuilt *r)
{
    im_standard(&r->im, m, kind == CV_HXI ? IM_RAW : kind);
    std::map<std::tuple<int, int, int>, long> at;
    for (size_t i = 0; i < s->im->sec.size(); i++) {
        const im_sector &x = s->im->sec[i];
        if (x.len == H_MEDIA[m].sector_size)
            at.emplace(std::make_tuple(x.c, x.h, x.r), (long)i);
    }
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
    int fd = -1;
    Bytes &buf = thread_buf(1);
    int err = 0;
    Sink() { buf.clear(); }
    ~Sink() { buf_done(buf); }
};

constexpr size_t SINK_MOST = 4u << 20;    /* bytes held before a write */
constexpr size_t SINK_DIRECT = 64u << 10; /* a piece this large is written at once */

int sink_flush(Sink *k)
{
    if (k->buf.empty() || k->err)
        return k->err ? -1 : 0;
    long w = h_write(k->fd, k->buf.data(), k->buf.size());
    if (w != (long)k->buf.size()) {
        k->err = w < 0 ? (errno ? errno : EIO) : ENOSPC;
        return -1;
    }
    k->buf.clear();
    return 0;
}

int sink_write(void *ctx, const void *p, size_t n)
{
    auto *k = static_cast<Sink *>(ctx);
    if (k->err)
        return errno = k->err, -1;
    const uint8_t *b = static_cast<const uint8_t *>(p);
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
    if (k->buf.size() >= SINK_MOST && sink_flush(k) != 0)
        return errno = k->err, -1;
    return 0;
}

std::string dir_of(const std::string &p)
{
    size_t s = p.rfind('/');
    return s == std::string::npos ? std::string() : s == 0 ? std::string("/") : p.substr(0, s);
}

} // namespace

void cv_convert(const cv_job &j, const cv_opts &o, cv_result *r)
{
    *r = cv_result{};
    const std::string who = "hxi-convert: " + j.shown + ": ";
    auto end = [&](int outcome, const std::string &line) {
        r->outcome = outcome;
        r->lines += line + "\n";
    };
    if (j.fail)
        return end(CV_FAILED, "hxi-convert: " + j.line);
    r->lines += j.note;
    const bool batch = o.kind >= 0;
    const int k = j.kind;
    if (!cv_writable(k))
        return end(CV_REFUSED, who + fmt("%s images are not written here", cv_kind_name(k)));
    if (hp_kind(j.dest.c_str()) != 0 && !o.force) {
        if (batch)
            return end(CV_SKIPPED, "hxi-convert: " + j.dest + ": exists: skipped");
        return end(CV_REFUSED, "hxi-convert: " + j.dest + ": exists (--force replaces it)");
    }

    Source s;
    std::string why;
    if (src_open(j, k, o.inner, &s, &why) != 0)
        return end(CV_FAILED, who + why);
    const im_image *im = s.im;

    /* what the destination would lose */
    std::vector<std::string> lost;
    int m = im->medium;
    bool grid_only = k != IM_D88 && k != IM_NFD0 && k != IM_FDD;
    if (grid_only && m < 0) {
        int held;
        m = nearest_medium(im, &held);
        if (m < 0)
            return end(CV_REFUSED, who + fmt("none of its sectors belongs to the seven media: %s cannot hold it",
                                             cv_kind_name(k)));
        long outside = (long)im->sec.size() - held;
        long missing = (long)(H_MEDIA[m].side_sectors * H_MEDIA[m].heads * H_MEDIA[m].cylinders) - held;
        if (outside > 0)
            lost.push_back(sectors(outside) + " outside the grid of the seven media");
        if (missing > 0)
            lost.push_back(sectors(missing) + " of " + a_disk(m) + " missing (written as the fill byte)");
    }
    if (m >= 0 && k != CV_HXI && !im_format_of(k)->holds(m))
        return end(CV_REFUSED, who + fmt("%s cannot hold %s", cv_kind_name(k), a_disk(m).c_str()));
    long marks = 0, status = 0, absent = 0;
    for (const im_sector &x : im->sec) {
        marks += x.deleted != 0;
        status += x.status != 0;
        absent += x.hold == IM_ABSENT;
    }
    if (marks && !keeps_marks(k))
        lost.push_back(sectors(marks) + " with a deleted mark");
    if (status && !s.volume && !keeps_status(k))
        lost.push_back(sectors(status) + " with a non-zero status");
    if (!im->extra.empty())
        lost.push_back(fmt("%zu extra NFD record%s", im->extra.size(), im->extra.size() == 1 ? "" : "s"));
    size_t clen = strnlen(im->comment, sizeof im->comment);
    if (clen > comment_room(k))
        lost.push_back(comment_room(k) ? fmt("a comment of %zu bytes (%s keeps %zu)", clen, cv_kind_name(k),
                                             comment_room(k))
                                       : fmt("a comment of %zu bytes", clen));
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
    im_get get = src_get;
    void *gctx = &s;
    if (grid_only && im->medium < 0) {
        rebuild(&s, m, k, &rb);
        put = &rb.im;
        get = rebuilt_get;
        gctx = &rb;
    }
    if (k == CV_HXI && !s.volume)
        find_label(&s);

    std::string dir = dir_of(j.dest);
    if (!dir.empty() && hp_kind(dir.c_str()) != 2 && hp_mkdirs(dir.c_str()) != 0)
        return end(CV_FAILED, "hxi-convert: " + dir + ": " + fmt("cannot be made (%s)", strerror(errno)));
    char tmp[H_PATH_MAX];
    Sink sink;
    sink.fd = hp_tmp_new(j.dest.c_str(), tmp, sizeof tmp);
    if (sink.fd < 0)
        return end(CV_FAILED, "hxi-convert: " + j.dest + ": " + fmt("cannot be created (%s)", strerror(errno)));
    im_out out{&sink, sink_write};
    int rc;
    std::string fail;
    if (k == CV_HXI) {
        dk_err e{};
        rc = dk_vol_write(put, get, gctx, s.has_label ? s.label : nullptr, s.has_label ? s.time : 0,
                          s.has_label ? s.date : 0, &out, &e);
        if (rc != 0)
            fail = e.code == DK_E_WRITE ? fmt("cannot be written (%s)", strerror((int)e.n[0])) : dk_text(e);
    } else {
        im_why w{};
        rc = im_write(k, put, get, gctx, &out, &w);
        if (rc != 0)
            fail = im_text(w);
    }
    if (rc == 0 && sink_flush(&sink) != 0) {
        rc = -1;
        fail = fmt("cannot be written (%s)", strerror(sink.err));
    }
    if (h_close(sink.fd) != 0 && rc == 0) {
        rc = -1;
        fail = fmt("cannot be written (%s)", strerror(errno));
    }
    if (rc != 0 || !s.failed.empty()) {
        hp_tmp_drop(tmp);
        if (!s.failed.empty())
            return end(CV_FAILED, who + s.failed);
        return end(CV_FAILED, "hxi-convert: " + j.dest + ": " + fail);
    }
    int kept = hp_tmp_keep(tmp, j.dest.c_str(), o.force);
    if (kept != 0) {
        hp_tmp_drop(tmp);
        if (kept == -1)
            return end(batch ? CV_SKIPPED : CV_REFUSED,
                       "hxi-convert: " + j.dest + (batch ? ": exists: skipped" : ": exists (--force replaces it)"));
        return end(CV_FAILED, "hxi-convert: " + j.dest + ": " + fmt("cannot be named (%s)", strerror(errno)));
    }

    /* what the source held that was no sound sector */
    if (s.volume && status) {
        r->lines += who + sectors(status) +
                    fmt(" of tracks with a check error, written %s\n",
                        keeps_status(k) ? "with the data-error status" : "as the volume holds them");
        r->warned = 1;
    }
    if (s.volume && !s.complete)
        r->lines += who +
                    fmt("a volume of used clusters: its unused clusters written as the fill byte 0x%02X\n", fill_of(im));
    else if (absent)
        r->lines += who + sectors(absent) +
                    fmt(" that the file does not store written as the fill byte 0x%02X\n", fill_of(im));
    r->bytes = s.volume ? 0 : s.bytes;
    if (s.volume && s.im && s.im->medium >= 0)
        r->bytes = (uint64_t)H_MEDIA[s.im->medium].size;
}

/* ---- formats and source words --------------------------------------------------------- */

int cv_kind_of_path(const char *path)
{
    const char *e = h_ext(path);
    if (e && strlen(e) == 4 && (e[1] | 0x20) == 'h' && (e[2] | 0x20) == 'x' && (e[3] | 0x20) == 'i')
        return CV_HXI;
    return im_kind_of_name(path);
}

int cv_kind_of_word(const char *w)
{
    if (strcmp(w, "hxi") == 0)
        return CV_HXI;
    if (strcmp(w, "dcu") == 0 || strcmp(w, "dip") == 0)
        return w[1] == 'c' ? IM_DCP : IM_DIP;
    return im_kind_by_name(w);
}

const char *cv_kind_name(int kind) { return kind == CV_HXI ? "hxi" : fmt_name(kind); }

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
    return f && f->write && f->holds && kind != IM_NFD1 && kind != IM_DIP;
}

int cv_split(const std::string &word, cv_job *j, std::string *why)
{
    j->path = word;
    j->shown = word;
    size_t c = word.rfind(':');
    if (c == std::string::npos || c == 0 || hp_kind(word.c_str()) != 0)
        return 0;
    std::string head = word.substr(0, c), spec = word.substr(c + 1);
    if (hp_kind(head.c_str()) != 1)
        return 0; /* no such file: the whole word is reported as missing */
    if (spec.empty()) {
        *why = "nothing after ':' (a disk number or member name)";
        return -1;
    }
    j->path = head;
    bool digits = spec.find_first_not_of("0123456789") == std::string::npos;
    if (digits) {
        j->disk = atoi(spec.c_str());
        if (j->disk < 1 || spec.size() > 6) {
            *why = "disk numbers start from 1";
            return -1;
        }
        return 0;
    }
    size_t t = spec.rfind('~');
    j->member = spec;
    j->nth = 1;
    if (t != std::string::npos && t > 0 && t + 1 < spec.size() &&
        spec.find_first_not_of("0123456789", t + 1) == std::string::npos && spec.size() - t <= 6) {
        j->member = spec.substr(0, t);
        j->nth = atoi(spec.c_str() + t + 1);
        if (j->nth < 1) {
            *why = "member numbers ~N start from 1";
            return -1;
        }
    }
    if (j->member.size() > 8) {
        *why = "a member name has at most 8 bytes";
        return -1;
    }
    return 0;
}

int cv_sniff(const char *path)
{
    uint64_t size;
    int fd = hp_open(path, &size);
    if (fd < 0)
        return -1;
    uint8_t head[IM_HEAD] = {};
    long n = h_read_ahead(fd, head, sizeof head, 0);
    int e = errno;
    h_close(fd);
    if (n < 0)
        return errno = e, -1;
    if (n >= 8 && std::memcmp(head, "HXA_FILE", 8) == 0)
        return 'a';
    if (n >= 8 && std::memcmp(head, "VOL_FILE", 8) == 0)
        return 'v';
    const im_format *d88 = im_format_of(IM_D88);
    if (im_kind_of_name(path) == IM_D88 || (d88->sniff && d88->sniff(head, (size_t)n, size)))
        return 'd';
    return 'i';
}

namespace {
struct FdIo {
    int fd;
};
long fd_read(void *ctx, void *buf, size_t n, uint64_t at)
{
    return h_read_ahead(static_cast<FdIo *>(ctx)->fd, buf, n, (long)at);
}
} // namespace

int cv_set_count(const char *path)
{
    uint64_t size;
    int fd = hp_open(path, &size);
    if (fd < 0)
        return 0;
    FdIo f{fd};
    im_io io{&f, fd_read, nullptr, size};
    im_image im;
    im_why w{};
    int n = im_open(&io, path, 0, &im, &w) != 0 && w.code == IM_E_SET ? (int)w.n[0] : 0;
    h_close(fd);
    return n;
}

int cv_members(const char *path, std::vector<cv_member> *out, std::string *why)
{
#ifdef HXI_CONVERT_NO_READER
    (void)path;
    (void)out;
    *why = "volume files and archives are not read by this build";
    return -1;
#else
    std::vector<dk_member> v;
    dk_err e{};
    int r = dk_members(path, &v, &e);
    for (const dk_member &m : v)
        out->push_back(cv_member{m.name, m.nth});
    if (r != 0)
        *why = dk_text(e);
    return r;
#endif
}

std::string cv_member_host(const std::string &name)
{
    char out[H_NAME_MAX];
    if (h_host_name(name.c_str(), out, sizeof out) != 0)
        return name;
    return out;
}

void cv_print(int fd, const std::string &text)
{
    if (!text.empty())
        h_raw(fd, std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(text.data()), text.size()));
}
