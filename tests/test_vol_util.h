// test_vol_util.h -- a volume file's header and track table as structs beside its bytes, for tests that change them
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/harness.h"
#include "volume/volfmt.h"

namespace vt {

struct Vol {
    std::string bytes;
    VolumeHeader h{};
    TrackTable t{};
};

// The header and table of the volume file BYTES (the test fails when they are
// too short to hold them).
inline Vol parse(const std::string &bytes)
{
    Vol v;
    v.bytes = bytes;
    EXPECT_GE(v.bytes.size(), size_t(VOL_DATA_OFFSET));
    if (v.bytes.size() >= size_t(VOL_DATA_OFFSET)) {
        std::memcpy(&v.h, v.bytes.data(), sizeof v.h);
        std::memcpy(&v.t, v.bytes.data() + 0x100, sizeof v.t);
    }
    return v;
}

// The first track from FROM on whose record is of KIND (TRK_RAW, TRK_PACKED, ...), or -1.
inline int first_of(const Vol &v, int kind, int from)
{
    for (int i = from; i < v.h.geometry.tracks; i++)
        if (v.t.t[i].kind == kind)
            return i;
    return -1;
}

inline Vol load(const std::string &path) { return parse(ht::read_file(path)); }

// The volume's bytes with its header and table as V holds them now.
inline std::string bytes_of(const Vol &v)
{
    std::string b = v.bytes;
    std::memcpy(b.data(), &v.h, sizeof v.h);
    std::memcpy(b.data() + 0x100, &v.t, sizeof v.t);
    return b;
}

// V written to PATH, its bytes brought up to date first.
inline void save(const std::string &path, Vol &v)
{
    v.bytes = bytes_of(v);
    ht::write_file(path, v.bytes);
}

} // namespace vt
