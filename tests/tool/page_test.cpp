// SPDX-License-Identifier: Apache-2.0
//
// qimg blank, qimg trim and the drop-blank and trim steps of qimg clean, run on small pages
// made here: the verdict lines, the exit status, the JSON report and the pages written.
#include "tool/tool_support.hpp"

namespace qimg::tooltest {
namespace {

using qimgtool::Image;

// A white 1-bit page of 130 x 110 with black boxes {left, top, right, bottom}.
Image page_with(const std::vector<std::array<int, 4>>& boxes) {
    // Right and bottom lie just outside a box, so {60, 102, 66, 108} is 6 x 6 pixels. Boxes must
    // stay within 130 x 110, as the loops index the rows directly.
    std::vector<std::string> art(110, std::string(130, '.'));
    for (const auto& b : boxes)
        for (int y = b[1]; y < b[3]; ++y)
            for (int x = b[0]; x < b[2]; ++x) art[y][x] = '#';
    Image page = make_binary(art, true);
    // At 100 pixels per inch the margins given in units are easy to check: 0.1in is 10 pixels, and
    // 3mm is 3 / 25.4 * 100 = 11.8, rounded to 12.
    page.bitmap()->XResolution = page.bitmap()->YResolution = 100;
    return page;
}

// Lines of "text": short bars across the middle of the page.
std::vector<std::array<int, 4>> text_lines() {
    // Seven rows of seven bars, each 9 x 4 pixels. Together they span x from 25 to 106 and y from
    // 30 to 82, well inside the area left by the default margins of 20 and 10, so a page with them
    // is judged not blank.
    std::vector<std::array<int, 4>> bars;
    for (int y = 30; y < 80; y += 8)
        for (int x = 25; x < 105; x += 12) bars.push_back({x, y, x + 9, y + 4});
    return bars;
}

// Writes all the pages into one file. The ASSERT macros leave just this helper when they fail; the
// calling test goes on.
void write_pages(const fs::path& path, std::vector<Image> pages) {
    qimgtool::ImageWriter writer;
    ASSERT_EQ(writer.open(path.string(), {}), "");
    for (const Image& p : pages) ASSERT_EQ(writer.add(p), "");
    ASSERT_EQ(writer.commit(), "");
}

TEST(QimgBlank, SaysBlankOrNotWithTheAccuracyAndAnExitStatusForScripts) {
    Scratch scratch;
    write_or_fail(scratch / "white.tif", page_with({}));
    // Ink only in the margins: a page number at the bottom, a punch mark at the left.
    write_or_fail(scratch / "margins.tif", page_with({{60, 102, 66, 108}, {3, 50, 9, 56}}));
    // The two marks above sit wholly in the default margins: one starts at y = 102, below 110 - 10
    // = 100, and the other ends at x = 9, left of 20. The text bars do not.
    write_or_fail(scratch / "text.tif", page_with(text_lines()));

    Outcome run = qimg({"blank", "white.tif", "margins.tif"}, scratch);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "white.tif: blank (accuracy 100.00%)")) << run.out;
    EXPECT_TRUE(contains(run.out, "margins.tif: blank (accuracy 100.00%)")) << run.out;

    run = qimg({"blank", "text.tif"}, scratch);
    // Status 4 means that the file was read and found not blank, which a script can tell from a
    // failure, status 1, and a usage error, status 2.
    EXPECT_EQ(run.exitCode, 4) << run.err;
    EXPECT_TRUE(contains(run.out, "text.tif: not blank (accuracy 100.00%)")) << run.out;

    run = qimg({"blank", "white.tif", "text.tif", "-q"}, scratch);
    EXPECT_EQ(run.exitCode, 4);
    // With -q the verdict is in the exit status alone. One page that is not blank is enough to
    // give 4 for the whole batch.
    EXPECT_EQ(run.out, "");

    // A failed file wins over a page that is not blank.
    run = qimg({"blank", "text.tif", "missing.tif"}, scratch);
    EXPECT_EQ(run.exitCode, 1);

    // Margins that take in the page number: no longer blank.
    run = qimg({"blank", "margins.tif", "--margins", "0,0,0,0"}, scratch);
    EXPECT_EQ(run.exitCode, 4) << run.out << run.err;
    // The order is left, top, right, bottom. Ten pixels at the left cover the mark that ends at x
    // = 9, and ten at the bottom cover the one from y = 102 to 108, so the page is blank again.
    run = qimg({"blank", "margins.tif", "--margins", "0.1in,0,0,0.1in"}, scratch);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
}

TEST(QimgBlank, JsonGivesTheVerdictAccuracyAndMarginsOfEveryPage) {
    Scratch scratch;
    write_pages(scratch / "scan.tif", [] {
        std::vector<Image> pages;
        pages.push_back(page_with({}));
        pages.push_back(page_with(text_lines()));
        return pages;
    }());
    Outcome run = qimg({"blank", "scan.tif", "--json"}, scratch);
    ASSERT_EQ(run.exitCode, 4) << run.err;
    const auto report = nlohmann::json::parse(run.out);
    EXPECT_EQ(report["command"], "blank");
    const auto& pages = report["files"][0]["pages"];
    // Stops before the entries are indexed. The blank page comes first and the text second, as
    // they were written.
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0]["result"]["blank"], true);
    EXPECT_EQ(pages[0]["result"]["accuracy"], 100.0);
    EXPECT_EQ(pages[1]["result"]["blank"], false);
    // The library's own margins: 1/6.5 of the width at the sides, 1/11 of the height.
    EXPECT_EQ(pages[0]["result"]["margins"],
              (nlohmann::json{{"left", 20}, {"top", 10}, {"right", 20}, {"bottom", 10}}));
    // blank judges pages and writes no image, so its entry has no output name.
    EXPECT_FALSE(report["files"][0].contains("output"));

    // Each margin has its own unit, and a bare number counts as pixels. The report file is asked
    // for together with --json, and both must be complete.
    run = qimg({"blank", "scan.tif", "--json", "--margins", "1px,2px,3mm,4", "--report", "r.json"}, scratch);
    ASSERT_EQ(run.exitCode, 4) << run.err;
    EXPECT_EQ(nlohmann::json::parse(run.out)["files"][0]["pages"][0]["result"]["margins"],
              (nlohmann::json{{"left", 1}, {"top", 2}, {"right", 12}, {"bottom", 4}}));
    EXPECT_EQ(read_json(scratch / "r.json")["files"][0]["pages"].size(), 2u);
}

// Runs a command and checks its status and a part of its stdout. The last argument labels a
// failure, so it helps when that is the option under test.
void run_expect(const Scratch& scratch, const std::vector<std::string>& args, int exitCode,
                const std::string& said) {
    Outcome run = qimg(args, scratch);
    EXPECT_EQ(run.exitCode, exitCode) << args.back() << ": " << run.err;
    EXPECT_TRUE(contains(run.out, said)) << args.back() << ": " << run.out;
}

TEST(QimgBlank, FlagsReachTheDetector) {
    Scratch scratch;
    // A lone speck inside the judged area: graded answers differ from the simple one.
    write_or_fail(scratch / "speck.tif", page_with({{60, 50, 61, 51}}));
    Outcome plain = qimg({"blank", "speck.tif", "--json"}, scratch);
    Outcome despeckled = qimg({"blank", "speck.tif", "--json", "--despeckle"}, scratch);
    // One black pixel leaves the page blank with or without the option. The options show in the
    // accuracy, not in the status.
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    ASSERT_EQ(despeckled.exitCode, 0) << despeckled.err;
    EXPECT_EQ(nlohmann::json::parse(despeckled.out)["files"][0]["pages"][0]["result"]["accuracy"], 100.0);
    // A single rule across the page: blank once rules are removed.
    write_or_fail(scratch / "rule.tif", page_with({{10, 55, 120, 57}}));
    // The rule is 110 pixels wide and 2 high. Without --remove-lines it counts as content, status
    // 4, and with the option the same page gives 0.
    EXPECT_EQ(qimg({"blank", "rule.tif", "--margins", "0,0,0,0"}, scratch).exitCode, 4);
    Outcome lines = qimg({"blank", "rule.tif", "--margins", "0,0,0,0", "--remove-lines"}, scratch);
    EXPECT_EQ(lines.exitCode, 0) << lines.out << lines.err;
    // Graded levels answer with less than certainty.
    run_expect(scratch, {"blank", "speck.tif", "--graded"}, 0, "speck.tif: blank (accuracy 99.99%)");
    run_expect(scratch, {"blank", "rule.tif", "--margins", "0,0,0,0", "--despeckle"}, 4,
               "rule.tif: not blank (accuracy 45.40%)");
    run_expect(scratch, {"blank", "rule.tif", "--margins", "0,0,0,0", "--trim"}, 4,
               "rule.tif: not blank (accuracy 100.00%)");
    // Mid gray is dark at the usual threshold (190), not at 128.
    write_or_fail(scratch / "gray.tif", make_image(130, 110, 8, ORDER_GRAY, [](int x, int y, int) {
                      return x >= 30 && x < 100 && y >= 30 && y < 80 ? 150u : 255u;
                  }));
    // The gray box has the value 150, below 190 and so dark, but above 128 and so light. The same
    // file therefore changes its verdict with the option.
    run_expect(scratch, {"blank", "gray.tif"}, 4, "gray.tif: not blank");
    run_expect(scratch, {"blank", "gray.tif", "--threshold-128"}, 0, "gray.tif: blank");
}

TEST(QimgBlank, BadOptionsAreUsageErrors) {
    Scratch scratch;
    write_or_fail(scratch / "white.tif", page_with({}));
    // Margins need exactly four values that are numbers and not negative. --graded and --despeckle
    // exclude each other, and -o has no meaning for a command that writes no image.
    const std::vector<std::vector<std::string>> bad = {
        {"--margins", "1,2,3"},         {"--margins", "1,2,3,4,5"}, {"--margins", "-1,0,0,0"},
        {"--margins", "1,2,x,4"},       {"--graded", "--despeckle"}, {"-o", "out.tif"},
    };
    for (const auto& args : bad) {
        std::vector<std::string> all = {"blank", "white.tif"};
        all.insert(all.end(), args.begin(), args.end());
        Outcome run = qimg(all, scratch);
        EXPECT_EQ(run.exitCode, 2) << args[0] << " " << args.back() << ": " << run.err;
    }
    // Margins the page cannot hold fail the file.
    Outcome run = qimg({"blank", "white.tif", "--margins", "70,0,70,0"}, scratch);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(contains(run.err, "Q_BlankPageDetectorBitmap")) << run.err;
}

TEST(QimgTrim, CropsAColourBorderAndKeepsAPlainPage) {
    Scratch scratch;
    // Blue all round, a gray and red picture at (7, 5)-(19, 14).
    Image framed = make_image(30, 20, 24, ORDER_RGB, [](int x, int y, int s) -> uint32_t {
        if (x >= 7 && x < 19 && y >= 5 && y < 14) return s == 0 ? 200u : 90u;
        return s == 2 ? 220u : 30u;
    });
    write_or_fail(scratch / "framed.tif", framed);
    write_or_fail(scratch / "plain.tif", make_image(16, 9, 8, ORDER_GRAY, [](int, int, int) { return 240u; }));

    Outcome run = qimg({"trim", "framed.tif", "plain.tif", "-o", "out/", "--report", "r.json"}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "framed.tif -> out/framed.tif: trimmed to 12 x 9 at (7, 5)")) << run.out;
    EXPECT_TRUE(contains(run.out, "plain.tif -> out/plain.tif: nothing to trim")) << run.out;
    const Image cut = read_back(scratch / "out/framed.tif");
    ASSERT_EQ(cut.width(), 12);
    ASSERT_EQ(cut.height(), 9);
    // The two samples are opposite corners of the crop: (0, 0) was (7, 5) in the framed page and
    // (11, 8) was (18, 13). A crop shifted by a pixel would show border colour in one of them.
    EXPECT_EQ(sample(cut, 0, 0, 0), 200u);
    EXPECT_EQ(sample(cut, 11, 8, 1), 90u);
    // A page with nothing to trim is still written to the output directory, at its full size, and
    // the report marks it as unchanged.
    const Image kept = read_back(scratch / "out/plain.tif");
    EXPECT_EQ(kept.width(), 16);
    EXPECT_EQ(kept.height(), 9);
    const auto report = read_json(scratch / "r.json");
    EXPECT_EQ(report["files"][0]["pages"][0]["result"]["rect"],
              (nlohmann::json{{"left", 7}, {"top", 5}, {"right", 19}, {"bottom", 14}}));
    EXPECT_EQ(report["files"][0]["pages"][0]["result"]["trimmed"], true);
    EXPECT_EQ(report["files"][1]["pages"][0]["result"]["trimmed"], false);
    EXPECT_EQ(report["files"][1]["pages"][0]["changed"], false);

    // A threshold above the picture's difference from the border: nothing differs enough.
    run = qimg({"trim", "framed.tif", "-o", "wide.tif", "--threshold", "255"}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The full width of 30 shows that nothing was cut; the largest difference in one channel is
    // 200 - 30 = 170, below the threshold.
    EXPECT_EQ(read_back(scratch / "wide.tif").width(), 30);

    // The first two values lie just outside the accepted range of 0 to 255, and the third is no
    // number.
    for (const char* bad : {"256", "-1", "x"})
        EXPECT_EQ(qimg({"trim", "framed.tif", "-o", "t.tif", "--threshold", bad}, scratch).exitCode, 2) << bad;
}

TEST(QimgClean, DropBlankLeavesBlankPagesOutAndTrimCropsLast) {
    Scratch scratch;
    // Three pages: an empty one, one with text, and one whose only mark is a page number inside
    // the bottom margin. The first and last count as blank, which leaves one page of three.
    write_pages(scratch / "scan.tif", [] {
        std::vector<Image> pages;
        pages.push_back(page_with({}));
        pages.push_back(page_with(text_lines()));
        pages.push_back(page_with({{60, 102, 66, 108}}));
        return pages;
    }());
    Outcome run = qimg({"clean", "scan.tif", "--drop-blank", "--trim", "-o", "out.tif", "--report", "r.json"},
                       scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "scan.tif -> out.tif (1 of 3 pages written)")) << run.out;
    qimgtool::ImageReader reader;
    ASSERT_EQ(reader.open((scratch / "out.tif").string()), "");
    ASSERT_EQ(reader.pages(), 1);
    Image kept;
    ASSERT_EQ(reader.read(0, kept), "");
    // The text spans about 81 x 52 pixels, far less than the page. The test asks only for a
    // smaller size and does not fix the exact edges of the crop.
    EXPECT_LT(kept.width(), 130) << "trimmed";
    EXPECT_LT(kept.height(), 110);
    const auto pages = read_json(scratch / "r.json")["files"][0]["pages"];
    // Dropped pages keep their entries in the report, so its indexes follow the input and not the
    // output file.
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0]["dropped"], true);
    EXPECT_FALSE(pages[1].contains("dropped"));
    EXPECT_EQ(pages[2]["dropped"], true);
    // The last two steps show the order: the blank check sees the whole page, and the crop comes
    // after it. Trimming first would move the margins inward over the text.
    const auto& steps = pages[1]["result"]["steps"];
    EXPECT_EQ(steps[steps.size() - 2]["step"], "drop-blank");
    EXPECT_EQ(steps[steps.size() - 2]["found"]["blank"], false);
    EXPECT_EQ(steps.back()["step"], "trim");
    EXPECT_EQ(steps.back()["found"]["trimmed"], true);
    EXPECT_EQ(pages[0]["result"]["dropped"], "drop-blank");
    // The first page was dropped, so its list of steps ends there, without the trim that the kept
    // page has.
    EXPECT_EQ(pages[0]["result"]["steps"].back()["step"], "drop-blank") << "no step runs after a drop";

    // Neither step runs by default.
    run = qimg({"clean", "scan.tif", "-o", "all.tif"}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(reader.open((scratch / "all.tif").string()), "");
    EXPECT_EQ(reader.pages(), 3);
    ASSERT_EQ(reader.read(1, kept), "");
    // Page index 1 is the text page that was trimmed in the run above; here it keeps the full
    // width of 130.
    EXPECT_EQ(kept.width(), 130);

    // Every page blank: said so, and nothing written.
    write_or_fail(scratch / "white.tif", page_with({}));
    run = qimg({"clean", "white.tif", "--drop-blank", "-o", "white-out.tif", "--report", "w.json"}, scratch);
    // An input without any page left is a valid result and not a failure, so the status stays 0
    // although no output file exists.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "white.tif: page dropped; nothing written")) << run.out;
    EXPECT_FALSE(fs::exists(scratch / "white-out.tif"));
    EXPECT_EQ(read_json(scratch / "w.json")["files"][0]["all_pages_dropped"], true);

    // The options of the two steps are checked like those of the separate commands: margins need
    // four values, and a trim threshold may not exceed 255.
    EXPECT_EQ(qimg({"clean", "white.tif", "--drop-blank", "--drop-blank-margins", "1,2", "-o", "x.tif"}, scratch)
                  .exitCode,
              2);
    EXPECT_EQ(qimg({"clean", "white.tif", "--trim", "--trim-threshold", "999", "-o", "x.tif"}, scratch).exitCode, 2);
}

}  // namespace
}  // namespace qimg::tooltest
