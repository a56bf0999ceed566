// SPDX-License-Identifier: Apache-2.0
// The 1-bit pixel family, its selection rule, palette classification, row bits and bit planes.
#include <gtest/gtest.h>

#include <vector>

#include "binary/bit_plane.hpp"
#include "binary/binary_rows.hpp"
#include "binary/pixel_family.hpp"
#include "support/binary_fixtures.hpp"
#include "support/sweep.hpp"
#include "platform/kernel/fault_injection.h"

namespace qimg::test {
namespace {

// A palette counts as black and white when its two entries are exactly black and exactly white, in
// either order. The kind names the order, and near misses, equal entries and grays all fall to
// PALETTE_NOT_BLACK_WHITE.
TEST(BinaryPalette, ClassifiesBlackAndWhiteInEitherOrderOnly) {
    struct Case { const char* name; std::vector<RGBQUAD> palette; int bits; BinaryPaletteKind kind; };
    // RGBQUAD stores blue, green, red, then the reserved byte, so {1, 0, 0, 0} below is blue 1,
    // the RGB colour (0, 0, 1), and {0, 0, 255, 0} is red.
    const RGBQUAD k{0, 0, 0, 0}, w{255, 255, 255, 0};
    const std::vector<Case> cases = {
        {"black, white", {k, w}, 1, PALETTE_ZERO_IS_BLACK},
        {"white, black", {w, k}, 1, PALETTE_ZERO_IS_WHITE},
        {"reserved byte ignored", {RGBQUAD{0, 0, 0, 77}, RGBQUAD{255, 255, 255, 9}}, 1, PALETTE_ZERO_IS_BLACK},
        {"(0, 0, 1) and white", {RGBQUAD{1, 0, 0, 0}, w}, 1, PALETTE_NOT_BLACK_WHITE},
        {"red and white", {RGBQUAD{0, 0, 255, 0}, w}, 1, PALETTE_NOT_BLACK_WHITE},
        {"black, black", {k, k}, 1, PALETTE_NOT_BLACK_WHITE},
        {"gray pair", {RGBQUAD{40, 40, 40, 0}, RGBQUAD{200, 200, 200, 0}}, 1, PALETTE_NOT_BLACK_WHITE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestBitmap b;
        // A fatal assertion, because the classification that follows needs a bitmap that was
        // really created.
        ASSERT_EQ(KernelCreateBitmap(b.get(), sizeof(BitmapHandle), KERNEL_MEMORY_CONVENTIONAL, 3, 2, c.bits,
                                     ORDER_BGR, c.palette.data(), TOP_LEFT, nullptr),
                  SUCCESS);
        EXPECT_EQ(GetBinaryPaletteKind(b.get()), c.kind);
    }
    TestBitmap gray({4, 4, 8, ORDER_BGR});  // a 256-entry ramp: black, then (1, 1, 1)
    EXPECT_EQ(GetBinaryPaletteKind(gray.get()), PALETTE_NOT_BLACK_WHITE);
    TestBitmap one({4, 4, 1, ORDER_BGR});
    one->ColorCount = 1;  // only one entry can be read
    EXPECT_EQ(GetBinaryPaletteKind(one.get()), PALETTE_NOT_BLACK_WHITE);
    // The count goes back to 2 so that the record agrees with its two-entry palette again before
    // the bitmap is destroyed.
    one->ColorCount = 2;
    TestBitmap none({4, 4, 24, ORDER_BGR});
    EXPECT_EQ(GetBinaryPaletteKind(none.get()), PALETTE_NOT_BLACK_WHITE);
}

// Both ends of a span are included, and x2 = x1 - 1 is the empty span, which must leave the row
// alone.
TEST(RowBits, SetAndClearInclusiveSpans) {
    struct Case { int x1, x2; std::vector<int> set; };
    // The spans are picked around byte edges: 0..7 fills one byte exactly, 7..8 takes the last bit
    // of byte 0 and the first of byte 1, and 3..20 has a partial byte, a whole byte and another
    // partial byte.
    const std::vector<Case> cases = {
        {5, 5, {5}}, {6, 5, {}}, {0, 7, {0, 1, 2, 3, 4, 5, 6, 7}}, {7, 8, {7, 8}},
        {3, 20, {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}}, {31, 31, {31}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x1 << ".." << c.x2);
        uint8_t row[5] = {};
        SetRowBits(row, c.x1, c.x2);
        std::vector<int> got;
        // All 40 bits of the five bytes are read back, so a stray bit outside the span fails the
        // test as surely as a missing one.
        for (int x = 0; x < 40; ++x)
            if (RowBitIsSet(row, x)) got.push_back(x);
        EXPECT_EQ(got, c.set);
        uint8_t full[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        ClearRowBits(full, c.x1, c.x2);
        // Clearing a span in a full row must give the exact complement of setting it in an empty
        // one. The subtraction relies on RowBitIsSet returning 0 or 1, not just any nonzero value.
        for (int x = 0; x < 40; ++x)
            EXPECT_EQ(RowBitIsSet(full, x), 1 - RowBitIsSet(row, x)) << "x " << x;
    }
    uint8_t row[2] = {0x80, 0x01};
    EXPECT_EQ(RowBitIsSet(row, 0), 1) << "the most significant bit is the leftmost pixel";
    EXPECT_EQ(RowBitIsSet(row, 15), 1);
    EXPECT_EQ(RowBitIsSet(row, 1), 0);
}

TEST(PixelFamily, BasicMembersReadOutsidePixelsAsBitZero) {
    TestBitmap b;
    // With zero as white, '#' is stored as bit 1, so the set bits are (row 0, column 0) and (row
    // 1, column 1).
    make_picture(b, {"#.", ".#"}, {Palette::ZeroIsWhite, KERNEL_MEMORY_CONVENTIONAL});
    const uint8_t* row0 = static_cast<const uint8_t*>(b->Data);
    // The Bounds members decide by the coordinates, not the pointer: row -1 reads as zero although
    // a valid row pointer is passed. Column 2 and row 2 are the first positions past the 2 by 2
    // picture.
    EXPECT_EQ(TestBitClearRowBounds(b.get(), row0, -1, 0), 1);
    EXPECT_EQ(TestBitSetRowBounds(b.get(), row0, -1, 0), 0);
    EXPECT_EQ(TestBitClearMemBounds(b.get(), nullptr, 0, 2), 1);
    EXPECT_EQ(TestBitSetMemBounds(b.get(), nullptr, 2, 0), 0);
    // The Mem members find the pixel from the bitmap and the coordinates, so they take a null row
    // pointer; the Row members read through the pointer they are given.
    EXPECT_EQ(TestBitSetMem(b.get(), nullptr, 0, 0), 1);
    EXPECT_EQ(TestBitSetRow(b.get(), row0, 0, 1), 0);
    attach_rects(b.get(), {{0, 0, 1, 2}});  // column 0 only
    // Pixel (1, 1) is stored as 1, but column 1 lies outside the region, so the clear test says 1
    // and the set test says 0.
    EXPECT_EQ(TestBitClearMemRegion(b.get(), nullptr, 1, 1), 1) << "outside the region";
    EXPECT_EQ(TestBitSetMemRegion(b.get(), nullptr, 1, 1), 0);
    EXPECT_EQ(TestBitSetMemRegion(b.get(), nullptr, 0, 0), 1);
    EXPECT_EQ(TestBitClearRowRegion(b.get(), row0, 0, 0), 0);
}

TEST(PixelFamily, WritersHonourTheirGuards) {
    TestBitmap b;
    make_picture(b, {"....", "...."}, {Palette::ZeroIsWhite, KERNEL_MEMORY_CONVENTIONAL});
    auto* row1 = static_cast<uint8_t*>(b->Data) + b->BytesPerLine;
    WriteSetMem(b.get(), nullptr, 0, 0);
    WriteSetRow(b.get(), row1, 1, 3);
    // Pixel (1, 2) is still 0 here, so inverting it gives 1 and row 1 becomes "..##".
    WriteInvertRow(b.get(), row1, 1, 2);
    EXPECT_EQ(picture_of(b), (Picture{"#...", "..##"}));
    WriteClearMem(b.get(), nullptr, 0, 0);
    WriteClearRow(b.get(), row1, 1, 3);
    EXPECT_EQ(picture_of(b), (Picture{"....", "..#."}));
    // Right and bottom edges are exclusive: this rectangle holds columns 1 and 2 of row 0 and
    // nothing of row 1.
    attach_rects(b.get(), {{1, 0, 3, 1}});
    for (int x = 0; x < 4; ++x) {
        WriteSetMemRegion(b.get(), nullptr, 0, x);
        WriteSetRowRegion(b.get(), row1, 1, x);
    }
    EXPECT_EQ(picture_of(b), (Picture{".##.", "..#."})) << "only inside the region";
    // Of these four writes only the two at (0, 1) and (0, 2) are inside the region. The invert at
    // (0, 0) and the clear at (1, 2) must change nothing, so the black pixel in row 1 survives.
    WriteInvertMemRegion(b.get(), nullptr, 0, 0);
    WriteInvertMemRegion(b.get(), nullptr, 0, 1);
    WriteClearMemRegion(b.get(), nullptr, 0, 2);
    WriteClearRowRegion(b.get(), row1, 1, 2);
    EXPECT_EQ(picture_of(b), (Picture{"....", "..#."}));
}

class PixelRolesTest : public testing::TestWithParam<BinaryKind> {};
INSTANTIATE_TEST_SUITE_P(Kinds, PixelRolesTest, all_binary_kinds(),
                         [](const auto& info) { return kind_name(info.param); });

// What the selected roles answer, read through the bitmap's own access path.
struct RoleReading {
    // Both pictures use '#' for black although the roles ask opposite questions, so the two are
    // equal only when background and foreground are complements at each pixel read.
    Picture background, foreground;
};

// The ranges are inclusive and may run past the bitmap.
RoleReading read_roles(TestBitmap& b, int x0, int x1, int y0, int y1) {
    const PixelRoles roles = SelectPixelRoles(*b, GetBinaryPaletteKind(b.get()), pixel_source_for(*b));
    BinaryRows rows(*b, "test");
    // ASSERT_EQ cannot be used here, since a fatal assertion needs a function that returns void.
    EXPECT_EQ(rows.open(), SUCCESS);
    RoleReading out;
    for (int y = y0; y <= y1; ++y) {
        std::string bg, fg;
        for (int x = x0; x <= x1; ++x) {
            // For a y outside the bitmap this is null, so the selected roles must settle such rows
            // from the coordinates before touching the pointer.
            const uint8_t* row = rows.row_or_null(y);
            bg += roles.background(b.get(), row, y, x) ? '.' : '#';
            fg += roles.foreground(b.get(), row, y, x) ? '#' : '.';
        }
        out.background.push_back(bg);
        out.foreground.push_back(fg);
    }
    return out;
}

TEST_P(PixelRolesTest, EveryPaletteAndMemoryKindReadsTheSamePictureWithWhiteOutside) {
    const Picture pic = {"#.#", ".##"};
    TestBitmap b;
    make_picture(b, pic, GetParam());
    // One pixel of the outside on every side: outside the bitmap reads as white.
    RoleReading r = read_roles(b, -1, 3, -1, 2);
    const Picture expect = {".....", ".#.#.", "..##.", "....."};
    EXPECT_EQ(r.background, expect) << show(r.background);
    EXPECT_EQ(r.foreground, expect) << show(r.foreground);

    // The region leaves out column 0, so the black pixel at (0, 0) now reads as white and "#.#"
    // becomes "..#".
    attach_rects(b.get(), {{1, 0, 3, 2}});
    r = read_roles(b, 0, 2, 0, 1);
    EXPECT_EQ(r.background, (Picture{"..#", ".##"})) << "outside the region reads as white";
    EXPECT_EQ(r.foreground, (Picture{"..#", ".##"}));
}

TEST_P(PixelRolesTest, WritersMakeBlackAndWhiteInsideTheRegionOnly) {
    TestBitmap b;
    make_picture(b, {"....", "####"}, GetParam());
    attach_rects(b.get(), {{1, 0, 3, 2}});
    const PixelRoles roles = SelectPixelRoles(*b, GetBinaryPaletteKind(b.get()), pixel_source_for(*b));
    {
        // The inner scope ends the life of the rows before the picture is read; staged changes
        // would otherwise not be in the bitmap yet.
        BinaryRows rows(*b, "test");
        ASSERT_EQ(rows.open(), SUCCESS);
        for (int x = 0; x < 4; ++x) {
            roles.makeBlack(b.get(), rows.row(0), 0, x);
            roles.makeWhite(b.get(), rows.row(1), 1, x);
        }
        // Writing through row() does not mark a row as changed, so each edited row has to be
        // touched to be written back.
        rows.touch(0);
        rows.touch(1);
    }  // flushed here
    EXPECT_EQ(picture_of(b), (Picture{".##.", "#..#"}));
}

TEST(BinaryRows, StagedRowsReachTheBitmapOnlyWhenTouched) {
    TestBitmap b;
    make_picture(b, {"....", "...."}, {Palette::ZeroIsWhite, KERNEL_MEMORY_ROWS_ONLY});
    BinaryRows rows(*b, "test");
    ASSERT_EQ(rows.open(), SUCCESS);
    EXPECT_EQ(rows.row_or_null(-1), nullptr);
    EXPECT_EQ(rows.row_or_null(2), nullptr);
    // Both rows are edited but only row 1 is touched, so the flush must drop the pixel set in row
    // 0.
    SetRowBit(rows.row(0), 1);
    SetRowBit(rows.row(1), 2);
    rows.touch(1);
    ASSERT_EQ(rows.flush(), SUCCESS);
    EXPECT_EQ(picture_of(b), (Picture{"....", "..#."}));

    // The sweep gets a builder for a fresh bitmap, the open() call under test, whose status it
    // receives, and an empty final callback.
    alloc_failure_sweep(
        [] {
            auto t = std::make_unique<TestBitmap>();
            make_picture(*t, {"#."}, {Palette::ZeroIsWhite, KERNEL_MEMORY_ROWS_ONLY});
            return t;
        },
        [](TestBitmap& t) {
            BinaryRows r(*t, "test");
            return r.open();
        },
        [](TestBitmap&, int) {});
}

TEST(BitPlane, CreatesZeroedPlanesAndSetsRuns) {
    BitPlane plane{};
    ASSERT_NE(CreateBitPlane(&plane, 5, 13), nullptr);
    EXPECT_EQ(plane.Rows, 5);
    EXPECT_EQ(plane.Width, 13);
    // 13 columns need 13 bits, which round up to two bytes.
    EXPECT_EQ(plane.BytesPerRow, 2);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 13; ++c) ASSERT_EQ(RowBitIsSet(bit_plane_row(plane, r), c), 0);
    SetRowBit(bit_plane_row(plane, 0), 12);
    // The run is centred on row 2, column 8, and reaches 1 row up and 2 rows down: 2 - 1 = 1 to 2
    // + 2 = 4.
    BitPlaneSetVerticalRun(&plane, 2, 8, 1, 2);  // rows 1 to 4
    // A null plane is ignored.
    BitPlaneSetVerticalRun(nullptr, 2, 8, 1, 2);
    std::vector<std::pair<int, int>> set;
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 13; ++c)
            if (RowBitIsSet(bit_plane_row(plane, r), c)) set.emplace_back(r, c);
    EXPECT_EQ(set, (std::vector<std::pair<int, int>>{{0, 12}, {1, 8}, {2, 8}, {3, 8}, {4, 8}}));
    FreeBitPlane(&plane);
    EXPECT_EQ(plane.Bits, nullptr);
    FreeBitPlane(&plane);  // twice is fine

    KernelFailAllocation(1);
    EXPECT_EQ(CreateBitPlane(&plane, 4, 4), nullptr);
    KernelFailAllocation(0);
    // The injected failure is reset first, so this null comes from the negative row count and not
    // from a failed allocation.
    EXPECT_EQ(CreateBitPlane(&plane, -1, 4), nullptr);
}

}  // namespace
}  // namespace qimg::test
