// SPDX-License-Identifier: Apache-2.0
// The services of the object operations: rectangles from the view into stored rows, regions
// from the pixels of one colour, histograms of the region's pixels, set bits and scans of 1-bit rows.
#include <gtest/gtest.h>

#include <vector>

#include "platform/util/object_services.hpp"
#include "platform/region/region.hpp"
#include "support/binary_fixtures.hpp"
#include "support/region_checks.hpp"

namespace qimg::test {
namespace {

// Checks the helpers beneath the object operations, then the bitmap calls that work with regions.
// Rectangles are mapped through several view perspectives and compared with results worked out by
// hand. The row scans are compared with a plain bit-by-bit reading over each possible span of a
// random row, which covers starts and ends at any position within a byte or word. Region and
// histogram tests draw small black and white pictures and repeat for each binary kind, so the way
// a page is stored must not change the result.
TEST(ConvertRectToBitmap, MapsTheViewedRectangleOntoTheStoredRows) {
    TestBitmap b(Shape{10, 6, 1, ORDER_BGR, KERNEL_MEMORY_CONVENTIONAL});
    struct Case {
        int perspective;
        RECT viewed, stored;
    };
    // A mirrored axis subtracts both edges from the size and swaps them, so that left stays below
    // right: in a width of 10, columns 1 to 4 become 10 - 4 = 6 to 10 - 1 = 9. BOTTOM_RIGHT does
    // the same with the height of 6, taking rows 2 to 3 to 3 to 4.
    const Case cases[] = {
        {TOP_LEFT, {1, 2, 4, 3}, {1, 2, 4, 3}},
        {TOP_RIGHT, {1, 2, 4, 3}, {6, 2, 9, 3}},
        {BOTTOM_RIGHT, {1, 2, 4, 3}, {6, 3, 9, 4}},
        {LEFT_TOP, {2, 1, 3, 4}, {1, 2, 4, 3}},  // transposed: viewed columns are stored rows
    };
    for (const Case& c : cases) {
        b->ViewPerspective = c.perspective;
        RECT r = c.viewed;
        ASSERT_EQ(ConvertRectToBitmap(b.get(), 1, &r), SUCCESS);
        EXPECT_EQ(r, c.stored) << "perspective " << c.perspective;
    }
    // The bitmap still has the transposed view of the last case, in which flag 1 would turn this
    // rectangle into {2, 1, 4, 3}. That it stays as it is comes from the flag alone.
    RECT r{1, 2, 3, 4};
    EXPECT_EQ(ConvertRectToBitmap(b.get(), 0, &r), SUCCESS);
    EXPECT_EQ(r, (RECT{1, 2, 3, 4})) << "other flags leave the rectangle";
    EXPECT_EQ(ConvertRectToBitmap(nullptr, 1, &r), ERR_POINTER_NULL);
    EXPECT_EQ(ConvertRectToBitmap(b.get(), 1, nullptr), ERR_POINTER_NULL);
}

TEST(CountSetBits, AgreesWithABitByBitCountOnEverySpan) {
    // Three words of random bytes: spans that start and end inside bytes and words, cross
    // whole words, and are empty.
    Rng rng(5);
    std::vector<uint8_t> row(24);
    for (uint8_t& v : row) v = static_cast<uint8_t>(rng.next());
    // The 24 bytes hold 192 pixels and x2 is exclusive, so 192 is a valid end, and x1 equal to x2
    // is an empty span that must count 0.
    for (int32_t x1 = 0; x1 <= 192; ++x1)
        for (int32_t x2 = x1; x2 <= 192; ++x2) {
            int64_t expect = 0;
            // Adding the result directly relies on RowBitIsSet giving 0 or 1 and not the bit's
            // mask.
            for (int32_t x = x1; x < x2; ++x) expect += RowBitIsSet(row.data(), x);
            ASSERT_EQ(count_set_bits(row.data(), x1, x2), expect) << x1 << " to " << x2;
        }
}

TEST(RowScans, FirstUnmarkedSetAndSetRunsBothWaysAgreeWithABitByBitReading) {
    // Rows of three words and a bit: sparse, dense and full rows, so that the scans find
    // their bit in a first byte, a whole word, a last byte or nowhere.
    Rng rng(11);
    // A draw from 0 to 99 is below 100 each time, so the last density fills the row and its runs
    // are cut off by the end of the span alone.
    for (int density : {2, 50, 97, 100}) {
        std::vector<uint8_t> set(25), marked(25);
        auto bit = [&] { return rng.uniform(0, 99) < density; };
        for (int32_t x = 0; x < 200; ++x) {
            if (bit()) SetRowBit(set.data(), x);
            if (rng.uniform(0, 99) < 30) SetRowBit(marked.data(), x);
        }
        auto unmarkedSet = [&](int32_t x) { return RowBitIsSet(set.data(), x) && !RowBitIsSet(marked.data(), x); };
        for (int32_t end = 1; end <= 200; ++end)
            for (int32_t from = 0; from <= end; ++from) {
                // If no pixel qualifies, expect stops at end, so the scan reports "none" by
                // returning end. An empty span must return it too.
                int32_t expect = from;
                while (expect < end && !unmarkedSet(expect)) ++expect;
                ASSERT_EQ(first_unmarked_set(set.data(), marked.data(), from, end), expect)
                    << "density " << density << ", " << from << " to " << end;
                // The run scans need a first pixel: with from equal to end, the last pixel would
                // lie before from.
                if (from == end) continue;
                int32_t run = 0;
                while (from + run < end && RowBitIsSet(set.data(), from + run)) ++run;
                ASSERT_EQ(set_run_length(set.data(), from, end), run) << "density " << density << ", from " << from
                                                                      << " within " << end;
                // Leftwards from the last pixel of the span down to its first.
                const int32_t last = end - 1;
                // Unlike the forward scans, this one includes both of its limits: from 9 down to 4
                // it can count up to 6 pixels.
                int32_t back = 0;
                while (last - back >= from && RowBitIsSet(set.data(), last - back)) ++back;
                ASSERT_EQ(set_run_length_back(set.data(), last, from), back)
                    << "density " << density << ", from " << last << " down to " << from;
            }
    }
}

class ObjectServices : public testing::TestWithParam<BinaryKind> {};
INSTANTIATE_TEST_SUITE_P(Kinds, ObjectServices, all_binary_kinds(),
                         [](const auto& info) { return kind_name(info.param); });

TEST_P(ObjectServices, RegionFromColourHoldsExactlyThatColoursPixels) {
    // The rows are 21 pixels wide and so end inside a byte. The bottom row has ink in its first
    // and last column, which is why the bounds must span the full width although it has a gap.
    const Picture pic = {"..........###........", "#.######.........###.", ".....................",
                         "###################.#"};
    TestBitmap b;
    make_picture(b, pic, GetParam());
    ASSERT_EQ(SetBitmapRegionFromColor(b.get(), RGB(0, 0, 0), REGION_SET), SUCCESS);
    ASSERT_NE(b->Region, nullptr);
    EXPECT_TRUE(region_data_selfcheck(*b->Region));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 21; ++x)
            EXPECT_EQ(IsPointInBitmapRegion(b.get(), y, x) != 0, pic[y][x] == '#') << y << "," << x;
    EXPECT_EQ(b->Region->Bounds, (RECT{0, 0, 21, 4}));

    // The region from the black pixels is still attached, yet the white ones outside it are found:
    // REGION_SET replaces the old region and does not search within it.
    ASSERT_EQ(SetBitmapRegionFromColor(b.get(), RGB(255, 255, 255), REGION_SET), SUCCESS);
    EXPECT_TRUE(IsPointInBitmapRegion(b.get(), 2, 5));
    EXPECT_FALSE(IsPointInBitmapRegion(b.get(), 3, 5));

    TestBitmap white;
    make_picture(white, blank(9, 3), GetParam());
    // The empty region must be told apart from a null one, since a bitmap without a region counts
    // as a whole, as the histogram test shows.
    ASSERT_EQ(SetBitmapRegionFromColor(white.get(), RGB(0, 0, 0), REGION_SET), SUCCESS);
    ASSERT_NE(white->Region, nullptr) << "no such pixel: an empty region stays attached";
    EXPECT_EQ(white->Region->Bounds, (RECT{0, 0, 0, 0}));
    EXPECT_FALSE(IsPointInBitmapRegion(white.get(), 0, 0));

    // The colour must match an entry exactly. Taking the nearest entry instead would select black
    // pixels here.
    ASSERT_EQ(SetBitmapRegionFromColor(b.get(), RGB(1, 2, 3), REGION_SET), SUCCESS) << "a colour of no entry";
    EXPECT_EQ(b->Region->Bounds, (RECT{0, 0, 0, 0}));
    EXPECT_EQ(SetBitmapRegionFromColor(b.get(), RGB(0, 0, 0), REGION_OR), ERR_INVALID_PARAMETER);
}

TEST_P(ObjectServices, HistogramCountsBlackAndWhiteInsideTheRegion) {
    TestBitmap b;
    make_picture(b, {"##..######..", "#.#.#.#.#.#.", "............"}, GetParam());
    uint32_t h[256];
    // The rows hold 8, 6 and 0 black pixels, so 14 of the 36 are black and 22 white. The array
    // starts uninitialized, so the zero sum over the levels between also shows that the call
    // clears it.
    ASSERT_EQ(GetBitmapHistogram(b.get(), h, 256, 0x11, 0, 0), SUCCESS);
    EXPECT_EQ(h[0], 14u);
    EXPECT_EQ(h[255], 22u);
    uint32_t others = 0;
    for (int i = 1; i < 255; ++i) others += h[i];
    EXPECT_EQ(others, 0u);
    // Columns 1 to 10 of the first two rows are 20 pixels: 7 black in the first and 5 in the
    // second make 12, which leaves 8 white.
    const RECT r{1, 0, 11, 2};
    ASSERT_EQ(SetBitmapRegionRect(b.get(), 0, &r, REGION_SET), SUCCESS);
    ASSERT_EQ(GetBitmapHistogram(b.get(), h, 256, 0x11, 0, 0), SUCCESS);
    EXPECT_EQ(h[0], 12u);
    EXPECT_EQ(h[255], 8u);
    EXPECT_EQ(GetBitmapHistogram(b.get(), h, 255, 0x11, 0, 0), ERR_INVALID_PARAMETER);
    EXPECT_EQ(GetBitmapHistogram(b.get(), nullptr, 256, 0x11, 0, 0), ERR_POINTER_NULL);
}

}  // namespace
}  // namespace qimg::test
