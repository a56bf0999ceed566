// SPDX-License-Identifier: Apache-2.0
//
// Loops over whole rows of samples: 32-byte vectors of samples (GCC vector extensions), the
// row finished sample by sample. Each runs through simd::Run, built for AVX2 and for the
// baseline; the tests run both and compare them with a plain per-sample reference.
#pragma once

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

// The same over 1 to 8 rows (k of them).
template <bool Larger, class T>
QIMG_SIMD_INLINE void extreme_of_rows(T* d, const T* const* rows, size_t k, size_t n) {
    switch (k) {
    case 1: extreme_of_k_rows<Larger, 1>(d, rows, n); return;
    case 2: extreme_of_k_rows<Larger, 2>(d, rows, n); return;
    case 3: extreme_of_k_rows<Larger, 3>(d, rows, n); return;
    case 4: extreme_of_k_rows<Larger, 4>(d, rows, n); return;
    case 5: extreme_of_k_rows<Larger, 5>(d, rows, n); return;
    case 6: extreme_of_k_rows<Larger, 6>(d, rows, n); return;
    case 7: extreme_of_k_rows<Larger, 7>(d, rows, n); return;
    default: extreme_of_k_rows<Larger, 8>(d, rows, n); return;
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
template <bool Larger, class T>
void extreme_of_rows(T* d, const T* const* rows, size_t k, size_t n) {
    simd::Run<row_kernel::extreme_of_rows<Larger, T>>(d, rows, k, n);
}

}  // namespace
}  // namespace qimg
