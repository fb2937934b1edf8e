/* nfd.cpp -- NFD images, both revisions.  r0 ("T98FDDIMAGE.R0"): a fixed
 * table of 163 tracks x 26 sector entries, then the sectors track after track;
 * r1 ("T98FDDIMAGE.R1", read only): a map per track of its sectors and of its
 * extra records (a command retried, every result kept), then each track's
 * sectors and its extra records' data.  A sector keeps its ID, density, mark
 * and the controller's result bytes.
 */
#include "image/imcom.h"

#include <cstring>

namespace {

constexpr size_t NFD_TABLE = 0x120;                /* r0 table, r1 track offsets */
constexpr int NFD0_TRACKS = 163, NFD_SLOTS = 26;   /* r0 */
constexpr size_t NFD0_END = NFD_TABLE + (size_t)NFD0_TRACKS * NFD_SLOTS * 16; /* then 16 zero bytes */
constexpr size_t NFD0_HEAD = NFD0_END + 16;
constexpr int NFD1_TRACKS = 164;
constexpr size_t NFD1_MAPS = 0x3C0; /* r1: the first byte a track map may use */

/* What a sector of a disk read with a data CRC error records when its source
   kept no result bytes: the disk BIOS's data error, abnormal end, data error
   in the data field. */
constexpr uint8_t NFD_ERR_STATUS = 0xE0, NFD_ERR_ST0 = 0x40, NFD_ERR_ST1 = 0x20, NFD_ERR_ST2 = 0x20;

bool nfd_sig(const uint8_t *h, size_t got, char rev)
{
    /* r0 is followed by two zero bytes */
    return got >= 16 && memcmp(h, "T98FDDIMAGE.R", 13) == 0 && h[13] == rev &&
           (rev != '0' || (h[14] == 0 && h[15] == 0));
}

/* The comment and the write-protect flag, the same in both revisions. */
void nfd_meta(const uint8_t *h, im_image *im)
{
    im_get_comment(im, h + 0x10, IM_COMMENT);
    im->protect = h[0x114] != 0;
}

/* An entry's bytes 0-9 (ID, density, mark, status, result bytes) into a sector
   of LEN bytes at AT. */
im_sector nfd_sector(const uint8_t *e, uint8_t pda, uint64_t at)
{
    im_sector s{};
    s.c = e[0], s.h = e[1], s.r = e[2], s.n = e[3];
    s.fm = e[4] == 0;
    s.deleted = e[5] != 0;
    s.status = e[6], s.st0 = e[7], s.st1 = e[8], s.st2 = e[9];
    s.pda = pda;
    s.hold = IM_STORED;
    s.len = (uint16_t)(128u << s.n);
    s.at = at;
    return s;
}

/* Add the sector of entry E (track T, its K-th) to IM, its data at *AT. */
int nfd_take(const im_io *io, im_image *im, const uint8_t *e, uint8_t pda, int t, long k, uint64_t *at, int kind,
             im_why *why)
{
    if (e[3] > 3)
        return im_fail(why, kind, IM_E_N, t, e[3]);
    im_sector s = nfd_sector(e, pda, *at);
    if (*at + s.len > io->size)
        return im_fail(why, kind, IM_E_SECTOR, t, k);
    *at += s.len;
    im->sec.push_back(s);
    return 0;
}

int nfd0_sniff(const uint8_t *head, size_t got, uint64_t) { return nfd_sig(head, got, '0'); }
int nfd1_sniff(const uint8_t *head, size_t got, uint64_t) { return nfd_sig(head, got, '1'); }

int nfd0_read(const im_io *io, int, im_image *im, im_why *why)
{
    if (io->size < NFD0_END)
        return im_fail(why, IM_NFD0, IM_E_SHORT, (long)NFD0_END, (long)io->size);
    std::vector<uint8_t> h(NFD0_END);
    if (im_pread_all(io, h.data(), h.size(), 0, IM_NFD0, why) < 0)
        return -1;
    if (!nfd_sig(h.data(), h.size(), '0'))
        return im_fail(why, IM_NFD0, IM_E_SIGNATURE);
    uint64_t head = im_le32(&h[0x110]), at = head;
    if (head < NFD0_END || head > io->size)
        return im_fail(why, IM_NFD0, IM_E_HEADER, (long)head, (long)io->size);
    nfd_meta(h.data(), im);
    for (int t = 0; t < NFD0_TRACKS; t++) {
        im->trk[(size_t)t].first = (uint32_t)im->sec.size();
        for (int k = 0; k < NFD_SLOTS; k++) {
            const uint8_t *e = &h[NFD_TABLE + ((size_t)t * NFD_SLOTS + (size_t)k) * 16];
            if (e[0] != 0xFF && nfd_take(io, im, e, e[10], t, k, &at, IM_NFD0, why) < 0)
                return -1;
        }
        im->trk[(size_t)t].count = (uint32_t)im->sec.size() - im->trk[(size_t)t].first;
    }
    im->bytes = io->size;
    im_grid(im);
    return 0;
}

int nfd1_read(const im_io *io, int, im_image *im, im_why *why)
{
    if (io->size < NFD1_MAPS)
        return im_fail(why, IM_NFD1, IM_E_SHORT, (long)NFD1_MAPS, (long)io->size);
    uint8_t fixed[NFD1_MAPS];
    if (im_pread_all(io, fixed, sizeof fixed, 0, IM_NFD1, why) < 0)
        return -1;
    if (!nfd_sig(fixed, sizeof fixed, '1'))
        return im_fail(why, IM_NFD1, IM_E_SIGNATURE);
    uint64_t head = im_le32(fixed + 0x110), at = head;
    if (head < NFD1_MAPS || head > io->size)
        return im_fail(why, IM_NFD1, IM_E_HEADER, (long)head, (long)io->size);
    std::vector<uint8_t> h((size_t)head);
    if (im_pread_all(io, h.data(), h.size(), 0, IM_NFD1, why) < 0)
        return -1;
    nfd_meta(h.data(), im);
    for (int t = 0; t < NFD1_TRACKS; t++) {
        uint64_t map = im_le32(&h[NFD_TABLE + 4 * (size_t)t]);
        if (map == 0)
            continue;
        if (map < NFD1_MAPS || map + 16 > head)
            return im_fail(why, IM_NFD1, IM_E_TRACK, t, (long)map);
        unsigned count = im_le16(&h[map]), extras = im_le16(&h[map + 2]);
        if (map + 16 + 16 * ((uint64_t)count + extras) > head)
            return im_fail(why, IM_NFD1, IM_E_TRACK, t, (long)map);
        im->trk[(size_t)t] = im_track{(uint32_t)im->sec.size(), count};
        const uint8_t *e = &h[map + 16];
        for (unsigned k = 0; k < count; k++, e += 16)
            if (nfd_take(io, im, e, e[11], t, k, &at, IM_NFD1, why) < 0)
                return -1;
        for (unsigned x = 0; x < extras; x++, e += 16) {
            im_extra r{};
            r.track = t;
            r.cmd = e[0], r.c = e[1], r.h = e[2], r.r = e[3], r.n = e[4];
            r.status = e[5], r.st0 = e[6], r.st1 = e[7], r.st2 = e[8];
            r.retry = e[9];
            r.len = im_le32(e + 10);
            r.pda = e[14];
            r.at = at;
            uint64_t n = ((uint64_t)r.retry + 1) * r.len;
            if (n > io->size - at)
                return im_fail(why, IM_NFD1, IM_E_SECTOR, t, (long)(count + x));
            at += n;
            im->extra.push_back(r);
        }
    }
    im->bytes = io->size;
    im_grid(im);
    return 0;
}

int nfd0_holds(int m) { return m >= 0 && m < H_MEDIA_KINDS; }

/* The disk type byte of medium M; of a disk of no medium, its sector's own or
   by the density its tracks need (TRACK bytes the largest). */
uint8_t nfd_pda(int m, const im_sector &s, uint32_t track)
{
    static const uint8_t PDA[H_MEDIA_KINDS] = {0x90, 0x90, 0x30, 0x10, 0x10, 0x10, 0x90};
    if (m >= 0)
        return PDA[m];
    return s.pda ? s.pda : track > 5120 ? 0x90 : 0x10;
}

int nfd0_write(const im_image *im, im_get get, void *gctx, const im_out *out, im_why *why)
{
    std::vector<uint8_t> h(NFD0_HEAD, 0);
    memcpy(h.data(), "T98FDDIMAGE.R0", 14);
    im_put_comment(im, &h[0x10], IM_COMMENT);
    im_put32(&h[0x110], (uint32_t)NFD0_HEAD);
    h[0x114] = im->protect ? 1 : 0;
    h[0x115] = (uint8_t)(im->medium >= 0 ? H_MEDIA[im->medium].heads : im->heads == 1 ? 1 : 2);
    for (size_t e = NFD_TABLE; e < NFD0_END; e += 16)
        h[e] = 0xFF; /* no sector */
    uint32_t widest;
    if (im_check_tracks(im, NFD0_TRACKS, NFD_SLOTS, IM_NFD0, &widest, why) < 0)
        return -1;
    bool nfd = im->kind == IM_NFD0 || im->kind == IM_NFD1;
    for (size_t t = 0; t < im->trk.size(); t++) {
        const im_track &tr = im->trk[t];
        for (uint32_t k = 0; k < tr.count; k++) {
            const im_sector &s = im->sec[tr.first + k];
            uint8_t *e = &h[NFD_TABLE + (t * NFD_SLOTS + k) * 16];
            e[0] = s.c, e[1] = s.h, e[2] = s.r, e[3] = s.n;
            e[4] = s.fm ? 0 : 1;
            e[5] = s.deleted ? 1 : 0;
            if (nfd) {
                e[6] = s.status, e[7] = s.st0, e[8] = s.st1, e[9] = s.st2;
            } else if (s.status) {
                e[6] = NFD_ERR_STATUS, e[7] = (uint8_t)(NFD_ERR_ST0 | (s.h & 1) << 2);
                e[8] = NFD_ERR_ST1, e[9] = NFD_ERR_ST2;
            }
            e[10] = nfd_pda(im->medium, s, widest);
        }
    }
    if (im_out_all(out, h.data(), h.size(), IM_NFD0, why) < 0)
        return -1;
    return im_put_tracks(im, get, gctx, out, IM_NFD0, why);
}

} // namespace

const im_format IM_FMT_NFD0 = {IM_NFD0, "nfd", ".nfd", nfd0_sniff, nfd0_read, nfd0_holds, nfd0_write, nullptr};
const im_format IM_FMT_NFD1 = {IM_NFD1, "nfd", "", nfd1_sniff, nfd1_read, nullptr, nullptr, nullptr};
