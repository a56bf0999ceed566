// SPDX-License-Identifier: Apache-2.0
// Growth orders of the halftone cells: the small cells worked out by hand, the shape of the
// turned ones, and what every order must hold for all cell sizes; the caller's patterns.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "resample/dot_patterns.hpp"
#include "support/fixtures.hpp"

namespace qimg::test {
namespace {

std::vector<int32_t> order(const std::function<int(int32_t, int32_t*)>& make, int32_t n) {
    std::vector<int32_t> rank(static_cast<size_t>(n) * n);
    EXPECT_EQ(make(n, rank.data()), SUCCESS);
    return rank;
}

TEST(DotPatterns, SmallCellsAsWorkedOutByHand) {
    struct Case {
        const char* name;
        std::function<int(int32_t, int32_t*)> make;
        int32_t n;
        std::vector<int32_t> rank;
    };
    const std::vector<Case> cases = {
        // The ring k = 1 starts right of the centre (index 1), turns through (1, -1) = 3 and
        // reaches index 0 only at its eighth position.
        {"square 2", SquareGrowthOrder, 2, {8, 2, 1, 3}},
        // The centre, then the diagonals from index 0 on, then the edges.
        {"round 3", RoundGrowthOrder, 3, {2, 6, 3, 9, 1, 7, 5, 8, 4}},
        // The centre row from the centre outward, then the rows above and below.
        {"line 3 at 0", [](int32_t n, int32_t* r) { return LineGrowthOrder(n, 0, r); }, 3,
         {5, 4, 6, 2, 1, 3, 8, 7, 9}},
        // Turned a quarter: the centre column first.
        {"line 3 at 90", [](int32_t n, int32_t* r) { return LineGrowthOrder(n, 9000, r); }, 3,
         {8, 2, 5, 7, 1, 4, 9, 3, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Ranks past A + 1 mean the same as A + 1: never a dot.
        std::vector<int32_t> expected = c.rank, got = order(c.make, c.n);
        for (auto* v : {&expected, &got})
            for (auto& r : *v) r = std::min<int32_t>(r, c.n * c.n + 1);
        EXPECT_EQ(got, expected);
    }
}

// The dots of level `level` as rows of '#' and '.'.
std::vector<std::string> picture(const std::vector<int32_t>& rank, int32_t n, int32_t level) {
    std::vector<std::string> rows(static_cast<size_t>(n), std::string(static_cast<size_t>(n), '.'));
    for (int32_t i = 0; i < n * n; ++i)
        if (rank[i] <= level) rows[i / n][i % n] = '#';
    return rows;
}

// Width and height of the box around the dots of a level.
std::pair<int, int> extent(const std::vector<int32_t>& rank, int32_t n, int32_t level) {
    int x0 = n, x1 = -1, y0 = n, y1 = -1;
    for (int32_t i = 0; i < n * n; ++i) {
        if (rank[i] > level) continue;
        x0 = std::min(x0, i % n), x1 = std::max(x1, i % n);
        y0 = std::min(y0, i / n), y1 = std::max(y1, i / n);
    }
    return {x1 - x0 + 1, y1 - y0 + 1};
}

// Odd cells: an even cell's centre is the first pixel of row n / 2, so its dots run across
// the row ends.
TEST(DotPatterns, TurnedShapesFollowTheAngle) {
    const int32_t n = 11, level = 30;
    auto ellipse = [](int32_t angle) {
        return [angle](int32_t m, int32_t* r) { return EllipseGrowthOrder(m, angle, r); };
    };
    // The ellipse is twice as wide as high at 0 and stands up at 90 degrees.
    auto [w0, h0] = extent(order(ellipse(0), n), n, level);
    auto [w90, h90] = extent(order(ellipse(9000), n), n, level);
    EXPECT_GT(w0, h0 + 2);
    EXPECT_GT(h90, w90 + 2);
    // Lines at 0 fill whole rows first; at 90 degrees whole columns.
    const auto rows = picture(order([](int32_t m, int32_t* r) { return LineGrowthOrder(m, 0, r); }, n), n, n);
    EXPECT_EQ(rows[n / 2], std::string(static_cast<size_t>(n), '#'));
    EXPECT_EQ(std::count(rows[n / 2 - 1].begin(), rows[n / 2 - 1].end(), '#'), 0);
    auto [wl, hl] = extent(order([](int32_t m, int32_t* r) { return LineGrowthOrder(m, 9000, r); }, n), n, n);
    EXPECT_EQ(wl, 1);
    EXPECT_EQ(hl, n);
    // At 45 degrees the first line runs corner to corner.
    const auto diagonal = order([](int32_t m, int32_t* r) { return LineGrowthOrder(m, 4500, r); }, 9);
    auto [wd, hd] = extent(diagonal, 9, 9);
    EXPECT_GE(wd, 6);
    EXPECT_GE(hd, 6);
}

TEST(DotPatterns, EveryOrderGrowsFromTheCentreForEveryCellSize) {
    struct Type {
        const char* name;
        std::function<int(int32_t, int32_t*)> make;
        int32_t extraAtLevel;  // dots a level may hold beyond its number
        bool fillsCell;        // the last level is all black (odd cells)
    };
    const std::vector<Type> types = {
        {"square", SquareGrowthOrder, 0, false},
        {"round", RoundGrowthOrder, 0, false},
        {"ellipse 0", [](int32_t n, int32_t* r) { return EllipseGrowthOrder(n, 0, r); }, 0, false},
        {"ellipse 33.33", [](int32_t n, int32_t* r) { return EllipseGrowthOrder(n, 3333, r); }, 0, false},
        {"line 0", [](int32_t n, int32_t* r) { return LineGrowthOrder(n, 0, r); }, 0, true},
        {"line 45", [](int32_t n, int32_t* r) { return LineGrowthOrder(n, 4500, r); }, 0, false},
        {"random", [](int32_t n, int32_t* r) { return RandomGrowthOrder(n, 1234, r); }, 1, true},
    };
    for (const Type& t : types) {
        for (int32_t n : {2, 3, 4, 5, 8, 9, 16, 33}) {
            SCOPED_TRACE(testing::Message() << t.name << ", n = " << n);
            const auto rank = order(t.make, n);
            const int32_t a = n * n;
            EXPECT_EQ(rank[a / 2], 1) << "the centre comes first";
            std::vector<int32_t> dots(static_cast<size_t>(a) + 2, 0);
            for (int32_t r : rank) {
                ASSERT_GE(r, 1);
                ASSERT_LE(r, a + 1);
                ++dots[r];
            }
            int32_t total = 0;
            for (int32_t level = 1; level <= a; ++level) {
                total += dots[level];
                ASSERT_LE(total, level + t.extraAtLevel) << "level " << level;
            }
            if (t.fillsCell && n % 2 == 1) { EXPECT_EQ(total, a); }
            // Growth stays near the centre of an odd cell: the first eighth of the levels
            // lies within its middle half (not so for lines, which reach across, and the
            // random order).
            if (n >= 9 && n % 2 == 1 && t.name[0] != 'l' && t.name[0] != 'r') {
                auto [w, h] = extent(rank, n, a / 8);
                EXPECT_LE(std::max(w, h), n / 2 + 2);
            }
        }
    }
}

TEST(DotPatterns, RandomOrderDependsOnlyOnTheSeed) {
    const auto a = order([](int32_t n, int32_t* r) { return RandomGrowthOrder(n, 77, r); }, 16);
    EXPECT_EQ(a, order([](int32_t n, int32_t* r) { return RandomGrowthOrder(n, 77, r); }, 16));
    EXPECT_NE(a, order([](int32_t n, int32_t* r) { return RandomGrowthOrder(n, 78, r); }, 16));
    // Every index is drawn once: the ranks are 1 ... A with the centre's own 1 added.
    std::vector<int32_t> sorted = a;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted.back(), 256);
}

TEST(DotPatterns, ErrorsOfTheGenerators) {
    int32_t rank[4];
    EXPECT_EQ(SquareGrowthOrder(0, rank), ERR_INVALID_PARAMETER);
    EXPECT_EQ(RoundGrowthOrder(-3, rank), ERR_INVALID_PARAMETER);
    EXPECT_EQ(LineGrowthOrder(2, 0, nullptr), ERR_NO_MEMORY);
    DotPatterns set;
    EXPECT_EQ(set.allocate(0), ERR_INVALID_PARAMETER);
    EXPECT_EQ(set.allocate(HALFTONE_MAX_CELL + 1), ERR_INVALID_PARAMETER);
}

TEST(DotPatterns, PatternSetHoldsTheDotsOfEachLevel) {
    for (int32_t n : {3, 64, 65, 130}) {
        SCOPED_TRACE(n);
        std::vector<int32_t> rank(static_cast<size_t>(n) * n);
        ASSERT_EQ(RoundGrowthOrder(n, rank.data()), SUCCESS);
        DotPatterns set;
        ASSERT_EQ(set.allocate(n), SUCCESS);
        ASSERT_EQ(set.from_growth_order(rank.data()), SUCCESS);
        for (int32_t level : {0, 1, n, n * n / 2, n * n})
            for (int32_t i = 0; i < n * n; i += (n > 64 ? 7 : 1))
                ASSERT_EQ(set.dot(level, i), rank[i] <= level) << "level " << level << ", index " << i;
    }
}

}  // namespace
}  // namespace qimg::test
