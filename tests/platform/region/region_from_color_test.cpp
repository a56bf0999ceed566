// SPDX-License-Identifier: Apache-2.0
// The region of one palette colour: 1-bit rows across byte boundaries, 8-bit palettes, no
// such pixels, bad arguments, allocation failure.
#include <gtest/gtest.h>

#include "binary/turn.hpp"
#include "platform/region/region_from_color.hpp"
#include "support/binary_fixtures.hpp"
#include "support/sweep.hpp"
#include "platform/kernel/fault_injection.h"

namespace qimg::test {
namespace {

// Selects the pixels of one palette colour as a bitmap's region and compares the result with the
// drawn picture. The parameterised tests run 1-bit and 8-bit bitmaps in the memory kind given by
// GetParam(); the plain tests cover refusals, a failed allocation and the table of turn angles.
// Regions attached beforehand show whether a call replaces the old region or leaves it alone.
class RegionFromColorTest : public MemoryKindTest {};
QIMG_MEMORY_KINDS(RegionFromColorTest);

TEST_P(RegionFromColorTest, OneBitPixelsOfTheColour) {
    // The rows are 19 pixels wide, so they end inside a byte. The runs include a full byte of the
    // colour (columns 8 to 15 of the first row) and runs that stop at a byte edge.
    const Picture pic = {"#.......########.##", "...................", "########.........#."};
    for (Palette order : {Palette::ZeroIsBlack, Palette::ZeroIsWhite}) {
        TestBitmap b;
        make_picture(b, pic, BinaryKind{order, GetParam()});
        attach_rects(b.get(), {{0, 0, 2, 2}});
        ASSERT_EQ(SetBitmapRegionFromColor(b.get(), RGB(0, 0, 0), REGION_SET), SUCCESS);
        EXPECT_EQ(region_picture(*b), pic) << "the new region replaces the old one";
        ASSERT_EQ(SetBitmapRegionFromColor(b.get(), RGB(255, 255, 255), REGION_SET), SUCCESS);
        // The arguments are row, then column: row 1 is blank and belongs to white, while the pixel
        // at 0,0 is black.
        EXPECT_TRUE(IsPointInBitmapRegion(b.get(), 1, 5));
        EXPECT_FALSE(IsPointInBitmapRegion(b.get(), 0, 0));
    }
}

TEST_P(RegionFromColorTest, AbsentColourLeavesAnEmptyRegionAttached) {
    TestBitmap b(shape(9, 4, 8, ORDER_BGR));  // the default gray ramp palette
    b.fill({3, 7});
    ASSERT_EQ(SetBitmapRegionFromColor(b.get(), RGB(7, 7, 7), REGION_SET), SUCCESS);
    EXPECT_TRUE(IsPointInBitmapRegion(b.get(), 0, 1));
    EXPECT_FALSE(IsPointInBitmapRegion(b.get(), 0, 0));
    // No entry of a gray ramp is pure red. The call still succeeds and attaches a region without
    // pixels, which is different from having no region.
    ASSERT_EQ(SetBitmapRegionFromColor(b.get(), RGB(200, 0, 0), REGION_SET), SUCCESS);
    EXPECT_TRUE(BitmapHasRegion(b.get()));
    EXPECT_EQ(region_picture(*b), blank(9, 4));
}

TEST(RegionFromColor, RefusalsAndFailure) {
    // A 16-bit gray bitmap is refused even with a valid mode.
    TestBitmap gray(Shape{4, 4, 16});
    EXPECT_EQ(SetBitmapRegionFromColor(gray.get(), 0, REGION_SET), ERR_INVALID_PARAMETER);
    TestBitmap b;
    make_picture(b, {"#..#", ".##."}, BinaryKind{Palette::ZeroIsWhite, KERNEL_MEMORY_CONVENTIONAL});
    EXPECT_EQ(SetBitmapRegionFromColor(b.get(), 0, REGION_OR), ERR_INVALID_PARAMETER);
    EXPECT_EQ(SetBitmapRegionFromColor(nullptr, 0, REGION_SET), ERR_POINTER_NULL);
    // Gives the failing call an old region to preserve.
    attach_rects(b.get(), {{1, 0, 3, 2}});
    const Picture before = region_picture(*b);
    // Counted after the old region is attached, so equal counters mean that the failed call left
    // nothing behind.
    const KernelCounters start = counters();
    KernelFailAllocation(1);
    EXPECT_EQ(SetBitmapRegionFromColor(b.get(), 0, REGION_SET), ERR_NO_MEMORY);
    KernelFailAllocation(0);
    EXPECT_TRUE(same(start, counters()));
    EXPECT_EQ(region_picture(*b), before);
}

TEST(UprightTurnAngle, QuarterTurnsForTheTransposedPerspectives) {
    // Indexed by the value passed in: 5 to 8 give 90, -90, 270 and -270, and the others give 0.
    const int expect[] = {0, 0, 0, 0, 0, 90, -90, 270, -270, 0};
    for (int vp = 0; vp <= 9; ++vp) EXPECT_EQ(UprightTurnAngle(vp), expect[vp]) << vp;
}

}  // namespace
}  // namespace qimg::test
