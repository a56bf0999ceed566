// SPDX-License-Identifier: Apache-2.0
//
// End points and junctions of a thinned figure (lines one pixel wide), and the two clean-ups
// of those lists that the mark tests use:
//
//   FindSkeletonPoints   one pass over the rows with a three-row ring; each set pixel is
//                        classified from its eight neighbours as an end point, a junction or
//                        neither
//   MergeForkJunctions   a junction with exactly two end points nearer than D / 10 pixels is
//                        a forked line end: it becomes one end point and the two go
//   RemoveClosePairs     end points and junctions nearer than D / 10 to each other both go
//
// Lists handed from one step to the next are SharedAlloc blocks (count x 8 bytes) that the
// caller of the step frees with SharedFree; an empty list has a null array.
#pragma once

#include <cstdint>

#include "platform/kernel/memory.hpp"
#include "qimg/kernel.h"

namespace qimg::marks {

struct SkeletonPoint {
    int32_t x;  // column
    int32_t y;  // row
};
static_assert(sizeof(SkeletonPoint) == 8);

// Owns a list handed out by one of the steps below.
class PointList {
public:
    PointList() = default;
    PointList(const PointList&) = delete;
    PointList& operator=(const PointList&) = delete;
    ~PointList() { reset(); }
    void reset() {
        if (points) SharedFree(points, __LINE__, "Common/RegEndP");
        points = nullptr;
        count = 0;
    }
    SkeletonPoint* points = nullptr;
    uint32_t count = 0;
};

// \return SUCCESS, ERR_NO_BITMAP (null or not allocated), ERR_INVALID_PARAMETER (an
//         out-pointer null), ERR_NO_MEMORY, or the row context's result. Set pixels are
//         non-zero samples of a mode-0x82 row context (8 or 16 bits); the scanned rectangle is
//         the region's bounds or the whole bitmap.
int FindSkeletonPoints(BitmapHandle* bitmap, SkeletonPoint** endPoints, uint32_t* endCount,
                       SkeletonPoint** junctions, uint32_t* junctionCount);

// \return SUCCESS, ERR_INVALID_PARAMETER (a null input array with a count, an out-pointer
//         null), ERR_NO_MEMORY (nothing handed out). Outputs are always fresh lists.
int MergeForkJunctions(const SkeletonPoint* endPoints, const SkeletonPoint* junctions,
                       uint32_t endCount, uint32_t junctionCount, SkeletonPoint** outEnd,
                       SkeletonPoint** outJunction, uint32_t* outEndCount,
                       uint32_t* outJunctionCount, int distance);
int RemoveClosePairs(const SkeletonPoint* endPoints, const SkeletonPoint* junctions,
                     uint32_t endCount, uint32_t junctionCount, SkeletonPoint** outEnd,
                     SkeletonPoint** outJunction, uint32_t* outEndCount,
                     uint32_t* outJunctionCount, int distance);

// Convenience over the steps: the points of a thinned bitmap with forks merged at distance D.
int SkeletonPointsMerged(BitmapHandle* thinned, int distance, PointList& ends, PointList& junctions);

}  // namespace qimg::marks
