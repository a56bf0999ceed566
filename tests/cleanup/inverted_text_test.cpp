// SPDX-License-Identifier: Apache-2.0
// Inverted text: boxes with white letters, solid boxes, frames, small blobs, callbacks,
// changes, bad input, sweeps; every palette order and memory kind.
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

// Checks Q_InvertedTextBitmap, which finds dark boxes holding white letters and inverts them into
// black letters on white. Most tests draw a heading page, make a bitmap of each BinaryKind, set
// size and black-percent limits through this helper and compare black pixel counts before and
// after. A Recorder passed as callback shows which boxes were judged and with what counts. Changes
// come back as a region or in a bitmap record, and the test releases either one. Argument checks
// and sweeps over failing allocations and stops complete the set.
InvertedTextOptions invert_options(uint32_t flags = 0, int minW = 50, int minH = 20, int minP = 60, int maxP = 95) {
    InvertedTextOptions o{};
    o.StructSize = sizeof(InvertedTextOptions);
    o.Flags = flags;
    o.MinInvertWidth = minW;
    o.MinInvertHeight = minH;
    o.MinBlackPercent = minP;
    o.MaxBlackPercent = maxP;
    return o;
}

// A 500 x 120 page with a 400 x 60 black box at (50, 30) holding ten white letters of
// 30 x 20 (25 percent of the box), and a small blob.
PageCanvas heading_page(bool letters = true) {
    PageCanvas page(500, 120);
    page.box(50, 30, 400, 60);
    // Ten letters of 600 pixels take 6000 from the 24000 of the box, leaving 18000 black or 75
    // percent, inside the default limits of 60 to 95. The last letter ends at column 441, so the
    // box keeps a closed black edge.
    if (letters)
        for (int i = 0; i < 10; ++i) page.unbox(60 + i * 39, 50, 30, 20);
    page.box(470, 5, 10, 10);
    return page;
}

// Each TEST_P below runs once per kind, always with the same expected counts.
class InvertedText : public testing::TestWithParam<BinaryKind> {};
INSTANTIATE_TEST_SUITE_P(Kinds, InvertedText, all_binary_kinds(), [](const auto& info) { return kind_name(info.param); });

TEST_P(InvertedText, BoxWithWhiteLettersBecomesBlackLettersOnWhite) {
    TestBitmap b;
    heading_page().make(b, GetParam());
    Recorder rec;
    InvertedTextOptions o = invert_options(INVERTEDTEXT_COLLECT_CHANGES);
    ASSERT_EQ(Q_InvertedTextBitmap(b.get(), &o, &Recorder::callback, &rec), SUCCESS);
    ASSERT_EQ(rec.seen.size(), 1u) << "the blob below the minimum size is never judged";
    EXPECT_EQ(rec.seen[0].bounds, (RECT{50, 30, 450, 90}));
    // The counts given to the callback describe the box before inversion: 6000 + 18000 is its full
    // area of 400 x 60.
    EXPECT_EQ(rec.seen[0].white, 6000);
    EXPECT_EQ(rec.seen[0].black, 18000);
    // Inversion swaps the two counts, so the former white is now the black. The loop below shows
    // that these 6000 pixels are exactly the ten letters.
    EXPECT_EQ(PageCanvas::black_in(b, 50, 30, 400, 60), 6000);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(PageCanvas::black_in(b, 60 + i * 39, 50, 30, 20), 600) << "letter " << i;
    EXPECT_EQ(PageCanvas::black_in(b, 470, 5, 10, 10), 100);
    ASSERT_NE(o.ChangesRegion, nullptr);
    RECT box;
    // Every pixel of the box changes, letters and background alike, so the change region is one
    // plain rectangle.
    EXPECT_EQ(GetRgnBox(o.ChangesRegion, &box), SIMPLEREGION);
    EXPECT_EQ(box, (RECT{50, 30, 450, 90}));
    DeleteObject(o.ChangesRegion);
}

TEST_P(InvertedText, SolidBoxesFramesAndSharesOutsideTheLimitsAreKept) {
    struct Case {
        const char* name;
        PageCanvas page;
    };
    PageCanvas frame(500, 120);
    frame.box(50, 30, 400, 60);
    // A border two pixels wide remains, 24000 - 22176 = 1824 black pixels. Even with the 200 of
    // the inner text that is about 8 percent, far below the minimum of 60.
    frame.unbox(52, 32, 396, 56);
    frame.box(100, 50, 10, 20);  // black text inside the frame
    // The solid box fails at the other end: it is 100 percent black and the default maximum is 95.
    const std::vector<Case> cases = {{"solid box", heading_page(false)}, {"frame", frame}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestBitmap b;
        c.page.make(b, GetParam());
        const int before = PageCanvas::black_in(b, 0, 0, 500, 120);
        InvertedTextOptions o = invert_options();
        ASSERT_EQ(Q_InvertedTextBitmap(b.get(), &o, nullptr, nullptr), SUCCESS);
        EXPECT_EQ(PageCanvas::black_in(b, 0, 0, 500, 120), before);
    }
    // The solid box is taken when the limit allows 100 percent, and the page turns white.
    TestBitmap b;
    heading_page(false).make(b, GetParam());
    InvertedTextOptions o = invert_options(0, 50, 20, 60, 100);
    ASSERT_EQ(Q_InvertedTextBitmap(b.get(), &o, nullptr, nullptr), SUCCESS);
    // The rectangle stops at column 450 to leave out the small blob at column 470, which is too
    // small to be inverted and stays black.
    EXPECT_EQ(PageCanvas::black_in(b, 0, 0, 450, 120), 0);
}

TEST_P(InvertedText, CallbackAndDontModifyDecideWhatChanges) {
    // Two ways to leave the page alone: the first pass accepts the box but sets
    // INVERTEDTEXT_DONT_MODIFY, the second may modify but the callback answers 2 to keep it.
    for (uint32_t flags : {static_cast<uint32_t>(INVERTEDTEXT_DONT_MODIFY), 0u}) {
        TestBitmap b;
        heading_page().make(b, GetParam());
        Recorder rec;
        rec.answer = flags ? 1 : 2;
        BitmapHandle changes{};
        InvertedTextOptions o = invert_options(flags | INVERTEDTEXT_COLLECT_CHANGES | INVERTEDTEXT_CHANGES_AS_BITMAP |
                                               INVERTEDTEXT_CALLBACK_REGION);
        o.ChangesBitmap = &changes;
        o.ChangesBitmapStructSize = sizeof(BitmapHandle);
        ASSERT_EQ(Q_InvertedTextBitmap(b.get(), &o, &Recorder::callback, &rec), SUCCESS);
        EXPECT_EQ(PageCanvas::black_in(b, 50, 30, 400, 60), 18000) << "unchanged";
        // Both passes deliver a region. Only its bounds tell a box that was found but not modified
        // from one that was kept.
        ASSERT_NE(changes.Region, nullptr);
        if (flags) {
            EXPECT_EQ(changes.Region->Bounds, (RECT{50, 30, 450, 90})) << "found and reported";
        } else {
            EXPECT_EQ(changes.Region->Bounds, (RECT{0, 0, 0, 0})) << "kept: nothing reported";
        }
        EXPECT_EQ(changes.Width, 500);
        FreeBitmapRegion(&changes);
    }
}

TEST_P(InvertedText, ThousandthsOfAnInchNeedAResolution) {
    TestBitmap b;
    heading_page().make(b, GetParam());
    b->XResolution = b->YResolution = 300;
    // 170 x 67 thousandths at 300 dpi: 51 x 20 pixels.
    InvertedTextOptions o = invert_options(INVERTEDTEXT_USE_DPI, 170, 67);
    ASSERT_EQ(Q_InvertedTextBitmap(b.get(), &o, nullptr, nullptr), SUCCESS);
    EXPECT_EQ(PageCanvas::black_in(b, 50, 30, 400, 60), 6000);
    // One missing resolution is enough for a refusal, although XResolution is still 300.
    b->YResolution = 0;
    o = invert_options(INVERTEDTEXT_USE_DPI);
    EXPECT_EQ(Q_InvertedTextBitmap(b.get(), &o, nullptr, nullptr), ERR_INVALID_PARAMETER);
}

TEST_P(InvertedText, OnlyTheRegionIsSeenAndInverted) {
    TestBitmap b;
    heading_page().make(b, GetParam());
    // The cut at column 250 falls between letters: the fifth ends at 246 and the sixth starts at
    // 255. Each half has five whole letters, and the left part is again 75 percent black.
    const RECT left{0, 0, 250, 120};
    ASSERT_EQ(SetBitmapRegionRect(b.get(), 0, &left, REGION_SET), SUCCESS);
    Recorder rec;
    InvertedTextOptions o = invert_options();
    ASSERT_EQ(Q_InvertedTextBitmap(b.get(), &o, &Recorder::callback, &rec), SUCCESS);
    ASSERT_EQ(rec.seen.size(), 1u);
    // The box is judged as the region shows it, so its right side is clipped from 450 to 250.
    EXPECT_EQ(rec.seen[0].bounds, (RECT{50, 30, 250, 90}));
    EXPECT_EQ(PageCanvas::black_in(b, 250, 30, 200, 60), 200 * 60 - 5 * 600) << "the right half stays";
    EXPECT_EQ(PageCanvas::black_in(b, 50, 30, 200, 60), 5 * 600) << "letters of the left half";
}

TEST(InvertedTextChecks, ArgumentsInOrder) {
    TestBitmap b;
    make_picture(b, {"#.", ".."}, {Palette::ZeroIsWhite, KERNEL_MEMORY_CONVENTIONAL});
    BitmapHandle spare{};
    struct Case {
        const char* name;
        std::function<void(BitmapHandle&, InvertedTextOptions&)> spoil;
        int expect;
    };
    // The depth case also sets flag 0x20, which is an error of its own further down, so it proves
    // that depth is checked before flags. Unlike the hole-punch call, which ignores unknown bits,
    // this one refuses 0x20.
    const std::vector<Case> cases = {
        {"not allocated", [](BitmapHandle& h, InvertedTextOptions&) { h.Flags &= ~BITMAP_ALLOCATED; }, ERR_NO_BITMAP},
        {"struct size", [](BitmapHandle& h, InvertedTextOptions& o) { h.StructSize = 5; o.StructSize = 0; }, ERR_WRONG_STRUCT_SIZE},
        {"order", [](BitmapHandle& h, InvertedTextOptions&) { h.Order = ORDER_GRAY; h.BitsPerPixel = 32; }, ERR_DATA_ORDER_NOT_SUPPORTED},
        {"signed", [](BitmapHandle& h, InvertedTextOptions&) { h.Flags |= BITMAP_SIGNED; }, ERR_SIGNED_DATA_NOT_SUPPORTED},
        {"options size", [](BitmapHandle&, InvertedTextOptions& o) { o.StructSize = sizeof(InvertedTextOptions) - 1; }, ERR_WRONG_STRUCT_SIZE},
        {"depth beats flags", [](BitmapHandle& h, InvertedTextOptions& o) { h.BitsPerPixel = 8; o.Flags = 0x20; }, ERR_INVALID_BITS_PER_PIXEL},
        {"palette", [](BitmapHandle& h, InvertedTextOptions&) { h.Palette[0].rgbRed = 0; }, ERR_NOT_BLACK_WHITE},
        {"flag 0x20", [](BitmapHandle&, InvertedTextOptions& o) { o.Flags = 0x20; }, ERR_INVALID_PARAMETER},
        {"as bitmap without collect", [&](BitmapHandle&, InvertedTextOptions& o) { o.Flags = INVERTEDTEXT_CHANGES_AS_BITMAP; o.ChangesBitmap = &spare; }, ERR_INVALID_PARAMETER},
        {"as bitmap without record", [](BitmapHandle&, InvertedTextOptions& o) { o.Flags = INVERTEDTEXT_CHANGES_AS_BITMAP | INVERTEDTEXT_COLLECT_CHANGES; }, ERR_INVALID_PARAMETER},
        {"min width 0", [](BitmapHandle&, InvertedTextOptions& o) { o.MinInvertWidth = 0; }, ERR_INVALID_PARAMETER},
        {"min height 0", [](BitmapHandle&, InvertedTextOptions& o) { o.MinInvertHeight = 0; }, ERR_INVALID_PARAMETER},
        {"percent limits crossed", [](BitmapHandle&, InvertedTextOptions& o) { o.MinBlackPercent = 80; o.MaxBlackPercent = 79; }, ERR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The spoiled fields belong to a copy, which leaves b intact for the calls and the picture
        // check after the loop.
        RecordCopy copy(*b);
        InvertedTextOptions o = invert_options(0, 1, 1);
        c.spoil(copy.h, o);
        EXPECT_EQ(Q_InvertedTextBitmap(&copy.h, &o, nullptr, nullptr), c.expect);
    }
    InvertedTextOptions o = invert_options();
    EXPECT_EQ(Q_InvertedTextBitmap(nullptr, &o, nullptr, nullptr), ERR_NO_BITMAP);
    EXPECT_EQ(Q_InvertedTextBitmap(b.get(), nullptr, nullptr, nullptr), ERR_POINTER_NULL);
    // None of the refused calls may have altered the picture.
    EXPECT_EQ(picture_of(b), (Picture{"#.", ".."}));
}

TEST_P(InvertedText, AllocationFailureAndStopSweeps) {
    const BinaryKind kind = GetParam();
    PageCanvas page(60, 30);
    // The box has 640 pixels and the two gaps below take 48 each, leaving 544 black or 85 percent.
    // The 3 x 3 blob passes the minimum size of 2 but is solid, so the limit of 95 keeps it as it
    // is.
    page.box(5, 5, 40, 16);
    page.unbox(10, 9, 6, 8);
    page.unbox(25, 9, 6, 8);
    page.box(50, 2, 3, 3);
    struct State {
        TestBitmap b;
        // Held in the state rather than in the run itself, so that the check after the run can
        // look at it.
        BitmapHandle changes{};
        Recorder rec;
    };
    auto setup = [&] {
        auto s = std::make_unique<State>();
        page.make(s->b, kind);
        return s;
    };
    for (uint32_t flags : {static_cast<uint32_t>(INVERTEDTEXT_COLLECT_CHANGES | INVERTEDTEXT_CALLBACK_REGION),
                           static_cast<uint32_t>(INVERTEDTEXT_COLLECT_CHANGES | INVERTEDTEXT_CHANGES_AS_BITMAP)}) {
        alloc_failure_sweep(
            setup,
            [&](State& s) {
                InvertedTextOptions o = invert_options(flags, 2, 2, 50, 95);
                o.ChangesBitmap = &s.changes;
                o.ChangesBitmapStructSize = sizeof(BitmapHandle);
                const int rc = Q_InvertedTextBitmap(s.b.get(), &o, &Recorder::callback, &s.rec);
                if (rc == SUCCESS) {
                    // After inversion the black pixels are the two former gaps, 2 x 48 = 96.
                    EXPECT_EQ(PageCanvas::black_in(s.b, 5, 5, 40, 16), 96);
                    // Only the first flag set fills ChangesRegion; the second puts its region into
                    // the changes record, which the next line releases.
                    if (o.ChangesRegion) DeleteObject(o.ChangesRegion);
                    FreeBitmapRegion(&s.changes);
                }
                return rc;
            },
            [](State& s, int) {
                // Neither the source bitmap nor the caller's record may be left holding a region
                // after the run.
                EXPECT_EQ(s.b->Region, nullptr);
                EXPECT_EQ(s.changes.Region, nullptr);
            });
    }
    stop_sweep(
        setup,
        [](State& s) {
            // The same limits as in the sweep above, but without callback or collected changes, so
            // what is swept here is the bare search and inversion.
            InvertedTextOptions o = invert_options(0, 2, 2, 50, 95);
            return Q_InvertedTextBitmap(s.b.get(), &o, nullptr, nullptr);
        },
        [](State& s, int) { EXPECT_EQ(s.b->Region, nullptr); });
}

}  // namespace
}  // namespace qimg::test
