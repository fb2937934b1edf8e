// fuzz_archive.cpp -- hxa_open and the member walks of commands B and T over arbitrary archive bytes
//
// Each input is written to an archive in the scratch directory, listed as
// command B lists it (brows) and walked as command T -d walks it (each member's
// volume tested, unpacked, no floppy), called as a library: no ending is
// caught and no descriptor is gathered up after it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/archive.h"
#include "fuzz/scratch.h"
#include "volume/volume.h"

namespace {

std::string arc;

int drop(void *, const VolEvent *) { return 0; }

// The walk of command T -d: every member's volume tested until one cannot be.
void test_walk(void)
{
    ArcOpts o = arc_opts(drop, nullptr);
    ArchiveHeader ah;
    Hxa a = hxa_none();
    if (hxa_open(&o, &a, arc.c_str(), &ah, 0) < 0)
        return;
    MemberHeader mh;
    for (int left = ah.count; mem_next(&o, &a, &mh, &left) > 0; a.at += mh.size) {
        VolumeHeader hv;
        TrackTable t;
        if (mem_vol(&o, &a, &hv, &t) == -2)
            break;
        char name[MEM_NAME + 1];
        std::memcpy(name, mh.name, MEM_NAME);
        name[MEM_NAME] = 0;
        VolOpts vo = vol_opts(a.at, a.fd, drop, nullptr);
        if (file_check(&vo, name, &t, work_buf, 1, 0, 0, 0) < 0)
            break;
    }
    hxa_close(&a);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    arc = scratch::init() + "/FUZZ.HXA";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    scratch::put_file(arc, data, size);
    int lowest = dup(0);
    close(lowest);
    // the walks return their errors, their events dropped: nothing may end them
    // (the exit hook would throw out of this function) or leave the file open
    ArcOpts o = arc_opts(drop, nullptr);
    o.labels = 2;
    o.lines = 4;
    brows(&o, arc.c_str());
    test_walk();
    int after = dup(0);
    close(after);
    if (after != lowest)
        std::abort(); // a walk left a descriptor open
    return 0;
}
