// SPDX-License-Identifier: Apache-2.0
//
// UtilPrepareForDeskew: turns a page of any depth into a clean black-and-white measuring
// image for the skew measurements, 8-bit gray with ink 0 and paper 255 (the gray ramp), so
// that the gray filters can smear it and the row comparisons read it as samples.
#pragma once

#include "qimg/kernel.h"

namespace qimg {

// Ink is every pixel whose lightness (as UtilThresholdBitmap judges it) is below `level`.
constexpr int kPrepareGray = 0x100;   // the 8-bit result (required)
constexpr int kPrepareMargin = 0x002; // a margin of 1/50 of each side becomes paper, so that
                                      // scanner edges and shadows at the border do not count

// The whole bitmap, whatever its region; the region stays attached. Progress is not reported.
// \return SUCCESS, ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE, ERR_NO_BITMAP,
//         ERR_INVALID_PARAMETER (level outside 1..255, flags without kPrepareGray or with
//         unknown bits), the failures of the conversions, ERR_NO_MEMORY.
int UtilPrepareForDeskew(BitmapHandle* bitmap, int level, int flags);

}  // namespace qimg
