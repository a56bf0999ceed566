// SPDX-License-Identifier: Apache-2.0
//
// Region rows as boundaries: the columns where a row of the bitmap's region begins and ends.
#pragma once

#include <cstdint>

#include "qimg/kernel.h"

namespace qimg {

// The segments of stored row `row` of the attached region, clipped to the bitmap, as
// boundaries x1, x2, x1, x2, ... (x1 <= x < x2 inside): columns from 0 to the first boundary
// lie outside, from there to the next inside, and so on. Without a region the row is one
// segment (0, Width). `boundaries` may be null (only the count is given); otherwise it must
// hold GetRegionMaxSegments values. *count receives the number of values.
int GetRegionRowSegments(const BitmapHandle* bitmap, int row, int32_t* boundaries, int* count);

}  // namespace qimg
