// test_codec_util.h -- helpers shared by the codec tests: hand-made streams, exits, stderr
//
// Streams are assembled here bit by bit, independently of the codec's own block
// coder, so that a decoder test does not lean on the encoder it is meant to check.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "codec/codec.h"
#include "codec/sqint.h"
#include "host/host.h"
#include "host/seam.h"

namespace ct {

// h_exit while a test runs: thrown instead of ending the test program.
struct Exit {
    int code;
};
inline void throw_exit(int code) { throw Exit{code}; }

// Everything written to descriptor 2 between begin() and end().
struct StderrCapture {
    FILE *tmp = nullptr;
    int saved = -1;
    void begin()
    {
        fflush(stderr);
        tmp = tmpfile();
        saved = dup(2);
        dup2(fileno(tmp), 2);
    }
    std::string end()
    {
        fflush(stderr);
        dup2(saved, 2);
        close(saved);
        std::string s;
        rewind(tmp);
        int c;
        while ((c = fgetc(tmp)) != EOF)
            s += char(c);
        fclose(tmp);
        return s;
    }
};

// Bit writer, most significant bit first.
struct Bits {
    std::vector<uint8_t> bytes;
    int used = 0; // bits in the last byte
    void put(int n, unsigned v)
    {
        for (int i = n - 1; i >= 0; i--) {
            if (used == 0 || used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            if ((v >> i) & 1)
                bytes.back() |= uint8_t(0x80 >> used);
            used++;
        }
    }
    void put_code(const std::pair<int, unsigned> &c) { put(c.first, c.second); }
};

// The stream's bits as text of '0' and '1'.
inline std::string bit_text(const uint8_t *p, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; i++)
        for (int b = 7; b >= 0; b--)
            s += char('0' + ((p[i] >> b) & 1));
    return s;
}
// The same with blanks removed, for expected values written in fields.
inline std::string squeeze(const std::string &s)
{
    std::string r;
    for (char c : s)
        if (c == '0' || c == '1')
            r += c;
    return r;
}

// Canonical codes (length, value) for LENGTHS: shorter codes first, then by symbol.
inline std::vector<std::pair<int, unsigned>> canonical(const std::vector<int> &lengths)
{
    std::vector<std::pair<int, unsigned>> codes(lengths.size());
    unsigned code = 0;
    for (int len = 1; len <= 16; len++) {
        for (size_t s = 0; s < lengths.size(); s++)
            if (lengths[s] == len)
                codes[s] = {len, code++};
        code <<= 1;
    }
    return codes;
}

// One length in list form A: 3 bits, or for 7 and more 111 and a unary tail.
inline void put_len_a(Bits &b, int len)
{
    if (len < 7)
        b.put(3, unsigned(len));
    else {
        b.put(3, 7);
        for (int i = 7; i < len; i++)
            b.put(1, 1);
        b.put(1, 0);
    }
}

// A symbol of a test block: a literal byte, or a match of LEN bytes at position value POS.
struct Sym {
    int len;   // 0: literal
    int value; // the byte, or the position value
};
inline Sym lit(int c) { return {0, c}; }
inline Sym match(int len, int pos) { return {len, pos}; }

// The code-length code used by the test blocks: all 19 symbols, 13 of 4 bits
// and 6 of 5 bits, so that every length 0..16 can be sent one by one.
inline std::vector<int> test_clen_lengths()
{
    std::vector<int> l(19, 4);
    for (int i = 13; i < 19; i++)
        l[i] = 5;
    return l;
}

// Append a block: literal/length lengths LL (510 entries, a complete code of two
// or more symbols), position lengths PL (14 entries, complete) or, when PL is
// empty, the single-symbol position code POS_SINGLE; then SYMS.
inline void put_block(Bits &b, const std::vector<int> &ll, const std::vector<int> &pl, int pos_single,
                      const std::vector<Sym> &syms)
{
    b.put(16, unsigned(syms.size()));
    std::vector<int> cl = test_clen_lengths();
    b.put(5, 19);
    for (int i = 0; i < 19; i++) {
        put_len_a(b, cl[i]);
        if (i == 2)
            b.put(2, 0);
    }
    auto cc = canonical(cl);
    int n = 510;
    while (n > 0 && ll[n - 1] == 0)
        n--;
    b.put(9, unsigned(n));
    for (int i = 0; i < n; i++)
        b.put_code(cc[ll[i] == 0 ? 0 : ll[i] + 2]);
    if (pl.empty()) {
        b.put(4, 0);
        b.put(4, unsigned(pos_single));
    } else {
        int m = 14;
        while (m > 0 && pl[m - 1] == 0)
            m--;
        b.put(4, unsigned(m));
        for (int i = 0; i < m; i++)
            put_len_a(b, pl[i]);
    }
    auto lc = canonical(ll);
    auto pc = pl.empty() ? std::vector<std::pair<int, unsigned>>(14, {0, 0}) : canonical(pl);
    for (const Sym &s : syms) {
        if (s.len == 0) {
            b.put_code(lc[s.value]);
            continue;
        }
        b.put_code(lc[s.len + 253]);
        int k = 0;
        while ((s.value >> k) != 0)
            k++;
        b.put_code(pc[k]);
        if (k > 1)
            b.put(k - 1, unsigned(s.value) & ((1u << (k - 1)) - 1));
    }
}

// The bytes that SYMS stand for, appended to OUT.
inline void expand(std::vector<uint8_t> &out, const std::vector<Sym> &syms)
{
    for (const Sym &s : syms) {
        if (s.len == 0)
            out.push_back(uint8_t(s.value));
        else
            for (int i = 0; i < s.len; i++)
                out.push_back(out[out.size() - 1 - size_t(s.value)]);
    }
}

// Set up the codec once per test program, with h_exit intercepted.
struct CodecEnv : ::testing::Environment {
    void SetUp() override
    {
        h_exit_hook = throw_exit;
        ASSERT_EQ(sq_init(), 0);
    }
};

} // namespace ct
