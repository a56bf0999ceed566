// SPDX-License-Identifier: Apache-2.0
//
// A bitmap's region made from the pixels of one palette colour.
#pragma once

#include "qimg/kernel.h"

namespace qimg {

// Attaches the region of the pixels whose palette entry is `colour` (red, green and blue
// compared) to a 1-, 4- or 8-bit palette bitmap. mode must be REGION_SET: the new region
// replaces any region; without such pixels an empty region is attached.
// \return SUCCESS, ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE, ERR_NO_BITMAP,
//         ERR_INVALID_PARAMETER (mode, a depth without a palette), ERR_NO_MEMORY (the
//         bitmap's region is then as it was)
int SetBitmapRegionFromColor(BitmapHandle* bitmap, COLORREF colour, int mode);

}  // namespace qimg
