// fuzz_restore.cpp -- file_write over arbitrary volume bytes, onto a blank image of the volume's medium
//
// Each input is written to a volume file in the scratch directory and restored
// as command R would onto drive A:, an image file of the medium that the
// header's media field names (when it names one of the seven).  The image is
// made blank before each input by cutting it to nothing and growing it back:
// a sparse file of zeros, which the drive recognises by its size.  Two header
// bytes that a sound volume holds as zero choose the variants: the low bit of
// byte 0xFF turns the skipping of empty tracks off, that of byte 0xFE selects
// DOS/V sector units.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "console/console.h"
#include "disk/disk.h"
#include "fuzz/scratch.h"
#include "volume/volume.h"

namespace {

std::string vol, img;

void setup(void)
{
    vol = scratch::init() + "/FUZZ.HXI";
    img = scratch::own_dir() + "/target.img";
    scratch::put_file(img, nullptr, 0);
    if (h_drive_set('A', img.c_str()) != 0)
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
    scratch::put_file(vol, data, size);
    long bytes = 0;
    if (size >= 0x20 && data[0x1C] < MEDIA_KINDS && data[0x1D] == 0)
        bytes = long(FD_GEOM[data[0x1C]].tracks) * FD_GEOM[data[0x1C]].track_bytes;
    if (truncate(img.c_str(), 0) != 0 || truncate(img.c_str(), bytes) != 0)
        std::abort();
    int skip_empty = size > 0xFF ? !(data[0xFF] & 1) : 1;
    std::snprintf(vol_name, sizeof vol_name, "%s", vol.c_str());
    data_err = 0;
    // the restore returns its errors: its events are dropped
    VolOpts o = vol_opts(
        0, -1, [](void *, const VolEvent *) { return 0; }, nullptr);
    o.dosv = size > 0xFE ? data[0xFE] & 1 : 0;
    TrackTable t;
    scratch::run_quiet([&] { file_write(&o, 0, vol_name, &t, work_buf, skip_empty); });
    return 0;
}
