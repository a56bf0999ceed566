// SPDX-License-Identifier: Apache-2.0
//
// qimg despeckle-n and qimg dot-fill end to end on small 1-bit pages made here.
#include "tool/tool_support.hpp"

namespace qimg::tooltest {
namespace {

using qimgtool::Image;


// A lone speck at (5, 5), two pixels two apart at (5, 9) and (7, 9), a touching pair at
// (10, 5)-(11, 5), a white hole with black on three sides at (15, 6) and one with black on
// two sides at (15, 10).
const std::vector<std::string> kPage = {
    "....................",
    "....................",
    "....................",
    "....................",
    "....................",
    ".....#....##...#....",
    "..............#.#...",
    "....................",
    "....................",
    ".....#.#.......#....",
    "..............#.....",
    "....................",
};


TEST(QimgSpecks, DespeckleNWhitensLonePixelsWithinTheDistance) {
    Scratch scratch;
    // The same picture is stored with either bit value as black, so the outcome must not depend on
    // the palette order.
    for (bool zeroIsWhite : {true, false}) {
        write_or_fail(scratch / "page.png", make_binary(kPage, zeroIsWhite));
        // At distance 1 the pixels (5, 9) and (7, 9) do not reach each other, so they go together
        // with the lone speck and 3 are whitened. At distance 2 each finds the other, and only the
        // speck goes.
        struct Case {
            std::string distance;
            bool pairTwoApartKept;
            int whitened;
        } const cases[] = {{"1", false, 3}, {"2", true, 1}};
        for (const Case& c : cases) {
            Outcome run = qimg({"despeckle-n", "page.png", "--distance", c.distance, "-o", "out.png", "--report", "r.json"},
                               scratch);
            ASSERT_EQ(run.exitCode, 0) << run.err;
            const Image out = read_back(scratch / "out.png");
            EXPECT_FALSE(is_black(out, 5, 5)) << c.distance;
            EXPECT_EQ(is_black(out, 5, 9), c.pairTwoApartKept) << c.distance;
            EXPECT_EQ(is_black(out, 7, 9), c.pairTwoApartKept) << c.distance;
            EXPECT_TRUE(is_black(out, 10, 5) && is_black(out, 11, 5)) << c.distance;
            // (15, 5) touches (14, 6) and (16, 6) only at the corners, so this also pins that
            // diagonal neighbours count.
            EXPECT_TRUE(is_black(out, 15, 5) && is_black(out, 16, 6)) << c.distance;  // touching the holes
            const auto result = read_json(scratch / "r.json")["files"][0]["pages"][0]["result"];
            EXPECT_EQ(result["whitened"], c.whitened) << c.distance;
        }
    }
}

TEST(QimgSpecks, DotFillFillsHolesWithBlackOnThreeSides) {
    Scratch scratch;
    write_or_fail(scratch / "page.tif", make_binary(kPage, true));
    Outcome run = qimg({"dot-fill", "page.tif", "-o", "out.tif", "--report", "r.json"}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "1 pixels filled")) << run.out;
    const Image out = read_back(scratch / "out.tif");
    // This hole has black above, left and right and white below, which is enough to fill it; (15,
    // 10) has black only above and on the left.
    EXPECT_TRUE(is_black(out, 15, 6));
    EXPECT_FALSE(is_black(out, 15, 10));
    // Filling only adds ink: the speck that despeckle-n would whiten stays.
    EXPECT_TRUE(is_black(out, 5, 5));
    EXPECT_EQ(read_json(scratch / "r.json")["files"][0]["pages"][0]["result"]["filled"], 1);
}

TEST(QimgSpecks, BadDistancesAndGrayImagesAreRefused) {
    Scratch scratch;
    write_or_fail(scratch / "page.tif", make_binary(kPage, true));
    write_or_fail(scratch / "gray.tif", make_image(4, 4, 8, ORDER_GRAY, [](int x, int, int) { return x; }));
    // A negative number and a word are both usage errors with exit code 2, and the message has to
    // name the option.
    for (const char* distance : {"-1", "far"}) {
        Outcome run = qimg({"despeckle-n", "page.tif", "--distance", distance, "-o", "out.tif"}, scratch);
        EXPECT_EQ(run.exitCode, 2) << distance;
        EXPECT_TRUE(contains(run.err, "--distance")) << run.err;
    }
    // A well-formed command on an unsuitable page exits with 1, which keeps it apart from the 2 of
    // usage errors.
    Outcome gray = qimg({"dot-fill", "gray.tif", "-o", "out.tif"}, scratch);
    EXPECT_EQ(gray.exitCode, 1);
    // The message has to give the page's own depth along with the library function and its error
    // name.
    EXPECT_TRUE(contains(gray.err, "dot-fill: it does not take pages of this depth; this page is 8-bit gray [Q_DotFill: ERR_INVALID_BITS_PER_PIXEL")) << gray.err;
    // The three refused runs share this output name, so one check covers them all.
    EXPECT_FALSE(fs::exists(scratch / "out.tif"));
}

}  // namespace
}  // namespace qimg::tooltest
