// SPDX-License-Identifier: Apache-2.0
// Dot fill, N-despeckle and the staple checks, for every palette order and memory kind.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "qimg/cleanup.h"
#include "support/binary_fixtures.hpp"
#include "support/sweep.hpp"

namespace qimg::test {
namespace {

// Runs Q_DotFill, Q_DespeckleN and Q_StapleRemoveBitmap on small pages drawn as text and compares
// what is left with a second drawing. The parameterised tests go through two helpers, or build
// their bitmaps directly, for the binary kind under test, so no pixels pass from one case to the
// next. The argument tests spoil copies of a good record, often in two ways at once, so that the
// code returned shows which check comes first. The sweeps look at what failed allocations and a
// stop callback leave behind.
class SmallCleanup : public testing::TestWithParam<BinaryKind> {
protected:
    // The bitmap is both reference and page, so a pixel filled early in the pass is seen as black
    // by those after it. The page is built anew inside the call, so running the helper again for a
    // failure message starts from the same input.
    Picture dot_fill_self(const Picture& pic) {
        TestBitmap b;
        make_picture(b, pic, GetParam());
        EXPECT_EQ(Q_DotFill(b.get(), b.get()), SUCCESS);
        return picture_of(b);
    }
    // EXPECT does not end the function, so even a refused call gives back a picture and the caller
    // can show what was on the page.
    Picture despeckle(const Picture& pic, int n) {
        TestBitmap b;
        make_picture(b, pic, GetParam());
        EXPECT_EQ(Q_DespeckleN(b.get(), n), SUCCESS);
        return picture_of(b);
    }
};
INSTANTIATE_TEST_SUITE_P(Kinds, SmallCleanup, all_binary_kinds(), [](const auto& info) { return kind_name(info.param); });

TEST_P(SmallCleanup, DotFillFillsPixelsWithThreeOrFourBlackNeighbours) {
    struct Case { const char* name; Picture in, out; };
    // In "three sides" the pixel (2, 2) has black to the left, to the right and above, three in
    // all, and is filled. In "two sides stay" it has black only to the left and right, so it stays
    // white.
    const std::vector<Case> cases = {
        {"three sides", {".....", ".###.", ".#.#.", ".....", "....."}, {".....", ".###.", ".###.", ".....", "....."}},
        {"two sides stay", {".....", ".#...", ".#.#.", ".....", "....."}, {".....", ".#...", ".#.#.", ".....", "....."}},
        {"enclosed", {".....", "..#..", ".#.#.", "..#..", "....."}, {".....", "..#..", ".###.", "..#..", "....."}},
        // A white pixel filled early counts as black for the pixel after it.
        {"fills chain", {"#####", "#...#", "#####"}, {"#####", "#####", "#####"}},
        // Outside pixels are white in both palette orders: a corner with two black inner
        // sides stays, an edge pixel with three black sides is filled.
        {"corner stays", {".#", "##"}, {".#", "##"}},
        {"edge fills", {"#.#", "###"}, {"###", "###"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The streamed text is worked out only when the comparison fails, so the second run costs
        // nothing in a passing test.
        EXPECT_EQ(dot_fill_self(c.in), c.out) << show(dot_fill_self(c.in));
    }
}

TEST_P(SmallCleanup, DotFillFindsHolesInEveryByteOfWideRows) {
    // At one bit per pixel 42 columns are five full bytes and two bits over. The ring around x =
    // 40 has its right wall in column 41, the last one, so a narrower page would cut it off.
    Picture pic = blank(42, 5), expect;
    for (int x : {1, 7, 8, 15, 24, 40}) {  // a hole in a plus-shaped ring at each x
        pic[1][x] = pic[3][x] = '#';
        pic[2][x - 1] = pic[2][x + 1] = '#';
    }
    // Pixel (34, 2) has black left, right and above, and (29, 2) has black left, right and below.
    // Three is the least that fills, so a fill that lost the row above or the row below would miss
    // one of the two.
    pic[2][33] = pic[2][35] = pic[1][34] = '#';  // three sides, from above
    pic[2][28] = pic[2][30] = pic[3][29] = '#';  // three sides, from below
    // Copied once all walls are drawn, so the expected page differs from the input only in the
    // pixels set on the next line.
    expect = pic;
    for (int x : {1, 7, 8, 15, 24, 40, 34, 29}) expect[2][x] = '#';
    EXPECT_EQ(dot_fill_self(pic), expect) << show(dot_fill_self(pic));
}

TEST_P(SmallCleanup, DotFillReadsNeighboursFromTheReference) {
    TestBitmap ref, page;
    make_picture(ref, {"#####", "#...#", "#####"}, GetParam());
    make_picture(page, {".....", ".....", "....."}, GetParam());
    // Black is not copied over from the reference. The middle of its top row is black, but its
    // neighbours there are black left and right, white below and outside above: two, so the page
    // stays white at that place.
    ASSERT_EQ(Q_DotFill(ref.get(), page.get()), SUCCESS);
    // The page's own fills do not count: only the pixels next to the reference's side walls
    // see three black neighbours there.
    EXPECT_EQ(picture_of(page), (Picture{".....", ".#.#.", "....."}));
    EXPECT_EQ(picture_of(ref), (Picture{"#####", "#...#", "#####"})) << "the reference is not changed";

    // The reference is 3 x 3 and the page 5 x 4. Only (1, 1) has enough black around it, four
    // sides. Page pixel (3, 1) lies beyond the reference and sees a single black neighbour, the
    // wall at (2, 1).
    TestBitmap small;
    make_picture(small, {"###", "#.#", "###"}, GetParam());
    TestBitmap wide;
    make_picture(wide, {".....", ".....", ".....", "....."}, GetParam());
    ASSERT_EQ(Q_DotFill(small.get(), wide.get()), SUCCESS) << "a smaller reference reads white outside";
    EXPECT_EQ(picture_of(wide), (Picture{".....", ".#...", ".....", "....."}));
}

TEST_P(SmallCleanup, DotFillChangesOnlyTheRegion) {
    TestBitmap b;
    make_picture(b, {".#.#.", "#.#.#", ".#.#."}, GetParam());
    // The rectangle covers columns 0 and 1, its right edge 2 being exclusive. Pixels (3, 1), (2,
    // 0) and (2, 2) also have three or more black neighbours and would be filled without the
    // region, so they show that it holds.
    attach_rects(b.get(), {{0, 0, 2, 3}});
    ASSERT_EQ(Q_DotFill(b.get(), b.get()), SUCCESS);
    EXPECT_EQ(picture_of(b), (Picture{".#.#.", "###.#", ".#.#."}));
}

TEST_P(SmallCleanup, DespeckleWhitensIsolatedPixelsOnly) {
    struct Case { const char* name; int n; Picture in, out; };
    // A pixel is whitened when no black lies within n steps along its rows, columns and diagonals.
    // With n = 2 a neighbour two columns away keeps it, but one two across and one down does not.
    // Pixels nearer than n to the page edge are left alone, so a 5 x 3 page with n = 3 has none to
    // test, while n = 0 has neither a frame nor neighbours and clears the page.
    const std::vector<Case> cases = {
        {"isolated pixel", 1, {".....", "..#..", "....."}, {".....", ".....", "....."}},
        {"pair stays", 1, {"......", "..##..", "......"}, {"......", "..##..", "......"}},
        {"diagonal pair stays", 1, {".....", ".#...", "..#..", "....."}, {".....", ".#...", "..#..", "....."}},
        {"two columns away stays", 2, {".......", ".......", "..#.#..", ".......", "......."},
         {".......", ".......", "..#.#..", ".......", "......."}},
        {"knight's move is not on a ray", 2, {"........", "........", "..#.....", "....#...", "........", "........"},
         {"........", "........", "........", "........", "........", "........"}},
        {"frame of n is kept", 1, {"#...", "....", "...#"}, {"#...", "....", "...#"}},
        {"zero whitens all", 0, {"#.#", "###"}, {"...", "..."}},
        {"too small for n", 3, {".....", "..#..", "....."}, {".....", "..#..", "....."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(despeckle(c.in, c.n), c.out) << show(despeckle(c.in, c.n));
    }
}

TEST_P(SmallCleanup, DespeckleFindsSpecksInEveryByteOfWideRows) {
    Picture pic = blank(41, 5), expect = blank(41, 5);
    // Columns 1 and 39 are the first and last that n = 1 can test on a page 41 wide. Columns 8 and
    // 16 begin a byte and 23, 31 and 39 end one, so one of their side neighbours has to be read
    // from the byte next to them.
    for (int x : {1, 8, 9 + 3, 16, 23, 31, 33, 39}) pic[2][x] = '#';  // isolated (8 and 9 + 3 are apart)
    for (int x : {25, 26}) pic[2][x] = expect[2][x] = '#';           // a pair stays
    pic[1][36] = expect[1][36] = '#';                                 // a diagonal pair stays
    pic[2][37] = '#';
    expect[2][37] = '#';
    EXPECT_EQ(despeckle(pic, 1), expect) << show(despeckle(pic, 1));
}

TEST_P(SmallCleanup, DespeckleHonoursTheRegion) {
    TestBitmap b;
    make_picture(b, {".....", ".#.#.", "....."}, GetParam());
    // Both dots are isolated and off the page frame, so the region alone decides: x = 1 is inside
    // columns 0 to 1 and goes, x = 3 is outside and stays.
    attach_rects(b.get(), {{0, 0, 2, 3}});
    ASSERT_EQ(Q_DespeckleN(b.get(), 1), SUCCESS);
    EXPECT_EQ(picture_of(b), (Picture{".....", "...#.", "....."}));
}

TEST(SmallCleanupChecks, DotFillAndDespeckleRefuseBadArguments) {
    TestBitmap good;
    make_picture(good, {"#."}, {Palette::ZeroIsBlack, KERNEL_MEMORY_CONVENTIONAL});
    // A zeroed record with the right size passes the size check, so the refusal has to come from
    // the missing pixels.
    BitmapHandle empty{};
    empty.StructSize = sizeof empty;
    struct Case { const char* name; std::function<void(BitmapHandle& ref, BitmapHandle& b)> change; int dotFill, despeckle; };
    // Where a case spoils two things, the expected code belongs to the check that runs first.
    // Q_DotFill looks at the reference's size before the bitmap's order, while Q_DespeckleN has no
    // reference and reports the order. They also differ on a bitmap with neither pixels nor a
    // supported order: Q_DotFill names the order, Q_DespeckleN the missing pixels.
    const std::vector<Case> cases = {
        {"bitmap size", [](BitmapHandle&, BitmapHandle& b) { b.StructSize += 1; b.Flags |= BITMAP_SIGNED; }, ERR_WRONG_STRUCT_SIZE, ERR_WRONG_STRUCT_SIZE},
        {"bitmap signed", [](BitmapHandle& r, BitmapHandle& b) { b.Flags |= BITMAP_SIGNED; r.StructSize = 3; }, ERR_SIGNED_DATA_NOT_SUPPORTED, ERR_SIGNED_DATA_NOT_SUPPORTED},
        {"reference size", [](BitmapHandle& r, BitmapHandle& b) { r.StructSize = 3; b.Order = ORDER_GRAY; b.BitsPerPixel = 32; }, ERR_WRONG_STRUCT_SIZE, ERR_DATA_ORDER_NOT_SUPPORTED},
        {"reference order", [](BitmapHandle& r, BitmapHandle&) { r.Order = ORDER_GRAY; r.BitsPerPixel = 32; r.Flags |= BITMAP_SIGNED; }, ERR_DATA_ORDER_NOT_SUPPORTED, SUCCESS},
        {"reference signed", [](BitmapHandle& r, BitmapHandle& b) { r.Flags |= BITMAP_SIGNED; b.BitsPerPixel = 8; }, ERR_SIGNED_DATA_NOT_SUPPORTED, ERR_INVALID_BITS_PER_PIXEL},
        {"reference without pixels", [](BitmapHandle& r, BitmapHandle& b) { r.Flags &= ~BITMAP_ALLOCATED; b.BitsPerPixel = 8; }, ERR_NO_BITMAP, ERR_INVALID_BITS_PER_PIXEL},
        {"bitmap without pixels", [](BitmapHandle&, BitmapHandle& b) { b.Flags &= ~BITMAP_ALLOCATED; b.Order = ORDER_GRAY; b.BitsPerPixel = 32; }, ERR_DATA_ORDER_NOT_SUPPORTED, ERR_NO_BITMAP},
        {"8 bits", [](BitmapHandle&, BitmapHandle& b) { b.BitsPerPixel = 8; }, ERR_INVALID_BITS_PER_PIXEL, ERR_INVALID_BITS_PER_PIXEL},
        {"colour palette", [](BitmapHandle&, BitmapHandle& b) { b.Palette[1] = RGBQUAD{0, 0, 255, 0}; }, ERR_NOT_BLACK_WHITE, ERR_NOT_BLACK_WHITE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New copies for each case keep one case's damage out of the next.
        RecordCopy ref(*good), b(*good);
        c.change(ref.h, b.h);
        // The pixels must also survive the case where Q_DespeckleN succeeds, "reference order":
        // the page is 2 x 1, too small for n = 1, so nothing is whitened.
        const auto before = good.bytes();
        EXPECT_EQ(Q_DotFill(&ref.h, &b.h), c.dotFill);
        EXPECT_EQ(Q_DespeckleN(&b.h, 1), c.despeckle);
        EXPECT_EQ(good.bytes(), before);
    }
    EXPECT_EQ(Q_DotFill(nullptr, good.get()), ERR_NO_BITMAP);
    EXPECT_EQ(Q_DotFill(good.get(), nullptr), ERR_NO_BITMAP);
    EXPECT_EQ(Q_DotFill(&empty, good.get()), ERR_NO_BITMAP);
    EXPECT_EQ(Q_DespeckleN(nullptr, 1), ERR_NO_BITMAP);
    EXPECT_EQ(Q_DespeckleN(&empty, 1), ERR_NO_BITMAP);
    // Zero is a valid distance, as "zero whitens all" shows, so the refusal begins at -1.
    EXPECT_EQ(Q_DespeckleN(good.get(), -1), ERR_INVALID_PARAMETER);
}

TEST(SmallCleanupSweeps, DotFillAndDespeckleFailCleanlyOnRowsOnlyMemory) {
    struct State {
        TestBitmap a, b;
        State() {
            make_picture(a, {".#.", "#.#", ".#."}, {Palette::ZeroIsWhite, KERNEL_MEMORY_ROWS_ONLY});
            make_picture(b, {"...", ".#.", "..."}, {Palette::ZeroIsWhite, KERNEL_MEMORY_ROWS_ONLY});
        }
    };
    auto setup = [] { return std::make_unique<State>(); };
    // A finished despeckle would whiten the middle of b, and a finished fill of a onto itself
    // would blacken the middle of a, so a page half changed before a failure would show here.
    auto unchanged = [](State& s, int) {
        EXPECT_EQ(picture_of(s.a), (Picture{".#.", "#.#", ".#."}));
        EXPECT_EQ(picture_of(s.b), (Picture{"...", ".#.", "..."}));
    };
    alloc_failure_sweep(setup, [](State& s) { return Q_DotFill(s.a.get(), s.b.get()); }, unchanged);
    alloc_failure_sweep(setup, [](State& s) { return Q_DespeckleN(s.b.get(), 1); }, unchanged);
    // One bitmap in both roles gets its own sweep, because here the page being written is also the
    // page being read.
    alloc_failure_sweep(setup, [](State& s) { return Q_DotFill(s.a.get(), s.a.get()); }, unchanged);
    // Neither reports progress: a stop callback is never asked and changes nothing.
    for (auto call : {+[](State& s) { return Q_DotFill(s.a.get(), s.b.get()); },
                      +[](State& s) { return Q_DespeckleN(s.b.get(), 1); }}) {
        State s;
        StopProbe probe;
        // Set for the very first report, so a single progress call would be enough to show.
        probe.stopAt = 1;
        SetStatusCallback(&StopProbe::callback, &probe, nullptr, nullptr);
        EXPECT_EQ(call(s), SUCCESS);
        // The callback holds a pointer to probe, which dies at the end of this pass, so it must be
        // cleared first. The check above is an EXPECT for that reason too: an ASSERT would leave
        // the test with the pointer still set.
        SetStatusCallback(nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(probe.reports, 0);
    }
}

TEST(StapleRemove, ChecksItsArgumentsThenAnswersNotImplemented) {
    TestBitmap good;
    make_picture(good, {"#."}, {Palette::ZeroIsWhite, KERNEL_MEMORY_CONVENTIONAL});
    // Zero flags and a correct size are the smallest valid options. The cases start from a copy of
    // this, so a case sets just the fields it is about.
    StapleOptions base{};
    base.StructSize = sizeof base;
    struct Case { const char* name; std::function<void(BitmapHandle&, StapleOptions&)> change; int expect; };
    // ERR_NOT_IMPLEMENTED means that all checks were passed. The doubled faults fix the order:
    // pixels, record size, order, sign, options size, depth, palette, then flags. 0xBF is the low
    // byte without 0x40, and it turns on the size, location and bitmap options, so that case also
    // needs a record, a maximum not below 0 and a location in range: 4 passes, 0 and 5 do not.
    // Without their flags, sizes and location are not looked at.
    const std::vector<Case> cases = {
        {"valid", [](BitmapHandle&, StapleOptions&) {}, ERR_NOT_IMPLEMENTED},
        {"all allowed flags", [](BitmapHandle& b, StapleOptions& o) { o.Flags = 0xBF; o.ChangesBitmap = &b; o.MaxSize = 3; o.Location = 4; }, ERR_NOT_IMPLEMENTED},
        {"not allocated", [](BitmapHandle& b, StapleOptions&) { b.Flags &= ~BITMAP_ALLOCATED; b.StructSize = 1; }, ERR_NO_BITMAP},
        {"struct size", [](BitmapHandle& b, StapleOptions&) { b.StructSize -= 1; b.Order = ORDER_GRAY; b.BitsPerPixel = 32; }, ERR_WRONG_STRUCT_SIZE},
        {"order", [](BitmapHandle& b, StapleOptions&) { b.Order = ORDER_GRAY; b.BitsPerPixel = 32; b.Flags |= BITMAP_SIGNED; }, ERR_DATA_ORDER_NOT_SUPPORTED},
        {"signed", [](BitmapHandle& b, StapleOptions& o) { b.Flags |= BITMAP_SIGNED; o.StructSize = 0; }, ERR_SIGNED_DATA_NOT_SUPPORTED},
        {"options size", [](BitmapHandle& b, StapleOptions& o) { o.StructSize += 1; b.BitsPerPixel = 8; }, ERR_WRONG_STRUCT_SIZE},
        {"8 bits", [](BitmapHandle& b, StapleOptions& o) { b.BitsPerPixel = 8; o.Flags = 0x40; }, ERR_INVALID_BITS_PER_PIXEL},
        {"palette", [](BitmapHandle& b, StapleOptions& o) { b.Palette[0] = RGBQUAD{9, 9, 9, 0}; o.Flags = 0x40; }, ERR_NOT_BLACK_WHITE},
        {"flag 0x40", [](BitmapHandle&, StapleOptions& o) { o.Flags = 0x40; }, ERR_INVALID_PARAMETER},
        {"flag 0x100", [](BitmapHandle&, StapleOptions& o) { o.Flags = 0x100; }, ERR_INVALID_PARAMETER},
        {"bitmap without collect", [](BitmapHandle& b, StapleOptions& o) { o.Flags = STAPLE_CHANGES_AS_BITMAP; o.ChangesBitmap = &b; }, ERR_INVALID_PARAMETER},
        {"bitmap without record", [](BitmapHandle&, StapleOptions& o) { o.Flags = STAPLE_CHANGES_AS_BITMAP | STAPLE_COLLECT_CHANGES; }, ERR_INVALID_PARAMETER},
        {"max below min", [](BitmapHandle&, StapleOptions& o) { o.Flags = STAPLE_USE_SIZE; o.MinSize = 5; o.MaxSize = 4; }, ERR_INVALID_PARAMETER},
        {"negative min", [](BitmapHandle&, StapleOptions& o) { o.Flags = STAPLE_USE_SIZE; o.MinSize = -1; o.MaxSize = 4; }, ERR_INVALID_PARAMETER},
        {"sizes unused", [](BitmapHandle&, StapleOptions& o) { o.MinSize = 5; o.MaxSize = 4; o.Location = 9; }, ERR_NOT_IMPLEMENTED},
        {"location 0", [](BitmapHandle&, StapleOptions& o) { o.Flags = STAPLE_USE_LOCATION; }, ERR_INVALID_PARAMETER},
        {"location 5", [](BitmapHandle&, StapleOptions& o) { o.Flags = STAPLE_USE_LOCATION; o.Location = 5; }, ERR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordCopy b(*good);
        StapleOptions o = base;
        c.change(b.h, o);
        // Taken after the case's change, so the comparison finds only what the call itself wrote.
        const StapleOptions copy = o;
        EXPECT_EQ(Q_StapleRemoveBitmap(&b.h, &o, nullptr, nullptr), c.expect);
        EXPECT_EQ(std::memcmp(&copy, &o, sizeof o), 0) << "the options are left alone";
    }
    EXPECT_EQ(Q_StapleRemoveBitmap(nullptr, &base, nullptr, nullptr), ERR_NO_BITMAP);
    EXPECT_EQ(Q_StapleRemoveBitmap(good.get(), nullptr, nullptr, nullptr), ERR_POINTER_NULL);
    // The expected answer is turned into SUCCESS so that the sweep can take it as a good end; any
    // other code becomes -99. The call needs no state of its own, so a dummy int stands in for it.
    alloc_failure_sweep([] { return std::make_unique<int>(0); },
                        [&](int&) { return Q_StapleRemoveBitmap(good.get(), &base, nullptr, nullptr) == ERR_NOT_IMPLEMENTED ? SUCCESS : -99; },
                        [](int&, int) {});
}

}  // namespace
}  // namespace qimg::test
