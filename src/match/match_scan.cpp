// SPDX-License-Identifier: Apache-2.0
//
// Row scans of template matching, one body built for AVX2 and for the baseline.
//
// A template row is compared 32 bytes at a time: the per-sample measure (exclusive-or, or
// |a - b| as max - min) is formed in one vector, its lanes are widened pairwise into a
// vector accumulator (8-bit samples into 16-bit lanes, which hold 128 chunks before they
// are emptied into the total; 16-bit samples into 32-bit lanes), and the accumulator is
// reduced once per template row, where the sum is compared with the limit. The
// exclusive-or of 8-bit samples, the single-template search's common case, sums its bytes
// by eights instead (one sum-of-absolute-differences against 0 per chunk in the AVX2
// build) and compares with the limit every other row. With a limit of 0 a place fails at
// its first differing chunk without any sum. Row-sum bounds (match_scan.hpp), where the
// caller has them, turn places away before any of this.
#include "match/match_scan.hpp"

#include <cstring>

#include "platform/util/simd.hpp"

namespace qimg::match {
namespace {

typedef uint8_t U8x32 __attribute__((vector_size(32)));
typedef uint16_t U16x16 __attribute__((vector_size(32)));
typedef uint32_t U32x8 __attribute__((vector_size(32)));
typedef uint64_t U64x4 __attribute__((vector_size(32)));

template <class T>
struct Lanes;
template <>
struct Lanes<uint8_t> {
    using V = U8x32;      // samples
    using W = U16x16;     // pairs of samples widened
    using Wide = uint16_t;
    static constexpr size_t kCount = 32;
    static constexpr int kChunksBeforeFlush = 128;  // 128 x 2 x 255 < 65536
};
template <>
struct Lanes<uint16_t> {
    using V = U16x16;
    using W = U32x8;
    using Wide = uint32_t;
    static constexpr size_t kCount = 16;
    static constexpr int kChunksBeforeFlush = 1 << 14;  // 2^14 x 2 x 65535 < 2^32
};

template <Measure M, class T>
inline uint32_t measure1(T a, T b) {
    if constexpr (M == Measure::Xor) return uint32_t{static_cast<T>(a ^ b)};
    else return a > b ? uint32_t{a} - b : uint32_t{b} - a;
}

// Sum of the measure over n samples of one row.
template <Measure M, class T>
inline uint64_t row_sum(const T* a, const T* b, size_t n) {
    using L = Lanes<T>;
    using V = typename L::V;
    using W = typename L::W;
    constexpr int kHalf = sizeof(T) * 8;
    constexpr typename L::Wide kLow = static_cast<typename L::Wide>((uint64_t{1} << kHalf) - 1);
    uint64_t total = 0;
    W acc{};
    int chunks = 0;
    // Vectors never cross a call here (a called function may be built for another target).
    auto reduce = [](const W& w) -> uint64_t {
        if constexpr (sizeof(T) == 1) {
            const U32x8 lo = __builtin_convertvector(__builtin_shufflevector(w, w, 0, 1, 2, 3, 4, 5, 6, 7), U32x8);
            const U32x8 hi = __builtin_convertvector(__builtin_shufflevector(w, w, 8, 9, 10, 11, 12, 13, 14, 15), U32x8);
            const U32x8 v = lo + hi;
            const U32x8 q = v + __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3);
            return uint64_t{q[0]} + q[1] + q[2] + q[3];
        } else {
            const U64x4 lo = __builtin_convertvector(__builtin_shufflevector(w, w, 0, 1, 2, 3), U64x4);
            const U64x4 hi = __builtin_convertvector(__builtin_shufflevector(w, w, 4, 5, 6, 7), U64x4);
            const U64x4 v = lo + hi;
            return v[0] + v[1] + v[2] + v[3];
        }
    };
    size_t i = 0;
    for (; i + L::kCount <= n; i += L::kCount) {
        V x, y;
        std::memcpy(&x, a + i, sizeof x);
        std::memcpy(&y, b + i, sizeof y);
        V d;
        if constexpr (M == Measure::Xor) d = x ^ y;
        else d = (x > y ? x : y) - (x > y ? y : x);
        W w;
        std::memcpy(&w, &d, sizeof w);
        acc += (w & kLow) + (w >> kHalf);
        if (++chunks == L::kChunksBeforeFlush) {
            total += reduce(acc);
            acc = W{};
            chunks = 0;
        }
    }
    total += reduce(acc);
    // A half vector for what remains of rows that are short (glyphs of 16 bytes, say).
    typedef T H __attribute__((vector_size(16)));
    typedef typename L::Wide HW __attribute__((vector_size(16)));
    constexpr size_t kHalfLanes = 16 / sizeof(T);
    if (i + kHalfLanes <= n) {
        H x, y;
        std::memcpy(&x, a + i, sizeof x);
        std::memcpy(&y, b + i, sizeof y);
        H d;
        if constexpr (M == Measure::Xor) d = x ^ y;
        else d = (x > y ? x : y) - (x > y ? y : x);
        HW w;
        std::memcpy(&w, &d, sizeof w);
        const HW pairs = (w & kLow) + (w >> kHalf);
        for (size_t k = 0; k < sizeof(HW) / sizeof(typename L::Wide); ++k) total += pairs[k];
        i += kHalfLanes;
    }
    for (; i < n; ++i) total += measure1<M>(a[i], b[i]);
    return total;
}

// True when n samples of the two rows are equal (the measure is 0 exactly then).
template <class T>
inline bool rows_equal(const T* a, const T* b, size_t n) {
    size_t i = 0;
    for (; i + 32 / sizeof(T) <= n; i += 32 / sizeof(T)) {
        U64x4 x, y;
        std::memcpy(&x, a + i, sizeof x);
        std::memcpy(&y, b + i, sizeof y);
        const U64x4 d = x ^ y;
        if (d[0] | d[1] | d[2] | d[3]) return false;
    }
    for (; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// Adds the sums of each 8 of the 32 bytes a[i] XOR b[i] to the four lanes of acc: the
// plain build byte by byte, the AVX2 build with one sum-of-absolute-differences against 0.
struct XorBytesPlain {
    static void add(U64x4* acc, const uint8_t* a, const uint8_t* b) {
        for (int k = 0; k < 32; ++k) (*acc)[k / 8] += uint8_t(a[k] ^ b[k]);
    }
};
#if QIMG_HAVE_AVX2_BUILD
struct XorBytesAvx2 {
    QIMG_AVX2_BUILD static void add(U64x4* acc, const uint8_t* a, const uint8_t* b) {
        typedef char C32 __attribute__((vector_size(32)));
        C32 x, y;
        std::memcpy(&x, a, sizeof x);
        std::memcpy(&y, b, sizeof y);
        *acc += reinterpret_cast<U64x4>(__builtin_ia32_psadbw256(x ^ y, C32{}));
    }
};
#endif

// The exclusive-or sum of 8-bit samples: byte sums per 32-byte chunk, the limit checked
// every other row (where it is checked changes nothing but how soon a place ends).
template <class Bytes>
inline uint64_t xor_sum_bytes(const ScanRow& r, const uint8_t* page, const uint8_t* templ, uint64_t limit) {
    const size_t n = r.rowSamples;
    U64x4 acc{};
    uint64_t tails = 0;
    for (int32_t k = 0; k < r.rows; ++k) {
        const uint8_t* a = page + k * r.pageStride;
        const uint8_t* b = templ + k * n;
        size_t i = 0;
        for (; i + 32 <= n; i += 32) Bytes::add(&acc, a + i, b + i);
        if (i < n) tails += row_sum<Measure::Xor>(a + i, b + i, n - i);
        if ((k & 1) || k + 1 == r.rows) {
            const uint64_t sum = acc[0] + acc[1] + acc[2] + acc[3] + tails;
            if (sum > limit) return sum;
        }
    }
    return acc[0] + acc[1] + acc[2] + acc[3] + tails;
}

template <Measure M, class T, class Bytes>
inline uint64_t sum_at(const ScanRow& r, const T* page, const T* templ, uint64_t limit) {
    if (limit == 0) {
        for (int32_t k = 0; k < r.rows; ++k)
            if (!rows_equal(page + k * r.pageStride, templ + k * r.rowSamples, r.rowSamples)) return 1;
        return 0;
    }
    if constexpr (M == Measure::Xor && sizeof(T) == 1) return xor_sum_bytes<Bytes>(r, page, templ, limit);
    uint64_t sum = 0;
    for (int32_t k = 0; k < r.rows; ++k) {
        sum += row_sum<M>(page + k * r.pageStride, templ + k * r.rowSamples, r.rowSamples);
        if (sum > limit) return sum;
    }
    return sum;
}

template <Measure M, class T, class Bytes>
inline bool scan(const ScanRow& r, int32_t first, int32_t last, int32_t step, Hit* hit) {
    const T* page = static_cast<const T*>(r.page);
    const auto* const* templates = reinterpret_cast<const T* const*>(r.templates);
    const int32_t right = r.templateWidth - 1;
    for (int64_t place = first; place <= last; place += step) {
        const auto x = static_cast<int32_t>(place);
        if (r.claimTop && (r.claimTop[x] | r.claimTop[x + right] | r.claimBottom[x] |
                           r.claimBottom[x + right]))
            continue;
        const T* at = page + static_cast<size_t>(x) * r.samplesPerPixel;
        uint64_t limit = r.limit;
        bool found = false;
        for (uint32_t t = 0; t < r.templateCount; ++t) {
            if (r.bounds && r.bounds[t][x] > limit) continue;
            const uint64_t sum = sum_at<M, T, Bytes>(r, at, templates[t], limit);
            if (sum > limit) continue;
            found = true;
            hit->x = x;
            hit->index = t;
            hit->sum = sum;
            // A later template must do strictly better: the first one wins a tie.
            if (sum == 0) break;
            limit = sum - 1;
        }
        if (found) return true;
    }
    return false;
}

template <class Bytes>
inline bool scan_any(const ScanRow& r, int32_t first, int32_t last, int32_t step, Hit* hit) {
    if (r.measure == Measure::Xor)
        return r.wide ? scan<Measure::Xor, uint16_t, Bytes>(r, first, last, step, hit)
                      : scan<Measure::Xor, uint8_t, Bytes>(r, first, last, step, hit);
    return r.wide ? scan<Measure::AbsDiff, uint16_t, Bytes>(r, first, last, step, hit)
                  : scan<Measure::AbsDiff, uint8_t, Bytes>(r, first, last, step, hit);
}

#if QIMG_HAVE_AVX2_BUILD
QIMG_AVX2_BUILD bool scan_any_avx2(const ScanRow& r, int32_t first, int32_t last, int32_t step,
                                   Hit* hit) {
    return scan_any<XorBytesAvx2>(r, first, last, step, hit);
}
#endif

// The bounds of one place row, 8 places at a time.
inline void bounds_body(uint32_t* bound, const uint32_t* const* pageSums, const uint32_t* templateSums,
                        int32_t rows, size_t count) {
    constexpr size_t kLanes = 8;
    size_t x = 0;
    for (; x + kLanes <= count; x += kLanes) {
        U32x8 acc{};
        for (int32_t r = 0; r < rows; ++r) {
            U32x8 v;
            std::memcpy(&v, pageSums[r] + x, sizeof v);
            const U32x8 t = U32x8{} + templateSums[r];
            acc += (v > t ? v : t) - (v > t ? t : v);
        }
        std::memcpy(bound + x, &acc, sizeof acc);
    }
    for (; x < count; ++x) {
        uint32_t acc = 0;
        for (int32_t r = 0; r < rows; ++r) {
            const uint32_t v = pageSums[r][x], t = templateSums[r];
            acc += v > t ? v - t : t - v;
        }
        bound[x] = acc;
    }
}

QIMG_AVX2_BUILD void bounds_avx2(uint32_t* bound, const uint32_t* const* pageSums, const uint32_t* templateSums,
                                 int32_t rows, size_t count) {
    bounds_body(bound, pageSums, templateSums, rows, count);
}

template <class T>
void sums_body(const T* row, int32_t s, size_t n, size_t count, uint32_t* sums) {
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum += row[i];
    for (size_t x = 0; x < count; ++x) {
        sums[x] = sum;
        if (x + 1 == count) break;
        const T* out = row + x * s;
        for (int32_t k = 0; k < s; ++k) sum += uint32_t{out[n + k]} - out[k];
    }
}

}  // namespace

void row_sums(const void* row, bool wide, int32_t samplesPerPixel, size_t n, size_t count, uint32_t* sums) {
    if (wide) sums_body(static_cast<const uint16_t*>(row), samplesPerPixel, n, count, sums);
    else sums_body(static_cast<const uint8_t*>(row), samplesPerPixel, n, count, sums);
}

void place_bounds(uint32_t* bound, const uint32_t* const* pageSums, const uint32_t* templateSums, int32_t rows,
                  size_t count) {
#if QIMG_HAVE_AVX2_BUILD
    if (simd::UseAvx2()) return bounds_avx2(bound, pageSums, templateSums, rows, count);
#endif
    bounds_body(bound, pageSums, templateSums, rows, count);
}

bool scan_row(const ScanRow& row, int32_t first, int32_t last, int32_t step, Hit* hit) {
#if QIMG_HAVE_AVX2_BUILD
    if (simd::UseAvx2()) return scan_any_avx2(row, first, last, step, hit);
#endif
    return scan_any<XorBytesPlain>(row, first, last, step, hit);
}

}  // namespace qimg::match
