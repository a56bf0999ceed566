// SPDX-License-Identifier: Apache-2.0
//
// qimg grow, qimg background and qimg enhance end to end: files written, run, read back and checked.
#include "tool/tool_support.hpp"

namespace qimg::tooltest {
namespace {

using qimgtool::Image;

TEST(QimgGrow, WritesTheSelectedDiscAsAMaskAndReportsItsArea) {
    Scratch scratch;
    // A 16-bit slice: a disc of 40000 (radius 6 around (10, 9)) in tissue of 20000.
    auto disc = [](int x, int y) { return (x - 10) * (x - 10) + (y - 9) * (y - 9) <= 36; };
    // The texture varies by less than 60 levels within the disc or the tissue, while the two lie
    // about 20000 apart. A tolerance of 500 therefore takes in the whole disc and stops at its
    // edge.
    write_or_fail(scratch / "ct.tif", make_image(24, 20, 16, ORDER_GRAY, [&](int x, int y, int) {
                      return disc(x, y) ? 40000u + (x * 7 + y * 3) % 50 : 20000u + (x * 5 + y) % 60;
                  }));
    // The seed is one pixel off the disc's centre in each direction, so it lies well inside.
    Outcome run = qimg({"grow", "ct.tif", "--seed", "11,8", "--tolerance", "500", "-o", "mask.tif", "--report", "r.json"},
                       scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Image mask = read_back(scratch / "mask.tif");
    ASSERT_EQ(mask.bits(), 1);
    int inside = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 24; ++x) {
            // A bool adds 0 or 1, so this counts the disc's pixels for the comparison with the
            // reported area.
            inside += disc(x, y);
            // Selected pixels are white in the mask, hence the negation.
            EXPECT_EQ(!is_black(mask, x, y), disc(x, y)) << x << ", " << y;
        }
    EXPECT_EQ(read_json(scratch / "r.json")["files"][0]["pages"][0]["result"]["region"]["area"], inside);

    // No seed at all, then a seed with one coordinate. The first list names its type so that the
    // element type of the outer list can be deduced.
    for (std::vector<std::string> bad : {std::vector<std::string>{"grow", "ct.tif", "-o", "m.tif"},
                                         {"grow", "ct.tif", "--seed", "3", "-o", "m.tif"}}) {
        EXPECT_EQ(qimg(bad, scratch).exitCode, 2);
    }
    // Column 30 is outside the 24-pixel-wide slice. The seed is well formed, so this test asks
    // just for a failure, not for the usage code.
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
    // Row 12 holds no strokes, as 12 % 16 is not below 8. Its paper falls from 224 at x = 6 to 147
    // at x = 83, and all of it must come out nearly white.
    for (int x = 6; x < 90; x += 7) EXPECT_GE(sample(out, x, 12), 250u) << x;  // paper row
    // Starting at 13 in steps of 12 lands on the middle column of each stroke.
    for (int x = 13; x < 90; x += 12) EXPECT_LE(sample(out, x, 2), 190u) << x;  // strokes stay dark

    Outcome only = qimg({"background", "page.tif", "--radius", "15", "--shrink", "1", "--background-only", "-o",
                         "bg.tif"},
                        scratch);
    ASSERT_EQ(only.exitCode, 0) << only.err;
    for (const char* bad : {"--radius=6000", "--shrink=5", "--brightness=401"})
        EXPECT_EQ(qimg({"background", "page.tif", bad, "-o", "x.tif"}, scratch).exitCode, 2) << bad;
}

TEST(QimgEnhance, ThinLinesGainContrastAndContrastZeroKeepsTheImage) {
    Scratch scratch;
    // A 16-bit radiograph-like slope with thin bright lines every 8 columns.
    auto line = [](int x) { return x % 8 == 4; };
    write_or_fail(scratch / "film.tif", make_image(64, 48, 16, ORDER_GRAY, [&](int x, int y, int) {
                      return 20000u + 150u * static_cast<uint32_t>(x + y) + (line(x) ? 1500u : 0u);
                  }));
    // Sums, over five lines in row 24, how far the line stands above the mean of its two
    // neighbours. The slope cancels in that mean, so the untouched film gives 5 x 1500 = 7500.
    // Signed 64-bit values keep a negative difference from wrapping.
    auto line_contrast = [&](const Image& image) {
        int64_t sum = 0;
        for (int x = 12; x < 52; x += 8)
            sum += int64_t{sample(image, x, 24)} - (int64_t{sample(image, x - 1, 24)} + sample(image, x + 1, 24)) / 2;
        return sum;
    };
    Outcome run = qimg({"enhance", "film.tif", "--contrast", "5000", "--edge-boost", "200", "-o", "out.tif"}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Image before = read_back(scratch / "film.tif"), after = read_back(scratch / "out.tif");
    ASSERT_EQ(after.bits(), 16);
    // The enhanced film must score more than 15000, twice the 7500 of the input.
    EXPECT_GT(line_contrast(after), 2 * line_contrast(before));

    // With contrast 0 no resampling method may leave a trace: the sampled pixels must equal the
    // input exactly, not just closely.
    for (const char* resampling : {"own", "bilinear", "bicubic", "nearest"}) {
        Outcome same = qimg({"enhance", "film.tif", "--contrast", "0", "--resampling", resampling, "-o", "same.tif"},
                            scratch);
        ASSERT_EQ(same.exitCode, 0) << same.err;
        const Image kept = read_back(scratch / "same.tif");
        for (int y = 0; y < 48; y += 5)
            for (int x = 0; x < 64; x += 3) ASSERT_EQ(sample(kept, x, y), sample(before, x, y)) << resampling;
    }
    for (const char* bad : {"--contrast=10001", "--resampling=cubic", "--edge-levels=0", "--latitude-damp=-5"})
        EXPECT_EQ(qimg({"enhance", "film.tif", bad, "-o", "x.tif"}, scratch).exitCode, 2) << bad;
    // More boosted levels than the picture has (6 for 64 x 48) is the library's refusal.
    Outcome tooMany = qimg({"enhance", "film.tif", "--edge-levels", "7", "-o", "x.tif"}, scratch);
    EXPECT_NE(tooMany.exitCode, 0);
    // The library function's name in the message shows that the value passed the option checks and
    // was refused by the call itself.
    EXPECT_NE(tooMany.err.find("Q_MultiScaleEnhancementBitmap"), std::string::npos) << tooMany.err;
}

}  // namespace
}  // namespace qimg::tooltest
