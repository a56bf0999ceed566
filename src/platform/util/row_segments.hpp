// SPDX-License-Identifier: Apache-2.0
//
// Writing a stored row back only where a list of segments says: the pixels of the row that
// lie in the segments come from the caller's buffer, every other pixel of the stored row
// (padding included) keeps its value. Used with the segments of GetRegionRowSegments to
// keep a write inside the bitmap's region.
#pragma once

#include <cstdint>

#include "qimg/kernel.h"

namespace qimg {

// buffer holds a whole stored row (BytesPerLine bytes, the bitmap's own format);
// segments holds `count` values x1, x2, ... (pixels x1 <= x < x2), clipped to the bitmap
// here. Works on both memory kinds and never allocates.
// \return SUCCESS, ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE, ERR_NO_BITMAP,
//         ERR_INVALID_PARAMETER (row out of range, negative count)
int PutBitmapRowSegments(BitmapHandle* bitmap, const void* buffer, int row, const int32_t* segments, int count);

// Copies bits [x1, x2) of a 1-bit row to another 1-bit row; the other bits of `to` stay.
void copy_row_bits(uint8_t* to, const uint8_t* from, int32_t x1, int32_t x2);

}  // namespace qimg
