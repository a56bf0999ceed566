// SPDX-License-Identifier: Apache-2.0
//
// The row-by-row region record: building it, converting region objects into it and
// subtracting one record from another.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "platform/region/region.hpp"
#include "qimg/kernel.h"
#include "platform/kernel/fault_injection.h"
#include "qimg/rect.h"
#include "support/printers.hpp"
#include "support/region_checks.hpp"

namespace {

using qimg::RegionDataBuilder;

// Exercises the row-indexed region record from two directions: built by hand through the builder
// calls, and converted from region objects. The builder path opens with BeginRegionData, closes
// every row with EndRegionDataRow even when it holds no segment, and takes the record after
// FinishRegionData. Results are unpacked into plain vectors of left/right values and compared with
// literal rows, and most are also passed to region_data_selfcheck. The owning pointers release
// records and regions at scope end. The last test fails one allocation after another and compares
// kernel counters to find leaks.
struct RecordDeleter {
    void operator()(RegionData* r) const { qimg::DeleteRegionData(r); }
};
using Record = std::unique_ptr<RegionData, RecordDeleter>;

struct RegionDeleter {
    void operator()(HRGN r) const { DeleteObject(r); }
};
using Region = std::unique_ptr<QimgRegion, RegionDeleter>;

// Compares the edges, not the area: two empty rectangles at different places are different here,
// which lets the tests insist on exactly 0,0,0,0 for an empty record.
bool same(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The values of every row of the record, from Bounds.top.
std::vector<std::vector<int32_t>> rows_of(const RegionData& r) {
    std::vector<std::vector<int32_t>> out;
    for (uint32_t i = 0; i < r.RowIndexBytes / sizeof(RowIndexEntry); ++i) {
        const RowIndexEntry& e = r.RowIndex[i];
        // Offset counts bytes while Segments points to 4-byte values, hence the division: an
        // Offset of 8 starts at the third value.
        const int32_t* v = r.Segments + e.Offset / 4;
        // Count is the number of values, not of pairs, so a row with two segments has Count 4. A
        // row with Count 0 becomes an empty vector and keeps its place in the result.
        out.emplace_back(v, v + e.Count);
    }
    return out;
}

// Builds a record from rows of segments starting at row `top`.
Record build(const RECT& bounds, int top, const std::vector<std::vector<int32_t>>& rows) {
    RegionDataBuilder b;
    EXPECT_EQ(qimg::BeginRegionData(&b, bounds), SUCCESS);
    // Closes the rows above `top` without segments, so that the first given row lands on `top`.
    // With bounds.top 0 and top 3, rows 0, 1 and 2 are ended empty.
    for (int y = bounds.top; y < top; ++y) EXPECT_EQ(qimg::EndRegionDataRow(&b), SUCCESS);
    for (const auto& row : rows) {
        // The test k + 1 < size keeps both reads inside the row and also skips an empty row, where
        // size - 1 would wrap around.
        for (size_t k = 0; k + 1 < row.size(); k += 2) qimg::AddRegionSegment(&b, row[k], row[k + 1]);
        EXPECT_EQ(qimg::EndRegionDataRow(&b), SUCCESS);
    }
    // The record is taken from the builder after finishing, because this step settles the final
    // bounds and index. From the return on, the Record pointer owns it.
    qimg::FinishRegionData(&b);
    return Record(b.Record);
}

Region union_of(std::initializer_list<RECT> rects) {
    Region out(CreateRectRgn(0, 0, 0, 0));
    for (const RECT& r : rects) {
        Region part(CreateRectRgn(r.left, r.top, r.right, r.bottom));
        CombineRgn(out.get(), out.get(), part.get(), RGN_OR);
    }
    return out;
}

TEST(RegionDataTest, BeginSizesTheArraysForTheMostFragmentedRow) {
    struct Case {
        RECT bounds;
        // Bytes needed by the most fragmented row: width 10 gives 10 values of 4 bytes, 40 in all.
        int rowChunk;
        // Bytes by which the segment array grows, a whole number of rows: 16360 is 409 rows of 40
        // bytes. It is also the capacity to start with.
        int growBy;
        // One 8-byte entry per row of the bounds, so three rows need 24 bytes.
        int indexBytes;
    };
    const Case cases[] = {
        {{0, 0, 10, 3}, 40, 16360, 24},     // 11 & ~1 = 10 values
        {{0, 0, 9, 1}, 40, 16360, 8},       // 10 values
        {{5, 5, 5, 5}, 0, 0, 0},            // 1 & ~1 = 0
        {{0, 0, 8191, 2}, 32768, 32768, 16},  // a row larger than the step: one row
        {{10, 4, 2, 1}, 0, 0, 0},           // inverted bounds need nothing
    };
    for (const Case& c : cases) {
        RegionDataBuilder b;
        ASSERT_EQ(qimg::BeginRegionData(&b, c.bounds), SUCCESS) << c.bounds;
        EXPECT_EQ(b.RowChunk, c.rowChunk) << c.bounds;
        EXPECT_EQ(b.GrowBy, c.growBy) << c.bounds;
        EXPECT_EQ(b.Capacity, c.growBy) << c.bounds;
        EXPECT_EQ(b.Segments != nullptr, c.growBy > 0) << c.bounds;
        EXPECT_EQ(b.RowIndex != nullptr, c.indexBytes > 0) << c.bounds;
        EXPECT_EQ(b.CurrentRow, c.bounds.top);
        // These builders are not finished, so their arrays are released through the builder itself
        // and not through a Record.
        qimg::FreeRegionData(&b);
    }
}

TEST(RegionDataTest, TwoRectanglesGiveEmptyEntriesBetweenThem) {
    // Rows 0 and 1 hold the first rectangle and row 5 the second, which leaves rows 2 to 4 without
    // segments inside the bounds.
    Region r = union_of({{0, 0, 10, 2}, {20, 5, 30, 6}});
    RegionData* out = nullptr;
    ASSERT_EQ(qimg::RegionToRegionData(r.get(), &out), SUCCESS);
    Record record(out);
    EXPECT_TRUE(same(record->Bounds, RECT{0, 0, 30, 6})) << record->Bounds;
    EXPECT_EQ(record->RowIndexBytes, 48u);
    const std::vector<std::vector<int32_t>> expect = {{0, 10}, {0, 10}, {}, {}, {}, {20, 30}};
    EXPECT_EQ(rows_of(*record), expect);
    for (int i = 2; i < 5; ++i) EXPECT_EQ(record->RowIndex[i].Offset, 0);
    // Three rows with two 4-byte values each make 24 bytes: the equal rows 0 and 1 are stored
    // separately, and the empty rows take no segment space.
    EXPECT_EQ(record->SegmentBytes, 24u);
    EXPECT_TRUE(qimg::test::region_data_selfcheck(*record));
}

TEST(RegionDataTest, RunsOfOneRowBecomePairs) {
    Region r = union_of({{2, 7, 5, 8}, {7, 7, 9, 8}});
    RegionData* out = nullptr;
    ASSERT_EQ(qimg::RegionToRegionData(r.get(), &out), SUCCESS);
    Record record(out);
    ASSERT_EQ(record->RowIndexBytes, 8u);
    EXPECT_EQ(record->RowIndex[0].Count, 4);
    EXPECT_EQ(rows_of(*record), (std::vector<std::vector<int32_t>>{{2, 5, 7, 9}}));
    EXPECT_TRUE(same(record->Bounds, RECT{2, 7, 9, 8}));
}

TEST(RegionDataTest, EmptyInputsGiveAnEmptyRecord) {
    // Left equals right, so the region holds no pixel although its height is 5. The record must
    // not keep the position 4,4 in its bounds.
    Region empty(CreateRectRgn(4, 4, 4, 9));
    RegionData* out = nullptr;
    ASSERT_EQ(qimg::RegionToRegionData(empty.get(), &out), SUCCESS);
    Record from_region(out);
    // Rows without segments before, between and after: only rows with segments count.
    Record built = build({0, 0, 20, 10}, 0, {{}, {}, {3, 3}, {}});
    for (const RegionData* r : {from_region.get(), built.get()}) {
        ASSERT_NE(r, nullptr);
        EXPECT_TRUE(same(r->Bounds, RECT{0, 0, 0, 0})) << r->Bounds;
        EXPECT_EQ(r->RowIndexBytes, 0u);
        EXPECT_EQ(r->RowIndex, nullptr);
        EXPECT_EQ(r->SegmentBytes, 0u);
        EXPECT_EQ(r->Segments, nullptr);
        EXPECT_TRUE(qimg::test::region_data_selfcheck(*r));
    }
}

TEST(RegionDataTest, LeadingAndTrailingEmptyRowsAreDropped) {
    // The five rows land on rows 3 to 7. The last one with segments is row 5, so bottom is 6,
    // while the empty row 4 stays because it lies between two filled rows. Left and right come
    // from the outermost segments, 1 and 12.
    Record r = build({0, 0, 50, 10}, 3, {{1, 4}, {}, {6, 8, 10, 12}, {}, {}});
    EXPECT_TRUE(same(r->Bounds, RECT{1, 3, 12, 6})) << r->Bounds;
    EXPECT_EQ(rows_of(*r), (std::vector<std::vector<int32_t>>{{1, 4}, {}, {6, 8, 10, 12}}));
    EXPECT_TRUE(qimg::test::region_data_selfcheck(*r));
}

TEST(RegionDataTest, SegmentArrayGrowsByWholeRowsAcrossManyRows) {
    // 2000 rows of the most fragmented kind: far beyond one growth step.
    constexpr int kW = 99, kH = 2000;
    std::vector<std::vector<int32_t>> rows;
    for (int y = 0; y < kH; ++y) {
        std::vector<int32_t> row;
        // Single pixels alternate with gaps, shifted by one on odd rows: even rows get 50 segments
        // (0 to 98) and odd rows 49 (1 to 97). A row copied to the wrong place during growth would
        // therefore differ from its neighbours.
        for (int x = y % 2; x + 1 <= kW; x += 2) {
            row.push_back(x);
            row.push_back(x + 1);
        }
        rows.push_back(row);
    }
    Record r = build({0, 0, kW, kH}, 0, rows);
    EXPECT_EQ(rows_of(*r), rows);
    EXPECT_TRUE(qimg::test::region_data_selfcheck(*r));
}

TEST(RegionDataTest, RandomRegionsConvertExactly) {
    std::mt19937 rng(11);
    for (int i = 0; i < 100; ++i) {
        Region region(CreateRectRgn(0, 0, 0, 0));
        for (int n = 0; n < 6; ++n) {
            // Positions run from -10 to 49 and sizes from 1 to 20, so right and bottom edges reach
            // 69 at most. The window of -12 to 81 scanned below surrounds every shape, including
            // negative coordinates.
            int x = static_cast<int>(rng() % 60) - 10, y = static_cast<int>(rng() % 60) - 10;
            Region part(CreateRectRgn(x, y, x + 1 + static_cast<int>(rng() % 20),
                                      y + 1 + static_cast<int>(rng() % 20)));
            CombineRgn(region.get(), region.get(), part.get(), rng() % 3 ? RGN_OR : RGN_XOR);
        }
        RegionData* out = nullptr;
        ASSERT_EQ(qimg::RegionToRegionData(region.get(), &out), SUCCESS);
        Record record(out);
        // Checked before the rows are read, since the pixel loop relies on a consistent index.
        ASSERT_TRUE(qimg::test::region_data_selfcheck(*record));
        for (int y = -12; y < 82; ++y) {
            qimg::RowSegments row = qimg::region_row(*record, y);
            for (int x = -12; x < 82; ++x) {
                bool in = false;
                // The values are half-open pairs, so a pixel at the right value of a pair is
                // outside it. A row outside the record must come back with no pairs that contain a
                // pixel.
                for (int k = 0; k < row.count; k += 2) in |= row.values[k] <= x && x < row.values[k + 1];
                ASSERT_EQ(in, PtInRegion(region.get(), x, y) != 0) << "case " << i << " at " << x << "," << y;
            }
        }
        // The way back must give the same pixels, so nothing is lost in either direction.
        Region back(qimg::RegionDataToRegion(record.get()));
        EXPECT_TRUE(EqualRgn(back.get(), region.get())) << "case " << i;
    }
}

TEST(RegionDataTest, NullArgumentsAreRefused) {
    RegionData* out = nullptr;
    EXPECT_EQ(qimg::RegionToRegionData(nullptr, &out), ERR_INVALID_PARAMETER);
    EXPECT_EQ(out, nullptr);
    Region r(CreateRectRgn(0, 0, 1, 1));
    EXPECT_EQ(qimg::RegionToRegionData(r.get(), nullptr), ERR_INVALID_PARAMETER);
}

// Every allocation of the conversion and the growth of the segment array may fail: the
// answer is ERR_NO_MEMORY and nothing stays allocated.
TEST(RegionDataTest, AllocationFailuresFreeEveryPartialRecord) {
    Region big(CreateRectRgn(0, 0, 0, 0));
    for (int y = 0; y < 400; y += 2) {
        Region part(CreateRectRgn(y % 7, y, 300 - y % 5, y + 1));
        CombineRgn(big.get(), big.get(), part.get(), RGN_OR);
        // The hole splits a strip into two segments. At y = 208 it runs from 60 to 60, is empty,
        // and leaves that strip whole.
        Region hole(CreateRectRgn(50 + y % 11, y, 60 + y % 13, y + 1));
        CombineRgn(big.get(), big.get(), hole.get(), RGN_DIFF);
    }
    for (int k = 1;; ++k) {
        ASSERT_LT(k, 1000);
        // Taken anew on each pass, after the source region exists, so that any difference comes
        // from the conversion alone.
        const KernelCounters before = [] { KernelCounters c; KernelGetCounters(&c); return c; }();
        RegionData* out = nullptr;
        KernelFailAllocation(k);
        const int rc = qimg::RegionToRegionData(big.get(), &out);
        // Disarmed straight after the call, so that later allocations of the test itself cannot be
        // the ones that fail.
        KernelFailAllocation(0);
        Record got(out);
        if (rc == SUCCESS) {
            // Success at k means that k - 1 allocations were failed one by one before it, so k
            // must be at least 4 to have covered three of them.
            EXPECT_GT(k, 3) << "the record, its index and its segments were never failed";
            break;
        }
        EXPECT_EQ(rc, ERR_NO_MEMORY) << "k " << k;
        EXPECT_EQ(out, nullptr);
        KernelCounters after;
        KernelGetCounters(&after);
        EXPECT_EQ(after.SharedBlocks, before.SharedBlocks) << "k " << k;
        EXPECT_EQ(after.WorkBlocks, before.WorkBlocks) << "k " << k;
        EXPECT_EQ(after.Regions, before.Regions) << "k " << k;
    }
}

}  // namespace
