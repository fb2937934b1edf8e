/* fdd.cpp -- FDD images ("VFD1.00"): a fixed table of 160 tracks x 26 sector
 * entries, each with the file offset of its data; a sector of one byte value
 * may be kept as that fill byte alone and not stored
 */
#include "image/imcom.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int FDD_TRACKS = 160, FDD_SLOTS = 26;
constexpr size_t FDD_TABLE = 0xDC, FDD_ENTRY = 12;
// 220 + 160 * 26 * 12 = 50140, so the writer's first data byte is at 50172.
constexpr size_t FDD_END = FDD_TABLE + (size_t)FDD_TRACKS * FDD_SLOTS * FDD_ENTRY; /* then 32 reserved bytes */
constexpr size_t FDD_DATA = FDD_END + 32;
// Any other value in that entry byte is itself the fill, so a sector full of 0xFF cannot be kept
// as a fill and has to be stored.
constexpr uint8_t FDD_STORED = 0xFF; /* the fill byte of a stored sector */

int fdd_sniff(const uint8_t *head, size_t got, uint64_t) { return got >= 7 && memcmp(head, "VFD1.00", 7) == 0; }

int fdd_read(const im_io *io, int, im_image *im, im_why *why)
{
    // Only the table must be present; the 32 reserved bytes after it are not demanded, and the
    // overlap test below also starts at FDD_END.
    if (io->size < FDD_END)
        return im_fail(why, IM_FDD, IM_E_SHORT, (long)FDD_END, (long)io->size);
    std::vector<uint8_t> h(FDD_END);
    if (im_pread_all(io, h.data(), h.size(), 0, IM_FDD, why) < 0)
        return -1;
    if (!fdd_sniff(h.data(), h.size(), io->size))
        return im_fail(why, IM_FDD, IM_E_SIGNATURE);
    im_get_comment(im, &h[0x08], 128);
    im->protect = im_le16(&h[0x88]) != 0;
    for (int t = 0; t < FDD_TRACKS; t++) {
        im->trk[(size_t)t].first = (uint32_t)im->sec.size();
        for (int k = 0; k < FDD_SLOTS; k++) {
            const uint8_t *e = &h[FDD_TABLE + ((size_t)t * FDD_SLOTS + (size_t)k) * FDD_ENTRY];
            // A cylinder byte of 0xFF marks an empty slot. Slots may be empty anywhere in a row,
            // so the scan goes on to the next one.
            if (e[0] == 0xFF)
                continue;
            // Checked before the shift below: N up to 3 gives at most 128 << 3 = 1024 bytes.
            if (e[3] > 3)
                return im_fail(why, IM_FDD, IM_E_N, t, e[3]);
            im_sector s{};
            s.c = e[0], s.h = e[1], s.r = e[2], s.n = e[3];
            s.deleted = e[5] != 0;
            s.fm = e[6] == 0;
            s.len = (uint16_t)(128u << s.n);
            if (e[4] != FDD_STORED) {
                s.hold = IM_FILLED;
                s.fill = e[4];
            } else {
                s.hold = IM_STORED;
                s.at = im_le32(e + 8);
                // s.at is 64 bits wide, so a 32-bit offset near its limit plus the length cannot
                // wrap past this test.
                if (s.at + s.len > io->size)
                    return im_fail(why, IM_FDD, IM_E_SECTOR, t, k);
            }
            im->sec.push_back(s);
        }
        im->trk[(size_t)t].count = (uint32_t)im->sec.size() - im->trk[(size_t)t].first;
    }
    /* no sector's data inside the table or inside another's */
    std::vector<const im_sector *> by;
    // The pointers stay valid because im->sec no longer grows from here on.
    for (const im_sector &s : im->sec)
        if (s.hold == IM_STORED)
            by.push_back(&s);
    // In offset order each sector need only be compared with the end of the one before it: 1024
    // bytes at 50172 mean the next may start at 51196 or later.
    std::sort(by.begin(), by.end(), [](const im_sector *a, const im_sector *b) { return a->at < b->at; });
    uint64_t end = FDD_END;
    for (const im_sector *s : by) {
        if (s->at < end)
            return im_fail(why, IM_FDD, IM_E_OVERLAP, (long)s->at);
        end = s->at + s->len;
    }
    im->bytes = io->size;
    im_grid(im);
    return 0;
}

// Leaves out medium 6, the 8-inch one. im_write asks this only for a disk with a medium; one of
// another layout reaches fdd_write without it.
int fdd_holds(int m) { return m >= 0 && m <= 5; }

int fdd_write(const im_image *im, im_get get, void *gctx, const im_out *out, im_why *why)
{
    std::vector<uint8_t> h(FDD_DATA, 0);
    memcpy(h.data(), "VFD1.00", 7);
    im_put_comment(im, &h[0x08], 128);
    im_put16(&h[0x88], im->protect ? 1 : 0);
    im_put16(&h[0x8A], 0xFFFF);
    // Every entry starts out empty, its 0xFF cylinder being what fdd_read skips; the loop below
    // overwrites those in use.
    for (size_t e = FDD_TABLE; e < FDD_END; e += FDD_ENTRY) {
        memset(&h[e], 0xFF, 5);
        im_put32(&h[e + 8], 0xFFFFFFFF);
    }
    uint32_t widest;
    // The entry index below relies on these limits: a 27th sector would land in the next track's
    // row, and im->trk has 164 slots against 160 rows.
    if (im_check_tracks(im, FDD_TRACKS, FDD_SLOTS, IM_FDD, &widest, why) < 0)
        return -1;
    /* the high-density flag: by the medium, else by the widest track */
    uint8_t hd = im->medium >= 0 ? im->medium <= 2 : widest > 5120;
    // Offsets are worked out before any data is written, since im_out can only append. They hold
    // only if im_put_tracks sends the same sectors in this same order, with no gaps.
    uint64_t at = FDD_DATA;
    for (size_t t = 0; t < im->trk.size(); t++) {
        const im_track &tr = im->trk[t];
        for (uint32_t k = 0; k < tr.count; k++) {
            const im_sector &s = im->sec[tr.first + k];
            uint8_t *e = &h[FDD_TABLE + (t * FDD_SLOTS + k) * FDD_ENTRY];
            e[0] = s.c, e[1] = s.h, e[2] = s.r, e[3] = s.n;
            e[4] = FDD_STORED;
            e[5] = s.deleted ? 1 : 0;
            e[6] = s.fm ? 0 : 1;
            e[7] = hd;
            im_put32(e + 8, (uint32_t)at);
            at += s.len;
        }
    }
    if (im_out_all(out, h.data(), h.size(), IM_FDD, why) < 0)
        return -1;
    return im_put_tracks(im, get, gctx, out, IM_FDD, why);
}

} // namespace

const im_format IM_FMT_FDD = {IM_FDD, "fdd", ".fdd", fdd_sniff, fdd_read, fdd_holds, fdd_write, nullptr};
