// SPDX-License-Identifier: Apache-2.0
//
// Counts of set bits over packed 1-bit rows. On x86-64 with GCC the count runs on AVX2
// (bytes counted by nibble lookups, summed per row) where the processor has it, else on
// POPCNT or the baseline (whose bit count is a library call), picked when the library loads.
// The tests compare the loop that runs with a plain bit-by-bit count.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
#define QIMG_BIT_KERNELS 1
#include <immintrin.h>
#endif

namespace qimg {
// Internal linkage: the load-time choosers stay out of the library's exports.
namespace {

// The scalar count; `first` words of each row are skipped (the vector loop counted them).
template <class = void>
inline uint64_t and_count_words(const uint64_t* a, const uint64_t* b, ptrdiff_t stride, size_t rows, size_t first,
                                size_t words, uint64_t lastMask) {
    uint64_t total = 0;
    for (size_t r = 0; r < rows; ++r, a += stride, b += stride) {
        uint64_t s = 0;
        for (size_t i = first; i + 1 < words; ++i) s += static_cast<uint64_t>(__builtin_popcountll(a[i] & b[i]));
        s += static_cast<uint64_t>(__builtin_popcountll(a[words - 1] & b[words - 1] & lastMask));
        total += s;
    }
    return total;
}

#ifdef QIMG_BIT_KERNELS
__attribute__((target_clones("popcnt", "default"))) uint64_t and_count_scalar(const uint64_t* a, const uint64_t* b,
                                                                               ptrdiff_t stride, size_t rows,
                                                                               size_t words, uint64_t lastMask) {
    return and_count_words(a, b, stride, rows, 0, words, lastMask);
}

// Four words at a time; a row's last word is masked in its vector when the row is whole
// vectors, else the scalar count takes the remaining words. Byte sums (at most 8 per vector)
// are added up across rows and folded into the totals every 31 vectors.
__attribute__((target("avx2"))) uint64_t and_count_avx2(const uint64_t* a, const uint64_t* b, ptrdiff_t stride,
                                                        size_t rows, size_t words, uint64_t lastMask) {
    const size_t vectors = words / 4, tail = words % 4;
    uint64_t total = 0;
    if (vectors) {
        const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1, 2, 2, 3,
                                               1, 2, 2, 3, 2, 3, 3, 4);
        const __m256i low = _mm256_set1_epi8(0x0F);
        const __m256i lastVectorMask =
            _mm256_setr_epi64x(-1, -1, -1, static_cast<long long>(tail ? ~uint64_t{0} : lastMask));
        __m256i sums = _mm256_setzero_si256(), bytes = _mm256_setzero_si256();
        int pending = 0;
        const uint64_t* ra = a;
        const uint64_t* rb = b;
        for (size_t r = 0; r < rows; ++r, ra += stride, rb += stride) {
            for (size_t v = 0; v < vectors; ++v) {
                __m256i x = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(ra + 4 * v)),
                                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rb + 4 * v)));
                if (v + 1 == vectors) x = _mm256_and_si256(x, lastVectorMask);
                const __m256i n = _mm256_add_epi8(_mm256_shuffle_epi8(table, _mm256_and_si256(x, low)),
                                                  _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(x, 4), low)));
                bytes = _mm256_add_epi8(bytes, n);
                if (++pending == 31) {
                    sums = _mm256_add_epi64(sums, _mm256_sad_epu8(bytes, _mm256_setzero_si256()));
                    bytes = _mm256_setzero_si256();
                    pending = 0;
                }
            }
        }
        sums = _mm256_add_epi64(sums, _mm256_sad_epu8(bytes, _mm256_setzero_si256()));
        alignas(32) uint64_t lanes[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sums);
        total = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    }
    return tail ? total + and_count_words(a, b, stride, rows, 4 * vectors, words, lastMask) : total;
}
#endif

// The set bits of a[i] & b[i] summed over `rows` rows of `words` words each (row r begins
// at a + r * stride and b + r * stride), the last word of every row also ANDed with lastMask.
inline uint64_t and_count_rows(const uint64_t* a, const uint64_t* b, ptrdiff_t stride, size_t rows, size_t words,
                               uint64_t lastMask) {
    if (words == 0 || rows == 0) return 0;
#ifdef QIMG_BIT_KERNELS
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 ? and_count_avx2(a, b, stride, rows, words, lastMask)
                : and_count_scalar(a, b, stride, rows, words, lastMask);
#else
    return and_count_words(a, b, stride, rows, 0, words, lastMask);
#endif
}

}  // namespace
}  // namespace qimg
