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

}  // namespace
}  // namespace qimg
