// SPDX-License-Identifier: Apache-2.0
#include "binary/turn.hpp"

#include "frame/frame.hpp"
#include "platform/kernel/grid_map.hpp"
#include "platform/kernel/orientation.hpp"

namespace qimg {
namespace {

// Where each side lands: the side of the destination grid that the pixels along a side of
// the source grid end up on.
uint32_t map_sides(const GridMap& m, uint32_t sides) {
    uint32_t out = 0;
    auto side_of = [&](uint32_t side) -> uint32_t {
        // A side is the set of pixels with r == 0 (top), r == last (bottom), c == 0 (left)
        // or c == last (right); the map turns it into one side of the destination.
        const bool vertical = side == BORDER_LEFT || side == BORDER_RIGHT;  // a column
        const bool low = side == BORDER_LEFT || side == BORDER_TOP;          // index 0
        // Transposing swaps columns and rows; a mirror of the axis the side lies across
        // swaps its low and high end.
        const bool becomesColumn = m.transpose ? !vertical : vertical;
        const bool flipped = becomesColumn ? m.flipCols : m.flipRows;
        const bool isLow = flipped ? !low : low;
        if (becomesColumn) return isLow ? BORDER_LEFT : BORDER_RIGHT;
        return isLow ? BORDER_TOP : BORDER_BOTTOM;
    };
    for (uint32_t side : {BORDER_LEFT, BORDER_RIGHT, BORDER_TOP, BORDER_BOTTOM})
        if (sides & side) out |= side_of(side);
    return out;
}

}  // namespace

int FillBitmapWhite(BitmapHandle* bitmap) {
    frame::StatusSuspend quiet;
    return FillBitmap(bitmap, 0xFFFFFF);
}

int UprightTurnAngle(int viewPerspective) {
    switch (viewPerspective) {
    case 5: return 90;
    case 6: return -90;
    case 7: return 270;
    case 8: return -270;
    default: return 0;
    }
}

uint32_t MapSidesForView(const BitmapHandle* bitmap, uint32_t sides, int toStored) {
    GridMap view;
    if (!view_map(bitmap->ViewPerspective, 2, 2, &view)) return 0;
    return map_sides(toStored ? view.inverse() : view, sides);
}

uint32_t MapSidesForQuarterTurn(const BitmapHandle* bitmap, uint32_t sides, int toTurned) {
    const int vp = bitmap->ViewPerspective;
    if (vp < 1 || vp > 8) return 0;
    // RotateBitmapQuarter direction 0 turns the stored rows counter-clockwise (stored top
    // becomes the left) except in the mirrored perspectives, where they turn clockwise.
    const bool mirrored = view_is_mirrored(vp);
    uint32_t out = 0;
    if (toTurned) {
        if (sides & BORDER_TOP) out |= mirrored ? BORDER_RIGHT : BORDER_LEFT;
        if (sides & BORDER_BOTTOM) out |= mirrored ? BORDER_LEFT : BORDER_RIGHT;
    } else {
        if (sides & BORDER_LEFT) out |= mirrored ? BORDER_BOTTOM : BORDER_TOP;
        if (sides & BORDER_RIGHT) out |= mirrored ? BORDER_TOP : BORDER_BOTTOM;
    }
    return out;
}

}  // namespace qimg
