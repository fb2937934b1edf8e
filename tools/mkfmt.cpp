// mkfmt.cpp -- the image maker's containers, written from a made disk and read back
//
// A disk is kept as its tracks (index cylinder x 2 + head) of sectors, each with its
// ID (C, H, R, N), its density, deleted mark, CRC error and bytes.  The writers lay a
// disk of one of the seven media into each container; the readers take any container
// apart into such tracks (or, for the containers that hold whole surfaces, straight
// into the sectors in logical order), and the sectors are put in logical order by
// their IDs.  All fields are little-endian.
#include "mkfmt.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

namespace mkfmt {

// Converts disks between a plain image in logical sector order and the container forms. Writing
// goes through wrap, which checks that the form can hold the medium, builds tracks with to_disk,
// and gives those tracks, or the image itself, to the form's writer. Reading goes through
// open_disk, which tells the container by content rather than by file name and fills a Disk with
// either tracks or raw bytes; to_raw then makes the plain image, or list prints the sectors. Both
// directions lean on the MEDIA table and the same offsets, so a layout change has to be made in
// writer and reader together.
const char *prog = "hxi-mkimg";

namespace {

// What the containers need of the seven media (kinds 0..6), and what each holds.
struct Medium {
    int cylinders, heads, spt, ss, fill; // spt: sectors per surface; fill: the format's fill byte
    const char *name;
    // Codes stored as they stand: fdi_type at offset 4 of an FDI, d88_media at 0x1B of a D88,
    // nfd_pda in the sector entries of an NFD.
    int fdi_type, d88_media, nfd_pda;
    int dim_media, dcp_media; // -1: the container cannot hold the medium
    bool fm, fdd_2hd;
};

// The row index is the medium kind used throughout, so rows must not be reordered. The seven disk
// sizes all differ (1261568 bytes for kind 0, 256256 for kind 6), which is what lets kind_of_size
// name a medium from a length alone.
const Medium MEDIA[7] = {
    {77, 2, 8, 1024, 0xE5, "1.25 MB", 0x90, 0x20, 0x90, 0, 0x01, false, true},
    {80, 2, 15, 512, 0xF6, "1.21 MB", 0x90, 0x20, 0x90, 2, 0x02, false, true},
    {80, 2, 18, 512, 0xF6, "1.44 MB", 0x30, 0x20, 0x30, 9, 0x03, false, true},
    {80, 2, 9, 512, 0xF6, "720 KB", 0x10, 0x10, 0x10, -1, 0x05, false, false},
    {80, 2, 8, 512, 0xE5, "640 KB", 0x10, 0x10, 0x10, -1, 0x04, false, false},
    {40, 2, 9, 512, 0xF6, "360 KB", 0x10, 0x00, 0x10, -1, -1, false, false},
    {77, 1, 26, 128, 0xE5, "8-inch", 0x00, 0x30, 0x90, -1, -1, true, false},
};

// Indexed by Form, so the order must be that of the enum, as in form_named.
const char *const FORM_NAME[] = {"raw", "FDI", "D88", "NFD", "FDD", "DIM", "DCP", "DIP"};

constexpr size_t NFD0_HEAD = 0x10A10; // 0x120 + 163 x 26 x 16 + 16
// 0x120, then 164 track pointers of 4 bytes (0x290), then 16 bytes more: 0x3C0.
constexpr size_t NFD1_MAPS = 0x3C0;   // the first track map of revision 1
constexpr size_t FDD_DATA = 0xC3FC;   // after 160 x 26 x 12 entries and 32 reserved bytes
// The DCP header is one media byte, 160 map bytes and the all-present flag at 0xA1: 162 bytes, or
// 0xA2. A DIM has the same map from byte 1, with its signature text at 0xAB.
constexpr size_t DIM_DATA = 0x100, DCP_DATA = 0xA2, DIP_DATA = 0x100;
const uint8_t DIP_SIG[8] = {0x01, 0x08, 0x00, 0x13, 0x41, 0x00, 0x01, 0x00};

// NFD's record of a sector read with a data CRC error: the disk BIOS's data error
// code and the controller's result bytes (abnormal end; data error in the data field).
constexpr uint8_t NFD_ERR_STATUS = 0xE0, NFD_ERR_ST0 = 0x40, NFD_ERR_ST1 = 0x20, NFD_ERR_ST2 = 0x20;
// The reader takes any status other than 0 and D88_DELETED as an error, so a deleted mark alone
// does not count as one.
constexpr uint8_t D88_DELETED = 0x10, D88_CRC_ERROR = 0xB0; // D88 status codes

struct Sector {
    uint8_t c = 0, h = 0, r = 0, n = 0;
    bool fm = false, deleted = false, error = false;
    std::vector<uint8_t> data;
};

// A disk is held in one of two shapes. When tracks is empty, raw holds the content and kind must
// be valid; otherwise raw is ignored and to_raw works the medium out from the sector IDs, whatever
// kind says.
struct Disk {
    int kind = -1;                           // the medium, when the container says
    std::vector<std::vector<Sector>> tracks; // index cylinder x 2 + head (D88: its table index)
    std::vector<uint8_t> raw;                // the sectors in logical order, when read whole
};

int track_bytes(const Medium &m) { return m.spt * m.ss; }
size_t disk_bytes(const Medium &m) { return (size_t)m.cylinders * m.heads * track_bytes(m); }
// The N of a sector ID, where the length is 128 << N: 512 bytes give 2, and 1024 bytes fall
// through to 3.
int size_code(int ss) { return ss == 128 ? 0 : ss == 256 ? 1 : ss == 512 ? 2 : 3; }

// Stores V low byte first. The bytes must exist already, since nothing here grows F; writers size
// their header before filling it.
void put(std::vector<uint8_t> &f, size_t at, uint32_t v, int bytes)
{
    for (int k = 0; k < bytes; k++)
        f[at + k] = (uint8_t)(v >> (8 * k));
}

// The reverse of put, going from the highest byte down, for 4 bytes at most. It does not check the
// range, so callers compare their offsets with the file size first.
uint32_t get(const std::vector<uint8_t> &f, size_t at, int bytes)
{
    uint32_t v = 0;
    for (int k = bytes - 1; k >= 0; k--)
        v = v << 8 | f[at + k];
    return v;
}

void append(std::vector<uint8_t> &f, const std::vector<uint8_t> &d) { f.insert(f.end(), d.begin(), d.end()); }

bool is_lead(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Text S at F[AT], MAX bytes at most, cut at a CP932 character boundary (the rest zero).
void put_text(std::vector<uint8_t> &f, size_t at, size_t max, const std::string &s)
{
    size_t n = 0;
    while (n < s.size()) {
        // A lead byte with nothing after it counts as one byte, so the copy never runs past S.
        size_t w = is_lead((uint8_t)s[n]) && n + 1 < s.size() ? 2 : 1;
        // With 15 single bytes and then a pair, a field of 16 takes only 15: half a character
        // would be worse than a shorter text.
        if (n + w > max)
            break;
        n += w;
    }
    // No padding is written; the rest of the field is zero because callers pass a freshly zeroed
    // header.
    memcpy(f.data() + at, s.data(), n);
}

// The disk of medium KIND whose sectors in logical order are RAW, each track's sectors
// in the order ORDER names.
Disk to_disk(int kind, const std::vector<uint8_t> &raw, const std::string &order)
{
    const Medium &m = MEDIA[kind];
    Disk d;
    d.kind = kind;
    // Two slots per cylinder even on the one-headed medium, whose odd slots stay empty. Code that
    // walks tracks has to expect empty ones.
    d.tracks.resize((size_t)m.cylinders * 2);
    std::vector<int> rs;
    for (int r = 1; r <= m.spt; r++)
        rs.push_back(r);
    // Only the storage order changes, while each sector keeps its own R and data. For 8 sectors,
    // interleave gives 1 3 5 7 2 4 6 8.
    if (order == "reverse")
        std::reverse(rs.begin(), rs.end());
    else if (order == "interleave")
        std::stable_partition(rs.begin(), rs.end(), [](int r) { return r % 2 == 1; });
    for (int c = 0; c < m.cylinders; c++)
        for (int h = 0; h < m.heads; h++)
            for (int r : rs) {
                Sector s;
                s.c = (uint8_t)c, s.h = (uint8_t)h, s.r = (uint8_t)r, s.n = (uint8_t)size_code(m.ss);
                s.fm = m.fm;
                // The image is packed by the real number of heads, unlike the track index with its
                // fixed 2. On the 1.25 MB medium C=1, H=0, R=2 lies at ((1 x 2 + 0) x 8 + 1) x
                // 1024 = 17408.
                size_t at = (((size_t)c * m.heads + h) * m.spt + (size_t)(r - 1)) * m.ss;
                s.data.assign(raw.begin() + (long)at, raw.begin() + (long)(at + m.ss));
                d.tracks[(size_t)c * 2 + h].push_back(s);
            }
    return d;
}

// The last track made non-standard: five sectors (the first five of the track), each
// with bytes of its own (a reader that mixes them up shows it), the second with a
// deleted mark, the third read with a data CRC error.
void make_odd(Disk &d)
{
    const Medium &m = MEDIA[d.kind];
    std::vector<Sector> &t = d.tracks[(size_t)(m.cylinders - 1) * 2 + (m.heads - 1)];
    // The track may have been laid reversed or interleaved, so it is sorted by R first; otherwise
    // the five kept would not be R 1 to 5.
    std::sort(t.begin(), t.end(), [](const Sector &a, const Sector &b) { return a.r < b.r; });
    t.resize(5);
    // The first byte is R x 37, so R=1 starts with 37 and R=2 with 74, and the values count up
    // from there modulo 256.
    for (Sector &s : t)
        for (size_t k = 0; k < s.data.size(); k++)
            s.data[k] = (uint8_t)(s.r * 37 + k);
    t[1].deleted = true;
    t[2].error = true;
}

// Surface S (cylinder x 2 + head) of the raw disk.
const uint8_t *surface(const Medium &m, const std::vector<uint8_t> &raw, int s)
{
    // S counts surfaces in image order. That equals cylinder x 2 + head because present_map and
    // surfaces_file are reached only for media with two heads.
    return raw.data() + (size_t)s * track_bytes(m);
}

// Which surfaces a DIM or DCP stores: all, or with ABSENT only those that hold
// anything but the fill byte.
std::vector<bool> present_map(const Medium &m, const std::vector<uint8_t> &raw, bool absent)
{
    // Starts with every surface present, so without ABSENT the file is complete even for a blank
    // disk.
    std::vector<bool> p((size_t)m.cylinders * m.heads, true);
    if (absent)
        for (size_t s = 0; s < p.size(); s++) {
            const uint8_t *b = surface(m, raw, (int)s);
            p[s] = std::any_of(b, b + track_bytes(m), [&](uint8_t v) { return v != m.fill; });
        }
    return p;
}

// Each track's sectors as the D88 writer lays them.
std::vector<uint8_t> d88_file(const Disk &d, const Layout &l)
{
    const Medium &m = MEDIA[d.kind];
    // The two header lengths differ by 16 bytes, which is four more track offsets: 160 in the old
    // header, 164 in the other. read_d88 tells them apart by the first offset.
    size_t head = l.old_header ? 0x2A0 : 0x2B0;
    std::vector<uint8_t> f(head, 0);
    put_text(f, 0, 16, l.comment);
    f[0x1A] = l.protect ? 0x10 : 0;
    f[0x1B] = (uint8_t)m.d88_media;
    int t = 0;
    for (int c = 0; c < m.cylinders; c++)
        for (int h = 0; h < m.heads; h++, t++) {
            const std::vector<Sector> &tr = d.tracks[(size_t)c * 2 + h];
            // The current file size is the offset of this track, so it must be stored before the
            // sectors are appended. The two numberings differ only with one head: cylinder 1 is
            // entry 1 when consecutive, entry 2 otherwise.
            put(f, 0x20 + 4 * (size_t)(l.consecutive ? t : c * 2 + h), (uint32_t)f.size(), 4);
            for (const Sector &s : tr) {
                std::vector<uint8_t> sh(16, 0);
                sh[0] = s.c, sh[1] = s.h, sh[2] = s.r, sh[3] = s.n;
                // Each sector header repeats the track's sector count; read_d88 takes it from the
                // first one.
                put(sh, 4, (uint32_t)tr.size(), 2);
                sh[6] = s.fm ? 0x40 : 0x00;
                sh[7] = s.deleted ? 0x10 : 0;
                // The deleted mark has its own byte, so it survives when the status byte holds the
                // CRC error instead.
                sh[8] = s.error ? D88_CRC_ERROR : s.deleted ? D88_DELETED : 0;
                put(sh, 14, (uint32_t)s.data.size(), 2);
                append(f, sh);
                append(f, s.data);
            }
        }
    // The disk's total size, known only now. d88_members steps from disk to disk by it, and
    // recognise needs it to see a D88 at all.
    put(f, 0x1C, (uint32_t)f.size(), 4);
    return f;
}

// The NFD header's first part, common to both revisions.
std::vector<uint8_t> nfd_head(const char *sig, size_t size, const Medium &m, const Layout &l)
{
    std::vector<uint8_t> f(size, 0);
    memcpy(f.data(), sig, 14);
    put_text(f, 0x10, 256, l.comment);
    f[0x114] = l.protect ? 1 : 0;
    f[0x115] = (uint8_t)m.heads;
    return f;
}

// Bytes 0-9 of an NFD sector entry (C, H, R, N, MFM, DDAM, status, ST0, ST1, ST2).
void nfd_id(std::vector<uint8_t> &f, size_t e, const Sector &s)
{
    f[e] = s.c, f[e + 1] = s.h, f[e + 2] = s.r, f[e + 3] = s.n;
    f[e + 4] = s.fm ? 0 : 1;
    f[e + 5] = s.deleted ? 1 : 0;
    if (s.error) {
        f[e + 6] = NFD_ERR_STATUS;
        // The head goes into bit 2, so head 1 gives 0x44.
        f[e + 7] = (uint8_t)(NFD_ERR_ST0 | (s.h & 1) << 2);
        f[e + 8] = NFD_ERR_ST1;
        f[e + 9] = NFD_ERR_ST2;
    }
}

std::vector<uint8_t> nfd0_file(const Disk &d, const Layout &l)
{
    const Medium &m = MEDIA[d.kind];
    std::vector<uint8_t> f = nfd_head("T98FDDIMAGE.R0", NFD0_HEAD, m, l);
    put(f, 0x110, (uint32_t)NFD0_HEAD, 4);
    for (size_t t = 0; t < 163; t++)
        for (size_t k = 0; k < 26; k++) {
            size_t e = 0x120 + (t * 26 + k) * 16;
            // The map has a fixed 163 x 26 entries; C = 0xFF marks an unused one, which read_nfd0
            // skips.
            if (t >= d.tracks.size() || k >= d.tracks[t].size()) {
                f[e] = 0xFF;
                continue;
            }
            nfd_id(f, e, d.tracks[t][k]);
            f[e + 10] = (uint8_t)m.nfd_pda;
        }
    // Revision 0 entries hold no data offset. The data must follow in exactly the order of the
    // map, as the reader finds each sector by adding up the lengths before it.
    for (const std::vector<Sector> &tr : d.tracks)
        for (const Sector &s : tr)
            append(f, s.data);
    return f;
}

// Revision 1, with one extra record on each of the first two tracks: a retried read
// of the track's first sector, two tries kept (bytes unlike the sector's, so a reader
// that does not step over them reads wrong data).
std::vector<uint8_t> nfd1_file(const Disk &d, const Layout &l)
{
    const Medium &m = MEDIA[d.kind];
    std::vector<unsigned> extra(d.tracks.size(), 0);
    // Empty tracks do not count towards the two, so the one-headed medium gets its records on
    // tracks 0 and 2.
    for (size_t t = 0, n = 0; t < d.tracks.size() && n < 2; t++)
        if (!d.tracks[t].empty())
            extra[t] = 1, n++;
    auto extras = [&](size_t t) { return extra[t]; };
    // Adds up the header size before anything is written: 16 bytes per used track plus 16 per
    // entry, so 8 sectors and one extra take 160. It must agree with the steps of the writing loop
    // below, because put does not grow the buffer.
    size_t maps = NFD1_MAPS;
    for (size_t t = 0; t < d.tracks.size(); t++)
        if (!d.tracks[t].empty())
            maps += 16 + 16 * (d.tracks[t].size() + extras(t));
    std::vector<uint8_t> f = nfd_head("T98FDDIMAGE.R1", maps, m, l);
    put(f, 0x110, (uint32_t)maps, 4);
    size_t at = NFD1_MAPS;
    for (size_t t = 0; t < d.tracks.size(); t++) {
        const std::vector<Sector> &tr = d.tracks[t];
        if (tr.empty())
            continue;
        // An empty track keeps the pointer 0 it was zeroed to, and read_nfd1 takes 0 as no track.
        put(f, 0x120 + 4 * t, (uint32_t)at, 4);
        put(f, at, (uint32_t)tr.size(), 2);
        put(f, at + 2, extras(t), 2);
        at += 16;
        for (const Sector &s : tr) {
            nfd_id(f, at, s);
            // Compares addresses to find the first sector, so S has to stay a reference into the
            // track; a copy would never match.
            f[at + 10] = &s == &tr[0] && extras(t) ? 1 : 0; // retried
            f[at + 11] = (uint8_t)m.nfd_pda;
            at += 16;
        }
        for (unsigned x = 0; x < extras(t); x++, at += 16) {
            const Sector &s = tr[0];
            f[at] = 0x46; // read data, MFM
            f[at + 1] = s.c, f[at + 2] = s.h, f[at + 3] = s.r, f[at + 4] = s.n;
            f[at + 5] = NFD_ERR_STATUS, f[at + 6] = NFD_ERR_ST0, f[at + 7] = NFD_ERR_ST1, f[at + 8] = NFD_ERR_ST2;
            f[at + 9] = 1; // retries: the data hold retries + 1 reads
            // The length of one read, not of all of them: a 1024-byte sector with one retry has
            // 2048 bytes in the data area.
            put(f, at + 10, (uint32_t)s.data.size(), 4);
            f[at + 14] = (uint8_t)m.nfd_pda;
        }
    }
    // The data area has no offsets, so each track's extra reads must come straight after its own
    // sectors and before the next track.
    for (size_t t = 0; t < d.tracks.size(); t++) {
        for (const Sector &s : d.tracks[t])
            append(f, s.data);
        for (unsigned x = 0; x < extras(t); x++)
            for (size_t k = 0; k < 2 * d.tracks[t][0].data.size(); k++)
                f.push_back((uint8_t)(0xA5 ^ k));
    }
    return f;
}

std::vector<uint8_t> fdd_file(const Disk &d, const Layout &l)
{
    const Medium &m = MEDIA[d.kind];
    std::vector<uint8_t> f(FDD_DATA, 0);
    memcpy(f.data(), "VFD1.00", 7);
    put_text(f, 0x08, 128, l.comment);
    put(f, 0x88, l.protect ? 1 : 0, 2);
    put(f, 0x8A, 0xFFFF, 2);
    for (size_t t = 0; t < 160; t++)
        for (size_t k = 0; k < 26; k++) {
            size_t e = 0xDC + (t * 26 + k) * 12;
            if (t >= d.tracks.size() || k >= d.tracks[t].size()) {
                memset(f.data() + e, 0xFF, 5);
                put(f, e + 8, 0xFFFFFFFF, 4);
                continue;
            }
            const Sector &s = d.tracks[t][k];
            // 0xFF in the fill field means that the data are stored, so a sector full of 0xFF
            // cannot be given as a fill byte and is written out.
            bool uniform = l.fdd_fill && s.data[0] != 0xFF &&
                           std::all_of(s.data.begin(), s.data.end(), [&](uint8_t v) { return v == s.data[0]; });
            f[e] = s.c, f[e + 1] = s.h, f[e + 2] = s.r, f[e + 3] = s.n;
            f[e + 4] = uniform ? s.data[0] : 0xFF;
            f[e + 5] = s.deleted ? 1 : 0;
            f[e + 6] = s.fm ? 0 : 1;
            f[e + 7] = m.fdd_2hd ? 1 : 0;
            if (uniform) {
                put(f, e + 8, 0xFFFFFFFF, 4);
            } else {
                // The offset is the file size before the append, where this sector's data will
                // begin.
                put(f, e + 8, (uint32_t)f.size(), 4);
                append(f, s.data);
            }
        }
    return f;
}

// DIM and DCP: a header of MAP_AT + the map of surfaces, then the present surfaces.
std::vector<uint8_t> surfaces_file(const Medium &m, const std::vector<uint8_t> &raw, size_t head,
                                   const std::vector<bool> &present)
{
    std::vector<uint8_t> f(head, 0);
    for (size_t s = 0; s < present.size(); s++)
        if (present[s]) {
            // Byte 0 is left for the media byte, which wrap sets afterwards; surface 0 is
            // therefore at byte 1.
            f[1 + s] = 1;
            f.insert(f.end(), surface(m, raw, (int)s), surface(m, raw, (int)s) + track_bytes(m));
        }
    return f;
}

// ---- reading -----------------------------------------------------------------------------

bool fail(const std::string &path, const std::string &why)
{
    // The false result lets readers write return fail(...). Callers that need an exit code add ",
    // 2" after the call.
    fprintf(stderr, "%s: %s: %s\n", mkfmt::prog, path.c_str(), why.c_str());
    return false;
}

int kind_of_size(size_t n)
{
    for (int k = 0; k < 7; k++)
        if (disk_bytes(MEDIA[k]) == n)
            return k;
    return -1;
}

// One sector of length 128 << N at F[AT] (false when past the end or N above 7).
bool take(const std::vector<uint8_t> &f, size_t &at, Sector &s, const std::string &path)
{
    // N comes from the file and is used as a shift count; the limit keeps a sector to 128 << 7 =
    // 16384 bytes.
    if (s.n > 7)
        return fail(path, "a sector with N above 7");
    size_t len = (size_t)128 << s.n;
    // AT is tested first because f.size() - at is unsigned and would wrap to a huge number if AT
    // were past the end.
    if (at > f.size() || len > f.size() - at)
        return fail(path, "sector data past the end");
    s.data.assign(f.begin() + (long)at, f.begin() + (long)(at + len));
    // Moves the caller's offset on. The NFD readers depend on this running position, while
    // read_fdd passes a local one, since its entries have offsets of their own.
    at += len;
    return true;
}

// NFD entries' bytes 0-9 (the same in both revisions' maps).
Sector nfd_sector(const std::vector<uint8_t> &f, size_t e)
{
    Sector s;
    s.c = f[e], s.h = f[e + 1], s.r = f[e + 2], s.n = f[e + 3];
    s.fm = f[e + 4] == 0;
    s.deleted = f[e + 5] != 0;
    // ST0 at byte 7 is left out, as it also carries the head number and may be non-zero without an
    // error.
    s.error = f[e + 6] != 0 || f[e + 8] != 0 || f[e + 9] != 0;
    return s;
}

bool read_nfd0(const std::vector<uint8_t> &f, const std::string &path, Disk &d)
{
    if (f.size() < NFD0_HEAD)
        return fail(path, "an NFD header cut short");
    size_t at = get(f, 0x110, 4);
    // The map itself ends 16 bytes before NFD0_HEAD, so a header size without those 16 bytes is
    // accepted too.
    if (at < NFD0_HEAD - 16 || at > f.size())
        return fail(path, "an NFD header size past the end");
    d.tracks.resize(163);
    for (size_t t = 0; t < 163; t++)
        for (size_t k = 0; k < 26; k++) {
            size_t e = 0x120 + (t * 26 + k) * 16;
            if (f[e] == 0xFF)
                continue;
            Sector s = nfd_sector(f, e);
            if (!take(f, at, s, path))
                return false;
            d.tracks[t].push_back(s);
        }
    return true;
}

bool read_nfd1(const std::vector<uint8_t> &f, const std::string &path, Disk &d)
{
    if (f.size() < NFD1_MAPS)
        return fail(path, "an NFD header cut short");
    // The data begin where the header says it ends, and AT runs on from there through all tracks,
    // whatever the positions of their maps.
    size_t head = get(f, 0x110, 4), at = head;
    if (head > f.size())
        return fail(path, "an NFD header size past the end");
    d.tracks.resize(164);
    for (size_t t = 0; t < 164; t++) {
        size_t map = get(f, 0x120 + 4 * t, 4);
        if (map == 0)
            continue;
        // A map must lie between the pointer table and the end of the header, and its first 16
        // bytes must fit before the counts in them are read.
        if (map < NFD1_MAPS || map + 16 > head)
            return fail(path, "a track map outside the header");
        size_t count = get(f, map, 2), extras = get(f, map + 2, 2);
        if (map + 16 + 16 * (count + extras) > head)
            return fail(path, "a track map's entries past the header");
        for (size_t k = 0; k < count; k++) {
            Sector s = nfd_sector(f, map + 16 + 16 * k);
            if (!take(f, at, s, path))
                return false;
            d.tracks[t].push_back(s);
        }
        // The extra reads are not kept, but their data must be stepped over or the next track
        // would be read from the wrong place.
        for (size_t x = 0; x < extras; x++) {
            size_t e = map + 16 + 16 * (count + x);
            // Computed in 64 bits, because the length comes from the file and up to 256 reads of
            // it would overflow 32 bits.
            uint64_t len = (uint64_t)(f[e + 9] + 1) * get(f, e + 10, 4);
            if (len > f.size() - at)
                return fail(path, "an extra record's data past the end");
            at += (size_t)len;
        }
    }
    return true;
}

bool read_fdd(const std::vector<uint8_t> &f, const std::string &path, Disk &d)
{
    if (f.size() < FDD_DATA)
        return fail(path, "an FDD header cut short");
    d.tracks.resize(160);
    for (size_t t = 0; t < 160; t++)
        for (size_t k = 0; k < 26; k++) {
            size_t e = 0xDC + (t * 26 + k) * 12;
            if (f[e] == 0xFF)
                continue;
            Sector s;
            s.c = f[e], s.h = f[e + 1], s.r = f[e + 2], s.n = f[e + 3];
            s.deleted = f[e + 5] != 0;
            s.fm = f[e + 6] == 0;
            if (s.n > 7)
                return fail(path, "a sector with N above 7");
            if (f[e + 4] != 0xFF) {
                // A filled sector has no stored data; its length comes from N alone.
                s.data.assign((size_t)128 << s.n, f[e + 4]);
            } else {
                size_t at = get(f, e + 8, 4);
                if (!take(f, at, s, path))
                    return false;
            }
            d.tracks[t].push_back(s);
        }
    return true;
}

bool read_d88(const std::vector<uint8_t> &f, const std::string &path, Disk &d)
{
    if (f.size() < 0x2A0)
        return fail(path, "a D88 header cut short");
    // The first track's data follow the header directly, so an offset of 0x2A0 shows the shorter
    // one. Anything else, an empty first track included, is taken as 0x2B0. The size of the offset
    // table follows from this.
    size_t head = get(f, 0x20, 4) == 0x2A0 ? 0x2A0 : 0x2B0;
    d.tracks.resize((head - 0x20) / 4);
    for (size_t t = 0; t < d.tracks.size(); t++) {
        size_t at = get(f, 0x20 + 4 * t, 4);
        if (at == 0)
            continue;
        if (at < head || at + 16 > f.size())
            return fail(path, "a track offset past the end");
        size_t count = get(f, at + 4, 2);
        for (size_t k = 0; k < count; k++) {
            if (at + 16 > f.size())
                return fail(path, "a sector header past the end");
            Sector s;
            s.c = f[at], s.h = f[at + 1], s.r = f[at + 2], s.n = f[at + 3];
            s.fm = (f[at + 6] & 0x40) != 0;
            s.deleted = f[at + 7] != 0;
            s.error = f[at + 8] != 0 && f[at + 8] != D88_DELETED;
            // The length comes from the sector header, not from N, so the two may differ here;
            // to_raw compares the lengths later.
            size_t len = get(f, at + 14, 2);
            at += 16;
            if (len > f.size() - at)
                return fail(path, "sector data past the end");
            s.data.assign(f.begin() + (long)at, f.begin() + (long)(at + len));
            at += len;
            d.tracks[t].push_back(s);
        }
    }
    return true;
}

// DIM and DCP: the present surfaces of medium KIND (MAP at F[1]), stored from DATA on,
// absent ones read as the fill byte.
void read_surfaces(const std::vector<uint8_t> &f, int kind, size_t data, bool all, Disk &d)
{
    const Medium &m = MEDIA[kind];
    d.kind = kind;
    d.raw.clear();
    for (int s = 0; s < m.cylinders * m.heads; s++) {
        // Absent surfaces take no room in the file, so DATA moves on only after a stored one.
        // There is no range check: the caller must have matched the file size with the map
        // already.
        if (all || f[1 + (size_t)s] == 1) {
            d.raw.insert(d.raw.end(), f.begin() + (long)data, f.begin() + (long)data + track_bytes(m));
            data += (size_t)track_bytes(m);
        } else {
            d.raw.insert(d.raw.end(), (size_t)track_bytes(m), (uint8_t)m.fill);
        }
    }
}

size_t count_present(const std::vector<uint8_t> &f, size_t from, size_t n)
{
    return (size_t)std::count(f.begin() + (long)from, f.begin() + (long)(from + n), 1);
}

bool read_dim(const std::vector<uint8_t> &f, const std::string &path, Disk &d)
{
    int byte = f[0], by_byte = -1, by_size = -1;
    if (byte == 1 || byte == 3 || byte == 0x11)
        return fail(path, "a DIM of a medium outside the seven (media byte " + std::to_string(byte) + ")");
    // Covers all 170 map bytes up to the signature, so marks beyond a medium's last surface are
    // counted too.
    size_t present = count_present(f, 1, 0xAA);
    for (int k = 0; k < 7; k++) {
        const Medium &m = MEDIA[k];
        if (m.dim_media == byte)
            by_byte = k;
        // A medium fits if no surface past its last is marked and the marked ones explain the file
        // size. Several can fit, for instance when no surface is present; then the one named by
        // the media byte wins, or else the first.
        if (m.dim_media >= 0 && count_present(f, 1 + (size_t)m.cylinders * 2, 0xAA - (size_t)m.cylinders * 2) == 0 &&
            DIM_DATA + present * track_bytes(m) == f.size() && (by_size < 0 || k == by_byte))
            by_size = k;
    }
    if (by_size < 0)
        return fail(path, "a DIM whose surfaces do not add up to its size");
    // Only a warning: the size decides, and reading goes on with that medium.
    if (by_size != by_byte)
        fprintf(stderr, "%s: %s: the DIM's media byte %d disagrees with its size (%s)\n", mkfmt::prog, path.c_str(),
                byte, MEDIA[by_size].name);
    read_surfaces(f, by_size, DIM_DATA, false, d);
    return true;
}

// A DCP or DCU by its size: the surfaces marked present, or all of them.
bool is_dcp(const std::vector<uint8_t> &f, int &kind, bool &all)
{
    if (f.size() < DCP_DATA)
        return false;
    for (int k = 0; k < 7; k++) {
        const Medium &m = MEDIA[k];
        if (m.dcp_media != f[0])
            continue;
        size_t surfaces = (size_t)m.cylinders * m.heads, tb = (size_t)track_bytes(m);
        kind = k;
        // A file of full size is read as complete without consulting the map. A shorter one must
        // have the flag at 0xA1 unset and as many marked surfaces as its length holds. For media
        // byte 1, full means 162 + 154 x 8192 = 1261730 bytes.
        all = f.size() == DCP_DATA + surfaces * tb;
        return all || (f[0xA1] != 1 && f.size() == DCP_DATA + count_present(f, 1, surfaces) * tb);
    }
    return false;
}

// The disks of a D88 set (one after another, each with its own size at 0x1C): their
// offsets; empty when the sizes do not add up to the file's.
std::vector<size_t> d88_members(const std::vector<uint8_t> &f)
{
    std::vector<size_t> at;
    size_t p = 0;
    while (p + 0x2A0 <= f.size()) {
        size_t n = get(f, p + 0x1C, 4);
        // A size below the smallest header is refused, which also guarantees that the loop moves
        // forward. The whole file is then rejected, not just the rest of it.
        if (n < 0x2A0 || n > f.size() - p)
            return {};
        at.push_back(p);
        p += n;
    }
    // Left-over bytes too few for another header leave P short of the end, so they make the result
    // empty as well.
    return p == f.size() ? at : std::vector<size_t>{};
}

// Which container F is, by its content (a D88 set counts as D88).
Form recognise(const std::vector<uint8_t> &f)
{
    auto starts = [&](const void *sig, size_t n, size_t at = 0) {
        return f.size() >= at + n && memcmp(f.data() + at, sig, n) == 0;
    };
    int kind;
    bool all;
    // Signatures come first because they are the surest sign. The forms after them are known only
    // by sizes that add up, and whatever matches nothing is RAW.
    if (starts("T98FDDIMAGE.R", 13))
        return NFD;
    if (starts("VFD1.00", 7))
        return FDD;
    if (starts(DIP_SIG, 8))
        return DIP;
    if (starts("DIFC HEADER  ", 13, 0xAB))
        return DIM;
    // The sum is made in 64 bits so that two large fields cannot wrap round to the file size. The
    // writer's own 1.25 MB file passes with 4096 + 1261568 = 1265664.
    if (f.size() >= 32 && get(f, 0, 4) == 0 && get(f, 8, 4) >= 32 && (uint64_t)get(f, 8, 4) + get(f, 12, 4) == f.size())
        return FDI;
    if (!d88_members(f).empty())
        return D88;
    if (is_dcp(f, kind, all))
        return DCP;
    return RAW;
}

// The disk in file F (disk MEMBER of a D88 set, 0 when none is named).
bool read_disk(const std::vector<uint8_t> &f, const std::string &path, int member, Disk &d)
{
    Form form = recognise(f);
    if (member && form != D88)
        return fail(path, "not a D88 set");
    int kind;
    bool all;
    switch (form) {
    case NFD:
        return f[13] == '0'   ? read_nfd0(f, path, d)
               : f[13] == '1' ? read_nfd1(f, path, d)
                              : fail(path, "an NFD of an unknown revision");
    case FDD:
        return read_fdd(f, path, d);
    case DIP:
        if (f.size() != DIP_DATA + disk_bytes(MEDIA[0]))
            return fail(path, "a DIP whose size is not of a 1.25 MB disk");
        d.kind = 0;
        d.raw.assign(f.begin() + DIP_DATA, f.end());
        return true;
    case DIM:
        return f.size() < DIM_DATA ? fail(path, "a DIM header cut short") : read_dim(f, path, d);
    case DCP:
        // Called again only for KIND and ALL, which recognise does not hand on; its result is
        // already known to be true.
        is_dcp(f, kind, all);
        read_surfaces(f, kind, DCP_DATA, all, d);
        return true;
    case FDI:
        d.raw.assign(f.begin() + get(f, 8, 4), f.end());
        // May be -1 for a size outside the seven; to_raw and list report that, not this function.
        d.kind = kind_of_size(d.raw.size());
        return true;
    case D88: {
        std::vector<size_t> at = d88_members(f);
        // Disk numbers start at 1 and 0 means none was named, so a file of one disk opens without
        // a number but a set does not.
        if (at.size() > 1 && member == 0)
            return fail(path, "a D88 set of " + std::to_string(at.size()) + " disks: name one as " + path + ":N");
        if (member > (int)at.size())
            return fail(path, "no disk " + std::to_string(member) + " in the set");
        size_t from = at[member ? member - 1 : 0];
        // Cut out as a file of its own because track offsets count from the start of each disk,
        // not of the set.
        std::vector<uint8_t> one(f.begin() + (long)from, f.begin() + (long)(from + get(f, from + 0x1C, 4)));
        return read_d88(one, path, d);
    }
    case RAW:
        break;
    }
    d.raw = f;
    d.kind = kind_of_size(f.size());
    return true;
}

// The sectors of D in logical order, by their IDs.
bool to_raw(const Disk &d, const std::string &path, std::vector<uint8_t> &raw)
{
    if (d.tracks.empty()) {
        raw = d.raw;
        return d.kind >= 0 ||
               fail(path, "not an image of one of the seven media (" + std::to_string(raw.size()) + " bytes)");
    }
    std::map<int, const Sector *> by_id;
    int maxc = -1, maxh = -1, maxr = -1;
    size_t len = 0;
    for (const std::vector<Sector> &t : d.tracks)
        for (const Sector &s : t) {
            // The key puts R in the low byte: C=3, H=1, R=5 gives (3 x 2 + 1) x 256 + 5 = 1797.
            // emplace keeps the first sector when an ID occurs twice.
            by_id.emplace((s.c * 2 + (s.h & 1)) * 256 + s.r, &s);
            maxc = std::max(maxc, (int)s.c), maxh = std::max(maxh, s.h & 1), maxr = std::max(maxr, (int)s.r);
            len = len ? len : s.data.size();
            if (s.data.size() != len)
                return fail(path, "sectors of different lengths: not one of the seven media");
        }
    int kind = -1;
    // The highest C, H and R stand for the geometry, so a missing sector is not noticed here but
    // in the loop below. A disk from make_odd passes this test and then fails at R=6 of its last
    // track.
    for (int k = 0; k < 7; k++)
        if (MEDIA[k].cylinders == maxc + 1 && MEDIA[k].heads == maxh + 1 && MEDIA[k].spt == maxr &&
            (size_t)MEDIA[k].ss == len)
            kind = k;
    if (kind < 0)
        return fail(path, "its sectors are not of one of the seven media");
    raw.clear();
    for (int c = 0; c <= maxc; c++)
        for (int h = 0; h <= maxh; h++)
            for (int r = 1; r <= maxr; r++) {
                auto s = by_id.find((c * 2 + h) * 256 + r);
                if (s == by_id.end())
                    return fail(path, "no sector C=" + std::to_string(c) + " H=" + std::to_string(h) +
                                          " R=" + std::to_string(r));
                append(raw, s->second->data);
            }
    return true;
}

bool read_file(const std::string &path, std::vector<uint8_t> &out)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    out.clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    // fread returns 0 both at the end and on failure, so the error flag has to be asked before the
    // file is closed.
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

// The disk PATH names: a file, or FILE:N for disk N of a D88 set when no file of the
// exact name exists.
bool open_disk(const std::string &path, Disk &d)
{
    std::vector<uint8_t> f;
    if (read_file(path, f))
        return read_disk(f, path, 0, d);
    size_t colon = path.rfind(':');
    // errno is still the one from read_file. Only a missing file leads to the FILE:N reading, so
    // an existing file called "a:2" is opened as itself, and one that cannot be read gives its own
    // error.
    if (errno == ENOENT && colon != std::string::npos && colon + 1 < path.size() &&
        path.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
        int n = atoi(path.c_str() + colon + 1);
        if (n >= 1 && read_file(path.substr(0, colon), f))
            return read_disk(f, path.substr(0, colon), n, d);
    }
    return fail(path, strerror(errno));
}

bool write_new(const std::string &path, const std::vector<uint8_t> &b, bool replace)
{
    // The "x" makes creation fail when the file exists, so there is no gap between testing and
    // creating.
    FILE *f = fopen(path.c_str(), replace ? "wb" : "wbx");
    if (!f && errno == EEXIST)
        return fail(path, "exists");
    // fclose is part of the test because buffered bytes may fail to reach the disk only then.
    if (!f || fwrite(b.data(), 1, b.size(), f) != b.size() || fclose(f) != 0)
        return fail(path, "cannot write");
    return true;
}

uint32_t fnv1a(const std::vector<uint8_t> &b)
{
    // FNV-1a in 32 bits, relying on unsigned wrap-around; it lets listings be compared without
    // printing the data.
    uint32_t h = 2166136261u;
    for (uint8_t v : b)
        h = (h ^ v) * 16777619u;
    return h;
}

// --list: one line per sector in the container's order.
int list(const char *path)
{
    Disk d;
    if (!open_disk(path, d))
        return 2;
    if (d.tracks.empty()) {
        if (d.kind < 0)
            return fail(path, "not an image of one of the seven media"), 2;
        // Whole-surface containers store no IDs, so they are made up in ascending order to give
        // the same kind of listing.
        d = to_disk(d.kind, d.raw, "in");
    }
    for (const std::vector<Sector> &t : d.tracks)
        for (const Sector &s : t)
            printf("%d %d %d %d %zu%s%s%s %08x\n", s.c, s.h, s.r, s.n, s.data.size(), s.fm ? " fm" : "",
                   s.deleted ? " deleted" : "", s.error ? " error" : "", fnv1a(s.data));
    return 0;
}

// --set: D88 files, one disk each, one after another.
int set(int argc, char **argv)
{
    std::vector<uint8_t> out, f;
    for (int i = 3; i < argc; i++) {
        if (!read_file(argv[i], f))
            return fail(argv[i], "cannot read"), 2;
        // The second test rules out a file that is already a set: its first size would be smaller
        // than the file.
        if (recognise(f) != D88 || get(f, 0x1C, 4) != f.size())
            return fail(argv[i], "not a D88 of one disk"), 2;
        append(out, f);
    }
    // Everything is gathered in memory first, so a bad input leaves no output file behind, and an
    // existing one is not replaced.
    return write_new(argv[2], out, false) ? 0 : 2;
}

} // namespace

// Returns how many arguments were used: 1 for a switch, 2 for an option with a value, 0 when A is
// not one of these, and -1 when the value is missing or wrong. L may already have been changed
// when -1 comes back.
int option(const std::string &a, const char *next, Layout &l)
{
    if (a == "--old-header")
        l.old_header = true;
    else if (a == "--protect")
        l.protect = true;
    else if (a == "--nfd-r1")
        l.nfd_r1 = true;
    else if (a == "--fdd-fill")
        l.fdd_fill = true;
    else if (a == "--absent")
        l.absent = true;
    else if (a == "--odd")
        l.odd = true;
    else if (a != "--order" && a != "--index" && a != "--dim-media" && a != "--comment")
        return 0;
    else if (!next)
        return -1;
    else if (a == "--order") {
        l.order = next;
        return l.order == "in" || l.order == "reverse" || l.order == "interleave" ? 2 : -1;
    } else if (a == "--index") {
        l.consecutive = true;
        return strcmp(next, "consecutive") == 0 ? 2 : -1;
    } else if (a == "--dim-media") {
        char *end;
        // Base 0 accepts decimal and hexadecimal, so 17 and 0x11 are the same. The end pointer
        // catches trailing characters, and the test of *next an empty value.
        long v = strtol(next, &end, 0);
        l.dim_media = (int)v;
        return *next && !*end && v >= 0 && v <= 255 ? 2 : -1;
    } else {
        l.comment = next;
        return 2;
    }
    return 1;
}

bool form_named(const std::string &name, Form &form)
{
    // The index is cast to Form, so the order must match the enum. "dcu" is a second name for DCP,
    // and FORM is left alone when no name fits.
    static const char *const names[] = {"raw", "fdi", "d88", "nfd", "fdd", "dim", "dcp", "dip"};
    for (int k = 0; k < 8; k++)
        if (name == names[k])
            return form = (Form)k, true;
    return name == "dcu" ? (form = DCP, true) : false;
}

Form form_of(const std::string &path)
{
    size_t slash = path.rfind('/'), dot = path.rfind('.');
    // A dot before the last slash belongs to a directory: "a.d88/disk" has no extension and is
    // RAW.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return RAW;
    std::string e = path.substr(dot + 1);
    for (char &c : e)
        c = (char)tolower((unsigned char)c);
    Form f;
    if (e == "d98" || e == "88d" || e == "d77")
        return D88;
    return e != "raw" && form_named(e, f) ? f : RAW;
}

bool wrap(int kind, const std::vector<uint8_t> &raw, Form form, const Layout &l, std::vector<uint8_t> &out,
          std::string &err)
{
    const Medium &m = MEDIA[kind];
    // The writers index RAW by the medium's geometry without checks, so this test has to come
    // before them. KIND itself must be 0 to 6.
    if (raw.size() != disk_bytes(m)) {
        err = "internal error: the disk's size is not its medium's";
        return false;
    }
    bool holds = form == RAW || form == FDI || form == D88 || form == NFD || (form == FDD && kind <= 5) ||
                 (form == DIM && m.dim_media >= 0) || (form == DCP && m.dcp_media >= 0) || (form == DIP && kind == 0);
    if (!holds) {
        err = std::string(FORM_NAME[form]) + " cannot hold the " + m.name + " medium";
        return false;
    }
    if (l.odd && form != D88 && form != NFD && form != FDD) {
        err = std::string("--odd needs a container of sectors (d88, nfd, fdd), not ") + FORM_NAME[form];
        return false;
    }
    // The sector order is applied to D88 only; the other track containers are always written in
    // ascending R.
    Disk d = to_disk(kind, raw, form == D88 ? l.order : "in");
    if (l.odd)
        make_odd(d);
    switch (form) {
    case RAW:
        out = raw;
        break;
    case FDI:
        out.assign(4096, 0);
        put(out, 4, (uint32_t)m.fdi_type, 4);
        put(out, 8, 4096, 4);
        put(out, 12, (uint32_t)raw.size(), 4);
        put(out, 16, (uint32_t)m.ss, 4);
        put(out, 20, (uint32_t)m.spt, 4);
        put(out, 24, (uint32_t)m.heads, 4);
        put(out, 28, (uint32_t)m.cylinders, 4);
        append(out, raw);
        break;
    case D88:
        out = d88_file(d, l);
        break;
    case NFD:
        out = l.nfd_r1 ? nfd1_file(d, l) : nfd0_file(d, l);
        break;
    case FDD:
        out = fdd_file(d, l);
        break;
    case DIM:
        out = surfaces_file(m, raw, DIM_DATA, present_map(m, raw, l.absent));
        // The given byte replaces the medium's own without changing the layout, which is how a DIM
        // with a disagreeing media byte is made.
        out[0] = (uint8_t)(l.dim_media >= 0 ? l.dim_media : m.dim_media);
        memcpy(out.data() + 0xAB, "DIFC HEADER  ", 13);
        break;
    case DCP: {
        std::vector<bool> p = present_map(m, raw, l.absent);
        out = surfaces_file(m, raw, DCP_DATA, p);
        out[0] = (uint8_t)m.dcp_media;
        // Must be 0 when a surface is missing: is_dcp refuses a short file whose flag is 1.
        out[0xA1] = std::find(p.begin(), p.end(), false) == p.end() ? 1 : 0;
        break;
    }
    case DIP:
        out.assign(DIP_DATA, 0);
        memcpy(out.data(), DIP_SIG, 8);
        put_text(out, 0x10, DIP_DATA - 0x10, l.comment);
        append(out, raw);
        break;
    }
    return true;
}

bool load(const char *path, std::vector<uint8_t> &raw)
{
    Disk d;
    return open_disk(path, d) && to_raw(d, path, raw);
}

// Gives 0 on success, 2 on failure, and -1 when the arguments are none of these commands, a wrong
// number of them included. --raw overwrites its output, while --set does not.
int command(int argc, char **argv)
{
    std::string c = argc > 1 ? argv[1] : "";
    std::vector<uint8_t> raw;
    if (c == "--raw" && argc == 4)
        return load(argv[2], raw) && write_new(argv[3], raw, true) ? 0 : 2;
    if (c == "--list" && argc == 3)
        return list(argv[2]);
    if (c == "--set" && argc >= 4)
        return set(argc, argv);
    return -1;
}

} // namespace mkfmt
