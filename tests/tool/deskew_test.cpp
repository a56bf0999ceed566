// SPDX-License-Identifier: Apache-2.0
//
// qimg deskew on the sample page (skewed by its generator by a known angle): the angle
// reported, the page written level with each rotation, measuring without writing, and the
// options that do not fit together.
#include <cmath>

#include "tool/tool_support.hpp"

namespace qimg::tooltest {
namespace {

using qimgtool::Image;

double truth() { return -read_json(sample_facts())["skew_degrees"].get<double>(); }

nlohmann::json page_result(const fs::path& report) {
    return read_json(report)["files"][0]["pages"][0]["result"];
}

// The skew left on `file`, measured finely.
double skew_left(const Scratch& scratch, const std::string& file) {
    Outcome run = qimg({"deskew", file, "--detect-only", "--range", "3", "--resolution", "0.1", "--report",
                        "left.json"},
                       scratch);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return page_result(scratch / "left.json")["angle"].get<double>();
}

TEST(QimgDeskew, MeasuresWithoutWritingWhenAskedOnlyToDetect) {
    Scratch scratch;
    Outcome coarse = qimg({"deskew", sample_page(), "--detect-only", "--report", "coarse.json"}, scratch);
    ASSERT_EQ(coarse.exitCode, 0) << coarse.err;
    EXPECT_TRUE(contains(coarse.out, "skew -0.")) << coarse.out;
    const auto c = page_result(scratch / "coarse.json");
    EXPECT_NEAR(c["angle"].get<double>(), truth(), 0.03);  // the profile's fine step and a half
    EXPECT_EQ(c["method"], "profile");
    EXPECT_FALSE(c.contains("measurements")) << "a sure profile needs no other measurement";
    // The row correlation asked for, to one step of the standard search.
    Outcome rows = qimg({"deskew", sample_page(), "--detect-only", "--method", "rows", "--report", "rows.json"},
                        scratch);
    ASSERT_EQ(rows.exitCode, 0) << rows.err;
    const auto r = page_result(scratch / "rows.json");
    EXPECT_NEAR(r["angle"].get<double>(), truth(), 0.23);
    EXPECT_EQ(r["method"], "rows");
    EXPECT_FALSE(r.contains("profile"));
    EXPECT_FALSE(c["rotated"].get<bool>());
    EXPECT_NEAR(skew_left(scratch, sample_page()), truth(), 0.1);  // the fine search's step

    // Measuring writes nothing, so an output is refused rather than left unwritten.
    Outcome written = qimg({"deskew", sample_page(), "--detect-only", "-o", "out.tif"}, scratch);
    EXPECT_EQ(written.exitCode, 2);
    EXPECT_TRUE(contains(written.err, "nothing to write")) << written.err;
    EXPECT_FALSE(fs::exists(scratch / "out.tif"));
}

TEST(QimgDeskew, EachRotationWritesTheSamePageLevel) {
    Scratch scratch;
    const Image before = read_back(sample_page());
    for (const std::string rotation : {"nearest", "fast", "bilinear"}) {
        const std::string out = rotation + ".tif";
        Outcome run = qimg({"deskew", sample_page(), "--rotation", rotation, "-o", out, "--report", "r.json"}, scratch);
        ASSERT_EQ(run.exitCode, 0) << rotation << ": " << run.err;
        EXPECT_TRUE(contains(run.out, "rotated by")) << run.out;
        const auto r = page_result(scratch / "r.json");
        EXPECT_TRUE(r["rotated"].get<bool>()) << rotation;
        EXPECT_EQ(r["rotation"], rotation);
        const Image after = read_back(scratch / out);
        EXPECT_EQ(after.width(), before.width()) << rotation;
        EXPECT_EQ(after.height(), before.height()) << rotation;
        EXPECT_EQ(after.record().BitsPerPixel, 1) << rotation;
        // What is left is what the coarse measurement missed.
        EXPECT_NEAR(skew_left(scratch, out), truth() - r["angle"].get<double>(), 0.12) << rotation;
    }
}

TEST(QimgDeskew, FineSearchAndSkipNegligible) {
    Scratch scratch;
    Outcome fine = qimg({"deskew", sample_page(), "--range", "5", "--resolution", "0.1", "-o", "fine.tif",
                         "--report", "fine.json"},
                        scratch);
    ASSERT_EQ(fine.exitCode, 0) << fine.err;
    const auto f = page_result(scratch / "fine.json");
    EXPECT_NEAR(f["angle"].get<double>(), truth(), 0.1);
    EXPECT_EQ(f["range"], 5.0);
    EXPECT_NEAR(std::fabs(skew_left(scratch, "fine.tif")), 0.0, 0.1);

    // What the fine correction leaves (under 0.1 degree) moves the far edge by under 0.2% of
    // the page's height: negligible, so the page is written as it was read.
    Outcome skip = qimg({"deskew", "fine.tif", "--skip-negligible", "--range", "3", "--resolution", "0.1", "-o",
                         "same.tif", "--report", "skip.json"},
                        scratch);
    ASSERT_EQ(skip.exitCode, 0) << skip.err;
    const auto s = page_result(scratch / "skip.json");
    EXPECT_FALSE(s["rotated"].get<bool>()) << s.dump();
    const Image a = read_back(scratch / "fine.tif"), b = read_back(scratch / "same.tif");
    for (int y = 0; y < a.height(); y += 97)
        for (int x = 0; x < a.width(); x += 13) ASSERT_EQ(is_black(a, x, y), is_black(b, x, y)) << x << "," << y;
}

TEST(QimgDeskew, RefusesOptionsThatDoNotFitTogether) {
    Scratch scratch;
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } const cases[] = {
        {{"--fill", "pink"}, "--fill takes white, black, background or #RRGGBB"},
        {{"--method", "lines", "--range", "5"}, "--method lines measures with the standard search"},
        {{"--prefilter", "--resolution", "0.2"}, "--prefilter cleans the copy of the standard search"},
        {{"--resolution", "0.15"}, "multiple of 0.1"},
        {{"--resolution", "2", "--range", "1"}, "larger than the range"},
        {{"--range", "50"}, "--range"},
        {{"--rotation", "sideways"}, "--rotation"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"deskew", sample_page(), "-o", "out.tif"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome run = qimg(args, scratch);
        EXPECT_EQ(run.exitCode, 2) << c.args[0] << ": " << run.err;
        EXPECT_TRUE(contains(run.err, c.message)) << c.args[0] << ": " << run.err;
    }
    EXPECT_FALSE(fs::exists(scratch / "out.tif"));

    // The fast rotation shifts bits of 1-bit rows; a gray page fails with the reason.
    write_or_fail(scratch / "gray.tif", make_image(64, 48, 8, ORDER_GRAY, [](int x, int y, int) {
                      return static_cast<uint32_t>((x * 3 + y * 5) & 0xFF);
                  }));
    Outcome gray = qimg({"deskew", "gray.tif", "--rotation", "fast", "-o", "g.tif"}, scratch);
    EXPECT_EQ(gray.exitCode, 1);
    EXPECT_TRUE(contains(gray.err + gray.out, "1-bit pages only")) << gray.err << gray.out;
    EXPECT_FALSE(fs::exists(scratch / "g.tif"));
}

}  // namespace
}  // namespace qimg::tooltest
