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
#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "platform/kernel/checked.hpp"
#include "platform/kernel/cubic.hpp"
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

// One list applied to samples at offsets index * stride + k of `from`, stored as T.
template <class T, class Acc, bool Clamp>
inline T apply(const T* from, const int32_t* index, const int32_t* weight, int32_t n, int32_t sum, size_t stride) {
    Acc total = 0;
    for (int32_t t = 0; t < n; ++t) total += static_cast<Acc>(from[static_cast<size_t>(index[t]) * stride]) * weight[t];
    const Acc v = total / sum;
    if constexpr (Clamp) return static_cast<T>(std::clamp<int64_t>(v, kLeast<T>, kMost<T>));
    return static_cast<T>(v);
}

template <class T, class Acc, bool Clamp>
void horizontal(const FilterWeights& ax, const T* from, T* to, int32_t samples) {
    for (int32_t i = 0; i < ax.size; ++i) {
        const int32_t a = ax.start[i], n = ax.start[i + 1] - a;
        T* out = to + static_cast<size_t>(i) * samples;
        for (int32_t k = 0; k < samples; ++k)
            out[k] = apply<T, Acc, Clamp>(from + k, ax.index.get() + a, ax.weight.get() + a, n, ax.sum[i],
                                          static_cast<size_t>(samples));
    }
}

template <class T, class Acc, bool Clamp>
void vertical(const T* const* rows, const int32_t* weight, int32_t n, int32_t sum, T* to, size_t count) {
    for (size_t x = 0; x < count; ++x) {
        Acc total = 0;
        for (int32_t t = 0; t < n; ++t) total += static_cast<Acc>(rows[t][x]) * weight[t];
        const Acc v = total / sum;
        if constexpr (Clamp) to[x] = static_cast<T>(std::clamp<int64_t>(v, kLeast<T>, kMost<T>));
        else to[x] = static_cast<T>(v);
    }
}

// Whether sums of a list fit 32 bits for samples of T.
template <class T>
bool fits_int32(const FilterWeights& axis) {
    const int64_t top = std::max(-kLeast<T>, kMost<T>);
    return axis.largestSum <= std::numeric_limits<int32_t>::max() / top;
}

template <class T, bool Clamp>
int run(SampleRows& in, SampleRows& out, const FilterWeights& ax, const FilterWeights& ay, int32_t fromHeight,
        const char* module) {
    const int32_t samples = in.samples();
    const size_t rowCount = out.count();
    // Ring of horizontally resampled rows: the most rows a new row can reach back from the
    // last row read so far.
    int32_t window = 1, readUpTo = -1;
    for (int32_t y = 0; y < ay.size; ++y) {
        const int32_t a = ay.start[y], b = ay.start[y + 1] - 1;
        readUpTo = std::max(readUpTo, ay.index[b]);
        window = std::max(window, readUpTo - ay.index[a] + 1);
    }
    window = std::min(window, fromHeight);
    auto cells = checked_mul<size_t>(static_cast<size_t>(window), rowCount);
    if (!cells) return ERR_INVALID_PARAMETER;
    WorkBuffer<T> ring(*cells, __LINE__, module);
    WorkBuffer<T> row(rowCount, __LINE__, module);
    WorkBuffer<const T*> taps(static_cast<size_t>(window) + 1, __LINE__, module);
    if (!ring || !row || !taps) return ERR_NO_MEMORY;
    const bool narrowX = fits_int32<T>(ax), narrowY = fits_int32<T>(ay);
    int32_t loaded = -1;
    for (int32_t y = 0; y < ay.size; ++y) {
        const int32_t a = ay.start[y], n = ay.start[y + 1] - a;
        for (int32_t need = ay.index[a + n - 1]; loaded < need;) {
            ++loaded;
            const T* src = nullptr;
            if (int rc = in.read(loaded, &src); rc != SUCCESS) return rc;
            T* slot = ring.get() + static_cast<size_t>(loaded % window) * rowCount;
            if (narrowX) horizontal<T, int32_t, Clamp>(ax, src, slot, samples);
            else horizontal<T, int64_t, Clamp>(ax, src, slot, samples);
        }
        for (int32_t t = 0; t < n; ++t)
            taps[t] = ring.get() + static_cast<size_t>(ay.index[a + t] % window) * rowCount;
        if (narrowY) vertical<T, int32_t, Clamp>(taps.get(), ay.weight.get() + a, n, ay.sum[y], row.get(), rowCount);
        else vertical<T, int64_t, Clamp>(taps.get(), ay.weight.get() + a, n, ay.sum[y], row.get(), rowCount);
        if (int rc = out.write(y, row.get()); rc != SUCCESS) return rc;
    }
    return SUCCESS;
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
        return clamp ? run<T, true>(in, out, ax, ay, source.Height, module)
                     : run<T, false>(in, out, ax, ay, source.Height, module);
    });
}

}  // namespace qimg::resize
