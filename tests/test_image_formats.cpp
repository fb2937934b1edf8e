/* test_image_formats.cpp -- the PC-98 containers (NFD r0 and r1, FDD, DIM,
 * DCP/DCU, DIP) of the container layer against the image maker's and against
 * floptool (Debian's mame-tools), a reader that nobody here wrote
 *
 * Every container is made by the maker from the same seed as a raw image, so
 * the raw image is the reference: the layer's logical sectors of the maker's
 * container must be it, and what the layer writes from it must be the maker's
 * container byte for byte, read back by the maker and by floptool.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "image/image.h"
#include "tests/test_image_util.h"
#include "tests/harness.h"

namespace {

using MemFile = MemFileOf<std::string>;

/* Sector I's bytes from a raw image (the std::string at CTX) by its ID. */
int raw_get(void *ctx, const im_image *im, size_t i, uint8_t *buf)
{
    const h_medium &d = H_MEDIA[im->medium];
    const im_sector &s = im->sec[i];
    size_t at = (((size_t)s.c * d.heads + s.h) * d.side_sectors + s.r - 1) * d.sector_size;
    memcpy(buf, ((const std::string *)ctx)->data() + at, s.len);
    return 0;
}

/* Sector I's bytes from the container it was read from (the im_io at CTX). */
int io_get(void *ctx, const im_image *im, size_t i, uint8_t *buf)
{
    const im_sector &s = im->sec[i];
    if (s.hold != IM_STORED) {
        memset(buf, s.fill, s.len);
        return 0;
    }
    const im_io *io = (const im_io *)ctx;
    return io->pread(io->ctx, buf, s.len, s.at) == (long)s.len ? 0 : -1;
}

std::string q(const std::string &s) { return "'" + s + "'"; }

/* The maker's ARGS into PATH; its bytes. */
std::string made(const std::string &args, const std::string &path)
{
    EXPECT_EQ(ht::mkimg(args, path), 0) << args << " " << path;
    return ht::read_file(path);
}

/* Open the image in F under NAME; the test fails when it is refused. */
void open_ok(MemFile &f, const char *name, im_image &im)
{
    im_io io = f.io();
    im_why why{};
    ASSERT_EQ(im_open(&io, name, 0, &im, &why), 0) << name << ": code " << why.code << " " << why.n[0] << " "
                                                    << why.n[1];
}

/* Every logical sector of IM; CODE gets im_read_sectors' code (IM_OK when 0). */
std::string logical(MemFile &f, const im_image &im, int *code = nullptr)
{
    std::string out((size_t)H_MEDIA[im.medium].size, '\0');
    im_io io = f.io();
    im_why why{};
    int r = im_read_sectors(&io, &im, 0, (uint32_t)im.lmap.size(), (uint8_t *)out.data(), &why);
    if (code)
        *code = r == 0 ? IM_OK : why.code;
    else
        EXPECT_EQ(r, 0) << why.code;
    return out;
}

/* Each container: its extension, the maker's options, the layer's kind, and per
   medium 0..6: W written and read, R read only, - not held; then floptool's
   name of it and, per medium, whether floptool gives its raw sectors (F), its
   first 77 cylinders only (7: its reader of the 1.21 MB DIM stops there) or
   cannot (.: no 1.44 MB pc98 layout, no 2DD or 2D disk in these readers). */
struct Format {
    const char *ext, *opts;
    int kind;
    const char *media, *floptool, *ft;
};
const Format FORMATS[] = {
    {"nfd", "", IM_NFD0, "WWWWWWW", "nfd", "FF....."},
    {"nfd", "--nfd-r1", IM_NFD1, "RRRRRRR", "nfd", "......."},
    {"fdd", "", IM_FDD, "WWWWWW-", "fdd", "FF....."},
    {"dim", "", IM_DIM, "WWW----", "dim", "F7....."},
    {"dcp", "", IM_DCP, "WWWWW--", "dcx", "FF....."},
    {"dcu", "", IM_DCP, "RRRRR--", "dcx", "......."},
    {"dip", "", IM_DIP, "R------", "dip", "......."},
};

std::string trace(const Format &f, int m) { return std::string(f.ext) + " " + f.opts + " of medium " + std::to_string(m); }

// ---- every container x every medium it holds ----------------------------------------------

TEST(ImageFormats, ReadsTheMakersContainers)
{
    std::string dir = ht::fresh_dir();
    for (int m = 0; m < H_MEDIA_KINDS; m++) {
        std::string seed = "-m " + std::to_string(m) + " -s " + std::to_string(40 + m);
        std::string raw = made(seed, dir + "/disk.img");
        for (const Format &f : FORMATS) {
            if (f.media[m] == '-')
                continue;
            SCOPED_TRACE(trace(f, m));
            MemFile file{made(seed + " " + f.opts, dir + "/disk." + f.ext)};
            /* by its extension, and by its content alone */
            for (const char *name : {"disk.x", f.ext}) {
                im_image im;
                open_ok(file, (std::string("disk.") + name).c_str(), im);
                EXPECT_EQ(im.kind, f.kind);
                ASSERT_EQ(im.medium, m);
                EXPECT_EQ(im.bytes, file.b.size());
                EXPECT_TRUE(logical(file, im) == raw);
                EXPECT_EQ(im.notes, 0u);
                EXPECT_FALSE(im.protect);
            }
        }
    }
}

TEST(ImageFormats, WritesWhatTheMakerAndFloptoolRead)
{
    std::string dir = ht::fresh_dir();
    bool floptool = ht::sh("command -v floptool >/dev/null") == 0;
    ASSERT_TRUE(floptool) << "floptool (Debian's mame-tools) is missing: make deps";
    for (int m = 0; m < H_MEDIA_KINDS; m++) {
        std::string seed = "-m " + std::to_string(m) + " -s " + std::to_string(60 + m) + " -u 70";
        std::string raw = made(seed, dir + "/disk.img");
        for (const Format &f : FORMATS) {
            if (std::string(f.ext) == "dcu")
                continue; /* the same kind as DCP here: refusing to make one is the drive layer's */
            SCOPED_TRACE(trace(f, m));
            im_image im;
            im_standard(&im, m, f.kind);
            MemFile out;
            im_out o = out.out();
            im_why why{};
            int r = im_write(f.kind, &im, raw_get, &raw, &o, &why);
            if (f.media[m] != 'W') {
                /* refused before anything is written */
                EXPECT_EQ(r, -1);
                EXPECT_EQ(why.code, f.kind == IM_NFD1 || f.kind == IM_DIP ? IM_E_READONLY : IM_E_HOLDS);
                EXPECT_TRUE(out.b.empty());
                continue;
            }
            ASSERT_EQ(r, 0) << why.code;
            std::string path = dir + "/ours." + f.ext;
            ht::write_file(path, out.b);
            EXPECT_TRUE(out.b == made(seed, dir + "/maker." + f.ext)) << "differs from the maker's";
            EXPECT_TRUE(ht::maker_raw(path) == raw);
            if (f.ft[m] == '.')
                continue;
            std::string got = ht::floptool_raw(f.floptool, path), want = raw;
            if (f.ft[m] == '7') {
                size_t n = 77 * 2 * (size_t)H_MEDIA[m].side_sectors * H_MEDIA[m].sector_size;
                ASSERT_GE(got.size(), n);
                got.resize(n);
                want.resize(n);
            }
            EXPECT_TRUE(got == want) << "floptool's " << got.size() << " bytes differ";
        }
    }
}

// ---- what the containers keep besides the sectors -----------------------------------------

TEST(ImageFormats, ProtectionAndComment)
{
    std::string dir = ht::fresh_dir(), jp = "\x83\x65\x83\x58\x83\x67"; /* CP932 */
    for (const Format &f : FORMATS) {
        if (f.kind == IM_DIM || f.kind == IM_DCP)
            continue; /* they keep neither */
        SCOPED_TRACE(trace(f, 0));
        bool protects = f.kind != IM_DIP;
        MemFile file{made("-m 0 -s 3 --comment " + q(jp) + (protects ? " --protect " : " ") + f.opts,
                          dir + "/c." + f.ext)};
        im_image im;
        open_ok(file, "c.img", im);
        EXPECT_EQ(im.protect, protects);
        EXPECT_EQ(std::string(im.comment), jp);
    }
    /* written: the comment cut to the container's room at a character boundary */
    struct {
        int kind;
        size_t room;
    } rooms[] = {{IM_NFD0, 256}, {IM_FDD, 128}};
    for (auto &c : rooms) {
        SCOPED_TRACE(c.kind);
        std::string raw((size_t)H_MEDIA[1].size, '\x5A');
        im_image im;
        im_standard(&im, 1, c.kind);
        im.protect = 1;
        std::string text(c.room - 1, 'A');
        text += jp; /* its first character no longer fits whole */
        memcpy(im.comment, text.data(), std::min(text.size(), (size_t)IM_COMMENT));
        MemFile out;
        im_out o = out.out();
        im_why why{};
        ASSERT_EQ(im_write(c.kind, &im, raw_get, &raw, &o, &why), 0);
        im_image back;
        open_ok(out, "x.img", back);
        EXPECT_EQ(back.protect, 1);
        EXPECT_EQ(std::string(back.comment), std::string(c.room - 1, 'A'));
        EXPECT_TRUE(logical(out, back) == raw);
    }
}

// An FDD whose uniform sectors are kept as their fill byte: read as that byte,
// not writable in place, and written back whole.
TEST(ImageFormats, FddFillBytes)
{
    std::string dir = ht::fresh_dir();
    for (int m : {0, 3, 5}) {
        SCOPED_TRACE(m);
        std::string seed = "-m " + std::to_string(m) + " -s 6 -u 40";
        std::string raw = made(seed, dir + "/disk.img");
        MemFile file{made(seed + " --fdd-fill", dir + "/fill.fdd")};
        im_image im;
        open_ok(file, "fill.fdd", im);
        ASSERT_EQ(im.medium, m);
        EXPECT_TRUE(logical(file, im) == raw);
        long filled = -1, stored = -1;
        for (size_t l = 0; l < im.lmap.size(); l++) {
            const im_sector &s = im.sec[(size_t)im.lmap[l]];
            (s.hold == IM_FILLED ? filled : stored) = (long)l;
        }
        ASSERT_GE(filled, 0);
        ASSERT_GE(stored, 0);
        im_io io = file.io();
        im_why why{};
        std::vector<uint8_t> b((size_t)H_MEDIA[m].sector_size, 0x3C);
        EXPECT_EQ(im_write_sectors(&io, &im, (uint32_t)filled, 1, b.data(), &why), -1);
        EXPECT_EQ(why.code, IM_E_UNSTORED);
        EXPECT_EQ(why.n[0], filled);
        ASSERT_EQ(im_write_sectors(&io, &im, (uint32_t)stored, 1, b.data(), &why), 0);
        std::vector<uint8_t> again(b.size());
        ASSERT_EQ(im_read_sectors(&io, &im, (uint32_t)stored, 1, again.data(), &why), 0);
        EXPECT_EQ(again, b);
        /* the whole container rewritten from it stores every sector */
        MemFile out;
        im_out o = out.out();
        ASSERT_EQ(im_write(IM_FDD, &im, io_get, &io, &o, &why), 0);
        im_image back;
        open_ok(out, "new.fdd", back);
        for (const im_sector &s : back.sec)
            EXPECT_EQ(s.hold, IM_STORED);
        EXPECT_TRUE(logical(out, back) == logical(file, im));
    }
}

// NFD r1's extra records: kept, and their data stepped over.
TEST(ImageFormats, NfdExtraRecords)
{
    std::string dir = ht::fresh_dir();
    struct {
        int m, second; /* the slot of the second track */
    } cases[] = {{0, 1}, {6, 2}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.m);
        std::string seed = "-m " + std::to_string(c.m) + " -s 9";
        std::string raw = made(seed, dir + "/disk.img");
        MemFile file{made(seed + " --nfd-r1", dir + "/r1.nfd")};
        im_image im;
        open_ok(file, "r1.nfd", im);
        EXPECT_EQ(im.kind, IM_NFD1);
        EXPECT_TRUE(logical(file, im) == raw);
        ASSERT_EQ(im.extra.size(), 2u);
        const h_medium &d = H_MEDIA[c.m];
        for (int k = 0; k < 2; k++) {
            const im_extra &x = im.extra[(size_t)k];
            EXPECT_EQ(x.track, k ? c.second : 0);
            EXPECT_EQ(x.cmd, 0x46);
            EXPECT_EQ(x.c, k && c.m == 6);
            EXPECT_EQ(x.h, k && c.m != 6);
            EXPECT_EQ(x.r, 1);
            EXPECT_EQ(x.retry, 1);
            EXPECT_EQ(x.len, (uint32_t)d.sector_size);
            /* its data follow the track's sectors: two reads of the sector */
            const im_sector &last = im.sec[im.trk[(size_t)x.track].first + (uint32_t)d.side_sectors - 1];
            EXPECT_EQ(x.at, last.at + last.len);
            EXPECT_EQ((uint8_t)file.b[x.at + 1], 0xA4);
        }
    }
}

// DIM and DCP surfaces marked absent: sectors of the medium whose bytes the file
// does not hold.
TEST(ImageFormats, SurfacesMarkedAbsent)
{
    struct {
        const char *ext;
        int m;
    } cases[] = {{"dim", 0}, {"dim", 2}, {"dcp", 1}, {"dcp", 4}, {"dcu", 3}};
    std::string dir = ht::fresh_dir();
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.ext) + " " + std::to_string(c.m));
        std::string seed = "-m " + std::to_string(c.m) + " -s 8 -u 25";
        std::string raw = made(seed, dir + "/disk.img");
        MemFile file{made(seed + " --absent", dir + "/absent." + c.ext)};
        im_image im;
        open_ok(file, "absent.x", im);
        ASSERT_EQ(im.medium, c.m);
        EXPECT_EQ(im.notes, 0u);
        int code;
        EXPECT_TRUE(logical(file, im, &code) == raw);
        EXPECT_EQ(code, IM_E_UNSTORED);
        long absent = -1, stored = -1;
        for (size_t l = 0; l < im.lmap.size(); l++)
            (im.sec[(size_t)im.lmap[l]].hold == IM_ABSENT ? absent : stored) = (long)l;
        ASSERT_GE(absent, 0);
        ASSERT_GE(stored, 0);
        im_io io = file.io();
        im_why why{};
        std::vector<uint8_t> b((size_t)H_MEDIA[c.m].sector_size, 0x11);
        EXPECT_EQ(im_write_sectors(&io, &im, (uint32_t)absent, 1, b.data(), &why), -1);
        EXPECT_EQ(why.code, IM_E_UNSTORED);
        EXPECT_EQ(im_write_sectors(&io, &im, (uint32_t)stored, 1, b.data(), &why), 0);
        EXPECT_EQ(file.b.compare(im.sec[(size_t)im.lmap[(size_t)stored]].at, b.size(), std::string(b.size(), 0x11)),
                  0);
    }
}

// The media byte: a wrong one is noted (the size and the BPB decide), one of a
// medium outside the seven refused with the byte; a DCP map marked wrongly.
TEST(ImageFormats, MediaByteAndMap)
{
    /* the map of a DCP: 150 surfaces marked, the rest and the all-surfaces flag 0 */
    const std::string map150 = std::string(150, '\1') + std::string(11, '\0');
    struct Case {
        const char *ext;
        int m;
        const char *opts;
        size_t at;
        std::string bytes;
        int code, medium; /* IM_OK: read as MEDIUM */
        unsigned notes;
        long n0; /* the code's first number, or the media byte */
        int byte = -1; /* put at 0 after BYTES, -1 none */
    } cases[] = {
        {"dim", 0, "--dim-media 9", 0, "", IM_OK, 0, IM_NOTE_MEDIA, 9},
        {"dim", 1, "--dim-media 0 --absent", 0, "", IM_OK, 1, IM_NOTE_MEDIA, 0},
        {"dim", 2, "--dim-media 2", 0, "", IM_OK, 2, IM_NOTE_MEDIA, 2},
        {"dim", 2, "", 0, "\x05", IM_OK, 2, IM_NOTE_MEDIA, 5}, /* a byte of no medium */
        {"dim", 0, "--dim-media 1", 0, "", IM_E_MEDIA, -1, 0, 1},
        {"dim", 1, "--dim-media 3", 0, "", IM_E_MEDIA, -1, 0, 3},
        {"dim", 1, "--dim-media 0x11", 0, "", IM_E_MEDIA, -1, 0, 0x11},
        {"dcp", 1, "", 0, "\x01", IM_OK, 1, IM_NOTE_MEDIA, 1},
        {"dcp", 3, "--absent", 0, "\x04", IM_OK, 3, IM_NOTE_MEDIA, 4},
        {"dcp", 0, "", 0, "\x08", IM_E_MEDIA, -1, 0, 0x08},
        {"dcp", 1, "", 0, "\x11", IM_E_MEDIA, -1, 0, 0x11},
        {"dcp", 2, "", 0, "\x19", IM_E_MEDIA, -1, 0, 0x19},
        {"dcp", 4, "", 0, "\x21", IM_E_MEDIA, -1, 0, 0x21},
        {"dcp", 0, "", 0, "\x07", IM_E_MEDIA, -1, 0, 0x07},
        /* every surface stored, some marked absent: the size decides */
        {"dcp", 1, "", 0x50, std::string("\0\0\0", 4), IM_OK, 1, IM_NOTE_MAP, 2},
        /* ... unless the all-surfaces flag says every one is */
        {"dcp", 1, "", 0x50, std::string("\0", 1), IM_OK, 1, 0, 2},
        /* sizes that two media fit: 1.21 MB with every surface stored, 1.25 MB with
           150 marked; the BPB decides, else the media byte */
        {"dcp", 1, "", 1, map150, IM_OK, 1, IM_NOTE_MAP, 2},
        {"dcp", 1, "", 1, map150, IM_OK, 1, IM_NOTE_MEDIA | IM_NOTE_MAP, 1, 0x01},
        {"dcp", 1, "-n", 1, map150, IM_OK, 0, 0, 1, 0x01},
    };
    std::string dir = ht::fresh_dir();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.ext) + " " + std::to_string(c.m) + " " + c.opts + " at " + std::to_string(c.at) +
                     " byte " + std::to_string(c.byte));
        std::string seed = "-m " + std::to_string(c.m) + " -s 4 -u 30";
        std::string raw = made(seed, dir + "/disk.img");
        MemFile file{made(seed + " " + c.opts, dir + "/w." + c.ext)};
        file.b.replace(c.at, c.bytes.size(), c.bytes);
        if (c.bytes.size() == 4)
            file.b[0xA1] = 0; /* the all-surfaces flag cleared too */
        if (c.byte >= 0)
            file.b[0] = (char)c.byte;
        im_io io = file.io();
        im_image im;
        im_why why{};
        int r = im_open(&io, (std::string("w.") + c.ext).c_str(), 0, &im, &why);
        if (c.code != IM_OK) {
            ASSERT_EQ(r, -1);
            EXPECT_EQ(why.code, c.code);
            EXPECT_EQ(why.n[0], c.n0);
            continue;
        }
        ASSERT_EQ(r, 0) << why.code;
        EXPECT_EQ(im.medium, c.medium);
        EXPECT_EQ(im.notes, c.notes);
        EXPECT_EQ(im.media_byte, c.n0);
        int code;
        if (c.medium == c.m) {
            EXPECT_TRUE(logical(file, im, &code) == raw);
        }
    }
}

// A disk of none of the seven media (the maker's non-standard last track) in the
// containers that keep sectors as stored: every field carried to NFD and FDD.
TEST(ImageFormats, NonStandardDiskCarried)
{
    std::string dir = ht::fresh_dir();
    struct {
        const char *src, *opts;
        int to;
        const char *like; /* the maker's own container the result must list as */
    } cases[] = {
        {"odd.nfd", "", IM_NFD0, "odd.nfd"},      {"odd1.nfd", "--nfd-r1", IM_NFD0, "odd.nfd"},
        {"odd.nfd", "", IM_FDD, "odd.fdd"},       {"odd.fdd", "", IM_NFD0, "odd.fdd"},
        {"odd.fdd", "", IM_FDD, "odd.fdd"},
    };
    for (const char *n : {"odd.nfd", "odd.fdd"})
        made("-m 1 -s 5 --odd", dir + "/" + n);
    made("-m 1 -s 5 --odd --nfd-r1", dir + "/odd1.nfd");
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.src) + " to " + std::to_string(c.to));
        MemFile file{ht::read_file(dir + "/" + c.src)};
        im_image im;
        open_ok(file, c.src, im);
        EXPECT_EQ(im.medium, -1);
        im_io io = file.io();
        MemFile out;
        im_out o = out.out();
        im_why why{};
        ASSERT_EQ(im_write(c.to, &im, io_get, &io, &o, &why), 0) << why.code;
        std::string path = dir + "/out" + (c.to == IM_FDD ? ".fdd" : ".nfd");
        ht::write_file(path, out.b);
        std::string want = ht::maker_list(dir + "/" + c.like);
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(ht::maker_list(path), want);
    }
}

// ---- damaged and hostile files ---------------------------------------------------------------

TEST(ImageFormats, DamagedFilesRefused)
{
    using namespace std::string_literals;
    struct Case {
        const char *ext, *opts;
        long cut;  /* the file cut to this size; below -1: by this many bytes; -1 kept */
        size_t at; /* then these bytes put at AT (AT past 0x100000: from the map of track 0, NFD r1) */
        std::string bytes;
        int kind, code;
        long n0, n1; /* -1: not looked at */
    } cases[] = {
        {"nfd", "", 0x10000, 0, "", IM_NFD0, IM_E_SHORT, 0x10A00, 0x10000},
        {"nfd", "", -1, 0, "T98FDDIMAGE.R9", IM_NFD0, IM_E_SIGNATURE, -1, -1},
        {"nfd", "", -1, 0x110, "\xF0\xFF\xFF\x0F"s, IM_NFD0, IM_E_HEADER, 0x0FFFFFF0, -1},
        {"nfd", "", -1, 0x110, "\x00\x01\x00\x00"s, IM_NFD0, IM_E_HEADER, 0x100, -1},
        {"nfd", "", -1, 0x120 + 26 * 16 + 3, "\x04", IM_NFD0, IM_E_N, 1, 4},
        {"nfd", "", -2048, 0, "", IM_NFD0, IM_E_SECTOR, 153, 6},
        {"nfd", "--nfd-r1", 0x300, 0, "", IM_NFD1, IM_E_SHORT, 0x3C0, 0x300},
        {"nfd", "--nfd-r1", -1, 0x110, "\x00\x00\x00\x7F"s, IM_NFD1, IM_E_HEADER, 0x7F000000, -1},
        {"nfd", "--nfd-r1", -1, 0x120 + 4, "\x10\0\0\0"s, IM_NFD1, IM_E_TRACK, 1, 0x10},
        {"nfd", "--nfd-r1", -1, 0x120 + 8, "\x00\x00\x00\x01"s, IM_NFD1, IM_E_TRACK, 2, 0x1000000},
        {"nfd", "--nfd-r1", -1, 0x100000, "\xFF\xFF"s, IM_NFD1, IM_E_TRACK, 0, 0x3C0}, /* a count past the header */
        {"nfd", "--nfd-r1", -1, 0x100000 + 2, "\x09"s, IM_NFD1, IM_E_SECTOR, -1, -1}, /* extras over the sectors */
        {"nfd", "--nfd-r1", -1, 0x100000 + 16 + 8 * 16 + 10, "\0\0\0\x40"s, IM_NFD1, IM_E_SECTOR, 0, 8},
        {"nfd", "--nfd-r1", -1, 0x100000 + 16 + 3, "\x05", IM_NFD1, IM_E_N, 0, 5},
        {"nfd", "--nfd-r1", -100, 0, "", IM_NFD1, IM_E_SECTOR, -1, -1},
        {"fdd", "", 0x8000, 0, "", IM_FDD, IM_E_SHORT, 0xC3DC, 0x8000},
        {"fdd", "", -1, 0, "VFD2", IM_FDD, IM_E_SIGNATURE, -1, -1},
        {"fdd", "", -1, 0xDC + 8, "\0\0\0\x10"s, IM_FDD, IM_E_SECTOR, 0, 0},
        {"fdd", "", -1, 0xDC + 12 + 8, "\xFC\xC3\0\0"s, IM_FDD, IM_E_OVERLAP, 0xC3FC, -1},
        {"fdd", "", -1, 0xDC + 8, "\x00\x01\0\0"s, IM_FDD, IM_E_OVERLAP, 0x100, -1},
        {"fdd", "", -1, 0xDC + 3, "\x07", IM_FDD, IM_E_N, 0, 7},
        {"fdd", "", -100, 0, "", IM_FDD, IM_E_SECTOR, 153, 7},
        {"dim", "", 0x80, 0, "", IM_DIM, IM_E_SHORT, 0x100, 0x80},
        {"dim", "", -1, 0xAB, "DIFC FOOTER", IM_DIM, IM_E_SIGNATURE, -1, -1},
        {"dim", "", -100, 0, "", IM_DIM, IM_E_SIZE, 0x100 + 1261568, 0x100 + 1261568 - 100},
        {"dim", "", -1, 0x50, "\0"s, IM_DIM, IM_E_SIZE, -1, -1}, /* no all-surfaces rule in a DIM */
        {"dim", "", -1, 0, "\x11", IM_DIM, IM_E_MEDIA, 0x11, -1},
        {"dcp", "", 0x40, 0, "", IM_DCP, IM_E_SHORT, 0xA2, 0x40},
        {"dcp", "", -100, 0, "", IM_DCP, IM_E_SIZE, 0xA2 + 1261568, -1},
        {"dcu", "", -1, 0, "\x06", IM_DCP, IM_E_MEDIA, 6, -1},
        {"dip", "", 0x80, 0, "", IM_DIP, IM_E_SHORT, 0x100, 0x80},
        {"dip", "", -1, 0, "\x02", IM_DIP, IM_E_SIGNATURE, -1, -1},
        {"dip", "", -512, 0, "", IM_DIP, IM_E_SIZE, 0x100 + 1261568, 0x100 + 1261568 - 512},
    };
    std::string dir = ht::fresh_dir();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.ext) + " " + c.opts + " cut " + std::to_string(c.cut) + " at " +
                     std::to_string(c.at));
        std::string path = dir + "/bad." + c.ext;
        MemFile file{made(std::string("-m 0 -s 3 ") + c.opts, path)};
        if (c.cut >= 0)
            file.b.resize((size_t)c.cut);
        else if (c.cut < -1)
            file.b.resize(file.b.size() - (size_t)-c.cut);
        size_t at = c.at;
        if (at >= 0x100000)
            at = at - 0x100000 + (uint8_t)file.b[0x120] + ((size_t)(uint8_t)file.b[0x121] << 8);
        file.b.replace(at, c.bytes.size(), c.bytes);
        im_io io = file.io();
        im_image im;
        im_why why{};
        ASSERT_EQ(im_open(&io, (std::string("bad.") + c.ext).c_str(), 0, &im, &why), -1);
        EXPECT_EQ(why.kind, c.kind);
        EXPECT_EQ(why.code, c.code);
        if (c.n0 != -1) {
            EXPECT_EQ(why.n[0], c.n0);
        }
        if (c.n1 != -1) {
            EXPECT_EQ(why.n[1], c.n1);
        }
    }
}

// What the writers cannot hold is refused before a byte is written.
TEST(ImageFormats, WritersRefuseWhatTheyCannotHold)
{
    std::string dir = ht::fresh_dir();
    MemFile file{made("-m 1 -s 5 --odd", dir + "/odd.nfd")};
    im_image odd;
    open_ok(file, "odd.nfd", odd);
    im_io io = file.io();
    im_image big;
    im_standard(&big, 1, IM_NFD0);
    big.sec[5].n = 4, big.sec[5].len = 2048; /* N above 3 */
    im_image many;
    im_standard(&many, 6, IM_NFD0);
    many.trk[0].count = 27;
    struct {
        int kind;
        const im_image *im;
        int code;
    } cases[] = {
        {IM_DIM, &odd, IM_E_HOLDS}, {IM_DCP, &odd, IM_E_HOLDS}, {IM_NFD0, &big, IM_E_N},
        {IM_FDD, &big, IM_E_N},     {IM_NFD0, &many, IM_E_MANY}, {IM_NFD1, &odd, IM_E_READONLY},
        {IM_DIP, &odd, IM_E_READONLY},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.kind);
        MemFile out;
        im_out o = out.out();
        im_why why{};
        EXPECT_EQ(im_write(c.kind, c.im, io_get, &io, &o, &why), -1);
        EXPECT_EQ(why.code, c.code);
        EXPECT_TRUE(out.b.empty());
    }
}

} // namespace
