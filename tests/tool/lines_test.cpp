// SPDX-License-Identifier: Apache-2.0
//
// qimg lines and the lines step of qimg clean, end to end on small pages made here: rules
// gone, text kept, the report's rectangles, the changes image, and bad option values.
#include "tool/tool_support.hpp"

namespace qimg::tooltest {
namespace {

using qimgtool::Image;


// An 80 x 40 form at 100 dpi: a rule along rows 20-21 (x 5..74), a vertical rule along
// columns 60-61 (y 2..37), a letter-like block above the rule and a stroke that crosses it
// (column 30, rows 12..29).
struct Form {
    static constexpr int kW = 80, kH = 40;
    // The ranges are half-open: x from 5 up to but not including 75 makes the rule 70 pixels long.
    // The report's right and bottom edges follow the same convention, so they can be compared with
    // these limits directly.
    static bool ruleH(int x, int y) { return (y == 20 || y == 21) && x >= 5 && x < 75; }
    static bool ruleV(int x, int y) { return (x == 60 || x == 61) && y >= 2 && y < 38; }
    static bool letter(int x, int y) { return x >= 10 && x < 14 && y >= 8 && y < 16; }
    // At 18 rows the stroke is shorter than the 30-pixel minimum length the tests ask for, so a
    // vertical search must not take it for a rule. It shares pixels (30, 20) and (30, 21) with the
    // horizontal rule, which is what the crossing checks rely on.
    static bool stroke(int x, int y) { return x == 30 && y >= 12 && y < 30; }

    static Image make() {
        std::vector<std::string> art(kH, std::string(kW, '.'));
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                if (ruleH(x, y) || ruleV(x, y) || letter(x, y) || stroke(x, y)) art[y][x] = '#';
        Image page = make_binary(art, true);
        // Sizes that are not in pixels need a resolution. The last test sets both fields to 0 and
        // expects the run to fail until --dpi supplies one.
        page.bitmap()->XResolution = page.bitmap()->YResolution = 100;
        return page;
    }
};


// Gives every size in px so that the expected results do not depend on the resolution. A 30-pixel
// minimum lies between the 18-row stroke and the 36-row vertical rule, and a 3-pixel maximum width
// admits rules 2 pixels thick.
std::vector<std::string> pixel_sizes(const std::string& minLength = "30px", const std::string& maxWidth = "3px") {
    return {"--min-length", minLength, "--max-width", maxWidth, "--wall-height", "6px", "--gap", "0"};
}

TEST(QimgLines, RemovesBothRulesKeepsTextAndReportsEachLine) {
    Scratch scratch;
    write_or_fail(scratch / "form.tif", Form::make());
    std::vector<std::string> args = {"lines", "form.tif", "-o", "clean.tif", "--changes", "changes.png",
                                     "--report", "r.json"};
    const auto sizes = pixel_sizes();
    args.insert(args.end(), sizes.begin(), sizes.end());
    Outcome run = qimg(args, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "2 lines removed (1 horizontal, 1 vertical)")) << run.out;

    const Image clean = read_back(scratch / "clean.tif");
    const Image changes = read_back(scratch / "changes.png");
    ASSERT_EQ(changes.width(), Form::kW);
    ASSERT_EQ(changes.height(), Form::kH);
    EXPECT_EQ(changes.record().XResolution, 100);
    for (int y = 0; y < Form::kH; ++y)
        for (int x = 0; x < Form::kW; ++x) {
            // Text wins where shapes overlap: at (30, 20) the stroke crosses the rule, so the
            // pixel must stay black in the clean page and white in the changes image. Where the
            // two rules cross, at (60, 20), there is no text, so the pixel must be gone and marked
            // as changed.
            const bool text = Form::letter(x, y) || Form::stroke(x, y);
            const bool rule = (Form::ruleH(x, y) || Form::ruleV(x, y)) && !text;
            ASSERT_EQ(is_black(clean, x, y), text) << x << "," << y;
            ASSERT_EQ(is_black(changes, x, y), rule) << x << "," << y;
        }

    const auto result = read_json(scratch / "r.json")["files"][0]["pages"][0]["result"];
    EXPECT_EQ(result["removed"], 2);
    EXPECT_EQ(result["changes"], "changes.png");
    // Fatal on a mismatch, because the checks below index both entries.
    ASSERT_EQ(result["lines"].size(), 2u);
    const auto& h = result["lines"][0];
    EXPECT_EQ(h["direction"], "horizontal");
    EXPECT_EQ(h["left"], 5);
    // One past the last black column, 74; bottom is likewise one past row 21.
    EXPECT_EQ(h["right"], 75);
    EXPECT_EQ(h["top"], 20);
    EXPECT_EQ(h["bottom"], 22);
    // The horizontal line comes first in the list although the vertical one starts higher on the
    // page, at row 2.
    const auto& v = result["lines"][1];
    EXPECT_EQ(v["direction"], "vertical");
    EXPECT_EQ(v["left"], 60);
    EXPECT_EQ(v["right"], 62);
    EXPECT_EQ(v["top"], 2);
    EXPECT_EQ(v["bottom"], 38);
}

TEST(QimgLines, DirectionLengthAndMendedWallsFollowTheOptions) {
    Scratch scratch;
    write_or_fail(scratch / "form.tif", Form::make());
    // One run per row of the table. The three flags say which probe pixels must have turned white:
    // one on the horizontal rule, one on the vertical rule and one where the stroke crosses the
    // horizontal rule. Without --mend-walls the crossing stays black; with it the crossing goes
    // along with the rule.
    struct Case {
        std::vector<std::string> extra;
        std::string minLength, maxWidth;
        int removed;
        bool ruleHGone, ruleVGone, crossingGone;
    } const cases[] = {
        {{"--horizontal"}, "30px", "3px", 1, true, false, false},
        {{"--vertical"}, "30px", "3px", 1, false, true, false},
        {{"--horizontal", "--mend-walls"}, "30px", "3px", 1, true, false, true},
        {{"--both"}, "50px", "3px", 1, true, false, false},  // the vertical rule is 36 long
        {{"--horizontal"}, "30px", "1px", 1, true, false, false},  // below 2px counts as 2px
        {{"--horizontal", "--max-wall-percent", "0"}, "30px", "3px", 0, false, false, false},  // one wall column
    };
    // The cases share one directory and the same output names, so a run has to replace the image
    // and report of the run before it for the checks to mean anything.
    for (const Case& c : cases) {
        std::vector<std::string> args = {"lines", "form.tif", "-o", "out.tif", "--report", "r.json"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto sizes = pixel_sizes(c.minLength, c.maxWidth);
        args.insert(args.end(), sizes.begin(), sizes.end());
        std::string what = c.minLength + " " + c.maxWidth;
        for (const auto& e : c.extra) what += " " + e;
        Outcome run = qimg(args, scratch);
        ASSERT_EQ(run.exitCode, 0) << what << ": " << run.err;
        EXPECT_EQ(read_json(scratch / "r.json")["files"][0]["pages"][0]["result"]["removed"], c.removed) << what;
        const Image out = read_back(scratch / "out.tif");
        // The probes are chosen to lie on a single shape: column 40 is clear of the stroke and the
        // vertical rule, and row 10 at column 60 is clear of the horizontal rule.
        EXPECT_EQ(is_black(out, 40, 20), !c.ruleHGone) << what;
        EXPECT_EQ(is_black(out, 60, 10), !c.ruleVGone) << what;
        EXPECT_EQ(is_black(out, 30, 20), !c.crossingGone) << what;  // where the stroke crosses the rule
        EXPECT_TRUE(is_black(out, 30, 14)) << what;                // the stroke itself stays
        EXPECT_TRUE(is_black(out, 11, 10)) << what;
    }
}

TEST(QimgLines, CleanRemovesLinesOnlyWhenAsked) {
    Scratch scratch;
    write_or_fail(scratch / "form.tif", Form::make());
    // Without --lines the step does not run: the rule stays (or, with no other step on,
    // clean has nothing to do and writes nothing).
    Outcome off = qimg({"clean", "form.tif", "-o", "off.tif", "--report", "off.json"}, scratch);
    // Two outcomes are accepted, depending on whether another cleanup step runs by default: exit
    // code 3 with no output file, or success with a report that lists no lines step.
    if (off.exitCode == 3) {
        EXPECT_TRUE(contains(off.err, "every cleanup step is switched off")) << off.err;
        EXPECT_FALSE(fs::exists(scratch / "off.tif"));
    } else {
        ASSERT_EQ(off.exitCode, 0) << off.err;
        const auto report = read_json(scratch / "off.json");
        for (const auto& step : report["files"][0]["pages"][0]["result"]["steps"]) EXPECT_NE(step["step"], "lines");
    }
    Outcome help = qimg({"clean", "--help"}, scratch);
    EXPECT_TRUE(contains(help.out, "--lines-min-length")) << help.out;
    EXPECT_TRUE(contains(help.out, "(off by default)")) << help.out;

    // With --lines-horizontal the vertical rule has to survive, although at 36 pixels it is long
    // enough to count as a line.
    Outcome run = qimg({"clean", "form.tif", "--lines", "--lines-horizontal", "--lines-min-length", "30px",
                        "--lines-max-width", "3px", "--lines-wall-height", "6px", "-o", "out.tif", "--report",
                        "r.json"},
                       scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Image out = read_back(scratch / "out.tif");
    EXPECT_FALSE(is_black(out, 40, 20));
    EXPECT_TRUE(is_black(out, 60, 10));
    EXPECT_TRUE(is_black(out, 11, 10));
    const auto steps = read_json(scratch / "r.json")["files"][0]["pages"][0]["result"]["steps"];
    // Without this flag the loop would pass silently if the report held no lines step at all.
    bool seen = false;
    for (const auto& step : steps)
        if (step["step"] == "lines") {
            seen = true;
            EXPECT_EQ(step["found"]["removed"], 1);
            EXPECT_EQ(step["found"]["lines"][0]["top"], 20);
        }
    EXPECT_TRUE(seen) << steps.dump();
}

TEST(QimgLines, RemovesTheSamplePagesTableRules) {
    Scratch scratch;
    Outcome run = qimg({"lines", sample_page(), "-o", "page.tif", "--report", "r.json"}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto facts = read_json(sample_facts());
    const auto lines = read_json(scratch / "r.json")["files"][0]["pages"][0]["result"]["lines"];
    const Image out = read_back(scratch / "page.tif");
    int rules = 0;
    for (const auto& c : facts["content"]) {
        const std::string kind = c["kind"];
        // rfind with position 0 can match only at the start of the string, so this keeps the kinds
        // that begin with table-rule- and skips the rest.
        if (kind.rfind("table-rule-", 0) != 0) continue;
        ++rules;
        const auto& b = c["box"];
        const int cx = (b["left"].get<int>() + b["right"].get<int>()) / 2;
        const int cy = (b["top"].get<int>() + b["bottom"].get<int>()) / 2;
        // Some reported line covers the middle of the rule, and the rule's box is white there.
        bool reported = false;
        // The reported boxes are half-open, hence the strict comparison with right and bottom.
        for (const auto& l : lines)
            reported = reported || (l["left"] <= cx && cx < l["right"] && l["top"] <= cy && cy < l["bottom"]);
        EXPECT_TRUE(reported) << c.dump();
        int black = 0;
        // Samples one column in seven over the rule's rows, including the row at bottom. Fewer
        // than ten black samples are tolerated, so a few leftover specks do not fail the test.
        for (int y = b["top"]; y <= b["bottom"]; ++y)
            for (int x = b["left"]; x < b["right"]; x += 7) black += is_black(out, x, y);
        EXPECT_LT(black, 10) << c.dump();
    }
    // Guards the loop above: if the facts listed no table rules, none of its checks would run and
    // the test would pass without testing anything.
    EXPECT_EQ(rules, 13);
    // The paragraphs keep their ink.
    const Image original = read_back(sample_page());
    for (const auto& c : facts["content"]) {
        if (c["kind"] != "paragraph") continue;
        const auto& b = c["box"];
        long before = 0, after = 0;
        // Looking at one pixel in four is enough for a ratio, since both images are sampled at the
        // same points.
        for (int y = b["top"]; y < b["bottom"]; y += 2)
            for (int x = b["left"]; x < b["right"]; x += 2) {
                before += is_black(original, x, y);
                after += is_black(out, x, y);
            }
        // More than 95 percent of the sampled ink must remain: with 1000 black samples before, 951
        // are needed after. The strict comparison also fails a paragraph box with no ink at all,
        // which would point to a wrong box.
        EXPECT_GT(after, before * 95 / 100) << c.dump();
    }
}

TEST(QimgLines, BadValuesAreUsageErrorsAndFailuresNameTheCall) {
    Scratch scratch;
    write_or_fail(scratch / "form.tif", Form::make());
    write_or_fail(scratch / "gray.png", make_image(8, 8, 8, ORDER_GRAY, [](int x, int, int) { return x; }));
    Image plain = Form::make();
    // A page without a resolution: min-length cannot be worked out for it unless --dpi is given.
    plain.bitmap()->XResolution = plain.bitmap()->YResolution = 0;
    write_or_fail(scratch / "plain.png", plain);
    // Exit code 2 stands for arguments refused as usage errors, 1 for a run that fails on the page
    // itself. The last row belongs to the second kind because its size depends on the page: 2in at
    // 100 dpi is 200 pixels, above the limit of 101.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    } const cases[] = {
        {{"lines", "form.tif", "-o", "x.tif", "--max-wall-percent", "150"}, 2, "--max-wall-percent"},
        {{"lines", "form.tif", "-o", "x.tif", "--min-length", "0"}, 2, "--min-length must be above 0"},
        {{"lines", "form.tif", "-o", "x.tif", "--max-width", "3pt"}, 2, "unknown unit"},
        {{"lines", "form.tif", "-o", "x.tif", "--horizontal", "--vertical"}, 2, "choose one of --horizontal"},
        {{"lines", "form.tif", "gray.png", "-o", "out/", "--changes", "c.png"}, 2, "--changes writes one file"},
        {{"clean", "form.tif", "-o", "x.tif", "--lines", "--lines-both", "--lines-vertical"}, 2,
         "lines: choose one of --lines-horizontal"},
        {{"lines", "gray.png", "-o", "x.png"}, 1, "lines: it does not take pages of this depth; this page is 8-bit gray [Q_LineRemoveBitmap: ERR_INVALID_BITS_PER_PIXEL"},
        {{"lines", "plain.png", "-o", "x.png"}, 1, "min-length: "},
        {{"lines", "form.tif", "-o", "x.tif", "--max-width", "2in"}, 1, "max-width: at most 101 pixels"},
    };
    for (const Case& c : cases) {
        Outcome run = qimg(c.args, scratch);
        const std::string what = c.args[c.args.size() - 1];
        EXPECT_EQ(run.exitCode, c.exitCode) << what << ": " << run.err;
        EXPECT_TRUE(contains(run.err, c.message)) << what << ": " << run.err;
    }
    // The same page that failed on min-length above now succeeds, which shows that the missing
    // resolution was the cause.
    Outcome dpi = qimg({"lines", "plain.png", "-o", "x.png", "--dpi", "100"}, scratch);
    EXPECT_EQ(dpi.exitCode, 0) << dpi.err;
    // None of the refused runs may leave output behind. x.png is not in the list because the --dpi
    // run has just written it.
    for (const char* name : {"x.tif", "c.png", "out"}) EXPECT_FALSE(fs::exists(scratch / name)) << name;
}

}  // namespace
}  // namespace qimg::tooltest
