// SPDX-License-Identifier: Apache-2.0
#include "support/fixtures.hpp"

namespace qimg::test {

std::vector<uint64_t> ramp(int count, int64_t first, int64_t step, int bits) {
    std::vector<uint64_t> v;
    v.reserve(static_cast<size_t>(count));
    // Negative values wrap: first -1, step 1 and 8 bits give 255, 0, 1 and so on.
    for (int i = 0; i < count; ++i) v.push_back(twos(first + step * i, bits));
    return v;
}

void attach_rects(BitmapHandle* bitmap, std::initializer_list<RECT> rects) {
    // CombineRgn needs an existing destination, so the union grows from an empty region;
    // overlapping rectangles merge.
    HRGN all = CreateRectRgn(0, 0, 0, 0);
    for (const RECT& r : rects) {
        HRGN one = CreateRectRgnIndirect(&r);
        CombineRgn(all, all, one, RGN_OR);
        DeleteObject(one);
    }
    ASSERT_EQ(SetBitmapRegionHandle(bitmap, 0, all, REGION_SET), SUCCESS);
    DeleteObject(all);
}

}  // namespace qimg::test
