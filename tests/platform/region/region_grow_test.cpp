// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/region/region_grow.hpp"
#include "support/fixtures.hpp"
#include "support/sweep.hpp"

namespace qimg::test {
namespace {

// The pixels of the bitmap's region as rows of '#' (inside) and '.'.
std::vector<std::string> region_rows(BitmapHandle* b) {
    std::vector<std::string> rows;
    for (int y = 0; y < b->Height; ++y) {
        std::string row;
        for (int x = 0; x < b->Width; ++x) row += IsPointInBitmapRegion(b, y, x) ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

// A 16-bit gray picture from rows of digits: digit d is the value base + d * step.
void draw(TestBitmap& b, const std::vector<std::string>& rows, uint64_t base, uint64_t step) {
    for (int y = 0; y < b->Height; ++y)
        for (int x = 0; x < b->Width; ++x) b.set(x, y, base + static_cast<uint64_t>(rows[y][x] - '0') * step);
}

TEST(MagicWand, ConnectivityAndGrayLevelTolerances) {
    // A diagonal chain of 1s from the seed at (0, 0) and a 2 beside it, on 0s; each digit a
    // step of the upper byte of the 16-bit samples (step 256) or of the lower (step 1).
    const std::vector<std::string> picture = {
        "10000",
        "01200",
        "00100",
        "00010",
    };
    struct Case {
        const char* what;
        uint64_t step;
        COLORREF below, above;
        Connectivity connectivity;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"corners join the chain", 256, 0, 0, Connectivity::SidesAndCorners, {"#....", ".#...", "..#..", "...#."}},
        {"sides alone keep the seed", 256, 0, 0, Connectivity::Sides, {"#....", ".....", ".....", "....."}},
        {"colour tolerance of one level over takes the 2s", 256, 0, 0x010101, Connectivity::SidesAndCorners,
         {"#....", ".##..", "..#..", "...#."}},
        // Colours compare the upper byte: steps of 1 in the lower byte are all one colour.
        {"colours see the upper byte only", 1, 0, 0, Connectivity::Sides,
         {"#####", "#####", "#####", "#####"}},
        // A gray-level tolerance compares the whole 16-bit sample.
        {"gray level 0 keeps the chain apart", 1, gray_tolerance(0, 16), gray_tolerance(0, 16), Connectivity::SidesAndCorners,
         {"#....", ".#...", "..#..", "...#."}},
        {"gray level 1 over takes the 2s", 1, gray_tolerance(0, 16), gray_tolerance(1, 16), Connectivity::SidesAndCorners,
         {"#....", ".##..", "..#..", "...#."}},
        {"gray level 1 each way, by sides", 1, gray_tolerance(1, 16), gray_tolerance(1, 16), Connectivity::Sides,
         {"#####", "#####", "#####", "#####"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestBitmap b(Shape{5, 4, 16});
        draw(b, picture, 30000, c.step);
        ASSERT_EQ(SetBitmapRegionMagicWand(b.get(), 0, 0, c.below, c.above, REGION_SET, c.connectivity),
                  SUCCESS);
        EXPECT_EQ(region_rows(b.get()), c.want);
        EXPECT_EQ(GetBitmapRegionArea(b.get()), [&] {
            int64_t n = 0;
            for (const std::string& r : c.want) n += std::count(r.begin(), r.end(), '#');
            return n;
        }());
    }
}

TEST(MagicWand, GrayLevelsAtEachDepthAndRefusals) {
    // gray_tolerance scales a value of the depth to its 16-bit gray level and back.
    EXPECT_EQ(gray_tolerance(5, 8), kToleranceGrayLevel | (5u << 8));
    EXPECT_EQ(gray_tolerance(5, 12), kToleranceGrayLevel | (5u << 4));
    EXPECT_EQ(gray_tolerance(5, 16), kToleranceGrayLevel | 5u);
    for (int bits : {8, 12}) {
        SCOPED_TRACE(bits);
        TestBitmap b(Shape{4, 1, bits});
        b.fill({10, 12, 15, 12});
        ASSERT_EQ(SetBitmapRegionMagicWand(b.get(), 0, 0, gray_tolerance(2, bits), gray_tolerance(2, bits), REGION_SET,
                                           Connectivity::Sides),
                  SUCCESS);
        EXPECT_EQ(region_rows(b.get()), std::vector<std::string>{"##.."});
    }
    TestBitmap colour(Shape{4, 2, 24, ORDER_BGR});
    EXPECT_EQ(SetBitmapRegionMagicWand(colour.get(), 0, 0, gray_tolerance(1, 8), 0, REGION_SET), ERR_SAMPLE_FORMAT);
    EXPECT_EQ(SetBitmapRegionMagicWand(colour.get(), 4, 0, 0, 0, REGION_SET), ERR_INVALID_PARAMETER);
    EXPECT_EQ(SetBitmapRegionMagicWand(colour.get(), 0, 0, 0, 0, REGION_OR), ERR_INVALID_PARAMETER);
    EXPECT_EQ(SetBitmapRegionMagicWand(nullptr, 0, 0, 0, 0, REGION_SET), ERR_POINTER_NULL);
    EXPECT_FALSE(BitmapHasRegion(colour.get()));
}

TEST(MagicWand, AFailedAllocationLeavesTheRegion) {
    struct State {
        TestBitmap b{Shape{9, 7, 16}};
        State() {
            b.fill(ramp(63, 1000, 3, 16));
            attach_rects(b.get(), {{1, 1, 4, 3}});
        }
    };
    for (Connectivity c : {Connectivity::Sides, Connectivity::SidesAndCorners}) {
        auto setup = [] { return std::make_unique<State>(); };
        auto call = [c](State& s) {
            return SetBitmapRegionMagicWand(s.b.get(), 2, 2, gray_tolerance(40, 16), gray_tolerance(40, 16), REGION_SET,
                                            c);
        };
        auto kept = [](State& s, int k) { EXPECT_EQ(region_bounds(s.b.get()), (RECT{1, 1, 4, 3})) << "k = " << k; };
        alloc_failure_sweep(setup, call, kept);
    }
}

}  // namespace
}  // namespace qimg::test
