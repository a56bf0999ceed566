// SPDX-License-Identifier: Apache-2.0
#include "platform/region/region_rects.hpp"

#include <algorithm>

#include "platform/region/hrgn.hpp"
#include "platform/kernel/memory.hpp"
#include "platform/region/region.hpp"

namespace qimg {
namespace {

// Builds new regions from boxes, either given as a rectangle list or taken from an existing region
// and mapped. Each path gathers its boxes in a temporary array and hands them to assign_boxes,
// which forms the union in one step. map_region and map_region_data share map_pixman and differ at
// the ends: one reads and returns a region object, the other converts a RegionData record to
// pixman and back.
constexpr char kModule[] = "Kernel/region";

// Replaces `to` (an initialised region without data to keep) by the union of the boxes.
bool assign_boxes(pixman_region32_t* to, const pixman_box32_t* boxes, size_t count) {
    // The init call overwrites the structure, so whatever it held is released first.
    pixman_region32_fini(to);
    return pixman_region32_init_rects(to, boxes, static_cast<int>(count)) != 0;
}

// The boxes of a pixman region carried through a map, as a new pixman region.
bool map_pixman(const pixman_region32_t& from, const GridMap& map, pixman_region32_t* to) {
    int n = 0;
    const pixman_box32_t* boxes = pixman_region32_rectangles(const_cast<pixman_region32_t*>(&from), &n);
    WorkBuffer<pixman_box32_t> mapped(static_cast<size_t>(std::max(n, 1)), __LINE__, kModule);
    if (!mapped) return false;
    size_t count = 0;
    const RECT grid{0, 0, map.srcCols, map.srcRows};
    for (int i = 0; i < n; ++i) {
        RECT r{boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2}, clipped;
        // With a 100 x 50 grid, box (90, 40, 120, 60) is cut to (90, 40, 100, 50) before mapping;
        // a box wholly outside is skipped, so count can end below n.
        if (!IntersectRect(&clipped, &r, &grid)) continue;
        RECT m = map.apply_rect(clipped);
        mapped[count++] = pixman_box32_t{m.left, m.top, m.right, m.bottom};
    }
    return assign_boxes(to, mapped.get(), count);
}

HRGN tracked(RegionPtr region, int line, const char* file) {
    // Registered while RegionPtr still owns the object; release then passes ownership to the
    // caller.
    TrackObject(TRACKED_REGION, region.get(), line, file);
    return region.release();
}

}  // namespace

HRGN region_from_rects(const RECT* rects, size_t count, int line, const char* file) {
    RegionPtr made(new_region());
    if (!made) return nullptr;
    WorkBuffer<pixman_box32_t> boxes(std::max<size_t>(count, 1), __LINE__, kModule);
    if (!boxes) return nullptr;
    size_t used = 0;
    // Empty or inverted rectangles are left out; if none remain, the union of zero boxes is an
    // empty region.
    for (size_t i = 0; i < count; ++i)
        if (rects[i].right > rects[i].left && rects[i].bottom > rects[i].top)
            boxes[used++] = pixman_box32_t{rects[i].left, rects[i].top, rects[i].right, rects[i].bottom};
    if (!assign_boxes(&made->region, boxes.get(), used)) return nullptr;
    return tracked(std::move(made), line, file);
}

HRGN map_region(HRGN region, const GridMap& map, int line, const char* file) {
    if (!region) return nullptr;
    RegionPtr made(new_region());
    if (!made || !map_pixman(region->region, map, &made->region)) return nullptr;
    return tracked(std::move(made), line, file);
}

int map_region_data(const RegionData& record, const GridMap& map, RegionData** out) {
    *out = nullptr;
    PixmanRegion from, to;
    if (!region_data_to_pixman(record, from.get())) return ERR_NO_MEMORY;
    if (!map_pixman(*from.get(), map, to.get())) return ERR_NO_MEMORY;
    return pixman_to_region_data(*to.get(), out);
}

}  // namespace qimg
