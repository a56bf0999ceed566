// SPDX-License-Identifier: Apache-2.0
//
// The ways of the median filter, for the tests that hold each one against another.
#pragma once

#include <cstdint>

#include "qimg/kernel.h"

namespace qimg {

// Auto: the fastest way for the window and sample width (what Q_MedianFilterBitmap runs).
// Sorting: the 3 x 3 kernel and the selection networks, for windows up to 9.
// Sliding: one histogram sliding along each row; any window, the plain form the others are
// held against.
// Constant: column histograms by the digits of the sample, windows up to 255.
enum class MedianWay { Auto, Sorting, Sliding, Constant };

// The median filter of an unsigned bitmap (no signed-data conversion, no checks of the
// record beyond those of the row context) through one way; a way that does not serve the
// window or sample width is replaced by Auto's choice.
int MedianFilterBy(BitmapHandle& bitmap, uint32_t dim, MedianWay way);

}  // namespace qimg
