// fuzz_volume.cpp -- vol_open and the record walk of file_check over arbitrary volume bytes
//
// Each input is written to a volume file in the scratch directory and tested as
// command T -d would (unpack on, no floppy), called as a library: no ending is
// caught and no descriptor is gathered up after it.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "fuzz/scratch.h"
#include "volume/volume.h"

namespace {

std::string vol;

int drop(void *, const VolEvent *) { return 0; }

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
    // the check returns its errors, its events dropped: nothing may end it
    // (the exit hook would throw out of this function) or leave the file open
    VolOpts o = vol_opts(0, -1, drop, nullptr);
    TrackTable t;
    scratch::run_returning([&] { file_check(&o, vol_name, &t, work_buf, 1, 0, 0, 0); });
    return 0;
}
