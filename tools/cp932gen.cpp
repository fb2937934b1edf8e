// cp932gen -- writes host/cp932.cpp: the C library's CP932 -> Unicode mapping as tables
//
// The program converts its CP932 output to UTF-8 with these tables, so that
// no converter has to be loaded at every start.  They are made from iconv's
// "CP932" by this program and checked against it by the tests
// (HostCharset.TablesAgreeWithTheCLibrary); run it again to remake them:
//   build/cp932gen > host/cp932.cpp
// A pair whose trail byte lies outside 0x40..0xFC must have no mapping (the
// tables leave those out); the program says so and fails otherwise.
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <iconv.h>
#include <vector>

namespace {

iconv_t cd;

// The code point of the CP932 bytes IN (N of them), or 0 when iconv refuses
// them; bytes that give anything but one character end the program (the
// tables could not say it).
uint32_t code_of(const unsigned char *in, size_t n)
{
    char out[16];
    char *ip = reinterpret_cast<char *>(const_cast<unsigned char *>(in)), *op = out;
    size_t il = n, ol = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &ip, &il, &op, &ol) == (size_t)-1 || il != 0)
        return 0;
    size_t got = sizeof out - ol;
    auto odd = [&] {
        fprintf(stderr, "cp932gen: %zu bytes from %02X give %zu bytes, not one character\n", n, in[0], got);
        exit(1);
    };
    if (got == 0 || got > 4)
        odd();
    const unsigned char *u = reinterpret_cast<const unsigned char *>(out);
    uint32_t c;
    size_t len;
    if (u[0] < 0x80) {
        c = u[0];
        len = 1;
    } else if ((u[0] & 0xE0) == 0xC0) {
        c = u[0] & 0x1F;
        len = 2;
    } else if ((u[0] & 0xF0) == 0xE0) {
        c = u[0] & 0x0F;
        len = 3;
    } else {
        c = u[0] & 0x07;
        len = 4;
    }
    if (len != got)
        odd();
    for (size_t i = 1; i < len; i++)
        c = c << 6 | (u[i] & 0x3F);
    return c;
}

bool lead(unsigned c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

} // namespace

int main()
{
    cd = iconv_open("UTF-8", "CP932");
    if (cd == (iconv_t)-1) {
        perror("cp932gen: iconv_open");
        return 1;
    }
    std::vector<uint32_t> single, pair;
    for (unsigned b = 0x80; b <= 0xFF; b++) {
        unsigned char in[1] = {(unsigned char)b};
        single.push_back(lead(b) ? 0 : code_of(in, 1));
    }
    for (unsigned l = 0x81; l <= 0xFC; l++) {
        if (!lead(l))
            continue;
        for (unsigned t = 0; t <= 0xFF; t++) {
            unsigned char in[2] = {(unsigned char)l, (unsigned char)t};
            uint32_t c = code_of(in, 2);
            if (t < 0x40 || t > 0xFC) {
                if (c != 0) {
                    fprintf(stderr, "cp932gen: %02X %02X maps to U+%04X, outside the tables\n", l, t, c);
                    return 1;
                }
                continue;
            }
            pair.push_back(c);
        }
    }
    for (uint32_t c : single)
        if (c > 0xFFFF)
            return fprintf(stderr, "cp932gen: a mapping outside the BMP\n"), 1;
    for (uint32_t c : pair)
        if (c > 0xFFFF)
            return fprintf(stderr, "cp932gen: a mapping outside the BMP\n"), 1;
    printf("/* cp932.cpp -- CP932 -> Unicode, as the C library's iconv maps it (made by tools/cp932gen.cpp)\n"
           " *\n"
           " * 0 where a byte or pair has no mapping.  Output to a UTF-8 terminal is\n"
           " * converted with these, so that no converter is loaded at every start.\n"
           " */\n"
           "#include \"host/hostint.h\"\n\n");
    printf("const uint16_t hi_cp932_single[128] = {\n");
    for (size_t i = 0; i < single.size(); i++)
        printf("%s0x%04X,%s", i % 12 == 0 ? "    " : " ", single[i],
               i % 12 == 11 || i + 1 == single.size() ? "\n" : "");
    printf("};\n\n");
    printf("const uint16_t hi_cp932_pair[HI_CP932_LEADS][HI_CP932_TRAILS] = {\n");
    for (size_t i = 0; i < pair.size(); i++) {
        if (i % 189 == 0)
            printf("    {\n");
        size_t k = i % 189;
        printf("%s0x%04X,%s", k % 12 == 0 ? "        " : " ", pair[i], k % 12 == 11 || k == 188 ? "\n" : "");
        if (k == 188)
            printf("    },\n");
    }
    printf("};\n");
    iconv_close(cd);
    return 0;
}
