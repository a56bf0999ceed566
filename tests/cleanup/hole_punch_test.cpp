// SPDX-License-Identifier: Apache-2.0
// Hole-punch removal: default sizes and count on a letter page, counts, shapes, groups of
// sizes, edges, callbacks, changes, bad input, sweeps; every palette order and memory kind.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "qimg/objects.h"
#include "support/binary_fixtures.hpp"
#include "support/object_pages.hpp"
#include "support/sweep.hpp"

namespace qimg::test {
namespace {

// Draws black-and-white pages with hole-like shapes, runs Q_HolePunchRemoveBitmap on them and
// checks which pixels turned white, what was reported and which code came back. The page tests
// draw on a PageCanvas, turn it into a bitmap of the BinaryKind under test, fill a
// HolePunchOptions and pass a HoleRecorder where single holes matter. The recorder is reached
// through the user pointer, and its answer decides whether a hole goes, stays or ends the run.
// Options start zeroed with StructSize set, because a wrong size is refused. A change region
// handed back has to be released by the test.
HolePunchOptions hole_options(uint32_t flags = 0) {
    HolePunchOptions o{};
    o.StructSize = sizeof(HolePunchOptions);
    o.Flags = flags;
    return o;
}

// One callback call, with the bounds copied by value so that a test can still read them after the
// removal call has returned.
struct HoleSeen {
    RECT bounds;
    int index, count, white, black;
};

// Keeps every callback call in order and steers the run: answer 1 lets the hole be removed, 2
// keeps it, and kStopCode ends the run.
struct HoleRecorder {
    int answer = 1;
    // Number of the call that answers kStopCode, counted from 1. With 0 the recorder does not stop
    // the run.
    int stopAt = 0;
    std::vector<HoleSeen> seen;
    // Static so that it fits a plain function pointer; the recorder itself comes back through
    // user.
    static int callback(HRGN region, const RECT* bounds, int index, int count, int white, int black, void* user) {
        auto* r = static_cast<HoleRecorder*>(user);
        r->seen.push_back({*bounds, index, count, white, black});
        // The callback owns the region it is given, so it is released here. Without
        // HOLEPUNCH_CALLBACK_REGION there may be none, hence the test.
        if (region) DeleteObject(region);
        // The call has been stored already, so the size is its number from 1: with stopAt 2 the
        // second hole is recorded and then answered with the stop code.
        if (r->stopAt && static_cast<int>(r->seen.size()) == r->stopAt) return kStopCode;
        return r->answer;
    }
};

constexpr int kPageW = 2550, kPageH = 3300;

// A letter page at 300 dpi with some text-like blocks and `discs` hole discs 40 pixels across
// along the left margin.
PageCanvas letter_page(int discs, int diameter = 40) {
    PageCanvas page(kPageW, kPageH);
    // The blocks start at column 300, so black pixels left of it can only come from the discs. The
    // last block ends at column 2290 and row 2710, well inside the page.
    for (int line = 0; line < 20; ++line)
        for (int word = 0; word < 12; ++word) page.box(300 + word * 170, 400 + line * 120, 120, 30);
    // Three positions 1030 rows apart. The array limits discs to 0 to 3; a larger count would read
    // past its end.
    const int ys[3] = {600, 1630, 2660};
    for (int i = 0; i < discs; ++i) page.disc(100, ys[i], diameter);
    return page;
}

// Each TEST_P below runs once for every kind that all_binary_kinds yields, so the expected pixel
// counts must not depend on palette order or memory kind.
class HolePunch : public testing::TestWithParam<BinaryKind> {};
INSTANTIATE_TEST_SUITE_P(Kinds, HolePunch, all_binary_kinds(), [](const auto& info) { return kind_name(info.param); });

TEST_P(HolePunch, ThreeDiscsOnALetterPageAreRemovedWithDefaults) {
    TestBitmap b;
    letter_page(3).make(b, GetParam());
    HolePunchOptions o = hole_options(HOLEPUNCH_COLLECT_CHANGES);
    HoleRecorder rec;
    ASSERT_EQ(Q_HolePunchRemoveBitmap(b.get(), &o, &HoleRecorder::callback, &rec), SUCCESS);
    ASSERT_EQ(rec.seen.size(), 3u);
    for (const HoleSeen& s : rec.seen) {
        EXPECT_EQ(s.count, 3);
        EXPECT_EQ(s.bounds.left, 100);
        EXPECT_EQ(s.bounds.right - s.bounds.left, 40);
        // The round disc leaves the corners of its 40 x 40 box white, so 0 shows that those
        // corners are not counted as white of the object.
        EXPECT_EQ(s.white, 0);
    }
    EXPECT_EQ(PageCanvas::black_in(b, 0, 0, 300, kPageH), 0) << "the margin is clean";
    EXPECT_EQ(PageCanvas::black_in(b, 300, 400, 120, 30), 120 * 30) << "text stays";
    ASSERT_NE(o.ChangesRegion, nullptr);
    RECT box;
    GetRgnBox(o.ChangesRegion, &box);
    // The box spans all three discs: columns 100 to 140, from row 600 of the first to 2660 + 40 =
    // 2700 of the last.
    EXPECT_EQ(box, (RECT{100, 600, 140, 2700}));
    // This is the centre of the middle disc, which starts at column 100 and row 1630.
    EXPECT_TRUE(PtInRegion(o.ChangesRegion, 120, 1650));
    EXPECT_FALSE(PtInRegion(o.ChangesRegion, 100, 600)) << "a disc's corner is not part of it";
    DeleteObject(o.ChangesRegion);
}

TEST_P(HolePunch, TwoDiscsNeedTheCountToAllowTwo) {
    TestBitmap b;
    letter_page(2).make(b, GetParam());
    HolePunchOptions o = hole_options();
    ASSERT_EQ(Q_HolePunchRemoveBitmap(b.get(), &o, nullptr, nullptr), SUCCESS);
    // A disc 40 across has about 1257 black pixels. Two give some 2513 and one alone would miss
    // 2000, so the limit proves that both are still there.
    EXPECT_GT(PageCanvas::black_in(b, 0, 0, 300, kPageH), 2000) << "three holes expected by default";

    // The first call removed nothing, so the same bitmap serves again, now with a count range that
    // admits a group of two.
    o = hole_options(HOLEPUNCH_USE_COUNT);
    o.MinHoleCount = 2;
    o.MaxHoleCount = 3;
    ASSERT_EQ(Q_HolePunchRemoveBitmap(b.get(), &o, nullptr, nullptr), SUCCESS);
    EXPECT_EQ(PageCanvas::black_in(b, 0, 0, 300, kPageH), 0);
}

// Small pages: sizes 10 to 30 pixels, counts 2 to 5, on a 400 x 400 page.
HolePunchOptions small_options(uint32_t flags = 0) {
    HolePunchOptions o = hole_options(flags | HOLEPUNCH_USE_SIZE | HOLEPUNCH_USE_COUNT);
    o.MinHoleWidth = o.MinHoleHeight = 10;
    o.MaxHoleWidth = o.MaxHoleHeight = 30;
    o.MinHoleCount = 2;
    o.MaxHoleCount = 5;
    return o;
}

TEST_P(HolePunch, ShapeTestTakesSolidRoundishObjectsOnly) {
    struct Case {
        const char* name;
        std::function<void(PageCanvas&, int y)> draw;
        bool removed;
    };
    // All three shapes fit the size limits of small_options and come three to a page, so only
    // their shape can decide. A ring has 400 - 144 = 256 black pixels in its 20 x 20 box, which is
    // 64 percent.
    const std::vector<Case> cases = {
        {"solid squares", [](PageCanvas& p, int y) { p.box(20, y, 20, 20); }, true},
        {"hollow rings", [](PageCanvas& p, int y) { p.box(20, y, 20, 20); p.unbox(24, y + 4, 12, 12); }, false},
        {"thin diagonal bars", [](PageCanvas& p, int y) {
             // Each row is two pixels wide and starts one further right, so neighbouring rows
             // share a column and the bar is one object. It fills 40 of the 420 pixels of its 21 x
             // 20 box, under 10 percent.
             for (int i = 0; i < 20; ++i) p.box(20 + i, y + i, 2, 1);
         }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageCanvas page(400, 400);
        // Every object lies at column 20, inside the left quarter of the 400-pixel page, where the
        // default search looks.
        for (int y : {40, 180, 320}) c.draw(page, y);
        TestBitmap b;
        page.make(b, GetParam());
        const int before = PageCanvas::black_in(b, 0, 0, 100, 400);
        HolePunchOptions o = small_options();
        ASSERT_EQ(Q_HolePunchRemoveBitmap(b.get(), &o, nullptr, nullptr), SUCCESS);
        EXPECT_EQ(PageCanvas::black_in(b, 0, 0, 100, 400), c.removed ? 0 : before);
    }
}

TEST_P(HolePunch, OnlyAGroupOfSimilarSizesWithAnAllowedCountIsRemoved) {
    // Two discs of 24 and three of 14: the three small ones are the group within 3..3.
    PageCanvas page(400, 400);
    // Both diameters, 24 here and 14 below, lie within the limits 10 to 30. The size test
    // therefore lets all five through, and only grouping by similar size can tell them apart.
    page.disc(20, 20, 24);
    page.disc(20, 300, 24);
    for (int y : {100, 180, 250}) page.disc(60, y, 14);
    TestBitmap b;
    page.make(b, GetParam());
    HolePunchOptions o = small_options();
    // With exactly 3 allowed, the pair of large discs is too few, and all five taken together
    // would be too many.
    o.MinHoleCount = o.MaxHoleCount = 3;
    HoleRecorder rec;
    ASSERT_EQ(Q_HolePunchRemoveBitmap(b.get(), &o, &HoleRecorder::callback, &rec), SUCCESS);
    ASSERT_EQ(rec.seen.size(), 3u);
    for (const HoleSeen& s : rec.seen) EXPECT_EQ(s.bounds.right - s.bounds.left, 14);
    EXPECT_EQ(PageCanvas::black_in(b, 60, 0, 20, 400), 0);
    // The rectangle holds only the upper large disc, about 452 black pixels, so more than 300
    // means it was not erased.
    EXPECT_GT(PageCanvas::black_in(b, 20, 0, 30, 60), 300) << "the large discs stay";
}

TEST_P(HolePunch, LocationChoosesTheEdgeAndItsQuarter) {
    PageCanvas page(400, 400);
    for (int x : {40, 180, 320}) page.disc(x, 20, 16);    // along the top
    for (int x : {40, 180, 320}) page.disc(x, 200, 16);   // lower than the top quarter
    TestBitmap b;
    page.make(b, GetParam());
    HolePunchOptions o = small_options(HOLEPUNCH_USE_LOCATION);
    // Location counts only together with HOLEPUNCH_USE_LOCATION. The top quarter of this page is
    // rows 0 to 99, which takes in the first row of discs and not the second.
    o.Location = HOLEPUNCH_TOP;
    HoleRecorder rec;
    ASSERT_EQ(Q_HolePunchRemoveBitmap(b.get(), &o, &HoleRecorder::callback, &rec), SUCCESS);
    EXPECT_EQ(rec.seen.size(), 3u);
    EXPECT_EQ(PageCanvas::black_in(b, 0, 0, 400, 100), 0);
    // A disc 16 across has about 201 pixels. Three make some 603 and two only 402, so 500 needs
    // all three of the lower row.
    EXPECT_GT(PageCanvas::black_in(b, 0, 200, 400, 20), 500);
    // The left quarter holds none of them whole: nothing is removed there.
    o = small_options();
    // Without HOLEPUNCH_USE_LOCATION the left edge is searched. Of the discs remaining only the
    // one at column 40 starts left of column 100, and one object is below the minimum count of 2.
    ASSERT_EQ(Q_HolePunchRemoveBitmap(b.get(), &o, nullptr, nullptr), SUCCESS);
    EXPECT_GT(PageCanvas::black_in(b, 0, 200, 400, 20), 500);
}

TEST_P(HolePunch, CallbackKeepsOrStopsAndChangesFollowIt) {
    PageCanvas page(400, 400);
    for (int y : {40, 180, 320}) page.disc(20, y, 20);
    {
        TestBitmap b;
        page.make(b, GetParam());
        HoleRecorder keep;
        keep.answer = 2;
        HolePunchOptions o = small_options(HOLEPUNCH_COLLECT_CHANGES | HOLEPUNCH_CALLBACK_REGION);
        ASSERT_EQ(Q_HolePunchRemoveBitmap(b.get(), &o, &HoleRecorder::callback, &keep), SUCCESS);
        EXPECT_EQ(keep.seen.size(), 3u);
        // The index given to the callback counts from 1, so the last of three holes has index 3.
        EXPECT_EQ(keep.seen[2].index, 3);
        // Three discs of about 314 pixels make some 942, so one missing disc would fall below 900.
        EXPECT_GT(PageCanvas::black_in(b, 0, 0, 100, 400), 900) << "nothing changes";
        // Asking for changes yields a region even when every hole was kept. It is then empty
        // rather than null and still has to be deleted.
        ASSERT_NE(o.ChangesRegion, nullptr);
        RECT box;
        EXPECT_EQ(GetRgnBox(o.ChangesRegion, &box), NULLREGION);
        DeleteObject(o.ChangesRegion);
    }
    {
        TestBitmap b;
        page.make(b, GetParam());
        HoleRecorder stop;
        // The first hole gets answer 1 and is whitened at once; the second call stops the run.
        // Holes are thus changed one by one, not after all answers are in.
        stop.stopAt = 2;
        BitmapHandle changes{};
        HolePunchOptions o = small_options(HOLEPUNCH_COLLECT_CHANGES | HOLEPUNCH_CHANGES_AS_BITMAP |
                                           HOLEPUNCH_CALLBACK_REGION);
        // With HOLEPUNCH_CHANGES_AS_BITMAP the caller supplies the record and its size, and the
        // region arrives in that record instead of ChangesRegion.
        o.ChangesBitmap = &changes;
        o.ChangesBitmapStructSize = sizeof(BitmapHandle);
        // The callback's own code comes back as the result of the call, and the changes made so
        // far are still delivered with it.
        ASSERT_EQ(Q_HolePunchRemoveBitmap(b.get(), &o, &HoleRecorder::callback, &stop), kStopCode);
        ASSERT_NE(changes.Region, nullptr) << "the hole removed before the stop is reported";
        const RECT first = stop.seen[0].bounds;
        EXPECT_EQ(changes.Region->Bounds, first);
        EXPECT_EQ(PageCanvas::black_in(b, first.left, first.top, 20, 20), 0);
        EXPECT_GT(PageCanvas::black_in(b, stop.seen[1].bounds.left, stop.seen[1].bounds.top, 20, 20), 200);
        FreeBitmapRegion(&changes);
    }
    {
        // Found, reported, not whitened.
        TestBitmap b;
        page.make(b, GetParam());
        HolePunchOptions o = small_options(HOLEPUNCH_COLLECT_CHANGES | HOLEPUNCH_DONT_MODIFY);
        ASSERT_EQ(Q_HolePunchRemoveBitmap(b.get(), &o, nullptr, nullptr), SUCCESS);
        EXPECT_GT(PageCanvas::black_in(b, 0, 0, 100, 400), 900);
        ASSERT_NE(o.ChangesRegion, nullptr);
        // The point is the centre of the first disc, which covers columns 20 to 39 and rows 40 to
        // 59.
        EXPECT_TRUE(PtInRegion(o.ChangesRegion, 30, 50));
        DeleteObject(o.ChangesRegion);
    }
}

TEST_P(HolePunch, InteriorTestRefusesDiscsWithAMixedInside) {
    PageCanvas page(400, 400);
    // Octagons 24 across (corners cut by 8) with a 6 x 7 white patch: 90.3 percent black,
    // but the box shrunk by 2 pixels is only 79.5 percent black.
    for (int y : {40, 180, 320}) {
        for (int j = 0; j < 24; ++j)
            for (int i = 0; i < 24; ++i) {
                const int cut = 8;
                // Each condition cuts a triangle of 8 + 7 + ... + 1 = 36 pixels from one corner,
                // leaving 576 - 144 = 432 black. The white patch takes 42 more, so 390 of 432 stay
                // black.
                if (i + j < cut || 23 - i + j < cut || i + 23 - j < cut || 46 - i - j < cut) continue;
                page.set(20 + i, y + j);
            }
        page.unbox(29, y + 8, 6, 7);
    }
    TestBitmap b;
    page.make(b, GetParam());
    const int before = PageCanvas::black_in(b, 0, 0, 100, 400);
    HolePunchOptions o = small_options(HOLEPUNCH_CHECK_INTERIOR);
    ASSERT_EQ(Q_HolePunchRemoveBitmap(b.get(), &o, nullptr, nullptr), SUCCESS);
    EXPECT_EQ(PageCanvas::black_in(b, 0, 0, 100, 400), before);
    // The refused run left the discs as they were, so the second run differs from it only in the
    // missing HOLEPUNCH_CHECK_INTERIOR flag.
    o = small_options();
    ASSERT_EQ(Q_HolePunchRemoveBitmap(b.get(), &o, nullptr, nullptr), SUCCESS);
    EXPECT_EQ(PageCanvas::black_in(b, 0, 0, 100, 400), 0) << "without the interior test they are holes";
}

TEST_P(HolePunch, EdgesAreThoseOfThePageAsViewed) {
    // Perspective 5 stores the viewed columns as rows: the stored left edge is the viewed top.
    PageCanvas page(400, 400);
    for (int y : {40, 180, 320}) page.disc(20, y, 16);
    for (int location : {HOLEPUNCH_LEFT, HOLEPUNCH_TOP}) {
        TestBitmap b;
        page.make(b, GetParam(), LEFT_TOP);
        HolePunchOptions o = small_options(HOLEPUNCH_USE_LOCATION);
        o.Location = location;
        ASSERT_EQ(Q_HolePunchRemoveBitmap(b.get(), &o, nullptr, nullptr), SUCCESS);
        // Only HOLEPUNCH_TOP may clear the discs. The viewed left quarter is stored rows 0 to 99,
        // which hold just the disc at row 40, fewer than the 2 required.
        EXPECT_EQ(PageCanvas::black_in(b, 0, 0, 100, 400) == 0, location == HOLEPUNCH_TOP) << location;
        EXPECT_EQ(b->ViewPerspective, LEFT_TOP);
    }
}

TEST(HolePunchChecks, ArgumentsInOrder) {
    TestBitmap b;
    make_picture(b, {"#.", ".."}, {Palette::ZeroIsBlack, KERNEL_MEMORY_CONVENTIONAL});
    BitmapHandle spare{};
    struct Case {
        const char* name;
        std::function<void(BitmapHandle&, HolePunchOptions&)> spoil;
        int expect;
    };
    // Some cases break two things at once to fix the order of the checks. The order case also has
    // 32 bits per pixel, yet the order error wins; the depth case also has a bad flag combination,
    // yet the depth error wins.
    const std::vector<Case> cases = {
        {"not allocated", [](BitmapHandle& h, HolePunchOptions&) { h.Flags &= ~BITMAP_ALLOCATED; }, ERR_NO_BITMAP},
        {"struct size", [](BitmapHandle& h, HolePunchOptions& o) { h.StructSize = sizeof(BitmapHandle) - 1; o.StructSize = 0; }, ERR_WRONG_STRUCT_SIZE},
        {"order", [](BitmapHandle& h, HolePunchOptions&) { h.Order = ORDER_GRAY; h.BitsPerPixel = 32; }, ERR_DATA_ORDER_NOT_SUPPORTED},
        {"signed", [](BitmapHandle& h, HolePunchOptions&) { h.Flags |= BITMAP_SIGNED; }, ERR_SIGNED_DATA_NOT_SUPPORTED},
        {"options size", [](BitmapHandle&, HolePunchOptions& o) { o.StructSize = sizeof(HolePunchOptions) + 1; }, ERR_WRONG_STRUCT_SIZE},
        {"depth", [](BitmapHandle& h, HolePunchOptions& o) { h.BitsPerPixel = 4; o.Flags = HOLEPUNCH_CHANGES_AS_BITMAP; }, ERR_INVALID_BITS_PER_PIXEL},
        {"palette", [](BitmapHandle& h, HolePunchOptions&) { h.Palette[1].rgbGreen = 7; }, ERR_NOT_BLACK_WHITE},
        {"as bitmap without collect", [&](BitmapHandle&, HolePunchOptions& o) { o.Flags = HOLEPUNCH_CHANGES_AS_BITMAP; o.ChangesBitmap = &spare; }, ERR_INVALID_PARAMETER},
        {"as bitmap without record", [](BitmapHandle&, HolePunchOptions& o) { o.Flags = HOLEPUNCH_CHANGES_AS_BITMAP | HOLEPUNCH_COLLECT_CHANGES; }, ERR_INVALID_PARAMETER},
        {"min count 1", [](BitmapHandle&, HolePunchOptions& o) { o.Flags = HOLEPUNCH_USE_COUNT; o.MinHoleCount = 1; o.MaxHoleCount = 3; }, ERR_INVALID_PARAMETER},
        {"max below min", [](BitmapHandle&, HolePunchOptions& o) { o.Flags = HOLEPUNCH_USE_COUNT; o.MinHoleCount = 4; o.MaxHoleCount = 3; }, ERR_INVALID_PARAMETER},
        {"max above 300", [](BitmapHandle&, HolePunchOptions& o) { o.Flags = HOLEPUNCH_USE_COUNT; o.MinHoleCount = 2; o.MaxHoleCount = 301; }, ERR_INVALID_PARAMETER},
        {"sizes", [](BitmapHandle&, HolePunchOptions& o) { o.Flags = HOLEPUNCH_USE_SIZE; o.MinHoleWidth = 5; o.MaxHoleWidth = 4; }, ERR_INVALID_PARAMETER},
        {"location", [](BitmapHandle&, HolePunchOptions& o) { o.Flags = HOLEPUNCH_USE_LOCATION; o.Location = 5; }, ERR_INVALID_PARAMETER},
        {"thousandths on resolution 0", [](BitmapHandle& h, HolePunchOptions& o) { o.Flags = HOLEPUNCH_USE_DPI; h.XResolution = 0; }, ERR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case spoils its own copy of the record, because b is needed in working order by
        // the calls after the loop.
        RecordCopy copy(*b);
        HolePunchOptions o = hole_options();
        c.spoil(copy.h, o);
        EXPECT_EQ(Q_HolePunchRemoveBitmap(&copy.h, &o, nullptr, nullptr), c.expect);
    }
    // The lowest count allowed is 2, and equal limits are valid, so the unknown bit is the only
    // unusual thing in this call.
    HolePunchOptions o = hole_options(0x40000 | HOLEPUNCH_USE_COUNT);
    o.MinHoleCount = 2;
    o.MaxHoleCount = 2;
    EXPECT_EQ(Q_HolePunchRemoveBitmap(b.get(), &o, nullptr, nullptr), SUCCESS) << "unknown bits are ignored";
    EXPECT_EQ(Q_HolePunchRemoveBitmap(nullptr, &o, nullptr, nullptr), ERR_NO_BITMAP);
    EXPECT_EQ(Q_HolePunchRemoveBitmap(b.get(), nullptr, nullptr, nullptr), ERR_POINTER_NULL);
}

TEST_P(HolePunch, AllocationFailureAndStopSweeps) {
    const BinaryKind kind = GetParam();
    // The left quarter is columns 0 to 29. The discs at columns 5 to 16 lie in it, while the box
    // at column 60 is an object that must not be counted as a hole.
    PageCanvas page(120, 120);
    for (int y : {10, 50, 90}) page.disc(5, y, 12);
    page.box(60, 20, 10, 10);
    struct State {
        TestBitmap b;
        HoleRecorder rec;
    };
    // Every run gets a fresh bitmap and an empty recorder, since an earlier run may have whitened
    // holes or stored calls.
    auto setup = [&] {
        auto s = std::make_unique<State>();
        page.make(s->b, kind);
        return s;
    };
    for (uint32_t flags : {static_cast<uint32_t>(HOLEPUNCH_COLLECT_CHANGES | HOLEPUNCH_CALLBACK_REGION),
                           static_cast<uint32_t>(HOLEPUNCH_COLLECT_CHANGES | HOLEPUNCH_CHECK_INTERIOR)}) {
        alloc_failure_sweep(
            setup,
            [&](State& s) {
                HolePunchOptions o = small_options(flags);
                o.MinHoleWidth = o.MinHoleHeight = 5;
                const int rc = Q_HolePunchRemoveBitmap(s.b.get(), &o, &HoleRecorder::callback, &s.rec);
                // The number of calls is certain only when the run succeeds; a failed allocation
                // may end it after fewer than three holes.
                if (rc == SUCCESS) {
                    EXPECT_EQ(s.rec.seen.size(), 3u);
                    DeleteObject(o.ChangesRegion);
                }
                return rc;
            },
            [](State& s, int) { EXPECT_EQ(s.b->Region, nullptr); });
    }
    // No callback is passed, so these stops do not come from HoleRecorder. Afterwards the bitmap
    // must carry no region, just as before the call.
    stop_sweep(
        setup,
        [](State& s) {
            HolePunchOptions o = small_options();
            o.MinHoleWidth = o.MinHoleHeight = 5;
            return Q_HolePunchRemoveBitmap(s.b.get(), &o, nullptr, nullptr);
        },
        [](State& s, int) { EXPECT_EQ(s.b->Region, nullptr); });
}

}  // namespace
}  // namespace qimg::test
