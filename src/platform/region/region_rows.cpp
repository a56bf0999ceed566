// SPDX-License-Identifier: Apache-2.0
//
// Region rows as boundaries, clipped to the bitmap.
#include "platform/region/region_rows.hpp"

#include <algorithm>

#include "platform/kernel/bitmap.hpp"
#include "platform/region/region.hpp"

namespace qimg {

// Turns the segments of one region row into boundary pairs cut to the bitmap's columns, counting
// the values whether or not they are stored.
int GetRegionRowSegments(const BitmapHandle* bitmap, int row, int32_t* boundaries, int* count) {
    if (int rc = check_record(bitmap); rc != SUCCESS) return rc;
    if (!count) return ERR_POINTER_NULL;
    if (!bitmap->Region) {
        if (boundaries) {
            boundaries[0] = 0;
            boundaries[1] = bitmap->Width;
        }
        *count = 2;
        return SUCCESS;
    }
    RowSegments segs = region_row(*bitmap->Region, row);
    int32_t n = 0;
    for (int32_t i = 0; i + 1 < segs.count; i += 2) {
        // With Width 100, segment [-5, 20) gives 0, 20, while [120, 130) gives x1 = 120 and x2 =
        // 100 and is dropped, so n can end below segs.count.
        const int32_t x1 = std::max(segs.values[i], 0);
        const int32_t x2 = std::min(segs.values[i + 1], bitmap->Width);
        if (x1 >= x2) continue;
        if (boundaries) {
            boundaries[n] = x1;
            boundaries[n + 1] = x2;
        }
        n += 2;
    }
    *count = n;
    return SUCCESS;
}

}  // namespace qimg
