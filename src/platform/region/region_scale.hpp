// SPDX-License-Identifier: Apache-2.0
//
// A region carried through a change of a bitmap's size.
#pragma once

#include <cstdint>

#include "qimg/kernel.h"

namespace qimg {

// The region of a fromWidth x fromHeight bitmap scaled to toWidth x toHeight: new pixel
// (X, Y) is inside when source pixel (floor((X + 0.5) * fromWidth / toWidth),
// floor((Y + 0.5) * fromHeight / toHeight)) was, the nearest-neighbour map of the mask. The
// result (in the Shared pool; empty when nothing is inside) belongs to the caller.
// \return SUCCESS, ERR_INVALID_PARAMETER (a size below 1), ERR_NO_MEMORY.
int ScaleRegionData(const RegionData& region, int32_t fromWidth, int32_t fromHeight,
                    int32_t toWidth, int32_t toHeight, RegionData** scaled);

}  // namespace qimg
