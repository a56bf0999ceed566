// SPDX-License-Identifier: Apache-2.0
//
// RegionData: the row-by-row segment record attached to a bitmap, its incremental builder,
// and its conversions to and from region objects.
//
// The builder writes rows from the top of the bounds given to BeginRegionData down. The
// row index is allocated for every row of those bounds at once; the segment array is sized
// for whole worst-case rows (RowChunk: a row of alternating set and clear pixels) and grows
// by about 16 KB at a time. After each row it is grown when the next worst-case row would
// not fit, so AddRegionSegment never allocates. Rows before the first row with segments
// get no index entry, empty rows between rows with segments get an empty entry (count 0,
// offset 0), and empty rows after the last one are dropped when the arrays are trimmed.
//
// A caller that adds more than the bounds allow cannot overrun the arrays: a segment that
// does not fit, or a row below the row index, makes EndRegionDataRow free the record and
// answer ERR_INVALID_PARAMETER.
//
// A region object converts band by band: pixman keeps a region as bands of rows that share
// the same boxes, and within a band the boxes neither touch nor overlap, so every row of a
// band has exactly the band's boxes as its segments.
#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/region/hrgn.hpp"
#include "platform/kernel/memory.hpp"
#include "platform/region/region.hpp"

namespace qimg {
namespace {

constexpr char kModule[] = "Common/region";
constexpr int64_t kGrowStep = 16384;  // bytes the segment array grows by, at most
constexpr int64_t kMaxBytes = std::numeric_limits<int32_t>::max();
constexpr int64_t kEntryBytes = sizeof(RowIndexEntry);
constexpr int64_t kValueBytes = sizeof(int32_t);

// Row index entries that a record holds for rows of its bounds.
int64_t entry_count(const RegionData& record) {
    if (!record.RowIndex) return 0;
    return std::min<int64_t>(record.RowIndexBytes / kEntryBytes,
                             std::max<int64_t>(0, int64_t{record.Bounds.bottom} -
                                                      record.Bounds.top));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Builder
// ---------------------------------------------------------------------------------------

int BeginRegionData(RegionDataBuilder* builder, const RECT& bounds) {
    if (!builder) return ERR_INVALID_PARAMETER;
    *builder = RegionDataBuilder{};

    const int64_t rows = std::max<int64_t>(0, int64_t{bounds.bottom} - bounds.top);
    const int64_t index_bytes = rows * kEntryBytes;
    // The most fragmented row of w pixels holds ceil(w / 2) segments: (w + 1) & ~1 values.
    const int64_t row_values = std::max<int64_t>(0, int64_t{bounds.right} - bounds.left + 1) &
                               ~int64_t{1};
    const int64_t row_chunk = row_values * kValueBytes;
    if (index_bytes > kMaxBytes || row_chunk > kMaxBytes) return ERR_NO_MEMORY;
    const int64_t grow_by =
        row_chunk == 0 ? 0 : std::max(row_chunk, kGrowStep / row_chunk * row_chunk);

    // Each allocation is tried only when the ones before it succeeded.
    bool ok = (builder->Record = static_cast<RegionData*>(
                   SharedAllocZeroed(sizeof(RegionData), __LINE__, kModule))) != nullptr;
    if (ok && index_bytes > 0) {
        ok = (builder->RowIndex = static_cast<RowIndexEntry*>(SharedAllocZeroed(
                  static_cast<size_t>(index_bytes), __LINE__, kModule))) != nullptr;
    }
    if (ok && grow_by > 0) {
        ok = (builder->Segments = static_cast<int32_t*>(
                  SharedAlloc(static_cast<size_t>(grow_by), __LINE__, kModule))) != nullptr;
    }
    if (!ok) {
        FreeRegionData(builder);
        return ERR_NO_MEMORY;
    }
    builder->IndexCapacity = static_cast<int32_t>(index_bytes);
    builder->RowChunk = static_cast<int32_t>(row_chunk);
    builder->GrowBy = static_cast<int32_t>(grow_by);
    builder->Capacity = static_cast<int32_t>(grow_by);
    builder->CurrentRow = bounds.top;
    return SUCCESS;
}

void AddRegionSegment(RegionDataBuilder* builder, int32_t x1, int32_t x2) {
    if (!builder || !builder->Record || x1 >= x2) return;
    const int64_t used = int64_t{builder->RowStart} + builder->RowValues;
    if (builder->RowValues > 0) {
        int32_t& last_x2 = builder->Segments[used - 1];
        if (x1 <= last_x2) {
            last_x2 = std::max(last_x2, x2);
            return;
        }
    }
    if ((used + 2) * kValueBytes > builder->Capacity) {
        builder->Refused = ERR_INVALID_PARAMETER;
        return;
    }
    builder->Segments[used] = x1;
    builder->Segments[used + 1] = x2;
    builder->RowValues += 2;
}

int EndRegionDataRow(RegionDataBuilder* builder) {
    if (!builder || !builder->Record) return ERR_INVALID_PARAMETER;
    if (builder->Refused != 0) {
        int rc = builder->Refused;
        FreeRegionData(builder);
        return rc;
    }
    RegionData& record = *builder->Record;
    const int64_t entry_end = (int64_t{builder->RowCount} + 1) * kEntryBytes;

    // An empty row: an empty entry once the first row with segments has been written.
    if (builder->RowValues == 0) {
        if (builder->RowCount > 0 && entry_end <= builder->IndexCapacity) {
            ++builder->RowCount;
            builder->RowIndexUsed += static_cast<int32_t>(kEntryBytes);
        }
        if (builder->CurrentRow < std::numeric_limits<int32_t>::max()) ++builder->CurrentRow;
        return SUCCESS;
    }

    // A row with segments must have its entry in the row index, and a bottom edge.
    if (entry_end > builder->IndexCapacity ||
        builder->CurrentRow == std::numeric_limits<int32_t>::max()) {
        FreeRegionData(builder);
        return ERR_INVALID_PARAMETER;
    }
    const int32_t first_x1 = builder->Segments[builder->RowStart];
    const int32_t last_x2 = builder->Segments[builder->RowStart + builder->RowValues - 1];
    if (builder->RowCount == 0) {
        record.Bounds = RECT{first_x1, builder->CurrentRow, last_x2, builder->CurrentRow};
    } else {
        record.Bounds.left = std::min(record.Bounds.left, first_x1);
        record.Bounds.right = std::max(record.Bounds.right, last_x2);
    }
    ++builder->CurrentRow;
    record.Bounds.bottom = builder->CurrentRow;

    builder->RowIndex[builder->RowCount] =
        RowIndexEntry{builder->RowValues, static_cast<int32_t>(record.SegmentBytes)};
    ++builder->RowCount;
    builder->RowIndexUsed += static_cast<int32_t>(kEntryBytes);
    record.RowIndexBytes = static_cast<uint32_t>(builder->RowIndexUsed);
    record.SegmentBytes += static_cast<uint32_t>(builder->RowValues * kValueBytes);

    // Make room for the next worst-case row now, so that adding segments never allocates.
    const int64_t segment_bytes = record.SegmentBytes;
    if (builder->Capacity < segment_bytes + builder->RowChunk) {
        const int64_t capacity = segment_bytes + builder->GrowBy;
        void* grown = capacity <= kMaxBytes
                          ? SharedRealloc(builder->Segments, static_cast<size_t>(capacity),
                                          __LINE__, kModule)
                          : nullptr;
        if (!grown) {
            FreeRegionData(builder);
            return ERR_NO_MEMORY;
        }
        builder->Segments = static_cast<int32_t*>(grown);
        builder->Capacity = static_cast<int32_t>(capacity);
    }
    builder->RowStart = static_cast<int32_t>(segment_bytes / kValueBytes);
    builder->RowValues = 0;
    return SUCCESS;
}

void FinishRegionData(RegionDataBuilder* builder) {
    if (!builder || !builder->Record) return;
    RegionData& record = *builder->Record;

    // Trim both arrays to what the record uses; a failed trim keeps the larger array.
    if (record.RowIndexBytes == 0) {
        SharedFree(builder->RowIndex, __LINE__, kModule);
        builder->RowIndex = nullptr;
        builder->IndexCapacity = 0;
    } else if (int64_t{record.RowIndexBytes} < builder->IndexCapacity) {
        void* trimmed = SharedRealloc(builder->RowIndex, record.RowIndexBytes, __LINE__, kModule);
        if (trimmed) {
            builder->RowIndex = static_cast<RowIndexEntry*>(trimmed);
            builder->IndexCapacity = static_cast<int32_t>(record.RowIndexBytes);
        }
    }
    if (record.SegmentBytes == 0) {
        SharedFree(builder->Segments, __LINE__, kModule);
        builder->Segments = nullptr;
        builder->Capacity = 0;
    } else if (int64_t{record.SegmentBytes} < builder->Capacity) {
        void* trimmed = SharedRealloc(builder->Segments, record.SegmentBytes, __LINE__, kModule);
        if (trimmed) {
            builder->Segments = static_cast<int32_t*>(trimmed);
            builder->Capacity = static_cast<int32_t>(record.SegmentBytes);
        }
    }
    // Values of a row that was never ended are not part of the record.
    builder->RowStart = static_cast<int32_t>(record.SegmentBytes / kValueBytes);
    builder->RowValues = 0;

    record.RowIndex = builder->RowIndex;
    record.Segments = builder->Segments;
    if (IsRectEmpty(&record.Bounds)) record.Bounds = RECT{0, 0, 0, 0};
}

void FreeRegionData(RegionDataBuilder* builder) {
    if (!builder) return;
    SharedFree(builder->RowIndex, __LINE__, kModule);
    SharedFree(builder->Segments, __LINE__, kModule);
    SharedFree(builder->Record, __LINE__, kModule);
    *builder = RegionDataBuilder{};
}

// ---------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------

void DeleteRegionData(RegionData* record) {
    if (!record) return;
    SharedFree(record->RowIndex, __LINE__, kModule);
    SharedFree(record->Segments, __LINE__, kModule);
    SharedFree(record, __LINE__, kModule);
}

RegionData* CopyRegionData(const RegionData* record) {
    if (!record) return nullptr;
    if ((record->RowIndexBytes && !record->RowIndex) ||
        (record->SegmentBytes && !record->Segments)) {
        return nullptr;
    }
    RegionDataPtr copy(static_cast<RegionData*>(SharedAlloc(sizeof(RegionData), __LINE__, kModule)));
    if (!copy) return nullptr;
    *copy = *record;
    copy->RowIndex = nullptr;
    copy->Segments = nullptr;
    if (record->RowIndexBytes) {
        copy->RowIndex =
            static_cast<RowIndexEntry*>(SharedAlloc(record->RowIndexBytes, __LINE__, kModule));
        if (!copy->RowIndex) return nullptr;
        std::memcpy(copy->RowIndex, record->RowIndex, record->RowIndexBytes);
    }
    if (record->SegmentBytes) {
        copy->Segments =
            static_cast<int32_t*>(SharedAlloc(record->SegmentBytes, __LINE__, kModule));
        if (!copy->Segments) return nullptr;
        std::memcpy(copy->Segments, record->Segments, record->SegmentBytes);
    }
    return copy.release();
}

RowSegments region_row(const RegionData& record, int32_t y) {
    const int64_t i = int64_t{y} - record.Bounds.top;
    if (i < 0 || i >= entry_count(record)) return {};
    const RowIndexEntry& entry = record.RowIndex[i];
    // An entry that points outside the segment array reads as an empty row.
    if (entry.Count <= 0 || entry.Offset < 0 || entry.Offset % kValueBytes != 0 ||
        !record.Segments ||
        int64_t{entry.Offset} + entry.Count * kValueBytes > int64_t{record.SegmentBytes}) {
        return {};
    }
    return {record.Segments + entry.Offset / kValueBytes, entry.Count & ~1};
}


// ---------------------------------------------------------------------------------------
// Conversions
// ---------------------------------------------------------------------------------------

int pixman_to_region_data(const pixman_region32_t& region, RegionData** record) {
    *record = nullptr;
    int n = 0;
    const pixman_box32_t* boxes = pixman_region32_rectangles(&region, &n);
    RECT box{0, 0, 0, 0};
    if (n > 0) box = RECT{region.extents.x1, region.extents.y1, region.extents.x2,
                          region.extents.y2};

    RegionBuilderGuard builder;
    if (int rc = BeginRegionData(&builder.builder, box); rc != SUCCESS) return rc;
    int32_t y = box.top;
    for (int i = 0; i < n;) {
        int band_end = i + 1;
        while (band_end < n && boxes[band_end].y1 == boxes[i].y1) ++band_end;

        // Rows between two bands are empty.
        for (; y < boxes[i].y1; ++y) {
            if (int rc = EndRegionDataRow(&builder.builder); rc != SUCCESS) return rc;
        }
        for (; y < boxes[i].y2; ++y) {
            for (int j = i; j < band_end; ++j) {
                AddRegionSegment(&builder.builder, boxes[j].x1, boxes[j].x2);
            }
            if (int rc = EndRegionDataRow(&builder.builder); rc != SUCCESS) return rc;
        }
        i = band_end;
    }
    *record = builder.finish();
    return SUCCESS;
}

bool region_data_to_pixman(const RegionData& record, pixman_region32_t* region) {
    // Rows with the same segments as the row above extend that row's band, so the boxes
    // come out in pixman's canonical banded form: a region read back from a record compares
    // equal to, and reports the same kind as, the region it was made from.
    const int64_t rows = entry_count(record);
    auto same_row = [](const RowSegments& a, const RowSegments& b) {
        return a.count == b.count &&
               std::equal(a.values, a.values + a.count, b.values);
    };
    int64_t count = 0;
    RowSegments above{};
    for (int64_t i = 0; i < rows; ++i) {
        RowSegments row = region_row(record, static_cast<int32_t>(record.Bounds.top + i));
        if (!same_row(row, above)) count += row.count / 2;
        above = row;
    }
    if (count > std::numeric_limits<int>::max()) return false;

    PixmanRegion result;
    if (count > 0) {
        WorkBuffer<pixman_box32_t> boxes(static_cast<size_t>(count), __LINE__, kModule);
        if (!boxes) return false;
        size_t n = 0;
        size_t band = 0;  // first box of the band being extended
        above = RowSegments{};
        for (int64_t i = 0; i < rows; ++i) {
            const auto y = static_cast<int32_t>(record.Bounds.top + i);
            RowSegments row = region_row(record, y);
            if (row.count > 0 && same_row(row, above)) {
                for (size_t k = band; k < n; ++k) boxes[k].y2 = y + 1;
                continue;
            }
            band = n;
            for (int32_t k = 0; k < row.count; k += 2) {
                boxes[n++] = pixman_box32_t{row.values[k], y, row.values[k + 1], y + 1};
            }
            above = row;
        }
        if (!pixman_region32_init_rects(result.get(), boxes.get(), static_cast<int>(n))) {
            return false;
        }
    }
    result.swap(*region);
    return true;
}

int RegionToRegionData(HRGN region, RegionData** record) {
    if (!record) return ERR_INVALID_PARAMETER;
    *record = nullptr;
    if (!region || region_broken(region->region)) return ERR_INVALID_PARAMETER;
    return pixman_to_region_data(region->region, record);
}

HRGN RegionDataToRegion(const RegionData* record) {
    if (!record) return nullptr;
    RegionPtr region(new_region());
    if (!region || !region_data_to_pixman(*record, &region->region)) return nullptr;
    return region.release();
}

}  // namespace qimg
