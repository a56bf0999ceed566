// SPDX-License-Identifier: Apache-2.0
//
// Sample tables applied in place (see sample_tables.hpp).
#include "platform/kernel/sample_tables.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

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


QIMG_SIMD_INLINE uint8_t ramp_entry(uint16_t s, const SampleRamp& r) {
    const uint64_t v = std::clamp(s, r.first, r.last) - r.first;
    return static_cast<uint8_t>((v * r.scale + r.offset) >> 32);
}

QIMG_SIMD_INLINE void ramp_clamped_bytes_plain(const uint16_t* s, uint8_t* out, size_t n, SampleRamp r) {
    for (size_t i = 0; i < n; ++i) out[i] = ramp_entry(s[i], r);
}

#if QIMG_HAVE_AVX2_BUILD
// Eight 32-bit distances into the stretch -> their entries, in order: PMULUDQ multiplies the
// even lanes, and the odd ones after a shift down; each entry is the upper half of its 64-bit
// sum, where the odd ones already lie.
QIMG_AVX2_KERNEL __m256i ramp_lanes(__m256i d, __m256i scale, __m256i offset) {
    const __m256i even = _mm256_add_epi64(_mm256_mul_epu32(d, scale), offset);
    const __m256i odd = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(d, 32), scale), offset);
    return _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA);
}

QIMG_AVX2_KERNEL void ramp_clamped_bytes_avx2(const uint16_t* s, uint8_t* out, size_t n, SampleRamp r) {
    const __m256i lo = _mm256_set1_epi16(static_cast<short>(r.first)), hi = _mm256_set1_epi16(static_cast<short>(r.last));
    const __m256i scale = _mm256_set1_epi64x(static_cast<long long>(r.scale));
    const __m256i offset = _mm256_set1_epi64x(static_cast<long long>(r.offset));
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        v = _mm256_sub_epi16(_mm256_min_epu16(_mm256_max_epu16(v, lo), hi), lo);
        const __m256i a = ramp_lanes(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(v)), scale, offset);
        const __m256i b = ramp_lanes(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(v, 1)), scale, offset);
        const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8);
        const __m128i bytes =
            _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
    }
    for (; i < n; ++i) out[i] = ramp_entry(s[i], r);
}
#endif

}  // namespace

SampleRamp fit_ramp(const uint8_t* table, uint32_t first, uint32_t last) {
    // The steps: where an entry differs from the one before, each one level up.
    std::vector<uint32_t> steps;
    for (uint32_t v = first + 1; v <= last; ++v) {
        if (table[v] == table[v - 1]) continue;
        if (table[v] != table[v - 1] + 1) return {};
        steps.push_back(v);
    }
    if (steps.size() < 2) return {};
    // Thirty-two fraction bits: a slope of one level per entry or less stays below 2^32
    // (PMULUDQ's operand), and the entry is the upper half of the sum.
    constexpr uint32_t shift = 32;
    // Each run of equal entries bounds the offset for a slope: its first entry from below, its
    // last entry from above. excess(scale) is how far the largest lower bound lies above the
    // smallest upper one: a sum of maxima of lines in the slope, so convex, and the slopes that
    // fit are those where it is 0 or less. Its minimum is found by ternary search.
    auto bounds = [&](int64_t scale, int64_t* lo, int64_t* hi) {
        *lo = 0;
        *hi = INT64_MAX;
        uint32_t begin = first;
        for (size_t k = 0; k <= steps.size(); ++k) {
            const uint32_t end = k < steps.size() ? steps[k] - 1 : last;
            const auto level = static_cast<int64_t>(table[begin]);
            *lo = std::max(*lo, level * (int64_t{1} << shift) - int64_t{begin - first} * scale);
            *hi = std::min(*hi, (level + 1) * (int64_t{1} << shift) - 1 - int64_t{end - first} * scale);
            if (k < steps.size()) begin = steps[k];
        }
    };
    auto excess = [&](int64_t scale) {
        int64_t lo = 0, hi = 0;
        bounds(scale, &lo, &hi);
        return lo - hi;
    };
    int64_t a = 1, b = (int64_t{1} << 32) - 1;
    while (b - a > 2) {
        const int64_t m1 = a + (b - a) / 3, m2 = b - (b - a) / 3;
        if (excess(m1) <= excess(m2))
            b = m2;
        else
            a = m1;
    }
    for (int64_t scale = a; scale <= b; ++scale) {
        int64_t lo = 0, hi = 0;
        bounds(scale, &lo, &hi);
        if (lo > hi) continue;
        const SampleRamp r{static_cast<uint16_t>(first), static_cast<uint16_t>(last), static_cast<uint32_t>(scale),
                           static_cast<uint64_t>(lo)};
        // Every entry of the stretch, as the pixels will be computed.
        bool exact = true;
        for (uint32_t v = first; v <= last && exact; ++v) exact = ramp_entry(static_cast<uint16_t>(v), r) == table[v];
        return exact ? r : SampleRamp{};
    }
    return {};
}

void ramp_clamped_bytes(const uint16_t* s, uint8_t* out, size_t n, SampleRamp ramp) {
#if QIMG_HAVE_AVX2_BUILD
    simd::Run<ramp_clamped_bytes_plain, ramp_clamped_bytes_avx2>(s, out, n, ramp);
#else
    simd::Run<ramp_clamped_bytes_plain>(s, out, n, ramp);
#endif
}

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
