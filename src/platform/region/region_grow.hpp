// SPDX-License-Identifier: Apache-2.0
//
// Regions grown from a seed pixel, and measures of an attached region.
#pragma once

#include <cstdint>

#include "qimg/kernel.h"

namespace qimg {

// How the pixels of a grown region meet: by their sides only, or by their corners too.
enum class Connectivity { Sides = 4, SidesAndCorners = 8 };

// A tolerance colour with this bit set is a 16-bit gray level (its low word) rather than a
// colour: see SetBitmapRegionMagicWand.
constexpr COLORREF kToleranceGrayLevel = 0x04000000u;

// How far a gray value of a bitmap of this depth sits below its 16-bit gray level.
constexpr int gray_level_shift(int bitsPerPixel) { return bitsPerPixel == 12 ? 4 : bitsPerPixel == 16 ? 0 : 8; }

// The tolerance colour of a gray value at a bitmap's depth (12-bit values 0..4095).
constexpr COLORREF gray_tolerance(uint32_t value, int bitsPerPixel) {
    return ((value << gray_level_shift(bitsPerPixel)) & 0xFFFFu) | kToleranceGrayLevel;
}

// Attaches the region of the pixels connected to (x, y) (a point of the stored rows, by sides
// and corners unless `connectivity` says sides only) whose colour lies within `below` under
// and `above` over the seed's, per red, green and blue component (8 bits each; gray pixels by
// their 8-bit level as all three, 16-bit samples by their upper byte, palette pixels by their
// colour). When either tolerance has kToleranceGrayLevel, the bitmap must have one gray
// sample per pixel (else ERR_SAMPLE_FORMAT), and the pixels are compared by their sample
// value at the bitmap's depth (12-bit data as 0..4095); a tolerance with the bit is then its
// gray level scaled to that depth, one without it its red component. mode must be
// REGION_SET: the region replaces any attached one. The seed outside the bitmap gives
// ERR_INVALID_PARAMETER.
// \return SUCCESS, ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE, ERR_NO_BITMAP,
//         ERR_INVALID_PARAMETER, ERR_SAMPLE_FORMAT, the row context's result, ERR_NO_MEMORY
//         (the region is then as it was)
int SetBitmapRegionMagicWand(BitmapHandle* bitmap, int x, int y, COLORREF below, COLORREF above,
                             int mode, Connectivity connectivity = Connectivity::SidesAndCorners);

// The number of pixels of the attached region inside the bitmap (Width x Height without one).
int64_t GetBitmapRegionArea(const BitmapHandle* bitmap);

// The centre of mass of the attached region (the whole bitmap without one): the mean of its
// pixels' coordinates, in hundredths of a pixel, rounded to nearest (a region of the single
// pixel (10, 20) gives (1000, 2000)). An empty region gives ERR_INVALID_PARAMETER.
int GetRegionCenterOfMass(const BitmapHandle* bitmap, POINT* centre);

}  // namespace qimg
