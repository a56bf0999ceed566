// SPDX-License-Identifier: Apache-2.0
//
// Services behind the lookup-table and window-level operations: a sample table applied to
// 8-bit data and the window that shows a bitmap's whole value range. (Baking a display table
// into the pixels is ConvertToGrayscale / ConvertBitmapColorRes of the kernel.)
#pragma once

#include <cstdint>

#include "qimg/kernel.h"

namespace qimg {

// Replaces every 8-bit grayscale sample inside the region by its entry of `table` (at least
// 256 entries), clamped to 0..255. flags must be 0. Progress runs from firstPercent to
// lastPercent over the rows.
int UtilApplyLookupTable(BitmapHandle* bitmap, const int32_t* table, int entries, int flags,
                         int firstPercent, int lastPercent);

// The linear window that shows the whole value range of the samples inside the region, as a
// min-max window: with the smallest and largest values mn and mx (signed for signed data),
// center = (mn + mx + 1) / 2 and width = mx - mn + 1, which maps mn to the lowest output and
// mx to the highest. Progress as the value-range scan reports it.
int UtilGetLinearVOILUT(BitmapHandle* bitmap, double* center, double* width);


}  // namespace qimg
