// SPDX-License-Identifier: Apache-2.0
// Q_HalfTonePatternBitmap: each wave kind on 8- and 16-bit gray and colour against a plain
// reference of its levels and blends, the region, colours in either component order, the
// checks in their order and the failure sweeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "qimg/qimg.h"
#include "support/fixtures.hpp"
#include "support/sweep.hpp"

namespace qimg::test {
namespace {

// Amplitudes and the spoke angle are in hundredths: 100 is a full wave, 1500 is 15 degrees. A
// spokeAmplitude of 0 turns the spokes off. The colours hold red in the lowest byte.
struct Params {
    int amplitude = 100, frequency = 300, spokeAmplitude = 0, spokeCount = 0, spokeAngle = 0;
    uint32_t colorA = 0x102030, colorB = 0xF0E0D0;
    int type = PATTERN_GRID;
};

int run(BitmapHandle* b, const Params& p) {
    return Q_HalfTonePatternBitmap(b, p.amplitude, p.frequency, p.spokeAmplitude, p.spokeCount, p.spokeAngle,
                                   static_cast<int>(p.colorA), static_cast<int>(p.colorB), p.type);
}

// The pattern level at (col, row) of a w x h rectangle, samples up to `top`.
uint32_t level(const Params& p, int col, int row, int w, int h, uint32_t top) {
    // Levels are cut to whole numbers, so a pi with more digits could move a level by one at some
    // pixels.
    const double pi = 3.1415926535;
    // The frequency is raised by 100 before it is divided: 300 gives 4.0. The sum is unsigned, so
    // -30 wraps round and comes back as 70, which gives 0.7.
    const double f = static_cast<uint32_t>(p.frequency + 100u) / 100.0, a = static_cast<uint32_t>(p.amplitude) / 100.0,
                 b = static_cast<uint32_t>(p.spokeAmplitude) / 100.0;
    // One wave plus its offset spans 0 to 2, and two added waves span 0 to 4. These factors
    // stretch either span to the full sample range, as 4 * 63.75 = 255.
    const double half = top == 255 ? 127.5 : 32767.5, quarter = top == 255 ? 63.75 : 16383.75;
    if (p.type == PATTERN_GRID) {
        double s = a * (std::cos(pi * f * col / w) + std::cos(pi * f * row / h));
        s = std::max(-2.0, std::min(2.0, s));
        // The offset lifts the lowest value to 0, and it stops growing where the clipping starts.
        // Amplitude 40 thus gives sums from 0 to 1.6 and levels up to about 102; amplitude 100
        // reaches 255.
        return static_cast<uint32_t>((s + std::min(2 * a, 2.0)) * quarter);
    }
    if (p.type == PATTERN_LINES) {
        double s = std::max(-1.0, std::min(1.0, a * std::cos(pi * f * row / h)));
        return static_cast<uint32_t>((s + std::min(a, 1.0)) * half);
    }
    // The integer halves put the centre on a pixel: column 14 for a width of 29.
    const double x = col - w / 2, y = row - h / 2;
    // r is half the diagonal, so for circles d = 1 falls on the corner.
    const double r = std::sqrt(double(w) * w + double(h) * h) / 2;
    // k is the squared ratio of the diagonal to the shorter side. For ellipses a corner has d =
    // sqrt(2 / k): 1 for a square, but about 0.75 for 29 x 18, so there the waves cover the
    // corners too.
    const double k = (2 * r / std::min(w, h)) * (2 * r / std::min(w, h));
    const double d = p.type == PATTERN_CIRCLES ? std::sqrt(x * x + y * y) / r
                                               : std::sqrt(x * x / (w * w * k / 4) + y * y / (h * h * k / 4));
    double v = 0;
    // From d = 1 outward the wave is absent and the level is 0. At the centre the sine is 0, so
    // amplitude 100 gives 127 there.
    if (d < 1) v = static_cast<uint32_t>((std::max(-1.0, std::min(1.0, a * std::sin(pi * f * d))) + std::min(a, 1.0)) * half);
    // Spokes begin only where f * d passes 1, which leaves a disc round the centre to the rings:
    // at f = 4, up to d = 0.25. They don't stop at d = 1.
    if (p.spokeAmplitude != 0 && f * d > 1) {
        const double t = std::max(-1.0, std::min(1.0, b * std::cos(p.spokeCount * std::atan2(y, x) + p.spokeAngle * pi / 18000.0)));
        // The stronger of ring and spoke wins; the two are not added. The spoke is cut to a whole
        // number first, as the ring already is.
        v = std::max(v, std::trunc((t + std::min(b, 1.0)) * half));
    }
    return static_cast<uint32_t>(v);
}

struct Format {
    const char* name;
    int bits, order;
};
// The region test picks entries 0 and 3 by position, so new formats belong at the end.
const Format kFormats[] = {{"8-bit gray", 8, ORDER_GRAY}, {"12-bit gray", 12, ORDER_GRAY},
                           {"16-bit gray", 16, ORDER_GRAY}, {"24-bit BGR", 24, ORDER_BGR},
                           {"24-bit RGB", 24, ORDER_RGB},  {"32-bit", 32, ORDER_BGR},
                           {"48-bit", 48, ORDER_BGR},      {"64-bit RGB", 64, ORDER_RGB}};

// Expected pixels: every pixel inside `inside` (stored coordinates) of the picture `raw`
// rendered with the pattern laid over `rect`.
std::vector<uint64_t> reference(const std::vector<uint64_t>& raw, int w, const Format& f, const Params& p,
                                const RECT& rect, const std::function<bool(int, int)>& inside) {
    const bool gray = f.order == ORDER_GRAY;
    const int spp = gray ? 1 : 3, sampleBits = f.bits == 12 ? 16 : (f.bits >= 48 || f.bits == 16 ? 16 : 8);
    const int shift = f.bits == 12 ? 4 : 0;  // 12-bit values travel in the upper bits
    // The distance in bits between neighbouring samples of a pixel. With 32 and 64 bits the
    // division is by 4, yet only three samples are visited, so the fourth component keeps its
    // bits.
    const int stride = f.bits == 12 ? 12 : (gray ? f.bits : f.bits / (f.bits == 32 || f.bits == 64 ? 4 : 3));
    // Multiplying by 257 widens a colour byte to 16 bits exactly: 255 becomes 65535.
    const uint32_t top = sampleBits == 16 ? 65535 : 255, widen = sampleBits == 16 ? 257 : 1;
    const bool bgr = f.order == ORDER_BGR;
    // Puts a colour into the sample order of the pixels, or into one rounded gray value. 0x102030
    // has r = 48, g = 32, b = 16, so its gray is (96 + 160 + 16 + 4) >> 3 = 34.
    auto split = [&](uint32_t c, uint32_t* out) {
        const uint32_t r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
        if (gray) out[0] = ((2 * r + 5 * g + b + 4) >> 3) * widen;
        else out[0] = (bgr ? b : r) * widen, out[1] = g * widen, out[2] = (bgr ? r : b) * widen;
    };
    uint32_t ca[3], cb[3];
    split(p.colorA, ca);
    split(p.colorB, cb);
    const uint64_t mask = (uint64_t{1} << stride) - 1;
    std::vector<uint64_t> out = raw;
    const int h = static_cast<int>(raw.size()) / w;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!inside(x, y)) continue;
            uint64_t px = raw[static_cast<size_t>(y) * w + x];
            uint32_t s[3];
            for (int c = 0; c < spp; ++c) s[c] = static_cast<uint32_t>((px >> (c * stride)) & mask) << shift;
            // The pixel's brightness, with nearly equal weights that add up to 1000; blue has the
            // 334 in both orders. Even 16-bit samples stay within 32 bits here.
            const uint32_t g = spp == 1 ? s[0]
                                        : (333 * (bgr ? s[2] : s[0]) + 333 * s[1] + 334 * (bgr ? s[0] : s[2]) + 500) / 1000;
            // Columns and rows are counted from the corner of rect, so the pattern moves and
            // stretches with the region's bounds.
            const uint32_t v = level(p, x - rect.left, y - rect.top, rect.right - rect.left, rect.bottom - rect.top, top);
            for (int c = 0; c < spp; ++c) {
                // Each product is divided, and so cut, on its own; one joint division would give
                // other values. Blending 100 with 100 at v = 128 gives 50 + 49 = 99. The largest
                // product, 65535 * 65535, still fits 32 unsigned bits.
                const uint32_t pat = std::min(top, ca[c] * v / top + cb[c] * (top - v) / top);
                // Bright pixels take on the pattern and dark ones colorA, in proportion to g. The
                // shift puts 12-bit samples back in their place.
                const uint32_t value = std::min(top, pat * g / top + ca[c] * (top - g) / top) >> shift;
                px = (px & ~(mask << (c * stride))) | (uint64_t{value} << (c * stride));
            }
            out[static_cast<size_t>(y) * w + x] = px;
        }
    return out;
}

std::vector<uint64_t> random_picture(Rng& rng, int count, int bits) {
    std::vector<uint64_t> v;
    // Shifting a 64-bit value by 64 is undefined, so full-width pixels get their mask separately.
    const uint64_t mask = bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
    for (int i = 0; i < count; ++i) v.push_back(rng.next() & mask);
    return v;
}

class HalftonePattern : public MemoryKindTest {};
QIMG_MEMORY_KINDS(HalftonePattern);

TEST_P(HalftonePattern, EveryKindOnGrayAndColourMatchesTheReference) {
    std::vector<Params> params;
    for (int type = PATTERN_GRID; type <= PATTERN_ELLIPSES; ++type) {
        Params p;
        p.type = type;
        params.push_back(p);
        p.amplitude = 40, p.frequency = -30;
        params.push_back(p);
        // Amplitude 250 drives the waves into the clipping, which the two earlier sets don't
        // reach. p is changed step by step, so only this last set of each kind has spokes.
        p.amplitude = 250, p.frequency = 1000, p.spokeAmplitude = 70, p.spokeCount = 6, p.spokeAngle = 1500;
        params.push_back(p);
    }
    Rng rng(21);
    for (const Format& f : kFormats) {
        for (const Params& p : params) {
            SCOPED_TRACE(testing::Message() << f.name << ", type " << p.type << ", amplitude " << p.amplitude
                                            << ", spokes " << p.spokeAmplitude);
            const int w = 29, h = 18;
            TestBitmap b(shape(w, h, f.bits, f.order));
            const auto raw = random_picture(rng, w * h, f.bits);
            b.fill(raw);
            const auto expected = reference(raw, w, f, p, RECT{0, 0, w, h}, [](int, int) { return true; });
            ASSERT_EQ(run(b.get(), p), SUCCESS);
            ASSERT_EQ(b.values(), expected);
        }
    }
}

TEST_P(HalftonePattern, OnlyTheRegionChangesAndThePatternFollowsItsBounds) {
    Rng rng(4);
    for (const Format& f : {kFormats[0], kFormats[3]}) {
        for (int type : {PATTERN_LINES, PATTERN_CIRCLES}) {
            SCOPED_TRACE(testing::Message() << f.name << ", type " << type);
            const int w = 31, h = 24;
            TestBitmap b(shape(w, h, f.bits, f.order));
            const auto raw = random_picture(rng, w * h, f.bits);
            b.fill(raw);
            // The rectangles lie diagonally to each other, so their common bounds contain pixels
            // that belong to neither. Those must keep their values although the pattern is laid
            // over the whole bounds.
            attach_rects(b.get(), {{4, 3, 15, 12}, {10, 12, 27, 20}});
            const RECT bounds = region_bounds(b.get());
            Params p;
            p.type = type;
            p.spokeAmplitude = 50, p.spokeCount = 3;
            const auto expected = reference(raw, w, f, p, bounds, [&](int x, int y) {
                // The row goes before the column in this call, the reverse of the lambda's own
                // arguments.
                return IsPointInBitmapRegion(b.get(), y, x) != 0;
            });
            ASSERT_EQ(run(b.get(), p), SUCCESS);
            ASSERT_EQ(b.values(), expected);
            EXPECT_TRUE(BitmapHasRegion(b.get()));
        }
    }
}

TEST(HalftonePatternEdges, FlatWavesBlendTheTwoColours) {
    // Amplitude 0: level 0 everywhere for grids and lines, so the pattern is colorB; white
    // pixels take colorB, black ones colorA, and gray ones a blend of the two.
    for (int type : {PATTERN_GRID, PATTERN_LINES}) {
        TestBitmap b(Shape{3, 1, 24, ORDER_BGR});
        b.fill({0xFFFFFF, 0x000000, 0x808080});
        Params p;
        p.type = type;
        p.amplitude = 0;
        p.colorA = 0x0000FF;  // red
        p.colorB = 0x00FF00;  // green
        ASSERT_EQ(run(b.get(), p), SUCCESS);
        EXPECT_EQ(b.at(0, 0), 0x00FF00u) << "white shows the pattern: green";
        EXPECT_EQ(b.at(1, 0), 0xFF0000u) << "black shows colorA: red (stored B, G, R)";
        // g = 128: green 255 * 128 / 255 = 128, red 255 * 127 / 255 = 127.
        EXPECT_EQ(b.at(2, 0), 0x7F8000u);
    }
    // Rings: the far corner lies on the circle (d = 1), at level 0: colorB on white, unless
    // spokes reach it. (An ellipse of a square rectangle is that circle; for other shapes it
    // takes in the corners.)
    TestBitmap b(Shape{20, 10, 8});
    Params p;
    p.type = PATTERN_CIRCLES;
    p.colorA = 0;
    p.colorB = 0x505050;  // gray 80
    b.fill({255});
    ASSERT_EQ(run(b.get(), p), SUCCESS);
    EXPECT_EQ(b.at(0, 0), 80u);
    // At the centre the level is 127, so the gray is 80 * 128 / 255 = 40.
    EXPECT_NE(b.at(10, 5), 80u) << "the centre has the wave";
    // At this corner the cosine of four spokes is -0.28, which gives level 91 and a gray of 80 *
    // 164 / 255 = 51.
    p.spokeAmplitude = 100;
    p.spokeCount = 4;
    // The first call changed the pixels in place, so the picture has to be white again before the
    // second.
    b.fill({255});
    ASSERT_EQ(run(b.get(), p), SUCCESS);
    EXPECT_NE(b.at(0, 0), 80u) << "spokes reach the corner";
}

TEST(HalftonePatternChecks, InTheirOrder) {
    struct Case {
        const char* name;
        std::function<void(BitmapHandle&)> spoil;
        int bits, type, expected;
    };
    // Several rows break more than one rule, and the expected code shows which check comes first:
    // size, data order, sign, type, then missing pixels. The type is judged before the pixels
    // here, unlike in Q_HalfToneBitmap.
    const std::vector<Case> cases = {
        {"StructSize 169 with everything wrong", [](BitmapHandle& b) { b.StructSize += 1; b.Flags |= BITMAP_SIGNED; }, 8, 9, ERR_WRONG_STRUCT_SIZE},
        {"StructSize 167", [](BitmapHandle& b) { b.StructSize -= 1; }, 8, 1, ERR_WRONG_STRUCT_SIZE},
        {"32-bit gray", [](BitmapHandle& b) { b.Order = ORDER_GRAY; b.Flags |= BITMAP_SIGNED; }, 32, 0, ERR_DATA_ORDER_NOT_SUPPORTED},
        {"signed", [](BitmapHandle& b) { b.Flags |= BITMAP_SIGNED; }, 16, 0, ERR_SIGNED_DATA_NOT_SUPPORTED},
        {"type 0", [](BitmapHandle& b) { b.Flags &= ~BITMAP_ALLOCATED; }, 8, 0, ERR_INVALID_PARAMETER},
        {"type 5", [](BitmapHandle&) {}, 8, 5, ERR_INVALID_PARAMETER},
        {"type -1", [](BitmapHandle&) {}, 8, -1, ERR_INVALID_PARAMETER},
        {"no pixels", [](BitmapHandle& b) { b.Flags &= ~BITMAP_ALLOCATED; }, 8, 2, ERR_NO_BITMAP},
        {"palette data", [](BitmapHandle&) {}, 4, 3, ERR_INVALID_BITS_PER_PIXEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestBitmap b(Shape{6, 4, c.bits, c.bits >= 24 || c.bits == 4 ? ORDER_BGR : ORDER_GRAY});
        const BitmapHandle saved = *b;
        const auto before = b.values();
        c.spoil(*b);
        Params p;
        p.type = c.type;
        const KernelCounters counted = counters();
        EXPECT_EQ(run(b.get(), p), c.expected);
        EXPECT_TRUE(same(counted, counters()));
        // The spoiled fields are put back before the pixels are read, since values() and the
        // clean-up of the bitmap work on this same record.
        b->StructSize = saved.StructSize;
        b->Flags = saved.Flags;
        b->Order = saved.Order;
        EXPECT_EQ(b.values(), before);
    }
    EXPECT_EQ(run(nullptr, Params{}), ERR_POINTER_NULL);
}

TEST(HalftonePatternSweeps, AllocationFailuresAndStops) {
    struct State {
        TestBitmap b{Shape{23, 17, 24, ORDER_BGR}};
        std::vector<uint64_t> before;
    };
    // The generator is seeded inside the setup, so each run of a sweep starts from the same
    // picture and region.
    auto setup = [] {
        auto s = std::make_unique<State>();
        Rng rng(8);
        s->b.fill(random_picture(rng, 23 * 17, 24));
        attach_rects(s->b.get(), {{2, 2, 20, 15}});
        s->before = s->b.values();
        return s;
    };
    Params p;
    p.type = PATTERN_ELLIPSES;
    p.spokeAmplitude = 30;
    auto call = [&](State& s) { return run(s.b.get(), p); };
    // A failed allocation must leave every pixel alone, so the call has to get its memory before
    // it writes the first row.
    alloc_failure_sweep(setup, call, [](State& s, int k) {
        EXPECT_EQ(s.b.values(), s.before) << "allocation " << k;
        EXPECT_TRUE(BitmapHasRegion(s.b.get()));
    });
    // A stop leaves the rows written so far changed and the others as they were.
    stop_sweep(setup, call, [](State& s, int k) { EXPECT_TRUE(BitmapHasRegion(s.b.get())) << k; });
}

}  // namespace
}  // namespace qimg::test
