// SPDX-License-Identifier: Apache-2.0
// Row contexts: the delivered form of every depth, region-limited writes, stored rows with
// their segments, both memory kinds, progress.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/util/row_context.hpp"
#include "support/fixtures.hpp"
#include "support/row_fixtures.hpp"
#include "support/sweep.hpp"

namespace qimg::test {
namespace {

using Context = OpenedRows<uint8_t>;

// Opens row contexts on small bitmaps and compares what they deliver and write with values worked
// out separately. The tests share one path: fill a TestBitmap, open a Context in sample or stored
// mode, then get or put rows through ctx.guard with ctx.row as the buffer. Written pixels are
// checked by reading the bitmap back through values(). A failed open ends its test at once,
// because the calls after it need a live context.
TEST(RowContext, SampleModeDeliversEveryDepthAsDocumented) {
    struct Case { int bits, order; int sampleBits, samples; };
    const Case cases[] = {
        {8, ORDER_GRAY, 8, 1}, {12, ORDER_GRAY, 16, 1}, {16, ORDER_GRAY, 16, 1},
        {24, ORDER_BGR, 8, 3}, {32, ORDER_BGR, 8, 3},   {48, ORDER_BGR, 16, 3}, {64, ORDER_RGB, 16, 3},
    };
    for (const Case& c : cases) {
        for (int kind : {KERNEL_MEMORY_CONVENTIONAL, KERNEL_MEMORY_ROWS_ONLY}) {
            SCOPED_TRACE(testing::Message() << c.bits << " bits, kind " << kind);
            TestBitmap b({5, 2, c.bits, c.order, kind});
            // Ten values cover two rows of five, so row 1, the one read below, starts at v[5].
            std::vector<uint64_t> v = ramp(10, 0x0123456789ABull, 0x1F1F1F1F1F1Full, c.bits == 64 ? 63 : c.bits);
            b.fill(v);
            Context ctx;
            ASSERT_EQ(ctx.open(b.get(), kRowModeSamples), SUCCESS);
            EXPECT_EQ(RowContextSampleBits(ctx.guard.get()), c.sampleBits);
            EXPECT_EQ(RowContextSamplesPerPixel(ctx.guard.get()), c.samples);
            ASSERT_EQ(RowContextGetRow(ctx.guard.get(), ctx.row.data(), 1, nullptr, nullptr), SUCCESS);
            for (int x = 0; x < 5; ++x) {
                uint64_t stored = v[5 + x];
                uint64_t delivered = 0;
                int bytes = c.samples * c.sampleBits / 8;
                // Bytes are joined from the highest address down, which leaves the lowest address
                // as the least significant byte: 0x34, 0x12 gives 0x1234.
                for (int i = bytes - 1; i >= 0; --i) delivered = (delivered << 8) | ctx.row[x * bytes + i];
                // A 12-bit sample arrives in the top of a 16-bit word, so 0xABC becomes 0xABC0. At
                // 32 and 64 bits the topmost component is left out: 0xAABBCCDD gives 0xBBCCDD.
                uint64_t expect = c.bits == 12 ? stored << 4
                                  : c.bits == 32 ? stored & 0xFFFFFF
                                  : c.bits == 64 ? stored & 0xFFFFFFFFFFFFull
                                                 : stored;
                EXPECT_EQ(delivered, expect) << "pixel " << x;
            }
            // Writing back what was read changes nothing, the fourth component included.
            ASSERT_EQ(RowContextPutRow(ctx.guard.get(), ctx.row.data(), 1, nullptr, nullptr), SUCCESS);
            EXPECT_EQ(b.values(), v);
        }
    }
}

TEST(RowContext, WritesStayInsideTheRegion) {
    for (int bits : {8, 12, 16, 24}) {
        for (int kind : {KERNEL_MEMORY_CONVENTIONAL, KERNEL_MEMORY_ROWS_ONLY}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, kind " << kind);
            TestBitmap b({9, 3, bits, bits == 24 ? ORDER_BGR : ORDER_GRAY, kind});
            // Right and bottom are exclusive: row 1 gets pixels 1..2 and 5..7, row 2 gets pixel 0,
            // and row 0 has no region pixel at all.
            attach_rects(b.get(), {{1, 1, 3, 2}, {5, 1, 8, 2}, {0, 2, 1, 3}});
            Context ctx;
            ASSERT_EQ(ctx.open(b.get(), kRowModeSamples), SUCCESS);
            for (int y = 0; y < 3; ++y) {
                std::fill(ctx.row.begin(), ctx.row.end(), 0xFF);
                ASSERT_EQ(RowContextPutRow(ctx.guard.get(), ctx.row.data(), y, nullptr, nullptr), SUCCESS);
            }
            const uint64_t full = (uint64_t{1} << bits) - 1;
            // Index is y * 9 + x, so 9 + x lies in row 1 and 18 is the first pixel of row 2. Every
            // other pixel must still be 0 although whole rows of 0xFF were put.
            std::vector<uint64_t> expect(27, 0);
            for (int x : {1, 2, 5, 6, 7}) expect[9 + x] = full;
            expect[18] = full;
            EXPECT_EQ(b.values(), expect);
        }
    }
}

TEST(RowContext, StoredModeGivesRowsAndClippedSegments) {
    TestBitmap b({10, 4, 16});
    b.fill(ramp(40, 1, 1, 16));
    attach_rects(b.get(), {{2, 1, 4, 3}, {6, 2, 12, 3}});  // clipped at the right edge
    Context ctx;
    ASSERT_EQ(ctx.open(b.get(), kRowModeStored), SUCCESS);
    EXPECT_EQ(RowContextBufferSize(ctx.guard.get()), b->BytesPerLine);
    RECT bounds;
    RowContextBounds(ctx.guard.get(), &bounds);
    // The bounds enclose both rectangles after clipping: left is the smaller of 2 and 6, and right
    // is 12 cut to the width of 10.
    EXPECT_EQ(bounds.left, 2);
    EXPECT_EQ(bounds.top, 1);
    EXPECT_EQ(bounds.right, 10);
    EXPECT_EQ(bounds.bottom, 3);
    int32_t segs[8];
    int count = -1;
    ASSERT_EQ(RowContextGetRow(ctx.guard.get(), ctx.row.data(), 2, segs, &count), SUCCESS);
    // The count is of numbers, not of segments: two segments make four, as start and exclusive end
    // in turn.
    ASSERT_EQ(count, 4);
    EXPECT_EQ(std::vector<int32_t>(segs, segs + 4), (std::vector<int32_t>{2, 4, 6, 10}));
    uint16_t first;
    std::memcpy(&first, ctx.row.data(), 2);
    // The values run 1, 2, 3 and so on over rows of ten, so row 2 starts with 1 + 20 = 21.
    EXPECT_EQ(first, 21) << "the stored row as it is";
    ASSERT_EQ(RowContextGetRow(ctx.guard.get(), ctx.row.data(), 0, segs, &count), SUCCESS);
    // Row 0 lies above the region; it can still be read, but has no segments.
    EXPECT_EQ(count, 0);
}

TEST(RowContext, RefusesWhatItCannotDeliver) {
    TestBitmap palette({4, 4, 4, ORDER_BGR});
    TestBitmap gray32({4, 4, 32, ORDER_GRAY});
    BitmapHandle empty{};
    empty.StructSize = sizeof(BitmapHandle);
    RowContext* c = nullptr;
    EXPECT_EQ(RowContextBegin(palette.get(), &c, kRowModeSamples), ERR_INVALID_BITS_PER_PIXEL);
    EXPECT_EQ(RowContextBegin(gray32.get(), &c, kRowModeSamples), ERR_DATA_ORDER_NOT_SUPPORTED);
    EXPECT_EQ(RowContextBegin(&empty, &c, kRowModeSamples), ERR_NO_BITMAP);
    EXPECT_EQ(RowContextBegin(nullptr, &c, kRowModeSamples), ERR_POINTER_NULL);
    // The same 4-bit bitmap as above, yet the unknown mode is what gets reported, not the depth.
    EXPECT_EQ(RowContextBegin(palette.get(), &c, 77), ERR_INVALID_PARAMETER);
    EXPECT_EQ(c, nullptr);

    Context ctx;
    // The bitmap refused in sample mode opens in stored mode. Its rows are 0..3, so 4 is the first
    // one outside.
    ASSERT_EQ(ctx.open(gray32.get(), kRowModeStored), SUCCESS);
    EXPECT_EQ(RowContextGetRow(ctx.guard.get(), ctx.row.data(), 4, nullptr, nullptr), ERR_INVALID_PARAMETER);
}

TEST(RowContext, StepsProgressOverItsRowsAndPassesAStopOn) {
    TestBitmap b({3, 4, 8});
    StopProbe probe;
    probe.stopAt = 3;
    SetStatusCallback(&StopProbe::callback, &probe, nullptr, nullptr);
    Context ctx;
    ASSERT_EQ(ctx.open(b.get(), kRowModeSamples), SUCCESS);
    // Four rows share the range 0..50: one step gives 50 * 1 / 4 = 12 and three give 50 * 3 / 4 =
    // 37, both truncated.
    RowContextProgressRange(ctx.guard.get(), 0, 50);
    EXPECT_EQ(RowContextStepProgress(ctx.guard.get()), SUCCESS);
    EXPECT_EQ(probe.lastPercent, 12);
    EXPECT_EQ(RowContextStepProgress(ctx.guard.get()), SUCCESS);
    // The third step reaches stopAt, and the callback's code comes back unchanged; the percentage
    // of that step has been reported all the same.
    EXPECT_EQ(RowContextStepProgress(ctx.guard.get()), kStopCode);
    EXPECT_EQ(probe.lastPercent, 37);
}

}  // namespace
}  // namespace qimg::test
