// SPDX-License-Identifier: Apache-2.0
// qimg slice end to end: the pictures of a generated flatbed scan written as files of their
// own, in the input's format or the one asked for, and its options and errors.
#include <gtest/gtest.h>

#include "support/flatbed_page.hpp"
#include "tool/tool_support.hpp"

namespace qimg::tooltest {
namespace {

using qimgtool::Image;

// The generated page as a 24-bit image of the tool.
Image flatbed_image(const test::FlatbedPage& page) {
    // Rows are found by the page's stride, which need not be 3 * width, and the three bytes of a
    // pixel are copied in their stored order, which ORDER_BGR declares to the tool.
    return make_image(page.width, page.height, 24, ORDER_BGR, [&](int x, int y, int s) -> uint32_t {
        return page.pixels[static_cast<size_t>(y) * page.stride + 3 * x + s];
    });
}

// Left, top, width and height in pixels: the first picture spans columns 80 to 380 and the second
// 470 to 770, with 90 columns of paper between them.
const std::vector<test::Photo> kPhotos = {{80, 150, 300, 400}, {470, 150, 300, 400}};

TEST(QimgSlice, WritesEveryPictureAsAFileInTheInputsFormat) {
    Scratch scratch;
    // The page is turned by 1.5 degrees, which the reported angle has to match within 0.3.
    const test::FlatbedPage page(850, 1100, kPhotos, 1.5);
    write_or_fail(scratch / "scan.tif", flatbed_image(page));
    const Outcome run = qimg({"slice", (scratch / "scan.tif").string(), "-o", (scratch / "out").string(), "--json"},
                             scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // entries() returns the sorted names of everything in the directory, hidden files included, so
    // an exact comparison also catches leftovers.
    EXPECT_EQ(scratch.entries(scratch / "out"), (std::vector<std::string>{"scan-1.tif", "scan-2.tif"}))
        << "no temporary file is left";
    // With --json, standard output has to be one JSON document; other text around it would make
    // parse() throw.
    const auto report = nlohmann::json::parse(run.out);
    const auto& result = report["files"][0]["pages"][0]["result"];
    EXPECT_NEAR(result["angle"].get<double>(), 1.5, 0.3);
    ASSERT_EQ(result["pictures"].size(), 2u);
    // The file names count from 1, kPhotos from 0.
    for (int i = 0; i < 2; ++i) {
        const Image back = read_back(scratch / ("out/scan-" + std::to_string(i + 1) + ".tif"));
        EXPECT_EQ(back.bits(), 24);
        EXPECT_NEAR(back.width(), kPhotos[i].width, 14);
        EXPECT_NEAR(back.height(), kPhotos[i].height, 14);
        // The middle of each picture is photograph, not paper.
        EXPECT_LT(sample(back, back.width() / 2, back.height() / 2, 1), 200u);
    }
}

TEST(QimgSlice, FormatAndNoDeskew) {
    Scratch scratch;
    const test::FlatbedPage page(850, 1100, kPhotos);
    write_or_fail(scratch / "flat.tif", flatbed_image(page));
    const Outcome run = qimg({"slice", (scratch / "flat.tif").string(), "-o", (scratch / "png").string(), "--format",
                              "png", "--no-deskew", "--report", (scratch / "r.json").string()},
                             scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(scratch.entries(scratch / "png"), (std::vector<std::string>{"flat-1.png", "flat-2.png"}));
    const auto report = read_json(scratch / "r.json");
    const auto& pictures = report["files"][0]["pages"][0]["result"]["pictures"];
    ASSERT_EQ(pictures.size(), 2u);
    // Without a turn the edges can be held against the layout: left at 80, and right at 470 + 300
    // = 770 for the second picture.
    EXPECT_NEAR(pictures[0]["rect"]["left"].get<int>(), 80, 6);
    EXPECT_NEAR(pictures[1]["rect"]["right"].get<int>(), 770, 6);
    // Compared exactly: with --no-deskew the angle has to be zero, not a small measured value.
    EXPECT_EQ(report["files"][0]["pages"][0]["result"]["angle"].get<double>(), 0.0);
}

TEST(QimgSlice, BlankPageWritesNothingAndSucceeds) {
    Scratch scratch;
    const test::FlatbedPage page(300, 400, {});
    write_or_fail(scratch / "blank.png", flatbed_image(page));
    const Outcome run = qimg({"slice", (scratch / "blank.png").string(), "-o", (scratch / "out").string()}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // entries() gives an empty list for a missing directory as well as for an empty one, so either
    // outcome passes.
    EXPECT_TRUE(scratch.entries(scratch / "out").empty());
    EXPECT_TRUE(contains(run.out, "0 pictures")) << run.out;
}

TEST(QimgSlice, BadOptionsAreUsageErrors) {
    Scratch scratch;
    write_or_fail(scratch / "a.tif", make_image(8, 8, 8, ORDER_GRAY, [](int, int, int) { return 250u; }));
    const std::string in = (scratch / "a.tif").string(), out = (scratch / "o").string();
    // In order: no output directory, an unknown colour, two rotation words the option does not
    // take, an angle beyond the limit, and an output format that is not offered.
    const std::vector<std::vector<std::string>> cases = {
        {"slice", in},
        {"slice", in, "-o", out, "--fill", "mauve"},
        {"slice", in, "-o", out, "--rotation", "best"},
        {"slice", in, "-o", out, "--rotation", "fast"},
        {"slice", in, "-o", out, "--max-angle", "90"},
        {"slice", in, "-o", out, "--format", "gif"},
    };
    for (const auto& args : cases) {
        const Outcome run = qimg(args, scratch);
        EXPECT_EQ(run.exitCode, 2) << args.back() << ": " << run.err;
    }
    // Two inputs called a.tif in different directories would both claim a-1.tif in the output
    // directory.
    fs::create_directories(scratch / "b");
    write_or_fail(scratch / "b/a.tif", make_image(8, 8, 8, ORDER_GRAY, [](int, int, int) { return 250u; }));
    const Outcome same = qimg({"slice", in, (scratch / "b/a.tif").string(), "-o", out}, scratch);
    EXPECT_EQ(same.exitCode, 2) << "two inputs of one name would overwrite each other's pictures";
    // Checked after all the runs: a refusal has to come before the output directory is made.
    EXPECT_FALSE(fs::exists(scratch / "o"));
}

}  // namespace
}  // namespace qimg::tooltest
