// SPDX-License-Identifier: Apache-2.0
//
// Kernel, region and utility services of the object operations:
//
//   ConvertRectToBitmap       a rectangle of the page as viewed in perspective 1 into stored
//                             coordinates
//   GetBitmapHistogram        256 counts of the pixels inside the region (whole bitmap without)
//   count_set_bits            the set bits of a span of a 1-bit row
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

// The set bits of pixels [x1, x2) of a 1-bit row (0 <= x1 <= x2), whole words at a time.
int64_t count_set_bits(const uint8_t* row, int32_t x1, int32_t x2);

}  // namespace qimg
