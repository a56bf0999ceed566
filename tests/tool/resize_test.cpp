// SPDX-License-Identifier: Apache-2.0
//
// qimg resize end to end: the ways of giving the size, the aspect ratio, the resolution tags,
// the method names, and the refusals.
#include <qimg/resample.h>

#include "tool/tool_support.hpp"

namespace qimg::tooltest {
namespace {

using qimgtool::Image;

// Each step right adds 7 and each step down adds 3, so swapped axes would show in the samples.
// Values wrap at 256: the last pixel of the 40 x 30 image is 360 & 0xFF = 104. Both resolution
// tags get the same dpi.
Image gray_ramp(int w, int h, int dpi) {
    Image image = make_image(w, h, 8, ORDER_GRAY, [](int x, int y, int) { return static_cast<uint32_t>((x * 7 + y * 3) & 0xFF); });
    image.bitmap()->XResolution = image.bitmap()->YResolution = dpi;
    return image;
}

TEST(QimgResize, SizeScaleSidesAndDpi) {
    Scratch scratch;
    write_or_fail(scratch / "in.png", gray_ramp(40, 30, 300));
    // The input is 40 x 30 at 300 dpi, and each tag follows the factor of its own side: 20x45
    // gives 300 * 20 / 40 = 150 across and 300 * 45 / 30 = 450 down. One side alone keeps the
    // aspect ratio, so height 3 gives width 4. For 100 dpi the width 13.33 becomes 13, while the
    // tag is the 100 asked for.
    struct Case {
        std::vector<std::string> args;
        int w, h, xdpi, ydpi;
    } const cases[] = {
        {{"--size", "20x45"}, 20, 45, 150, 450},
        {{"--scale", "0.5"}, 20, 15, 150, 150},
        {{"--width", "80"}, 80, 60, 600, 600},
        {{"--height", "3"}, 4, 3, 30, 30},
        {{"--width", "10", "--height", "10"}, 10, 10, 75, 100},
        {{"--to-dpi", "100"}, 13, 10, 100, 100},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"resize", "in.png", "-o", "out.png", "--report", "r.json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome run = qimg(args, scratch);
        ASSERT_EQ(run.exitCode, 0) << c.args[0] << ": " << run.err;
        const Image out = read_back(scratch / "out.png");
        EXPECT_EQ(out.width(), c.w) << c.args[0];
        EXPECT_EQ(out.height(), c.h) << c.args[0];
        // PNG keeps dots per metre, so allow the rounding of the round trip.
        EXPECT_NEAR(out.record().XResolution, c.xdpi, 1) << c.args[0];
        EXPECT_NEAR(out.record().YResolution, c.ydpi, 1) << c.args[0];
        const auto result = read_json(scratch / "r.json")["files"][0]["pages"][0]["result"];
        // No case names a method, so this pins the default.
        EXPECT_EQ(result["method"], "mitchell");
        EXPECT_EQ(result["width"], c.w);
    }
}

TEST(QimgResize, MethodsByNameGiveTheLibraryResult) {
    Scratch scratch;
    write_or_fail(scratch / "in.png", gray_ramp(9, 7, 300));
    // "Catmull-Rom" has capitals and a hyphen, so the lookup has to accept more than plain
    // lower-case words.
    const std::pair<std::string, int> methods[] = {{"bresenham", RESIZE_BRESENHAM}, {"bilinear", RESIZE_BILINEAR},
                                                   {"lanczos3", RESIZE_LANCZOS3}, {"Catmull-Rom", RESIZE_CATMULLROM},
                                                   {"nearest", RESIZE_KERNEL_NEAREST}};
    for (const auto& [name, flags] : methods) {
        Outcome run = qimg({"resize", "in.png", "-o", "out.png", "--size", "20x5", "--method", name}, scratch);
        ASSERT_EQ(run.exitCode, 0) << name << ": " << run.err;
        const Image out = read_back(scratch / "out.png");
        // The library call resizes in place, so the expected image is made anew for each method.
        // The target of 20 x 5 enlarges 9 columns and shrinks 7 rows, which takes each method both
        // ways.
        Image want = gray_ramp(9, 7, 300);
        ASSERT_EQ(Q_SizeBitmapInterpolate(want.bitmap(), 20, 5, flags), SUCCESS);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 20; ++x) ASSERT_EQ(sample(out, x, y), sample(want, x, y)) << name << " at " << x << "," << y;
    }
}

TEST(QimgResize, OnePageStaysOneBit) {
    Scratch scratch;
    write_or_fail(scratch / "page.tif", make_binary({"........", "..####..", "..####..", "........"}, true));
    Outcome run = qimg({"resize", "page.tif", "-o", "out.tif", "--scale", "2"}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Image out = read_back(scratch / "out.tif");
    EXPECT_EQ(out.bits(), 1);
    EXPECT_EQ(out.width(), 16);
    // Doubling puts the ink at columns 4 to 11 and rows 2 to 5, so (7, 3) lies well inside it and
    // (1, 0) in the blank corner.
    EXPECT_TRUE(is_black(out, 7, 3));
    EXPECT_FALSE(is_black(out, 1, 0));
}

TEST(QimgResize, RefusesMissingOrMixedSizesAndUnknownMethods) {
    Scratch scratch;
    write_or_fail(scratch / "in.png", gray_ramp(8, 8, 300));
    // In order: no size at all, a scale mixed with a side, a size of one number, a zero side, and
    // an unknown method.
    const std::vector<std::string> bad[] = {
        {"resize", "in.png", "-o", "out.png"},
        {"resize", "in.png", "-o", "out.png", "--scale", "2", "--width", "3"},
        {"resize", "in.png", "-o", "out.png", "--size", "12"},
        {"resize", "in.png", "-o", "out.png", "--size", "0x4"},
        {"resize", "in.png", "-o", "out.png", "--scale", "2", "--method", "sinc"},
    };
    for (const auto& args : bad) {
        Outcome run = qimg(args, scratch);
        EXPECT_NE(run.exitCode, 0) << args.back();
        EXPECT_FALSE(run.err.empty());
        // The cases share one scratch directory, so a file left by one refusal would fail the
        // cases after it too.
        EXPECT_FALSE(fs::exists(scratch / "out.png"));
    }
}

}  // namespace
}  // namespace qimg::tooltest
