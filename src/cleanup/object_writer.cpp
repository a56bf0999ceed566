// SPDX-License-Identifier: Apache-2.0
#include "cleanup/object_writer.hpp"

#include <algorithm>

#include "binary/row_bits.hpp"
#include "platform/region/region.hpp"

namespace qimg {
namespace {

// Calls op(byte, mask) for every byte that pixels [a, b) touch (a < b), with the mask of the
// pixels of the span in that byte; the bytes between the first and the last get 0xFF.
template <class Op>
inline void for_span_bytes(int32_t a, int32_t b, Op&& op) {
    const int32_t last = b - 1;
    const int32_t first = a >> 3, final = last >> 3;
    const auto head = static_cast<uint8_t>(0xFFu >> (a & 7));
    const auto tail = static_cast<uint8_t>(0xFFu << (7 - (last & 7)));
    if (first == final) {
        op(first, static_cast<uint8_t>(head & tail));
        return;
    }
    op(first, head);
    for (int32_t k = first + 1; k < final; ++k) op(k, uint8_t{0xFF});
    op(final, tail);
}

}  // namespace

void ObjectWriter::write_inside(uint8_t* row, uint8_t* plane, int32_t a, int32_t b) const {
    if (change_ == ObjectChange::MakeWhite) {
        // White is the bit value that is not black; the plane reads white as 0.
        if (blackBit_) {
            ClearRowBits(row, a, b - 1);
        } else {
            SetRowBits(row, a, b - 1);
        }
        ClearRowBits(plane, a, b - 1);
        return;
    }
    // Inverted: the plane takes the new black pixels of the row.
    const auto black = static_cast<uint8_t>(blackBit_ ? 0x00 : 0xFF);
    for_span_bytes(a, b, [&](int32_t k, uint8_t mask) {
        const auto v = static_cast<uint8_t>(row[k] ^ mask);
        row[k] = v;
        plane[k] = static_cast<uint8_t>((plane[k] & ~mask) | ((v ^ black) & mask));
    });
}

void ObjectWriter::write(uint8_t* row, uint8_t* plane, int32_t y, int32_t x1, int32_t x2) const {
    const int32_t end = x2 + 1;
    const RegionData* region = bitmap_.Region;
    if (!region) {
        write_inside(row, plane, x1, end);
        return;
    }
    // Outside the region the pixels stay, and the plane, which reads nothing there, too.
    const RowSegments segments = region_row(*region, y);
    const int32_t pairs = segments.count / 2;
    const int32_t* v = segments.values;
    // The first segment that ends after x1: segments ascend and neither touch nor overlap.
    int32_t lo = 0, hi = pairs;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (v[2 * mid + 1] <= x1) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    const int32_t width = bitmap_.Width;
    for (int32_t i = lo; i < pairs && v[2 * i] < end; ++i) {
        const int32_t a = std::max({x1, v[2 * i], int32_t{0}});
        const int32_t b = std::min({end, v[2 * i + 1], width});
        if (a < b) write_inside(row, plane, a, b);
    }
}

}  // namespace qimg
