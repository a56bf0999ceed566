// SPDX-License-Identifier: Apache-2.0
// The image steps of page slicing: the box filter against a per-pixel reference, the object
// flood on large and thin objects, and the line search in a gap.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "geometry/slice_parts.hpp"
#include "support/fixtures.hpp"
#include "support/sweep.hpp"

namespace qimg::test {
namespace {

// c of the n x n window at (x, y) over `set` (w x h of 0/1), edges repeated.
int64_t window_count(const std::vector<uint8_t>& set, int w, int h, int n, int x, int y) {
    // An odd window is centred; an even one has its extra row and column after the pixel: n = 4
    // gives 1 before and 2 after.
    const int before = (n - 1) / 2, after = n - 1 - before;
    int64_t c = 0;
    // Clamping each coordinate repeats the border sample, so c is always out of n * n, at the
    // edges too. With n = 3 at (0, 0), rows and columns run 0, 0, 1, and the corner sample counts
    // four times.
    for (int j = y - before; j <= y + after; ++j)
        for (int i = x - before; i <= x + after; ++i)
            c += set[static_cast<size_t>(std::clamp(j, 0, h - 1)) * w + std::clamp(i, 0, w - 1)];
    return c;
}

std::vector<uint64_t> reference_box(const std::vector<uint64_t>& in, int w, int h, int n, int mode, const RECT& bounds) {
    // The windows read this 0/1 snapshot and not `out`, so a pixel already rewritten has no
    // influence on its neighbours' counts.
    std::vector<uint8_t> set(in.size());
    for (size_t i = 0; i < in.size(); ++i) set[i] = in[i] != 0;
    // Starting from a copy keeps the input value wherever nothing is written: outside `bounds`,
    // and where a dilate or erode condition fails.
    std::vector<uint64_t> out = in;
    const int64_t full = int64_t{n} * n;
    // `bounds` is half-open and limits only which pixels are written; their windows still read the
    // picture around it.
    for (int y = bounds.top; y < bounds.bottom; ++y)
        for (int x = bounds.left; x < bounds.right; ++x) {
            const int64_t c = window_count(set, w, h, n, x, y);
            uint64_t& v = out[static_cast<size_t>(y) * w + x];
            // Dilate and erode write one value each and otherwise leave the pixel alone, so a gray
            // 120 survives an erode whose window is full. Majority writes each pixel, and a tie
            // would go to 0: for n = 3, full / 2 is 4, so 4 set samples give 0 and 5 give 255.
            if (mode == kBoxDilate && c > 0) v = 255;
            if (mode == kBoxErode && c < full) v = 0;
            if (mode == kBoxMajority) v = c <= full / 2 ? 0 : 255;
        }
    return out;
}

class BoxFilter : public MemoryKindTest {};
QIMG_MEMORY_KINDS(BoxFilter);

TEST_P(BoxFilter, MatchesThePerPixelCountOnARandomPicture) {
    const int w = 37, h = 29;
    // The fixed seed gives the same picture on each run, so a failure can be repeated.
    std::mt19937 random(1234);
    std::vector<uint64_t> picture(static_cast<size_t>(w) * h);
    // About a third of the samples are 0, a third 255 and a third between 1 and 200. The last
    // group shows that any non-zero sample counts as set, and that values a mode does not touch
    // are kept as they are.
    for (uint64_t& v : picture) v = random() % 3 == 0 ? 0 : (random() % 2 ? 255 : 1 + random() % 200);
    const RECT whole{0, 0, w, h};
    // Chosen so that even the 9 x 9 window, reaching 4 samples out, stays inside the picture
    // (columns 1 to 33, rows 0 to 24). The region case therefore shows that samples outside the
    // region are read and not replaced by repeated edges.
    const RECT part{5, 4, 30, 21};
    for (int n : {1, 3, 9}) {
        for (int mode : {kBoxDilate, kBoxErode, kBoxMajority}) {
            for (bool region : {false, true}) {
                SCOPED_TRACE(testing::Message() << "n " << n << " mode " << mode << (region ? " in a region" : ""));
                // The filter works in place, so each combination needs a freshly filled bitmap.
                TestBitmap b(shape(w, h, 8));
                b.fill(picture);
                if (region) {
                    ASSERT_EQ(SetBitmapRegionRect(b.get(), 0, &part, REGION_SET), SUCCESS);
                }
                ASSERT_EQ(BinaryBoxFilter(b.get(), n, mode), SUCCESS);
                // The whole picture is compared, which also catches writes outside the region.
                EXPECT_EQ(b.values(), reference_box(picture, w, h, n, mode, region ? part : whole));
            }
        }
    }
}

TEST(BoxFilterChecks, BadInput) {
    TestBitmap gray(Shape{8, 8, 8});
    TestBitmap colour(Shape{8, 8, 24, ORDER_BGR});
    EXPECT_EQ(BinaryBoxFilter(nullptr, 3, kBoxErode), ERR_POINTER_NULL);
    EXPECT_EQ(BinaryBoxFilter(gray.get(), 0, kBoxErode), ERR_INVALID_PARAMETER);
    EXPECT_EQ(BinaryBoxFilter(gray.get(), 3, 3), ERR_INVALID_PARAMETER);
    EXPECT_EQ(BinaryBoxFilter(colour.get(), 3, kBoxErode), ERR_INVALID_BITS_PER_PIXEL);
    alloc_failure_sweep(
        [] {
            auto b = std::make_unique<TestBitmap>(Shape{20, 12, 8});
            b->fill({0, 255, 255, 0, 255});
            return b;
        },
        [](TestBitmap& b) { return BinaryBoxFilter(b.get(), 3, kBoxMajority); },
        [](TestBitmap& b, int) { EXPECT_EQ(b.at(1, 0), 255u) << "unchanged after a failure"; });
}

// The objects FloodEveryObject reports, in the order it meets them.
int flood_all(TestBitmap& b, std::vector<FloodResult>* seen, int answer = SUCCESS) {
    // The object is recorded before the answer is given, so the one that stops the scan is in
    // `seen` too. Results are appended: a caller that reuses the vector has to clear it.
    return FloodEveryObject(*b.get(), "test", [seen, answer](const FloodResult& o) {
        seen->push_back(o);
        return answer;
    });
}

class Flood : public MemoryKindTest {};
QIMG_MEMORY_KINDS(Flood);

TEST_P(Flood, LargeFullObjectNeedsNoRecursion) {
    // 4,000,000 connected samples: a flood that called itself once per sample would exhaust the
    // call stack.
    const int side = 2000;
    TestBitmap b(shape(side, side, 8));
    ASSERT_EQ(FillBitmap(b.get(), RGB(255, 255, 255)), SUCCESS);
    std::vector<FloodResult> seen;
    ASSERT_EQ(flood_all(b, &seen), SUCCESS);
    ASSERT_EQ(seen.size(), 1u) << "visited samples are cleared, so the scan meets the page once";
    const FloodResult& o = seen[0];
    EXPECT_EQ(o.rect.left, 0);
    EXPECT_EQ(o.rect.top, 0);
    // The flood's rectangles are inclusive, so the last column is 1999 and not 2000.
    EXPECT_EQ(o.rect.right, side - 1);
    EXPECT_EQ(o.rect.bottom, side - 1);
    EXPECT_EQ(o.pixels, int64_t{side} * side);
    EXPECT_TRUE(o.dense);
}

TEST_P(Flood, EightConnectedAndTheDenseRule) {
    struct Case {
        const char* name;
        std::vector<const char*> art;
        RECT rect;  // inclusive
        int64_t pixels;
        bool dense;
    };
    // The area is (right - left) * (bottom - top) of the inclusive rectangle: 5 x 5 = 25 for a 6 x
    // 6 picture, and 0 for a single row, which is never dense. The two L shapes bracket the limit:
    // 11 of 25 is 44 % and dense, 15 of 49 is about 30 % and not.
    const Case cases[] = {
        {"diagonal pixels touch, 6 of 25", {"#.....", ".#....", "..#...", "...#..", "....#.", ".....#"}, {0, 0, 5, 5}, 6, false},
        {"filled block", {"....", ".##.", ".##.", "...."}, {1, 1, 2, 2}, 4, true},
        {"one row has no area", {"....", "####", "....", "...."}, {0, 1, 3, 1}, 4, false},
        {"ring, 12 of a 3 x 3 area", {"####", "#..#", "#..#", "####"}, {0, 0, 3, 3}, 12, true},
        {"L at 44 %", {"#.....", "#.....", "#.....", "#.....", "#.....", "######"}, {0, 0, 5, 5}, 11, true},
        {"thin L at 30 %", {"#.......", "#.......", "#.......", "#.......", "#.......", "#.......", "#.......", "########"},
         {0, 0, 7, 7}, 15, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first row gives the width, so the rows of one picture must be equally long.
        const int w = static_cast<int>(std::string(c.art[0]).size()), h = static_cast<int>(c.art.size());
        TestBitmap b(shape(w, h, 8));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) b.set(x, y, c.art[y][x] == '#' ? 200 : 0);
        std::vector<FloodResult> seen;
        ASSERT_EQ(flood_all(b, &seen), SUCCESS);
        // For the diagonal this is the test of eight-connectedness; with four neighbours it would
        // be six objects of one sample.
        ASSERT_EQ(seen.size(), 1u) << "one object";
        const FloodResult& o = seen[0];
        EXPECT_EQ(o.rect.left, c.rect.left);
        EXPECT_EQ(o.rect.top, c.rect.top);
        EXPECT_EQ(o.rect.right, c.rect.right);
        EXPECT_EQ(o.rect.bottom, c.rect.bottom);
        EXPECT_EQ(o.pixels, c.pixels);
        EXPECT_EQ(o.dense, c.dense);
    }
}

TEST(FloodChecks, ScanOrderStopsAndFailures) {
    TestBitmap b(Shape{8, 8, 8});
    std::vector<FloodResult> seen;
    ASSERT_EQ(flood_all(b, &seen), SUCCESS);
    EXPECT_TRUE(seen.empty()) << "samples of 0 are no object";
    // Objects are met in the order of their first sample, row by row; an answer other than
    // SUCCESS ends the scan and is the result.
    b.set(6, 1, 9);
    // This sample and the next touch only at a corner and make one object of 2 pixels.
    b.set(2, 4, 9);
    b.set(3, 5, 9);
    ASSERT_EQ(flood_all(b, &seen), SUCCESS);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].rect.left, 6);
    EXPECT_EQ(seen[1].pixels, 2);
    // The previous scan has cleared the bitmap as well, so the sample is set again for the next
    // one.
    seen.clear();
    b.set(6, 1, 9);
    // 7 merely differs from SUCCESS; the flood hands the answer back unchanged.
    EXPECT_EQ(flood_all(b, &seen, 7), 7);
    EXPECT_EQ(seen.size(), 1u);
    TestBitmap colour(Shape{8, 8, 24, ORDER_BGR});
    EXPECT_EQ(flood_all(colour, &seen), ERR_INVALID_BITS_PER_PIXEL);
    // An object larger than one block of the stack makes it grow, and each growth can fail.
    alloc_failure_sweep(
        [] {
            auto p = std::make_unique<TestBitmap>(Shape{300, 300, 8});
            FillBitmap(p->get(), RGB(255, 255, 255));
            return p;
        },
        [](TestBitmap& p) {
            std::vector<FloodResult> objects;
            return flood_all(p, &objects);
        },
        [](TestBitmap&, int) {});
}

TEST(FloodStackGrowth, GrowsInBlocks) {
    FloodStack stack;
    // 30001 entries are meant to outgrow one block and still fit two. The result of each push is
    // checked because growing can fail.
    for (int i = 0; i < 30001; ++i) ASSERT_TRUE(stack.push(i, i));
    EXPECT_EQ(stack.capacity(), 2 * FloodStack::kFloodBlock);
}

// A gap picture from ASCII art: '#' non-zero.
void paint(TestBitmap& b, const std::vector<const char*>& art, uint64_t ink = 255) {
    // `art` must have a row for each bitmap row and a character for each column. Blank characters
    // are written as 0, so nothing of an earlier picture remains.
    for (int y = 0; y < b->Height; ++y)
        for (int x = 0; x < b->Width; ++x) b.set(x, y, art[y][x] == '#' ? ink : 0);
}

TEST(LineInGap, StrongestLineNearTheGapsDirection) {
    struct Case {
        const char* name;
        std::vector<const char*> art;
        bool vertical;
        int found;
        int32_t offset;
    };
    // A line is a row, or a column when `vertical` is set, and its position is its index. Offset 0
    // goes with "not found", so `found` has to be read first. The stray marks in the first and
    // last case lie on weaker lines and must not win.
    const Case cases[] = {
        {"row 4", {"..........", "#.........", "..........", "..........", "##########", ".........."}, false, 1, 4},
        {"equal lines: the later wins",
         {"..........", "##########", "..........", "..........", "##########", ".........."},
         false, 1, 4},
        {"the longer line wins",
         {"..........", "##########", "..........", "..........", "#####.....", ".........."},
         false, 1, 1},
        {"row 0 is not a position", {"##########", "..........", ".........."}, false, 0, 0},
        {"nothing", {"..........", "..........", ".........."}, false, 0, 0},
        {"column 3", {"...#......", "...#......", "...#......", "...#......", ".#.#......", "...#......"}, true, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestBitmap b(Shape{static_cast<int>(std::string(c.art[0]).size()), static_cast<int>(c.art.size()), 8});
        paint(b, c.art);
        // Both outputs start at -1, so the cases that expect 0 and 0 show that they are written
        // even when there is no line.
        int32_t offset = -1;
        int found = -1;
        ASSERT_EQ(FindLineInGap(b.get(), c.vertical, &offset, &found), SUCCESS);
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(offset, c.offset);
    }
}

TEST(LineInGap, RowsAndColumnsCountFromTheRegionsBounds) {
    TestBitmap b(Shape{40, 30, 16});
    std::vector<const char*> art(30, "........................................");
    art[17] = "..........####################..........";
    // 0x1230 is far below the 16-bit maximum: the ink only has to be non-zero.
    paint(b, art, 0x1230);
    // The line is on row 17 of the bitmap and the region starts at row 10, hence offset 7. Its ink
    // fills columns 10 to 29, exactly the region's width.
    const RECT gap{10, 10, 30, 25};
    ASSERT_EQ(SetBitmapRegionRect(b.get(), 0, &gap, REGION_SET), SUCCESS);
    int32_t offset = -1;
    int found = 0;
    ASSERT_EQ(FindLineInGap(b.get(), false, &offset, &found), SUCCESS);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(offset, 7);
    alloc_failure_sweep([] { return std::make_unique<TestBitmap>(Shape{20, 10, 8}); },
                        [](TestBitmap& p) {
                            int32_t o = 0;
                            int f = 0;
                            return FindLineInGap(p.get(), true, &o, &f);
                        },
                        [](TestBitmap&, int) {});
}

}  // namespace
}  // namespace qimg::test
