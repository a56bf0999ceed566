// SPDX-License-Identifier: Apache-2.0
#include "resample/halftone_rows.hpp"

#include <algorithm>
#include <cstring>

#include "platform/util/simd.hpp"


namespace qimg {
namespace {

// Bit x of the output (from the most significant bit of each byte) is gray[x] >
// threshold[x]: 32 pixels at a time, each byte's comparison masked with its bit's weight
// and the eight weights of a 64-bit lane folded into its low byte.
inline void pack_greater(const uint8_t* gray, const uint8_t* threshold, uint8_t* out, int32_t width) {
    typedef uint8_t Bytes __attribute__((vector_size(32)));
    typedef uint64_t Words __attribute__((vector_size(32)));
    const Bytes weights = {128, 64, 32, 16, 8, 4, 2, 1, 128, 64, 32, 16, 8, 4, 2, 1,
                           128, 64, 32, 16, 8, 4, 2, 1, 128, 64, 32, 16, 8, 4, 2, 1};
    int32_t x = 0;
    for (; x + 32 <= width; x += 32) {
        Bytes g, t;
        std::memcpy(&g, gray + x, 32);
        std::memcpy(&t, threshold + x, 32);
        Words w = reinterpret_cast<Words>(reinterpret_cast<Bytes>(g > t) & weights);
        w |= w >> 32;
        w |= w >> 16;
        w |= w >> 8;
        for (int k = 0; k < 4; ++k) out[x / 8 + k] = static_cast<uint8_t>(w[k]);
    }
    for (; x < width; x += 8) {
        uint8_t byte = 0;
        for (int32_t k = 0; k < 8 && x + k < width; ++k)
            byte = static_cast<uint8_t>(byte | ((gray[x + k] > threshold[x + k]) << (7 - k)));
        out[x / 8] = byte;
    }
}

#if QIMG_HAVE_AVX2_BUILD
QIMG_AVX2_BUILD void pack_greater_avx2(const uint8_t* gray, const uint8_t* threshold, uint8_t* out, int32_t width) {
    pack_greater(gray, threshold, out, width);
}
#endif

}  // namespace

void PackGreaterPlain(const uint8_t* gray, const uint8_t* threshold, uint8_t* out, int32_t width) {
    pack_greater(gray, threshold, out, width);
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
// 0). r = fraction + k d, without the carries. Sign is the sign of d.
template <int Sign>
inline int32_t whole_after(int32_t whole, int32_t r) {
    if constexpr (Sign > 0) return whole + (r >> 14) + (r < 0 ? 1 : 0);
    else if constexpr (Sign < 0) return whole - ((-r) >> 14) - (r > 0 ? 1 : 0);
    else return whole;
}

typedef int32_t Lanes __attribute__((vector_size(32)));

// Thresholds of a turned row, 8 pixels at a time: the whole parts in closed form on vectors,
// then the screen's entries by their index v * 8 + u.
template <int SignU, int SignV>
inline void turned_row(const uint8_t* flat, ScreenCoord u, ScreenCoord v, int32_t c, int32_t s, uint8_t* threshold,
                       int32_t width) {
    const Lanes steps = {0, 1, 2, 3, 4, 5, 6, 7};
    int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const Lanes ru = u.fraction + (steps + x) * c, rv = v.fraction + (steps + x) * s;
        // whole_after on the lanes (a comparison gives -1 where it holds).
        Lanes wu = ru * 0 + u.whole, wv = rv * 0 + v.whole;
        if constexpr (SignU > 0) wu += (ru >> 14) - (ru < 0);
        else if constexpr (SignU < 0) wu += (ru > 0) - ((-ru) >> 14);
        if constexpr (SignV > 0) wv += (rv >> 14) - (rv < 0);
        else if constexpr (SignV < 0) wv += (rv > 0) - ((-rv) >> 14);
        const Lanes index = ((wv & 7) << 3) | (wu & 7);
        for (int k = 0; k < 8; ++k) threshold[x + k] = flat[index[k]];
    }
    for (; x < width; ++x) {
        const int32_t ru = u.fraction + x * c, rv = v.fraction + x * s;
        threshold[x] = flat[((whole_after<SignV>(v.whole, rv) & 7) << 3) | (whole_after<SignU>(u.whole, ru) & 7)];
    }
}

using TurnedRow = void (*)(const uint8_t*, ScreenCoord, ScreenCoord, int32_t, int32_t, uint8_t*, int32_t);

template <int SignU, int SignV>
void turned_row_plain(const uint8_t* flat, ScreenCoord u, ScreenCoord v, int32_t c, int32_t s, uint8_t* threshold,
                      int32_t width) {
    turned_row<SignU, SignV>(flat, u, v, c, s, threshold, width);
}

#if QIMG_HAVE_AVX2_BUILD
template <int SignU, int SignV>
QIMG_AVX2_BUILD void turned_row_avx2(const uint8_t* flat, ScreenCoord u, ScreenCoord v, int32_t c, int32_t s,
                                     uint8_t* threshold, int32_t width) {
    turned_row<SignU, SignV>(flat, u, v, c, s, threshold, width);
}
#endif

template <int SignU>
TurnedRow pick_v(int32_t s, bool vectors) {
#if QIMG_HAVE_AVX2_BUILD
    if (vectors) {
        if (s > 0) return turned_row_avx2<SignU, 1>;
        if (s < 0) return turned_row_avx2<SignU, -1>;
        return turned_row_avx2<SignU, 0>;
    }
#endif
    (void)vectors;
    if (s > 0) return turned_row_plain<SignU, 1>;
    if (s < 0) return turned_row_plain<SignU, -1>;
    return turned_row_plain<SignU, 0>;
}

TurnedRow pick(int32_t c, int32_t s) {
    const bool vectors = simd::UseAvx2();
    if (c > 0) return pick_v<1>(s, vectors);
    if (c < 0) return pick_v<-1>(s, vectors);
    return pick_v<0>(s, vectors);
}

}  // namespace

void ScreenRow(const uint8_t (*screen)[8], ScreenCoord u, ScreenCoord v, int32_t c, int32_t s,
               uint8_t* threshold, int32_t width) {
    auto whole_step = [](int32_t d) { return d == 0 || d == 16384 || d == -16384; };
    if ((whole_step(c) && whole_step(s) && u.fraction == 0 && v.fraction == 0) || width > (1 << 16)) {
        // A quarter turn: the whole parts move by whole pixels and the row repeats every 8.
        // (Rows too long for the closed form in 32 bits are stepped all the way.)
        const bool repeats = width <= (1 << 16);
        const int32_t stepped = repeats ? std::min(width, 8) : width;
        for (int32_t x = 0; x < stepped; ++x) {
            if (x > 0) {
                u.add(c);
                v.add(s);
            }
            threshold[x] = screen[v.whole & 7][u.whole & 7];
        }
        if (repeats)  // the first 8 doubled until the row is full
            for (int32_t have = stepped; have < width; have *= 2)
                std::memcpy(threshold + have, threshold, static_cast<size_t>(std::min(have, width - have)));
        return;
    }
    pick(c, s)(&screen[0][0], u, v, c, s, threshold, width);
}

}  // namespace qimg
