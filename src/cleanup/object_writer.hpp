// SPDX-License-Identifier: Apache-2.0
//
// The writer of the object engine: what happens to the pixels of a treated object.
//
// The engine hands over the area of an object as horizontal runs. A run is clipped to the
// segments of the bitmap's region on its row (the whole row without a region) and changed
// a byte at a time, whole bytes in one go, so that neither a function call nor a region
// lookup is paid per pixel. The result is the one the pixel family gives when its writer and
// its foreground test are applied pixel by pixel: pixels outside the region keep their
// value, and the engine's foreground plane reads, over the run, black inside the region and
// nothing outside it (the plane, built as the foreground, never holds anything outside, so
// only its bits inside the region are written). The tests hold the writer to that reading.
#pragma once

#include <cstdint>

#include "binary/pixel_family.hpp"
#include "qimg/kernel.h"

namespace qimg {

// What is done to the pixels of a treated object.
enum class ObjectChange {
    MakeWhite,  // removal
    Invert,     // inverted text
};

class ObjectWriter {
public:
    // kind is the bitmap's palette kind (1 or 2). The region is read from the bitmap at
    // every write, so the writer follows the record it is given.
    ObjectWriter(const BitmapHandle& bitmap, BinaryPaletteKind kind, ObjectChange change)
        : bitmap_(bitmap), blackBit_(kind == PALETTE_ZERO_IS_WHITE ? 1 : 0), change_(change) {}

    // Pixels x1 to x2 (inclusive, 0 <= x1 <= x2 < Width) of stored row y: `row` is the
    // stored row, `plane` the same row of the foreground plane.
    void write(uint8_t* row, uint8_t* plane, int32_t y, int32_t x1, int32_t x2) const;

private:
    // Pixels [a, b) of the row, all inside the region.
    void write_inside(uint8_t* row, uint8_t* plane, int32_t a, int32_t b) const;

    const BitmapHandle& bitmap_;
    int blackBit_;
    ObjectChange change_;
};

}  // namespace qimg
