// test_trust.cpp -- whole-program: disks whose FAT cannot tell the used clusters (another
// tool's layout, a damaged first FAT, a game disk without a BPB) through f, r, t and v
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "tests/harness.h"
#include "tests/test_vol_util.h"

namespace {

constexpr size_t SEC = 512, FAT_BYTES = 9 * SEC; // a 1.44 MB disk's FAT

// The tools of another system, when installed (CI installs them: tools/deps.sh).
bool have_mtools() { return ht::sh("command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null") == 0; }

// Bytes of pseudo-random data, the same for every run.
std::string noise(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (char &c : s) {
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 16);
    }
    return s;
}

struct Disk {
    const char *what;
    std::string medium;                 // the image maker's -m of the blank target
    std::string (*make)(ht::Workdir &); // the source image's path
    std::string reason;                 // empty: imaged by its used clusters
};

// The kinds of disk: each image made in the fixture's directory.
std::string zeroed_fat(ht::Workdir &w)
{
    std::string img = w.img("src.img", "-m 2 -s 3 -u 60");
    std::string b = ht::read_file(img);
    std::memset(&b[SEC], 0, FAT_BYTES); // the second FAT intact
    ht::write_file(img, b);
    return img;
}

std::string game_disk(ht::Workdir &w)
{
    // a PC-98 2HD disk of a loader and raw data: no BPB, no FAT, known by its size
    std::string img = w.path("src.img");
    ht::write_file(img, noise(77 * 16 * 1024, 7));
    return img;
}

std::string sound_disk(ht::Workdir &w) { return w.img("src.img", "-m 2 -s 3 -u 60"); }

// mkfs.fat with a layout of its own that DOS still counts as 2848 clusters:
// ten reserved sectors and one FAT, so the FAT is not where the medium's row has it
std::string other_layout(ht::Workdir &w)
{
    std::string img = w.path("src.img");
    ht::write_file(w.path("a.txt"), noise(40000, 3));
    EXPECT_EQ(ht::sh("cd '" + w.dir +
                     "' && mkfs.fat -C -F 12 -R 10 -f 1 -r 224 -s 1 -S 512 src.img 1440 >/dev/null &&"
                     " mcopy -i src.img a.txt ::A.TXT"),
              0);
    return img;
}

// mkfs.fat's own 1.44 MB layout, the medium's row, with files put on by mtools
std::string mtools_disk(ht::Workdir &w)
{
    std::string img = w.path("src.img");
    ht::write_file(w.path("a.txt"), noise(30000, 4));
    ht::write_file(w.path("b.txt"), std::string(5000, 'b'));
    EXPECT_EQ(ht::sh("cd '" + w.dir +
                     "' && mkfs.fat -C -F 12 src.img 1440 >/dev/null && mmd -i src.img ::SUB &&"
                     " mcopy -i src.img a.txt ::A.TXT && mcopy -i src.img b.txt ::SUB/B.TXT"),
              0);
    return img;
}

// f, then r onto a blank disk of the medium: a disk whose FAT cannot be trusted
// is kept whole, with the reason on one line, and comes back byte for byte; one
// whose FAT can is imaged by its used clusters as always.
TEST(UntrustedFat, ImagedWholeAndRestoredByteForByte)
{
    const Disk disks[] = {
        {"first FAT zeroed", "-m 2 -b", zeroed_fat, ht::cp932(u8"FAT の内容が一致しません")},
        {"game disk without a BPB", "-m 0 -b", game_disk, ht::cp932(u8"BPB がありません")},
        {"mkfs.fat, another layout", "-m 2 -b", other_layout, ht::cp932(u8"BPB がメディアと合いません")},
        {"the image maker's disk", "-m 2 -b", sound_disk, ""},
        {"mkfs.fat and mtools", "-m 2 -b", mtools_disk, ""},
    };
    for (const Disk &d : disks) {
        SCOPED_TRACE(d.what);
        if ((d.make == other_layout || d.make == mtools_disk) && !have_mtools()) {
            ADD_FAILURE() << "mkfs.fat and mtools are not installed (tools/deps.sh installs them)";
            continue;
        }
        ht::Workdir w;
        std::string src = d.make(w);
        std::string blank = w.img("blank.img", d.medium);
        ht::Result r = w.hxi({"f", "a:" + src, "VOL"});
        EXPECT_EQ(r.status, 0) << r.err;
        std::string line =
            d.reason.empty() ? "" : ht::cp932(u8"FAT が信頼できないため全トラックを保存します (") + d.reason + ")\n";
        EXPECT_EQ(r.out.find(ht::cp932(u8"FAT が信頼できない")) != std::string::npos, !d.reason.empty()) << r.out;
        if (!d.reason.empty()) {
            EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
        }
        vt::Vol v = vt::load(w.path("VOL.HXI"));
        EXPECT_EQ(v.h.cluster_map, d.reason.empty() ? 1 : 0);
        for (const char *cmd : {"t", "v"}) {
            std::vector<std::string> a = {cmd};
            if (*cmd == 'v')
                a.push_back("a:" + src);
            a.push_back("VOL");
            r = w.hxi(a);
            EXPECT_EQ(r.status, 0) << cmd << r.err;
        }
        r = w.hxi({"r", "a:" + blank, "VOL"});
        EXPECT_EQ(r.status, 0) << r.err;
        if (!d.reason.empty())
            EXPECT_TRUE(ht::read_file(blank) == ht::read_file(src)) << "the disk back byte for byte";
        else
            EXPECT_EQ(ht::same_disk(src, blank), 0);
    }
}

// A used-clusters volume made before the FAT was judged, of a disk whose two
// FATs differ: t and v say so and end with exit code 2; r writes every track.
TEST(UntrustedFat, OldUsedClustersVolume)
{
    ht::Workdir w;
    std::string blank = w.img("blank.img", "-m 2 -b");
    ASSERT_EQ(w.hxi({"f", "a:" + blank, "OLD", "-p"}).status, 0); // track 0 stored raw
    vt::Vol v = vt::load(w.path("OLD.HXI"));
    ASSERT_EQ(v.h.cluster_map, 1);
    ASSERT_EQ(v.t.t[0].kind, TRK_RAW);
    // the second FAT says a cluster of track 1 is used, the first (the map's) that it is free
    sq_init(); // the CRC table
    size_t rec = VOL_DATA_OFFSET;
    v.bytes[rec + SEC + FAT_BYTES + 60] = '\x12';
    v.t.t[0].raw_crc = crc_calc(reinterpret_cast<const uint8_t *>(v.bytes.data() + rec), v.t.t[0].raw_len);
    vt::save(w.path("OLD.HXI"), v);

    const std::string said = ht::cp932(
        u8"FAT が信頼できないため使用クラスタだけのボリュームにはないトラックがあります (FAT の内容が一致しません)\n");
    ht::Result r = w.hxi({"t", "OLD"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, said);
    r = w.hxi({"v", "a:" + blank, "OLD"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, said);

    // onto a disk full of files: nothing is skipped as empty, so nothing of them stays
    std::string target = w.img("full.img", "-m 2 -s 5 -u 100");
    r = w.hxi({"r", "a:" + target, "OLD"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("No Data"), std::string::npos);
    std::string t = ht::read_file(target);
    EXPECT_EQ(t.substr(36 * SEC), std::string(t.size() - 36 * SEC, '\xF6'));
}

} // namespace
