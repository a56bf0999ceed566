// SPDX-License-Identifier: Apache-2.0
//
// Thinning: the figures of a bitmap (every pixel that is not black) reduced to lines one
// pixel wide.
#pragma once

#include "qimg/kernel.h"

namespace qimg {

// The bitmap becomes 8-bit grayscale (ConvertToGrayscale) holding the skeleton of its
// non-black pixels at 255 on 0: two-subiteration parallel thinning (Zhang and Suen) until
// nothing changes, then the corner pixels of staircases that leave their neighbours
// connected are cleared, so lines are one pixel wide under 8-connectivity. `level` is the
// lightness from which a pixel counts as set after the conversion, 1..255 (200 is used by the
// mark tests: any lightness above 0 of the 0/255 pictures they thin). No progress is
// reported; the region stays attached and is not looked at.
// \return SUCCESS, ERR_POINTER_NULL, ERR_NO_BITMAP, ERR_INVALID_PARAMETER (level),
//         the conversion's result, ERR_NO_MEMORY
int ThinBitmap(BitmapHandle* bitmap, int level);

}  // namespace qimg
