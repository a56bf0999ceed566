// SPDX-License-Identifier: Apache-2.0
// The minimum and maximum filter services on dark strokes drawn in ASCII art.
#include <gtest/gtest.h>

#include <string>

#include "platform/util/min_max_filter.hpp"
#include "support/fixtures.hpp"
#include "support/sweep.hpp"

namespace qimg::test {
namespace {

// "#" is black (0), "." white (255), one string per row.
void draw(TestBitmap& b, const std::vector<std::string>& art) {
    // Pixels that the art does not cover keep their value, so the pictures in these tests have the
    // size of their bitmap.
    for (size_t y = 0; y < art.size(); ++y)
        for (size_t x = 0; x < art[y].size(); ++x)
            b.set(static_cast<int>(x), static_cast<int>(y), art[y][x] == '#' ? 0 : 255);
}

// Reads the bitmap back in the notation of draw() so that whole pictures can be compared. A level
// other than 0 or 255 shows as "?": a minimum or maximum picks one of the levels it reads, so a
// mixed level must fail the comparison.
std::vector<std::string> picture(TestBitmap& b) {
    std::vector<std::string> art;
    for (int y = 0; y < b->Height; ++y) {
        std::string row;
        for (int x = 0; x < b->Width; ++x) row += b.at(x, y) == 0 ? '#' : b.at(x, y) == 255 ? '.' : '?';
        art.push_back(row);
    }
    return art;
}

class MinMaxFilter : public testing::TestWithParam<int> {};

// The parameter is the memory kind. The generated names become part of the test names, which is
// why they are plain words without punctuation.
INSTANTIATE_TEST_SUITE_P(MemoryKinds, MinMaxFilter,
                         testing::Values(KERNEL_MEMORY_CONVENTIONAL, KERNEL_MEMORY_ROWS_ONLY),
                         [](const auto& info) { return info.param == KERNEL_MEMORY_CONVENTIONAL ? "Direct" : "RowsOnly"; });

// A line one pixel wide and four high beside a 3 by 3 block: under a window of 3 the maximum
// erases the line but leaves the centre of the block.
const std::vector<std::string> kStrokes = {
    "..........",
    "..#...###.",
    "..#...###.",
    "..#...###.",
    "..#.......",
    "..........",
};

// Dark is the low level, so the minimum spreads it by one pixel each way under a window of 3. The
// block in columns 6 to 8 grows to columns 5 to 9, up to the right edge, and the line grows to
// columns 1 to 3.
TEST_P(MinMaxFilter, DarkStrokesGrowUnderTheMinimumAndShrinkUnderTheMaximum) {
    struct Case { const char* name; int (*filter)(BitmapHandle*, uint32_t); std::vector<std::string> expected; };
    const std::vector<Case> cases = {
        {"minimum", &UtilMinFilter,
         {".###.#####", ".###.#####", ".###.#####", ".###.#####", ".###.#####", ".###......"}},
        {"maximum", &UtilMaxFilter,
         {"..........", "..........", ".......#..", "..........", "..........", ".........."}},
    };
    for (const Case& c : cases) {
        // The filters work in place, so each case draws its strokes on a new bitmap.
        TestBitmap b({10, 6, 8, ORDER_GRAY, GetParam()});
        draw(b, kStrokes);
        ASSERT_EQ(c.filter(b.get(), 3), SUCCESS);
        EXPECT_EQ(picture(b), c.expected) << c.name;
    }
}

TEST_P(MinMaxFilter, EvenWindowsGrowUpAndLeft) {
    // A window of 2 reaches the pixel and its right and lower neighbours, so a dark pixel
    // darkens the pixels above and to its left.
    TestBitmap b({4, 3, 8, ORDER_GRAY, GetParam()});
    draw(b, {"....", "..#.", "...."});
    // Pixel (1, 0) reads columns 1 and 2 of rows 0 and 1 and so meets the dark pixel at (2, 1).
    // The bottom row stays white because its windows do not reach upwards.
    ASSERT_EQ(UtilMinFilter(b.get(), 2), SUCCESS);
    EXPECT_EQ(picture(b), (std::vector<std::string>{".##.", ".##.", "...."}));
}

TEST_P(MinMaxFilter, MaximumUndoesTheMinimumAwayFromTheEdges) {
    // A block that grows by 2 under a window of 5 shrinks back by 2 under the maximum.
    TestBitmap b({12, 9, 8, ORDER_GRAY, GetParam()});
    const std::vector<std::string> art = {
        "............", "............", "............", "....####....", "....####....",
        "....####....", "............", "............", "............"};
    draw(b, art);
    // The block grows from columns 4 to 7 and rows 3 to 5 into columns 2 to 9 and rows 1 to 7.
    // White is left around it on each side, which the maximum needs to shrink it back evenly.
    ASSERT_EQ(UtilMinFilter(b.get(), 5), SUCCESS);
    EXPECT_EQ(picture(b)[1], "..########..");
    ASSERT_EQ(UtilMaxFilter(b.get(), 5), SUCCESS);
    EXPECT_EQ(picture(b), art);
}

TEST_P(MinMaxFilter, RegionLimitsTheWritesButNotTheReads) {
    TestBitmap b({6, 3, 8, ORDER_GRAY, GetParam()});
    draw(b, {"......", "#.....", "......"});
    // Columns 1 and 2 may be written. Column 1 turns dark from the pixel in column 0, but column 2
    // must stay white: the filter has to read the old levels, or the darkness just written in
    // column 1 would spread on. Column 0 keeps its white pixels as it is outside.
    attach_rects(b.get(), {{1, 0, 3, 3}});
    ASSERT_EQ(UtilMinFilter(b.get(), 3), SUCCESS);
    EXPECT_EQ(picture(b), (std::vector<std::string>{".#....", "##....", ".#...."}))
        << "the dark pixel outside the region still darkens its neighbours inside";
}

TEST(MinMaxFilterChecks, Codes) {
    TestBitmap b({3, 3, 8});
    BitmapHandle empty{};
    // The size has to be right here so that the missing pixels are what the call refuses.
    empty.StructSize = sizeof(BitmapHandle);
    for (auto f : {&UtilMinFilter, &UtilMaxFilter}) {
        EXPECT_EQ(f(nullptr, 3), ERR_POINTER_NULL);
        EXPECT_EQ(f(b.get(), 0), ERR_INVALID_PARAMETER);
        EXPECT_EQ(f(&empty, 3), ERR_NO_BITMAP);
        b->StructSize = 0;
        EXPECT_EQ(f(b.get(), 3), ERR_WRONG_STRUCT_SIZE);
        // Put back for the second filter, whose window check needs a valid handle again.
        b->StructSize = sizeof(BitmapHandle);
    }
}

TEST(MinMaxFilterSweeps, FailAndStopCleanly) {
    struct State {
        TestBitmap b{{9, 7, 48, ORDER_BGR}};
        std::vector<uint64_t> start;
        State() {
            start = ramp(63, 12345, 0x0000123400567890LL, 48);
            b.fill(start);
        }
    };
    auto setup = [] { return std::make_unique<State>(); };
    for (auto f : {&UtilMinFilter, &UtilMaxFilter}) {
        auto call = [f](State& s) { return f(s.b.get(), 4); };
        alloc_failure_sweep(setup, call, [](State& s, int) { EXPECT_EQ(s.b.values(), s.start); });
        // The pixels are not compared after a stop, so a partly filtered bitmap is accepted here,
        // unlike after a failed allocation.
        stop_sweep(setup, call, [](State&, int) {});
    }
}

}  // namespace
}  // namespace qimg::test
