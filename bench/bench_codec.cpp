// bench_codec.cpp -- speed and memory of the track codec beside zlib (deflate level 6, inflate)
//
// Corpus: floppy-like tracks of 18432, 16384, 9216 and 3328 bytes (text, Shift-JIS
// text, machine code from the hxi binary, FAT and directory sectors, fill runs,
// random).  Every codec and zlib call runs over the same tracks in the same run.
// The digest of the packed streams shows that a change kept the output.
// Then the tracks that `hxi f` packs from three 1.44 MB images made by mkimg (a
// full disk, a half-full one, a full one of random files): each track squeezed to
// its used clusters as imaging does, fill tracks left out; sq_encode and deflate-6
// take turns over them, best of several rounds each.
// Per kind of track too, the two coders take turns, round by round, each keeping
// its best round, so that a change in the machine's load falls on both alike.
// Pinned to one core (taskset -c N) the figures are steadiest; the program says
// when it is not.
//
// `bench_codec --pass CLASS CODER` packs the tracks of one class once (CLASS a
// kind of track, "all" for the corpus, or "disk:full", "disk:half", "disk:random"
// for an image's tracks; CODER "sq" or "deflate") inside one_pass, for
// instruction counts: bench/count.sh runs every class under callgrind, collecting
// one_pass only (a count of passes after CODER repeats it, for a profiler).
// `bench_codec --crc` gives only the figures of the track CRC: each way crc_calc
// can take beside zlib's crc32, over the corpus and over short pieces of it.
// Memory is the growth of what malloc holds (chunk overhead included): after
// sq_init, while sq_encode works (looked at from its symbol hook, when every
// buffer is held), and across sq_decode.
//
// Both coders obtain their memory afresh for every track.  With the allocator's
// default thresholds, whether freed blocks go back to the kernel (and come back
// as new pages, a page fault each) depends on the sizes of the largest blocks
// either coder asked for so far, so the cost would fall on one coder or the other
// by accident; the thresholds are raised here so that neither pays it, as in a
// process that packs track after track.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <malloc.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <random>
#include <string>
#include <vector>
#include <zlib.h>

#include "codec/codec.h"
#include "codec/sqint.h"
#include "disk/disk.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Track {
    std::string name;
    Bytes raw;
    Bytes sq; // packed stream, empty when stored raw
    Bytes zl; // zlib stream
};

Bytes exe_bytes()
{
    const char *p = std::getenv("HXI_BIN");
    std::ifstream f(p && *p ? p : "/proc/self/exe", std::ios::binary);
    Bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (b.size() < 40000) {
        f = std::ifstream("/proc/self/exe", std::ios::binary);
        b.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    return b;
}

Bytes make(const std::string &kind, size_t n, unsigned seed, const Bytes &exe)
{
    std::mt19937 g(seed);
    Bytes b;
    auto add = [&](const char *s) { b.insert(b.end(), s, s + std::strlen(s)); };
    static const char *const words[] = {"the ",   "disk ",   "volume ",  "track ",   "sector ",    "of ",  "and ",
                                        "a ",     "is ",     "copy ",    "file ",    "directory ", "\r\n", "image ",
                                        "drive ", "format ", "restore ", "cluster ", "label ",     "HXI "};
    // the words in CP932
    static const char *const kanji[] = {
        "\x83\x66\x81\x5b\x83\x5e",                 // データ
        "\x88\xb3\x8f\x6b",                         // 圧縮
        "\x82\xcc\x82\xbd\x82\xdf\x82\xcc",         // のための
        "\x83\x81\x83\x82\x83\x8a\x81\x5b",         // メモリー
        "\x82\xaa",                                 // が
        "\x8a\x6c\x93\xbe",                         // 獲得
        "\x8f\x6f\x97\x88\x82\xdc\x82\xb9\x82\xf1", // 出来ません
        "\x83\x66\x83\x42\x83\x58\x83\x4e",         // ディスク
        "\x82\xf0",                                 // を
        "\x93\xfc\x82\xea\x82\xc4",                 // 入れて
        "\x89\xba\x82\xb3\x82\xa2",                 // 下さい
        "\x81\x42\r\n",                             // 。
        "\x83\x74\x83\x40\x83\x43\x83\x8b",         // ファイル
        "\x8f\x91\x82\xab\x8d\x9e\x82\xdd",         // 書き込み
    };
    if (kind == "code") {
        size_t at = (exe.size() / 3 + seed * 7919) % (exe.size() - n);
        return Bytes(exe.begin() + long(at), exe.begin() + long(at + n));
    }
    while (b.size() < n) {
        if (kind == "text")
            add(words[g() % 20]);
        else if (kind == "sjis")
            add(kanji[g() % 14]);
        else if (kind == "fat") {
            // FAT12 sectors: long chains, then unused clusters
            b = {0xF9, 0xFF, 0xFF};
            for (unsigned cl = 2; b.size() < n / 2; cl += 2) {
                unsigned a = g() % 12 ? cl + 1 : 0xFFF, c = g() % 12 ? cl + 2 : 0xFFF;
                b.push_back(uint8_t(a));
                b.push_back(uint8_t(a >> 8 | c << 4));
                b.push_back(uint8_t(c >> 4));
            }
            b.resize(n, 0);
        } else if (kind == "dir") {
            uint8_t e[32] = {};
            static const char *const names[] = {"COMMAND COM", "AUTOEXECBAT", "CONFIG  SYS", "HXI     EXE",
                                                "README  DOC", "MSDOS   SYS", "IO      SYS", "DATA    DAT"};
            std::memcpy(e, names[g() % 8], 11);
            e[11] = 0x20;
            e[22] = uint8_t(g());
            e[23] = uint8_t(g() % 0x60);
            e[24] = 0x21;
            e[25] = 0x1A;
            e[26] = uint8_t(g() % 700);
            e[28] = uint8_t(g());
            e[29] = uint8_t(g() % 16);
            b.insert(b.end(), e, e + 32);
            if (b.size() % 512 > 400)
                b.resize(b.size() + 512 - b.size() % 512, 0);
        } else if (kind == "fill") {
            // the byte drawn before the length: one order whatever the compiler
            uint8_t x = g() % 2 ? 0xF6 : 0xE5;
            b.resize(b.size() + 200 + g() % 4000, x);
            b.push_back(uint8_t(g()));
        } else {
            b.push_back(uint8_t(g()));
        }
    }
    b.resize(n);
    return b;
}

/* bytes held by malloc: the heap arena and blocks mapped on their own */
size_t heap_in_use()
{
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

size_t heap_before_encode, heap_during_encode;
void watch_heap(int, int)
{
    size_t now = heap_in_use() - heap_before_encode;
    if (now > heap_during_encode)
        heap_during_encode = now;
}

// the monotonic clock, in seconds
double now_s()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

/* The tracks `hxi f` would pack from raw 1.44 MB image FILE, or none when it
   cannot be read. */
std::vector<Bytes> image_tracks(const std::string &file)
{
    std::ifstream f(file, std::ios::binary);
    Bytes img((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const int media = 2;
    uint8_t fat[FAT_BUF_SIZE] = {};
    Disk d{media, FD_GEOM[media], 1, 0, 0, fat};
    const size_t tb = d.geometry.track_bytes;
    std::vector<Bytes> tracks;
    if (img.size() != tb * d.geometry.tracks)
        return tracks;
    for (int t = 0; t < d.geometry.tracks; t++) {
        Bytes b(img.begin() + long(t * tb), img.begin() + long((t + 1) * tb));
        b.resize(clu_pack(&d, t, b.data()));
        bool same = true;
        for (size_t i = 1; i < b.size() && same; i++)
            same = b[i] == b[0];
        if (!same)
            tracks.push_back(b);
    }
    return tracks;
}

struct Image {
    const char *name, *args;
};
const Image IMAGES[] = {{"full", "-u 100"}, {"half", "-u 50"}, {"random", "-u 100 -r 100"}};

/* The tracks `hxi f` packs from image IM made by mkimg in folder TOOLS, or none
   when it cannot be made. */
std::vector<Bytes> made_tracks(const char *tools, const Image &im)
{
    char dir[] = "/tmp/hxi-bench-codec-XXXXXX";
    std::vector<Bytes> tracks;
    if (!tools || !mkdtemp(dir))
        return tracks;
    std::string img = std::string(dir) + "/" + im.name + ".img";
    std::string cmd = std::string(tools) + "/mkimg -m 2 -s 1 " + im.args + " " + img + " >/dev/null";
    if (std::system(cmd.c_str()) == 0)
        tracks = image_tracks(img);
    std::remove(img.c_str());
    rmdir(dir);
    return tracks;
}

/* sq_encode beside deflate-6 over the packed tracks of the three images. */
void images(void)
{
    const char *tools = std::getenv("HXI_TOOLDIR");
    if (!tools) {
        std::printf("1.44 MB images: skipped (HXI_TOOLDIR names the folder of mkimg)\n");
        return;
    }
    std::printf("1.44 MB images (tracks as hxi f packs them), best of 9 rounds:\n");
    std::printf("%-7s %6s %9s %9s %12s %12s %7s\n", "image", "tracks", "sq_encode", "deflate-6", "sq_encode",
                "deflate-6", "ratio");
    Bytes buf(20000);
    for (const Image &im : IMAGES) {
        std::vector<Bytes> tracks = made_tracks(tools, im);
        if (tracks.empty()) {
            std::printf("%-7s (mkimg failed)\n", im.name);
            continue;
        }
        size_t bytes = 0, sq = 0, zl = 0;
        for (const Bytes &t : tracks) {
            bytes += t.size();
            int r = sq_encode(t.data(), buf.data(), int(t.size()));
            sq += r >= 0 ? size_t(r) : t.size();
            uLongf zn = uLongf(buf.size());
            compress2(buf.data(), &zn, t.data(), uLong(t.size()), 6);
            zl += zn;
        }
        double best_sq = 1e30, best_zl = 1e30;
        for (int round = 0; round < 9; round++) {
            double a = now_s();
            for (const Bytes &t : tracks)
                sq_encode(t.data(), buf.data(), int(t.size()));
            double b = now_s();
            for (const Bytes &t : tracks) {
                uLongf zn = uLongf(buf.size());
                compress2(buf.data(), &zn, t.data(), uLong(t.size()), 6);
            }
            double c = now_s();
            best_sq = std::min(best_sq, b - a);
            best_zl = std::min(best_zl, c - b);
        }
        double mb = double(bytes) / 1e6;
        std::printf("%-7s %6zu %9zu %9zu %7.1f MB/s %7.1f MB/s %7.2f%s\n", im.name, tracks.size(), sq, zl, mb / best_sq,
                    mb / best_zl, best_zl / best_sq, best_zl / best_sq >= 1.0 ? "" : " (goal >= 1.0)");
    }
    std::printf("\n");
}

/* One pass of CODER (sq_encode or, when ZLIB, deflate-6) over TRACKS; kept out
   of line, so that an instruction count can collect this alone. */
[[gnu::noinline]] void one_pass(const std::vector<const Bytes *> &tracks, bool zlib, Bytes &buf)
{
    for (const Bytes *t : tracks) {
        if (zlib) {
            uLongf zn = uLongf(buf.size());
            compress2(buf.data(), &zn, t->data(), uLong(t->size()), 6);
        } else {
            sq_encode(t->data(), buf.data(), int(t->size()));
        }
    }
}

/* Best time of PASSES passes of each coder over TRACKS, the two taking turns
   ROUNDS times: {sq_encode, deflate-6} in seconds. */
std::pair<double, double> turns(const std::vector<const Bytes *> &tracks, int rounds, int passes)
{
    Bytes buf(20000);
    double best_sq = 1e30, best_zl = 1e30;
    for (int r = 0; r < rounds; r++) {
        double a = now_s();
        for (int i = 0; i < passes; i++)
            one_pass(tracks, false, buf);
        double b = now_s();
        for (int i = 0; i < passes; i++)
            one_pass(tracks, true, buf);
        double c = now_s();
        best_sq = std::min(best_sq, b - a);
        best_zl = std::min(best_zl, c - b);
    }
    return {best_sq, best_zl};
}

/* The track CRC, each way it can take, beside zlib's crc32 over the same bytes:
   over the corpus's tracks, then over pieces of a few lengths cut from them (at
   every alignment), all of them in turns round by round, best of 15 rounds of
   about 20 ms each. */
void crc_figures(const std::vector<Track> &corpus)
{
    struct Entrant {
        const char *name;
        int way; /* -1: zlib */
        double best;
    };
    std::vector<Entrant> entrants = {{"crc32 (zlib)", -1, 0}, {"tables", CRC_TABLES, 0}};
    if (crc_can(CRC_PLANES))
        entrants.push_back({"bit planes", CRC_PLANES, 0});
    std::printf("track CRC, best of 15 rounds in turns (crc_calc takes the %s):\n",
                crc_way() == CRC_PLANES ? "bit planes" : "tables");
    std::printf("%-8s %14s %14s %14s\n", "bytes", entrants[0].name, entrants[1].name,
                entrants.size() > 2 ? entrants[2].name : "");
    volatile unsigned sink = 0;
    for (size_t len : {size_t(0), size_t(128), size_t(512), size_t(3328)}) {
        /* len 0: the whole tracks */
        std::vector<std::pair<const uint8_t *, size_t>> pieces;
        size_t bytes = 0;
        for (const Track &t : corpus)
            for (size_t at = 0; at + len <= t.raw.size(); at += len ? len + 1 : t.raw.size()) {
                pieces.push_back({t.raw.data() + at, len ? len : t.raw.size()});
                bytes += pieces.back().second;
            }
        auto pass = [&](int way) {
            unsigned x = 0;
            for (auto [p, n] : pieces)
                x ^= way < 0 ? unsigned(::crc32(0, p, uInt(n))) : crc_calc_way(CrcWay(way), p, uint16_t(n));
            sink = sink ^ x;
        };
        double a = now_s();
        pass(CRC_TABLES);
        double s = now_s() - a;
        int passes = s > 0 ? int(0.02 / s) + 1 : 100;
        for (Entrant &e : entrants)
            e.best = 1e30;
        for (int r = 0; r < 15; r++)
            for (Entrant &e : entrants) {
                a = now_s();
                for (int i = 0; i < passes; i++)
                    pass(e.way);
                e.best = std::min(e.best, now_s() - a);
            }
        double mb = double(bytes) * passes / 1e6;
        std::printf("%-8s", len ? std::to_string(len).c_str() : "tracks");
        for (const Entrant &e : entrants)
            std::printf(" %9.1f MB/s", mb / e.best);
        if (entrants.size() > 2)
            std::printf("   bit planes %.2f x the tables", entrants[1].best / entrants[2].best);
        std::printf("\n");
    }
    std::printf("\n");
}

/* Passes over TRACKS that take about 20 ms of sq_encode. */
int passes_for(const std::vector<const Bytes *> &tracks)
{
    Bytes buf(20000);
    double a = now_s();
    one_pass(tracks, false, buf);
    double s = now_s() - a;
    return s > 0 ? int(0.02 / s) + 1 : 20;
}

} // namespace

int main(int argc, char **argv)
{
    const bool pass_mode = (argc == 4 || argc == 5) && std::strcmp(argv[1], "--pass") == 0;
    const bool crc_mode = argc == 2 && std::strcmp(argv[1], "--crc") == 0;
    if (argc != 1 && !pass_mode && !crc_mode) {
        std::fprintf(stderr, "usage: bench_codec [--crc | --pass CLASS sq|deflate [PASSES]]\n");
        return 2;
    }
    /* see the head of the file: freed blocks stay in the heap */
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    size_t h0 = heap_in_use();
    if (sq_init() != 0) {
        std::fprintf(stderr, "sq_init failed\n");
        return 1;
    }
    size_t init_bytes = heap_in_use() - h0;

    Bytes exe = exe_bytes();
    std::vector<Track> corpus;
    const char *kinds[] = {"text", "sjis", "code", "fat", "dir", "fill", "random"};
    size_t total = 0;
    unsigned seed = 1;
    for (size_t n : {18432, 16384, 9216, 3328})
        for (const char *k : kinds) {
            Track t;
            t.name = std::string(k) + "/" + std::to_string(n);
            t.raw = make(k, n, seed++, exe);
            total += n;
            corpus.push_back(std::move(t));
        }

    if (pass_mode) {
        std::string cls = argv[2];
        std::vector<Bytes> made;
        std::vector<const Bytes *> tracks;
        for (const Image &im : IMAGES)
            if (cls == std::string("disk:") + im.name)
                made = made_tracks(std::getenv("HXI_TOOLDIR"), im);
        for (const Bytes &b : made)
            tracks.push_back(&b);
        for (const Track &t : corpus)
            if (made.empty() && (cls == "all" || t.name.compare(0, cls.size() + 1, cls + "/") == 0))
                tracks.push_back(&t.raw);
        if (tracks.empty()) {
            std::fprintf(stderr, "bench_codec: no tracks of class %s\n", cls.c_str());
            return 1;
        }
        Bytes buf(20000);
        for (int i = argc == 5 ? std::atoi(argv[4]) : 1; i > 0; i--)
            one_pass(tracks, std::strcmp(argv[3], "deflate") == 0, buf);
        return 0;
    }
    cpu_set_t cpus;
    if (crc_mode) {
        crc_figures(corpus);
        return 0;
    }
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 1)
        std::printf("(not pinned to one core: taskset -c N gives steadier figures)\n\n");

    // one pass for sizes, the digest and memory
    uint32_t digest = 0;
    size_t sq_total = 0, zl_total = 0;
    Bytes buf(20000);
    for (Track &t : corpus) {
        heap_before_encode = heap_in_use();
        sq_put_hook = watch_heap;
        int r = sq_encode(t.raw.data(), buf.data(), int(t.raw.size()));
        sq_put_hook = nullptr;
        if (r >= 0)
            t.sq.assign(buf.begin(), buf.begin() + r);
        /* the code tracks come from whatever binary is at hand: left out, so that
           the digest compares runs on any build (a null buffer would restart it) */
        if (!t.sq.empty() && t.name.compare(0, 5, "code/") != 0)
            digest = uint32_t(::crc32(uLong(digest), t.sq.data(), uInt(t.sq.size())));
        sq_total += r >= 0 ? size_t(r) : t.raw.size();
        uLongf zn = compressBound(uLong(t.raw.size()));
        t.zl.resize(zn);
        compress2(t.zl.data(), &zn, t.raw.data(), uLong(t.raw.size()), 6);
        t.zl.resize(zn);
        zl_total += zn;
    }
    size_t heap_before_decode = heap_in_use(), heap_decode_growth = 0;
    for (Track &t : corpus) {
        if (t.sq.empty())
            continue;
        Bytes back(t.raw.size());
        heap_before_decode = heap_in_use();
        sq_decode(t.sq.data(), back.data(), uint16_t(back.size()), uint16_t(t.sq.size()));
        heap_decode_growth = std::max(heap_decode_growth, heap_in_use() - heap_before_decode);
        if (back != t.raw) {
            std::fprintf(stderr, "%s: round trip differs\n", t.name.c_str());
            return 1;
        }
    }

    std::printf("%-14s %7s %9s %9s\n", "track", "bytes", "sq_encode", "deflate-6");
    for (const Track &t : corpus)
        std::printf("%-14s %7zu %9s %9zu\n", t.name.c_str(), t.raw.size(),
                    t.sq.empty() ? "raw" : std::to_string(t.sq.size()).c_str(), t.zl.size());
    std::printf("%-14s %7zu %9zu %9zu   (stored raw counted at full size)\n", "all", total, sq_total, zl_total);
    std::printf("output digest %08x (all tracks but code)\n\n", unsigned(digest));

    // per kind of track and over the whole corpus: where the encoder spends its
    // time against deflate, the two coders taking turns round by round
    std::printf("%-8s %12s %12s %7s   (best of 15 rounds taken in turns)\n", "kind", "sq_encode", "deflate-6", "ratio");
    double enc = 0, def = 0;
    for (int ki = 0; ki <= int(std::size(kinds)); ki++) {
        const bool all = ki == int(std::size(kinds));
        const std::string k = all ? "all" : kinds[ki];
        std::vector<const Bytes *> tracks;
        size_t bytes = 0;
        for (const Track &t : corpus)
            if (all || t.name.compare(0, k.size() + 1, k + "/") == 0) {
                tracks.push_back(&t.raw);
                bytes += t.raw.size();
            }
        int passes = passes_for(tracks);
        auto [te, tz] = turns(tracks, 15, passes);
        double mb = double(bytes) * passes / 1e6;
        std::printf("%-8s %7.1f MB/s %7.1f MB/s %7.2f%s\n", k.c_str(), mb / te, mb / tz, tz / te,
                    all || tz / te >= 0.9 ? "" : " (goal >= 0.9)");
        enc = mb / te;
        def = mb / tz;
    }
    std::printf("\n");

    // unpacking: the tracks that pack, through each decoder in turn
    int rounds = 1;
    {
        double a = now_s();
        for (const Track &t : corpus)
            if (!t.sq.empty())
                sq_decode(t.sq.data(), buf.data(), uint16_t(t.raw.size()), uint16_t(t.sq.size()));
        double s = now_s() - a;
        rounds = s > 0 ? int(0.3 / s) + 1 : 100;
    }
    size_t dec_bytes = 0, inf_bytes = 0;
    double a = now_s();
    for (int i = 0; i < rounds; i++)
        for (const Track &t : corpus)
            if (!t.sq.empty()) {
                sq_decode(t.sq.data(), buf.data(), uint16_t(t.raw.size()), uint16_t(t.sq.size()));
                dec_bytes += t.raw.size();
            }
    double t_dec = now_s() - a;
    a = now_s();
    for (int i = 0; i < rounds; i++)
        for (const Track &t : corpus)
            if (!t.sq.empty()) { // the same tracks as sq_decode
                uLongf zn = uLongf(buf.size());
                uncompress(buf.data(), &zn, t.zl.data(), uLong(t.zl.size()));
                inf_bytes += t.raw.size();
            }
    double t_inf = now_s() - a;

    double dec = double(dec_bytes) / 1e6 / t_dec, inf = double(inf_bytes) / 1e6 / t_inf;
    std::printf("sq_encode %8.1f MB/s   deflate-6 %8.1f MB/s   ratio %.2f (goal >= 1.0)\n", enc, def, enc / def);
    std::printf("sq_decode %8.1f MB/s   inflate   %8.1f MB/s   ratio %.2f (goal >= 0.5)\n", dec, inf, dec / inf);
    std::printf("memory: sq_init keeps %zu bytes; sq_encode holds %zu more while it works; sq_decode %zu\n\n",
                init_bytes, heap_during_encode, heap_decode_growth);
    crc_figures(corpus);
    images();
    return 0;
}
