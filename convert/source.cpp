/* source.cpp -- the source of a conversion: an image read whole and
 * recognised by the container layer, or a volume file or archive member read
 * through the reader library as the restore would put it on a disk; the label
 * of an image's disk; the sniffing, set counts and members of the batch's
 * listing
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include "convert/cvint.h"
#include "drive/drive.h"
#include "host/host.h"

constexpr size_t KEEP_MOST = 16u << 20;     /* a buffer grown past this is given back */
constexpr uint64_t IMAGE_MOST = 256u << 20; /* the largest image file read (a D88 set of many disks) */

cv_bytes &cv_thread_buf(int which)
{
    static thread_local cv_bytes b[2];
    return b[which];
}
void cv_buf_done(cv_bytes &b)
{
    if (b.capacity() > KEEP_MOST)
        cv_bytes().swap(b);
}

cv_source::~cv_source()
{
    dk_close(dk);
    cv_buf_done(file);
}

static long mem_read(void *ctx, void *buf, size_t n, uint64_t at)
{
    auto *s = static_cast<cv_source *>(ctx);
    if (at >= s->bytes)
        return 0;
    size_t k = std::min(n, (size_t)(s->bytes - at));
    std::memcpy(buf, s->file.data() + at, k);
    return (long)k;
}

uint8_t cv_fill_of(const im_image *im) { return im->medium >= 0 ? (uint8_t)H_MEDIA[im->medium].fill : 0xE5; }

int cv_src_get(void *ctx, const im_image *im, size_t i, uint8_t *buf)
{
    auto *s = static_cast<cv_source *>(ctx);
    const im_sector &x = im->sec[i];
    if (!s->logical.empty()) {
        std::memcpy(buf, s->file.data() + (size_t)s->logical[i] * x.len, x.len);
        return 0;
    }
    if (x.hold == IM_FILLED) {
        std::memset(buf, x.fill, x.len);
    } else if (x.hold == IM_ABSENT) {
        std::memset(buf, cv_fill_of(im), x.len);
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
void cv_find_label(cv_source *s)
{
    const im_image *im = s->im;
    if (im->medium < 0)
        return;
    const h_medium &m = H_MEDIA[im->medium];
    std::vector<uint8_t> sec(m.sector_size);
    auto logical = [&](uint32_t l) { return l < im->lmap.size() && cv_src_get(s, im, im->lmap[l], sec.data()) == 0; };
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

/* The disk of the volume file or member that S has open (medium M), read in
   logical order into S->file by INNER threads at once, each on a handle of its
   own (opened as O says) and a run of tracks of its own, so that the records
   are unpacked side by side; its model the medium's sectors as format DEST
   stores them, with the data-error status on the sectors of every track whose
   record failed its check or did not unpack.  0, or -1 with WHY. */
static int vol_load(const cv_job &j, const dk_open_opts &o, int m, int dest, int inner, cv_source *s, std::string *why)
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
            fail[k] = dk_err_text(e);
            return;
        }
        for (int t = tracks * k / inner; t < tracks * (k + 1) / inner; t++) {
            if (dk_read(d, (uint32_t)t * per, per, s->file.data() + (size_t)t * per * size) == 0)
                continue;
            int c = dk_error(d)->code;
            if (c != DK_E_CRC && c != DK_E_PACKED && c != DK_E_VOLUME && c != DK_E_UNSTORED && c != DK_E_STATUS) {
                fail[k] = dk_err_text(*dk_error(d));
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

/* Open the source of J into S: a volume for destination format DEST, read by
   INNER threads.  0, or -1 with the reason in WHY. */
int cv_src_open(const cv_job &j, int dest, int inner, cv_source *s, std::string *why)
{
    uint64_t size = 0;
    int fd = hp_open(j.path.c_str(), &size);
    if (fd < 0) {
        *why = dk_fmt("cannot be opened (%s)", strerror(errno));
        return -1;
    }
    char head[8] = {};
    long n = h_read_ahead(fd, head, sizeof head, 0);
    if (n < 0) {
        *why = dk_fmt("cannot be read (%s)", strerror(errno));
        h_close(fd);
        return -1;
    }
    int kind = n == 8 && std::memcmp(head, "HXA_FILE", 8) == 0   ? 'a'
               : n == 8 && std::memcmp(head, "VOL_FILE", 8) == 0 ? 'v'
                                                                 : 'i';
    if (kind == 'a' || kind == 'v') {
        h_close(fd);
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
        o.at = j.at;
        o.size = j.size;
        dk_err e{};
        if (dk_open(j.path.c_str(), &o, &s->dk, &e) != 0) {
            if (e.code == DK_E_MEMBER)
                *why = dk_fmt("no member %s%s", member.c_str(), j.nth > 1 ? dk_fmt("~%d", j.nth).c_str() : "");
            else if (kind == 'a' && member.empty() && e.code != DK_E_ARCHIVE)
                *why = "an archive: name a member as ARCHIVE:NAME, or convert them all with -t and -o";
            else
                *why = dk_err_text(e);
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
        *why = dk_fmt("cannot be read (%s)", strerror(got < 0 ? e : EIO));
        return -1;
    }
    s->io = im_io{s, mem_read, nullptr, size};
    im_why w{};
    if (im_open(&s->io, j.path.c_str(), j.disk, &s->own, &w) != 0) {
        *why = dk_im_text(w);
        return -1;
    }
    s->im = &s->own;
    return 0;
}

/* ---- the batch's questions -------------------------------------------------------------- */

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
    std::vector<dk_member> v;
    dk_err e{};
    int r = dk_members(path, &v, &e);
    for (const dk_member &m : v)
        out->push_back(cv_member{m.name, m.nth, m.at, m.size});
    if (r != 0)
        *why = dk_err_text(e);
    return r;
}

std::string cv_member_host(const std::string &name)
{
    char out[H_NAME_MAX];
    if (h_host_name(name.c_str(), out, sizeof out) != 0)
        return name;
    return out;
}
