// SPDX-License-Identifier: Apache-2.0
//
// Packed 1-bit pictures (bit addressing of 1-bit rows: the most significant bit of a byte is
// its leftmost pixel) carried through a GridMap: turns and transposes go by 8 x 8 blocks,
// mirrors of rows by row copies.
#pragma once

#include <cstdint>

#include "platform/kernel/grid_map.hpp"

namespace qimg {

// Writes map(src) into dst: dst pixel map.apply(r, c) = src pixel (r, c) for the
// map.srcRows x map.srcCols pixels of src. Each dst row holds (dstCols + 7) / 8 bytes at
// dstStride; bits past dstCols in the last byte become 0, bytes past it are not touched.
void transform_bits(const uint8_t* src, int32_t srcStride, const GridMap& map, uint8_t* dst, int32_t dstStride);

}  // namespace qimg
