// SPDX-License-Identifier: Apache-2.0
//
// Minimum and maximum filters over a square window, for 8- and 16-bit grayscale and 24- and
// 48-bit colour (each sample on its own). Every sample inside the bitmap's region becomes
// the smallest (UtilMinFilter) or largest (UtilMaxFilter) sample of the dim x dim window
// around it; the window reaches (dim - 1) / 2 before its centre and the rest after it, and
// positions beyond the bitmap's edges read the nearest edge sample. Reads are not limited by
// the region. On dark-on-light images dark strokes grow under the minimum filter and shrink
// under the maximum filter.
//
// Both take O(1) comparisons per sample whatever dim (separable, van Herk / Gil-Werman).
#pragma once

#include <cstdint>

#include "qimg/kernel.h"

namespace qimg {

// ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE, ERR_DATA_ORDER_NOT_SUPPORTED, ERR_NO_BITMAP,
// ERR_INVALID_PARAMETER (dim 0), ERR_INVALID_BITS_PER_PIXEL (a depth rows cannot carry as
// samples), ERR_NO_MEMORY, or the status callback's answer.
int UtilMinFilter(BitmapHandle* bitmap, uint32_t dim);
int UtilMaxFilter(BitmapHandle* bitmap, uint32_t dim);

}  // namespace qimg
