/* test_volwrite.cpp -- dk_vol_write against `hxi f -f`: the same disk gives
 * the same volume file, byte for byte, on the seven media; with a label and
 * without, with clusters marked bad, without a BPB, blank */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>
#include "harness.h"
#include "image/image.h"
#include "reader/reader.h"
#include "volume/volfmt.h"

namespace {

struct Mem {
    std::string b;
    static long rd(void *c, void *buf, size_t n, uint64_t at)
    {
        auto *m = static_cast<Mem *>(c);
        if (at >= m->b.size())
            return 0;
        size_t k = std::min(n, static_cast<size_t>(m->b.size() - at));
        std::memcpy(buf, m->b.data() + at, k);
        return static_cast<long>(k);
    }
    static int app(void *c, const void *buf, size_t n)
    {
        static_cast<Mem *>(c)->b.append(static_cast<const char *>(buf), n);
        return 0;
    }
};

struct Src {
    const Mem *file;
};

int get_stored(void *c, const im_image *im, size_t i, uint8_t *buf)
{
    const Mem *f = static_cast<const Src *>(c)->file;
    std::memcpy(buf, f->b.data() + im->sec[i].at, im->sec[i].len);
    return 0;
}

struct Case {
    const char *what;
    const char *args; /* the image maker's, after -m M */
    bool scribble;    /* the clusters marked bad hold other bytes than the fill byte */
};

/* Bytes other than the fill byte into every cluster that the first FAT of the
   raw image IMG (medium M) marks bad; the number of such clusters. */
int scribble_bad(std::string &img, int m)
{
    const h_medium &md = H_MEDIA[m];
    auto le16 = [&](size_t o) { return (unsigned)(uint8_t)img[o] | (unsigned)(uint8_t)img[o + 1] << 8; };
    size_t bps = le16(11), spc = (uint8_t)img[13], fat = le16(14) * bps, fats = (uint8_t)img[16];
    size_t root = le16(17) * 32, fat_bytes = le16(22) * bps;
    size_t data = fat + fats * fat_bytes + (root + bps - 1) / bps * bps;
    int n = 0;
    for (long c = 2; c <= md.max_cluster; c++) {
        size_t o = fat + (size_t)c * 3 / 2;
        unsigned w = le16(o);
        if (((c & 1) ? w >> 4 : w & 0xFFF) == 0xFF7) {
            img.replace(data + (c - 2) * spc * bps, spc * bps, spc * bps, '\x5A');
            n++;
        }
    }
    return n;
}

const Case CASES[] = {
    {"label", "-s 3 -u 60", false},
    {"no label", "-s 4 -L ''", false},
    {"bad clusters", "-s 5 -B 6", true},
    {"no BPB", "-s 6 -n", false},
    {"blank", "-b", false},
};

class VolWrite : public ht::CmdTest {};

TEST_F(VolWrite, SameBytesAsImagingWithOptionF)
{
    for (int m = 0; m < H_MEDIA_KINDS; m++) {
        for (const Case &c : CASES) {
            SCOPED_TRACE(std::to_string(m) + " " + c.what);
            mkimg("-m " + std::to_string(m) + " " + c.args, "d.img");
            if (c.scribble) {
                std::string img = bytes("d.img");
                int n = scribble_bad(img, m);
                ASSERT_TRUE(n > 0 || m == 6);
                ht::write_file(path("d.img"), img);
            }
            image("d.img", "V", {"-f"});
            std::string want = bytes("V.HXI");
            ASSERT_GE(want.size(), static_cast<size_t>(VOL_DATA_OFFSET));

            Mem file{bytes("d.img")};
            im_io io{&file, Mem::rd, nullptr, file.b.size()};
            im_image im;
            im_why why{};
            ASSERT_EQ(im_open(&io, "d.img", 0, &im, &why), 0) << why.code;
            ASSERT_EQ(im.medium, m);

            /* the label as the drive's label search found it */
            VolumeHeader h;
            std::memcpy(&h, want.data(), sizeof h);
            char label[13] = {};
            std::memcpy(label, h.vol_label, sizeof h.vol_label);
            bool none = std::string(label, 12) == std::string(12, ' ');
            Src src{&file};
            Mem got;
            im_out out{&got, Mem::app};
            dk_err err{};
            ASSERT_EQ(
                dk_vol_write(&im, get_stored, &src, none ? nullptr : label, h.label_time, h.label_date, &out, &err), 0)
                << err.code;
            ASSERT_EQ(got.b.size(), want.size());
            EXPECT_TRUE(got.b == want);
        }
    }
}

TEST(VolWriteErrors, NoGridAndFailedWrite)
{
    im_image im;
    im_standard(&im, 2, IM_RAW);
    im.sec.pop_back(); /* a sector short of the medium */
    im_grid(&im);
    Mem got;
    im_out out{&got, Mem::app};
    dk_err err{};
    auto zero = [](void *, const im_image *img, size_t i, uint8_t *buf) {
        std::memset(buf, 0, img->sec[i].len);
        return 0;
    };
    EXPECT_EQ(dk_vol_write(&im, zero, nullptr, nullptr, 0, 0, &out, &err), -1);
    EXPECT_EQ(err.code, DK_E_NOGRID);
    EXPECT_TRUE(got.b.empty());

    im_standard(&im, 2, IM_RAW);
    im_out full{nullptr, [](void *, const void *, size_t) { return errno = ENOSPC, -1; }};
    EXPECT_EQ(dk_vol_write(&im, zero, nullptr, nullptr, 0, 0, &full, &err), -1);
    EXPECT_EQ(err.code, DK_E_WRITE);
    EXPECT_EQ(err.n[0], ENOSPC);

    auto bad = [](void *, const im_image *, size_t, uint8_t *) { return errno = EIO, -1; };
    EXPECT_EQ(dk_vol_write(&im, bad, nullptr, nullptr, 0, 0, &out, &err), -1);
    EXPECT_EQ(err.code, DK_E_READ);
}

} // namespace
