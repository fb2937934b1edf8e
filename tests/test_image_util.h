// test_image_util.h -- an image file held in memory, behind an im_io and an
// im_out, for the tests of the container layer
#pragma once
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include "image/image.h"

// B is the buffer: a std::vector<uint8_t> or a std::string.
template <class B>
struct MemFileOf {
    B b;
    im_io io() { return im_io{this, rd, wr, b.size()}; }
    im_out out() { return im_out{this, app}; }
    static long rd(void *c, void *buf, size_t n, uint64_t at)
    {
        auto *f = (MemFileOf *)c;
        if (at >= f->b.size())
            return 0;
        size_t k = std::min(n, (size_t)(f->b.size() - at));
        memcpy(buf, f->b.data() + at, k);
        return (long)k;
    }
    static long wr(void *c, const void *buf, size_t n, uint64_t at)
    {
        auto *f = (MemFileOf *)c;
        if (at + n > f->b.size())
            return errno = ENOSPC, -1;
        memcpy(f->b.data() + at, buf, n);
        return (long)n;
    }
    static int app(void *c, const void *buf, size_t n)
    {
        auto *f = (MemFileOf *)c;
        f->b.insert(f->b.end(), (const char *)buf, (const char *)buf + n);
        return 0;
    }
};
