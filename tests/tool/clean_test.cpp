// SPDX-License-Identifier: Apache-2.0
//
// qimg clean on the sample page, checked against what the generator put where: hole
// punches, borders and specks gone, the inverted heading turned black on white, the text
// kept; and the cleanup subcommands one by one on small pages.
#include "tool/tool_support.hpp"

namespace qimg::tooltest {
namespace {

using qimgtool::Image;


// A 1-bit page read once, for many pixel reads.
class Page {
public:
    explicit Page(const std::string& path) {
        Image image;
        EXPECT_EQ(qimgtool::read_image(path, image), "") << path;
        width_ = image.width();
        height_ = image.height();
        oneIsBlack_ = qimgtool::binary_palette(image.record()) == qimgtool::BinaryPalette::ZeroIsWhite;
        rows_.resize(static_cast<size_t>(height_));
        for (int y = 0; y < height_; ++y) image.read_row(y, rows_[y]);
    }
    int width() const { return width_; }
    int height() const { return height_; }
    bool black(int x, int y) const { return (((rows_[y][x >> 3] >> (7 - (x & 7))) & 1) != 0) == oneIsBlack_; }
    // Black pixels in the box (right and bottom exclusive), clipped to the page.
    long long ink(const nlohmann::json& box) const {
        long long n = 0;
        for (int y = std::max(0, box["top"].get<int>()); y < std::min(height_, box["bottom"].get<int>()); ++y)
            for (int x = std::max(0, box["left"].get<int>()); x < std::min(width_, box["right"].get<int>()); ++x)
                n += black(x, y);
        return n;
    }

    // 8-connected black objects lying wholly inside the box, pixels inside `ignored` boxes
    // read as white.
    int objects(const nlohmann::json& box, const nlohmann::json& ignored) const {
        const int x0 = std::max(0, box["left"].get<int>()), x1 = std::min(width_, box["right"].get<int>());
        const int y0 = std::max(0, box["top"].get<int>()), y1 = std::min(height_, box["bottom"].get<int>());
        const int w = x1 - x0, h = y1 - y0;
        if (w <= 0 || h <= 0) return 0;
        // The ignored pixels of the page, marked once.
        std::vector<uint8_t> hidden(static_cast<size_t>(width_) * height_, 0);
        for (const auto& b : ignored)
            for (int y = std::max(0, b["top"].get<int>()); y < std::min(height_, b["bottom"].get<int>()); ++y)
                for (int x = std::max(0, b["left"].get<int>()); x < std::min(width_, b["right"].get<int>()); ++x)
                    hidden[static_cast<size_t>(y) * width_ + x] = 1;
        auto dark = [&](int x, int y) { return black(x, y) && !hidden[static_cast<size_t>(y) * width_ + x]; };
        std::vector<uint8_t> seen(static_cast<size_t>(w) * h, 0);
        std::vector<std::pair<int, int>> stack;
        int count = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                if (!dark(x, y) || seen[static_cast<size_t>(y - y0) * w + (x - x0)]) continue;
                bool inside = true;
                stack.assign(1, {x, y});
                seen[static_cast<size_t>(y - y0) * w + (x - x0)] = 1;
                while (!stack.empty()) {
                    auto [cx, cy] = stack.back();
                    stack.pop_back();
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) {
                            const int nx = cx + dx, ny = cy + dy;
                            if (nx < 0 || ny < 0 || nx >= width_ || ny >= height_ || !dark(nx, ny)) continue;
                            if (nx < x0 || ny < y0 || nx >= x1 || ny >= y1) {
                                inside = false;
                                continue;
                            }
                            uint8_t& mark = seen[static_cast<size_t>(ny - y0) * w + (nx - x0)];
                            if (!mark) {
                                mark = 1;
                                stack.push_back({nx, ny});
                            }
                        }
                }
                count += inside;
            }
        return count;
    }

private:
    int width_ = 0, height_ = 0;
    bool oneIsBlack_ = true;
    std::vector<std::vector<uint8_t>> rows_;
};

long long area(const nlohmann::json& box) {
    return static_cast<long long>(box["right"].get<int>() - box["left"].get<int>()) *
           (box["bottom"].get<int>() - box["top"].get<int>());
}

// The generator's boxes describe the page as scanned, skewed; straightening it would move
// the content away from them, so this run leaves the skew (the next test straightens).
TEST(QimgClean, CleansTheSamplePageAsItsGeneratorDescribesIt) {
    Scratch scratch;
    // Inverted text is off by default (a photograph is mostly black with white inside too);
    // the sample page's heading is inverted, so it is asked for.
    Outcome run = qimg({"clean", sample_page(), "-o", "out/", "--no-deskew", "--inverted", "--report", "report.json"},
                       scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "holes: 3 hole punches removed")) << run.out;
    const auto facts = read_json(sample_facts());
    const Page before(sample_page()), after((scratch / "out/page.tif").string());
    ASSERT_EQ(after.width(), 2550);
    ASSERT_EQ(after.height(), 3300);

    for (const auto& hole : facts["hole_punches"]) {
        EXPECT_FALSE(after.black(hole["center"]["x"], hole["center"]["y"])) << hole.dump();
        EXPECT_LT(after.ink(hole["box"]), area(hole["box"]) / 100) << hole.dump();
    }
    for (const auto& border : facts["borders"])
        EXPECT_LT(after.ink(border["box"]), area(border["box"]) / 50) << border.dump();
    // Specks up to 3 x 3 pixels go (but for those touching text); larger ones are the size of
    // an i's dot and stay.
    int small = 0, smallGone = 0;
    for (const auto& speck : facts["specks"]) {
        if (speck["right"].get<int>() - speck["left"].get<int>() > 3 ||
            speck["bottom"].get<int>() - speck["top"].get<int>() > 3)
            continue;
        ++small;
        smallGone += after.ink(speck) == 0;
    }
    EXPECT_GT(smallGone, small * 4 / 5) << smallGone << " of " << small;

    // No mark of the text is lost: with the specks' boxes read as white on both pages, every
    // paragraph keeps all its objects (dots of i and j, punctuation; smoothing may part two
    // glyphs that touched by a pixel).
    for (const auto& item : facts["content"]) {
        if (item["kind"] != "paragraph") continue;
        const auto& box = item["box"];
        nlohmann::json inside = nlohmann::json::array();
        for (const auto& speck : facts["specks"])
            if (speck["right"] > box["left"] && speck["left"] < box["right"] && speck["bottom"] > box["top"] &&
                speck["top"] < box["bottom"])
                inside.push_back(speck);
        EXPECT_GE(after.objects(box, inside), before.objects(box, inside)) << box.dump();
    }

    // The text keeps its ink; rules and underlines stay, since lines are not on by default.
    for (const auto& item : facts["content"]) {
        const std::string kind = item["kind"];
        const auto& box = item["box"];
        if (kind == "inverted-heading") {
            EXPECT_LT(after.ink(box), area(box) / 3) << "the heading is black on white now";
            EXPECT_GT(after.ink(box), 0);
        } else if (kind != "table") {
            const long long was = before.ink(box), is = after.ink(box);
            EXPECT_GT(is, was * 97 / 100) << kind << " " << box.dump();
            EXPECT_LT(is, was * 103 / 100 + 10) << kind << " " << box.dump();
        }
    }

    const auto steps = read_json(scratch / "report.json")["files"][0]["pages"][0]["result"]["steps"];
    std::vector<std::string> names;
    for (const auto& step : steps) names.push_back(step["step"]);
    EXPECT_EQ(names,
              (std::vector<std::string>{"binarize", "borders", "holes", "dots", "inverted"}));
    EXPECT_EQ(steps[2]["found"]["removed"], 3);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(steps[2]["found"]["holes"][i], facts["hole_punches"][i]["box"]) << i;
    EXPECT_EQ(steps[4]["found"]["inverted"], 1);
}

// The default run straightens the page once its hole punches, borders and specks are gone
// (they lie along the scanner's edges, not along the text, or disturb the measurement): the
// measured angle is reported, the page comes out level, and the borders and holes are still
// removed.
TEST(QimgClean, StraightensThePageAfterRemovingWhatFollowsTheScannerEdges) {
    Scratch scratch;
    Outcome run = qimg({"clean", sample_page(), "-o", "out/", "--report", "report.json"}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto facts = read_json(sample_facts());
    const auto steps = read_json(scratch / "report.json")["files"][0]["pages"][0]["result"]["steps"];
    std::vector<std::string> names;
    for (const auto& step : steps) names.push_back(step["step"]);
    ASSERT_EQ(names, (std::vector<std::string>{"binarize", "borders", "holes", "dots", "deskew"}));
    // The content was turned clockwise; the correction turns it back, within one step of the
    // standard search (about 0.22 degree).
    const double truth = -facts["skew_degrees"].get<double>();
    const double angle = steps[4]["found"]["angle"].get<double>();
    EXPECT_NEAR(angle, truth, 0.23);
    EXPECT_TRUE(steps[4]["found"]["rotated"].get<bool>());
    EXPECT_TRUE(steps[4]["found"]["confident"].get<bool>());

    const Page before(sample_page()), after((scratch / "out/page.tif").string());
    ASSERT_EQ(after.width(), before.width());
    ASSERT_EQ(after.height(), before.height());
    for (const auto& hole : facts["hole_punches"])  // the turn moves a centre by a few pixels
        EXPECT_FALSE(after.black(hole["center"]["x"], hole["center"]["y"])) << hole.dump();
    for (const auto& border : facts["borders"])
        EXPECT_LT(after.ink(border["box"]), area(border["box"]) / 50) << border.dump();

    // Measured again finely, what is left is under the coarse search's step.
    Outcome again = qimg({"deskew", "out/page.tif", "--detect-only", "--resolution", "0.1", "--range", "3",
                          "--report", "again.json"},
                         scratch);
    ASSERT_EQ(again.exitCode, 0) << again.err;
    const auto left = read_json(scratch / "again.json")["files"][0]["pages"][0]["result"];
    EXPECT_LT(std::fabs(left["angle"].get<double>()), 0.2) << left.dump();
    EXPECT_LT(std::fabs(left["angle"].get<double>() - (truth - angle)), 0.15) << left.dump();
}

TEST(QimgClean, StepsCanBeSwitchedOffAndConfigured) {
    Scratch scratch;
    Outcome run = qimg({"clean", sample_page(), "-o", "page.tif", "--no-binarize", "--no-holes", "--no-dots",
                        "--no-despeckle", "--no-inverted", "--no-smooth", "--no-deskew", "--borders-sides", "right",
                        "--report", "r.json"},
                       scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto facts = read_json(sample_facts());
    const Page after((scratch / "page.tif").string());
    for (const auto& hole : facts["hole_punches"]) EXPECT_TRUE(after.black(hole["center"]["x"], hole["center"]["y"]));
    const auto& right = facts["borders"][0];
    ASSERT_EQ(right["side"], "right");
    EXPECT_LT(after.ink(right["box"]), area(right["box"]) / 50);
    const auto& bottom = facts["borders"][1];
    EXPECT_GT(after.ink(bottom["box"]), area(bottom["box"]) / 2) << "the bottom border was not asked for";
    const auto steps = read_json(scratch / "r.json")["files"][0]["pages"][0]["result"]["steps"];
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0]["found"]["borders"][0]["side"], "right");
}

// Each cleanup subcommand on a small page: what it is for changes, the rest stays.
TEST(QimgClean, EachCleanupSubcommandWorksOnItsOwn) {
    Scratch scratch;
    std::vector<std::string> art(60, std::string(60, '.'));
    for (int y = 0; y < 60; ++y) art[y][59] = art[y][58] = '#';  // a border on the right
    art[30][20] = '#';                                            // a speck
    for (int y = 20; y < 40; ++y)                                 // a white-on-black block
        for (int x = 30; x < 50; ++x) art[y][x] = (y >= 28 && y < 32 && x >= 34 && x < 46) ? '.' : '#';
    for (int x = 5; x < 15; ++x) art[10][x] = art[11][x] = '#';  // a short bar with a bump
    art[9][9] = '#';
    Image page = make_binary(art, true);
    page.bitmap()->XResolution = page.bitmap()->YResolution = 100;
    write_or_fail(scratch / "page.tif", page);

    struct Case {
        std::vector<std::string> args;
        std::vector<std::pair<int, int>> white, black;  // pixels afterwards
        std::string said;
    } const cases[] = {
        {{"borders", "--sides", "right"}, {{59, 5}, {58, 50}}, {{20, 30}, {30, 20}}, "borders removed (right)"},
        {{"dots", "--max-size", "2px", "--list"}, {{20, 30}}, {{59, 5}, {30, 20}}, "1 specks removed"},
        {{"despeckle"}, {{20, 30}}, {{59, 5}, {30, 20}, {10, 10}}, "pixels changed"},
        {{"inverted", "--min-width", "10px", "--min-height", "10px"}, {{30, 20}}, {{35, 29}, {20, 30}},
         "1 inverted areas"},
        {{"smooth", "--length", "1px"}, {{9, 9}}, {{10, 10}, {20, 30}}, "bumps removed"},
    };
    const Page in((scratch / "page.tif").string());
    for (const Case& c : cases) {
        const bool changes = c.args[0] != "despeckle";  // it cannot say which pixels it changed
        std::vector<std::string> args = {c.args[0], "page.tif", "-o", "out.tif"};
        args.insert(args.end(), c.args.begin() + 1, c.args.end());
        if (changes) args.insert(args.end(), {"--changes", "changes.png"});
        Outcome run = qimg(args, scratch);
        ASSERT_EQ(run.exitCode, 0) << c.args[0] << ": " << run.err;
        EXPECT_TRUE(contains(run.out, c.said)) << c.args[0] << ": " << run.out;
        const Page out((scratch / "out.tif").string());
        for (auto [x, y] : c.white) EXPECT_FALSE(out.black(x, y)) << c.args[0] << " " << x << "," << y;
        for (auto [x, y] : c.black) EXPECT_TRUE(out.black(x, y)) << c.args[0] << " " << x << "," << y;
        if (!changes) continue;
        // Every pixel that changed is marked in the changes image, and something is.
        const Page marked((scratch / "changes.png").string());
        int differ = 0, marks = 0;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 60; ++x) {
                marks += marked.black(x, y);
                if (in.black(x, y) != out.black(x, y)) {
                    ++differ;
                    EXPECT_TRUE(marked.black(x, y)) << c.args[0] << " " << x << "," << y;
                }
            }
        EXPECT_GT(differ, 0) << c.args[0];
        EXPECT_GE(marks, differ) << c.args[0];
        fs::remove(scratch / "changes.png");
    }
    Outcome despeckle = qimg({"despeckle", "page.tif", "-o", "out.tif", "--changes", "changes.png"}, scratch);
    EXPECT_EQ(despeckle.exitCode, 2);
    EXPECT_TRUE(contains(despeckle.err, "--changes")) << despeckle.err;
}

TEST(QimgClean, BadStepOptionsAreUsageErrors) {
    Scratch scratch;
    write_or_fail(scratch / "page.tif", make_binary({"#..#", ".##."}, true));
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } const cases[] = {
        {{"clean", "--borders-sides", "left,middle"}, "--borders-sides"},
        {{"clean", "--holes-min-count", "1"}, "--holes-min-count"},
        {{"clean", "--holes-min-count", "4", "--holes-max-count", "3"}, "holes: --holes-max-count is below"},
        {{"clean", "--dots-max-size", "1px", "--dots-min-size", "3px"}, "dots: --dots-max-size is below"},
        {{"clean", "--inverted-max-black-percent", "101"}, "--inverted-max-black-percent"},
        {{"clean", "--smooth", "--smooth-length", "0"}, "smooth: --smooth-length must be above 0"},
        {{"holes", "--side", "middle"}, "--side"},
        {{"borders", "--max-percent", "0"}, "--max-percent"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {c.args[0], "page.tif", "-o", "out.tif"};
        args.insert(args.end(), c.args.begin() + 1, c.args.end());
        Outcome run = qimg(args, scratch);
        EXPECT_EQ(run.exitCode, 2) << c.message << ": " << run.err;
        EXPECT_TRUE(contains(run.err, c.message)) << c.message << ": " << run.err;
    }
    EXPECT_FALSE(fs::exists(scratch / "out.tif"));
    // A gray page is made 1 bit first, so the 1-bit steps take it; without that step they
    // refuse it.
    write_or_fail(scratch / "gray.tif", make_image(4, 4, 8, ORDER_GRAY, [](int x, int, int) { return x * 60; }));
    Outcome gray = qimg({"clean", "gray.tif", "-o", "out.tif", "--dpi", "300"}, scratch);
    EXPECT_EQ(gray.exitCode, 0) << gray.err;
    EXPECT_EQ(read_back(scratch / "out.tif").bits(), 1);
    Outcome unmade = qimg({"clean", "gray.tif", "-o", "out2.tif", "--dpi", "300", "--no-binarize"}, scratch);
    EXPECT_EQ(unmade.exitCode, 1);
    EXPECT_TRUE(contains(unmade.err, "qimg: gray.tif: clean: borders: it does not take pages of this depth "
                                     "[Q_BorderRemoveBitmap: ERR_INVALID_BITS_PER_PIXEL")) << unmade.err;
    EXPECT_FALSE(fs::exists(scratch / "out2.tif"));
}

}  // namespace
}  // namespace qimg::tooltest
