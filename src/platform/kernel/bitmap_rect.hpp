// SPDX-License-Identifier: Apache-2.0
//
// Rectangles of bitmaps: a copy of one into a new bitmap, an in-place crop, the colour of one
// pixel and the bitmap's bounds.
#pragma once

#include <cstdint>

#include "qimg/kernel.h"

namespace qimg {

// destination receives a new bitmap (its former contents are overwritten, not freed) holding
// the pixels of source in (left, top) .. (left + width, top + height), which must lie inside
// source and hold at least one pixel; it is like source in depth, palette, order, sample
// range and lookup table, with the part of source's region inside the rectangle, moved with
// it, as its region. Source is not changed.
// ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE, ERR_NO_BITMAP, ERR_INVALID_PARAMETER (rectangle),
// ERR_NO_MEMORY.
int CopyBitmapRect(BitmapHandle* destination, const BitmapHandle* source, uint32_t structSize,
                   int left, int top, int width, int height);

// Crops bitmap in place to (left, top) .. (left + width, top + height), as CopyBitmapRect
// cuts it; the region is cut and moved with the pixels. On failure the bitmap is unchanged.
int KernelTrimBitmap(BitmapHandle* bitmap, int left, int top, int width, int height);

// (0, 0, Width, Height) of a bitmap with pixels; ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE,
// ERR_NO_BITMAP.
int GetBitmapBoundsRect(const BitmapHandle* bitmap, RECT* rect);

}  // namespace qimg
