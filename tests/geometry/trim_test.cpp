// SPDX-License-Identifier: Apache-2.0
// Auto trim on every pixel format and both memory kinds, with and without a region; the
// pages without content, bad input in its order, and the failure sweeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "platform/kernel/bitmap.hpp"
#include "qimg/qimg.h"
#include "support/fixtures.hpp"
#include "support/sweep.hpp"

namespace qimg::test {
namespace {

// Checks Q_GetAutoTrimRect and Q_AutoTrimBitmap by painting pages whose content rectangle is known
// and comparing what comes back. The table of depth and order pairs drives the first test; later
// tests fix a format and vary the threshold, the border colours or the region. For noisy pages,
// where no answer is known beforehand, reference_trim works the rectangle out from samples kept
// beside the bitmap. The sweeps near the end take their pages from Page and require them to be
// unchanged after a failure. Rectangles are half-open throughout: right and bottom lie one past
// the content.
struct Format {
    int bits;
    int order;
};

const Format kFormats[] = {{1, ORDER_BGR},  {4, ORDER_BGR},  {8, ORDER_GRAY}, {8, ORDER_BGR},
                           {12, ORDER_GRAY}, {16, ORDER_GRAY}, {24, ORDER_BGR}, {32, ORDER_BGR},
                           {48, ORDER_BGR}, {64, ORDER_RGB}};

// EXPECT and not ASSERT, because the function returns a value and ASSERT needs one returning void.
// After a failed conversion the test goes on with the raw value as it stands, 0 unless the call
// wrote to it.
uint64_t raw_of(const BitmapHandle& b, COLORREF c) {
    uint64_t raw = 0;
    EXPECT_EQ(colour_to_raw(b, c, &raw), SUCCESS);
    return raw;
}

// A page of `paper` with the rectangle [x1, x2) x [y1, y2) in `ink`.
void paint(TestBitmap& b, COLORREF paper, COLORREF ink, const RECT& box) {
    // ASSERT leaves only this helper, not the calling test, which then runs on with whatever the
    // page holds.
    ASSERT_EQ(FillBitmap(b.get(), paper), SUCCESS);
    const uint64_t v = raw_of(*b, ink);
    // An empty box such as {0, 0, 0, 0} paints nothing and leaves plain paper;
    // EachSideTakesItsOwnBorderColour relies on that.
    for (int y = box.top; y < box.bottom; ++y)
        for (int x = box.left; x < box.right; ++x) b.set(x, y, v);
}

// Four EXPECTs, so that one wrong side does not hide the state of the others.
void expect_rect(const RECT& r, int l, int t, int rr, int bb) {
    EXPECT_EQ(r.left, l);
    EXPECT_EQ(r.top, t);
    EXPECT_EQ(r.right, rr);
    EXPECT_EQ(r.bottom, bb);
}

class AutoTrim : public MemoryKindTest {};
QIMG_MEMORY_KINDS(AutoTrim);

TEST_P(AutoTrim, BlackSquareOnEveryFormat) {
    // On a 45 x 52 page the margins are 10, 20, 15 and 12, all different, so a mix-up of two sides
    // shows in the result.
    const RECT square{10, 20, 30, 40};
    for (const Format& f : kFormats) {
        SCOPED_TRACE(testing::Message() << f.bits << " bits, order " << f.order);
        TestBitmap b(shape(45, 52, f.bits, f.order));
        paint(b, RGB(255, 255, 255), RGB(0, 0, 0), square);
        // Starts at -1 so that a call which succeeds without writing the rectangle cannot pass.
        RECT r{-1, -1, -1, -1};
        ASSERT_EQ(Q_GetAutoTrimRect(b.get(), 0, &r), SUCCESS);
        expect_rect(r, 10, 20, 30, 40);

        // Taken before the trim, while the handle still describes the painted page.
        const uint64_t black = raw_of(*b, RGB(0, 0, 0));
        ASSERT_EQ(Q_AutoTrimBitmap(b.get(), 0), SUCCESS);
        EXPECT_EQ(b->Width, 20);
        EXPECT_EQ(b->Height, 20);
        EXPECT_EQ(b->BitsPerPixel, f.bits);
        // 20 x 20 = 400 pixels, all ink: a crop shifted by a single pixel would bring paper in.
        EXPECT_EQ(b.values(), std::vector<uint64_t>(400, black));
    }
}

TEST_P(AutoTrim, GraySpeckBelowTheThresholdDoesNotCount) {
    TestBitmap b(shape(60, 50, 8));
    paint(b, RGB(255, 255, 255), RGB(0, 0, 0), {20, 15, 30, 25});
    // A speck 255 - 250 = 5 away from white, lying right of and below the square, so that counting
    // it can move only the right and bottom sides.
    b.set(50, 40, 250);
    RECT r{};
    ASSERT_EQ(Q_GetAutoTrimRect(b.get(), 10, &r), SUCCESS);
    expect_rect(r, 20, 15, 30, 25);
    ASSERT_EQ(Q_GetAutoTrimRect(b.get(), 4, &r), SUCCESS) << "a difference of 5 exceeds 4";
    // The rectangle now reaches one past the speck: 50 + 1 and 40 + 1.
    expect_rect(r, 20, 15, 51, 41);
    // Colour: the squared differences of the three components against 3 * threshold^2.
    TestBitmap c(shape(60, 50, 24, ORDER_BGR));
    paint(c, RGB(255, 255, 255), RGB(0, 0, 0), {20, 15, 30, 25});
    // Each component is 5 off, so the sum is 3 * 25 = 75. Threshold 5 allows 3 * 25 = 75 and the
    // speck is ignored; threshold 4 allows 3 * 16 = 48 and it counts.
    c.set(50, 40, raw_of(*c, RGB(250, 250, 250)));
    ASSERT_EQ(Q_GetAutoTrimRect(c.get(), 5, &r), SUCCESS) << "75 is not above 75";
    expect_rect(r, 20, 15, 30, 25);
    ASSERT_EQ(Q_GetAutoTrimRect(c.get(), 4, &r), SUCCESS);
    expect_rect(r, 20, 15, 51, 41);
}

TEST_P(AutoTrim, DifferencesJustAboveTheThresholdCountInWideRows) {
    // Rows of 200 pixels are searched in blocks; one pixel just past the threshold is the
    // page's only content, and one at the threshold is nothing.
    struct Case { int bits; uint64_t paper, ink; bool counts; };
    // All run at threshold 10. The gray rows go 11 and 10 levels to both sides of the paper. Paper
    // 250 and paper 5 sit near the ends of the range, where byte arithmetic that wrapped would
    // err: 250 + 10 would become 4, and an ink of 255 would wrongly count.
    const Case cases[] = {
        {8, 128, 139, true},  {8, 128, 138, false}, {8, 128, 117, true}, {8, 128, 118, false},
        {8, 250, 255, false}, {8, 5, 0, false},      {8, 0, 11, true},
        // 3 * 10^2 = 300: 18^2 = 324 counts, 17^2 = 289 does not.
        {24, 0x808080, 0x808092, true}, {24, 0x808080, 0x808091, false},
        {24, 0x808080, 0x6E8080, true}, {24, 0x808080, 0x8A8A8A, false},
        {24, 0x808080, 0x8B8B8B, true},  // three differences of 11: 363
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, ink " << std::hex << c.ink);
        TestBitmap b(shape(200, 6, c.bits, c.bits == 8 ? ORDER_GRAY : ORDER_BGR));
        b.fill({c.paper});
        // The pixel is away from the edges, so the border means are exactly the paper and the
        // difference tested is the one in the table.
        b.set(150, 3, c.ink);
        RECT r{};
        // The code is kept, not asserted here, since half of the outcomes wanted are refusals and
        // the rectangle has a meaning only on success.
        const int rc = Q_GetAutoTrimRect(b.get(), 10, &r);
        if (c.counts) {
            ASSERT_EQ(rc, SUCCESS);
            expect_rect(r, 150, 3, 151, 4);
        } else {
            EXPECT_EQ(rc, ERR_NOTHING_TO_TRIM);
        }
    }
}

TEST_P(AutoTrim, DeepGraySamplesCompareOnSixteenBits) {
    // 12-bit values travel shifted up by 4: a step of 16 levels is 256 on the sample.
    TestBitmap b(shape(30, 20, 12));
    b.fill({2000});
    // 2016 - 2000 = 16 levels, times 16 is 256, just above 255, the highest threshold the calls
    // accept.
    b.set(10, 5, 2016);
    RECT r{};
    ASSERT_EQ(Q_GetAutoTrimRect(b.get(), 255, &r), SUCCESS);
    expect_rect(r, 10, 5, 11, 6);
    b.set(10, 5, 2015);  // 240 on the sample
    EXPECT_EQ(Q_GetAutoTrimRect(b.get(), 255, &r), ERR_NOTHING_TO_TRIM);
}

TEST_P(AutoTrim, EachSideTakesItsOwnBorderColour) {
    // A blue frame of a different width on each side around a white sheet with a red mark.
    TestBitmap b(shape(64, 48, 24, ORDER_BGR));
    // The sheet differs from blue by 255 in two components, far above the limit of 3 * 30^2 =
    // 2700, so each side stops at the sheet's edge.
    paint(b, RGB(0, 0, 255), RGB(255, 255, 255), {3, 5, 57, 41});
    const uint64_t red = raw_of(*b, RGB(255, 0, 0));
    // The mark lies inside the sheet and must not change the rectangle: content is bounded from
    // outside, not searched for within.
    b.set(30, 20, red);
    RECT r{};
    ASSERT_EQ(Q_GetAutoTrimRect(b.get(), 30, &r), SUCCESS);
    expect_rect(r, 3, 5, 57, 41);
    // Sides of different colours: only each side's own colour is background.
    TestBitmap s(shape(40, 30, 24, ORDER_BGR));
    paint(s, RGB(255, 255, 255), RGB(255, 255, 255), {0, 0, 0, 0});
    const uint64_t green = raw_of(*s, RGB(0, 200, 0)), grey = raw_of(*s, RGB(90, 90, 90));
    for (int x = 0; x < 40; ++x)
        for (int y = 0; y < 4; ++y) s.set(x, y, green);
    // The lowest grey pixel, at y = 13, gives the bottom of 14, as the bottom background is pure
    // white. On the left, 26 white rows and 4 green ones average to about (221, 247, 221); white
    // is then 34, 8 and 34 off, a sum of 2376 against a limit of 3 * 20^2 = 1200, so the left side
    // stays at 0.
    for (int y = 10; y < 14; ++y) s.set(20, y, grey);
    ASSERT_EQ(Q_GetAutoTrimRect(s.get(), 20, &r), SUCCESS);
    // The left and right backgrounds are a mix of green and white, which every pixel
    // differs from; the top side passes the green rows.
    expect_rect(r, 0, 4, 40, 14);
}

TEST_P(AutoTrim, PagesWithoutContent) {
    TestBitmap white(shape(30, 20, 8));
    ASSERT_EQ(FillBitmap(white.get(), RGB(255, 255, 255)), SUCCESS);
    // Odd values beforehand show that a refusal clears the rectangle and does not just leave it
    // alone.
    RECT r{1, 2, 3, 4};
    EXPECT_EQ(Q_GetAutoTrimRect(white.get(), 0, &r), ERR_NOTHING_TO_TRIM);
    expect_rect(r, 0, 0, 0, 0);
    // Compared after the refused trim, which must not have touched the pixels.
    const std::vector<uint8_t> before = white.bytes();
    EXPECT_EQ(Q_AutoTrimBitmap(white.get(), 0), ERR_NOTHING_TO_TRIM);
    EXPECT_EQ(white->Width, 30);
    EXPECT_EQ(white.bytes(), before);

    // A rule along the top edge: content along one line only.
    TestBitmap top(shape(30, 20, 8));
    // The top background is black, so the top side moves to row 1, the first white one. The bottom
    // background is white, and the last row differing from it is row 0, which puts the bottom at 1
    // too. The height is zero although the sides did find something, hence a different error from
    // that of the blank page.
    paint(top, RGB(255, 255, 255), RGB(0, 0, 0), {0, 0, 30, 1});
    r = RECT{1, 2, 3, 4};
    EXPECT_EQ(Q_GetAutoTrimRect(top.get(), 0, &r), ERR_TRIM_DEGENERATE);
    expect_rect(r, 0, 0, 0, 0);
    EXPECT_EQ(Q_AutoTrimBitmap(top.get(), 0), ERR_TRIM_DEGENERATE);
    EXPECT_EQ(top->Height, 20);
    TestBitmap left(shape(30, 20, 24, ORDER_BGR));
    // The same case turned on its side: left and right both end at 1.
    paint(left, RGB(255, 255, 255), RGB(0, 0, 0), {0, 0, 1, 20});
    EXPECT_EQ(Q_GetAutoTrimRect(left.get(), 10, &r), ERR_TRIM_DEGENERATE);

    // A single line inside the page is content one pixel high.
    TestBitmap line(shape(30, 20, 1, ORDER_BGR));
    // Row 9 touches neither the top nor the bottom edge, so both backgrounds stay white and the
    // two sides meet around the line without crossing.
    paint(line, RGB(255, 255, 255), RGB(0, 0, 0), {4, 9, 25, 10});
    ASSERT_EQ(Q_GetAutoTrimRect(line.get(), 0, &r), SUCCESS);
    expect_rect(r, 4, 9, 25, 10);
}

TEST_P(AutoTrim, WorksInsideTheRegion) {
    // Ink outside the region is not seen; the region's edges give the backgrounds.
    TestBitmap b(shape(50, 40, 8));
    paint(b, RGB(255, 255, 255), RGB(0, 0, 0), {20, 12, 26, 18});
    b.set(2, 2, 0);
    b.set(45, 35, 0);
    // The two rectangles overlap and together span {5, 5, 40, 33}. The specks at (2, 2) and (45,
    // 35) lie outside that, and the 6 x 6 ink lies in the first rectangle.
    attach_rects(b.get(), {{10, 5, 40, 30}, {5, 20, 12, 33}});
    RECT r{};
    ASSERT_EQ(Q_GetAutoTrimRect(b.get(), 0, &r), SUCCESS);
    expect_rect(r, 20, 12, 26, 18);

    ASSERT_EQ(Q_AutoTrimBitmap(b.get(), 0), SUCCESS);
    EXPECT_EQ(b->Width, 6);
    EXPECT_EQ(b->Height, 6);
    EXPECT_EQ(b.values(), std::vector<uint64_t>(36, 0));
    RECT bounds{};
    // After the trim the region's bounds are given in the new bitmap's coordinates and cover all
    // of it.
    GetBitmapRegionBounds(b.get(), 0, &bounds);
    expect_rect(bounds, 0, 0, 6, 6);
}

TEST_P(AutoTrim, RegionRowsGiveTheMeans) {
    // The left background is the mean of every row's first pixel: half black, half white
    // rows give 127, from which both differ by more than 100, so the left side stays at 0;
    // the other sides see the black pixels against white (or 242 at the top).
    TestBitmap b(shape(20, 10, 8));
    ASSERT_EQ(FillBitmap(b.get(), RGB(255, 255, 255)), SUCCESS);
    // Five of the ten rows start black: 5 * 255 / 10 = 127 after truncation. Black is 127 off and
    // white 128.
    for (int y = 0; y < 5; ++y) b.set(0, y, 0);
    RECT r{};
    ASSERT_EQ(Q_GetAutoTrimRect(b.get(), 100, &r), SUCCESS);
    expect_rect(r, 0, 0, 1, 5);
    // Above 128 nothing differs from the left background: the left side never moves.
    ASSERT_EQ(Q_GetAutoTrimRect(b.get(), 130, &r), ERR_NOTHING_TO_TRIM);
}

// The rectangle as the rules give it, pixel by pixel in row order, from 8-bit samples.
RECT reference_trim(const std::vector<std::vector<int>>& px, int w, int h, int n, int t,
                    const std::function<bool(int, int)>& inside) {
    // First the region's bounds, started inside out so that the first pixel inside sets all four.
    // The predicate must accept at least one pixel, or the means further down divide by zero.
    int L = w, T = h, R = 0, B = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (inside(x, y)) {
                L = std::min(L, x), R = std::max(R, x + 1), T = std::min(T, y), B = std::max(B, y + 1);
            }
    std::vector<int64_t> top(n), bottom(n), left(n), right(n);
    int64_t nt = 0, nb = 0, rows = 0;
    for (int y = T; y < B; ++y) {
        // The first and last region pixels of the row, which may lie at different columns from row
        // to row; the left and right backgrounds come from these, not from the bounds' edges.
        int first = -1, last = -1;
        for (int x = 0; x < w; ++x)
            if (inside(x, y)) {
                if (first < 0) first = x;
                last = x;
                for (int i = 0; i < n; ++i) {
                    if (y == T) top[i] += px[y * w + x][i];
                    if (y == B - 1) bottom[i] += px[y * w + x][i];
                }
                // Counts the region pixels in the top and bottom rows. Both end above zero, as
                // those rows were chosen for having some.
                nt += y == T, nb += y == B - 1;
            }
        // A row of the bounds without region pixels has no edge and must not count in the left and
        // right means.
        if (first < 0) continue;
        ++rows;
        for (int i = 0; i < n; ++i) left[i] += px[y * w + first][i], right[i] += px[y * w + last][i];
    }
    // Integer division on purpose visible in the results: 1275 / 10 gives 127, and a rounded mean
    // would move pixels across the threshold.
    for (int i = 0; i < n; ++i) top[i] /= nt, bottom[i] /= nb, left[i] /= rows, right[i] /= rows;
    auto differs = [&](const std::vector<int>& p, const std::vector<int64_t>& bg) {
        // Strictly greater in both branches, so a difference equal to the threshold is still
        // background.
        if (n == 1) return std::abs(p[0] - bg[0]) > t;
        int64_t s = 0;
        for (int i = 0; i < 3; ++i) s += (p[i] - bg[i]) * (p[i] - bg[i]);
        return s > 3 * t * t;
    };
    // Starts inside out, left at the right bound and top at the bottom bound. A side that meets no
    // differing pixel stays there, so the rectangle comes out empty.
    RECT r{R, B, L, T};
    for (int y = T; y < B; ++y)
        for (int x = 0; x < w; ++x) {
            if (!inside(x, y)) continue;
            const auto& p = px[y * w + x];
            // Rows arrive in rising order, so top is fixed by the first row that differs, while
            // bottom moves on with each later one. The left and right sides can still widen in any
            // row.
            if (y < r.top && differs(p, top)) r.top = y;
            if (y >= r.bottom && differs(p, bottom)) r.bottom = y + 1;
            if (x < r.left && differs(p, left)) r.left = x;
            if (x >= r.right && differs(p, right)) r.right = x + 1;
        }
    return r;
}

TEST_P(AutoTrim, AgreesWithThePixelByPixelRulesOnNoisyPages) {
    Rng rng(10);
    for (int round = 0; round < 24; ++round) {
        // Gray and colour alternate while every third round has a region, so both kinds are tried
        // with and without one.
        const bool colour = round % 2;
        const int w = rng.uniform(60, 220), h = rng.uniform(5, 30), n = colour ? 3 : 1;
        const int t = rng.uniform(0, 40);
        SCOPED_TRACE(testing::Message() << "round " << round << ", " << w << " x " << h << ", t " << t);
        TestBitmap b(shape(w, h, colour ? 24 : 8, colour ? ORDER_BGR : ORDER_GRAY));
        std::vector<std::vector<int>> px(static_cast<size_t>(w * h), std::vector<int>(n));
        const int paper = rng.uniform(150, 255);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool ink = rng.uniform(0, 400) == 0;
                uint64_t raw = 0;
                for (int i = 0; i < n; ++i) {
                    // The noise reaches 3 levels past the threshold, so many pixels fall close to
                    // the limit on either side of it; with t = 10 the paper varies by up to 13.
                    int v = ink ? rng.uniform(0, 255) : std::clamp(paper + rng.uniform(-t - 3, t + 3), 0, 255);
                    px[y * w + x][i] = v;
                    // Component i goes into byte i. Which colour that is does not matter to the
                    // reference, since its sum of squares treats the three alike.
                    raw |= uint64_t(v) << (8 * i);
                }
                b.set(x, y, raw);
            }
        std::function<bool(int, int)> inside = [](int, int) { return true; };
        if (round % 3 == 2) {
            // Overlapping parts with different left and right ends, so the row edges change down
            // the page: row 0 belongs to the second part alone, the rows from h / 2 on to the
            // first.
            const RECT a{3, 1, w - 10, h - 1}, c{w / 2, 0, w, h / 2};
            attach_rects(b.get(), {a, c});
            // Captured by value: both rectangles are gone at the end of this block, but the
            // predicate is called after it.
            inside = [a, c](int x, int y) {
                return (x >= a.left && x < a.right && y >= a.top && y < a.bottom) ||
                       (x >= c.left && x < c.right && y >= c.top && y < c.bottom);
            };
        }
        const RECT want = reference_trim(px, w, h, n, t, inside);
        RECT got{};
        const int rc = Q_GetAutoTrimRect(b.get(), static_cast<unsigned>(t), &got);
        if (IsRectEmpty(&want)) {
            // The reference does not tell a page without content from a degenerate one, so only
            // success is ruled out here.
            EXPECT_NE(rc, SUCCESS);
            continue;
        }
        ASSERT_EQ(rc, SUCCESS);
        expect_rect(got, want.left, want.top, want.right, want.bottom);
    }
}

TEST(AutoTrimChecks, BadInputInOrder) {
    TestBitmap b({8, 8, 8});
    RECT r{};
    // A copy of the handle carrying several errors at once: size, order with depth, threshold and
    // a null rectangle. The code returned shows which check comes first.
    BitmapHandle wrong = *b;
    wrong.StructSize = sizeof(BitmapHandle) + 1;
    wrong.Order = ORDER_GRAY;
    wrong.BitsPerPixel = 32;
    EXPECT_EQ(Q_GetAutoTrimRect(&wrong, 300, nullptr), ERR_WRONG_STRUCT_SIZE);
    EXPECT_EQ(Q_AutoTrimBitmap(&wrong, 300), ERR_WRONG_STRUCT_SIZE);
    BitmapHandle order{};
    order.StructSize = sizeof(BitmapHandle);
    order.Order = ORDER_GRAY;
    order.BitsPerPixel = 32;
    // With the size right, the order is reported ahead of the signed flag; the next handle puts
    // the signed flag ahead of the threshold and the null rectangle.
    order.Flags = BITMAP_SIGNED;
    EXPECT_EQ(Q_GetAutoTrimRect(&order, 300, nullptr), ERR_DATA_ORDER_NOT_SUPPORTED);
    EXPECT_EQ(Q_AutoTrimBitmap(&order, 300), ERR_DATA_ORDER_NOT_SUPPORTED);
    BitmapHandle signedData = *b;
    signedData.Flags |= BITMAP_SIGNED;
    EXPECT_EQ(Q_GetAutoTrimRect(&signedData, 300, nullptr), ERR_SIGNED_DATA_NOT_SUPPORTED);
    EXPECT_EQ(Q_AutoTrimBitmap(&signedData, 300), ERR_SIGNED_DATA_NOT_SUPPORTED);
    EXPECT_EQ(Q_GetAutoTrimRect(nullptr, 0, &r), ERR_INVALID_PARAMETER);
    EXPECT_EQ(Q_AutoTrimBitmap(nullptr, 0), ERR_INVALID_PARAMETER);
    BitmapHandle empty{};
    empty.StructSize = sizeof(BitmapHandle);
    EXPECT_EQ(Q_GetAutoTrimRect(&empty, 0, &r), ERR_INVALID_PARAMETER);
    EXPECT_EQ(Q_GetAutoTrimRect(b.get(), 0, nullptr), ERR_INVALID_PARAMETER);
    // 256 is the first threshold refused; 255 is used with success above.
    EXPECT_EQ(Q_GetAutoTrimRect(b.get(), 256, &r), ERR_INVALID_PARAMETER);
    EXPECT_EQ(Q_AutoTrimBitmap(b.get(), 256), ERR_INVALID_PARAMETER);
    // Palette data without a palette cannot be seen.
    TestBitmap p({8, 8, 1, ORDER_BGR});
    BitmapHandle noPalette = *p;
    // Only the copy loses its palette pointer; p keeps its own.
    noPalette.Palette = nullptr;
    EXPECT_EQ(Q_GetAutoTrimRect(&noPalette, 0, &r), ERR_NO_BITMAP);
}

// The bitmap used by the sweeps: a white sheet in a blue frame, with a region one pixel in from
// the edges, so that a region lost or altered on failure shows. The snapshot is taken last, once
// painting is done.
struct Page {
    TestBitmap b{Shape{24, 18, 24, ORDER_BGR, KERNEL_MEMORY_ROWS_ONLY}};
    std::vector<uint8_t> before;
    Page() {
        paint(b, RGB(0, 0, 255), RGB(255, 255, 255), {2, 3, 20, 15});
        attach_rects(b.get(), {{1, 1, 23, 17}});
        before = b.bytes();
    }
};

// The size and the region bounds repeat the numbers in Page and have to change together with them.
void expect_unchanged(Page& p) {
    EXPECT_EQ(p.b->Width, 24);
    EXPECT_EQ(p.b->Height, 18);
    EXPECT_EQ(p.b.bytes(), p.before);
    RECT bounds{};
    GetBitmapRegionBounds(p.b.get(), 0, &bounds);
    expect_rect(bounds, 1, 1, 23, 17);
}

TEST(AutoTrimSweeps, AllocationFailures) {
    // Makes a new page at each call, so an attempt does not start from what an earlier one left
    // behind.
    auto setup = [] { return std::make_unique<Page>(); };
    alloc_failure_sweep(setup, [](Page& p) {
        RECT r{};
        return Q_GetAutoTrimRect(p.b.get(), 10, &r);
    }, [](Page& p, int) { expect_unchanged(p); });
    // The call that replaces the bitmap is held to the same check: after a failure the old size,
    // pixels and region must all be there.
    alloc_failure_sweep(setup, [](Page& p) { return Q_AutoTrimBitmap(p.b.get(), 10); },
                        [](Page& p, int) { expect_unchanged(p); });
}

TEST(AutoTrimSweeps, Stops) {
    auto setup = [] { return std::make_unique<Page>(); };
    stop_sweep(setup, [](Page& p) {
        RECT r{};
        return Q_GetAutoTrimRect(p.b.get(), 10, &r);
    }, [](Page& p, int) { expect_unchanged(p); });
    stop_sweep(setup, [](Page& p) { return Q_AutoTrimBitmap(p.b.get(), 10); },
               [](Page& p, int) { expect_unchanged(p); });
}

TEST(AutoTrimSweeps, AScanStoppedWithTwoAsksWhyItStopped) {
    Page p;
    // Answers 2, not 1, so the test can tell the callback's own answer being handed back from a
    // fixed code.
    auto answerTwo = [](int, void*) { return 2; };
    SetStatusCallback(answerTwo, nullptr, nullptr, nullptr);
    RECT r{};
    const int rc = Q_GetAutoTrimRect(p.b.get(), 10, &r);
    // Removed before the checks, so that neither they nor later tests run under a callback that
    // stops the work.
    SetStatusCallback(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(rc, 2) << "the answer that stopped the scan";
    expect_unchanged(p);
}

}  // namespace
}  // namespace qimg::test
