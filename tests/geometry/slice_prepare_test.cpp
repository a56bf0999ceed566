// SPDX-License-Identifier: Apache-2.0
// The utility steps of page slicing: paper balance and cleaning, the outline map, holes of a
// region filled, and the region of a colour range.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/region/region_from_color.hpp"
#include "geometry/slice_prepare.hpp"
#include "support/fixtures.hpp"
#include "support/sweep.hpp"

namespace qimg::test {
namespace {

// Whether (x, y) lies in the bitmap's region.
bool in_region(TestBitmap& b, int x, int y) { return IsPointInBitmapRegion(b.get(), y, x) != 0; }

class SlicePrepare : public MemoryKindTest {};
QIMG_MEMORY_KINDS(SlicePrepare);

TEST_P(SlicePrepare, PaperBecomesWhiteAndPicturesDark) {
    // Tinted paper at 200 with noise of +-6, a flat mid-gray block and a textured light block.
    TestBitmap b(shape(40, 30, 8));
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            // The remainder runs from 0 to 12, so the paper lies between 194 and 206.
            uint64_t v = 200 + ((x * 7 + y * 3) % 13) - 6;
            if (x >= 5 && x < 15 && y >= 5 && y < 25) v = 100;                         // flat, darker
            // A checkerboard of 170 and 100. Half of its samples are lighter than the level of
            // 150, so the level alone would not tell them from flat light paper.
            if (x >= 22 && x < 36 && y >= 5 && y < 25) v = ((x + y) % 2) ? 170 : 100;  // textured
            b.set(x, y, v);
        }
    // The three values are passed by address. `floor` goes in as 180, outside the range expected
    // afterwards, so the check fails if nothing is written back.
    int gain = 100, level = 150, floor = 180;
    ASSERT_EQ(BalanceAndCleanPaper(b.get(), &gain, &level, &floor, 2), SUCCESS);
    EXPECT_GE(floor, 194);
    EXPECT_LE(floor, 206) << "the paper level is written back";
    // These rows keep 3 samples of distance from both blocks, and columns 0, 3, 18 and 39 run
    // through the margins and the strip between the blocks.
    for (int y : {0, 2, 27, 29})
        for (int x : {0, 3, 18, 39}) EXPECT_EQ(b.at(x, y), 255u) << x << "," << y << " paper";
    EXPECT_LT(b.at(10, 15), 150u) << "the darker block";
    // Two columns are left out at each side of the block, which spans 22 to 35. The 170s in
    // between have to come out below 150 as well.
    for (int x = 24; x < 34; ++x) EXPECT_LT(b.at(x, 15), 150u) << x << " the textured block";
    // Flat pixels lighter than the level are lifted to paper.
    TestBitmap light(shape(10, 10, 8));
    light.fill({250});
    // 160 is a single sample darker than its surroundings of 250 but above the 150 first given as
    // the level.
    light.set(5, 5, 160);
    gain = 0;
    // The first call has overwritten `floor`, so it is set again; `level` goes in as that call
    // left it.
    floor = 180;
    ASSERT_EQ(BalanceAndCleanPaper(light.get(), &gain, &level, &floor, 1), SUCCESS);
    EXPECT_EQ(light.at(5, 5), 255u);
}

TEST_P(SlicePrepare, OutlinesAreTheDarkSideOfEdges) {
    TestBitmap b(shape(12, 10, 8));
    b.fill({255});
    for (int y = 2; y < 8; ++y)
        for (int x = 3; x < 9; ++x) b.set(x, y, 40);
    ASSERT_EQ(MapInnerOutlines(b.get(), 50, 0, 1), SUCCESS);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) {
            // The square covers columns 3 to 8 and rows 2 to 7. Its outermost ring of 20 samples
            // is the outline; the 16 inside it and the paper next to it become 0, so an edge is
            // marked on one side only.
            const bool inside = x >= 3 && x < 9 && y >= 2 && y < 8;
            const bool border = inside && (x == 3 || x == 8 || y == 2 || y == 7);
            EXPECT_EQ(b.at(x, y), border ? 255u : 0u) << x << "," << y;
        }
    // Mode 1: only the neighbours above and below count (horizontal outlines).
    TestBitmap c(shape(12, 10, 8));
    c.fill({255});
    for (int y = 2; y < 8; ++y)
        for (int x = 3; x < 9; ++x) c.set(x, y, 40);
    ASSERT_EQ(MapInnerOutlines(c.get(), 50, 1, 1), SUCCESS);
    EXPECT_EQ(c.at(5, 2), 255u);
    // (3, 4) is on the square's left edge, but the samples above and below it are both 40, so this
    // mode sees no step. (5, 2) has paper above it and is marked.
    EXPECT_EQ(c.at(3, 4), 0u);
}

TEST(SlicePrepareChecks, BadInputAndFailures) {
    TestBitmap colour(Shape{8, 8, 24, ORDER_BGR});
    TestBitmap gray(Shape{8, 8, 8});
    int a = 100, l = 150, f = 180;
    EXPECT_EQ(BalanceAndCleanPaper(colour.get(), &a, &l, &f, 2), ERR_INVALID_BITS_PER_PIXEL);
    EXPECT_EQ(BalanceAndCleanPaper(gray.get(), nullptr, &l, &f, 2), ERR_POINTER_NULL);
    // The last argument may not be negative; the tests above pass 1 and 2.
    EXPECT_EQ(BalanceAndCleanPaper(gray.get(), &a, &l, &f, -1), ERR_INVALID_PARAMETER);
    EXPECT_EQ(MapInnerOutlines(gray.get(), 0, 0, 1), ERR_INVALID_PARAMETER);
    EXPECT_EQ(MapInnerOutlines(gray.get(), 50, 3, 1), ERR_INVALID_PARAMETER);
    EXPECT_EQ(MapInnerOutlines(colour.get(), 50, 0, 1), ERR_INVALID_BITS_PER_PIXEL);
    const auto setup = [] {
        auto b = std::make_unique<TestBitmap>(Shape{16, 9, 8, ORDER_GRAY, KERNEL_MEMORY_ROWS_ONLY});
        // The 60 at (1, 0) stands between two samples of 250. Both sweeps look at it: a call that
        // fails must leave the picture as it was.
        b->fill({250, 60, 250, 200});
        return b;
    };
    alloc_failure_sweep(
        setup,
        [](TestBitmap& b) {
            int g = 100, v = 150, p = 180;
            return BalanceAndCleanPaper(b.get(), &g, &v, &p, 2);
        },
        [](TestBitmap& b, int) { EXPECT_EQ(b.at(1, 0), 60u); });
    alloc_failure_sweep(setup, [](TestBitmap& b) { return MapInnerOutlines(b.get(), 50, 0, 1); },
                        [](TestBitmap& b, int) { EXPECT_EQ(b.at(1, 0), 60u); });
}

TEST(PrepareRegion, HolesJoinTheRegionOpenBaysDoNot) {
    // A ring with a hole, and a C whose bay opens to the edge.
    const char* art[] = {
        "..........",
        ".####.###.",
        ".#..#.#...",
        ".####.###.",
        "..........",
    };
    TestBitmap b(Shape{10, 5, 8});
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 10; ++x) b.set(x, y, art[y][x] == '#' ? 255 : 0);
    // The 255 samples become the region and the zeros stay out of it, so the region has the shape
    // of the drawing.
    ASSERT_EQ(SetBitmapRegionColorRange(b.get(), RGB(200, 200, 200), RGB(255, 255, 255), REGION_SET), SUCCESS);
    // The hole is outside the region at first, so its samples can only have been added by the call
    // below.
    EXPECT_FALSE(in_region(b, 2, 2));
    ASSERT_EQ(UtilPrepareRegion(b.get()), SUCCESS);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 10; ++x) {
            // The hole is columns 2 and 3 of row 2. Columns 7 and 8 of that row are the bay: they
            // connect through column 9 to the paper outside and must stay out.
            const bool want = art[y][x] == '#' || (y == 2 && (x == 2 || x == 3));
            EXPECT_EQ(in_region(b, x, y), want) << x << "," << y;
        }
    TestBitmap none(Shape{4, 4, 8});
    // A bitmap without a region is no error, and the call does not give it one.
    EXPECT_EQ(UtilPrepareRegion(none.get()), SUCCESS);
    EXPECT_FALSE(BitmapHasRegion(none.get()));
    alloc_failure_sweep(
        [] {
            auto p = std::make_unique<TestBitmap>(Shape{6, 6, 8});
            // Covers samples 1 to 4 both ways. After a failure (1, 1) must still be inside and (0,
            // 0) outside, so the old region is neither lost nor replaced by the whole bitmap.
            const RECT r{1, 1, 5, 5};
            SetBitmapRegionRect(p->get(), 0, &r, REGION_SET);
            return p;
        },
        [](TestBitmap& p) { return UtilPrepareRegion(p.get()); },
        [](TestBitmap& p, int) { EXPECT_TRUE(in_region(p, 1, 1) && !in_region(p, 0, 0)); });
}

TEST(ColorRangeRegion, ColourAndGrayPixelsByTheirComponents) {
    TestBitmap colour(Shape{4, 1, 24, ORDER_BGR});
    // Stored blue, green, red.
    colour.set(0, 0, 0xFFFFFF);
    // Exactly on the lower limit in each component, and inside: the limits are inclusive.
    colour.set(1, 0, 0xC8C8C8);  // (200, 200, 200)
    // The middle byte 0xC7 is 199. One component out of range is enough to leave the pixel out,
    // although the other two are 255.
    colour.set(2, 0, 0xFFC7FF);  // green 199
    colour.set(3, 0, 0x000000);
    ASSERT_EQ(SetBitmapRegionColorRange(colour.get(), RGB(200, 200, 200), RGB(255, 255, 255), REGION_SET), SUCCESS);
    EXPECT_TRUE(in_region(colour, 0, 0));
    EXPECT_TRUE(in_region(colour, 1, 0));
    EXPECT_FALSE(in_region(colour, 2, 0));
    EXPECT_FALSE(in_region(colour, 3, 0));
    // 16-bit samples are compared on the 8-bit scale of the limits: 0x8000 is about 128 and below
    // 200, 0xD000 about 208 and inside.
    TestBitmap gray(Shape{3, 1, 16});
    gray.set(0, 0, 0xFFFF);
    gray.set(1, 0, 0x8000);
    gray.set(2, 0, 0xD000);
    ASSERT_EQ(SetBitmapRegionColorRange(gray.get(), RGB(200, 200, 200), RGB(255, 255, 255), REGION_SET), SUCCESS);
    EXPECT_TRUE(in_region(gray, 0, 0));
    EXPECT_FALSE(in_region(gray, 1, 0));
    EXPECT_TRUE(in_region(gray, 2, 0));
    // Only the way of combining differs in kind from the calls above: REGION_OR is refused even
    // though the bitmap already has a region to join.
    EXPECT_EQ(SetBitmapRegionColorRange(gray.get(), 0, 0, REGION_OR), ERR_INVALID_PARAMETER);
    alloc_failure_sweep([] { return std::make_unique<TestBitmap>(Shape{5, 5, 24, ORDER_BGR}); },
                        [](TestBitmap& p) {
                            // The sweep's bitmap starts without a region, and a failed call must
                            // not leave a partly built one behind.
                            return SetBitmapRegionColorRange(p.get(), 0, RGB(10, 10, 10), REGION_SET);
                        },
                        [](TestBitmap& p, int) { EXPECT_FALSE(BitmapHasRegion(p.get())); });
}

}  // namespace
}  // namespace qimg::test
