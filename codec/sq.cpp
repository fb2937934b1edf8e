/* sq.cpp -- codec set-up and tear-down: the persistent buffers and the CRC table
 *
 * The buffers live from sq_init to sq_exit (in the program: to its end).  The
 * encoder's working buffers are obtained per call in encode.cpp.
 */
#include "codec/sqint.h"
#include "host/host.h"

uint16_t *left_branch;
uint16_t *right_branch;
uint8_t *litlen_len;
uint8_t *aux_len;
uint16_t *litlen_table;
uint16_t *aux_table;
uint8_t *decode_window;

int sq_init(void)
{
    left_branch = static_cast<uint16_t *>(h_malloc(SQ_NODES * sizeof(uint16_t)));
    right_branch = static_cast<uint16_t *>(h_malloc(SQ_NODES * sizeof(uint16_t)));
    litlen_len = static_cast<uint8_t *>(h_malloc(SQ_LITLEN_CODES));
    aux_len = static_cast<uint8_t *>(h_malloc(SQ_CLEN_CODES));
    litlen_table = static_cast<uint16_t *>(h_malloc((1 << SQ_LITLEN_TBITS) * sizeof(uint16_t)));
    aux_table = static_cast<uint16_t *>(h_malloc((1 << SQ_AUX_TBITS) * sizeof(uint16_t)));
    decode_window = static_cast<uint8_t *>(h_malloc(SQ_WINDOW_SIZE));
    crc_init();
    if (!left_branch || !right_branch || !litlen_len || !aux_len || !litlen_table || !aux_table ||
        !decode_window)
        return -1;
    return 0;
}

int sq_exit(void)
{
    h_free(left_branch);
    h_free(right_branch);
    h_free(litlen_len);
    h_free(aux_len);
    h_free(litlen_table);
    h_free(aux_table);
    h_free(decode_window);
    left_branch = right_branch = litlen_table = aux_table = nullptr;
    litlen_len = aux_len = decode_window = nullptr;
    return 0;
}
