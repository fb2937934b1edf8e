// fuzz_codec.cpp -- sq_decode over arbitrary streams, and sq_encode round trips of arbitrary tracks
//
// Input: byte 0 picks the mode (bit 0), bytes 1-2 the raw length (little-endian,
// decode mode), the rest is the stream or the track.  The destination is exactly
// raw_length bytes, so the sanitizers catch any write past it.  Each input also
// goes through a state of its own (sq_new), which must give the same bytes,
// results and held messages as the default state.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/codec.h"
#include "host/host.h"

namespace {

bool ready = false;
SqState *state = nullptr;

/* The default state and the state of its own held the same messages (taken). */
bool same_said()
{
    SqSaid a, b;
    sq_said(nullptr, &a);
    sq_said(state, &b);
    return a.steps_17 == b.steps_17 && a.fatal == b.fatal;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!ready) {
        if (sq_init() != 0 || !(state = sq_new()))
            abort();
        ready = true;
    }
    if (size < 3)
        return 0;
    const uint8_t *body = data + 3;
    size_t n = size - 3;
    if ((data[0] & 1) == 0) {
        uint16_t raw = uint16_t(data[1] | data[2] << 8);
        if (n > 0xFFFF)
            n = 0xFFFF;
        std::vector<uint8_t> src(body, body + n); // nothing readable past the stream
        std::vector<uint8_t> out(raw), held(raw);
        int r = sq_decode(src.data(), out.data(), raw, uint16_t(n));
        int h = sq_decode_in(state, src.data(), held.data(), raw, uint16_t(n));
        if (h != r || (r == 0 && held != out) || !same_said())
            abort();
        return 0;
    }
    if (n == 0 || n > 18432)
        return 0;
    std::vector<uint8_t> packed(n), back(n), held(n);
    int r = sq_encode(body, packed.data(), int(n));
    int h = sq_encode_in(state, body, held.data(), int(n));
    if (h != r || (r > 0 && std::memcmp(held.data(), packed.data(), size_t(r)) != 0) || !same_said())
        abort();
    if (r < 0)
        return 0;
    if (size_t(r) > n * 9 / 10)
        abort();
    if (sq_decode(packed.data(), back.data(), uint16_t(n), uint16_t(r)) != 0 ||
        std::memcmp(back.data(), body, n) != 0) {
        std::fprintf(stderr, "round trip differs for %zu bytes\n", n);
        abort();
    }
    return 0;
}
