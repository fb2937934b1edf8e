/* crc.cpp -- the 16-bit track check value
 *
 * A reflected table CRC with polynomial 0xA001, initial value 0 and no final
 * XOR, whose running value is shifted right arithmetically: once bit 15 is set,
 * ones come in from the top.  Every stored volume file carries values made this
 * way, so the shift must stay arithmetic (this is not CRC-16/ARC).
 */
#include "codec/sqint.h"

uint16_t crc_table[256];

void crc_init(void)
{
    for (unsigned i = 0; i < 256; i++) {
        unsigned r = i;
        for (int k = 0; k < 8; k++)
            r = (r & 1) ? (r >> 1) ^ 0xA001u : r >> 1;
        crc_table[i] = static_cast<uint16_t>(r);
    }
}

uint16_t crc_calc(const void *data, uint16_t count)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    unsigned r = 0;
    for (unsigned i = 0; i < count; i++) {
        /* arithmetic shift of the 16-bit value: copies of bit 15 fill bits 15..8 */
        unsigned shifted = (r >> 8) | ((r & 0x8000u) ? 0xFF00u : 0u);
        r = (crc_table[(r ^ p[i]) & 0xFF] ^ shifted) & 0xFFFFu;
    }
    return static_cast<uint16_t>(r);
}
