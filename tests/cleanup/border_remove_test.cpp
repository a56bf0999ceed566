// SPDX-License-Identifier: Apache-2.0
// Border removal: bands and the rows where pictures touch them, pages too black to have a
// border, white gaps, the four sides in every perspective, callbacks, collected changes,
// the region, argument checks and the failure sweeps; every palette order with every memory
// kind.
#include <gtest/gtest.h>

#include <functional>

#include "platform/kernel/grid_map.hpp"
#include "qimg/retouch.h"
#include "support/binary_fixtures.hpp"
#include "support/sweep.hpp"

namespace qimg::test {
namespace {

// A page of w x h with a border of `t` pixels along every side and some text inside.
Picture framed_page(int w, int h, int t) {
    // draw takes inclusive corners, so a band of t pixels ends at t - 1. The bands overlap in the
    // corners, which therefore belong to two sides at once, and the expectations below depend on
    // which pass whitens them.
    Picture p = blank(w, h);
    draw(p, 0, 0, w - 1, t - 1);
    draw(p, 0, h - t, w - 1, h - 1);
    draw(p, 0, 0, t - 1, h - 1);
    draw(p, w - t, 0, w - 1, h - 1);
    // Marks are 5 wide and 7 high, one every 9 columns, and start 10 white pixels inside the band.
    // That is wider than the WhiteNoiseLength of 3 set in options(), so a border cannot run on
    // into the text. For 120 x 80 with t = 6 the first mark covers columns 16 to 20 and the last
    // 97 to 101, on rows 37 to 43.
    for (int x = t + 10; x + 4 < w - t - 10; x += 9) draw(p, x, h / 2 - 3, x + 4, h / 2 + 3);
    return p;
}

// The page expected once the frame is gone. The loop has to stay identical to the one in
// framed_page, t included, or the comparisons fail on the text and not on the border.
Picture text_only(int w, int h, int t) {
    Picture p = blank(w, h);
    for (int x = t + 10; x + 4 < w - t - 10; x += 9) draw(p, x, h / 2 - 3, x + 4, h / 2 + 3);
    return p;
}

BorderRemoveOptions options(uint32_t sides = BORDER_LEFT | BORDER_RIGHT | BORDER_TOP | BORDER_BOTTOM,
                            uint32_t flags = BORDER_USE_VARIANCE) {
    // Zero initialisation leaves ChangesRegion null, which the argument checks later rely on to
    // show that a refused call wrote nothing there.
    BorderRemoveOptions o{};
    o.StructSize = sizeof o;
    o.Flags = flags;
    o.BorderToRemove = sides;
    o.BorderPercent = 20;
    o.WhiteNoiseLength = 3;
    o.Variance = 3;
    return o;
}

// Bounds are stored by value because the callback only receives a pointer to them, and the tests
// read the offers after the call has returned.
struct Offer {
    unsigned side;
    RECT bounds;
};

// Records every side offered and answers from a table by side (1 when not listed).
struct Recorder {
    std::vector<Offer> offers;
    // Pairs of side and answer, where the first match wins. As the tests below show, 1 removes the
    // side, 2 keeps it, a value above 2 removes it without collecting it, and zero or a negative
    // value stops the call and becomes its return code.
    std::vector<std::pair<unsigned, int>> answers;
    bool regionGiven = false;
    // Static so that it can be passed as a plain function pointer; the Recorder itself travels
    // through the user argument.
    static int callback(HRGN region, unsigned side, const RECT* bounds, void* user) {
        auto* r = static_cast<Recorder*>(user);
        // A region arrives only when BORDER_CALLBACK_REGION is set, and from then on it belongs to
        // the callback, so it is deleted here after its box has been compared with the bounds.
        if (region) {
            r->regionGiven = true;
            RECT box{};
            GetRgnBox(region, &box);
            EXPECT_TRUE(box == *bounds);
            DeleteObject(region);
        }
        r->offers.push_back({side, *bounds});
        for (const auto& [s, a] : r->answers)
            if (s == side) return a;
        return 1;
    }
};

class BorderRemove : public testing::TestWithParam<BinaryKind> {
protected:
    // Takes pic in stored orientation, whatever vp says, and writes the stored result to after. A
    // null o asks for the library defaults, and without a Recorder no callback is passed. The
    // pixels are read back even when the call fails, so stopped calls can be checked as well.
    int run(const Picture& pic, BorderRemoveOptions* o, Picture* after, Recorder* rec = nullptr, int vp = TOP_LEFT) {
        TestBitmap b;
        make_picture(b, pic, GetParam(), vp);
        const int rc = Q_BorderRemoveBitmap(b.get(), o, rec ? &Recorder::callback : nullptr, rec);
        *after = picture_of(b);
        // Other perspectives may be worked on in another orientation, so the record must come back
        // with its own perspective and width whatever the return code is.
        EXPECT_EQ(b->ViewPerspective, vp);
        EXPECT_EQ(b->Width, static_cast<int>(pic[0].size()));
        return rc;
    }
};
INSTANTIATE_TEST_SUITE_P(Kinds, BorderRemove, all_binary_kinds(), [](const auto& info) { return kind_name(info.param); });

TEST_P(BorderRemove, FortyPixelBandOnAWidePageIsRemovedWithTheDefaults) {
    Picture pic = blank(2000, 24);
    draw(pic, 0, 0, 39, 23);
    Picture after;
    ASSERT_EQ(run(pic, nullptr, &after), SUCCESS);
    EXPECT_EQ(after, blank(2000, 24));
}

TEST_P(BorderRemove, RowWhereAPictureTouchesTheBandKeepsTheBandsWidth) {
    Picture pic = blank(2000, 24);
    draw(pic, 0, 0, 39, 23);
    // Row 12 is black from column 0 to 899 without a gap, so nothing in that row alone tells where
    // the band ends. The neighbouring rows end at column 39, and the expected page has row 12
    // white up to there and black from column 40 on.
    draw(pic, 40, 12, 899, 12);  // black reaches 900 pixels in on row 12
    BorderRemoveOptions o = options(BORDER_LEFT, BORDER_USE_VARIANCE | BORDER_COLLECT_CHANGES);
    Picture after;
    ASSERT_EQ(run(pic, &o, &after), SUCCESS);
    Picture expect = blank(2000, 24);
    draw(expect, 40, 12, 899, 12);
    EXPECT_EQ(after, expect) << "the picture is not eaten";
    ASSERT_NE(o.ChangesRegion, nullptr);
    EXPECT_EQ(region_picture(o.ChangesRegion, 2000, 24), removed(pic, after));
    DeleteObject(o.ChangesRegion);
}

TEST_P(BorderRemove, GraduallyWideningBandIsFollowed) {
    Picture pic = blank(200, 20);
    // Row y has 6 + y black pixels, from 6 on row 0 to 25 on row 19. With Variance 0 the whole
    // wedge must still go, so the width has to be followed from row to row and not held to that of
    // the first one.
    for (int y = 0; y < 20; ++y) draw(pic, 0, y, 5 + y, y);  // one pixel wider per row
    draw(pic, 60, 5, 70, 8);
    BorderRemoveOptions o = options(BORDER_LEFT);
    o.Variance = 0;
    Picture after;
    ASSERT_EQ(run(pic, &o, &after), SUCCESS);
    Picture expect = blank(200, 20);
    draw(expect, 60, 5, 70, 8);
    EXPECT_EQ(after, expect);
}

TEST_P(BorderRemove, PageBlackAcrossNinetyPercentHasNoBorder) {
    Picture pic = blank(100, 30);
    // Columns 0 to 89 of 100 are black on every row, leaving ten white columns at the right.
    // Nothing may be whitened, not even along the top and bottom edges that the black also
    // touches.
    draw(pic, 0, 0, 89, 29);
    Picture after;
    ASSERT_EQ(run(pic, nullptr, &after), SUCCESS);
    EXPECT_EQ(after, pic);
}

TEST_P(BorderRemove, WhiteGapsUpToWhiteNoiseLengthStayInsideTheBorder) {
    // Bands of 4 black pixels separated by white gaps of `gap` pixels.
    for (int gap : {2, 3, 4, 5}) {
        Picture pic = blank(200, 10);
        // For gap 3 the bands start at 0, 7, 14, 21 and 28, the last cut off at column 29. For gap
        // 4 they start at 0, 8, 16 and 24.
        for (int x = 0; x < 30; x += 4 + gap) draw(pic, x, 0, std::min(x + 3, 29), 9);
        BorderRemoveOptions o = options(BORDER_LEFT);
        Picture after;
        ASSERT_EQ(run(pic, &o, &after), SUCCESS);
        Picture expect = pic;
        // The limit is inclusive: with WhiteNoiseLength 3 a gap of 3 is bridged and a gap of 4
        // ends the border, so only columns 0 to 3 are whitened then.
        if (gap <= 3) {
            expect = blank(200, 10);  // one border, gaps included
        } else {
            for (auto& row : expect) row.replace(0, 4, "....");  // up to the first gap only
        }
        EXPECT_EQ(after, expect) << "gap " << gap << show(pic);
    }
}

TEST_P(BorderRemove, AllFourSidesOfAFramedPage) {
    const Picture pic = framed_page(120, 80, 6);
    Picture after;
    // Null options must cover all four sides, since every band of the frame is gone from the
    // expected page.
    ASSERT_EQ(run(pic, nullptr, &after), SUCCESS);
    EXPECT_EQ(after, text_only(120, 80, 6));
}

TEST_P(BorderRemove, CallbackKeepingTheLeftSide) {
    const Picture pic = framed_page(120, 80, 6);
    Recorder rec;
    rec.answers = {{BORDER_LEFT, 2}};
    BorderRemoveOptions o = options(BORDER_LEFT | BORDER_RIGHT | BORDER_TOP | BORDER_BOTTOM,
                                    BORDER_USE_VARIANCE | BORDER_COLLECT_CHANGES);
    Picture after;
    ASSERT_EQ(run(pic, &o, &after, &rec), SUCCESS);
    Picture expect = text_only(120, 80, 6);
    // The whole left band stays: its columns are black from top to bottom, too far for a
    // top or bottom border.
    draw(expect, 0, 0, 5, 79);
    EXPECT_EQ(after, expect);
    ASSERT_EQ(rec.offers.size(), 4u);
    EXPECT_EQ(rec.offers[0].side, unsigned{BORDER_LEFT});
    // Right and bottom are exclusive. The side starts at row 6 and ends before row 74 because rows
    // 0 to 5 and 74 to 79 are black across the full width; they are left for the top and bottom.
    EXPECT_TRUE(rec.offers[0].bounds == (RECT{0, 6, 6, 74}));
    // Keeping the left side does not end the search: the right side is still offered, then the
    // other two.
    EXPECT_EQ(rec.offers[1].side, unsigned{BORDER_RIGHT});
    EXPECT_TRUE(rec.offers[1].bounds == (RECT{114, 6, 120, 74}));
    // The two sides are combined so that the test does not fix which of top and bottom is offered
    // first.
    EXPECT_EQ(rec.offers[2].side | rec.offers[3].side, unsigned{BORDER_TOP | BORDER_BOTTOM});
    EXPECT_FALSE(rec.regionGiven);
    EXPECT_EQ(region_picture(o.ChangesRegion, 120, 80), removed(pic, after)) << "the kept side is not collected";
    DeleteObject(o.ChangesRegion);
}

TEST_P(BorderRemove, CallbackAnswers) {
    const Picture pic = framed_page(120, 80, 6);
    Picture after;
    {  // Region handed over; the callback deletes it.
        Recorder rec;
        BorderRemoveOptions o = options(BORDER_RIGHT, BORDER_USE_VARIANCE | BORDER_CALLBACK_REGION);
        ASSERT_EQ(run(pic, &o, &after, &rec), SUCCESS);
        EXPECT_TRUE(rec.regionGiven);
        // Columns 110 to 113 were white already; the six from 114 on are the removed band.
        EXPECT_EQ(after[40].substr(110), "..........");
    }
    {  // A stop in the first pass whitens nothing of that pass.
        Recorder rec;
        // The left side is offered first and accepted with 1, then the right side answers 0. The
        // page must still be unchanged, so whitening has to wait until both sides of the pass have
        // been answered.
        rec.answers = {{BORDER_RIGHT, 0}};
        BorderRemoveOptions o = options();
        EXPECT_EQ(run(pic, &o, &after, &rec), 0);
        EXPECT_EQ(after, pic);
        EXPECT_EQ(rec.offers.size(), 2u);
    }
    {  // A stop in the second pass keeps the first pass's work.
        Recorder rec;
        // A negative answer stops the call just as 0 does, and the exact value comes back as the
        // return code.
        rec.answers = {{BORDER_TOP, -7}};
        BorderRemoveOptions o = options(BORDER_LEFT | BORDER_RIGHT | BORDER_TOP | BORDER_BOTTOM,
                                        BORDER_USE_VARIANCE | BORDER_COLLECT_CHANGES);
        EXPECT_EQ(run(pic, &o, &after, &rec), -7);
        Picture expect = pic;
        // Only rows 6 to 73 lose their left and right bands. The corners lie in the full-width
        // black rows, which the stopped second pass would have dealt with.
        for (int y = 6; y < 74; ++y) {
            expect[y].replace(0, 6, "......");
            expect[y].replace(114, 6, "......");
        }
        EXPECT_EQ(after, expect);
        // The caller learns what the first pass whitened before the stop.
        ASSERT_NE(o.ChangesRegion, nullptr) << "a stop after changes hands them over";
        EXPECT_EQ(region_picture(o.ChangesRegion, 120, 80), removed(pic, after));
        DeleteObject(o.ChangesRegion);
    }
    {  // An answer above 2 removes the side without collecting it.
        Recorder rec;
        rec.answers = {{BORDER_LEFT, 3}};
        BorderRemoveOptions o = options(BORDER_LEFT | BORDER_RIGHT, BORDER_USE_VARIANCE | BORDER_COLLECT_CHANGES);
        ASSERT_EQ(run(pic, &o, &after, &rec), SUCCESS);
        EXPECT_EQ(after[40].substr(0, 6), "......");
        // Column 2 lies in the left band, which was whitened but answered with 3; column 117 lies
        // in the right band, answered with the default 1, and so it is collected.
        EXPECT_FALSE(PtInRegion(o.ChangesRegion, 2, 40));
        EXPECT_TRUE(PtInRegion(o.ChangesRegion, 117, 40));
        DeleteObject(o.ChangesRegion);
    }
}

TEST_P(BorderRemove, DontModifyStillCollects) {
    const Picture pic = framed_page(120, 80, 6);
    // The collected area must equal what a modifying call would remove, corners included, although
    // the pixels stay black throughout.
    BorderRemoveOptions o = options(BORDER_LEFT | BORDER_RIGHT | BORDER_TOP | BORDER_BOTTOM,
                                    BORDER_USE_VARIANCE | BORDER_COLLECT_CHANGES | BORDER_DONT_MODIFY);
    Picture after;
    ASSERT_EQ(run(pic, &o, &after), SUCCESS);
    EXPECT_EQ(after, pic);
    EXPECT_EQ(region_picture(o.ChangesRegion, 120, 80), removed(pic, text_only(120, 80, 6)))
        << "collected pixels count as white when the top and bottom are measured";
    DeleteObject(o.ChangesRegion);
}

TEST_P(BorderRemove, ChangesAsBitmapSharesThePixels) {
    const Picture pic = framed_page(60, 40, 4);
    TestBitmap b;
    make_picture(b, pic, GetParam());
    BitmapHandle changes{};
    BorderRemoveOptions o = options(BORDER_LEFT | BORDER_RIGHT | BORDER_TOP | BORDER_BOTTOM,
                                    BORDER_USE_VARIANCE | BORDER_COLLECT_CHANGES | BORDER_CHANGES_AS_BITMAP);
    // The collecting call fills this record, and its size has to be stated; the argument checks
    // below show the flag being refused without a record.
    o.ChangesBitmap = &changes;
    o.ChangesBitmapStructSize = sizeof changes;
    ASSERT_EQ(Q_BorderRemoveBitmap(b.get(), &o, nullptr, nullptr), SUCCESS);
    EXPECT_EQ(o.ChangesRegion, nullptr);
    // The copy points at the same pixels as b, so only its region is released at the end, never
    // its data. The region sits on the copy alone and b stays without one.
    EXPECT_EQ(changes.Data, b->Data);
    const Picture inRegion = region_picture(changes);
    EXPECT_EQ(inRegion, removed(pic, picture_of(b)));
    EXPECT_FALSE(BitmapHasRegion(b.get()));
    FreeBitmapRegion(&changes);
}

TEST_P(BorderRemove, RegionLimitsTheWhitening) {
    const Picture pic = framed_page(120, 80, 6);
    TestBitmap b;
    make_picture(b, pic, GetParam());
    // The rectangle covers columns 0 to 59 and rows 0 to 39. Only the parts of the left and top
    // bands inside it may turn white, the right and bottom bands stay whole, and the collected
    // area shrinks in the same way.
    attach_rects(b.get(), {{0, 0, 60, 40}});
    BorderRemoveOptions o = options(BORDER_LEFT | BORDER_RIGHT | BORDER_TOP | BORDER_BOTTOM,
                                    BORDER_USE_VARIANCE | BORDER_COLLECT_CHANGES);
    ASSERT_EQ(Q_BorderRemoveBitmap(b.get(), &o, nullptr, nullptr), SUCCESS);
    const Picture after = picture_of(b), all = text_only(120, 80, 6);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x)
            EXPECT_EQ(after[y][x], x < 60 && y < 40 ? all[y][x] : pic[y][x]) << x << ", " << y;
    EXPECT_EQ(region_picture(o.ChangesRegion, 120, 80), removed(pic, after));
    EXPECT_TRUE(BitmapHasRegion(b.get()));
    DeleteObject(o.ChangesRegion);
}

TEST_P(BorderRemove, ViewedSideInEveryPerspective) {
    // A band along the viewed left edge and one along the viewed top; only the left one is
    // asked for.
    const int vw = 90, vh = 60;
    Picture view = blank(vw, vh);
    draw(view, 0, 0, 7, vh - 1);
    // The top band starts at column 20, leaving 12 white columns after the left band. Confusing
    // the two sides in some perspective would therefore whiten the wrong one and show up in the
    // comparison.
    draw(view, 20, 0, vw - 1, 4);
    draw(view, 40, 30, 50, 40);
    Picture expect = view;
    for (int y = 0; y < vh; ++y) expect[y].replace(0, 8, "........");
    for (int vp = 1; vp <= 8; ++vp) {
        GridMap toView;
        const bool transposed = vp >= 5;
        // Perspectives 5 to 8 swap rows and columns, so the 90 x 60 view is stored as 60 x 90.
        const int sw = transposed ? vh : vw, sh = transposed ? vw : vh;
        ASSERT_TRUE(view_map(vp, sh, sw, &toView));
        // Builds the stored picture by asking, for each stored pixel, where it appears in the
        // view. Using it for both the input and the expectation means that no inverse map is
        // needed.
        auto stored_of = [&](const Picture& v) {
            Picture s = blank(sw, sh);
            for (int r = 0; r < sh; ++r)
                for (int c = 0; c < sw; ++c) {
                    const GridPoint p = toView.apply(r, c);
                    s[r][c] = v[p.r][p.c];
                }
            return s;
        };
        BorderRemoveOptions o = options(BORDER_LEFT, BORDER_USE_VARIANCE | BORDER_COLLECT_CHANGES);
        Picture after;
        Recorder rec;
        ASSERT_EQ(run(stored_of(view), &o, &after, &rec, vp), SUCCESS) << "perspective " << vp;
        EXPECT_EQ(after, stored_of(expect)) << "perspective " << vp;
        ASSERT_EQ(rec.offers.size(), 1u) << "perspective " << vp;
        // The callback is told the side as the viewer sees it, while the collected region in the
        // next check is in stored coordinates, hence sw and sh.
        EXPECT_EQ(rec.offers[0].side, unsigned{BORDER_LEFT}) << "perspective " << vp;
        EXPECT_EQ(region_picture(o.ChangesRegion, sw, sh), removed(stored_of(view), after)) << "perspective " << vp;
        DeleteObject(o.ChangesRegion);
    }
}

TEST(BorderRemoveChecks, InOrder) {
    TestBitmap b;
    make_picture(b, framed_page(20, 20, 2), BinaryKind{Palette::ZeroIsBlack, KERNEL_MEMORY_CONVENTIONAL});
    const Picture before = picture_of(b);
    EXPECT_EQ(Q_BorderRemoveBitmap(nullptr, nullptr, nullptr, nullptr), ERR_NO_BITMAP);
    TestBitmap none;
    // A record one byte too small counts as no bitmap at all, whereas one that is too large gets
    // ERR_WRONG_STRUCT_SIZE in the table below.
    none->StructSize = sizeof(BitmapHandle) - 1;
    EXPECT_EQ(Q_BorderRemoveBitmap(none.get(), nullptr, nullptr, nullptr), ERR_NO_BITMAP);
    none->StructSize = sizeof(BitmapHandle);

    // One refused call: spoil damages the record, the options or both, and expect is the error
    // that must win.
    struct Spoil {
        const char* name;
        std::function<void(BitmapHandle&, BorderRemoveOptions&)> spoil;
        int expect;
    };
    // The first five cases carry a second or third fault that is checked later, which pins the
    // order: record size, data order, signed data, depth, palette, then the options. For example,
    // the signed case also has 8 bits per pixel, yet the sign is reported. Faults in the options
    // share one code, so their order among themselves is not tested. A Variance of -1 is refused
    // even when the variance flag is off.
    const Spoil cases[] = {
        {"record size", [](BitmapHandle& h, BorderRemoveOptions& o) { h.StructSize += 1; h.BitsPerPixel = 8; o.StructSize = 0; }, ERR_WRONG_STRUCT_SIZE},
        {"order", [](BitmapHandle& h, BorderRemoveOptions&) { h.Order = ORDER_GRAY; h.BitsPerPixel = 32; h.Flags |= BITMAP_SIGNED; }, ERR_DATA_ORDER_NOT_SUPPORTED},
        {"signed", [](BitmapHandle& h, BorderRemoveOptions&) { h.Flags |= BITMAP_SIGNED; h.BitsPerPixel = 8; }, ERR_SIGNED_DATA_NOT_SUPPORTED},
        {"depth", [](BitmapHandle& h, BorderRemoveOptions&) { h.BitsPerPixel = 8; h.Palette[0].rgbRed = 9; }, ERR_INVALID_BITS_PER_PIXEL},
        {"palette", [](BitmapHandle& h, BorderRemoveOptions& o) { h.Palette[0].rgbRed = 1; o.StructSize = 0; }, ERR_NOT_BLACK_WHITE},
        {"options size", [](BitmapHandle&, BorderRemoveOptions& o) { o.StructSize += 1; }, ERR_INVALID_PARAMETER},
        {"flag 0x001", [](BitmapHandle&, BorderRemoveOptions& o) { o.Flags |= 0x001; }, ERR_INVALID_PARAMETER},
        {"flag 0x020", [](BitmapHandle&, BorderRemoveOptions& o) { o.Flags |= 0x020; }, ERR_INVALID_PARAMETER},
        {"as bitmap alone", [](BitmapHandle&, BorderRemoveOptions& o) { o.Flags |= BORDER_CHANGES_AS_BITMAP; }, ERR_INVALID_PARAMETER},
        {"as bitmap without a record", [](BitmapHandle&, BorderRemoveOptions& o) { o.Flags |= BORDER_CHANGES_AS_BITMAP | BORDER_COLLECT_CHANGES; }, ERR_INVALID_PARAMETER},
        {"no side", [](BitmapHandle&, BorderRemoveOptions& o) { o.BorderToRemove = 0x10; }, ERR_INVALID_PARAMETER},
        {"percent 0", [](BitmapHandle&, BorderRemoveOptions& o) { o.BorderPercent = 0; }, ERR_INVALID_PARAMETER},
        {"percent 101", [](BitmapHandle&, BorderRemoveOptions& o) { o.BorderPercent = 101; }, ERR_INVALID_PARAMETER},
        {"noise", [](BitmapHandle&, BorderRemoveOptions& o) { o.WhiteNoiseLength = -1; }, ERR_INVALID_PARAMETER},
        {"variance without the flag", [](BitmapHandle&, BorderRemoveOptions& o) { o.Flags = 0; o.Variance = -1; }, ERR_INVALID_PARAMETER},
    };
    // Each fault is tried in perspectives 1 and 6, so that a refusal does not depend on how the
    // page is viewed.
    for (const auto& c : cases)
        for (int vp : {1, 6}) {
            RecordCopy copy(*b);
            copy.h.ViewPerspective = vp;
            BorderRemoveOptions o = options();
            c.spoil(copy.h, o);
            EXPECT_EQ(Q_BorderRemoveBitmap(&copy.h, &o, nullptr, nullptr), c.expect) << c.name << ", perspective " << vp;
            EXPECT_EQ(o.ChangesRegion, nullptr);
        }
    EXPECT_EQ(picture_of(b), before);
    // The outermost accepted values: 100 next to the refused 101, and zero next to the refused -1
    // for the noise length and the variance.
    BorderRemoveOptions edge = options();
    edge.BorderPercent = 100;
    edge.WhiteNoiseLength = 0;
    edge.Variance = 0;
    EXPECT_EQ(Q_BorderRemoveBitmap(b.get(), &edge, nullptr, nullptr), SUCCESS);
}

TEST_P(BorderRemove, Sweeps) {
    struct State {
        TestBitmap b;
        Picture pic;
        BitmapHandle changes{};
        BorderRemoveOptions o;
        // A call that stopped or failed after changing pixels: whether it handed exactly the
        // changed pixels (checked and released right after the call, so that the sweep's leak
        // check sees only what the library kept).
        bool handed = false;
        bool handedRight = false;
        // Frees what a successful call handed over. The body runs before the members are
        // destroyed, so the region on the record copy goes before the bitmap whose pixels that
        // copy shares.
        ~State() {
            if (o.ChangesRegion) DeleteObject(o.ChangesRegion);
            if (changes.Region) FreeBitmapRegion(&changes);
        }
    };
    const BinaryKind kind = GetParam();
    for (int vp : {1, 6})
        for (uint32_t extra : {uint32_t{0}, uint32_t{BORDER_CHANGES_AS_BITMAP}}) {
            // What a run leaves after its first pass only, and after both.
            Picture firstOnly, complete;
            // Builds a fresh state for every run, since a call changes the pixels. The attached
            // region leaves out stored row 29, so the sweeps also pass through the code that
            // honours a region, and the black in that row must survive.
            auto setup = [&] {
                auto s = std::make_unique<State>();
                s->pic = framed_page(40, 30, 3);
                make_picture(s->b, s->pic, kind, vp);
                attach_rects(s->b.get(), {{0, 0, 40, 29}});
                s->o = options(BORDER_LEFT | BORDER_RIGHT | BORDER_TOP | BORDER_BOTTOM,
                               BORDER_USE_VARIANCE | BORDER_COLLECT_CHANGES | extra);
                s->o.ChangesBitmap = &s->changes;
                s->o.ChangesBitmapStructSize = sizeof s->changes;
                return s;
            };
            auto call = [](State& s) {
                const int rc = Q_BorderRemoveBitmap(s.b.get(), &s.o, nullptr, nullptr);
                // Only a failed or stopped call is examined here; after a success the area stays
                // in the state for its destructor.
                if (rc != SUCCESS && (s.o.ChangesRegion || s.changes.Region)) {
                    s.handed = true;
                    // The area is compared with the changed pixels before it is freed, using
                    // whichever of the two slots was filled.
                    const Picture area = s.o.ChangesRegion ? region_picture(s.o.ChangesRegion, s.b->Width, s.b->Height)
                                                           : region_picture(s.changes);
                    s.handedRight = area == removed(s.pic, picture_of(s.b));
                    if (s.o.ChangesRegion) DeleteObject(s.o.ChangesRegion);
                    if (s.changes.Region) FreeBitmapRegion(&s.changes);
                    // Cleared by hand because DeleteObject takes the handle by value; otherwise
                    // the destructor would delete it a second time.
                    s.o.ChangesRegion = nullptr;
                }
                return rc;
            };
            {
                // Two undisturbed runs supply the reference pages, so the pixels outside the
                // attached region are accounted for without being worked out by hand.
                auto s = setup();
                ASSERT_EQ(call(*s), SUCCESS);
                complete = picture_of(s->b);
                auto t = setup();
                // Perspective 6 is worked on upright: the first pass has the viewed left and
                // right there too.
                t->o.BorderToRemove = BORDER_LEFT | BORDER_RIGHT;
                ASSERT_EQ(call(*t), SUCCESS);
                firstOnly = picture_of(t->b);
                // If a full run changed nothing, every comparison in intact would pass without
                // proving anything.
                ASSERT_NE(complete, s->pic);
            }
            // Runs on the state a disturbed call leaves behind. A page matching none of the three
            // references means that a pass was whitened only in part.
            auto intact = [&](State& s, int k) {
                const Picture got = picture_of(s.b);
                // Untouched, after the first pass, or complete when handing over failed.
                EXPECT_TRUE(got == s.pic || got == firstOnly || got == complete)
                    << "perspective " << vp << ", run " << k << show(got);
                EXPECT_EQ(s.b->ViewPerspective, vp);
                EXPECT_EQ(s.b->Width, 40);
                EXPECT_TRUE(BitmapHasRegion(s.b.get()));
                // Nothing handed while the page is as it was; what changed when it changed
                // (unless the hand-over itself found no memory).
                if (got == s.pic) {
                    EXPECT_FALSE(s.handed) << "run " << k;
                }
                if (s.handed) {
                    EXPECT_TRUE(s.handedRight) << "perspective " << vp << ", run " << k;
                }
            };
            // Both sweeps share the setup, the call and the check, so failed allocations and stops
            // are held to the same promises.
            alloc_failure_sweep(setup, call, intact);
            stop_sweep(setup, call, intact);
        }
}

}  // namespace
}  // namespace qimg::test
