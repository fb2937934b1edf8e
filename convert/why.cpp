/* why.cpp -- hxi-convert's words: the media, counts of sectors (the reader
 * library's errors and the container layer's reasons: reader/text.cpp) */
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include "convert/cvint.h"

std::string cv_sectors(long n) { return std::to_string(n) + (n == 1 ? " sector" : " sectors"); }
std::string cv_a_disk(int m) { return std::string(m == 6 ? "an " : "a ") + dk_medium_words(m) + " disk"; }

std::string cv_fmt(const char *f, ...)
{
    char b[1024];
    va_list a;
    va_start(a, f);
    vsnprintf(b, sizeof b, f, a);
    va_end(a);
    return b;
}

const char *cv_format_name(int kind)
{
    const im_format *f = im_format_of(kind);
    return f ? f->name : "image";
}
