// SPDX-License-Identifier: Apache-2.0
//
// Kernel, region and utility services of the object operations:
//
//   ConvertRectToBitmap       a rectangle of the page as viewed in perspective 1 into stored
//                             coordinates
//   SetBitmapRegionFromColor  attaches the pixels of one colour of a 1-bit bitmap as its region
//   GetBitmapHistogram        256 counts of the pixels inside the region (whole bitmap without)
//   FreeRegionDataRecord      releases a RegionData record that nobody has attached
#pragma once

#include <cstdint>

#include "qimg/kernel.h"

namespace qimg {

// flags 1: `rect` is given as for ViewPerspective 1 (the page as viewed) and becomes the
// same pixels in stored coordinates; any other flags leave it. ERR_POINTER_NULL,
// ERR_WRONG_STRUCT_SIZE, ERR_INVALID_PARAMETER (ViewPerspective outside 1 to 8).
int ConvertRectToBitmap(const BitmapHandle* bitmap, int flags, RECT* rect);

// Attaches the pixels of a 1-bit bitmap whose palette colour is `colour` (blue, green and
// red compared) as its region; mode 1 replaces any region. A colour that no pixel has
// attaches an empty region. ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE, ERR_NO_BITMAP,
// ERR_INVALID_BITS_PER_PIXEL (not 1 bit), ERR_INVALID_PARAMETER (mode not 1, or a colour
// that is in no palette entry), ERR_NO_MEMORY (the region is then as it was).
int SetBitmapRegionFromColor(BitmapHandle* bitmap, COLORREF colour, int mode);

// Fills `entries` (256) counts of the pixels inside the bitmap's region: for a 1-bit bitmap
// the count of black pixels at entry 0 and of white ones at entry 255, for 8-bit grayscale
// the count of each value. channels 0x11 (gray) is the only channel set taken; the last
// two arguments must be 0. ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE, ERR_NO_BITMAP,
// ERR_INVALID_PARAMETER, ERR_INVALID_BITS_PER_PIXEL, ERR_NO_MEMORY.
int GetBitmapHistogram(const BitmapHandle* bitmap, uint32_t* histogram, int entries, int channels, int reserved1,
                       int reserved2);

// Releases a record and its arrays; null is fine.
void FreeRegionDataRecord(RegionData* record);

}  // namespace qimg
