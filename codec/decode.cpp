/* decode.cpp -- track decoder (first cut: rejects every stream) */
#include "codec/sqint.h"

int sq_decode(const uint8_t *, uint8_t *, uint16_t, uint16_t)
{
    return -1;
}
