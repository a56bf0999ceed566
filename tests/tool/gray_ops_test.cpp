// SPDX-License-Identifier: Apache-2.0
//
// The gray-image subcommands end to end: median, min and max filters, and window level of
// 16-bit data (rescale, window, auto window) into 8-bit images, read back and checked.
#include <array>
#include <cmath>

#include "tool/tool_support.hpp"

namespace qimg::tooltest {
namespace {

using qimgtool::Image;



// A 9 x 5 field of `ground` with one pixel of `spot` at (4, 2).
Image spot_image(int bits, uint32_t ground, uint32_t spot) {
    // The spot is at the centre of the field, so even a 5 x 5 window around it (columns 2 to 6,
    // rows 0 to 4) stays inside the image.
    return make_image(9, 5, bits, ORDER_GRAY, [=](int x, int y, int) { return x == 4 && y == 2 ? spot : ground; });
}

// Each case filters a fresh spot image and probes four pixels, which together show both the new
// value and how far the spot has spread.
TEST(QimgFilters, MedianMinAndMaxChangeTheWindowAroundASpot) {
    Scratch scratch;
    struct Case {
        std::string command, size;
        int bits;
        uint32_t ground, spot;
        // The pixel (5, 3) touches the spot diagonally, so a cross-shaped window would miss it and
        // a square one finds it. From (6, 2) a 3 x 3 window covers columns 5 to 7 and misses the
        // spot at 4; a 5 x 5 window covers 4 to 8 and reaches it.
        uint32_t atSpot, nextToSpot, twoAway;  // at (4, 2), (5, 3) and (6, 2) afterwards
    } const cases[] = {
        {"median", "3", 8, 10, 200, 10, 10, 10},       // a lone spike is removed
        {"median", "3", 16, 1000, 60000, 1000, 1000, 1000},
        {"min", "3", 8, 100, 0, 0, 0, 100},           // a dark spot grows to 3 x 3
        {"max", "3", 8, 100, 200, 200, 200, 100},     // a light spot grows to 3 x 3
        {"max", "5", 16, 100, 5000, 5000, 5000, 5000},  // ... and to 5 x 5
    };
    for (const Case& c : cases) {
        const std::string what = c.command + " " + c.size + " " + std::to_string(c.bits);
        write_or_fail(scratch / "in.tif", spot_image(c.bits, c.ground, c.spot));
        Outcome run = qimg({c.command, "in.tif", "--size", c.size, "-o", "out.tif", "--report", "r.json"}, scratch);
        ASSERT_EQ(run.exitCode, 0) << what << ": " << run.err;
        const Image out = read_back(scratch / "out.tif");
        ASSERT_EQ(out.bits(), c.bits) << what;
        EXPECT_EQ(sample(out, 4, 2), c.atSpot) << what;
        EXPECT_EQ(sample(out, 5, 3), c.nextToSpot) << what;
        EXPECT_EQ(sample(out, 6, 2), c.twoAway) << what;
        // The corner is out of reach of the spot for both sizes, so it has to keep the ground
        // value. It also shows that the border handling brings in no darker or lighter value from
        // outside the image.
        EXPECT_EQ(sample(out, 0, 0), c.ground) << what;
        // The report holds the size as a number, hence the conversion of the option text.
        EXPECT_EQ(read_json(scratch / "r.json")["files"][0]["pages"][0]["result"]["size"], std::stoi(c.size)) << what;
    }
}

// Two kinds of failure are kept apart: a bad option value ends with exit code 2 and names the
// option, while an image the filter cannot take ends with 1 and names the file and the library's
// error.
TEST(QimgFilters, BadSizesAreUsageErrorsAndUnsupportedImagesFail) {
    Scratch scratch;
    write_or_fail(scratch / "gray.tif", spot_image(8, 1, 2));
    write_or_fail(scratch / "page.tif", make_binary({"#..#", ".##."}, true));
    for (const char* size : {"0", "-3", "three"}) {
        Outcome run = qimg({"median", "gray.tif", "--size", size, "-o", "out.tif"}, scratch);
        EXPECT_EQ(run.exitCode, 2) << size;
        EXPECT_TRUE(contains(run.err, "--size")) << size << ": " << run.err;
    }
    // No --size is given, so the run gets past the options and fails on the depth of the page.
    Outcome binary = qimg({"min", "page.tif", "-o", "out.tif"}, scratch);
    EXPECT_EQ(binary.exitCode, 1);
    EXPECT_TRUE(contains(binary.err, "qimg: page.tif: min: it does not take pages of this depth; this page is 1-bit "
                                        "black-and-white [Q_MinFilterBitmap: ERR_INVALID_BITS_PER_PIXEL"))
        << binary.err;
    // Every run in this test names out.tif, so none of the failures may have left an output
    // behind.
    EXPECT_FALSE(fs::exists(scratch / "out.tif"));
}

// A 16-bit ramp of 64 x 2 samples: x * 64 (0 .. 4032).
Image ramp16() {
    return make_image(64, 2, 16, ORDER_GRAY, [](int x, int, int) { return static_cast<uint32_t>(x * 64); });
}

// The gray a linear window shows for the value v.
uint32_t shown(double v, double center, double width) {
    // Both ends of the window, by the linear window formula known from DICOM. For 1000 / 500 they
    // are 999.5 - 249.5 = 750 and 999.5 + 249.5 = 1249. A whole center with an even width gives
    // whole ends, so the truncation matters only for other pairs.
    const double lo = std::trunc((center - 0.5) - (width - 1) / 2), hi = std::trunc((center - 0.5) + (width - 1) / 2);
    // The low end itself is black, while the high end still goes through the formula. With a width
    // of 1 both ends coincide and one of these two returns is taken, so the division by width - 1
    // = 0 below is not reached.
    if (v <= lo) return 0;
    if (v > hi) return 255;
    // The result is cut, not rounded: for 1000 / 500 the value 1024 gives (24.5 / 499 + 0.5) * 255
    // = 140.02, shown as 140.
    return static_cast<uint32_t>(std::trunc(((v - (center - 0.5)) / (width - 1) + 0.5) * 255));
}

// The whole row is compared with shown(), which computes the gray apart from the tool; fixed
// numbers at the end keep the test from resting on that function alone.
TEST(QimgWindow, BakesAWindowIntoEightBitGray) {
    Scratch scratch;
    write_or_fail(scratch / "ramp.tif", ramp16());
    // The first window spans the ramp. The second, from 750 to 1249, leaves columns 0 to 11 black
    // and 20 to 63 white, with the slope in the 8 columns between, so both clamps are exercised.
    struct Case {
        double center, width;
        bool reverse;
    } const cases[] = {{2048, 4096, false}, {1000, 500, false}, {1000, 500, true}};
    for (const Case& c : cases) {
        // std::to_string() writes six decimals, so the option arrives as "2048.000000,4096.000000"
        // and its parser has to take fractions.
        std::vector<std::string> args = {"window", "ramp.tif", "-o", "out.png", "--report", "r.json", "--window",
                                         std::to_string(c.center) + "," + std::to_string(c.width)};
        if (c.reverse) args.push_back("--reverse");
        Outcome run = qimg(args, scratch);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const Image out = read_back(scratch / "out.png");
        ASSERT_EQ(out.bits(), 8);
        ASSERT_TRUE(out.gray());
        for (int x = 0; x < 64; ++x) {
            const uint32_t gray = shown(x * 64, c.center, c.width);
            // Reversal acts on the finished gray, so the clamped ends swap too: values below the
            // window turn white and those above it black.
            ASSERT_EQ(sample(out, x, 1), c.reverse ? 255 - gray : gray) << c.center << "/" << c.width << " x " << x;
        }
        const auto window = read_json(scratch / "r.json")["files"][0]["pages"][0]["result"]["window"];
        EXPECT_EQ(window["center"], c.center);
        EXPECT_EQ(window["auto"], false);
    }
    // Fixed points of the full window: 0 black, the middle 127, the top nearly white.
    Outcome full = qimg({"window", "ramp.tif", "-o", "full.tif", "--window", "2048,4096"}, scratch);
    ASSERT_EQ(full.exitCode, 0) << full.err;
    const Image out = read_back(scratch / "full.tif");
    EXPECT_EQ(sample(out, 0, 0), 0u);
    // Column 32 holds 2048, which gives (0.5 / 4095 + 0.5) * 255 = 127.53, cut to 127. The last
    // column holds 4032, short of the window's end at 4095, and gives 251.08.
    EXPECT_EQ(sample(out, 32, 0), 127u);
    EXPECT_EQ(sample(out, 63, 0), 251u);
}

TEST(QimgWindow, AutoShowsTheWholeRangeAndRescaleWorksInItsUnits) {
    Scratch scratch;
    write_or_fail(scratch / "ramp.tif", ramp16());
    // Neither --window nor --auto is given, and the report below has to show that the automatic
    // window was used.
    Outcome automatic = qimg({"window", "ramp.tif", "-o", "auto.tif", "--report", "auto.json"}, scratch);
    ASSERT_EQ(automatic.exitCode, 0) << automatic.err;
    const Image a = read_back(scratch / "auto.tif");
    EXPECT_EQ(sample(a, 0, 0), 0u);
    EXPECT_EQ(sample(a, 63, 0), 255u);
    // Grays may repeat from one column to the next but must not fall, since the ramp itself rises.
    for (int x = 1; x < 64; ++x) EXPECT_GE(sample(a, x, 0), sample(a, x - 1, 0)) << x;
    const auto window = read_json(scratch / "auto.json")["files"][0]["pages"][0]["result"]["window"];
    EXPECT_EQ(window["auto"], true);
    EXPECT_EQ(window["center"], 2016.5);  // (0 + 4032 + 1) / 2
    // The width counts both end values: 4032 - 0 + 1. With this center and width the window's ends
    // fall on 0 and 4032, so the darkest sample becomes 0 and the brightest 255.
    EXPECT_EQ(window["width"], 4033);

    // Stored 0 .. 4032 as CT numbers: -1024 .. 3008; a soft-tissue window of 40 / 400.
    Outcome ct = qimg({"window", "ramp.tif", "-o", "ct.tif", "--rescale", "1,-1024", "--window", "40,400",
                       "--report", "ct.json"},
                      scratch);
    ASSERT_EQ(ct.exitCode, 0) << ct.err;
    const Image out = read_back(scratch / "ct.tif");
    // The window applies after the rescale, so the expected gray is taken from x * 64 - 1024 and
    // not from the stored value. This window reaches from -160 to 239 in rescaled units.
    for (int x = 0; x < 64; ++x) ASSERT_EQ(sample(out, x, 0), shown(x * 64 - 1024, 40, 400)) << x;
    // The sum is ((0 - 39.5) / 399 + 0.5) * 255 = 102.26, cut to 102.
    EXPECT_EQ(sample(out, 16, 0), 102u);  // stored 1024 = 0 units (water), a little below the center
    const auto rescale = read_json(scratch / "ct.json")["files"][0]["pages"][0]["result"]["rescale"];
    EXPECT_EQ(rescale["min_value"], -1024);
    EXPECT_EQ(rescale["max_value"], 3008);
    // The intercept takes the low end of the range below zero, so the rescaled values are reported
    // as signed.
    EXPECT_EQ(rescale["signed"], true);
}

TEST(QimgWindow, BadWindowsAreUsageErrorsAndOtherImagesFail) {
    Scratch scratch;
    write_or_fail(scratch / "ramp.tif", ramp16());
    write_or_fail(scratch / "page.tif", make_binary({"#..#", ".##."}, true));
    // Each case needs at least two options, because the failure messages below read options[1].
    struct Case {
        std::vector<std::string> options;
        std::string message;
    } const cases[] = {
        {{"--window", "40"}, "--window"},
        {{"--window", "40,0"}, "--window: the width must be 1 or more"},
        {{"--window", "40,wide"}, "--window"},
        {{"--window", "40,400", "--auto"}, "choose --window or --auto"},
        {{"--rescale", "1"}, "--rescale"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"window", "ramp.tif", "-o", "out.tif"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Outcome run = qimg(args, scratch);
        EXPECT_EQ(run.exitCode, 2) << c.options[1] << ": " << run.err;
        EXPECT_TRUE(contains(run.err, c.message)) << c.options[1] << ": " << run.err;
    }
    Outcome binary = qimg({"window", "page.tif", "-o", "out.tif"}, scratch);
    EXPECT_EQ(binary.exitCode, 1);
    // The text is checked in two pieces, the prefix and the start of the library's bracketed code,
    // so the wording between them is left open.
    EXPECT_TRUE(contains(binary.err, "qimg: page.tif: window: ") && contains(binary.err, " [Q_")) << binary.err;
    EXPECT_FALSE(fs::exists(scratch / "out.tif"));
}

// Red, green and blue of a pixel of a 24-bit image, whatever its component order.
std::array<uint32_t, 3> rgb(const Image& image, int x, int y) {
    const uint32_t a = sample(image, x, y, 0), b = sample(image, x, y, 1), c = sample(image, x, y, 2);
    // PNG and TIFF may be read back with different component orders; putting red first lets the
    // same expected triples serve both files.
    return image.record().Order == ORDER_BGR ? std::array<uint32_t, 3>{c, b, a} : std::array<uint32_t, 3>{a, b, c};
}

TEST(QimgColorize, RangesAndTheColourCubeGiveEachValueItsColour) {
    Scratch scratch;
    // 8-bit values 0, 73, 150, 255 in columns 0 to 3.
    write_or_fail(scratch / "gray.tif", make_image(4, 2, 8, ORDER_GRAY, [](int x, int, int) {
                      // The values are chosen so that each of the three ranges below is hit, with
                      // the first one hit twice.
                      const uint32_t v[] = {0, 73, 150, 255};
                      return v[x];
                  }));
    // Each number is the last value of its range: 0 to 99 is blue, 100 to 199 green and 200 to 255
    // red. The colours are written with and without "#" and in both letter cases, and all these
    // forms have to be accepted.
    Outcome ranges = qimg({"colorize", "gray.tif", "--ranges", "99=0000FF,199=#00ff00,255=FF0000", "-o", "r.png"},
                          scratch);
    ASSERT_EQ(ranges.exitCode, 0) << ranges.err;
    const Image r = read_back(scratch / "r.png");
    ASSERT_EQ(r.bits(), 24);
    using C = std::array<uint32_t, 3>;
    EXPECT_EQ(rgb(r, 0, 0), (C{0, 0, 255}));
    EXPECT_EQ(rgb(r, 1, 1), (C{0, 0, 255}));
    EXPECT_EQ(rgb(r, 2, 0), (C{0, 255, 0}));
    EXPECT_EQ(rgb(r, 3, 0), (C{255, 0, 0}));

    // The cube of 8 levels per component, red slowest: 73 = 1 * 64 + 1 * 8 + 1, 255 = 3, 7, 7.
    Outcome cube = qimg({"colorize", "gray.tif", "-o", "c.tif", "--report", "c.json"}, scratch);
    ASSERT_EQ(cube.exitCode, 0) << cube.err;
    const Image c = read_back(scratch / "c.tif");
    EXPECT_EQ(rgb(c, 0, 0), (C{0, 0, 0}));
    EXPECT_EQ(rgb(c, 1, 0), (C{36, 36, 36}));
    // A level of 0 to 7 maps to level * 255 / 7, so 1 becomes 36, 3 becomes 109 and 7 becomes 255.
    // Red gets no higher than level 3 for 8-bit input, as 255 / 64 is 3.
    EXPECT_EQ(rgb(c, 3, 0), (C{109, 255, 255}));
    EXPECT_EQ(read_json(scratch / "c.json")["files"][0]["pages"][0]["result"]["table"], "colour cube");

    // In turn: no colour, a colour of four digits, a bound that is no number, and bounds that fall
    // instead of rising.
    for (const char* bad : {"99", "99=00FF", "x=00FF00", "200=FF0000,100=00FF00"}) {
        Outcome run = qimg({"colorize", "gray.tif", "--ranges", bad, "-o", "bad.png"}, scratch);
        EXPECT_EQ(run.exitCode, 2) << bad;
        EXPECT_TRUE(contains(run.err, "--ranges")) << bad << ": " << run.err;
    }
    write_or_fail(scratch / "page.tif", make_binary({"#..#", ".##."}, true));
    Outcome binary = qimg({"colorize", "page.tif", "-o", "bad.png"}, scratch);
    EXPECT_EQ(binary.exitCode, 1);
    EXPECT_TRUE(contains(binary.err, "colorize: it does not take pages of this depth; this page is 1-bit black-and-white [Q_ColorizeGrayBitmap: ")) << binary.err;
    // The usage errors and the failed page all name bad.png, so this covers each of them.
    EXPECT_FALSE(fs::exists(scratch / "bad.png"));
}

}  // namespace
}  // namespace qimg::tooltest
