// SPDX-License-Identifier: Apache-2.0
//
// Utility steps of page slicing, on the small 8-bit gray copy of a scanned page. The slicer
// expects paper to end as zero and pictures as non-zero once it thresholds the prepared copy
// at 150 (levels of 150 and above become 0), and it looks for the outlines of the pictures
// in an outline map of the same copy. The steps are built for flatbed scans: white or
// slightly tinted paper with some scanner noise, photographs darker or more textured than
// the paper.
//
//   BalanceAndCleanPaper  balances the copy to its paper and cleans the paper to white:
//     1. the paper level W is the level at or above *paperFloor with the most pixels within 8
//        levels of it (of those at or above the floor; the lightest level of the densest
//        band; the highest level present when none is at or above the floor); *paperFloor
//        receives W;
//     2. levels are scaled so that W becomes 255 (u = min(255, v * 255 / W));
//     3. a pixel within kPaperTolerance (24) levels of the paper is paper and becomes 255;
//     4. any other pixel is darkened by its texture: u - R * *gain / 100, R the range
//        (largest minus smallest u) of the (2 radius + 1)^2 window around it, clamped to 0;
//        a result of *level or above is lifted to 255, so that flat light remnants count as
//        paper.
//     So paper becomes 255, photographs fall below *level where they are darker than the
//     paper by more than the tolerance or textured.
//   MapInnerOutlines  an outline map of the inner edges of dark objects: a pixel becomes 255
//     when the lightest pixel within `distance` of it (mode 0 the square around it, 1 the
//     pixels above and below, 2 those left and right) is at least `threshold` lighter than
//     itself, else 0. On a prepared copy the outlines are the outermost pixels of the
//     pictures (and of their light holes); paper stays 0.
//   UtilPrepareRegion  fills the holes of a bitmap's region: every pixel outside the region
//     that cannot reach the bitmap's edge through pixels outside the region (4-connected)
//     joins it, so that a picture's light parts inside it are treated with the picture.
//
// BalanceAndCleanPaper and MapInnerOutlines work on the whole bitmap (8-bit grayscale, either
// memory kind) and report no progress.
#pragma once

#include <cstdint>

#include "qimg/kernel.h"

namespace qimg {

constexpr int kPaperTolerance = 24;

// \return SUCCESS, ERR_POINTER_NULL (also a null number), ERR_WRONG_STRUCT_SIZE, ERR_NO_BITMAP,
//         ERR_INVALID_BITS_PER_PIXEL (not 8-bit grayscale), ERR_INVALID_PARAMETER (radius
//         below 0, levels outside 0..255, gain below 0), ERR_NO_MEMORY
int BalanceAndCleanPaper(BitmapHandle* bitmap, int* gain, int* level, int* paperFloor, int radius);

// \return SUCCESS, ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE, ERR_NO_BITMAP,
//         ERR_INVALID_BITS_PER_PIXEL (not 8-bit grayscale), ERR_INVALID_PARAMETER (threshold
//         outside 1..255, mode outside 0..2, distance below 1), ERR_NO_MEMORY
int MapInnerOutlines(BitmapHandle* bitmap, int threshold, int mode, int distance);

// A bitmap without a region is left alone. \return SUCCESS, ERR_POINTER_NULL,
// ERR_WRONG_STRUCT_SIZE, ERR_NO_BITMAP, ERR_NO_MEMORY (the region is then as it was)
int UtilPrepareRegion(BitmapHandle* bitmap);

}  // namespace qimg
