// fuzz_files.cpp -- the file walk of L and X over arbitrary volume bytes
//
// Each input is a whole volume file (header geometry, medium, track table,
// records), so vol_open's checks are what keeps the FAT reader inside its
// buffers; it is listed as command L would and extracted as X -x would into a
// directory of the scratch area, emptied before every input.  Both return their
// errors: no ending is caught and nothing may be left open.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "console/console.h"
#include "fuzz/scratch.h"
#include "imagefs/imagefs.h"
#include "volume/volume.h"

namespace {

std::string vol, out;

void setup(void)
{
    vol = scratch::init() + "/FUZZ.HXI";
    out = scratch::own_dir() + "/out";
    std::memset(pat_root.mask, '?', sizeof pat_root.mask); // no masks: every file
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
    std::error_code ec;
    std::filesystem::remove_all(out, ec);
    std::filesystem::create_directory(out, ec);
    data_err = 0;
    FsOpts o = fs_opts(vol_show, nullptr);
    scratch::run_returning([&o] { file_list(&o, vol.c_str(), -1, 0); });
    int dir = h_udir_open(out.c_str());
    scratch::run_returning([&o, dir] { file_copy(&o, vol.c_str(), -1, dir, out.c_str(), 3); });
    if (dir >= 0)
        h_close(dir);
    return 0;
}
