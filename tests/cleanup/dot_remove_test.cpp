// SPDX-License-Identifier: Apache-2.0
// Dot removal and the object engine under it: sizes, holes, rings, U and C shapes, diagonal
// touches, page edges, callbacks, collected changes, bad input, sweeps; every palette order
// and memory kind.
#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <functional>
#include <utility>
#include <memory>
#include <vector>

#include "qimg/objects.h"
#include "support/binary_fixtures.hpp"
#include "support/object_pages.hpp"
#include "support/sweep.hpp"

namespace qimg::test {
namespace {

// Checks Q_DotRemoveBitmap on drawn pages: which objects it takes, what it tells the callback,
// which changes it collects and how it fails. Options come from one builder, and most pages go
// through a helper that builds the bitmap, makes the call and reads the picture back, while a
// Recorder notes each object reported and answers whether to remove it. A slow pixel-by-pixel
// model gives the expected result for random pages. Tests that ask for a changes region own it
// afterwards and must release it.
DotRemoveOptions dot_options(uint32_t flags = 0, int minW = 1, int minH = 1, int maxW = 2, int maxH = 2) {
    DotRemoveOptions o{};
    // The size is compared exactly: one byte less is refused in ArgumentsInOrder.
    o.StructSize = sizeof(DotRemoveOptions);
    o.Flags = flags;
    o.MinWidth = minW;
    o.MinHeight = minH;
    o.MaxWidth = maxW;
    o.MaxHeight = maxH;
    return o;
}

// Pixels of a region (inside the box given).
int region_pixels(HRGN region, int w, int h) {
    int n = 0;
    // Only points inside w by h are counted, so callers pass the page size; a region reaching past
    // the page would not show in the number.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) n += PtInRegion(region, x, y) ? 1 : 0;
    return n;
}

class DotRemove : public testing::TestWithParam<BinaryKind> {
protected:
    // The options come by value, so a changes region the call stores in them is out of the
    // caller's reach and has to be deleted here. A test that wants to look at the region calls
    // Q_DotRemoveBitmap itself.
    Picture run(const Picture& pic, DotRemoveOptions o, Recorder* rec = nullptr, int expect = SUCCESS) {
        TestBitmap b;
        make_picture(b, pic, GetParam());
        // Without a recorder there is no callback, and objects that fit the limits are removed
        // unasked.
        EXPECT_EQ(Q_DotRemoveBitmap(b.get(), &o, rec ? &Recorder::callback : nullptr, rec), expect);
        if (o.ChangesRegion) DeleteObject(o.ChangesRegion);
        return picture_of(b);
    }
};
INSTANTIATE_TEST_SUITE_P(Kinds, DotRemove, all_binary_kinds(), [](const auto& info) { return kind_name(info.param); });

TEST_P(DotRemove, DefaultSizesTakeOneByOneToTwoByTwo) {
    struct Case {
        const char* name;
        Picture in, out;
    };
    // The limits are 1 x 1 to 2 x 2. A run of three is already wider than 2, and the 2 x 3 block
    // fits in width but not in height. The corner case shows that, unlike despeckling, no frame
    // along the page edge is spared.
    const std::vector<Case> cases = {
        {"single pixel", {".....", "..#..", "....."}, blank(5, 3)},
        {"2x2 square", {".....", ".##..", ".##..", "....."}, blank(5, 4)},
        {"3x1 run never starts an object", {".....", ".###.", "....."}, {".....", ".###.", "....."}},
        {"2x3 block is too tall", {"....", ".##.", ".##.", ".##.", "...."}, {"....", ".##.", ".##.", ".##.", "...."}},
        {"diagonal pair is two 4-connected dots", {"....", ".#..", "..#.", "...."}, blank(4, 4)},
        {"object on the page corner", {"##..", "##..", "....", "...#"}, blank(4, 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.in, dot_options()), c.out) << show(run(c.in, dot_options()));
    }
}

TEST_P(DotRemove, CornerTouchingPairIsOneObjectOnlyWhenEightConnected) {
    const Picture pic = {"......", ".#....", "..#...", "......"};
    Recorder four, eight;
    // Answer 2 leaves the object on the page, so these two runs are only about what is reported.
    four.answer = eight.answer = 2;
    run(pic, dot_options(DOT_USE_SIZE, 1, 1, 5, 5), &four);
    run(pic, dot_options(DOT_USE_SIZE | DOT_8_CONNECTED, 1, 1, 5, 5), &eight);
    ASSERT_EQ(four.seen.size(), 2u);
    // Right and bottom are exclusive: the single pixel (1, 1) gives 1, 1, 2, 2, and the joined
    // pair gives 1, 1, 3, 3.
    EXPECT_EQ(four.seen[0].bounds, (RECT{1, 1, 2, 2}));
    EXPECT_EQ(four.seen[1].bounds, (RECT{2, 2, 3, 3}));
    ASSERT_EQ(eight.seen.size(), 1u);
    EXPECT_EQ(eight.seen[0].bounds, (RECT{1, 1, 3, 3}));
    EXPECT_EQ(eight.seen[0].black, 2);
    // The diagonal step goes through a pixel beside it: the area is the 2 x 2 box.
    EXPECT_EQ(eight.seen[0].white, 2);
    // The joined pair has a 2 x 2 box, which just fits the maximum, so both pixels go as one
    // object.
    EXPECT_EQ(run(pic, dot_options(DOT_USE_SIZE | DOT_8_CONNECTED, 1, 1, 2, 2)), blank(6, 4));
}

TEST_P(DotRemove, RingIsOneObjectWithItsHoleAndWhatLiesInIt) {
    // A ring 20 pixels across (2 pixels thick) with a dot in its hole.
    Picture pic = blank(26, 26);
    for (int y = 3; y < 23; ++y)
        for (int x = 3; x < 23; ++x) {
            // The ring covers 3 to 22 both ways and its hole 5 to 20, which is 16 pixels across.
            const bool edge = y < 5 || y >= 21 || x < 5 || x >= 21;
            if (edge) pic[y][x] = '#';
        }
    pic[12][12] = '#';
    Recorder rec;
    EXPECT_EQ(run(pic, dot_options(DOT_USE_SIZE, 1, 1, 30, 30), &rec), blank(26, 26));
    ASSERT_EQ(rec.seen.size(), 1u) << "the dot in the hole is part of the ring's area";
    EXPECT_EQ(rec.seen[0].bounds, (RECT{3, 3, 23, 23}));
    // The hole has 256 pixels, one of them the dot, so 255 are white. The ring has 400 - 256 = 144
    // black pixels and the dot makes 145; together that is the full 20 x 20 box.
    EXPECT_EQ(rec.seen[0].white, 16 * 16 - 1);
    EXPECT_EQ(rec.seen[0].black, 20 * 20 - 16 * 16 + 1);
}

TEST_P(DotRemove, UShapeAreaLeavesTheGapOut) {
    const Picture pic = {"........", ".##..##.", ".##..##.", ".##..##.", ".######.", "........"};
    Recorder rec;
    rec.answer = 2;
    run(pic, dot_options(DOT_USE_SIZE | DOT_CALLBACK_REGION, 1, 1, 10, 10), &rec);
    ASSERT_EQ(rec.seen.size(), 1u);
    // The gap is 2 wide and 3 high but open at the top, so its 6 white pixels are not enclosed.
    // Black is three rows of 4 and one of 6, 18 in all, and the region handed to the callback must
    // hold exactly those.
    EXPECT_EQ(rec.seen[0].white, 0);
    EXPECT_EQ(rec.seen[0].black, 18);
    ASSERT_EQ(rec.regionPixels.size(), 1u);
    EXPECT_EQ(rec.regionPixels[0], 18);
}

TEST_P(DotRemove, ShapesWhoseFirstPixelJoinsTwoBranchesAreTakenWhole) {
    // The outline comes back to the first pixel before it has gone round the lower branch.
    const std::vector<Picture> shapes = {
        {"......", ".####.", ".#....", ".####.", "......"},
        {"......", ".####.", ".#..#.", ".#....", ".####.", "......"},
        {".......", ".#####.", ".#.....", ".#.###.", ".#...#.", ".#####.", "......."},
    };
    for (const Picture& pic : shapes) {
        // Both list entries need the same type for the loop to compile, hence the cast. The shapes
        // are joined by their sides, so both kinds of connection must give the same single object.
        for (uint32_t conn : {0u, static_cast<uint32_t>(DOT_8_CONNECTED)}) {
            Recorder rec;
            const Picture out = run(pic, dot_options(DOT_USE_SIZE | conn, 1, 1, 10, 10), &rec);
            EXPECT_EQ(out, blank(static_cast<int>(pic[0].size()), static_cast<int>(pic.size()))) << show(out);
            // A trace that ended on its first return to the start would leave the lower branch
            // behind, as black pixels or as a second report.
            EXPECT_EQ(rec.seen.size(), 1u);
        }
    }
}

TEST_P(DotRemove, ObjectsReachingAboveTheirFirstRunOrTooLargeAreNeverJudged) {
    // The top row is a run longer than MaxWidth: lower runs start traces that reach above.
    const Picture pic = {"........", ".######.", ".#....#.", ".#....#.", "........"};
    Recorder rec;
    // The top run is 6 wide against a limit of 4, so no trace starts there. The single pixels at
    // (1, 2) and (6, 2) are short enough to start one, but they belong to the same object, which
    // begins a row higher.
    EXPECT_EQ(run(pic, dot_options(DOT_USE_SIZE, 1, 1, 4, 10), &rec), pic);
    EXPECT_TRUE(rec.seen.empty());
    // Too tall for the limit.
    const Picture tall = {"...", ".#.", ".#.", ".#.", ".#.", "..."};
    // The same recorder can be used again because the run before must have left it empty. Here the
    // column is 4 high and the limit 3.
    EXPECT_EQ(run(tall, dot_options(DOT_USE_SIZE, 1, 1, 3, 3), &rec), tall);
    EXPECT_TRUE(rec.seen.empty());
}

TEST_P(DotRemove, MinimumSizesKeepSmallerObjects) {
    const Picture pic = {"..........", ".#...###..", ".....###..", ".....###..", ".........."};
    // The lone pixel is below the minimum of 2 and stays. The 3 x 3 block is exactly at the
    // maximum and goes, so the upper limit is inclusive.
    EXPECT_EQ(run(pic, dot_options(DOT_USE_SIZE, 2, 2, 3, 3)),
              (Picture{"..........", ".#........", "..........", "..........", ".........."}));
}

TEST_P(DotRemove, ThousandthsOfAnInchFollowTheResolution) {
    // 3, 3, 10, 10 thousandths at 300 dpi: 0, 0, 3, 3 pixels.
    const Picture pic = {"..........", ".###..####", ".###......", ".###......", ".........."};
    TestBitmap b;
    make_picture(b, pic, GetParam());
    b->XResolution = b->YResolution = 300;
    // 3 * 300 / 1000 is 0.9 and is cut to 0, so the minimum shuts nothing out. 10 * 300 / 1000 is
    // 3, so the 3 x 3 block goes and the run of four stays.
    DotRemoveOptions o = dot_options(DOT_USE_SIZE | DOT_USE_DPI, 3, 3, 10, 10);
    ASSERT_EQ(Q_DotRemoveBitmap(b.get(), &o, nullptr, nullptr), SUCCESS);
    EXPECT_EQ(picture_of(b), (Picture{"..........", "......####", "..........", "..........", ".........."}));

    // One axis at 0 is enough for the refusal; ArgumentsInOrder does the same with the vertical
    // one.
    b->XResolution = 0;
    o = dot_options(DOT_USE_SIZE | DOT_USE_DPI, 3, 3, 10, 10);
    EXPECT_EQ(Q_DotRemoveBitmap(b.get(), &o, nullptr, nullptr), ERR_INVALID_PARAMETER);
    o.Flags = DOT_USE_DPI;  // without DOT_USE_SIZE the sizes are the defaults and need no resolution
    EXPECT_EQ(Q_DotRemoveBitmap(b.get(), &o, nullptr, nullptr), SUCCESS);
}

TEST_P(DotRemove, CollectedChangesCoverWhatWasRemovedOrWouldHaveBeen) {
    const Picture pic = {"........", ".#....##", "......##", "..###...", "........"};
    const Picture removed = {"........", "........", "........", "..###...", "........"};
    // The region must be the same in both passes; with DOT_DONT_MODIFY it is the only trace of
    // what would have gone.
    for (uint32_t dontModify : {0u, static_cast<uint32_t>(DOT_DONT_MODIFY)}) {
        TestBitmap b;
        make_picture(b, pic, GetParam());
        DotRemoveOptions o = dot_options(DOT_COLLECT_CHANGES | dontModify);
        ASSERT_EQ(Q_DotRemoveBitmap(b.get(), &o, nullptr, nullptr), SUCCESS);
        EXPECT_EQ(picture_of(b), dontModify ? pic : removed);
        ASSERT_NE(o.ChangesRegion, nullptr);
        // One single pixel and one 2 x 2 square make 5. Point (7, 2) is the square's last corner,
        // and (2, 3) starts the run of three, which is too wide and so not collected.
        EXPECT_EQ(region_pixels(o.ChangesRegion, 8, 5), 5);
        EXPECT_TRUE(PtInRegion(o.ChangesRegion, 1, 1));
        EXPECT_TRUE(PtInRegion(o.ChangesRegion, 7, 2));
        EXPECT_FALSE(PtInRegion(o.ChangesRegion, 2, 3));
        // The handle belongs to the caller and is new in each pass, so it is released before the
        // next one.
        DeleteObject(o.ChangesRegion);
    }
}

TEST_P(DotRemove, CallbackDecidesAndLeftObjectsAreNotReported) {
    const Picture pic = {"......", ".#..#.", "......", ".#..#.", "......"};
    // Leave every object: nothing changes and the changes region is empty.
    Recorder keep;
    keep.answer = 2;
    TestBitmap b;
    make_picture(b, pic, GetParam());
    DotRemoveOptions o = dot_options(DOT_COLLECT_CHANGES);
    ASSERT_EQ(Q_DotRemoveBitmap(b.get(), &o, &Recorder::callback, &keep), SUCCESS);
    EXPECT_EQ(picture_of(b), pic);
    EXPECT_EQ(keep.seen.size(), 4u);
    // With nothing collected the caller still gets a real region, only an empty one, and has to
    // delete it like any other.
    ASSERT_NE(o.ChangesRegion, nullptr);
    RECT box;
    EXPECT_EQ(GetRgnBox(o.ChangesRegion, &box), NULLREGION);
    DeleteObject(o.ChangesRegion);

    // A stop at the third object: the two before stay removed and are reported.
    Recorder stop;
    // The third object in raster order is the dot at (1, 3). The callback is asked before the
    // object is changed, so that dot is still on the page when the stop comes back.
    stop.stopAt = 3;
    TestBitmap c;
    make_picture(c, pic, GetParam());
    // Fresh options, because the old ones still hold the handle that was just deleted.
    o = dot_options(DOT_COLLECT_CHANGES | DOT_CALLBACK_REGION);
    EXPECT_EQ(Q_DotRemoveBitmap(c.get(), &o, &Recorder::callback, &stop), kStopCode);
    EXPECT_EQ(picture_of(c), (Picture{"......", "......", "......", ".#..#.", "......"}));
    // A stop is not a clean failure: the region is handed over along with the stop code, so the
    // caller must release it here too.
    ASSERT_NE(o.ChangesRegion, nullptr);
    EXPECT_EQ(region_pixels(o.ChangesRegion, 6, 5), 3) << "the stopping object was taken but not changed";
    DeleteObject(o.ChangesRegion);
    EXPECT_EQ(stop.regionPixels, (std::vector<int>{1, 1, 1}));
}

TEST_P(DotRemove, ChangesAsBitmapGiveARecordCopyWithTheRemovedArea) {
    const Picture pic = {".....", ".#...", "...##", "....."};
    TestBitmap b;
    make_picture(b, pic, GetParam());
    BitmapHandle changes{};
    DotRemoveOptions o = dot_options(DOT_COLLECT_CHANGES | DOT_CHANGES_AS_BITMAP);
    // In this mode the caller supplies the record and states its size; the changes come back as
    // that record's region, and ChangesRegion stays null.
    o.ChangesBitmap = &changes;
    o.ChangesBitmapStructSize = sizeof(BitmapHandle);
    ASSERT_EQ(Q_DotRemoveBitmap(b.get(), &o, nullptr, nullptr), SUCCESS);
    EXPECT_EQ(o.ChangesRegion, nullptr);
    EXPECT_EQ(changes.Width, 5);
    ASSERT_NE(changes.Region, nullptr);
    // The pixels are (1, 1), (3, 2) and (4, 2), so the bounds run from 1, 1 to the exclusive 5, 3.
    EXPECT_EQ(changes.Region->Bounds, (RECT{1, 1, 5, 3}));
    EXPECT_TRUE(IsPointInBitmapRegion(&changes, 1, 1));
    // Here the row comes first: row 2, column 4. PtInRegion in the other tests takes x first, and
    // the two are easy to mix up.
    EXPECT_TRUE(IsPointInBitmapRegion(&changes, 2, 4));
    EXPECT_FALSE(IsPointInBitmapRegion(&changes, 2, 2));
    EXPECT_EQ(b->Region, nullptr) << "the page keeps its own region";
    FreeBitmapRegion(&changes);
}

TEST_P(DotRemove, OnlyPixelsInsideTheRegionAreSeenAndChanged) {
    const Picture pic = {"........", ".#....#.", "........"};
    TestBitmap b;
    make_picture(b, pic, GetParam());
    // The rectangle covers columns 0 to 3, so the dot at x = 1 goes and the one at x = 6 is not
    // seen. The region must still be on the page after the call, with the same bounds.
    const RECT left{0, 0, 4, 3};
    ASSERT_EQ(SetBitmapRegionRect(b.get(), 0, &left, REGION_SET), SUCCESS);
    DotRemoveOptions o = dot_options();
    ASSERT_EQ(Q_DotRemoveBitmap(b.get(), &o, nullptr, nullptr), SUCCESS);
    EXPECT_EQ(picture_of(b), (Picture{"........", "......#.", "........"}));
    ASSERT_NE(b->Region, nullptr);
    EXPECT_EQ(b->Region->Bounds, left);
}

TEST_P(DotRemove, TransposedPerspectivesApplyWidthsToTheViewedWidth) {
    // Stored rows of perspective 5 are the viewed columns: a stored 1 x 3 column is a viewed
    // 3 x 1 row.
    const Picture pic = {".....", ".#...", ".#...", ".#...", "....."};
    TestBitmap b;
    make_picture(b, pic, GetParam(), LEFT_TOP);
    // The limits are 3 wide and 1 high as viewed. Read along the stored axes the object is 1 wide
    // and 3 high and would be too tall, so its removal shows that the two are swapped.
    DotRemoveOptions o = dot_options(DOT_USE_SIZE, 1, 1, 3, 1);
    ASSERT_EQ(Q_DotRemoveBitmap(b.get(), &o, nullptr, nullptr), SUCCESS);
    EXPECT_EQ(picture_of(b), blank(5, 5));
    EXPECT_EQ(b->ViewPerspective, LEFT_TOP);
}

// What dot removal must leave, worked out pixel by pixel: every object (connected component)
// whose box fits the limits, taken in raster order of its first pixel unless an object taken
// before enclosed it, goes with everything it encloses; enclosed means not reachable from
// outside its box through pixels of other colour (4-connected background for 8-connected
// objects, 8-connected background for 4-connected objects).
Picture reference_removal(Picture pic, bool conn8, int minSize, int maxSize, std::vector<Seen>* judged) {
    // The width is taken from the first row, so the picture must have at least one row and all
    // rows must be equally long.
    const int h = static_cast<int>(pic.size()), w = static_cast<int>(pic[0].size());
    // -1 means not yet reached; otherwise the number of the component the pixel belongs to.
    std::vector<int> label(static_cast<size_t>(w * h), -1);
    // Pixels that went with an object already taken. A later component whose first pixel is marked
    // was enclosed by that object and is not judged by itself.
    std::vector<char> marked(static_cast<size_t>(w * h), 0);
    auto at = [&](int x, int y) { return static_cast<size_t>(y * w + x); };
    auto neighbours = [](bool eight) {
        std::vector<std::pair<int, int>> n = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
        if (eight) n.insert(n.end(), {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}});
        return n;
    };
    // Components and runs are read from this copy while pic is being whitened. Otherwise a removal
    // would wipe out parts of the page that still have to be labelled.
    const Picture original = pic;
    int next = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (original[y][x] != '#' || label[at(x, y)] >= 0) continue;
            // The component of (x, y), its first pixel in raster order.
            std::vector<std::pair<int, int>> comp{{x, y}}, todo{{x, y}};
            // A pixel is labelled when it is put on the list, not when it is taken off, so it can
            // get there only once.
            label[at(x, y)] = next;
            int x0 = x, x1 = x, y0 = y, y1 = y;
            while (!todo.empty()) {
                auto [cx, cy] = todo.back();
                todo.pop_back();
                for (auto [dx, dy] : neighbours(conn8)) {
                    const int nx = cx + dx, ny = cy + dy;
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h || original[ny][nx] != '#' || label[at(nx, ny)] >= 0) continue;
                    label[at(nx, ny)] = next;
                    comp.push_back({nx, ny});
                    todo.push_back({nx, ny});
                    x0 = std::min(x0, nx), x1 = std::max(x1, nx), y0 = std::min(y0, ny), y1 = std::max(y1, ny);
                }
            }
            const int id = next++;
            const int bw = x1 - x0 + 1, bh = y1 - y0 + 1;
            // x is the left end of its run, because a black pixel to its left would have been
            // labelled earlier. Counting to the right therefore gives the whole run.
            int run = 0;
            while (x + run < w && original[y][x + run] == '#') ++run;
            if (marked[at(x, y)] || run > maxSize || bw > maxSize || bh > maxSize || bw < minSize || bh < minSize)
                continue;
            // Outside: reachable from beyond the box through pixels not of this component.
            std::vector<char> outside(static_cast<size_t>((bw + 2) * (bh + 2)), 0);
            // Takes box coordinates from -1 to bw and -1 to bh. For a 1 x 1 box (-1, -1) is cell 0
            // and (1, 1) is cell 8, the last.
            auto o = [&](int bx, int by) -> char& { return outside[static_cast<size_t>((by + 1) * (bw + 2) + bx + 1)]; };
            // The corner of the margin is outside the box, so the flood starts on a cell that
            // cannot belong to the object.
            std::vector<std::pair<int, int>> flood{{-1, -1}};
            o(-1, -1) = 1;
            while (!flood.empty()) {
                auto [bx, by] = flood.back();
                flood.pop_back();
                // The background uses the opposite connection. Four dots touching at their corners
                // form one 8-connected ring, and a diagonal step of the flood would slip through
                // it into the hole.
                for (auto [dx, dy] : neighbours(!conn8)) {
                    const int nx = bx + dx, ny = by + dy;
                    if (nx < -1 || ny < -1 || nx > bw || ny > bh || o(nx, ny)) continue;
                    // This must come before the label is read: margin cells may lie off the page.
                    // Inside the box only this component stops the flood; pixels of other objects
                    // let it through.
                    const bool inBox = nx >= 0 && ny >= 0 && nx < bw && ny < bh;
                    if (inBox && label[at(x0 + nx, y0 + ny)] == id) continue;
                    o(nx, ny) = 1;
                    flood.push_back({nx, ny});
                }
            }
            int white = 0, black = 0;
            for (int by = 0; by < bh; ++by)
                for (int bx = 0; bx < bw; ++bx)
                    if (!o(bx, by)) {
                        (pic[y0 + by][x0 + bx] == '#' ? black : white) += 1;
                        // What the flood did not reach is the object itself and all it encloses.
                        // The pixel is whitened after the count above, which still has to see its
                        // colour.
                        marked[at(x0 + bx, y0 + by)] = 1;
                        pic[y0 + by][x0 + bx] = '.';
                    }
            // One is added to the right and bottom so that the box compares equal to the exclusive
            // bounds the callback is given.
            judged->push_back({RECT{x0, y0, x1 + 1, y1 + 1}, white, black});
        }
    return pic;
}

TEST_P(DotRemove, AgreesWithAPixelByPixelReadingOnRandomPages) {
    // A fixed seed gives the same twelve pages on each run, so a failing page number can be looked
    // up again.
    Rng rng(99);
    for (int page = 0; page < 12; ++page) {
        Picture pic = blank(40, 32);
        // The threshold goes from 25 on the first page to 58 on the last, from mostly separate
        // dots to large tangled objects. The size limit moves through 7, 8 and 9 with the page
        // number.
        const int density = 25 + page * 3;
        for (auto& row : pic)
            for (char& c : row) c = rng.uniform(0, 99) < density ? '#' : '.';
        for (bool conn8 : {false, true}) {
            for (int minSize : {1, 3}) {
                const int maxSize = 7 + page % 3;
                std::vector<Seen> judged;
                const Picture expect = reference_removal(pic, conn8, minSize, maxSize, &judged);
                const uint32_t flags = DOT_USE_SIZE | (conn8 ? DOT_8_CONNECTED : 0u);
                Recorder rec;
                const Picture got = run(pic, dot_options(flags, minSize, minSize, maxSize, maxSize), &rec);
                ASSERT_EQ(got, expect) << "page " << page << (conn8 ? " 8" : " 4") << "-connected, min " << minSize
                                       << show(pic) << show(got) << show(expect);
                // The loop below indexes both lists by the length of one, so it must not run when
                // they differ. Comparing entry by entry also fixes the order of the reports:
                // raster order of the first pixel.
                ASSERT_EQ(rec.seen.size(), judged.size());
                for (size_t i = 0; i < judged.size(); ++i) {
                    EXPECT_EQ(rec.seen[i].bounds, judged[i].bounds) << i;
                    EXPECT_EQ(rec.seen[i].black, judged[i].black) << i;
                    // Diagonal steps of 8-connected outlines take in the white pixel beside
                    // them, so only 4-connected areas match the reading pixel for pixel.
                    if (!conn8) {
                        EXPECT_EQ(rec.seen[i].white, judged[i].white) << i;
                    }
                }
            }
        }
    }
}

TEST(DotRemoveChecks, ArgumentsInOrder) {
    TestBitmap b;
    make_picture(b, {"#.", ".."}, {Palette::ZeroIsBlack, KERNEL_MEMORY_CONVENTIONAL});
    // Gray order at 8 bits passes the order check and is refused for its depth, while the table's
    // gray record with 32 bits is refused for its order.
    TestBitmap gray(Shape{2, 2, 8, ORDER_GRAY, KERNEL_MEMORY_CONVENTIONAL});
    DotRemoveOptions good = dot_options();
    // Gives "as bitmap without collect" a valid record, so the missing collect flag is the only
    // fault in it.
    BitmapHandle spare{};
    struct Case {
        const char* name;
        std::function<void(BitmapHandle&, DotRemoveOptions&)> spoil;
        int expect;
    };
    // Cases with two faults fix the order: the record's size is checked before the options' size,
    // and the depth before the flags. A minimum above the maximum is refused even when
    // DOT_USE_SIZE is off, unlike the staple sizes, which are looked at only with their flag.
    const std::vector<Case> cases = {
        {"struct size 169 beats bad options", [](BitmapHandle& h, DotRemoveOptions& o) { h.StructSize = sizeof(BitmapHandle) + 1; o.StructSize = 3; }, ERR_WRONG_STRUCT_SIZE},
        {"not allocated", [](BitmapHandle& h, DotRemoveOptions&) { h.Flags &= ~BITMAP_ALLOCATED; }, ERR_NO_BITMAP},
        {"order 2 with 32 bits", [](BitmapHandle& h, DotRemoveOptions&) { h.Order = ORDER_GRAY; h.BitsPerPixel = 32; }, ERR_DATA_ORDER_NOT_SUPPORTED},
        {"signed", [](BitmapHandle& h, DotRemoveOptions&) { h.Flags |= BITMAP_SIGNED; }, ERR_SIGNED_DATA_NOT_SUPPORTED},
        {"options size", [](BitmapHandle&, DotRemoveOptions& o) { o.StructSize = sizeof(DotRemoveOptions) - 1; }, ERR_WRONG_STRUCT_SIZE},
        {"depth", [](BitmapHandle& h, DotRemoveOptions& o) { h.BitsPerPixel = 8; o.Flags = 0x40; }, ERR_INVALID_BITS_PER_PIXEL},
        {"palette", [](BitmapHandle& h, DotRemoveOptions&) { h.Palette[0].rgbBlue = 1; }, ERR_NOT_BLACK_WHITE},
        {"unknown flag", [](BitmapHandle&, DotRemoveOptions& o) { o.Flags = 0x40; }, ERR_INVALID_PARAMETER},
        {"as bitmap without collect", [&](BitmapHandle&, DotRemoveOptions& o) { o.Flags = DOT_CHANGES_AS_BITMAP; o.ChangesBitmap = &spare; }, ERR_INVALID_PARAMETER},
        {"as bitmap without record", [](BitmapHandle&, DotRemoveOptions& o) { o.Flags = DOT_CHANGES_AS_BITMAP | DOT_COLLECT_CHANGES; }, ERR_INVALID_PARAMETER},
        {"min width above max without DOT_USE_SIZE", [](BitmapHandle&, DotRemoveOptions& o) { o.MinWidth = 5; o.MaxWidth = 4; }, ERR_INVALID_PARAMETER},
        {"min height above max", [](BitmapHandle&, DotRemoveOptions& o) { o.MinHeight = 3; }, ERR_INVALID_PARAMETER},
        {"thousandths on resolution 0", [](BitmapHandle& h, DotRemoveOptions& o) { o.Flags = DOT_USE_SIZE | DOT_USE_DPI; h.YResolution = 0; }, ERR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Record and options are both copied for each case, so a spoiled field does not carry over
        // to the next.
        RecordCopy copy(*b);
        DotRemoveOptions o = good;
        c.spoil(copy.h, o);
        EXPECT_EQ(Q_DotRemoveBitmap(&copy.h, &o, nullptr, nullptr), c.expect);
    }
    EXPECT_EQ(picture_of(b), (Picture{"#.", ".."})) << "nothing changed by a failed check";
    EXPECT_EQ(Q_DotRemoveBitmap(nullptr, &good, nullptr, nullptr), ERR_NO_BITMAP);
    EXPECT_EQ(Q_DotRemoveBitmap(b.get(), nullptr, nullptr, nullptr), ERR_POINTER_NULL);
    EXPECT_EQ(Q_DotRemoveBitmap(gray.get(), &good, nullptr, nullptr), ERR_INVALID_BITS_PER_PIXEL);
}

// A page with dots, a ring and a larger object, for the sweeps.
const Picture kSweepPage = {"............", ".#...##.....", ".....##..###", ".#.......###", "....#....###",
                            "...###......", "....#.....#."};

// A page three pixels wide with a zigzag: its outline has more corners and edge rows than
// the lists first have room for, so they grow.
const Picture kNarrowPage = {"#..", "##.", ".##", "..#", ".##", "##.", "#..", "##.", ".##", "..."};

TEST_P(DotRemove, AllocationFailureSweep) {
    const BinaryKind kind = GetParam();
    struct State {
        TestBitmap b;
        BitmapHandle changes{};
        Recorder rec;
    };
    struct Run {
        const Picture* page;
        uint32_t flags;
        int max;
    };
    // The first two runs take the two ways of handing back changes, as a region and as a record.
    // The third limits objects to 10 because the zigzag is 9 rows high and would be skipped with
    // 3.
    for (const Run& r : {Run{&kSweepPage, DOT_COLLECT_CHANGES | DOT_CALLBACK_REGION, 3},
                         Run{&kSweepPage, DOT_COLLECT_CHANGES | DOT_CHANGES_AS_BITMAP, 3},
                         Run{&kNarrowPage, DOT_COLLECT_CHANGES | DOT_CALLBACK_REGION | DOT_8_CONNECTED, 10}}) {
        const uint32_t flags = r.flags;
        alloc_failure_sweep(
            [&] {
                auto s = std::make_unique<State>();
                make_picture(s->b, *r.page, kind);
                return s;
            },
            [&](State& s) {
                DotRemoveOptions o = dot_options(flags | DOT_USE_SIZE, 1, 1, r.max, r.max);
                // Set in all three runs, though only the second asks for a record; without the
                // flag the pointer is not needed.
                o.ChangesBitmap = &s.changes;
                o.ChangesBitmapStructSize = sizeof(BitmapHandle);
                const int rc = Q_DotRemoveBitmap(s.b.get(), &o, &Recorder::callback, &s.rec);
                // Only a finished call hands over anything to release. The check that something
                // was reported guards against a sweep that passes because no object was ever
                // found.
                if (rc == SUCCESS) {
                    EXPECT_FALSE(s.rec.seen.empty());
                    if (o.ChangesRegion) DeleteObject(o.ChangesRegion);
                    FreeBitmapRegion(&s.changes);
                }
                return rc;
            },
            [](State& s, int) {
                // After a failure neither the page nor the caller's record may be left holding a
                // region.
                EXPECT_EQ(s.b->Region, nullptr);
                EXPECT_EQ(s.changes.Region, nullptr);
            });
    }
    // The zigzag is one object and goes whole.
    TestBitmap b;
    // This run is 4-connected, unlike the one in the sweep. Each row of the zigzag shares a column
    // with the next, so it is one object all the same, 3 wide and 9 high.
    make_picture(b, kNarrowPage, kind);
    DotRemoveOptions o = dot_options(DOT_USE_SIZE, 1, 1, 10, 10);
    ASSERT_EQ(Q_DotRemoveBitmap(b.get(), &o, nullptr, nullptr), SUCCESS);
    EXPECT_EQ(picture_of(b), blank(3, 10));
}

TEST_P(DotRemove, StopSweep) {
    const BinaryKind kind = GetParam();
    stop_sweep(
        [&] {
            auto b = std::make_unique<TestBitmap>();
            make_picture(*b, kSweepPage, kind);
            return b;
        },
        [](TestBitmap& b) {
            // No object callback is passed, so a stop here cannot come from a Recorder as in the
            // callback test. The picture is not compared, since objects taken before a stop may be
            // gone already; what must hold is that the page has no region left on it.
            DotRemoveOptions o = dot_options(DOT_USE_SIZE, 1, 1, 3, 3);
            return Q_DotRemoveBitmap(b.get(), &o, nullptr, nullptr);
        },
        [](TestBitmap& b, int) { EXPECT_EQ(b->Region, nullptr); });
}

}  // namespace
}  // namespace qimg::test
