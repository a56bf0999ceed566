// SPDX-License-Identifier: Apache-2.0
//
// The bilinear and area-average engine of Q_SizeBitmapInterpolate (RESIZE_BILINEAR). Each
// axis follows its own direction, all weights in 10-bit fixed point (1024 = 1.0):
//
//  - growing (N > M): linear interpolation on a grid whose first and last samples are the
//    source's first and last. Positions pos[k] = pos[k - 1] + g, g = (N - 1) / (M - 1), are
//    summed one step at a time and the last is set to N - 1; interval k holds the new
//    indexes d with trunc(pos[k - 1]) < d <= trunc(pos[k]) (and d = 0). Columns take
//    a + floor(wn (b - a) / 1024), wn = trunc((d - pos[k - 1]) 1024 / g), measured from
//    the previous sample; rows take B + floor(wp (A - B) / 1024), wp = trunc((pos[k] - d)
//    1024 / g), measured from the next row, so the last row is the source's last exactly.
//  - shrinking by less than half: each source pixel weighs trunc(s * 1024) toward the new
//    pixel it lies in, s = N / M; a pixel on a border between two new pixels is shared, with
//    the part of it each covers; the new value is (sum + 512) / 1024.
//  - shrinking to half or less: whole blocks of trunc(k r - 1) boundaries, r = M / N,
//    averaged as ((sum * 1024) / count + 512) / 1024.
//  - a kept axis is copied.
// Rows are resampled across first and rounded to samples, then combined down, except that
// a reduction to half or less on both axes averages each whole two-dimensional block and
// rounds once. Signed samples use signed arithmetic (shifts keep the sign; divisions
// truncate toward zero).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "platform/kernel/resize_rows.hpp"
#include "platform/util/simd.hpp"
#include "resample/resize_engine.hpp"

#if QIMG_HAVE_AVX2_BUILD
#include <immintrin.h>
#endif

namespace qimg::resize {
namespace {

constexpr char kModule[] = "Common/BilinearFilter";

enum class Rule { Copy, Linear, Fraction, Block };

struct Axis {
    Rule rule = Rule::Copy;
    int32_t from = 0, to = 0;
    // Linear: new index d lies between sources lower[d] and lower[d] + 1 (the same one when
    // from is 1), with weight[d]. Fraction and Block: new index d sums sources first[d] ..
    // last[d]; Fraction weighs the first one lead[d] and the others share[j].
    WorkBuffer<int32_t> lower, weight, first, last, lead, share;
};

int build_linear(Axis& a, bool rows) {
    const int32_t M = a.from, N = a.to;
    a.lower = WorkBuffer<int32_t>(static_cast<size_t>(N), __LINE__, kModule);
    a.weight = WorkBuffer<int32_t>(static_cast<size_t>(N), __LINE__, kModule);
    WorkBuffer<double> pos(static_cast<size_t>(M) + 1, __LINE__, kModule);
    if (!a.lower || !a.weight || !pos) return ERR_NO_MEMORY;
    if (M == 1) {
        for (int32_t d = 0; d < N; ++d) a.lower[d] = a.weight[d] = 0;
        return SUCCESS;
    }
    const double g = static_cast<double>(N - 1) / (M - 1);
    pos[0] = 0;
    for (int32_t k = 1; k < M; ++k) pos[k] = pos[k - 1] + g;
    pos[M - 1] = N - 1;
    int32_t d = 0;
    for (int32_t k = 1; k < M; ++k) {
        const auto end = std::min<int32_t>(N - 1, static_cast<int32_t>(pos[k]));
        for (; d <= end; ++d) {
            a.lower[d] = k - 1;
            a.weight[d] = rows ? static_cast<int32_t>((pos[k] - d) * 1024 / g)
                               : static_cast<int32_t>((d - pos[k - 1]) * 1024 / g);
        }
    }
    return SUCCESS;
}

int build_fraction(Axis& a) {
    const int32_t M = a.from, N = a.to;
    // One more entry than new indexes: the walk may close a last pixel early.
    WorkBuffer<int32_t> last(static_cast<size_t>(N) + 1, __LINE__, kModule),
        carry(static_cast<size_t>(N) + 1, __LINE__, kModule);
    a.share = WorkBuffer<int32_t>(static_cast<size_t>(M), __LINE__, kModule);
    a.first = WorkBuffer<int32_t>(static_cast<size_t>(N), __LINE__, kModule);
    a.last = WorkBuffer<int32_t>(static_cast<size_t>(N), __LINE__, kModule);
    a.lead = WorkBuffer<int32_t>(static_cast<size_t>(N), __LINE__, kModule);
    if (!last || !carry || !a.share || !a.first || !a.last || !a.lead) return ERR_NO_MEMORY;
    std::fill(last.get(), last.get() + N + 1, 0);
    std::fill(carry.get(), carry.get() + N + 1, 0);
    std::fill(a.share.get(), a.share.get() + M, 0);
    const double s = static_cast<double>(N) / M;
    double acc = 0, rest = 0, prev = 0;
    int32_t i = 0, j = 0;
    while (j < M && i <= N) {
        if (rest != 0) {
            carry[i] = static_cast<int32_t>(rest * 1024);
            acc = rest;
            prev = acc;
            rest = 0;
            ++j;
        } else {
            acc += s;
            if (acc >= 1.0) {
                last[i] = j;
                a.share[j] = static_cast<int32_t>((1.0 - prev) * 1024);
                if (static_cast<int64_t>(acc * 10000) == 10000) ++j;  // ends on the border
                else rest = s - (1.0 - prev);                         // shared with the next
                acc = 0;
                ++i;
            } else {
                a.share[j] = static_cast<int32_t>(s * 1024);
                prev = acc;
                ++j;
            }
        }
    }
    last[N - 1] = M - 1;
    for (int32_t d = 0; d < N; ++d) {
        const int32_t end = std::clamp(last[d], 0, M - 1);
        int32_t begin = d == 0 ? 0 : (carry[d] != 0 ? a.last[d - 1] : a.last[d - 1] + 1);
        begin = std::clamp(begin, 0, end);
        a.first[d] = begin;
        a.last[d] = std::max(end, begin);
        a.lead[d] = (d > 0 && carry[d] != 0) ? carry[d] : a.share[begin];
    }
    return SUCCESS;
}

int build_block(Axis& a) {
    const int32_t M = a.from, N = a.to;
    a.first = WorkBuffer<int32_t>(static_cast<size_t>(N), __LINE__, kModule);
    a.last = WorkBuffer<int32_t>(static_cast<size_t>(N), __LINE__, kModule);
    if (!a.first || !a.last) return ERR_NO_MEMORY;
    const double r = static_cast<double>(M) / N;
    double acc = 0;
    for (int32_t d = 0; d < N - 1; ++d) {
        acc += r;
        a.last[d] = static_cast<int32_t>(acc - 1.0);
    }
    a.last[N - 1] = M - 1;
    for (int32_t d = 0; d < N; ++d) {
        a.first[d] = d == 0 ? 0 : std::min(a.last[d - 1] + 1, M - 1);
        a.last[d] = std::clamp(a.last[d], a.first[d], M - 1);
    }
    return SUCCESS;
}

int build_axis(Axis& a, int32_t from, int32_t to, bool rows) {
    a.from = from;
    a.to = to;
    if (to == from) a.rule = Rule::Copy;
    else if (to > from) a.rule = Rule::Linear;
    else if (to > from / 2) a.rule = Rule::Fraction;
    else a.rule = Rule::Block;
    switch (a.rule) {
    case Rule::Copy: return SUCCESS;
    case Rule::Linear: return build_linear(a, rows);
    case Rule::Fraction: return build_fraction(a);
    case Rule::Block: return build_block(a);
    }
    return SUCCESS;
}

// Rounded block mean ((sum * 1024) / count + 512) / 1024, divisions truncating toward
// zero. The first division multiplies by 1 / count (`inverse`): (|n| + 1/2) / count lies at
// least 1 / (2 count) from an integer, far beyond the rounding of the product while |n| stays
// below 2^50, so its truncation is the integer quotient; larger sums divide.
[[gnu::always_inline]] inline int64_t block_mean(int64_t sum, int64_t count, double inverse) {
    const int64_t n = sum * 1024;
    int64_t q;
    if (n < (int64_t{1} << 50) && n > -(int64_t{1} << 50)) {
        const double t = static_cast<double>(n);
        q = static_cast<int64_t>((t + (t < 0 ? -0.5 : 0.5)) * inverse);
    } else {
        q = n / count;
    }
    return (q + 512) / 1024;
}

// New pixels from the one holding sample `begin` to the end of the row, by the linear rule.
template <class T, int C>
void linear_pixels(const Axis& ax, const T* __restrict src, T* __restrict out, size_t begin) {
    const size_t next = ax.from == 1 ? 0 : C;
    for (auto d = static_cast<int32_t>(begin / C); d < ax.to; ++d) {
        const T* a = src + static_cast<size_t>(ax.lower[d]) * C;
        const int32_t w = ax.weight[d];
        for (int k = 0; k < C; ++k)
            out[static_cast<size_t>(d) * C + k] = static_cast<T>(a[k] + ((w * (int32_t{a[next + k]} - int32_t{a[k]})) >> 10));
    }
}

// One row across: `from` has ax.from pixels of C samples, `to` gets ax.to.
template <class T, int C>
void across_c(const Axis& ax, const T* __restrict from, T* __restrict to) {
    constexpr size_t c = C;
    switch (ax.rule) {
    case Rule::Copy: std::memcpy(to, from, static_cast<size_t>(ax.to) * c * sizeof(T)); return;
    case Rule::Linear: linear_pixels<T, C>(ax, from, to, 0); return;
    case Rule::Fraction:
        for (int32_t d = 0; d < ax.to; ++d) {
            const int32_t j0 = ax.first[d], j1 = ax.last[d];
            for (size_t k = 0; k < c; ++k) {
                int32_t sum = ax.lead[d] * int32_t{from[j0 * c + k]};
                for (int32_t j = j0 + 1; j <= j1; ++j) sum += ax.share[j] * int32_t{from[j * c + k]};
                to[d * c + k] = static_cast<T>((sum + 512) / 1024);
            }
        }
        return;
    case Rule::Block:
        for (int32_t d = 0; d < ax.to; ++d) {
            const int32_t j0 = ax.first[d], j1 = ax.last[d];
            const double inverse = 1.0 / (j1 - j0 + 1);
            for (size_t k = 0; k < c; ++k) {
                int64_t sum = 0;
                for (int32_t j = j0; j <= j1; ++j) sum += from[j * c + k];
                to[d * c + k] = static_cast<T>(block_mean(sum, j1 - j0 + 1, inverse));
            }
        }
        return;
    }
}

template <class T>
void across(const Axis& ax, const T* from, T* to, int32_t C) {
    if (C == 1) across_c<T, 1>(ax, from, to);
    else if (C == 3) across_c<T, 3>(ax, from, to);
    else across_c<T, 4>(ax, from, to);
}


// Linear across on bytes, by vectors: the two taps of each new sample picked from windows of
// source bytes, with its weight (weight[s] for the samples of the vector blocks), as long as
// every weight lies in 0 .. 1024, where the 16-bit products below are exact.
struct ByteTaps {
    resize_rows::BytePairs pairs;
    WorkBuffer<int16_t> weight;
};

int build_byte_taps(ByteTaps& t, const Axis& ax, int32_t C) {
    const auto c = static_cast<size_t>(C);
    const size_t samples = static_cast<size_t>(ax.to) * c, next = ax.from == 1 ? 0 : c;
    auto first = [&](size_t s) { return static_cast<size_t>(ax.lower[s / c]) * c + s % c; };
    auto second = [&](size_t s) { return first(s) + next; };
    auto usable = [&](size_t s) { return ax.weight[s / c] >= 0 && ax.weight[s / c] <= 1024; };
    if (int rc = resize_rows::build_byte_pairs(t.pairs, samples, static_cast<size_t>(ax.from) * c, first, second,
                                               usable, __LINE__, kModule);
        rc != SUCCESS)
        return rc;
    t.weight = WorkBuffer<int16_t>(t.pairs.blocks * 8 + 1, __LINE__, kModule);
    if (!t.weight) return ERR_NO_MEMORY;
    for (size_t s = 0; s < t.pairs.blocks * 8; ++s) t.weight[s] = static_cast<int16_t>(ax.weight[s / c]);
    return SUCCESS;
}

// Row d of a growing height: B + floor(w (A - B) / 1024) per sample.
template <class T>
QIMG_SIMD_INLINE void linear_rows(const T* __restrict A, const T* __restrict B, T* __restrict out, size_t n, int32_t w) {
    for (size_t x = 0; x < n; ++x) out[x] = static_cast<T>(B[x] + ((w * (int32_t{A[x]} - int32_t{B[x]})) >> 10));
}

#if QIMG_HAVE_AVX2_BUILD
// a + floor(w (b - a) / 1024) on 16 lanes of bytes widened to 16 bits, w in 0 .. 1024: the
// 32-bit product w (b - a) is taken as its high and low halves, and its shift by 10 is the
// high half shifted up by 6 joined to the low half shifted down by 10 (the result lies in
// -255 .. 255, so 16 bits hold it exactly).
QIMG_AVX2_KERNEL __m256i lerp_words(__m256i a, __m256i b, __m256i w) {
    const __m256i d = _mm256_sub_epi16(b, a);
    const __m256i q = _mm256_or_si256(_mm256_slli_epi16(_mm256_mulhi_epi16(w, d), 6),
                                      _mm256_srli_epi16(_mm256_mullo_epi16(w, d), 10));
    return _mm256_add_epi16(a, q);
}

QIMG_AVX2_KERNEL __m256i lerp_two_blocks_avx2(const ByteTaps& t, const uint8_t* src, size_t b) {
    __m256i one, two;
    resize_rows::pick_pairs_avx2(t.pairs, src, b, &one, &two);
    return lerp_words(one, two, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.weight.get() + 8 * b)));
}

QIMG_AVX2_KERNEL void linear_across_bytes_avx2(const ByteTaps& t, const uint8_t* src, uint8_t* out) {
    for (size_t b = 0; b < t.pairs.blocks; b += 4)
        resize_rows::store_picked_avx2(out + 8 * b, lerp_two_blocks_avx2(t, src, b), lerp_two_blocks_avx2(t, src, b + 2));
}

QIMG_AVX2_KERNEL void linear_rows_bytes_avx2(const uint8_t* A, const uint8_t* B, uint8_t* out, size_t n, int32_t w) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i wv = _mm256_set1_epi16(static_cast<int16_t>(w));
    size_t x = 0;
    for (; x + 32 <= n; x += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(A + x));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(B + x));
        const __m256i low = lerp_words(_mm256_unpacklo_epi8(b, zero), _mm256_unpacklo_epi8(a, zero), wv);
        const __m256i high = lerp_words(_mm256_unpackhi_epi8(b, zero), _mm256_unpackhi_epi8(a, zero), wv);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_packus_epi16(low, high));
    }
    linear_rows(A + x, B + x, out + x, n - x, w);
}
#endif

// Vectors: built for AVX2, where the byte kernels above run in place of the plain loops.
template <class T, bool Vectors>
class Engine {
public:
    Engine(SampleRows& in, SampleRows& out, const Axis& ax, const Axis& ay)
        : in_(in), out_(out), ax_(ax), ay_(ay), C_(in.samples()), width_(out.count()) {}

    int run() {
        a_ = WorkBuffer<T>(width_, __LINE__, kModule);
        b_ = WorkBuffer<T>(width_, __LINE__, kModule);
        row_ = WorkBuffer<T>(width_, __LINE__, kModule);
        if (!a_ || !b_ || !row_) return ERR_NO_MEMORY;
        if constexpr (kBytes) {
            if (ax_.rule == Rule::Linear)
                if (int rc = build_byte_taps(taps_, ax_, C_); rc != SUCCESS) return rc;
        }
        if (ax_.rule == Rule::Block && ay_.rule == Rule::Block) return whole_blocks();
        switch (ay_.rule) {
        case Rule::Copy: return copy_down();
        case Rule::Linear: return linear_down();
        case Rule::Fraction:
        case Rule::Block: return average_down();
        }
        return SUCCESS;
    }

private:
    // Source row y across, into `to`.
    int across_row(int32_t y, T* to) {
        const T* src = nullptr;
        if (int rc = in_.read(y, &src); rc != SUCCESS) return rc;
#if QIMG_HAVE_AVX2_BUILD
        if constexpr (kBytes) {
            if (ax_.rule == Rule::Linear && taps_.pairs.blocks) {
                linear_across_bytes_avx2(taps_, src, to);
                const size_t done = taps_.pairs.blocks * 8;
                if (C_ == 1) linear_pixels<T, 1>(ax_, src, to, done);
                else if (C_ == 3) linear_pixels<T, 3>(ax_, src, to, done);
                else linear_pixels<T, 4>(ax_, src, to, done);
                return SUCCESS;
            }
        }
#endif
        across(ax_, src, to, C_);
        return SUCCESS;
    }

    int copy_down() {
        for (int32_t y = 0; y < ay_.to; ++y) {
            if (int rc = across_row(y, out_.template row_to_fill<T>(y)); rc != SUCCESS) return rc;
            if (int rc = out_.put_row(y); rc != SUCCESS) return rc;
        }
        return SUCCESS;
    }

    // Rows between the previous (A) and the current (B) source row across; each source row
    // is read once.
    int linear_down() {
        T* A = a_.get();
        T* B = b_.get();
        int32_t current = -1;  // source index held in B; A holds current - 1
        for (int32_t d = 0; d < ay_.to; ++d) {
            const int32_t want = ay_.from == 1 ? 0 : ay_.lower[d] + 1;
            while (current < want) {
                std::swap(A, B);
                ++current;
                if (int rc = across_row(current, B); rc != SUCCESS) return rc;
            }
            T* r = out_.template row_to_fill<T>(d);
            if (ay_.from > 1) {
                const int32_t w = ay_.weight[d];
#if QIMG_HAVE_AVX2_BUILD
                if (kBytes && w >= 0 && w <= 1024) {
                    linear_rows_bytes_avx2(reinterpret_cast<const uint8_t*>(A), reinterpret_cast<const uint8_t*>(B),
                                           reinterpret_cast<uint8_t*>(r), width_, w);
                } else
#endif
                {
                    linear_rows(A, B, r, width_, w);
                }
            } else {
                std::memcpy(r, B, width_ * sizeof(T));
            }
            if (int rc = out_.put_row(d); rc != SUCCESS) return rc;
        }
        return SUCCESS;
    }

    // Fractional or block combination of the rows across.
    int average_down() {
        WorkBuffer<int64_t> acc(width_, __LINE__, kModule);
        if (!acc) return ERR_NO_MEMORY;
        const bool fraction = ay_.rule == Rule::Fraction;
        for (int32_t d = 0; d < ay_.to; ++d) {
            const int32_t j0 = ay_.first[d], j1 = ay_.last[d];
            std::fill(acc.get(), acc.get() + width_, 0);
            for (int32_t j = j0; j <= j1; ++j) {
                if (int rc = across_row(j, a_.get()); rc != SUCCESS) return rc;
                const int64_t w = fraction ? (j == j0 ? ay_.lead[d] : ay_.share[j]) : 1;
                const T* r = a_.get();
                for (size_t x = 0; x < width_; ++x) acc[x] += w * r[x];
            }
            T* r = out_.template row_to_fill<T>(d);
            const int64_t count = j1 - j0 + 1;
            const double inverse = 1.0 / static_cast<double>(count);
            if (fraction) {
                for (size_t x = 0; x < width_; ++x) r[x] = static_cast<T>((acc[x] + 512) / 1024);
            } else {
                for (size_t x = 0; x < width_; ++x) r[x] = static_cast<T>(block_mean(acc[x], count, inverse));
            }
            if (int rc = out_.put_row(d); rc != SUCCESS) return rc;
        }
        return SUCCESS;
    }

    // Both axes to half or less: the mean of each whole block, rounded once. Column sums of
    // the block's rows first (32 bits hold up to 32768 rows of 16-bit samples), then the
    // sums of each block's columns.
    int whole_blocks() {
        uniform_ = ax_.to > 0 && ax_.first[0] == 0 ? ax_.last[0] + 1 : 0;  // width of every block, or 0
        for (int32_t i = 0; i < ax_.to && uniform_; ++i)
            if (ax_.first[i] != i * uniform_ || ax_.last[i] != i * uniform_ + uniform_ - 1) uniform_ = 0;
        int32_t tallest = 1;
        for (int32_t d = 0; d < ay_.to; ++d) tallest = std::max(tallest, ay_.last[d] - ay_.first[d] + 1);
        if constexpr (std::is_same_v<T, uint8_t>) {
            if (uniform_ == 2 && tallest == 2 && ay_.from == 2 * ay_.to) return halve_bytes();
        }
        if (tallest <= 32768) return whole_blocks_with<int32_t>();
        return whole_blocks_with<int64_t>();
    }

    template <class Acc>
    int whole_blocks_with() {
        const size_t c = static_cast<size_t>(C_);
        const size_t fromCount = static_cast<size_t>(ax_.from) * c;
        WorkBuffer<Acc> acc(fromCount, __LINE__, kModule);
        if (!acc) return ERR_NO_MEMORY;
        for (int32_t d = 0; d < ay_.to; ++d) {
            const int32_t j0 = ay_.first[d], j1 = ay_.last[d];
            Acc* __restrict a = acc.get();
            for (int32_t j = j0; j <= j1; ++j) {
                const T* src = nullptr;
                if (int rc = in_.read(j, &src); rc != SUCCESS) return rc;
                const T* __restrict s = src;
                if (j == j0) {
                    for (size_t x = 0; x < fromCount; ++x) a[x] = s[x];
                } else {
                    for (size_t x = 0; x < fromCount; ++x) a[x] += s[x];
                }
            }
            T* r = out_.template target<T>();
            const int64_t rows = j1 - j0 + 1;
            if (uniform_ == 2 && 1024 % (2 * rows) == 0 && rows * 2 * 65536 < (int64_t{1} << 30)) {
                // Blocks of 2 columns and a power-of-two count: the division by the count is
                // exact as a product, and the whole row runs in 32-bit lanes.
                const auto scale = static_cast<int32_t>(1024 / (2 * rows));
                if (c == 1) pairs<1>(a, r, scale);
                else if (c == 3) pairs<3>(a, r, scale);
                else pairs<4>(a, r, scale);
            } else {
                general_blocks(a, r, rows, c);
            }
            if (int rc = out_.put(d); rc != SUCCESS) return rc;
        }
        return SUCCESS;
    }

    // ((a[2i] + a[2i + 1]) * scale + 512) / 1024 per sample, with scale = 1024 / count.
    template <int C, class Acc>
    void pairs(const Acc* __restrict a, T* __restrict r, int32_t scale) {
        const int32_t n = ax_.to;
        for (int32_t i = 0; i < n; ++i)
            for (int k = 0; k < C; ++k) {
                const auto sum = static_cast<int32_t>(a[(2 * i) * C + k] + a[(2 * i + 1) * C + k]);
                r[i * C + k] = static_cast<T>((sum * scale + 512) / 1024);
            }
    }

    template <class Acc>
    void general_blocks(const Acc* a, T* r, int64_t rows, size_t c) {
            for (int32_t i = 0; i < ax_.to; ++i) {
                const int32_t i0 = ax_.first[i], i1 = ax_.last[i];
                const int64_t count = rows * (i1 - i0 + 1);
                const double inverse = 1.0 / static_cast<double>(count);
                for (size_t k = 0; k < c; ++k) {
                    int64_t sum = 0;
                    for (int32_t x = i0; x <= i1; ++x) sum += a[x * c + k];
                    r[i * c + k] = static_cast<T>(block_mean(sum, count, inverse));
                }
            }
    }

    // Both axes exactly halved, unsigned bytes: each 2 x 2 block summed and rounded as
    // ((sum * 1024) / 4 + 512) / 1024, which is (sum + 2) >> 2.
    int halve_bytes() {
        WorkBuffer<T> pair(in_.views_last() ? 1 : in_.count(), __LINE__, kModule);
        if (!pair) return ERR_NO_MEMORY;
        for (int32_t d = 0; d < ay_.to; ++d) {
            const T *top = nullptr, *bottom = nullptr;
            if (int rc = in_.read(2 * d, &top); rc != SUCCESS) return rc;
            if (!in_.views_last()) {  // the next read reuses the row: keep a copy
                std::memcpy(pair.get(), top, in_.count() * sizeof(T));
                top = pair.get();
            }
            if (int rc = in_.read(2 * d + 1, &bottom); rc != SUCCESS) return rc;
            T* r = out_.template row_to_fill<T>(d);
            if (C_ == 1) resize_rows::halve_bytes(top, bottom, r, width_);
            else if (C_ == 3) halve_pixels<3>(top, bottom, r);
            else halve_pixels<4>(top, bottom, r);
            if (int rc = out_.put_row(d); rc != SUCCESS) return rc;
        }
        return SUCCESS;
    }

    // The same for pixels of C bytes, each sample apart.
    template <int C>
    void halve_pixels(const T* __restrict a, const T* __restrict b, T* __restrict r) {
        const auto n = static_cast<size_t>(ax_.to);
        for (size_t i = 0; i < n; ++i)
            for (int k = 0; k < C; ++k)
                r[i * C + k] = static_cast<T>((a[2 * i * C + k] + a[(2 * i + 1) * C + k] + b[2 * i * C + k] +
                                               b[(2 * i + 1) * C + k] + 2) >> 2);
    }

    // Unsigned bytes, built for AVX2: the byte kernels above apply.
    static constexpr bool kBytes = Vectors && std::is_same_v<T, uint8_t>;

    SampleRows& in_;
    SampleRows& out_;
    const Axis& ax_;
    const Axis& ay_;
    const int32_t C_;
    const size_t width_;  // samples of a new row
    WorkBuffer<T> a_, b_, row_;
    ByteTaps taps_;
    int32_t uniform_ = 0;
};

#if QIMG_HAVE_AVX2_BUILD
// The same engine with every loop built for AVX2.
template <class T>
QIMG_AVX2_BUILD int run_avx2(SampleRows& in, SampleRows& out, const Axis& ax, const Axis& ay) {
    return Engine<T, true>(in, out, ax, ay).run();
}
#endif

}  // namespace

int bilinear_resize(BitmapHandle& source, BitmapHandle& made) {
    SampleRows in(source, kModule), out(made, kModule);
    if (int rc = in.begin(); rc != SUCCESS) return rc;
    if (int rc = out.begin(); rc != SUCCESS) return rc;
    Axis ax, ay;
    if (int rc = build_axis(ax, source.Width, made.Width, false); rc != SUCCESS) return rc;
    if (int rc = build_axis(ay, source.Height, made.Height, true); rc != SUCCESS) return rc;
    return with_sample_type(in, [&](auto sample) {
        using T = decltype(sample);
#if QIMG_HAVE_AVX2_BUILD
        if (simd::UseAvx2()) return run_avx2<T>(in, out, ax, ay);
#endif
        return Engine<T, false>(in, out, ax, ay).run();
    });
}

}  // namespace qimg::resize
