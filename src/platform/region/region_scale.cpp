// SPDX-License-Identifier: Apache-2.0
//
// Scaling a row-by-row region record. Each new row takes the segments of the source row under
// its centre; a segment [x1, x2) becomes the new columns whose centres fall in it:
// X >= ceil((2 x1 to - from) / (2 from)) and X < ceil((2 x2 to - from) / (2 from)).
#include "platform/region/region_scale.hpp"

#include <algorithm>

#include "platform/region/region.hpp"

namespace qimg {
namespace {

// ceil(a / b) for b > 0.
int64_t ceil_div(int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }

// The first new index whose centre maps at or after source index x.
int64_t first_at(int64_t x, int64_t from, int64_t to) { return ceil_div(2 * x * to - from, 2 * from); }

}  // namespace

int ScaleRegionData(const RegionData& region, int32_t fromWidth, int32_t fromHeight,
                    int32_t toWidth, int32_t toHeight, RegionData** scaled) {
    *scaled = nullptr;
    if (fromWidth < 1 || fromHeight < 1 || toWidth < 1 || toHeight < 1) return ERR_INVALID_PARAMETER;
    RegionBuilderGuard guard;
    if (int rc = BeginRegionData(&guard.builder, RECT{0, 0, toWidth, toHeight}); rc != SUCCESS) return rc;
    for (int32_t y = 0; y < toHeight; ++y) {
        const auto source = static_cast<int32_t>((2 * int64_t{y} + 1) * fromHeight / (2 * int64_t{toHeight}));
        const RowSegments segs = region_row(region, source);
        for (int32_t i = 0; i + 1 < segs.count; i += 2) {
            const int64_t x1 = std::clamp<int64_t>(segs.values[i], 0, fromWidth);
            const int64_t x2 = std::clamp<int64_t>(segs.values[i + 1], 0, fromWidth);
            const int64_t a = std::clamp<int64_t>(first_at(x1, fromWidth, toWidth), 0, toWidth);
            const int64_t b = std::clamp<int64_t>(first_at(x2, fromWidth, toWidth), 0, toWidth);
            if (a < b) AddRegionSegment(&guard.builder, static_cast<int32_t>(a), static_cast<int32_t>(b));
        }
        if (int rc = EndRegionDataRow(&guard.builder); rc != SUCCESS) return rc;
    }
    FinishRegionData(&guard.builder);
    *scaled = guard.builder.Record;  // an empty region stays an (empty) region
    guard.builder = RegionDataBuilder{};
    return SUCCESS;
}

}  // namespace qimg
