// SPDX-License-Identifier: Apache-2.0
//
// Gray samples as the resampling services filter them: levels 0 ... top of the significant
// bits (up to HighBit), signed samples moved up by 2^HighBit so that their order is kept, and
// back to the stored pattern (sign copies above HighBit) afterwards.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/kernel/bitmap.hpp"

namespace qimg {

struct GrayLevels {
    uint32_t top = 255;        // largest level
    bool signedData = false;
    uint32_t sign = 0, field = 0, all = 0;

    GrayLevels() = default;
    // For 8-, 12- and 16-bit grayscale data.
    explicit GrayLevels(const BitmapHandle& b) {
        const int32_t high = sample_high_bit(b);
        top = (1u << (high + 1)) - 1;
        if (is_signed(b)) {
            signedData = true;
            sign = 1u << high;
            field = (sign << 1) - 1;
            all = (1u << b.BitsPerPixel) - 1;
        }
    }
    // The level of a stored sample.
    uint32_t level(uint32_t raw) const { return signedData ? (raw ^ sign) & field : raw; }
    // The stored sample of a level.
    uint32_t stored(uint32_t v) const {
        if (!signedData) return v;
        const uint32_t f = (v ^ sign) & field;                  // sign bit back in place
        const uint32_t extended = (f & sign) ? (f | ~field) : f;  // copies above the sign
        return extended & all;
    }
};

}  // namespace qimg
