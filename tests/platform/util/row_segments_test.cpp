// SPDX-License-Identifier: Apache-2.0
// Writes limited to row segments, padded rows of a row context, releasing a region record.
#include <gtest/gtest.h>

#include "platform/region/region.hpp"
#include "platform/util/row_padded.hpp"
#include "platform/util/row_segments.hpp"
#include "support/fixtures.hpp"
#include "support/sweep.hpp"

namespace qimg::test {
namespace {

// Checks writes that touch just the given pixel segments of a row, reads of rows widened by one
// pixel at both ends, and the release of a copied region record. The segment and padding tests run
// once per memory kind, with shape() building the bitmap for the current one. They compare single
// pixels or whole row buffers with values written out by hand, while the region test compares
// kernel counters taken before and after.
class RowSegmentsTest : public MemoryKindTest {};
QIMG_MEMORY_KINDS(RowSegmentsTest);

TEST_P(RowSegmentsTest, OneBitWritesOnlyTheSegments) {
    TestBitmap b(shape(70, 2, 1, ORDER_BGR));
    std::vector<uint8_t> ones(static_cast<size_t>(b->BytesPerLine), 0xFF);
    // Pairs of start and exclusive end; the 6 passed below counts numbers, not pairs. 3..5 stays
    // within one byte, 9..40 starts inside a byte and ends on a byte boundary, and 66..200 has to
    // stop at 70.
    const int32_t segs[] = {3, 5, 9, 40, 66, 200};  // the last one reaches past the width
    ASSERT_EQ(PutBitmapRowSegments(b.get(), ones.data(), 1, segs, 6), SUCCESS);
    for (int x = 0; x < 70; ++x) {
        const bool inside = (x >= 3 && x < 5) || (x >= 9 && x < 40) || x >= 66;
        EXPECT_EQ(b.at(x, 1), inside ? 1u : 0u) << x;
        EXPECT_EQ(b.at(x, 0), 0u);
    }
    const std::vector<uint8_t> bytes = b.bytes();
    // 70 pixels take eight full bytes and six bits of byte 8, so the mask 0x03 picks the two
    // unused bits of row 1.
    EXPECT_EQ(bytes[static_cast<size_t>(b->BytesPerLine) + 8] & 0x03, 0) << "bits past the width stay";
}

TEST_P(RowSegmentsTest, WholeSamplesAndBadArguments) {
    TestBitmap b(shape(6, 3, 24, ORDER_BGR));
    std::vector<uint8_t> row(static_cast<size_t>(b->BytesPerLine), 7);
    const int32_t segs[] = {1, 3};
    ASSERT_EQ(PutBitmapRowSegments(b.get(), row.data(), 2, segs, 2), SUCCESS);
    // The end is exclusive, so {1, 3} covers pixels 1 and 2, and all three bytes of each become 7.
    for (int x = 0; x < 6; ++x) EXPECT_EQ(b.at(x, 2), x == 1 || x == 2 ? 0x070707u : 0u) << x;
    // Rows are 0..2, so row 3 is the first one refused.
    EXPECT_EQ(PutBitmapRowSegments(b.get(), row.data(), 3, segs, 2), ERR_INVALID_PARAMETER);
    EXPECT_EQ(PutBitmapRowSegments(b.get(), row.data(), 0, segs, -2), ERR_INVALID_PARAMETER);
    EXPECT_EQ(PutBitmapRowSegments(b.get(), nullptr, 0, segs, 2), ERR_POINTER_NULL);
    EXPECT_EQ(PutBitmapRowSegments(nullptr, row.data(), 0, segs, 2), ERR_POINTER_NULL);
    TestBitmap none;
    EXPECT_EQ(PutBitmapRowSegments(none.get(), row.data(), 0, segs, 2), ERR_NO_BITMAP);
}

TEST_P(RowSegmentsTest, PaddedRowsRepeatTheEdgePixels) {
    TestBitmap b(shape(3, 2, 48, ORDER_BGR));
    b.fill({0x000100020003ull, 0x000400050006ull, 0x000700080009ull});
    RowContextGuard context;
    ASSERT_EQ(context.begin(b.get(), kRowModeSamples), SUCCESS);
    ASSERT_EQ(RowContextPrepare(context.get()), SUCCESS);
    EXPECT_EQ(RowContextPixelBytes(context.get()), 6);
    // Three pixels plus one on each side, at 6 bytes each: 5 * 6 = 30 bytes, or the 15 words of
    // the buffer below.
    ASSERT_EQ(RowContextPaddedBufferSize(context.get()), 30);
    std::vector<uint16_t> row(15, 0xAAAA);
    ASSERT_EQ(RowContextGetRowPadded(context.get(), row.data(), 1), SUCCESS);
    // A pixel's lowest word comes first, so 0x000100020003 reads as 3, 2, 1. The first and last
    // pixels of the row appear twice, once as padding.
    const std::vector<uint16_t> expect = {3, 2, 1, 3, 2, 1, 6, 5, 4, 9, 8, 7, 9, 8, 7};
    EXPECT_EQ(row, expect);
    EXPECT_EQ(RowContextGetRowPadded(context.get(), row.data(), 2), ERR_INVALID_PARAMETER);
}

TEST(RegionRecord, FreeingACopyLeavesNothingBehind) {
    TestBitmap b(Shape{8, 8, 8});
    attach_rects(b.get(), {{1, 1, 4, 6}});
    // Taken after the region is attached, so that what the bitmap itself holds is part of the
    // baseline and only the copy can make a difference.
    const KernelCounters before = counters();
    RegionData* copy = CopyRegionData(b->Region);
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(same(before, counters()));
    DeleteRegionData(copy);
    // Deleting null is accepted and must leave the counters alone too.
    DeleteRegionData(nullptr);
    EXPECT_TRUE(same(before, counters()));
}

}  // namespace
}  // namespace qimg::test
