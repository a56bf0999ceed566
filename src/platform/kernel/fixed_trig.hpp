// SPDX-License-Identifier: Apache-2.0
//
// Sines and cosines of whole hundredths of a degree in units of 1/16384, for the operations
// that step through a turned grid in fixed point (fast rotation, halftone screens):
// FixedSin(a) = round(16384 sin(a / 100 degrees)). Each quadrant is read from one table of
// the first, so sin and cos agree exactly at the quarter turns (16384, 0, -16384).
#pragma once

#include <cstdint>

namespace qimg {

constexpr int32_t kFixedOne = 16384;  // 1.0 in the 14-bit fixed point

// a in 0 ... 36000 (hundredths of a degree).
int32_t FixedSin(int32_t a);
int32_t FixedCos(int32_t a);

}  // namespace qimg
