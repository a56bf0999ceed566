// SPDX-License-Identifier: Apache-2.0
//
// Rules the lookup-table operations share: the input range of a bitmap's bit field, the
// table lookup rule, bit-range widening and truncation of rescaled values.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "qimg/gray.h"

namespace qimg::gray {

// Values a bit field of `bits` bits covers: 0 .. 2^bits - 1, or -2^(bits-1) .. 2^(bits-1) - 1
// for signed data. The display-table entry of a value is its low `bits` bits.
struct InputRange {
    int64_t start;
    int64_t count;
    int64_t last() const { return start + count - 1; }
    uint32_t mask() const { return static_cast<uint32_t>(count - 1); }
};

inline InputRange input_range(int32_t bits, bool signedData) {
    const int64_t count = int64_t{1} << bits;
    return InputRange{signedData ? -(count / 2) : 0, count};
}

// The table lookup rule: entry 0 for u <= first, entry u - first inside the table, the last
// entry beyond it. Entries 0 and last read as signed with signedEnds, the others with
// signedMiddle.
inline int32_t lut_lookup(const uint16_t* table, const LutDescriptor& d, int64_t u,
                          bool signedEnds, bool signedMiddle) {
    const int64_t first = d.FirstValue, count = d.EntryCount;
    int64_t index = 0;
    if (u <= first)
        index = 0;
    else if (u < first + count - 1)
        index = u - first;
    else
        index = count - 1;
    const bool asSigned = (index == 0 || index == count - 1) ? signedEnds : signedMiddle;
    const uint16_t e = table[index];
    return asSigned ? int32_t{static_cast<int16_t>(e)} : int32_t{e};
}

// Widens the significant bits low..high of a BitsPerPixel-bit sample by n bits: downwards
// first, then upwards; gives up (keeps the range) when n bits cannot be found.
inline int widen_bits(int32_t bitsPerPixel, int32_t low, int32_t high, int32_t n, int32_t* newLow,
                      int32_t* newHigh) {
    if (low > high || high >= bitsPerPixel || low < 0) return ERR_INVALID_PARAMETER;
    int32_t l = low, h = high;
    if (n > 0 && low != 0) {
        const int32_t d = std::min(low, n);
        l = low - d;
        n -= d;
    }
    if (high != 0 && n > 0) {
        const int32_t e = std::min(bitsPerPixel - high - 1, n);
        if (e > 0) {
            h = high + e;
            n -= e;
        }
    }
    if (n > 0) {
        l = low;
        h = high;
    }
    *newLow = l;
    *newHigh = h;
    return SUCCESS;
}

// trunc(x) toward zero, held within +-2^62 so that later sums cannot overflow.
inline int64_t trunc_value(double x) {
    constexpr double kLimit = 4611686018427387904.0;  // 2^62
    if (!(x > -kLimit)) return -static_cast<int64_t>(kLimit);
    if (!(x < kLimit)) return static_cast<int64_t>(kLimit);
    return static_cast<int64_t>(std::trunc(x));
}

// floor(x), held within +-2^62 like trunc_value.
inline int64_t floor_value(double x) {
    return trunc_value(std::isnan(x) ? x : std::floor(x));
}

}  // namespace qimg::gray
