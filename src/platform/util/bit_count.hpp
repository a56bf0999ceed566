// SPDX-License-Identifier: Apache-2.0
//
// Counts of set bits over packed 1-bit rows, four words at a time: each byte's bits are
// counted, the byte counts of up to 31 vectors are added up as bytes (at most 8 each), then
// summed into one total per lane; a row's words past its whole vectors are counted one by
// one. The plain form counts a byte by halving sums (pairs, nibbles, bytes) on 32-byte
// vectors; the AVX2 form by two lookups of nibbles in a table, its sums by PSADBW (see
// simd.hpp for why it has a form of its own). The tests compare both with a count bit by bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/util/simd.hpp"

#if QIMG_HAVE_AVX2_BUILD
#include <immintrin.h>
#endif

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

// The words of a row from `first` on, one by one.
QIMG_SIMD_INLINE uint64_t and_count_words(const uint64_t* a, const uint64_t* b, size_t first, size_t words,
                                          uint64_t lastMask) {
    uint64_t total = 0;
    for (size_t i = first; i < words; ++i)
        total += static_cast<uint64_t>(__builtin_popcountll(a[i] & b[i] & (i + 1 == words ? lastMask : ~uint64_t{0})));
    return total;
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
        total += and_count_words(a, b, kLanes * vectors, words, lastMask);
    }
    add_bytes(totals, bytes);
    return total + totals[0] + totals[1] + totals[2] + totals[3];
}

#if QIMG_HAVE_AVX2_BUILD
QIMG_AVX2_KERNEL uint64_t and_count_rows_avx2(const uint64_t* a, const uint64_t* b, ptrdiff_t stride, size_t rows,
                                              size_t words, uint64_t lastMask) {
    const size_t vectors = words / 4;
    const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1, 2, 2, 3, 1, 2,
                                           2, 3, 2, 3, 3, 4);
    const __m256i low = _mm256_set1_epi8(0x0F), zero = _mm256_setzero_si256();
    const __m256i lastVectorMask =
        _mm256_setr_epi64x(-1, -1, -1, static_cast<long long>(words % 4 ? ~uint64_t{0} : lastMask));
    __m256i sums = zero, bytes = zero;
    uint64_t total = 0;
    int pending = 0;
    for (size_t r = 0; r < rows; ++r, a += stride, b += stride) {
        for (size_t v = 0; v < vectors; ++v) {
            __m256i x = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 4 * v)),
                                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 4 * v)));
            if (v + 1 == vectors) x = _mm256_and_si256(x, lastVectorMask);
            const __m256i n = _mm256_add_epi8(_mm256_shuffle_epi8(table, _mm256_and_si256(x, low)),
                                              _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(x, 4), low)));
            bytes = _mm256_add_epi8(bytes, n);
            if (++pending == 31) {
                sums = _mm256_add_epi64(sums, _mm256_sad_epu8(bytes, zero));
                bytes = zero;
                pending = 0;
            }
        }
        total += and_count_words(a, b, 4 * vectors, words, lastMask);
    }
    sums = _mm256_add_epi64(sums, _mm256_sad_epu8(bytes, zero));
    alignas(32) uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sums);
    return total + lanes[0] + lanes[1] + lanes[2] + lanes[3];
}
#endif

}  // namespace bit_kernel

// The set bits of a[i] & b[i] summed over `rows` rows of `words` words each (row r begins
// at a + r * stride and b + r * stride), the last word of every row also ANDed with lastMask.
inline uint64_t and_count_rows(const uint64_t* a, const uint64_t* b, ptrdiff_t stride, size_t rows, size_t words,
                               uint64_t lastMask) {
    if (words == 0 || rows == 0) return 0;
#if QIMG_HAVE_AVX2_BUILD
    return simd::Run<bit_kernel::and_count_rows, bit_kernel::and_count_rows_avx2>(a, b, stride, rows, words, lastMask);
#else
    return simd::Run<bit_kernel::and_count_rows>(a, b, stride, rows, words, lastMask);
#endif
}

}  // namespace
}  // namespace qimg
