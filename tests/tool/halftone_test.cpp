// SPDX-License-Identifier: Apache-2.0
//
// qimg halftone and qimg wave end to end: written, read back and checked.
#include "tool/tool_support.hpp"

namespace qimg::tooltest {
namespace {

using qimgtool::Image;

// An 8-bit gray ramp across 256 columns.
Image ramp(int height = 32) {
    return make_image(256, height, 8, ORDER_GRAY, [](int x, int, int) { return static_cast<uint32_t>(x); });
}

// Black fraction of the columns [x0, x1).
double black_fraction(const Image& image, int x0, int x1) {
    int black = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = x0; x < x1; ++x) black += is_black(image, x, y);
    return static_cast<double>(black) / ((x1 - x0) * image.height());
}

TEST(QimgHalftone, EveryTypeGivesOneBitThatFollowsTheGray) {
    Scratch scratch;
    write_or_fail(scratch / "ramp.tif", ramp());
    for (const char* type : {"screen", "screen-fine", "square", "round", "ellipse", "random", "line"}) {
        Outcome run = qimg({"halftone", "ramp.tif", "--type", type, "--cell", "8", "-o", "out.tif", "--report", "r.json"},
                           scratch);
        ASSERT_EQ(run.exitCode, 0) << type << ": " << run.err;
        const Image out = read_back(scratch / "out.tif");
        ASSERT_EQ(out.bits(), 1) << type;
        // Dark on the left, light on the right.
        EXPECT_GT(black_fraction(out, 0, 32), 0.4) << type;  // the ellipse covers half its cell
        EXPECT_LT(black_fraction(out, 224, 256), 0.15) << type;
        EXPECT_GT(black_fraction(out, 96, 128), black_fraction(out, 160, 192)) << type;
        EXPECT_EQ(read_json(scratch / "r.json")["files"][0]["pages"][0]["result"]["type"], type);
    }
}

TEST(QimgHalftone, CallersPatternsFromADirectory) {
    Scratch scratch;
    fs::create_directory(scratch / "cells");
    // Cells of 2 x 2: five patterns, 0.tif (darkest) to 4.tif; pattern i has a dot in each
    // of its first 4 - i pixels.
    for (int i = 0; i < 5; ++i)
        write_or_fail(scratch / "cells" / (std::to_string(i) + ".tif"),
                      make_image(2, 2, 8, ORDER_GRAY, [i](int x, int y, int) { return y * 2 + x < 4 - i ? 0u : 255u; }));
    // Cells of means 0, 128 and 255 are levels 4, 2 and 0: the images 0, 2 and 4.
    write_or_fail(scratch / "in.tif", make_image(6, 2, 8, ORDER_GRAY, [](int x, int, int) {
                      return x < 2 ? 0u : x < 4 ? 128u : 255u;
                  }));
    Outcome run = qimg({"halftone", "in.tif", "--type", "patterns", "--cell", "2", "--patterns", "cells", "-o", "out.tif"},
                       scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Image out = read_back(scratch / "out.tif");
    const char* expected[] = {"####..", "##...."};  // row 0, row 1
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(is_black(out, x, y), expected[y][x] == '#') << x << "," << y;

    // Too few patterns for the cell: the library's code, and no output.
    fs::remove(scratch / "out.tif");
    Outcome few = qimg({"halftone", "in.tif", "--type", "patterns", "--cell", "3", "--patterns", "cells", "-o", "out.tif"},
                       scratch);
    EXPECT_EQ(few.exitCode, 1);
    EXPECT_TRUE(contains(few.err, "ERR_PATTERN_COUNT")) << few.err;
    EXPECT_TRUE(contains(few.err, "5 images")) << few.err;
    EXPECT_FALSE(fs::exists(scratch / "out.tif"));
}

TEST(QimgHalftone, UsageErrors) {
    Scratch scratch;
    write_or_fail(scratch / "ramp.tif", ramp(4));
    const std::vector<std::vector<std::string>> bad = {
        {"halftone", "ramp.tif", "--type", "dots", "-o", "o.tif"},
        {"halftone", "ramp.tif", "--cell", "0", "-o", "o.tif"},
        {"halftone", "ramp.tif", "--cell", "182", "-o", "o.tif"},
        {"halftone", "ramp.tif", "--type", "patterns", "-o", "o.tif"},
        {"halftone", "ramp.tif", "--patterns", ".", "-o", "o.tif"},
        {"wave", "ramp.tif", "--kind", "spiral", "-o", "o.tif"},
        {"wave", "ramp.tif", "--colors", "#FF0000", "-o", "o.tif"},
        {"wave", "ramp.tif", "--colors", "red,#00FF00", "-o", "o.tif"},
    };
    for (const auto& args : bad) {
        Outcome run = qimg(args, scratch);
        EXPECT_EQ(run.exitCode, 2) << args[2] << " " << args[3] << ": " << run.err;
    }
    EXPECT_FALSE(fs::exists(scratch / "o.tif"));
}

TEST(QimgWave, TwoColoursOnGrayAndColour) {
    Scratch scratch;
    // Left half black, right half white.
    write_or_fail(scratch / "rgb.tif", make_image(40, 20, 24, ORDER_RGB, [](int x, int, int) { return x < 20 ? 0u : 255u; }));
    write_or_fail(scratch / "gray.tif", make_image(40, 20, 16, ORDER_GRAY, [](int x, int, int) { return x < 20 ? 0u : 65535u; }));
    Outcome run = qimg({"wave", "rgb.tif", "--kind", "lines", "--amplitude", "0", "--colors", "#FF0000,#0000FF",
                        "-o", "out.tif"}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Image out = read_back(scratch / "out.tif");
    ASSERT_EQ(out.bits(), 24);
    // Dark pixels take the first colour; light ones the flat pattern's, the second.
    EXPECT_EQ(sample(out, 3, 5, 0), 255u);
    EXPECT_EQ(sample(out, 3, 5, 2), 0u);
    EXPECT_EQ(sample(out, 30, 5, 0), 0u);
    EXPECT_EQ(sample(out, 30, 5, 2), 255u);

    run = qimg({"wave", "gray.tif", "--kind", "grid", "--colors", "black,white", "-o", "out.tif"}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    out = read_back(scratch / "out.tif");
    ASSERT_EQ(out.bits(), 16);
    EXPECT_EQ(sample(out, 3, 5), 0u);
    // The light half shows the grid: more than one level along a row.
    uint32_t lo = 65535, hi = 0;
    for (int x = 20; x < 40; ++x) lo = std::min(lo, sample(out, x, 7)), hi = std::max(hi, sample(out, x, 7));
    EXPECT_LT(lo + 1000, hi);
}

}  // namespace
}  // namespace qimg::tooltest
