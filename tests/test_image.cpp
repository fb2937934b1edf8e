/* test_image.cpp -- the container layer called directly: recognition, the
 * grid of the seven media, logical transfers and the writers, on images held
 * in memory */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include "image/image.h"
#include "tests/test_image_util.h"

namespace {

using MemFile = MemFileOf<std::vector<uint8_t>>;

/* Sector I of a made disk: its logical number in every byte's pattern. */
int pattern_get(void *, const im_image *im, size_t i, uint8_t *buf)
{
    for (size_t k = 0; k < im->sec[i].len; k++)
        buf[k] = (uint8_t)(i * 7 + k);
    return 0;
}

TEST(ImageRaw, EveryMediumByItsSizeAndBack)
{
    for (int m = 0; m < H_MEDIA_KINDS; m++) {
        SCOPED_TRACE(m);
        im_image made;
        im_standard(&made, m, IM_RAW);
        ASSERT_EQ(made.medium, m);
        MemFile f;
        im_out o = f.out();
        im_why why{};
        ASSERT_EQ(im_write(IM_RAW, &made, pattern_get, nullptr, &o, &why), 0);
        ASSERT_EQ((long)f.b.size(), H_MEDIA[m].size);

        im_image got;
        im_io io = f.io();
        ASSERT_EQ(im_open(&io, "disk.img", 0, &got, &why), 0);
        EXPECT_EQ(got.kind, IM_RAW);
        EXPECT_EQ(got.medium, m);
        std::vector<uint8_t> all((size_t)H_MEDIA[m].size);
        ASSERT_EQ(im_read_sectors(&io, &got, 0, (uint32_t)got.lmap.size(), all.data(), &why), 0);
        EXPECT_EQ(all, f.b);
    }
}

TEST(ImageRaw, OtherSizesAreRefused)
{
    MemFile f;
    f.b.assign(1000, 0);
    im_io io = f.io();
    im_image got;
    im_why why{};
    EXPECT_EQ(im_open(&io, "x.img", 0, &got, &why), -1);
    EXPECT_EQ(why.code, IM_E_SIZE);
}

TEST(ImageNames, ExtensionsAndFormatNames)
{
    /* READONLY: no new file of that name is made (.dcu is read as DCP) */
    struct {
        const char *name;
        int kind, readonly;
    } cases[] = {
        {"a.IMG", IM_RAW, 0},  {"a.hdm", IM_RAW, 0}, {"a.fdi", IM_FDI, 0}, {"a.D88", IM_D88, 0}, {"a.d77", IM_D88, 0},
        {"a.nfd", IM_NFD0, 0}, {"a.fdd", IM_FDD, 0}, {"a.dim", IM_DIM, 0}, {"a.dcp", IM_DCP, 0}, {"a.dcu", IM_DCP, 1},
        {"a.DCU", IM_DCP, 1},  {"a.dip", IM_DIP, 1}, {"a.txt", -1, 0},     {"dir.d88/a", -1, 0}, {"dir.dcu/a", -1, 0},
    };
    for (auto &c : cases) {
        EXPECT_EQ(im_kind_of_name(c.name), c.kind) << c.name;
        EXPECT_EQ(im_name_readonly(c.name), c.readonly) << c.name;
    }
    EXPECT_EQ(im_kind_by_name("img"), IM_RAW);
    EXPECT_EQ(im_kind_by_name("nfd"), IM_NFD0);
    EXPECT_EQ(im_kind_by_name("dcu"), IM_DCP);
    EXPECT_EQ(im_kind_by_name("hxi"), -1);
}

TEST(ImageGrid, SectorsOutsideTheSevenMedia)
{
    im_image im;
    im_standard(&im, 2, IM_D88);
    im.sec.pop_back(); /* one sector missing */
    EXPECT_EQ(im_grid(&im), -1);
    im_standard(&im, 2, IM_D88);
    im.sec[5].r = im.sec[4].r; /* one stored twice */
    EXPECT_EQ(im_grid(&im), -1);
    im_standard(&im, 2, IM_D88);
    std::swap(im.sec[0], im.sec[17]); /* order inside a track does not matter */
    EXPECT_EQ(im_grid(&im), 2);
    EXPECT_EQ(im.lmap[0], 17);
}

/* A new image of medium M in container KIND, its sectors in the pattern. */
MemFile made(int m, int kind)
{
    im_image im;
    im_standard(&im, m, kind);
    MemFile f;
    im_out o = f.out();
    im_why why{};
    EXPECT_EQ(im_write(kind, &im, pattern_get, nullptr, &o, &why), 0) << why.code;
    return f;
}

uint32_t le32(const std::vector<uint8_t> &b, size_t at) { return im_le32(b.data() + at); }
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) { im_put32(b.data() + at, v); }

/* im_open of F under NAME: the result, the image and the reason. */
int open_mem(MemFile &f, const char *name, int disk, im_image *im, im_why *why)
{
    im_io io = f.io();
    *why = im_why{};
    return im_open(&io, name, disk, im, why);
}

// Every medium each of raw, FDI and D88 holds, written as a new image and read
// back by content (under a name of no format): the same sectors in logical order.
TEST(ImageContainers, EveryMediumWrittenAndReadBack)
{
    const int kinds[] = {IM_RAW, IM_FDI, IM_D88};
    for (int kind : kinds)
        for (int m = 0; m < H_MEDIA_KINDS; m++) {
            SCOPED_TRACE(std::to_string(kind) + " medium " + std::to_string(m));
            im_image std;
            im_standard(&std, m, kind);
            MemFile f;
            im_out o = f.out();
            im_why why{};
            if (kind == IM_FDI && m == 6) { // FDI has no disk type for the 8-inch medium
                EXPECT_EQ(im_write(kind, &std, pattern_get, nullptr, &o, &why), -1);
                EXPECT_EQ(why.code, IM_E_HOLDS);
                EXPECT_TRUE(f.b.empty()) << "nothing written";
                continue;
            }
            ASSERT_EQ(im_write(kind, &std, pattern_get, nullptr, &o, &why), 0);
            im_image got;
            ASSERT_EQ(open_mem(f, kind == IM_RAW ? "disk.img" : "disk", 0, &got, &why), 0) << why.code;
            EXPECT_EQ(got.kind, kind);
            EXPECT_EQ(got.medium, m);
            EXPECT_EQ(got.set_count, 0);
            std::vector<uint8_t> all((size_t)H_MEDIA[m].size), want(all.size());
            im_io io = f.io();
            ASSERT_EQ(im_read_sectors(&io, &got, 0, (uint32_t)got.lmap.size(), all.data(), &why), 0);
            for (size_t i = 0, at = 0; i < std.sec.size(); at += std.sec[i++].len)
                pattern_get(nullptr, &std, i, want.data() + at);
            EXPECT_EQ(all, want);
            if (kind == IM_D88) {
                EXPECT_EQ(le32(f.b, 0x1C), f.b.size());
                EXPECT_EQ(f.b[0x1B], H_MEDIA[m].d88_media);
                EXPECT_EQ(f.b[0x2B0 + 6], H_MEDIA[m].d88_density);
                EXPECT_EQ(got.sec[0].fm, m == 6);
            }
            if (kind == IM_FDI) {
                EXPECT_EQ(le32(f.b, 4), (uint32_t)H_MEDIA[m].fdi_type);
                EXPECT_EQ(got.base, 4096u);
            }
        }
}

// Damaged and hostile FDI and D88 files: each refused with its reason and the
// numbers it names.  A D88 of 360 KB (tracks of 9 x 528 bytes) and an FDI.
TEST(ImageContainers, HostileFdiAndD88AreRefused)
{
    const std::vector<uint8_t> d88 = made(5, IM_D88).b, fdi = made(5, IM_FDI).b;
    const long dsz = (long)d88.size(), fsz = (long)fdi.size();
    auto track = [&](int e) { return (size_t)le32(d88, 0x20 + 4 * (size_t)e); };
    using B = std::vector<uint8_t>;
    struct Case {
        const char *what;
        bool is_d88;
        std::function<void(B &)> edit;
        int code;
        std::vector<long> n;
    } cases[] = {
        {"D88 header cut short", true, [](B &b) { b.resize(100); }, IM_E_D88_SHORT, {}},
        {"D88 cut short", true, [](B &b) { b.resize(b.size() - 1000); }, IM_E_D88_CUT, {dsz, dsz - 1000}},
        {"bytes after the disk", true, [](B &b) { b.resize(b.size() + 1000); }, IM_E_D88_DISKS, {dsz, dsz + 1000}},
        {"track past the end",
         true,
         [&](B &b) { put32(b, 0x20 + 4 * 5, (uint32_t)dsz + 100); },
         IM_E_D88_TRACK,
         {5, dsz + 100}},
        {"track inside the header", true, [](B &b) { put32(b, 0x20 + 4 * 3, 0x100); }, IM_E_D88_TRACK, {3, 256}},
        {"sector past the end",
         true,
         [&](B &b) {
             std::copy(b.begin() + (long)track(79), b.begin() + (long)track(79) + 16, b.end() - 100);
             put32(b, 0x20 + 4 * 79, (uint32_t)dsz - 100);
         },
         IM_E_D88_SECTOR,
         {79, 0}},
        {"counts disagree", true, [&](B &b) { b[track(0) + 528 + 4] = 8; }, IM_E_D88_COUNT, {0, 8, 9}},
        {"N = 7", true, [&](B &b) { b[track(0) + 3] = 7; }, IM_E_D88_N, {0, 7}},
        {"length not 128 << N",
         true,
         [&](B &b) { im_put16(b.data() + track(2) + 14, 500); },
         IM_E_D88_LENGTH,
         {2, 500, 2}},
        {"a track twice: the grid's reason first",
         true,
         [&](B &b) { put32(b, 0x20 + 4 * 7, (uint32_t)track(6)); },
         IM_E_D88_DUP,
         {3, 0, 1}},
        {"a track inside another",
         true,
         [&](B &b) {
             size_t a = track(78) + 16;
             put32(b, 0x20 + 4 * 79, (uint32_t)a);
             for (int j = 0; j < 9; j++) {
                 uint8_t *h = b.data() + a + 528 * (size_t)j;
                 memset(h, 0, 16);
                 h[0] = 39, h[1] = 1, h[2] = (uint8_t)(j + 1), h[3] = 2, h[4] = 9, h[15] = 2;
             }
         },
         IM_E_D88_OVERLAP,
         {(long)track(78) + 16}},
        {"FDI header cut short", false, [](B &b) { b.resize(20); }, IM_E_FDI_SHORT, {}},
        {"FDI header size 0", false, [](B &b) { put32(b, 8, 0); }, IM_E_FDI_HEADER, {0, fsz}},
        {"FDI header past the end",
         false,
         [&](B &b) { put32(b, 8, (uint32_t)fsz + 1); },
         IM_E_FDI_HEADER,
         {fsz + 1, fsz}},
        {"FDI sizes do not add up",
         false,
         [](B &b) { b.resize(b.size() + 100); },
         IM_E_FDI_SIZES,
         {4096, 368640, fsz + 100}},
        {"FDI geometry not the data", false, [](B &b) { put32(b, 20, 8); }, IM_E_FDI_GEOMETRY, {512, 8, 2, 40}},
        {"FDI of no medium",
         false,
         [](B &b) {
             put32(b, 16, 1024);
             put32(b, 24, 1);
         },
         IM_E_FDI_MEDIUM,
         {1024, 9, 1, 40}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MemFile f;
        f.b = c.is_d88 ? d88 : fdi;
        c.edit(f.b);
        im_image im;
        im_why why;
        ASSERT_EQ(open_mem(f, c.is_d88 ? "bad.d88" : "bad.fdi", 0, &im, &why), -1);
        EXPECT_EQ(why.code, c.code);
        for (size_t i = 0; i < c.n.size(); i++)
            EXPECT_EQ(why.n[i], c.n[i]) << "number " << i;
    }
}

// A D88 keeps every sector as stored: the deleted mark, the status, the order
// inside a track; one that is none of the seven media reads too, and says why
// when the grid is needed.
TEST(ImageContainers, D88SectorsAsStored)
{
    MemFile f = made(3, IM_D88);
    const size_t t0 = le32(f.b, 0x20), rec = 528;
    // track 0's sectors in reverse order, the third deleted with a CRC error
    std::vector<uint8_t> t(f.b.begin() + (long)t0, f.b.begin() + (long)(t0 + 9 * rec)), rev;
    for (int j = 8; j >= 0; j--)
        rev.insert(rev.end(), t.begin() + j * (long)rec, t.begin() + (j + 1) * (long)rec);
    std::copy(rev.begin(), rev.end(), f.b.begin() + (long)t0);
    f.b[t0 + 2 * rec + 7] = 0x10;
    f.b[t0 + 2 * rec + 8] = 0xB0;
    im_image im;
    im_why why;
    ASSERT_EQ(open_mem(f, "x.d88", 0, &im, &why), 0) << why.code;
    EXPECT_EQ(im.medium, 3);
    EXPECT_EQ(im.sec[0].r, 9);
    EXPECT_EQ(im.lmap[0], 8) << "sector 1 found by its own R";
    EXPECT_EQ(im.sec[2].r, 7);
    EXPECT_EQ(im.sec[2].deleted, 1);
    EXPECT_EQ(im.sec[2].status, 0xB0);
    EXPECT_EQ(im.sec[2].at, t0 + 2 * rec + 16);
    EXPECT_EQ(im.trk[0].count, 9u);
    EXPECT_EQ(im.trk[1].first, 9u);

    // written again as a D88 and read back: the same sectors and bytes
    im_io src = f.io();
    MemFile g;
    im_out o = g.out();
    auto copy = [](void *c, const im_image *im, size_t i, uint8_t *buf) -> int {
        const im_io *io = (const im_io *)c;
        return io->pread(io->ctx, buf, im->sec[i].len, im->sec[i].at) == im->sec[i].len ? 0 : -1;
    };
    ASSERT_EQ(im_write(IM_D88, &im, copy, &src, &o, &why), 0);
    EXPECT_EQ(g.b, f.b) << "a D88 of the seven media written back is the same file";

    // a sector number of a protection layout: read, none of the seven media
    f.b[le32(f.b, 0x20 + 4 * 20) + 3 * rec + 2] = 0xF5;
    ASSERT_EQ(open_mem(f, "x.d88", 0, &im, &why), 0) << why.code;
    EXPECT_EQ(im.medium, -1);
    EXPECT_EQ(im_nogrid_why(&im, &why), -1);
    EXPECT_EQ(why.code, IM_E_D88_MEDIUM);
    EXPECT_EQ(why.n[1], 245);
    uint8_t b[512];
    EXPECT_EQ(im_read_sectors(&src, &im, 0, 1, b, &why), -1);
    EXPECT_EQ(why.code, IM_E_NOGRID);
    // and carried into a new D88 as it stands
    g.b.clear();
    ASSERT_EQ(im_write(IM_D88, &im, copy, &src, &o, &why), 0);
    EXPECT_EQ(g.b, f.b);

    struct Case {
        const char *what;
        std::function<void(std::vector<uint8_t> &)> edit;
        int code;
        long n0;
    } cases[] = {
        {"a track missing", [](std::vector<uint8_t> &b) { put32(b, 0x20 + 4 * 7, 0); }, IM_E_D88_MISSING, 3},
        {"mixed sizes",
         [&](std::vector<uint8_t> &b) {
             b[t0 + rec + 3] = 1;
             im_put16(b.data() + t0 + rec + 14, 256);
             // the rest of the track moved down by 256 bytes: no gap to fill
             b.erase(b.begin() + (long)(t0 + rec + 16 + 256), b.begin() + (long)(t0 + rec + 16 + 512));
             for (int e = 1; e < 160; e++)
                 if (uint32_t v = le32(b, 0x20 + 4 * (size_t)e))
                     put32(b, 0x20 + 4 * (size_t)e, v - 256);
             put32(b, 0x1C, (uint32_t)b.size());
         },
         IM_E_D88_MIXED, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MemFile h = made(3, IM_D88);
        c.edit(h.b);
        ASSERT_EQ(open_mem(h, "x.d88", 0, &im, &why), 0) << why.code;
        EXPECT_EQ(im.medium, -1);
        EXPECT_EQ(im_nogrid_why(&im, &why), -1);
        EXPECT_EQ(why.code, c.code);
        EXPECT_EQ(why.n[0], c.n0);
    }
}

// A D88 set: disks one after another.  Disk N of it reads as that disk alone;
// none named says how many there are.
TEST(ImageContainers, D88Sets)
{
    MemFile f;
    const int media[] = {3, 5, 1};
    std::vector<size_t> starts;
    for (int m : media) {
        starts.push_back(f.b.size());
        MemFile d = made(m, IM_D88);
        f.b.insert(f.b.end(), d.b.begin(), d.b.end());
    }
    im_image im;
    im_why why;
    ASSERT_EQ(open_mem(f, "set.d88", 0, &im, &why), -1);
    EXPECT_EQ(why.code, IM_E_SET);
    EXPECT_EQ(why.n[0], 3);
    for (int k = 1; k <= 3; k++) {
        SCOPED_TRACE(k);
        ASSERT_EQ(open_mem(f, "set", k, &im, &why), 0) << why.code;
        EXPECT_EQ(im.medium, media[k - 1]);
        EXPECT_EQ(im.set_index, k);
        EXPECT_EQ(im.set_count, 3);
        EXPECT_EQ(im.base, starts[(size_t)k - 1]);
        MemFile alone = made(media[k - 1], IM_D88);
        EXPECT_EQ(im.bytes, alone.b.size());
        std::vector<uint8_t> got((size_t)H_MEDIA[media[k - 1]].size), want(got.size());
        im_io io = f.io(), io1 = alone.io();
        im_image one;
        ASSERT_EQ(im_open(&io1, "one.d88", 0, &one, &why), 0);
        ASSERT_EQ(im_read_sectors(&io, &im, 0, (uint32_t)im.lmap.size(), got.data(), &why), 0);
        ASSERT_EQ(im_read_sectors(&io1, &one, 0, (uint32_t)one.lmap.size(), want.data(), &why), 0);
        EXPECT_EQ(got, want);
    }
    EXPECT_EQ(open_mem(f, "set.d88", 4, &im, &why), -1);
    EXPECT_EQ(why.code, IM_E_INDEX);
    EXPECT_EQ(why.n[1], 3);
    // one disk is disk 1 of itself, and has no disk 2
    MemFile one = made(2, IM_D88);
    EXPECT_EQ(open_mem(one, "one.d88", 1, &im, &why), 0);
    EXPECT_EQ(im.set_count, 0);
    EXPECT_EQ(open_mem(one, "one.d88", 2, &im, &why), -1);
    EXPECT_EQ(why.code, IM_E_INDEX);
    // a second disk cut short is no set
    f.b.resize(starts[2] + 1000);
    EXPECT_EQ(open_mem(f, "set.d88", 0, &im, &why), -1);
    EXPECT_EQ(why.code, IM_E_D88_DISKS);
}

// The name of a D88 comes from the comment, cut to 16 bytes, never inside a
// CP932 pair.
TEST(ImageContainers, D88NameFromTheComment)
{
    struct {
        const char *comment, *name;
    } cases[] = {
        {"GAME DISK A", "GAME DISK A"},
        {"0123456789ABCDEFGHIJ", "0123456789ABCDEF"},
        {"012345678901234\x83\x41", "012345678901234"}, // a pair across the 16th byte stays out
        {"\x83\x41\x83\x42\x83\x43\x83\x44\x83\x45\x83\x46\x83\x47\x83\x48\x83\x49",
         "\x83\x41\x83\x42\x83\x43\x83\x44\x83\x45\x83\x46\x83\x47\x83\x48"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.comment);
        im_image im;
        im_standard(&im, 3, IM_D88);
        strcpy(im.comment, c.comment);
        MemFile f;
        im_out o = f.out();
        im_why why;
        ASSERT_EQ(im_write(IM_D88, &im, pattern_get, nullptr, &o, &why), 0);
        EXPECT_EQ(std::string((const char *)f.b.data()), c.name);
        EXPECT_EQ(f.b[16], 0);
        im_image back;
        ASSERT_EQ(open_mem(f, "x.d88", 0, &back, &why), 0);
        EXPECT_STREQ(back.comment, c.name);
    }
}

} // namespace
