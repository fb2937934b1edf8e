/* mountio.cpp -- what hxi-mount asks of the system beside libfuse
 *
 * The mounted tree's change detection looks at the source file's size and
 * time; names from inside a disk become UTF-8 whatever the locale, one CP932
 * character at a time, through an iconv descriptor of this file's own (the
 * one of text.cpp follows the user's charset and serves one thread).
 */
#include "host/hostint.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <malloc.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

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

int h_isatty(int fd) { return isatty(fd); }

void h_owner(unsigned *uid, unsigned *gid)
{
    *uid = (unsigned)getuid();
    *gid = (unsigned)getgid();
}

int h_cp932_char(const uint8_t *p, size_t n, char *out, int *outlen)
{
    unsigned c = p[0];
    if (c < 0x80) {
        out[0] = (char)c;
        *outlen = 1;
        return 1;
    }
    if (c >= 0xA1 && c <= 0xDF) { /* half-width katakana: U+FF61.. */
        unsigned u = 0xFF61 + (c - 0xA1);
        out[0] = (char)(0xE0 | u >> 12);
        out[1] = (char)(0x80 | ((u >> 6) & 0x3F));
        out[2] = (char)(0x80 | (u & 0x3F));
        *outlen = 3;
        return 1;
    }
    if (!hi_lead(c) || n < 2)
        return 0;
    static std::mutex mu;
    static iconv_t cd = (iconv_t)-1;
    static int tried = 0;
    std::lock_guard<std::mutex> lock(mu);
    if (!tried) {
        tried = 1;
        cd = iconv_open("UTF-8", "CP932");
    }
    if (cd == (iconv_t)-1)
        return 0;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char in[2] = {(char)p[0], (char)p[1]};
    char *ip = in, *op = out;
    size_t il = 2, ol = 4;
    if (iconv(cd, &ip, &il, &op, &ol) == (size_t)-1 || il != 0)
        return 0;
    *outlen = (int)(4 - ol);
    return 2;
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
