// SPDX-License-Identifier: Apache-2.0
//
// BinaryBoxFilter: erosion, dilation and majority of the non-zero samples of an 8-bit image
// over an n x n box. Rows are read once into a plane of 0/1 values; the counts of the window
// then come from running sums: down each column over the window's rows (one row added and one
// dropped per step) and along the row over the window's columns. Positions beyond the edges
// stand for the edge row or column, so a clamped window counts the edge as often as the
// positions it replaces.
#include <algorithm>
#include <cstring>

#include "geometry/slice_parts.hpp"
#include "platform/util/row_context.hpp"

namespace qimg {
namespace {

constexpr char kModule[] = "Common/BinMinMax";

}  // namespace

int BinaryBoxFilter(BitmapHandle* bitmap, int n, int mode) {
    if (int rc = check_pixels(bitmap); rc != SUCCESS) return rc;
    if (n < 1 || mode < kBoxDilate || mode > kBoxMajority) return ERR_INVALID_PARAMETER;
    RowContextGuard context;
    if (int rc = context.begin(bitmap, kRowModeSamples); rc != SUCCESS) return rc;
    if (RowContextSamplesPerPixel(context.get()) != 1 || RowContextSampleBits(context.get()) != 8)
        return ERR_INVALID_BITS_PER_PIXEL;
    const int32_t w = bitmap->Width, h = bitmap->Height;
    const size_t cells = static_cast<size_t>(w) * static_cast<size_t>(h);
    auto row = WorkBuffer<uint8_t>::adopt(static_cast<uint8_t*>(RowContextAllocRow(context.get())),
                                          static_cast<size_t>(RowContextBufferSize(context.get())), kModule);
    WorkBuffer<uint8_t> set(cells, __LINE__, kModule);
    WorkBuffer<int32_t> columns(static_cast<size_t>(w), __LINE__, kModule);
    if (!row || !set || !columns) return ERR_NO_MEMORY;
    if (int rc = RowContextPrepare(context.get()); rc != SUCCESS) return rc;
    RECT bounds{};
    RowContextBounds(context.get(), &bounds);
    if (bounds.left >= bounds.right || bounds.top >= bounds.bottom) return SUCCESS;

    for (int32_t y = 0; y < h; ++y) {
        if (int rc = RowContextGetRow(context.get(), row.get(), y, nullptr, nullptr); rc != SUCCESS) return rc;
        uint8_t* dst = set.get() + static_cast<int64_t>(y) * w;
        for (int32_t x = 0; x < w; ++x) dst[x] = row[x] != 0;
    }
    const int32_t before = (n - 1) / 2, after = n - 1 - before;
    const int64_t full = int64_t{n} * n;
    const auto at = [&](int32_t y) { return set.get() + static_cast<int64_t>(std::clamp(y, 0, h - 1)) * w; };

    // Column sums for the first row of the bounds.
    std::fill(columns.get(), columns.get() + w, 0);
    for (int32_t j = bounds.top - before; j <= bounds.top + after; ++j) {
        const uint8_t* src = at(j);
        for (int32_t x = 0; x < w; ++x) columns[x] += src[x];
    }
    for (int32_t y = bounds.top; y < bounds.bottom; ++y) {
        if (y > bounds.top) {
            const uint8_t* in = at(y + after);
            const uint8_t* out = at(y - before - 1);
            for (int32_t x = 0; x < w; ++x) columns[x] += in[x] - out[x];
        }
        if (int rc = RowContextGetRow(context.get(), row.get(), y, nullptr, nullptr); rc != SUCCESS) return rc;
        const auto col = [&](int32_t x) { return int64_t{columns[std::clamp(x, 0, w - 1)]}; };
        int64_t c = 0;
        for (int32_t i = bounds.left - before; i <= bounds.left + after; ++i) c += col(i);
        for (int32_t x = bounds.left; x < bounds.right; ++x) {
            if (x > bounds.left) c += col(x + after) - col(x - before - 1);
            uint8_t& v = row[x];
            if (mode == kBoxDilate) {
                if (c > 0) v = 255;
            } else if (mode == kBoxErode) {
                if (c < full) v = 0;
            } else {
                v = c <= full / 2 ? 0 : 255;
            }
        }
        if (int rc = RowContextPutRow(context.get(), row.get(), y, nullptr, nullptr); rc != SUCCESS) return rc;
    }
    return SUCCESS;
}

}  // namespace qimg
