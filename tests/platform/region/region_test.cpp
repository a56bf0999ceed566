// SPDX-License-Identifier: Apache-2.0
//
// Region objects (rect.h), tracked region objects and the regions attached to bitmaps
// (kernel.h). Results are checked pixel by pixel against a plain grid of booleans.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <vector>

#include "platform/region/region.hpp"
#include "qimg/kernel.h"
#include "platform/kernel/fault_injection.h"
#include "qimg/rect.h"
#include "support/printers.hpp"
#include "support/region_checks.hpp"

namespace {

// ---------------------------------------------------------------------------------------
// Fixtures and oracles
// ---------------------------------------------------------------------------------------

bool same(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Deletes the region object at scope end. A Region that is alive counts in
// KernelCounters::Regions, so tests that compare counters create theirs before the first reading
// or handle raw HRGNs.
struct RegionDeleter {
    void operator()(HRGN r) const { DeleteObject(r); }
};
using Region = std::unique_ptr<QimgRegion, RegionDeleter>;

Region rect_region(const RECT& r) { return Region(CreateRectRgn(r.left, r.top, r.right, r.bottom)); }

// Adds the rectangles one at a time to a region that starts empty, using it as both source and
// destination. An empty list gives the empty region.
Region union_of(std::initializer_list<RECT> rects) {
    Region out(CreateRectRgn(0, 0, 0, 0));
    for (const RECT& r : rects) {
        Region piece = rect_region(r);
        CombineRgn(out.get(), out.get(), piece.get(), RGN_OR);
    }
    return out;
}

// Pixels of the window [kLo, kHi) x [kLo, kHi); every test shape lies well inside it.
struct Grid {
    // The window has 64 pixels a side. It starts below zero so that pixels left of or above the
    // origin are seen as well.
    static constexpr int kLo = -8;
    static constexpr int kHi = 56;
    static constexpr int kSide = kHi - kLo;
    std::vector<char> cells = std::vector<char>(kSide * kSide, 0);

    // Row by row with the origin shifted: (-8, -8) is cell 0 and (0, 0) is cell 8 * 64 + 8 = 520.
    // There is no range check, so callers must stay inside the window.
    char& at(int x, int y) { return cells[(y - kLo) * kSide + (x - kLo)]; }
    char at(int x, int y) const { return cells[(y - kLo) * kSide + (x - kLo)]; }
    bool operator==(const Grid& other) const { return cells == other.cells; }

    // Clips the rectangle to the window. For an empty or inverted rectangle the loops do not run
    // and the grid is unchanged.
    void fill(const RECT& r) {
        for (int y = std::max(r.top, kLo); y < std::min(r.bottom, kHi); ++y)
            for (int x = std::max(r.left, kLo); x < std::min(r.right, kHi); ++x) at(x, y) = 1;
    }
    RECT bounds() const {
        // Starts from inverted extremes, so the first pixel found sets all four edges.
        RECT b{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
        bool any = false;
        for (int y = kLo; y < kHi; ++y)
            for (int x = kLo; x < kHi; ++x)
                if (at(x, y)) {
                    any = true;
                    // Right and bottom are exclusive, hence the + 1: a single pixel at (3, 4)
                    // gives 3,4,4,5.
                    b = RECT{std::min(b.left, x), std::min(b.top, y), std::max(b.right, x + 1),
                             std::max(b.bottom, y + 1)};
                }
        // Without pixels the extremes must not escape; the answer is 0,0,0,0, as GetRgnBox is
        // expected to give.
        return any ? b : RECT{0, 0, 0, 0};
    }
    // NULLREGION, SIMPLEREGION (the pixels fill their bounds) or COMPLEXREGION.
    int kind() const {
        // Works from pixels alone, not from how the region was put together. For the rectangles
        // 0,0,5,5 and 0,5,2,9 the bounds are 0,0,5,9; pixel (2, 5) is missing there, so the shape
        // is complex.
        RECT b = bounds();
        if (b.right <= b.left) return NULLREGION;
        for (int y = b.top; y < b.bottom; ++y)
            for (int x = b.left; x < b.right; ++x)
                if (!at(x, y)) return COMPLEXREGION;
        return SIMPLEREGION;
    }
};

// Asks PtInRegion for every pixel of the window, so pixels outside the window go unnoticed. Tests
// with shapes further out compare boxes as well.
Grid grid_of(HRGN r) {
    Grid g;
    for (int y = Grid::kLo; y < Grid::kHi; ++y)
        for (int x = Grid::kLo; x < Grid::kHi; ++x) g.at(x, y) = PtInRegion(r, x, y) ? 1 : 0;
    return g;
}

// The window is larger than the bitmaps of most tests, so pixels beyond a bitmap's edges are asked
// for too and must be reported outside. The query takes the row first.
Grid grid_of(const BitmapHandle& b) {
    Grid g;
    for (int y = Grid::kLo; y < Grid::kHi; ++y)
        for (int x = Grid::kLo; x < Grid::kHi; ++x)
            g.at(x, y) = IsPointInBitmapRegion(&b, y, x) ? 1 : 0;
    return g;
}

// The plain model of the region operations, cell by cell. RGN_COPY ignores the second grid, and
// RGN_DIFF keeps what is in the first but not in the second, so the order of the operands matters
// there.
Grid combine(const Grid& a, const Grid& b, int mode) {
    Grid out;
    for (size_t i = 0; i < out.cells.size(); ++i) {
        bool p = a.cells[i], q = b.cells[i];
        bool r = false;
        switch (mode) {
        case RGN_AND: r = p && q; break;
        case RGN_OR: r = p || q; break;
        case RGN_XOR: r = p != q; break;
        case RGN_DIFF: r = p && !q; break;
        case RGN_COPY: r = p; break;
        }
        // Stores exactly 0 or 1, which lets operator== compare the cells directly.
        out.cells[i] = r;
    }
    return out;
}

// A union of up to four random rectangles (some of them empty) in [0, 40) x [0, 40).
Region random_region(std::mt19937& rng, Grid* grid) {
    // Both ends of each range are included. The count may be 0, which gives an empty region, and a
    // size of 0 gives an empty rectangle. Edges reach 32 + 10 = 42 at most, inside the window that
    // ends at 56.
    std::uniform_int_distribution<int> count(0, 4), pos(0, 32), size(0, 10);
    Region out(CreateRectRgn(0, 0, 0, 0));
    for (int n = count(rng); n > 0; --n) {
        int x = pos(rng), y = pos(rng);
        // The initialisers in braces are evaluated from left to right, so a given seed leads to
        // the same rectangles on each run.
        RECT r{x, y, x + size(rng), y + size(rng)};
        Region piece = rect_region(r);
        CombineRgn(out.get(), out.get(), piece.get(), RGN_OR);
        // The region and the grid receive the same rectangle. The grid must be blank when it is
        // passed in, because pixels are only added.
        grid->fill(r);
    }
    return out;
}

const int kAllModes[] = {RGN_AND, RGN_OR, RGN_XOR, RGN_DIFF, RGN_COPY};

// ---------------------------------------------------------------------------------------
// Region algebra
// ---------------------------------------------------------------------------------------

TEST(RegionAlgebraTest, CombineMatchesThePixelsAndReportsTheKind) {
    // A fixed seed, so that a reported case number can be reproduced.
    std::mt19937 rng(20240611);
    for (int i = 0; i < 300; ++i) {
        Grid ga, gb;
        Region a = random_region(rng, &ga);
        Region b = random_region(rng, &gb);
        // Makes sure the input agrees with its model before any operation is judged by it.
        ASSERT_TRUE(grid_of(a.get()) == ga) << "case " << i;
        for (int mode : kAllModes) {
            // The old content lies beyond the grid's window. If some of it survived, the pixel
            // comparison would miss it, but the kind and the box below would show it.
            Region out(CreateRectRgn(100, 100, 200, 200));  // overwritten
            Grid expect = combine(ga, gb, mode);
            int kind = CombineRgn(out.get(), a.get(), b.get(), mode);
            EXPECT_EQ(kind, expect.kind()) << "case " << i << " mode " << mode;
            EXPECT_TRUE(grid_of(out.get()) == expect) << "case " << i << " mode " << mode;
            // Filled with -1 so that a box left unwritten cannot pass for the zero box of an empty
            // region.
            RECT box{-1, -1, -1, -1};
            EXPECT_EQ(GetRgnBox(out.get(), &box), kind) << "case " << i << " mode " << mode;
            EXPECT_TRUE(same(box, expect.bounds())) << "case " << i << " mode " << mode << box;
        }
    }
}

TEST(RegionAlgebraTest, DestinationMayBeAnOperand) {
    // The temporary region lives until the end of the full expression, so it is still valid while
    // grid_of reads it.
    const Grid ga = grid_of(union_of({{0, 0, 10, 10}, {20, 0, 30, 5}}).get());
    const Grid gb = grid_of(union_of({{5, 2, 25, 8}}).get());
    for (int mode : kAllModes) {
        // Built again for each mode, because the combination overwrites its own operand.
        Region a = union_of({{0, 0, 10, 10}, {20, 0, 30, 5}});
        Region b = union_of({{5, 2, 25, 8}});
        CombineRgn(a.get(), a.get(), b.get(), mode);
        EXPECT_TRUE(grid_of(a.get()) == combine(ga, gb, mode)) << "a = a op b, mode " << mode;

        // a was changed by the first combination and is restored before the second. The assignment
        // deletes the previous region object.
        a = union_of({{0, 0, 10, 10}, {20, 0, 30, 5}});
        CombineRgn(b.get(), a.get(), b.get(), mode);
        EXPECT_TRUE(grid_of(b.get()) == combine(ga, gb, mode)) << "b = a op b, mode " << mode;
    }
    Region a = union_of({{0, 0, 10, 10}});
    // Destination and both sources are one object here; a shape XORed with itself is empty.
    EXPECT_EQ(CombineRgn(a.get(), a.get(), a.get(), RGN_XOR), NULLREGION);
}

TEST(RegionAlgebraTest, KindsOfTypicalShapes) {
    struct Case {
        const char* name;
        // The rectangles of the list live as long as `cases`, since the list is a member of an
        // aggregate initialised in place.
        std::initializer_list<RECT> rects;
        int kind;
    };
    const Case cases[] = {
        {"nothing", {}, NULLREGION},
        {"empty rectangle", {{5, 5, 5, 9}}, NULLREGION},
        {"one rectangle", {{1, 2, 3, 4}}, SIMPLEREGION},
        {"side by side, touching", {{0, 0, 5, 5}, {5, 0, 9, 5}}, SIMPLEREGION},
        {"stacked, touching", {{0, 0, 5, 5}, {0, 5, 5, 9}}, SIMPLEREGION},
        {"overlapping into a rectangle", {{0, 0, 6, 4}, {2, 0, 8, 4}}, SIMPLEREGION},
        {"L shape", {{0, 0, 5, 5}, {0, 5, 2, 9}}, COMPLEXREGION},
        {"corners touching", {{0, 0, 5, 5}, {5, 5, 9, 9}}, COMPLEXREGION},
    };
    for (const Case& c : cases) {
        // Touching or overlapping pieces that fill their bounds must be reported as one rectangle,
        // so the kind may not depend on the number of pieces.
        Region r = union_of(c.rects);
        RECT box;
        EXPECT_EQ(GetRgnBox(r.get(), &box), c.kind) << c.name;
        Region copy(CreateRectRgn(0, 0, 0, 0));
        // RGN_COPY needs no second source, so null is accepted for it. Other modes refuse null, as
        // the next test shows.
        EXPECT_EQ(CombineRgn(copy.get(), r.get(), nullptr, RGN_COPY), c.kind) << c.name;
        EXPECT_TRUE(EqualRgn(copy.get(), r.get())) << c.name;
    }
}

TEST(RegionAlgebraTest, FailedCombineLeavesTheDestination) {
    Region a = union_of({{0, 0, 4, 4}});
    Region b = union_of({{2, 2, 6, 6}});
    Region d = union_of({{10, 10, 12, 20}, {30, 0, 31, 1}});
    Region before = union_of({{10, 10, 12, 20}, {30, 0, 31, 1}});
    // 0 and 6 lie just outside the modes 1 to 5.
    EXPECT_EQ(CombineRgn(d.get(), a.get(), b.get(), 0), RGN_ERROR);
    EXPECT_EQ(CombineRgn(d.get(), a.get(), b.get(), 6), RGN_ERROR);
    EXPECT_EQ(CombineRgn(d.get(), a.get(), nullptr, RGN_AND), RGN_ERROR);
    EXPECT_EQ(CombineRgn(d.get(), nullptr, b.get(), RGN_OR), RGN_ERROR);
    EXPECT_EQ(CombineRgn(nullptr, a.get(), b.get(), RGN_OR), RGN_ERROR);
    // Checked after all the refusals, so none of them may have changed the destination, whether
    // the mode or a source was at fault.
    EXPECT_TRUE(EqualRgn(d.get(), before.get()));
}

TEST(RegionAlgebraTest, EmptyRegionsAreEqualAndBoxedAtZero) {
    Region fresh(CreateRectRgn(0, 0, 0, 0));
    Region disjoint_and(CreateRectRgn(0, 0, 0, 0));
    Region a = union_of({{10, 10, 20, 20}});
    Region b = union_of({{30, 30, 40, 40}});
    // The shapes do not meet, so an operation on two filled regions ends in an empty one.
    EXPECT_EQ(CombineRgn(disjoint_and.get(), a.get(), b.get(), RGN_AND), NULLREGION);
    Region moved(CreateRectRgn(7, 7, 7, 7));
    // Moving an empty region must not give it a position: the box is expected at 0,0,0,0, not at
    // 20,3.
    EXPECT_EQ(OffsetRgn(moved.get(), 13, -4), NULLREGION);
    // Left and right are swapped but the height is 0, so putting the edges in order still leaves
    // no pixel.
    Region swapped_empty(CreateRectRgn(9, 9, 3, 9));

    for (HRGN r : {fresh.get(), disjoint_and.get(), moved.get(), swapped_empty.get()}) {
        RECT box{-1, -1, -1, -1};
        EXPECT_EQ(GetRgnBox(r, &box), NULLREGION);
        EXPECT_TRUE(same(box, RECT{0, 0, 0, 0})) << box;
        EXPECT_TRUE(EqualRgn(r, fresh.get()));
        EXPECT_FALSE(EqualRgn(r, a.get()));
    }
}

TEST(RegionAlgebraTest, EqualityIsAboutPixels) {
    Region halves = union_of({{0, 0, 5, 10}, {5, 0, 10, 10}});
    Region whole = union_of({{0, 0, 10, 10}});
    Region other = union_of({{0, 0, 10, 11}});
    // One region was joined from two halves and the other made whole; equal pixels are what
    // counts, not the history of the pieces.
    EXPECT_TRUE(EqualRgn(halves.get(), whole.get()));
    EXPECT_FALSE(EqualRgn(whole.get(), other.get()));
    // Null is unequal to any region, without an error value.
    EXPECT_FALSE(EqualRgn(whole.get(), nullptr));
}

TEST(RegionAlgebraTest, OffsetMovesEveryPixel) {
    Region r = union_of({{0, 0, 5, 5}, {10, 2, 12, 9}});
    Grid before = grid_of(r.get());
    // The return value is the kind after the move, and two separate rectangles remain complex.
    EXPECT_EQ(OffsetRgn(r.get(), 3, -2), COMPLEXREGION);
    Grid after = grid_of(r.get());
    Grid expect;
    // Moves the model by hand. The shapes start at 0 and move up by 2, so y - 2 stays inside the
    // window, which begins at -8.
    for (int y = Grid::kLo; y < Grid::kHi; ++y)
        for (int x = Grid::kLo; x < Grid::kHi; ++x)
            if (before.at(x, y)) expect.at(x + 3, y - 2) = 1;
    EXPECT_TRUE(after == expect);
    RECT box;
    EXPECT_EQ(GetRgnBox(r.get(), &box), COMPLEXREGION);
    // The old bounds 0,0,12,9 moved by 3 and -2.
    EXPECT_TRUE(same(box, RECT{3, -2, 15, 7})) << box;
}

TEST(RegionAlgebraTest, OffsetOutOfTheInt32RangeIsRefused) {
    Region r(CreateRectRgn(INT_MAX - 10, 0, INT_MAX - 5, 5));
    Region before(CreateRectRgn(INT_MAX - 10, 0, INT_MAX - 5, 5));
    // The right edge would become INT_MAX - 5 + 6, one more than an int32 can hold. A move by 5
    // ends exactly at INT_MAX and is accepted below.
    EXPECT_EQ(OffsetRgn(r.get(), 6, 0), RGN_ERROR);
    // Horizontally nothing moves; here the bottom edge, 5 + INT_MAX, is the one that overflows.
    EXPECT_EQ(OffsetRgn(r.get(), 0, INT_MAX), RGN_ERROR);
    // A refused move must be all or nothing, leaving both edges as they were.
    EXPECT_TRUE(EqualRgn(r.get(), before.get()));
    EXPECT_EQ(OffsetRgn(r.get(), 5, 0), SIMPLEREGION);
    RECT box;
    GetRgnBox(r.get(), &box);
    EXPECT_TRUE(same(box, RECT{INT_MAX - 5, 0, INT_MAX, 5})) << box;
    EXPECT_EQ(OffsetRgn(nullptr, 1, 1), RGN_ERROR);
}

TEST(RegionAlgebraTest, RectanglesAreNormalised) {
    // Both pairs of edges are swapped. They are put in order, not treated as an empty rectangle.
    Region swapped(CreateRectRgn(10, 8, 2, 3));
    RECT box;
    EXPECT_EQ(GetRgnBox(swapped.get(), &box), SIMPLEREGION);
    EXPECT_TRUE(same(box, RECT{2, 3, 10, 8})) << box;

    const RECT r{4, 4, 1, 1};
    Region indirect(CreateRectRgnIndirect(&r));
    EXPECT_EQ(GetRgnBox(indirect.get(), &box), SIMPLEREGION);
    EXPECT_TRUE(same(box, RECT{1, 1, 4, 4})) << box;
    EXPECT_EQ(CreateRectRgnIndirect(nullptr), nullptr);

    // SetRectRgn replaces the content of an existing region and orders the edges in the same way
    // as creation does.
    EXPECT_TRUE(SetRectRgn(swapped.get(), 5, 9, 1, 2));
    EXPECT_EQ(GetRgnBox(swapped.get(), &box), SIMPLEREGION);
    EXPECT_TRUE(same(box, RECT{1, 2, 5, 9})) << box;
    // Left equals right: the call succeeds and the region becomes empty.
    EXPECT_TRUE(SetRectRgn(swapped.get(), 5, 5, 5, 9));
    EXPECT_EQ(GetRgnBox(swapped.get(), &box), NULLREGION);
    EXPECT_FALSE(SetRectRgn(nullptr, 0, 0, 1, 1));
    EXPECT_EQ(GetRgnBox(nullptr, &box), RGN_ERROR);
    EXPECT_EQ(GetRgnBox(swapped.get(), nullptr), RGN_ERROR);
}

TEST(RegionAlgebraTest, PointAndRectangleTestsRespectExclusiveEdges) {
    // A frame: the outer square without the inner one.
    Region frame = union_of({{0, 0, 10, 10}});
    Region hole = union_of({{3, 3, 7, 7}});
    // Leaves a ring 3 pixels wide, so the bounding box alone cannot answer the questions below.
    CombineRgn(frame.get(), frame.get(), hole.get(), RGN_DIFF);

    EXPECT_TRUE(PtInRegion(frame.get(), 0, 0));
    EXPECT_TRUE(PtInRegion(frame.get(), 2, 5));
    // 7 is the hole's exclusive edge, so (7, 7) already belongs to the ring, while (3, 3) is the
    // hole's first pixel.
    EXPECT_TRUE(PtInRegion(frame.get(), 7, 7));
    EXPECT_FALSE(PtInRegion(frame.get(), 3, 3));
    // 10 is the exclusive edge of the outer square, tested in x here and in y on the next line.
    EXPECT_FALSE(PtInRegion(frame.get(), 10, 5));
    EXPECT_FALSE(PtInRegion(frame.get(), 5, 10));
    EXPECT_FALSE(PtInRegion(nullptr, 0, 0));

    struct Case {
        RECT r;
        BOOL in;
    };
    const Case cases[] = {
        {{3, 3, 7, 7}, FALSE},    // the hole
        {{4, 4, 5, 5}, FALSE},    // inside the hole
        {{10, 0, 12, 10}, FALSE}, // touches the right edge only
        {{6, 6, 8, 8}, TRUE},     // reaches into the frame
        {{7, 3, 3, 7}, FALSE},    // the hole, edges swapped
        {{-5, -5, 20, 20}, TRUE},
        {{1, 1, 1, 9}, FALSE},    // empty
    };
    // A rectangle counts as inside if it shares at least one pixel with the region; it need not be
    // covered. One that lies in the hole or merely touches an edge shares none.
    for (const Case& c : cases) EXPECT_EQ(RectInRegion(frame.get(), &c.r), c.in) << c.r;
}

TEST(RegionAlgebraTest, RegionObjectsAreCountedAndAllocationFailureGivesNull) {
    KernelCounters before{}, during{}, after{};
    KernelGetCounters(&before);
    // A raw handle, because the deletion itself is under test and an owning pointer would delete
    // the region a second time.
    HRGN r = CreateRectRgn(0, 0, 3, 3);
    ASSERT_NE(r, nullptr);
    KernelGetCounters(&during);
    EXPECT_EQ(during.Regions, before.Regions + 1);
    EXPECT_TRUE(DeleteObject(r));
    EXPECT_FALSE(DeleteObject(nullptr));

    KernelFailAllocation(1);
    EXPECT_EQ(CreateRectRgn(0, 0, 3, 3), nullptr);
    // Armed again, so that the tracked creation meets a failure of its own.
    KernelFailAllocation(1);
    EXPECT_EQ(CreateRectRegionTracked(0, 0, 3, 3, __LINE__, "test"), nullptr);
    KernelGetCounters(&after);
    // Neither failed creation may leave a counted region or an entry in the tracker.
    EXPECT_EQ(after.Regions, before.Regions);
    EXPECT_EQ(after.TrackedObjects, before.TrackedObjects);
}

// ---------------------------------------------------------------------------------------
// Tracked objects
// ---------------------------------------------------------------------------------------

KernelCounters counters() {
    // Returns a snapshot by value, so a reading taken earlier does not change with later calls.
    KernelCounters c{};
    KernelGetCounters(&c);
    return c;
}

TEST(TrackedRegionTest, TrackUntrackAndDelete) {
    // Everything below is compared with this reading and not with zero, so objects left by other
    // tests do not matter.
    const KernelCounters start = counters();
    HRGN r = CreateRectRegionTracked(0, 0, 4, 4, __LINE__, "test");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(counters().Regions, start.Regions + 1);
    EXPECT_EQ(counters().TrackedObjects, start.TrackedObjects + 1);

    // Untracking removes the record and keeps the region alive, which is why the same handle can
    // be tracked again below.
    EXPECT_EQ(UntrackObject(TRACKED_REGION, r, __LINE__, "test"), SUCCESS);
    EXPECT_EQ(counters().TrackedObjects, start.TrackedObjects);
    // The handle is valid but no longer recorded, so a second removal is an error.
    EXPECT_EQ(UntrackObject(TRACKED_REGION, r, __LINE__, "test"), ERR_INVALID_PARAMETER);

    // Recording twice records once.
    EXPECT_EQ(TrackObject(TRACKED_REGION, r, __LINE__, "test"), SUCCESS);
    // The second call succeeds as well, but the count below rises by one and not by two.
    EXPECT_EQ(TrackObject(TRACKED_REGION, r, __LINE__, "test"), SUCCESS);
    EXPECT_EQ(counters().TrackedObjects, start.TrackedObjects + 1);

    // Deleting a recorded region drops it from the tracker.
    EXPECT_EQ(DeleteObjectTracked(r, __LINE__, "test"), SUCCESS);
    EXPECT_EQ(counters().TrackedObjects, start.TrackedObjects);
    EXPECT_EQ(counters().Regions, start.Regions);

    // An untracked region is deleted the same way.
    HRGN plain = CreateRectRgn(0, 0, 1, 1);
    // Deleting through the tracked call does not require that the region was recorded.
    EXPECT_EQ(DeleteObjectTracked(plain, __LINE__, "test"), SUCCESS);
    EXPECT_EQ(counters().Regions, start.Regions);
}

TEST(TrackedRegionTest, RefusesOtherKindsAndNullHandles) {
    Region r(CreateRectRgn(0, 0, 1, 1));
    const int other_kinds[] = {0, 1, 2, 4, -3};
    for (int kind : other_kinds) {
        // The handle is valid, so the refusal must come from the kind.
        EXPECT_EQ(TrackObject(kind, r.get(), __LINE__, "test"), ERR_INVALID_PARAMETER) << kind;
        EXPECT_EQ(UntrackObject(kind, r.get(), __LINE__, "test"), ERR_INVALID_PARAMETER) << kind;
    }
    EXPECT_EQ(TrackObject(TRACKED_REGION, nullptr, __LINE__, "test"), ERR_INVALID_PARAMETER);
    EXPECT_EQ(UntrackObject(TRACKED_REGION, nullptr, __LINE__, "test"), ERR_INVALID_PARAMETER);
    EXPECT_EQ(DeleteObjectTracked(nullptr, __LINE__, "test"), ERR_INVALID_PARAMETER);
    // Kind and handle are both fine here; the region was made by the plain call and is not
    // recorded.
    EXPECT_EQ(UntrackObject(TRACKED_REGION, r.get(), __LINE__, "test"), ERR_INVALID_PARAMETER);
}

// ---------------------------------------------------------------------------------------
// Regions attached to bitmaps
// ---------------------------------------------------------------------------------------

// A record with the size of a bitmap and nothing else: the region services need no pixels.
struct TestBitmap {
    // Zero-initialised, so the bitmap starts with a null Region, which stands for no region.
    BitmapHandle b{};
    TestBitmap(int width, int height) {
        // The services compare this size with their own and refuse a record that is one byte off,
        // so it has to be set before any call.
        b.StructSize = sizeof(BitmapHandle);
        b.Width = width;
        b.Height = height;
    }
    // Copying is ruled out because both copies would hold the same Region pointer and both
    // destructors would free it.
    TestBitmap(const TestBitmap&) = delete;
    TestBitmap& operator=(const TestBitmap&) = delete;
    // Releases whatever region the test left attached. It also has to cope with none, since some
    // tests detach the region themselves.
    ~TestBitmap() { FreeBitmapRegion(&b); }
};

Grid frame_grid(int width, int height) {
    // Every pixel of a bitmap of this size. It is the expected answer when no region is attached
    // and the mask used to clip expected results.
    Grid g;
    g.fill(RECT{0, 0, width, height});
    return g;
}

bool records_equal(const RegionData* a, const RegionData* b) {
    // Two missing records are equal, and a missing one differs from any record, even an empty one.
    if (!a || !b) return a == b;
    // The order matters: the sizes are compared before memcmp, so both arrays are known to be long
    // enough. Arrays of size 0 are skipped, because an empty record has null pointers there.
    return same(a->Bounds, b->Bounds) && a->RowIndexBytes == b->RowIndexBytes &&
           a->SegmentBytes == b->SegmentBytes &&
           (a->RowIndexBytes == 0 || std::memcmp(a->RowIndex, b->RowIndex, a->RowIndexBytes) == 0) &&
           (a->SegmentBytes == 0 || std::memcmp(a->Segments, b->Segments, a->SegmentBytes) == 0);
}

// Checks the attached region against the expected pixels.
void expect_region(const BitmapHandle& b, const Grid& expect, const char* what) {
    EXPECT_TRUE(BitmapHasRegion(&b)) << what;  // an empty result stays attached
    EXPECT_TRUE(grid_of(b) == expect) << what;
    // The expectations above do not stop the test, so the pointer is checked before it is
    // followed.
    if (b.Region) {
        EXPECT_TRUE(qimg::test::region_data_selfcheck(*b.Region)) << what;
        RECT bounds;
        EXPECT_EQ(GetBitmapRegionBounds(&b, 0, &bounds), SUCCESS);
        // For an empty result the model gives 0,0,0,0, the same bounds that an attached empty
        // region must report.
        EXPECT_TRUE(same(bounds, expect.bounds())) << what << " " << bounds;
    }
}

TEST(BitmapRegionTest, WithoutRegionTheWholeBitmapIsInside) {
    TestBitmap t(20, 15);
    EXPECT_FALSE(BitmapHasRegion(&t.b));
    RECT bounds;
    EXPECT_EQ(GetBitmapRegionBounds(&t.b, 0, &bounds), SUCCESS);
    // The bounds are those of the whole bitmap, so a caller need not treat a missing region
    // separately.
    EXPECT_TRUE(same(bounds, RECT{0, 0, 20, 15})) << bounds;
    EXPECT_TRUE(grid_of(t.b) == frame_grid(20, 15));
    int count = -1;
    EXPECT_EQ(GetRegionMaxSegments(&t.b, &count), SUCCESS);
    // A full row is one segment, which makes two values.
    EXPECT_EQ(count, 2);
    HRGN handle = CreateRectRgn(0, 0, 1, 1);
    // Preset to a real handle, so that the null expected after the refusal must have been written
    // by the call. `handle` keeps the region, which is still deleted at the end.
    HRGN out = handle;
    EXPECT_EQ(GetBitmapRegionHandle(&t.b, 0, &out), ERR_INVALID_PARAMETER);
    EXPECT_EQ(out, nullptr);
    DeleteObject(handle);
}

TEST(BitmapRegionTest, CombineModesClipToTheBitmap) {
    constexpr int kW = 30, kH = 20;
    // The second rectangle ends at column 40 in a bitmap 30 wide, so attaching it already needs
    // clipping.
    const std::initializer_list<RECT> start = {{2, 2, 12, 12}, {20, 0, 40, 5}};  // reaches out
    struct Case {
        const char* name;
        int mode;
        RECT rect;
    };
    const Case cases[] = {
        {"set", REGION_SET, {-5, -5, 8, 8}},
        {"and", REGION_AND, {5, 0, 25, 10}},
        {"and, disjoint", REGION_AND, {13, 8, 19, 20}},
        {"or", REGION_OR, {25, 10, 35, 25}},
        {"xor", REGION_XOR, {8, 3, 24, 9}},
        {"diff", REGION_DIFF, {4, 4, 22, 30}},
        {"diff, everything", REGION_DIFF, {-1, -1, 31, 21}},
        {"set, outside", REGION_SET, {30, 0, 40, 20}},
    };
    const Grid frame = frame_grid(kW, kH);
    Grid attached;
    for (const RECT& r : start) attached.fill(r);
    // The model is clipped first, because later modes work on the clipped region and not on the
    // shape that was handed in.
    attached = combine(attached, frame, RGN_AND);

    for (const Case& c : cases) {
        // A fresh bitmap for each case, so no case builds on the result of another.
        TestBitmap t(kW, kH);
        Region initial = union_of(start);
        ASSERT_EQ(SetBitmapRegionHandle(&t.b, 0, initial.get(), REGION_SET), SUCCESS);
        expect_region(t.b, attached, "initial");

        Grid shape;
        shape.fill(c.rect);
        // REGION_AND to REGION_DIFF are each one above the RGN mode of the same operation, hence
        // the - 1. REGION_SET replaces the region and has no such partner.
        const int grid_mode = c.mode == REGION_SET ? RGN_COPY : c.mode - 1;
        Grid expect = c.mode == REGION_SET ? shape : combine(attached, shape, grid_mode);
        // Clipping comes after the combination, since OR and XOR can bring in pixels outside:
        // 25,10,35,25 is cut to 25,10,30,20.
        expect = combine(expect, frame, RGN_AND);
        EXPECT_EQ(SetBitmapRegionRect(&t.b, 0, &c.rect, c.mode), SUCCESS) << c.name;
        expect_region(t.b, expect, c.name);
    }
}

TEST(BitmapRegionTest, WithoutRegionTheOperandIsEmpty) {
    const RECT r{3, 4, 9, 7};
    Grid shape;
    shape.fill(r);
    const Grid nothing;
    struct Case {
        int mode;
        // Refers to the grids above, which outlive the table.
        const Grid& expect;
    };
    // Nothing combined with the shape gives nothing for AND and DIFF, and the shape for the other
    // modes. A missing region is thus an empty operand here, although the queries treat it as the
    // whole bitmap.
    const Case cases[] = {{REGION_SET, shape},
                          {REGION_AND, nothing},
                          {REGION_OR, shape},
                          {REGION_XOR, shape},
                          {REGION_DIFF, nothing}};
    for (const Case& c : cases) {
        TestBitmap t(16, 16);
        EXPECT_EQ(SetBitmapRegionRect(&t.b, 0, &r, c.mode), SUCCESS) << c.mode;
        expect_region(t.b, c.expect, "no region before");
    }
}

// An empty combination stays attached and holds no pixel, which differs from no region at
// all (every pixel): the queries say so, and detaching gives every pixel back.
TEST(BitmapRegionTest, AnEmptyResultStaysAttachedAndHoldsNoPixel) {
    TestBitmap t(16, 16);
    const RECT left{0, 0, 4, 4}, right{10, 10, 14, 14};
    ASSERT_EQ(SetBitmapRegionRect(&t.b, 0, &left, REGION_SET), SUCCESS);
    // The squares do not meet, so the AND removes every pixel while the call itself succeeds.
    ASSERT_EQ(SetBitmapRegionRect(&t.b, 0, &right, REGION_AND), SUCCESS);
    EXPECT_TRUE(BitmapHasRegion(&t.b));
    EXPECT_FALSE(IsPointInBitmapRegion(&t.b, 1, 1));
    EXPECT_FALSE(IsPointInBitmapRegion(&t.b, 11, 11));
    // Preset to other values, so the zero bounds must come from the call.
    RECT bounds{1, 1, 1, 1};
    EXPECT_EQ(GetBitmapRegionBounds(&t.b, 0, &bounds), SUCCESS);
    EXPECT_TRUE(same(bounds, RECT{0, 0, 0, 0})) << bounds;
    int most = 0;
    EXPECT_EQ(GetRegionMaxSegments(&t.b, &most), SUCCESS);
    // Even without a single segment the answer is 2, the same as for a bitmap without a region.
    EXPECT_EQ(most, 2);
    HRGN copy = nullptr;
    ASSERT_EQ(GetBitmapRegionHandle(&t.b, 0, &copy), SUCCESS);
    RECT box{};
    EXPECT_EQ(GetRgnBox(copy, &box), NULLREGION);
    // The handle was handed out as a tracked object. The tracked deletion drops the record and the
    // region together, so no separate UntrackObject is needed.
    EXPECT_EQ(DeleteObjectTracked(copy, __LINE__, nullptr), SUCCESS);
    ASSERT_EQ(FreeBitmapRegion(&t.b), SUCCESS);
    EXPECT_FALSE(BitmapHasRegion(&t.b));
    // The same pixel was outside while the empty region was attached.
    EXPECT_TRUE(IsPointInBitmapRegion(&t.b, 11, 11));
}

TEST(BitmapRegionTest, RandomRegionsAgreeWithRegionAlgebra) {
    constexpr int kW = 33, kH = 27;
    std::mt19937 rng(7);
    // Shared by all cases: it clips the expected region to the bitmap, as the attached one is
    // clipped.
    Region frame(CreateRectRgn(0, 0, kW, kH));
    for (int i = 0; i < 150; ++i) {
        Grid ga, gb;
        Region a = random_region(rng, &ga);
        Region b = random_region(rng, &gb);
        // Relies on the five modes being consecutive values from REGION_SET to REGION_DIFF.
        for (int mode = REGION_SET; mode <= REGION_DIFF; ++mode) {
            TestBitmap t(kW, kH);
            ASSERT_EQ(SetBitmapRegionHandle(&t.b, 0, a.get(), REGION_SET), SUCCESS);
            ASSERT_EQ(SetBitmapRegionHandle(&t.b, 0, b.get(), mode), SUCCESS);

            // The same result through region objects.
            Region expect(CreateRectRgn(0, 0, 0, 0));
            // The first region is clipped before the combination, just as attaching it to the
            // bitmap does.
            CombineRgn(expect.get(), a.get(), frame.get(), RGN_AND);
            if (mode == REGION_SET) {
                // REGION_SET discards the clipped first region and starts from the second alone.
                CombineRgn(expect.get(), b.get(), nullptr, RGN_COPY);
            } else {
                CombineRgn(expect.get(), expect.get(), b.get(), mode - 1);
            }
            // The second operand may reach past the bitmap, so the result is clipped once more.
            CombineRgn(expect.get(), expect.get(), frame.get(), RGN_AND);
            expect_region(t.b, grid_of(expect.get()), "random");

            HRGN back = nullptr;
            {
                ASSERT_EQ(GetBitmapRegionHandle(&t.b, 0, &back), SUCCESS);
                // Compares through EqualRgn as well, so the way from the record back to a region
                // object is covered, not only the pixel queries.
                EXPECT_TRUE(EqualRgn(back, expect.get())) << "case " << i << " mode " << mode;
                UntrackObject(TRACKED_REGION, back, __LINE__, "test");
                // The copy belongs to the test and would otherwise add up over 150 cases with five
                // modes each.
                DeleteObjectTracked(back, __LINE__, "test");
            }
        }
    }
}

TEST(BitmapRegionTest, HandlesGivenAndTakenBelongToTheCaller) {
    TestBitmap t(40, 40);
    Region given = union_of({{1, 1, 9, 9}, {12, 3, 20, 30}});
    Region copy = union_of({{1, 1, 9, 9}, {12, 3, 20, 30}});
    // Read after both regions exist, so the differences below come from the bitmap calls alone.
    const KernelCounters start = counters();
    ASSERT_EQ(SetBitmapRegionHandle(&t.b, 0, given.get(), REGION_SET), SUCCESS);
    // The region passed in is neither changed nor taken over; its owner still deletes it.
    EXPECT_TRUE(EqualRgn(given.get(), copy.get()));
    // No region object may remain from the call: the bitmap keeps a record, not a handle.
    EXPECT_EQ(counters().Regions, start.Regions);
    EXPECT_EQ(counters().TrackedObjects, start.TrackedObjects);

    HRGN taken = nullptr;
    ASSERT_EQ(GetBitmapRegionHandle(&t.b, 0, &taken), SUCCESS);
    EXPECT_TRUE(EqualRgn(taken, given.get()));
    // The caller receives one new region object, and it is already entered in the tracker.
    EXPECT_EQ(counters().Regions, start.Regions + 1);
    EXPECT_EQ(counters().TrackedObjects, start.TrackedObjects + 1);
    EXPECT_EQ(UntrackObject(TRACKED_REGION, taken, __LINE__, "test"), SUCCESS);
    EXPECT_EQ(DeleteObjectTracked(taken, __LINE__, "test"), SUCCESS);
    // The handle was a copy, so deleting it does not detach the bitmap's region.
    EXPECT_TRUE(BitmapHasRegion(&t.b));

    EXPECT_EQ(FreeBitmapRegion(&t.b), SUCCESS);
    EXPECT_FALSE(BitmapHasRegion(&t.b));
    EXPECT_EQ(t.b.Region, nullptr);
}

TEST(BitmapRegionTest, MaxSegmentsCountsTheMostFragmentedRow) {
    TestBitmap t(40, 10);
    // Row 4 crosses the first three rectangles, 0 to 5, 10 to 12 and 20 to 22. Rows 5 and 9 have
    // two segments each and the other rows one, so neither the first nor the last row gives the
    // maximum.
    Region r = union_of({{0, 0, 5, 10}, {10, 4, 12, 5}, {20, 4, 22, 6}, {30, 9, 31, 10}});
    ASSERT_EQ(SetBitmapRegionHandle(&t.b, 0, r.get(), REGION_SET), SUCCESS);
    int count = 0;
    EXPECT_EQ(GetRegionMaxSegments(&t.b, &count), SUCCESS);
    EXPECT_EQ(count, 6);  // row 4: three segments
}

TEST(BitmapRegionTest, BadArguments) {
    TestBitmap t(10, 10);
    Region r(CreateRectRgn(0, 0, 5, 5));
    const RECT rect{0, 0, 5, 5};
    RECT out;
    HRGN handle = nullptr;
    int count = 0;

    // Plain copies of the record, made while no region is attached, so they share no region
    // pointer with t.
    BitmapHandle small = t.b, large = t.b;
    // One byte too small and one too large: the size has to match exactly, not merely suffice.
    small.StructSize = sizeof(BitmapHandle) - 1;
    large.StructSize = sizeof(BitmapHandle) + 1;
    for (BitmapHandle* b : {&small, &large}) {
        EXPECT_EQ(GetBitmapRegionHandle(b, 0, &handle), ERR_WRONG_STRUCT_SIZE);
        EXPECT_EQ(FreeBitmapRegion(b), ERR_WRONG_STRUCT_SIZE);
        EXPECT_EQ(SetBitmapRegionHandle(b, 0, r.get(), REGION_SET), ERR_WRONG_STRUCT_SIZE);
        EXPECT_EQ(SetBitmapRegionRect(b, 0, &rect, REGION_SET), ERR_WRONG_STRUCT_SIZE);
        EXPECT_EQ(GetBitmapRegionBounds(b, 0, &out), ERR_WRONG_STRUCT_SIZE);
        EXPECT_EQ(GetRegionMaxSegments(b, &count), ERR_WRONG_STRUCT_SIZE);
        // The two yes/no queries have no way to return an error code, so they answer 0 for a bad
        // record and for null.
        EXPECT_EQ(BitmapHasRegion(b), 0);
        EXPECT_EQ(IsPointInBitmapRegion(b, 1, 1), 0);
    }

    EXPECT_EQ(GetBitmapRegionHandle(nullptr, 0, &handle), ERR_POINTER_NULL);
    EXPECT_EQ(FreeBitmapRegion(nullptr), ERR_POINTER_NULL);
    EXPECT_EQ(SetBitmapRegionHandle(nullptr, 0, r.get(), REGION_SET), ERR_POINTER_NULL);
    EXPECT_EQ(SetBitmapRegionRect(nullptr, 0, &rect, REGION_SET), ERR_POINTER_NULL);
    EXPECT_EQ(GetBitmapRegionBounds(nullptr, 0, &out), ERR_POINTER_NULL);
    EXPECT_EQ(GetRegionMaxSegments(nullptr, &count), ERR_POINTER_NULL);
    EXPECT_EQ(BitmapHasRegion(nullptr), 0);
    EXPECT_EQ(IsPointInBitmapRegion(nullptr, 1, 1), 0);

    EXPECT_EQ(SetBitmapRegionHandle(&t.b, 0, nullptr, REGION_SET), ERR_POINTER_NULL);
    EXPECT_EQ(SetBitmapRegionRect(&t.b, 0, nullptr, REGION_SET), ERR_POINTER_NULL);
    EXPECT_EQ(GetBitmapRegionBounds(&t.b, 0, nullptr), ERR_POINTER_NULL);
    EXPECT_EQ(GetRegionMaxSegments(&t.b, nullptr), ERR_POINTER_NULL);
    EXPECT_EQ(GetBitmapRegionHandle(&t.b, 0, nullptr), ERR_POINTER_NULL);

    // The values on both sides of the valid modes 1 to 5, and a negative one.
    for (int mode : {0, 6, -1}) {
        EXPECT_EQ(SetBitmapRegionHandle(&t.b, 0, r.get(), mode), ERR_INVALID_PARAMETER);
        EXPECT_EQ(SetBitmapRegionRect(&t.b, 0, &rect, mode), ERR_INVALID_PARAMETER);
    }
    // The handle and the rectangle were valid in the calls above, so this shows that a refused
    // mode does not attach them anyway.
    EXPECT_FALSE(BitmapHasRegion(&t.b));

    // Coordinates other than as stored are not offered.
    ASSERT_EQ(SetBitmapRegionRect(&t.b, 0, &rect, REGION_SET), SUCCESS);
    EXPECT_EQ(SetBitmapRegionHandle(&t.b, 1, r.get(), REGION_SET), ERR_INVALID_PARAMETER);
    EXPECT_EQ(SetBitmapRegionRect(&t.b, 2, &rect, REGION_OR), ERR_INVALID_PARAMETER);
    // A region is attached by now, so these refusals are due to the second argument and not to a
    // missing region.
    EXPECT_EQ(GetBitmapRegionBounds(&t.b, 1, &out), ERR_INVALID_PARAMETER);
    EXPECT_EQ(GetBitmapRegionHandle(&t.b, 1, &handle), ERR_INVALID_PARAMETER);
    EXPECT_EQ(handle, nullptr);
}

// Fails the k-th allocation for k = 1, 2, ... until the call succeeds: every failure must
// answer ERR_NO_MEMORY, leak nothing and leave the attached region as it was; the final
// success must give the same region as a run without failures.
template <class Call>
void sweep_allocation_failures(const char* what, const std::initializer_list<RECT>& start,
                               Call call) {
    // Attaches the same starting region to a new bitmap. An assertion that fails in here leaves
    // the lambda only, not the whole sweep.
    auto prepare = [&](TestBitmap& t) {
        Region initial = union_of(start);
        ASSERT_EQ(SetBitmapRegionHandle(&t.b, 0, initial.get(), REGION_SET), SUCCESS);
    };
    // Holds the result of one run without failures, against which the first successful run of the
    // sweep is compared.
    TestBitmap reference(48, 48);
    prepare(reference);
    ASSERT_EQ(call(reference.b), SUCCESS) << what;

    for (int k = 1;; ++k) {
        // Stops the loop if the call keeps failing for a reason other than the armed allocation.
        ASSERT_LT(k, 10000) << what << ": never succeeded";
        TestBitmap t(48, 48);
        prepare(t);
        // A deep copy is needed, because the call may replace or free the attached record. It is
        // made before the counters are read, so its blocks are part of both readings.
        RegionData* before = qimg::CopyRegionData(t.b.Region);
        const KernelCounters start_counters = counters();
        // Armed after all preparations, so that k counts the allocations of the call itself.
        KernelFailAllocation(k);
        int rc = call(t.b);
        // Disarmed before anything else runs, so the later allocations of the test succeed.
        KernelFailAllocation(0);
        const KernelCounters end_counters = counters();
        // Success means that k lies beyond the last allocation the call makes, so every one of
        // them has been failed once and the sweep is complete.
        if (rc == SUCCESS) {
            EXPECT_TRUE(records_equal(t.b.Region, reference.b.Region)) << what << ", k " << k;
            qimg::DeleteRegionData(before);
            break;
        }
        EXPECT_EQ(rc, ERR_NO_MEMORY) << what << ", k " << k;
        // The old region must survive byte for byte, so a new record may be attached only when
        // nothing can fail any more.
        EXPECT_TRUE(records_equal(t.b.Region, before)) << what << ", k " << k;
        // Shared blocks, work blocks and regions are compared separately, so a leak of one kind
        // cannot be hidden by a loss in another.
        EXPECT_EQ(end_counters.SharedBlocks, start_counters.SharedBlocks) << what << ", k " << k;
        EXPECT_EQ(end_counters.WorkBlocks, start_counters.WorkBlocks) << what << ", k " << k;
        EXPECT_EQ(end_counters.Regions, start_counters.Regions) << what << ", k " << k;
        // Freed on this path as well as before the break, because the copy is a raw pointer
        // without an owner.
        qimg::DeleteRegionData(before);
    }
}

TEST(BitmapRegionTest, AllocationFailureLeavesTheRegionUnchanged) {
    const std::initializer_list<RECT> start = {{0, 0, 10, 30}, {5, 5, 40, 8}, {20, 20, 30, 48}};
    // Overlaps the starting rectangles in part and leaves some of them uncovered, so the five
    // modes lead to different results.
    Region shape = union_of({{3, 2, 25, 25}, {35, 0, 47, 47}});
    for (int mode = REGION_SET; mode <= REGION_DIFF; ++mode) {
        sweep_allocation_failures("SetBitmapRegionHandle", start, [&](BitmapHandle& b) {
            return SetBitmapRegionHandle(&b, 0, shape.get(), mode);
        });
        const RECT rect{4, 4, 44, 12};
        sweep_allocation_failures("SetBitmapRegionRect", start, [&](BitmapHandle& b) {
            return SetBitmapRegionRect(&b, 0, &rect, mode);
        });
    }
    // Made before the sweep: the failing allocation must hit the call, not the oracle.
    const Region expect = union_of(start);
    sweep_allocation_failures("GetBitmapRegionHandle", start, [&](BitmapHandle& b) {
        HRGN out = nullptr;
        int rc = GetBitmapRegionHandle(&b, 0, &out);
        if (rc == SUCCESS) {
            // Reached on the run that sets the reference and on the last run of the sweep, both of
            // which succeed.
            EXPECT_TRUE(EqualRgn(out, expect.get()));
            UntrackObject(TRACKED_REGION, out, __LINE__, "test");
            // The lambda has to release the handle itself, since the sweep sees just the return
            // code.
            DeleteObjectTracked(out, __LINE__, "test");
        } else {
            // After a failure the caller must not be left with a handle to delete.
            EXPECT_EQ(out, nullptr);
        }
        return rc;
    });
}

}  // namespace
