// SPDX-License-Identifier: Apache-2.0
#include "resample/halftone_rows.hpp"

#include <algorithm>
#include <cstring>

#include "platform/util/simd.hpp"

#if QIMG_HAVE_AVX2_BUILD
#include <immintrin.h>
#endif

namespace qimg {
namespace {

// The byte with its bits in the opposite order.
struct ReversedBytes {
    uint8_t v[256];
    constexpr ReversedBytes() : v() {
        for (int i = 0; i < 256; ++i) {
            int r = 0;
            for (int b = 0; b < 8; ++b) r |= ((i >> b) & 1) << (7 - b);
            v[i] = static_cast<uint8_t>(r);
        }
    }
};
constexpr ReversedBytes kReversed;

void pack_tail(const uint8_t* gray, const uint8_t* threshold, uint8_t* out, int32_t from, int32_t width) {
    for (int32_t x = from; x < width; x += 8) {
        uint8_t byte = 0;
        for (int32_t k = 0; k < 8 && x + k < width; ++k)
            byte = static_cast<uint8_t>(byte | ((gray[x + k] > threshold[x + k]) << (7 - k)));
        out[x / 8] = byte;
    }
}

#if QIMG_HAVE_AVX2_BUILD
QIMG_AVX2_BUILD void pack_greater_avx2(const uint8_t* gray, const uint8_t* threshold, uint8_t* out, int32_t width) {
    typedef uint8_t V __attribute__((vector_size(32)));
    int32_t x = 0;
    for (; x + 32 <= width; x += 32) {
        V g, t;
        std::memcpy(&g, gray + x, 32);
        std::memcpy(&t, threshold + x, 32);
        const V greater = reinterpret_cast<V>(g > t);
        const uint32_t m = static_cast<uint32_t>(_mm256_movemask_epi8(reinterpret_cast<__m256i>(greater)));
        out[x / 8] = kReversed.v[m & 0xFF];
        out[x / 8 + 1] = kReversed.v[(m >> 8) & 0xFF];
        out[x / 8 + 2] = kReversed.v[(m >> 16) & 0xFF];
        out[x / 8 + 3] = kReversed.v[m >> 24];
    }
    pack_tail(gray, threshold, out, x, width);
}
#endif

}  // namespace

void PackGreaterPlain(const uint8_t* gray, const uint8_t* threshold, uint8_t* out, int32_t width) {
    pack_tail(gray, threshold, out, 0, width);
}

void PackGreater(const uint8_t* gray, const uint8_t* threshold, uint8_t* out, int32_t width) {
#if QIMG_HAVE_AVX2_BUILD
    if (simd::UseAvx2()) return pack_greater_avx2(gray, threshold, out, width);
#endif
    PackGreaterPlain(gray, threshold, out, width);
}

namespace {

// The whole part of a coordinate k steps of d from (whole, fraction), as the stepping of
// ScreenCoord gives it, in closed form: with d > 0 a negative fraction only grows (no carry)
// until it reaches 0, and from there it stays at 0 or above, so the whole part is the floor
// of the position; with d < 0 the mirror image (the ceiling once the fraction is at or below
// 0). r = fraction + k d, without the carries.
inline int32_t whole_after(int32_t whole, int32_t d, int32_t r) {
    if (d > 0) return whole + (r >> 14) + (r < 0 ? 1 : 0);
    if (d < 0) return whole - ((-r) >> 14) - (r > 0 ? 1 : 0);
    return whole;
}

}  // namespace

void ScreenRow(const uint8_t (*screen)[8], ScreenCoord u, ScreenCoord v, int32_t c, int32_t s,
               uint8_t* threshold, int32_t width) {
    auto whole_step = [](int32_t d) { return d == 0 || d == 16384 || d == -16384; };
    if (whole_step(c) && whole_step(s) && u.fraction == 0 && v.fraction == 0) {
        // A quarter turn: the whole parts move by whole pixels and the row repeats every 8.
        const int32_t stepped = std::min(width, 8);
        for (int32_t x = 0; x < stepped; ++x) {
            if (x > 0) {
                u.add(c);
                v.add(s);
            }
            threshold[x] = screen[v.whole & 7][u.whole & 7];
        }
        for (int32_t x = stepped; x < width; ++x) threshold[x] = threshold[x - 8];
        return;
    }
    if (width > (1 << 16)) {  // r = fraction + x d might not fit 32 bits: step
        for (int32_t x = 0; x < width; ++x) {
            if (x > 0) {
                u.add(c);
                v.add(s);
            }
            threshold[x] = screen[v.whole & 7][u.whole & 7];
        }
        return;
    }
    int32_t ru = u.fraction, rv = v.fraction;
    for (int32_t x = 0; x < width; ++x, ru += c, rv += s)
        threshold[x] = screen[whole_after(v.whole, s, rv) & 7][whole_after(u.whole, c, ru) & 7];
}

}  // namespace qimg
