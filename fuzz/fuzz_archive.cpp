// fuzz_archive.cpp -- hxa_open and the member walks of commands B and T over arbitrary archive bytes
//
// Each input is written to an archive in the scratch directory, listed as
// command B lists it and tested as command T -d does (every member unpacked,
// no floppy).  Both commands end the program, which the scratch hook turns
// into an exception.
#include <cstdint>
#include <cstdio>
#include <string>

#include "archive/archive.h"
#include "console/console.h"
#include "driver/hxacmd.h"
#include "fuzz/scratch.h"
#include "volume/volume.h"

namespace {

std::string arc;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    arc = scratch::init() + "/FUZZ.HXA";
    pat_init();
    pat_reg(arc.c_str()); /* command B's mask: the archive itself */
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    scratch::put_file(arc, data, size);
    std::snprintf(vol_name, sizeof vol_name, "%s", arc.c_str());
    flg_d = 1;
    flg_l = 4;
    flg_a = 2;
    for (int c : {'B', 'T'}) {
        voffset = 0;
        hxd = -1;
        data_err = 0;
        scratch::run_quiet([c] { hxa_command(c, 0); });
    }
    return 0;
}
