/* lfn.cpp -- long names in UTF-8 */
#include "reader/reader.h"

// Returns the number of bytes before the final zero; -1 means an unpaired surrogate or a buffer
// too small, and OUT may then hold an unterminated beginning.
int dk_lfn_utf8(const std::vector<uint16_t> &lfn, char *out, size_t cap)
{
    size_t n = 0;
    for (size_t i = 0; i < lfn.size(); i++) {
        uint32_t c = lfn[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= lfn.size() || lfn[i + 1] < 0xDC00 || lfn[i + 1] > 0xDFFF)
                return -1;
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the inner ++i uses up the second
            // half.
            c = 0x10000 + ((c - 0xD800) << 10) + (lfn[++i] - 0xDC00);
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return -1;
        }
        uint8_t b[4];
        size_t k = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (k == 1)
            b[0] = (uint8_t)c;
        else {
            for (size_t j = k - 1; j > 0; j--, c >>= 6)
                b[j] = (uint8_t)(0x80 | (c & 0x3F));
            b[0] = (uint8_t)((k == 2 ? 0xC0 : k == 3 ? 0xE0 : 0xF0) | c);
        }
        // The extra byte keeps room for the final zero.
        if (n + k + 1 > cap)
            return -1;
        for (size_t j = 0; j < k; j++)
            out[n++] = (char)b[j];
    }
    if (n + 1 > cap)
        return -1;
    out[n] = 0;
    return (int)n;
}
