// test_codec_encode.cpp -- the encoder: packed sizes, chosen symbols, give-up, the slide, round trips;
// states of their own (sq_new): the same streams, on threads, held messages, planned faults
//
// The symbols the encoder chooses are watched through sq_put_hook; round trips
// run over generated floppy-like tracks of many sizes, each decoded after some
// other stream so that nothing from an earlier call can help.
#include "tests/test_codec_util.h"
#include "host/seam.h"
#include "tests/harness.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

using namespace ct;

namespace {

::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new CodecEnv);

using Bytes = std::vector<uint8_t>;

// Returns the packed length, or -1 when the input does not pack. out keeps its full allocated
// size, so a caller has to take the stream's length from the result and not from out.size().
int encode(const Bytes &in, Bytes &out)
{
    // The 16 spare bytes after the input's length stay 0xEE unless something writes past the
    // destination; RandomDataGivesUpWithTheStreamAsLongAsTheInputRead checks them.
    out.assign(in.size() + 16, 0xEE);
    return sq_encode(in.data(), out.data(), int(in.size()));
}

// Symbols the encoder put in its blocks, as text: literals as characters,
// matches as [length,position].
std::string seen;
// A match symbol c stands for length c - 253, so 256 is the shortest match, 3 bytes, and 509 is
// one of 256 bytes. p is the distance less one and is printed as it comes: [4,5] copies 4 bytes
// from 6 back.
void note(int c, int p)
{
    if (c < 256)
        seen += char(c);
    else
        seen += "[" + std::to_string(c - 253) + "," + std::to_string(p) + "]";
}

// Matches as counts: "L" for the one literal, then runs of equal matches "n*[len,pos]".
std::string runs_of(const std::string &s)
{
    // "x[256,0][256,0][255,0]" becomes "L 2*[256,0] 1*[255,0] ", with a blank after each item,
    // which is why the expected strings end in one. A literal '[' would be read as the start of a
    // match, so this suits only inputs without that byte.
    std::string r;
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '[') {
            r += "L ";
            i++;
            continue;
        }
        size_t e = s.find(']', i) + 1;
        std::string m = s.substr(i, e - i);
        int n = 0;
        // The loop counts at least one, since m was cut from position i itself. At the end of s
        // the compare sees an empty rest, which differs from m, and the loop stops.
        while (s.compare(i, m.size(), m) == 0) {
            n++;
            i += m.size();
        }
        r += std::to_string(n) + "*" + m + " ";
    }
    return r;
}

TEST(Encode, PackedSizes)
{
    Bytes out;
    // Up to 7 bytes do not pack even when all are equal.
    for (int n = 1; n <= 7; n++) {
        EXPECT_EQ(encode(Bytes(size_t(n), 0), out), -1) << n << " zeros";
        EXPECT_EQ(encode(Bytes((const uint8_t *)"abcdefg", (const uint8_t *)"abcdefg" + n), out), -1) << n;
    }
    struct Case {
        size_t zeros;
        int packed;
    } cases[] = {{9, -1}, {10, 9}, {8192, 14}, {18432, 19}};
    for (const Case &c : cases) {
        Bytes in(c.zeros, 0);
        int r = encode(in, out);
        EXPECT_EQ(r, c.packed) << c.zeros << " zeros";
        if (r > 0) {
            // Filled with 0xEE because the input is all zeros: bytes the decoder failed to write
            // would pass unseen in a zeroed buffer.
            Bytes back(in.size(), 0xEE);
            ASSERT_EQ(sq_decode(out.data(), back.data(), uint16_t(in.size()), uint16_t(r)), 0);
            EXPECT_EQ(back, in);
        }
    }
    // An empty input is refused with -1.
    EXPECT_EQ(sq_encode(out.data(), out.data() + 8, 0), -1);
}

TEST(Encode, ChosenSymbols)
{
    struct Case {
        Bytes in;
        const char *symbols; // exact, or with runs counted when it starts with "L"
    } cases[] = {
        // the 3-byte match abc at the second a waits for the longer bcde one position on
        {Bytes((const uint8_t *)"abcXbcdeYabcdeZ", (const uint8_t *)"abcXbcdeYabcdeZ" + 15), "abcXbcdeYa[4,5]Z"},
        // the next position's match is no longer: the first match is taken
        {Bytes((const uint8_t *)"abcXbcdYabcdZ", (const uint8_t *)"abcXbcdYabcdZ" + 13), "abcXbcdY[3,7]dZ"},
        {Bytes(8192, 0), "L 31*[256,0] 1*[255,0] "},
        {Bytes(18432, 0), "L 71*[256,0] 1*[255,0] "},
    };
    // The counts add up to the input: 1 + 31 * 256 + 255 = 8192 and 1 + 71 * 256 + 255 = 18432.
    // The hook is global, so it is set just for the encode call and cleared before the comparison;
    // seen has to be emptied for each case because note only appends.
    for (const Case &c : cases) {
        seen.clear();
        sq_put_hook = note;
        Bytes out;
        encode(c.in, out);
        sq_put_hook = nullptr;
        std::string got = c.symbols[0] == 'L' ? runs_of(seen) : seen;
        EXPECT_EQ(got, c.symbols);
    }
}

TEST(Encode, RandomDataGivesUpWithTheStreamAsLongAsTheInputRead)
{
    std::mt19937 g(11);
    for (size_t n : {size_t(8192), size_t(18432)}) {
        Bytes in(n);
        for (auto &x : in)
            x = uint8_t(g());
        Bytes out;
        EXPECT_EQ(encode(in, out), -1);
        EXPECT_TRUE(sq_default.give_up);
        // The encoder stops once the stream has grown as long as the input read so far. That can
        // happen before the whole input is read, hence the looser check against n below.
        EXPECT_EQ(sq_default.packed_count, sq_default.input_count) << n;
        EXPECT_LE(sq_default.input_count, n);
        for (size_t i = n; i < out.size(); i++)
            ASSERT_EQ(out[i], 0xEE) << "written past the destination";
    }
}

// Offsets of the matches the encoder puts, with their distances.
std::vector<std::pair<size_t, int>> matches;
// Input position of the next symbol. Both this and matches carry over from one encode call to the
// next, so a test resets them before each call.
size_t offset;
void note_match(int c, int p)
{
    // Turns p back into a real distance and records the position before moving on. A literal
    // followed by symbol 509 with p 0 gives the match {1, 1} and leaves offset at 257.
    if (c >= 256) {
        matches.push_back({offset, p + 1});
        offset += size_t(c - 253);
    } else {
        offset++;
    }
}

TEST(Encode, MatchesReachBackAcrossTheSlide)
{
    // Random bytes seldom match by chance, so long matches can come only from the repeated part,
    // at distance 8000. That is within the 8191 which the round trip test takes as the farthest
    // reach.
    std::mt19937 g(3);
    Bytes in(9000);
    for (auto &x : in)
        x = uint8_t(g());
    in.insert(in.end(), in.begin() + 1000, in.begin() + 9000); // 8000 bytes again, 8000 back
    matches.clear();
    offset = 0;
    sq_put_hook = note_match;
    Bytes out;
    int r = encode(in, out);
    sq_put_hook = nullptr;
    ASSERT_GT(r, 0);
    // The limit is 9900 bytes for an input of 17000: the 9000 random bytes stored as literals with
    // a tenth on top, which leaves no room for storing the repeat as literals too.
    EXPECT_LT(r, 9000 * 11 / 10); // the repeat costs next to nothing
    bool crossed = false;
    for (auto [at, dist] : matches)
        if (dist == 8000 && at > 8192 && at < 16384)
            crossed = true;
    EXPECT_TRUE(crossed) << "no match 8000 back after the first slide";
    Bytes back(in.size());
    ASSERT_EQ(sq_decode(out.data(), back.data(), uint16_t(in.size()), uint16_t(r)), 0);
    EXPECT_EQ(back, in);
}

// ---- generated floppy-like tracks ---------------------------------------------------

enum Kind { ASCII, SJIS, CODE, FAT, DIRS, RUNS, RANDOM, KINDS };
// Indexed by Kind, so the order must follow the enum; KINDS is the count and has no name.
const char *const KIND_NAME[KINDS] = {"ascii", "sjis", "code", "fat", "dirs", "runs", "random"};

Bytes track(Kind kind, size_t n, unsigned seed)
{
    std::mt19937 g(seed);
    Bytes b;
    auto add = [&](const char *s) { b.insert(b.end(), s, s + std::strlen(s)); };
    static const char *const words[] = {"the ", "disk ", "volume ", "track ",  "sector ", "of ",
                                        "and ", "a ",    "is ",     "FORMAT ", "COPY ",   "\r\n"};
    static const std::string kanji[] = {ht::cp932(u8"データ"),     ht::cp932(u8"圧縮"),     ht::cp932(u8"のための"),
                                        ht::cp932(u8"メモリー"),   ht::cp932(u8"が"),       ht::cp932(u8"獲得"),
                                        ht::cp932(u8"出来ません"), ht::cp932(u8"ディスク"), ht::cp932(u8"を"),
                                        ht::cp932(u8"入れて"),     ht::cp932(u8"下さい"),   ht::cp932(u8"。\r\n")};
    while (b.size() < n) {
        switch (kind) {
        case ASCII:
            add(words[g() % 12]);
            break;
        case SJIS:
            if (g() % 4)
                add(kanji[g() % 12].c_str());
            else {
                b.push_back(uint8_t(0x88 + g() % 0x18));
                b.push_back(uint8_t(0x40 + g() % 0xBC));
            }
            break;
        case CODE: {
            static const uint8_t ops[][4] = {{0xB4, 0x09, 0xCD, 0x21}, {0x8B, 0x46, 0xFC, 0}, {0x50, 0x53, 0x51, 0x52},
                                             {0xE8, 0, 0, 0},          {0x83, 0xC4, 0x04, 0}, {0x75, 0, 0, 0}};
            int k = int(g() % 6);
            for (int i = 0; i < 4; i++)
                b.push_back(ops[k][i] ? ops[k][i] : uint8_t(g() % 3 ? g() & 0x1F : g()));
            break;
        }
        case FAT: {
            // FAT12 chains: each cluster points to the next, chains end in FFF
            b = {0xF9, 0xFF, 0xFF};
            unsigned cl = 2;
            while (b.size() < n) {
                unsigned a = (g() % 9 == 0) ? 0xFFF : cl + 1;
                unsigned c = (g() % 9 == 0) ? 0xFFF : cl + 2;
                b.push_back(uint8_t(a));
                b.push_back(uint8_t((a >> 8) | (c << 4)));
                b.push_back(uint8_t(c >> 4));
                cl += 2;
                if (cl > 700)
                    while (b.size() < n)
                        b.push_back(0);
            }
            break;
        }
        case DIRS: {
            uint8_t e[32] = {};
            static const char *const names[] = {"COMMAND COM", "AUTOEXECBAT", "CONFIG  SYS",
                                                "HXI     EXE", "README  DOC", "DATA    DAT"};
            std::memcpy(e, names[g() % 6], 11);
            if (g() % 5 == 0)
                e[0] = 0xE5;
            e[11] = 0x20;
            e[22] = uint8_t(g());
            e[23] = uint8_t(g() % 0x60);
            e[24] = 0x21;
            e[25] = 0x1A;
            e[26] = uint8_t(g() % 300);
            e[28] = uint8_t(g());
            e[29] = uint8_t(g() % 16);
            b.insert(b.end(), e, e + 32);
            if (g() % 7 == 0)
                b.resize(b.size() + 512 - b.size() % 512, 0); // rest of the sector unused
            break;
        }
        case RUNS: {
            // the byte drawn before the length: one order whatever the compiler
            uint8_t x = uint8_t(g() % 3 ? 0xF6 : g());
            b.resize(b.size() + 1 + g() % 3000, x);
            break;
        }
        case RANDOM:
        case KINDS:
            b.push_back(uint8_t(g()));
            break;
        }
    }
    b.resize(n);
    return b;
}

std::vector<size_t> sizes()
{
    std::vector<size_t> s;
    for (size_t n = 1; n <= 40; n++)
        s.push_back(n);
    for (size_t n :
         {63,   64,   65,   255,  256,  257,  258,  259,  511,   512,   513,   1024,  3328,  4095,  4096,  4097,
          8190, 8191, 8192, 8193, 8447, 8448, 8449, 9216, 16383, 16384, 16385, 16639, 16640, 16641, 18431, 18432})
        s.push_back(n);
    for (size_t n = 41; n < 18432; n += 1499)
        s.push_back(n);
    return s;
}

TEST(Encode, RoundTripOverGeneratedTracks)
{
    Bytes prev_stream, prev_raw;
    sq_put_hook = note_match;
    for (int k = 0; k < KINDS; k++) {
        for (size_t n : sizes()) {
            Bytes in = track(Kind(k), n, unsigned(n * 7 + size_t(k)));
            matches.clear();
            offset = 0;
            Bytes out;
            int r = encode(in, out);
            ASSERT_EQ(offset, r >= 0 ? n : offset) << "symbols do not cover the track";
            if (n == 18432 && k != RANDOM) {
                EXPECT_GT(r, 0) << KIND_NAME[k] << " does not pack";
            }
            if (r < 0)
                continue;
            ASSERT_LE(r, int(n * 9 / 10)) << KIND_NAME[k] << " " << n;
            for (auto [at, dist] : matches)
                ASSERT_TRUE(dist <= 8191 && size_t(dist) <= at) << KIND_NAME[k] << " " << n << " at " << at;
            if (!prev_stream.empty()) {
                Bytes other(prev_raw.size());
                ASSERT_EQ(
                    sq_decode(prev_stream.data(), other.data(), uint16_t(other.size()), uint16_t(prev_stream.size())),
                    0);
                ASSERT_EQ(other, prev_raw);
            }
            Bytes back(n, 0xEE);
            ASSERT_EQ(sq_decode(out.data(), back.data(), uint16_t(n), uint16_t(r)), 0);
            ASSERT_EQ(back, in) << KIND_NAME[k] << " " << n;
            prev_stream.assign(out.begin(), out.begin() + r);
            prev_raw = in;
        }
    }
    sq_put_hook = nullptr;
}

// The packed streams of a set of generated tracks, by length and check value.  A
// faster match finder or code builder must leave every one of them unchanged.
TEST(Encode, OutputOfGeneratedTracksStaysTheSame)
{
    struct Case {
        Kind kind;
        size_t size;
        int packed;
        uint16_t crc;
    } cases[] = {
        {ASCII, 18432, 3366, 0x8A6C}, {ASCII, 9216, 1783, 0xFE74}, {ASCII, 3328, 744, 0xAB48},
        {ASCII, 700, 225, 0xAF35},    {SJIS, 18432, 5189, 0x38D6}, {SJIS, 9216, 2664, 0x5249},
        {SJIS, 3328, 1098, 0x8959},   {SJIS, 700, 303, 0x2915},    {CODE, 18432, 9289, 0xC658},
        {CODE, 9216, 4756, 0x86C0},   {CODE, 3328, 1789, 0xF938},  {CODE, 700, 434, 0x995E},
        {FAT, 18432, 1049, 0x71D6},   {FAT, 9216, 1027, 0xC01F},   {FAT, 3328, 1008, 0xB354},
        {FAT, 700, -1, 0x0000},       {DIRS, 18432, 2202, 0x2277}, {DIRS, 9216, 1378, 0x4646},
        {DIRS, 3328, 664, 0x1340},    {DIRS, 700, 270, 0xFA43},    {RUNS, 18432, 75, 0xCB4E},
        {RUNS, 9216, 28, 0x9C9C},     {RUNS, 3328, 17, 0x9D69},    {RUNS, 700, 13, 0x04CE},
    };
    for (const Case &c : cases) {
        Bytes in = track(c.kind, c.size, 99), out;
        int r = encode(in, out);
        EXPECT_EQ(r, c.packed) << KIND_NAME[c.kind] << " " << c.size;
        if (r > 0) {
            EXPECT_EQ(crc_calc(out.data(), uint16_t(r)), c.crc) << KIND_NAME[c.kind] << " " << c.size;
        }
    }
}

// Inputs made to reach every shortcut a faster match finder or code builder
// may take: runs of one byte at every length around the match limits, a window
// full of one byte, short periods, every length up to 64, blocks that close
// around the block buffer's limit, sectors partly filled.  Each family folds
// the results and streams of all its inputs into one check value; every stream
// must also unpack to its input.
Bytes run_of(size_t n, uint8_t c) { return Bytes(n, c); }

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const Bytes &p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

// N bytes repeating the P-byte pattern that starts at byte FIRST and steps by 37.
Bytes periodic(size_t n, size_t p, unsigned first)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = uint8_t(first + 37 * (i % p));
    return b;
}

// A sequence over 'a'..'z' in which no three bytes occur twice: every symbol the
// encoder puts for it is a literal (prefixes of it fill the block buffer with
// literals only, so where the block closes is set by the length alone).
Bytes no_repeats(size_t n)
{
    // the de Bruijn sequence of order 3 over 26 letters (Lyndon words in order)
    const int k = 26, order = 3;
    std::vector<int> a(size_t(k * order + 1), 0);
    Bytes b;
    std::function<void(int, int)> gen = [&](int t, int p) {
        if (t > order) {
            if (order % p == 0)
                for (int i = 1; i <= p; i++)
                    b.push_back(uint8_t('a' + a[size_t(i)]));
            return;
        }
        a[size_t(t)] = a[size_t(t - p)];
        gen(t + 1, p);
        for (int j = a[size_t(t - p)] + 1; j < k; j++) {
            a[size_t(t)] = j;
            gen(t + 1, t);
        }
    };
    gen(1, 1);
    b.push_back(b[0]); // the cycle's last two 3-byte strings, unrolled
    b.push_back(b[1]);
    b.resize(n);
    return b;
}

struct Family {
    const char *name;
    uint64_t digest;
    std::function<std::vector<Bytes>()> inputs;
};

std::vector<Bytes> every_short_length()
{
    std::vector<Bytes> v;
    for (size_t n = 0; n <= 64; n++) {
        v.push_back(run_of(n, 0));
        v.push_back(run_of(n, 0xF6));
        v.push_back(periodic(n, 2, 'A'));
        v.push_back(periodic(n, 3, 'a'));
        v.push_back(track(ASCII, n, unsigned(n)));
        v.push_back(track(SJIS, n, unsigned(n)));
        v.push_back(track(RANDOM, n, unsigned(n)));
        v.push_back(periodic(n, 256, 0)); // every byte value in turn
    }
    return v;
}

std::vector<Bytes> runs_around_limits()
{
    std::vector<size_t> lens;
    for (size_t n = 1; n <= 300; n++)
        lens.push_back(n);
    for (size_t n : {505, 510, 511,  512,  513,  514,  515,  520,  766,  767, 768,
                     769, 770, 1023, 1024, 1025, 8190, 8191, 8192, 8193, 8194})
        lens.push_back(n);
    std::vector<Bytes> v;
    for (size_t n : lens) {
        Bytes head = track(ASCII, 37, unsigned(n)), tail = track(ASCII, 29, unsigned(n + 1));
        v.push_back(cat({head, run_of(n, 0), tail}));
        // the same run twice: the second matches the first, then itself
        v.push_back(cat({head, run_of(n, 0xF6), {'x'}, run_of(n, 0xF6), tail}));
        // the run's byte also ends the text before it
        v.push_back(cat({head, {' '}, run_of(n, ' '), tail}));
    }
    return v;
}

std::vector<Bytes> window_of_one_byte()
{
    std::vector<Bytes> v;
    for (size_t n : {8191, 8192, 8193, 8447, 8448, 8449, 8450, 16383, 16384, 16385, 16639, 16640, 16641, 18432}) {
        v.push_back(run_of(n, 0xE5));
        v.push_back(cat({run_of(n, 0), track(ASCII, 100, unsigned(n))}));
        v.push_back(cat({track(ASCII, 5, unsigned(n)), run_of(n - 5, 0)}));
        Bytes sparse = run_of(n, 0);
        for (size_t i = 700; i < n; i += 1000)
            sparse[i] = uint8_t(i / 1000 + 1); // a few other bytes in the zeros
        v.push_back(sparse);
        for (size_t at : {254, 255, 256, 257, 258, 511, 512}) {
            Bytes b = run_of(n, 0xF6);
            b[at] = 0;
            v.push_back(b);
        }
    }
    return v;
}

std::vector<Bytes> short_periods()
{
    std::vector<Bytes> v;
    for (size_t p : {2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 64, 127, 128, 129, 255, 256, 257})
        for (size_t n : {2 * p + 1, size_t(300), size_t(513), size_t(4099), size_t(8449), size_t(18432)}) {
            v.push_back(periodic(n, p, unsigned(p)));
            // the period broken now and then: the runs of matches end early
            Bytes b = periodic(n, p, unsigned(p));
            for (size_t i = 250; i < n; i += 997)
                b[i] ^= 0x55;
            v.push_back(b);
        }
    // two-byte patterns that change to another one: ABAB..AB then ACAC..
    for (size_t n : {254, 255, 256, 257, 258, 511, 512, 513})
        v.push_back(cat({periodic(n, 2, 'A'), periodic(n, 2, 'A' + 2 * 37)}));
    return v;
}

std::vector<Bytes> around_block_limit()
{
    std::vector<Bytes> v;
    // literals only: the block closes before the 14545th symbol
    for (size_t n = 14530; n <= 14560; n++)
        v.push_back(no_repeats(n));
    for (size_t n : {16360, 16384, 17578})
        v.push_back(no_repeats(n));
    // short matches and literals: blocks close after differing mixes
    for (unsigned letters = 4; letters <= 40; letters += 3) {
        std::mt19937 g(letters);
        Bytes b(18432);
        for (auto &x : b)
            x = uint8_t('0' + g() % letters);
        v.push_back(b);
    }
    return v;
}

std::vector<Bytes> partly_filled_sectors()
{
    std::vector<Bytes> v;
    for (uint8_t fill : {uint8_t(0xF6), uint8_t(0xE5), uint8_t(0)}) {
        Bytes b;
        for (size_t s = 0; s < 36; s++) {
            size_t used = s * 37 % 512;
            Bytes data = track(s % 2 ? DIRS : ASCII, used, unsigned(s));
            b.insert(b.end(), data.begin(), data.end());
            b.resize(b.size() + 512 - used, fill);
        }
        v.push_back(b);
    }
    for (unsigned seed = 1; seed <= 8; seed++)
        for (Kind k : {FAT, DIRS, RUNS})
            for (size_t n : {size_t(18432), size_t(9216), size_t(3328)})
                v.push_back(track(k, n, seed * 1000 + unsigned(k)));
    return v;
}

// FNV-1a over the result and the stream of every input.
uint64_t fold(uint64_t h, const uint8_t *p, size_t n)
{
    for (size_t i = 0; i < n; i++)
        h = (h ^ p[i]) * 0x100000001B3u;
    return h;
}

TEST(Encode, OutputOfEdgeInputsStaysTheSame)
{
    const Family families[] = {
        {"every length 0..64", 0x5B35012B700A2B8C, every_short_length},
        {"runs around the match limits", 0x38E111719ED3F387, runs_around_limits},
        {"a window of one byte", 0x438BD19C3CC0451B, window_of_one_byte},
        {"short periods", 0x9F96D2E01D4DBDC4, short_periods},
        {"around the block limit", 0x145C3EAFCEFFA5FC, around_block_limit},
        {"partly filled sectors", 0x579F1FCE921D6258, partly_filled_sectors},
    };
    for (const Family &f : families) {
        uint64_t h = 0xCBF29CE484222325u;
        for (const Bytes &in : f.inputs()) {
            Bytes out;
            int r = encode(in, out);
            uint8_t rb[4] = {uint8_t(r), uint8_t(r >> 8), uint8_t(r >> 16), uint8_t(r >> 24)};
            h = fold(h, rb, 4);
            if (r <= 0)
                continue;
            h = fold(h, out.data(), size_t(r));
            Bytes back(in.size(), 0xEE);
            ASSERT_EQ(sq_decode(out.data(), back.data(), uint16_t(in.size()), uint16_t(r)), 0);
            ASSERT_EQ(back, in) << f.name << ", " << in.size() << " bytes";
        }
        char hex[20];
        std::snprintf(hex, sizeof hex, "%016llX", (unsigned long long)h);
        EXPECT_EQ(h, f.digest) << f.name << ": 0x" << hex;
    }
}

// ---- memory ----------------------------------------------------------------------

TEST(Encode, FailedAllocations)
{
    Bytes in = track(ASCII, 4000, 1), out;
    // sq_encode's own six buffers come first: -1 and no message
    for (int nth = 1; nth <= 9; nth++) {
        setenv("HXI_FAULT", ("malloc:" + std::to_string(nth)).c_str(), 1);
        h_fault_reset();
        StderrCapture cap;
        cap.begin();
        int r = encode(in, out);
        EXPECT_EQ(cap.end(), "") << nth; // the codec prints nothing
        SqSaid said;
        sq_said(nullptr, &said);
        if (nth <= 6) {
            EXPECT_EQ(r, -1) << nth;
            EXPECT_EQ(said.fatal, SQ_SAY_NONE) << nth;
        } else { // the match finder's three arrays
            EXPECT_EQ(r, SQ_FATAL) << nth;
            EXPECT_EQ(said.fatal, SQ_SAY_NOMEM) << nth;
        }
    }
    setenv("HXI_FAULT", "malloc:10", 1);
    h_fault_reset();
    EXPECT_GT(encode(in, out), 0);

    for (int nth = 1; nth <= 7; nth++) {
        sq_exit();
        setenv("HXI_FAULT", ("malloc:" + std::to_string(nth)).c_str(), 1);
        h_fault_reset();
        EXPECT_EQ(sq_init(), -1) << nth;
    }
    unsetenv("HXI_FAULT");
    h_fault_reset();
    sq_exit();
    ASSERT_EQ(sq_init(), 0);
    EXPECT_GT(encode(in, out), 0);
}

// ---- states of their own --------------------------------------------------------

struct Packed {
    // stream is cut to r bytes and is empty when nothing was packed, so equality compares the
    // result and the real output, not the 0xEE filling behind it.
    int r;
    Bytes stream;
    bool operator==(const Packed &) const = default;
};

Packed pack_default(const Bytes &in)
{
    Bytes out;
    int r = encode(in, out);
    return {r, r > 0 ? Bytes(out.begin(), out.begin() + r) : Bytes()};
}

Packed pack_in(SqState *s, const Bytes &in)
{
    Bytes out(in.size() + 16, 0xEE);
    int r = sq_encode_in(s, in.data(), out.data(), int(in.size()));
    return {r, r > 0 ? Bytes(out.begin(), out.begin() + r) : Bytes()};
}

// Tracks of every kind, long and short, packing and not.
std::vector<Bytes> state_tracks()
{
    std::vector<Bytes> v;
    // Seven kinds in five sizes make 35 tracks.
    for (int k = 0; k < KINDS; k++)
        for (size_t n : {size_t(18432), size_t(9216), size_t(3328), size_t(700), size_t(9)})
            v.push_back(track(Kind(k), n, unsigned(n + size_t(k))));
    return v;
}

TEST(States, SameStreamsAsTheDefaultState)
{
    SqState *s = sq_new();
    ASSERT_NE(s, nullptr);
    for (const Bytes &in : state_tracks()) { // one state for all: nothing carries over
        Packed want = pack_default(in), got = pack_in(s, in);
        ASSERT_EQ(got, want) << in.size();
        if (got.r > 0) {
            Bytes back(in.size(), 0xEE);
            ASSERT_EQ(sq_decode_in(s, got.stream.data(), back.data(), uint16_t(in.size()), uint16_t(got.r)), 0);
            ASSERT_EQ(back, in);
        }
    }
    EXPECT_EQ(sq_encode_in(s, nullptr, nullptr, 0), -1);
    sq_free(s);
}

TEST(States, WorkOnThreadsAtOnce)
{
    std::vector<Bytes> tracks = state_tracks();
    // The expected results are made before any thread starts, because pack_default works on the
    // one shared default state.
    std::vector<Packed> want;
    for (const Bytes &in : tracks)
        want.push_back(pack_default(in));
    constexpr int THREADS = 4;
    std::vector<SqState *> states;
    for (int i = 0; i < THREADS; i++) {
        states.push_back(sq_new());
        ASSERT_NE(states.back(), nullptr);
    }
    // All the outer elements exist before the threads start, and each thread appends only to its
    // own, so no lock is needed. i is captured by value because the loop goes on changing it.
    std::vector<std::vector<Packed>> got(THREADS);
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; i++)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 3; round++)
                for (const Bytes &in : tracks)
                    got[size_t(i)].push_back(pack_in(states[size_t(i)], in));
        });
    for (std::thread &t : threads)
        t.join();
    for (int i = 0; i < THREADS; i++) {
        ASSERT_EQ(got[size_t(i)].size(), 3 * tracks.size());
        // The three rounds lie one after another in got, so with 35 tracks entry 36 is track 1 of
        // the second round.
        for (size_t k = 0; k < got[size_t(i)].size(); k++)
            ASSERT_EQ(got[size_t(i)][k], want[k % tracks.size()]) << "thread " << i << " track " << k;
        sq_free(states[size_t(i)]);
    }
}

TEST(States, MessagesAreHeldUntilFlushed)
{
    SqState *s = sq_new();
    ASSERT_NE(s, nullptr);
    // two steps shorten over-long codes (counts 1, 1, 2, ..., 4181)
    std::vector<uint16_t> freq(2 * 19 - 1, 0);
    freq[0] = freq[1] = 1;
    for (int i = 2; i < 19; i++)
        freq[size_t(i)] = uint16_t(freq[size_t(i - 1)] + freq[size_t(i - 2)]);
    std::vector<uint8_t> len(19);
    std::vector<uint16_t> code(19);
    StderrCapture cap;
    cap.begin();
    build_code(*s, 19, freq.data(), len.data(), code.data());
    EXPECT_EQ(cap.end(), "");
    SqSaid said;
    sq_said(s, &said);
    EXPECT_EQ(said.steps_17, 2);
    EXPECT_EQ(said.fatal, SQ_SAY_NONE);

    // a code-length code of one length of 1 fills half the code space
    Bits b;
    b.put(16, 1);
    b.put(5, 1);
    put_len_a(b, 1);
    std::vector<uint8_t> out(16);
    cap.begin();
    EXPECT_EQ(sq_decode_in(s, b.bytes.data(), out.data(), 16, uint16_t(b.bytes.size())), SQ_FATAL);
    EXPECT_EQ(cap.end(), "");
    sq_said(s, &said);
    EXPECT_EQ(said.steps_17, 0);
    EXPECT_EQ(said.fatal, SQ_SAY_BADTABLE);
    sq_said(s, &said); // taken once
    EXPECT_EQ(said.fatal, SQ_SAY_NONE);
    sq_free(s);
}

// What a call ends with: its result and what it held for its caller.
struct Outcome {
    int r;
    int steps_17;
    int fatal;
    bool operator==(const Outcome &) const = default;
};

TEST(States, PlannedFaultsActAsTheDefaultPathDoes)
{
    Bytes in = track(ASCII, 4000, 1), out;
    SqState *s = sq_new();
    ASSERT_NE(s, nullptr);
    for (int nth = 1; nth <= 10; nth++) {
        setenv("HXI_FAULT", ("malloc:" + std::to_string(nth)).c_str(), 1);
        Outcome want{}, got{};
        SqSaid said;
        h_fault_reset();
        want.r = encode(in, out);
        sq_said(nullptr, &said);
        want.steps_17 = said.steps_17;
        want.fatal = said.fatal;

        h_fault_reset();
        sq_faults(s, int(in.size()));
        got.r = pack_in(s, in).r;
        sq_said(s, &said);
        got.steps_17 = said.steps_17;
        got.fatal = said.fatal;
        EXPECT_EQ(got, want) << nth;
        // the allocations counted are the default path's: the next is the tenth
        if (nth == 10) {
            EXPECT_EQ(h_malloc(1), nullptr);
        }
    }
    // without sq_faults a state's call counts nothing and fails nothing
    setenv("HXI_FAULT", "malloc:1", 1);
    h_fault_reset();
    EXPECT_GT(pack_in(s, in).r, 0);
    EXPECT_EQ(h_malloc(1), nullptr);
    unsetenv("HXI_FAULT");
    h_fault_reset();
    sq_free(s);
}

TEST(States, NewStateIsNotCounted)
{
    setenv("HXI_FAULT", "malloc:1", 1);
    h_fault_reset();
    SqState *s = sq_new();
    EXPECT_NE(s, nullptr);
    void *p = h_malloc(1);
    EXPECT_EQ(p, nullptr); // the first counted allocation
    // The variable is removed and the count reset so that the planned fault does not reach later
    // tests.
    unsetenv("HXI_FAULT");
    h_fault_reset();
    sq_free(s);
}

} // namespace
