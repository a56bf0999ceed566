// SPDX-License-Identifier: Apache-2.0
//
// qimg find and qimg subtract end to end: templates found on pages made in the test (gray
// and 1-bit), lists of templates, outlined output; live minus mask, centred and stretched.
#include <array>

#include "tool/tool_support.hpp"

namespace qimg::tooltest {
namespace {

using qimgtool::Image;

// A 12 x 8 mark: a frame with a bar, 0 on 255.
uint32_t mark_level(int x, int y, int variant) {
    // Both variants share the frame and differ in the direction of the diagonal. The diagonals
    // never meet, and six pixels of each lie inside the frame, so the variants differ in 12 of 96
    // pixels.
    const bool ink = x == 0 || y == 0 || x == 11 || y == 7 || (variant == 0 ? x == y + 2 : x == 9 - y);
    return ink ? 0 : 255;
}

// A 64 x 40 page of noise with marks of the given variants at the given places.
Image page_with(const std::vector<std::array<int, 3>>& marks) {
    // Each entry of marks is x, y and variant. The noise is computed from the position, so every
    // run sees the same page, and its levels run from 20 to 219. It therefore never reaches the 0
    // or 255 of a mark, and no exact match can arise by chance.
    return make_image(64, 40, 8, ORDER_GRAY, [&](int x, int y, int) {
        for (const auto& m : marks)
            if (x >= m[0] && x < m[0] + 12 && y >= m[1] && y < m[1] + 8) return mark_level(x - m[0], y - m[1], m[2]);
        // The cast gives this return the same type as mark_level's; a lambda without a declared
        // return type needs its returns to agree.
        return uint32_t((x * 37 + y * 91 + x * y) % 200 + 20);
    });
}

Image mark_image(int variant) {
    return make_image(12, 8, 8, ORDER_GRAY, [=](int x, int y, int) { return mark_level(x, y, variant); });
}

TEST(QimgFind, ListsThePlacesAndWritesNoImage) {
    Scratch scratch;
    write_or_fail(scratch / "page.tif", page_with({{3, 2, 0}, {40, 5, 0}, {20, 30, 0}}));
    write_or_fail(scratch / "mark.tif", mark_image(0));
    Outcome run = qimg({"find", "page.tif", "--template", "mark.tif", "--percent", "100", "--report", "r.json"}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Matches are expected from the top row down, not from left to right: (40, 5) comes before
    // (20, 30).
    EXPECT_TRUE(contains(run.out, "3 matches at (3,2), (40,5), (20,30)")) << run.out;
    const auto result = read_json(scratch / "r.json")["files"][0]["pages"][0]["result"];
    ASSERT_EQ(result["count"], 3);
    EXPECT_EQ(result["matches"][1]["x"], 40);
    EXPECT_EQ(result["matches"][1]["y"], 5);
    EXPECT_EQ(result["matches"][1]["width"], 12);
    EXPECT_EQ(result["matches"][1]["template"], "mark.tif");
    // Comparing the whole directory shows that a run without -o leaves nothing but its two inputs
    // and the report.
    EXPECT_EQ(scratch.entries(scratch.path()), (std::vector<std::string>{"mark.tif", "page.tif", "r.json"}));

    // --max and --step.
    Outcome first = qimg({"find", "page.tif", "--template", "mark.tif", "--max", "1"}, scratch);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_TRUE(contains(first.out, "1 match at (3,2)")) << first.out;
    // A step of 5,3 tries columns that are multiples of 5 and rows that are multiples of 3. Of the
    // three marks only (20, 30) sits on that grid: 3 is not a multiple of 5, and row 5 is not a
    // multiple of 3.
    Outcome stepped = qimg({"find", "page.tif", "--template", "mark.tif", "--percent", "100", "--step", "5,3"}, scratch);
    ASSERT_EQ(stepped.exitCode, 0) << stepped.err;
    EXPECT_TRUE(contains(stepped.out, "1 match at (20,30)")) << stepped.out;
}

TEST(QimgFind, OutlinesTheMatchesWithOutput) {
    Scratch scratch;
    write_or_fail(scratch / "page.tif", page_with({{3, 2, 0}}));
    write_or_fail(scratch / "mark.tif", mark_image(0));
    Outcome run = qimg({"find", "page.tif", "--template", "mark.tif", "-o", "out.tif"}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Image out = read_back(scratch / "out.tif");
    EXPECT_EQ(sample(out, 3, 2), 0u);
    // The far corner of the match: 3 + 12 - 1 is column 14 and 2 + 8 - 1 is row 9.
    EXPECT_EQ(sample(out, 14, 9), 0u);
    EXPECT_EQ(sample(out, 5, 4), 255u) << "inside the outline the page is as it was";
    // Far from the match the noise must be untouched; the formula is the one in page_with and
    // gives 160 here.
    EXPECT_EQ(sample(out, 30, 30), uint32_t((30 * 37 + 30 * 91 + 900) % 200 + 20));
}

TEST(QimgFind, TurnedPagesAreSearchedAndOutlinedAsViewed) {
    // The page stored half a turned (orientation bottom-right): places as viewed, and the
    // outlined output turned upright so that the outline sits on the match.
    Scratch scratch;
    const Image upright = page_with({{3, 2, 0}});
    Image turned;
    ASSERT_EQ(turned.create(64, 40, 8, ORDER_GRAY, nullptr, BOTTOM_RIGHT), SUCCESS);
    std::vector<uint8_t> row;
    for (int y = 0; y < 40; ++y) {
        // The read comes first because row starts out empty and the loop below writes to it by
        // index.
        turned.read_row(y, row);
        // Half a turn mirrors both axes: stored pixel (0, 0) takes the upright page's (63, 39),
        // and the mark's corner at (3, 2) is stored at (60, 37).
        for (int x = 0; x < 64; ++x) row[size_t(x)] = uint8_t(sample(upright, 63 - x, 39 - y));
        turned.write_row(y, row);
    }
    write_or_fail(scratch / "page.tif", turned);
    write_or_fail(scratch / "mark.tif", mark_image(0));
    Outcome run = qimg({"find", "page.tif", "--template", "mark.tif", "--percent", "100", "-o", "out.tif"}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "1 match at (3,2)")) << run.out;
    const Image out = read_back(scratch / "out.tif");
    EXPECT_EQ(out.record().ViewPerspective, TOP_LEFT);
    EXPECT_EQ(sample(out, 3, 2), 0u);
    EXPECT_EQ(sample(out, 5, 4), 255u);
    // A noise pixel away from the mark confirms that the whole picture was turned, not just the
    // place of the outline.
    EXPECT_EQ(sample(out, 30, 30), sample(upright, 30, 30));
}

TEST(QimgFind, ListOfTemplatesNamesTheOneFoundAtEachPlace) {
    Scratch scratch;
    write_or_fail(scratch / "page.tif", page_with({{3, 2, 1}, {40, 5, 0}, {20, 30, 1}}));
    write_or_fail(scratch / "a.tif", mark_image(0));
    write_or_fail(scratch / "b.tif", mark_image(1));
    Outcome run = qimg({"find", "page.tif", "--template", "a.tif", "--template", "b.tif", "--percent", "95",
                        "--report", "r.json"},
                       scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The list follows the places on the page, not the order of the --template options, so b.tif
    // appears before and after a.tif.
    EXPECT_TRUE(contains(run.out, "3 matches at (3,2) b.tif, (40,5) a.tif, (20,30) b.tif")) << run.out;
    const auto matches = read_json(scratch / "r.json")["files"][0]["pages"][0]["result"]["matches"];
    EXPECT_EQ(matches[0]["template"], "b.tif");
    EXPECT_EQ(matches[1]["template"], "a.tif");
}

TEST(QimgFind, OneBitPagesAndBadArguments) {
    Scratch scratch;
    write_or_fail(scratch / "page.tif", make_binary({"..........", ".##....##.", ".#.....#..", "..........",
                                                     "....##....", "....#....."},
                                                    true));
    write_or_fail(scratch / "mark.tif", make_binary({"##", "#."}, false));
    Outcome run = qimg({"find", "page.tif", "--template", "mark.tif", "--percent", "100"}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The template's white lower right pixel counts as well: at (1, 1) the page has two black
    // pixels, then one black and one white below, just as the template does.
    EXPECT_TRUE(contains(run.out, "3 matches at (1,1), (7,1), (4,4)")) << run.out;

    // Templates in one list must share their dimensions; this one is 1 x 1 beside a 2 x 2.
    write_or_fail(scratch / "small.tif", make_binary({"#"}, false));
    Outcome sizes = qimg({"find", "page.tif", "--template", "mark.tif", "--template", "small.tif"}, scratch);
    EXPECT_NE(sizes.exitCode, 0);
    EXPECT_TRUE(contains(sizes.err, "one size")) << sizes.err;
    // A zero step, a word, a missing second number and one number too many: all are refused as
    // usage errors before any search.
    for (const char* step : {"0,1", "x", "2,", "1,2,3"}) {
        Outcome bad = qimg({"find", "page.tif", "--template", "mark.tif", "--step", step}, scratch);
        EXPECT_EQ(bad.exitCode, 2) << step;
        EXPECT_TRUE(contains(bad.err, "--step")) << step << ": " << bad.err;
    }
    Outcome missing = qimg({"find", "page.tif"}, scratch);
    EXPECT_EQ(missing.exitCode, 2);
    // Here the template, 10 x 6, is larger than the 2 x 2 page. The arguments are well formed, so
    // the failure is the library's error with exit code 1, not a usage error.
    Outcome big = qimg({"find", "mark.tif", "--template", "page.tif"}, scratch);
    EXPECT_EQ(big.exitCode, 1);
    EXPECT_TRUE(contains(big.err + big.out, "ERR_INVALID_PARAMETER")) << big.err << big.out;
}

TEST(QimgSubtract, LiveMinusMaskCentredAndStretched) {
    Scratch scratch;
    // 16-bit frames: a ramp in both, a vessel (column 5) darker in the live frame.
    auto frame = [](bool live) {
        // The ramp is the same in both frames and cancels out, leaving a difference of -6000 in
        // column 5 and 0 elsewhere. The darkest vessel pixel is 15000 - 6000 = 9000, so the
        // unsigned subtraction cannot wrap.
        return make_image(12, 6, 16, ORDER_GRAY, [=](int x, int y, int) {
            const uint32_t ground = 10000 + 1000 * uint32_t(x + y);
            return live && x == 5 ? ground - 6000 : ground;
        });
    };
    write_or_fail(scratch / "live.tif", frame(true));
    write_or_fail(scratch / "mask.tif", frame(false));
    Outcome run = qimg({"subtract", "live.tif", "--mask", "mask.tif", "-o", "out.tif"}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Image out = read_back(scratch / "out.tif");
    // The difference is moved up by 65535 and halved so that negative values fit in 16 bits: no
    // difference gives 32767, and -6000 gives 59535 / 2, cut to 29767.
    EXPECT_EQ(sample(out, 0, 0), 32767u);
    EXPECT_EQ(sample(out, 5, 3), (65535u - 6000u) >> 1);

    Outcome stretched = qimg({"subtract", "live.tif", "--mask", "mask.tif", "--stretch", "-o", "s.tif"}, scratch);
    ASSERT_EQ(stretched.exitCode, 0) << stretched.err;
    out = read_back(scratch / "s.tif");
    // Stretching maps the range of differences actually present to the full scale. That range is
    // -6000 to 0, so the vessel becomes 0 and the unchanged ground 65535.
    EXPECT_EQ(sample(out, 0, 0), 65535u) << "no difference is the most positive one";
    EXPECT_EQ(sample(out, 5, 2), 0u);

    // One column narrower than the live frame, which is enough for the sizes to be refused.
    write_or_fail(scratch / "other.tif", make_image(11, 6, 16, ORDER_GRAY, [](int, int, int) { return 0u; }));
    Outcome sizes = qimg({"subtract", "live.tif", "--mask", "other.tif", "-o", "x.tif"}, scratch);
    EXPECT_EQ(sizes.exitCode, 1);
    EXPECT_TRUE(contains(sizes.err + sizes.out, "ERR_SIZE_MISMATCH")) << sizes.err << sizes.out;
    Outcome noMask = qimg({"subtract", "live.tif", "--mask", "none.tif", "-o", "x.tif"}, scratch);
    EXPECT_NE(noMask.exitCode, 0);
    EXPECT_TRUE(contains(noMask.err, "none.tif")) << noMask.err;
}

}  // namespace
}  // namespace qimg::tooltest
