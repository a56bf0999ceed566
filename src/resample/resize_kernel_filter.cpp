// SPDX-License-Identifier: Apache-2.0
//
// The kernel-filter engine of Q_SizeBitmapInterpolate (flags 5 to 16): a separable resampling
// in which every new sample is the sum of the source samples under a kernel centred on the
// new pixel's centre in the source, weighted trunc(K(x) * 1024) and divided by the sum of
// the weights (truncating toward zero). Rows are resampled first, each source row once, into
// a ring of rows of the new width; each new row is then the weighted sum of the ring rows
// its column list names. Flags 5 to 10 (kernels without negative lobes) store the result as
// it is; 11 to 16 clamp it to the sample range.
//
// Weights per axis, with s = new / old and the support widened to support / s when reducing:
// the centre of new index i is c = (i + 0.5) / s; sources j from floor(c - w) to ceil(c + w),
// cut to the axis, weigh K((c - j - 0.5) * s) when reducing (or keeping the size) and
// K(c - j - 0.5) when enlarging. Zero weights are left out. A list whose weights sum to zero
// or less (which no kernel gives near its centre) takes the source pixel under the centre.
//
// Speed, with the same results: the lists across are padded to one number of taps over a
// contiguous window (zero weights add nothing); every division is a multiplication by the
// inverse of the weight sum that still gives the truncated integer quotient (see quotient);
// sums stay in 32 bits wherever the weights allow; the passes are built for AVX2 as well.
// Three ways run, chosen once per call: the box at exactly half the size as pair means
// (halve_both); 8-bit rows on AVX2 in float lanes, eight rows across at a time
// (run_blocks); every other case one row at a time with integer sums (run_rows). The plain
// engine remains in the tests as the reference, and both vector settings run there.
#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "platform/kernel/checked.hpp"
#include "platform/kernel/cubic_kernel.hpp"
#include "platform/util/simd.hpp"
#include "resample/resize_engine.hpp"

#if QIMG_HAVE_AVX2_BUILD
#include <immintrin.h>
#endif

// The vector helpers below pass 32-byte vectors by value; they have internal linkage and are
// inlined into each build, so no call ever crosses the two ABIs.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace qimg::resize {
namespace {

constexpr char kMiddleModule[] = "Common/MiddleSpeedFilters";  // flags 5 to 10
constexpr char kSlowModule[] = "Common/SlowSpeedFilter";       // flags 11 to 16
constexpr double kPi = 3.142;  // the kernels' own constant, not pi

double sinc(double u) { return u == 0 ? 1.0 : std::sin(kPi * u) / (kPi * u); }
double cube_plus(double u) { return u > 0 ? u * u * u : 0.0; }

}  // namespace

double filter_support(int flags) {
    switch (flags) {
    case 5: case 6: case 13: return 1.0;
    case 7: case 8: case 15: return 1.5;
    case 9: case 12: case 14: return 2.0;
    case 10: return 0.5;
    default: return 3.0;  // 11, 16
    }
}

double filter_kernel(int flags, double x) {
    const double t = std::fabs(x);
    switch (flags) {
    case 5: return t < 1 ? 1 - t : 0;
    case 6: return t < 1 ? (2 * t - 3) * t * t + 1 : 0;
    case 7:
        if (t < 0.5) return 0.75 - t * t;
        if (t < 1.5) return 0.5 * (t - 1.5) * (t - 1.5);
        return 0;
    case 8:
        if (t <= 0.5) return 0.75 - t * t;
        if (t <= 1.5) return 0.5 * t * t - 1.5 * t + 1.125;
        return 0;
    case 9:
        if (t >= 2) return 0;
        return (cube_plus(x + 2) - 4 * cube_plus(x + 1) + 6 * cube_plus(x) - 4 * cube_plus(x - 1)) / 6;
    case 10: return t <= 0.5 ? 1 : 0;
    case 11: return t < 3 ? sinc(t) * sinc(t / 3) : 0;
    case 12:
        if (t < 1) return (7 * t * t * t - 12 * t * t + 5.333333) / 6;
        if (t < 2) return (-2.3333333 * t * t * t + 12 * t * t - 20 * t + 10.666666) / 6;
        return 0;
    case 13: return t <= 1 ? (std::cos(kPi * x) + 1) / 2 : 0;
    case 14: return catmull_rom(x);
    case 15:
        if (t <= 0.5) return -2 * t * t + 1;
        if (t <= 1.5) return t * t - 2.5 * t + 1.5;
        return 0;
    case 16:
        if (t <= 1) return 1.3333333 * t * t * t - 2.3333333 * t * t + 1;
        if (t <= 2) return -0.5833333333 * t * t * t + 3 * t * t - 4.916666666666 * t + 2.5;
        if (t <= 3) return 0.0833333333 * t * t * t - 0.666666666 * t * t + 1.75 * t - 1.5;
        return 0;
    default: return 0;
    }
}

int build_filter_weights(FilterWeights& axis, int flags, int32_t from, int32_t to, const char* module) {
    const double s = static_cast<double>(to) / from;
    const double support = filter_support(flags);
    const double w = s < 1 ? support / s : support;
    axis.size = to;
    axis.start = WorkBuffer<int32_t>(static_cast<size_t>(to) + 1, __LINE__, module);
    axis.sum = WorkBuffer<int32_t>(static_cast<size_t>(to), __LINE__, module);
    if (!axis.start || !axis.sum) return ERR_NO_MEMORY;
    // The cut ranges first, to size the pair arrays.
    auto range = [&](int32_t i, int64_t* first, int64_t* last) {
        const double c = (i + 0.5) / s;
        *first = std::max<int64_t>(0, static_cast<int64_t>(std::floor(c - w)));
        *last = std::min<int64_t>(from - 1, static_cast<int64_t>(std::ceil(c + w)));
    };
    int64_t total = 0;
    for (int32_t i = 0; i < to; ++i) {
        int64_t first, last;
        range(i, &first, &last);
        total += std::max<int64_t>(1, last - first + 1);
    }
    if (total > std::numeric_limits<int32_t>::max()) return ERR_INVALID_PARAMETER;
    axis.index = WorkBuffer<int32_t>(static_cast<size_t>(total), __LINE__, module);
    axis.weight = WorkBuffer<int32_t>(static_cast<size_t>(total), __LINE__, module);
    if (!axis.index || !axis.weight) return ERR_NO_MEMORY;
    int32_t n = 0;
    axis.largestSum = 1;
    for (int32_t i = 0; i < to; ++i) {
        const double c = (i + 0.5) / s;
        int64_t first, last;
        range(i, &first, &last);
        axis.start[i] = n;
        int32_t sum = 0;
        int64_t magnitude = 0;
        for (int64_t j = first; j <= last; ++j) {
            const double x = s <= 1 ? (c - static_cast<double>(j) - 0.5) * s : c - static_cast<double>(j) - 0.5;
            const auto weight = static_cast<int32_t>(filter_kernel(flags, x) * 1024.0);
            if (weight == 0) continue;
            axis.index[n] = static_cast<int32_t>(j);
            axis.weight[n] = weight;
            ++n;
            sum += weight;
            magnitude += weight < 0 ? -int64_t{weight} : weight;
        }
        if (sum <= 0) {  // never near a kernel's centre; the pixel under the centre
            n = axis.start[i];
            axis.index[n] = static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(std::floor(c)), 0, from - 1));
            axis.weight[n] = 1024;
            ++n;
            sum = 1024;
            magnitude = 1024;
        }
        axis.sum[i] = sum;
        axis.largestSum = std::max(axis.largestSum, magnitude);
    }
    axis.start[to] = n;
    return SUCCESS;
}

namespace {

template <class T>
constexpr int64_t kLeast = std::numeric_limits<T>::min();
template <class T>
constexpr int64_t kMost = std::numeric_limits<T>::max();

// The lists of an axis with a fixed number of taps: new index i weighs the `taps` source
// samples from first[i] on (zero weights fill the gaps and the ends, which changes no sum),
// and divides by multiplying with inverse[i] = 1 / sum[i] (see quotient). `real` holds the
// same weights as floats for the 8-bit passes.
struct DenseWeights {
    int32_t size = 0;
    int32_t taps = 1;
    WorkBuffer<int32_t> first;
    WorkBuffer<int32_t> weight;  // size x taps
    WorkBuffer<float> real;      // size x taps, or empty
    WorkBuffer<double> inverse;
    WorkBuffer<int32_t> shift;   // with real: k where sum[i] is 2^k, else -1
};

// k where sum is 2^k, else -1.
int32_t power_of_two(int32_t sum) { return sum > 0 && (sum & (sum - 1)) == 0 ? __builtin_ctz(static_cast<unsigned>(sum)) : -1; }

int make_dense(DenseWeights& d, const FilterWeights& a, int32_t from, bool real, const char* module) {
    int32_t taps = 1;
    for (int32_t i = 0; i < a.size; ++i) {
        const int32_t b = a.start[i], e = a.start[i + 1] - 1;
        taps = std::max(taps, a.index[e] - a.index[b] + 1);
    }
    d.size = a.size;
    d.taps = taps;
    auto cells = checked_mul<size_t>(static_cast<size_t>(taps), static_cast<size_t>(a.size));
    if (!cells) return ERR_INVALID_PARAMETER;
    d.first = WorkBuffer<int32_t>(static_cast<size_t>(a.size), __LINE__, module);
    d.weight = WorkBuffer<int32_t>(*cells, __LINE__, module);
    d.inverse = WorkBuffer<double>(static_cast<size_t>(a.size), __LINE__, module);
    if (!d.first || !d.weight || !d.inverse) return ERR_NO_MEMORY;
    if (real) {
        d.real = WorkBuffer<float>(*cells, __LINE__, module);
        d.shift = WorkBuffer<int32_t>(static_cast<size_t>(a.size), __LINE__, module);
        if (!d.real || !d.shift) return ERR_NO_MEMORY;
    }
    std::fill(d.weight.get(), d.weight.get() + *cells, 0);
    for (int32_t i = 0; i < a.size; ++i) {
        const int32_t b = a.start[i], e = a.start[i + 1];
        const int32_t first = std::min(a.index[b], from - taps);  // the window stays inside
        d.first[i] = first;
        int32_t* w = d.weight.get() + static_cast<size_t>(i) * taps;
        for (int32_t t = b; t < e; ++t) w[a.index[t] - first] = a.weight[t];
        d.inverse[i] = 1.0 / a.sum[i];
    }
    if (real) {
        for (size_t k = 0; k < *cells; ++k) d.real[k] = static_cast<float>(d.weight[k]);
        for (int32_t i = 0; i < a.size; ++i) d.shift[i] = power_of_two(a.sum[i]);
    }
    return SUCCESS;
}

// total / sum truncated toward zero, as total times 1 / sum: (|total| + 1/2) / sum lies at
// least 1 / (2 sum) from the next integer, far beyond the rounding of the product for any
// total below 2^50, so truncating it gives the integer quotient exactly.
// (The quotients themselves are sample values times at most the weights' spread, well
// inside 32 bits.)
template <class Acc>
QIMG_SIMD_INLINE int32_t quotient(Acc total, double inverse) {
    const double t = static_cast<double>(total);
    return static_cast<int32_t>((t + (t < 0 ? -0.5 : 0.5)) * inverse);
}

template <class T, bool Clamp>
QIMG_SIMD_INLINE T store(int32_t v) {
    if constexpr (Clamp) return static_cast<T>(std::clamp<int32_t>(v, static_cast<int32_t>(kLeast<T>), static_cast<int32_t>(kMost<T>)));
    return static_cast<T>(v);  // the low bits
}

// ---------------------------------------------------------------------------------------
// Any sample type: one new pixel at a time across, whole rows down.

// Taps is a constant for the common small windows (Taps > 0) and ax.taps otherwise. The
// sums go to `totals` first, so that the quotients and stores run as one vector loop.
template <class T, class Acc, bool Clamp, int C, int Taps>
QIMG_SIMD_INLINE void across_taps(const DenseWeights* ax, const T* __restrict from, T* __restrict to,
                                  Acc* __restrict totals) {
    const int32_t taps = Taps > 0 ? Taps : ax->taps, width = ax->size;
    const int32_t* __restrict first = ax->first.get();
    const int32_t* __restrict weights = ax->weight.get();
    const double* __restrict inverse = ax->inverse.get();
    for (int32_t i = 0; i < width; ++i) {
        const T* p = from + static_cast<size_t>(first[i]) * C;
        const int32_t* w = weights + static_cast<size_t>(i) * taps;
        Acc total[C] = {};
        for (int32_t t = 0; t < taps; ++t)
            for (int k = 0; k < C; ++k) total[k] += static_cast<Acc>(p[t * C + k]) * w[t];
        for (int k = 0; k < C; ++k) totals[static_cast<size_t>(i) * C + k] = total[k];
    }
    for (int32_t i = 0; i < width; ++i)
        for (int k = 0; k < C; ++k)
            to[static_cast<size_t>(i) * C + k] = store<T, Clamp>(quotient(totals[static_cast<size_t>(i) * C + k], inverse[i]));
}

template <class T, class Acc, bool Clamp, int C>
void across_row(const DenseWeights& ax, const T* from, T* to, Acc* totals) {
    switch (ax.taps) {
    case 1: return simd::Run<across_taps<T, Acc, Clamp, C, 1>>(&ax, from, to, totals);
    case 2: return simd::Run<across_taps<T, Acc, Clamp, C, 2>>(&ax, from, to, totals);
    case 3: return simd::Run<across_taps<T, Acc, Clamp, C, 3>>(&ax, from, to, totals);
    case 4: return simd::Run<across_taps<T, Acc, Clamp, C, 4>>(&ax, from, to, totals);
    case 5: return simd::Run<across_taps<T, Acc, Clamp, C, 5>>(&ax, from, to, totals);
    case 6: return simd::Run<across_taps<T, Acc, Clamp, C, 6>>(&ax, from, to, totals);
    case 7: return simd::Run<across_taps<T, Acc, Clamp, C, 7>>(&ax, from, to, totals);
    case 8: return simd::Run<across_taps<T, Acc, Clamp, C, 8>>(&ax, from, to, totals);
    default: return simd::Run<across_taps<T, Acc, Clamp, C, 0>>(&ax, from, to, totals);
    }
}

template <class T, class Acc, bool Clamp>
QIMG_SIMD_INLINE void down_taps(const T* const* rows, const int32_t* weight, int32_t n, double inverse,
                                T* __restrict to, size_t count, Acc* __restrict acc) {
    {
        const T* __restrict r = rows[0];
        const Acc w = weight[0];
        for (size_t x = 0; x < count; ++x) acc[x] = static_cast<Acc>(r[x]) * w;
    }
    for (int32_t t = 1; t < n; ++t) {
        const T* __restrict r = rows[t];
        const Acc w = weight[t];
        for (size_t x = 0; x < count; ++x) acc[x] += static_cast<Acc>(r[x]) * w;
    }
    for (size_t x = 0; x < count; ++x) to[x] = store<T, Clamp>(quotient(acc[x], inverse));
}

// ---------------------------------------------------------------------------------------
// 8-bit samples on AVX2: sums in float lanes, exact while every partial sum stays within
// 2^24 (the weights are integers, so are the products and sums, and floats hold every
// integer up to 2^24), which `exact_in_float` checks from the weights. The pass across works
// on blocks of eight rows turned on their side: each source sample becomes the eight-lane
// column of its eight rows, so that one new sample of all eight rows is a run of
// multiply-adds of whole columns by one weight, and the eight lanes share one divisor. The
// results are turned back eight samples at a time. The pass down keeps the sums of eight
// samples in registers over all its rows. (Written with intrinsics: GCC 12 widens eight
// bytes to eight lanes, and narrows them back, one byte at a time from vector extensions.)

constexpr int kBlock = 8;  // rows resampled across together

bool exact_in_float(const FilterWeights& axis) { return axis.largestSum * 255 <= (int64_t{1} << 24); }

#if QIMG_HAVE_AVX2_BUILD
QIMG_AVX2_KERNEL __m256 load_bytes(const uint8_t* p) {
    return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

// The eight quotients of eight float totals by one divisor, as quotient() gives them.
QIMG_AVX2_KERNEL __m256i quotients(__m256 total, __m256d inverse) {
    const __m256d half = _mm256_set1_pd(0.5), less = _mm256_set1_pd(-0.5), zero = _mm256_setzero_pd();
    __m256d lo = _mm256_cvtps_pd(_mm256_castps256_ps128(total));
    __m256d hi = _mm256_cvtps_pd(_mm256_extractf128_ps(total, 1));
    lo = _mm256_mul_pd(_mm256_add_pd(lo, _mm256_blendv_pd(half, less, _mm256_cmp_pd(lo, zero, _CMP_LT_OQ))), inverse);
    hi = _mm256_mul_pd(_mm256_add_pd(hi, _mm256_blendv_pd(half, less, _mm256_cmp_pd(hi, zero, _CMP_LT_OQ))), inverse);
    return _mm256_set_m128i(_mm256_cvttpd_epi32(hi), _mm256_cvttpd_epi32(lo));
}

// The same where the divisor is 2^k, as far as it is stored from 8-bit rows: a shift of
// the truncated total. (A negative total shifts toward minus infinity instead of zero, but
// only the lobed kernels give one, and they clamp every quotient at or below 0 to 0.)
QIMG_AVX2_KERNEL __m256i shifted(__m256 total, int32_t k) {
    return _mm256_sra_epi32(_mm256_cvttps_epi32(total), _mm_cvtsi32_si128(k));
}

// Four vectors of eight quotients as 32 bytes, a after b after c after d: clamped to
// 0..255, or their low bits.
template <bool Clamp>
QIMG_AVX2_KERNEL __m256i store_bytes(__m256i a, __m256i b, __m256i c, __m256i d) {
    if constexpr (!Clamp) {
        const __m256i low = _mm256_set1_epi32(0xFF);
        a = _mm256_and_si256(a, low), b = _mm256_and_si256(b, low);
        c = _mm256_and_si256(c, low), d = _mm256_and_si256(d, low);
    }
    // packs and packus saturate to 0..255 and keep 0..255 as it is; both work per lane.
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
    return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// The values that eight quotients are stored as: clamped to 0..255, or their low bits.
template <bool Clamp>
QIMG_AVX2_KERNEL __m256i stored_bytes(__m256i q) {
    if constexpr (Clamp) return _mm256_min_epi32(_mm256_max_epi32(q, _mm256_setzero_si256()), _mm256_set1_epi32(255));
    return _mm256_and_si256(q, _mm256_set1_epi32(0xFF));
}

// m[k] becomes what column k of the 8 x 8 matrix of rows m[0..7] was.
QIMG_AVX2_KERNEL void transpose8(__m256* m) {
    __m256 t[8], u[8];
    for (int k = 0; k < 8; k += 2) {
        t[k] = _mm256_unpacklo_ps(m[k], m[k + 1]);
        t[k + 1] = _mm256_unpackhi_ps(m[k], m[k + 1]);
    }
    for (int k = 0; k < 8; k += 4) {
        u[k] = _mm256_shuffle_ps(t[k], t[k + 2], 0x44);
        u[k + 1] = _mm256_shuffle_ps(t[k], t[k + 2], 0xEE);
        u[k + 2] = _mm256_shuffle_ps(t[k + 1], t[k + 3], 0x44);
        u[k + 3] = _mm256_shuffle_ps(t[k + 1], t[k + 3], 0xEE);
    }
    for (int k = 0; k < 4; ++k) {
        m[k] = _mm256_permute2f128_ps(u[k], u[k + 4], 0x20);
        m[k + 4] = _mm256_permute2f128_ps(u[k], u[k + 4], 0x31);
    }
}

// Eight rows of `count` samples (row r at rows + r * count) as columns: sample j of row r
// at columns[j * 8 + r].
QIMG_AVX2_KERNEL void to_columns(const uint8_t* rows, size_t count, float* columns) {
    size_t j = 0;
    for (; j + 8 <= count; j += 8) {
        __m256 m[8];
        for (int r = 0; r < 8; ++r) m[r] = load_bytes(rows + r * count + j);
        transpose8(m);
        for (int k = 0; k < 8; ++k) _mm256_storeu_ps(columns + (j + k) * 8, m[k]);
    }
    for (; j < count; ++j)
        for (int r = 0; r < 8; ++r) columns[j * 8 + r] = rows[r * count + j];
}

// The pass across for eight rows of columns, into out[0..7] (rows of ax.size * C samples,
// kept as floats for the pass down, each the stored sample's value). Taps is a constant for
// the common small windows (Taps > 0) and ax.taps otherwise.
template <bool Clamp, int C, int Taps>
QIMG_AVX2_KERNEL void across_columns(const DenseWeights& ax, const float* columns, float* const* out) {
    const int32_t taps = Taps > 0 ? Taps : ax.taps, width = ax.size;
    const int32_t* first = ax.first.get();
    const float* weights = ax.real.get();
    const double* inverse = ax.inverse.get();
    const int32_t* shift = ax.shift.get();
    __m256 q[8];  // quotients of eight samples, lanes by row, held as floats for the turn
    int held = 0;
    size_t o = 0;  // the first sample held in q
    for (int32_t i = 0; i < width; ++i) {
        const float* p = columns + static_cast<size_t>(first[i]) * C * 8;
        const float* w = weights + static_cast<size_t>(i) * taps;
        const __m256d inv = _mm256_set1_pd(inverse[i]);
        for (int k = 0; k < C; ++k) {
            __m256 total = _mm256_setzero_ps();
            for (int32_t t = 0; t < taps; ++t)
                total = _mm256_add_ps(total, _mm256_mul_ps(_mm256_loadu_ps(p + (t * C + k) * 8), _mm256_set1_ps(w[t])));
            const __m256i quotient8 = shift[i] >= 0 ? shifted(total, shift[i]) : quotients(total, inv);
            q[held++] = _mm256_castsi256_ps(stored_bytes<Clamp>(quotient8));
            if (held < 8) continue;
            transpose8(q);
            for (int r = 0; r < 8; ++r) _mm256_storeu_ps(out[r] + o, _mm256_cvtepi32_ps(_mm256_castps_si256(q[r])));
            held = 0;
            o += 8;
        }
    }
    for (int s = 0; s < held; ++s) {
        alignas(32) int32_t lanes[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), _mm256_castps_si256(q[s]));
        for (int r = 0; r < 8; ++r) out[r][o + s] = static_cast<float>(lanes[r]);
    }
}

template <bool Clamp, int C>
void across_block(const DenseWeights& ax, const float* columns, float* const* out) {
    switch (ax.taps) {
    case 1: return across_columns<Clamp, C, 1>(ax, columns, out);
    case 2: return across_columns<Clamp, C, 2>(ax, columns, out);
    case 3: return across_columns<Clamp, C, 3>(ax, columns, out);
    case 4: return across_columns<Clamp, C, 4>(ax, columns, out);
    case 5: return across_columns<Clamp, C, 5>(ax, columns, out);
    case 6: return across_columns<Clamp, C, 6>(ax, columns, out);
    case 7: return across_columns<Clamp, C, 7>(ax, columns, out);
    case 8: return across_columns<Clamp, C, 8>(ax, columns, out);
    default: return across_columns<Clamp, C, 0>(ax, columns, out);
    }
}

// The pass down for 8-bit samples held as floats, 32 samples at a time with the sums kept
// in registers.
template <bool Clamp, bool Shift>
QIMG_AVX2_KERNEL void down_floats(const float* const* rows, const float* weight, int32_t n, double inverse,
                                  int32_t power, uint8_t* to, size_t count) {
    const __m256d inv = _mm256_set1_pd(inverse);
    size_t x = 0;
    for (; x + 32 <= count; x += 32) {
        __m256 total[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
        for (int32_t t = 0; t < n; ++t) {
            const __m256 w = _mm256_set1_ps(weight[t]);
            for (int k = 0; k < 4; ++k)
                total[k] = _mm256_add_ps(total[k], _mm256_mul_ps(_mm256_loadu_ps(rows[t] + x + 8 * k), w));
        }
        __m256i q[4];
        for (int j = 0; j < 4; ++j) q[j] = Shift ? shifted(total[j], power) : quotients(total[j], inv);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + x), store_bytes<Clamp>(q[0], q[1], q[2], q[3]));
    }
    for (; x < count; ++x) {
        int32_t total = 0;
        for (int32_t t = 0; t < n; ++t) total += static_cast<int32_t>(rows[t][x]) * static_cast<int32_t>(weight[t]);
        to[x] = store<uint8_t, Clamp>(quotient(total, inverse));
    }
}
#endif

// ---------------------------------------------------------------------------------------
// Halving by pairs: where every list of an axis weighs the two samples 2i and 2i + 1
// equally (the box at exactly half the size), the quotient is the floor of their mean, so
// halving both axes of 8-bit rows is two floor means a row and one between the rows, as
// shifts on whole vectors. The two passes still round apart, across first.

typedef uint8_t Bytes __attribute__((vector_size(32)));
typedef uint16_t Words __attribute__((vector_size(32)));

bool halves_by_pairs(const FilterWeights& a, int32_t from) {
    if (static_cast<int64_t>(a.size) * 2 != from) return false;
    for (int32_t i = 0; i < a.size; ++i) {
        const int32_t b = a.start[i];
        if (a.start[i + 1] - b != 2 || a.index[b] != 2 * i || a.index[b + 1] != 2 * i + 1) return false;
        if (a.weight[b] <= 0 || a.weight[b + 1] != a.weight[b] || a.sum[i] != 2 * a.weight[b]) return false;
    }
    return true;
}

// to[i] = floor((from[2i] + from[2i + 1]) / 2) for pixels of C samples, `pixels` new ones.
template <int C>
QIMG_SIMD_INLINE void halve_row(const uint8_t* __restrict from, uint8_t* __restrict to, size_t pixels) {
    size_t i = 0;
    if constexpr (C == 1) {
        for (; i + 16 <= pixels; i += 16) {
            Words w;
            std::memcpy(&w, from + 2 * i, sizeof w);
            const Words mean = ((w & 0xFF) + (w >> 8)) >> 1;
            typedef uint8_t Half __attribute__((vector_size(16)));
            const Half b = __builtin_convertvector(mean, Half);
            std::memcpy(to + i, &b, sizeof b);
        }
    }
    if constexpr (C == 3) {
        // Sixteen pixels (48 bytes, loaded as bytes 0..31 and 16..47) to eight: the even
        // pixels' samples and the odd pixels' samples gathered apart, then their floor mean.
        for (; i + 8 <= pixels; i += 8) {
            Bytes lo, hi;
            std::memcpy(&lo, from + 6 * i, sizeof lo);
            std::memcpy(&hi, from + 6 * i + 16, sizeof hi);
            const Bytes even = __builtin_shufflevector(lo, hi, 0, 1, 2, 6, 7, 8, 12, 13, 14, 18, 19, 20, 24, 25, 26, 30,
                                                       31, 32 + 16, 32 + 20, 32 + 21, 32 + 22, 32 + 26, 32 + 27, 32 + 28,
                                                       0, 0, 0, 0, 0, 0, 0, 0);
            const Bytes odd = __builtin_shufflevector(lo, hi, 3, 4, 5, 9, 10, 11, 15, 16, 17, 21, 22, 23, 27, 28, 29,
                                                      32 + 17, 32 + 18, 32 + 19, 32 + 23, 32 + 24, 32 + 25, 32 + 29,
                                                      32 + 30, 32 + 31, 0, 0, 0, 0, 0, 0, 0, 0);
            const Bytes mean = (even & odd) + ((even ^ odd) >> 1);
            std::memcpy(to + 3 * i, &mean, 24);
        }
    }
    for (; i < pixels; ++i)
        for (int k = 0; k < C; ++k) to[i * C + k] = static_cast<uint8_t>((from[2 * i * C + k] + from[(2 * i + 1) * C + k]) >> 1);
}

// to = floor((a + b) / 2) sample by sample.
QIMG_SIMD_INLINE void mean_rows(const uint8_t* __restrict a, const uint8_t* __restrict b, uint8_t* __restrict to,
                                size_t count) {
    size_t x = 0;
    for (; x + 32 <= count; x += 32) {
        Bytes u, v;
        std::memcpy(&u, a + x, sizeof u);
        std::memcpy(&v, b + x, sizeof v);
        const Bytes mean = (u & v) + ((u ^ v) >> 1);
        std::memcpy(to + x, &mean, sizeof mean);
    }
    for (; x < count; ++x) to[x] = static_cast<uint8_t>((a[x] + b[x]) >> 1);
}

template <int C>
int halve_both(SampleRows& in, SampleRows& out, int32_t toHeight, const char* module) {
    const size_t count = out.count(), pixels = count / C;
    WorkBuffer<uint8_t> upper(count, __LINE__, module);
    if (!upper) return ERR_NO_MEMORY;
    for (int32_t y = 0; y < toHeight; ++y) {
        const uint8_t* src = nullptr;
        if (int rc = in.read(2 * y, &src); rc != SUCCESS) return rc;
        simd::Run<halve_row<C>>(src, upper.get(), pixels);
        if (int rc = in.read(2 * y + 1, &src); rc != SUCCESS) return rc;
        uint8_t* target = out.target<uint8_t>();
        simd::Run<halve_row<C>>(src, target, pixels);
        simd::Run<mean_rows>(static_cast<const uint8_t*>(upper.get()), static_cast<const uint8_t*>(target), target,
                             count);
        if (int rc = out.put(y); rc != SUCCESS) return rc;
    }
    return SUCCESS;
}

// ---------------------------------------------------------------------------------------
// The engine

// Whether sums of a list fit 32 bits for samples of T.
template <class T>
bool fits_int32(const FilterWeights& axis) {
    const int64_t top = std::max(-kLeast<T>, kMost<T>);
    return axis.largestSum <= std::numeric_limits<int32_t>::max() / top;
}

// The ring of rows resampled across: row y of the source at ring row y % size, with room
// for the most rows a new row reaches back from the last row read, plus `ahead` rows read
// before they are needed. R is the type the rows are kept in.
template <class R>
struct Ring {
    int32_t size = 1;
    size_t count = 0;  // samples a row
    WorkBuffer<R> rows;
    R* row(int32_t y) { return rows.get() + static_cast<size_t>(y % size) * count; }

    int make(const FilterWeights& ay, int32_t fromHeight, int32_t ahead, size_t samples, const char* module) {
        int32_t window = 1, readUpTo = -1;
        for (int32_t y = 0; y < ay.size; ++y) {
            const int32_t a = ay.start[y], b = ay.start[y + 1] - 1;
            readUpTo = std::max(readUpTo, ay.index[b]);
            window = std::max(window, readUpTo - ay.index[a] + 1);
        }
        size = std::min(window + ahead, fromHeight);
        count = samples;
        auto cells = checked_mul<size_t>(static_cast<size_t>(size), count);
        if (!cells) return ERR_INVALID_PARAMETER;
        rows = WorkBuffer<R>(*cells, __LINE__, module);
        return rows ? SUCCESS : ERR_NO_MEMORY;
    }
};

// Every new row: the source rows it needs read and resampled across by load(need) first,
// then the pass down by down(rows, weights, n, sum) over its ring rows.
template <class R, class Load, class Down>
int down_all(SampleRows& out, const FilterWeights& ay, Ring<R>& ring, Load&& load, Down&& down, const char* module) {
    WorkBuffer<const R*> taps(static_cast<size_t>(ring.size) + 1, __LINE__, module);
    if (!taps) return ERR_NO_MEMORY;
    for (int32_t y = 0; y < ay.size; ++y) {
        const int32_t a = ay.start[y], n = ay.start[y + 1] - a;
        if (int rc = load(ay.index[a + n - 1]); rc != SUCCESS) return rc;
        for (int32_t t = 0; t < n; ++t) taps[t] = ring.row(ay.index[a + t]);
        down(taps.get(), ay.weight.get() + a, n, ay.sum[y]);
        if (int rc = out.put(y); rc != SUCCESS) return rc;
    }
    return SUCCESS;
}

template <class T, class AccX, bool Clamp>
auto across_for(int samples) {
    return samples == 1 ? &across_row<T, AccX, Clamp, 1> : samples == 3 ? &across_row<T, AccX, Clamp, 3>
                                                                        : &across_row<T, AccX, Clamp, 4>;
}

// Any sample type: rows across one at a time, integer sums down.
template <class T, class AccX, class AccY, bool Clamp>
int run_rows(SampleRows& in, SampleRows& out, const FilterWeights& ax, const FilterWeights& ay, int32_t fromWidth,
             int32_t fromHeight, const char* module) {
    DenseWeights dx;
    if (int rc = make_dense(dx, ax, fromWidth, false, module); rc != SUCCESS) return rc;
    Ring<T> ring;
    if (int rc = ring.make(ay, fromHeight, 0, out.count(), module); rc != SUCCESS) return rc;
    const size_t count = out.count();
    WorkBuffer<AccX> totals(count, __LINE__, module);
    WorkBuffer<AccY> acc(count, __LINE__, module);
    if (!totals || !acc) return ERR_NO_MEMORY;
    const auto across = across_for<T, AccX, Clamp>(in.samples());
    int32_t loaded = -1;
    auto load = [&](int32_t need) {
        while (loaded < need) {
            const T* src = nullptr;
            if (int rc = in.read(++loaded, &src); rc != SUCCESS) return rc;
            across(dx, src, ring.row(loaded), totals.get());
        }
        return SUCCESS;
    };
    auto down = [&](const T* const* rows, const int32_t* weight, int32_t n, int32_t sum) {
        simd::Run<down_taps<T, AccY, Clamp>>(rows, weight, n, 1.0 / sum, out.target<T>(), count, acc.get());
    };
    return down_all(out, ay, ring, load, down, module);
}

#if QIMG_HAVE_AVX2_BUILD
template <bool Clamp>
auto block_across_for(int samples) {
    return samples == 1 ? &across_block<Clamp, 1> : samples == 3 ? &across_block<Clamp, 3> : &across_block<Clamp, 4>;
}

// 8-bit rows on AVX2: across eight rows at a time (see across_columns), kept as floats, and
// down in float lanes.
template <bool Clamp>
int run_blocks(SampleRows& in, SampleRows& out, const FilterWeights& ax, const FilterWeights& ay, int32_t fromWidth,
               int32_t fromHeight, const char* module) {
    DenseWeights dx;
    if (int rc = make_dense(dx, ax, fromWidth, true, module); rc != SUCCESS) return rc;
    Ring<float> ring;
    if (int rc = ring.make(ay, fromHeight, kBlock - 1, out.count(), module); rc != SUCCESS) return rc;
    const size_t from = in.count(), count = out.count();
    WorkBuffer<uint8_t> staging(from * kBlock, __LINE__, module);  // kBlock source rows
    WorkBuffer<float> columns(from * kBlock, __LINE__, module);    // their samples as columns
    WorkBuffer<float> spare(count, __LINE__, module);              // a lane past the last row
    WorkBuffer<float> weights(static_cast<size_t>(ring.size) + 1, __LINE__, module);
    if (!staging || !columns || !spare || !weights) return ERR_NO_MEMORY;
    std::fill(staging.get(), staging.get() + from * kBlock, uint8_t{0});
    const auto across = block_across_for<Clamp>(in.samples());
    int32_t loaded = -1;
    auto load = [&](int32_t need) {
        while (loaded < need) {
            float* rows[kBlock];
            for (int r = 0; r < kBlock; ++r) {
                const int32_t y = loaded + 1 + r;
                if (y >= fromHeight) {
                    rows[r] = spare.get();
                    continue;
                }
                const uint8_t* src = nullptr;
                if (int rc = in.read(y, &src); rc != SUCCESS) return rc;
                std::memcpy(staging.get() + r * from, src, from);
                rows[r] = ring.row(y);
            }
            to_columns(staging.get(), from, columns.get());
            across(dx, columns.get(), rows);
            loaded = std::min(loaded + kBlock, fromHeight - 1);
        }
        return SUCCESS;
    };
    auto down = [&](const float* const* rows, const int32_t* weight, int32_t n, int32_t sum) {
        for (int32_t t = 0; t < n; ++t) weights[t] = static_cast<float>(weight[t]);
        const int32_t k = power_of_two(sum);
        if (k >= 0) down_floats<Clamp, true>(rows, weights.get(), n, 1.0 / sum, k, out.target<uint8_t>(), count);
        else down_floats<Clamp, false>(rows, weights.get(), n, 1.0 / sum, k, out.target<uint8_t>(), count);
    };
    return down_all(out, ay, ring, load, down, module);
}
#endif

template <class T, class AccX, class AccY, bool Clamp>
int run(SampleRows& in, SampleRows& out, const FilterWeights& ax, const FilterWeights& ay, int32_t fromWidth,
        int32_t fromHeight, const char* module) {
    if constexpr (std::is_same_v<T, uint8_t>) {
        if (halves_by_pairs(ax, fromWidth) && halves_by_pairs(ay, fromHeight)) {
            const int32_t toHeight = ay.size;
            return in.samples() == 1 ? halve_both<1>(in, out, toHeight, module)
                 : in.samples() == 3 ? halve_both<3>(in, out, toHeight, module)
                                     : halve_both<4>(in, out, toHeight, module);
        }
#if QIMG_HAVE_AVX2_BUILD
        // The float passes where AVX2 runs and the sums of both axes stay exact in floats.
        if (simd::UseAvx2() && exact_in_float(ax) && exact_in_float(ay))
            return run_blocks<Clamp>(in, out, ax, ay, fromWidth, fromHeight, module);
#endif
    }
    return run_rows<T, AccX, AccY, Clamp>(in, out, ax, ay, fromWidth, fromHeight, module);
}

template <class T, bool Clamp>
int run_with(SampleRows& in, SampleRows& out, const FilterWeights& ax, const FilterWeights& ay, int32_t fromWidth,
             int32_t fromHeight, const char* module) {
    const bool narrowX = fits_int32<T>(ax), narrowY = fits_int32<T>(ay);
    if (narrowX && narrowY) return run<T, int32_t, int32_t, Clamp>(in, out, ax, ay, fromWidth, fromHeight, module);
    if (narrowX) return run<T, int32_t, int64_t, Clamp>(in, out, ax, ay, fromWidth, fromHeight, module);
    if (narrowY) return run<T, int64_t, int32_t, Clamp>(in, out, ax, ay, fromWidth, fromHeight, module);
    return run<T, int64_t, int64_t, Clamp>(in, out, ax, ay, fromWidth, fromHeight, module);
}

}  // namespace

int kernel_filter_resize(BitmapHandle& source, BitmapHandle& made, int flags) {
    const bool clamp = flags >= 11;
    const char* module = clamp ? kSlowModule : kMiddleModule;
    SampleRows in(source, module), out(made, module);
    if (int rc = in.begin(); rc != SUCCESS) return rc;
    if (int rc = out.begin(); rc != SUCCESS) return rc;
    FilterWeights ax, ay;
    if (int rc = build_filter_weights(ax, flags, source.Width, made.Width, module); rc != SUCCESS) return rc;
    if (int rc = build_filter_weights(ay, flags, source.Height, made.Height, module); rc != SUCCESS) return rc;
    return with_sample_type(in, [&](auto sample) {
        using T = decltype(sample);
        return clamp ? run_with<T, true>(in, out, ax, ay, source.Width, source.Height, module)
                     : run_with<T, false>(in, out, ax, ay, source.Width, source.Height, module);
    });
}

}  // namespace qimg::resize
