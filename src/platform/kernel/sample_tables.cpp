// SPDX-License-Identifier: Apache-2.0
//
// Sample tables applied in place (see sample_tables.hpp).
#include "platform/kernel/sample_tables.hpp"

#include <algorithm>
#include <cstring>

#include "platform/kernel/pixels.hpp"
#include "platform/util/simd.hpp"

#if QIMG_HAVE_AVX2_BUILD
#include <immintrin.h>
#endif

namespace qimg {
namespace {

QIMG_SIMD_INLINE void map_bytes_plain(uint8_t* p, size_t n, const uint8_t* table) {
    for (size_t i = 0; i < n; ++i) p[i] = table[p[i]];
}

#if QIMG_HAVE_AVX2_BUILD
// The table as sixteen rows of sixteen entries, each row in both lanes of a register. A
// sample's low nibble picks the entry within every row (PSHUFB); its high nibble then picks
// the row, one bit at a time from bit 4 up, in a tree of byte blends (PBLENDVB takes each
// byte's top bit, so the sample shifted left by 7 - b steers the blend by its bit b).
QIMG_AVX2_KERNEL void map_bytes_avx2(uint8_t* p, size_t n, const uint8_t* table) {
    __m256i rows[16];
    for (int k = 0; k < 16; ++k)
        rows[k] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * k)));
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const __m256i low = _mm256_and_si256(x, nibble);
        __m256i level[16];
        for (int k = 0; k < 16; ++k) level[k] = _mm256_shuffle_epi8(rows[k], low);
        const __m256i bit[4] = {_mm256_slli_epi16(x, 3), _mm256_slli_epi16(x, 2), _mm256_slli_epi16(x, 1), x};
        for (int b = 0, count = 16; b < 4; ++b, count /= 2)
            for (int k = 0; k < count / 2; ++k)
                level[k] = _mm256_blendv_epi8(level[2 * k], level[2 * k + 1], bit[b]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i), level[0]);
    }
    map_bytes_plain(p + i, n - i, table);
}

// Sixteen samples at a time: clamped by lane, widened to 32 bits, gathered (four bytes each,
// the first kept), and packed back to bytes.
QIMG_AVX2_KERNEL void lookup_clamped_bytes_avx2(const uint16_t* s, uint8_t* out, size_t n, const uint8_t* table,
                                                uint16_t first, uint16_t last) {
    const __m256i lo = _mm256_set1_epi16(static_cast<short>(first)), hi = _mm256_set1_epi16(static_cast<short>(last));
    const __m256i byte = _mm256_set1_epi32(0xFF);
    const auto* base = reinterpret_cast<const int*>(table);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        v = _mm256_min_epu16(_mm256_max_epu16(v, lo), hi);
        const __m256i a = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(v));
        const __m256i b = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(v, 1));
        const __m256i ga = _mm256_and_si256(_mm256_i32gather_epi32(base, a, 1), byte);
        const __m256i gb = _mm256_and_si256(_mm256_i32gather_epi32(base, b, 1), byte);
        // packus works within 128-bit lanes: put the four quarters back in order.
        const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(ga, gb), 0xD8);
        const __m128i bytes =
            _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
    }
    for (; i < n; ++i) out[i] = table[std::clamp(s[i], first, last)];
}
#endif

QIMG_SIMD_INLINE void lookup_clamped_bytes_plain(const uint16_t* s, uint8_t* out, size_t n, const uint8_t* table,
                                                 uint16_t first, uint16_t last) {
    for (size_t i = 0; i < n; ++i) out[i] = table[std::clamp(s[i], first, last)];
}

}  // namespace

void map_bytes(uint8_t* p, size_t n, const uint8_t* table) {
#if QIMG_HAVE_AVX2_BUILD
    simd::Run<map_bytes_plain, map_bytes_avx2>(p, n, table);
#else
    simd::Run<map_bytes_plain>(p, n, table);
#endif
}

void lookup_clamped_bytes(const uint16_t* s, uint8_t* out, size_t n, const uint8_t* table, uint16_t first,
                          uint16_t last) {
#if QIMG_HAVE_AVX2_BUILD
    simd::Run<lookup_clamped_bytes_plain, lookup_clamped_bytes_avx2>(s, out, n, table, first, last);
#else
    simd::Run<lookup_clamped_bytes_plain>(s, out, n, table, first, last);
#endif
}

void map_words(uint16_t* p, size_t n, const uint16_t* table) {
    // Four samples per 64-bit load and store: the loads of the table are what remains.
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        uint64_t w;
        std::memcpy(&w, p + i, sizeof w);
        const uint64_t r = uint64_t{table[w & 0xFFFF]} | uint64_t{table[(w >> 16) & 0xFFFF]} << 16 |
                           uint64_t{table[(w >> 32) & 0xFFFF]} << 32 | uint64_t{table[w >> 48]} << 48;
        std::memcpy(p + i, &r, sizeof r);
    }
    for (; i < n; ++i) p[i] = table[p[i]];
}

void map_packed12(uint8_t* row, int32_t x1, int32_t x2, const uint16_t* table) {
    if (x1 >= x2) return;
    int32_t x = x1;
    if (x & 1) {
        store_packed12(row, x, table[load_packed12(row, x)]);
        ++x;
    }
    // Whole pairs: three bytes hold two pixels.
    for (; x + 2 <= x2; x += 2) {
        uint8_t* q = row + x + x / 2;
        const uint32_t a = table[q[0] | ((q[1] & 0x0Fu) << 8)] & 0x0FFFu;
        const uint32_t b = table[(q[1] >> 4) | (uint32_t{q[2]} << 4)] & 0x0FFFu;
        q[0] = static_cast<uint8_t>(a);
        q[1] = static_cast<uint8_t>((a >> 8) | ((b & 0x0F) << 4));
        q[2] = static_cast<uint8_t>(b >> 4);
    }
    if (x < x2) store_packed12(row, x, table[load_packed12(row, x)]);
}

}  // namespace qimg
