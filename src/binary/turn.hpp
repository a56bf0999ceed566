// SPDX-License-Identifier: Apache-2.0
//
// Orientation helpers of the 1-bit operations: a quarter turn of the stored rows that goes
// the same way in every ViewPerspective (so that vertical structures can be handled as
// horizontal ones and turned back), the remapping of side masks (BORDER_LEFT, BORDER_RIGHT,
// BORDER_TOP, BORDER_BOTTOM) between the view and the stored rows, and a white fill.
#pragma once

#include <cstdint>

#include "qimg/cleanup.h"
#include "qimg/kernel.h"

namespace qimg {

// Fills the bitmap (inside its region) with white, with the caller's status callback
// suspended; the fill's result.
int FillBitmapWhite(BitmapHandle* bitmap);

// The turn (degrees, for RotateViewPerspective; counter-clockwise when positive) that brings
// ViewPerspective 5 to 8 upright: 5 and 8 a quarter turn counter-clockwise, 6 and 7
// clockwise. 0 for the other perspectives.
int UprightTurnAngle(int viewPerspective);

// Converts a side mask between view sides and stored sides by the bitmap's ViewPerspective:
// toStored != 0 from view to stored, 0 the reverse. 0 for a ViewPerspective outside 1 to 8.
uint32_t MapSidesForView(const BitmapHandle* bitmap, uint32_t sides, int toStored);

// Relates the top and bottom of the stored image to the left and right of the image after
// RotateBitmapQuarter direction 0 (the kernel's turn of the image as viewed): toTurned != 0 reads BORDER_TOP and BORDER_BOTTOM and gives
// left and right bits; toTurned = 0 reads BORDER_LEFT and BORDER_RIGHT and gives top and
// bottom bits. 0 for a ViewPerspective outside 1 to 8.
uint32_t MapSidesForQuarterTurn(const BitmapHandle* bitmap, uint32_t sides, int toTurned);

}  // namespace qimg
