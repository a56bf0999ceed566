// SPDX-License-Identifier: Apache-2.0
//
// GridMap: how the pixel grid of an image maps onto the grid of the same image seen in
// another orientation, one of the eight turns and mirrors of a rectangle. A source grid of
// srcRows x srcCols maps pixel (r, c) by transposing first (when `transpose`, giving
// (c, r) in a grid of srcCols x srcRows), then mirroring the rows and the columns of the
// destination grid.
//
// ViewPerspective values are GridMaps from the stored rows to the image as viewed
// (view_map), the quarter turns of the stored rows are GridMaps too (quarter_turn), and
// rectangles, regions and bit planes travel through them.
#pragma once

#include <cstdint>

#include "qimg/rect.h"

namespace qimg {

struct GridPoint {
    int32_t r;
    int32_t c;
    bool operator==(const GridPoint&) const = default;
};

struct GridMap {
    bool transpose = false;
    bool flipRows = false;
    bool flipCols = false;
    int32_t srcRows = 0;
    int32_t srcCols = 0;

    int32_t dstRows() const { return transpose ? srcCols : srcRows; }
    int32_t dstCols() const { return transpose ? srcRows : srcCols; }
    bool identity() const { return !transpose && !flipRows && !flipCols; }

    GridPoint apply(int32_t r, int32_t c) const {
        int32_t rr = transpose ? c : r, cc = transpose ? r : c;
        if (flipRows) rr = dstRows() - 1 - rr;
        if (flipCols) cc = dstCols() - 1 - cc;
        return {rr, cc};
    }
    // The map back from the destination grid.
    GridMap inverse() const {
        GridMap m;
        m.transpose = transpose;
        m.flipRows = transpose ? flipCols : flipRows;
        m.flipCols = transpose ? flipRows : flipCols;
        m.srcRows = dstRows();
        m.srcCols = dstCols();
        return m;
    }
    // This map followed by `next` (whose source grid is this map's destination grid).
    GridMap then(const GridMap& next) const;
    // A rectangle (right and bottom exclusive; x is the column, y the row); an empty one
    // maps to (0, 0, 0, 0).
    RECT apply_rect(const RECT& rect) const;
};

// The identity on a grid.
inline GridMap identity_map(int32_t rows, int32_t cols) { return GridMap{false, false, false, rows, cols}; }

// Stored rows to the image as viewed, for ViewPerspective 1 to 8 (TIFF orientation).
// Returns false for any other value.
bool view_map(int viewPerspective, int32_t rows, int32_t cols, GridMap* map);

// ViewPerspective 2, 4, 5 and 7 mirror the image.
inline bool view_is_mirrored(int viewPerspective) {
    return viewPerspective == 2 || viewPerspective == 4 || viewPerspective == 5 || viewPerspective == 7;
}

// A quarter turn of a grid: direction 0 counter-clockwise ((R, C) moves to
// (cols - 1 - C, R)), direction 1 clockwise ((R, C) to (C, rows - 1 - R)).
inline GridMap quarter_turn(int32_t rows, int32_t cols, int direction) {
    return direction == 0 ? GridMap{true, true, false, rows, cols} : GridMap{true, false, true, rows, cols};
}

// A turn by a multiple of 90 degrees, counter-clockwise for positive angles; false when the
// angle is not such a multiple.
bool turn_map(int angle, int32_t rows, int32_t cols, GridMap* map);

}  // namespace qimg
