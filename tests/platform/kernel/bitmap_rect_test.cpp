// SPDX-License-Identifier: Apache-2.0
// Rectangles of bitmaps (copy, in-place crop, one pixel's colour, bounds) and the row
// context that shows every format by its looks.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/kernel/bitmap_rect.hpp"
#include "platform/util/row_context.hpp"
#include "support/fixtures.hpp"
#include "support/sweep.hpp"

namespace qimg::test {
namespace {

// Cuts rectangles out of bitmaps, as a new record or in place, and compares pixels, padding bits
// and region with the source at shifted coordinates. Refused rectangles and failed allocations
// must leave the bitmap as it was. The later tests read rows through a row context in looks mode,
// which has to be begun and prepared before a row is asked for. They check the delivered bytes per
// format, and that a viewed row equals a fetched one.
constexpr uint32_t kSize = sizeof(BitmapHandle);

class BitmapRect : public MemoryKindTest {};
QIMG_MEMORY_KINDS(BitmapRect);

// Offsets matter because pixels under 8 bits, and 12-bit ones, may start inside a byte: left 3 at
// 1 bit begins at the fourth bit, so the copy has to shift bits and cannot move whole bytes.
TEST_P(BitmapRect, CopyKeepsEveryPixelAtAnyOffset) {
    for (int bits : {1, 4, 8, 12, 16, 24, 48}) {
        TestBitmap b(shape(37, 6, bits, bits <= 8 || bits >= 24 ? ORDER_BGR : ORDER_GRAY));
        const int valueBits = bits == 48 ? 48 : bits;
        b.fill(ramp(37 * 6, 3, 0x9E3779B97F4Aull, valueBits));
        for (int left : {0, 1, 3, 7, 8, 13}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, left " << left);
            // Offsets that are multiples of four reach the right edge, the others stop short of
            // it: left 8 gives 29 columns and ends at 37, left 7 gives 27 and ends at 34.
            const int width = 37 - left - (left & 3);
            BitmapHandle copy{};
            ASSERT_EQ(CopyBitmapRect(&copy, b.get(), kSize, left, 2, width, 3), SUCCESS);
            EXPECT_EQ(copy.Width, width);
            EXPECT_EQ(copy.Height, 3);
            EXPECT_EQ(copy.BitsPerPixel, bits);
            std::vector<uint8_t> row(static_cast<size_t>(copy.BytesPerLine));
            for (int y = 0; y < 3; ++y) {
                GetBitmapRow(&copy, row.data(), y, static_cast<uint32_t>(row.size()));
                for (int x = 0; x < width; ++x)
                    ASSERT_EQ(load_pixel(row.data(), x, bits), b.at(left + x, 2 + y)) << x << "," << y;
                if ((bits == 1 || bits == 4) && (width * bits) % 8) {
                    // At 1 bit and width 37, 5 bits of the last byte are used, so the mask is 0xFF
                    // >> 5 = 0x07 and the low three bits must be zero. Without this, source pixels
                    // to the right of the rectangle could leak into the copy.
                    const int tail = (width * bits) % 8;
                    EXPECT_EQ(row[(width * bits) / 8] & (0xFF >> tail), 0) << "bits past the row";
                }
            }
            // A plain BitmapHandle has no owner to release it, so each round frees its copy before
            // the next one is made.
            FreeBitmap(&copy);
        }
    }
}

// The window starts at (4, 2) and is 10 x 5. The first rectangle is cut to columns 0..1 and rows
// 0..1 of the copy, the second to columns 6..9 and rows 1..4.
TEST_P(BitmapRect, CopyAndCropCutTheRegion) {
    TestBitmap b(shape(20, 10, 8));
    b.fill(ramp(200, 0, 1, 8));
    attach_rects(b.get(), {{2, 1, 6, 4}, {10, 3, 18, 9}});
    BitmapHandle copy{};
    ASSERT_EQ(CopyBitmapRect(&copy, b.get(), kSize, 4, 2, 10, 5), SUCCESS);
    ASSERT_NE(copy.Region, nullptr);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 10; ++x) {
            // Copy coordinates are moved back by (4, 2) and tested against the source rectangles,
            // whose right and bottom edges are exclusive.
            const bool inside = (x + 4 >= 2 && x + 4 < 6 && y + 2 >= 1 && y + 2 < 4) ||
                                (x + 4 >= 10 && x + 4 < 18 && y + 2 >= 3 && y + 2 < 9);
            // The row comes before the column in this call, unlike in the at() helper of the
            // fixtures.
            EXPECT_EQ(IsPointInBitmapRegion(&copy, y, x) != 0, inside) << x << "," << y;
        }
    FreeBitmap(&copy);

    ASSERT_EQ(KernelTrimBitmap(b.get(), 4, 2, 10, 5), SUCCESS);
    EXPECT_EQ(b->Width, 10);
    EXPECT_EQ(b->Height, 5);
    // The fill counts up from 0 along rows of 20, so the pixel from (4, 2) is 2 x 20 + 4 = 44 and
    // the one from (13, 6) is 133.
    EXPECT_EQ(b.at(0, 0), 44u);
    EXPECT_EQ(b.at(9, 4), 133u);
    // The two cut rectangles touch all four sides of the new bitmap, so the bounds are the whole
    // 10 x 5.
    RECT bounds{};
    GetBitmapRegionBounds(b.get(), 0, &bounds);
    EXPECT_EQ(bounds.left, 0);
    EXPECT_EQ(bounds.top, 0);
    EXPECT_EQ(bounds.right, 10);
    EXPECT_EQ(bounds.bottom, 5);
}

TEST(BitmapRectChecks, RefusesRectanglesOutsideTheBitmap) {
    TestBitmap b({10, 8, 8});
    BitmapHandle copy{};
    EXPECT_EQ(CopyBitmapRect(nullptr, b.get(), kSize, 0, 0, 1, 1), ERR_POINTER_NULL);
    EXPECT_EQ(CopyBitmapRect(&copy, b.get(), kSize + 1, 0, 0, 1, 1), ERR_WRONG_STRUCT_SIZE);
    // The last two fields of each RECT are used as width and height here, not as edges. {5, 0, 6,
    // 2} ends at column 11 of 10, and the last entry would overflow a 32-bit sum of left and
    // width, so the check must not rely on that sum.
    for (const RECT& r : {RECT{-1, 0, 2, 2}, RECT{0, -1, 2, 2}, RECT{0, 0, 0, 2}, RECT{0, 0, 2, 0},
                          RECT{5, 0, 6, 2}, RECT{0, 4, 2, 5}, RECT{1, 1, 0x7FFFFFFF, 1}})
        EXPECT_EQ(CopyBitmapRect(&copy, b.get(), kSize, r.left, r.top, r.right, r.bottom),
                  ERR_INVALID_PARAMETER);
    EXPECT_EQ(KernelTrimBitmap(b.get(), 0, 0, 11, 8), ERR_INVALID_PARAMETER);
    EXPECT_EQ(b->Width, 10);
    BitmapHandle empty{};
    // The structure size is filled in, so the record differs from a usable one by having no
    // pixels.
    empty.StructSize = kSize;
    EXPECT_EQ(KernelTrimBitmap(&empty, 0, 0, 1, 1), ERR_NO_BITMAP);
}

// An in-place crop may replace the old pixels and region only after everything it needs has been
// allocated. The snapshot taken in the constructor shows whether a failed crop changed anything.
TEST(BitmapRectSweeps, CropLeavesTheBitmapOnFailure) {
    struct State {
        TestBitmap b{Shape{16, 9, 1, ORDER_BGR, KERNEL_MEMORY_ROWS_ONLY}};
        std::vector<uint8_t> before;
        State() {
            b.fill(ramp(144, 0, 1, 1));
            attach_rects(b.get(), {{1, 1, 12, 8}});
            before = b.bytes();
        }
    };
    alloc_failure_sweep([] { return std::make_unique<State>(); },
                        [](State& s) { return KernelTrimBitmap(s.b.get(), 3, 1, 9, 6); },
                        [](State& s, int) {
                            EXPECT_EQ(s.b->Width, 16);
                            EXPECT_EQ(s.b.bytes(), s.before);
                            EXPECT_TRUE(BitmapHasRegion(s.b.get()));
                        });
}

TEST(BitmapBounds, IsTheWholeBitmap) {
    TestBitmap bits({4, 2, 1, ORDER_BGR});
    attach_rects(bits.get(), {{1, 0, 2, 1}});
    RECT r{};
    ASSERT_EQ(GetBitmapBoundsRect(bits.get(), &r), SUCCESS);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, 4) << "the region does not narrow it";
    EXPECT_EQ(r.bottom, 2);
    EXPECT_EQ(GetBitmapBoundsRect(bits.get(), nullptr), ERR_POINTER_NULL);
}

// Samples deeper than 8 bits in colour are cut to their high byte: 0x2211, 0x4433 and 0x6655 give
// 0x22, 0x44 and 0x66. A 12-bit gray value moves up four bits, so 0xABC becomes 0xABC0 and is
// stored low byte first. A fourth component, as at 32 and 64 bits, is dropped, and palette indexes
// become their colours.
TEST_P(BitmapRect, LooksModeShowsColourAndPaletteAsThreeBytes) {
    struct Case { int bits, order; uint64_t raw; int samples, sampleBits; std::vector<int> expect; };
    const Case cases[] = {
        {8, ORDER_GRAY, 0x7F, 1, 8, {0x7F}},
        {12, ORDER_GRAY, 0xABC, 1, 16, {0xC0, 0xAB}},
        {24, ORDER_BGR, 0x332211, 3, 8, {0x11, 0x22, 0x33}},
        {32, ORDER_BGR, 0x44332211, 3, 8, {0x11, 0x22, 0x33}},
        {48, ORDER_BGR, 0x665544332211ull, 3, 8, {0x22, 0x44, 0x66}},
        {64, ORDER_RGB, 0x8877665544332211ull, 3, 8, {0x22, 0x44, 0x66}},
        {1, ORDER_BGR, 1, 3, 8, {255, 255, 255}},
        {4, ORDER_BGR, 0, 3, 8, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits");
        TestBitmap b(shape(3, 2, c.bits, c.order));
        b.set(2, 1, c.raw);
        RowContextGuard ctx;
        ASSERT_EQ(ctx.begin(b.get(), kRowModeLooks), SUCCESS);
        EXPECT_EQ(RowContextSamplesPerPixel(ctx.get()), c.samples);
        EXPECT_EQ(RowContextSampleBits(ctx.get()), c.sampleBits);
        ASSERT_EQ(RowContextPrepare(ctx.get()), SUCCESS);
        std::vector<uint8_t> row(static_cast<size_t>(RowContextBufferSize(ctx.get())));
        ASSERT_EQ(RowContextGetRow(ctx.get(), row.data(), 1, nullptr, nullptr), SUCCESS);
        // The pixel was set at column 2 of row 1, so its bytes start at twice the bytes of one
        // pixel.
        const size_t bytes = c.expect.size();
        for (size_t i = 0; i < bytes; ++i) EXPECT_EQ(row[2 * bytes + i], c.expect[i]) << "byte " << i;
        // Rows reduced to high bytes or looked up in a palette cannot be turned back into the
        // stored form, so writing is refused. The 24-bit and 32-bit colour rows are left out of
        // this check.
        if (c.samples == 3 && c.bits != 24 && c.bits != 32) {
            EXPECT_EQ(RowContextPutRow(ctx.get(), row.data(), 1, nullptr, nullptr), ERR_INVALID_PARAMETER)
                << "a read-only form";
        }
    }
}

TEST_P(BitmapRect, ViewedRowsAreTheDeliveredRows) {
    for (int bits : {8, 12, 24, 1}) {
        SCOPED_TRACE(testing::Message() << bits << " bits");
        TestBitmap b(shape(70, 4, bits, bits == 8 || bits == 12 ? ORDER_GRAY : ORDER_BGR));
        b.fill(ramp(280, 5, 0x9E3779B97ull, bits));
        // The rectangles give each row another case: row 0 has no region, row 1 the first
        // rectangle, row 2 both and row 3 the second.
        attach_rects(b.get(), {{3, 1, 20, 3}, {40, 2, 60, 4}});
        RowContextGuard ctx;
        ASSERT_EQ(ctx.begin(b.get(), kRowModeLooks), SUCCESS);
        ASSERT_EQ(RowContextPrepare(ctx.get()), SUCCESS);
        const size_t size = static_cast<size_t>(RowContextBufferSize(ctx.get()));
        std::vector<uint8_t> got(size), want(size);
        for (int y = 0; y < 4; ++y) {
            int32_t segs[8] = {}, wantSegs[8] = {};
            int count = -1, wantCount = -1;
            const void* view = nullptr;
            ASSERT_EQ(RowContextViewRow(ctx.get(), got.data(), y, segs, &count, &view), SUCCESS);
            // The viewed bytes are copied out before the next call on the context, so the
            // comparison does not depend on how long the view stays valid.
            const std::vector<uint8_t> viewed(static_cast<const uint8_t*>(view),
                                              static_cast<const uint8_t*>(view) + size);
            ASSERT_EQ(RowContextGetRow(ctx.get(), want.data(), y, wantSegs, &wantCount), SUCCESS);
            EXPECT_EQ(viewed, want) << "row " << y;
            ASSERT_EQ(count, wantCount);
            for (int i = 0; i < count; ++i) EXPECT_EQ(segs[i], wantSegs[i]);
        }
    }
}

}  // namespace
}  // namespace qimg::test
