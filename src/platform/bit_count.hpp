// SPDX-License-Identifier: Apache-2.0
//
// Counts of set bits over packed 1-bit rows, built on x86-64 with GCC for AVX2, for POPCNT
// and for the baseline (whose bit count is a library call), the one to run picked when the
// library loads. The tests compare them with a plain bit-by-bit count.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
#define QIMG_BIT_KERNEL __attribute__((target_clones("avx2", "popcnt", "default")))
#else
#define QIMG_BIT_KERNEL
#endif

namespace qimg {
// Internal linkage: the load-time choosers stay out of the library's exports.
namespace {

// The set bits of a[i] & b[i] summed over `rows` rows of `words` words each (row r begins
// at a + r * stride and b + r * stride), the last word of every row also ANDed with lastMask.
QIMG_BIT_KERNEL uint64_t and_count_rows(const uint64_t* a, const uint64_t* b, ptrdiff_t stride, size_t rows,
                                        size_t words, uint64_t lastMask) {
    if (words == 0) return 0;
    uint64_t total = 0;
    for (size_t r = 0; r < rows; ++r, a += stride, b += stride) {
        uint64_t s = 0;
        for (size_t i = 0; i + 1 < words; ++i) s += static_cast<uint64_t>(__builtin_popcountll(a[i] & b[i]));
        s += static_cast<uint64_t>(__builtin_popcountll(a[words - 1] & b[words - 1] & lastMask));
        total += s;
    }
    return total;
}

}  // namespace
}  // namespace qimg
