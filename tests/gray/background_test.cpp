// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "gray/background.hpp"
#include "match/match_fixtures.hpp"
#include "platform/util/row_context.hpp"
#include "platform/util/simd.hpp"
#include "qimg/gray.h"
#include "support/sweep.hpp"

namespace qimg::test {
namespace {

// Checks Q_SubtractBackgroundBitmap against reference, a slow version of the same rolling ball
// that shares no code with the background functions. A picture from gradient_picture is stored
// through Depth, read back as samples, run through both, and compared pixel by pixel in
// expect_matches_reference. Other tests need no reference: flat images must go to zero, and a page
// with a gradient must come out even with its text kept. The rest cover the order of refusals, the
// bitmap's state after failures and stops, and the tables that plan_for and ball_heights yield.
struct Params {
    unsigned radius, shrink, brightness, flags;
};

// The background subtraction written out plainly, position by position, over a plane of
// mode-2 samples: the result every pixel of the rectangle takes (before the row context
// stores it).
Plane reference(const Plane& in, RECT rect, Params p, int32_t largest, int32_t keep) {
    const int W = in.width, H = in.height, spp = in.s;
    const int rw = rect.right - rect.left, rh = rect.bottom - rect.top;
    // Shrink 0 means chosen by radius, and 1 to 4 mean a reduction exponent e of 0 to 3. A
    // rectangle under 10 pixels on a side is forced to 1, whatever the caller asked for.
    unsigned shrink = (rw < 10 || rh < 10) ? 1 : p.shrink;
    int e, t;
    // Picks the reduction exponent e and the trim percentage t. A given shrink replaces e but not
    // t: radius 50 with shrink 1 has e = 0 and still t = 16.
    auto choose = [&] {
        if (p.radius <= 10) e = 0, t = 12;
        else if (p.radius <= 30) e = 1, t = 12;
        else if (p.radius <= 100) e = 2, t = 16;
        else e = 3, t = 20;
        if (shrink) e = static_cast<int>(shrink) - 1;
    };
    choose();
    // Fewer than three reduced points leave no inner row or column to write, so the choice is made
    // again without reduction: 20 pixels at e = 3 give 20 >> 3 = 2.
    if ((rw >> e) < 3 || (rh >> e) < 3) shrink = 1, choose();
    // All in whole numbers. Radius 25 gives e = 1 and r = 12, trim = 12 * 12 * 2 / 100 = 2, then w
    // = 20 and h = 10. The footprint has w + 1 points a side, with h as its centre.
    const int f = 1 << e, r = static_cast<int>(p.radius) >> e, trim = (t * r * 2) / 100;
    const int w = 2 * r - 2 * trim, h = r - trim;
    std::vector<int64_t> ball((w + 1) * (w + 1));
    for (int dy = -h; dy <= h; ++dy)
        for (int dx = -h; dx <= h; ++dx) {
            const double v = double(r) * r - dx * dx - dy * dy;
            // Rounded to the nearest whole height, and 0 where the corners of the square footprint
            // reach beyond the ball.
            ball[(dy + h) * (w + 1) + dx + h] = v > 0 ? static_cast<int64_t>(std::trunc(std::sqrt(v) + 0.5)) : 0;
        }
    const bool light = p.flags & SUBBG_LIGHT_BACKGROUND;
    // The prefiltered copy: the 3 x 3 mean of each sample, edges repeated.
    auto value = [&](int x, int y) {
        int64_t best = 0;
        for (int k = 0; k < spp; ++k) {
            int64_t sum = 0;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i)
                    sum += in.at(std::clamp(x + i, 0, W - 1), std::clamp(y + j, 0, H - 1), k);
            best = std::max(best, (sum + 4) / 9);
        }
        // A light page is turned over, so that dark text stands up as peaks and the ball can roll
        // beneath in both cases.
        return light ? largest - best : best;
    };
    // Pixels left over after the division are not in the reduced picture: 45 columns at e = 1 make
    // 22, and column 44 gets its background by extrapolation.
    const int sw = rw >> e, sh = rh >> e;
    // Each reduced point is the lowest of its f x f block, hence the start at the largest value;
    // the background is a maximum and starts at 0.
    std::vector<int64_t> red(sw * sh, largest), bg(sw * sh, 0);
    for (int Y = 0; Y < sh; ++Y)
        for (int X = 0; X < sw; ++X)
            for (int j = 0; j < f; ++j)
                for (int i = 0; i < f; ++i)
                    red[Y * sw + X] = std::min(red[Y * sw + X], value(rect.left + X * f + i, rect.top + Y * f + j));
    // Row 0 and column 0 of the reduced picture are left out of the rolling altogether; the last
    // row and column do take part.
    auto takes_part = [&](int y, int x) { return y >= 1 && y <= sh - 1 && x >= 1 && x <= sw - 1; };
    // The ball's height carries over from one position to the next and is not reset per row. The
    // step d depends on it, and d decides how much of the footprint is written, so the order of
    // the two loops is part of the result.
    int64_t z = 0;
    // R0 and C0 are the picture row and column under the footprint's last row and column. The ball
    // therefore starts with just its edge on the picture and leaves the same way.
    for (int R0 = 1; R0 <= sh + w - 2; ++R0)
        for (int C0 = 1; C0 <= sw + w - 2; ++C0) {
            // Only footprint points on the image take part: the loops visit just those.
            const int a0 = std::max(0, 1 - R0 + w), a1 = std::min(w, sh - 1 - R0 + w);
            const int b0 = std::max(0, 1 - C0 + w), b1 = std::min(w, sw - 1 - C0 + w);
            int64_t d = largest;
            for (int a = a0; a <= a1; ++a)
                for (int b = b0; b <= b1; ++b) {
                    const int y = R0 - w + a, x = C0 - w + b;
                    if (takes_part(y, x)) d = std::min(d, red[y * sw + x] - (z + ball[a * (w + 1) + b]));
                }
            // d is the smallest gap between picture and ball, negative when the ball stands too
            // high. Adding it brings the ball to where it just touches from below.
            z += d;
            // When the ball sinks, or rises by less than 1, only the half from the centre column
            // on is written; with w = 16 that is columns 8 to 16.
            const int from = d < 1 ? w / 2 : 0;
            for (int a = a0; a <= a1; ++a)
                for (int b = std::max(from, b0); b <= b1; ++b) {
                    const int y = R0 - w + a, x = C0 - w + b;
                    // The background is the highest ball surface that ever covered the point.
                    if (takes_part(y, x))
                        bg[y * sw + x] = std::max(bg[y * sw + x], z + ball[a * (w + 1) + b]);
                }
        }
    // The background at full resolution, relative to the rectangle: written rows, then the
    // rows between and beyond them, each value stored as the working copy keeps it.
    auto clamp = [&](int64_t v) { return std::clamp<int64_t>(v, 0, largest) & keep; };
    // k counts back from b towards a, in steps of 1 / f. With e = 2, a = 100 and b = 60, k = 3
    // gives 60 + (120 >> 2) = 90 and k = 1 gives 70. The shift rounds down for falling and rising
    // values alike.
    auto between = [&](int64_t a, int64_t b, int64_t k) { return b + (((a - b) * k) >> e); };
    std::vector<std::vector<int64_t>> full(rh, std::vector<int64_t>(rw, 0));
    // Reduced rows 1 to sh - 2 are the ones carried to full size. The last one took part in the
    // rolling, but its place is filled by extrapolation. The earlier check for three points keeps
    // both counts at 1 or more.
    const int n = sh - 2, nx = sw - 2;
    for (int j = 1; j <= n; ++j) {
        std::vector<int64_t> row(rw, 0);
        for (int X = 1; X <= nx; ++X) row[X * f] = bg[j * sw + X];
        for (int X = 1; X < nx; ++X)
            for (int k = f - 1; k >= 1; --k) row[(X + 1) * f - k] = between(bg[j * sw + X], bg[j * sw + X + 1], k);
        const int c = nx * f;
        // Continues the slope between the first two known pixels back to column 0: with 50 at f
        // and 52 beside it, three steps back gives 44. With a single known column there is no
        // slope and the value is repeated.
        for (int k = 1; k <= f; ++k) row[f - k] = clamp(row[f] - k * (nx >= 2 ? row[f + 1] - row[f] : 0));
        for (int x = c + 1; x < rw; ++x) row[x] = clamp(row[c] + (x - c) * (nx >= 2 ? row[c] - row[c - 1] : 0));
        // Masked only now, because both extrapolations above take their slopes from unmasked
        // values.
        for (int x = f; x <= c; ++x) row[x] &= keep;
        full[j * f] = row;
    }
    // Fills the rows between written ones from rows already masked. It has to come before the
    // extrapolation below, which reads row f + 1 and row c - 1, and for f above 1 those are made
    // here.
    for (int g = f; g <= (n - 1) * f; g += f)
        for (int k = f - 1; k >= 1; --k)
            for (int x = 0; x < rw; ++x) full[g + f - k][x] = between(full[g][x], full[g + f][x], k) & keep;
    const int c = n * f;
    for (int k = 1; k <= f; ++k)
        for (int x = 0; x < rw; ++x)
            full[f - k][x] = clamp(full[f][x] - k * (n >= 2 ? full[f + 1][x] - full[f][x] : 0));
    // The rows past the last written one, including those the reduction left over, follow the
    // slope of the last two.
    for (int y = c + 1; y < rh; ++y)
        for (int x = 0; x < rw; ++x)
            full[y][x] = clamp(full[c][x] + (y - c) * (n >= 2 ? full[c][x] - full[c - 1][x] : 0));
    // Starting from a copy keeps the samples outside the rectangle as they were.
    Plane out = in;
    for (int y = 0; y < rh; ++y)
        for (int x = 0; x < rw; ++x)
            for (int k = 0; k < spp; ++k) {
                const int64_t s = in.at(rect.left + x, rect.top + y, k), b = full[y][x];
                // On a light page the background was found on the inverted picture, so it is
                // added: paper of 200 has a background of 55 and comes out at 255. Otherwise it is
                // subtracted, with 0 as the floor.
                const int64_t i = light ? std::min<int64_t>(s + b, largest) : std::max<int64_t>(s - b, 0);
                // Brightness is a percentage applied after the subtraction, so 40 at 250 becomes
                // 100. The background alone is returned unscaled.
                const int64_t v = (p.flags & SUBBG_BACKGROUND_ONLY) ? b : std::min<int64_t>(i * p.brightness / 100, largest);
                out.at(rect.left + x, rect.top + y, k) = static_cast<uint32_t>(v);
            }
    return out;
}

// A picture with a smooth gradient background and some structure on it.
Plane gradient_picture(int w, int h, int spp, int32_t largest, uint64_t seed, bool text) {
    Rng rng(seed);
    Plane p(w, h, spp);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Runs from a quarter of the range to just under three quarters, leaving headroom for
            // the noise at the bright end.
            const double ramp = 0.25 + 0.5 * (double(x) / w) * (0.6 + 0.4 * double(y) / h);
            int64_t v = static_cast<int64_t>(ramp * largest);
            // Strokes 3 wide and 5 high, repeated every 12 columns and 15 rows. At the dark end
            // the result can fall below 0, which the clamp after the noise catches.
            if (text && (x / 3) % 4 == 1 && (y / 5) % 3 == 1) v -= largest / 3;  // dark strokes
            for (int k = 0; k < spp; ++k)
                p.at(x, y, k) = static_cast<uint32_t>(std::clamp<int64_t>(v + rng.uniform(-largest / 50, largest / 50), 0, largest));
        }
    return p;
}

// Ties a bitmap depth to the samples the reference works on. 12-bit data is handled on the 16-bit
// scale, so its largest value is 65535 and its mask clears the low four bits, which storage cannot
// hold.
struct Depth {
    int bits, order;
    int spp() const { return order == ORDER_GRAY ? 1 : 3; }
    int32_t largest() const { return bits == 8 || bits == 24 ? 255 : 65535; }
    int32_t keep() const { return bits == 12 ? ~15 : ~0; }
    // Stored values of a plane of mode-2 samples.
    Plane stored(Plane p) const {
        // The inverse of the shift applied on reading: a sample of 32007 is stored as 2000 and
        // comes back as 32000.
        if (bits == 12)
            for (uint32_t& v : p.v) v >>= 4;
        return p;
    }
};

// Runs the export on the picture and the reference on its samples; compares every pixel.
void expect_matches_reference(Depth d, const Plane& picture, Params p, std::initializer_list<RECT> region = {}) {
    TestBitmap b;
    make_bitmap(b, d.stored(picture), d.bits, d.order);
    if (region.size()) attach_rects(b.get(), region);
    // Read back from the bitmap and not taken from the picture, since storing 12-bit values has
    // already dropped their low bits.
    const Plane before = samples_of(b.get());
    const Plane want = reference(before, region_bounds(b.get()), p, d.largest(), d.keep());
    ASSERT_EQ(Q_SubtractBackgroundBitmap(b.get(), p.radius, p.shrink, p.brightness, p.flags), SUCCESS);
    const Plane got = samples_of(b.get());
    int wrong = 0;
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x)
            for (int k = 0; k < got.s; ++k) {
                // The point is passed row first, then column. The reference fills the whole
                // bounding rectangle, so pixels between the parts of a region must be compared
                // with their old values instead.
                const bool inside = IsPointInBitmapRegion(b.get(), y, x);
                const uint32_t expected = inside ? want.at(x, y, k) & static_cast<uint32_t>(d.keep()) : before.at(x, y, k);
                // Counts all mismatches but reports the first five, so a wrong background does not
                // flood the log.
                if (got.at(x, y, k) != expected && ++wrong <= 5)
                    ADD_FAILURE() << "(" << x << ", " << y << ", " << k << "): " << got.at(x, y, k) << " for "
                                  << expected;
            }
}

TEST(SubtractBackground, MatchesThePlainRollingOnEveryDepthRadiusAndShrink) {
    const Depth depths[] = {{8, ORDER_GRAY}, {12, ORDER_GRAY}, {16, ORDER_GRAY}, {24, ORDER_BGR}, {48, ORDER_BGR}};
    struct Case {
        unsigned radius, shrink;
    };
    // Radii on either side of the steps at 10, 30 and 100, where the reduction changes, then given
    // shrinks that differ from the automatic choice, such as radius 8 with shrink 4.
    const Case cases[] = {{0, 0}, {3, 0}, {10, 0}, {11, 0}, {25, 0}, {31, 0}, {60, 0}, {101, 0}, {250, 0},
                          {5, 1}, {20, 2}, {20, 3}, {40, 4}, {8, 4}, {1, 2}};
    for (bool plain : {false, true}) {
        std::unique_ptr<simd::PlainPathsScope> scope;
        // Lives until the end of the pass, so the whole set of cases is run again with the scope
        // in force and has to match the same reference.
        if (plain) scope = std::make_unique<simd::PlainPathsScope>();
        // Starts over in each pass, so both see the same pictures.
        int seed = 0;
        for (const Depth& d : depths)
            for (const Case& c : cases)
                for (unsigned flags : {0u, 0x01u, 0x10u, 0x11u}) {
                    if (d.spp() == 3 && (flags & 0x10)) continue;
                    SCOPED_TRACE(testing::Message() << d.bits << " bits, radius " << c.radius << ", shrink "
                                                    << c.shrink << ", flags " << flags << (plain ? ", plain" : ""));
                    const Plane pic = gradient_picture(45, 38, d.spp(), d.largest(), ++seed, true);
                    expect_matches_reference(d, pic, {c.radius, c.shrink, 100, flags});
                    // Stops at the first failing combination; the trace names it.
                    if (testing::Test::HasFailure()) return;
                }
    }
}

TEST(SubtractBackground, SmallRectanglesBrightnessAndRegions) {
    const Depth gray8{8, ORDER_GRAY}, gray16{16, ORDER_GRAY};
    const Plane pic = gradient_picture(40, 30, 1, 255, 7, true);
    // A region 9 pixels high rolls unshrunk; 3 x 3 still works; the rest of the bitmap stays.
    expect_matches_reference(gray8, pic, {60, 0, 100, 0}, {{5, 4, 35, 13}});
    // The asked shrink of 3 gives way to 1 on so small a rectangle. Only the middle point is
    // written, so its background is repeated over all nine pixels.
    expect_matches_reference(gray8, pic, {60, 3, 100, 0}, {{5, 4, 8, 7}});
    // A region of two parts is worked over its bounding rectangle and changes only inside.
    expect_matches_reference(gray8, pic, {20, 0, 100, 0}, {{0, 0, 12, 12}, {20, 15, 40, 30}});
    // A reduction leaving fewer than three points across rolls unreduced.
    expect_matches_reference(gray8, gradient_picture(20, 40, 1, 255, 8, true), {200, 0, 100, 0});
    // Covers the whole accepted range, 0 to 400. High values reach the cap: a difference of 30000
    // at 250 percent is 75000 and has to stop at 65535.
    for (unsigned brightness : {0u, 50u, 250u, 400u})
        expect_matches_reference(gray16, gradient_picture(40, 30, 1, 65535, 9, true), {15, 0, brightness, 0});
}

TEST(SubtractBackground, BrightnessZeroIsBlackAndAFlatImageLosesEverything) {
    for (int bits : {8, 12, 16}) {
        SCOPED_TRACE(bits);
        for (unsigned radius : {0u, 10u, 50u, 5000u})
            for (unsigned shrink : {0u, 1u, 4u}) {
                if (radius == 5000 && shrink == 1) continue;  // a footprint of 6000 points: slow
                TestBitmap b(Shape{30, 24, bits});
                // On a flat picture the top of the ball touches wherever the centre lies over a
                // point, so the background equals the picture and the difference is 0.
                b.fill({bits == 8 ? 200u : bits == 12 ? 3000u : 50000u});
                ASSERT_EQ(Q_SubtractBackgroundBitmap(b.get(), radius, shrink, 100, 0), SUCCESS);
                EXPECT_EQ(b.values(), std::vector<uint64_t>(30 * 24, 0)) << radius << " " << shrink;
            }
        TestBitmap b(Shape{30, 24, bits});
        // Uneven content this time, since brightness 0 must give black whatever remains after the
        // subtraction.
        b.fill(ramp(30 * 24, 5, 3, bits == 8 ? 8 : 12));
        ASSERT_EQ(Q_SubtractBackgroundBitmap(b.get(), 7, 0, 0, 0), SUCCESS);
        EXPECT_EQ(b.values(), std::vector<uint64_t>(30 * 24, 0));
    }
    // A large ball unreduced over a small picture.
    TestBitmap b(Shape{5, 4, 8});
    b.fill({90});
    // Radius 600 without reduction gives trim = 240 and w = 720, so nearly all of the footprint
    // hangs outside the 5 x 4 picture.
    ASSERT_EQ(Q_SubtractBackgroundBitmap(b.get(), 600, 1, 100, 0), SUCCESS);
    EXPECT_EQ(b.values(), std::vector<uint64_t>(20, 0));
}

// A page photographed under a gradient: the background comes out flat and the text stays.
TEST(SubtractBackground, GradientPageComesOutFlatWithItsText) {
    for (int bits : {8, 16}) {
        for (bool lightPage : {false, true}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, " << (lightPage ? "light" : "dark") << " page");
            const int32_t M = bits == 8 ? 255 : 65535;
            const int w = 160, h = 120;
            Plane pic(w, h, 1);
            // Strokes 3 wide and 10 high on a grid of 16 x 20, much narrower than the ball of
            // radius 20, which therefore cannot rise into them.
            auto is_text = [](int x, int y) { return (x % 16) >= 6 && (x % 16) < 9 && (y % 20) >= 4 && (y % 20) < 14; };
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // Paper runs from 0.55 to 0.95 of the range on the light page and 0.1 to 0.5
                    // on the dark one, so ink 0.3 away is not clipped at either end.
                    const double paper = ((lightPage ? 0.55 : 0.1) + 0.3 * x / w + 0.1 * y / h) * M;
                    const double ink = lightPage ? paper - 0.3 * M : paper + 0.3 * M;
                    pic.at(x, y) = static_cast<uint32_t>(is_text(x, y) ? ink : paper);
                }
            TestBitmap b;
            make_bitmap(b, pic, bits);
            ASSERT_EQ(Q_SubtractBackgroundBitmap(b.get(), 20, 0, 100, lightPage ? SUBBG_LIGHT_BACKGROUND : 0), SUCCESS);
            // Away from the strokes' surroundings and the edges, the paper is flat; the strokes
            // keep most of their contrast.
            int64_t paperMin = M, paperMax = 0, inkSum = 0, inkCount = 0;
            for (int y = 4; y < h - 4; ++y)
                for (int x = 4; x < w - 4; ++x) {
                    const int64_t v = static_cast<int64_t>(b.at(x, y));
                    // Contrast is measured from the page's own background, which is white on a
                    // light page and black on a dark one.
                    if (is_text(x, y)) inkSum += lightPage ? M - v : v, ++inkCount;
                    else if (!is_text(x - 2, y) && !is_text(x + 2, y) && !is_text(x, y - 2) && !is_text(x, y + 2))
                        paperMin = std::min(paperMin, v), paperMax = std::max(paperMax, v);
                }
            // For 8 bits the paper may vary by 5 levels, where the painted gradient spanned about
            // 100.
            EXPECT_LE(paperMax - paperMin, M / 50);
            if (lightPage) EXPECT_GE(paperMax, M - M / 100);
            else EXPECT_LE(paperMin, M / 100);
            // The strokes began 0.3 of the range from the paper; on average a quarter must remain,
            // 63 levels for 8 bits.
            EXPECT_GE(inkSum / inkCount, M / 4);
        }
    }
}

TEST(SubtractBackground, RefusesBadInputInOrder) {
    TestBitmap ok(Shape{24, 24, 8});
    struct Case {
        const char* what;
        int want;
        // The defaults are valid, so a row in the table gives values only as far as the argument
        // it tests.
        unsigned radius = 10, shrink = 0, brightness = 100, flags = 0;
    };
    // Pairs the last accepted value with the first refused one: radius 5000 and 5001, brightness
    // 400 and 401.
    const Case args[] = {
        {"radius 5001", ERR_INVALID_PARAMETER, 5001},  {"shrink 5", ERR_INVALID_PARAMETER, 10, 5},
        {"brightness 401", ERR_INVALID_PARAMETER, 10, 0, 401}, {"flags 0x02", ERR_INVALID_PARAMETER, 10, 0, 100, 0x02},
        {"flags 0x20", ERR_INVALID_PARAMETER, 10, 0, 100, 0x20}, {"flags 0x100", ERR_INVALID_PARAMETER, 10, 0, 100, 0x100},
        {"flags 0x11", SUCCESS, 10, 0, 100, 0x11},           {"radius 5000", SUCCESS, 5000},
        {"brightness 400", SUCCESS, 10, 0, 400},
    };
    for (const Case& c : args)
        EXPECT_EQ(Q_SubtractBackgroundBitmap(ok.get(), c.radius, c.shrink, c.brightness, c.flags), c.want) << c.what;

    EXPECT_EQ(Q_SubtractBackgroundBitmap(nullptr, 10, 0, 100, 0), ERR_POINTER_NULL);
    // Each handle below is a copy with several things wrong, and radius 6000 is out of range as
    // well, so the code returned shows the order: size, data order, signed data, then arguments.
    BitmapHandle wrong = *ok;
    wrong.StructSize = sizeof(BitmapHandle) + 1;
    wrong.Flags |= BITMAP_SIGNED;
    EXPECT_EQ(Q_SubtractBackgroundBitmap(&wrong, 6000, 0, 100, 0), ERR_WRONG_STRUCT_SIZE);
    BitmapHandle order = *ok;
    order.Order = ORDER_GRAY, order.BitsPerPixel = 32, order.Flags = BITMAP_SIGNED;
    EXPECT_EQ(Q_SubtractBackgroundBitmap(&order, 6000, 0, 100, 0), ERR_DATA_ORDER_NOT_SUPPORTED);
    BitmapHandle sgn = *ok;
    sgn.Flags |= BITMAP_SIGNED;
    EXPECT_EQ(Q_SubtractBackgroundBitmap(&sgn, 6000, 0, 100, 0), ERR_SIGNED_DATA_NOT_SUPPORTED);
    BitmapHandle empty = *ok;
    empty.Flags &= ~BITMAP_ALLOCATED;
    EXPECT_EQ(Q_SubtractBackgroundBitmap(&empty, 6000, 0, 100, 0), ERR_INVALID_PARAMETER);
    // The same handle with valid arguments gets a different code, which places the check for an
    // allocated bitmap after the one for the arguments.
    EXPECT_EQ(Q_SubtractBackgroundBitmap(&empty, 10, 0, 100, 0), ERR_NO_BITMAP);

    // Rectangles under 3 pixels are refused, whatever their other side.
    for (RECT r : {RECT{0, 0, 20, 2}, RECT{4, 0, 6, 20}}) {
        TestBitmap b(Shape{20, 20, 8});
        b.fill(ramp(400, 0, 1, 8));
        attach_rects(b.get(), {r});
        const auto before = b.values();
        EXPECT_EQ(Q_SubtractBackgroundBitmap(b.get(), 10, 0, 100, 0), ERR_INVALID_PARAMETER);
        EXPECT_EQ(b.values(), before);
    }
}

TEST(SubtractBackground, FailuresAndStopsLeaveTheBitmapAsItWas) {
    // A bitmap with a region, and its values as they were before the call. The picture is made on
    // the 8-bit or 16-bit scale and goes through Depth, so that 12-bit data fits its storage.
    struct State {
        TestBitmap b;
        std::vector<uint64_t> values;
        State(int bits, int kind) {
            make_bitmap(b, Depth{bits, ORDER_GRAY}.stored(gradient_picture(36, 30, 1, bits == 8 ? 255 : 65535, 3, true)),
                        bits, ORDER_GRAY, kind);
            attach_rects(b.get(), {{2, 1, 34, 29}});
            values = b.values();
        }
    };
    for (int bits : {8, 12, 16})
        for (int kind : {KERNEL_MEMORY_CONVENTIONAL, KERNEL_MEMORY_ROWS_ONLY}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, kind " << kind);
            auto setup = [=] { return std::make_unique<State>(bits, kind); };
            // Radius 12 selects the reduced path with e = 1, and the light flag adds the
            // inversion.
            auto call = [](State& s) { return Q_SubtractBackgroundBitmap(s.b.get(), 12, 0, 100, SUBBG_LIGHT_BACKGROUND); };
            // The region must survive along with the pixels; k goes into the message to identify
            // the attempt that failed.
            auto kept = [](State& s, int k) {
                EXPECT_EQ(region_bounds(s.b.get()), (RECT{2, 1, 34, 29}));
                EXPECT_EQ(s.b.values(), s.values) << "k = " << k;
            };
            alloc_failure_sweep(setup, call, kept);
            stop_sweep(setup, call, kept);
        }
}

TEST(SubtractBackground, BallTableAndPlan) {
    struct Case {
        unsigned radius, shrink;
        background::Plan want;
    };
    // r = R >> e, trim = t * r * 2 / 100, w = 2r - 2 trim.
    const Case cases[] = {{10, 0, {0, 10, 16}}, {11, 0, {1, 5, 8}},   {30, 0, {1, 15, 24}}, {31, 0, {2, 7, 10}},
                          {100, 0, {2, 25, 34}}, {101, 0, {3, 12, 16}}, {5000, 0, {3, 625, 750}}, {50, 1, {0, 50, 68}},
                          {50, 4, {3, 6, 10}},   {0, 0, {0, 0, 0}}};
    for (const Case& c : cases) {
        // Takes only radius and shrink, so the fallbacks for small rectangles are not part of
        // these figures. For radius 5000, r = 5000 >> 3 = 625, trim = 20 * 625 * 2 / 100 = 250 and
        // w = 1250 - 500 = 750.
        const background::Plan p = background::plan_for(c.radius, c.shrink);
        EXPECT_EQ(p.e, c.want.e) << c.radius;
        EXPECT_EQ(p.r, c.want.r) << c.radius;
        EXPECT_EQ(p.w, c.want.w) << c.radius;
    }
    // Width 16 needs 17 points a side, stored row by row, with the centre at row 8, column 8.
    std::vector<int32_t> ball(17 * 17);
    background::ball_heights(ball.data(), 10, 16);
    EXPECT_EQ(ball[8 * 17 + 8], 10);               // the top
    EXPECT_EQ(ball[0], 0);                         // 100 - 64 - 64 < 0
    EXPECT_EQ(ball[8 * 17 + 0], 6);                // sqrt(36) = 6
    EXPECT_EQ(ball[2 * 17 + 3], 6);                // sqrt(100 - 25 - 36) = 6.24
    EXPECT_EQ(ball[1 * 17 + 8], 7);                // sqrt(100 - 49) = 7.14
    EXPECT_EQ(ball[8 * 17 + 1], 7);
}

}  // namespace
}  // namespace qimg::test
