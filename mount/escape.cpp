/* escape.cpp -- names from inside a disk as UTF-8 that gives the bytes back */
#include "host/host.h"
#include "mount/mount.h"

static void hex_byte(std::string &s, unsigned b)
{
    static const char HEX[] = "0123456789ABCDEF";
    s += '\\';
    s += 'x';
    s += HEX[b >> 4];
    s += HEX[b & 15];
}

std::string esc_cp932(const uint8_t *p, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n;) {
        char u[4];
        int ul = 0;
        int k = p[i] == '\\' ? 0 : h_cp932_char(p + i, n - i, u, &ul);
        if (k == 0) {
            hex_byte(s, p[i]);
            i++;
            continue;
        }
        s.append(u, (size_t)ul);
        i += (size_t)k;
    }
    return s;
}

std::string esc_safe(const std::string &name, int raw_bs)
{
    if (name == "." || name == "..")
        return name == "." ? "\\x2E" : "\\x2E\\x2E";
    std::string s;
    for (char c : name) {
        if (c == '/' || c == 0 || (raw_bs && c == '\\'))
            hex_byte(s, (unsigned char)c);
        else
            s += c;
    }
    return s;
}
