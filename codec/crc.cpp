/* crc.cpp -- the 16-bit track check value
 *
 * A reflected table CRC with polynomial 0xA001, initial value 0 and no final
 * XOR, whose running value is shifted right arithmetically: once bit 15 is set,
 * ones come in from the top.  Every stored volume file carries values made this
 * way, so the shift must stay arithmetic (this is not CRC-16/ARC).
 *
 * One step, r' = T[(r ^ b) & 0xFF] ^ sar8(r), is linear over GF(2) in (r, b),
 * and sar8 reads only the high byte of r.  So sixteen steps are the XOR of one
 * table per input byte (the first byte folded with the low byte of r) and one
 * table for the high byte of r.  The tables hold the sixteen-step results of
 * single inputs, made with the one-byte step itself, so both forms give the
 * same value on every input.  The fifteen look-ups that do not depend on r are
 * combined first, which leaves two look-ups on the running value's path.
 */
#include <bit>
#include <cstring>
#include <mutex>
#include "codec/sqint.h"

static uint16_t crc_table[256]; /* filled by crc_init */

namespace {

constexpr int SLICE = 16;
/* slice[i][v]: SLICE steps from 0 over bytes that are 0 but byte i = v;
   slice[SLICE][v]: SLICE steps over zero bytes from r = v << 8 */
uint16_t slice[SLICE + 1][256];
static_assert(std::endian::native == std::endian::little, "words are taken apart lowest byte first");

inline unsigned step(unsigned r, unsigned b)
{
    /* arithmetic shift of the 16-bit value: copies of bit 15 fill bits 15..8 */
    unsigned shifted = (r >> 8) | ((r & 0x8000u) ? 0xFF00u : 0u);
    return (crc_table[(r ^ b) & 0xFF] ^ shifted) & 0xFFFFu;
}

} // namespace

static void crc_build(void)
{
    for (unsigned i = 0; i < 256; i++) {
        unsigned r = i;
        for (int k = 0; k < 8; k++)
            r = (r & 1) ? (r >> 1) ^ 0xA001u : r >> 1;
        crc_table[i] = static_cast<uint16_t>(r);
    }
    for (unsigned v = 0; v < 256; v++) {
        /* zero bytes before byte i leave 0; byte i gives step(0, v); the
           bytes after it are zero steps */
        unsigned r = step(0, v);
        slice[SLICE - 1][v] = static_cast<uint16_t>(r);
        for (int i = SLICE - 2; i >= 0; i--) {
            r = step(r, 0);
            slice[i][v] = static_cast<uint16_t>(r);
        }
        r = v << 8;
        for (int k = 0; k < SLICE; k++)
            r = step(r, 0);
        slice[SLICE][v] = static_cast<uint16_t>(r);
    }
}

void crc_init(void)
{
    static std::once_flag built;
    std::call_once(built, crc_build);
}

uint16_t crc_calc(const void *data, uint16_t count)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    unsigned r = 0;
    unsigned n = count;
    while (n >= SLICE) {
        /* the bytes taken out of two words in memory order (lowest first) */
        uint64_t lo, hi;
        std::memcpy(&lo, p, 8);
        std::memcpy(&hi, p + 8, 8);
        unsigned t = 0;
        for (int i = 1; i < 8; i++)
            t ^= slice[i][(lo >> (8 * i)) & 0xFF];
        for (int i = 0; i < 8; i++)
            t ^= slice[8 + i][(hi >> (8 * i)) & 0xFF];
        r = t ^ slice[0][(r ^ lo) & 0xFF] ^ slice[SLICE][r >> 8];
        p += SLICE;
        n -= SLICE;
    }
    while (n-- > 0)
        r = step(r, *p++);
    return static_cast<uint16_t>(r);
}
