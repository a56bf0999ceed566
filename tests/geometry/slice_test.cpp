// SPDX-License-Identifier: Apache-2.0
// Page slicing on generated flatbed scans (photographs on white paper): the pictures found
// and their rectangles, the deskew step, strips, the slices handed out, the callback's
// answers, bad input in its order, and the failure sweeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "qimg/qimg.h"
#include "support/fixtures.hpp"
#include "support/flatbed_page.hpp"
#include "support/sweep.hpp"

namespace qimg::test {
namespace {

// One call of the callback. `rect` is half-open, so its width is right - left. `matchesPage` is
// also false when there was no bitmap or no page to compare with, so it means something only where
// both were given.
struct Slice {
    RECT rect;
    int32_t angle;
    bool hadBitmap;
    bool matchesPage;  // the slice's pixels are the page's at rect
};

// Collects what the callback hears; checks each slice against `page` (the page as sliced)
// and frees it. Answers `answer` from call number `stopAt` on.
struct Collector {
    // Borrowed, and read during each callback, so the page must live as long as the slicing call.
    // Null switches the comparison off.
    const BitmapHandle* page = nullptr;
    std::vector<Slice> slices;
    // 0 means never stop; the count starts at 1.
    int stopAt = 0;
    int answer = SUCCESS;

    static bool same_pixels(const BitmapHandle& slice, const BitmapHandle& page, const RECT& r) {
        // The slice must have exactly the rectangle's size and the page's depth. Depths that are
        // not whole bytes, such as 1 and 12 bits, give false because a pixel's byte offset could
        // not be worked out below.
        if (slice.Width != r.right - r.left || slice.Height != r.bottom - r.top ||
            slice.BitsPerPixel != page.BitsPerPixel || page.BitsPerPixel % 8 != 0)
            return false;
        const int bytes = page.BitsPerPixel / 8;
        std::vector<uint8_t> a(static_cast<size_t>(slice.BytesPerLine)), b(static_cast<size_t>(page.BytesPerLine));
        for (int y = 0; y < slice.Height; ++y) {
            GetBitmapRow(&slice, a.data(), y, static_cast<uint32_t>(slice.BytesPerLine));
            GetBitmapRow(&page, b.data(), r.top + y, static_cast<uint32_t>(page.BytesPerLine));
            // Only the pixels are compared, not the padding at the end of a row. At 24 bits a
            // slice starting at column 80 begins at byte 240 of the page's row.
            if (!std::equal(a.begin(), a.begin() + slice.Width * bytes, b.begin() + r.left * bytes)) return false;
        }
        return true;
    }
    // Static, so that it can be passed as a plain function pointer; the collector itself arrives
    // through `user`.
    static int callback(BitmapHandle* slice, RECT* rect, int32_t angle, void* user) {
        auto* c = static_cast<Collector*>(user);
        // The comparison has to come before the slice is freed below; afterwards only the copied
        // rectangle and the two flags remain.
        const bool matches = slice && c->page && same_pixels(*slice, *c->page, *rect);
        EXPECT_FALSE(slice && BitmapHasRegion(slice)) << "a slice has no region";
        c->slices.push_back({*rect, angle, slice != nullptr, matches});
        // The callback owns the slice it is given. Without SLICE_CREATE_BITMAPS the pointer is
        // null, and freeing that is expected to succeed too.
        EXPECT_EQ(FreeBitmapTracked(slice), SUCCESS);
        // The current slice is already counted, so stopAt = 1 answers on the first call.
        if (c->stopAt && static_cast<int>(c->slices.size()) >= c->stopAt) return c->answer;
        return SUCCESS;
    }
};

SliceOptions options(unsigned flags, int32_t maxAngle = 500) {
    // Angles are in hundredths of a degree, so the default limit of 500 is 5 degrees. The
    // initializers follow the order of the structure's fields.
    return SliceOptions{sizeof(SliceOptions), maxAngle, RGB(255, 255, 255), flags};
}

// Slices the page (24 bits, conventional memory) with `flags`: what the callback heard.
Collector slice(const FlatbedPage& page, unsigned flags, int32_t* angle = nullptr, int32_t maxAngle = 500) {
    TestBitmap b;
    EXPECT_EQ(page.create(b.get()), SUCCESS);
    SliceOptions o = options(flags, maxAngle);
    Collector c;
    // The comparison is with the caller's bitmap. It fits the rectangles only when the page was
    // not turned, since those of a turned page belong to the straightened picture.
    c.page = b.get();
    EXPECT_EQ(Q_SliceBitmap(b.get(), &o, angle, &Collector::callback, &c), SUCCESS);
    // `b` ends with this function while the collector is returned, so the pointer would be left
    // dangling.
    c.page = nullptr;
    return c;
}

// The rectangle is within `tolerance` pixels of the photograph on every side.
void expect_near(const RECT& r, const Photo& p, int tolerance) {
    EXPECT_NEAR(r.left, p.left, tolerance);
    EXPECT_NEAR(r.top, p.top, tolerance);
    // Both sides are half-open: a photograph at 80 with a width of 300 ends at 380.
    EXPECT_NEAR(r.right, p.left + p.width, tolerance);
    EXPECT_NEAR(r.bottom, p.top + p.height, tolerance);
}

void expect_inside(const RECT& r, const BitmapHandle& page) {
    EXPECT_GE(r.left, 0);
    EXPECT_GE(r.top, 0);
    EXPECT_LE(r.right, page.Width);
    EXPECT_LE(r.bottom, page.Height);
    // An empty or reversed rectangle fails here, which the four limits above would let through.
    EXPECT_LT(r.left, r.right);
    EXPECT_LT(r.top, r.bottom);
}

// Two photographs side by side of the same height on a letter-shaped page.
const std::vector<Photo> kSideBySide = {{80, 150, 300, 400}, {470, 150, 300, 400}};

class SliceKinds : public MemoryKindTest {};
QIMG_MEMORY_KINDS(SliceKinds);

TEST_P(SliceKinds, TwoPhotographsSideBySideFormOneRowAndAreReportedEach) {
    const FlatbedPage page(850, 1100, kSideBySide);
    TestBitmap b;
    ASSERT_EQ(page.create(b.get(), GetParam()), SUCCESS);
    // The region ends at column 600, in the middle of the second photograph (470 to 769). If
    // slicing kept to the region, that photograph would be cut or its right side would be off.
    const RECT region{0, 0, 600, 1100};
    ASSERT_EQ(SetBitmapRegionRect(b.get(), 0, &region, REGION_SET), SUCCESS);
    // Taken after the region is set and before slicing, so the comparison further down concerns
    // the slicing call alone.
    const std::vector<uint8_t> before = b.bytes();
    SliceOptions o = options(SLICE_NO_DESKEW | SLICE_CREATE_BITMAPS);
    Collector c;
    // With the deskew step off, the rectangles refer to this very bitmap, so the slices can be
    // compared with it directly.
    c.page = b.get();
    int32_t angle = -99;
    ASSERT_EQ(Q_SliceBitmap(b.get(), &o, &angle, &Collector::callback, &c), SUCCESS);
    EXPECT_EQ(angle, -99) << "no deskew: the angle is not written";
    ASSERT_EQ(c.slices.size(), 2u);
    // Scanned row by row, the left photograph's top row comes first (both start at row 150,
    // and the left one is met first along it).
    expect_near(c.slices[0].rect, kSideBySide[0], 6);
    expect_near(c.slices[1].rect, kSideBySide[1], 6);
    for (const Slice& s : c.slices) {
        EXPECT_EQ(s.angle, 0);
        EXPECT_TRUE(s.hadBitmap);
        EXPECT_TRUE(s.matchesPage) << "the slice holds the page's pixels at its rectangle";
        expect_inside(s.rect, *b);
    }
    EXPECT_EQ(b.bytes(), before) << "the caller's page is only read";
    RECT bounds{};
    ASSERT_EQ(GetBitmapRegionBounds(b.get(), 0, &bounds), SUCCESS);
    EXPECT_EQ(bounds.right, 600) << "and keeps its region; the whole page is sliced all the same";
}

TEST_P(SliceKinds, SkewedPageIsStraightenedAndTheRectanglesAreThoseOfTheStraightPage) {
    // The page is drawn with a skew of 2 degrees, but `kSideBySide` holds the positions before the
    // skew. The rectangles can match them only if the page is straightened first.
    const FlatbedPage page(850, 1100, kSideBySide, 2.0);
    TestBitmap b;
    ASSERT_EQ(page.create(b.get(), GetParam()), SUCCESS);
    const std::vector<uint8_t> before = b.bytes();
    // Without SLICE_CREATE_BITMAPS the callback receives rectangles and a null bitmap, and no page
    // is set for comparison.
    SliceOptions o = options(SLICE_ROTATE_QUALITY_1);
    Collector c;
    int32_t angle = -99;
    ASSERT_EQ(Q_SliceBitmap(b.get(), &o, &angle, &Collector::callback, &c), SUCCESS);
    // 2 degrees is 200 in hundredths, and the estimate may be off by 0.3 degrees.
    EXPECT_NEAR(angle, 200, 30);
    ASSERT_EQ(c.slices.size(), 2u);
    expect_near(c.slices[0].rect, kSideBySide[0], 10);
    expect_near(c.slices[1].rect, kSideBySide[1], 10);
    for (const Slice& s : c.slices) {
        // Each report carries the same angle that is written to the caller's variable.
        EXPECT_EQ(s.angle, angle);
        EXPECT_FALSE(s.hadBitmap);
    }
    EXPECT_EQ(b.bytes(), before);
}

TEST(Slice, TheAngleIsHeldAtMaxAngleAndTheRectanglesFollowTheTurn) {
    int32_t angle = 0;
    // A limit of 100 allows one of the two degrees, so the page stays tilted by about one degree.
    Collector c = slice(FlatbedPage(850, 1100, kSideBySide, 2.0), 0, &angle, 100);
    EXPECT_EQ(angle, 100);
    ASSERT_EQ(c.slices.size(), 2u);
    // With the remaining tilt the two top edges are no longer level, so the order in which they
    // are met is not relied on.
    std::sort(c.slices.begin(), c.slices.end(), [](const Slice& a, const Slice& b) { return a.rect.left < b.rect.left; });
    // Turned by one degree of the two, the photographs still lie within their rectangles'
    // reach: each rectangle covers the photograph's centre and is of about its size.
    for (size_t i = 0; i < 2; ++i) {
        const RECT& r = c.slices[i].rect;
        const Photo& p = kSideBySide[i];
        EXPECT_EQ(c.slices[i].angle, 100);
        // The tilt that is left makes an upright rectangle larger than the print: about 400 *
        // sin(1 degree) = 7 columns wider and 300 * sin(1 degree) = 5 rows taller, well within the
        // 20 allowed.
        EXPECT_NEAR(r.right - r.left, p.width, 20);
        EXPECT_NEAR(r.bottom - r.top, p.height, 20);
        EXPECT_NEAR((r.left + r.right) / 2, p.left + p.width / 2, 12);
        EXPECT_NEAR((r.top + r.bottom) / 2, p.top + p.height / 2, 12);
    }
}

TEST(Slice, PagesOfOtherDepthsAreSlicedAlike) {
    const std::vector<Photo> photos = {{40, 60, 150, 200}, {240, 60, 140, 200}};
    const FlatbedPage page(425, 550, photos);
    struct Depth {
        const char* name;
        int bits;  // 1 and 8: ConvertBitmapColorRes; 12 and 16: ConvertToGrayscale
    };
    for (const Depth& d : {Depth{"1-bit", 1}, Depth{"8-bit gray", 8}, Depth{"12-bit gray", 12}, Depth{"16-bit gray", 16}}) {
        SCOPED_TRACE(d.name);
        TestBitmap b;
        ASSERT_EQ(page.create(b.get()), SUCCESS);
        // The page is made at 24 bits and then converted in place; the two groups of depths go
        // through different conversion functions.
        if (d.bits <= 8)
            ASSERT_EQ(ConvertBitmapColorRes(b.get(), b.get(), sizeof(BitmapHandle), d.bits, KERNEL_CONVERT_FIXED_PALETTE,
                                            nullptr, nullptr, 0, nullptr, nullptr),
                      SUCCESS);
        else
            ASSERT_EQ(ConvertToGrayscale(b.get(), d.bits), SUCCESS);
        SliceOptions o = options(SLICE_CREATE_BITMAPS);
        Collector c;
        c.page = b.get();
        int32_t angle = -99;
        ASSERT_EQ(Q_SliceBitmap(b.get(), &o, &angle, &Collector::callback, &c), SUCCESS);
        // Deskew is on here, so the angle is written, and it is exactly 0 for a page drawn
        // straight. Nothing is turned, and the slices can still be compared with the page.
        EXPECT_EQ(angle, 0);
        ASSERT_EQ(c.slices.size(), 2u);
        expect_near(c.slices[0].rect, photos[0], 6);
        expect_near(c.slices[1].rect, photos[1], 6);
        for (const Slice& s : c.slices) {
            EXPECT_TRUE(s.hadBitmap);
            // `same_pixels` answers false for 1 and 12 bits whatever the content, so only 8 and 16
            // bits are checked.
            if (d.bits % 8 == 0) {
                EXPECT_TRUE(s.matchesPage);
            }
        }
    }
}

// Three prints of different sizes in an L: two side by side above (the second shorter), one
// below reaching under both. Each slice is its own print, with no paper of the gaps and no
// part of a neighbour, whichever way the page is turned.
class SliceLayout : public ::testing::TestWithParam<double> {};
INSTANTIATE_TEST_SUITE_P(Skews, SliceLayout, ::testing::Values(-2.0, 0.0, 2.0));

TEST_P(SliceLayout, PrintsInAnLAreEachSlicedToTheirOwnEdges) {
    const std::vector<Photo> photos = {{65, 100, 273, 273}, {433, 100, 320, 213}, {200, 500, 376, 250}};
    const FlatbedPage page(850, 1100, photos, GetParam());
    int32_t angle = 0;
    Collector c = slice(page, 0, &angle);
    // The parameter is in degrees and the result in hundredths: a skew of -2.0 is expected as
    // -200, sign included.
    EXPECT_NEAR(angle, GetParam() * 100, 30);
    ASSERT_EQ(c.slices.size(), photos.size());
    std::sort(c.slices.begin(), c.slices.end(), [](const Slice& a, const Slice& b) {
        return a.rect.top / 100 != b.rect.top / 100 ? a.rect.top < b.rect.top : a.rect.left < b.rect.left;
    });
    for (size_t i = 0; i < photos.size(); ++i) {
        SCOPED_TRACE(i);
        // The same unskewed positions are expected for the three skews, because the rectangles are
        // those of the straightened page.
        expect_near(c.slices[i].rect, photos[i], 10);
    }
}

TEST(Slice, RectangleIsWidenedToTheLineFoundInTheGap) {
    // A print whose thin top rule stands apart from its picture: the rule is too thin to be
    // a picture of its own, and the picture's rectangle reaches up to it.
    const std::vector<Photo> photos = {{80, 150, 300, 4}, {80, 180, 300, 370}};
    // The rule covers rows 150 to 153 and the picture starts at 180, which leaves 26 rows of paper
    // between them. Deskew is off, so the rows of the result are those drawn here.
    const Collector c = slice(FlatbedPage(850, 1100, photos), SLICE_NO_DESKEW);
    ASSERT_EQ(c.slices.size(), 1u);
    const RECT& r = c.slices[0].rect;
    EXPECT_NEAR(r.top, 150, 6) << "up to the rule, not the picture's own top at 180";
    EXPECT_NEAR(r.bottom, 550, 6);
    EXPECT_NEAR(r.left, 80, 6);
    EXPECT_NEAR(r.right, 380, 6);
}

TEST(Slice, BlankPageReportsNothing) {
    int32_t angle = -99;
    const Collector c = slice(FlatbedPage(850, 1100, {}), 0, &angle);
    EXPECT_TRUE(c.slices.empty());
    // The angle is written even when no picture is found: 0 replaces the -99.
    EXPECT_EQ(angle, 0);
}

TEST(Slice, WideStripIsCutIntoEqualParts) {
    // Three photographs in a row joined by dark bars: one object three times as wide as the
    // page's proportions allow a picture to be, holding three pictures.
    std::vector<Photo> photos = {{60, 300, 230, 200}, {310, 300, 230, 200}, {560, 300, 230, 200},
                                 {290, 380, 20, 40},  {540, 380, 20, 40}};
    // The bars fill the gaps at columns 290 to 309 and 540 to 559, so the object reaches from 60
    // to 790, 730 columns in all.
    const Collector c = slice(FlatbedPage(850, 1100, photos), SLICE_NO_DESKEW);
    ASSERT_EQ(c.slices.size(), 3u);
    const int width = c.slices[0].rect.right - c.slices[0].rect.left;
    // 730 / 3 is 243. The cut goes by width and not by the photographs' own edges, so a part is
    // wider than the 230 columns of a photograph.
    EXPECT_NEAR(width, 730 / 3, 8);
    for (size_t i = 0; i < 3; ++i) {
        const RECT& r = c.slices[i].rect;
        EXPECT_NEAR(r.right - r.left, width, 3) << "part " << i;
        // With a width of 243 the parts start near 60, 303 and 546, while the photographs start at
        // 60, 310 and 560.
        EXPECT_NEAR(r.left, 60 + static_cast<int>(i) * width, 8) << "part " << i;
        EXPECT_NEAR(r.top, 300, 8);
        EXPECT_NEAR(r.bottom, 500, 8);
        if (i) {
            EXPECT_NEAR(r.left, c.slices[i - 1].rect.right, 3) << "the parts follow each other";
        }
    }
}

TEST(Slice, RectanglesReachingBeyondThePageAreClipped) {
    // Photographs running off the page's edges.
    const std::vector<Photo> photos = {{0, 0, 300, 380}, {560, 700, 290, 400}};
    const Collector c = slice(FlatbedPage(850, 1100, photos), SLICE_NO_DESKEW | SLICE_CREATE_BITMAPS);
    ASSERT_EQ(c.slices.size(), 2u);
    for (const Slice& s : c.slices) {
        EXPECT_TRUE(s.rect.left >= 0 && s.rect.top >= 0 && s.rect.right <= 850 && s.rect.bottom <= 1100);
        // This also shows that the bitmap was cut to the clipped rectangle, since the sizes are
        // compared first.
        EXPECT_TRUE(s.matchesPage);
    }
    expect_near(c.slices[0].rect, photos[0], 6);
    expect_near(c.slices[1].rect, photos[1], 6);
}

TEST(Slice, CallbackAnswerStopsSlicingAndIsReturned) {
    const FlatbedPage page(850, 1100, kSideBySide);
    TestBitmap b;
    ASSERT_EQ(page.create(b.get()), SUCCESS);
    SliceOptions o = options(SLICE_NO_DESKEW | SLICE_CREATE_BITMAPS);
    Collector c;
    c.stopAt = 1;
    // 0 is not SUCCESS here. If it were taken as "go on", the second photograph would be reported
    // too.
    c.answer = 0;
    const KernelCounters before = counters();
    EXPECT_EQ(Q_SliceBitmap(b.get(), &o, nullptr, &Collector::callback, &c), 0);
    EXPECT_EQ(c.slices.size(), 1u);
    // The callback has freed its one slice, so equal counters mean that the stopped call released
    // its own working memory as well.
    EXPECT_TRUE(same(before, counters()));
    // A fresh collector, because `stopAt` is compared with the number of slices gathered so far.
    c = Collector{};
    c.stopAt = 2;
    // The second slice is the last one. Its answer is returned as well, although nothing is left
    // to stop.
    c.answer = 77;
    EXPECT_EQ(Q_SliceBitmap(b.get(), &o, nullptr, &Collector::callback, &c), 77);
    EXPECT_EQ(c.slices.size(), 2u);
}

TEST(Slice, WithoutACallbackNothingIsMadeOrReported) {
    const FlatbedPage page(850, 1100, kSideBySide);
    TestBitmap b;
    ASSERT_EQ(page.create(b.get()), SUCCESS);
    // SLICE_CREATE_BITMAPS is set on purpose: with nobody to take the slices over, a bitmap made
    // here would show up in the counters.
    SliceOptions o = options(SLICE_CREATE_BITMAPS);
    const KernelCounters before = counters();
    EXPECT_EQ(Q_SliceBitmap(b.get(), &o, nullptr, nullptr, nullptr), SUCCESS);
    EXPECT_TRUE(same(before, counters()));
}

TEST(Slice, SlicesNotFreedStayTrackedUntilTheCallerFreesThem) {
    const FlatbedPage page(850, 1100, kSideBySide);
    TestBitmap b;
    ASSERT_EQ(page.create(b.get()), SUCCESS);
    SliceOptions o = options(SLICE_NO_DESKEW | SLICE_CREATE_BITMAPS);
    std::vector<BitmapHandle*> kept;
    const auto keep = [](BitmapHandle* slice, RECT*, int32_t, void* user) {
        // The slice is kept and not freed, so the test now owns it and frees it below, after the
        // slicing call has ended.
        static_cast<std::vector<BitmapHandle*>*>(user)->push_back(slice);
        return SUCCESS;
    };
    // The tests compare with this starting value and not with 0, because other objects may be
    // tracked already.
    const int64_t tracked = counters().TrackedObjects;
    ASSERT_EQ(Q_SliceBitmap(b.get(), &o, nullptr, keep, &kept), SUCCESS);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(counters().TrackedObjects, tracked + 2);
    for (BitmapHandle* s : kept) {
        EXPECT_EQ(s->Width > 0 && s->Height > 0, true);
        EXPECT_EQ(FreeBitmapTracked(s), SUCCESS);
    }
    EXPECT_EQ(counters().TrackedObjects, tracked);
    // This handle did not come from a slicing call and is not tracked. It must be refused with an
    // error and not freed.
    BitmapHandle stranger{};
    EXPECT_EQ(FreeBitmapTracked(&stranger), ERR_INVALID_PARAMETER) << "only slices handed out";
}

TEST(SliceChecks, BadInputInOrder) {
    const FlatbedPage page(120, 90, {});
    TestBitmap b;
    ASSERT_EQ(page.create(b.get()), SUCCESS);
    SliceOptions good = options(0);
    SliceOptions wrong = good;
    wrong.StructSize = 20;
    TestBitmap order32(Shape{8, 8, 32, ORDER_BGR});
    // The order is changed after the bitmap was made, since gray order does not go with 32 bits.
    // It is put back further down, before the bitmap goes out of scope.
    order32->Order = ORDER_GRAY;
    TestBitmap empty;
    // Only the handle is initialized and no pixel memory is allocated, so it counts as no bitmap
    // although its fields are filled in.
    ASSERT_EQ(InitBitmapHandle(empty.get(), sizeof(BitmapHandle), 8, 8, 24), SUCCESS);
    Collector c;
    int32_t angle = -99;

    // Most of these calls carry a second fault in the options, null or of a wrong size. The code
    // returned shows that the bitmap's structure size, its order and its presence are checked
    // before the options.
    b->StructSize = sizeof(BitmapHandle) + 1;
    EXPECT_EQ(Q_SliceBitmap(b.get(), nullptr, &angle, &Collector::callback, &c), ERR_WRONG_STRUCT_SIZE);
    b->StructSize = sizeof(BitmapHandle) - 1;
    EXPECT_EQ(Q_SliceBitmap(b.get(), &wrong, &angle, &Collector::callback, &c), ERR_WRONG_STRUCT_SIZE);
    // Restored so that the calls below get past the size check and reach the options.
    b->StructSize = sizeof(BitmapHandle);
    EXPECT_EQ(Q_SliceBitmap(order32.get(), nullptr, &angle, &Collector::callback, &c), ERR_DATA_ORDER_NOT_SUPPORTED);
    order32->Order = ORDER_BGR;
    EXPECT_EQ(Q_SliceBitmap(nullptr, nullptr, &angle, &Collector::callback, &c), ERR_NO_BITMAP);
    EXPECT_EQ(Q_SliceBitmap(empty.get(), nullptr, &angle, &Collector::callback, &c), ERR_NO_BITMAP);
    EXPECT_EQ(Q_SliceBitmap(b.get(), nullptr, &angle, &Collector::callback, &c), ERR_POINTER_NULL);
    // 15 and 17 lie one byte to either side of the expected 16, so the size must match exactly; a
    // larger structure is refused as well.
    for (uint32_t size : {0u, 15u, 17u, 20u}) {
        wrong.StructSize = size;
        EXPECT_EQ(Q_SliceBitmap(b.get(), &wrong, &angle, &Collector::callback, &c), ERR_WRONG_STRUCT_SIZE) << size;
    }
    // Not one of the refused calls may have written the angle or reached the callback.
    EXPECT_EQ(angle, -99);
    EXPECT_TRUE(c.slices.empty());
}

// A small wide page, cheap enough to run once per allocation and per report.
struct SweepState {
    std::unique_ptr<TestBitmap> page = std::make_unique<TestBitmap>();
    std::vector<uint8_t> before;
    Collector collector;
    // Deskew stays on and bitmaps are requested, so the runs also pass through the allocations of
    // those two steps.
    SliceOptions o = options(SLICE_CREATE_BITMAPS);
    int32_t angle = -99;
};

std::unique_ptr<SweepState> sweep_state() {
    // Static, so the page is described once, while each run gets its own bitmap from it. The skew
    // of 1 degree gives the deskew step something to turn.
    static const FlatbedPage page(600, 130, {{40, 20, 150, 95}, {300, 22, 150, 92}}, 1.0);
    auto s = std::make_unique<SweepState>();
    EXPECT_EQ(page.create(s->page->get()), SUCCESS);
    s->before = s->page->bytes();
    return s;
}

int sweep_call(SweepState& s) {
    return Q_SliceBitmap(s.page->get(), &s.o, &s.angle, &Collector::callback, &s.collector);
}

TEST(SliceSweeps, AllocationFailures) {
    alloc_failure_sweep(sweep_state, sweep_call, [](SweepState& s, int) {
        // However far the call got before the allocation failed, the caller's page must be byte
        // for byte the same.
        EXPECT_EQ(s.page->bytes(), s.before);
    });
}

TEST(SliceSweeps, StopAtEveryReport) {
    stop_sweep(sweep_state, sweep_call, [](SweepState& s, int) {
        EXPECT_EQ(s.page->bytes(), s.before);
        // The callbacks follow the analysis and come before the last report.
        EXPECT_TRUE(s.collector.slices.empty() || s.collector.slices.size() == 2u);
    });
}

// The sweeps accept an empty list of slices, so they would also pass on a page where nothing is
// found. This run proves that an undisturbed call finds both photographs.
TEST(SliceSweeps, TheSweepPageIsSliced) {
    auto s = sweep_state();
    ASSERT_EQ(sweep_call(*s), SUCCESS);
    EXPECT_EQ(s->collector.slices.size(), 2u);
}

}  // namespace
}  // namespace qimg::test
