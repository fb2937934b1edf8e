// fuzz_reader.cpp -- the reader library over arbitrary files: dk_open by
// content, the description and the model, logical reads, the boot sector, the
// FAT's judgement, every directory walked and every file read
//
// An input is one control byte and the file.  The control byte's low two bits
// pick the archive member (number 1..3) or the disk of a D88 set (0..2), the
// next three the length of the read runs (1..8 sectors); the file is written
// to a scratch directory of this process (fuzz/scratch.h) and opened as a disk.
// Nothing here can end the process: the library returns every failure, so no
// exit hook is set and no descriptor is looked for afterwards; a handle left
// open would be a leak the sanitizer build reports.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/scratch.h"
#include "reader/reader.h"

namespace {

std::string file;

void setup(void)
{
    if (!scratch::own_dir().empty())
        return;
    const char *b = std::getenv("HXI_FUZZ_SCRATCH");
    if (b && *b)
        scratch::base_dir() = b;
    else
        scratch::make_base();
    scratch::own_dir() = scratch::base_dir() + "/" + std::to_string(getpid());
    if (mkdir(scratch::own_dir().c_str(), 0700) != 0 && errno != EEXIST)
        std::abort();
    std::atexit(scratch::remove_own_dir);
    file = scratch::own_dir() + "/disk";
}

/* Every entry of directory CLUSTER and below, each file read in pieces. */
void walk(dk_disk *d, uint16_t cluster, int depth, std::vector<uint16_t> &seen)
{
    if (depth > 8)
        return;
    for (uint16_t c : seen)
        if (c == cluster)
            return;
    seen.push_back(cluster);
    std::vector<dk_entry> es;
    int orphans = 0;
    dk_dir(d, cluster, depth == 0 ? DK_DIR_DELETED | DK_DIR_LABEL : 0, &es, &orphans);
    for (const dk_entry &e : es) {
        char name[1024];
        dk_lfn_utf8(e.lfn, name, sizeof name);
        if (e.deleted || (e.attr & 0x08))
            continue;
        if (e.attr & 0x10) {
            if (e.cluster != 0)
                walk(d, e.cluster, depth + 1, seen);
            continue;
        }
        std::vector<uint16_t> cs;
        dk_chain(d, e.cluster, e.size, &cs);
        uint8_t buf[3000];
        for (uint64_t at = 0; at < e.size && at < 200000; at += sizeof buf - 7)
            if (dk_file_read(d, &e, at, sizeof buf, buf) < 0)
                break;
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
    setup();
    if (size == 0)
        return 0;
    scratch::put_file(file, data + 1, size - 1);
    std::vector<dk_member> ms;
    dk_err err;
    dk_members(file.c_str(), &ms, &err);
    dk_open_opts o;
    o.index = (data[0] & 3) + 1;
    o.disk = data[0] & 3;
    dk_disk *d = nullptr;
    if (dk_open(file.c_str(), &o, &d, &err) < 0)
        return 0;
    dk_info f;
    dk_info_get(d, &f);
    const im_image *im = dk_model(d);
    std::vector<uint8_t> buf(8 * 1024);
    for (size_t i = 0; i < im->sec.size() && i < 4000; i++)
        if (im->sec[i].len <= buf.size())
            dk_read_stored(d, i, buf.data());
    if (f.medium >= 0) {
        uint32_t run = ((data[0] >> 2) & 7) + 1;
        uint32_t total = (uint32_t)(f.cylinders * f.heads * f.sectors);
        for (uint32_t s = 0; s < total; s += run)
            dk_read(d, s, s + run <= total ? run : total - s, buf.data());
        dk_boot b;
        dk_boot_get(d, &b);
        int trust;
        dk_fat_trust(d, &trust);
        char label[12];
        uint16_t t, dt;
        dk_label(d, label, &t, &dt);
        std::vector<uint16_t> seen;
        walk(d, 0, 0, seen);
    }
    dk_close(d);
    return 0;
}
