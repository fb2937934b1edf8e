/* test_image.cpp -- the container layer called directly: recognition, the
 * grid of the seven media, logical transfers and the writers, on images held
 * in memory */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>
#include "image/image.h"

namespace {

/* An image file held in memory, behind an im_io and an im_out. */
struct MemFile {
    std::vector<uint8_t> b;
    im_io io()
    {
        return im_io{this, rd, wr, b.size()};
    }
    im_out out() { return im_out{this, app}; }
    static long rd(void *c, void *buf, size_t n, uint64_t at)
    {
        auto *f = (MemFile *)c;
        if (at >= f->b.size())
            return 0;
        size_t k = std::min(n, (size_t)(f->b.size() - at));
        memcpy(buf, f->b.data() + at, k);
        return (long)k;
    }
    static long wr(void *c, const void *buf, size_t n, uint64_t at)
    {
        auto *f = (MemFile *)c;
        if (at + n > f->b.size())
            return errno = ENOSPC, -1;
        memcpy(f->b.data() + at, buf, n);
        return (long)n;
    }
    static int app(void *c, const void *buf, size_t n)
    {
        auto *f = (MemFile *)c;
        f->b.insert(f->b.end(), (const uint8_t *)buf, (const uint8_t *)buf + n);
        return 0;
    }
};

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
    struct {
        const char *name;
        int kind;
    } cases[] = {
        {"a.IMG", IM_RAW}, {"a.hdm", IM_RAW}, {"a.fdi", IM_FDI}, {"a.D88", IM_D88}, {"a.d77", IM_D88},
        {"a.nfd", IM_NFD0}, {"a.fdd", IM_FDD}, {"a.dim", IM_DIM}, {"a.dcu", IM_DCP}, {"a.dip", IM_DIP},
        {"a.txt", -1}, {"dir.d88/a", -1},
    };
    for (auto &c : cases)
        EXPECT_EQ(im_kind_of_name(c.name), c.kind) << c.name;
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

} // namespace
