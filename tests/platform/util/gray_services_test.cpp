// SPDX-License-Identifier: Apache-2.0
// Services behind the lookup-table operations: row contexts of mode 0x82 with their bit
// range and scale, writes to given segments, region rows as boundaries, the 8-bit lookup
// table and the display-table conversions.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/util/lookup_util.hpp"
#include "platform/region/region_rows.hpp"
#include "platform/util/row_context.hpp"
#include "support/fixtures.hpp"
#include "support/row_fixtures.hpp"
#include "support/sweep.hpp"

namespace qimg::test {
namespace {

using Opened = OpenedRows<uint16_t>;

// Exhaustive round trip: a bitmap holds each value its bit range can carry once, every row is read
// through the gray mode, turned back into values with the scale, put back unchanged, and the
// stored pixels are then compared bit for bit.
TEST(GrayRowMode, SamplesStandForTheirValuesExactly) {
    struct Case { int bits; bool isSigned; int low, high; uint32_t scale; };
    // The scale is two to the number of bits in the range, so bits 4..11 give 256 and bits 2..13
    // give 4096; the full 16-bit range is the exception, with 65535, so there a delivered sample
    // equals its value.
    const Case cases[] = {
        {12, false, 0, 11, 4096}, {12, true, 0, 11, 4096}, {16, false, 0, 15, 65535},
        {16, true, 0, 15, 65535}, {16, false, 4, 11, 256}, {16, true, 2, 13, 4096},
    };
    for (const Case& c : cases) {
        for (int kind : {KERNEL_MEMORY_CONVENTIONAL, KERNEL_MEMORY_ROWS_ONLY}) {
            SCOPED_TRACE(testing::Message() << c.bits << " bits " << c.low << ".." << c.high
                                            << (c.isSigned ? " signed" : "") << " kind " << kind);
            const int n = c.high - c.low + 1;
            const int count = 1 << n;
            // Rows are at most 256 pixels wide, so value v sits at row v / width, column v %
            // width: 4096 values make 256 x 16 and 65536 make 256 x 256.
            const int width = std::min(count, 256), height = count / width;
            TestBitmap b({width, height, c.bits, ORDER_GRAY, kind});
            std::vector<uint8_t> stored(static_cast<size_t>(b->BytesPerLine) * height);
            // Each value is shifted up to the low bit of its range, leaving the bits outside the
            // range zero before the round trip.
            for (int v = 0; v < count; ++v)
                store_pixel(stored.data() + static_cast<size_t>(v / width) * b->BytesPerLine, v % width, c.bits,
                            uint64_t(v) << c.low);
            for (int y = 0; y < height; ++y)
                PutBitmapRow(b.get(), stored.data() + static_cast<size_t>(y) * b->BytesPerLine, y,
                             static_cast<uint32_t>(b->BytesPerLine));
            // Range and sign flag are set before the context is opened, because the scale checked
            // below already reflects them on opening.
            b->LowBit = c.low;
            b->HighBit = c.high;
            if (c.isSigned) b->Flags |= BITMAP_SIGNED;
            Opened ctx;
            ASSERT_EQ(ctx.open(b.get(), kRowModeGray), SUCCESS);
            // Samples are delivered as 16 bits even when the bitmap stores 12.
            EXPECT_EQ(RowContextSampleBits(ctx.guard.get()), 16);
            const uint32_t m = RowContextScale(ctx.guard.get());
            EXPECT_EQ(m, c.scale);
            for (int y = 0; y < height; ++y) {
                ASSERT_EQ(ctx.get(y), SUCCESS);
                for (int x = 0; x < width; ++x) {
                    const int v = y * width + x;
                    const uint16_t i = ctx.row[x];
                    // The upper half of the bit patterns is negative in a signed bitmap: with 12
                    // bits, 2048 stands for -2048 and 4095 for -1.
                    const int64_t value = c.isSigned && v >= count / 2 ? v - count : v;
                    // Signed samples convert by truncating towards zero, unsigned ones by adding
                    // half the divisor first. An unsigned 16 at scale 4096 gives (65536 + 32767) /
                    // 65535 = 1.
                    const int64_t back = c.isSigned ? int64_t{static_cast<int16_t>(i)} * m / 65535
                                                    : (int64_t{i} * m + 32767) / 65535;
                    ASSERT_EQ(back, value) << "value " << value << " delivered as " << i;
                }
                // Written back unchanged, every sample keeps its value.
                ASSERT_EQ(ctx.put(y), SUCCESS);
            }
            const std::vector<uint8_t> after = b.bytes();
            for (int v = 0; v < count; ++v) {
                const int64_t value = c.isSigned && v >= count / 2 ? v - count : v;
                // A signed write extends the sign above the range, so the stored word can differ
                // from the one put in: for bits 2..13 of 16, value -1 starts as 0x3FFC and comes
                // back as 0xFFFC.
                const uint64_t expect = c.isSigned ? twos(value * (int64_t{1} << c.low), c.bits) : uint64_t(v) << c.low;
                ASSERT_EQ(load_pixel(after.data() + static_cast<size_t>(v / width) * b->BytesPerLine, v % width, c.bits),
                          expect) << v;
            }
        }
    }
}

TEST(GrayRowMode, WritesRoundAndClampIntoTheRange) {
    TestBitmap b({4, 1, 12});
    Opened ctx;
    ASSERT_EQ(ctx.open(b.get(), kRowModeGray), SUCCESS);
    // Value is sample * 4096 / 65535, so 0xFFFF comes to 4096, one above the 12-bit maximum, and
    // is clamped to 4095.
    ctx.row = {0xFFFF, 15, 8, 0x7FF8};  // above the range, 0.94 and 0.5 round to 1, 2047.5 to 2048
    ASSERT_EQ(ctx.put(0), SUCCESS);
    EXPECT_EQ(b.values(), (std::vector<uint64_t>{4095, 1, 1, 2048}));

    TestBitmap s({2, 1, 12});
    s->Flags |= BITMAP_SIGNED;
    Opened sctx;
    ASSERT_EQ(sctx.open(s.get(), kRowModeGray), SUCCESS);
    // Both ends of the signed range truncate rather than round: 0x8000 gives about -2048.03 and
    // 0x7FFF about 2047.97, stored as -2048 and 2047.
    sctx.row = {0x8000, 0x7FFF};
    ASSERT_EQ(sctx.put(0), SUCCESS);
    EXPECT_EQ(s.values(), (std::vector<uint64_t>{twos(-2048, 12), 2047}));
}

TEST(GrayRowMode, BitRangeAndRefusals) {
    TestBitmap b({2, 1, 16});
    b.fill({0xABCD, 0x1234});
    Opened ctx;
    ASSERT_EQ(ctx.open(b.get(), kRowModeGray), SUCCESS);
    // Narrowing the range on an open context takes effect at once, on the scale and on later reads
    // and writes.
    EXPECT_EQ(RowContextSetBitRange(ctx.guard.get(), 4, 11), SUCCESS);
    EXPECT_EQ(RowContextScale(ctx.guard.get()), 256u);
    ASSERT_EQ(ctx.get(0), SUCCESS);
    // Bits 4..11 of 0xABCD are 0xBC, delivered in the high byte of the sample; writing it back
    // puts 0xBC at bit 4, which is 0x0BC0.
    EXPECT_EQ(ctx.row[0], 0xBC00);
    EXPECT_EQ(ctx.row[1], 0x2300);
    ASSERT_EQ(ctx.put(0), SUCCESS);
    EXPECT_EQ(b.values(), (std::vector<uint64_t>{0x0BC0, 0x0230})) << "bits outside the range clear";
    // A range must lie within bits 0..15 of this bitmap and its low bit may not exceed its high
    // bit.
    EXPECT_EQ(RowContextSetBitRange(ctx.guard.get(), 3, 16), ERR_INVALID_PARAMETER);
    EXPECT_EQ(RowContextSetBitRange(ctx.guard.get(), -1, 3), ERR_INVALID_PARAMETER);
    EXPECT_EQ(RowContextSetBitRange(ctx.guard.get(), 5, 4), ERR_INVALID_PARAMETER);

    TestBitmap colour({2, 1, 48, ORDER_BGR});
    TestBitmap gray8({2, 1, 8});
    TestBitmap bad({2, 1, 12});
    // Bit 11 is the top bit of a 12-bit sample, so this range runs one past the end and opening is
    // refused.
    bad->HighBit = 12;
    Opened c1, c2, c3;
    EXPECT_EQ(c1.open(colour.get(), kRowModeGray), ERR_INVALID_PARAMETER);
    EXPECT_EQ(c3.open(bad.get(), kRowModeGray), ERR_INVALID_PARAMETER);
    // An 8-bit gray bitmap does open in this mode, but with 8-bit samples and no choice of bit
    // range.
    ASSERT_EQ(c2.open(gray8.get(), kRowModeGray), SUCCESS);
    EXPECT_EQ(RowContextSampleBits(c2.guard.get()), 8);
    EXPECT_EQ(RowContextSetBitRange(c2.guard.get(), 0, 3), ERR_INVALID_PARAMETER);
}

TEST(RowContextSegments, PutRowWritesTheGivenSegmentsWhateverTheRegion) {
    for (int kind : {KERNEL_MEMORY_CONVENTIONAL, KERNEL_MEMORY_ROWS_ONLY}) {
        TestBitmap b({5, 2, 16, ORDER_GRAY, kind});
        // The region covers column 1 of both rows, so the plain put of row 0 changes that one
        // pixel.
        attach_rects(b.get(), {{1, 0, 2, 2}});
        Opened ctx;
        ASSERT_EQ(ctx.open(b.get(), kRowModeSamples), SUCCESS);
        ctx.row = {9, 9, 9, 9, 9};
        ASSERT_EQ(ctx.put(0), SUCCESS);
        // Segments are pairs of start and exclusive end, and the count is of boundaries, not of
        // pairs: one segment over the five pixels is {0, 5} with count 2.
        int32_t whole[2] = {0, 5};
        int count = 2;
        ASSERT_EQ(RowContextPutRow(ctx.guard.get(), ctx.row.data(), 1, whole, &count), SUCCESS);
        EXPECT_EQ(b.values(), (std::vector<uint64_t>{0, 9, 0, 0, 0, 9, 9, 9, 9, 9}));
    }
}

TEST(RegionRows, BoundariesClippedToTheBitmap) {
    TestBitmap b({10, 3, 8});
    // Starting from -1 shows that the call really stored a count.
    int count = -1;
    int32_t values[8] = {};
    ASSERT_EQ(GetRegionRowSegments(b.get(), 1, values, &count), SUCCESS);
    // Without a region the whole row is one segment, 0 to 10.
    EXPECT_EQ(count, 2);
    EXPECT_EQ(values[1], 10);
    // Row 1 crosses both rectangles and gives two segments; row 0 crosses neither and gives a
    // count of zero.
    attach_rects(b.get(), {{1, 1, 3, 2}, {5, 1, 9, 3}});
    ASSERT_EQ(GetRegionRowSegments(b.get(), 1, values, &count), SUCCESS);
    ASSERT_EQ(count, 4);
    EXPECT_EQ((std::vector<int32_t>(values, values + 4)), (std::vector<int32_t>{1, 3, 5, 9}));
    // The values pointer may be null when just the count is wanted, while a null count is refused.
    ASSERT_EQ(GetRegionRowSegments(b.get(), 0, nullptr, &count), SUCCESS);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(GetRegionRowSegments(b.get(), 0, values, nullptr), ERR_POINTER_NULL);
}

TEST(LookupTable, EightBitSamplesTakeTheirClampedEntries) {
    for (int kind : {KERNEL_MEMORY_CONVENTIONAL, KERNEL_MEMORY_ROWS_ONLY}) {
        TestBitmap b({4, 2, 8, ORDER_GRAY, kind});
        b.fill({0, 1, 2, 3, 4, 5, 6, 7});
        attach_rects(b.get(), {{0, 0, 4, 1}});
        std::vector<int32_t> table(256);
        // Entries run -50, 50, 150, 250, so sample 0 shows the clamp to zero. The second row,
        // samples 4 to 7, lies outside the region and keeps its values.
        for (int i = 0; i < 256; ++i) table[i] = 100 * i - 50;
        ASSERT_EQ(UtilApplyLookupTable(b.get(), table.data(), 256, 0, 0, 100), SUCCESS);
        EXPECT_EQ(b.values(), (std::vector<uint64_t>{0, 50, 150, 250, 4, 5, 6, 7}));
        EXPECT_EQ(UtilApplyLookupTable(b.get(), table.data(), 255, 0, 0, 100), ERR_INVALID_PARAMETER);
        EXPECT_EQ(UtilApplyLookupTable(b.get(), nullptr, 256, 0, 0, 100), ERR_POINTER_NULL);
        EXPECT_EQ(UtilApplyLookupTable(b.get(), table.data(), 256, 1, 0, 100), ERR_INVALID_PARAMETER);
    }
    // The table and the other arguments are ones accepted above, so the refusal comes from the
    // 16-bit depth.
    TestBitmap g16({2, 2, 16});
    std::vector<int32_t> table(256);
    EXPECT_EQ(UtilApplyLookupTable(g16.get(), table.data(), 256, 0, 0, 100), ERR_INVALID_PARAMETER);
}

// Baking a display table: the table is indexed by the bits it was attached for, and
// indices past its end take the last entry.
TEST(DisplayConversions, TablesAreIndexedByTheirBitField) {
    for (int kind : {KERNEL_MEMORY_CONVENTIONAL, KERNEL_MEMORY_ROWS_ONLY}) {
        TestBitmap b({4, 1, 16, ORDER_GRAY, kind});
        // Four entries serve a four-bit field, so indices 4 to 15 have no entry of their own; 9
        // and 15 both take entry 3.
        RGBQUAD lut[4] = {};
        lut[1] = RGBQUAD{10, 20, 30, 0};
        lut[3] = RGBQUAD{0, 0, 200, 0};
        ASSERT_EQ(SetBitmapLut(b.get(), 0, 3, lut, 4, 1), SUCCESS);
        b.fill({0, 1, 9, 15});
        // Source and destination are the same bitmap, so its own order and pixels are replaced.
        ASSERT_EQ(ConvertBitmapColorRes(b.get(), b.get(), sizeof(BitmapHandle), 24, KERNEL_CONVERT_BGR,
                                        nullptr, nullptr, 0, nullptr, nullptr),
                  SUCCESS);
        EXPECT_EQ(b->Order, ORDER_BGR);
        // The blue byte is lowest: blue 10, green 20, red 30 reads as 0x1E140A.
        EXPECT_EQ(b.values(), (std::vector<uint64_t>{0, 0x1E140A, 0xC80000, 0xC80000}));

        // Bits 4..5 of a 12-bit sample: 0x010 -> entry 1, 0x030 -> entry 3, bits outside ignored.
        TestBitmap g({3, 1, 12, ORDER_GRAY, kind});
        // Equal channels in each entry make the gray result that channel value, whatever weights
        // the conversion gives the colours.
        RGBQUAD grays[4] = {{0, 0, 0, 0}, {50, 50, 50, 0}, {90, 90, 90, 0}, {250, 250, 250, 0}};
        ASSERT_EQ(SetBitmapLut(g.get(), 4, 5, grays, 4, 1), SUCCESS);
        // The second and third samples have bits set outside the field: 0xF3F still selects entry
        // 3 and 0x02F entry 2.
        g.fill({0x010, 0xF3F, 0x02F});
        ASSERT_EQ(ConvertToGrayscale(g.get(), 8), SUCCESS);
        EXPECT_EQ(g->BitsPerPixel, 8);
        EXPECT_EQ(g.values(), (std::vector<uint64_t>{50, 250, 90}));
        // The pixels now carry the table's output, so the flag must be gone or the table would
        // count as still to be applied.
        EXPECT_FALSE(g->Flags & BITMAP_USE_LUT);
    }
}

}  // namespace
}  // namespace qimg::test
