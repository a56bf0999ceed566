// SPDX-License-Identifier: Apache-2.0
//
// qimg fft and qimg frequency-filter end to end: the centred spectrum of a grating, a
// low-pass that removes the grating, a white mask that changes nothing, colour channels,
// sizes that take the direct transform, and the usage errors.
#include <cmath>

#include "tool/tool_support.hpp"

namespace qimg::tooltest {
namespace {

using qimgtool::Image;

// Shading of period `width` under a grating of `period` columns, both along x.
uint32_t shaded_grating(int x, int width, int period) {
    // The sum runs from 110 - 80 = 30 to 110 + 80 = 190, so no sample leaves the 8-bit range and
    // the cast to unsigned is sound.
    return static_cast<uint32_t>(std::lround(110 + 30 * std::sin(2 * M_PI * x / width) +
                                             50 * std::sin(2 * M_PI * x / period + 0.3)));
}

// Each size is written, transformed and read back, then the spectrum is probed at positions
// computed from the width. The report has to name the transform expected for that size.
TEST(QimgFft, ShowsTheCentredSpectrumOfAGrating) {
    Scratch scratch;
    struct Case {
        // Both widths are multiples of 8, so the grating fits a whole number of times (8 and 5)
        // and its energy stays in two single peaks. A width such as 42 would smear them over their
        // neighbours.
        int w, h;
        const char* transform;
    } const cases[] = {{64, 32, "fast"}, {40, 12, "direct"}};
    for (const Case& c : cases) {
        // Mean 128 and a grating of 8 columns: the constant term and two peaks 8 / w cycles
        // out, at (centre +- w / 8, centre).
        write_or_fail(scratch / "in.tif", make_image(c.w, c.h, 8, ORDER_GRAY, [&](int x, int, int) {
                          // Samples run from 28 to 228, so nothing is cut off and the mean stays
                          // at 128.
                          return static_cast<uint32_t>(std::lround(128 + 100 * std::sin(2 * M_PI * x / 8)));
                      }));
        Outcome run = qimg({"fft", "in.tif", "-o", "out.tif", "--report", "r.json"}, scratch);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const Image out = read_back(scratch / "out.tif");
        ASSERT_EQ(out.width(), c.w);
        ASSERT_EQ(out.bits(), 8);
        // For 64 x 32 this gives the centre (32, 16) and k = 8, so the peaks lie at x = 24 and 40.
        // For 40 x 12 it gives (20, 6) and k = 5, with peaks at 15 and 25.
        const int cx = (c.w + 1) / 2, cy = (c.h + 1) / 2, k = c.w / 8;
        EXPECT_EQ(sample(out, cx, cy), 255u) << c.w;
        // A sine of amplitude 100 puts 50 into each of its two peaks, against 128 in the constant
        // term. On a linear scale that is 50 / 128 * 255, about 99, which leaves some room above
        // the bound of 80.
        EXPECT_GT(sample(out, cx + k, cy), 80u) << c.w;
        EXPECT_GT(sample(out, cx - k, cy), 80u) << c.w;
        // The image does not vary along y, so the rows beside the centre row hold almost nothing.
        // Halfway between the centre and a peak is dark too.
        EXPECT_LT(sample(out, cx, cy + 1), 20u);
        EXPECT_LT(sample(out, cx + k / 2, cy), 20u);
        const auto page = read_json(scratch / "r.json")["files"][0]["pages"][0]["result"];
        EXPECT_EQ(page["transform"], c.transform);
        EXPECT_EQ(page["centre"][0], cx);
    }
    // The logarithm and the phase are pictures of their own.
    Outcome log = qimg({"fft", "in.tif", "-o", "log.tif", "--log"}, scratch);
    ASSERT_EQ(log.exitCode, 0) << log.err;
    Outcome phase = qimg({"fft", "in.tif", "-o", "phase.tif", "--show", "phase"}, scratch);
    ASSERT_EQ(phase.exitCode, 0) << phase.err;
    // The logarithm lifts the weak frequencies above black.
    auto lit = [](const Image& image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) n += sample(image, x, y) > 0;
        return n;
    };
    // Both pictures come from the 40 x 12 input, since in.tif and out.tif still hold the last pass
    // of the loop.
    EXPECT_GT(lit(read_back(scratch / "log.tif")), lit(read_back(scratch / "out.tif")));
}

TEST(QimgFrequencyFilter, ALowPassRemovesTheGratingAndKeepsTheShading) {
    Scratch scratch;
    // At width 45 the grating of period 3 fits exactly 15 times. At 64 it does not close (21.33
    // periods) and leaks a little into other frequencies, part of what the tolerance of 2.5 allows
    // for.
    for (int w : {64, 45}) {  // fast and direct
        const int h = 16;
        write_or_fail(scratch / "in.tif",
                      make_image(w, h, 8, ORDER_GRAY, [&](int x, int, int) { return shaded_grating(x, w, 3); }));
        Outcome run = qimg({"frequency-filter", "in.tif", "--low-pass", "4", "-o", "out.tif", "--report", "r.json"}, scratch);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const Image out = read_back(scratch / "out.tif");
        for (int x = 0; x < w; ++x) {
            // This is shaded_grating() without its second sine: one cycle across the width lies
            // inside the low-pass of 4, while the grating at 15 or about 21 cycles lies outside.
            const double shading = 110 + 30 * std::sin(2 * M_PI * x / w);
            ASSERT_NEAR(double(sample(out, x, 5)), shading, 2.5) << w << " at " << x;
        }
        const auto page = read_json(scratch / "r.json")["files"][0]["pages"][0]["result"];
        // A low-pass keeps the constant term, so the result stays on the gray scale of the input
        // and needs no stretching, unlike the high-pass in the next test.
        EXPECT_EQ(page["output"], "clipped");
        EXPECT_EQ(page["transform"], w == 64 ? "fast" : "direct");
    }
}

TEST(QimgFrequencyFilter, AWhiteMaskChangesNothingAndColourChannelsStayApart) {
    Scratch scratch;
    // The offset of 90 per component makes the channels differ at each pixel: (1, 0) holds 37, 127
    // and 217. Swapped or mixed channels therefore show up in the comparison.
    const auto colour = make_image(16, 8, 24, ORDER_BGR, [](int x, int y, int s) {
        return static_cast<uint32_t>((x * 37 + y * 11 + s * 90) % 256);
    });
    write_or_fail(scratch / "in.tif", colour);
    write_or_fail(scratch / "white.tif", make_image(16, 8, 8, ORDER_GRAY, [](int, int, int) { return 255u; }));
    Outcome run = qimg({"frequency-filter", "in.tif", "--mask", "white.tif", "-o", "out.tif"}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The input is read back as well, so whatever the trip through TIFF does to the component
    // order applies to both sides.
    const Image in = read_back(scratch / "in.tif"), out = read_back(scratch / "out.tif");
    ASSERT_EQ(out.bits(), 24);
    // Equality is exact: the error of transforming forth and back has to vanish when the samples
    // are rounded to 8 bits.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            for (int s = 0; s < 3; ++s) ASSERT_EQ(sample(out, x, y, s), sample(in, x, y, s)) << x << "," << y;

    // A high-pass takes the constant term away: the result is stretched to the full range.
    Outcome high = qimg({"frequency-filter", "in.tif", "--high-pass", "2", "-o", "high.tif", "--report", "r.json"}, scratch);
    ASSERT_EQ(high.exitCode, 0) << high.err;
    EXPECT_EQ(read_json(scratch / "r.json")["files"][0]["pages"][0]["result"]["output"], "stretched");
}

TEST(QimgFrequencyFilter, UsageErrors) {
    Scratch scratch;
    write_or_fail(scratch / "in.tif", make_image(8, 8, 8, ORDER_GRAY, [](int x, int, int) { return x * 20u; }));
    write_or_fail(scratch / "small.tif", make_image(4, 8, 8, ORDER_GRAY, [](int, int, int) { return 255u; }));
    // Each command line breaks one rule: no filter, two filters, a band with its ends reversed, a
    // negative radius, a logarithm of the phase, an unknown channel. The first list spells out its
    // type because the loop deduces the element type from it; bare nested braces give none.
    for (std::vector<std::string> args : {std::vector<std::string>{"frequency-filter", "in.tif", "-o", "o.tif"},
                                          {"frequency-filter", "in.tif", "--low-pass", "2", "--high-pass", "3", "-o", "o.tif"},
                                          {"frequency-filter", "in.tif", "--band", "5,2", "-o", "o.tif"},
                                          {"frequency-filter", "in.tif", "--low-pass", "-1", "-o", "o.tif"},
                                          {"fft", "in.tif", "--show", "phase", "--log", "-o", "o.tif"},
                                          {"fft", "in.tif", "--channel", "alpha", "-o", "o.tif"}}) {
        Outcome run = qimg(args, scratch);
        EXPECT_EQ(run.exitCode, 2) << args[2] << " " << run.err;
    }
    // The options are well formed here and the sizes clash only once both images are known, so the
    // exit code is 1 and not the 2 of a usage error.
    Outcome mismatch = qimg({"frequency-filter", "in.tif", "--mask", "small.tif", "-o", "o.tif"}, scratch);
    EXPECT_EQ(mismatch.exitCode, 1);
    EXPECT_TRUE(contains(mismatch.err, "--mask: the mask is 4 x 8, the image 8 x 8")) << mismatch.err;
    // All the runs above name o.tif, so this one check covers the usage errors as well as the
    // mismatch.
    EXPECT_FALSE(fs::exists(scratch / "o.tif"));
}

}  // namespace
}  // namespace qimg::tooltest
