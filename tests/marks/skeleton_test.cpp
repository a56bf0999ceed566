// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "marks/skeleton.hpp"
#include "platform/kernel/memory.hpp"
#include "support/fixtures.hpp"
#include "support/sweep.hpp"

namespace qimg::marks {
namespace {

using test::Shape;
using test::TestBitmap;
using Points = std::vector<std::pair<int, int>>;

// An 8-bit gray bitmap: '#' 255 (set), '.' 0.
void make_gray(TestBitmap& b, const std::vector<std::string>& rows) {
    b.~TestBitmap();
    new (&b) TestBitmap(Shape{static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), 8});
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; x < rows[y].size(); ++x) b.set(int(x), int(y), rows[y][x] == '#' ? 255 : 0);
}

Points to_points(const SkeletonPoint* p, uint32_t n) {
    Points out;
    for (uint32_t i = 0; i < n; ++i) out.emplace_back(p[i].x, p[i].y);
    return out;
}

struct Found {
    Points ends, junctions;
};

Found find(BitmapHandle* b) {
    PointList e, j;
    EXPECT_EQ(FindSkeletonPoints(b, &e.points, &e.count, &j.points, &j.count), SUCCESS);
    return {to_points(e.points, e.count), to_points(j.points, j.count)};
}

struct ScanCase {
    const char* name;
    std::vector<std::string> picture;
    Points ends, junctions;
};

TEST(SkeletonPoints, ClassifiesFiguresOfOnePixelLines) {
    const ScanCase cases[] = {
        {"isolated pixel", {".....", "..#..", "....."}, {}, {}},
        {"straight line", {".......", ".#####.", "......."}, {{1, 1}, {5, 1}}, {}},
        {"diagonal line", {"#...", ".#..", "..#.", "...#"}, {{0, 0}, {3, 3}}, {}},
        // A bar with a stem from its middle: the meeting pixel sees L, B and R.
        {"T of lines",
         {".......", ".#####.", "...#...", "...#...", "...#..."},
         {{1, 1}, {5, 1}, {3, 4}},
         {{3, 1}}},
        // The centre of a plus sees exactly T, B, L, R: no N = 4 pattern, not a junction.
        {"plus", {"...#...", "...#...", ".#####.", "...#...", "...#..."}, {{3, 0}, {1, 2}, {5, 2}, {3, 4}}, {}},
        // An end point with its neighbour at the corner of the ring pair (T, TR).
        {"hooked end", {"..#", ".#.", ".#.", "..."}, {{2, 0}, {1, 2}}, {}},
        // First column: the L side is not looked at, so T, B and R make a junction.
        {"first column T", {"#..", "###", "#.."}, {{0, 0}, {2, 1}, {0, 2}}, {{0, 1}}},
        // Last column: its R side is outside, T, B and L make a junction.
        {"last column T", {"..#", "###", "..#"}, {{2, 0}, {0, 1}, {2, 2}}, {{2, 1}}},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestBitmap b;
        make_gray(b, c.picture);
        const Found f = find(b.get());
        EXPECT_EQ(f.ends, c.ends);
        EXPECT_EQ(f.junctions, c.junctions);
    }
}

TEST(SkeletonPoints, ScansOnlyTheRegionBounds) {
    TestBitmap b;
    // Two lines; the region covers columns 0..3 only, so the second line's ends stay out,
    // and the cut first line ends at the rectangle's last column.
    make_gray(b, {"........", ".######.", "........", "......##"});
    test::attach_rects(b.get(), {RECT{0, 0, 4, 3}});
    const Found f = find(b.get());
    EXPECT_EQ(f.ends, (Points{{1, 1}, {3, 1}}));
    EXPECT_TRUE(f.junctions.empty());
}

TEST(SkeletonPoints, SixteenBitSamples) {
    TestBitmap b(Shape{5, 3, 16});
    for (int x = 1; x <= 3; ++x) b.set(x, 1, 0x0100);  // set whatever the value
    const Found f = find(b.get());
    EXPECT_EQ(f.ends, (Points{{1, 1}, {3, 1}}));
}

TEST(SkeletonPoints, RefusesBadArguments) {
    PointList e, j;
    EXPECT_EQ(FindSkeletonPoints(nullptr, &e.points, &e.count, &j.points, &j.count), ERR_NO_BITMAP);
    TestBitmap b(Shape{4, 4, 8});
    EXPECT_EQ(FindSkeletonPoints(b.get(), nullptr, &e.count, &j.points, &j.count), ERR_INVALID_PARAMETER);
    EXPECT_EQ(FindSkeletonPoints(b.get(), &e.points, &e.count, &j.points, nullptr), ERR_INVALID_PARAMETER);
}

using ListStep = int (*)(const SkeletonPoint*, const SkeletonPoint*, uint32_t, uint32_t, SkeletonPoint**,
                         SkeletonPoint**, uint32_t*, uint32_t*, int);

struct ListResult {
    int rc;
    Points ends, junctions;
};

ListResult run(ListStep step, const std::vector<SkeletonPoint>& ends, const std::vector<SkeletonPoint>& joins,
               int distance) {
    PointList e, j;
    const int rc = step(ends.empty() ? nullptr : ends.data(), joins.empty() ? nullptr : joins.data(),
                        uint32_t(ends.size()), uint32_t(joins.size()), &e.points, &j.points, &e.count, &j.count,
                        distance);
    return {rc, to_points(e.points, e.count), to_points(j.points, j.count)};
}

TEST(MergeForkJunctions, AForkWithTwoNearEndsBecomesOneEnd) {
    // Junction (10, 10) has ends (12, 9) and (12, 11) within 5 pixels: a forked line end.
    // Junction (30, 10) has three near ends: a real junction, its ends stay.
    const std::vector<SkeletonPoint> ends{{12, 9}, {50, 50}, {12, 11}, {29, 8}, {32, 10}, {30, 13}};
    const std::vector<SkeletonPoint> joins{{10, 10}, {30, 10}};
    const ListResult r = run(MergeForkJunctions, ends, joins, 50);
    ASSERT_EQ(r.rc, SUCCESS);
    EXPECT_EQ(r.ends, (Points{{50, 50}, {29, 8}, {32, 10}, {30, 13}, {10, 10}}));
    EXPECT_EQ(r.junctions, (Points{{30, 10}}));
}

TEST(MergeForkJunctions, DistanceIsStrictAndInTenths) {
    // Ends exactly 5.0 pixels away are not near at D = 50, but are at D = 51.
    const std::vector<SkeletonPoint> ends{{5, 0}, {0, 5}};
    const std::vector<SkeletonPoint> joins{{0, 0}};
    EXPECT_EQ(run(MergeForkJunctions, ends, joins, 50).junctions, (Points{{0, 0}}));
    const ListResult near = run(MergeForkJunctions, ends, joins, 51);
    EXPECT_EQ(near.ends, (Points{{0, 0}}));
    EXPECT_TRUE(near.junctions.empty());
}

TEST(RemoveClosePairs, DropsBothPointsOfEveryClosePair) {
    const std::vector<SkeletonPoint> ends{{0, 0}, {100, 0}, {3, 0}};
    const std::vector<SkeletonPoint> joins{{1, 0}, {50, 0}};
    const ListResult r = run(RemoveClosePairs, ends, joins, 50);
    ASSERT_EQ(r.rc, SUCCESS);
    EXPECT_EQ(r.ends, (Points{{100, 0}}));
    EXPECT_EQ(r.junctions, (Points{{50, 0}}));
}

TEST(ListSteps, EmptyListsAreCopiedAndBadArgumentsRefused) {
    for (ListStep step : {ListStep(MergeForkJunctions), ListStep(RemoveClosePairs)}) {
        const ListResult r = run(step, {{1, 1}, {2, 2}}, {}, 50);
        EXPECT_EQ(r.rc, SUCCESS);
        EXPECT_EQ(r.ends, (Points{{1, 1}, {2, 2}}));
        EXPECT_TRUE(r.junctions.empty());
        PointList e, j;
        EXPECT_EQ(step(nullptr, nullptr, 1, 0, &e.points, &j.points, &e.count, &j.count, 50), ERR_INVALID_PARAMETER);
        const SkeletonPoint p{0, 0};
        EXPECT_EQ(step(&p, &p, 1, 1, nullptr, &j.points, &e.count, &j.count, 50), ERR_INVALID_PARAMETER);
    }
}

TEST(ListSteps, AllocationFailureHandsOutNothing) {
    const std::vector<SkeletonPoint> ends{{12, 9}, {12, 11}, {40, 40}};
    const std::vector<SkeletonPoint> joins{{10, 10}, {60, 60}};
    for (ListStep step : {ListStep(MergeForkJunctions), ListStep(RemoveClosePairs)}) {
        test::alloc_failure_sweep([] { return std::make_unique<int>(0); },
                                  [&](int&) {
                                      PointList e, j;
                                      return step(ends.data(), joins.data(), 3, 2, &e.points, &j.points,
                                                  &e.count, &j.count, 50);
                                  },
                                  [](int&, int) {});
    }
    test::alloc_failure_sweep(
        [] {
            auto b = std::make_unique<TestBitmap>();
            make_gray(*b, {".......", ".#####.", "...#...", "...#..."});
            return b;
        },
        [](TestBitmap& b) {
            PointList e, j;
            return FindSkeletonPoints(b.get(), &e.points, &e.count, &j.points, &j.count);
        },
        [](TestBitmap&, int) {});
}

}  // namespace
}  // namespace qimg::marks
