// fuzz_container.cpp -- the drive probe and the sector map over damaged and hostile containers
//
// An input is a recipe or a file.  Recipe (first byte below 0x80): one of the
// valid FDI and D88 images of the seven media that the host layer itself makes
// (h_dnew, once at start), with the input's further bytes as changes, four bytes
// each (a 24-bit offset into the file, the new byte), so that the search works
// near the layouts that pass.  File (first byte 0x80 and above): the rest of the
// input is the whole file.  The low two bits of the first byte pick the name's
// extension (raw, .fdi, .d88; 3 in a recipe: the base's own), so recognition by
// content and by extension are both tried.  Every disk the probe accepts is read whole, in odd runs of units,
// searched for its label, and one sector is written back and read again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "fuzz/scratch.h"
#include "host/host.h"

namespace {

std::string dir;
std::vector<std::vector<uint8_t>> bases; // valid images: media 0..5 as .fdi (no 8-inch), then 0..6 as .d88
std::vector<int> base_form;              // 1 FDI, 2 D88
const char *const EXT[] = {".img", ".fdi", ".d88", ".d98"};

std::vector<uint8_t> slurp(const std::string &p)
{
    std::vector<uint8_t> b;
    if (FILE *f = std::fopen(p.c_str(), "rb")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            b.insert(b.end(), buf, buf + n);
        std::fclose(f);
    }
    return b;
}

void setup(void)
{
    dir = scratch::init();
    for (int form = 1; form <= 2; form++)
        for (int m = 0; m < 7; m++) {
            std::string p = dir + "/base" + EXT[form];
            if (h_drive_set('B', p.c_str()) != 0 || h_dnew(1, m) != 1)
                continue; // the 8-inch FDI is refused
            if (h_dkeep(1) != 0)
                std::abort();
            h_dclose_all();
            bases.push_back(slurp(p));
            base_form.push_back(form);
            unlink(p.c_str());
        }
    if (bases.size() != 13)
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
    std::vector<uint8_t> file;
    int ext = data[0] & 3;
    if (data[0] < 0x80) {
        size_t k = (data[0] >> 2) % bases.size();
        file = bases[k];
        if (ext == 3)
            ext = base_form[k];
        for (size_t i = 1; i + 4 <= size; i += 4) {
            size_t at = (data[i] | data[i + 1] << 8 | data[i + 2] << 16) % file.size();
            file[at] = data[i + 3];
        }
    } else {
        file.assign(data + 1, data + size);
    }
    std::string p = dir + "/disk" + EXT[ext];
    scratch::put_file(p, file.data(), file.size());

    h_drive_set('A', p.c_str());
    int dpb = h_getdpb(1);
    char name[H_PATH_MAX];
    int code = h_drive_why(0, name, sizeof name);
    if (dpb >= 0 && code != HD_USABLE)
        std::abort(); // a refused container never reads as a disk
    int unit = h_dsecsize(0);
    if (unit > 0) {
        static uint8_t buf[64 * 1024];
        uint32_t s = 0, n = 1;
        while (h_dread(0, buf, s, n, (uint32_t)unit) == 0) {
            s += n;
            n = n % 29 + 2;
        }
        h_find f;
        if (h_findfirst("A:\\*.*", 0x08, &f) == 0)
            h_findclose(&f);
        uint8_t back[4096];
        if ((size_t)unit <= sizeof back && h_dread(0, back, 1, 1, (uint32_t)unit) == 0 &&
            h_dwrite(0, back, 1, 1, (uint32_t)unit) == 0) {
            if (h_dread(0, buf, 1, 1, (uint32_t)unit) != 0 || std::memcmp(buf, back, (size_t)unit) != 0)
                std::abort(); // a sector written must read back
        }
    }
    h_dclose_all();
    return 0;
}
