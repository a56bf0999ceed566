// SPDX-License-Identifier: Apache-2.0
//
// Header-only row kernels that more than one resize engine runs: the rounded mean of each
// 2 x 2 block of bytes, which both the kernel's area reduction by 2 and the bilinear engine's
// halving compute, and the picking of two source bytes for each new sample of a growing row
// (the bilinear engine weighs them, the Bresenham engine averages them). Plain forms are the
// reference; the AVX2 forms give the same bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/kernel/memory.hpp"
#include "qimg/qimg.h"
#include "platform/util/simd.hpp"

#if QIMG_HAVE_AVX2_BUILD
#include <immintrin.h>
#endif

namespace qimg::resize_rows {

// out[i] = (a[2i] + a[2i + 1] + b[2i] + b[2i + 1] + 2) >> 2 for i < n: rows a and b of one
// sample per pixel halved both ways, the mean rounded half up.
QIMG_SIMD_INLINE void mean_2x2_bytes(const uint8_t* __restrict a, const uint8_t* __restrict b,
                                     uint8_t* __restrict out, size_t n) {
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>((a[2 * i] + a[2 * i + 1] + b[2 * i] + b[2 * i + 1] + 2) >> 2);
}

#if QIMG_HAVE_AVX2_BUILD
// The same: pairs of bytes summed by a multiply-add with ones (PMADDUBSW), which the
// vectorisers do not produce from the plain loop's strided reads.
QIMG_AVX2_KERNEL __m256i pair_sums_avx2(const uint8_t* row) {
    return _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row)), _mm256_set1_epi8(1));
}

QIMG_AVX2_KERNEL void mean_2x2_bytes_avx2(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t n) {
    const __m256i two = _mm256_set1_epi16(2);
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i low = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_add_epi16(pair_sums_avx2(a + 2 * i), pair_sums_avx2(b + 2 * i)), two), 2);
        const __m256i high = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_add_epi16(pair_sums_avx2(a + 2 * i + 32), pair_sums_avx2(b + 2 * i + 32)), two), 2);
        // packus interleaves the 128-bit lanes of its two operands; the permute puts them back.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8));
    }
    mean_2x2_bytes(a + 2 * i, b + 2 * i, out + i, n - i);
}
#endif

// mean_2x2_bytes on the vector path where there is one.
inline void halve_bytes(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t n) {
#if QIMG_HAVE_AVX2_BUILD
    simd::Run<mean_2x2_bytes, mean_2x2_bytes_avx2>(a, b, out, n);
#else
    simd::Run<mean_2x2_bytes>(a, b, out, n);
#endif
}

// Two source bytes for each new sample of a row, by vectors: each block of 8 new samples reads
// a window of 16 source bytes at base[b]; pick[16 b ..] names the byte of each sample's first
// source (8) and of its second (8) in that window. Blocks come in fours (32 new samples a
// step) for as long as every window lies inside the source row and usable(s) holds for each
// sample s; the rest of the row is left to the plain loop.
struct BytePairs {
    WorkBuffer<int32_t> base;
    WorkBuffer<uint8_t> pick;
    size_t blocks = 0;  // blocks for the vector kernel, a multiple of 4
};

// first(s) and second(s): the source sample indices of new sample s.
template <class First, class Second, class Usable>
int build_byte_pairs(BytePairs& t, size_t samples, size_t rowSamples, First first, Second second, Usable usable,
                     int line, const char* module) {
    const size_t total = samples / 8;
    t.base = WorkBuffer<int32_t>(total + 1, line, module);
    t.pick = WorkBuffer<uint8_t>(total * 16 + 16, line, module);
    if (!t.base || !t.pick) return ERR_NO_MEMORY;
    size_t b = 0;
    for (; b < total; ++b) {
        size_t base = SIZE_MAX;
        for (size_t k = 0; k < 8; ++k) base = std::min({base, first(b * 8 + k), second(b * 8 + k)});
        bool fits = base + 16 <= rowSamples;
        for (size_t k = 0; k < 8 && fits; ++k) {
            const size_t s = b * 8 + k, one = first(s), two = second(s);
            fits = one >= base && two >= base && one - base < 16 && two - base < 16 && usable(s);
            t.pick[b * 16 + k] = static_cast<uint8_t>(one - base);
            t.pick[b * 16 + 8 + k] = static_cast<uint8_t>(two - base);
        }
        if (!fits) break;
        t.base[b] = static_cast<int32_t>(base);
    }
    t.blocks = b / 4 * 4;
    return SUCCESS;
}

#if QIMG_HAVE_AVX2_BUILD
// The two source bytes of new samples 8 b .. 8 b + 15 (blocks b and b + 1) as 16-bit lanes:
// *one the first of each, *two the second.
QIMG_AVX2_KERNEL void pick_pairs_avx2(const BytePairs& t, const uint8_t* src, size_t b, __m256i* one, __m256i* two) {
    __m256i v = _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + t.base[b])));
    v = _mm256_inserti128_si256(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + t.base[b + 1])), 1);
    v = _mm256_shuffle_epi8(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.pick.get() + 16 * b)));
    const __m256i zero = _mm256_setzero_si256();
    *one = _mm256_unpacklo_epi8(v, zero);
    *two = _mm256_unpackhi_epi8(v, zero);
}

// Results of two pick_pairs_avx2 steps (new samples 8 b .. 8 b + 31, as 16-bit lanes of 0 ..
// 255) stored as bytes in order.
QIMG_AVX2_KERNEL void store_picked_avx2(uint8_t* out, __m256i first16, __m256i second16) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_permute4x64_epi64(_mm256_packus_epi16(first16, second16), 0xD8));
}
#endif

}  // namespace qimg::resize_rows
