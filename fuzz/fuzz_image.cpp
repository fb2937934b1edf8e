// fuzz_image.cpp -- the container layer over damaged and hostile files of every format
//
// An input is a recipe or a file.  Recipe (first byte below 0x80): one of the sound
// images made at start (raw, NFD r0 and r1, FDD with and without fill bytes, DIM and
// DCP with and without absent surfaces, DIP; the writable ones by the layer's own
// writers), with the input's further bytes as changes, four bytes each: a 24-bit
// offset and a byte, the byte put there when the offset falls inside the file, the
// file cut to the offset's remainder when it does not.  File (first byte 0x80 and
// above): the rest of the input is the whole file.  The low three bits of the first
// byte pick the name's extension, so recognition by content and by extension are both
// tried.  Every image opened is read whole in odd runs, one sector is written in place
// and read back, and the disk is written anew in every format.  All in memory.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/image.h"

namespace {

std::vector<std::vector<uint8_t>> bases;
const char *const NAME[8] = {"disk", "disk.nfd", "disk.fdd", "disk.dim", "disk.dcp", "disk.dip", "disk.fdi", "disk.d88"};

struct Mem {
    std::vector<uint8_t> b;
    static long rd(void *c, void *buf, size_t n, uint64_t at)
    {
        auto *f = (Mem *)c;
        if (at >= f->b.size())
            return 0;
        size_t k = n < f->b.size() - at ? n : (size_t)(f->b.size() - at);
        memcpy(buf, f->b.data() + at, k);
        return (long)k;
    }
    static long wr(void *c, const void *buf, size_t n, uint64_t at)
    {
        auto *f = (Mem *)c;
        if (at > f->b.size() || n > f->b.size() - at)
            std::abort(); // a write in place stays inside the file
        memcpy(f->b.data() + at, buf, n);
        return (long)n;
    }
    static int app(void *c, const void *buf, size_t n)
    {
        auto *f = (Mem *)c;
        f->b.insert(f->b.end(), (const uint8_t *)buf, (const uint8_t *)buf + n);
        return 0;
    }
    im_io io() { return im_io{this, rd, wr, b.size()}; }
};

// Sector I's bytes from the raw disk at CTX (the sectors of IM's medium in logical order).
int raw_get(void *ctx, const im_image *im, size_t i, uint8_t *buf)
{
    const h_medium &d = H_MEDIA[im->medium];
    const im_sector &s = im->sec[i];
    size_t at = (((size_t)s.c * d.heads + s.h) * d.side_sectors + s.r - 1) * d.sector_size;
    memcpy(buf, ((const std::vector<uint8_t> *)ctx)->data() + at, s.len);
    return 0;
}

// Sector I's bytes from the file it was read from (the im_io at CTX).
int io_get(void *ctx, const im_image *im, size_t i, uint8_t *buf)
{
    const im_sector &s = im->sec[i];
    if (s.hold != IM_STORED) {
        memset(buf, s.fill, s.len);
        return 0;
    }
    const im_io *io = (const im_io *)ctx;
    if (s.at > io->size || s.len > io->size - s.at)
        std::abort(); // a stored sector lies inside the file
    return io->pread(io->ctx, buf, s.len, s.at) == (long)s.len ? 0 : -1;
}

// Medium M as container KIND by the layer's writer.
std::vector<uint8_t> written(int kind, int m, const std::vector<uint8_t> &raw)
{
    im_image im;
    im_standard(&im, m, kind);
    Mem out;
    im_out o{&out, Mem::app};
    im_why why{};
    if (im_write(kind, &im, raw_get, (void *)&raw, &o, &why) != 0)
        std::abort();
    return out.b;
}

void put32(std::vector<uint8_t> &f, size_t at, uint32_t v)
{
    for (int k = 0; k < 4; k++)
        f[at + (size_t)k] = (uint8_t)(v >> 8 * k);
}

// An NFD r1 of the 8-inch disk RAW, one extra record (two reads) after track 0.
std::vector<uint8_t> nfd1_of(const std::vector<uint8_t> &raw)
{
    const h_medium &d = H_MEDIA[6];
    size_t head = 0x3C0 + (size_t)d.cylinders * (16 + 16 * (size_t)d.side_sectors) + 16;
    std::vector<uint8_t> f(head, 0);
    memcpy(f.data(), "T98FDDIMAGE.R1", 14);
    put32(f, 0x110, (uint32_t)head);
    f[0x115] = 1;
    size_t at = 0x3C0;
    for (int c = 0; c < d.cylinders; c++) {
        put32(f, 0x120 + 4 * (size_t)c * 2, (uint32_t)at);
        f[at] = (uint8_t)d.side_sectors;
        f[at + 2] = c == 0;
        at += 16;
        for (int r = 1; r <= d.side_sectors; r++, at += 16)
            f[at] = (uint8_t)c, f[at + 2] = (uint8_t)r, f[at + 11] = 0x90;
        if (c == 0) {
            f[at] = 0x46, f[at + 3] = 1, f[at + 9] = 1, f[at + 10] = 128;
            at += 16;
        }
        size_t track = (size_t)d.side_sectors * 128;
        f.insert(f.end(), raw.begin() + (long)(c * track), raw.begin() + (long)((c + 1) * track));
        if (c == 0)
            f.insert(f.end(), 256, 0xA5);
    }
    return f;
}

void setup()
{
    std::vector<uint8_t> raw[H_MEDIA_KINDS];
    for (int m = 0; m < H_MEDIA_KINDS; m++) {
        raw[m].resize((size_t)H_MEDIA[m].size);
        for (size_t k = 0; k < raw[m].size(); k++)
            raw[m][k] = (uint8_t)(k % 251 < 200 ? H_MEDIA[m].fill : k * 7);
    }
    bases.push_back(raw[6]);
    bases.push_back(written(IM_NFD0, 6, raw[6]));
    bases.push_back(nfd1_of(raw[6]));
    bases.push_back(written(IM_FDD, 5, raw[5]));
    std::vector<uint8_t> fill = bases.back(); // the sectors of track 1 kept as fill bytes
    for (size_t e = 0xDC + 26 * 12; e < 0xDC + 26 * 12 + 9 * 12; e += 12)
        fill[e + 4] = 0xF6, put32(fill, e + 8, 0xFFFFFFFF);
    bases.push_back(fill);
    bases.push_back(written(IM_DIM, 1, raw[1]));
    std::vector<uint8_t> absent = bases.back(); // surfaces 100 on not stored
    memset(absent.data() + 1 + 100, 0, 60);
    absent.resize(0x100 + 100 * 15 * 512);
    bases.push_back(absent);
    bases.push_back(written(IM_DCP, 4, raw[4]));
    absent = bases.back();
    memset(absent.data() + 1 + 100, 0, 60);
    absent[0xA1] = 0;
    absent.resize(0xA2 + 100 * 8 * 512);
    bases.push_back(absent);
    std::vector<uint8_t> dip(0x100, 0);
    const uint8_t sig[8] = {0x01, 0x08, 0x00, 0x13, 0x41, 0x00, 0x01, 0x00};
    memcpy(dip.data(), sig, 8);
    dip.insert(dip.end(), raw[0].begin(), raw[0].end());
    bases.push_back(dip);
    // each base is sound
    for (std::vector<uint8_t> &b : bases) {
        Mem f{b};
        im_io io = f.io();
        im_image im;
        im_why why{};
        if (im_open(&io, "disk", 0, &im, &why) != 0 || im.medium < 0)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    Mem f;
    if (data[0] < 0x80) {
        f.b = bases[(size_t)(data[0] >> 3) % bases.size()];
        for (size_t i = 1; i + 4 <= size; i += 4) {
            size_t at = data[i] | data[i + 1] << 8 | data[i + 2] << 16;
            if (at < f.b.size())
                f.b[at] = data[i + 3];
            else
                f.b.resize(at % (f.b.size() + 1));
        }
    } else {
        f.b.assign(data + 1, data + size);
    }
    im_io io = f.io();
    im_image im;
    im_why why{};
    int disk = 0;
    if (im_open(&io, NAME[data[0] & 7], disk, &im, &why) != 0) {
        if (why.code != IM_E_SET)
            return 0;
        disk = 1 + (int)(size % (size_t)(why.n[0] > 0 ? why.n[0] : 1));
        if (im_open(&io, NAME[data[0] & 7], disk, &im, &why) != 0)
            return 0;
    }
    if (im.medium >= 0) {
        static std::vector<uint8_t> buf;
        buf.resize((size_t)H_MEDIA[im.medium].size);
        uint32_t total = (uint32_t)im.lmap.size(), ss = (uint32_t)H_MEDIA[im.medium].sector_size;
        for (uint32_t s = 0, n = 1; s < total; s += n, n = n % 29 + 2) {
            n = n < total - s ? n : total - s;
            im_read_sectors(&io, &im, s, n, buf.data() + (size_t)s * ss, &why);
        }
        uint32_t one = (uint32_t)(size * 31 % total);
        std::vector<uint8_t> back(ss, 0x5A), again(ss);
        if (im_write_sectors(&io, &im, one, 1, back.data(), &why) == 0 &&
            (im_read_sectors(&io, &im, one, 1, again.data(), &why) != 0 || again != back))
            std::abort(); // a sector written in place reads back
    }
    for (int kind = 0; kind < IM_KINDS; kind++) {
        Mem out;
        im_out o{&out, Mem::app};
        im_write(kind, &im, io_get, &io, &o, &why);
    }
    return 0;
}
