/* escape.cpp -- CP932 bytes as UTF-8 text that gives every byte back (the
 * catalogue's records and the mount's names) */
#include "reader/reader.h"

#include "host/host.h"

static void put_byte(std::string &s, unsigned b)
{
    static const char hex[] = "0123456789ABCDEF";
    s += "\\x";
    s += hex[b >> 4];
    s += hex[b & 15];
}

std::string dk_escape(const uint8_t *p, size_t n)
{
    std::string s;
    s.reserve(n + n / 2);
    for (size_t i = 0; i < n;) {
        char u[4];
        int len = 0;
        int k = p[i] == '\\' ? 0 : h_cp932_char(p + i, n - i, u, &len);
        if (k == 0) {
            put_byte(s, p[i]);
            i++;
        } else {
            s.append(u, (size_t)len);
            i += (size_t)k;
        }
    }
    return s;
}

/* The length of the well-formed UTF-8 character at P (N bytes left), 0 none:
   no over-long forms, no surrogates, nothing above U+10FFFF. */
static size_t utf8_char(const uint8_t *p, size_t n)
{
    unsigned c = p[0];
    if (c < 0x80)
        return 1;
    size_t k;
    unsigned min, cp;
    if (c >= 0xC2 && c <= 0xDF)
        k = 2, min = 0x80, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF)
        k = 3, min = 0x800, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4)
        k = 4, min = 0x10000, cp = c & 0x07;
    else
        return 0;
    if (k > n)
        return 0;
    for (size_t j = 1; j < k; j++) {
        if ((p[j] & 0xC0) != 0x80)
            return 0;
        cp = cp << 6 | (p[j] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return k;
}

std::string dk_escape_path(const std::string &path)
{
    const uint8_t *p = (const uint8_t *)path.data();
    size_t n = path.size();
    size_t i = 0;
    while (i < n) {
        size_t k = utf8_char(p + i, n - i);
        if (!k)
            return dk_escape(p, n);
        i += k;
    }
    std::string s;
    for (char c : path) {
        if (c == '\\')
            put_byte(s, 0x5C);
        else
            s += c;
    }
    return s;
}
