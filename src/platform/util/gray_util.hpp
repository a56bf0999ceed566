// SPDX-License-Identifier: Apache-2.0
//
// Utility services on grayscale samples: signed conversions, value range, bit-field shifts.
//
// Signed samples are two's complement with the sign at HighBit (BitsPerPixel - 1 when
// HighBit is not set) and sign copies above it. The unsigned form of a signed value v is
// v + 2^HighBit, so order is kept and the conversion back is exact.
#pragma once

#include "qimg/kernel.h"

namespace qimg {

// flags: CONVERT_NOTIFY. report: 1 passes progress to the caller's callback (a stop undoes
// the rows already converted), 0 runs silently. Data already in the asked form is left alone.
int ConvertSignedToUnsigned(BitmapHandle* bitmap, int flags, int report);
int ConvertUnsignedToSigned(BitmapHandle* bitmap, int flags, int report);

// Smallest and largest sample value inside the region; either output may be null.
int UtilGetMinMaxVal(BitmapHandle* bitmap, int* minVal, int* maxVal);

// See Q_ShiftBitmapData in qimg.h for the arguments.
int UtilShiftBitmapData(BitmapHandle* destination, BitmapHandle* source, int lowBit, int highBit,
                        int toBit, int flags);

}  // namespace qimg
