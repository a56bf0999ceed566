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
// The plain engine remains in the tests as the reference.
#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "platform/kernel/checked.hpp"
#include "platform/kernel/cubic_kernel.hpp"
#include "platform/util/simd.hpp"
#include "resample/resize_engine.hpp"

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
// and divides by multiplying with inverse[i] = 1 / sum[i] (see quotient).
struct DenseWeights {
    int32_t taps = 1;
    WorkBuffer<int32_t> first;
    WorkBuffer<int32_t> weight;  // size x taps
    WorkBuffer<double> inverse;
};

int make_dense(DenseWeights& d, const FilterWeights& a, int32_t from, const char* module) {
    int32_t taps = 1;
    for (int32_t i = 0; i < a.size; ++i) {
        const int32_t b = a.start[i], e = a.start[i + 1] - 1;
        taps = std::max(taps, a.index[e] - a.index[b] + 1);
    }
    d.taps = taps;
    auto cells = checked_mul<size_t>(static_cast<size_t>(taps), static_cast<size_t>(a.size));
    if (!cells) return ERR_INVALID_PARAMETER;
    d.first = WorkBuffer<int32_t>(static_cast<size_t>(a.size), __LINE__, module);
    d.weight = WorkBuffer<int32_t>(*cells, __LINE__, module);
    d.inverse = WorkBuffer<double>(static_cast<size_t>(a.size), __LINE__, module);
    if (!d.first || !d.weight || !d.inverse) return ERR_NO_MEMORY;
    std::fill(d.weight.get(), d.weight.get() + *cells, 0);
    for (int32_t i = 0; i < a.size; ++i) {
        const int32_t b = a.start[i], e = a.start[i + 1];
        const int32_t first = std::min(a.index[b], from - taps);  // the window stays inside
        d.first[i] = first;
        int32_t* w = d.weight.get() + static_cast<size_t>(i) * taps;
        for (int32_t t = b; t < e; ++t) w[a.index[t] - first] = a.weight[t];
        d.inverse[i] = 1.0 / a.sum[i];
    }
    return SUCCESS;
}

// total / sum truncated toward zero, as total times 1 / sum: (|total| + 1/2) / sum lies at
// least 1 / (2 sum) from the next integer, far beyond the rounding of the product for any
// total below 2^50, so truncating it gives the integer quotient exactly.
// (The quotients themselves are sample values times at most the weights' spread, well
// inside 32 bits.)
template <class Acc>
[[gnu::always_inline]] inline int32_t quotient(Acc total, double inverse) {
    const double t = static_cast<double>(total);
    return static_cast<int32_t>((t + (t < 0 ? -0.5 : 0.5)) * inverse);
}

template <class T, bool Clamp>
[[gnu::always_inline]] inline T store(int32_t v) {
    if constexpr (Clamp) return static_cast<T>(std::clamp<int32_t>(v, static_cast<int32_t>(kLeast<T>), static_cast<int32_t>(kMost<T>)));
    return static_cast<T>(v);  // the low bits
}

// Taps is a constant for the common small windows (Taps > 0) and ax.taps otherwise. The
// sums go to `totals` first, so that the quotients and stores run as one vector loop.
template <class T, class Acc, bool Clamp, int C, int Taps>
void across_taps(const DenseWeights& ax, int32_t width, const T* __restrict from, T* __restrict to,
                 Acc* __restrict totals) {
    const int32_t taps = Taps > 0 ? Taps : ax.taps;
    const int32_t* __restrict first = ax.first.get();
    const int32_t* __restrict weights = ax.weight.get();
    const double* __restrict inverse = ax.inverse.get();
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
void across_rows(const DenseWeights& ax, int32_t width, const T* from, T* to, Acc* totals) {
    switch (ax.taps) {
    case 1: across_taps<T, Acc, Clamp, C, 1>(ax, width, from, to, totals); return;
    case 2: across_taps<T, Acc, Clamp, C, 2>(ax, width, from, to, totals); return;
    case 3: across_taps<T, Acc, Clamp, C, 3>(ax, width, from, to, totals); return;
    case 4: across_taps<T, Acc, Clamp, C, 4>(ax, width, from, to, totals); return;
    case 5: across_taps<T, Acc, Clamp, C, 5>(ax, width, from, to, totals); return;
    case 6: across_taps<T, Acc, Clamp, C, 6>(ax, width, from, to, totals); return;
    case 7: across_taps<T, Acc, Clamp, C, 7>(ax, width, from, to, totals); return;
    case 8: across_taps<T, Acc, Clamp, C, 8>(ax, width, from, to, totals); return;
    default: across_taps<T, Acc, Clamp, C, 0>(ax, width, from, to, totals); return;
    }
}

template <class T, class Acc, bool Clamp>
void down_rows(const T* const* rows, const int32_t* weight, int32_t n, double inverse, T* __restrict to, size_t count,
               Acc* __restrict acc) {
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

// The passes of one sample type, accumulator width and store, built for the baseline and
// for AVX2 (picked once per call).
template <class T, class Acc, bool Clamp>
struct Passes {
    using Across = void (*)(const DenseWeights&, int32_t, const T*, T*, Acc*);
    using Down = void (*)(const T* const*, const int32_t*, int32_t, double, T*, size_t, Acc*);

    template <int C>
    static void across_plain(const DenseWeights& a, int32_t w, const T* f, T* t, Acc* s) {
        across_rows<T, Acc, Clamp, C>(a, w, f, t, s);
    }
    static void down_plain(const T* const* r, const int32_t* w, int32_t n, double inv, T* to, size_t c, Acc* acc) {
        down_rows<T, Acc, Clamp>(r, w, n, inv, to, c, acc);
    }
#if QIMG_HAVE_AVX2_BUILD
    template <int C>
    QIMG_AVX2_BUILD static void across_avx2(const DenseWeights& a, int32_t w, const T* f, T* t, Acc* s) {
        across_rows<T, Acc, Clamp, C>(a, w, f, t, s);
    }
    QIMG_AVX2_BUILD static void down_avx2(const T* const* r, const int32_t* w, int32_t n, double inv, T* to, size_t c,
                                          Acc* acc) {
        down_rows<T, Acc, Clamp>(r, w, n, inv, to, c, acc);
    }
#endif
    template <int C>
    static Across across_for() {
#if QIMG_HAVE_AVX2_BUILD
        if (simd::UseAvx2()) return &across_avx2<C>;
#endif
        return &across_plain<C>;
    }
    static Across across(int samples) {
        return samples == 1 ? across_for<1>() : samples == 3 ? across_for<3>() : across_for<4>();
    }
    static Down down() {
#if QIMG_HAVE_AVX2_BUILD
        if (simd::UseAvx2()) return &down_avx2;
#endif
        return &down_plain;
    }
};

// Whether sums of a list fit 32 bits for samples of T.
template <class T>
bool fits_int32(const FilterWeights& axis) {
    const int64_t top = std::max(-kLeast<T>, kMost<T>);
    return axis.largestSum <= std::numeric_limits<int32_t>::max() / top;
}

template <class T, class AccX, class AccY, bool Clamp>
int run(SampleRows& in, SampleRows& out, const FilterWeights& ax, const FilterWeights& ay, int32_t fromWidth,
        int32_t fromHeight, const char* module) {
    const size_t rowCount = out.count();
    // Ring of rows resampled across: the most rows a new row can reach back from the last
    // row read so far.
    int32_t window = 1, readUpTo = -1;
    for (int32_t y = 0; y < ay.size; ++y) {
        const int32_t a = ay.start[y], b = ay.start[y + 1] - 1;
        readUpTo = std::max(readUpTo, ay.index[b]);
        window = std::max(window, readUpTo - ay.index[a] + 1);
    }
    window = std::min(window, fromHeight);
    auto cells = checked_mul<size_t>(static_cast<size_t>(window), rowCount);
    if (!cells) return ERR_INVALID_PARAMETER;
    DenseWeights dx;
    if (int rc = make_dense(dx, ax, fromWidth, module); rc != SUCCESS) return rc;
    WorkBuffer<T> ring(*cells, __LINE__, module);
    WorkBuffer<AccY> acc(rowCount, __LINE__, module);
    WorkBuffer<AccX> totals(rowCount, __LINE__, module);
    WorkBuffer<const T*> taps(static_cast<size_t>(window) + 1, __LINE__, module);
    if (!ring || !acc || !totals || !taps) return ERR_NO_MEMORY;
    const auto across = Passes<T, AccX, Clamp>::across(in.samples());
    const auto down = Passes<T, AccY, Clamp>::down();
    int32_t loaded = -1;
    for (int32_t y = 0; y < ay.size; ++y) {
        const int32_t a = ay.start[y], n = ay.start[y + 1] - a;
        for (int32_t need = ay.index[a + n - 1]; loaded < need;) {
            ++loaded;
            const T* src = nullptr;
            if (int rc = in.read(loaded, &src); rc != SUCCESS) return rc;
            across(dx, ax.size, src, ring.get() + static_cast<size_t>(loaded % window) * rowCount, totals.get());
        }
        for (int32_t t = 0; t < n; ++t)
            taps[t] = ring.get() + static_cast<size_t>(ay.index[a + t] % window) * rowCount;
        down(taps.get(), ay.weight.get() + a, n, 1.0 / ay.sum[y], out.target<T>(), rowCount, acc.get());
        if (int rc = out.put(y); rc != SUCCESS) return rc;
    }
    return SUCCESS;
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
