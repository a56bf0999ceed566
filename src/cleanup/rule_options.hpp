// SPDX-License-Identifier: Apache-2.0
//
// The line-removal settings that find the horizontal rules of a page for the page
// measurements (blank-page judgment, the line method of skew detection): rules of at least
// 50 pixels, up to 10 pixels thick, crossing strokes over 15 pixels taken as walls, at most
// 10 percent walls, gaps of 3 and thickening of 3 pixels bridged.
#pragma once

#include <cstdint>

#include "qimg/cleanup.h"

namespace qimg::cleanup {

inline LineRemoveOptions horizontal_rule_options(uint32_t flags) {
    LineRemoveOptions o{};
    o.StructSize = sizeof(LineRemoveOptions);
    o.Flags = flags;
    o.MinLineLength = 50;
    o.MaxLineWidth = 9;
    o.WallHeight = 15;
    o.MaxWallPercent = 10;
    o.GapLength = 3;
    o.Variance = 3;
    o.RemoveType = LINE_HORIZONTAL;
    return o;
}

}  // namespace qimg::cleanup
