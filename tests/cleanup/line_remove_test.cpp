// SPDX-License-Identifier: Apache-2.0
// Line removal: rules, crossing strokes, gaps, steps, vertical lines, perspectives, callbacks,
// collected changes, argument checks and the failure sweeps; every palette order with every
// memory kind.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>

#include "platform/kernel/grid_map.hpp"
#include "qimg/cleanup.h"
#include "support/binary_fixtures.hpp"
#include "support/sweep.hpp"

namespace qimg::test {
namespace {

LineRemoveOptions rule_options(uint32_t flags = 0) {
    LineRemoveOptions o{};
    o.StructSize = sizeof o;
    o.Flags = flags;
    o.MinLineLength = 100;
    // Thickness is counted as last row minus first row and averaged over the line's columns, so a
    // limit of 2 still admits a stroke of three rows.
    o.MaxLineWidth = 2;
    o.WallHeight = 5;
    o.MaxWallPercent = 10;
    o.RemoveType = LINE_HORIZONTAL;
    return o;
}

struct Seen {
    int row, column, length;
    bool operator==(const Seen&) const = default;
};
// gtest prints a Seen through this operator when a comparison fails; without it the message would
// show raw bytes.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << "{" << s.row << ", " << s.column << ", " << s.length << "}";
}

// Records every line offered and answers from a script (1 when the script runs out).
struct Recorder {
    std::vector<Seen> seen;
    std::vector<int> answers;
    // When set, the callback deletes each region it is given; otherwise it leaves them alone.
    bool ownsRegions = false;  // set for LINE_CALLBACK_REGION
    bool regionGiven = false;
    // Static, because the library takes a plain function pointer; the Recorder itself travels
    // through `user`. An answer of 1 removes the line, 2 keeps it and 0 stops the call.
    static int callback(HRGN region, int row, int column, int length, void* user) {
        auto* r = static_cast<Recorder*>(user);
        if (region) {
            r->regionGiven = true;
            // PtInRegion takes x before y, hence column before row. The check has to come before
            // the region may be deleted below.
            EXPECT_TRUE(PtInRegion(region, column, row)) << "the line's first pixel";
            if (r->ownsRegions) DeleteObject(region);
        }
        r->seen.push_back({row, column, length});
        // The line has just been added, so its index is size - 1 and the first answer belongs to
        // the first line offered.
        const size_t i = r->seen.size() - 1;
        return i < r->answers.size() ? r->answers[i] : 1;
    }
};

class LineRemove : public testing::TestWithParam<BinaryKind> {
protected:
    // Runs the removal on a picture and returns the result; the picture after goes to `after`.
    int run(const Picture& pic, LineRemoveOptions& o, Picture* after, Recorder* rec = nullptr, int vp = TOP_LEFT) {
        // The options come in by reference, so a region collected by the call is left in
        // `o.ChangesRegion`, and the caller has to delete it.
        TestBitmap b;
        make_picture(b, pic, GetParam(), vp);
        const int rc = Q_LineRemoveBitmap(b.get(), &o, rec ? &Recorder::callback : nullptr, rec);
        *after = picture_of(b);
        // Width and view perspective must read the same after the call as before it, also after a
        // vertical pass.
        EXPECT_EQ(b->Width, static_cast<int>(pic[0].size()));
        EXPECT_EQ(b->ViewPerspective, vp);
        return rc;
    }
};
INSTANTIATE_TEST_SUITE_P(Kinds, LineRemove, all_binary_kinds(), [](const auto& info) { return kind_name(info.param); });

TEST_P(LineRemove, TwoPixelRuleIsRemovedAndCollectedExactly) {
    Picture pic = blank(320, 12);
    draw(pic, 10, 5, 309, 6);
    // Rows 3 and 4 stay white between this blob and the rule, so the two do not form one run along
    // the columns and the blob must survive whole.
    draw(pic, 40, 0, 42, 2);  // a blob above, not a line
    LineRemoveOptions o = rule_options(LINE_COLLECT_CHANGES);
    Picture after;
    ASSERT_EQ(run(pic, o, &after), SUCCESS);
    Picture expect = blank(320, 12);
    draw(expect, 40, 0, 42, 2);
    EXPECT_EQ(after, expect);
    ASSERT_NE(o.ChangesRegion, nullptr);
    EXPECT_EQ(region_picture(o.ChangesRegion, 320, 12), removed(pic, after));
    DeleteObject(o.ChangesRegion);
}

TEST_P(LineRemove, CrossingStemIsAWallUnlessWallsAreMended) {
    Picture pic = blank(320, 24);
    draw(pic, 10, 10, 309, 11);
    draw(pic, 100, 0, 102, 19);  // a letter stem 20 pixels tall
    Picture stemOnly = blank(320, 24);
    draw(stemOnly, 100, 0, 102, 19);

    LineRemoveOptions plain = rule_options(LINE_COLLECT_CHANGES);
    Picture after;
    // In columns 100 to 102 the black run is 20 rows, more than the WallHeight of 5, so these are
    // walls and keep their pixels. They make 3 * 100 / 300 = 1 percent of the line, within the 10
    // allowed.
    ASSERT_EQ(run(pic, plain, &after), SUCCESS);
    EXPECT_EQ(after, stemOnly) << "the stem keeps its pixels on the rule's rows";
    EXPECT_EQ(region_picture(plain.ChangesRegion, 320, 24), removed(pic, after));
    DeleteObject(plain.ChangesRegion);

    LineRemoveOptions mend = rule_options(LINE_COLLECT_CHANGES | LINE_MEND_WALLS);
    ASSERT_EQ(run(pic, mend, &after), SUCCESS);
    Picture cut = stemOnly;
    // Mending gives the wall columns the rows of the rule beside them, so only rows 10 and 11 are
    // cut out of the stem and the rest of it stands.
    for (int x = 100; x <= 102; ++x) cut[10][x] = cut[11][x] = '.';
    EXPECT_EQ(after, cut) << "the rule's rows are whitened across the stem";
    EXPECT_EQ(region_picture(mend.ChangesRegion, 320, 24), removed(pic, after));
    DeleteObject(mend.ChangesRegion);

    LineRemoveOptions strict = rule_options();
    // The wall share is 1 percent, which is more than 0, so the whole line is refused and not just
    // its wall columns.
    strict.MaxWallPercent = 0;
    ASSERT_EQ(run(pic, strict, &after), SUCCESS);
    EXPECT_EQ(after, pic) << "3 wall columns of 300 exceed 0 percent";
}

TEST_P(LineRemove, AStemIsAWallOnlyWhenTallerThanWallHeight) {
    // A one-pixel rule meets a stem of one column at the rule's row, from below or from
    // above; black runs along columns are counted a word at a time, so the heights sit on
    // both sides of word and byte widths. Taller than WallHeight: a wall, kept whole; as tall
    // as WallHeight: a line column, removed with the rule.
    struct Case {
        int wallHeight, stem;
        bool below;
    };
    const Case cases[] = {{5, 5, true},    {5, 6, false},   {63, 63, false}, {63, 64, true},
                          {64, 64, true},  {64, 65, false}, {65, 65, false}, {65, 66, true},
                          {70, 71, true},  {70, 70, false}, {128, 129, false}, {130, 130, true}};
    // With the rule on row 140 of 282 the longest stem, 130 pixels, fits both ways: up to row 11
    // or down to row 269.
    constexpr int kRule = 140, kStem = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "WallHeight " << c.wallHeight << ", stem " << c.stem
                                        << (c.below ? " below" : " above"));
        Picture pic = blank(220, 282);
        draw(pic, 10, kRule, 209, kRule);
        if (c.below) {
            draw(pic, kStem, kRule, kStem, kRule + c.stem - 1);
        } else {
            draw(pic, kStem, kRule - c.stem + 1, kStem, kRule);
        }
        Picture stemOnly = blank(220, 282);
        // Copies the whole stem column including its pixel on the rule's row, because a wall keeps
        // that pixel as well.
        for (int y = 0; y < 282; ++y) stemOnly[y][kStem] = pic[y][kStem];
        LineRemoveOptions o = rule_options();
        o.WallHeight = c.wallHeight;
        Picture after;
        ASSERT_EQ(run(pic, o, &after), SUCCESS);
        // A stem no taller than WallHeight adds its height to the mean thickness, but over 200
        // columns that hardly counts: a stem of 130 adds 129, and 129 / 200 is 0, within the limit
        // of 2.
        EXPECT_EQ(after, c.stem > c.wallHeight ? stemOnly : blank(220, 282));
    }
}

TEST_P(LineRemove, DashedRuleIsOneLineOnlyWithGaps) {
    Picture pic = blank(330, 8);
    // The dashes start at 5, 28 and so on up to 304, which makes 14 dashes with 13 gaps between
    // them.
    for (int x = 5; x + 19 < 325; x += 23) draw(pic, x, 3, x + 19, 4);  // 20 on, 3 off
    LineRemoveOptions gaps = rule_options(LINE_USE_GAP);
    gaps.GapLength = 3;
    Recorder rec;
    Picture after;
    ASSERT_EQ(run(pic, gaps, &after, &rec), SUCCESS);
    EXPECT_EQ(after, blank(330, 8));
    ASSERT_EQ(rec.seen.size(), 1u);
    // The line spans 14 * 20 + 13 * 3 = 319 columns. GapLength limits a single gap and not their
    // sum: the 13 gaps add up to 39 white columns and are still bridged with a budget of 3.
    EXPECT_EQ(rec.seen[0], (Seen{3, 5, 20 * 14 + 3 * 13}));

    LineRemoveOptions shortGaps = gaps;
    shortGaps.GapLength = 2;
    ASSERT_EQ(run(pic, shortGaps, &after), SUCCESS);
    EXPECT_EQ(after, pic) << "a budget of 2 cannot bridge 3 white columns";

    LineRemoveOptions none = rule_options();
    // Without gaps each dash ends after 20 columns, so the minimum length must drop below that for
    // the dashes to be found at all.
    none.MinLineLength = 10;
    none.GapLength = 3;  // not used without LINE_USE_GAP
    Recorder pieces;
    ASSERT_EQ(run(pic, none, &after, &pieces), SUCCESS);
    EXPECT_EQ(after, blank(330, 8));
    EXPECT_EQ(pieces.seen.size(), 14u) << "every dash is a line of its own";
    EXPECT_EQ(pieces.seen[1], (Seen{3, 28, 20}));
}

TEST_P(LineRemove, SteppingRuleIsFollowed) {
    Picture pic = blank(320, 12);
    draw(pic, 10, 5, 159, 6);
    // The lower half shares row 6 with the upper half, so following the line from column 159 to
    // 160 needs only a neighbouring row. One line of 300 columns is reported, at the row where it
    // began.
    draw(pic, 160, 6, 309, 7);  // one row lower from halfway
    LineRemoveOptions o = rule_options();
    Recorder rec;
    Picture after;
    ASSERT_EQ(run(pic, o, &after, &rec), SUCCESS);
    EXPECT_EQ(after, blank(320, 12));
    EXPECT_EQ(rec.seen, (std::vector<Seen>{{5, 10, 300}}));

    Picture jump = blank(320, 12);
    draw(jump, 10, 2, 159, 2);
    // From a one-pixel line on row 2 only rows 1 and 3 count as neighbours, so row 6 is out of
    // reach. Each half is 150 columns long and passes the minimum of 100 on its own.
    draw(jump, 160, 6, 309, 6);  // four rows lower: not a neighbour
    Recorder two;
    ASSERT_EQ(run(jump, o, &after, &two), SUCCESS);
    EXPECT_EQ(two.seen, (std::vector<Seen>{{2, 10, 150}, {6, 160, 150}}));
}

TEST_P(LineRemove, TrailingGapsDoNotCountTowardsTheLength) {
    Picture pic = blank(200, 6);
    draw(pic, 10, 2, 104, 2);  // 95 columns, then white
    LineRemoveOptions o = rule_options(LINE_USE_GAP);
    // The trace runs on through ten white columns and covers 105, which would pass the minimum of
    // 100. Dropping the trailing gap brings it back to 95.
    o.GapLength = 10;
    Picture after;
    ASSERT_EQ(run(pic, o, &after), SUCCESS);
    EXPECT_EQ(after, pic) << "95 columns after dropping the trailing gap are fewer than 100";
    o.MinLineLength = 95;
    ASSERT_EQ(run(pic, o, &after), SUCCESS);
    EXPECT_EQ(after, blank(200, 6));
}

TEST_P(LineRemove, TinyBitmapsAndExtremeParameters) {
    Picture after;
    LineRemoveOptions o = rule_options();
    o.MinLineLength = 1;
    o.MaxLineWidth = 1;
    // The largest int as a wall height also checks that the thickness comparison does not
    // overflow; a run is limited by the bitmap anyway.
    o.WallHeight = INT32_MAX;
    ASSERT_EQ(run({"#"}, o, &after), SUCCESS);
    EXPECT_EQ(after, (Picture{"."})) << "the last row and column take part";
    ASSERT_EQ(run({"#.##"}, o, &after), SUCCESS);
    EXPECT_EQ(after, (Picture{"...."}));
    o.RemoveType = LINE_VERTICAL;
    ASSERT_EQ(run({"#", "#", "."}, o, &after), SUCCESS);
    EXPECT_EQ(after, (Picture{".", ".", "."}));
    o.WallHeight = -3;  // every column is thicker than that
    ASSERT_EQ(run({"##", "##"}, o, &after), SUCCESS);
    EXPECT_EQ(after, (Picture{"##", "##"}));
    // Starting again from rule_options() also puts RemoveType back to LINE_HORIZONTAL after the
    // vertical cases above.
    o = rule_options(LINE_USE_DPI | LINE_USE_GAP | LINE_USE_VARIANCE);
    o.MinLineLength = INT32_MAX;  // huge values convert without overflow
    o.GapLength = INT32_MAX;
    o.Variance = INT32_MAX;
    o.WallHeight = INT32_MAX;
    // A minimum length of INT32_MAX stays far beyond four columns after conversion, so nothing may
    // be removed. A value that wrapped round to something small or negative could let the row
    // through.
    ASSERT_EQ(run({"####", "...."}, o, &after), SUCCESS);
    EXPECT_EQ(after, (Picture{"####", "...."}));
}

TEST_P(LineRemove, ThickAndWideStrokesAreKept) {
    Picture pic = blank(200, 20);
    draw(pic, 10, 2, 160, 5);     // 4 pixels thick: mean thickness 3 > 2
    draw(pic, 10, 10, 60, 10);    // thin but too short
    LineRemoveOptions o = rule_options();
    Picture after;
    ASSERT_EQ(run(pic, o, &after), SUCCESS);
    EXPECT_EQ(after, pic);
    // The four-row stroke has a thickness of 5 - 2 = 3 and now just passes, while the thin one
    // still fails on its 51 columns.
    o.MaxLineWidth = 3;
    ASSERT_EQ(run(pic, o, &after), SUCCESS);
    Picture expect = blank(200, 20);
    draw(expect, 10, 10, 60, 10);
    EXPECT_EQ(after, expect);
}

TEST_P(LineRemove, VerticalLinesOnANonSquareBitmapGiveUnturnedCoordinates) {
    Picture pic = blank(100, 200);
    draw(pic, 30, 20, 31, 179);  // 2 wide, 160 tall
    draw(pic, 70, 50, 70, 170);  // 1 wide, 121 tall
    draw(pic, 10, 100, 90, 101);  // a horizontal rule: not removed in a vertical pass
    LineRemoveOptions o = rule_options(LINE_COLLECT_CHANGES);
    o.RemoveType = LINE_VERTICAL;
    // The horizontal rule crosses both vertical lines on rows 100 and 101, where the black run
    // across is 81 columns wide and so a wall. Two walls in 160 and two in 121 rows both round
    // down to 1 percent, below the 5 allowed.
    o.MaxWallPercent = 5;
    Recorder rec;
    Picture after;
    ASSERT_EQ(run(pic, o, &after, &rec), SUCCESS);
    // For vertical lines too, the callback gets the topmost row and the leftmost column in the
    // bitmap's own coordinates; the length then counts rows.
    EXPECT_EQ(rec.seen, (std::vector<Seen>{{20, 30, 160}, {50, 70, 121}}));
    Picture expect = blank(100, 200);
    draw(expect, 10, 100, 90, 101);
    for (int y : {100, 101}) expect[y][30] = expect[y][31] = expect[y][70] = '#';  // walls
    EXPECT_EQ(after, expect);
    EXPECT_EQ(region_picture(o.ChangesRegion, 100, 200), removed(pic, after));
    DeleteObject(o.ChangesRegion);
}

TEST_P(LineRemove, CallbackKeepsRemovesOrStops) {
    Picture pic = blank(150, 12);
    draw(pic, 5, 2, 140, 2);
    draw(pic, 5, 6, 140, 6);
    draw(pic, 5, 9, 140, 9);
    Picture after;
    {
        LineRemoveOptions o = rule_options(LINE_COLLECT_CHANGES);
        Recorder keepAll;
        keepAll.answers = {2, 2, 2};
        ASSERT_EQ(run(pic, o, &after, &keepAll), SUCCESS);
        EXPECT_EQ(after, pic);
        EXPECT_EQ(keepAll.seen.size(), 3u);
        EXPECT_EQ(region_picture(o.ChangesRegion, 150, 12), blank(150, 12)) << "kept lines are not collected";
        DeleteObject(o.ChangesRegion);
    }
    {
        LineRemoveOptions o = rule_options(LINE_COLLECT_CHANGES);
        Recorder stop;
        // The first line is removed, and the 0 for the second ends the call with that line still
        // in place. The third line is never offered, so two entries are recorded.
        stop.answers = {1, 0};
        o.ChangesRegion = nullptr;
        ASSERT_EQ(run(pic, o, &after, &stop), 0);
        Picture expect = pic;
        for (int x = 5; x <= 140; ++x) expect[2][x] = '.';
        EXPECT_EQ(after, expect) << "the line removed before the stop stays removed";
        ASSERT_NE(o.ChangesRegion, nullptr) << "what was removed before the stop is handed over";
        EXPECT_EQ(region_picture(o.ChangesRegion, 150, 12), removed(pic, after));
        DeleteObject(o.ChangesRegion);
        EXPECT_EQ(stop.seen.size(), 2u);
    }
    {
        // LINE_DONT_MODIFY applies to lines without a callback; an answer of 1 removes.
        LineRemoveOptions o = rule_options(LINE_DONT_MODIFY | LINE_CALLBACK_REGION | LINE_COLLECT_CHANGES);
        Recorder rec;
        rec.ownsRegions = true;  // and deletes each one: the collected region must not suffer
        ASSERT_EQ(run(pic, o, &after, &rec), SUCCESS);
        EXPECT_EQ(after, blank(150, 12));
        EXPECT_TRUE(rec.regionGiven);
        // All three rules were removed and nothing else is on the page, so the collected region
        // must equal the original picture.
        EXPECT_EQ(region_picture(o.ChangesRegion, 150, 12), pic);
        DeleteObject(o.ChangesRegion);
    }
}

TEST_P(LineRemove, DontModifyFindsAndCollectsWithoutWhitening) {
    Picture pic = blank(150, 8);
    draw(pic, 5, 3, 140, 4);
    LineRemoveOptions o = rule_options(LINE_COLLECT_CHANGES | LINE_DONT_MODIFY);
    Picture after;
    ASSERT_EQ(run(pic, o, &after), SUCCESS);
    EXPECT_EQ(after, pic);
    // The region holds what a modifying run would have removed, here the whole rule, although the
    // page itself stays as it was.
    EXPECT_EQ(region_picture(o.ChangesRegion, 150, 8), pic);
    DeleteObject(o.ChangesRegion);
}

TEST_P(LineRemove, ChangesBitmapSharesThePixelsAndHoldsTheRemovedArea) {
    Picture pic = blank(150, 8);
    draw(pic, 5, 3, 140, 4);
    draw(pic, 60, 0, 61, 7);  // crossing stroke, a wall
    TestBitmap b;
    make_picture(b, pic, GetParam());
    BitmapHandle changes{};
    LineRemoveOptions o = rule_options(LINE_COLLECT_CHANGES | LINE_CHANGES_AS_BITMAP);
    // The stroke is 8 rows tall and exceeds 3, so its two columns are walls. They are 1 percent of
    // the 136 columns and must be missing from the collected area.
    o.WallHeight = 3;
    o.ChangesBitmap = &changes;
    o.ChangesBitmapStructSize = sizeof changes;
    ASSERT_EQ(Q_LineRemoveBitmap(b.get(), &o, nullptr, nullptr), SUCCESS);
    // Both records refer to the same pixel store, so `changes` owns no pixels of its own.
    // Releasing it as a whole bitmap would take the pixels away from `b`; only its region may be
    // freed.
    EXPECT_EQ(changes.KernelStore, b->KernelStore);
    EXPECT_EQ(changes.Width, 150);
    EXPECT_EQ(region_picture(changes), removed(pic, picture_of(b)));
    EXPECT_EQ(b->Region, nullptr) << "the bitmap's own region is left alone";
    FreeBitmapRegion(&changes);
}

TEST_P(LineRemove, OnlyTheRegionIsSearchedAndChanged) {
    Picture pic = blank(320, 12);
    draw(pic, 10, 5, 309, 6);
    TestBitmap b;
    make_picture(b, pic, GetParam());
    // The right edge of a rectangle is exclusive, so columns 0 to 200 are searched. The 191
    // columns of the rule inside it are long enough alone, and the part from column 201 on must
    // stay.
    attach_rects(b.get(), {{0, 0, 201, 12}});
    LineRemoveOptions o = rule_options(LINE_COLLECT_CHANGES);
    ASSERT_EQ(Q_LineRemoveBitmap(b.get(), &o, nullptr, nullptr), SUCCESS);
    Picture expect = blank(320, 12);
    draw(expect, 201, 5, 309, 6);
    EXPECT_EQ(picture_of(b), expect);
    EXPECT_EQ(region_picture(o.ChangesRegion, 320, 12), removed(pic, expect));
    DeleteObject(o.ChangesRegion);

    // A region that leaves a hole in the rule: outside pixels read as white, so the rule
    // stops at the hole in both palette orders.
    TestBitmap h;
    make_picture(h, pic, GetParam());
    // The hole covers columns 150 to 159 and splits the rule into pieces of 140 and 150 columns.
    // No gaps are allowed here, so the pieces are reported separately.
    attach_rects(h.get(), {{0, 0, 150, 12}, {160, 0, 320, 12}});
    Recorder rec;
    ASSERT_EQ(Q_LineRemoveBitmap(h.get(), &o, &Recorder::callback, &rec), SUCCESS);
    EXPECT_EQ(rec.seen, (std::vector<Seen>{{5, 10, 140}, {5, 160, 150}}));
    Picture holed = blank(320, 12);
    draw(holed, 150, 5, 159, 6);
    EXPECT_EQ(picture_of(h), holed);
    DeleteObject(o.ChangesRegion);
}

TEST_P(LineRemove, DpiUnitsAndVarianceSteps) {
    Picture pic = blank(320, 16);
    draw(pic, 10, 5, 309, 5);
    // The thicker part is 4 rows high, below the wall height of 5 after conversion. It can
    // therefore be spared only as a step and not as a wall.
    draw(pic, 150, 5, 155, 8);  // the rule thickens to 4 rows for 6 columns
    LineRemoveOptions o = rule_options(LINE_USE_DPI | LINE_USE_VARIANCE | LINE_COLLECT_CHANGES);
    // 300 dpi: 333 -> 99 columns, 4 -> 1 row of thickness, 17 -> 5 rows of wall.
    o.MinLineLength = 333;
    o.MaxLineWidth = 4;
    o.WallHeight = 17;
    o.Variance = 1;  // 0 pixels at 300 dpi: any thickening is a step
    Picture after;
    ASSERT_EQ(run(pic, o, &after), SUCCESS);
    Picture expect = blank(320, 16);
    draw(expect, 150, 5, 155, 8);
    expect[5][150] = expect[5][151] = expect[5][152] = expect[5][153] = expect[5][154] = expect[5][155] = '#';
    EXPECT_EQ(after, expect) << "steps are left standing";
    DeleteObject(o.ChangesRegion);

    o.Flags |= LINE_MEND_WALLS;
    ASSERT_EQ(run(pic, o, &after), SUCCESS);
    Picture mended = blank(320, 16);
    // Mending gives the step columns the single row of the rule beside them, so row 5 goes and
    // rows 6 to 8 of the thicker part remain.
    draw(mended, 150, 6, 155, 8);
    EXPECT_EQ(after, mended) << "mended steps lose the rule's row";
    DeleteObject(o.ChangesRegion);
}

// The picture as stored for a bitmap whose view should be `viewed`.
Picture stored_for_view(const Picture& viewed, int vp) {
    const int vh = static_cast<int>(viewed.size()), vw = static_cast<int>(viewed[0].size());
    // Perspectives 5 to 8 swap rows and columns. The viewed page of 160 x 130 is then stored 130
    // wide and 160 high.
    const bool transposed = vp >= 5;
    const int sh = transposed ? vw : vh, sw = transposed ? vh : vw;
    GridMap view;
    view_map(vp, sh, sw, &view);
    Picture stored = blank(sw, sh);
    for (int r = 0; r < sh; ++r)
        for (int c = 0; c < sw; ++c) {
            GridPoint p = view.apply(r, c);
            // `view` leads from a stored position to the viewed one, so each stored pixel fetches
            // its value from there. Going through all stored positions leaves none unset.
            stored[r][c] = viewed[p.r][p.c];
        }
    return stored;
}

TEST_P(LineRemove, EveryPerspectiveRemovesTheLinesAsSeen) {
    Picture viewed = blank(160, 130);
    draw(viewed, 20, 12, 149, 13);   // a horizontal rule as seen
    draw(viewed, 140, 20, 141, 125);  // a vertical rule as seen
    draw(viewed, 60, 40, 66, 48);    // a blob
    // The two rules do not touch, so each pass has exactly one line to find: 130 columns or 106
    // rows. In the pass for the other direction a rule's run counts as a wall and cannot start a
    // line.
    for (int type : {LINE_HORIZONTAL, LINE_VERTICAL}) {
        Picture viewedAfter = viewed;
        if (type == LINE_HORIZONTAL) {
            for (int x = 20; x <= 149; ++x) viewedAfter[12][x] = viewedAfter[13][x] = '.';
        } else {
            for (int y = 20; y <= 125; ++y) viewedAfter[y][140] = viewedAfter[y][141] = '.';
        }
        for (int vp = 1; vp <= 8; ++vp) {
            SCOPED_TRACE(testing::Message() << "perspective " << vp << ", type " << type);
            const Picture stored = stored_for_view(viewed, vp);
            TestBitmap b;
            make_picture(b, stored, GetParam(), vp);
            LineRemoveOptions o = rule_options(LINE_COLLECT_CHANGES);
            o.RemoveType = type;
            Recorder rec;
            ASSERT_EQ(Q_LineRemoveBitmap(b.get(), &o, &Recorder::callback, &rec), SUCCESS);
            EXPECT_EQ(b->ViewPerspective, vp);
            const Picture after = picture_of(b);
            // The expected page is cleaned as viewed and then turned into storage, which shows
            // that "horizontal" and "vertical" refer to the page as seen and not to the stored
            // rows.
            EXPECT_EQ(after, stored_for_view(viewedAfter, vp)) << show(after);
            EXPECT_EQ(region_picture(o.ChangesRegion, b->Width, b->Height), removed(stored, after))
                << "the changes region is in stored coordinates";
            ASSERT_EQ(rec.seen.size(), 1u);
            EXPECT_EQ(rec.seen[0].length, type == LINE_HORIZONTAL ? 130 : 106);
            if (vp == 1 || vp == 6 || vp == 8) {
                // These turn upright without a mirror: the callback sees the viewed page.
                EXPECT_EQ(rec.seen[0], type == LINE_HORIZONTAL ? (Seen{12, 20, 130}) : (Seen{20, 140, 106}));
            }
            DeleteObject(o.ChangesRegion);
        }
    }
}

TEST(LineRemoveChecks, RefusesBadArgumentsInOrder) {
    TestBitmap b;
    make_picture(b, {"....", "####"}, {Palette::ZeroIsBlack, KERNEL_MEMORY_CONVENTIONAL});
    LineRemoveOptions good = rule_options();
    EXPECT_EQ(Q_LineRemoveBitmap(nullptr, &good, nullptr, nullptr), ERR_NO_BITMAP);
    EXPECT_EQ(Q_LineRemoveBitmap(b.get(), nullptr, nullptr, nullptr), ERR_POINTER_NULL);
    // The record has the right size but no pixels, so it must be refused for the missing bitmap
    // and not for its size.
    BitmapHandle empty{};
    empty.StructSize = sizeof empty;
    EXPECT_EQ(Q_LineRemoveBitmap(&empty, &good, nullptr, nullptr), ERR_NO_BITMAP);

    struct Case { const char* name; std::function<void(BitmapHandle&, LineRemoveOptions&)> change; int expect; };
    // Many entries break a later rule as well, which fixes the order of the checks: "signed" also
    // spoils the options size and must still report the signed data. The entries that expect
    // SUCCESS show what is deliberately not refused, such as a negative gap without LINE_USE_GAP.
    const std::vector<Case> cases = {
        {"struct size 167", [](BitmapHandle& h, LineRemoveOptions&) { h.StructSize -= 1; }, ERR_WRONG_STRUCT_SIZE},
        {"size before order", [](BitmapHandle& h, LineRemoveOptions& o) { h.StructSize += 1; h.Order = ORDER_GRAY; h.BitsPerPixel = 32; o.StructSize = 0; }, ERR_WRONG_STRUCT_SIZE},
        {"32-bit gray", [](BitmapHandle& h, LineRemoveOptions&) { h.Order = ORDER_GRAY; h.BitsPerPixel = 32; }, ERR_DATA_ORDER_NOT_SUPPORTED},
        {"signed", [](BitmapHandle& h, LineRemoveOptions& o) { h.Flags |= BITMAP_SIGNED; o.StructSize = 0; }, ERR_SIGNED_DATA_NOT_SUPPORTED},
        {"options size", [](BitmapHandle& h, LineRemoveOptions& o) { o.StructSize += 1; h.BitsPerPixel = 8; }, ERR_WRONG_STRUCT_SIZE},
        {"8 bits", [](BitmapHandle& h, LineRemoveOptions& o) { h.BitsPerPixel = 8; o.Flags = 0x20; }, ERR_INVALID_BITS_PER_PIXEL},
        {"gray palette", [](BitmapHandle& h, LineRemoveOptions& o) { h.Palette[0] = RGBQUAD{1, 0, 0, 0}; o.Flags = 0x20; }, ERR_NOT_BLACK_WHITE},
        {"unknown flag", [](BitmapHandle&, LineRemoveOptions& o) { o.Flags = 0x100; }, ERR_INVALID_PARAMETER},
        {"bitmap without collect", [](BitmapHandle& h, LineRemoveOptions& o) { o.Flags = LINE_CHANGES_AS_BITMAP; o.ChangesBitmap = &h; }, ERR_INVALID_PARAMETER},
        {"bitmap without record", [](BitmapHandle&, LineRemoveOptions& o) { o.Flags = LINE_CHANGES_AS_BITMAP | LINE_COLLECT_CHANGES; }, ERR_INVALID_PARAMETER},
        {"length 0", [](BitmapHandle&, LineRemoveOptions& o) { o.MinLineLength = 0; }, ERR_INVALID_PARAMETER},
        {"width 0", [](BitmapHandle&, LineRemoveOptions& o) { o.MaxLineWidth = 0; }, ERR_INVALID_PARAMETER},
        {"width 101", [](BitmapHandle&, LineRemoveOptions& o) { o.MaxLineWidth = 101; }, ERR_INVALID_PARAMETER},
        {"negative gap", [](BitmapHandle&, LineRemoveOptions& o) { o.Flags = LINE_USE_GAP; o.GapLength = -1; }, ERR_INVALID_PARAMETER},
        {"negative variance", [](BitmapHandle&, LineRemoveOptions& o) { o.Flags = LINE_USE_VARIANCE; o.Variance = -1; }, ERR_INVALID_PARAMETER},
        {"wall percent 101", [](BitmapHandle&, LineRemoveOptions& o) { o.MaxWallPercent = 101; }, ERR_INVALID_PARAMETER},
        {"wall percent -1", [](BitmapHandle&, LineRemoveOptions& o) { o.MaxWallPercent = -1; }, ERR_INVALID_PARAMETER},
        {"remove type 3", [](BitmapHandle&, LineRemoveOptions& o) { o.RemoveType = 3; }, ERR_INVALID_PARAMETER},
        {"vertical, perspective 9", [](BitmapHandle& h, LineRemoveOptions& o) { o.RemoveType = LINE_VERTICAL; h.ViewPerspective = 9; }, ERR_INVALID_PARAMETER},
        {"unused gap and variance", [](BitmapHandle&, LineRemoveOptions& o) { o.GapLength = -5; o.Variance = -5; }, SUCCESS},
        {"checked before dpi", [](BitmapHandle& h, LineRemoveOptions& o) { o.Flags = LINE_USE_DPI; o.MinLineLength = 1; h.XResolution = 10; }, SUCCESS},
        {"horizontal, perspective 9", [](BitmapHandle& h, LineRemoveOptions&) { h.ViewPerspective = 9; }, SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case changes a copy of the record and of the options, so no entry can influence the
        // next and `b` keeps its valid record.
        RecordCopy copy(*b);
        LineRemoveOptions o = good;
        c.change(copy.h, o);
        const auto before = b.bytes();
        EXPECT_EQ(Q_LineRemoveBitmap(&copy.h, &o, nullptr, nullptr), c.expect);
        // No case may touch the pixels, not even those that succeed.
        EXPECT_EQ(b.bytes(), before);
    }
}

// A page with a rule, a wall and a blob, for the sweeps.
struct SweepState {
    TestBitmap b;
    Picture pic, cleaned;
    BitmapHandle changes{};
    LineRemoveOptions o;
    SweepState(const BinaryKind& kind, uint32_t flags, int type) : o(rule_options(flags)) {
        pic = blank(130, 14);
        draw(pic, 5, 4, 124, 5);
        draw(pic, 40, 0, 41, 13);
        draw(pic, 90, 9, 95, 12);
        // For the vertical sweep the page is transposed, so rule, wall and blob keep their
        // relation to each other and the same expectations apply.
        if (type == LINE_VERTICAL) {
            Picture turned = blank(14, 130);
            for (int y = 0; y < 14; ++y)
                for (int x = 0; x < 130; ++x) turned[x][y] = pic[y][x];
            pic = turned;
        }
        make_picture(b, pic, kind);
        // The region leaves out the last row, so it is not simply the whole bitmap and
        // record_intact() can tell whether it was put back unchanged.
        attach_rects(b.get(), {{0, 0, b->Width, b->Height - 1}});
        o.RemoveType = type;
        o.ChangesBitmap = &changes;
        o.ChangesBitmapStructSize = sizeof changes;
        cleaned = pic;
        // Has to come last: clean() duplicates `b` and reads the flags and the type from `o`, so
        // all of them must be set by now.
        cleaned = clean();
    }
    ~SweepState() {
        // After a successful call the handed region is still here and is released now.
        // take_handed() sets ChangesRegion to null after deleting it, so it is not deleted twice.
        if (o.ChangesRegion) DeleteObject(o.ChangesRegion);
        if (changes.Region) FreeBitmapRegion(&changes);
    }
    // What a complete run leaves: the rule gone, wall and blob kept.
    Picture clean() {
        TestBitmap copy;
        DuplicateBitmap(copy.get(), b.get(), sizeof(BitmapHandle));
        // Only the mending flag is taken over, since it changes the resulting page. The flags for
        // collecting and for the callback would create regions that nobody here releases.
        LineRemoveOptions plain = rule_options(o.Flags & LINE_MEND_WALLS);
        plain.RemoveType = o.RemoveType;
        EXPECT_EQ(Q_LineRemoveBitmap(copy.get(), &plain, nullptr, nullptr), SUCCESS);
        Picture p = picture_of(copy);
        // If a full run changed nothing, untouched and finished pages would look alike and the
        // sweeps would prove nothing.
        EXPECT_NE(p, pic);
        return p;
    }
    // After a call that stopped or failed: whether it handed the changed pixels over, and
    // whether exactly those (checked and released at once, so that the sweeps' leak checks
    // see only what the library kept).
    bool handed = false, handedRight = false;
    void take_handed(int rc) {
        // Success is left out because the destructor releases the region then. For any other
        // result the region is compared with the pixels that have actually changed so far.
        if (rc == SUCCESS || (!o.ChangesRegion && !changes.Region)) return;
        handed = true;
        const Picture area = o.ChangesRegion ? region_picture(o.ChangesRegion, b->Width, b->Height) : region_picture(changes);
        handedRight = area == removed(pic, picture_of(b));
        if (o.ChangesRegion) DeleteObject(o.ChangesRegion);
        if (changes.Region) FreeBitmapRegion(&changes);
        o.ChangesRegion = nullptr;
    }
    void record_intact() {
        EXPECT_EQ(b->Width, static_cast<int>(pic[0].size()));
        EXPECT_EQ(b->ViewPerspective, TOP_LEFT);
        EXPECT_EQ(region_bounds(b.get()), (RECT{0, 0, b->Width, b->Height - 1}));
        const Picture now = picture_of(b);
        // The page has only one line to remove, so there are just two valid states. A partly
        // whitened rule matches neither and fails.
        EXPECT_TRUE(now == pic || now == cleaned) << show(now);
        // Nothing handed while the page is as it was; what changed when it changed (unless
        // the hand-over itself found no memory).
        if (now == pic) {
            EXPECT_FALSE(handed);
        }
        if (handed) {
            EXPECT_TRUE(handedRight);
        }
    }
};

TEST_P(LineRemove, FailsCleanlyOnEveryAllocationAndStop) {
    for (int type : {LINE_HORIZONTAL, LINE_VERTICAL}) {
        for (uint32_t flags : {uint32_t{LINE_COLLECT_CHANGES}, uint32_t{LINE_COLLECT_CHANGES | LINE_CHANGES_AS_BITMAP},
                               uint32_t{LINE_CALLBACK_REGION | LINE_MEND_WALLS}}) {
            SCOPED_TRACE(testing::Message() << "type " << type << ", flags " << flags);
            const BinaryKind kind = GetParam();
            auto setup = [&] { return std::make_unique<SweepState>(kind, flags, type); };
            auto call = [](SweepState& s) {
                Recorder rec;
                // With LINE_CALLBACK_REGION the callback has to delete the regions it gets, or the
                // sweeps would see them as leaks. For the other flags no callback is passed and
                // the setting has no effect.
                rec.ownsRegions = true;
                const bool withCallback = (s.o.Flags & LINE_CALLBACK_REGION) != 0;
                const int rc = Q_LineRemoveBitmap(s.b.get(), &s.o, withCallback ? &Recorder::callback : nullptr, &rec);
                s.take_handed(rc);
                return rc;
            };
            // Some allocations may fail without failing the call. The first check is for calls
            // that report the failure, the second for those that succeed all the same and must
            // then leave the fully cleaned page.
            alloc_failure_sweep_absorbing(
                setup, call, [](SweepState& s, int) { s.record_intact(); },
                [](SweepState& s, int) { EXPECT_EQ(picture_of(s.b), s.cleaned) << "a trim that failed is harmless"; });
            stop_sweep(setup, call, [](SweepState& s, int) { s.record_intact(); });
        }
    }
}

}  // namespace
}  // namespace qimg::test

namespace qimg::test {
namespace {

// A seeded page of rules (some dashed, some stepping), crossing strokes and blobs.
Picture random_page(uint64_t seed, int w, int h) {
    Rng rng(seed);
    Picture p = blank(w, h);
    for (int i = 0; i < 6; ++i) {  // horizontal rules
        // The draws are made in the order of the declarations, so changing that order or adding a
        // draw gives every seed a different page.
        const int y = rng.uniform(1, h - 4), x1 = rng.uniform(0, w / 3), x2 = rng.uniform(w / 2, w - 1);
        const int thick = rng.uniform(0, 2), step = rng.uniform(0, 1);
        for (int x = x1; x <= x2; ++x) {
            // A gap moves `x` forward by up to 4 inside the loop body, past x2 and even past the
            // right edge. That is why the drawing loop below tests `x < w` again.
            if (rng.uniform(0, 30) == 0) x += rng.uniform(1, 4);  // a gap
            // The right half of a rule may lie one row lower. The minimum keeps the lowest of its
            // `thick + 1` rows on the page.
            const int yy = std::min(h - 1 - thick, y + (x > (x1 + x2) / 2 ? step : 0));
            for (int k = 0; k <= thick && x < w; ++k) p[yy + k][x] = '#';
        }
    }
    for (int i = 0; i < 4; ++i) {  // vertical rules
        const int x = rng.uniform(0, w - 3), y1 = rng.uniform(0, h / 3), y2 = rng.uniform(h / 2, h - 1);
        const int thick = rng.uniform(0, 1);
        for (int y = y1; y <= y2; ++y)
            for (int k = 0; k <= thick; ++k) p[y][x + k] = '#';
    }
    for (int i = 0; i < 40; ++i) {  // blobs and specks
        // Positions end 8 before the edge and a blob extends by at most 7, so it reaches the last
        // column or row but not beyond. The page must be at least 8 pixels in both directions.
        const int x = rng.uniform(0, w - 8), y = rng.uniform(0, h - 8), bw = rng.uniform(0, 7), bh = rng.uniform(0, 7);
        draw(p, x, y, x + bw, y + bh);
    }
    return p;
}

// The page turned so that its stored rows go counter-clockwise: (R, C) to (W - 1 - C, R).
Picture turned(const Picture& p) {
    const int h = static_cast<int>(p.size()), w = static_cast<int>(p[0].size());
    Picture t = blank(h, w);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) t[w - 1 - c][r] = p[r][c];
    return t;
}

Picture turned_back(const Picture& t) {
    Picture p = t;
    // Four quarter turns give the original, so three more turns undo the first one.
    for (int i = 0; i < 3; ++i) p = turned(p);
    return p;
}

struct PageRun {
    Picture after;
    std::vector<Seen> seen;
};

PageRun run_page(const Picture& pic, const BinaryKind& kind, LineRemoveOptions o, bool region) {
    TestBitmap b;
    make_picture(b, pic, kind);
    // The two rectangles overlap only in part, so the region is not a plain rectangle and its left
    // border changes from row to row.
    if (region) attach_rects(b.get(), {{3, 2, b->Width - 5, b->Height - 1}, {0, 10, 20, 30}});
    Recorder rec;
    // The options are a copy and the callers set no flag for collecting, so there is no changes
    // region to delete here.
    EXPECT_EQ(Q_LineRemoveBitmap(b.get(), &o, &Recorder::callback, &rec), SUCCESS);
    return {picture_of(b), rec.seen};
}

TEST(LineRemoveProperties, EveryKindGivesTheSameResultAndVerticalIsHorizontalTurned) {
    const BinaryKind kinds[] = {{Palette::ZeroIsBlack, KERNEL_MEMORY_CONVENTIONAL},
                                {Palette::ZeroIsBlack, KERNEL_MEMORY_ROWS_ONLY},
                                {Palette::ZeroIsWhite, KERNEL_MEMORY_CONVENTIONAL},
                                {Palette::ZeroIsWhite, KERNEL_MEMORY_ROWS_ONLY}};
    for (uint64_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const Picture pic = random_page(seed, 97, 61);
        // Odd seeds use gaps with mending, even ones the variance. GapLength and Variance are set
        // for all of them below but count only where their flag is on.
        LineRemoveOptions o = rule_options(seed % 2 ? LINE_USE_GAP | LINE_MEND_WALLS : LINE_USE_VARIANCE);
        o.MinLineLength = 25;
        o.MaxLineWidth = 2;
        o.WallHeight = 4;
        o.MaxWallPercent = 30;
        o.GapLength = 3;
        o.Variance = 1;
        for (bool region : {false, true}) {
            const PageRun first = run_page(pic, kinds[0], o, region);
            // Without this check, kinds that all removed nothing would agree and the comparison
            // would be empty.
            EXPECT_NE(first.after, pic) << "the page has lines to remove";
            for (const BinaryKind& k : kinds) {
                const PageRun other = run_page(pic, k, o, region);
                EXPECT_EQ(other.after, first.after) << kind_name(k);
                EXPECT_EQ(other.seen, first.seen) << kind_name(k);
            }
        }
        LineRemoveOptions v = o;
        v.RemoveType = LINE_VERTICAL;
        // Compared without a region, because attach_rects() would place the same rectangles on the
        // turned page, where they cover other pixels.
        const PageRun vertical = run_page(pic, kinds[2], v, false);
        const PageRun horizontal = run_page(turned(pic), kinds[2], o, false);
        EXPECT_EQ(vertical.after, turned_back(horizontal.after));
        ASSERT_EQ(vertical.seen.size(), horizontal.seen.size());
        for (size_t i = 0; i < vertical.seen.size(); ++i) {
            // Turned row r is unturned column W - 1 - r; the first pixel of the line is the
            // leftmost of its first row.
            EXPECT_EQ(vertical.seen[i].row, horizontal.seen[i].column);
            EXPECT_EQ(vertical.seen[i].length, horizontal.seen[i].length);
        }
    }
}

}  // namespace
}  // namespace qimg::test

namespace qimg::test {
namespace {

// A plain, slow reading of the line tracer on a picture: every pixel tested where it lies,
// no byte scans, no planes. Horizontal lines, no region, no callback: the lines it removes.
class OracleTracer {
public:
    // Works directly on the caller's picture and keeps references to it and to the options, so
    // both must outlive the object. `h_` and `w_` are declared before the vectors, which take
    // their sizes from them.
    OracleTracer(Picture& p, const LineRemoveOptions& o)
        : p_(p), o_(o), h_(static_cast<int>(p.size())), w_(static_cast<int>(p[0].size())),
          marks_(static_cast<size_t>(h_), std::vector<bool>(static_cast<size_t>(w_))), col_(static_cast<size_t>(w_)) {}

    // Tries every pixel as a start, column by column from the left and downwards within each.
    // Lines are whitened at once, so later traces see the page without them; the order of the
    // loops is thus part of the result.
    void run() {
        for (int x = 0; x < w_; ++x)
            for (int y = 0; y < h_; ++y) {
                int n = trace(y, x);
                while (n > 0 && (col_[x + n - 1].kind == kWall || col_[x + n - 1].kind == kGap)) --n;
                // Walls and gaps at the end have been dropped by now, so the length is that up to
                // the last line column.
                if (n < 1 || n < o_.MinLineLength) continue;
                // Mending has to come before the decision and the whitening, because it gives wall
                // columns the rows to clear. They keep their kWall bit and still count as walls
                // below.
                if (o_.Flags & LINE_MEND_WALLS) mend(x, n);
                long sum = 0, lines = 0, walls = 0;
                for (int i = x; i < x + n; ++i) {
                    // The exact comparison takes only line columns into the thickness, so neither
                    // gaps nor tall walls raise the mean. `end - start` is one less than the
                    // number of rows.
                    if (col_[i].kind == kLine) sum += col_[i].end - col_[i].start, ++lines;
                    if (col_[i].kind & kWall) ++walls;
                }
                // Both divisions round down: 3 walls in 40 columns are 7 percent, and a mean
                // thickness of 2.9 counts as 2.
                if ((lines ? sum / lines : 0) > o_.MaxLineWidth || walls * 100 / n > o_.MaxWallPercent) continue;
                // Whitens line columns and mended ones only. A wall that was not mended keeps all
                // its pixels, and a gap has nothing to clear.
                for (int i = x; i < x + n; ++i)
                    if (col_[i].kind & (kLine | kFilled))
                        for (int r = col_[i].start; r <= col_[i].end; ++r) p_[r][i] = '.';
            }
    }

private:
    // Kinds are bits so that kFilled can be added to a wall without losing kWall. trace() gives no
    // column the kind kStep, so this tracer is a reference only for options without
    // LINE_USE_VARIANCE.
    static constexpr unsigned kLine = 1, kWall = 2, kStep = 4, kGap = 8, kFilled = 0x10000000;
    struct Col { int start, end; unsigned kind; };

    bool black(int r, int x) const { return p_[r][x] == '#'; }
    // Counts the black pixels above and below a pixel known to be black, each side only up to
    // WallHeight. The cap does not change the verdict: with a WallHeight of 5, one side alone
    // reaching 5 gives 5 + 1 = 6 and so a wall.
    void measure(int r, int x, int& u, int& d) const {
        d = 0;
        while (r + d + 1 < h_ && d < o_.WallHeight && black(r + d + 1, x)) ++d;
        u = 0;
        while (r - u - 1 >= 0 && u < o_.WallHeight && black(r - u - 1, x)) ++u;
    }
    // Follows one line to the right from (y0, x0) and returns how many columns it covers, 0 when
    // no line can start there. The columns are described in `col_` from x0 on and hold until the
    // next trace overwrites them.
    int trace(int y0, int x0) {
        // A pixel marked by an earlier trace starts no new one. The start column itself is not
        // marked, so the second row of a kept two-row line does start a trace, which ends on the
        // marked next column with a length of 1.
        if (!black(y0, x0) || marks_[y0][x0]) return 0;
        int u, d;
        measure(y0, x0, u, d);
        if (u + d + 1 > o_.WallHeight) return 0;
        col_[x0] = {y0 - u, y0 + d, kLine};
        const int gapLength = (o_.Flags & LINE_USE_GAP) ? o_.GapLength : 0;
        int c = y0, g = gapLength, x = x0 + 1;
        bool inGap = false;
        // Ends at the right edge or where row `c` runs into a column already taken by an earlier
        // line; the break below is for a used-up gap budget.
        for (; x < w_ && !marks_[c][x]; ++x) {
            int hit = -1;
            // Black on the line's own row wins over all neighbouring rows, ends a gap and restores
            // the full gap budget.
            if (black(c, x)) {
                hit = c, inGap = false, g = gapLength;
            } else {
                // Lists the rows to try, nearest first and below before above, then the rest of
                // the longer side, then one row beyond each end. For c = 10, u = 1 and d = 2 the
                // order is 11, 9, 12, 13, 8, and the first black one is taken.
                std::vector<int> rows;
                for (int k = 1; k <= std::min(u, d) && rows.size() < 99; ++k) rows.push_back(c + k), rows.push_back(c - k);
                for (int k = std::min(u, d) + 1; k <= std::max(u, d) && rows.size() < 100; ++k)
                    rows.push_back(d > u ? c + k : c - k);
                if (rows.size() < 99) {
                    // Only the rows beyond the ends need a check against the page. The others were
                    // black in the last line column and therefore exist.
                    if (c + d + 1 <= h_ - 1) rows.push_back(c + d + 1);
                    if (c - u - 1 >= 0) rows.push_back(c - u - 1);
                }
                for (int r : rows)
                    if (black(r, x)) {
                        hit = r;
                        break;
                    }
                // No row is black, so the column costs one unit of the gap budget. When none is
                // left the trace ends before this column, which is then not counted.
                if (hit < 0) {
                    if (g < 1) break;
                    --g, inGap = true;
                    col_[x] = {c, c, kGap};
                    continue;
                }
            }
            // After a gap the line resumes only on its own row `c`. Black found on another row
            // makes the column part of the gap, though without using up the budget.
            if (inGap) {
                col_[x] = {c, c, kGap};
                continue;
            }
            int u2, d2;
            measure(hit, x, u2, d2);
            // A run that is too tall is recorded as a wall, and `c`, `u` and `d` keep the values
            // of the last line column. The line can thus go on at its old row behind the stem, and
            // the wall's pixels stay unmarked for other lines.
            if (u2 + d2 + 1 > o_.WallHeight) {
                col_[x] = {c - u2, c + d2, kWall};
            } else {
                // The line moves to the row that was hit, which is how it follows a step. All rows
                // of the run are marked so that no later trace takes them as part of another line.
                c = hit, u = u2, d = d2;
                for (int r = c - u; r <= c + d; ++r) marks_[r][x] = true;
                col_[x] = {c - u, c + d, kLine};
            }
        }
        return x - x0;
    }
    // Gives each wall the rows of the nearest column before it that is not a wall. For a rule on
    // rows 10 and 11 crossed by a stem of three columns, all three get 10 to 11.
    void mend(int x0, int n) {
        int first = -1, last = -1;
        for (int i = x0; i < x0 + n; ++i)
            if (col_[i].kind == kLine) last = i, first = first < 0 ? i : first;
        if (first < 0) return;
        // A wall filled by the sweep to the right carries an extra bit and no longer equals kWall,
        // so the sweep to the left passes over it. Walls behind the first line column thus take
        // their rows from the left.
        for (int dir : {+1, -1}) {
            const int from = dir > 0 ? first : last;
            Col carried = col_[from];
            for (int i = from + dir; i >= x0 && i < x0 + n; i += dir) {
                if (col_[i].kind == kWall || col_[i].kind == kStep) {
                    col_[i] = {carried.start, carried.end, col_[i].kind | kFilled};
                } else {
                    // Gap columns are carried too. A wall right after a gap is therefore filled
                    // with the single row `c` and not with the line's full thickness.
                    carried = col_[i];
                }
            }
        }
    }

    Picture& p_;
    const LineRemoveOptions& o_;
    int h_, w_;
    // Indexed by row, then column, and kept over all traces of a run.
    std::vector<std::vector<bool>> marks_;
    // Indexed by the page's column, not by the distance from the start of the line, and describing
    // only the latest trace.
    std::vector<Col> col_;
};

// Runs the removal on `pic` in two kinds and expects the plain tracer's page; true when the
// plain tracer changed the page.
bool agrees_with_the_plain_tracer(const Picture& pic, const LineRemoveOptions& options,
                                  std::initializer_list<BinaryKind> kinds) {
    // The library takes the options through a non-const pointer, so it gets a copy and the
    // caller's stay as they are.
    LineRemoveOptions o = options;
    Picture expect = pic;
    OracleTracer(expect, o).run();
    for (const BinaryKind& k : kinds) {
        TestBitmap b;
        make_picture(b, pic, k);
        EXPECT_EQ(Q_LineRemoveBitmap(b.get(), &o, nullptr, nullptr), SUCCESS);
        EXPECT_EQ(picture_of(b), expect) << kind_name(k) << show(picture_of(b)) << show(expect);
    }
    return expect != pic;
}

TEST(LineRemoveProperties, AgreesWithAPlainReadingOfTheTracerOnSeededPages) {
    int pagesWithLines = 0;
    for (uint64_t seed = 100; seed < 130; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const Picture pic = random_page(seed, 83 + static_cast<int>(seed % 7), 57);
        // Ten seeds each run with mending, with gaps and with no flag at all. The variance is left
        // out because the plain tracer has no steps.
        LineRemoveOptions o = rule_options(seed % 3 == 0 ? LINE_MEND_WALLS : seed % 3 == 1 ? LINE_USE_GAP : 0);
        o.MinLineLength = 20 + static_cast<int>(seed % 11);
        o.MaxLineWidth = 1 + static_cast<int>(seed % 2);
        o.WallHeight = 3 + static_cast<int>(seed % 3);
        o.MaxWallPercent = 25;
        o.GapLength = 2 + static_cast<int>(seed % 3);
        // The bool adds 0 or 1, which counts the pages the plain tracer has changed.
        pagesWithLines += agrees_with_the_plain_tracer(pic, o,
                                                       {BinaryKind{Palette::ZeroIsBlack, KERNEL_MEMORY_ROWS_ONLY},
                                                        BinaryKind{Palette::ZeroIsWhite, KERNEL_MEMORY_CONVENTIONAL}});
    }
    // Two pages that were both left alone also agree, so at least 20 of the 30 must really lose a
    // line for the comparison to mean something.
    EXPECT_GE(pagesWithLines, 20) << "most pages have lines to remove";
}

TEST(LineRemoveProperties, AgreesWithAPlainReadingOfTheTracerOnTallPagesWithHighWalls) {
    // Columns of more than 64 pixels and thickness caps on both sides of a word's width, so
    // that the runs along the columns are counted across words and stopped at the cap.
    int pagesWithLines = 0;
    for (uint64_t seed = 200; seed < 212; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const Picture pic = random_page(seed, 71 + static_cast<int>(seed % 5), 150 + static_cast<int>(seed % 9));
        LineRemoveOptions o = rule_options(seed % 2 ? LINE_USE_GAP | LINE_MEND_WALLS : LINE_USE_GAP);
        o.MinLineLength = 20;
        o.MaxLineWidth = 2 + static_cast<int>(seed % 3);
        // Seeds divisible by 3 get a low cap of 7. The others get caps between 59 and 69, some
        // below 64 and some above: seed 203 gives 58 + 11 = 69, seed 205 gives 59 and seed 209
        // gives 63.
        o.WallHeight = seed % 3 == 0 ? 7 : 58 + static_cast<int>(seed % 12);
        o.MaxWallPercent = 40;
        o.GapLength = 3;
        pagesWithLines += agrees_with_the_plain_tracer(pic, o,
                                                       {BinaryKind{Palette::ZeroIsBlack, KERNEL_MEMORY_CONVENTIONAL},
                                                        BinaryKind{Palette::ZeroIsWhite, KERNEL_MEMORY_ROWS_ONLY}});
    }
    EXPECT_GE(pagesWithLines, 8) << "most pages have lines to remove";
}

}  // namespace
}  // namespace qimg::test
