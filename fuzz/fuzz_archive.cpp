// fuzz_archive.cpp -- hxa_open and the member walks of commands B, T and K, and A's appending open, over arbitrary archive bytes
//
// Each input is written to an archive in the scratch directory, listed as
// command B lists it (brows), walked as command T -d walks it (each member's
// volume tested, unpacked, no floppy) and as command K walks it (each member
// copied out, hxi_extract), and opened for appending as command A opens it
// (hxa_creat, the count put right), called as a library: no ending is caught
// and no descriptor is gathered up after it.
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

std::string arc, out;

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

// The walk of command K: every member copied into the scratch directory as
// one file, removed again after each.
void extract_walk(void)
{
    ArcOpts o = arc_opts(drop, nullptr);
    ArchiveHeader ah;
    Hxa a = hxa_none();
    if (hxa_open(&o, &a, arc.c_str(), &ah, 0) < 0)
        return;
    int dir = h_udir_open(out.c_str());
    MemberHeader mh;
    for (int left = ah.count; mem_next(&o, &a, &mh, &left) > 0; a.at += mh.size) {
        VolumeHeader hv;
        if (mem_vol(&o, &a, &hv, nullptr) == -2 || hxi_extract(&o, &a, &mh, out.c_str(), dir, "M.HXI") == -2)
            break;
        unlink((out + "/M.HXI").c_str());
    }
    if (dir >= 0)
        h_close(dir);
    hxa_close(&a);
}

// A's opening for appending: the walk over the count, the members past it counted.
void append_open(void)
{
    ArcOpts o = arc_opts(drop, nullptr);
    ArchiveHeader ah;
    Hxa a = hxa_none();
    if (hxa_creat(&o, &a, arc.c_str(), &ah, 0) >= 0)
        hxa_close(&a);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    arc = scratch::init() + "/FUZZ.HXA";
    out = scratch::init() + "/k";
    mkdir(out.c_str(), 0700);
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
    extract_walk();
    append_open();
    int after = dup(0);
    close(after);
    if (after != lowest)
        std::abort(); // a walk left a descriptor open
    return 0;
}
