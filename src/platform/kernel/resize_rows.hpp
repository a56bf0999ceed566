// SPDX-License-Identifier: Apache-2.0
//
// Header-only row kernels that more than one resize engine runs: the rounded mean of each
// 2 x 2 block of bytes, which both the kernel's area reduction by 2 and the bilinear engine's
// halving compute. Plain forms are the reference; the AVX2 forms give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace qimg::resize_rows
