// fuzz_container.cpp -- the container layer's open and read over damaged and hostile files of every format
//
// An input is a recipe or a file.  Recipe (first byte below 0x80): one of the
// valid FDI and D88 images that the container layer itself writes (im_standard
// and im_write, once at start: every medium each holds, and a D88 set of three
// disks), with the input's further bytes as changes, four bytes each (a 24-bit offset
// into the file, the new byte), so that the search works near the layouts that
// pass.  File (first byte 0x80 and above): the rest of the input is the whole
// file.  The low two bits of the first byte pick the name's extension (the
// base's own in a recipe, else one of every format's), so recognition by
// content (every format's sniffer) and by extension are both tried; bit 2 asks
// for disk 2 of a set.  (fuzz_image does the same over the other formats.)
// Every disk that opens as one of the seven media is read whole, in odd runs
// of sectors, and one sector is written back in place and read again; every
// disk that opens is written as a new D88, which must open again with the same
// sectors (raw, FDI and D88 ones).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/image.h"

namespace {

struct Base {
    std::vector<uint8_t> b;
    int kind;
};
std::vector<Base> bases;

struct Mem {
    std::vector<uint8_t> b;
};

long mem_read(void *c, void *buf, size_t n, uint64_t at)
{
    Mem *m = static_cast<Mem *>(c);
    if (at >= m->b.size())
        return 0;
    size_t k = std::min(n, (size_t)(m->b.size() - at));
    std::memcpy(buf, m->b.data() + at, k);
    return (long)k;
}

long mem_write(void *c, const void *buf, size_t n, uint64_t at)
{
    Mem *m = static_cast<Mem *>(c);
    if (at > m->b.size() || n > m->b.size() - at)
        std::abort(); // an in-place write never grows the file
    std::memcpy(m->b.data() + at, buf, n);
    return (long)n;
}

int mem_put(void *c, const void *buf, size_t n)
{
    Mem *m = static_cast<Mem *>(c);
    m->b.insert(m->b.end(), (const uint8_t *)buf, (const uint8_t *)buf + n);
    return 0;
}

int pattern(void *, const im_image *im, size_t i, uint8_t *buf)
{
    for (size_t k = 0; k < im->sec[i].len; k++)
        buf[k] = (uint8_t)(i * 13 + k);
    return 0;
}

// The bytes of sector I from the file behind the im_io CTX (fill for the unstored).
int from_file(void *c, const im_image *im, size_t i, uint8_t *buf)
{
    const im_io *io = static_cast<const im_io *>(c);
    const im_sector &s = im->sec[i];
    if (s.hold != IM_STORED) {
        std::memset(buf, s.fill, s.len);
        return 0;
    }
    return io->pread(io->ctx, buf, s.len, s.at) == (long)s.len ? 0 : -1;
}

// The first extension of format KIND.
std::string ext_of(int kind)
{
    const im_format *f = im_format_of(kind);
    std::string e = f && f->exts[0] ? f->exts : ".img";
    return e.substr(0, e.find(' '));
}

/* A new image of medium M in container KIND, its sectors in the pattern. */
std::vector<uint8_t> made(int m, int kind)
{
    im_image im;
    im_standard(&im, m, kind);
    Mem out;
    im_out o{&out, mem_put};
    im_why why{};
    if (im_write(kind, &im, pattern, nullptr, &o, &why) != 0)
        std::abort();
    return out.b;
}

void setup(void)
{
    for (int m = 0; m < H_MEDIA_KINDS; m++) {
        if (H_MEDIA[m].fdi_type != 0) // FDI has no 8-inch disk
            bases.push_back({made(m, IM_FDI), IM_FDI});
        bases.push_back({made(m, IM_D88), IM_D88});
    }
    // a D88 set: the 8-inch disk, 360 KB, the 8-inch disk again
    std::vector<uint8_t> set;
    for (int m : {6, 5, 6}) {
        std::vector<uint8_t> d = made(m, IM_D88);
        set.insert(set.end(), d.begin(), d.end());
    }
    bases.push_back({set, IM_D88});
    if (bases.size() != 14)
        std::abort();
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
    Mem file;
    std::string name = "disk";
    int pick = data[0] & 3;
    if (data[0] < 0x80) {
        const Base &base = bases[(size_t)(data[0] >> 3) % bases.size()];
        file.b = base.b;
        name += pick == 3 ? ext_of(base.kind) : ext_of(pick);
        for (size_t i = 1; i + 4 <= size; i += 4) {
            size_t at = (data[i] | data[i + 1] << 8 | data[i + 2] << 16) % file.b.size();
            file.b[at] = data[i + 3];
        }
    } else {
        file.b.assign(data + 1, data + size);
        name += ext_of(size > 1 ? data[1] % IM_KINDS : pick);
    }
    int disk = data[0] & 4 ? 2 : 0;

    im_io io{&file, mem_read, mem_write, file.b.size()};
    im_image im;
    im_why why{};
    if (im_open(&io, name.c_str(), disk, &im, &why) != 0) {
        if (why.code == IM_OK)
            std::abort(); // a refusal always says why
        return 0;
    }
    if (im.medium >= 0) {
        const uint32_t total = (uint32_t)im.lmap.size(), ss = (uint32_t)H_MEDIA[im.medium].sector_size;
        std::vector<uint8_t> buf((size_t)32 * ss), back(ss), again(ss);
        for (uint32_t s = 0, n = 1; s < total; s += n, n = n % 29 + 2) {
            uint32_t k = std::min(n, total - s);
            if (im_read_sectors(&io, &im, s, k, buf.data(), &why) != 0 && why.code != IM_E_UNSTORED)
                break;
        }
        if (im_read_sectors(&io, &im, 1, 1, back.data(), &why) == 0) {
            back[0] ^= 0x5A;
            if (im_write_sectors(&io, &im, 1, 1, back.data(), &why) == 0 &&
                (im_read_sectors(&io, &im, 1, 1, again.data(), &why) != 0 || again != back))
                std::abort(); // a sector written must read back
        }
    } else if (im_nogrid_why(&im, &why) != -1 || why.code == IM_OK) {
        std::abort();
    }
    // every disk read carries into a D88 as it stands (one that a D88 can
    // hold: a raw, FDI or D88 one)
    Mem out;
    im_out o{&out, mem_put};
    bool kept = im.kind == IM_RAW || im.kind == IM_FDI || im.kind == IM_D88;
    if (im_write(IM_D88, &im, from_file, &io, &o, &why) == 0 && kept) {
        im_io io2{&out, mem_read, nullptr, out.b.size()};
        im_image im2;
        if (im_open(&io2, "copy.d88", 0, &im2, &why) != 0 || im2.sec.size() != im.sec.size() || im2.medium != im.medium)
            std::abort();
    }
    return 0;
}
