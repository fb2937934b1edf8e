// test_codec_coder.cpp -- the block coder: code building, its tie rules and length limit, block layouts
//
// write_block is driven directly on a block buffer filled here (the test view of
// codec/sqint.h); its output is read back field by field by a small header
// reader so that each layout rule is checked where it shows.
#include "tests/test_codec_util.h"

#include <cstring>

using namespace ct;

namespace {

::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new CodecEnv);

// ---- build_code ------------------------------------------------------------------

struct Built {
    int root;
    std::vector<int> lengths;
    std::vector<unsigned> codes;
    std::string err; // the "17" steps held, as the program says them
};

Built build(const std::vector<unsigned> &counts)
{
    int n = int(counts.size());
    std::vector<uint16_t> freq(size_t(2 * n - 1), 0);
    for (int i = 0; i < n; i++)
        freq[size_t(i)] = uint16_t(counts[size_t(i)]);
    std::vector<uint8_t> len(static_cast<size_t>(n));
    std::vector<uint16_t> code(static_cast<size_t>(n));
    StderrCapture cap;
    cap.begin();
    Built b;
    b.root = build_code(sq_default, n, freq.data(), len.data(), code.data());
    EXPECT_EQ(cap.end(), ""); // the codec prints nothing: its steps are held
    SqSaid said;
    sq_said(&sq_default, &said);
    for (int k = 0; k < said.steps_17; k++)
        b.err += "17"; // as the program says them
    EXPECT_EQ(said.fatal, SQ_SAY_NONE);
    for (int i = 0; i < n; i++) {
        b.lengths.push_back(len[size_t(i)]);
        b.codes.push_back(code[size_t(i)]);
    }
    return b;
}

std::vector<unsigned> fibonacci(int n)
{
    std::vector<unsigned> f = {1, 1};
    while (int(f.size()) < n)
        f.push_back(f[f.size() - 1] + f[f.size() - 2]);
    return f;
}

// Sum of 2^(16-L) over the lengths: 65536 for a complete code.
unsigned kraft(const std::vector<int> &l)
{
    unsigned s = 0;
    for (int x : l)
        if (x)
            s += 1u << (16 - x);
    return s;
}

TEST(BuildCode, TieRulesAndCanonicalCodes)
{
    struct Case {
        std::vector<unsigned> counts;
        std::vector<int> lengths;
        std::vector<unsigned> codes;
    } cases[] = {
        {{1, 1, 1}, {2, 1, 2}, {0b10, 0b0, 0b11}}, // the middle symbol gets the short code
        {{5, 5, 5, 5}, {2, 2, 2, 2}, {0b00, 0b01, 0b10, 0b11}},
        {{0, 3, 0, 1, 1, 0}, {0, 1, 0, 2, 2, 0}, {0, 0b0, 0, 0b10, 0b11, 0}},
        // of two equal children in the heap the left one moves up
        {{3, 2, 2, 1}, {1, 3, 2, 3}, {0b0, 0b110, 0b10, 0b111}},
    };
    for (const Case &c : cases) {
        Built b = build(c.counts);
        EXPECT_GE(b.root, int(c.counts.size()));
        EXPECT_EQ(b.lengths, c.lengths);
        for (size_t i = 0; i < c.counts.size(); i++) {
            if (c.lengths[i]) {
                EXPECT_EQ(b.codes[i], c.codes[i]) << "symbol " << i;
            }
        }
        EXPECT_EQ(b.err, "");
    }
}

TEST(BuildCode, FewerThanTwoSymbols)
{
    struct Case {
        std::vector<unsigned> counts;
        int root;
    } cases[] = {{{0, 0, 0, 0}, 0}, {{0, 0, 9, 0}, 2}, {{7, 0, 0}, 0}};
    for (const Case &c : cases) {
        Built b = build(c.counts);
        EXPECT_EQ(b.root, c.root);
        EXPECT_EQ(b.lengths, std::vector<int>(c.counts.size(), 0));
        EXPECT_EQ(b.codes[size_t(c.root)], 0u);
    }
}

TEST(BuildCode, LengthLimitOf16Bits)
{
    struct Case {
        int symbols;
        const char *err;
        std::vector<int> lengths; // empty: only checked to be complete and at most 16
    } cases[] = {
        {17, "", {16, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
        {19, "1717", {16, 16, 16, 16, 15, 15, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
        {20, "171717", {}},
    };
    for (const Case &c : cases) {
        Built b = build(fibonacci(c.symbols));
        EXPECT_EQ(b.err, c.err) << c.symbols;
        if (!c.lengths.empty()) {
            EXPECT_EQ(b.lengths, c.lengths) << c.symbols;
        }
        EXPECT_EQ(kraft(b.lengths), 65536u) << c.symbols;
        for (int l : b.lengths)
            EXPECT_TRUE(l >= 1 && l <= 16);
    }
}

// ---- write_block -------------------------------------------------------------------

// Reads a written block header back, field by field.
struct Reader {
    std::string bits;
    size_t at = 0;
    unsigned get(int n)
    {
        unsigned v = 0;
        for (int i = 0; i < n; i++)
            v = v << 1 | unsigned(at < bits.size() && bits[at++] == '1');
        return v;
    }
    int len_a()
    {
        int v = int(get(3));
        if (v == 7)
            while (get(1))
                v++;
        return v;
    }
};

struct Header {
    unsigned count = 0;
    std::vector<int> clen; // 19 code-length lengths (empty for a single-symbol code)
    int clen_single = -1;
    int zero_field = -1;                     // the 2-bit field after the third length, -1 when absent
    std::vector<std::pair<int, int>> tokens; // code-length symbols of list form B with their extra field
    int ll_single = -1;
    unsigned ll_n = 0;
    std::vector<int> pos; // position lengths
    int pos_single = -1;
    size_t symbols_at = 0; // bit index of the first symbol
};

Header read_header(const std::string &bits)
{
    Reader r{bits};
    Header h;
    h.count = r.get(16);
    unsigned n = r.get(5);
    if (n == 0)
        h.clen_single = int(r.get(5));
    else {
        h.clen.assign(19, 0);
        unsigned i = 0;
        while (i < n) {
            h.clen[i++] = r.len_a();
            if (i == 3) {
                h.zero_field = int(r.get(2));
                i += unsigned(h.zero_field);
            }
        }
    }
    h.ll_n = r.get(9);
    if (h.ll_n == 0)
        h.ll_single = int(r.get(9));
    else {
        auto cc = canonical(h.clen);
        unsigned i = 0;
        while (i < h.ll_n) {
            // find the code-length symbol whose code comes next
            int t = -1;
            for (int s = 0; s < 19 && t < 0; s++) {
                if (!h.clen[size_t(s)])
                    continue;
                Reader p = r;
                if (p.get(cc[size_t(s)].first) == cc[size_t(s)].second) {
                    t = s;
                    r = p;
                }
            }
            if (t < 0)
                break;
            int extra = t == 1 ? int(r.get(4)) : t == 2 ? int(r.get(9)) : -1;
            h.tokens.push_back({t, extra});
            i += t == 0 ? 1 : t == 1 ? unsigned(extra + 3) : t == 2 ? unsigned(extra + 20) : 1;
        }
    }
    unsigned m = r.get(4);
    if (m == 0)
        h.pos_single = int(r.get(4));
    else
        for (unsigned i = 0; i < m; i++)
            h.pos.push_back(r.len_a());
    h.symbols_at = r.at;
    return h;
}

// Owns the encoder's working buffers for write_block and captures its output.
struct BlockFixture : ::testing::Test {
    SqState &S = sq_default;
    std::vector<uint8_t> block = std::vector<uint8_t>(SQ_BLOCK_BYTES);
    std::vector<uint16_t> lf = std::vector<uint16_t>(SQ_NODES), lc = std::vector<uint16_t>(SQ_LITLEN_CODES),
                          pf = std::vector<uint16_t>(SQ_POS_FREQ), ac = std::vector<uint16_t>(SQ_CLEN_CODES),
                          cf = std::vector<uint16_t>(SQ_CLEN_FREQ);
    std::vector<uint8_t> out = std::vector<uint8_t>(40000);
    size_t fill = 0, flag_at = 0;
    int nsym = 0;

    void SetUp() override
    {
        S.block_buf = block.data();
        S.litlen_freq = lf.data();
        S.litlen_code = lc.data();
        S.pos_freq = pf.data();
        S.aux_code = ac.data();
        S.clen_freq = cf.data();
        S.out_buf = out.data();
        S.packed_count = 0;
        S.input_count = 40000;
        S.give_up = false;
        put_start(S);
    }
    void TearDown() override
    {
        S.block_buf = nullptr;
        S.litlen_freq = S.litlen_code = S.pos_freq = S.aux_code = S.clen_freq = nullptr;
        S.out_buf = nullptr;
    }
    void put(int c, unsigned p = 0)
    {
        if (nsym++ % 8 == 0) {
            flag_at = fill;
            block[fill++] = 0;
        }
        block[fill++] = uint8_t(c);
        lf[size_t(c)]++;
        if (c >= 256) {
            block[flag_at] |= uint8_t(0x80 >> ((nsym - 1) % 8));
            block[fill++] = uint8_t(p >> 8);
            block[fill++] = uint8_t(p);
            int k = 0;
            while ((p >> k) != 0)
                k++;
            pf[size_t(k)]++;
        }
    }
    std::string written()
    {
        write_block(S);
        finish_stream(S);
        return bit_text(out.data(), S.packed_count);
    }
};

TEST_F(BlockFixture, SingleSymbolBlockIsTheExampleStream)
{
    for (int i = 0; i < 3; i++)
        put(0x41);
    written();
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + S.packed_count),
              (std::vector<uint8_t>{0x00, 0x03, 0x00, 0x00, 0x04, 0x10, 0x00}));
    for (uint16_t f : lf)
        EXPECT_EQ(f, 0); // cleared for the next block
}

TEST_F(BlockFixture, NoMatchesWholeLayout)
{
    put('a');
    put('b');
    std::string bits = written();
    EXPECT_EQ(bits, squeeze("0000000000000010"         // 2 symbols
                            "00100 000 000 001 00 001" // code-length lengths, zero field 0
                            "001100011"                // 99 literal/length lengths
                            "0 001001101"              // 97 zeros: symbol 2, 77
                            "1 1"                      // a and b: length 1 (symbol 3)
                            "0000 0000"                // no position code: single symbol 0
                            "0 1"                      // a, b
                            "000000"));                // to the byte
}

TEST_F(BlockFixture, ZeroRunsOf19And20)
{
    // used symbols 0, 20 and 41: a run of 19 zero lengths, then one of 20
    for (int c : {0, 20, 41, 0})
        put(c);
    Header h = read_header(written());
    ASSERT_EQ(h.ll_n, 42u);
    ASSERT_EQ(h.tokens.size(), 6u);
    EXPECT_EQ(h.tokens[1], (std::pair<int, int>{0, -1})); // 19 = symbol 0, symbol 1 and 15
    EXPECT_EQ(h.tokens[2], (std::pair<int, int>{1, 15}));
    EXPECT_EQ(h.tokens[4], (std::pair<int, int>{2, 0})); // 20 = symbol 2 and 0
}

TEST_F(BlockFixture, ShortRunsAndZeroField)
{
    // 16 literals once each: every length is 4, so code-length symbols 3, 4, 5 are unused
    for (int c = 0; c < 16; c++)
        put(c * 2); // gaps of one zero length between them
    Header h = read_header(written());
    EXPECT_EQ(h.zero_field, 3);
    ASSERT_EQ(h.clen.size(), 19u);
    EXPECT_EQ(h.clen[3] + h.clen[4] + h.clen[5], 0);
    EXPECT_NE(h.clen[6], 0);
    ASSERT_FALSE(h.tokens.empty());
    EXPECT_EQ(h.tokens[0].first, 6);
    EXPECT_EQ(h.tokens[1].first, 0); // one zero between: the single-zero symbol
}

TEST_F(BlockFixture, MatchesAndPositionCode)
{
    put('x');
    put(256 + 253, 0);   // 256 at distance 1
    put(3 + 253, 1);     // position symbol 1: no extra bits
    put(10 + 253, 4095); // symbol 12 with 11 extra bits
    put(10 + 253, 4096); // symbol 13 with 12 extra bits
    std::string bits = written();
    Header h = read_header(bits);
    EXPECT_EQ(h.count, 5u);
    ASSERT_EQ(h.pos.size(), 14u); // symbols 0, 1, 12 and 13 occur: 14 lengths sent
    EXPECT_TRUE(h.pos[0] && h.pos[1] && h.pos[12] && h.pos[13]);
    EXPECT_EQ(h.pos[2] + h.pos[11], 0);
    // the first three symbols decode to 260 copies of x (the far ones reach before the start)
    std::vector<uint8_t> dec(1 + 256 + 3);
    ASSERT_EQ(sq_decode(out.data(), dec.data(), uint16_t(dec.size()), S.packed_count), 0);
    EXPECT_EQ(dec, std::vector<uint8_t>(dec.size(), 'x'));
}

TEST_F(BlockFixture, GiveUpStopsTheStream)
{
    S.input_count = 5; // the stream may not reach 5 bytes
    for (int c = 0; c < 50; c++)
        put(c);
    write_block(S);
    EXPECT_TRUE(S.give_up);
    EXPECT_EQ(S.packed_count, 5);
    size_t before = S.packed_count;
    finish_stream(S);
    EXPECT_EQ(S.packed_count, before);
}

TEST_F(BlockFixture, FinishOnAByteBoundaryAddsNothing)
{
    put_bits(S, 16, 0xABCD);
    finish_stream(S);
    ASSERT_EQ(S.packed_count, 2);
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_EQ(out[1], 0xCD);

    S.packed_count = 0; // a new stream: three bits pending are filled with zeros
    put_start(S);
    put_bits(S, 3, 5);
    finish_stream(S);
    ASSERT_EQ(S.packed_count, 1);
    EXPECT_EQ(out[0], 0xA0);
}

} // namespace
