// SPDX-License-Identifier: Apache-2.0
#include "platform/kernel/grid_map.hpp"

#include <algorithm>

namespace qimg {

GridMap GridMap::then(const GridMap& next) const {
    // The composition is again one of the eight maps; find the one that agrees on three
    // corners (which fixes it on every grid of two rows and columns or more, and on
    // smaller grids any agreeing map is the same map).
    const int32_t lastR = std::max(srcRows - 1, 0), lastC = std::max(srcCols - 1, 0);
    const GridPoint probes[3] = {{0, 0}, {0, lastC}, {lastR, 0}};
    for (int bits = 0; bits < 8; ++bits) {
        GridMap m{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, srcRows, srcCols};
        bool agrees = true;
        for (const GridPoint& p : probes) {
            GridPoint mid = apply(p.r, p.c);
            if (!(m.apply(p.r, p.c) == next.apply(mid.r, mid.c))) agrees = false;
        }
        if (agrees) return m;
    }
    return *this;  // not reached for maps whose grids match
}

RECT GridMap::apply_rect(const RECT& rect) const {
    if (rect.right <= rect.left || rect.bottom <= rect.top) return RECT{0, 0, 0, 0};
    GridPoint a = apply(rect.top, rect.left);
    GridPoint b = apply(rect.bottom - 1, rect.right - 1);
    return RECT{std::min(a.c, b.c), std::min(a.r, b.r), std::max(a.c, b.c) + 1, std::max(a.r, b.r) + 1};
}

bool view_map(int viewPerspective, int32_t rows, int32_t cols, GridMap* map) {
    // (first stored row, first stored column) as viewed: 1 top/left, 2 top/right,
    // 3 bottom/right, 4 bottom/left, 5 left/top, 6 right/top, 7 right/bottom, 8 left/bottom.
    static constexpr bool kTable[8][3] = {
        {false, false, false}, {false, false, true}, {false, true, true}, {false, true, false},
        {true, false, false},  {true, false, true},  {true, true, true},  {true, true, false},
    };
    if (viewPerspective < 1 || viewPerspective > 8) return false;
    const bool* t = kTable[viewPerspective - 1];
    *map = GridMap{t[0], t[1], t[2], rows, cols};
    return true;
}

bool turn_map(int angle, int32_t rows, int32_t cols, GridMap* map) {
    if (angle % 90 != 0) return false;
    const int quarters = ((angle / 90) % 4 + 4) % 4;  // counter-clockwise quarter turns
    switch (quarters) {
    case 0: *map = identity_map(rows, cols); break;
    case 1: *map = quarter_turn(rows, cols, 0); break;
    case 2: *map = GridMap{false, true, true, rows, cols}; break;
    default: *map = quarter_turn(rows, cols, 1); break;
    }
    return true;
}

}  // namespace qimg
