// SPDX-License-Identifier: Apache-2.0
//
// Sample tables applied in place (see sample_tables.hpp).
#include "platform/kernel/sample_tables.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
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

// Eight 32-bit distances into the stretch -> their ramp entries, truncated to 32-bit integers.
QIMG_AVX2_KERNEL __m256i ramp_levels(__m256i d, __m256 slope, __m256 offset) {
    return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(d), slope), offset));
}

// Thirty-two samples at a time: clamped and moved to the stretch by lane, widened to 32 bits
// within each 128-bit half (the packs below work within halves too, so the order comes back),
// computed, and packed to bytes. The rest is looked up.
QIMG_AVX2_KERNEL void ramp_clamped_bytes_avx2(const uint16_t* s, uint8_t* out, size_t n, const uint8_t* table,
                                              const SampleRamp& r) {
    const __m256i lo = _mm256_set1_epi16(static_cast<short>(r.first)), hi = _mm256_set1_epi16(static_cast<short>(r.last));
    const __m256i zero = _mm256_setzero_si256();
    const __m256 slope = _mm256_set1_ps(r.slope), offset = _mm256_set1_ps(r.offset);
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 16));
        a = _mm256_sub_epi16(_mm256_min_epu16(_mm256_max_epu16(a, lo), hi), lo);
        b = _mm256_sub_epi16(_mm256_min_epu16(_mm256_max_epu16(b, lo), hi), lo);
        const __m256i wa = _mm256_packus_epi32(ramp_levels(_mm256_unpacklo_epi16(a, zero), slope, offset),
                                               ramp_levels(_mm256_unpackhi_epi16(a, zero), slope, offset));
        const __m256i wb = _mm256_packus_epi32(ramp_levels(_mm256_unpacklo_epi16(b, zero), slope, offset),
                                               ramp_levels(_mm256_unpackhi_epi16(b, zero), slope, offset));
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(wa, wb), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), bytes);
    }
    for (; i < n; ++i) out[i] = table[std::clamp(s[i], r.first, r.last)];
}

// Sixteen samples at a time: clamped by lane, widened to 32 bits, gathered (four bytes each,
// the first kept), and packed back to bytes.
QIMG_AVX2_KERNEL void lookup_clamped_bytes_avx2(const uint16_t* s, uint8_t* out, size_t n, const uint8_t* table,
                                                uint16_t first, uint16_t last, const SampleRamp& ramp) {
    if (ramp.slope != 0) {
        ramp_clamped_bytes_avx2(s, out, n, table, ramp);
        return;
    }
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
                                                 uint16_t first, uint16_t last, const SampleRamp&) {
    for (size_t i = 0; i < n; ++i) out[i] = table[std::clamp(s[i], first, last)];
}

#if QIMG_HAVE_AVX2_BUILD
// Whether the AVX2 ramp gives table[v] for every v of its stretch: each value is computed as
// the rows will compute it, in whole vectors (a short last block is filled with the last
// value), so that no value of the stretch is left to the looked-up tail.
bool ramp_reproduces(const uint8_t* table, const SampleRamp& r) {
    constexpr size_t kBlock = 256;
    uint16_t values[kBlock];
    uint8_t got[kBlock];
    for (uint32_t v0 = r.first; v0 <= r.last; v0 += kBlock) {
        for (size_t k = 0; k < kBlock; ++k)
            values[k] = static_cast<uint16_t>(std::min<uint32_t>(v0 + static_cast<uint32_t>(k), r.last));
        ramp_clamped_bytes_avx2(values, got, kBlock, table, r);
        for (size_t k = 0; k < kBlock; ++k)
            if (got[k] != table[values[k]]) return false;
    }
    return true;
}
#endif

}  // namespace

SampleRamp fit_ramp([[maybe_unused]] const uint8_t* table, [[maybe_unused]] uint32_t first,
                    [[maybe_unused]] uint32_t last) {
#if QIMG_HAVE_AVX2_BUILD
    if (!simd::UseAvx2() || first >= last || last > 65535) return {};
    // The steps: where an entry differs from the one before, each one level up, so at most 255.
    uint32_t steps[256];
    size_t count = 0;
    for (uint32_t v = first + 1; v <= last; ++v) {
        if (table[v] == table[v - 1]) continue;
        if (table[v] != table[v - 1] + 1 || count == 255) return {};
        steps[count++] = v;
    }
    if (count < 2) return {};
    // Each run of equal entries bounds the offset for a slope: the line must reach the run's
    // level at its first entry and stay below the next level at its last. slack(slope) is the
    // room left between the highest lower bound and the lowest upper one, a minimum of lines in
    // the slope less a maximum of lines, so concave: its peak, found by ternary search, is the
    // line farthest from every bound, which leaves the most room for single-precision rounding.
    auto bounds = [&](double slope, double* lo, double* hi) {
        *lo = -1e300;
        *hi = 1e300;
        uint32_t begin = first;
        for (size_t k = 0; k <= count; ++k) {
            const uint32_t end = k < count ? steps[k] - 1 : last;
            const double level = table[begin];
            *lo = std::max(*lo, level - double(begin - first) * slope);
            *hi = std::min(*hi, level + 1 - double(end - first) * slope);
            if (k < count) begin = steps[k];
        }
    };
    auto slack = [&](double slope) {
        double lo = 0, hi = 0;
        bounds(slope, &lo, &hi);
        return hi - lo;
    };
    double a = 0, b = 1;  // at most one level per entry
    while (b - a > 1e-13) {  // far below a step of single precision near any slope that fits
        const double m1 = a + (b - a) / 3, m2 = b - (b - a) / 3;
        if (slack(m1) >= slack(m2))
            b = m2;
        else
            a = m1;
    }
    const double slope = (a + b) / 2;
    double lo = 0, hi = 0;
    bounds(slope, &lo, &hi);
    if (lo > hi) return {};
    // The nearest single-precision line, then its neighbours a few steps of the last digit away.
    const auto s0 = static_cast<float>(slope), o0 = static_cast<float>((lo + hi) / 2);
    constexpr int kReach = 2;
    for (int ds = 0; ds <= 2 * kReach; ++ds) {
        for (int dof = 0; dof <= 2 * kReach; ++dof) {
            const int sSteps = (ds + 1) / 2 * (ds % 2 ? 1 : -1), oSteps = (dof + 1) / 2 * (dof % 2 ? 1 : -1);
            float s = s0, o = o0;
            for (int k = 0; k < std::abs(sSteps); ++k) s = std::nextafter(s, sSteps > 0 ? 2.0f : 0.0f);
            for (int k = 0; k < std::abs(oSteps); ++k) o = std::nextafter(o, oSteps > 0 ? 512.0f : -512.0f);
            const SampleRamp r{static_cast<uint16_t>(first), static_cast<uint16_t>(last), s, o};
            if (s > 0 && ramp_reproduces(table, r)) return r;
        }
    }
#endif
    return {};
}

void map_bytes(uint8_t* p, size_t n, const uint8_t* table) {
#if QIMG_HAVE_AVX2_BUILD
    simd::Run<map_bytes_plain, map_bytes_avx2>(p, n, table);
#else
    simd::Run<map_bytes_plain>(p, n, table);
#endif
}

void lookup_clamped_bytes(const uint16_t* s, uint8_t* out, size_t n, const uint8_t* table, uint16_t first,
                          uint16_t last, const SampleRamp& ramp) {
#if QIMG_HAVE_AVX2_BUILD
    simd::Run<lookup_clamped_bytes_plain, lookup_clamped_bytes_avx2>(s, out, n, table, first, last, ramp);
#else
    simd::Run<lookup_clamped_bytes_plain>(s, out, n, table, first, last, ramp);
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
