// SPDX-License-Identifier: Apache-2.0
//
// Sample tables applied in place (see sample_tables.hpp).
#include "platform/util/sample_tables.hpp"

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
#endif

}  // namespace

void map_bytes(uint8_t* p, size_t n, const uint8_t* table) {
#if QIMG_HAVE_AVX2_BUILD
    simd::Run<map_bytes_plain, map_bytes_avx2>(p, n, table);
#else
    simd::Run<map_bytes_plain>(p, n, table);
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
