// SPDX-License-Identifier: Apache-2.0
//
// qimg marks and qimg align end to end on 1-bit pages printed black on white: marks in the
// four corners, a box in the middle, the scan shifted by a known amount.
#include "tool/tool_support.hpp"

namespace qimg::tooltest {
namespace {

// A 600 x 600 page: T marks (60 px, strokes 6) near the corners, a box frame in the middle,
// everything moved by (dx, dy).
std::vector<std::string> form(int dx, int dy) {
    std::vector<std::string> art(600, std::string(600, '.'));
    auto rect = [&](int x0, int y0, int x1, int y1) {
        for (int y = y0 + dy; y < y1 + dy; ++y)
            for (int x = x0 + dx; x < x1 + dx; ++x)
                if (x >= 0 && y >= 0 && x < 600 && y < 600) art[size_t(y)][size_t(x)] = '#';
    };
    for (auto [mx, my] : {std::pair{40, 40}, std::pair{490, 40}, std::pair{40, 490}, std::pair{490, 490}}) {
        rect(mx, my, mx + 6, my + 60);
        rect(mx, my + 27, mx + 60, my + 33);
    }
    rect(200, 250, 400, 254);
    rect(200, 346, 400, 350);
    rect(200, 250, 204, 350);
    rect(396, 250, 400, 350);
    return art;
}

TEST(QimgMarks, ReportsTheMarkCentresPerArea) {
    Scratch scratch;
    write_or_fail(scratch / "form.tif", make_binary(form(0, 0), true));
    Outcome run = qimg({"marks", "form.tif", "--mark-size", "60x60", "--areas", "0,0,150,150;450,0,150,150;200,200,50,50",
                        "--report", "r.json"},
                       scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto areas = read_json(scratch / "r.json")["files"][0]["pages"][0]["result"]["areas"];
    ASSERT_EQ(areas.size(), 3u);
    ASSERT_EQ(areas[0]["marks"].size(), 1u);
    // The T's centre of mass: bar 6 x 60 at x 40..45, stem 54 x 6 from x 46 at y 67..72.
    const double cx = (6 * 60 * 42.5 + 54 * 6 * 72.5) / (6 * 60 + 54 * 6);
    EXPECT_NEAR(areas[0]["marks"][0][0].get<double>(), cx, 0.01);
    EXPECT_NEAR(areas[0]["marks"][0][1].get<double>(), 69.5, 0.01);
    EXPECT_EQ(areas[1]["marks"].size(), 1u);
    EXPECT_EQ(areas[2]["marks"].size(), 0u);
    EXPECT_TRUE(contains(run.out, "2 registration marks found")) << run.out;
}

TEST(QimgAlign, ShiftedScanLinesUpWithTheTemplate) {
    Scratch scratch;
    write_or_fail(scratch / "template.tif", make_binary(form(0, 0), true));
    write_or_fail(scratch / "scan.tif", make_binary(form(9, -5), false));
    Outcome run = qimg({"align", "scan.tif", "--template", "template.tif", "-o", "out.tif", "--report", "r.json"}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto result = read_json(scratch / "r.json")["files"][0]["pages"][0]["result"];
    EXPECT_NEAR(result["parameters"]["x_translation"].get<double>(), 9.0, 0.02);
    EXPECT_NEAR(result["parameters"]["y_translation"].get<double>(), -5.0, 0.02);
    EXPECT_EQ(result["parameters"]["angle"], 0.0);
    EXPECT_EQ(result["parameters"]["x_scale"], 100);
    EXPECT_EQ(result["marks"].size(), 4u);
    const auto out = read_back(scratch / "out.tif");
    const auto tpl = read_back(scratch / "template.tif");
    // The shift of -5 rows reads -4.99 (0.005 is added before truncation toward zero), so
    // the content moves back 4 rows: the result is the template one row up, exactly.
    int differ = 0;
    for (int y = 0; y + 1 < 600; ++y)
        for (int x = 0; x < 600; ++x) differ += is_black(out, x, y) != is_black(tpl, x, y + 1);
    EXPECT_EQ(differ, 0);
    EXPECT_FALSE(is_black(out, 599, 0));
    EXPECT_TRUE(is_black(out, 200, 300));
    EXPECT_TRUE(is_black(out, 41, 40));
}

TEST(QimgAlign, RefusesBadOptionsAndTooFewMarks) {
    Scratch scratch;
    write_or_fail(scratch / "template.tif", make_binary(form(0, 0), true));
    write_or_fail(scratch / "blank.tif", make_binary(std::vector<std::string>(600, std::string(600, '.')), true));
    Outcome badAreas = qimg({"align", "blank.tif", "--template", "template.tif", "-o", "o.tif", "--areas", "1,2,3"}, scratch);
    EXPECT_NE(badAreas.exitCode, 0);
    EXPECT_TRUE(contains(badAreas.err, "--areas")) << badAreas.err;
    Outcome badSize = qimg({"marks", "blank.tif", "--mark-size", "60"}, scratch);
    EXPECT_NE(badSize.exitCode, 0);
    EXPECT_TRUE(contains(badSize.err, "--mark-size")) << badSize.err;
    Outcome none = qimg({"align", "blank.tif", "--template", "template.tif", "-o", "o.tif"}, scratch);
    EXPECT_NE(none.exitCode, 0);
    EXPECT_TRUE(contains(none.out + none.err, "three are needed")) << none.out << none.err;
}

}  // namespace
}  // namespace qimg::tooltest
