/* encode.cpp -- track encoder (first cut: stores nothing packed) */
#include "codec/sqint.h"

uint8_t *block_buf;
uint16_t *litlen_freq;
uint16_t *litlen_code;
uint16_t *pos_freq;
uint16_t *aux_code;
uint16_t *clen_freq;
uint8_t *out_buf;
uint16_t packed_count;
uint16_t input_count;
bool give_up;
void (*sq_put_hook)(int c, int p);

int sq_encode(const uint8_t *, uint8_t *, int)
{
    return -1;
}
