// SPDX-License-Identifier: Apache-2.0
//
// Rectangle services: right and bottom edges are exclusive, empty rectangles take no part
// in intersections and unions, and moving an edge past the int32 range stops at its end.
#include <gtest/gtest.h>

#include <climits>
#include <ostream>

#include "qimg/rect.h"
#include "support/printers.hpp"

namespace {

// Compares the four edges directly instead of through EqualRect, so the other tests do not depend
// on a service that is itself under test here.
bool same(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Preloaded into outputs so that a call that reports an answer but writes nothing fails the
// comparison; no expected result in the tables equals it.
constexpr RECT kGarbage{-7, -7, -7, -7};
constexpr RECT kZero{0, 0, 0, 0};

// One row serves both argument orders: a with b and b with a must give the same expect and answer.
// Rows answering FALSE expect kZero.
struct PairCase {
    const char* name;
    RECT a;
    RECT b;
    RECT expect;
    BOOL answer;
};

TEST(RectTest, IntersectRectKeepsCommonPixelsAndZeroesAnEmptyResult) {
    // The result takes the larger left and top and the smaller right and bottom. For the shared
    // column that is left max(0, 9) = 9, top max(0, -5) = 0, right min(10, 20) = 10 and bottom
    // min(10, 5) = 5.
    const PairCase cases[] = {
        {"overlap", {0, 0, 10, 10}, {5, 5, 15, 15}, {5, 5, 10, 10}, TRUE},
        {"contained", {0, 0, 10, 10}, {2, 3, 4, 5}, {2, 3, 4, 5}, TRUE},
        {"one shared column", {0, 0, 10, 10}, {9, -5, 20, 5}, {9, 0, 10, 5}, TRUE},
        {"touching edges share nothing", {0, 0, 10, 10}, {10, 0, 20, 10}, kZero, FALSE},
        {"touching bottom", {0, 0, 10, 10}, {0, 10, 10, 20}, kZero, FALSE},
        {"disjoint", {0, 0, 4, 4}, {6, 6, 8, 8}, kZero, FALSE},
        {"zero-width input", {3, 0, 3, 8}, {0, 0, 10, 10}, kZero, FALSE},
        {"swapped input is empty", {10, 10, 0, 0}, {0, 0, 10, 10}, kZero, FALSE},
    };
    for (const PairCase& c : cases) {
        RECT out = kGarbage;
        EXPECT_EQ(IntersectRect(&out, &c.a, &c.b), c.answer) << c.name;
        EXPECT_TRUE(same(out, c.expect)) << c.name << ": " << out;
        // The operation is symmetric.
        out = kGarbage;
        EXPECT_EQ(IntersectRect(&out, &c.b, &c.a), c.answer) << c.name;
        EXPECT_TRUE(same(out, c.expect)) << c.name << " (swapped): " << out;
    }
}

TEST(RectTest, UnionRectIgnoresEmptyInputs) {
    // Taking the outermost edges blindly would fail here: the zero-width input at 100 would
    // stretch the union to {0, 0, 100, 200}, and the swapped one would give {1, 2, 40, 40}.
    const PairCase cases[] = {
        {"disjoint", {0, 0, 4, 4}, {6, 1, 8, 9}, {0, 0, 8, 9}, TRUE},
        {"contained", {0, 0, 10, 10}, {2, 3, 4, 5}, {0, 0, 10, 10}, TRUE},
        {"far empty input does not stretch", {0, 0, 4, 4}, {100, 100, 100, 200}, {0, 0, 4, 4},
         TRUE},
        {"swapped input is empty", {50, 50, 40, 40}, {1, 2, 3, 4}, {1, 2, 3, 4}, TRUE},
        {"both empty", {5, 5, 5, 9}, {1, 1, 0, 0}, kZero, FALSE},
    };
    for (const PairCase& c : cases) {
        RECT out = kGarbage;
        EXPECT_EQ(UnionRect(&out, &c.a, &c.b), c.answer) << c.name;
        EXPECT_TRUE(same(out, c.expect)) << c.name << ": " << out;
        // Reset, so the swapped call cannot pass on the result left by the first.
        out = kGarbage;
        EXPECT_EQ(UnionRect(&out, &c.b, &c.a), c.answer) << c.name;
        EXPECT_TRUE(same(out, c.expect)) << c.name << " (swapped): " << out;
    }
}

TEST(RectTest, DestinationMayBeAnInput) {
    RECT a{0, 0, 10, 10};
    const RECT b{5, 5, 15, 15};
    // Clearing the destination before reading the inputs would lose a and leave an empty
    // intersection.
    EXPECT_TRUE(IntersectRect(&a, &a, &b));
    EXPECT_TRUE(same(a, RECT{5, 5, 10, 10})) << a;

    RECT c{0, 0, 2, 2};
    // Here the destination is the second input; losing it early would give just b, {5, 5, 15, 15}.
    EXPECT_TRUE(UnionRect(&c, &b, &c));
    EXPECT_TRUE(same(c, RECT{0, 0, 15, 15})) << c;
}

TEST(RectTest, PointsOnTheRightAndBottomEdgesAreOutside) {
    const RECT r{2, 3, 5, 7};
    struct Case {
        POINT p;
        BOOL inside;
    };
    // The rectangle holds x from 2 to 4 and y from 3 to 6, so {4, 6} is the last point inside, and
    // {5, 6} and {4, 7} each step over one edge.
    const Case cases[] = {
        {{2, 3}, TRUE},  {{4, 6}, TRUE},  {{5, 3}, FALSE}, {{2, 7}, FALSE},
        {{1, 3}, FALSE}, {{2, 2}, FALSE}, {{4, 7}, FALSE}, {{5, 6}, FALSE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PtInRect(&r, c.p), c.inside) << c.p.x << ", " << c.p.y;
    }
    // An empty rectangle does not even contain its own top left corner.
    const RECT empty{3, 3, 3, 3};
    EXPECT_FALSE(PtInRect(&empty, POINT{3, 3}));
}

TEST(RectTest, IsRectEmpty) {
    struct Case {
        RECT r;
        BOOL empty;
    };
    // One extent of zero or less is enough to be empty. The full-range row needs the edges
    // compared, since its width, INT_MAX - INT_MIN, does not fit in 32 bits.
    const Case cases[] = {
        {{0, 0, 1, 1}, FALSE},     {{0, 0, 0, 1}, TRUE},  {{0, 0, 1, 0}, TRUE},
        {{5, 5, 4, 9}, TRUE},      {{5, 9, 9, 5}, TRUE},  {{-3, -3, -2, -2}, FALSE},
        {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, FALSE},
    };
    for (const Case& c : cases) EXPECT_EQ(IsRectEmpty(&c.r), c.empty) << c.r;
    // Null counts as empty, so this answers TRUE where the other services answer FALSE for null.
    EXPECT_TRUE(IsRectEmpty(nullptr));
}

TEST(RectTest, InflateAndOffsetMoveEveryEdge) {
    RECT r{10, 20, 30, 40};
    // Opposite edges move apart by a positive amount and together by a negative one: left 10 to 8
    // and right 30 to 32, but top 20 to 23 and bottom 40 to 37.
    EXPECT_TRUE(InflateRect(&r, 2, -3));
    EXPECT_TRUE(same(r, RECT{8, 23, 32, 37})) << r;
    // Both edges of a pair shift alike, so the size stays 24 by 14.
    EXPECT_TRUE(OffsetRect(&r, -8, 5));
    EXPECT_TRUE(same(r, RECT{0, 28, 24, 42})) << r;
}

TEST(RectTest, EdgesStopAtTheInt32Range) {
    RECT r{INT_MIN + 1, -5, INT_MAX - 1, 5};
    EXPECT_TRUE(InflateRect(&r, 10, 0));
    EXPECT_TRUE(same(r, RECT{INT_MIN, -5, INT_MAX, 5})) << r;

    // Each edge stops on its own, so the size is not kept: left and right both end at INT_MAX, top
    // and bottom both at INT_MIN. The call still answers TRUE although the rectangle has become
    // empty.
    RECT s{INT_MAX - 3, INT_MIN + 3, INT_MAX - 1, INT_MIN + 4};
    EXPECT_TRUE(OffsetRect(&s, 5, -5));
    EXPECT_TRUE(same(s, RECT{INT_MAX, INT_MIN, INT_MAX, INT_MIN})) << s;
    EXPECT_TRUE(IsRectEmpty(&s));
}

TEST(RectTest, SetCopyAndEqual) {
    RECT a = kGarbage;
    EXPECT_TRUE(SetRect(&a, 1, 2, 3, 4));
    EXPECT_TRUE(same(a, RECT{1, 2, 3, 4}));
    RECT b = kGarbage;
    EXPECT_TRUE(CopyRect(&b, &a));
    EXPECT_TRUE(EqualRect(&a, &b));
    b.bottom = 5;
    EXPECT_FALSE(EqualRect(&a, &b));
    EXPECT_TRUE(SetRectEmpty(&b));
    EXPECT_TRUE(same(b, kZero));
    // Equality compares edges, not pixels: two different empty rectangles differ.
    const RECT e1{1, 1, 1, 5};
    const RECT e2{2, 2, 2, 5};
    EXPECT_FALSE(EqualRect(&e1, &e2));
}

TEST(RectTest, NullPointersAnswerFalse) {
    RECT r{0, 0, 1, 1};
    EXPECT_FALSE(SetRect(nullptr, 0, 0, 1, 1));
    EXPECT_FALSE(SetRectEmpty(nullptr));
    EXPECT_FALSE(CopyRect(nullptr, &r));
    EXPECT_FALSE(CopyRect(&r, nullptr));
    EXPECT_FALSE(IntersectRect(nullptr, &r, &r));
    EXPECT_FALSE(IntersectRect(&r, nullptr, &r));
    EXPECT_FALSE(UnionRect(&r, &r, nullptr));
    EXPECT_FALSE(InflateRect(nullptr, 1, 1));
    EXPECT_FALSE(OffsetRect(nullptr, 1, 1));
    EXPECT_FALSE(PtInRect(nullptr, POINT{0, 0}));
    EXPECT_FALSE(EqualRect(nullptr, &r));
    // r was the destination of three failed calls. Unlike an empty intersection, which zeroes its
    // output, a null input leaves the destination untouched.
    EXPECT_TRUE(same(r, RECT{0, 0, 1, 1}));
}

}  // namespace
