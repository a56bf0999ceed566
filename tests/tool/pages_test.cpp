// SPDX-License-Identifier: Apache-2.0
//
// Pages of a file chosen by name ("scan.tif[2-5]") or by --pages, one output file per page
// ("-o out/page-%03d.png"), and qimg rotate's exact turns and mirrors.
#include "tool/tool_support.hpp"

namespace qimg::tooltest {
namespace {

using qimgtool::Image;

// A TIFF of `pages` gray pages; page p (from 1) is 10 + p pixels wide and every sample is p.
void write_pages(const fs::path& path, int pages, int bits = 8) {
    // A fatal assertion in this void helper leaves only the helper, so the calling test runs on
    // after a failed write.
    qimgtool::ImageWriter writer;
    ASSERT_EQ(writer.open(path.string(), {}), "");
    // Pages count from 1 here, and a page can be told by its width or by its samples: page 4 is 14
    // pixels wide and holds 4 in every sample.
    for (int p = 1; p <= pages; ++p)
        ASSERT_EQ(writer.add(make_image(10 + p, 3, bits, ORDER_GRAY, [p](int, int, int) { return p; })), "");
    ASSERT_EQ(writer.commit(), "");
}

// The widths of the pages of a file, in order (empty when it cannot be read).
std::vector<int> page_widths(const fs::path& path) {
    // The reader counts pages from 0, unlike the tool's selections, so index 0 is page 1. A page
    // that fails to read is reported without stopping the loop, and still adds an entry, so later
    // widths keep their places.
    qimgtool::ImageReader reader;
    std::vector<int> widths;
    // The reader returns its error as text, and an empty string means success. A failed open
    // records no failure here; it shows when the caller compares the empty list with the widths it
    // expects.
    if (!reader.open(path.string()).empty()) return widths;
    for (int p = 0; p < reader.pages(); ++p) {
        Image page;
        EXPECT_EQ(reader.read(p, page), "") << path << " page " << p;
        widths.push_back(page.width());
    }
    return widths;
}

// Each case converts its selection into a fresh multi-page TIFF and recognises the pages by their
// widths, since page p of the input is 10 + p wide.
TEST(QimgPages, ASelectionByNameOrByOptionReadsThosePagesInOrder) {
    Scratch scratch;
    write_pages(scratch / "scan.tif", 6);
    // If the brackets were taken as a selection here, the tool would look for a file named "odd",
    // which this folder does not have.
    spit(scratch / "odd[2]", slurp(scratch / "scan.tif"));  // a real name that ends in a selection
    struct Case {
        std::vector<std::string> args;
        std::vector<int> widths;
    };
    // The expected widths follow the order in which the pages were asked for, not the order in the
    // file: "5,2" gives 15 and then 12.
    const Case cases[] = {
        {{"scan.tif[2-4]"}, {12, 13, 14}},
        {{"scan.tif[3]"}, {13}},
        {{"scan.tif[1,4-6]"}, {11, 14, 15, 16}},
        {{"scan.tif", "--pages", "5,2"}, {15, 12}},
        {{"scan.tif[6]", "--pages", "1-2"}, {16}},  // the name's own selection wins
        {{"odd[2]"}, {11, 12, 13, 14, 15, 16}},     // the whole file of that name
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The cases share out.tif and r.json, so from the second case on the run must also succeed
        // over the files of the case before.
        args.insert(args.end(), {"-o", "out.tif", "--report", "r.json"});
        Outcome run = qimg(args, scratch);
        ASSERT_EQ(run.exitCode, 0) << c.args[0] << ": " << run.err;
        EXPECT_EQ(page_widths(scratch / "out.tif"), c.widths) << c.args[0];
        // The report numbers the pages as the file does.
        const auto report = read_json(scratch / "r.json");
        // Fatal, because the next line indexes the first page of the report.
        ASSERT_EQ(report["files"][0]["pages"].size(), c.widths.size());
        // Taking 10 from a width gives back the page number: for "[2-4]" the first width is 12, so
        // the first reported page must be 2 and not 1.
        EXPECT_EQ(report["files"][0]["pages"][0]["page"], c.widths[0] - 10) << c.args[0];
    }
}

// Two kinds of failure are kept apart by exit code: 1 when a well-formed selection asks for pages
// the file lacks, 2 when the list itself cannot be read as a selection.
TEST(QimgPages, PagesTheFileDoesNotHaveFailThatFileInWordsAndBadListsAreUsageErrors) {
    Scratch scratch;
    write_pages(scratch / "three.tif", 3);
    write_pages(scratch / "six.tif", 6);
    // The same selection is good for one input and bad for the other, which shows that a failed
    // file turns the exit code to 1 without ending the run.
    Outcome run = qimg({"info", "three.tif[2-5]", "six.tif[2-5]"}, scratch);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_TRUE(contains(run.err, "qimg: three.tif[2-5]: pages 2-5 selected, but the file has 3 pages")) << run.err;
    // Both numbers are the file's own: the last of the four selected pages is shown as 5 of 6, not
    // as 4 of 4.
    EXPECT_TRUE(contains(run.out, "six.tif[2-5] page 5/6")) << run.out;  // the other file is read

    // In turn: a page below 1, a range that runs backwards, a word, and a list with an empty
    // entry.
    for (const char* bad : {"0", "3-1", "two", "1,,2"}) {
        run = qimg({"convert", "six.tif", "--pages", bad, "-o", "out.tif"}, scratch);
        EXPECT_EQ(run.exitCode, 2) << bad;
        EXPECT_TRUE(contains(run.err, "--pages: '" + std::string(bad) + "' is not a page selection")) << run.err;
        EXPECT_FALSE(fs::exists(scratch / "out.tif")) << bad;
    }
    // "7" is a proper selection, so this is a failure of the file (1) and not of the command line
    // (2).
    run = qimg({"info", "six.tif", "--pages", "7"}, scratch);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(contains(run.err, "page 7 selected, but the file has 6 pages")) << run.err;
}

// The number put into each file name is the page's number in the input, so pages 2 to 4 become 002
// to 004 and do not start again from 001.
TEST(QimgPages, APatternWritesOneFilePerPageNamedByTheFilesPageNumbers) {
    Scratch scratch;
    write_pages(scratch / "scan.tif", 4);
    // The pattern's folder is made with the first page written.
    Outcome run = qimg({"convert", "scan.tif[2-4]", "-o", "out/page-%03d.png"}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "-> out/page-002.png .. out/page-004.png")) << run.out;
    // The whole folder is compared, so a stray page-001.png or a leftover working file would fail
    // too. The parentheses around the vector keep its commas from splitting the macro's arguments.
    EXPECT_EQ(scratch.entries(scratch / "out"),
              (std::vector<std::string>{"page-002.png", "page-003.png", "page-004.png"}));
    // The width and the sample are both checked, so a file holding another page's pixels under the
    // right name is noticed. The fixed "00" matches %03d as long as p has one digit.
    for (int p = 2; p <= 4; ++p) {
        Image page = read_back(scratch / ("out/page-00" + std::to_string(p) + ".png"));
        EXPECT_EQ(page.width(), 10 + p);
        EXPECT_EQ(sample(page, 0, 0), static_cast<uint32_t>(p));
    }
    // %% is a percent sign; %d without padding; TIFF pages one per file too.
    run = qimg({"convert", "scan.tif", "-o", "100%%-%d.tif"}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The name expands to "100%-1.tif" for page 1. Comparing with a one-element vector also checks
    // that each TIFF holds just its own page.
    for (int p = 1; p <= 4; ++p) EXPECT_EQ(page_widths(scratch / ("100%-" + std::to_string(p) + ".tif")),
                                           std::vector<int>{10 + p});
    // The dry run names the files it would write and writes none.
    run = qimg({"convert", "scan.tif", "-o", "dry-%d.png", "--dry-run"}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "would be written to dry-1.png .. dry-4.png")) << run.out;
    EXPECT_FALSE(fs::exists(scratch / "dry-1.png"));
}

// These mistakes can be told from the command line and the page counts, so they end with exit code
// 2 and leave the folder as it was.
TEST(QimgPages, BadPatternsAndPagesAFormatCannotHoldAreRefusedBeforeAnyFileIsWritten) {
    Scratch scratch;
    write_pages(scratch / "scan.tif", 3);
    write_pages(scratch / "other.tif", 2);
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // The first three break the pattern's syntax: a conversion that is no number, a width without
    // the leading zero, and a lone percent sign. With two inputs, page 1 of both would claim
    // p-1.png. For formats that hold one page the selected pages count, not those in the file, so
    // "scan.tif[1-2]" is refused for 2 pages although the file has 3. The last pattern is well
    // formed, but its format is not written.
    const Case cases[] = {
        {{"scan.tif", "-o", "p-%s.png"}, "may hold only %d or %0Nd"},
        {{"scan.tif", "-o", "p-%5d.png"}, "may hold only %d or %0Nd"},
        {{"scan.tif", "-o", "50%.png"}, "may hold only %d or %0Nd"},
        {{"scan.tif", "other.tif", "-o", "p-%d.png"}, "names the pages of one input"},
        {{"scan.tif", "-o", "all.png"}, "'scan.tif' has 3 pages and PNG holds one"},
        {{"scan.tif[1-2]", "-o", "all.jpg"}, "'scan.tif[1-2]' has 2 pages and JPEG holds one"},
        {{"scan.tif", "-o", "all.pgm"}, "has 3 pages and PNM holds one"},
        {{"scan.tif", "-o", "scan-%d.bmp"}, "BMP files are read, not written"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome run = qimg(args, scratch);
        // The failure text reads args[2], so a case needs at least three arguments.
        EXPECT_EQ(run.exitCode, 2) << c.args[2] << ": " << run.err;
        EXPECT_TRUE(contains(run.err, c.message)) << c.args[2] << ": " << run.err;
    }
    // One check after the loop covers all the cases: the folder must still hold the two inputs and
    // no more.
    EXPECT_EQ(scratch.entries(scratch.path()), (std::vector<std::string>{"other.tif", "scan.tif"}));
}

// The pages of one input are written all or none: when page 2 fails, page 1's file must not stay
// behind, although it fits the format.
TEST(QimgPages, APageThatCannotBeWrittenLeavesNoneOfTheFilesPages) {
    Scratch scratch;
    {
        // Page 1 is 8-bit gray, page 2 16-bit: JPEG holds the first and not the second.
        qimgtool::ImageWriter writer;
        // The enclosing block ends the writer's life before the tool is run on the file.
        ASSERT_EQ(writer.open((scratch / "mixed.tif").string(), {}), "");
        ASSERT_EQ(writer.add(make_image(8, 8, 8, ORDER_GRAY, [](int x, int, int) { return x; })), "");
        ASSERT_EQ(writer.add(make_image(8, 8, 16, ORDER_GRAY, [](int x, int, int) { return x; })), "");
        ASSERT_EQ(writer.commit(), "");
    }
    Outcome run = qimg({"convert", "mixed.tif", "-o", "pages/p-%d.jpg"}, scratch);
    // The pattern and the format are acceptable in themselves, so this counts as a failed file (1)
    // and not as a usage error (2).
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(contains(run.err, "pages/p-2.jpg: page 2: JPEG holds 8-bit gray and 24-bit colour only")) << run.err;
    EXPECT_TRUE(scratch.entries(scratch / "pages").empty());
    // The page that fits, alone, is written.
    run = qimg({"convert", "mixed.tif[1]", "-o", "p-%d.jpg"}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(read_back(scratch / "p-1.jpg").width(), 8);
}

// This checks that each command takes a two-page file and leaves a two-page TIFF whose pages can
// be read. It does not look at what the command did to the pixels.
TEST(QimgPages, EveryCommandWritesEveryPageOfAMultiPageFileToOneTiff) {
    Scratch scratch;
    // Two pages of each kind: text pages of 1 bit, gray pages of 8 and 16 bits.
    Image page;
    // The sample page is scaled to 510 by 660 and then serves as both pages of text.tif.
    ASSERT_EQ(qimgtool::read_image(sample_page(), page), "");
    ASSERT_EQ(KernelResizeBitmap(page.bitmap(), 510, 660, 0), SUCCESS);
    // The lambda must return void, because the fatal assertions in it expand to a plain return.
    auto write_two = [&](const char* name, const Image& first, const Image& second) {
        qimgtool::ImageWriter writer;
        ASSERT_EQ(writer.open((scratch / name).string(), {}), "");
        ASSERT_EQ(writer.add(first), "");
        ASSERT_EQ(writer.add(second), "");
        ASSERT_EQ(writer.commit(), "");
    };
    write_two("text.tif", page, page);
    auto gray = [](int bits, int seed) {
        return make_image(64, 48, bits, ORDER_GRAY, [bits, seed](int x, int y, int) {
            // The remainder is a six-bit value, 0 to 63, which the shift moves to the top of the
            // sample: by 2 for 8 bits (at most 252), by 10 for 16 bits (at most 64512). At (1, 1)
            // with seed 5 it is 15, stored as 60 or 15360. The seed makes the second page differ
            // from the first.
            return static_cast<uint32_t>(((x * 7 + y * 3 + seed) % 64) << (bits - 6));
        });
    };
    write_two("gray.tif", gray(8, 0), gray(8, 5));
    write_two("deep.tif", gray(16, 0), gray(16, 5));
    struct Case {
        const char* input;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"text.tif", {"clean"}}, {"text.tif", {"dots"}}, {"text.tif", {"despeckle"}},
        {"text.tif", {"despeckle-n"}}, {"text.tif", {"dot-fill"}}, {"text.tif", {"holes"}},
        {"text.tif", {"borders"}}, {"text.tif", {"lines"}}, {"text.tif", {"smooth"}},
        {"text.tif", {"inverted"}}, {"text.tif", {"trim"}}, {"text.tif", {"deskew"}},
        {"text.tif", {"rotate", "--turn", "270"}}, {"text.tif", {"resize", "--scale", "0.5"}},
        {"text.tif", {"convert"}},
        {"gray.tif", {"median"}}, {"gray.tif", {"min"}}, {"gray.tif", {"max"}},
        {"gray.tif", {"background"}}, {"gray.tif", {"threshold"}}, {"gray.tif", {"halftone"}},
        {"gray.tif", {"grow", "--seed", "1,1"}}, {"gray.tif", {"wave"}}, {"gray.tif", {"fft"}},
        {"gray.tif", {"frequency-filter", "--low-pass", "5"}}, {"gray.tif", {"range", "--to-signed"}},
        {"deep.tif", {"window", "--auto"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        // Inserting after the first element keeps the command in front and its own options last:
        // "rotate text.tif -o out.tif --turn 270".
        args.insert(args.begin() + 1, {c.input, "-o", "out.tif"});
        Outcome run = qimg(args, scratch);
        ASSERT_EQ(run.exitCode, 0) << c.args[0] << ": " << run.err;
        qimgtool::ImageReader reader;
        ASSERT_EQ(reader.open((scratch / "out.tif").string()), "") << c.args[0];
        EXPECT_EQ(reader.pages(), 2) << c.args[0];
        for (int p = 0; p < reader.pages(); ++p) {
            Image written;
            EXPECT_EQ(reader.read(p, written), "") << c.args[0] << " page " << p + 1;
        }
        // Without this, a command that reported success but wrote no file would pass on the output
        // of the command before it.
        fs::remove(scratch / "out.tif");
    }
}

// The viewed pixel (x, y) of a page, as a value that tells every pixel apart.
uint32_t viewed(const Image& image, int x, int y) {
    Image upright;
    BitmapHandle copy;
    // The copy is reoriented to TOP_LEFT, so stored and viewed coordinates agree in it whatever
    // orientation the source has. The whole page is copied for each pixel asked for, which is
    // bearable only for tiny pages like those below.
    EXPECT_EQ(ReorientBitmap(&copy, &image.record(), sizeof copy, TOP_LEFT, 0), SUCCESS);
    upright.adopt(copy);
    return image.bits() == 1 ? (is_black(upright, x, y) ? 1u : 0u) : sample(upright, x, y);
}

// Each result pixel is traced back to the source pixel it should come from, with both pages read
// as viewed, so the stored orientation of the input cannot hide a wrong turn.
TEST(QimgRotate, TurnsAndMirrorsMoveEveryPixelWhereTheyShould) {
    Scratch scratch;
    // 5 x 3 pages, asymmetric, of three depths; one stored with another orientation.
    const Image gray = make_image(5, 3, 8, ORDER_GRAY, [](int x, int y, int) { return 10 * y + x; });
    write_or_fail(scratch / "gray.tif", gray);
    // 50 * s + 10 * y + x differs for every sample of the page, since x stays below 5 and y below
    // 3; the largest value is 124.
    write_or_fail(scratch / "colour.png", make_image(5, 3, 24, ORDER_RGB, [](int x, int y, int s) {
                      return 50 * s + 10 * y + x;
                  }));
    write_or_fail(scratch / "binary.tif", make_binary({"#..##", "##...", ".#..#"}, true));
    Image turned = make_image(3, 5, 8, ORDER_GRAY, [](int x, int y, int) { return 10 * y + x; });
    // The raster is 3 wide and 5 high, but with this orientation it is viewed as 5 by 3, the same
    // as the other pages, so one set of expectations serves all four files.
    turned.bitmap()->ViewPerspective = RIGHT_TOP;  // viewed 5 wide and 3 high
    write_or_fail(scratch / "stored-turned.tif", turned);

    struct Case {
        std::vector<std::string> options;
        bool across;  // width and height trade places
        // The source pixel (as viewed) that lands on viewed pixel (x, y) of the W' x H' result.
        std::pair<int, int> (*from)(int x, int y, int w, int h);
    };
    // The lambdas run backwards, from result to source. For a turn of 90 with w = 5 and h = 3,
    // result pixel (0, 0) comes from (0, 2), so the bottom left corner moves to the top left: a
    // clockwise turn. Mirroring that result replaces x by h - 1 - x, and h - 1 - (h - 1 - x) is x,
    // which leaves the plain swap {y, x}.
    const Case cases[] = {
        {{"--turn", "90"}, true, [](int x, int y, int, int h) { return std::pair{y, h - 1 - x}; }},
        {{"--turn", "180"}, false, [](int x, int y, int w, int h) { return std::pair{w - 1 - x, h - 1 - y}; }},
        {{"--turn", "270"}, true, [](int x, int y, int w, int) { return std::pair{w - 1 - y, x}; }},
        {{"--mirror", "horizontal"}, false, [](int x, int y, int w, int) { return std::pair{w - 1 - x, y}; }},
        {{"--mirror", "vertical"}, false, [](int x, int y, int, int h) { return std::pair{x, h - 1 - y}; }},
        // Turned first, then mirrored: the result's columns run backwards.
        {{"--turn", "90", "--mirror", "horizontal"}, true, [](int x, int y, int, int) { return std::pair{y, x}; }},
    };
    for (const char* file : {"gray.tif", "colour.png", "binary.tif", "stored-turned.tif"}) {
        const Image source = read_back(scratch / file);
        Image upright;
        for (const Case& c : cases) {
            std::vector<std::string> args = {"rotate", file, "-o", "out.tif"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            Outcome run = qimg(args, scratch);
            const std::string what = std::string(file) + " " + c.options[0] + " " + c.options[1];
            ASSERT_EQ(run.exitCode, 0) << what << ": " << run.err;
            const Image out = read_back(scratch / "out.tif");
            const int w = 5, h = 3;  // the source as viewed
            // The sizes are fatal checks because the loop below relies on them: they keep the
            // coordinates returned by c.from inside the source.
            ASSERT_EQ(out.width(), c.across ? h : w) << what;
            ASSERT_EQ(out.height(), c.across ? w : h) << what;
            EXPECT_EQ(out.bits(), source.bits()) << what;
            // The pixels themselves must be moved; a result that merely records another viewing
            // orientation is not accepted.
            EXPECT_EQ(out.record().ViewPerspective, TOP_LEFT) << what;
            for (int y = 0; y < out.height(); ++y)
                for (int x = 0; x < out.width(); ++x) {
                    const auto [sx, sy] = c.from(x, y, w, h);
                    ASSERT_EQ(viewed(out, x, y), viewed(source, sx, sy)) << what << " at " << x << "," << y;
                }
        }
    }
}

TEST(QimgRotate, EveryPageIsTurnedAndNothingOrAnotherAngleIsRefused) {
    Scratch scratch;
    write_pages(scratch / "scan.tif", 3);
    Outcome run = qimg({"rotate", "scan.tif", "--turn", "90", "-o", "out.tif"}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    qimgtool::ImageReader reader;
    ASSERT_EQ(reader.open((scratch / "out.tif").string()), "");
    ASSERT_EQ(reader.pages(), 3);
    for (int p = 0; p < 3; ++p) {
        Image page;
        ASSERT_EQ(reader.read(p, page), "");
        // The index counts from 0, so page p was 11 + p wide and 3 high before the quarter turn
        // swapped the two.
        EXPECT_EQ(page.height(), 11 + p);
        EXPECT_EQ(page.width(), 3);
    }
    // Asking for no turn and no mirror has an exit code of its own, 3, apart from the 2 given for
    // a value that is not allowed.
    run = qimg({"rotate", "scan.tif", "-o", "none.tif"}, scratch);
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_TRUE(contains(run.err, "give --turn 90|180|270")) << run.err;
    // The first element spells out its type so that the compiler can deduce the type of the bare
    // braces after it.
    for (std::vector<std::string> bad : {std::vector<std::string>{"--turn", "45"}, {"--mirror", "diagonal"}}) {
        run = qimg({"rotate", "scan.tif", "-o", "bad.tif", bad[0], bad[1]}, scratch);
        EXPECT_EQ(run.exitCode, 2) << bad[1];
    }
    EXPECT_FALSE(fs::exists(scratch / "none.tif"));
    EXPECT_FALSE(fs::exists(scratch / "bad.tif"));
}

TEST(QimgSlice, TheHelpListsOnlyTheRotationsSliceTakes) {
    Scratch scratch;
    Outcome help = qimg({"slice", "--help"}, scratch);
    ASSERT_EQ(help.exitCode, 0);
    EXPECT_TRUE(contains(help.out, "{bicubic,bilinear,nearest}")) << help.out;
    // The whole help text is searched, so the word "fast" in any other description of this command
    // would fail the test too.
    EXPECT_FALSE(contains(help.out, "fast")) << help.out;
    write_pages(scratch / "scan.tif", 1);
    Outcome run = qimg({"slice", "scan.tif", "-o", "pictures", "--rotation", "fast"}, scratch);
    EXPECT_EQ(run.exitCode, 2);
    // The refusal must come before the output folder is made.
    EXPECT_FALSE(fs::exists(scratch / "pictures"));
}

}  // namespace
}  // namespace qimg::tooltest
