// SPDX-License-Identifier: Apache-2.0
//
// Frequency filters and the spectrum display: against per-element rules written out here,
// the identities (a band or a mask that keeps everything), a low-pass that removes a
// grating, the centred layouts for even and odd sizes, the checks and the sweeps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "qimg/qimg.h"
#include "support/fixtures.hpp"
#include "support/ft_fixtures.hpp"
#include "support/sweep.hpp"

namespace qimg::test {
namespace {

// A bitmap and its spectrum holding seeded random values.
struct Random {
    std::unique_ptr<TestBitmap> b;
    Spectrum ft;
    // A copy of the elements taken after the fill, the reference for what a call changed. A test
    // that edits the spectrum by hand has to take it again.
    std::vector<FTComplex> before;
    Random(int w, int h, uint64_t seed) {
        b = gray_picture(w, h, std::vector<uint8_t>(size_t(w) * h, 0));
        ft = spectrum_for(b->get());
        Rng rng(seed);
        // Dividing by 7 and by 3 gives fractional parts of both signs, up to about 714 for Re and
        // 1667 for Im. Braced initialisation evaluates left to right, so Re is drawn before Im and
        // a seed gives a repeatable spectrum.
        for (size_t i = 0; i < size_t(w) * h; ++i)
            ft->Data[i] = FTComplex{double(rng.uniform(-5000, 5000)) / 7, double(rng.uniform(-5000, 5000)) / 3};
        before = elements(*ft);
    }
};

// Compares bytes, which is stricter than ==: 0.0 and -0.0 count as different. The size test comes
// first so that memcmp cannot read past the shorter vector.
bool same_elements(const std::vector<FTComplex>& a, const std::vector<FTComplex>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(FTComplex)) == 0;
}

// ---------------------------------------------------------------------------------------
// Band filter

TEST(FrqFilter, KeepsAnElementWhenItsColumnAndItsRowAreKept) {
    const int w = 7, h = 5;
    // The four values are the four pairings of inside or outside in x with inside or outside in y.
    for (uint32_t flags : {0x11u, 0x12u, 0x21u, 0x22u}) {
        for (RECT r : {RECT{0, 0, w - 1, h - 1}, RECT{0, 0, 0, 0}, RECT{2, 1, 4, 3}, RECT{6, 4, 6, 4}, RECT{1, 0, 5, 2}}) {
            Random s(w, h, flags + 10 * r.left + r.bottom);
            RECT given = r;
            ASSERT_EQ(Q_FrqFilterBitmap(s.ft.get(), &given, flags), SUCCESS);
            for (int v = 0; v < h; ++v)
                for (int u = 0; u < w; ++u) {
                    const bool colIn = u >= r.left && u <= r.right, rowIn = v >= r.top && v <= r.bottom;
                    // Both edges of the rectangle belong to it. For {2, 1, 4, 3}, inside on both
                    // axes keeps columns 2 .. 4 of rows 1 .. 3, nine elements; outside on both
                    // keeps columns 0, 1, 5, 6 of rows 0 and 4, eight elements. Elements beside
                    // the rectangle but level with it are dropped in both cases, so outside is not
                    // the complement of inside.
                    const bool keep = (colIn == bool(flags & FRQ_INSIDE_X)) && (rowIn == bool(flags & FRQ_INSIDE_Y));
                    const FTComplex e = s.ft->Data[v * w + u], o = s.before[v * w + u];
                    EXPECT_EQ(e.Re, keep ? o.Re : 0.0) << std::hex << flags << " " << u << "," << v;
                    EXPECT_EQ(e.Im, keep ? o.Im : 0.0);
                }
            EXPECT_EQ(std::memcmp(&given, &r, sizeof r), 0) << "the rectangle is only read";
        }
    }
}

TEST(FrqFilter, TheConstantTermAloneGivesAFlatPictureOfTheMean) {
    const auto samples = random_samples(16, 8, 3);
    auto b = gray_picture(16, 8, samples);
    auto ft = spectrum_for(b->get());
    ASSERT_EQ(Q_FFTBitmap(b->get(), ft.get(), FT_FORWARD | FT_GRAY), SUCCESS);
    // Edges are inclusive, so this rectangle names one element, the constant term, and is not
    // empty.
    RECT dc{0, 0, 0, 0};
    ASSERT_EQ(Q_FrqFilterBitmap(ft.get(), &dc, FRQ_INSIDE_X | FRQ_INSIDE_Y), SUCCESS);
    ASSERT_EQ(Q_FFTBitmap(b->get(), ft.get(), FT_INVERSE | FT_GRAY | FT_BOTH | FT_CLIP), SUCCESS);
    double sum = 0;
    for (uint8_t v : samples) sum += v;
    // The inverse transform has overwritten the bitmap, so the mean comes from the saved samples.
    // The cast drops the fraction: a mean of 127.9 would be expected as 127.
    EXPECT_EQ(gray_samples(*b), std::vector<uint8_t>(samples.size(), static_cast<uint8_t>(sum / samples.size())));
}

TEST(FrqFilter, ALowPassRemovesAGratingAndKeepsTheMeanAndTheSlowShading) {
    const int w = 64, h = 32;
    // Shading of period 64 under a grating of period 4, both along x.
    std::vector<uint8_t> samples(w * h);
    std::vector<double> shading(w);
    // The shading stays within 70 .. 130 and the grating adds at most 50 either way, so samples
    // lie within 20 .. 180 and the cast to eight bits loses no range.
    for (int x = 0; x < w; ++x) shading[x] = 100 + 30 * std::sin(2 * M_PI * x / 64);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            samples[y * w + x] = static_cast<uint8_t>(std::lround(shading[x] + 50 * std::sin(2 * M_PI * x / 4 + 0.3)));
    auto b = gray_picture(w, h, samples);
    auto ft = spectrum_for(b->get());
    ASSERT_EQ(Q_FFTBitmap(b->get(), ft.get(), FT_FORWARD | FT_GRAY), SUCCESS);
    // Low frequencies sit at the corners: keep the columns and rows outside 5 .. n - 6.
    RECT high{5, 5, w - 6, h - 6};
    // In 64 columns the shading of period 64 falls on columns 1 and 63, and the grating of period
    // 4 on 16 and 48. Keeping columns 0 .. 4 and 59 .. 63 therefore passes the first and removes
    // the second. Neither varies with y, so both lie in row 0, which is kept.
    ASSERT_EQ(Q_FrqFilterBitmap(ft.get(), &high, FRQ_OUTSIDE_X | FRQ_OUTSIDE_Y), SUCCESS);
    ASSERT_EQ(Q_FFTBitmap(b->get(), ft.get(), FT_INVERSE | FT_GRAY | FT_BOTH | FT_CLIP), SUCCESS);
    const auto out = gray_samples(*b);
    double before = 0, after = 0, grating = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int v = out[y * w + x];
            before += samples[y * w + x];
            after += v;
            // Correlates what remains with the original grating. Had it survived at amplitude 50,
            // the average would be 50 times the mean of sine squared, or 25, far above the limit
            // of 0.5.
            grating += (v - shading[x]) * std::sin(2 * M_PI * x / 4 + 0.3);
            // What stays is the shading, up to the rounding of the samples and truncation.
            ASSERT_NEAR(v, shading[x], 2.0) << x << "," << y;
        }
    EXPECT_NEAR(after / (w * h), before / (w * h), 1.0);
    EXPECT_LT(std::fabs(grating / (w * h)), 0.5) << "the grating is gone";
}

TEST(FrqFilter, RefusesBadArguments) {
    Random s(4, 3, 1);
    // Covers the whole 4 x 3 spectrum and is valid, so the refusals in the flag loop below come
    // from the flags alone.
    RECT r{0, 0, 3, 2};
    EXPECT_EQ(Q_FrqFilterBitmap(nullptr, &r, 0x11), ERR_POINTER_NULL);
    s.ft->StructSize += 1;
    // The rectangle and the flags are bad here too, so this result shows that the structure size
    // is checked before them.
    EXPECT_EQ(Q_FrqFilterBitmap(s.ft.get(), nullptr, 0x3), ERR_WRONG_STRUCT_SIZE);
    s.ft->StructSize -= 1;
    for (uint32_t flags : {0x3u, 0x13u, 0x01u, 0x10u, 0x33u, 0x31u, 0x111u, 0x0u})
        EXPECT_EQ(Q_FrqFilterBitmap(s.ft.get(), &r, flags), ERR_INVALID_PARAMETER) << std::hex << flags;
    EXPECT_EQ(Q_FrqFilterBitmap(s.ft.get(), nullptr, 0x11), ERR_INVALID_PARAMETER);
    // In turn: a left edge below 0, a right edge equal to the width, left beyond right, a bottom
    // edge equal to the height, and top beyond bottom.
    for (RECT bad : {RECT{-1, 0, 3, 2}, RECT{0, 0, 4, 2}, RECT{2, 0, 1, 2}, RECT{0, 0, 3, 3}, RECT{0, 2, 3, 1}})
        EXPECT_EQ(Q_FrqFilterBitmap(s.ft.get(), &bad, 0x11), ERR_INVALID_PARAMETER);
    EXPECT_TRUE(same_elements(elements(*s.ft), s.before));
}

TEST(FrqFilter, StopSweep) {
    // With these flags columns 0 and 3 of rows 1 and 2 survive. Column 1 is dropped in every row,
    // so a zero there marks a row as filtered.
    RECT r{1, 1, 2, 2};
    stop_sweep([] { return std::make_unique<Random>(4, 6, 2); },
               [&](Random& s) { return Q_FrqFilterBitmap(s.ft.get(), &r, FRQ_OUTSIDE_X | FRQ_INSIDE_Y); },
               [](Random& s, int k) {
                   // The rows before the stop are filtered, the rest untouched.
                   // Reports come after rows 1 .. 5: the stop at report k follows row k.
                   if (k + 1 >= 6) return;
                   // Row k + 1 must still hold its old values while row k already has a zero in
                   // column 1. The return above covers k = 5, which has no next row.
                   for (int u = 0; u < 4; ++u)
                       EXPECT_EQ(s.ft->Data[(k + 1) * 4 + u].Re, s.before[(k + 1) * 4 + u].Re) << k;
                   EXPECT_EQ(s.ft->Data[k * 4 + 1].Re, 0.0) << k;
               });
}

// ---------------------------------------------------------------------------------------
// Mask filter

std::unique_ptr<TestBitmap> mask_of(int w, int h, const std::vector<uint8_t>& m) { return gray_picture(w, h, m); }

TEST(FrqFilterMask, WeightsEachElementByItsCentredMaskPixel) {
    struct Size {
        int w, h;
    };
    // Even sides, odd sides and a single column: halving rounds down for odd sides, so the centre
    // of the mask has to be tested for both parities.
    for (Size z : {Size{8, 6}, Size{5, 5}, Size{5, 3}, Size{1, 4}}) {
        for (uint32_t binary : {0u, 1u}) {
            Random s(z.w, z.h, uint64_t(z.w) * 5 + z.h + binary);
            auto m = random_samples(z.w, z.h, 40 + binary);
            m[3 % m.size()] = 0;  // some black pixels
            m[0] = 0;
            auto mask = mask_of(z.w, z.h, m);
            ASSERT_EQ(Q_FrqFilterMaskBitmap(mask->get(), s.ft.get(), binary), SUCCESS);
            for (int v = 0; v < z.h; ++v)
                for (int u = 0; u < z.w; ++u) {
                    // The mask has its constant term in the middle and the spectrum has it at
                    // index 0, so the lookup shifts by half a side and wraps. For 8 x 6, element
                    // (0, 0) reads mask pixel (4, 3), and column 4 wraps to mask column 0.
                    const uint8_t weight = m[((v + z.h / 2) % z.h) * z.w + (u + z.w / 2) % z.w];
                    const FTComplex o = s.before[v * z.w + u], e = s.ft->Data[v * z.w + u];
                    const double k = weight == 0 ? 0.0 : binary ? 1.0 : weight / 255.0;
                    // The comparison is exact, so the order of operations matters: weight / 255.0
                    // is formed first and then multiplied. Computing o.Re * weight / 255.0 could
                    // differ in the last bit. With binary set, any nonzero pixel keeps the element
                    // whole.
                    EXPECT_EQ(e.Re, weight == 0 ? 0.0 : binary ? o.Re : o.Re * (weight / 255.0)) << u << "," << v;
                    EXPECT_EQ(e.Im, o.Im * k);
                }
        }
    }
}

TEST(FrqFilterMask, OddSizesUseEveryMaskRowOnce) {
    // 5 x 5: row 0 takes mask row 2 (the constant term's), then 3, 4, 0, 1.
    Random s(5, 5, 9);
    std::vector<uint8_t> m(25);
    // Mask rows hold 50, 101, 152, 203 and 254. All differ, so a row used twice or skipped changes
    // a result, and as a row is uniform, checking column 0 is enough.
    for (int i = 0; i < 25; ++i) m[i] = static_cast<uint8_t>(51 * (i / 5 + 1) - 1);  // row r: 50, 101, ...
    auto mask = mask_of(5, 5, m);
    ASSERT_EQ(Q_FrqFilterMaskBitmap(mask->get(), s.ft.get(), 0), SUCCESS);
    const int rowOf[5] = {2, 3, 4, 0, 1};
    for (int v = 0; v < 5; ++v)
        EXPECT_EQ(s.ft->Data[v * 5].Re, s.before[v * 5].Re * (m[rowOf[v] * 5] / 255.0)) << v;
}

TEST(FrqFilterMask, AWhiteMaskIsTheIdentityAndACentreDotKeepsTheConstantTerm) {
    for (int w : {8, 7}) {
        Random s(w, 6, uint64_t(w));
        auto white = mask_of(w, 6, std::vector<uint8_t>(size_t(w) * 6, 255));
        ASSERT_EQ(Q_FrqFilterMaskBitmap(white->get(), s.ft.get(), 0), SUCCESS);
        // 255 / 255.0 is exactly 1.0, so not one bit may change. The second half of the test
        // relies on this, since it filters the same spectrum and still compares with s.before.
        EXPECT_TRUE(same_elements(elements(*s.ft), s.before));
        std::vector<uint8_t> dot(size_t(w) * 6, 0);
        // The centre is at row 6 / 2 = 3 and column w / 2, which is 4 for width 8 and 3 for width
        // 7. That pixel weights element 0.
        dot[3 * w + w / 2] = 255;
        auto centre = mask_of(w, 6, dot);
        ASSERT_EQ(Q_FrqFilterMaskBitmap(centre->get(), s.ft.get(), 1), SUCCESS);
        for (size_t i = 0; i < size_t(w) * 6; ++i) {
            EXPECT_EQ(s.ft->Data[i].Re, i == 0 ? s.before[0].Re : 0.0) << i;
            EXPECT_EQ(s.ft->Data[i].Im, i == 0 ? s.before[0].Im : 0.0) << i;
        }
    }
}

TEST(FrqFilterMask, AColourMaskIsReadByItsGrayLevel) {
    Random s(4, 2, 3);
    TestBitmap mask(Shape{4, 2, 24, ORDER_BGR});
    mask.fill({0xFF0000});  // pure red (blue is the lowest byte): gray (255 x 299 + 500) / 1000 = 76
    ASSERT_EQ(Q_FrqFilterMaskBitmap(mask.get(), s.ft.get(), 0), SUCCESS);
    // Element 5 is column 1 of row 1; after centring it reads mask pixel (3, 0), so the weight
    // does not come from the first mask pixel.
    EXPECT_EQ(s.ft->Data[5].Re, s.before[5].Re * (76 / 255.0));
}

TEST(FrqFilterMask, RefusesBadArgumentsInOrder) {
    Random s(4, 3, 1);
    auto mask = mask_of(4, 3, std::vector<uint8_t>(12, 255));
    // A copy of the handle's fields that can be spoiled one at a time while the mask keeps its
    // own; it is reset from the mask before the next fault is set.
    BitmapHandle r = **mask;
    EXPECT_EQ(Q_FrqFilterMaskBitmap(mask->get(), nullptr, 0), ERR_POINTER_NULL);
    s.ft->StructSize -= 1;
    r.StructSize += 1;
    EXPECT_EQ(Q_FrqFilterMaskBitmap(&r, s.ft.get(), 0), ERR_WRONG_STRUCT_SIZE);
    s.ft->StructSize += 1;
    // The spectrum is repaired by now, so this error can come only from the size of the mask
    // handle.
    EXPECT_EQ(Q_FrqFilterMaskBitmap(&r, s.ft.get(), 0), ERR_WRONG_STRUCT_SIZE);
    r = **mask;
    r.BitsPerPixel = 32;
    EXPECT_EQ(Q_FrqFilterMaskBitmap(&r, s.ft.get(), 0), ERR_DATA_ORDER_NOT_SUPPORTED);
    r = **mask;
    r.Flags |= BITMAP_SIGNED;
    EXPECT_EQ(Q_FrqFilterMaskBitmap(&r, s.ft.get(), 0), ERR_SIGNED_DATA_NOT_SUPPORTED);
    EXPECT_EQ(Q_FrqFilterMaskBitmap(nullptr, s.ft.get(), 0), ERR_NO_BITMAP);
    // 3 x 4 has the same twelve pixels as 4 x 3, so the refusal shows that the sides are compared
    // and not the pixel count.
    auto other = mask_of(3, 4, std::vector<uint8_t>(12, 0));
    EXPECT_EQ(Q_FrqFilterMaskBitmap(other->get(), s.ft.get(), 0), ERR_INVALID_PARAMETER);
    EXPECT_TRUE(same_elements(elements(*s.ft), s.before));
}

TEST(FrqFilterMask, Sweeps) {
    // Holds the spectrum and its mask together, so that one setup call gives a run fresh copies of
    // both.
    struct State {
        Random s{6, 4, 5};
        std::unique_ptr<TestBitmap> mask = gray_picture(6, 4, random_samples(6, 4, 6));
    };
    auto setup = [] { return std::make_unique<State>(); };
    auto call = [](State& st) { return Q_FrqFilterMaskBitmap(st.mask->get(), st.s.ft.get(), 0); };
    alloc_failure_sweep(setup, call, [](State& st, int) {
        EXPECT_TRUE(same_elements(elements(*st.s.ft), st.s.before)) << "nothing weighted before the buffers are made";
    });
    // The empty check makes no claim about which elements were weighted before the stop.
    stop_sweep(setup, call, [](State&, int) {});
}

// ---------------------------------------------------------------------------------------
// Display

TEST(FTDisplay, AConstantPictureShowsOneWhitePixelAtTheCentre) {
    struct Size {
        int w, h;
    };
    for (Size z : {Size{8, 4}, Size{5, 3}, Size{4, 7}}) {
        auto b = gray_picture(z.w, z.h, std::vector<uint8_t>(size_t(z.w) * z.h, 90));
        auto ft = spectrum_for(b->get());
        ASSERT_EQ(Q_DFTBitmap(b->get(), ft.get(), nullptr, FT_FORWARD | FT_GRAY | DFT_ALL), SUCCESS);
        ASSERT_EQ(Q_FTDisplayBitmap(b->get(), ft.get(), FTDISP_MAGNITUDE | FTDISP_LINEAR), SUCCESS);
        const auto out = gray_samples(*b);
        // A constant picture has its energy in the constant term, which is also the maximum and so
        // scales to 255. The display puts it at ((w + 1) / 2, (h + 1) / 2): (4, 2) for 8 x 4, (3,
        // 2) for 5 x 3 and (2, 4) for 4 x 7. For odd sides this is one further than the centre the
        // mask filter uses.
        for (int y = 0; y < z.h; ++y)
            for (int x = 0; x < z.w; ++x)
                EXPECT_EQ(out[y * z.w + x], x == (z.w + 1) / 2 && y == (z.h + 1) / 2 ? 255 : 0)
                    << z.w << "x" << z.h << " at " << x << "," << y;
    }
}

TEST(FTDisplay, ValuesAndLayoutOfEveryKind) {
    const int w = 5, h = 4;
    Random s(w, h, 12);
    s.ft->Data[7] = FTComplex{0.25, 0.0};  // a magnitude below 1: a negative logarithm
    s.ft->Data[8] = FTComplex{0.0, 0.0};   // none at all
    // Taken again because two elements were edited after the constructor saved its copy.
    s.before = elements(*s.ft);
    struct Case {
        uint32_t flags;
    } cases[] = {{FTDISP_MAGNITUDE | FTDISP_LINEAR}, {FTDISP_MAGNITUDE | FTDISP_LOG}, {FTDISP_PHASE}};
    for (const Case& c : cases) {
        ASSERT_EQ(Q_FTDisplayBitmap(s.b->get(), s.ft.get(), c.flags), SUCCESS);
        EXPECT_TRUE(same_elements(elements(*s.ft), s.before)) << "the spectrum is only read";
        // Restates the quantity behind a pixel: the angle, the magnitude or its natural logarithm.
        // For the zero element the logarithm is minus infinity, while its angle is 0.
        auto value = [&](const FTComplex& e) {
            if (c.flags == FTDISP_PHASE) return std::atan2(e.Im, e.Re);
            const double m = std::hypot(e.Re, e.Im);
            return c.flags & FTDISP_LOG ? std::log(m) : m;
        };
        // The extremes run over the whole spectrum. Phase needs both, since its positive and
        // negative halves are scaled separately; magnitude uses only the high one.
        double high = -1e300, low = 1e300;
        for (const FTComplex& e : s.before) {
            high = std::max(high, value(e));
            low = std::min(low, value(e));
        }
        const auto out = gray_samples(*s.b);
        for (int v = 0; v < h; ++v)
            for (int u = 0; u < w; ++u) {
                // Phase maps 0 to 128, the highest angle to 255 and the lowest to 0; half of the
                // lowest angle gives 128 - 64 = 64. Magnitudes scale so that the highest gives
                // 255.
                const double x = value(s.before[v * w + u]);
                double p = c.flags == FTDISP_PHASE ? (x >= 0 ? x * 127.0 / high + 128.0 : 128.0 - x * 128.0 / low)
                                                   : x * 255.0 / high;
                // Negative values and minus infinity are caught before the cast, which is
                // undefined for a value an int cannot hold. A magnitude of 0.25 has the logarithm
                // -1.39 and so shows as 0. Positive values lose their fraction.
                const int expected = p > 0 ? static_cast<int>(p) : 0;
                // The halves swap places. With h = 4, rows 0, 1, 2, 3 go to 2, 3, 0, 1; with w =
                // 5, columns 0 .. 4 go to 3, 4, 0, 1, 2, as the first half holds w / 2 = 2
                // columns.
                const int dy = v < h / 2 ? (h + 1) / 2 + v : v - h / 2;
                const int dx = u < w / 2 ? (w + 1) / 2 + u : u - w / 2;
                EXPECT_EQ(out[dy * w + dx], expected) << std::hex << c.flags << std::dec << " element " << u << "," << v;
            }
    }
}

TEST(FTDisplay, FlagsAndAnAllZeroSpectrum) {
    Random s(4, 4, 1);
    // The highest value is now 0, or minus infinity for the logarithm, so scaling by it has no
    // meaning. The expected picture is black for magnitude and 128, the level of angle 0, for
    // phase.
    std::fill(s.ft->Data, s.ft->Data + 16, FTComplex{0, 0});
    for (uint32_t flags : {0x11u, 0x21u, 0x02u, 0x72u}) {
        // Refilling with 77, which is neither 0 nor 128, shows that the call writes every pixel.
        fill_gray(*s.b, std::vector<uint8_t>(16, 77));
        ASSERT_EQ(Q_FTDisplayBitmap(s.b->get(), s.ft.get(), flags), SUCCESS) << std::hex << flags;
        EXPECT_EQ(gray_samples(*s.b), std::vector<uint8_t>(16, flags & FTDISP_PHASE ? 128 : 0)) << std::hex << flags;
    }
    for (uint32_t flags : {0x01u, 0x31u, 0x00u, 0x03u, 0x101u})
        EXPECT_EQ(Q_FTDisplayBitmap(s.b->get(), s.ft.get(), flags), ERR_INVALID_PARAMETER) << std::hex << flags;
    Random p(4, 4, 2);
    fill_gray(*s.b, std::vector<uint8_t>(16, 77));
    ASSERT_EQ(Q_FTDisplayBitmap(s.b->get(), p.ft.get(), 0x02), SUCCESS);
    const auto phase = gray_samples(*s.b);
    ASSERT_EQ(Q_FTDisplayBitmap(s.b->get(), p.ft.get(), 0x72), SUCCESS);
    EXPECT_EQ(gray_samples(*s.b), phase) << "the phase ignores the scale field";
}

TEST(FTDisplay, RefusesBadArgumentsInOrder) {
    Random s(4, 3, 1);
    BitmapHandle r = **s.b;
    r.StructSize += 1;
    // The null spectrum stays in place through the three spoiled handles, so their errors show
    // that the bitmap's size, order and sign are checked before the spectrum pointer.
    EXPECT_EQ(Q_FTDisplayBitmap(&r, nullptr, 0x11), ERR_WRONG_STRUCT_SIZE);
    r = **s.b;
    r.BitsPerPixel = 32;
    EXPECT_EQ(Q_FTDisplayBitmap(&r, nullptr, 0x11), ERR_DATA_ORDER_NOT_SUPPORTED);
    r = **s.b;
    r.Flags |= BITMAP_SIGNED;
    EXPECT_EQ(Q_FTDisplayBitmap(&r, nullptr, 0x11), ERR_SIGNED_DATA_NOT_SUPPORTED);
    EXPECT_EQ(Q_FTDisplayBitmap(s.b->get(), nullptr, 0x11), ERR_POINTER_NULL);
    s.ft->StructSize += 1;
    // Here the order turns round: a spectrum of the wrong size is reported ahead of a missing
    // bitmap.
    EXPECT_EQ(Q_FTDisplayBitmap(nullptr, s.ft.get(), 0x11), ERR_WRONG_STRUCT_SIZE);
    s.ft->StructSize -= 1;
    EXPECT_EQ(Q_FTDisplayBitmap(nullptr, s.ft.get(), 0x11), ERR_NO_BITMAP);
    TestBitmap other(Shape{3, 4, 8});
    EXPECT_EQ(Q_FTDisplayBitmap(other.get(), s.ft.get(), 0x11), ERR_INVALID_PARAMETER);
    EXPECT_EQ(Q_FTDisplayBitmap(other.get(), s.ft.get(), 0x01), ERR_INVALID_PARAMETER);
}

TEST(FTDisplay, PixelsOutsideTheRegionKeepTheirValues) {
    auto b = gray_picture(6, 4, std::vector<uint8_t>(24, 7), KERNEL_MEMORY_ROWS_ONLY);
    attach_rects(b->get(), {RECT{1, 1, 4, 3}});
    Random s(6, 4, 8);
    ASSERT_EQ(Q_FTDisplayBitmap(b->get(), s.ft.get(), FTDISP_MAGNITUDE | FTDISP_LINEAR), SUCCESS);
    // The reference is the same spectrum shown without a region. Comparing with it inside the
    // region shows that the scale still comes from the whole spectrum.
    auto full = gray_picture(6, 4, std::vector<uint8_t>(24, 7));
    ASSERT_EQ(Q_FTDisplayBitmap(full->get(), s.ft.get(), FTDISP_MAGNITUDE | FTDISP_LINEAR), SUCCESS);
    const auto out = gray_samples(*b), all = gray_samples(*full);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            // A region rectangle leaves out its right and bottom edges, unlike the band filter's:
            // {1, 1, 4, 3} covers columns 1 .. 3 of rows 1 and 2, six pixels.
            const bool inside = x >= 1 && x < 4 && y >= 1 && y < 3;
            EXPECT_EQ(out[y * 6 + x], inside ? all[y * 6 + x] : 7) << x << "," << y;
        }
}

TEST(FTDisplay, AllocationSweep) {
    alloc_failure_sweep([] { return std::make_unique<Random>(6, 4, 3); },
                        [](Random& s) { return Q_FTDisplayBitmap(s.b->get(), s.ft.get(), FTDISP_MAGNITUDE | FTDISP_LOG); },
                        [](Random& s, int) {
                            // Random starts with a black picture, so all zeros means that the
                            // failed call wrote nothing to it.
                            EXPECT_EQ(gray_samples(*s.b), std::vector<uint8_t>(24, 0));
                            EXPECT_TRUE(same_elements(elements(*s.ft), s.before));
                        });
}

}  // namespace
}  // namespace qimg::test
