// SPDX-License-Identifier: Apache-2.0
//
// qimg grow and qimg background end to end: files written, run, read back and checked.
#include "tool/tool_support.hpp"

namespace qimg::tooltest {
namespace {

using qimgtool::Image;

TEST(QimgGrow, WritesTheSelectedDiscAsAMaskAndReportsItsArea) {
    Scratch scratch;
    // A 16-bit slice: a disc of 40000 (radius 6 around (10, 9)) in tissue of 20000.
    auto disc = [](int x, int y) { return (x - 10) * (x - 10) + (y - 9) * (y - 9) <= 36; };
    write_or_fail(scratch / "ct.tif", make_image(24, 20, 16, ORDER_GRAY, [&](int x, int y, int) {
                      return disc(x, y) ? 40000u + (x * 7 + y * 3) % 50 : 20000u + (x * 5 + y) % 60;
                  }));
    Outcome run = qimg({"grow", "ct.tif", "--seed", "11,8", "--tolerance", "500", "-o", "mask.tif", "--report", "r.json"},
                       scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Image mask = read_back(scratch / "mask.tif");
    ASSERT_EQ(mask.bits(), 1);
    int inside = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 24; ++x) {
            inside += disc(x, y);
            EXPECT_EQ(!is_black(mask, x, y), disc(x, y)) << x << ", " << y;
        }
    EXPECT_EQ(read_json(scratch / "r.json")["files"][0]["pages"][0]["result"]["region"]["area"], inside);

    for (std::vector<std::string> bad : {std::vector<std::string>{"grow", "ct.tif", "-o", "m.tif"},
                                         {"grow", "ct.tif", "--seed", "3", "-o", "m.tif"}}) {
        EXPECT_EQ(qimg(bad, scratch).exitCode, 2);
    }
    Outcome outside = qimg({"grow", "ct.tif", "--seed", "30,3", "-o", "m.tif"}, scratch);
    EXPECT_NE(outside.exitCode, 0);
}

TEST(QimgBackground, FlattensAGradientPage) {
    Scratch scratch;
    // A light page darkening to the right, with dark strokes.
    auto stroke = [](int x, int y) { return x % 12 < 3 && y % 16 < 8; };
    write_or_fail(scratch / "page.tif", make_image(96, 64, 8, ORDER_GRAY, [&](int x, int y, int) {
                      const uint32_t paper = 230 - x;
                      return stroke(x, y) ? paper - 80 : paper;
                  }));
    Outcome run = qimg({"background", "page.tif", "--radius", "15", "--light", "-o", "flat.tif"}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Image out = read_back(scratch / "flat.tif");
    for (int x = 6; x < 90; x += 7) EXPECT_GE(sample(out, x, 12), 250u) << x;  // paper row
    for (int x = 13; x < 90; x += 12) EXPECT_LE(sample(out, x, 2), 190u) << x;  // strokes stay dark

    Outcome only = qimg({"background", "page.tif", "--radius", "15", "--shrink", "1", "--background-only", "-o",
                         "bg.tif"},
                        scratch);
    ASSERT_EQ(only.exitCode, 0) << only.err;
    for (const char* bad : {"--radius=6000", "--shrink=5", "--brightness=401"})
        EXPECT_EQ(qimg({"background", "page.tif", bad, "-o", "x.tif"}, scratch).exitCode, 2) << bad;
}

}  // namespace
}  // namespace qimg::tooltest
