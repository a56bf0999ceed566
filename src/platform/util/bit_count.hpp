// SPDX-License-Identifier: Apache-2.0
//
// Counts of set bits over packed 1-bit rows, four words at a time: each byte's bits are
// counted by halving sums (pairs, nibbles, bytes) on 32-byte vectors, the byte counts of up
// to 31 vectors are added up as bytes (at most 8 each), then folded into one total per lane.
// A row's words past its whole vectors are counted one by one. Runs through simd::Run, built
// for AVX2 and for the baseline; the tests compare both with a count bit by bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/util/simd.hpp"

namespace qimg {
// Internal linkage: nothing built for AVX2 leaves the file that uses it.
namespace {
namespace bit_kernel {

typedef uint64_t Words __attribute__((vector_size(32)));
typedef uint8_t Bytes __attribute__((vector_size(32)));

// Each byte of x becomes the count of its set bits.
QIMG_SIMD_INLINE void count_bytes(Words& x) {
    const Words k55 = Words{} + 0x5555555555555555ull, k33 = Words{} + 0x3333333333333333ull;
    x = x - ((x >> 1) & k55);
    x = (x & k33) + ((x >> 2) & k33);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
}

// Adds the byte counts of `bytes` (at most 255 each) to the lane totals.
QIMG_SIMD_INLINE void add_bytes(Words& totals, const Words& bytes) {
    Words x = (bytes & 0x00FF00FF00FF00FFull) + ((bytes >> 8) & 0x00FF00FF00FF00FFull);
    x = (x & 0x0000FFFF0000FFFFull) + ((x >> 16) & 0x0000FFFF0000FFFFull);
    totals += (x & 0xFFFFFFFFull) + (x >> 32);
}

QIMG_SIMD_INLINE uint64_t and_count_rows(const uint64_t* a, const uint64_t* b, ptrdiff_t stride, size_t rows,
                                         size_t words, uint64_t lastMask) {
    constexpr size_t kLanes = 4;
    const size_t vectors = words / kLanes;
    // A row that ends with a whole vector masks its last word in that vector.
    const Words lastVectorMask = {~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0},
                                  words % kLanes ? ~uint64_t{0} : lastMask};
    Words totals{}, bytes{};
    uint64_t total = 0;
    int pending = 0;
    for (size_t r = 0; r < rows; ++r, a += stride, b += stride) {
        for (size_t v = 0; v < vectors; ++v) {
            Words x, y;
            std::memcpy(&x, a + kLanes * v, sizeof x);
            std::memcpy(&y, b + kLanes * v, sizeof y);
            x &= y;
            if (v + 1 == vectors) x &= lastVectorMask;
            count_bytes(x);
            bytes = reinterpret_cast<Words>(reinterpret_cast<Bytes>(bytes) + reinterpret_cast<Bytes>(x));
            if (++pending == 31) {
                add_bytes(totals, bytes);
                bytes = Words{};
                pending = 0;
            }
        }
        for (size_t i = kLanes * vectors; i < words; ++i)
            total += static_cast<uint64_t>(__builtin_popcountll(a[i] & b[i] & (i + 1 == words ? lastMask : ~uint64_t{0})));
    }
    add_bytes(totals, bytes);
    return total + totals[0] + totals[1] + totals[2] + totals[3];
}

}  // namespace bit_kernel

// The set bits of a[i] & b[i] summed over `rows` rows of `words` words each (row r begins
// at a + r * stride and b + r * stride), the last word of every row also ANDed with lastMask.
inline uint64_t and_count_rows(const uint64_t* a, const uint64_t* b, ptrdiff_t stride, size_t rows, size_t words,
                               uint64_t lastMask) {
    if (words == 0 || rows == 0) return 0;
    return simd::Run<bit_kernel::and_count_rows>(a, b, stride, rows, words, lastMask);
}

}  // namespace
}  // namespace qimg
