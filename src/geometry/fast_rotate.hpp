// SPDX-License-Identifier: Apache-2.0
//
// The lossy 1-bit rotation of the skew corrections: source pixels are carried forward to the
// new grid by fixed-point steps, background bytes skipped whole, each written pixel also
// copied to its right-hand neighbour when it lands right of a pixel centre so that the result
// has no holes.
#pragma once

#include <cstdint>

#include "qimg/kernel.h"

namespace qimg {

// The result is the bounding box of the turned image; 9000 and 27000 take the exact quarter
// turn whatever the shape.
constexpr unsigned FASTROTATE_RESIZE = 0x1;
// Turns about the given centre by the general path, with the bounding-box size.
constexpr unsigned FASTROTATE_CENTER = 0x8;

// Turns a 1-bit bitmap by `angle` hundredths of a degree (clockwise as viewed when positive)
// and replaces the caller's pixels with the result. Without either flag the result keeps the
// size and turns about the image centre, corners cut off. ViewPerspective is folded into the
// angle first, leaving 1 or 4. Uncovered pixels are black for fill 0 and white otherwise.
// A failure or a stop leaves the caller's bitmap as it was, ViewPerspective included.
// \return SUCCESS, ERR_WRONG_STRUCT_SIZE, ERR_NO_BITMAP (null or no pixels),
//         ERR_INVALID_PARAMETER (not 1 bit per pixel), ERR_NO_MEMORY, the kernel's failures
//         or the status callback's answer.
int FastRotateBitmap(BitmapHandle* bitmap, int angle, unsigned flags, COLORREF fill);

// The worker, with the share of progress and the centre (stored coordinates; read only with
// FASTROTATE_CENTER).
int FastRotateWorker(BitmapHandle* bitmap, int angle, unsigned flags, COLORREF fill, int firstPercent,
                     int lastPercent, float centreX, float centreY);

// The destination of the forward mapping: rows of nw x nh pixels, the step of one source
// pixel to the right (cosV, sinV in 1/16384 pixel) and the source byte that is skipped.
struct FastRotateTarget {
    uint8_t* rows;
    int64_t bytesPerLine;
    int32_t width, height;
    int32_t cosV, sinV;
    uint8_t fill;
};

// Maps one source row of `width` pixels whose first pixel lands at (qx, qy) (whole pixels
// times 16384 plus the fraction from the pixel's centre): pixel by pixel, each non-fill byte's
// pixels written in turn, a pixel right of its target's centre written to the next one too.
void FastRotateRowPlain(const FastRotateTarget& t, const uint8_t* row, int32_t width, int64_t qx, int64_t qy);

// The same result for 0 <= cosV, with the pixels that land side by side in one destination
// row written as one block of bits. `padded` is the row with 8 readable bytes before and
// after it.
void FastRotateRowGrouped(const FastRotateTarget& t, const uint8_t* padded, int32_t width, int64_t qx, int64_t qy);

}  // namespace qimg
