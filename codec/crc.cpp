/* crc.cpp -- the 16-bit track check value
 *
 * A reflected table CRC with polynomial 0xA001, initial value 0 and no final
 * XOR, whose running value is shifted right arithmetically: once bit 15 is set,
 * ones come in from the top.  Every stored volume file carries values made this
 * way, so the shift must stay arithmetic (this is not CRC-16/ARC).
 *
 * One step, r' = T[(r ^ b) & 0xFF] ^ sar8(r), is linear over GF(2) in (r, b),
 * and sar8 reads only the high byte of r.  So eight steps are the XOR of one
 * table per input byte (the first byte folded with the low byte of r) and one
 * table for the high byte of r: nine independent look-ups instead of a chain of
 * eight.  The tables are the eight-step results of single inputs, built from
 * the one-byte step itself, so both forms give the same value on every input.
 */
#include <cstring>
#include "codec/sqint.h"

uint16_t crc_table[256];

namespace {

constexpr int SLICE = 8;
/* slice[i][v]: eight steps from 0 with byte i = v and the other bytes 0;
   slice[SLICE][v]: eight steps over zero bytes from r = v << 8 */
uint16_t slice[SLICE + 1][256];

inline unsigned step(unsigned r, unsigned b)
{
    /* arithmetic shift of the 16-bit value: copies of bit 15 fill bits 15..8 */
    unsigned shifted = (r >> 8) | ((r & 0x8000u) ? 0xFF00u : 0u);
    return (crc_table[(r ^ b) & 0xFF] ^ shifted) & 0xFFFFu;
}

} // namespace

void crc_init(void)
{
    for (unsigned i = 0; i < 256; i++) {
        unsigned r = i;
        for (int k = 0; k < 8; k++)
            r = (r & 1) ? (r >> 1) ^ 0xA001u : r >> 1;
        crc_table[i] = static_cast<uint16_t>(r);
    }
    for (unsigned v = 0; v < 256; v++) {
        for (int i = 0; i < SLICE; i++) {
            unsigned r = 0;
            for (int k = 0; k < SLICE; k++)
                r = step(r, k == i ? v : 0);
            slice[i][v] = static_cast<uint16_t>(r);
        }
        unsigned r = v << 8;
        for (int k = 0; k < SLICE; k++)
            r = step(r, 0);
        slice[SLICE][v] = static_cast<uint16_t>(r);
    }
}

uint16_t crc_calc(const void *data, uint16_t count)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    unsigned r = 0;
    unsigned n = count;
    while (n >= SLICE) {
        uint8_t b[SLICE];
        std::memcpy(b, p, SLICE);
        r = slice[0][(r ^ b[0]) & 0xFF] ^ slice[SLICE][r >> 8] ^ slice[1][b[1]] ^ slice[2][b[2]] ^
            slice[3][b[3]] ^ slice[4][b[4]] ^ slice[5][b[5]] ^ slice[6][b[6]] ^ slice[7][b[7]];
        p += SLICE;
        n -= SLICE;
    }
    while (n-- > 0)
        r = step(r, *p++);
    return static_cast<uint16_t>(r);
}
