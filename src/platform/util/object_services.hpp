// SPDX-License-Identifier: Apache-2.0
//
// Kernel, region and utility services of the object operations:
//
//   ConvertRectToBitmap       a rectangle of the page as viewed in perspective 1 into stored
//                             coordinates
//   GetBitmapHistogram        256 counts of the pixels inside the region (whole bitmap without)
//   count_set_bits            the set bits of a span of a 1-bit row
//   first_unmarked_set        the first bit set in one row and clear in another
//   set_run_length            the run of set bits from a pixel
//   set_run_length_back       the run of set bits from a pixel leftwards
#pragma once

#include <cstdint>

#include "platform/region/region_from_color.hpp"
#include "platform/region/region_record.hpp"

#include "qimg/kernel.h"

namespace qimg {

// flags 1: `rect` is given as for ViewPerspective 1 (the page as viewed) and becomes the
// same pixels in stored coordinates; any other flags leave it. ERR_POINTER_NULL,
// ERR_WRONG_STRUCT_SIZE, ERR_INVALID_PARAMETER (ViewPerspective outside 1 to 8).
int ConvertRectToBitmap(const BitmapHandle* bitmap, int flags, RECT* rect);

// Fills `entries` (256) counts of the pixels inside the bitmap's region: for a 1-bit bitmap
// the count of black pixels at entry 0 and of white ones at entry 255, for 8-bit grayscale
// the count of each value. channels 0x11 (gray) is the only channel set taken; the last
// two arguments must be 0. ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE, ERR_NO_BITMAP,
// ERR_INVALID_PARAMETER, ERR_INVALID_BITS_PER_PIXEL, ERR_NO_MEMORY.
int GetBitmapHistogram(const BitmapHandle* bitmap, uint32_t* histogram, int entries, int channels, int reserved1,
                       int reserved2);

// The rows below are packed 1-bit rows (pixel x in byte x / 8, the most significant bit
// first) read whole words at a time, never beyond the byte of their last pixel.

// The set bits of pixels [x1, x2) of a row (0 <= x1 <= x2).
int64_t count_set_bits(const uint8_t* row, int32_t x1, int32_t x2);

// The first pixel in [from, end) whose bit is set in `set` and clear in `marked`; end when
// there is none.
int32_t first_unmarked_set(const uint8_t* set, const uint8_t* marked, int32_t from, int32_t end);

// The number of consecutive set bits from pixel x (0 <= x < width) on, within width.
int32_t set_run_length(const uint8_t* row, int32_t x, int32_t width);

// The number of consecutive set bits from pixel x leftwards (x, x - 1, ...), down to pixel
// low (0 <= low <= x).
int32_t set_run_length_back(const uint8_t* row, int32_t x, int32_t low);

}  // namespace qimg
