// SPDX-License-Identifier: Apache-2.0
//
// Loops over whole rows of samples, built twice on x86-64 with GCC: for AVX2 and for the
// baseline, the one to run picked when the library loads. Such loops work on 32-byte
// vectors of samples (GCC vector extensions) and finish the row sample by sample; the
// scalar form of each loop is what the tests compare with.
#pragma once

#include <cstddef>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
#define QIMG_ROW_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define QIMG_ROW_KERNEL
#endif

namespace qimg {
// Internal linkage: the load-time choosers of these loops stay out of the library's exports.
namespace {

// d[i] = min(a[i], b[i]), or max with Larger, for i in [0, n); d may be the same array as
// a or b. (Vectors never cross a call: a called function may be built for another target.)
template <bool Larger, class T>
QIMG_ROW_KERNEL void extreme_rows(T* d, const T* a, const T* b, size_t n) {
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
QIMG_ROW_KERNEL void extreme_of_k_rows(T* d, const T* const* rows, size_t n) {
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
void extreme_of_rows(T* d, const T* const* rows, size_t k, size_t n) {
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

}  // namespace
}  // namespace qimg
