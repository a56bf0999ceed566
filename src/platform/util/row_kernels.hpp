// SPDX-License-Identifier: Apache-2.0
//
// Loops over whole rows of samples, shared by the filters: the minimum or maximum of rows
// (min/max filters) and the median of nine (the 3 x 3 median filter, the gray despeckle). Each
// works on 32-byte vectors of samples (GCC vector extensions) and finishes the row sample by
// sample, and runs through simd::Run, built for AVX2 and for the baseline; the tests run both
// and compare them with a plain per-sample reference.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/util/simd.hpp"

namespace qimg {
// Internal linkage: nothing built for AVX2 leaves the file that uses it.
namespace {
namespace row_kernel {

// d[i] = min(a[i], b[i]), or max with Larger, for i in [0, n); d may be the same array as
// a or b.
template <bool Larger, class T>
QIMG_SIMD_INLINE void extreme_rows(T* d, const T* a, const T* b, size_t n) {
    typedef T V __attribute__((vector_size(32)));
    constexpr size_t kLanes = sizeof(V) / sizeof(T);
    size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        V x, y;
        std::memcpy(&x, a + i, sizeof x);
        std::memcpy(&y, b + i, sizeof y);
        const V r = Larger ? (x < y ? y : x) : (x < y ? x : y);
        std::memcpy(d + i, &r, sizeof r);
    }
    for (; i < n; ++i) d[i] = Larger ? (a[i] < b[i] ? b[i] : a[i]) : (a[i] < b[i] ? a[i] : b[i]);
}

// d[i] = the minimum (or maximum with Larger) of rows[r][i] over K rows, for i in [0, n); d
// may be one of the rows.
template <bool Larger, size_t K, class T>
QIMG_SIMD_INLINE void extreme_of_k_rows(T* d, const T* const* rows, size_t n) {
    typedef T V __attribute__((vector_size(32)));
    constexpr size_t kLanes = sizeof(V) / sizeof(T);
    const T* from[K];
    for (size_t j = 0; j < K; ++j) from[j] = rows[j];
    size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        V r;
        std::memcpy(&r, from[0] + i, sizeof r);
        for (size_t j = 1; j < K; ++j) {
            V x;
            std::memcpy(&x, from[j] + i, sizeof x);
            r = Larger ? (r < x ? x : r) : (x < r ? x : r);
        }
        std::memcpy(d + i, &r, sizeof r);
    }
    for (; i < n; ++i) {
        T r = from[0][i];
        for (size_t j = 1; j < K; ++j) r = Larger ? (r < from[j][i] ? from[j][i] : r) : (from[j][i] < r ? from[j][i] : r);
        d[i] = r;
    }
}

// The median of nine of a 3 x 3 window: with each column of three sorted (low, middle,
// high), it is the middle of (largest low, middle of the middles, smallest high) of the
// three columns. The columns are sorted in registers for a vector of outputs at a time,
// loaded at the column before, at, and after each output (a, b, c: the rows above, at and
// below; s: samples per pixel).
template <class V>  // a sample or a vector of samples
QIMG_SIMD_INLINE void sort3(V& x, V& y, V& z) {
    const V l1 = x < y ? x : y, h1 = x < y ? y : x;
    const V h = h1 < z ? z : h1, m1 = h1 < z ? h1 : z;
    x = l1 < m1 ? l1 : m1;
    y = l1 < m1 ? m1 : l1;
    z = h;
}

template <class T>
QIMG_SIMD_INLINE void median9_rows(const T* a, const T* b, const T* c, T* out, size_t n, size_t s) {
    typedef T V __attribute__((vector_size(32)));
    constexpr size_t kLanes = sizeof(V) / sizeof(T);
    size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        // Low, middle, high of the columns before (p), at (q) and after (r) each output.
        const ptrdiff_t at = static_cast<ptrdiff_t>(i), step = static_cast<ptrdiff_t>(s);
        V p0, p1, p2, q0, q1, q2, r0, r1, r2;
        std::memcpy(&p0, a + at - step, sizeof(V));
        std::memcpy(&p1, b + at - step, sizeof(V));
        std::memcpy(&p2, c + at - step, sizeof(V));
        std::memcpy(&q0, a + at, sizeof(V));
        std::memcpy(&q1, b + at, sizeof(V));
        std::memcpy(&q2, c + at, sizeof(V));
        std::memcpy(&r0, a + at + step, sizeof(V));
        std::memcpy(&r1, b + at + step, sizeof(V));
        std::memcpy(&r2, c + at + step, sizeof(V));
        sort3(p0, p1, p2);
        sort3(q0, q1, q2);
        sort3(r0, r1, r2);
        V lo = p0 < q0 ? q0 : p0;
        lo = lo < r0 ? r0 : lo;
        V hi = p2 < q2 ? p2 : q2;
        hi = hi < r2 ? hi : r2;
        V m1 = q1;
        sort3(p1, m1, r1);
        sort3(lo, m1, hi);
        std::memcpy(out + i, &m1, sizeof(V));
    }
    for (; i < n; ++i) {
        T v[9];
        for (int k = 0; k < 3; ++k) {
            const ptrdiff_t o = static_cast<ptrdiff_t>(i) + (k - 1) * static_cast<ptrdiff_t>(s);
            v[3 * k] = a[o];
            v[3 * k + 1] = b[o];
            v[3 * k + 2] = c[o];
            sort3(v[3 * k], v[3 * k + 1], v[3 * k + 2]);
        }
        T lo = std::max(std::max(v[0], v[3]), v[6]);
        T hi = std::min(std::min(v[2], v[5]), v[8]);
        T m0 = v[1], m1 = v[4], m2 = v[7];
        sort3(m0, m1, m2);
        sort3(lo, m1, hi);
        out[i] = m1;
    }
}

}  // namespace row_kernel

// d[i] = min(a[i], b[i]), or max with Larger, for i in [0, n); d may be the same array as
// a or b.
template <bool Larger, class T>
void extreme_rows(T* d, const T* a, const T* b, size_t n) {
    simd::Run<row_kernel::extreme_rows<Larger, T>>(d, a, b, n);
}

// d[i] = the minimum (or maximum with Larger) of rows[r][i] over k rows (1 to 8), for i in
// [0, n); d may be one of the rows.
// (One dispatch per number of rows: each loop stays a function of its own.)
template <bool Larger, class T>
void extreme_of_rows(T* d, const T* const* rows, size_t k, size_t n) {
    using namespace row_kernel;
    switch (k) {
    case 1: simd::Run<extreme_of_k_rows<Larger, 1, T>>(d, rows, n); return;
    case 2: simd::Run<extreme_of_k_rows<Larger, 2, T>>(d, rows, n); return;
    case 3: simd::Run<extreme_of_k_rows<Larger, 3, T>>(d, rows, n); return;
    case 4: simd::Run<extreme_of_k_rows<Larger, 4, T>>(d, rows, n); return;
    case 5: simd::Run<extreme_of_k_rows<Larger, 5, T>>(d, rows, n); return;
    case 6: simd::Run<extreme_of_k_rows<Larger, 6, T>>(d, rows, n); return;
    case 7: simd::Run<extreme_of_k_rows<Larger, 7, T>>(d, rows, n); return;
    default: simd::Run<extreme_of_k_rows<Larger, 8, T>>(d, rows, n); return;
    }
}

// out[i] = the median of the 3 x 3 window around sample i of row b (rows a and c above and
// below, neighbours s samples apart), for i in [0, n); the rows are read from -s to n + s.
template <class T>
void median9_rows(const T* a, const T* b, const T* c, T* out, size_t n, size_t s) {
    simd::Run<row_kernel::median9_rows<T>>(a, b, c, out, n, s);
}

}  // namespace
}  // namespace qimg
