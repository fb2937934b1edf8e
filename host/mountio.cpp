/* mountio.cpp -- what hxi-mount asks of the system beside libfuse
 *
 * The mounted tree's change detection looks at the source file's size and
 * time; names from inside a disk become UTF-8 whatever the locale, one CP932
 * character at a time, from a table of every code built once (text.cpp's
 * converters follow the user's charset and serve one thread).
 */
#include "host/hostint.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

int h_src_stat(const char *path, uint64_t *size, long long *mtime_ns)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return -1;
    *size = (uint64_t)st.st_size;
    *mtime_ns = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    return 0;
}

int h_src_abs(const char *path, char *out, size_t cap)
{
    char *p = realpath(path, nullptr);
    if (!p)
        return -1;
    size_t n = strlen(p);
    int r = n + 1 <= cap ? 0 : -1;
    if (r == 0)
        memcpy(out, p, n + 1);
    else
        errno = ENAMETOOLONG;
    free(p);
    return r;
}

void h_owner(unsigned *uid, unsigned *gid)
{
    *uid = (unsigned)getuid();
    *gid = (unsigned)getgid();
}

/* Every CP932 code as UTF-8: single bytes at their value, pairs at lead << 8 |
   trail; an empty entry for a code that has no character, or whose character
   does not convert back to the same bytes (the duplicates of the IBM and NEC
   extensions), so that the UTF-8 form always gives the bytes back. */
namespace {
struct Cp932Table {
    std::vector<std::array<char, 4>> utf8;
    std::vector<uint8_t> len;
    Cp932Table() : utf8(65536), len(65536, 0)
    {
        iconv_t to = iconv_open("UTF-8", "CP932");
        iconv_t back = iconv_open("CP932", "UTF-8");
        if (to == (iconv_t)-1 || back == (iconv_t)-1) {
            for (unsigned c = 0; c < 0x80; c++) /* ASCII at least */
                if (c != 0x5C && c != 0x7E)
                    utf8[c][0] = (char)c, len[c] = 1;
        } else {
            for (unsigned code = 0; code < 65536; code++) {
                unsigned hi = code >> 8, lo = code & 0xFF;
                if (hi ? !hi_lead(hi) : hi_lead(lo))
                    continue;
                char in[2], out[8], again[4];
                size_t n = 0;
                if (hi)
                    in[n++] = (char)hi;
                in[n++] = (char)lo;
                char *ip = in, *op = out;
                size_t il = n, ol = sizeof out;
                iconv(to, nullptr, nullptr, nullptr, nullptr);
                if (iconv(to, &ip, &il, &op, &ol) == (size_t)-1 || il != 0)
                    continue;
                size_t u = sizeof out - ol;
                char *bp = out, *ap = again;
                size_t bl = u, al = sizeof again;
                iconv(back, nullptr, nullptr, nullptr, nullptr);
                if (iconv(back, &bp, &bl, &ap, &al) == (size_t)-1 || bl != 0)
                    continue;
                if (sizeof again - al != n || memcmp(again, in, n) != 0 || u > 4)
                    continue;
                memcpy(utf8[code].data(), out, u);
                len[code] = (uint8_t)u;
            }
        }
        if (to != (iconv_t)-1)
            iconv_close(to);
        if (back != (iconv_t)-1)
            iconv_close(back);
    }
};
} // namespace

int h_cp932_char(const uint8_t *p, size_t n, char out[4], int *len)
{
    static const Cp932Table t; /* built once, safe across threads */
    if (n == 0)
        return 0;
    unsigned code = p[0];
    size_t used = 1;
    if (hi_lead(p[0])) {
        if (n < 2)
            return 0;
        code = (unsigned)p[0] << 8 | p[1];
        used = 2;
    }
    if (!t.len[code])
        return 0;
    memcpy(out, t.utf8[code].data(), 4);
    *len = t.len[code];
    return (int)used;
}

void h_log(const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(2, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        p += w;
        n -= (size_t)w;
    }
}

void h_mem_one_arena(void) { mallopt(M_ARENA_MAX, 1); }
