// SPDX-License-Identifier: Apache-2.0
//
// The invariants of a RegionData record, checked from its public fields: the row index holds
// one entry per row of Bounds, rows follow each other in the segment array, the first and
// last rows hold segments (the bounds are tight), each row's pairs ascend without touching,
// and an empty record has no arrays and zero bounds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "qimg/kernel.h"

namespace qimg::test {

inline bool region_data_selfcheck(const RegionData& record) {
    constexpr int64_t kEntry = sizeof(RowIndexEntry), kValue = sizeof(int32_t);
    const RECT& bounds = record.Bounds;
    if (record.RowIndexBytes == 0) {
        return !record.RowIndex && record.SegmentBytes == 0 && !record.Segments &&
               bounds.left == 0 && bounds.top == 0 && bounds.right == 0 && bounds.bottom == 0;
    }
    if (record.RowIndexBytes % kEntry != 0 || !record.RowIndex ||
        record.SegmentBytes == 0 || record.SegmentBytes % (2 * kValue) != 0 ||
        !record.Segments) {
        return false;
    }
    const int64_t rows = record.RowIndexBytes / kEntry;
    if (int64_t{bounds.bottom} - bounds.top != rows) return false;

    // Rows follow each other in the segment array; the first and the last row hold segments
    // (the bounds are tight), and each row's pairs ascend without touching.
    int64_t offset = 0;
    int32_t left = std::numeric_limits<int32_t>::max();
    int32_t right = std::numeric_limits<int32_t>::min();
    for (int64_t i = 0; i < rows; ++i) {
        const RowIndexEntry& entry = record.RowIndex[i];
        if (entry.Count < 0 || entry.Count % 2 != 0) return false;
        if (entry.Count == 0) {
            if (entry.Offset != 0 || i == 0 || i == rows - 1) return false;
            continue;
        }
        const int64_t end = offset + entry.Count * kValue;
        if (entry.Offset != offset || end > int64_t{record.SegmentBytes}) return false;
        const int32_t* values = record.Segments + offset / kValue;
        for (int32_t k = 0; k < entry.Count; k += 2) {
            if (values[k] >= values[k + 1]) return false;
            if (k > 0 && values[k] <= values[k - 1]) return false;
        }
        left = std::min(left, values[0]);
        right = std::max(right, values[entry.Count - 1]);
        offset = end;
    }
    return offset == int64_t{record.SegmentBytes} && left == bounds.left &&
           right == bounds.right;
}

}  // namespace qimg::test
