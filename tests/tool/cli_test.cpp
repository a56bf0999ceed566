// SPDX-License-Identifier: Apache-2.0
//
// The qimg program end to end: exit codes, what it prints, the files it writes (read back),
// its reports, and its answers to bad files and bad command lines.
#include <poll.h>
#include <pty.h>
#include <signal.h>

#include <tiffio.h>

#include "tool/tool_support.hpp"

namespace qimg::tooltest {
namespace {

using qimgtool::Compression;
using qimgtool::Image;

// Runs the built qimg and page generator programs as child processes inside a scratch directory,
// then checks the exit code, the captured stdout and stderr, the JSON report and the written
// files, which are read back through qimgtool's own reader. Inputs come from small ramp images
// whose samples can be computed from x and y, from files damaged on purpose, and from TIFFs
// written straight through libtiff. The interruption test starts and finishes the program in two
// calls so that it can send a signal in between, and the progress test puts stderr on a
// pseudo-terminal. Lines of stderr are counted by newline characters, so an unterminated last line
// would not count.
int count_lines(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}


// A signed 16-bit CT-like ramp from -1024 to 3071.
Image ct_ramp() {
    // Sample number i, counted row by row, is -1024 + 16 * i. With 64 * 4 = 256 samples the last
    // is -1024 + 255 * 16 = 3056, the maximum the range test expects. The cast to uint16_t keeps
    // the two's complement bits, so -1024 is stored as 64512.
    Image image = make_image(64, 4, 16, ORDER_GRAY, [](int x, int y, int) {
        return static_cast<uint32_t>(static_cast<uint16_t>(-1024 + (x + 64 * y) * 16));
    });
    // The samples hold bare bit patterns; this flag marks them as signed. Without it the first one
    // would stand for 64512, not -1024.
    image.bitmap()->Flags |= BITMAP_SIGNED;
    return image;
}

// At the default 32 x 8 size, x * 8 + y takes each value from 0 to 255 exactly once (31 * 8 + 7 =
// 255), so a swapped or shifted pixel shows up as a wrong value. The mask matters only for larger
// sizes, where the ramp wraps round.
Image gray_ramp(int w = 32, int h = 8) {
    return make_image(w, h, 8, ORDER_GRAY, [](int x, int y, int) { return (x * 8 + y) & 0xFF; });
}

TEST(QimgTool, InfoDescribesTheSamplePage) {
    Scratch scratch;
    Outcome run = qimg({"info", sample_page(), "--report", "report.json"}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(run.err.empty()) << run.err;
    for (const char* part : {"2550 x 3300", "1-bit black-and-white (zero-is-white)", "300 x 300 dpi",
                             "orientation 1 (top-left)", "tiff g4"})
        EXPECT_TRUE(contains(run.out, part)) << part << " missing from: " << run.out;
    const auto report = read_json(scratch / "report.json");
    EXPECT_EQ(report["command"], "info");
    // Sizes are asserted before indexing because operator[] on a const json array is undefined
    // behaviour when the index is out of range.
    ASSERT_EQ(report["files"].size(), 1u);
    ASSERT_EQ(report["files"][0]["pages"].size(), 1u);
    const auto& image = report["files"][0]["pages"][0]["image"];
    EXPECT_EQ(image["width"], 2550);
    EXPECT_EQ(image["height"], 3300);
    EXPECT_EQ(image["bits_per_pixel"], 1);
    EXPECT_EQ(image["palette_order"], "zero-is-white");
    EXPECT_EQ(image["resolution"]["x"], 300);
    // The flag tells a known resolution from one the file lacks.
    // DpiFillsInAResolutionTheFileDoesNotGive covers the other side, where --dpi sets it as well.
    EXPECT_EQ(image["resolution"]["given"], true);
    EXPECT_EQ(image["orientation"]["view_perspective"], 1);
    EXPECT_EQ(report["summary"]["succeeded"], 1);
    EXPECT_EQ(report["summary"]["failed"], 0);
}

TEST(QimgTool, AReportOnStandardOutputIsAllThatGoesThere) {
    Scratch scratch;
    write_or_fail(scratch / "gray.png", gray_ramp());
    // One missing input among good ones makes the exit code 1, yet the good ones are still
    // described and the missing one gets a report entry too.
    Outcome run = qimg({"info", sample_page(), "gray.png", "nothere.png", "--report", "-"}, scratch);
    EXPECT_EQ(run.exitCode, 1);
    // The parser throws on any text after the JSON value, so a single line of the usual
    // description on stdout would fail the test.
    const auto report = nlohmann::json::parse(run.out);  // nothing but the report
    ASSERT_EQ(report["files"].size(), 3u);
    EXPECT_EQ(report["files"][1]["pages"][0]["image"]["kind"], "gray");
    EXPECT_EQ(report["files"][1]["pages"][0]["image"]["max_value"], 255);
    EXPECT_EQ(report["summary"]["failed"], 1);
    EXPECT_TRUE(contains(run.err, "qimg: nothere.png: no such file")) << run.err;
}

TEST(QimgTool, ConvertKeepsEveryPixelOfTheSampleAndItsResolution) {
    Scratch scratch;
    Outcome run = qimg({"convert", sample_page(), "-o", "page.png", "--report", "r.json"}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Image original, converted;
    ASSERT_EQ(qimgtool::read_image(sample_page(), original), "");
    ASSERT_EQ(qimgtool::read_image((scratch / "page.png").string(), converted), "");
    ASSERT_EQ(converted.width(), 2550);
    ASSERT_EQ(converted.height(), 3300);
    // PNG stores resolution as whole pixels per metre: 300 dpi is 11811.02, kept as 11811, which
    // is 299.9994 dpi. Getting exactly 300 back therefore depends on rounding when the file is
    // read.
    EXPECT_EQ(converted.record().XResolution, 300);
    EXPECT_EQ(converted.record().YResolution, 300);
    // PNG keeps 0 as black, the sample 0 as white: the bits are each other's inverse.
    ASSERT_EQ(qimgtool::binary_palette(converted.record()), qimgtool::BinaryPalette::ZeroIsBlack);
    std::vector<uint8_t> a, b;
    // 2550 / 8 gives 318 whole bytes, which hold 2544 pixels. The last 6 pixels share a byte with
    // 2 padding bits that need not be inverse, so that byte is left out of the comparison.
    const size_t full = 2550 / 8;
    for (int y = 0; y < 3300; ++y) {
        original.read_row(y, a);
        converted.read_row(y, b);
        // ~ works on an int, so ~0x0F is 0xFFFFFFF0; the cast cuts it back to 0xF0 before the
        // comparison.
        for (size_t i = 0; i < full; ++i)
            ASSERT_EQ(a[i], static_cast<uint8_t>(~b[i])) << "row " << y << " byte " << i;
    }
    // The generator's hole punches are black in the copy.
    const auto facts = read_json(sample_facts());
    // Without this count an empty list would let the loop below pass without checking a single
    // hole.
    ASSERT_EQ(facts["hole_punches"].size(), 3u);
    for (const auto& hole : facts["hole_punches"])
        EXPECT_TRUE(is_black(converted, hole["center"]["x"], hole["center"]["y"]));
    const auto entry = read_json(scratch / "r.json")["files"][0];
    EXPECT_EQ(entry["output"], "page.png");
    // Timings differ from run to run, so the test asks just for a number that is not negative in
    // each phase.
    for (const char* phase : {"read", "run", "write"}) EXPECT_GE(entry["milliseconds"][phase].get<double>(), 0.0) << phase;
}

TEST(QimgTool, ABatchGoesOnPastBadFilesAndSaysWhichFailed) {
    Scratch scratch;
    write_or_fail(scratch / "gray.png", gray_ramp());
    // The explicit length 4 is needed because the literal contains a zero byte, at which a plain C
    // string would end. The bytes are a valid big-endian TIFF signature, and the 0xFF bytes after
    // it put the first directory at offset 0xFFFFFFFF, far past the end of this 68-byte file.
    spit(scratch / "corrupt.tif", std::string("MM\0*", 4) + std::string(64, '\xff'));
    Outcome run = qimg({"convert", sample_page(), "corrupt.tif", "gray.png", "missing.tif", "-o", "out",
                    "--jobs", "3", "--report", "report.json"},
                   scratch);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(scratch.entries(scratch / "out"), (std::vector<std::string>{"gray.png", "page.tif"}));
    EXPECT_TRUE(contains(run.err, "qimg: corrupt.tif: corrupt TIFF")) << run.err;
    EXPECT_TRUE(contains(run.err, "qimg: missing.tif: no such file")) << run.err;
    // One line for each of the two failed files, plus the batch summary.
    EXPECT_EQ(count_lines(run.err), 3) << run.err;
    EXPECT_TRUE(contains(run.err, "4 file(s), 2 done, 2 failed; output in out")) << run.err;

    const auto report = read_json(scratch / "report.json");
    // Report entries follow the order of the command line, although three jobs may finish the
    // files in another order. That is why the checks below can use fixed indices.
    ASSERT_EQ(report["files"].size(), 4u);
    const bool ok[] = {true, false, true, false};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(report["files"][i]["ok"], ok[i]) << i;
    EXPECT_EQ(report["files"][1]["input"], "corrupt.tif");
    EXPECT_TRUE(contains(report["files"][3]["error"], "no such file"));
    EXPECT_EQ(report["files"][2]["output"], "out/gray.png");
    EXPECT_EQ(report["summary"]["failed"], 2);

    Image back, expected = gray_ramp();
    ASSERT_EQ(qimgtool::read_image((scratch / "out/gray.png").string(), back), "");
    for (int x = 0; x < 32; ++x) EXPECT_EQ(sample(back, x, 3), sample(expected, x, 3));
}

// A TIFF of 32-bit floating-point gray samples, which the tool does not take.
void write_float_tiff(const fs::path& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    // ASSERT_NE needs a function returning void, and on failure it leaves this function alone: the
    // calling test goes on and fails later on the missing file.
    ASSERT_NE(tif, nullptr);
    // libtiff reads these values as variadic arguments: width and length as 32-bit unsigned
    // numbers, hence the u suffix, the tags below as 16-bit ones, which arrive as int.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    // This tag makes the samples floating point. Without it TIFF's default applies and the same 32
    // bits would count as unsigned integers.
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Four floats are 16 bytes, exactly one scanline of 4 pixels with one 32-bit sample each. Both
    // rows are written from this array.
    float row[4] = {0.f, 0.5f, 1.f, 2.f};
    for (uint32_t y = 0; y < 2; ++y) TIFFWriteScanline(tif, row, y, 0);
    TIFFClose(tif);
}

void write_two_page_tiff(const fs::path& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    for (int page = 0; page < 2; ++page) {
        // The tags are set anew for each page, since TIFFWriteDirectory below ends the current
        // page and starts the next with an empty directory.
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 8u);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1u);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        // Eight 1-bit pixels fill one byte. With zero as white, 0xA5 (10100101) has its black
        // pixels at x = 0, 2, 5 and 7.
        uint8_t row = 0xA5;
        TIFFWriteScanline(tif, &row, 0, 0);
        TIFFWriteDirectory(tif);
    }
    // The last directory is already written by now, so closing adds no third page.
    TIFFClose(tif);
}

TEST(QimgTool, EachBadInputOrOutputGivesOneLineANonZeroExitAndNoOutput) {
    Scratch scratch;
    write_or_fail(scratch / "gray.png", gray_ramp());
    write_or_fail(scratch / "page.tif", make_binary({"#..#", ".##."}, true));
    const std::string png = slurp(scratch / "gray.png");
    // The closing IEND chunk takes 12 bytes, so dropping 20 removes it and the last 8 bytes of the
    // chunk before it. The signature and header stay whole, and the reader gets as far as the
    // image data before the file ends.
    spit(scratch / "truncated.png", png.substr(0, png.size() - 20));
    // A valid little-endian header that puts the directory at offset 8. There the two bytes 01 01
    // announce 257 entries, which would need 257 * 12 = 3084 bytes where 38 are left.
    spit(scratch / "corrupt.tif", std::string("II*\0\x08\0\0\0", 8) + std::string(40, '\x01'));
    write_float_tiff(scratch / "float.tif");
    write_two_page_tiff(scratch / "pages.tif");
    fs::create_directory(scratch / "folder");
    // A regular file cannot hold other files, so it makes the output path fail both as
    // blocker/a.tif and as the directory blocker/.
    spit(scratch / "blocker", "a file, not a directory");
    // The directory exists and is empty from the start, so an empty listing after a case means the
    // failure left nothing in it.
    fs::create_directory(scratch / "out");

    // Messages are matched as parts of stderr, so an entry may stop before the details. The
    // two-page file must name the page that failed, while the single-page files go straight from
    // the file name to the command.
    struct Case {
        std::vector<std::string> args;
        std::string message;
        int lines = 1;  // one per file, and the batch's summary
    } const cases[] = {
        {{"convert", "corrupt.tif", "-o", "out/a.tif"}, "qimg: corrupt.tif: corrupt TIFF"},
        {{"convert", "truncated.png", "-o", "out/a.png"}, "qimg: truncated.png: corrupt or truncated PNG: the file ends early (truncated)"},
        {{"convert", "folder", "-o", "out/a.tif"}, "qimg: folder: is a directory"},
        {{"convert", "float.tif", "-o", "out/a.tif"}, "qimg: float.tif: unsupported image: 32-bit"},
        {{"convert", "page.tif", "-o", "blocker/a.tif"}, "qimg: page.tif: blocker/a.tif: cannot write in blocker"},
        {{"convert", "gray.png", "-o", "out/a.tif", "--compression", "g4"}, "qimg: gray.png: out/a.tif: G4 compresses 1-bit images only"},
        {{"convert", "page.tif", "gray.png", "-o", "blocker/"}, "cannot create the output directory blocker/", 2},
        {{"range", "gray.png", "--shift-zero-to-negative", "10", "-o", "out/a.png"},
         "qimg: gray.png: range: an option is out of range for this page, or it does not take pages of "
         "this kind; this page is 8-bit gray [Q_ShiftZeroToNegative: ERR_INVALID_PARAMETER (-13)]"},
        {{"range", "page.tif"}, "qimg: page.tif: range: an option is out of range for this page, or it "
                                "does not take pages of this kind; this page is 1-bit black-and-white "
                                "[Q_GetMinMaxVal: ERR_INVALID_PARAMETER (-13)]"},
        {{"range", "pages.tif", "--to-signed", "-o", "out/a.tif"},
         "qimg: pages.tif: page 1: range: an option is out of range"},
    };
    for (const Case& c : cases) {
        Outcome run = qimg(c.args, scratch);
        const std::string what = c.args[0] + " " + c.args[1];
        // Exit code 1 means that the command line was accepted but the work failed. Command lines
        // that are refused outright give 2, as
        // CommandLinesThatCannotWorkAreUsageErrorsAndTouchNothing checks.
        EXPECT_EQ(run.exitCode, 1) << what << ": " << run.err;
        EXPECT_TRUE(contains(run.err, c.message)) << what << ": " << run.err;
        // The added 1 is the summary line: a single failed file gives 2 lines, and the case with
        // two inputs gives 3.
        EXPECT_EQ(count_lines(run.err), c.lines + 1) << what << ": " << run.err;
        EXPECT_TRUE(scratch.entries(scratch / "out").empty()) << what;
    }
}

TEST(QimgTool, EveryPageOfAMultiPageFileIsProcessedAndWritten) {
    Scratch scratch;
    {
        qimgtool::ImageWriter writer;
        ASSERT_EQ(writer.open((scratch / "scan.tif").string(), {}), "");
        // Each page has its own width (30, 31, 32) and its own base value (0, 100, 200), so a page
        // that is lost, repeated or out of order is caught below.
        for (int p = 0; p < 3; ++p)
            ASSERT_EQ(writer.add(make_image(30 + p, 4, 16, ORDER_GRAY,
                                            [p](int x, int, int) { return 100 * p + x; })),
                      "");
        // The writer commits and goes out of scope before the program starts, so qimg reads a
        // finished file.
        ASSERT_EQ(writer.commit(), "");
    }
    Outcome run = qimg({"range", "scan.tif", "--shift-zero-to-negative", "50", "-o", "out/", "--report", "r.json"},
                       scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Page numbers in the output start at 1: page 2 is p = 1, 31 pixels wide, with values from 100
    // to 100 + 30 = 130.
    EXPECT_TRUE(contains(run.out, "scan.tif page 2/3: unsigned values 100..130")) << run.out;
    EXPECT_TRUE(contains(run.out, "scan.tif -> out/scan.tif (3 pages)")) << run.out;
    const auto report = read_json(scratch / "r.json");
    ASSERT_EQ(report["files"][0]["pages"].size(), 3u);
    // Index 2 is the third page, whose minimum of 200 becomes 200 - 50 = 150.
    EXPECT_EQ(report["files"][0]["pages"][2]["result"]["after"]["min_value"], 150);
    qimgtool::ImageReader reader;
    ASSERT_EQ(reader.open((scratch / "out/scan.tif").string()), "");
    ASSERT_EQ(reader.pages(), 3);
    for (int p = 0; p < 3; ++p) {
        Image page;
        ASSERT_EQ(reader.read(p, page), "");
        EXPECT_EQ(page.width(), 30 + p);
        EXPECT_TRUE(page.is_signed());
        // The cast brings back the sign of the raw sample: on page 0 the value is 3 - 50 = -47,
        // stored as 65489.
        EXPECT_EQ(static_cast<int16_t>(sample(page, 3, 1)), 100 * p + 3 - 50) << p;
    }
}

TEST(QimgTool, FilesAndDirectoriesWithoutPermissionAreRefused) {
    // Root passes the permission checks on files and directories, so both refusals below would
    // turn into successes.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    Scratch scratch;
    write_or_fail(scratch / "gray.png", gray_ramp());
    write_or_fail(scratch / "secret.png", gray_ramp());
    fs::permissions(scratch / "secret.png", fs::perms::none);
    fs::create_directory(scratch / "out");
    Outcome unreadable = qimg({"convert", "secret.png", "-o", "out/secret.png"}, scratch);
    EXPECT_EQ(unreadable.exitCode, 1);
    EXPECT_TRUE(contains(unreadable.err, "qimg: secret.png: permission denied")) << unreadable.err;
    EXPECT_TRUE(scratch.entries(scratch / "out").empty());

    fs::create_directory(scratch / "locked");
    // Read and execute permission still let the test list the directory at the end; without write
    // permission no file can be created in it.
    fs::permissions(scratch / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    Outcome run = qimg({"convert", "gray.png", "-o", "locked/gray.png"}, scratch);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(contains(run.err, "cannot write in locked: permission denied")) << run.err;
    EXPECT_TRUE(scratch.entries(scratch / "locked").empty());
}

TEST(QimgTool, RangeMeasuresAndShiftsSignedData) {
    Scratch scratch;
    write_or_fail(scratch / "ct.tif", ct_ramp());
    Outcome measure = qimg({"range", "ct.tif", "--report", "measure.json"}, scratch);
    ASSERT_EQ(measure.exitCode, 0) << measure.err;
    EXPECT_TRUE(contains(measure.out, "signed values -1024..3056")) << measure.out;
    // Without -o the command measures and writes no image: the directory holds just the input and
    // the report.
    EXPECT_EQ(scratch.entries(scratch.path()), (std::vector<std::string>{"ct.tif", "measure.json"}));
    const auto before = read_json(scratch / "measure.json")["files"][0]["pages"][0]["result"]["before"];
    EXPECT_EQ(before["min_value"], -1024);
    EXPECT_EQ(before["max_value"], 3056);
    EXPECT_EQ(before["signed"], true);

    Outcome shift = qimg({"range", "ct.tif", "--shift-minimum-to-zero", "-o", "shifted.tif", "--report", "shift.json"},
                     scratch);
    ASSERT_EQ(shift.exitCode, 0) << shift.err;
    const auto result = read_json(scratch / "shift.json")["files"][0]["pages"][0]["result"];
    // The shift is the negated minimum: -1024 + 1024 = 0 and 3056 + 1024 = 4080. With no negative
    // value left, the result is reported as unsigned.
    EXPECT_EQ(result["shift"], 1024);
    EXPECT_EQ(result["after"]["min_value"], 0);
    EXPECT_EQ(result["after"]["max_value"], 4080);
    EXPECT_EQ(result["after"]["signed"], false);
    // 4080 lies between 2048 and 4095, so its highest set bit is bit 11.
    EXPECT_EQ(result["after"]["high_bit"], 11);
    Image back, original = ct_ramp();
    ASSERT_EQ(qimgtool::read_image((scratch / "shifted.tif").string(), back), "");
    EXPECT_FALSE(back.is_signed());
    // Row 1 starts at -1024 + 64 * 16 = 0, so after the shift it must run from 1024 to 2032.
    for (int x = 0; x < 64; ++x)
        ASSERT_EQ(sample(back, x, 1), static_cast<uint16_t>(sample(original, x, 1) + 1024)) << x;

    // Signed samples cannot go to PNG as they are; converted to unsigned they can.
    Outcome png = qimg({"range", "ct.tif", "--to-unsigned", "-o", "unsigned.png"}, scratch);
    ASSERT_EQ(png.exitCode, 0) << png.err;
    Image unsignedBack;
    ASSERT_EQ(qimgtool::read_image((scratch / "unsigned.png").string(), unsignedBack), "");
    // --to-unsigned adds a fixed 32768 whatever the data holds, so -1024 becomes 31744.
    // --shift-minimum-to-zero above turned the same pixel into 0.
    EXPECT_EQ(sample(unsignedBack, 0, 0), 32768u - 1024u);
}

TEST(QimgTool, RangeShiftsTwelveBitDataToSignedAndBack) {
    Scratch scratch;
    Image image;
    ASSERT_EQ(image.create(2, 1, 12, ORDER_GRAY, nullptr, TOP_LEFT), SUCCESS);
    // Two 12-bit pixels are packed into three bytes, low bits first: pixel 0 takes byte 0 and the
    // low half of byte 1, pixel 1 the high half of byte 1 and byte 2, giving 0xFFF. The fourth
    // byte lies beyond the pixels.
    const uint8_t row[4] = {0x00, 0xF0, 0xFF, 0};  // pixel 0 = 0, pixel 1 = 4095
    ASSERT_EQ(image.write_row(0, row), SUCCESS);
    write_or_fail(scratch / "twelve.tif", image);

    // 2048 is half of the 4096 possible values, so 0..4095 lands exactly on the signed 12-bit
    // range -2048..2047 and nothing overflows.
    Outcome down = qimg({"range", "twelve.tif", "--shift-zero-to-negative", "2048", "-o", "signed.tif"}, scratch);
    ASSERT_EQ(down.exitCode, 0) << down.err;
    EXPECT_TRUE(contains(down.out, "unsigned values 0..4095, bits 0..11 -> signed values -2048..2047")) << down.out;
    Image back;
    ASSERT_EQ(qimgtool::read_image((scratch / "signed.tif").string(), back), "");
    EXPECT_TRUE(back.is_signed());
    EXPECT_EQ(back.record().MinVal, -2048);
    EXPECT_EQ(back.record().MaxVal, 2047);

    // The minimum is now -2048, so this adds 2048 and undoes the first shift exactly; the three
    // packed bytes must match the ones written at the start.
    Outcome up = qimg({"range", "signed.tif", "--shift-minimum-to-zero", "-o", "again.tif"}, scratch);
    ASSERT_EQ(up.exitCode, 0) << up.err;
    Image again;
    ASSERT_EQ(qimgtool::read_image((scratch / "again.tif").string(), again), "");
    std::vector<uint8_t> a;
    again.read_row(0, a);
    EXPECT_EQ(a[0], 0x00);
    EXPECT_EQ(a[1], 0xF0);
    EXPECT_EQ(a[2], 0xFF);
    EXPECT_FALSE(again.is_signed());
}

TEST(QimgTool, RangeMovesBitFieldsIntoANewBitmap) {
    Scratch scratch;
    // 12 significant bits stored in the upper part of 16-bit samples.
    write_or_fail(scratch / "high.tif",
                  make_image(20, 3, 16, ORDER_GRAY, [](int x, int y, int) { return (x * 100 + y) << 4; }));
    // The numbers are the lowest and highest source bit and the bit the field moves down to. At x
    // = 19, y = 2 the sample 1902 << 4 = 30432 becomes 1902 again.
    Outcome run = qimg({"range", "high.tif", "--move-bits", "4,15,0", "-o", "low.tif", "--report", "r.json"}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Image back;
    ASSERT_EQ(qimgtool::read_image((scratch / "low.tif").string(), back), "");
    for (int x = 0; x < 20; ++x) EXPECT_EQ(sample(back, x, 2), static_cast<uint32_t>(x * 100 + 2)) << x;
    const auto result = read_json(scratch / "r.json")["files"][0]["pages"][0]["result"];
    EXPECT_EQ(result["action"], "Q_ShiftBitmapData");
    // The samples have their four lowest bits clear, and the smallest nonzero one, 1 << 4 = 16,
    // sets bit 4.
    EXPECT_EQ(result["before"]["low_bit"], 4);
    EXPECT_EQ(result["after"]["high_bit"], 10);  // the largest value, 1902, needs 11 bits
}

TEST(QimgTool, DpiFillsInAResolutionTheFileDoesNotGive) {
    Scratch scratch;
    Image page = gray_ramp();
    page.bitmap()->XResolution = page.bitmap()->YResolution = 0;  // written without pHYs
    write_or_fail(scratch / "plain.png", page);
    Outcome plain = qimg({"info", "plain.png"}, scratch);
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    // The match starts after the number, so the test does not depend on which resolution is
    // printed when the file gives none.
    EXPECT_TRUE(contains(plain.out, "dpi (not given in the file)")) << plain.out;
    Outcome given = qimg({"info", "plain.png", "--dpi", "200", "--report", "r.json"}, scratch);
    ASSERT_EQ(given.exitCode, 0) << given.err;
    // The comma right after dpi matters: it shows that the note about a missing resolution is
    // gone.
    EXPECT_TRUE(contains(given.out, "200 x 200 dpi,")) << given.out;
    EXPECT_EQ(read_json(scratch / "r.json")["files"][0]["pages"][0]["image"]["resolution"]["given"], true);
}

TEST(QimgTool, CommandLinesThatCannotWorkAreUsageErrorsAndTouchNothing) {
    Scratch scratch;
    write_or_fail(scratch / "a.tif", make_binary({"#."}, true));
    fs::create_directory(scratch / "sub");
    // The same file name in two directories: with one output directory both inputs map to
    // out/a.tif, which has to be refused before either is written.
    write_or_fail(scratch / "sub/a.tif", make_binary({".#"}, true));
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } const cases[] = {
        {{"convert", "a.tif"}, "give -o FILE or -o DIR/"},
        {{"convert", "a.tif", "-o", "x.tif", "--compression", "jpeg2000"}, "unknown compression 'jpeg2000'"},
        {{"convert", "a.tif", "-o", "x.tif", "--format", "gif"}, "unknown output format 'gif'"},
        {{"convert", "a.tif", "sub/a.tif", "-o", "out"}, "would both be written to out/a.tif"},
        {{"range", "a.tif", "--to-signed", "--to-unsigned", "-o", "x.tif"}, "choose one of"},
        {{"range", "a.tif", "--signed-field"}, "--signed-field goes with --move-bits"},
        {{"range", "a.tif", "-o", "x.tif"}, "nothing to write to x.tif"},
        {{"convert", "a.tif", "-o", "x.tif", "--jobs", "-2"}, "--jobs"},
        {{"frobnicate", "a.tif"}, "'frobnicate' is not a qimg command"},
        {{"info"}, "inputs is required"},
    };
    for (const Case& c : cases) {
        Outcome run = qimg(c.args, scratch);
        EXPECT_EQ(run.exitCode, 2) << c.args[0] << ": " << run.err;
        EXPECT_TRUE(contains(run.err, c.message)) << c.args[0] << ": " << run.err;
    }
    // Neither an output file nor the directory out may have appeared, so the command lines were
    // refused before any writing began.
    EXPECT_EQ(scratch.entries(scratch.path()), (std::vector<std::string>{"a.tif", "sub"}));
}

TEST(QimgTool, CleanWithEveryStepOffSaysSoAndWritesNothing) {
    Scratch scratch;
    // The step names are taken from the program's own help, so a step added later is switched off
    // here too without changing the test.
    Outcome help = qimg({"clean", "--help"}, scratch);
    EXPECT_EQ(help.exitCode, 0);
    const std::string intro = "Steps, in the order they run: ";
    const size_t at = help.out.find(intro);
    ASSERT_NE(at, std::string::npos) << help.out;
    // Every step listed in the help, switched off.
    std::vector<std::string> args = {"clean", sample_page(), "-o", "out/", "--report", "report.json"};
    std::string list = help.out.substr(at + intro.size());
    // The list ends at the first full stop, so the names themselves must not contain one.
    list = list.substr(0, list.find('.'));
    // Splits at ", ": for "binarize, borders" the first name ends at 8 and the next starts at 10.
    // After the last name, start lies past the end of the list and the loop stops.
    for (size_t start = 0; start < list.size();) {
        size_t end = list.find(", ", start);
        if (end == std::string::npos) end = list.size();
        args.push_back("--no-" + list.substr(start, end - start));
        start = end + 2;
    }
    // Six arguments were there before the loop, so more than six means that at least one step was
    // found in the help.
    ASSERT_GT(args.size(), 6u);
    Outcome run = qimg(args, scratch);
    // Having nothing to do has an exit code of its own, apart from 1 for failed files and 2 for
    // bad command lines.
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_TRUE(contains(run.err, "every cleanup step is switched off")) << run.err;
    EXPECT_TRUE(contains(run.err, "nothing was done")) << run.err;
    // Even the report asked for is not written, and out/ is not created.
    EXPECT_TRUE(scratch.entries(scratch.path()).empty());
}

TEST(QimgTool, ManyFilesOnSeveralThreadsEachGetTheirOwnResult) {
    Scratch scratch;
    std::vector<std::string> args = {"convert"};
    for (int i = 0; i < 12; ++i) {
        const std::string name = "in" + std::to_string(i) + ".tif";
        // Width and values both depend on i, so a result that ended up under another file's name
        // fails on its width or on its samples. The largest value, 11000 + 500 + 8 = 11508, fits
        // in 16 bits.
        write_or_fail(scratch / name,
                      make_image(40 + i, 9, 16, ORDER_GRAY, [i](int x, int y, int) { return 1000 * i + 10 * x + y; }));
        args.push_back(name);
    }
    for (const char* a : {"-o", "out/", "--format", "png", "--jobs", "4", "--quiet"}) args.push_back(a);
    Outcome run = qimg(args, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
    for (int i = 0; i < 12; ++i) {
        Image back;
        ASSERT_EQ(qimgtool::read_image((scratch / ("out/in" + std::to_string(i) + ".png")).string(), back), "");
        ASSERT_EQ(back.width(), 40 + i);
        // At x = 7, y = 3 the ramp adds 10 * 7 + 3 = 73 to the file's base of 1000 * i.
        EXPECT_EQ(sample(back, 7, 3), static_cast<uint32_t>(1000 * i + 73)) << i;
        EXPECT_EQ(back.record().MinVal, 1000 * i);
    }
}

TEST(QimgTool, AnInterruptedBatchLeavesCompleteOutputsAndNoTemporaryFiles) {
    Scratch scratch;
    write_or_fail(scratch / "big.tif",
                  make_image(1500, 1500, 16, ORDER_GRAY, [](int x, int y, int) { return x * y; }),
                  Compression::None);
    std::vector<std::string> args = {"convert"};
    constexpr int kFiles = 60;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "in" + std::to_string(i) + ".tif";
        // Hard links give 60 input names for one image of about 4.5 MB, so the data is written
        // once.
        fs::create_hard_link(scratch / "big.tif", scratch / name);
        args.push_back(name);
    }
    // A single job with deflate compression spreads the work out over time, so files are still
    // waiting when the signal arrives.
    for (const char* a : {"-o", "out/", "--jobs", "1", "--compression", "deflate", "-q", "--report", "r.json"})
        args.push_back(a);
    const pid_t pid = start_program(QIMG_TOOL_EXE, args, scratch);
    // A process id of 0 or -1 must not reach kill below: 0 would signal the test's own process
    // group, and -1 every process it may signal.
    ASSERT_GT(pid, 0);
    // Interrupt once the first output is in place.
    for (int wait = 0; wait < 20000; ++wait) {
        // Polls about once a millisecond, up to 20000 times. Names starting with a dot are
        // temporary files and do not count as a finished output.
        bool done = false;
        for (const auto& name : scratch.entries(scratch / "out")) done = done || name[0] != '.';
        if (done) break;
        ::usleep(1000);
    }
    ::kill(pid, SIGINT);
    Outcome run = finish_program(pid, scratch);
    // 130 is the shell's convention for an end by signal: 128 + 2 for SIGINT.
    EXPECT_EQ(run.exitCode, 130) << run.err;
    EXPECT_TRUE(contains(run.err, "interrupted by signal 2")) << run.err;
    const auto outputs = scratch.entries(scratch / "out");
    EXPECT_GE(outputs.size(), 1u);
    // If all 60 outputs were there, the signal would have come too late and the run would say
    // nothing about interruption.
    EXPECT_LT(outputs.size(), static_cast<size_t>(kFiles));
    for (const auto& name : outputs) {
        ASSERT_NE(name[0], '.') << "temporary file left: " << name;
        Image back;
        EXPECT_EQ(qimgtool::read_image((scratch / "out" / name).string(), back), "") << name;
    }
    const auto report = read_json(scratch / "r.json");
    // Ties the report to the directory: an output in place but not counted, or counted but not in
    // place, fails here.
    EXPECT_EQ(report["summary"]["succeeded"], outputs.size());
    // With one job the last file is the last to be reached, so it is the one sure to be still
    // waiting. It keeps its entry in the report, with the reason.
    EXPECT_EQ(report["files"][kFiles - 1]["error"], "not processed: interrupted");
}

// Runs qimg with stderr on a pseudo-terminal; returns what the terminal received.
std::string run_on_terminal(const std::vector<std::string>& args, const Scratch& scratch, int& exitCode) {
    // The slave end becomes the child's stderr, and what the child writes there is read from the
    // master end.
    int master = -1, slave = -1;
    EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions are carried out in the child in the order they are added. Stdout goes to
    // /dev/null so that the returned text is stderr alone.
    posix_spawn_file_actions_adddup2(&actions, slave, 2);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, master);
    posix_spawn_file_actions_addchdir_np(&actions, scratch.path().c_str());
    // posix_spawn wants an array of non-const char pointers that ends with a null pointer. The
    // pointers refer to the strings in args, which outlive the call.
    std::vector<char*> argv{const_cast<char*>(QIMG_TOOL_EXE)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, QIMG_TOOL_EXE, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(slave);
    std::string seen;
    char buffer[4096];
    // Reading goes on while the child runs, so it cannot block on a full terminal buffer. The
    // parent's slave end is closed above because the master sees the hang-up only after the last
    // open copy is gone.
    for (;;) {
        pollfd p{master, POLLIN, 0};
        // The 20 seconds apply to each wait for output, not to the whole run. A hang-up also wakes
        // poll, and the read then ends the loop.
        if (::poll(&p, 1, 20000) <= 0) break;
        ssize_t n = ::read(master, buffer, sizeof(buffer));
        if (n <= 0) break;  // EIO once the child has closed its end
        seen.append(buffer, static_cast<size_t>(n));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal gives -1, which cannot be taken for a normal exit code.
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ::close(master);
    return seen;
}

TEST(QimgTool, ProgressBarFollowsTheLibraryOnATerminalOnly) {
    Scratch scratch;
    write_or_fail(scratch / "big.tif",
                  make_image(512, 400, 16, ORDER_GRAY, [](int x, int y, int) { return x * y; }));
    int exitCode = -1;
    const std::string terminal = run_on_terminal({"range", "big.tif"}, scratch, exitCode);
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(contains(terminal, "1/1 files")) << terminal;
    // A percentage strictly between 0 and 100 can only come from the library's callback.
    bool between = false;
    // The number is right-aligned in three columns after the bar's closing bracket, so 7 is looked
    // for as "]   7%" and 42 as "]  42%".
    for (int p = 1; p < 100 && !between; ++p) between = contains(terminal, "] " + std::string(p < 10 ? "  " : " ") + std::to_string(p) + "%");
    EXPECT_TRUE(between) << terminal;

    const std::string quiet = run_on_terminal({"range", "big.tif", "--quiet"}, scratch, exitCode);
    EXPECT_EQ(exitCode, 0);
    EXPECT_FALSE(contains(quiet, "files")) << quiet;
    // Here stderr is captured, not a terminal, so no bar may appear even without --quiet.
    Outcome piped = qimg({"range", "big.tif"}, scratch);
    EXPECT_TRUE(piped.err.empty()) << piped.err;
}

TEST(PageGenerator, RemakesTheCommittedSampleByteForByte) {
    Scratch scratch;
    Outcome run = run_program(QIMG_PAGEGEN_EXE, {"-o", "page.tif"}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Equal bytes require a generator whose output depends on nothing that changes between runs,
    // such as the time or an unseeded random source.
    EXPECT_EQ(slurp(scratch / "page.tif"), slurp(sample_page()))
        << "the generator no longer makes samples/page.tif; regenerate it with "
           "`pagegen -o samples/page.tif` and review the change";
    // The descriptions are compared as parsed JSON, so differences in spacing or key order do not
    // matter.
    EXPECT_EQ(read_json(scratch / "page.json"), read_json(sample_facts()));
}

TEST(PageGenerator, PutsWhatItsJsonSaysWhereItSaysIt) {
    Scratch scratch;
    Outcome run = run_program(QIMG_PAGEGEN_EXE, {"-o", "small.png", "--dpi", "100", "--seed", "7", "--specks", "20"}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto facts = read_json(scratch / "small.json");
    Image page;
    ASSERT_EQ(qimgtool::read_image((scratch / "small.png").string(), page), "");
    // At 100 dpi a page of 8.5 x 11 inches is 850 x 1100 pixels; the sample has the same size in
    // inches at 300 dpi.
    ASSERT_EQ(page.width(), 850);
    ASSERT_EQ(page.height(), 1100);
    EXPECT_EQ(page.record().XResolution, 100);
    EXPECT_EQ(facts["specks"].size(), 20u);
    ASSERT_EQ(facts["hole_punches"].size(), 3u);
    for (const auto& hole : facts["hole_punches"]) {
        // The pixels at r - 1 and r + 2 to the right of the centre bracket the rim: the first must
        // be black and the second white, while the two between them may be either.
        const int x = hole["center"]["x"], y = hole["center"]["y"], r = hole["radius"];
        EXPECT_TRUE(is_black(page, x, y));
        EXPECT_TRUE(is_black(page, x + r - 1, y));
        EXPECT_FALSE(is_black(page, x + r + 2, y));
    }
    ASSERT_EQ(facts["borders"].size(), 2u);
    EXPECT_EQ(facts["borders"][0]["side"], "right");
    // Samples every 50th pixel along the outermost column, and below along the bottom row, where
    // the two borders must reach the page's edge.
    for (int y = 0; y < 1100; y += 50) EXPECT_TRUE(is_black(page, 849, y)) << y;
    for (int x = 0; x < 850; x += 50) EXPECT_TRUE(is_black(page, x, 1099)) << x;
    // The inverted heading: a black band with white letters inside it.
    const auto& heading = facts["content"][0];
    EXPECT_EQ(heading["kind"], "inverted-heading");
    const int top = heading["box"]["top"], bottom = heading["box"]["bottom"];
    const int left = heading["box"]["left"], right = heading["box"]["right"];
    int black = 0, white = 0;
    // Leaving out 4 pixels on each side keeps the edges of the band out of the count.
    for (int y = top + 4; y < bottom - 4; ++y)
        for (int x = left + 4; x < right - 4; ++x) (is_black(page, x, y) ? black : white)++;
    // The band must hold more than two black pixels for each white one, and the next check makes
    // sure that there are letters in it at all.
    EXPECT_GT(black, 2 * white);
    EXPECT_GT(white, 0);
    EXPECT_GT(facts["content_ink_pixels"].get<long long>(), 10000);
}

}  // namespace
}  // namespace qimg::tooltest
