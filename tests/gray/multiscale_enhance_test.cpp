// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "gray/multiscale_enhance.hpp"
#include "match/match_fixtures.hpp"
#include "platform/util/row_context.hpp"
#include "qimg/gray.h"
#include "support/sweep.hpp"
#include "support/vector_paths.hpp"

namespace qimg::test {
namespace {

// Values of every sample as the enhancement works on them: mode-2 samples, 12-bit data as
// its values 0..4095.
Plane values_of(BitmapHandle* b) { return samples_of(b, true); }

// The sample format of the work: samples per pixel, the largest value, table entries.
struct Format {
    // A 12-bit gray image counts as 16 here, because its samples are stored in 16-bit words;
    // highBit, top and entries carry the narrower range.
    int spp, bits;  // bits: 8 or 16 per sample of the work images
    int highBit;    // of gray work images
    // Ceiling for the sums in Reference::run(), so a 12-bit image saturates at 4095 although its
    // storage word could hold more.
    uint32_t top;
    // Length of the lookup table. A table is indexed by the difference of two samples, so it needs
    // a place for each value from 0 to the largest difference.
    size_t entries;
};

// Derives the work format from the bitmap's order and depth. 12-bit gray gives {1, 16, 11, 4095,
// 4096}, and 48-bit colour gives {3, 16, 15, 65535, 65536}. Anything not in gray order is taken as
// three samples per pixel, so a palette bitmap must not be passed in.
Format format_of(const BitmapHandle& b) {
    if (b.Order == ORDER_GRAY) {
        const int depth = b.BitsPerPixel;
        // A 16-bit bitmap may use fewer bits than it stores; its HighBit then decides the range,
        // and a negative HighBit means that all 16 bits count.
        const int high = depth == 16 ? (b.HighBit < 0 ? 15 : b.HighBit) : depth - 1;
        // 2u << high is one past the largest value: high = 11 gives 4096 - 1 = 4095, high = 7
        // gives 256 - 1 = 255.
        return {1, depth == 8 ? 8 : 16, high, (2u << high) - 1, size_t{1} << depth};
    }
    const int bits = b.BitsPerPixel >= 48 ? 16 : 8;
    return {3, bits, bits - 1, (1u << bits) - 1, size_t{1} << bits};
}

// A bitmap of the work format holding the plane.
void work_bitmap(TestBitmap& b, const Plane& p, const Format& f) {
    make_bitmap(b, p, f.bits * f.spp, f.spp == 1 ? ORDER_GRAY : ORDER_BGR);
    // The bitmap is made with the storage depth, 16 for 12-bit data, so the true range has to be
    // put back through HighBit before the kernel resizes it.
    if (f.spp == 1) b->HighBit = f.highBit;
}

// The plain multi-scale enhancement, step by step as it is defined: whole images, the blur
// as two passes, the doubling by its weights with a floating-point division, and the kernel's
// resizing on bitmaps for resampling choices 1 to 3.
class Reference {
public:
    Reference(const Format& f, unsigned flags, mse::TableRule rule) : f_(f), flags_(flags), rule_(rule) {}

    // Splits the image into L levels of detail on the way down and adds the reshaped details back
    // on the way up. Every level halves both sides, rounding up, until one pixel is left: 37 x 23
    // has L = 6 and its width goes 37, 19, 10, 5, 3, 2, 1. A 1 x 1 input has L = 0, so both loops
    // are skipped and it comes back unchanged.
    Plane run(const Plane& input) {
        const int L = static_cast<int>(std::ceil(std::log(std::max(input.width, input.height)) / std::log(2.0)));
        // fill_table() counts the damped levels from the last one, so it has to know L, which
        // depends on the size of this input.
        rule_.levels = L;
        std::vector<Plane> positive(L), negative(L);
        Plane image = input;
        for (int i = 0; i < L; ++i) {
            const Plane a = image;
            const int W = a.width, H = a.height;
            const Plane blurred = blur(image);
            const Plane halved = own() ? halve(blurred) : resize(blurred, (W + 1) / 2, (H + 1) / 2, 1);
            // The details are taken against the half image brought back to full size, not against
            // the blurred image. The way up starts from the same half images, so with an identity
            // table the sum returns exactly to a.
            const Plane e = expand(halved, W, H);
            std::vector<uint16_t> table(f_.entries);
            mse::fill_table(table.data(), table.size(), rule_, i);
            positive[i] = Plane(W, H, a.s);
            negative[i] = Plane(W, H, a.s);
            for (size_t k = 0; k < a.v.size(); ++k) {
                // Samples are unsigned, so the signed difference is kept as two planes, each with
                // 0 where the other sign applies. For a = 97 and e = 100, positive looks up entry
                // 0 and negative looks up entry 3.
                positive[i].v[k] = table[a.v[k] > e.v[k] ? a.v[k] - e.v[k] : 0];
                negative[i].v[k] = table[e.v[k] > a.v[k] ? e.v[k] - a.v[k] : 0];
            }
            image = halved;
        }
        // Runs from the smallest level to the largest, since each step enlarges the result of the
        // one before it. The stored planes supply the exact target size, which the half size alone
        // does not tell: both 5 and 6 halve to 3.
        for (int i = L - 1; i >= 0; --i) {
            Plane up = expand(image, positive[i].width, positive[i].height);
            for (size_t k = 0; k < up.v.size(); ++k) {
                // The cap comes between the addition and the subtraction, and the order shows when
                // entry 0 of the table is not 0. At contrast 10000 with 8-bit data, equal samples
                // add 255 and subtract 255: 100 becomes min(355, 255) - 255 = 0, whereas a single
                // clamp at the end would give 100.
                const int64_t sum = std::min<int64_t>(int64_t{up.v[k]} + positive[i].v[k], f_.top);
                up.v[k] = static_cast<uint32_t>(std::max<int64_t>(sum - negative[i].v[k], 0));
            }
            image = up;
        }
        return image;
    }

private:
    bool own() const { return (flags_ & MSE_RESAMPLE_MASK) == MSE_RESAMPLE_OWN; }

    // Weighted mean of five samples along the rows, then along the columns. Coordinates beyond the
    // border are clamped, so edge samples repeat. The weights add up to 20, which keeps a flat
    // area at its value.
    static Plane blur(const Plane& in) {
        static const int kWeights[5] = {1, 5, 8, 5, 1};
        Plane rows(in.width, in.height, in.s), out(in.width, in.height, in.s);
        for (int y = 0; y < in.height; ++y)
            for (int x = 0; x < in.width; ++x)
                for (int c = 0; c < in.s; ++c) {
                    int64_t sum = 0;
                    for (int k = -2; k <= 2; ++k) sum += kWeights[k + 2] * in.at(std::clamp(x + k, 0, in.width - 1), y, c);
                    // Each pass cuts off its fraction separately, so the passes cannot be swapped
                    // or merged without changing results. A lone 10 among zeros gives 80 / 20 = 4
                    // at its place, 50 / 20 = 2 beside it and 10 / 20 = 0 two steps away.
                    rows.at(x, y, c) = static_cast<uint32_t>(sum / 20);
                }
        for (int y = 0; y < in.height; ++y)
            for (int x = 0; x < in.width; ++x)
                for (int c = 0; c < in.s; ++c) {
                    int64_t sum = 0;
                    for (int k = -2; k <= 2; ++k)
                        sum += kWeights[k + 2] * rows.at(x, std::clamp(y + k, 0, in.height - 1), c);
                    out.at(x, y, c) = static_cast<uint32_t>(sum / 20);
                }
        return out;
    }

    // Keeps the samples at even coordinates. Rounding the size up keeps the last column of an odd
    // width, and 2 * x stays inside: width 5 gives 3 columns, read from 0, 2 and 4.
    static Plane halve(const Plane& in) {
        Plane out((in.width + 1) / 2, (in.height + 1) / 2, in.s);
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x)
                for (int c = 0; c < in.s; ++c) out.at(x, y, c) = in.at(2 * x, 2 * y, c);
        return out;
    }

    // Doubles a plane to W x H, where the input must measure (W + 1) / 2 by (H + 1) / 2. Passing
    // the target size is what lets odd sizes come out right.
    Plane expand(const Plane& in, int W, int H) const {
        if (!own()) {
            // Indexed by the resampling choice. Entry 0 is only a filler, as that choice has
            // already been handled by the branch on own().
            static const int kDoubling[4] = {0, KERNEL_RESIZE_BILINEAR, KERNEL_RESIZE_BICUBIC, KERNEL_RESIZE_NEAREST};
            return resize(in, W, H, kDoubling[flags_ & MSE_RESAMPLE_MASK]);
        }
        Plane out(W, H, in.s);
        // Takes the row first and the column second, unlike Plane::at(). Clamping repeats the
        // border samples for the neighbours at i - 1, i + 1, j - 1 and j + 1 that fall outside.
        auto v = [&](int i, int j, int c) -> double {
            return in.at(std::clamp(j, 0, in.width - 1), std::clamp(i, 0, in.height - 1), c);
        };
        // The weights of each interpolated case add up to 100, so a flat area keeps its value.
        // Adding 0.5 before the cast rounds to nearest: samples 10, 11, 11, 11 at weight 25 give
        // 1075, then 10.75 + 0.5, then 11.
        auto q = [](double sum) { return static_cast<uint32_t>(sum / 100.0 + 0.5); };
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < in.s; ++c) {
                    const int i = y / 2, j = x / 2;
                    uint32_t r;
                    // Even positions are the ones halve() kept, so they are copied. Positions with
                    // one odd coordinate lie between two samples and weigh six neighbours; those
                    // with both odd lie amid four and take their plain mean.
                    if (y % 2 == 0 && x % 2 == 0) r = static_cast<uint32_t>(v(i, j, c));
                    else if (y % 2 == 0)
                        r = q(5 * v(i - 1, j, c) + 5 * v(i - 1, j + 1, c) + 40 * v(i, j, c) + 40 * v(i, j + 1, c) +
                              5 * v(i + 1, j, c) + 5 * v(i + 1, j + 1, c));
                    else if (x % 2 == 0)
                        r = q(5 * v(i, j - 1, c) + 40 * v(i, j, c) + 5 * v(i, j + 1, c) + 5 * v(i + 1, j - 1, c) +
                              40 * v(i + 1, j, c) + 5 * v(i + 1, j + 1, c));
                    else r = q(25 * v(i, j, c) + 25 * v(i, j + 1, c) + 25 * v(i + 1, j, c) + 25 * v(i + 1, j + 1, c));
                    out.at(x, y, c) = r;
                }
        return out;
    }

    // Goes through a bitmap because the kernel resizes bitmaps in place. The check is an EXPECT,
    // since an ASSERT returns without a value and cannot stand in a function that returns a Plane.
    Plane resize(const Plane& in, int W, int H, int resizeFlags) const {
        TestBitmap b;
        work_bitmap(b, in, f_);
        EXPECT_EQ(KernelResizeBitmap(b.get(), W, H, resizeFlags), SUCCESS);
        return values_of(b.get());
    }

    Format f_;
    unsigned flags_;
    // Held by value, because run() writes the level count into it.
    mse::TableRule rule_;
};

// A radiograph-like picture: smooth anatomy-like gradients (a wide bright ellipse over a
// slope), thin lines and small dots of low contrast, and a flat patch of one value in the
// lower right corner (from 3/4 of each side). Colour pictures tint the three components.
Plane radiograph(int w, int h, int spp, uint32_t top) {
    // Values are built as fractions of the full range and scaled by top at the end, so all depths
    // show the same picture.
    Plane p(w, h, spp);
    const double t = top;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double dx = (x - w * 0.4) / (w * 0.35 + 1), dy = (y - h * 0.45) / (h * 0.4 + 1);
            // The max keeps the slope from dividing by zero in pictures one pixel wide.
            double v = 0.15 + 0.25 * x / std::max(1, w - 1) + 0.35 * std::exp(-(dx * dx + dy * dy));
            if (x % 11 == 5) v += 0.03;                  // thin vertical lines
            if (y % 13 == 6 && x < w / 2) v -= 0.025;    // thin horizontal lines
            if (x % 7 == 3 && y % 9 == 4) v += 0.05;     // small dots
            // Set after the lines and dots so that it overrides them; the patch then holds exactly
            // one value, for example 127 in 8-bit data.
            if (4 * x >= 3 * w && 4 * y >= 3 * h) v = 0.5;  // flat
            for (int c = 0; c < spp; ++c)
                p.at(x, y, c) = static_cast<uint32_t>(std::clamp(v * (1.0 - 0.1 * c), 0.0, 1.0) * t);
        }
    return p;
}

struct Depth {
    int bits, order;
    const char* name;
};
// Tests pick entries by index: 0 to 2 are the gray depths and 4 is 48-bit colour. New depths
// belong at the end.
constexpr Depth kDepths[] = {{8, ORDER_GRAY, "8-bit gray"},    {12, ORDER_GRAY, "12-bit gray"},
                             {16, ORDER_GRAY, "16-bit gray"},  {24, ORDER_BGR, "24-bit colour"},
                             {48, ORDER_BGR, "48-bit colour"}};

// Takes bits per pixel, so 48 stands for three 16-bit samples, and 24 falls through to 255 like 8.
uint32_t top_of(int bits) { return bits == 12 ? 4095 : bits == 16 || bits == 48 ? 65535 : 255; }

// Arguments of one call, with the function's order kept, because the tests fill them by position
// in braces. A value of -1 asks for the default.
struct Call {
    unsigned contrast = 5000;
    int edgeLevels = -1, edgeCoefficient = -1, latitudeLevels = -1, latitudeCoefficient = -1;
    unsigned flags = 0;
    int run(BitmapHandle* b) const {
        return Q_MultiScaleEnhancementBitmap(b, contrast, edgeLevels, edgeCoefficient, latitudeLevels,
                                             latitudeCoefficient, flags);
    }
    // Translates the arguments into the rule the plain version hands to fill_table(). Contrast is
    // capped at 10000, so 20000 acts the same as 10000. Coefficients are in hundredths: 250
    // becomes a gain of 2.5. Arguments of -1 leave the defaults of TableRule in place.
    mse::TableRule rule() const {
        mse::TableRule r;
        r.contrast = std::min(contrast, 10000u);
        r.boost = flags & MSE_EDGE_BOOST;
        r.damp = flags & MSE_LATITUDE_DAMP;
        if (edgeLevels != -1) r.edgeLevels = edgeLevels;
        if (edgeCoefficient != -1) r.edgeGain = edgeCoefficient / 100.0;
        if (latitudeLevels != -1) r.latitudeLevels = latitudeLevels;
        if (latitudeCoefficient != -1) r.latitudeGain = latitudeCoefficient / 100.0;
        return r;
    }
};

// What the bitmap holds after the call as the plain version computes it: the rectangle
// enhanced, pasted back where the region holds pixels.
Plane expected(BitmapHandle* b, const Call& call) {
    const Plane before = values_of(b);
    const RECT r = region_bounds(b);
    Reference ref(format_of(*b), call.flags, call.rule());
    // The rectangle is cut out first, so the blur repeats samples at the rectangle's edge instead
    // of reading the pixels around it. Pixels inside the rectangle but outside the region still
    // influence the result, though they are not overwritten.
    const Plane done = ref.run(before.cut(r.left, r.top, r.right - r.left, r.bottom - r.top));
    Plane out = before;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            if (IsPointInBitmapRegion(b, y, x))
                for (int c = 0; c < out.s; ++c) out.at(x, y, c) = done.at(x - r.left, y - r.top, c);
    return out;
}

// Fills the bitmap with the test picture; the top value is chosen per sample, while d.bits is per
// pixel.
void make_picture(TestBitmap& b, const Depth& d, int w, int h, int kind = KERNEL_MEMORY_CONVENTIONAL) {
    const int spp = d.order == ORDER_GRAY ? 1 : 3;
    make_bitmap(b, radiograph(w, h, spp, top_of(d.bits)), d.bits, d.order, kind);
}

// Demands equality of every sample, without tolerance, so rounding and clamping order are covered
// too. The plain version takes its tables from the same fill_table(), whose values are checked on
// their own in the Tables test.
TEST(MultiScaleEnhancement, MatchesThePlainVersion) {
    struct Case {
        const char* what;
        int w, h;
        Call call;
    };
    // The sizes exercise borders and level counts. At 19 x 31, L = 5, so four edge levels (0 to 3)
    // and two latitude levels (3 and 4) meet at level 3. One pixel has no level at all, and a
    // single row or column shrinks along one side only.
    const Case cases[] = {
        {"own resampling, odd sizes", 37, 23, {5000}},
        {"own resampling, even sizes", 32, 16, {3000}},
        {"bilinear", 29, 18, {5000, -1, -1, -1, -1, MSE_RESAMPLE_BILINEAR}},
        {"bicubic", 30, 17, {6000, -1, -1, -1, -1, MSE_RESAMPLE_BICUBIC}},
        {"nearest", 21, 26, {4000, -1, -1, -1, -1, MSE_RESAMPLE_NEAREST}},
        {"edge boost, defaults", 33, 20, {5000, -1, -1, -1, -1, MSE_EDGE_BOOST}},
        {"edge boost given", 25, 25, {2000, 2, 250, -1, -1, MSE_EDGE_BOOST}},
        {"latitude damp", 40, 9, {5000, -1, -1, 3, 120, MSE_LATITUDE_DAMP}},
        {"both, bicubic", 19, 31, {7000, 4, 200, 2, 160, MSE_EDGE_BOOST | MSE_LATITUDE_DAMP | MSE_RESAMPLE_BICUBIC}},
        {"contrast capped", 13, 11, {20000}},
        {"one pixel", 1, 1, {5000}},
        {"one row", 9, 1, {5000, -1, -1, -1, -1, MSE_EDGE_BOOST}},
        {"one column", 1, 7, {5000}},
        {"two by three", 2, 3, {8000}},
    };
    on_both_paths([&] {
        for (const Depth& d : kDepths)
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message() << d.name << ", " << c.what);
                TestBitmap b;
                make_picture(b, d, c.w, c.h);
                // Computed first, because the call below overwrites the samples it starts from.
                const Plane want = expected(b.get(), c.call);
                ASSERT_EQ(c.call.run(b.get()), SUCCESS);
                EXPECT_EQ(values_of(b.get()).v, want.v);
            }
    });
}

// Contrast 0 makes the table the identity, so what is subtracted on the way down is added back on
// the way up. With e = 100 and a = 97, the way up computes 100 + 0 - 3 = 97. This holds for
// whatever the resampling yields, as both ways use the same enlargement.
TEST(MultiScaleEnhancement, ContrastZeroGivesTheInputBack) {
    for (const Depth& d : kDepths)
        for (unsigned resampling = 0; resampling < 4; ++resampling)
            for (int kind : {KERNEL_MEMORY_CONVENTIONAL, KERNEL_MEMORY_ROWS_ONLY}) {
                SCOPED_TRACE(testing::Message() << d.name << ", resampling " << resampling << ", kind " << kind);
                TestBitmap b;
                make_picture(b, d, 45, 27, kind);
                const auto before = b.values();
                ASSERT_EQ((Call{0, -1, -1, -1, -1, resampling}.run(b.get())), SUCCESS);
                EXPECT_EQ(b.values(), before);
            }
}

// The mean absolute difference of each pixel from the mean of its 5 x 5 window, over the
// pixels a predicate picks.
template <class Pick>
double local_contrast(const Plane& p, Pick pick) {
    // Measures the first component and skips a border of two pixels, where the window would reach
    // outside. The predicate must accept at least one inner pixel, as the sum is divided by the
    // number of pixels found.
    double sum = 0;
    int n = 0;
    for (int y = 2; y + 2 < p.height; ++y)
        for (int x = 2; x + 2 < p.width; ++x) {
            if (!pick(x, y)) continue;
            double mean = 0;
            for (int j = -2; j <= 2; ++j)
                for (int i = -2; i <= 2; ++i) mean += p.at(x + i, y + j);
            sum += std::abs(p.at(x, y) - mean / 25);
            ++n;
        }
    return sum / n;
}

TEST(MultiScaleEnhancement, SmallDetailsGainContrastAndFlatAreasStayFlat) {
    for (const Depth& d : {kDepths[0], kDepths[1], kDepths[2]}) {
        SCOPED_TRACE(d.name);
        const int w = 160, h = 120;
        TestBitmap b;
        make_picture(b, d, w, h);
        const Plane before = values_of(b.get());
        ASSERT_EQ((Call{4000}.run(b.get())), SUCCESS);
        const Plane after = values_of(b.get());
        // Repeats the positions at which radiograph() draws dots and vertical lines, so the two
        // must be changed together.
        auto detail = [&](int x, int y) { return (x % 7 == 3 && y % 9 == 4) || x % 11 == 5; };
        EXPECT_GT(local_contrast(after, detail), 1.3 * local_contrast(before, detail));
        // Inside the flat patch the result stays locally flat.
        auto flat = [&](int x, int y) { return x >= w * 13 / 16 && y >= h * 13 / 16; };
        EXPECT_EQ(local_contrast(before, flat), 0.0);
        EXPECT_LT(local_contrast(after, flat), 0.05 * local_contrast(after, detail));
    }
}

TEST(MultiScaleEnhancement, BrightDetailsSaturateAtTheTopOfTheDepth) {
    // Near-white dots on a near-white ground, lifted hard: the sums stop at the top of the
    // depth (65535, or 4095 for 12-bit data) and never wrap round to dark values.
    for (int bits : {12, 16}) {
        SCOPED_TRACE(bits);
        const uint32_t top = top_of(bits);
        // The ground lies a fiftieth below the top: 4095 - 81 = 4014 for 12 bits and 65535 - 1310
        // = 64225 for 16.
        Plane p(40, 30, 1, top - top / 50);
        for (int y = 3; y < 30; y += 6)
            for (int x = 3; x < 40; x += 5) p.at(x, y) = top;
        TestBitmap b;
        make_bitmap(b, p, bits);
        const Call call{9000, -1, 300, -1, -1, MSE_EDGE_BOOST};
        const Plane want = expected(b.get(), call);
        ASSERT_EQ(call.run(b.get()), SUCCESS);
        const Plane got = values_of(b.get());
        EXPECT_EQ(got.v, want.v);
        EXPECT_EQ(*std::max_element(got.v.begin(), got.v.end()), top);
        for (int y = 3; y < 30; y += 6)
            for (int x = 3; x < 40; x += 5) EXPECT_EQ(got.at(x, y), top) << x << ", " << y;
        if (bits == 12) {
            // Looks at the stored values directly, to see that no bit above the twelfth is set in
            // the 16-bit words.
            for (uint64_t v : b.values()) ASSERT_LE(v, 4095u);
        }
    }
}

TEST(MultiScaleEnhancement, Tables) {
    const size_t n = 256;
    std::vector<uint16_t> t(n);
    mse::TableRule rule;
    // The rule is still at its defaults, which include contrast 0 and neither boost nor damp.
    mse::fill_table(t.data(), n, rule, 0);
    for (size_t k = 0; k < n; ++k) ASSERT_EQ(t[k], k) << "contrast 0 is the identity";
    rule.contrast = 10000;
    mse::fill_table(t.data(), n, rule, 0);
    for (size_t k = 0; k < n; ++k) ASSERT_EQ(t[k], n - 1) << "contrast 10000: x^0 is 1, also for x = 0";
    rule.contrast = 5000;
    mse::fill_table(t.data(), n, rule, 0);
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[64], 128);  // sqrt(64 / 255) * 255 = 127.75
    EXPECT_EQ(t[255], 255);

    // Boost: level 0 of E = 2 by 1.5^1, level 1 by 1.5^0.5, level 2 not at all.
    std::vector<uint16_t> big(65536);
    // Resetting the rule brings contrast back to 0, so each entry below is its index times the
    // gain of the level.
    rule = {};
    rule.boost = true, rule.edgeLevels = 2, rule.edgeGain = 1.5, rule.levels = 6;
    const uint16_t plain = static_cast<uint16_t>(std::trunc(65535 * (1000.0 / 65535) + 0.5));
    mse::fill_table(big.data(), big.size(), rule, 0);
    EXPECT_EQ(big[1000], 1500);
    // 60000 * 1.5 = 90000 does not fit in the 16-bit entry and has to stop at the last index.
    EXPECT_EQ(big[60000], 65535);
    mse::fill_table(big.data(), big.size(), rule, 1);
    // 1000 * 1.2247 = 1224.7, which rounds to 1225.
    EXPECT_EQ(big[1000], static_cast<uint16_t>(std::trunc(1000 * std::sqrt(1.5) + 0.5)));
    mse::fill_table(big.data(), big.size(), rule, 2);
    EXPECT_EQ(big[1000], plain);
    // Damp over the last F = 2 of L = 6 levels: level 4 by 2^(-1/2), level 5 by 2^-1.
    rule = {};
    // The reset above also drops the boost, so the damping is seen alone. Levels 0 to 3 of the six
    // must stay untouched; level 3, the last of them, is the one checked.
    rule.damp = true, rule.latitudeLevels = 2, rule.latitudeGain = 2.0, rule.levels = 6;
    mse::fill_table(big.data(), big.size(), rule, 3);
    EXPECT_EQ(big[1000], plain);
    mse::fill_table(big.data(), big.size(), rule, 4);
    // 1000 / 1.4142 = 707.1, which rounds to 707.
    EXPECT_EQ(big[1000], static_cast<uint16_t>(std::trunc(1000 / std::sqrt(2.0) + 0.5)));
    mse::fill_table(big.data(), big.size(), rule, 5);
    EXPECT_EQ(big[1000], 500);
}

TEST(MultiScaleEnhancement, LevelsAndTheirChecks) {
    // The larger side alone decides: 512 is 2^9 and needs 9 halvings to reach 1, while 513 needs
    // one more.
    EXPECT_EQ(mse::levels_for(512, 300), 9);
    EXPECT_EQ(mse::levels_for(513, 300), 10);
    EXPECT_EQ(mse::levels_for(300, 513), 10);
    EXPECT_EQ(mse::levels_for(1, 1), 0);
    EXPECT_EQ(mse::levels_for(2, 1), 1);

    // Given levels must lie in 1..L with their flag; -1 takes the default; without the flag
    // they are not read.
    struct Case {
        const char* what;
        int width;
        Call call;
        int want;
    };
    const Case cases[] = {
        {"edge levels L", 512, {5000, 9, -1, -1, -1, MSE_EDGE_BOOST}, SUCCESS},
        {"edge levels L + 1", 512, {5000, 10, -1, -1, -1, MSE_EDGE_BOOST}, ERR_INVALID_PARAMETER},
        {"edge levels L of 513", 513, {5000, 10, -1, -1, -1, MSE_EDGE_BOOST}, SUCCESS},
        {"edge levels 0", 512, {5000, 0, -1, -1, -1, MSE_EDGE_BOOST}, ERR_INVALID_PARAMETER},
        {"edge levels -2", 512, {5000, -2, -1, -1, -1, MSE_EDGE_BOOST}, ERR_INVALID_PARAMETER},
        {"edge levels default", 512, {5000, -1, -1, -1, -1, MSE_EDGE_BOOST}, SUCCESS},
        {"edge levels unread", 512, {5000, 0, -1, 0, -1, 0}, SUCCESS},
        {"latitude levels L + 1", 512, {5000, -1, -1, 10, -1, MSE_LATITUDE_DAMP}, ERR_INVALID_PARAMETER},
        {"latitude levels 0", 512, {5000, -1, -1, 0, -1, MSE_LATITUDE_DAMP}, ERR_INVALID_PARAMETER},
        {"latitude levels L", 512, {5000, -1, -1, 9, -1, MSE_LATITUDE_DAMP}, SUCCESS},
        {"latitude levels unread", 512, {5000, -1, -1, 0, -1, MSE_EDGE_BOOST}, SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The height of 300 is below each width used, so the width sets L.
        TestBitmap b(Shape{c.width, 300, 8});
        b.fill(ramp(999, 0, 1, 8));
        const auto before = b.values();
        EXPECT_EQ(c.call.run(b.get()), c.want);
        // A refused call must not have touched the samples.
        if (c.want != SUCCESS) {
            EXPECT_EQ(b.values(), before);
        }
    }
}

// Each record also carries faults that are checked later, so the code returned shows which check
// comes first: null pointer, structure size, data order, missing data, then the arguments.
TEST(MultiScaleEnhancement, RefusesBadRecordsInOrder) {
    TestBitmap ok(Shape{8, 8, 16});
    const Call call{5000, 0, -1, -1, -1, MSE_EDGE_BOOST};  // -13 once the record passes
    EXPECT_EQ(Q_MultiScaleEnhancementBitmap(nullptr, 0, -1, -1, -1, -1, 0), ERR_POINTER_NULL);
    // These are copies of the record, so changing their fields leaves ok intact for the last
    // check, where the arguments are the only fault.
    BitmapHandle wrong = *ok;
    wrong.StructSize = sizeof(BitmapHandle) - 1;
    wrong.Order = ORDER_GRAY, wrong.BitsPerPixel = 32;
    EXPECT_EQ(call.run(&wrong), ERR_WRONG_STRUCT_SIZE);
    BitmapHandle order = *ok;
    // Unsupported depth and missing data together: the depth has to be reported.
    order.BitsPerPixel = 32, order.Flags &= ~BITMAP_ALLOCATED;
    EXPECT_EQ(call.run(&order), ERR_DATA_ORDER_NOT_SUPPORTED);
    BitmapHandle empty = *ok;
    empty.Flags &= ~BITMAP_ALLOCATED;
    EXPECT_EQ(call.run(&empty), ERR_NO_BITMAP);
    EXPECT_EQ(call.run(ok.get()), ERR_INVALID_PARAMETER);
}

TEST(MultiScaleEnhancement, OnlyTheRegionChanges) {
    for (const Depth& d : kDepths) {
        SCOPED_TRACE(d.name);
        TestBitmap b;
        make_picture(b, d, 48, 40);
        // An L of two rectangles: the bounding rectangle (6, 4) .. (40, 36) is worked on, and
        // only the pixels of the region take the result.
        attach_rects(b.get(), {{6, 4, 40, 14}, {6, 14, 18, 36}});
        const Plane before = values_of(b.get());
        const Call call{6000, -1, -1, -1, -1, MSE_EDGE_BOOST};
        const Plane want = expected(b.get(), call);
        ASSERT_EQ(call.run(b.get()), SUCCESS);
        const Plane got = values_of(b.get());
        EXPECT_EQ(got.v, want.v);
        EXPECT_EQ(region_bounds(b.get()), (RECT{6, 4, 40, 36}));
        int changed = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 48; ++x)
                for (int c = 0; c < got.s; ++c) {
                    if (!IsPointInBitmapRegion(b.get(), y, x)) {
                        ASSERT_EQ(got.at(x, y, c), before.at(x, y, c)) << x << ", " << y;
                    } else {
                        changed += got.at(x, y, c) != before.at(x, y, c);
                    }
                }
        // Without this, a call that did nothing would satisfy the checks on the pixels outside.
        EXPECT_GT(changed, 0);
    }
}

TEST(MultiScaleEnhancement, SignedDataIsWorkedOnUnsignedAndComesBackSigned) {
    Plane p = radiograph(30, 20, 1, 4095);
    TestBitmap b, u;
    // Two bitmaps from one plane: b is converted to signed before the call, while u stays unsigned
    // and gives the result to compare with.
    for (TestBitmap* t : {&b, &u}) make_bitmap(*t, p, 12);
    ASSERT_EQ(Q_ConvertBitmapUnsignedToSigned(b.get(), 0), SUCCESS);
    ASSERT_TRUE(b->Flags & BITMAP_SIGNED);
    const Call call{5000};
    ASSERT_EQ(call.run(b.get()), SUCCESS);
    EXPECT_TRUE(b->Flags & BITMAP_SIGNED);
    // Converted back so that the stored values of both bitmaps can be compared directly.
    ASSERT_EQ(Q_ConvertBitmapSignedToUnsigned(b.get(), 0), SUCCESS);
    ASSERT_EQ(call.run(u.get()), SUCCESS);
    EXPECT_EQ(b.values(), u.values());
}

TEST(MultiScaleEnhancement, PaletteGrayBecomesGraySamplesAndOtherPalettesAreRefused) {
    // An 8-bit bitmap with the gray ramp as its palette is worked on as the gray levels it
    // shows, as its gray conversion is.
    TestBitmap b(Shape{20, 16, 8, ORDER_BGR});
    b.fill(ramp(320, 0, 3, 8));
    ASSERT_NE(b->Order, ORDER_GRAY);
    TestBitmap gray;
    // The copy is converted to gray before its call, whereas b goes in with its palette; both must
    // end with the same samples.
    ASSERT_EQ(DuplicateBitmap(gray.get(), b.get(), sizeof(BitmapHandle)), SUCCESS);
    ASSERT_EQ(ConvertToGrayscale(gray.get(), 8), SUCCESS);
    const Call call{5000};
    ASSERT_EQ(call.run(gray.get()), SUCCESS);
    ASSERT_EQ(call.run(b.get()), SUCCESS);
    EXPECT_EQ(b.values(), gray.values());

    // Palettes of colours, and 4-bit palettes, have no samples to enhance.
    RGBQUAD inverted[256];
    for (int i = 0; i < 256; ++i) {
        // Every entry is a gray, but in falling order, so index 0 shows 255. Being gray is not
        // enough: the palette has to be the rising ramp.
        const auto g = static_cast<uint8_t>(255 - i);
        inverted[i] = RGBQUAD{g, g, g, 0};
    }
    TestBitmap colours(Shape{20, 16, 8, ORDER_BGR}), four(Shape{20, 16, 4, ORDER_BGR});
    ASSERT_EQ(SetBitmapColors(colours.get(), 0, 256, inverted), 256);
    for (TestBitmap* t : {&colours, &four}) {
        t->fill(ramp(320, 0, 3, (*t)->BitsPerPixel));
        const auto before = t->values();
        EXPECT_EQ(call.run(t->get()), ERR_INVALID_PARAMETER);
        EXPECT_EQ(t->values(), before);
    }
}

TEST(MultiScaleEnhancement, ReportsProgressInOrder) {
    TestBitmap b;
    make_picture(b, kDepths[2], 64, 48);
    std::vector<int> seen;
    // Captures nothing and receives the vector through the user pointer.
    auto record = [](int percent, void* user) {
        static_cast<std::vector<int>*>(user)->push_back(percent);
        return SUCCESS;
    };
    SetStatusCallback(record, &seen, nullptr, nullptr);
    const int rc = Call{5000}.run(b.get());
    // The callback is removed before the first ASSERT, because a failing ASSERT leaves the test at
    // once and would leave a callback pointing at the destroyed vector.
    SetStatusCallback(nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(rc, SUCCESS);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 0);
    EXPECT_EQ(seen.back(), 100);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    // Level 0 of L = 6 takes 90 * 4^5 / 1365 = 67.5 of the decomposition: its last report is
    // at 68, the decomposition ends at 90.
    EXPECT_NE(std::find(seen.begin(), seen.end(), 68), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), 90), seen.end());
}

TEST(MultiScaleEnhancement, FailuresAndStopsLeaveTheBitmapAsItWas) {
    // One bitmap with a region, along with its stored values from before the call, which are what
    // a failed or stopped call must leave behind.
    struct State {
        TestBitmap b;
        std::vector<uint64_t> values;
        State(const Depth& d, int kind) {
            make_picture(b, d, 19, 13, kind);
            attach_rects(b.get(), {{2, 1, 17, 12}});
            values = b.values();
        }
    };
    for (const Depth& d : {kDepths[0], kDepths[1], kDepths[2], kDepths[4]})
        for (int kind : {KERNEL_MEMORY_CONVENTIONAL, KERNEL_MEMORY_ROWS_ONLY})
            for (unsigned resampling : {MSE_RESAMPLE_OWN, MSE_RESAMPLE_BICUBIC}) {
                SCOPED_TRACE(testing::Message() << d.name << ", kind " << kind << ", resampling " << resampling);
                // Returns a new State on each call, so a run need not start from what an earlier
                // one left.
                auto setup = [=] { return std::make_unique<State>(d, kind); };
                auto call = [=](State& s) { return Call{5000, -1, -1, -1, -1, resampling | MSE_EDGE_BOOST}.run(s.b.get()); };
                auto kept = [](State& s, int k) {
                    // The region has to survive as well as the samples.
                    EXPECT_EQ(region_bounds(s.b.get()), (RECT{2, 1, 17, 12}));
                    EXPECT_EQ(s.b.values(), s.values) << "k = " << k;
                };
                alloc_failure_sweep(setup, call, kept);
                stop_sweep(setup, call, kept);
            }
}

TEST(MultiScaleEnhancement, FailuresLeaveSignedAndPaletteGrayBitmapsAsTheyWere) {
    // Also keeps the flags and the order, because working on such bitmaps involves a change of
    // sign or of palette to gray, and a failure must not leave that change behind.
    struct State {
        TestBitmap b;
        std::vector<uint64_t> values;
        uint32_t flags;
        int order;
        explicit State(bool palette) : b(Shape{12, 9, palette ? 8 : 16, palette ? ORDER_BGR : ORDER_GRAY}) {
            b.fill(ramp(108, 0, palette ? 7 : 1100, palette ? 8 : 16));
            if (!palette) {
                // An EXPECT, since an ASSERT cannot be used in a constructor.
                EXPECT_EQ(Q_ConvertBitmapUnsignedToSigned(b.get(), 0), SUCCESS);
            }
            // Recorded after the conversion to signed, so the signed state is the one to be kept.
            values = b.values();
            flags = b->Flags;
            order = b->Order;
        }
    };
    for (bool palette : {false, true}) {
        SCOPED_TRACE(palette ? "gray ramp palette" : "signed");
        auto setup = [=] { return std::make_unique<State>(palette); };
        auto call = [](State& s) { return Call{5000}.run(s.b.get()); };
        auto kept = [](State& s, int k) {
            EXPECT_EQ(s.b.values(), s.values) << "k = " << k;
            EXPECT_EQ(s.b->Flags, s.flags) << "k = " << k;
            EXPECT_EQ(s.b->Order, s.order) << "k = " << k;
        };
        alloc_failure_sweep(setup, call, kept);
        stop_sweep(setup, call, kept);
    }
}

}  // namespace
}  // namespace qimg::test
