/* test_reader.cpp -- the reader library on its own: handles on images, volume
 * files and archive members, their errors, the sector model, directories with
 * long names, chains and file data; handles read from several threads at once.
 * The disks come from the image maker, volumes and archives from the built
 * program; nothing here ends the process (no exit hook). */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include "disk/disk.h"
#include "reader/reader.h"
#include "tests/harness.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes file_bytes(const std::string &p)
{
    std::string s = ht::read_file(p);
    return Bytes(s.begin(), s.end());
}

void put_file(const std::string &p, const Bytes &b) { ht::write_file(p, std::string(b.begin(), b.end())); }

// Low byte first, so the bytes 34 12 read as 0x1234. There is no bounds check: both b[at] and b[at
// + 1] must exist.
uint16_t le16(const Bytes &b, size_t at) { return (uint16_t)(b[at] | b[at + 1] << 8); }
uint32_t le32(const Bytes &b, size_t at) { return le16(b, at) | (uint32_t)le16(b, at + 2) << 16; }
// Writes the low 16 bits of V, low byte first, and drops higher bits. The checksum tests and the
// long-name slots below both build on it.
void put16(Bytes &b, size_t at, unsigned v)
{
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
}

/* A track table entry of the volume bytes V (volume at BASE). */
struct Entry {
    // Where the track's stored record starts; the damage tests index the volume's bytes with it
    // directly, so it counts from the start of the volume.
    uint32_t offset;
    uint16_t stored, raw_crc, packed_crc, raw_len;
    uint8_t kind, fill;
};
// Entries are 16 bytes each from 0x100 on, so track 5 sits at 0x150 and its raw_crc at 0x158.
// Tests that patch a field repeat this sum by hand; a change of layout must be made there too.
Entry entry(const Bytes &v, int t, size_t base = 0)
{
    size_t at = base + 0x100 + 16 * (size_t)t;
    return Entry{le32(v, at), le16(v, at + 4), le16(v, at + 8), le16(v, at + 10), le16(v, at + 12), v[at + 6],
                 v[at + 7]};
}

// A work directory with helpers that run the program itself. Both helpers check the exit status
// with EXPECT, so after a failed run the test goes on and the returned path may name no file.
struct Fx : ht::Workdir {
    /* volume NAME.HXI of image IMG (MORE: "-f"), made by the program */
    std::string vol(const std::string &img, const std::string &name, std::vector<std::string> more = {}) const
    {
        std::vector<std::string> a = {"f", "a:" + img, name};
        a.insert(a.end(), more.begin(), more.end());
        ht::Result r = hxi(a);
        EXPECT_EQ(r.status, 0) << r.err << r.out;
        return path(name + ".HXI");
    }
    std::string arc(const std::string &name, const std::vector<std::string> &vols) const
    {
        // The order of VOLS is the order of the members in the archive, which the tests count on
        // when they open by number.
        std::vector<std::string> a = {"a", name, "-a0"};
        a.insert(a.end(), vols.begin(), vols.end());
        ht::Result r = hxi(a);
        EXPECT_EQ(r.status, 0) << r.err << r.out;
        return path(name + ".HXA");
    }
};

// Gives null when the open fails, since EXPECT does not stop the test; the caller has to check the
// handle before using it. A null O opens with the library's defaults.
dk_disk *open_ok(const std::string &p, const dk_open_opts *o = nullptr)
{
    dk_disk *d = nullptr;
    dk_err e{};
    EXPECT_EQ(dk_open(p.c_str(), o, &d, &e), 0) << p << " code " << e.code << " n " << e.n[0] << " " << e.n[1]
                                                 << " im " << e.im.code;
    return d;
}

// Counts logical sectors over both heads: 80 cylinders, 2 heads and 18 sectors give 2880. It is
// also the first sector number that is out of range.
uint32_t total_of(dk_disk *d)
{
    dk_info f;
    dk_info_get(d, &f);
    return (uint32_t)(f.cylinders * f.heads * f.sectors);
}

/* Every logical sector of D, and the code of each track side's read. */
Bytes read_all(dk_disk *d, std::vector<int> *codes = nullptr)
{
    dk_info f;
    dk_info_get(d, &f);
    Bytes b((size_t)total_of(d) * f.sector_size);
    // One read for each track side, so that an error is pinned to a side and CODES gets one value
    // per side: index 10 is cylinder 5, head 0 on a two-sided disk.
    for (uint32_t s = 0; s < total_of(d); s += (uint32_t)f.sectors) {
        // A failed side does not end the loop. Whatever the read left in the buffer stays there,
        // and the damage tests compare those bytes too.
        int r = dk_read(d, s, (uint32_t)f.sectors, b.data() + (size_t)s * f.sector_size);
        if (codes)
            codes->push_back(r < 0 ? dk_error(d)->code : 0);
    }
    return b;
}

// True only when the container layer has a D88 format with a read function, so that D88 cases can
// be left out instead of failing.
bool d88_readable()
{
    const im_format *f = im_format_of(IM_D88);
    return f && f->read;
}

// ---- opening and reading each kind of source ---------------------------------------------

TEST(ReaderOpen, RawVolumesAndMembersGiveTheDiskSectors)
{
    Fx fx;
    struct Case {
        const char *maker;
        int medium;
    } cases[] = {{"-m 0 -s 3 -u 40", 0}, {"-m 2 -s 4 -u 60", 2}, {"-m 6 -s 5 -u 30", 6}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.maker);
        std::string img = fx.img("d" + std::to_string(c.medium) + ".img", c.maker);
        Bytes want = file_bytes(img);
        // With -f the volume is expected to count as complete for all three media.
        std::string whole = fx.vol(img, "W" + std::to_string(c.medium), {"-f"});
        // Without -f only used clusters are stored, and the handle reports the disk as incomplete,
        // except for medium 6, which is expected complete either way.
        std::string used = fx.vol(img, "U" + std::to_string(c.medium));
        std::string arc = fx.arc("A" + std::to_string(c.medium), {"W" + std::to_string(c.medium), "U" + std::to_string(c.medium)});
        struct Src {
            std::string path;
            dk_open_opts o;
            int source, complete;
        } srcs[] = {{img, {}, DK_IMAGE, 1},
                    {whole, {}, DK_VOLUME, 1},
                    {used, {}, DK_VOLUME, c.medium == 6},
                    {arc, dk_open_opts{0, 0, nullptr, 1, 2}, DK_MEMBER, c.medium == 6}};
        for (Src &s : srcs) {
            SCOPED_TRACE(s.path);
            dk_disk *d = open_ok(s.path, &s.o);
            ASSERT_NE(d, nullptr);
            dk_info f;
            dk_info_get(d, &f);
            EXPECT_EQ(f.source, s.source);
            EXPECT_EQ(f.medium, c.medium);
            EXPECT_EQ(f.complete, s.complete);
            EXPECT_EQ(f.container, s.source == DK_IMAGE ? IM_RAW : -1);
            std::vector<int> codes;
            // The incomplete volumes match as well, because the maker's free clusters already hold
            // the byte that the reader fills in.
            EXPECT_TRUE(read_all(d, &codes) == want);
            EXPECT_EQ(codes, std::vector<int>(codes.size(), 0));
            // The archive holds W then U, so index 2 must give the U volume. The size reported is
            // that of the member's volume, not that of the archive.
            if (s.source == DK_MEMBER) {
                EXPECT_EQ(f.disk, 2);
                EXPECT_EQ(f.disks, 2);
                EXPECT_STREQ(f.member, ("U" + std::to_string(c.medium)).c_str());
                EXPECT_EQ(f.file_bytes, (uint64_t)ht::read_file(used).size());
            }
            if (s.source != DK_IMAGE) {
                EXPECT_STREQ(f.vol_label, "HXI-TEST"); /* zero-padded as find-first gives it */
            }
            /* a read past the end */
            uint8_t b[1024];
            // Sectors count from 0, so the total itself is the first number past the end.
            EXPECT_EQ(dk_read(d, total_of(d), 1, b), -1);
            EXPECT_EQ(dk_error(d)->code, DK_E_RANGE);
            dk_close(d);
        }
    }
}

// A used-clusters volume reads as the disk restored onto fill bytes: what an
// unused cluster held is gone, without an error, and the model says which
// sectors were not stored.
TEST(ReaderOpen, UsedClustersVolumeFillsUnusedClusters)
{
    Fx fx;
    std::string img = fx.img("d.img", "-m 3 -s 2 -u 30");
    Bytes disk = file_bytes(img);
    const size_t last = disk.size() - 512; /* the last sector: in a free cluster */
    Bytes marked = disk;
    memset(marked.data() + last, 0x55, 512);
    // The marked image has to be on disk before either volume is made, as both are made from this
    // file.
    put_file(img, marked);
    std::string used = fx.vol(img, "USED");
    std::string whole = fx.vol(img, "WHOLE", {"-f"});

    dk_disk *d = open_ok(used);
    ASSERT_NE(d, nullptr);
    dk_info f;
    dk_info_get(d, &f);
    EXPECT_EQ(f.cluster_map, 1);
    EXPECT_EQ(f.complete, 0);
    std::vector<int> codes;
    EXPECT_TRUE(read_all(d, &codes) == disk); /* the mark is gone: fill bytes */
    EXPECT_EQ(codes, std::vector<int>(codes.size(), 0));
    const im_image *im = dk_model(d);
    ASSERT_EQ(im->medium, 3);
    // A byte offset becomes a logical sector number by dividing by the 512-byte sector size; lmap
    // then turns that number into an index into the model's sec array.
    uint32_t s_last = (uint32_t)(last / 512);
    EXPECT_EQ(im->sec[(size_t)im->lmap[s_last]].hold, IM_ABSENT);
    EXPECT_EQ(im->sec[(size_t)im->lmap[0]].hold, IM_STORED);
    uint8_t b[512];
    // This read takes a model index, not a logical sector number. An absent sector is no error
    // here: it gives the fill byte 0xF6 in place of the 0x55 that the image held.
    EXPECT_EQ(dk_read_stored(d, (size_t)im->lmap[s_last], b), 0);
    EXPECT_EQ(b[0], 0xF6);
    dk_close(d);

    d = open_ok(whole);
    ASSERT_NE(d, nullptr);
    // The volume made with -f stored every cluster, so the mark survives in it.
    EXPECT_TRUE(read_all(d) == marked);
    dk_close(d);
}

TEST(ReaderOpen, MembersByNameAndNumber)
{
    Fx fx;
    // Two directories allow two volumes with the same file name. The archive keeps only the name,
    // which leaves two members called DISK to be told apart by nth.
    mkdir(fx.path("one").c_str(), 0755);
    mkdir(fx.path("two").c_str(), 0755);
    std::string i1 = fx.img("i1.img", "-m 6 -s 1 -u 20"), i2 = fx.img("i2.img", "-m 6 -s 2 -u 20");
    fx.vol(i1, "one/DISK");
    fx.vol(i2, "two/DISK");
    fx.vol(i1, "OTHER");
    std::string arc = fx.arc("ARC", {"one/DISK", "OTHER", "two/DISK"});

    std::vector<dk_member> ms;
    dk_err e{};
    ASSERT_EQ(dk_members(arc.c_str(), &ms, &e), 0);
    ASSERT_EQ(ms.size(), 3u);
    EXPECT_STREQ(ms[0].name, "DISK");
    // nth counts members of the same name from 1: the first DISK is 1, the third member, the
    // second DISK, is 2.
    EXPECT_EQ(ms[0].nth, 1);
    EXPECT_STREQ(ms[1].name, "OTHER");
    EXPECT_EQ(ms[2].nth, 2);
    // The offset is that of the volume's own bytes, after the 128-byte archive header and the
    // 32-byte member header.
    EXPECT_EQ(ms[0].at, 128u + 32u);

    // The lower case name must still find DISK, and nth 2 must pass over OTHER and land on the
    // third member.
    dk_open_opts second{0, 0, "disk", 2, 0};
    dk_disk *d = open_ok(arc, &second);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(read_all(d) == file_bytes(i2));
    dk_info f;
    dk_info_get(d, &f);
    EXPECT_EQ(f.disk, 3);
    dk_close(d);

    // Choices that match no member: a third DISK, an unknown name, a number past the last, and no
    // choice at all. Each reports 3 in n[0], the number of members in the archive.
    struct Bad {
        dk_open_opts o;
        long n0;
    } bad[] = {{{0, 0, "disk", 3, 0}, 3}, {{0, 0, "NONE", 1, 0}, 3}, {{0, 0, nullptr, 1, 4}, 3}, {{}, 3}};
    for (const Bad &b : bad) {
        dk_disk *x = nullptr;
        EXPECT_EQ(dk_open(arc.c_str(), &b.o, &x, &e), -1);
        // A failed open has to leave no handle behind, so there is nothing to close.
        EXPECT_EQ(x, nullptr);
        EXPECT_EQ(e.code, DK_E_MEMBER);
        EXPECT_EQ(e.n[0], b.n0);
    }

    // By the offset the list gave: the same disk as by number, without a walk.
    for (size_t i = 0; i < ms.size(); i++) {
        dk_open_opts by_no{};
        by_no.index = (int)i + 1;
        dk_open_opts by_at{};
        by_at.member = ms[i].name;
        by_at.nth = ms[i].nth;
        // The number is handed over along with the offset, and the handle is expected to report
        // the same disk number as one opened by number.
        by_at.index = (int)i + 1;
        by_at.at = ms[i].at;
        by_at.size = ms[i].size;
        dk_disk *a = open_ok(arc, &by_no), *b = open_ok(arc, &by_at);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_TRUE(read_all(a) == read_all(b)) << i;
        dk_info fa, fb;
        dk_info_get(a, &fa);
        dk_info_get(b, &fb);
        EXPECT_EQ(fb.source, DK_MEMBER);
        EXPECT_EQ(fb.disk, fa.disk);
        EXPECT_STREQ(fb.member, fa.member);
        EXPECT_EQ(fb.time, fa.time);
        EXPECT_EQ(fb.date, fa.date);
        EXPECT_EQ(fb.file_at, fa.file_at);
        EXPECT_EQ(fb.file_bytes, fa.file_bytes);
        dk_close(a);
        dk_close(b);
    }

    // An offset, size or name that is not the list's is refused.
    struct Wrong {
        // Offset and size must both agree with a member header of that name. The last case is near
        // the top of the 64-bit range, where adding the size to the offset would wrap round to a
        // small number and pass a plain end check.
        const char *what, *name;
        uint64_t at, size;
    } wrong[] = {
        {"another member's name", "OTHER", ms[0].at, ms[0].size},
        {"no name", nullptr, ms[0].at, ms[0].size},
        {"inside the volume", "DISK", ms[0].at + 32, ms[0].size},
        {"a byte off", "DISK", ms[0].at + 1, ms[0].size},
        {"the wrong size", "DISK", ms[0].at, ms[0].size - 1},
        {"past the end", "DISK", ms[2].at, ms[2].size + 1},
        {"inside the archive header", "DISK", 40, ms[0].size},
        {"far past the end", "DISK", ~0ull - 8, ms[0].size},
    };
    for (const Wrong &w : wrong) {
        dk_open_opts o{};
        o.member = w.name;
        o.at = w.at;
        o.size = w.size;
        dk_disk *x = nullptr;
        EXPECT_EQ(dk_open(arc.c_str(), &o, &x, &e), -1) << w.what;
        EXPECT_EQ(x, nullptr) << w.what;
        EXPECT_EQ(e.code, DK_E_MEMBER) << w.what;
    }
}

// ---- errors ------------------------------------------------------------------------------

TEST(ReaderErrors, EveryOpenFailureReturns)
{
    Fx fx;
    std::string img = fx.img("d.img", "-m 6 -s 1 -u 20");
    std::string vol = fx.vol(img, "V");
    fx.vol(img, "W");
    std::string arc = fx.arc("ARC", {"V", "W"});
    Bytes v = file_bytes(vol), a = file_bytes(arc);
    auto made = [&](const std::string &name, Bytes b) {
        put_file(fx.path(name), b);
        return fx.path(name);
    };
    // B is taken by value, so each call patches a copy and the sound volume and archive stay as
    // they were for the next case.
    auto with = [](Bytes b, size_t at, std::initializer_list<uint8_t> bytes) {
        for (uint8_t x : bytes)
            b[at++] = x;
        return b;
    };
    // The kind byte of track 3, at 0x100 + 48 + 6 = 0x136. The table error is expected to name
    // that track in n[1].
    Bytes t0_kind = with(v, 0x100 + 16 * 3 + 6, {7});
    // Byte 31 of a member header is its checksum; adding one to the first member's makes it wrong
    // for certain, even when it wraps from 255 to 0.
    Bytes sum_bad = with(a, 128 + 31, {(uint8_t)(a[128 + 31] + 1)});
    /* the second member's size made larger than the file */
    size_t m2 = 128 + 32 + v.size();
    // The size field is four bytes at 13 in the member header, low byte first, so this sets
    // 0x000FFFFF.
    Bytes cut = with(a, m2 + 13, {0xFF, 0xFF, 0x0F, 0});
    // The checksum is the sum of the header's first 31 bytes modulo 256. It is made right again
    // after the size change, or the open would stop at DK_A_SUM and never reach the DK_A_CUT that
    // this case is after.
    unsigned sum = 0;
    for (size_t i = 0; i < 31; i++)
        sum += cut[m2 + i];
    cut[m2 + 31] = (uint8_t)sum;
    Bytes media = with(v, 0x1C, {9});
    Bytes geom = with(v, 0x20, {81});
    // The member header stays valid and only the volume behind it is spoilt, so the error must be
    // a volume error even though the file is an archive.
    Bytes nomagic = with(a, 128 + 32, {'X'});
    std::string fifo = fx.path("fifo.img");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::string ro = made("ro.img", file_bytes(img));
    chmod(ro.c_str(), 0444);

    // What n[] means depends on the code: errno for DK_E_OPEN; the reason and the track, or -1 for
    // no track, for DK_E_VOLUME; the reason and the member number, 0 for the archive header, for
    // DK_E_ARCHIVE.
    struct Case {
        std::string path;
        dk_open_opts o;
        int code;
        long n0, n1;
    } cases[] = {
        {fx.path("missing.img"), {}, DK_E_OPEN, ENOENT, 0},
        {fx.dir, {}, DK_E_OPEN, EISDIR, 0},
        {fifo, {}, DK_E_OPEN, EINVAL, 0}, /* refused without waiting for a writer */
        {made("empty.img", {}), {}, DK_E_KIND, 0, 0},
        {made("odd.img", Bytes(1000, 1)), {}, DK_E_KIND, 0, 0},
        {made("short.hxi", Bytes(v.begin(), v.begin() + 300)), {}, DK_E_VOLUME, DK_V_SHORT, -1},
        {made("media.hxi", media), {}, DK_E_VOLUME, DK_V_MEDIA, -1},
        {made("geom.hxi", geom), {}, DK_E_VOLUME, DK_V_GEOMETRY, -1},
        {made("kind.hxi", t0_kind), {}, DK_E_VOLUME, DK_V_TABLE, 3},
        {made("short.hxa", Bytes(a.begin(), a.begin() + 100)), {0, 0, nullptr, 1, 1}, DK_E_ARCHIVE, DK_A_SHORT, 0},
        {made("sum.hxa", sum_bad), {0, 0, nullptr, 1, 1}, DK_E_ARCHIVE, DK_A_SUM, 1},
        {made("cut.hxa", cut), {0, 0, nullptr, 1, 2}, DK_E_ARCHIVE, DK_A_CUT, 2},
        {made("nomagic.hxa", nomagic), {0, 0, nullptr, 1, 1}, DK_E_VOLUME, DK_V_MAGIC, -1},
        {vol, {1, 0, nullptr, 1, 0}, DK_E_READONLY, 0, 0},
        {ro, {1, 0, nullptr, 1, 0}, DK_E_PROTECT, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        dk_disk *d = nullptr;
        dk_err e{};
        EXPECT_EQ(dk_open(c.path.c_str(), &c.o, &d, &e), -1);
        EXPECT_EQ(d, nullptr);
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.n[0], c.n0);
        EXPECT_EQ(e.n[1], c.n1);
    }
    /* the member before a cut one still opens, and the walk gives it */
    dk_open_opts first{0, 0, nullptr, 1, 1};
    dk_disk *d = open_ok(fx.path("cut.hxa"), &first);
    dk_close(d);
    std::vector<dk_member> ms;
    dk_err e{};
    // The walk fails at the second member but keeps what it listed before, so a caller can get
    // both an error and a usable list.
    EXPECT_EQ(dk_members(fx.path("cut.hxa").c_str(), &ms, &e), -1);
    EXPECT_EQ(ms.size(), 1u);
    EXPECT_EQ(e.code, DK_E_ARCHIVE);
}

// Damage inside a volume's records belongs to its track: the bytes that can be
// had, the damage as the read's error, the other tracks sound.
TEST(ReaderErrors, DamagedRecordsFailTheirTrackOnly)
{
    Fx fx;
    std::string img = fx.img("d.img", "-m 2 -s 6 -u 70");
    Bytes disk = file_bytes(img);
    Bytes v = file_bytes(fx.vol(img, "V", {"-f"}));
    /* a packed track whose stream is wrecked, a raw CRC that is wrong */
    int packed = -1;
    // Starts at track 1 because the checks below need a sound track 0 and a track before the
    // damaged one. Track 5 is left for the CRC case.
    for (int t = 1; t < 80 && packed < 0; t++)
        if (entry(v, t).kind == 2 && t != 5)
            packed = t;
    ASSERT_GT(packed, 0);
    Bytes crc = v;
    // An exclusive or with a value that is not zero always changes the CRC, whatever it was. The
    // stored data is untouched, so the track's bytes still come out right.
    put16(crc, 0x100 + 16 * 5 + 8, entry(v, 5).raw_crc ^ 0x1234);
    Bytes wreck = v;
    Entry pe = entry(v, packed);
    // Only the record's contents are overwritten; its offset and length in the table stay valid,
    // so the volume opens and the fault shows when the track is read.
    memset(wreck.data() + pe.offset, 0xFF, pe.stored);
    int last = 79;
    // Walks back over tracks of kind 1, so that the cut falls in the record of the last track of
    // another kind.
    while (last > 0 && entry(v, last).kind == 1)
        last--;
    ASSERT_NE(entry(v, 5).kind, 1);
    // Ends the file one byte before the end of that record: the smallest cut that still leaves the
    // track short.
    Bytes cut(v.begin(), v.begin() + entry(v, last).offset + entry(v, last).stored - 1);

    struct Case {
        const char *name;
        Bytes b;
        int track, code;
        bool bytes_kept; /* the track's bytes are the disk's all the same */
    } cases[] = {
        {"crc.hxi", crc, 5, DK_E_CRC, true},
        {"wreck.hxi", wreck, packed, DK_E_PACKED, false},
        {"cut.hxi", cut, last, DK_E_VOLUME, false},
    };
    // A track here is both sides: 2 times 18 sectors, 18432 bytes.
    const size_t track = 36 * 512;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        put_file(fx.path(c.name), c.b);
        dk_disk *d = open_ok(fx.path(c.name));
        ASSERT_NE(d, nullptr);
        std::vector<int> codes;
        Bytes got = read_all(d, &codes);
        ASSERT_EQ(codes.size(), 160u);
        // Sides 2t and 2t + 1 share one record, so damage to track 5 must show on sides 10 and 11
        // and nowhere else.
        for (int s = 0; s < 160; s++)
            EXPECT_EQ(codes[(size_t)s], s / 2 == c.track ? c.code : 0) << "side " << s;
        // Where the track's bytes are lost, the ones read are copied into the expected disk. The
        // comparison then says nothing about that track and still checks every other one.
        Bytes want = disk;
        if (!c.bytes_kept)
            std::copy(got.begin() + (long)(c.track * track), got.begin() + (long)((c.track + 1) * track),
                      want.begin() + (long)(c.track * track));
        EXPECT_TRUE(got == want);
        /* the error names the track */
        uint8_t b[512];
        // The fourth sector of the track: a read of a single sector fails too, not just one of a
        // whole side.
        EXPECT_EQ(dk_read(d, (uint32_t)c.track * 36 + 3, 1, b), -1);
        EXPECT_EQ(dk_error(d)->code, c.code);
        // For a volume error n[0] holds the reason and the track is in n[1]; the CRC and packing
        // errors have the track in n[0].
        EXPECT_EQ(dk_error(d)->n[c.code == DK_E_VOLUME ? 1 : 0], c.track);
        // A sound track still reads after the failure, so an error does not stick to the handle.
        EXPECT_EQ(dk_read(d, 0, 36, std::vector<uint8_t>(track).data()), 0);
        const im_image *im = dk_model(d);
        // After the failed reads the model carries the damage as a sector status, and the last
        // sector of the track before stays at 0.
        EXPECT_EQ(im->sec[(size_t)c.track * 36].status, 0xB0);
        EXPECT_EQ(im->sec[(size_t)c.track * 36 - 1].status, 0);
        dk_close(d);
    }
}

// ---- many handles, many threads ----------------------------------------------------------

TEST(ReaderThreads, HandlesReadInterleavedAsAlone)
{
    Fx fx;
    std::string raw = fx.img("raw.img", "-m 2 -s 11 -u 60");
    std::string base3 = fx.img("m3.img", "-m 3 -s 12 -u 60");
    std::string base0 = fx.img("m0.img", "-m 0 -s 13 -u 60");
    std::string base5 = fx.img("m5.img", "-m 5 -s 14 -u 60");
    std::string vol = fx.vol(base0, "V0", {"-f"});
    fx.vol(base5, "V5");
    std::string arc = fx.arc("ARC", {"V0", "V5"});
    Bytes bad = file_bytes(vol);
    // Flips one bit of track 7's raw CRC. The bytes remain those of the base image, so this source
    // can be compared in full and differs only in its error codes.
    put16(bad, 0x100 + 16 * 7 + 8, entry(bad, 7).raw_crc ^ 1);
    put_file(fx.path("BAD.HXI"), bad);

    // DISK is the raw image whose bytes the source at PATH must give.
    struct Src {
        std::string path, disk;
        dk_open_opts o;
        // -1 stands for no bad track; no side number divided by two can equal it.
        int bad_track;
    };
    std::vector<Src> srcs = {{raw, raw, {}, -1},
                             {vol, base0, dk_open_opts{0, 0, nullptr, 1, 0, 80}, -1}, /* every track kept */
                             {arc, base5, dk_open_opts{0, 0, "V5", 1, 0}, -1},
                             {fx.path("BAD.HXI"), base0, {}, 7}};
    if (d88_readable()) {
        // The sectors lie in reverse order in this file, yet logical reads must match the plain
        // image of the same recipe.
        ASSERT_EQ(ht::mkimg("-m 3 -s 12 -u 60 -c d88 --order reverse", fx.path("rev.d88")), 0);
        srcs.push_back({fx.path("rev.d88"), base3, {}, -1});
    }
    /* each read alone first */
    std::vector<Bytes> alone;
    std::vector<std::vector<int>> alone_codes;
    for (Src &s : srcs) {
        dk_disk *d = open_ok(s.path, &s.o);
        ASSERT_NE(d, nullptr);
        std::vector<int> codes;
        alone.push_back(read_all(d, &codes));
        alone_codes.push_back(codes);
        EXPECT_TRUE(alone.back() == file_bytes(s.disk)) << s.path;
        for (size_t k = 0; k < codes.size(); k++)
            EXPECT_EQ(codes[k], (int)k / 2 == s.bad_track ? DK_E_CRC : 0) << s.path << " side " << k;
        dk_close(d);
    }
    /* then every source in threads of its own, several handles each, at once */
    std::atomic<int> go{0}, wrong{0};
    // Each source gets two threads, and each thread opens and closes its own handle three times.
    // No handle is shared between threads; what is shared, srcs and the results read alone, is no
    // longer changed once they start.
    std::vector<std::thread> ts;
    for (size_t i = 0; i < srcs.size(); i++)
        for (int copy = 0; copy < 2; copy++)
            ts.emplace_back([&, i] {
                // Holds the threads until all have been created, so that their opens and reads
                // overlap instead of running one after another.
                while (!go.load())
                    std::this_thread::yield();
                for (int round = 0; round < 3; round++) {
                    dk_disk *d = nullptr;
                    // Failures are counted in the atomic and checked once by the main thread. The
                    // error argument may be null when the caller does not want the details.
                    if (dk_open(srcs[i].path.c_str(), &srcs[i].o, &d, nullptr) < 0) {
                        wrong++;
                        return;
                    }
                    std::vector<int> codes;
                    // The codes must match as well as the bytes, so an error of the bad volume
                    // that turns up in another handle, or gets lost, is counted.
                    if (read_all(d, &codes) != alone[i] || codes != alone_codes[i])
                        wrong++;
                    dk_close(d);
                }
            });
    go = 1;
    // All threads must have ended before the counter is read, and before the locals they hold by
    // reference go out of scope.
    for (std::thread &t : ts)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// ---- images of other containers ----------------------------------------------------------

TEST(ReaderModel, D88SectorsAsStored)
{
    if (!d88_readable())
        GTEST_SKIP() << "D88 is not read by the container layer yet";
    Fx fx;
    ASSERT_EQ(ht::mkimg("-m 3 -s 3 -c d88 --odd --comment NAMED", fx.path("odd.d88")), 0);
    dk_disk *d = open_ok(fx.path("odd.d88"));
    ASSERT_NE(d, nullptr);
    dk_info f;
    dk_info_get(d, &f);
    EXPECT_EQ(f.container, IM_D88);
    // A layout that fits no known medium still opens; it only has no medium number.
    EXPECT_EQ(f.medium, -1);
    EXPECT_EQ(f.sector_size, 512);
    EXPECT_EQ(f.sectors, 9);
    EXPECT_STREQ(f.comment, "NAMED");
    const im_image *im = dk_model(d);
    // Tracks are indexed by side, two to a cylinder, so this is head 1 of the last cylinder.
    const im_track &last = im->trk[(size_t)(im->cylinders * 2 - 1)];
    ASSERT_EQ(last.count, 5u);
    EXPECT_EQ(im->sec[last.first + 1].deleted, 1);
    EXPECT_NE(im->sec[last.first + 2].status, 0);
    // Neither value is negative, so a sum of 0 means the first sector is neither deleted nor in
    // error.
    EXPECT_EQ(im->sec[last.first].deleted + im->sec[last.first].status, 0);
    uint8_t b[1024];
    EXPECT_EQ(dk_read(d, 0, 1, b), -1);
    // Logical numbers need the same sector layout on every track, so even sector 0 is refused
    // here. Reading by model index still works, also for the sector with an error status.
    EXPECT_EQ(dk_error(d)->code, DK_E_NOGRID);
    EXPECT_EQ(dk_read_stored(d, last.first + 2, b), 0);
    dk_close(d);

    /* a set opened without its disk number */
    ASSERT_EQ(ht::mkimg("-m 3 -s 4", fx.path("a.d88")), 0);
    ASSERT_EQ(ht::sh(ht::tool("mkimg") + " --set " + fx.path("set.d88") + " " + fx.path("a.d88") + " " +
                     fx.path("a.d88")),
              0);
    dk_err e{};
    EXPECT_EQ(dk_open(fx.path("set.d88").c_str(), nullptr, &d, &e), -1);
    EXPECT_EQ(e.code, DK_E_SET);
    // The error tells how many disks the set holds, so a caller can ask which one to open.
    EXPECT_EQ(e.n[0], 2);
    // The second field picks the disk within a set, counted from 1.
    dk_open_opts two{0, 2, nullptr, 1, 0};
    d = open_ok(fx.path("set.d88"), &two);
    dk_info_get(d, &f);
    EXPECT_EQ(f.disk, 2);
    EXPECT_EQ(f.disks, 2);
    // A set is its disks one after another, so the second begins where the first, a whole a.d88,
    // ends.
    EXPECT_EQ(f.file_at, (uint64_t)ht::read_file(fx.path("a.d88")).size());
    EXPECT_TRUE(read_all(d) == file_bytes(fx.img("a.img", "-m 3 -s 4")));
    dk_close(d);
}

TEST(ReaderModel, EveryContainerGivesTheSameSectors)
{
    Fx fx;
    struct Case {
        const char *maker, *form;
        int kind;
    } cases[] = {{"-m 3 -s 7", "fdi", IM_FDI},   {"-m 3 -s 7", "d88", IM_D88}, {"-m 3 -s 7", "nfd", IM_NFD0},
                 {"-m 3 -s 7", "fdd", IM_FDD},   {"-m 2 -s 7", "dim", IM_DIM}, {"-m 2 -s 7", "dcp", IM_DCP},
                 {"-m 0 -s 8", "dip", IM_DIP},   {"-m 0 -s 8", "d88", IM_D88}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.maker) + " " + c.form);
        // The raw image is made again in each pass from the same recipe as the container, so the
        // two must agree sector for sector.
        Bytes raw = file_bytes(fx.img("raw.img", std::string(c.maker) + " --force"));
        std::string p = fx.path(std::string("disk.") + c.form);
        ASSERT_EQ(ht::mkimg(std::string(c.maker) + " --force -c " + c.form, p), 0);
        dk_disk *d = open_ok(p);
        ASSERT_NE(d, nullptr);
        dk_info f;
        dk_info_get(d, &f);
        EXPECT_EQ(f.container, c.kind);
        EXPECT_TRUE(read_all(d) == raw);
        dk_close(d);
    }
    /* surfaces a DIM marks absent: the fill byte, and the read says so */
    ASSERT_EQ(ht::mkimg("-m 2 -s 7 -u 20 --force --absent", fx.path("abs.dim")), 0);
    {
        dk_disk *a = open_ok(fx.path("abs.dim"));
        ASSERT_NE(a, nullptr);
        dk_info f;
        dk_info_get(a, &f);
        EXPECT_EQ(f.complete, 0);
        std::vector<int> codes;
        // The data equals the full image because the absent surfaces hold nothing but fill there.
        EXPECT_TRUE(read_all(a, &codes) == file_bytes(fx.img("raw.img", "-m 2 -s 7 -u 20 --force")));
        // Unlike the unused clusters of a volume, which read without an error, surfaces absent
        // from a DIM fail the read although the buffer is filled. The byte used is in n[1].
        EXPECT_EQ(codes.back(), DK_E_UNSTORED);
        EXPECT_EQ(dk_error(a)->n[1], 0xF6);
        EXPECT_EQ(codes.front(), 0);
        dk_close(a);
    }
    /* a D88 sector whose status byte marks a data CRC error */
    {
        // The loop wrote disk.d88 twice; this is the later one, of medium 0.
        Bytes d88 = file_bytes(fx.path("disk.d88"));
        // The D88 header has its table of track offsets at 0x20, four bytes each, so this is where
        // track 0 begins.
        uint32_t t0 = le32(d88, 0x20);
        // A sector is a 16-byte header, with its data length at 14 and its status at 8, followed
        // by the data. Skipping the first sector's header and data reaches the second header; with
        // 1024-byte sectors that is t0 + 1040.
        d88[t0 + 16 + le16(d88, t0 + 14) + 8] = 0xB0; /* the second sector of track 0 */
        put_file(fx.path("status.d88"), d88);
        dk_disk *s88 = open_ok(fx.path("status.d88"));
        ASSERT_NE(s88, nullptr);
        uint8_t b[4 * 1024];
        EXPECT_EQ(dk_read(s88, 0, 4, b), -1);
        EXPECT_EQ(dk_error(s88)->code, DK_E_STATUS);
        // n[0] names the logical sector, which is 1 although the read began at 0.
        EXPECT_EQ(dk_error(s88)->n[0], 1);
        EXPECT_EQ(dk_error(s88)->n[1], 0xB0);
        // A read that leaves sector 1 out succeeds, so the error belongs to that sector and not to
        // its track.
        EXPECT_EQ(dk_read(s88, 2, 4, b), 0);
        dk_close(s88);
    }
    /* a container cut short is refused by the container layer */
    Bytes fdi = file_bytes(fx.path("disk.fdi"));
    fdi.resize(fdi.size() - 100);
    put_file(fx.path("cut.fdi"), fdi);
    dk_disk *d = nullptr;
    dk_err e{};
    EXPECT_EQ(dk_open(fx.path("cut.fdi").c_str(), nullptr, &d, &e), -1);
    EXPECT_EQ(e.code, DK_E_CONTAINER);
    // The container layer's own error is passed on inside e.im, here with the format it had
    // recognised.
    EXPECT_EQ(e.im.kind, IM_FDI);
    /* a protected D88 opens for writing, and its sectors refuse a write */
    ASSERT_EQ(ht::mkimg("-m 3 -s 7 --force --protect", fx.path("p.d88")), 0);
    dk_open_opts w{1, 0, nullptr, 1, 0};
    // Protection is a mark inside the image, not a file permission, so it does not stop the open;
    // it is seen in the info and enforced on each write.
    d = open_ok(fx.path("p.d88"), &w);
    ASSERT_NE(d, nullptr);
    dk_info f;
    dk_info_get(d, &f);
    EXPECT_EQ(f.protect, 1);
    uint8_t b[512] = {};
    EXPECT_EQ(dk_write(d, 5, 1, b), -1);
    EXPECT_EQ(dk_error(d)->code, DK_E_PROTECT);
    dk_close(d);
}

TEST(ReaderWrite, SectorsWrittenInPlace)
{
    Fx fx;
    std::string img = fx.img("w.img", "-m 5 -s 2");
    dk_open_opts w{1, 0, nullptr, 1, 0};
    dk_disk *d = open_ok(img, &w);
    ASSERT_NE(d, nullptr);
    Bytes b(512 * 3, 0x3C);
    EXPECT_EQ(dk_write(d, 100, 3, b.data()), 0);
    // The run would cover sectors 719 and 720 and so passes the end of the disk; it is refused as
    // a whole with a range error.
    EXPECT_EQ(dk_write(d, 719, 2, b.data()), -1);
    EXPECT_EQ(dk_error(d)->code, DK_E_RANGE);
    dk_close(d);
    // Read back from the file after the close, not through the handle, to show that the sectors
    // reached the image at 100 * 512 = 51200.
    Bytes got = file_bytes(img);
    EXPECT_TRUE(std::equal(b.begin(), b.end(), got.begin() + 100 * 512));
    // Without options a handle is for reading only, and a write fails even though the file itself
    // could be written.
    d = open_ok(img);
    EXPECT_EQ(dk_write(d, 0, 1, b.data()), -1);
    EXPECT_EQ(dk_error(d)->code, DK_E_READONLY);
    dk_close(d);
}

// ---- the file system ---------------------------------------------------------------------

/* One long-name slot of sequence SEQ (0x40 added by the caller) for the 13
   characters of NAME from FIRST, checksum SUM. */
Bytes lfn_slot(uint8_t seq, const std::u16string &name, size_t first, uint8_t sum)
{
    Bytes s(32, 0);
    s[0] = seq;
    s[11] = 0x0F;
    s[13] = sum;
    // Byte offsets of the 13 characters within a slot. They come in groups of 5, 6 and 2, because
    // the attribute, checksum and cluster fields of an ordinary entry lie between them.
    static const int at[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int i = 0; i < 13; i++) {
        size_t k = first + (size_t)i;
        // A zero ends the name and 0xFFFF pads the rest. A name that fills its last slot gets
        // neither: "Nobody's name" has exactly 13 characters and so no end mark.
        unsigned c = k < name.size() ? name[k] : k == name.size() ? 0 : 0xFFFF;
        put16(s, (size_t)at[i], c);
    }
    return s;
}

// The checksum that ties a long name to its short entry: turn the sum right by one bit, then add
// the next of the 11 name bytes, modulo 256. A sum of 1 turns into 0x80 before the addition.
uint8_t sum_of(const uint8_t *n)
{
    uint8_t s = 0;
    for (int i = 0; i < 11; i++)
        s = (uint8_t)(((s & 1) << 7) + (s >> 1) + n[i]);
    return s;
}

/* The long-name run of NAME for entry E (sum from E unless BAD_SUM). */
Bytes lfn_run(const std::u16string &name, const uint8_t *e, bool bad_sum = false)
{
    // Rounds up to whole slots of 13 UTF-16 units. The long name used below has 21 units, the
    // emoji counting as two, so (21 + 12) / 13 gives 2 slots.
    int n = (int)(name.size() + 12) / 13;
    uint8_t sum = (uint8_t)(sum_of(e) + (bad_sum ? 1 : 0));
    Bytes out;
    // The slots lie on disk with the last piece of the name first, and that one carries 0x40: two
    // slots are numbered 0x42 and then 0x01.
    for (int k = n; k >= 1; k--) {
        Bytes s = lfn_slot((uint8_t)(k | (k == n ? 0x40 : 0)), name, (size_t)(k - 1) * 13, sum);
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

TEST(ReaderFiles, DirectoriesLongNamesChainsAndData)
{
    Fx fx;
    std::string recipe = fx.path("tree.txt");
    // The fat lines damage chains on purpose: the link at index 1 of BROKEN.TXT becomes a free
    // entry, and the one at index 2 of LOOP.TXT leads back into its own chain. Positions in the
    // lists checked below follow the order of these lines.
    ht::write_file(recipe, "file LONGNA~1.TXT 3000 content=random\n"
                           "file BADSUM~1.TXT 700\n"
                           "file PLAIN.TXT 10\n"
                           "dir SUB\n"
                           "file SUB/INNER.BIN 1500 content=binary\n"
                           "file SUB/BROKEN.TXT 2600\n"
                           "fat SUB/BROKEN.TXT 1 0\n"
                           "file LOOP.TXT 5000\n"
                           "fat LOOP.TXT 2 @\n"
                           "deleted GONE.TXT\n");
    std::string img = fx.path("fs.img");
    // The maker also writes the files into the out directory, which gives file data to compare
    // with that did not pass through the reader.
    ASSERT_EQ(ht::mkimg("-m 3 -L FILESYS -t " + recipe + " -x " + fx.path("out"), img), 0);

    /* long names put into the root: a valid run, a run whose checksum is
       wrong, a lone slot and a run that no entry follows */
    Bytes disk = file_bytes(img);
    // The root directory of this medium starts at sector 7 and has room for 112 entries of 32
    // bytes.
    const size_t root = 7 * 512, slots = 112;
    std::vector<Bytes> es;
    // A first byte of 0 marks the end of the directory. Deleted entries and the label do not start
    // with 0, so they are kept.
    for (size_t i = 0; i < slots && disk[root + i * 32]; i++)
        es.push_back(Bytes(disk.begin() + (long)(root + i * 32), disk.begin() + (long)(root + i * 32 + 32)));
    Bytes dir;
    const std::u16string long_name = u"A long name \u65E5\u672C \U0001F600.txt";
    // Slots must stand directly before the entry they name, so the directory is built anew with
    // the runs put in between instead of being patched in place.
    for (const Bytes &e : es) {
        if (!memcmp(e.data(), "LONGNA~1TXT", 11)) {
            Bytes r = lfn_run(long_name, e.data());
            dir.insert(dir.end(), r.begin(), r.end());
        } else if (!memcmp(e.data(), "BADSUM~1TXT", 11)) {
            Bytes r = lfn_run(u"Bad checksum.txt", e.data(), true);
            dir.insert(dir.end(), r.begin(), r.end());
        } else if (!memcmp(e.data(), "PLAIN   TXT", 11)) {
            // Numbered 2 without the 0x40 mark: the middle of a run whose start is not there, so
            // it must not be taken for part of PLAIN.TXT's name.
            Bytes s = lfn_slot(2, u"stray slot of nothing", 13, 0x11);
            dir.insert(dir.end(), s.begin(), s.end());
        }
        dir.insert(dir.end(), e.begin(), e.end());
    }
    Bytes tail = lfn_run(u"Nobody's name", es[0].data());
    dir.insert(dir.end(), tail.begin(), tail.end());
    // The added slots must not run past the root into the data area behind it.
    ASSERT_LE(dir.size(), slots * 32);
    std::copy(dir.begin(), dir.end(), disk.begin() + (long)root);
    put_file(img, disk);
    // Made after the directory was changed, so the image and the volume must pass the same checks.
    std::string vol = fx.vol(img, "FS");

    for (const std::string &p : {img, vol}) {
        SCOPED_TRACE(p);
        dk_disk *d = open_ok(p);
        ASSERT_NE(d, nullptr);
        char label[12];
        uint16_t t, dt;
        EXPECT_EQ(dk_label(d, label, &t, &dt), 1);
        // The label comes padded with blanks to its 11 characters, plus the terminator, hence the
        // buffer of 12.
        EXPECT_STREQ(label, "FILESYS    ");
        int trust = -1;
        EXPECT_EQ(dk_fat_trust(d, &trust), 0);
        // The verdict is about the FAT as a whole; the looped and broken chains do not lower it
        // and are found only when followed.
        EXPECT_EQ(trust, FAT_SOUND);
        dk_boot bt;
        EXPECT_EQ(dk_boot_get(d, &bt), 0);
        EXPECT_EQ(bt.bpb, 1);
        EXPECT_EQ(bt.b.bps, 512);

        std::vector<dk_entry> es2;
        int orphans = -1;
        // Cluster 0 stands for the root directory, which has no chain of its own.
        EXPECT_EQ(dk_dir(d, 0, 0, &es2, &orphans), 0);
        // Counts runs, not slots: the run with the wrong checksum has two slots but counts once,
        // and the lone slot and the run at the end make three.
        EXPECT_EQ(orphans, 3);
        std::vector<std::string> names;
        for (const dk_entry &e : es2)
            names.push_back(std::string((const char *)e.name, 11));
        // Directory order is kept, with the label and the deleted file left out because no flag
        // asks for them.
        EXPECT_EQ(names, (std::vector<std::string>{"LONGNA~1TXT", "BADSUM~1TXT", "PLAIN   TXT", "SUB        ",
                                                    "LOOP    TXT"}));
        ASSERT_EQ(es2.size(), 5u);
        EXPECT_TRUE(es2[0].lfn == std::vector<uint16_t>(long_name.begin(), long_name.end()));
        char utf8[128];
        EXPECT_GT(dk_lfn_utf8(es2[0].lfn, utf8, sizeof utf8), 0);
        // The emoji's two UTF-16 units must join into one character of four UTF-8 bytes, not come
        // out as two characters.
        EXPECT_STREQ(utf8, "A long name \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80.txt");
        // A wrong checksum costs the entry its long name only; it is still listed under its short
        // one.
        EXPECT_TRUE(es2[1].lfn.empty());
        EXPECT_TRUE(es2[2].lfn.empty());

        std::vector<dk_entry> all;
        EXPECT_EQ(dk_dir(d, 0, DK_DIR_DELETED | DK_DIR_LABEL, &all, nullptr), 0);
        // The five plain entries, with the label in front and the deleted file at the end.
        ASSERT_EQ(all.size(), 7u);
        EXPECT_EQ(all[0].attr & 0x08, 0x08);
        EXPECT_EQ(all[6].deleted, 1);
        EXPECT_EQ(all[6].name[0], 0xE5);

        /* file data against the maker's own copy */
        Bytes want = file_bytes(fx.path("out/LONGNA~1.TXT"));
        Bytes got(want.size() + 10);
        // Asking for 10 bytes more than the file has is no error: the count returned is the file's
        // size, not the size of the buffer.
        EXPECT_EQ(dk_file_read(d, &es2[0], 0, got.size(), got.data()), (long)want.size());
        got.resize(want.size());
        EXPECT_TRUE(got == want);
        Bytes part(100);
        EXPECT_EQ(dk_file_read(d, &es2[0], 1000, 100, part.data()), 100);
        EXPECT_TRUE(std::equal(part.begin(), part.end(), want.begin() + 1000));
        // A read that starts exactly at the end of the 3000 bytes gives 0, the usual end of file,
        // not -1.
        EXPECT_EQ(dk_file_read(d, &es2[0], 3000, 10, part.data()), 0);

        /* a chain that loops: what lies before the loop reads, past it not */
        Bytes big(4000);
        EXPECT_EQ(dk_file_read(d, &es2[4], 0, big.size(), big.data()), -1);
        EXPECT_EQ(dk_error(d)->code, DK_E_CHAIN);
        EXPECT_EQ(dk_file_read(d, &es2[4], 0, 100, part.data()), 100);
        std::vector<uint16_t> cs;
        // The call fails, but the clusters gathered before the loop are left in the list for the
        // caller.
        EXPECT_EQ(dk_chain(d, es2[4].cluster, es2[4].size, &cs), -1);
        EXPECT_EQ(cs.size(), 3u);

        /* a subdirectory by its chain */
        std::vector<dk_entry> sub;
        EXPECT_EQ(dk_dir(d, es2[3].cluster, 0, &sub, nullptr), 0);
        // Only the two files come back, so no dot entries are among the results.
        ASSERT_EQ(sub.size(), 2u);
        EXPECT_EQ(std::string((const char *)sub[0].name, 11), "INNER   BIN");
        Bytes inner(1500);
        EXPECT_EQ(dk_file_read(d, &sub[0], 0, inner.size(), inner.data()), 1500);
        EXPECT_TRUE(inner == file_bytes(fx.path("out/SUB/INNER.BIN")));
        /* a chain that ends early at a free entry */
        EXPECT_EQ(dk_file_read(d, &sub[1], 0, 2600, std::vector<uint8_t>(2600).data()), -1);
        EXPECT_EQ(dk_error(d)->code, DK_E_CHAIN);
        dk_close(d);
    }

    /* no BPB: the FAT cannot be trusted */
    std::string nob = fx.img("nobpb.img", "-m 3 -n");
    dk_disk *d = open_ok(nob);
    int trust = -1;
    // The call itself succeeds: a missing BPB is a verdict given in TRUST, not an error.
    EXPECT_EQ(dk_fat_trust(d, &trust), 0);
    EXPECT_EQ(trust, FAT_NO_BPB);
    dk_close(d);
}

} // namespace
