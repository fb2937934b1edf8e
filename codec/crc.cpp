/* crc.cpp -- the 16-bit track check value
 *
 * A reflected table CRC with polynomial 0xA001, initial value 0 and no final
 * XOR, whose running value is shifted right arithmetically: once bit 15 is set,
 * ones come in from the top.  Every stored volume file carries values made this
 * way, so the shift must stay arithmetic (this is not CRC-16/ARC).
 *
 * One step, r' = T[(r ^ b) & 0xFF] ^ sar8(r), is linear over GF(2) in (r, b):
 * r' = A r + T[b], with A the step over a zero byte.  Long inputs are taken one
 * of two ways, which give the same value on every input:
 *
 * Tables (any processor).  sar8 reads only the high byte of r, so sixteen steps
 * are the XOR of one table per input byte (the first byte folded with the low
 * byte of r) and one table for the high byte of r.  The tables hold the
 * sixteen-step results of single inputs, made with the one-byte step itself.
 * The fifteen look-ups that do not depend on r are made a step ahead, which
 * leaves two look-ups on the running value's path.
 *
 * Bit planes (x86-64 with AVX2 and carry-less multiplication).  From r = 0, N
 * bytes give r = sum over bytes i and their bits j of A^(N-1-i) T[1 << j].
 * With u = T[1], whose images u, Au, .., A^15 u span all sixteen bits, every
 * T[1 << j] is beta_j(A) u for a polynomial beta_j, and A^16 u = q(A) u for the
 * polynomial Q = x^16 + q.  So r = (sum_j beta_j D_j mod Q)(A) u, where D_j,
 * the bit plane j, has the coefficient of x^(N-1-i) set when bit j of byte i
 * is.  A mask instruction takes a plane of 32 bytes at once; each plane is
 * folded 128 bytes at a time with carry-less products by x^n mod Q, and the
 * eight folded planes are multiplied by their beta_j, summed, and turned into r
 * by tables of A^d u.  The bytes after the last whole block are the end of the
 * last 128 bytes: those planes, masked to them, are folded in by x^t instead of
 * x^128.  The polynomials come from the one-byte step, worked by the compiler
 * (build: every table is made at compile time), so nothing here is a constant
 * taken on trust.  Inputs shorter than CRC_PLANES_MIN take
 * the tables.
 *
 * crc_init takes the bit planes where the processor has them, unless the
 * environment says HXI_CRC=portable.
 */
#include <bit>
#include <cstring>
#include <mutex>
#include "codec/sqint.h"
#include "host/host.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define CRC_HAVE_PLANES 1
#endif

namespace {

constexpr int SLICE = 16;
constexpr int BLOCK = 128;    /* bytes per fold of the bit planes: 128 bits of each plane */
constexpr int END_BYTES = 10; /* a folded, multiplied plane has degree < 80: 10 bytes */
static_assert(std::endian::native == std::endian::little, "words are taken apart lowest byte first");

/* Every table and constant of both ways, made by the compiler from the
   one-byte step (build): nothing to make at each start of the program. */
struct CrcTables {
    uint16_t table[256]; /* the one-byte step's table */
    /* slice[i][v]: SLICE steps from 0 over bytes that are 0 but byte i = v;
       slice[SLICE][v]: SLICE steps over zero bytes from r = v << 8 */
    uint16_t slice[SLICE + 1][256];
    /* The bit planes' constants (see make_planes). */
    alignas(16) uint64_t fold_k[2];        /* x^191, x^127 mod Q: a block moved past the next */
    alignas(16) uint64_t part_k[BLOCK][2]; /* x^(63+t), x^(t-1) mod Q: planes moved past t more bytes */
    alignas(16) uint64_t end_k[8][2];      /* x^63 beta_j, x^-1 beta_j mod Q: plane j's share */
    uint16_t end_table[END_BYTES][256];    /* byte e of a sum's top 80 bits -> its value of r */
    bool planes;                           /* the constants above are made: the method applies */
};

constexpr unsigned step_of(const uint16_t *table, unsigned r, unsigned b)
{
    /* arithmetic shift of the 16-bit value: copies of bit 15 fill bits 15..8 */
    unsigned shifted = (r >> 8) | ((r & 0x8000u) ? 0xFF00u : 0u);
    return (table[(r ^ b) & 0xFF] ^ shifted) & 0xFFFFu;
}

constexpr void make_tables(CrcTables &c)
{
    for (unsigned i = 0; i < 256; i++) {
        unsigned r = i;
        for (int k = 0; k < 8; k++)
            r = (r & 1) ? (r >> 1) ^ 0xA001u : r >> 1;
        c.table[i] = static_cast<uint16_t>(r);
    }
    for (unsigned v = 0; v < 256; v++) {
        /* zero bytes before byte i leave 0; byte i gives step(0, v); the
           bytes after it are zero steps */
        unsigned r = step_of(c.table, 0, v);
        c.slice[SLICE - 1][v] = static_cast<uint16_t>(r);
        for (int i = SLICE - 2; i >= 0; i--) {
            r = step_of(c.table, r, 0);
            c.slice[i][v] = static_cast<uint16_t>(r);
        }
        r = v << 8;
        for (int k = 0; k < SLICE; k++)
            r = step_of(c.table, r, 0);
        c.slice[SLICE][v] = static_cast<uint16_t>(r);
    }
}

static_assert(CRC_PLANES_MIN >= BLOCK, "the part block is cut from the last BLOCK bytes");

/* Polynomials over GF(2) below degree 17 in the bits of an unsigned, bit d the
   coefficient of x^d.  The 128-bit registers hold them reflected: bit k of a
   64-bit half is the coefficient of x^(63-k), so that byte i of a block comes
   before byte i + 1 as the higher power.  A carry-less product of two such
   halves is their product times x, reflected in 128 bits. */
/* A times B mod Q (A, B below degree 16, Q of degree 16) */
constexpr unsigned mul_mod(unsigned a, unsigned b, unsigned q)
{
    unsigned r = 0;
    for (int i = 15; i >= 0; i--) {
        r <<= 1;
        if (r & 0x10000u)
            r ^= q;
        if ((b >> i) & 1)
            r ^= a;
    }
    return r;
}

/* x^N mod Q */
constexpr unsigned x_pow(int n, unsigned q)
{
    unsigned r = 1;
    while (n-- > 0) {
        r <<= 1;
        if (r & 0x10000u)
            r ^= q;
    }
    return r;
}

/* C (below degree 16) as the reflected 64-bit half: x^d at bit 63 - d */
constexpr uint64_t reflect(unsigned c)
{
    uint64_t w = 0;
    for (int d = 0; d < 16; d++)
        if ((c >> d) & 1)
            w |= uint64_t(1) << (63 - d);
    return w;
}

/* The vectors A^k u (k < 16) brought to echelon form: vec[b] has its top bit at
   b and is the sum of the A^k u that bit k of which[b] names.  Expressing V in
   them gives the polynomial p with p(A) u = V. */
struct Krylov {
    uint16_t vec[16] = {}, which[16] = {};
    bool have[16] = {};
};

/* P with P(A) u = V in K, or -1 when V lies outside what K spans */
constexpr long express(const Krylov &k, unsigned v)
{
    unsigned p = 0;
    for (int b = 15; b >= 0; b--)
        if ((v >> b) & 1) {
            if (!k.have[b])
                return -1;
            v ^= k.vec[b];
            p ^= k.which[b];
        }
    return p;
}

/* The bit planes' constants, made from the one-byte step; false when u does
   not span the sixteen bits (the method does not apply). */
constexpr bool make_planes(CrcTables &c)
{
    Krylov k{};
    unsigned u = c.table[1], v = u;
    for (int d = 0; d < 16; d++, v = step_of(c.table, v, 0)) {
        unsigned w = v, p = 1u << d;
        int b = 15;
        for (; b >= 0; b--)
            if ((w >> b) & 1) {
                if (!k.have[b])
                    break;
                w ^= k.vec[b];
                p ^= k.which[b];
            }
        if (b < 0)
            return false;
        k.have[b] = true;
        k.vec[b] = static_cast<uint16_t>(w);
        k.which[b] = static_cast<uint16_t>(p);
    }
    /* v is now A^16 u */
    long q = express(k, v);
    if (q < 0 || !(q & 1)) /* x must have an inverse mod Q */
        return false;
    const unsigned Q = 0x10000u | unsigned(q);
    const unsigned x_inv = (Q ^ 1u) >> 1; /* x times (Q + 1) / x is Q + 1, which is 1 mod Q */
    c.fold_k[0] = reflect(x_pow(191, Q));
    c.fold_k[1] = reflect(x_pow(127, Q));
    for (int t = 1; t < BLOCK; t++) {
        c.part_k[t][0] = reflect(x_pow(63 + t, Q));
        c.part_k[t][1] = reflect(x_pow(t - 1, Q));
    }
    for (int j = 0; j < 8; j++) {
        long beta = express(k, c.table[1u << j]);
        if (beta < 0)
            return false;
        c.end_k[j][0] = reflect(mul_mod(x_pow(63, Q), unsigned(beta), Q));
        c.end_k[j][1] = reflect(mul_mod(x_inv, unsigned(beta), Q));
    }
    /* bit 48 + i of the 128-bit sum is the coefficient of x^(79 - i) */
    uint16_t power[8 * END_BYTES] = {}; /* power[d] = A^d u */
    v = u;
    for (int d = 0; d < 8 * END_BYTES; d++, v = step_of(c.table, v, 0))
        power[d] = static_cast<uint16_t>(v);
    for (int e = 0; e < END_BYTES; e++)
        for (unsigned b = 0; b < 256; b++) {
            unsigned r = 0;
            for (int t = 0; t < 8; t++)
                if ((b >> t) & 1)
                    r ^= power[79 - (8 * e + t)];
            c.end_table[e][b] = static_cast<uint16_t>(r);
        }
    return true;
}

constexpr CrcTables build(void)
{
    CrcTables c{};
    make_tables(c);
    c.planes = make_planes(c);
    return c;
}

constexpr CrcTables tables = build();
static_assert(tables.planes, "u spans the sixteen bits of this step, so the bit planes apply");
constexpr const auto &crc_table = tables.table;
constexpr const auto &slice = tables.slice;
constexpr const auto &fold_k = tables.fold_k;
constexpr const auto &part_k = tables.part_k;
constexpr const auto &end_k = tables.end_k;
constexpr const auto &end_table = tables.end_table;

CrcWay way = CRC_TABLES; /* the way crc_calc takes (crc_init) */
bool planes_ready;       /* the processor has the instructions of the bit planes */

inline unsigned step(unsigned r, unsigned b) { return step_of(crc_table, r, b); }

/* The fifteen look-ups of the SLICE bytes at P that do not depend on the running
   value: all of a step but byte 0's */
inline unsigned rest_of_step(const uint8_t *p)
{
    /* the bytes taken out of two words in memory order (lowest first) */
    uint64_t lo, hi;
    std::memcpy(&lo, p, 8);
    std::memcpy(&hi, p + 8, 8);
    unsigned t = 0;
#pragma GCC unroll 8
    for (int i = 1; i < 8; i++)
        t ^= slice[i][(lo >> (8 * i)) & 0xFF];
#pragma GCC unroll 8
    for (int i = 0; i < 8; i++)
        t ^= slice[8 + i][(hi >> (8 * i)) & 0xFF];
    return t;
}

/* N bytes at P from r = 0, SLICE bytes per step while they last.  The look-ups
   that do not depend on r are made a step ahead, so that a compiler which
   reorders the XORs cannot put them on the running value's path. */
unsigned by_tables(const uint8_t *p, unsigned n)
{
    unsigned r = 0;
    if (n >= SLICE) {
        unsigned t = rest_of_step(p);
        for (;;) {
            unsigned first = p[0];
            p += SLICE;
            n -= SLICE;
            const bool more = n >= SLICE;
            unsigned next = more ? rest_of_step(p) : 0;
            r = t ^ slice[0][(r ^ first) & 0xFF] ^ slice[SLICE][r >> 8];
            if (!more)
                break;
            t = next;
        }
    }
    while (n-- > 0)
        r = step(r, *p++);
    return r;
}

#ifdef CRC_HAVE_PLANES

/* Plane J of the block in V[0..3], moved to bit 7 of each byte, folded into ACC:
   ACC times the power of x that K stands for, plus those of the plane's 128
   bits that KEEP has */
[[gnu::target("avx2,pclmul"), gnu::always_inline]] inline void fold(__m128i &acc, const __m256i v[4], __m128i k,
                                                                     __m128i keep)
{
    uint64_t lo = uint32_t(_mm256_movemask_epi8(v[0])) | uint64_t(uint32_t(_mm256_movemask_epi8(v[1]))) << 32;
    uint64_t hi = uint32_t(_mm256_movemask_epi8(v[2])) | uint64_t(uint32_t(_mm256_movemask_epi8(v[3]))) << 32;
    __m128i plane = _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
    plane = _mm_and_si128(plane, keep);
    __m128i moved = _mm_xor_si128(_mm_clmulepi64_si128(acc, k, 0x00), _mm_clmulepi64_si128(acc, k, 0x11));
    acc = _mm_xor_si128(moved, plane);
}

/* The eight planes of the BLOCK bytes at P folded into ACC (see fold) */
[[gnu::target("avx2,pclmul"), gnu::always_inline]] inline void fold_block(__m128i acc[8], const uint8_t *p, __m128i k,
                                                                           __m128i keep)
{
    __m256i v[4];
#pragma GCC unroll 4
    for (int i = 0; i < 4; i++)
        v[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32 * i));
    /* plane 7 first; each doubling brings the next lower bit to bit 7 */
#pragma GCC unroll 8
    for (int j = 7; j > 0; j--) {
        fold(acc[j], v, k, keep);
#pragma GCC unroll 4
        for (__m256i &x : v)
            x = _mm256_add_epi8(x, x);
    }
    fold(acc[0], v, k, keep);
}

/* N bytes at P (N >= BLOCK), from r = 0.  The T bytes after the last whole
   block are the last T of the last BLOCK bytes: that block's planes with the
   bytes before them left out, folded in after the planes so far are moved by
   x^T instead of x^128. */
[[gnu::target("avx2,pclmul")]] unsigned by_planes(const uint8_t *p, unsigned n)
{
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i *>(fold_k));
    __m128i acc[8];
    for (__m128i &a : acc)
        a = _mm_setzero_si128();
    /* one place that folds, so that the planes stay in registers */
    const uint8_t *last = p + n - BLOCK;
    const unsigned t = n % BLOCK;
    __m128i keep = _mm_set1_epi8(-1);
    for (;;) {
        fold_block(acc, p, k, keep);
        if (p == last)
            break;
        p += BLOCK;
        if (p > last) {
            /* bits 128 - T .. 127 of each plane are the last T bytes */
            p = last;
            keep = t > 64 ? _mm_set_epi64x(-1, static_cast<long long>(~uint64_t(0) << (128 - t)))
                          : _mm_set_epi64x(static_cast<long long>(~uint64_t(0) << (64 - t)), 0);
            k = _mm_load_si128(reinterpret_cast<const __m128i *>(part_k[t]));
        }
    }
    __m128i sum = _mm_setzero_si128();
    for (int j = 0; j < 8; j++) {
        const __m128i e = _mm_load_si128(reinterpret_cast<const __m128i *>(end_k[j]));
        sum = _mm_xor_si128(sum, _mm_clmulepi64_si128(acc[j], e, 0x00));
        sum = _mm_xor_si128(sum, _mm_clmulepi64_si128(acc[j], e, 0x11));
    }
    uint64_t lo = static_cast<uint64_t>(_mm_cvtsi128_si64(sum));
    uint64_t hi = static_cast<uint64_t>(_mm_extract_epi64(sum, 1));
    unsigned r = end_table[0][(lo >> 48) & 0xFF] ^ end_table[1][lo >> 56];
    for (int e = 2; e < END_BYTES; e++)
        r ^= end_table[e][(hi >> (8 * (e - 2))) & 0xFF];
    return r;
}

bool cpu_has_planes(void) { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul"); }

#endif

} // namespace

void crc_init(void)
{
#ifdef CRC_HAVE_PLANES
    planes_ready = cpu_has_planes();
#endif
    char v[16];
    bool portable = h_getenv("HXI_CRC", v, sizeof v) >= 0 && std::strcmp(v, "portable") == 0;
    way = planes_ready && !portable ? CRC_PLANES : CRC_TABLES;
}

bool crc_can(CrcWay w) { return w == CRC_TABLES || planes_ready; }

CrcWay crc_way(void) { return way; }

uint16_t crc_calc_way(CrcWay w, const void *data, uint16_t count)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    unsigned n = count;
#ifdef CRC_HAVE_PLANES
    if (w == CRC_PLANES && planes_ready && n >= CRC_PLANES_MIN)
        return static_cast<uint16_t>(by_planes(p, n));
#else
    (void)w;
#endif
    return static_cast<uint16_t>(by_tables(p, n));
}

uint16_t crc_calc(const void *data, uint16_t count) { return crc_calc_way(way, data, count); }

void crc_ready(void)
{
    static std::once_flag built;
    std::call_once(built, crc_init);
}
