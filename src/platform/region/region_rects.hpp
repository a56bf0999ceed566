// SPDX-License-Identifier: Apache-2.0
//
// Region objects made from many rectangles at once, carried through grid maps, and owned
// for a scope. Building a region from a list in one step costs one sort of the list, where
// adding the rectangles one by one with CombineRgn would rebuild the region each time.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/kernel/grid_map.hpp"
#include "qimg/kernel.h"

namespace qimg {

// A new tracked region holding the union of `count` rectangles (right and bottom exclusive;
// empty ones add nothing), or null when memory runs out.
HRGN region_from_rects(const RECT* rects, size_t count, int line, const char* file);

// A new tracked region holding map(region)'s pixels, or null when memory runs out. Pixels
// outside map's source grid are dropped.
HRGN map_region(HRGN region, const GridMap& map, int line, const char* file);
// A new RegionData holding map(record)'s pixels (ERR_NO_MEMORY leaves *out null).
int map_region_data(const RegionData& record, const GridMap& map, RegionData** out);

// Owns a tracked region object: untracked and deleted on every path unless released.
struct TrackedRegionDeleter {
    void operator()(HRGN region) const { DeleteObjectTracked(region, __LINE__, "Kernel/region"); }
};
using TrackedRegion = std::unique_ptr<QimgRegion, TrackedRegionDeleter>;

}  // namespace qimg
