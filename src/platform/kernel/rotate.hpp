// SPDX-License-Identifier: Apache-2.0
//
// The kernel's rotation engine (KernelRotateBitmap, KernelRotateBitmapEx and ReorientBitmap
// in kernel.h) and the pieces of it that other rotations share.
#pragma once

#include <cstdint>

#include "qimg/kernel.h"

namespace qimg {

// An angle in hundredths of a degree brought to 0 <= angle < 36000.
inline int32_t normal_angle(int64_t angle) {
    int64_t a = angle % 36000;
    return static_cast<int32_t>(a < 0 ? a + 36000 : a);
}

// The resolutions of a page of width x height turned by an angle with |sin| s and |cos| c:
// each new direction takes the resolution of the mix of old directions it crosses. Both are
// kept when either is 0.
void rotated_resolutions(BitmapHandle& bitmap, int32_t width, int32_t height, double s, double c);

}  // namespace qimg
