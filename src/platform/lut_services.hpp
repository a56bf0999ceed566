// SPDX-License-Identifier: Apache-2.0
//
// Services behind the lookup-table and window-level operations: a sample table applied to
// 8-bit data, the window that shows a bitmap's whole value range, and the conversions that
// bake a bitmap's display table (Lut) into its pixels.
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

// Turns 8-, 12- or 16-bit grayscale into 8-bit grayscale (bits must be 8) in place. Each
// pixel's index is its bit field LowBit..HighBit (two's complement pattern for signed data);
// with a Lut in force the pixel takes the luminance of its entry (the entry itself for gray
// tables; indices past the table take the last entry), without one the top 8 bits of the
// field (signed data offset to unsigned order). The Lut is dropped, the region kept, the
// record describes unsigned 8-bit data (LowBit 0, HighBit 7, MinVal 0, MaxVal 255) with the
// gray-ramp palette. Progress 0 to 100 percent over the rows; on failure nothing changes.
int ConvertToGrayscale(BitmapHandle* bitmap, int bits);

// Converts grayscale with a Lut in force to 24-bit colour in place (destination == source,
// bitsPerPixel 24): each pixel takes its Lut entry as above. flags 4 makes the result
// ORDER_BGR, 0 ORDER_RGB. Other conversions are not built (ERR_NOT_IMPLEMENTED).
int ConvertBitmapColorRes(BitmapHandle* destination, BitmapHandle* source, uint32_t structSize,
                          int bitsPerPixel, int flags, const RGBQUAD* palette, int, int, int,
                          int);
constexpr int kColorResBgr = 4;

}  // namespace qimg
