// fuzz_volume.cpp -- hx_open and the record walk of file_check over arbitrary volume bytes
//
// Each input is written to a volume file in the scratch directory and tested as
// command T -d would (unpack on, no floppy).
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/scratch.h"
#include "volume/volume.h"

namespace {

std::string vol;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    vol = scratch::init() + "/FUZZ.HXI";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    scratch::put_file(vol, data, size);
    std::snprintf(vol_name, sizeof vol_name, "%s", vol.c_str());
    voffset = 0;
    scratch::run_quiet([] { file_check(vol_name, &trk, work_buf, 1, 0, 0, 0); });
    return 0;
}
