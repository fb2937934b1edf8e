/* escape.cpp -- names made safe as one path component (their UTF-8 form is
 * dk_escape's) */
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
