// SPDX-License-Identifier: Apache-2.0
#include "geometry/fast_rotate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "support/binary_fixtures.hpp"
#include "support/fixtures.hpp"
#include "support/sweep.hpp"

namespace qimg::test {
namespace {

// Checks fast rotation of two-colour bitmaps, with angles in hundredths of a degree, so 9000 is a
// clockwise quarter turn. The parameterised tests draw a small page with bars, store it as the
// bitmap kind under test, rotate it in place, then read it back as characters ('#' dark, '.'
// white) and compare it with an index formula, a second rotation or single pixels. The plain tests
// run once each and cover the row mappings, the error codes, and the state left behind by calls
// that fail or are stopped.
class FastRotateTest : public testing::TestWithParam<BinaryKind> {};

// A page of w x h with a few dark bars.
Picture bars(int w, int h) {
    Picture p = blank(w, h);
    // The step is a fifth of the height: h = 30 gives bars from y = 6, 12 and 18, and stops at 24
    // because 27 is not below 24. With h under 5 the step is 0, but the condition fails at once,
    // so the page stays blank.
    for (int y = h / 5; y + 3 < h * 4 / 5; y += h / 5) draw(p, w / 6, y, w * 5 / 6, y + 2);
    return p;
}

TEST_P(FastRotateTest, ZeroChangesNothing) {
    TestBitmap b;
    make_picture(b, bars(40, 30), GetParam());
    ASSERT_EQ(FastRotateBitmap(b.get(), 0, 0, 1), SUCCESS);
    EXPECT_EQ(picture_of(b), bars(40, 30));
}

TEST_P(FastRotateTest, QuarterTurnsBySizeAndFlag) {
    const Picture page = bars(100, 200);
    {
        TestBitmap b;
        make_picture(b, page, GetParam());
        ASSERT_EQ(FastRotateBitmap(b.get(), 9000, FASTROTATE_RESIZE, 1), SUCCESS);
        ASSERT_EQ(b->Width, 200);
        ASSERT_EQ(b->Height, 100);
        const Picture out = picture_of(b);
        // Clockwise: the left output column, x = 0, is the page's bottom row 199, and output row y
        // is page column y.
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 200; ++x) ASSERT_EQ(out[y][x], page[199 - x][y]) << x << "," << y;
    }
    {
        TestBitmap b;
        make_picture(b, page, GetParam());
        ASSERT_EQ(FastRotateBitmap(b.get(), 9000, 0, 1), SUCCESS);
        ASSERT_EQ(b->Width, 100);
        ASSERT_EQ(b->Height, 200);
        // The general path: the centre row of the turned page shows the centre column.
        const Picture out = picture_of(b);
        // Both centres coincide, so x = 10 reads page row 139 and x = 89 reads row 60, a span that
        // crosses the bars starting at 80 and 120.
        for (int x = 10; x < 90; ++x) EXPECT_EQ(out[100][x], page[149 - x][50]) << x;
        // The turned page is 200 x 100 inside a 100 x 200 result, so it covers only rows 50 to 149
        // and row 5 is fill.
        EXPECT_EQ(out[5][50], '.');  // a cut corner, white
    }
}

TEST_P(FastRotateTest, NegativeAnglesWrap) {
    TestBitmap a, b;
    make_picture(a, bars(60, 50), GetParam());
    make_picture(b, bars(60, 50), GetParam());
    ASSERT_EQ(FastRotateBitmap(a.get(), -500, 0, 1), SUCCESS);
    // -500 + 36000 = 35500, the same direction.
    ASSERT_EQ(FastRotateBitmap(b.get(), 35500, 0, 1), SUCCESS);
    EXPECT_EQ(picture_of(a), picture_of(b));
    // Without this, two calls that both did nothing would pass.
    EXPECT_NE(picture_of(a), bars(60, 50));
}

TEST_P(FastRotateTest, PerspectiveIsFoldedIn) {
    const Picture page = bars(30, 20);
    TestBitmap b;
    make_picture(b, page, GetParam(), 3);
    // The angle is 0, so the half turn checked below comes from the stored perspective 3 alone;
    // afterwards the field must read 1, or the turn would be applied again.
    ASSERT_EQ(FastRotateBitmap(b.get(), 0, 0, 1), SUCCESS);
    EXPECT_EQ(b->ViewPerspective, 1);
    const Picture out = picture_of(b);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) ASSERT_EQ(out[y][x], page[19 - y][29 - x]) << x << "," << y;
}

TEST_P(FastRotateTest, AgreesWithTheKernelRotation) {
    for (int angle : {300, -1200, 4500}) {
        TestBitmap fast, exact;
        make_picture(fast, bars(120, 90), GetParam());
        make_picture(exact, bars(120, 90), GetParam());
        ASSERT_EQ(FastRotateBitmap(fast.get(), angle, 0, 1), SUCCESS);
        // White background here matches fill 1 in the fast call, so the corners agree as well.
        ASSERT_EQ(KernelRotateBitmap(exact.get(), angle, 0, RGB(255, 255, 255)), SUCCESS);
        ASSERT_EQ(fast->Width, exact->Width);
        const Picture f = picture_of(fast), e = picture_of(exact);
        int dark = 0, agree = 0;
        for (int y = 0; y < std::min(fast->Height, exact->Height); ++y)
            for (int x = 0; x < std::min(fast->Width, exact->Width); ++x)
                if (e[y][x] == '#') {
                    // Only pixels dark in the kernel result are counted, since the white majority
                    // would hide a misplaced bar. With 700 dark pixels, at least 630 must also be
                    // dark in the fast result.
                    ++dark;
                    agree += f[y][x] == '#';
                }
        // Keeps the percentage below from passing on an empty or nearly empty picture.
        EXPECT_GT(dark, 300) << angle;
        EXPECT_GE(agree * 100, dark * 90) << angle;
    }
}

TEST_P(FastRotateTest, FillAndResolutions) {
    TestBitmap b;
    make_picture(b, blank(40, 40), GetParam());
    b->XResolution = 300;
    b->YResolution = 300;
    ASSERT_EQ(FastRotateBitmap(b.get(), 4500, 0, 0), SUCCESS);
    EXPECT_EQ(b->XResolution, 300);
    EXPECT_EQ(b->YResolution, 300);
    const Picture out = picture_of(b);
    // At 45 degrees the 40 x 40 page reaches about 28 pixels from the centre along a diagonal
    // measured as |dx| + |dy|, while a corner lies near 40, so corners are fill.
    EXPECT_EQ(out[0][0], '#');  // fill 0: black corners
    EXPECT_EQ(out[39][39], '#');
    EXPECT_EQ(out[20][20], '.');
}

TEST_P(FastRotateTest, AboutAGivenCentre) {
    // With FASTROTATE_CENTER the result is the bounding box; a quarter turn of 30 x 20 about
    // any point is 20 x 30, by the general path, and the picture is the quarter turn.
    const Picture page = bars(30, 20);
    TestBitmap b;
    make_picture(b, page, GetParam());
    // The centre given is not the middle of the page, yet the expected picture does not depend on
    // it.
    ASSERT_EQ(FastRotateWorker(b.get(), 9000, FASTROTATE_CENTER, 1, 0, 100, 4.0f, 6.0f), SUCCESS);
    ASSERT_EQ(b->Width, 20);
    ASSERT_EQ(b->Height, 30);
    const Picture out = picture_of(b);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 20; ++x) ASSERT_EQ(out[y][x], page[19 - x][y]) << x << "," << y;
}

// The row mapping by blocks against the mapping pixel by pixel: seeded rows (background bytes,
// ink bytes, odd widths), every kind of angle with a cosine of at least 0, starts that put
// pixels off every edge of a destination filled with noise. Both must leave the same bytes.
TEST(FastRotate, RowBlocksMatchThePixelByPixelMapping) {
    Rng rng(2026);
    auto next = [&rng](uint32_t n) { return static_cast<uint32_t>(rng.next() % n); };
    for (int angle : {1, 7, 60, 250, 997, 2999, 4500, 7000, 8999, 9000, 27000, 27001, 33000, 35650, 35999}) {
        const double r = angle * std::numbers::pi / 18000;
        // Fixed point with 16384 as 1.0: 4500 gives 11585 for both values, and 9000 gives cosine 0
        // and sine 16384.
        const auto cosV = static_cast<int32_t>(std::lround(16384 * std::cos(r)));
        const auto sinV = static_cast<int32_t>(std::lround(16384 * std::sin(r)));
        ASSERT_GE(cosV, 0);
        int landed = 0;
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE(testing::Message() << "angle " << angle << " round " << round);
            const int32_t w = 37 + static_cast<int32_t>(next(300)), nw = 20 + static_cast<int32_t>(next(300));
            const int32_t nh = 10 + static_cast<int32_t>(next(60));
            const int32_t bytes = (w + 7) / 8;
            // Up to two spare bytes per row; the final comparison covers them too, so a write past
            // the row's width shows up.
            const int64_t bpl = (nw + 7) / 8 + static_cast<int64_t>(next(3));
            const uint8_t fill = round % 2 ? 0xFF : 0x00;
            std::vector<uint8_t> noise(static_cast<size_t>(bpl * nh));
            for (auto& v : noise) v = static_cast<uint8_t>(next(256));
            std::vector<uint8_t> plain = noise, blocks = noise;
            // The targets hold raw pointers into the vectors, which must therefore keep their size
            // while rows are mapped.
            const FastRotateTarget a{plain.data(), bpl, nw, nh, cosV, sinV, fill};
            const FastRotateTarget b{blocks.data(), bpl, nw, nh, cosV, sinV, fill};
            // Eight extra bytes on each side of the row for the grouped mapping. They stay zero,
            // which is ink when fill is 0xFF, so any that leaked into the result would differ from
            // the plain mapping.
            std::vector<uint8_t> padded(static_cast<size_t>(bytes) + 16);
            // Starts inside; the rows run off the edges (and, early, start a little outside).
            int64_t rowX = (static_cast<int64_t>(next(nw + 40)) - 20 * (round / 3)) * 16384 + next(16384) - 8191;
            int64_t rowY = (static_cast<int64_t>(next(nh)) - 8 * (round / 3)) * 16384 + next(16384) - 8191;
            for (int y = 0; y < 40; ++y) {
                std::vector<uint8_t> row(static_cast<size_t>(bytes));
                for (auto& v : row) {
                    const uint32_t k = next(4);
                    // About half the bytes are pure background, a quarter pure ink and a quarter
                    // mixed, so uniform and mixed bytes sit side by side.
                    v = k < 2 ? fill : k == 2 ? static_cast<uint8_t>(~fill) : static_cast<uint8_t>(next(256));
                }
                std::memcpy(padded.data() + 8, row.data(), row.size());
                FastRotateRowPlain(a, row.data(), w, rowX, rowY);
                FastRotateRowGrouped(b, padded.data() + 8, w, rowX, rowY);
                // One source row down moves the start by (-sine, cosine): at 9000 that is exactly
                // one pixel left and none down.
                rowX -= sinV;
                rowY += cosV;
            }
            ASSERT_EQ(blocks, plain);
            landed += plain != noise;
        }
        // Equal buffers prove nothing if no row reached the destination, so at least four of the
        // six rounds must have changed the noise.
        EXPECT_GE(landed, 4) << "angle " << angle << ": the rows landed";
    }
}

TEST(FastRotate, Errors) {
    TestBitmap gray(Shape{8, 8, 8});
    EXPECT_EQ(FastRotateBitmap(nullptr, 100, 0, 1), ERR_NO_BITMAP);
    EXPECT_EQ(FastRotateBitmap(gray.get(), 100, 0, 1), ERR_INVALID_PARAMETER);
    gray->StructSize += 1;
    // The bitmap is still gray, so this result also shows that the structure size is checked
    // before the format.
    EXPECT_EQ(FastRotateBitmap(gray.get(), 100, 0, 1), ERR_WRONG_STRUCT_SIZE);
    gray->StructSize -= 1;
}

TEST(FastRotate, Sweeps) {
    const BinaryKind kind{Palette::ZeroIsWhite, KERNEL_MEMORY_ROWS_ONLY};
    auto setup = [kind] {
        auto b = std::make_unique<TestBitmap>();
        make_picture(*b, bars(50, 40), kind, 7);
        return b;
    };
    // A call that does not complete must leave the picture and also the perspective 7, not a
    // half-done state with the perspective already folded in.
    auto unchanged = [](TestBitmap& b, int) {
        EXPECT_EQ(picture_of(b), bars(50, 40));
        EXPECT_EQ(b->ViewPerspective, 7);
    };
    for (unsigned flags : {0u, FASTROTATE_RESIZE}) {
        auto call = [flags](TestBitmap& b) { return FastRotateBitmap(b.get(), 700, flags, 1); };
        alloc_failure_sweep(setup, call, unchanged);
        stop_sweep(setup, call, unchanged);
    }
}

// Runs each parameterised test once per binary kind; GoogleTest needs the generated names to be
// unique.
INSTANTIATE_TEST_SUITE_P(Kinds, FastRotateTest, all_binary_kinds(),
                         [](const testing::TestParamInfo<BinaryKind>& i) { return kind_name(i.param); });

}  // namespace
}  // namespace qimg::test
