// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "qimg/qimg.h"
#include "support/fixtures.hpp"
#include "support/mark_forms.hpp"
#include "support/sweep.hpp"

namespace qimg::test {
namespace {

using forms::Form;
using forms::Mask;
using forms::Scan;

// A 1-bit bitmap (palette black, white) whose white pixels are the mask's figure.
void to_bitmap(const Mask& m, TestBitmap& b, int resolution = 300) {
    // Index 1 is white, so a set bit is a figure pixel and the zeroed background is black.
    const RGBQUAD palette[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    // An ASSERT returns from this helper alone, not from the test that called it; it also needs
    // the helper to return void.
    ASSERT_EQ(KernelCreateBitmap(b.get(), sizeof(BitmapHandle), KERNEL_MEMORY_CONVENTIONAL, m.w, m.h, 1, ORDER_BGR,
                                 palette, TOP_LEFT, nullptr),
              SUCCESS);
    b->XResolution = b->YResolution = resolution;
    // A whole stored line, so any padding bytes after the last pixel are written as zero.
    std::vector<uint8_t> row(size_t(b->BytesPerLine), 0);
    for (int y = 0; y < m.h; ++y) {
        // The loop below can only set bits, so the row before must be wiped first or its figure
        // would smear downwards.
        std::fill(row.begin(), row.end(), 0);
        // The leftmost pixel is the highest bit of its byte: x = 10 goes to byte 1 with the mask
        // 0x80 >> 2 = 0x20.
        for (int x = 0; x < m.w; ++x)
            if (m.v[size_t(y) * m.w + x]) row[size_t(x >> 3)] |= uint8_t(0x80u >> (x & 7));
        PutBitmapRow(b.get(), row.data(), y, uint32_t(b->BytesPerLine));
    }
}


constexpr int kMark = 60;

// Describes one search area for a 60 x 60 mark at 80 to 120 percent, that is 48 to 72 pixels. The
// record keeps just the pointer, so out must have room for capacity points and outlive the search.
// FoundCount starts at 0.
SearchMarkOptions area(RECT r, POINT* out, uint32_t capacity) {
    SearchMarkOptions o{};
    o.StructSize = sizeof(SearchMarkOptions);
    o.Type = REGMARK_T_SHAPE;
    o.Width = kMark;
    o.Height = kMark;
    o.MinScale = 80;
    o.MaxScale = 120;
    o.Rect = r;
    o.MaxMarks = capacity;
    o.Marks = out;
    return o;
}

// The centre is truncated to whole pixels first: around(300.7, 300.2, 300) gives 0, 0, 600, 600.
// Nothing is clipped to the bitmap.
RECT around(double x, double y, int half) {
    return RECT{int(x) - half, int(y) - half, int(x) + half, int(y) + half};
}

// The figure pixels of a 1-bit bitmap (white on black), one byte a pixel.
std::vector<uint8_t> figure_mask(TestBitmap& b) {
    std::vector<uint8_t> out(size_t(b->Width) * size_t(b->Height));
    std::vector<uint8_t> row(size_t(b->BytesPerLine));
    for (int y = 0; y < b->Height; ++y) {
        GetBitmapRow(b.get(), row.data(), y, uint32_t(b->BytesPerLine));
        // Undoes the packing of to_bitmap: x = 10 reads byte 1 and shifts it right by 5. The
        // stored bit is taken as it is, without looking at the palette.
        for (int x = 0; x < b->Width; ++x) out[size_t(y) * b->Width + x] = (row[size_t(x >> 3)] >> (7 - (x & 7))) & 1;
    }
    return out;
}

// Takes a template and a distorted scan of it through the whole chain. The search gives one point
// a mark, the points lead to centres of mass, the two sets of centres give the transformation, and
// applying it to the scan must lay its boxes back over the template's.
TEST(RegistrationMarks, GeneratedFormsAreFoundAndAligned) {
    const int W = 2550, H = 3300;
    // The order of the corners carries through truth, areas, seeds, ref and moved: index i must
    // mean the same mark in each, or the transformation would be computed from mismatched pairs.
    const std::vector<std::pair<int, int>> corners{{270, 270}, {2220, 270}, {270, 2970}, {2220, 2970}};
    const Form form = forms::make_form(W, H, kMark, corners, Rng(11));
    std::vector<std::pair<double, double>> truth;  // template mark centres
    for (auto [x, y] : corners) truth.push_back(forms::mask_centre(form.mask, x, y, x + kMark, y + kMark));
    const Scan scans[] = {{1.0, 2.0, 15, -10}, {0.96, -3.0, -12, 8}, {1.04, 1.0, 5, 20}};
    for (const Scan& s : scans) {
        SCOPED_TRACE(testing::Message() << "scale " << s.scale << " angle " << s.degrees);
        // Built anew for each scan, since the last step transforms the scan bitmap itself.
        TestBitmap tpl, scan;
        to_bitmap(form.mask, tpl);
        // The generator is constructed here with a fixed seed, so each run of the test sees the
        // same scans.
        to_bitmap(forms::scan_of(form.mask, s, 400, Rng(5)), scan);
        POINT ref[4], moved[4];
        for (int pass = 0; pass < 2; ++pass) {
            TestBitmap& b = pass == 0 ? tpl : scan;
            POINT found[4][4];
            SearchMarkOptions areas[4];
            // The areas are laid around the template's positions for the scan as well, so the 300
            // pixels on each side must leave room for the shift, turn and scale.
            for (int i = 0; i < 4; ++i) areas[i] = area(around(truth[i].first, truth[i].second, 300), found[i], 4);
            ASSERT_EQ(Q_SearchRegMarksBitmap(b.get(), areas, 4), SUCCESS);
            POINT seeds[4];
            for (int i = 0; i < 4; ++i) {
                // The capacity is 4 although one mark is expected: a false second hit then shows
                // in the count instead of being cut off.
                ASSERT_EQ(areas[i].FoundCount, 1u) << "area " << i << (pass ? " of the scan" : " of the template");
                seeds[i] = found[i][0];
            }
            POINT* centres = pass == 0 ? ref : moved;
            ASSERT_EQ(Q_GetMarksCenterMassBitmap(b.get(), seeds, centres, 4), SUCCESS);
            for (int i = 0; i < 4; ++i) {
                // For the scan, the true centre is put through the same mapping that the scan is
                // described by.
                const auto [ex, ey] = pass == 0 ? truth[i] : s.map(truth[i].first, truth[i].second, W, H);
                // Centres come in hundredths of a pixel, so the tolerance is one pixel.
                EXPECT_NEAR(centres[i].x / 100.0, ex, 1.0) << "mark " << i;
                EXPECT_NEAR(centres[i].y / 100.0, ey, 1.0) << "mark " << i;
            }
        }
        int32_t tx, ty, angle;
        uint32_t sx, sy;
        ASSERT_EQ(Q_GetTransformationParameters(scan.get(), ref, moved, &tx, &ty, &angle, &sx, &sy), SUCCESS);
        // Shifts are in hundredths of a pixel and the angle in hundredths of a degree, while the
        // scales are in percent. For the second scan that means -1200, 800, -300 and 96, give or
        // take 1 pixel, 0.05 degrees and 1 percent.
        EXPECT_NEAR(tx, s.dx * 100, 100);
        EXPECT_NEAR(ty, s.dy * 100, 100);
        EXPECT_NEAR(angle, s.degrees * 100, 5);
        EXPECT_NEAR(double(sx), s.scale * 100, 1);
        EXPECT_NEAR(double(sy), s.scale * 100, 1);
        // The parameters describe how the scan departs from the template, and applying them takes
        // that departure back out.
        ASSERT_EQ(Q_ApplyTransformationParameters(scan.get(), tx, ty, angle, sx, sy, TRANSFORM_QUALITY_0), SUCCESS);
        // Every box's frame lands within two pixels: each pixel of the template's frame has
        // a figure pixel of the aligned scan within a 5 x 5 window around it.
        const std::vector<uint8_t> aligned = figure_mask(scan);
        for (const RECT& box : form.boxes) {
            int missed = 0, total = 0;
            for (int y = box.top; y < box.bottom; ++y) {
                for (int x = box.left; x < box.right; ++x) {
                    // The frame is three pixels thick: columns left to left + 2 and right - 3 to
                    // right - 1, and the rows likewise.
                    const bool onFrame = x < box.left + 3 || x >= box.right - 3 || y < box.top + 3 || y >= box.bottom - 3;
                    if (!onFrame) continue;
                    ++total;
                    bool hit = false;
                    // Indexing with W relies on the aligned scan having the template's width, and
                    // on the boxes staying at least two pixels away from the picture's edges.
                    for (int dy = -2; dy <= 2 && !hit; ++dy)
                        for (int dx = -2; dx <= 2 && !hit; ++dx) hit = aligned[size_t(y + dy) * W + size_t(x + dx)] != 0;
                    missed += !hit;
                }
            }
            // One percent, rounded down, may miss: a 100 x 100 box has 10000 - 94 * 94 = 1164
            // frame pixels, so 11 are tolerated.
            EXPECT_LE(missed, total / 100) << "box at " << box.left << "," << box.top;
        }
    }
}

// A picture of w x h with one figure drawn by `draw`.
std::unique_ptr<TestBitmap> figure(int w, int h, void (*draw)(Mask&)) {
    // The drawing function is a plain pointer, so a lambda passed as draw cannot capture anything;
    // the picture's size has to be written out in it again.
    Mask m(w, h);
    draw(m);
    auto b = std::make_unique<TestBitmap>();
    to_bitmap(m, *b);
    return b;
}

TEST(IsRegMark, JudgesMarksAndOtherShapes) {
    struct Case {
        const char* name;
        void (*draw)(Mask&);
        // The function answers 1 for a mark and 0 for no mark; error codes are tested separately
        // below.
        int expected;
    } cases[] = {
        {"T mark", [](Mask& m) { m.t_mark(5, 5, 60, 60, 6); }, 1},
        {"T mark turned a little",
         [](Mask& m) {
             // Drawn upright on a mask of its own, then turned by 3 degrees at full size without a
             // shift, and the result replaces the case's mask.
             Mask t(70, 70);
             t.t_mark(5, 5, 60, 60, 6);
             m = forms::scan_of(t, Scan{1.0, 3.0, 0, 0}, 0, Rng(1));
         },
         1},
        {"L", [](Mask& m) { m.rect(5, 5, 11, 65); m.rect(5, 59, 65, 65); }, 0},
        {"plus", [](Mask& m) { m.rect(32, 5, 38, 65); m.rect(5, 32, 65, 38); }, 0},
        {"letter T upright", [](Mask& m) { m.rect(5, 5, 65, 11); m.rect(32, 5, 38, 65); }, 0},
        {"filled square", [](Mask& m) { m.rect(5, 5, 65, 65); }, 0},
        {"box", [](Mask& m) { m.frame(5, 5, 65, 65, 6); }, 0},
        {"arms unequal", [](Mask& m) { m.rect(5, 5, 11, 65); m.rect(5, 52, 65, 58); }, 0},
        {"cut by the edge", [](Mask& m) { m.t_mark(5, -22, 60, 60, 6); }, 0},
        {"blank", [](Mask&) {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The picture itself has to pass the size limit: 120 percent of 60 is 72, and 70 fits. On
        // a larger picture the shapes would be turned down for size and their form would not be
        // tested.
        auto b = figure(70, 70, c.draw);
        EXPECT_EQ(Q_IsRegMarkBitmap(b->get(), REGMARK_T_SHAPE, 80, 120, 60, 60), c.expected);
    }
}

TEST(IsRegMark, RegionLimitsTheExaminedArea) {
    Mask m(200, 100);
    m.t_mark(10, 10, 60, 60, 6);
    m.rect(120, 10, 180, 70);  // a filled square beside it
    TestBitmap b;
    to_bitmap(m, b);
    // Without a region the whole 200 x 100 picture is examined, which is above the limit of 72.
    EXPECT_EQ(Q_IsRegMarkBitmap(b.get(), 0, 80, 120, 60, 60), 0);
    // The examined area may be at most MaxScale percent of the mark's size.
    attach_rects(b.get(), {RECT{0, 0, 100, 100}});
    // This region leaves the square out, yet the answer is still 0 because 100 exceeds 72 as well.
    EXPECT_EQ(Q_IsRegMarkBitmap(b.get(), 0, 80, 120, 60, 60), 0);
    attach_rects(b.get(), {RECT{5, 5, 75, 75}});
    // 70 x 70 pixels around the mark fit, so now its form decides.
    EXPECT_EQ(Q_IsRegMarkBitmap(b.get(), 0, 80, 120, 60, 60), 1);
    // The region is read, not consumed: it is still there after the call.
    EXPECT_EQ(region_bounds(b.get()).right, 75);
}

TEST(IsRegMark, ChecksInOrder) {
    EXPECT_EQ(Q_IsRegMarkBitmap(nullptr, 0, 80, 120, 60, 60), ERR_NO_BITMAP);
    auto b = figure(70, 70, [](Mask& m) { m.t_mark(5, 5, 60, 60, 6); });
    (*b)->StructSize += 1;
    EXPECT_EQ(Q_IsRegMarkBitmap(b->get(), 0, 80, 120, 60, 60), ERR_WRONG_STRUCT_SIZE);
    (*b)->StructSize -= 1;
    (*b)->Flags |= BITMAP_SIGNED;
    EXPECT_EQ(Q_IsRegMarkBitmap(b->get(), 0, 80, 120, 60, 60), ERR_SIGNED_DATA_NOT_SUPPORTED);
    (*b)->Flags &= ~BITMAP_SIGNED;
    // The other arguments are valid, so the code comes from the 32-bit depth.
    TestBitmap gray32(Shape{8, 8, 32});
    EXPECT_EQ(Q_IsRegMarkBitmap(gray32.get(), 0, 80, 120, 60, 60), ERR_DATA_ORDER_NOT_SUPPORTED);
    // The lowest scale lies above the highest.
    EXPECT_EQ(Q_IsRegMarkBitmap(b->get(), 0, 121, 120, 60, 60), ERR_INVALID_PARAMETER);
    // The type is looked at only once the size screen has passed.
    EXPECT_EQ(Q_IsRegMarkBitmap(b->get(), 1, 80, 120, 60, 60), ERR_INVALID_PARAMETER);
    // For a 10 x 10 mark the limit is 12 pixels and the picture has 70, so the answer is 0 before
    // the unknown type 1 can be refused.
    EXPECT_EQ(Q_IsRegMarkBitmap(b->get(), 1, 80, 120, 10, 10), 0);
    // The opposite side of the size screen: 200 percent of 60 is 120, more than the picture's 70.
    EXPECT_EQ(Q_IsRegMarkBitmap(b->get(), 1, 200, 300, 60, 60), 0);
}

TEST(SearchRegMarks, AreasAndTheirResults) {
    Mask m(400, 200);
    m.t_mark(20, 20, 60, 60, 6);
    m.t_mark(120, 20, 60, 60, 6);
    m.rect(250, 20, 310, 80);
    TestBitmap b;
    to_bitmap(m, b);
    // Kept to show at the end that searching leaves the pixels as they were.
    const std::vector<uint8_t> before = b.bytes();
    POINT a[4], c[4], e[4];
    // The third area repeats the first one's rectangle with room for one point, so the two results
    // differ by capacity alone.
    SearchMarkOptions areas[3] = {area(RECT{0, 0, 200, 200}, a, 4), area(RECT{200, 0, 400, 200}, c, 4),
                                  area(RECT{0, 0, 200, 200}, e, 1)};
    ASSERT_EQ(Q_SearchRegMarksBitmap(b.get(), areas, 3), SUCCESS);
    EXPECT_EQ(areas[0].FoundCount, 2u);
    // One point on each mark's figure.
    int onFirst = 0, onSecond = 0;
    // The two sums must each be 1. The count of 2 by itself would also be met by two points on the
    // same mark.
    for (uint32_t i = 0; i < areas[0].FoundCount; ++i) {
        onFirst += a[i].x >= 20 && a[i].x < 80 && a[i].y >= 20 && a[i].y < 80;
        onSecond += a[i].x >= 120 && a[i].x < 180 && a[i].y >= 20 && a[i].y < 80;
    }
    EXPECT_EQ(onFirst, 1);
    EXPECT_EQ(onSecond, 1);
    EXPECT_EQ(areas[1].FoundCount, 0u);
    // An area without a mark gets -1, -1 in its first slot besides the count of 0.
    EXPECT_EQ(c[0].x, -1);
    EXPECT_EQ(c[0].y, -1);
    EXPECT_EQ(areas[2].FoundCount, 1u);  // stops at MaxMarks
    EXPECT_EQ(b.bytes(), before);
}

TEST(SearchRegMarks, PointsAreInTheViewedImage) {
    // The same page stored mirrored top to bottom (ViewPerspective 4) gives the same points.
    Mask m(200, 120);
    // The mark covers rows 40 to 99 and, once flipped, rows 20 to 79. A point given in stored rows
    // would therefore not match.
    m.t_mark(30, 40, 60, 60, 6);
    TestBitmap plain, stored;
    to_bitmap(m, plain);
    Mask flipped(200, 120);
    // Row y of the flipped mask takes row 119 - y, so row 0 holds the former last row.
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 200; ++x) flipped.v[size_t(y) * 200 + x] = m.at(x, 119 - y);
    to_bitmap(flipped, stored);
    // This relabels the stored rows without moving them: seen from the bottom left, the flipped
    // picture is the plain one again.
    stored->ViewPerspective = BOTTOM_LEFT;
    POINT p1[2], p2[2];
    SearchMarkOptions o1 = area(RECT{0, 0, 200, 120}, p1, 2), o2 = area(RECT{0, 0, 200, 120}, p2, 2);
    ASSERT_EQ(Q_SearchRegMarksBitmap(plain.get(), &o1, 1), SUCCESS);
    ASSERT_EQ(Q_SearchRegMarksBitmap(stored.get(), &o2, 1), SUCCESS);
    ASSERT_EQ(o1.FoundCount, 1u);
    ASSERT_EQ(o2.FoundCount, 1u);
    // The perspective must be back in place after the call, however the search reads the rows.
    EXPECT_EQ(stored->ViewPerspective, BOTTOM_LEFT);
    POINT c1, c2;
    ASSERT_EQ(Q_GetMarksCenterMassBitmap(plain.get(), p1, &c1, 1), SUCCESS);
    ASSERT_EQ(Q_GetMarksCenterMassBitmap(stored.get(), p2, &c2, 1), SUCCESS);
    // The centres are compared exactly. The search points may be different pixels of the same
    // mark, so they serve as seeds and are not compared themselves.
    EXPECT_EQ(c1.x, c2.x);
    EXPECT_EQ(c1.y, c2.y);
    EXPECT_EQ(stored->ViewPerspective, BOTTOM_LEFT);
}

TEST(SearchRegMarks, ChecksInOrder) {
    auto b = figure(100, 100, [](Mask& m) { m.t_mark(5, 5, 60, 60, 6); });
    POINT p[2];
    SearchMarkOptions o[100];
    // There are 100 real records, so the refused count of 100 would not run past the array. They
    // share p, whose contents are not looked at.
    for (auto& x : o) x = area(RECT{0, 0, 100, 100}, p, 2);
    EXPECT_EQ(Q_SearchRegMarksBitmap(nullptr, o, 1), ERR_NO_BITMAP);
    EXPECT_EQ(Q_SearchRegMarksBitmap(b->get(), nullptr, 1), ERR_INVALID_PARAMETER);
    EXPECT_EQ(Q_SearchRegMarksBitmap(b->get(), o, 0), ERR_INVALID_PARAMETER);
    EXPECT_EQ(Q_SearchRegMarksBitmap(b->get(), o, 100), ERR_INVALID_PARAMETER);
    // Put right again two lines further down, because the same record takes part in the run with
    // 99 areas.
    o[0].StructSize += 1;
    EXPECT_EQ(Q_SearchRegMarksBitmap(b->get(), o, 1), ERR_WRONG_STRUCT_SIZE);
    o[0].StructSize -= 1;
    struct Bad {
        const char* name;
        void (*spoil)(SearchMarkOptions&);
    } bads[] = {
        {"empty rect", [](SearchMarkOptions& x) { x.Rect.right = x.Rect.left; }},
        {"type", [](SearchMarkOptions& x) { x.Type = 1; }},
        {"no marks array", [](SearchMarkOptions& x) { x.Marks = nullptr; }},
        {"capacity 0", [](SearchMarkOptions& x) { x.MaxMarks = 0; }},
        {"scales", [](SearchMarkOptions& x) { x.MaxScale = x.MinScale - 1; }},
        {"outside the bitmap", [](SearchMarkOptions& x) { x.Rect = RECT{200, 200, 300, 300}; }},
    };
    for (const Bad& bad : bads) {
        SCOPED_TRACE(bad.name);
        POINT first[2];
        // The valid area comes first and the spoiled one second, to show that areas are checked
        // one by one as they are reached, not all in advance.
        SearchMarkOptions two[2] = {area(RECT{0, 0, 100, 100}, first, 2), area(RECT{0, 0, 100, 100}, p, 2)};
        bad.spoil(two[1]);
        EXPECT_EQ(Q_SearchRegMarksBitmap(b->get(), two, 2), ERR_INVALID_PARAMETER);
        EXPECT_EQ(two[0].FoundCount, 1u);  // the area before keeps its result
    }
    // 99 areas are accepted, one percent each.
    std::vector<int> seen;
    // The lambda captures nothing, as a plain function pointer is needed, so the vector travels
    // through the user pointer. Returning SUCCESS lets the search go on.
    SetStatusCallback([](int percent, void* u) { static_cast<std::vector<int>*>(u)->push_back(percent); return SUCCESS; },
                      &seen, nullptr, nullptr);
    const int rc = Q_SearchRegMarksBitmap(b->get(), o, 99);
    // Removed before any check can leave the test, since the callback holds a pointer to the local
    // vector.
    SetStatusCallback(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(rc, SUCCESS);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 100);
}

TEST(CenterMass, CentresInHundredthsAndRegionRemoved) {
    Mask m(40, 40);
    // A single pixel at 10, 20. Its centre is reported as 1000, 2000, so a pixel's position is its
    // index with no half added.
    m.rect(10, 20, 11, 21);
    // Columns 20 to 23 average 21.5 and rows 5 to 8 average 6.5, which gives 2150 and 650.
    m.rect(20, 5, 24, 9);
    TestBitmap b;
    to_bitmap(m, b);
    // The region covers neither figure. If it were honoured, the seeds would fall outside it.
    attach_rects(b.get(), {RECT{0, 0, 5, 5}});
    POINT seeds[2] = {{10, 20}, {21, 6}}, centres[2];
    // With a count of 0 there is nothing to compute, but the region is removed all the same.
    ASSERT_EQ(Q_GetMarksCenterMassBitmap(b.get(), seeds, centres, 0), SUCCESS);
    EXPECT_FALSE(BitmapHasRegion(b.get()));
    ASSERT_EQ(Q_GetMarksCenterMassBitmap(b.get(), seeds, centres, 2), SUCCESS);
    EXPECT_EQ(centres[0].x, 1000);
    EXPECT_EQ(centres[0].y, 2000);
    EXPECT_EQ(centres[1].x, 2150);
    EXPECT_EQ(centres[1].y, 650);
    EXPECT_FALSE(BitmapHasRegion(b.get()));
    EXPECT_EQ(Q_GetMarksCenterMassBitmap(b.get(), nullptr, centres, 1), ERR_INVALID_PARAMETER);
    EXPECT_EQ(Q_GetMarksCenterMassBitmap(b.get(), seeds, nullptr, 1), ERR_INVALID_PARAMETER);
    // The columns end at 39, so x = 40 is the first one outside.
    POINT outside{40, 0};
    EXPECT_EQ(Q_GetMarksCenterMassBitmap(b.get(), &outside, centres, 1), ERR_INVALID_PARAMETER);
}

TEST(RegistrationMarks, AllocationFailureAndStopSweeps) {
    // A mark and a separate bar, made afresh by each call so that one run of a sweep cannot affect
    // the next.
    auto page = [] {
        return figure(100, 90, [](Mask& m) {
            m.t_mark(10, 10, 60, 60, 6);
            m.rect(80, 5, 84, 20);
        });
    };
    // Whatever the error, the bitmap must be left with the perspective it came with.
    auto unchanged = [](TestBitmap& b, int) { EXPECT_EQ(b->ViewPerspective, TOP_LEFT); };
    // A mark gives 1, which is SUCCESS.
    auto isMark = [](TestBitmap& b) { return Q_IsRegMarkBitmap(b.get(), 0, 80, 120, 60, 60); };
    auto search = [](TestBitmap& b) {
        POINT p[2];
        // The second rectangle ends at 60 and so holds just part of the mark, which reaches to 70.
        // The search still counts as a success.
        SearchMarkOptions o[2] = {area(RECT{0, 0, 100, 90}, p, 2), area(RECT{0, 0, 60, 60}, p, 2)};
        return Q_SearchRegMarksBitmap(b.get(), o, 2);
    };
    auto centres = [](TestBitmap& b) {
        // One seed lies on the mark and one on the bar: centres can be taken of any figure, not
        // just of marks.
        POINT seeds[2] = {{12, 12}, {81, 6}}, c[2];
        return Q_GetMarksCenterMassBitmap(b.get(), seeds, c, 2);
    };
    {
        auto b = page();
        EXPECT_EQ(Q_IsRegMarkBitmap(b->get(), 0, 80, 120, 60, 60), 0);  // the bar beside it
    }
    // The sweeps need a call that ends in SUCCESS, and the page with the bar answers 0. This
    // picture has the mark alone and answers 1.
    auto markOnly = [] { return figure(70, 70, [](Mask& m) { m.t_mark(5, 5, 60, 60, 6); }); };
    alloc_failure_sweep(markOnly, isMark, unchanged, 1000);
    stop_sweep(markOnly, isMark, unchanged);
    alloc_failure_sweep(page, search, unchanged, 1000);
    stop_sweep(page, search, unchanged);
    // The centres are found with the callback suspended: no progress to stop.
    alloc_failure_sweep(page, centres, unchanged, 1000);
}

}  // namespace
}  // namespace qimg::test
