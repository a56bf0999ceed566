// SPDX-License-Identifier: Apache-2.0
//
// Region internals shared by the kernel, the row contexts and the operations.
//
// Two representations meet here:
//  - HRGN (rect.h): a pixman 32-bit region, y-x banded, right and bottom exclusive.
//  - RegionData (qimg.h): the row-by-row segment record attached to a bitmap. Invariants:
//    Bounds is the smallest rectangle holding every segment, (0, 0, 0, 0) when there is none;
//    RowIndex has RowIndexBytes / 8 entries, entry i for row Bounds.top + i; within a row the
//    pairs (x1, x2) ascend, x1 < x2, and neither touch nor overlap. The record and both
//    arrays live in the Shared pool.
#pragma once

#include <cstdint>

#include "qimg/kernel.h"

namespace qimg {

// The builder's working record (caller-owned, zeroed by BeginRegionData).
struct RegionDataBuilder {
    RegionData* Record;
    int32_t* Segments;
    int32_t RowValues;    // values added to the current row
    RowIndexEntry* RowIndex;
    int32_t RowIndexUsed; // bytes of the row index written so far
    int32_t RowChunk;     // bytes the most fragmented row can need
    int32_t GrowBy;       // bytes added when the segment array grows
    int32_t Capacity;     // bytes allocated for the segment array
    int32_t CurrentRow;
    int32_t RowCount;     // row index entries written
    int32_t RowStart;     // index, in values, of the current row's first value
    int32_t IndexCapacity; // bytes allocated for the row index
    int32_t Refused;       // nonzero once a segment did not fit: EndRegionDataRow then fails
};

int BeginRegionData(RegionDataBuilder* builder, const RECT& bounds);
// Appends (x1, x2) to the current row when x1 < x2; segments come left to right. A segment
// that touches or overlaps the row's previous one extends it.
void AddRegionSegment(RegionDataBuilder* builder, int32_t x1, int32_t x2);
int EndRegionDataRow(RegionDataBuilder* builder);
// Trims the arrays; the finished record is builder->Record and belongs to whoever takes it.
void FinishRegionData(RegionDataBuilder* builder);
void FreeRegionData(RegionDataBuilder* builder);

// Frees a builder's record unless finish() handed it on.
struct RegionBuilderGuard {
    RegionDataBuilder builder{};
    RegionBuilderGuard() = default;
    RegionBuilderGuard(const RegionBuilderGuard&) = delete;
    RegionBuilderGuard& operator=(const RegionBuilderGuard&) = delete;
    ~RegionBuilderGuard() { FreeRegionData(&builder); }
    // Trims the record and hands it over; the builder is left empty.
    RegionData* finish() {
        FinishRegionData(&builder);
        RegionData* record = builder.Record;
        builder = RegionDataBuilder{};
        return record;
    }
};

int RegionToRegionData(HRGN region, RegionData** record);

// Releases a record and its arrays (null is fine).
void DeleteRegionData(RegionData* record);
// A deep copy in the Shared pool; null on allocation failure.
RegionData* CopyRegionData(const RegionData* record);
// A new, untracked HRGN holding the record's pixels; null on allocation failure.
HRGN RegionDataToRegion(const RegionData* record);

// The segments of row y: count int32 values (two per segment), empty outside Bounds.
struct RowSegments {
    const int32_t* values = nullptr;
    int32_t count = 0;
};
RowSegments region_row(const RegionData& record, int32_t y);

}  // namespace qimg
