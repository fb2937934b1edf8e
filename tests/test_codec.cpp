// test_codec.cpp -- the track CRC and the decoder: example streams, long codes, damaged streams
//
// Decoder streams are the known small examples or are assembled bit by bit by
// test_codec_util.h; the expected bytes come from expanding the same symbols.
#include "tests/test_codec_util.h"

#include <cstring>
#include <random>

using namespace ct;

namespace {

::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new CodecEnv);

// ---- CRC ----------------------------------------------------------------------

TEST(Crc, CheckValues)
{
    struct Case {
        std::vector<uint8_t> in;
        uint16_t crc;
    } cases[] = {
        {{}, 0x0000},
        {{0x61, 0x62, 0x63}, 0x68C7},
        {{0x01, 0x00}, 0x6F01},              // CRC-16/ARC would give 0x9001: the shift brings in ones
        {{0xFF}, 0x4040},                    // one byte: same as the plain table value
        {std::vector<uint8_t>(18432, 0), 0}, // zeros never leave 0
    };
    for (const Case &c : cases)
        EXPECT_EQ(crc_calc(c.in.data(), uint16_t(c.in.size())), c.crc) << c.in.size() << " bytes";
}

// The running value taken one bit at a time, as the check value is defined.
uint16_t crc_bitwise(const uint8_t *p, size_t n)
{
    unsigned r = 0;
    for (size_t i = 0; i < n; i++) {
        unsigned t = (r ^ p[i]) & 0xFF;
        for (int k = 0; k < 8; k++)
            t = (t & 1) ? (t >> 1) ^ 0xA001u : t >> 1;
        unsigned shifted = (r >> 8) | ((r & 0x8000u) ? 0xFF00u : 0u);
        r = (t ^ shifted) & 0xFFFF;
    }
    return uint16_t(r);
}

// Long inputs are taken several bytes at a time: every length around that
// grouping, at every alignment, on random bytes and on bytes with bit 15 set
// often (runs of 0xFF keep the value's top bit set).
TEST(Crc, SameAsBitwiseOnAnyLengthAndAlignment)
{
    std::mt19937 g(7);
    std::vector<uint8_t> buf(20000 + 16);
    for (int fill = 0; fill < 2; fill++) {
        for (uint8_t &b : buf)
            b = fill == 0 ? uint8_t(g()) : (g() % 4 ? 0xFF : uint8_t(g()));
        for (size_t off = 0; off < 8; off++) {
            for (size_t n = 0; n <= 40; n++)
                ASSERT_EQ(crc_calc(buf.data() + off, uint16_t(n)), crc_bitwise(buf.data() + off, n))
                    << "fill " << fill << " offset " << off << " length " << n;
            for (size_t n : {511, 512, 513, 3328, 9215, 18432, 20000})
                ASSERT_EQ(crc_calc(buf.data() + off, uint16_t(n)), crc_bitwise(buf.data() + off, n))
                    << "fill " << fill << " offset " << off << " length " << n;
        }
    }
}

// Each way of taking long inputs against the bitwise value: random lengths up to
// the largest count, every length around the bit planes' threshold and blocks,
// alignments across a vector load, random bytes, runs of 0xFF and all ones.
TEST(Crc, EveryWayAgreesWithBitwise)
{
    std::mt19937 g(25);
    std::vector<uint8_t> buf(65535 + 32);
    std::vector<size_t> lengths = {65535, 18432, 1023, 1024, 1025};
    for (size_t n = 0; n <= 600; n++) // several blocks of 128 and every part of one
        lengths.push_back(n);
    for (int i = 0; i < 40; i++)
        lengths.push_back(g() % 65536);
    for (CrcWay w : {CRC_TABLES, CRC_PLANES}) {
        if (!crc_can(w))
            continue;
        for (int fill = 0; fill < 3; fill++) {
            for (uint8_t &b : buf)
                b = fill == 0 ? uint8_t(g()) : fill == 1 ? (g() % 4 ? 0xFF : uint8_t(g())) : 0xFF;
            for (size_t n : lengths) {
                size_t off = g() % 32;
                ASSERT_EQ(crc_calc_way(w, buf.data() + off, uint16_t(n)), crc_bitwise(buf.data() + off, n))
                    << "way " << w << " fill " << fill << " offset " << off << " length " << n;
            }
        }
    }
}

// HXI_CRC=portable keeps crc_calc on the tables; without it the bit planes are
// taken wherever the processor has them.
TEST(Crc, PortableSettingChoosesTheTables)
{
    setenv("HXI_CRC", "portable", 1);
    crc_init();
    EXPECT_EQ(crc_way(), CRC_TABLES);
    unsetenv("HXI_CRC");
    crc_init();
    EXPECT_EQ(crc_way(), crc_can(CRC_PLANES) ? CRC_PLANES : CRC_TABLES);
}

// ---- decoder: the small example streams -----------------------------------------

TEST(Decode, ExampleStreams)
{
    const std::vector<uint8_t> one = {0x00, 0x01, 0x00, 0x00, 0x04, 0x10, 0x00};
    const std::vector<uint8_t> three = {0x00, 0x03, 0x00, 0x00, 0x04, 0x10, 0x00};
    struct Case {
        std::vector<uint8_t> stream;
        uint16_t raw, packed;
        std::vector<uint8_t> out;
    } cases[] = {
        {one, 1, 7, {0x41}},
        {three, 3, 7, {0x41, 0x41, 0x41}},
        {three, 3, 5, {0x40, 0x40, 0x40}}, // cut: the symbol's low bit reads as 0
        {three, 2, 7, {0x41, 0x41}},       // stops inside the block
        {three, 0, 7, {}},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> out(c.raw + 8, 0xEE);
        std::vector<uint8_t> src(c.stream.begin(), c.stream.begin() + c.packed); // nothing readable past packed
        EXPECT_EQ(sq_decode(src.data(), out.data(), c.raw, c.packed), 0);
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + c.raw), c.out) << c.raw << "/" << c.packed;
        for (size_t i = c.raw; i < out.size(); i++)
            ASSERT_EQ(out[i], 0xEE) << "written past raw_length";
    }
}

// Lengths for a literal/length code: the given symbols with the given lengths.
std::vector<int> ll_of(std::initializer_list<std::pair<int, int>> s)
{
    std::vector<int> l(510, 0);
    for (auto [sym, len] : s)
        l[size_t(sym)] = len;
    return l;
}

// All 256 literals and every match length: 255 literals of 8 bits, literal 255
// and one match symbol of 9 bits (a complete code).
std::vector<int> ll_bytes_and(int match_len)
{
    std::vector<int> l(510, 0);
    for (int i = 0; i < 255; i++)
        l[size_t(i)] = 8;
    l[255] = 9;
    l[size_t(match_len + 253)] = 9;
    return l;
}

std::vector<int> pos_all()
{
    // 2 codes of 3 bits and 12 of 4 bits: every position symbol has a code
    std::vector<int> p(14, 4);
    p[0] = p[1] = 3;
    return p;
}

struct BlockCase {
    const char *name;
    std::vector<int> ll, pl;
    int pos_single;
    std::vector<Sym> syms;
};

void check_block(const BlockCase &c, size_t cut = 0)
{
    Bits b;
    put_block(b, c.ll, c.pl, c.pos_single, c.syms);
    std::vector<uint8_t> want;
    expand(want, c.syms);
    size_t packed = b.bytes.size() - cut;
    std::vector<uint8_t> src(b.bytes.begin(), b.bytes.begin() + long(packed));
    std::vector<uint8_t> out(want.size());
    ASSERT_EQ(sq_decode(src.data(), out.data(), uint16_t(want.size()), uint16_t(packed)), 0) << c.name;
    EXPECT_EQ(out, want) << c.name;
}

TEST(Decode, MatchesAndLongCodes)
{
    std::vector<Sym> across; // a 200-byte match starting 100 bytes before the end of the first piece
    for (int i = 0; i < 8092; i++)
        across.push_back(lit((i * 7 + i / 13) & 0xFF));
    across.push_back(match(200, 4999));
    across.push_back(lit(0x5A));

    std::vector<Sym> far; // distance 8192, the farthest the stream can say, after a piece
    for (int i = 0; i < 8300; i++)
        far.push_back(lit((i * 31 + 3) & 0xFF));
    far.push_back(match(100, 8191));

    // literal/length lengths 1, 2, ..., 15, 16, 16 (a complete code) and the
    // position lengths 1, 2, ..., 12, 13, 13: codes past the 12 and 8 direct bits
    std::vector<int> deep_ll(510, 0);
    for (int i = 0; i < 15; i++)
        deep_ll[size_t('a' + i)] = i + 1;
    deep_ll[size_t('a' + 15)] = 16; // 'p'
    deep_ll[256 + 5] = 16;          // match length 8
    std::vector<int> deep_pl(14);
    for (int i = 0; i < 13; i++)
        deep_pl[size_t(i)] = i + 1;
    deep_pl[13] = 13;
    std::vector<Sym> deep;
    for (int i = 0; i < 16; i++)
        deep.push_back(lit('a' + i));
    for (int k = 0; k < 14; k++) // every position symbol once, distance grows with k
        for (int i = 0; i < 300; i++)
            deep.push_back(lit('a' + (i + k) % 16));
    for (int k = 0; k < 14; k++)
        deep.push_back(match(8, k == 0 ? 0 : (1 << (k - 1)) + (k > 1 ? 1 : 0)));
    deep.push_back(lit('p'));

    const BlockCase cases[] = {
        {"256 at distance 1", ll_of({{'x', 1}, {509, 1}}), {}, 0, {lit('x'), match(256, 0)}},
        {"overlapping match repeats",
         ll_of({{'a', 2}, {'b', 2}, {256 + 2, 1}}),
         {},
         1,
         {lit('a'), lit('b'), match(5, 1)}},
        {"match across a piece", ll_bytes_and(200), pos_all(), 0, across},
        {"distance 8192 across a piece", ll_bytes_and(100), pos_all(), 0, far},
        {"codes over 12 and over 8 bits", deep_ll, deep_pl, 0, deep},
    };
    for (const BlockCase &c : cases)
        check_block(c);
}

TEST(Decode, SeveralBlocksAndCutStream)
{
    Bits b;
    std::vector<Sym> s1 = {lit('A'), lit('B'), match(3, 1)};
    std::vector<Sym> s2 = {lit('C'), match(10, 0), lit('A')};
    put_block(b, ll_of({{'A', 2}, {'B', 2}, {256, 1}}), {}, 1, s1);
    put_block(b, ll_of({{'A', 2}, {'C', 2}, {263, 1}}), {}, 0, s2);
    std::vector<uint8_t> want;
    expand(want, s1);
    expand(want, s2);
    std::vector<uint8_t> out(want.size());
    ASSERT_EQ(sq_decode(b.bytes.data(), out.data(), uint16_t(out.size()), uint16_t(b.bytes.size())), 0);
    EXPECT_EQ(out, want);

    // The same stream cut to any length: zeros come in, exactly raw_length bytes come out.
    for (size_t cut = 0; cut <= b.bytes.size(); cut++) {
        std::vector<uint8_t> src(b.bytes.begin(), b.bytes.begin() + long(cut));
        std::vector<uint8_t> o(want.size());
        // a header cut short can be an incomplete code (SQ_FATAL)
        EXPECT_GE(sq_decode(src.data(), o.data(), uint16_t(o.size()), uint16_t(cut)), SQ_FATAL);
        SqSaid said;
        sq_said(nullptr, &said);
    }
}

TEST(Decode, IndependentOfEarlierCalls)
{
    Bits b;
    std::vector<Sym> syms = {lit('q'), match(40, 0)};
    put_block(b, ll_of({{'q', 1}, {40 + 253, 1}}), {}, 0, syms);
    std::vector<uint8_t> first(41), again(41), other(257);
    ASSERT_EQ(sq_decode(b.bytes.data(), first.data(), 41, uint16_t(b.bytes.size())), 0);
    Bits o;
    put_block(o, ll_of({{'x', 1}, {509, 1}}), {}, 0, {lit('x'), match(256, 0)});
    ASSERT_EQ(sq_decode(o.bytes.data(), other.data(), 257, uint16_t(o.bytes.size())), 0);
    ASSERT_EQ(sq_decode(b.bytes.data(), again.data(), 41, uint16_t(b.bytes.size())), 0);
    EXPECT_EQ(first, again);
}

// ---- decoder: damaged streams ------------------------------------------------------

// A header starting with the code-length list.
Bits header(unsigned count = 1)
{
    Bits b;
    b.put(16, count);
    return b;
}

// A valid code-length list with every symbol (see test_clen_lengths).
void put_clen_list(Bits &b)
{
    b.put(5, 19);
    auto cl = test_clen_lengths();
    for (int i = 0; i < 19; i++) {
        put_len_a(b, cl[i]);
        if (i == 2)
            b.put(2, 0);
    }
}

TEST(Decode, StreamsBreakingALimitGiveANegativeResult)
{
    auto cc = canonical(test_clen_lengths());
    struct Case {
        const char *name;
        Bits b;
    };
    std::vector<Case> cases;
    {
        Bits b = header();
        b.put(5, 20); // 20 code-length lengths of 19
        cases.push_back({"code-length count past 19", b});
    }
    {
        Bits b = header();
        b.put(5, 0);
        b.put(5, 19); // single code-length symbol 19
        cases.push_back({"single code-length symbol out of range", b});
    }
    {
        Bits b = header();
        b.put(5, 1);
        put_len_a(b, 17);
        cases.push_back({"code length 17", b});
    }
    {
        Bits b = header();
        b.put(5, 1);
        b.put(3, 7);
        for (int i = 0; i < 40; i++)
            b.put(1, 1); // a unary tail with no end
        cases.push_back({"unending unary length", b});
    }
    {
        Bits b = header();
        put_clen_list(b);
        b.put(9, 511);
        cases.push_back({"literal/length count past 510", b});
    }
    {
        Bits b = header();
        b.put(5, 0);
        b.put(5, 0);
        b.put(9, 0);
        b.put(9, 510);
        cases.push_back({"single literal/length symbol out of range", b});
    }
    {
        Bits b = header();
        put_clen_list(b);
        b.put(9, 510);
        b.put_code(cc[3]); // one length 1
        b.put_code(cc[2]); // then 20 + 490 = 510 zeros: one past the end
        b.put(9, 490);
        cases.push_back({"zero run past 510", b});
    }
    {
        Bits b = header();
        put_clen_list(b);
        b.put(9, 20);
        b.put_code(cc[1]);
        b.put(4, 15); // 18 zeros
        b.put_code(cc[3]);
        b.put_code(cc[3]); // two lengths of 1: complete
        b.put(4, 15);      // 15 position lengths of 14
        cases.push_back({"position count past 14", b});
    }
    {
        Bits b = header();
        put_clen_list(b);
        b.put(9, 2);
        b.put_code(cc[3]);
        b.put_code(cc[3]);
        b.put(4, 0);
        b.put(4, 14); // single position symbol 14
        cases.push_back({"single position symbol out of range", b});
    }
    for (Case &c : cases) {
        std::vector<uint8_t> out(64, 0xEE);
        int rc = sq_decode(c.b.bytes.data(), out.data(), 16, uint16_t(c.b.bytes.size()));
        EXPECT_LT(rc, 0) << c.name;
        EXPECT_NE(rc, SQ_FATAL) << c.name;
        for (size_t i = 16; i < out.size(); i++)
            ASSERT_EQ(out[i], 0xEE) << c.name;
    }
}

TEST(Decode, IncompleteCodeIsBadTable)
{
    struct Case {
        const char *name;
        Bits b;
    };
    std::vector<Case> cases;
    {
        Bits b = header();
        b.put(5, 1);
        put_len_a(b, 1); // half the code space
        cases.push_back({"n = 1, one length of 1", b});
    }
    {
        Bits b = header();
        b.put(5, 3);
        for (int i = 0; i < 3; i++)
            put_len_a(b, 0);
        b.put(2, 0);
        cases.push_back({"all lengths 0", b});
    }
    {
        Bits b = header();
        b.put(5, 3);
        for (int i = 0; i < 3; i++)
            put_len_a(b, 1); // over-full
        b.put(2, 0);
        cases.push_back({"three codes of 1 bit", b});
    }
    {
        Bits b = header();
        put_clen_list(b);
        b.put(9, 3);
        auto cc = canonical(test_clen_lengths());
        b.put_code(cc[3]);
        b.put_code(cc[4]); // lengths 1 and 2: a quarter missing
        b.put_code(cc[0]);
        cases.push_back({"literal/length code incomplete", b});
    }
    for (Case &c : cases) {
        std::vector<uint8_t> out(16);
        StderrCapture cap;
        cap.begin();
        int r = sq_decode(c.b.bytes.data(), out.data(), 16, uint16_t(c.b.bytes.size()));
        EXPECT_EQ(cap.end(), "") << c.name; // the codec prints nothing
        SqSaid said;
        sq_said(nullptr, &said);
        EXPECT_EQ(r, SQ_FATAL) << c.name;
        EXPECT_EQ(said.fatal, SQ_SAY_BADTABLE) << c.name;
    }
}

TEST(Decode, RandomBytesStayInsideTheBuffers)
{
    // Garbage either decodes to something, breaks a limit, or is a bad table;
    // under the sanitizers any access outside the buffers fails the test.
    std::mt19937 g(7);
    for (int round = 0; round < 300; round++) {
        std::vector<uint8_t> src(size_t(g() % 64));
        for (auto &x : src)
            x = uint8_t(g());
        uint16_t raw = uint16_t(g() % 20000);
        constexpr size_t GUARD = 32; // bytes behind the output that must stay as they are
        std::vector<uint8_t> out(raw + GUARD, 0x5A);
        int r = sq_decode(src.data(), out.data(), raw, uint16_t(src.size()));
        SqSaid said;
        sq_said(nullptr, &said);
        // decoded, a limit of the format broken, or an incomplete code held
        EXPECT_LE(r, 0) << round;
        EXPECT_EQ(said.fatal, r == SQ_FATAL ? SQ_SAY_BADTABLE : SQ_SAY_NONE) << round;
        EXPECT_EQ(std::vector<uint8_t>(out.end() - GUARD, out.end()), std::vector<uint8_t>(GUARD, 0x5A)) << round;
    }
}

} // namespace
