// test_mkimg_formats.cpp -- the image maker's PC-98 containers, read back by the maker and
// by floptool (Debian's mame-tools), a reader that nobody here wrote
//
// Every container is made from the same seed as a raw image, so the raw image is the
// reference: the maker's own reading of each container (--raw) must give it byte for
// byte, and so must floptool's conversion of the container into raw sectors
// (`floptool flopconvert FORMAT pc98 IN OUT`) for the media floptool handles.  What the
// maker writes is what hxi's containers are tested against, so these tests keep the
// maker honest from the outside.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

// Geometry of media kinds 0..6: cylinders, heads, sectors per surface, sector size.
struct Geom {
    int cylinders, heads, spt, ss;
    size_t bytes() const { return (size_t)cylinders * heads * spt * ss; }
    size_t track() const { return (size_t)spt * ss; }
};
const Geom GEOM[7] = {{77, 2, 8, 1024}, {80, 2, 15, 512}, {80, 2, 18, 512}, {80, 2, 9, 512},
                      {80, 2, 8, 512},  {40, 2, 9, 512},  {77, 1, 26, 128}};

// Each container, the bytes before its data (-1: not one block), the name floptool gives
// it, and per medium kind 0..6 what happens to a disk of that kind:
//   W  the maker writes it; floptool's raw sectors are the disk's
//   7  the maker writes it; floptool reads the first 77 cylinders only (its reader of
//      the 1.21 MB DIM stops there), which are compared
//   x  the maker writes it; floptool cannot give its raw sectors: its pc98 output lays
//      out no 1.44 MB track ("Incorrect layout"), and its FDI, NFD, FDD and DCP readers
//      take no 2DD or 2D disk, nor its D88 reader a 640 KB or 8-inch one (each gives a
//      160 KB or 320 KB image of something else)
//   -  the container cannot hold the medium: the maker refuses it, writing nothing
struct Format {
    const char *ext;
    long head;
    const char *floptool;
    const char *kinds;
};
const Format FORMATS[] = {
    {"fdi", 4096, "pc98_fdi", "WWxxxxx"}, {"d88", -1, "d88", "WWxWxWx"},    {"nfd", 0x10A10, "nfd", "WWxxxxx"},
    {"fdd", 0xC3FC, "fdd", "WWxxxx-"},    {"dim", 0x100, "dim", "W7x----"}, {"dcp", 0xA2, "dcx", "WWxxx--"},
    {"dcu", 0xA2, "dcx", "WWxxx--"},      {"dip", 0x100, "dip", "W------"},
};

std::string q(const std::string &s) { return "'" + s + "'"; }

// The maker's ARGS into PATH (replacing it); the test fails when it is not made.
void make(const std::string &args, const std::string &path)
{
    ASSERT_EQ(ht::mkimg(args, path), 0) << args << " " << path;
}

uint32_t le(const std::string &b, size_t at, int n)
{
    uint32_t v = 0;
    for (int k = n - 1; k >= 0; k--)
        v = v << 8 | (uint8_t)b.at(at + k);
    return v;
}

// ---- the maker's own reading, every container x every medium --------------------------

TEST(MakerFormats, EachMediumWrittenAndReadBackOrRefused)
{
    std::string dir = ht::fresh_dir();
    for (int k = 0; k < 7; k++) {
        std::string m = "-m " + std::to_string(k) + " -s " + std::to_string(20 + k);
        std::string raw_img = dir + "/disk" + std::to_string(k) + ".img";
        make(m, raw_img);
        std::string raw = ht::read_file(raw_img);
        ASSERT_EQ(raw.size(), GEOM[k].bytes());
        for (const Format &f : FORMATS) {
            SCOPED_TRACE(std::string(f.ext) + " of kind " + std::to_string(k));
            std::string img = dir + "/disk" + std::to_string(k) + "." + f.ext;
            if (f.kinds[k] == '-') {
                std::string err = dir + "/err";
                EXPECT_EQ(ht::sh(ht::tool("mkimg") + " " + m + " " + q(img) + " 2>" + q(err)), 2);
                EXPECT_FALSE(ht::exists(img));
                std::string msg = ht::read_file(err);
                EXPECT_NE(msg.find("cannot hold"), std::string::npos) << msg;
                EXPECT_EQ(std::count(msg.begin(), msg.end(), '\n'), 1) << msg;
                continue;
            }
            make(m, img);
            std::string file = ht::read_file(img);
            if (f.head >= 0) {
                EXPECT_EQ(file.size(), (size_t)f.head + raw.size());
            }
            EXPECT_EQ(ht::maker_raw(img), raw);
            EXPECT_EQ(ht::same_disk(raw_img, img), 0);
            // and -c names the same container as the extension
            std::string by_c = dir + "/by_c";
            make(m + " -c " + f.ext, by_c);
            EXPECT_EQ(ht::read_file(by_c), file);
            std::string l = ht::maker_list(img);
            EXPECT_EQ((size_t)std::count(l.begin(), l.end(), '\n'), raw.size() / GEOM[k].ss);
        }
    }
}

// What the writers put in the headers, per medium: byte strings at offsets.
TEST(MakerFormats, HeaderFields)
{
    using namespace std::string_literals;
    struct Field {
        const char *ext;
        int kind;
        const char *opts;
        size_t at;
        std::string bytes;
    } fields[] = {
        {"nfd", 0, "", 0, "T98FDDIMAGE.R0\0\0"s},
        {"nfd", 0, "", 0x110, "\x10\x0A\x01\x00\x00\x02"s},                 // header size, not protected, 2 heads
        {"nfd", 0, "", 0x120, "\0\0\x01\x03\x01\0\0\0\0\0\x90\0\0\0\0\0"s}, // C H R N MFM DDAM status ST0-2 PDA
        {"nfd", 0, "", 0x120 + 8 * 16, "\xFF"s},                            // no ninth sector on a 1.25 MB track
        {"nfd", 1, "", 0x120 + 14 * 16, "\0\0\x0F\x02\x01\0\0\0\0\0\x90"s},
        {"nfd", 2, "", 0x120 + 16 + 10, "\x30"s},
        {"nfd", 3, "", 0x120 + 26 * 16, "\0\x01\x01\x02\x01\0\0\0\0\0\x10"s}, // track 1 is cylinder 0 head 1
        {"nfd", 5, "", 0x120 + 10, "\x10"s},
        {"nfd", 6, "", 0x115, "\x01"s},                                 // one head
        {"nfd", 6, "", 0x120 + 25 * 16, "\0\0\x1A\0\0\0\0\0\0\0\x90"s}, // FM
        {"nfd", 6, "", 0x120 + 26 * 16, "\xFF"s},                       // no head 1
        {"nfd", 0, "--protect", 0x114, "\x01"s},
        {"fdd", 0, "", 0, "VFD1.00\0"s},
        {"fdd", 0, "", 0x88, "\0\0\xFF\xFF"s},                                        // not protected, no special read
        {"fdd", 0, "", 0xDC, "\0\0\x01\x03\xFF\0\x01\x01\xFC\xC3\0\0"s},              // stored, MFM, 2HD, from 0xC3FC
        {"fdd", 0, "", 0xDC + 8 * 12, "\xFF\xFF\xFF\xFF\xFF\0\0\0\xFF\xFF\xFF\xFF"s}, // an empty slot
        {"fdd", 2, "", 0xDC + 12, "\0\0\x02\x02\xFF\0\x01\x01\xFC\xC5\0\0"s},
        {"fdd", 3, "", 0xDC + 26 * 12, "\0\x01\x01\x02\xFF\0\x01\0\xFC\xD5\0\0"s}, // 2DD: 2HD flag 0
        {"fdd", 0, "--protect", 0x88, "\x01\0"s},
        {"dim", 0, "", 0, "\0\x01"s},
        {"dim", 0, "", 0x9A, "\x01\0"s}, // 154 surfaces
        {"dim", 0, "", 0xAB, "DIFC HEADER  \0"s},
        {"dim", 1, "", 0, "\x02"s},
        {"dim", 1, "", 0xA0, "\x01\0"s}, // 160 surfaces
        {"dim", 2, "", 0, "\x09"s},
        {"dim", 1, "--dim-media 0", 0, "\0"s},
        {"dcp", 0, "", 0, "\x01\x01"s},
        {"dcp", 0, "", 0x9A, "\x01\0"s},
        {"dcp", 0, "", 0xA1, "\x01"s}, // all surfaces
        {"dcp", 1, "", 0, "\x02"s},
        {"dcp", 2, "", 0, "\x03"s},
        {"dcp", 3, "", 0, "\x05"s},
        {"dcp", 4, "", 0, "\x04"s},
        {"dip", 0, "--comment ABC", 0, "\x01\x08\x00\x13\x41\x00\x01\x00"s},
        {"dip", 0, "--comment ABC", 0x10, "ABC\0"s},
        // the D88 name is cut to 16 bytes at a character boundary: a double-byte
        // character that does not fit whole is left out
        {"d88", 0, "--comment ABCDEFGHIJKLMNO\x93\xFA", 0, "ABCDEFGHIJKLMNO\0\0"s},
        {"d88", 0, "--comment ABCDEFGHIJKLMN\x93\xFAZ", 0, "ABCDEFGHIJKLMN\x93\xFA\0"s},
        {"nfd", 0, "--comment \x83\x65\x83\x58\x83\x67", 0x10, "\x83\x65\x83\x58\x83\x67\0"s},
        {"fdd", 0, "--comment DISK", 8, "DISK\0"s},
    };
    std::string dir = ht::fresh_dir();
    for (const Field &f : fields) {
        SCOPED_TRACE(std::string(f.ext) + " kind " + std::to_string(f.kind) + " " + f.opts + " at " +
                     std::to_string(f.at));
        std::string img = dir + "/h." + f.ext;
        make("-m " + std::to_string(f.kind) + " -s 2 " + f.opts, img);
        std::string b = ht::read_file(img);
        ASSERT_GE(b.size(), f.at + f.bytes.size());
        EXPECT_EQ(b.substr(f.at, f.bytes.size()), f.bytes);
    }
}

// ---- floptool's reading ---------------------------------------------------------------------

// One image for floptool: a container of a medium, with layout options.
struct Row {
    const char *ext, *floptool;
    int kind;
    std::string opts;
    bool first77 = false;
};

void PrintTo(const Row &r, std::ostream *os) { *os << r.ext << " kind " << r.kind << " " << r.opts; }

std::vector<Row> floptool_rows()
{
    std::vector<Row> v;
    for (const Format &f : FORMATS)
        for (int k = 0; k < 7; k++)
            if (f.kinds[k] == 'W' || f.kinds[k] == '7')
                v.push_back({f.ext, f.floptool, k, "", f.kinds[k] == '7'});
    // layouts and fixtures floptool reads.  Not here: DIM and DCP surfaces marked
    // absent (floptool takes the stored surfaces as if every one were there) and a
    // wrong DIM media byte (floptool goes by the byte); the maker's reading of those
    // is tested below.
    for (int k = 0; k < 2; k++) {
        v.push_back({"nfd", "nfd", k, "--nfd-r1"});
        v.push_back({"fdd", "fdd", k, "--fdd-fill"});
        v.push_back({"d88", "d88", k, "--order interleave --index consecutive"});
    }
    v.push_back({"d88", "d88", 0, "--order reverse --old-header --protect --comment DISK"});
    v.push_back({"nfd", "nfd", 1, "--protect --comment DISK"});
    v.push_back({"fdd", "fdd", 1, "--protect --comment DISK"});
    return v;
}

class Floptool : public ::testing::TestWithParam<Row> {};

TEST_P(Floptool, GivesTheMakersRawSectors)
{
    const Row &r = GetParam();
    // deps.sh installs mame-tools: a machine without floptool fails here rather than
    // passing these tests unchecked
    ASSERT_EQ(ht::sh("command -v floptool >/dev/null"), 0) << "floptool (Debian's mame-tools) is missing: make deps";
    std::string dir = ht::fresh_dir(), m = "-m " + std::to_string(r.kind) + " -s 31 -u 70 ";
    make(m, dir + "/disk.img");
    std::string img = dir + "/disk." + r.ext;
    make(m + r.opts, img);
    std::string want = ht::read_file(dir + "/disk.img"), got = ht::floptool_raw(r.floptool, img);
    ASSERT_EQ(ht::maker_raw(img), want);
    if (r.first77) {
        size_t n = 77 * 2 * GEOM[r.kind].track();
        ASSERT_GE(got.size(), n);
        got.resize(n);
        want.resize(n);
    }
    EXPECT_TRUE(got == want) << "floptool's " << got.size() << " bytes differ from the disk's " << want.size();
}

std::string row_name(const ::testing::TestParamInfo<Row> &info)
{
    std::string n = std::string(info.param.ext) + "_kind" + std::to_string(info.param.kind);
    for (char c : info.param.opts)
        if (isalnum((unsigned char)c))
            n += c;
        else if (c == ' ')
            n += '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Containers, Floptool, ::testing::ValuesIn(floptool_rows()), row_name);

// A D88 set: floptool reads its first disk.
TEST(Floptool, ReadsTheFirstDiskOfASet)
{
    ASSERT_EQ(ht::sh("command -v floptool >/dev/null"), 0) << "floptool (Debian's mame-tools) is missing: make deps";
    std::string dir = ht::fresh_dir();
    make("-m 1 -s 3", dir + "/one.img");
    make("-m 1 -s 3", dir + "/one.d88");
    make("-m 0 -s 4", dir + "/two.d88");
    ASSERT_EQ(ht::sh(ht::tool("mkimg") + " --set " + q(dir + "/set.d88") + " " + q(dir + "/one.d88") + " " +
                     q(dir + "/two.d88")),
              0);
    EXPECT_TRUE(ht::floptool_raw("d88", dir + "/set.d88") == ht::read_file(dir + "/one.img"));
}

// ---- fixtures, read back by the maker ----------------------------------------------------------

// An FDD whose uniform sectors are kept as fill bytes: smaller, and the same disk.
TEST(MakerFixtures, FddFillBytes)
{
    std::string dir = ht::fresh_dir();
    for (int k : {0, 3, 5}) {
        SCOPED_TRACE(k);
        std::string m = "-m " + std::to_string(k) + " -s 6 -u 40";
        make(m, dir + "/disk.img");
        make(m + " --fdd-fill", dir + "/fill.fdd");
        std::string b = ht::read_file(dir + "/fill.fdd");
        size_t kept = 0, stored = 0;
        for (size_t e = 0xDC; e < 0xC3DC; e += 12) {
            if ((uint8_t)b[e] == 0xFF)
                continue;
            if ((uint8_t)b[e + 4] != 0xFF) {
                kept++;
                EXPECT_EQ(le(b, e + 8, 4), 0xFFFFFFFFu);
            } else {
                stored++;
            }
        }
        EXPECT_GT(kept, 0u);
        EXPECT_EQ(b.size(), 0xC3FC + stored * GEOM[k].ss);
        EXPECT_EQ(ht::maker_raw(dir + "/fill.fdd"), ht::read_file(dir + "/disk.img"));
    }
}

// DIM and DCP with surfaces marked absent (those of the fill byte alone).
TEST(MakerFixtures, SurfacesMarkedAbsent)
{
    struct Case {
        const char *ext;
        int kind;
        size_t head, map_at, flag_at;
    } cases[] = {
        {"dim", 0, 0x100, 1, 0},
        {"dim", 2, 0x100, 1, 0},
        {"dcp", 1, 0xA2, 1, 0xA1},
        {"dcp", 4, 0xA2, 1, 0xA1},
    };
    std::string dir = ht::fresh_dir();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.ext) + " kind " + std::to_string(c.kind));
        const Geom &g = GEOM[c.kind];
        std::string m = "-m " + std::to_string(c.kind) + " -s 8 -u 25";
        make(m, dir + "/disk.img");
        std::string img = dir + "/absent." + c.ext;
        make(m + " --absent", img);
        std::string b = ht::read_file(img);
        size_t present = 0, surfaces = (size_t)g.cylinders * g.heads;
        for (size_t s = 0; s < surfaces; s++)
            present += b[c.map_at + s] == 1;
        EXPECT_LT(present, surfaces);
        EXPECT_GT(present, 0u);
        EXPECT_EQ(b.size(), c.head + present * g.track());
        if (c.flag_at) {
            EXPECT_EQ(b[c.flag_at], 0);
        }
        EXPECT_EQ(ht::maker_raw(img), ht::read_file(dir + "/disk.img"));
    }
}

// NFD revision 1 with extra records: the maker steps over their data.
TEST(MakerFixtures, NfdRevision1WithExtraRecords)
{
    std::string dir = ht::fresh_dir();
    for (int k : {0, 2, 6}) {
        SCOPED_TRACE(k);
        std::string m = "-m " + std::to_string(k) + " -s 9";
        make(m, dir + "/disk.img");
        make(m, dir + "/r0.nfd");
        make(m + " --nfd-r1", dir + "/r1.nfd");
        std::string b = ht::read_file(dir + "/r1.nfd");
        EXPECT_EQ(b.substr(0, 16), std::string("T98FDDIMAGE.R1\0\0", 16));
        size_t map0 = le(b, 0x120, 4);
        EXPECT_EQ(le(b, map0, 2), (uint32_t)GEOM[k].spt);
        EXPECT_EQ(le(b, map0 + 2, 2), 1u); // one extra record
        EXPECT_EQ(le(b, 0x3B0, 4), 0u);    // no additional data
        EXPECT_EQ(b.size(), le(b, 0x110, 4) + GEOM[k].bytes() + 2 * 2 * GEOM[k].ss);
        EXPECT_EQ(ht::maker_raw(dir + "/r1.nfd"), ht::read_file(dir + "/disk.img"));
        EXPECT_EQ(ht::maker_list(dir + "/r1.nfd"), ht::maker_list(dir + "/r0.nfd"));
    }
}

// A D88 set of three disks of different media, each addressed as FILE:N.
TEST(MakerFixtures, D88SetOfThreeDisks)
{
    std::string dir = ht::fresh_dir(), set = dir + "/set.d88", parts;
    const int kinds[] = {0, 3, 6};
    for (int n = 1; n <= 3; n++) {
        std::string d = dir + "/d" + std::to_string(n) + ".d88";
        make("-m " + std::to_string(kinds[n - 1]) + " -s " + std::to_string(n), d);
        parts += " " + q(d);
    }
    ASSERT_EQ(ht::sh(ht::tool("mkimg") + " --set " + q(set) + parts), 0);
    EXPECT_EQ(ht::read_file(set).size(), ht::read_file(dir + "/d1.d88").size() + ht::read_file(dir + "/d2.d88").size() +
                                             ht::read_file(dir + "/d3.d88").size());
    for (int n = 1; n <= 3; n++)
        EXPECT_EQ(ht::maker_raw(set + ":" + std::to_string(n)), ht::maker_raw(dir + "/d" + std::to_string(n) + ".d88")) << n;
    int st;
    std::string err;
    ht::maker_raw(set, &st, &err);
    EXPECT_EQ(st, 2);
    EXPECT_NE(err.find("set of 3 disks"), std::string::npos) << err;
    ht::maker_raw(set + ":4", &st);
    EXPECT_EQ(st, 2);
    // a set is made of single disks only, and never over an existing file
    EXPECT_EQ(ht::sh(ht::tool("mkimg") + " --set " + q(dir + "/set2.d88") + " " + q(set) + " 2>/dev/null"), 2);
    EXPECT_EQ(ht::sh(ht::tool("mkimg") + " --set " + q(set) + parts + " 2>/dev/null"), 2);
    EXPECT_FALSE(ht::exists(dir + "/set2.d88"));
}

// The non-standard last track: the same sectors in D88, NFD (both revisions) and FDD
// (which keeps no status), and no raw form.
TEST(MakerFixtures, NonStandardTrack)
{
    std::string dir = ht::fresh_dir();
    std::string want;
    for (const char *ext : {"d88", "nfd", "fdd"}) {
        SCOPED_TRACE(ext);
        std::string img = dir + "/odd." + ext;
        make("-m 1 -s 5 --odd", img);
        std::string l = ht::maker_list(img);
        ASSERT_FALSE(l.empty());
        std::string last = l.substr(l.rfind("79 1 1 2 "));
        EXPECT_EQ(std::count(last.begin(), last.end(), '\n'), 5) << last;
        EXPECT_NE(last.find("79 1 2 2 512 deleted"), std::string::npos) << last;
        if (want.empty())
            want = l;
        else if (std::string(ext) == "fdd")
            EXPECT_EQ(l, want.replace(want.find(" error"), 6, ""));
        else
            EXPECT_EQ(l, want);
        int st;
        ht::maker_raw(img, &st);
        EXPECT_EQ(st, 2);
    }
    EXPECT_NE(want.find("79 1 3 2 512 "), std::string::npos);
    make("-m 1 -s 5 --odd --nfd-r1", dir + "/odd1.nfd");
    EXPECT_EQ(ht::maker_list(dir + "/odd1.nfd"), ht::maker_list(dir + "/odd.nfd"));
    // only the containers of sectors hold it
    for (const char *ext : {"img", "fdi", "dim", "dcp"})
        EXPECT_EQ(ht::sh(ht::tool("mkimg") + " -m 1 --odd " + q(dir + "/x." + ext) + " 2>/dev/null"), 2) << ext;
}

// A DIM whose media byte is wrong: the size decides, and the maker says so; media bytes
// of disks outside the seven are refused.
TEST(MakerFixtures, DimMediaByte)
{
    struct Case {
        int kind;
        const char *byte;
        int exit;
        const char *says;
    } cases[] = {
        {0, "9", 0, "media byte 9 disagrees"}, {1, "0", 0, "media byte 0 disagrees"},
        {2, "2", 0, "media byte 2 disagrees"}, {0, "0", 0, ""},
        {0, "1", 2, "outside the seven"},      {1, "3", 2, "outside the seven"},
        {1, "0x11", 2, "outside the seven"},
    };
    std::string dir = ht::fresh_dir();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + c.byte);
        std::string m = "-m " + std::to_string(c.kind) + " -s 4 -u 30";
        make(m, dir + "/disk.img");
        make(m + " --dim-media " + c.byte + (c.kind == 1 ? " --absent" : ""), dir + "/w.dim");
        int st;
        std::string err, raw = ht::maker_raw(dir + "/w.dim", &st, &err);
        EXPECT_EQ(st, c.exit);
        if (c.exit == 0) {
            EXPECT_EQ(raw, ht::read_file(dir + "/disk.img"));
        }
        if (*c.says) {
            EXPECT_NE(err.find(c.says), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "");
        }
    }
}

// Damaged files: each refused with a message, no raw image written.
TEST(MakerFixtures, DamagedFilesRefused)
{
    struct Case {
        const char *ext, *opts;
        long cut;  // the file cut to this size (-1: kept)
        size_t at; // then these bytes put at AT
        std::string bytes;
        const char *says;
    } cases[] = {
        {"nfd", "", 0x10000, 0, "", "cut short"},
        {"nfd", "", -1, 0x110, std::string("\xF0\xFF\xFF\x0F", 4), "header size past the end"},
        {"nfd", "", -1, 0x123, "\x08", "N above 7"},
        {"nfd", "", -2048, 0, "", "past the end"},
        {"nfd", "--nfd-r1", -1, 0x120, std::string("\x10\0\0\0", 4), "outside the header"},
        {"nfd", "--nfd-r1", -1, 0x3C2, "\x09", "past"},
        {"fdd", "", 0x8000, 0, "", "cut short"},
        {"fdd", "", -1, 0xE4, std::string("\0\0\0\x10", 4), "past the end"},
        {"d88", "", -1, 0x2B0 + 4, "\xFF\xFF", "past the end"},
        {"d88", "", -1, 0x20, std::string("\0\0\0\x7F", 4), "past the end"},
        {"dim", "", -100, 0, "", "do not add up"},
        {"dip", "", -1, 0, "", nullptr}, // sound: the control case
        {"dip", "", -512, 0, "", "not of a 1.25 MB disk"},
        {"dcp", "", -1, 0, "\x01", nullptr},                  // sound
        {"dcp", "", -1, 0x50, std::string("\0", 1), nullptr}, // a surface marked absent, all stored: sound
        {"dcp", "", -1, 0, "\x07", "seven media"},
    };
    std::string dir = ht::fresh_dir();
    make("-m 0 -s 3", dir + "/disk.img");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.ext) + " " + c.opts + " cut " + std::to_string(c.cut) + " at " +
                     std::to_string(c.at));
        std::string img = dir + "/bad." + c.ext;
        make(std::string("-m 0 -s 3 ") + c.opts, img);
        std::string b = ht::read_file(img);
        if (c.cut >= 0)
            b.resize((size_t)c.cut);
        else if (c.cut < -1)
            b.resize(b.size() - (size_t)-c.cut);
        b.replace(c.at, c.bytes.size(), c.bytes);
        ht::write_file(img, b);
        int st;
        std::string err, raw = ht::maker_raw(img, &st, &err);
        if (!c.says) {
            EXPECT_EQ(st, 0) << err;
            EXPECT_TRUE(raw == ht::read_file(dir + "/disk.img"));
            continue;
        }
        EXPECT_EQ(st, 2);
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

} // namespace
