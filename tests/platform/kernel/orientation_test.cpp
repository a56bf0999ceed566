// SPDX-License-Identifier: Apache-2.0
// Turning stored rows: grid maps, packed 1-bit transforms, the kernel's quarter turn and
// perspective re-orientation, with regions, resolutions and failure paths.
#include <gtest/gtest.h>

#include "platform/kernel/bit_transform.hpp"
#include "platform/kernel/grid_map.hpp"
#include "platform/kernel/orientation.hpp"
#include "platform/region/region.hpp"
#include "platform/region/region_rects.hpp"
#include "support/binary_fixtures.hpp"
#include "support/printers.hpp"
#include "support/sweep.hpp"

namespace qimg::test {
namespace {

// Checks that stored pixels can be mirrored, turned and given another perspective without loss,
// and that refused or interrupted turns leave the bitmap alone. GridMap::apply, which maps one
// point, is the yardstick: it is first held against inverse, composition and rectangles, then
// packed bits and regions are compared with it pixel by pixel. The main turning tests fill a
// bitmap with values made from the coordinates, attach a region, turn it, and undo the turn to
// reach the starting state again. Argument order differs on the way: grid maps take (row, column),
// bitmap access takes (x, y).
std::vector<GridMap> all_maps(int rows, int cols) {
    std::vector<GridMap> maps;
    // The counter's three bits switch three independent flags, so 0 to 7 covers every combination:
    // 0 is the identity, and 5 (binary 101) sets the first and the third.
    for (int bits = 0; bits < 8; ++bits) maps.push_back(GridMap{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, rows, cols});
    return maps;
}

TEST(GridMap, InverseAndCompositionAgreeWithPointwiseMaps) {
    for (const GridMap& m : all_maps(3, 5)) {
        const GridMap inv = m.inverse();
        // The second map must be built for the size the first one produces, since a transposing
        // map turns 3 x 5 into 5 x 3. All 64 pairs are tried.
        for (const GridMap& n : all_maps(m.dstRows(), m.dstCols())) {
            const GridMap both = m.then(n);
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 5; ++c) {
                    GridPoint p = m.apply(r, c);
                    ASSERT_EQ(inv.apply(p.r, p.c), (GridPoint{r, c}));
                    GridPoint q = n.apply(p.r, p.c);
                    ASSERT_EQ(both.apply(r, c), q);
                }
        }
        const RECT mapped = m.apply_rect(RECT{1, 0, 4, 2});  // columns 1-3, rows 0-1
        int inside = 0;
        for (int r = 0; r < 2; ++r)
            for (int c = 1; c < 4; ++c) {
                GridPoint p = m.apply(r, c);
                inside += p.c >= mapped.left && p.c < mapped.right && p.r >= mapped.top && p.r < mapped.bottom;
            }
        // The 6 source cells land on 6 different cells, as the inverse check above shows. If all
        // lie inside a rectangle whose area is also 6, the rectangle is exactly their image, with
        // no cell missing and none to spare.
        EXPECT_EQ(inside, 6);
        EXPECT_EQ((mapped.right - mapped.left) * (mapped.bottom - mapped.top), 6);
    }
}

TEST(BitTransform, EveryMapMatchesThePixelwiseMap) {
    Rng rng(7);
    // Sizes inside one block of 64 x 64 bits, whole blocks, and blocks cut at any bit.
    for (auto [rows, cols] : {std::pair{1, 1}, {3, 9}, {8, 8}, {17, 31}, {33, 7}, {9, 65}, {64, 64}, {128, 64},
                              {70, 131}, {193, 67}}) {
        // Source rows carry three spare bytes of random data and destination rows one, so a
        // transform that confuses the stride with the packed row length reads or writes the wrong
        // bytes.
        const int sStride = (cols + 7) / 8 + 3;
        std::vector<uint8_t> src(static_cast<size_t>(rows * sStride));
        for (auto& v : src) v = static_cast<uint8_t>(rng.next());
        for (const GridMap& m : all_maps(rows, cols)) {
            SCOPED_TRACE(testing::Message() << rows << "x" << cols << " t" << m.transpose << " r" << m.flipRows << " c" << m.flipCols);
            const int dStride = (m.dstCols() + 7) / 8 + 1;
            // The filler is not zero, so tail bits found clear later were really written, and the
            // last byte of each row shows whether a write ran past the packed width.
            std::vector<uint8_t> dst(static_cast<size_t>(m.dstRows() * dStride), 0xA5);
            transform_bits(src.data(), sStride, m, dst.data(), dStride);
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols; ++c) {
                    GridPoint p = m.apply(r, c);
                    ASSERT_EQ(RowBitIsSet(dst.data() + p.r * dStride, p.c), RowBitIsSet(src.data() + r * sStride, c))
                        << r << "," << c;
                }
            for (int r = 0; r < m.dstRows(); ++r) {
                // Runs from the first unused bit to the end of its byte: 9 columns check bits 9 to
                // 15, and 64 columns check nothing.
                for (int c = m.dstCols(); c < (m.dstCols() + 7) / 8 * 8; ++c)
                    ASSERT_EQ(RowBitIsSet(dst.data() + r * dStride, c), 0) << "tail bits are cleared";
                ASSERT_EQ(dst[static_cast<size_t>(r * dStride + dStride - 1)], 0xA5) << "bytes past the row stay";
            }
        }
    }
}

// A bitmap of any depth whose pixel (x, y) holds a value made from x and y.
void fill_coordinates(TestBitmap& b) {
    // Shifting a 64-bit one by 64 is undefined, so the full mask is chosen separately. At 1 bit
    // the fill becomes a checkerboard with a 1 at (0, 0), because 131 and 7 are both odd.
    const uint64_t mask = b->BitsPerPixel >= 64 ? ~0ull : (1ull << b->BitsPerPixel) - 1;
    for (int y = 0; y < b->Height; ++y)
        for (int x = 0; x < b->Width; ++x) b.set(x, y, (static_cast<uint64_t>(x) * 131 + y * 7 + 1) & mask);
}

TEST(RotateBitmapQuarter, TurnsStoredRowsAndDirectionOneUndoesZero) {
    struct Case { int bits, order, kind; };
    const Case cases[] = {{1, ORDER_BGR, KERNEL_MEMORY_CONVENTIONAL}, {1, ORDER_BGR, KERNEL_MEMORY_ROWS_ONLY},
                          {8, ORDER_GRAY, KERNEL_MEMORY_CONVENTIONAL}, {12, ORDER_GRAY, KERNEL_MEMORY_ROWS_ONLY},
                          {24, ORDER_BGR, KERNEL_MEMORY_CONVENTIONAL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, kind " << c.kind);
        TestBitmap b({13, 5, c.bits, c.order, c.kind});
        fill_coordinates(b);
        b->XResolution = 200;
        b->YResolution = 300;
        attach_rects(b.get(), {{2, 1, 5, 3}});
        // The turn works on b itself, so a second bitmap with the same fill supplies the source
        // pixels for the comparison.
        TestBitmap before({13, 5, c.bits, c.order, c.kind});
        fill_coordinates(before);
        const std::vector<uint64_t> values = b.values();
        RGBQUAD* palette = b->Palette;

        ASSERT_EQ(RotateBitmapQuarter(b.get(), 0, 0, 100), SUCCESS);
        EXPECT_EQ(b->Width, 5);
        EXPECT_EQ(b->Height, 13);
        EXPECT_EQ(b->XResolution, 300);
        EXPECT_EQ(b->YResolution, 200);
        // The palette must be the same allocation, not an equal copy, so the saved pointer stays
        // valid across the turn.
        EXPECT_EQ(b->Palette, palette);
        EXPECT_EQ(b->Data != nullptr, c.kind == KERNEL_MEMORY_CONVENTIONAL);
        // Direction 0 sends (x, y) to (y, 12 - x): the left column becomes the bottom row, and
        // pixel (2, 1) is found at (1, 10).
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 13; ++x) ASSERT_EQ(b.at(y, 13 - 1 - x), before.at(x, y)) << "(" << y << ", " << x << ")";
        // The same rule applied to edges: top and bottom 1 and 3 become left and right, while
        // columns 2 to 5 become rows 13 - 5 = 8 to 13 - 2 = 11.
        EXPECT_EQ(region_bounds(b.get()), (RECT{1, 8, 3, 11})) << "the region turns with the pixels";

        ASSERT_EQ(RotateBitmapQuarter(b.get(), 1, 0, 100), SUCCESS);
        EXPECT_EQ(b.values(), values);
        EXPECT_EQ(b->Width, 13);
        EXPECT_EQ(b->XResolution, 200);
        EXPECT_EQ(region_bounds(b.get()), (RECT{2, 1, 5, 3}));
    }
}

TEST(RotateBitmapQuarter, MirroredPerspectivesTurnTheStoredRowsTheOtherWay) {
    for (int vp = 1; vp <= 8; ++vp) {
        TestBitmap b({3, 2, 8, ORDER_GRAY});
        fill_coordinates(b);
        // The fill gives the six pixels the values 1, 132, 7, 8, 139 and 14, so finding the
        // corner's 1 at the expected place cannot be a coincidence.
        const uint64_t corner = b.at(0, 0);  // stored (0, 0)
        b->ViewPerspective = vp;
        ASSERT_EQ(RotateBitmapQuarter(b.get(), 0, 0, 100), SUCCESS);
        EXPECT_EQ(b->ViewPerspective, vp);
        // A mirrored view reverses the sense of a turn. For the viewed image to turn the same way
        // under every perspective, the stored rows must turn the other way under these four: the
        // corner then lands at (1, 0) instead of (0, 2).
        const bool mirrored = vp == 2 || vp == 4 || vp == 5 || vp == 7;
        // Counter-clockwise: stored (0, 0) moves to (W - 1, 0); clockwise to (0, H - 1).
        EXPECT_EQ(mirrored ? b.at(1, 0) : b.at(0, 2), corner) << "perspective " << vp;
    }
    TestBitmap b({3, 2, 8, ORDER_GRAY});
    EXPECT_EQ(RotateBitmapQuarter(b.get(), 2, 0, 100), ERR_INVALID_PARAMETER);
    b->ViewPerspective = 9;
    EXPECT_EQ(RotateBitmapQuarter(b.get(), 0, 0, 100), ERR_INVALID_PARAMETER);
    EXPECT_EQ(RotateBitmapQuarter(nullptr, 0, 0, 100), ERR_POINTER_NULL);
    BitmapHandle empty{};
    // With the size set the record itself is well formed, so the answer concerns the absence of
    // pixels.
    empty.StructSize = sizeof empty;
    EXPECT_EQ(RotateBitmapQuarter(&empty, 0, 0, 100), ERR_NO_BITMAP);
}

// Starting state for one run of a sweep. Each run needs a new one, because a call that succeeds
// turns the bitmap in place; unchanged() compares the size, the pixels and the region with what
// the constructor set up.
struct TurnState {
    TestBitmap b{{11, 4, 1, ORDER_BGR}};
    std::vector<uint64_t> values;
    TurnState() {
        fill_coordinates(b);
        attach_rects(b.get(), {{1, 1, 9, 3}});
        values = b.values();
    }
    void unchanged() {
        EXPECT_EQ(b->Width, 11);
        EXPECT_EQ(b.values(), values);
        EXPECT_EQ(region_bounds(b.get()), (RECT{1, 1, 9, 3}));
    }
};

TEST(RotateBitmapQuarter, FailuresAndStopsLeaveTheBitmapAsItWas) {
    auto setup = [] { return std::make_unique<TurnState>(); };
    auto call = [](TurnState& s) { return RotateBitmapQuarter(s.b.get(), 0, 20, 40); };
    // Trimming the turned region's arrays may fail harmlessly: the turn then still succeeds.
    alloc_failure_sweep_absorbing(setup, call, [](TurnState& s, int) { s.unchanged(); },
                                  [](TurnState& s, int) { EXPECT_EQ(s.b->Width, 4); });
    stop_sweep(setup, call, [](TurnState& s, int) { s.unchanged(); });
}

// The image as viewed: pixel values in viewing order.
std::vector<uint64_t> viewed(TestBitmap& b) {
    GridMap view;
    EXPECT_TRUE(view_map(b->ViewPerspective, b->Height, b->Width, &view));
    std::vector<uint64_t> out(static_cast<size_t>(b->Width) * b->Height);
    for (int r = 0; r < b->Height; ++r)
        for (int c = 0; c < b->Width; ++c) {
            GridPoint p = view.apply(r, c);
            // The index uses the viewed width, not the stored one. For a 7 x 3 bitmap under a
            // purely transposing view, stored x 2, y 1 goes to viewed row 2, column 1, at index 2
            // * 3 + 1 = 7. Bitmaps stored differently but looking alike thus give equal vectors.
            out[static_cast<size_t>(p.r) * view.dstCols() + p.c] = b.at(c, r);
        }
    return out;
}

TEST(RotateViewPerspective, KeepsTheViewedImageAndTheNegatedAngleUndoesIt) {
    // Each pair takes a perspective that shows stored rows as columns to one of 1 to 4, where rows
    // are seen as rows. Both signs and the 270 degree angles are covered.
    const std::pair<int, int> upright[] = {{5, 90}, {6, -90}, {7, 270}, {8, -270}};
    for (auto [vp, angle] : upright) {
        for (int kind : {KERNEL_MEMORY_CONVENTIONAL, KERNEL_MEMORY_ROWS_ONLY}) {
            SCOPED_TRACE(testing::Message() << "perspective " << vp << ", kind " << kind);
            TestBitmap b({7, 3, 1, ORDER_BGR, kind});
            fill_coordinates(b);
            b->ViewPerspective = vp;
            attach_rects(b.get(), {{0, 0, 2, 1}});
            const std::vector<uint64_t> stored = b.values(), seen = viewed(b);
            ASSERT_EQ(RotateViewPerspective(b.get(), angle), SUCCESS);
            EXPECT_GE(b->ViewPerspective, 1);
            EXPECT_LE(b->ViewPerspective, 4);
            EXPECT_EQ(b->Width, 3);
            // The stored rows have turned and the perspective has changed to match; the two must
            // cancel out, or the picture on view would move.
            EXPECT_EQ(viewed(b), seen);
            ASSERT_EQ(RotateViewPerspective(b.get(), -angle), SUCCESS);
            EXPECT_EQ(b->ViewPerspective, vp);
            EXPECT_EQ(b->Width, 7);
            EXPECT_EQ(b.values(), stored);
            RECT r;
            GetBitmapRegionBounds(b.get(), 0, &r);
            EXPECT_EQ(r, (RECT{0, 0, 2, 1}));
        }
    }
    TestBitmap b({3, 2, 8, ORDER_GRAY});
    EXPECT_EQ(RotateViewPerspective(b.get(), 45), ERR_INVALID_PARAMETER);
    // A full circle is accepted and leaves the perspective as it was, whereas 45 degrees is no
    // multiple of a quarter turn.
    EXPECT_EQ(RotateViewPerspective(b.get(), 360), SUCCESS);
    EXPECT_EQ(b->ViewPerspective, TOP_LEFT);
}

TEST(BitmapDataAccess, AnswersForRecordsWithPixels) {
    TestBitmap b({3, 2, 1, ORDER_BGR});
    b->Flags |= 0x100;
    EXPECT_EQ(LockBitmapData(b.get()), SUCCESS);
    EXPECT_EQ(MakeBitmapDataAccessible(b.get()), SUCCESS);
    EXPECT_EQ(UnlockBitmapData(b.get()), SUCCESS);
    EXPECT_TRUE(b->Flags & 0x100) << "other Flags bits are preserved";
    b->Flags &= ~0x100u;
    BitmapHandle empty{};
    empty.StructSize = sizeof empty;
    EXPECT_EQ(LockBitmapData(&empty), ERR_NO_BITMAP);
    EXPECT_EQ(MakeBitmapDataAccessible(nullptr), ERR_POINTER_NULL);
}

// Only a storage kind asks the kernel: plain storage answers at once, whatever the record.
TEST(BitmapDataAccess, StorageKindsAloneAreMadeAccessible) {
    // Not even StructSize is set, so success here means that the record was not validated.
    BitmapHandle plain{};
    EXPECT_EQ(AccessBitmapStorage(plain), SUCCESS);
    for (uint32_t kind : {0x0100u, 0x8000u}) {
        BitmapHandle empty{};
        empty.StructSize = sizeof empty;
        empty.Flags = kind;
        // The same call on a record without pixels now fails, which shows that the flag alone
        // decides whether the kernel is asked.
        EXPECT_EQ(AccessBitmapStorage(empty), ERR_NO_BITMAP) << kind;
        TestBitmap b({3, 2, 1, ORDER_BGR});
        b->Flags |= kind;
        EXPECT_EQ(AccessBitmapStorage(*b), SUCCESS) << kind;
        EXPECT_TRUE(b->Flags & kind) << "the kind stays";
    }
}

TEST(MapRegion, CarriesPixelsThroughAMap) {
    HRGN r = CreateRectRgn(0, 0, 3, 1);
    HRGN two = CreateRectRgn(4, 2, 5, 4);
    // The union is not a rectangle: row 0 holds columns 0 to 2, and rows 2 and 3 hold column 4. A
    // map that carried over only the bounds would fill the gaps and fail below.
    CombineRgn(r, r, two, RGN_OR);
    const GridMap ccw = quarter_turn(4, 6, 0);  // 4 rows, 6 columns
    HRGN m = map_region(r, ccw, __LINE__, "test");
    ASSERT_NE(m, nullptr);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            GridPoint p = ccw.apply(y, x);
            // PtInRegion takes x before y, so the mapped point is passed as column, then row.
            // Every cell of the grid is asked, inside the region and outside it.
            EXPECT_EQ(PtInRegion(m, p.c, p.r), PtInRegion(r, x, y)) << x << "," << y;
        }
    DeleteObjectTracked(m, __LINE__, "test");
    DeleteObject(two);
    DeleteObject(r);
}

}  // namespace
}  // namespace qimg::test
