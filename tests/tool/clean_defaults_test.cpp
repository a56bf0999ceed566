// SPDX-License-Identifier: Apache-2.0
//
// The defaults of qimg clean on pages nobody here made: pages rendered at test time from a
// PDF manual Debian ships (poppler-utils), turned, spread side by side, given hole punches,
// answer bubbles and specks; and small drawn pages where a fault shows best. What the
// defaults must never do: turn a page by a wrong angle, remove marks that are not binder
// holes, eat thin diagonal strokes, invert a photograph, fail a page for want of a
// resolution or because it is gray.
#include <cmath>

#include <qimg/kernel.h>

#include "core/binarize.hpp"
#include "tool/tool_support.hpp"

namespace qimg::tooltest {
namespace {

using qimgtool::Image;

constexpr const char* kManual = "/usr/share/doc/libtasn1-doc/libtasn1.pdf";
// The one PDF in shared-mime-info's documentation folder: its manual.
std::string mime_manual() {
    for (const auto& entry : fs::directory_iterator("/usr/share/doc/shared-mime-info"))
        if (entry.path().extension() == ".pdf") return entry.path().string();
    return "/usr/share/doc/shared-mime-info (no PDF; scripts/bootstrap installs it)";
}
constexpr int kDpi = 150;  // low, to keep the tests quick; thin strokes are thinner still

// Black pixels of a 1-bit image, a row at a time: whether stored bit value 1 is black.
bool one_is_black(const Image& image) {
    return qimgtool::binary_palette(image.record()) == qimgtool::BinaryPalette::ZeroIsWhite;
}

void paint(Image& image, int x, int y, bool black) {
    std::vector<uint8_t> row;
    image.read_row(y, row);
    const uint8_t bit = static_cast<uint8_t>(0x80u >> (x & 7));
    if (black == one_is_black(image)) row[static_cast<size_t>(x) >> 3] |= bit;
    else row[static_cast<size_t>(x) >> 3] &= static_cast<uint8_t>(~bit);
    image.write_row(y, row);
}

// Every pixel's blackness, row after row.
std::vector<std::vector<bool>> blackness(const Image& image) {
    std::vector<std::vector<bool>> out(static_cast<size_t>(image.height()));
    std::vector<uint8_t> row;
    const bool oneBlack = one_is_black(image);
    for (int y = 0; y < image.height(); ++y) {
        image.read_row(y, row);
        out[y].resize(static_cast<size_t>(image.width()));
        for (int x = 0; x < image.width(); ++x) out[y][x] = (((row[x >> 3] >> (7 - (x & 7))) & 1) != 0) == oneBlack;
    }
    return out;
}

// Page `page` of the manual, rendered gray at kDpi and thresholded (as a scanner does), with
// its resolution recorded.
Image rendered_page(const Scratch& scratch, int page, int dpi = kDpi, const char* pdf = kManual) {
    const std::string base = (scratch / ("render" + std::to_string(page))).string();
    Outcome run = run_program("/usr/bin/pdftoppm",
                              {"-r", std::to_string(dpi), "-gray", "-png", "-f", std::to_string(page), "-l",
                               std::to_string(page), "-singlefile", pdf, base},
                              scratch);
    EXPECT_EQ(run.exitCode, 0) << "pdftoppm (poppler-utils, scripts/bootstrap) on " << pdf << ": " << run.err;
    Image image = read_back(base + ".png");
    qimgtool::BinarizeSettings otsu;
    otsu.method = qimgtool::BinarizeMethod::Otsu;
    EXPECT_EQ(qimgtool::binarize(image, otsu).error, "");
    EXPECT_EQ(image.bits(), 1);
    image.bitmap()->XResolution = image.bitmap()->YResolution = dpi;
    image.facts.resolutionGiven = true;
    return image;
}

void turn(Image& image, double degreesClockwise) {
    ASSERT_EQ(KernelRotateBitmap(image.bitmap(), static_cast<int>(std::lround(degreesClockwise * 100)),
                                 KERNEL_ROTATE_NEAREST, RGB(255, 255, 255)),
              SUCCESS);
}

// Two pages side by side, as a book scanned open.
Image spread(const Image& left, const Image& right) {
    Image both;
    const RGBQUAD palette[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    EXPECT_EQ(both.create(left.width() + right.width(), std::max(left.height(), right.height()), 1, ORDER_BGR,
                          palette, TOP_LEFT),
              SUCCESS);
    const auto a = blackness(left), b = blackness(right);
    std::vector<uint8_t> row;
    for (int y = 0; y < both.height(); ++y) {
        both.read_row(y, row);
        std::fill(row.begin(), row.end(), 0xFF);  // 1 is white
        for (int x = 0; x < both.width(); ++x) {
            const auto& from = x < left.width() ? a : b;
            const int fx = x < left.width() ? x : x - left.width();
            if (y < static_cast<int>(from.size()) && from[y][fx]) row[x >> 3] &= static_cast<uint8_t>(~(0x80u >> (x & 7)));
        }
        both.write_row(y, row);
    }
    both.bitmap()->XResolution = both.bitmap()->YResolution = kDpi;
    both.facts.resolutionGiven = true;
    return both;
}

long long ink(const Image& image) {
    long long n = 0;
    for (const auto& row : blackness(image))
        for (bool black : row) n += black;
    return n;
}

void disc(Image& image, double cxInches, double cyInches, double diameterInches) {
    const double cx = cxInches * kDpi, cy = cyInches * kDpi, r = diameterInches * kDpi / 2;
    for (int y = static_cast<int>(cy - r) - 1; y <= static_cast<int>(cy + r) + 1; ++y)
        for (int x = static_cast<int>(cx - r) - 1; x <= static_cast<int>(cx + r) + 1; ++x)
            if (x >= 0 && y >= 0 && x < image.width() && y < image.height() &&
                (x + 0.5 - cx) * (x + 0.5 - cx) + (y + 0.5 - cy) * (y + 0.5 - cy) <= r * r)
                paint(image, x, y, true);
}

nlohmann::json steps_of(const fs::path& report) {
    return read_json(report)["files"][0]["pages"][0]["result"]["steps"];
}

nlohmann::json step_of(const fs::path& report, const std::string& name) {
    const nlohmann::json steps = steps_of(report);
    for (const auto& step : steps)
        if (step["step"] == name) return step;
    return nullptr;
}

// The skew of real text pages, turned both ways, and of a two-page spread: either straightened
// by the page's own angle (to the profile's step; within a step and a half of the standard
// search with the row correlation), or left as it is with a reason; never turned by a wrong
// angle. The correcting angle is the negative of the turn.
TEST(QimgCleanDefaults, DeskewTurnsRealPagesBackOrLeavesThem) {
    Scratch scratch;
    const Image page5 = rendered_page(scratch, 5), page6 = rendered_page(scratch, 6);
    struct Case {
        const char* name;
        double turn;
        bool wide;
        const char* method;  // null: the default
    } const cases[] = {{"level", 0.0, false, nullptr},       {"clockwise-3", 3.0, false, nullptr},
                       {"counter-3", -3.0, false, nullptr},  {"counter-1", -1.0, false, nullptr},
                       {"spread+2.3", 2.3, true, nullptr},   {"rows counter-3", -3.0, false, "rows"},
                       {"rows spread+2.3", 2.3, true, "rows"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image page = c.wide ? spread(page5, page6) : rendered_page(scratch, 5);
        if (c.turn != 0) turn(page, c.turn);
        const std::string file = std::string(c.name) + ".tif", report = std::string(c.name) + ".json";
        write_or_fail(scratch / file, page);
        std::vector<std::string> args = {"clean", file, "-o", "out/", "--report", report};
        if (c.method) args.insert(args.end(), {"--deskew-method", c.method});
        Outcome run = qimg(args, scratch);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const auto deskew = step_of(scratch / report, "deskew");
        ASSERT_TRUE(deskew.is_object());
        const auto& found = deskew["found"];
        ASSERT_TRUE(found.contains("confidence")) << found.dump();
        const bool byProfile = !found.contains("measurements");
        EXPECT_EQ(byProfile, c.method == nullptr) << found.dump();
        if (found["rotated"].get<bool>()) {
            EXPECT_NEAR(found["angle"].get<double>(), -c.turn, byProfile ? 0.05 : 0.35) << found.dump();
        } else {
            // Left alone: fine for a level page, a refusal with its reason otherwise.
            if (std::fabs(c.turn) > 0.3) {
                EXPECT_FALSE(found["confident"].get<bool>()) << found.dump();
                EXPECT_TRUE(found.contains("reason")) << found.dump();
            }
        }
        // These pages are plain text: both methods should agree on them.
        if (c.turn != 0) {
            EXPECT_TRUE(found["rotated"].get<bool>()) << found.dump();
        }
        // The row correlation measures a spread's halves; the profile the whole sheet.
        if (c.wide && !byProfile) {
            EXPECT_EQ(found["measured_on"], "halves") << found.dump();
        }
    }

    // The line method on a page without rules has no lines to follow; checked by the blobs,
    // it turns the page by its own angle or not at all.
    for (const double skew : {0.0, 2.0}) {
        SCOPED_TRACE(skew);
        Image page = rendered_page(scratch, 5);
        if (skew != 0) turn(page, skew);
        write_or_fail(scratch / "lines.tif", page);
        Outcome run = qimg({"deskew", "lines.tif", "--method", "lines", "-o", "l.tif", "--report", "l.json"}, scratch);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const auto found = read_json(scratch / "l.json")["files"][0]["pages"][0]["result"];
        if (found["rotated"].get<bool>()) {
            EXPECT_NEAR(found["angle"].get<double>(), -skew, 0.35) << found.dump();
        }
    }
}

// A page with nothing that lines run along (one large round figure and its caption
// missing) gives no sure angle: it is not turned, and the report says why.
// Half a degree can be one step of the standard search off level for one method and two for
// the other: a real skew, turned back, not taken for a level page. On a sparse listing the row
// correlation finds nothing to follow and runs to the end of its range; the bars' answer stands
// when the fine search confirms it, and the fine search's angle is the one applied.
TEST(QimgCleanDefaults, DeskewTurnsBackHalfADegree) {
    Scratch scratch;
    struct Case {
        const char* name;
        std::string pdf;
        int page;
        double turn;
        bool settledByTheFineSearch;
    } const cases[] = {{"title", kManual, 1, -0.5, false},
                       {"text", kManual, 5, 0.5, false},
                       {"sparse listing", mime_manual(), 11, -0.5, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Turned gray and thresholded (netpbm), as a scanner sees a page put in askew.
        const std::string base = (scratch / c.name).string();
        Outcome render = run_program("/usr/bin/pdftoppm",
                                     {"-r", "300", "-gray", "-f", std::to_string(c.page), "-l", std::to_string(c.page),
                                      "-singlefile", c.pdf, base},
                                     scratch);
        ASSERT_EQ(render.exitCode, 0) << render.err;
        Outcome scan = run_program("/bin/sh",
                                   {"-c",
                                    "pnmrotate -background=white \"$1\" \"$2.pgm\" | pamthreshold -simple "
                                    "-threshold=0.5 | pamtopnm > \"$2.pbm\"",
                                    "sh", std::to_string(-c.turn), base},
                                   scratch);
        ASSERT_EQ(scan.exitCode, 0) << "netpbm (scripts/bootstrap): " << scan.err;
        Image page = read_back(base + ".pbm");
        page.bitmap()->XResolution = page.bitmap()->YResolution = 300;
        page.facts.resolutionGiven = true;
        const std::string file = std::string(c.name) + ".tif", report = std::string(c.name) + ".json";
        write_or_fail(scratch / file, page);
        // With the row correlation (the profile measures all three to 0.02 degree).
        Outcome run = qimg({"deskew", file, "-o", "out/", "--method", "rows", "--report", report}, scratch);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const auto found = read_json(scratch / report)["files"][0]["pages"][0]["result"];
        ASSERT_TRUE(found["rotated"].get<bool>()) << found.dump();
        EXPECT_NEAR(found["angle"].get<double>(), -c.turn, 0.2) << found.dump();
        // The page comes out turned by the angle reported: what is left is the difference.
        Outcome left = qimg({"deskew", "out/" + file, "--detect-only", "--report", "left.json"}, scratch);
        ASSERT_EQ(left.exitCode, 0) << left.err;
        const auto measuredLeft = read_json(scratch / "left.json")["files"][0]["pages"][0]["result"];
        EXPECT_NEAR(measuredLeft["profile"]["angle"].get<double>(), -c.turn - found["angle"].get<double>(), 0.05)
            << measuredLeft.dump();
        const auto& measured = found["measurements"][0];
        EXPECT_EQ(measured.contains("fine"), c.settledByTheFineSearch) << found.dump();
        if (c.settledByTheFineSearch) {
            EXPECT_GE(std::fabs(measured["rows"].get<double>()), 19.5) << "the rows ran to the range's end";
            EXPECT_NEAR(found["angle"].get<double>(), measured["fine"].get<double>(), 1e-9);
        }
    }
}

TEST(QimgCleanDefaults, DeskewLeavesAPageWithoutTextLinesAlone) {
    Scratch scratch;
    Image page = make_binary(std::vector<std::string>(900, std::string(700, '.')), false);
    page.bitmap()->XResolution = page.bitmap()->YResolution = kDpi;
    page.facts.resolutionGiven = true;
    for (int k = 0; k < 7; ++k) disc(page, 1.0 + 0.45 * k, 1.2 + 0.6 * ((k * 3) % 5), 0.2 + 0.12 * (k % 3));
    write_or_fail(scratch / "figure.tif", page);
    Outcome run = qimg({"deskew", "figure.tif", "--detect-only", "--report", "r.json"}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "confidence")) << run.out;
    const auto found = read_json(scratch / "r.json")["files"][0]["pages"][0]["result"];
    if (found["confident"].get<bool>()) {
        EXPECT_LT(std::fabs(found["angle"].get<double>()), 0.3) << found.dump();
    } else {
        EXPECT_TRUE(found.contains("reason")) << found.dump();
    }
}

// Round black marks are removed only where binder holes are: near the edge, in a group of
// binder spacing. Answer bubbles, a figure's dots and marks too close together stay.
TEST(QimgCleanDefaults, HolesAreRemovedOnlyWhereBinderHolesAre) {
    Scratch scratch;
    struct Case {
        const char* name;
        double fromEdge, diameter, gap;  // inches
        int count;
        bool removed;
    } const cases[] = {
        {"three-ring", 0.4, 0.28, 4.25, 3, true},
        {"two-hole", 0.5, 0.25, 3.15, 2, true},
        {"bubbles-inside", 1.4, 0.25, 3.5, 3, false},
        {"close-together", 0.4, 0.28, 1.0, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image page = rendered_page(scratch, 5);
        const double middle = page.height() / 2.0 / kDpi;
        for (int k = 0; k < c.count; ++k)
            disc(page, c.fromEdge, middle + (k - (c.count - 1) / 2.0) * c.gap, c.diameter);
        const long long before = ink(page);
        const std::string file = std::string(c.name) + ".tif";
        write_or_fail(scratch / file, page);
        Outcome run = qimg({"holes", file, "-o", "h.tif", "--report", "h.json"}, scratch);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const auto found = read_json(scratch / "h.json")["files"][0]["pages"][0]["result"];
        const Image after = read_back(scratch / "h.tif");
        if (c.removed) {
            EXPECT_EQ(found["removed"], c.count) << found.dump();
            for (int k = 0; k < c.count; ++k)
                EXPECT_FALSE(is_black(after, static_cast<int>(c.fromEdge * kDpi),
                                      static_cast<int>((middle + (k - (c.count - 1) / 2.0) * c.gap) * kDpi)));
        } else {
            EXPECT_EQ(found["removed"], 0) << found.dump();
            EXPECT_EQ(ink(after), before);
        }
    }
}

// A scanner border along the edge that the holes touch: clean takes the border and then the
// holes, which are free of it by then.
TEST(QimgCleanDefaults, HolesTouchingTheScannerBorderAreRemovedToo) {
    Scratch scratch;
    Image page = rendered_page(scratch, 5);
    std::vector<uint8_t> row;
    const bool oneBlack = one_is_black(page);
    for (int y = 0; y < page.height(); ++y) {  // a ragged black border 0.25 inch wide
        page.read_row(y, row);
        for (int x = 0; x < static_cast<int>(0.25 * kDpi) + y % 5; ++x)
            if (oneBlack) row[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
            else row[x >> 3] &= static_cast<uint8_t>(~(0x80u >> (x & 7)));
        page.write_row(y, row);
    }
    const double middle = page.height() / 2.0 / kDpi;
    for (int k = -1; k <= 1; ++k) disc(page, 0.4, middle + k * 4.25, 0.3);  // reaches 0.25 inch
    write_or_fail(scratch / "bordered.tif", page);
    Outcome run = qimg({"clean", "bordered.tif", "-o", "out/", "--no-deskew", "--report", "r.json"}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto after = blackness(read_back(scratch / "out/bordered.tif"));
    for (int k = -1; k <= 1; ++k)
        EXPECT_FALSE(after[static_cast<size_t>((middle + k * 4.25) * kDpi)][static_cast<size_t>(0.4 * kDpi)]) << k;
    long long left = 0;
    for (const auto& r : after)
        for (int x = 0; x < static_cast<int>(0.55 * kDpi); ++x) left += r[x];
    EXPECT_LT(left, page.height() / 10) << "the border and the holes are gone";
}

// What a border leaves along its edge goes with it: islands cut off from it by a white gap of
// a few pixels, binder holes whose edge runs into it (cut in half by its removal, they are no
// longer round), and a long strip where the band's edge steps deeper. The page's own text is
// kept to the pixel.
TEST(QimgCleanDefaults, TheFringeOfAScannerBorderGoesWithIt) {
    Scratch scratch;
    const Image original = rendered_page(scratch, 5);
    Image page = rendered_page(scratch, 5);
    ASSERT_EQ(page.width(), original.width());
    const int band = static_cast<int>(0.2 * kDpi);
    for (int y = 0; y < page.height(); ++y) {
        const int depth = band + (y / 7) % 4;
        for (int x = 0; x < depth; ++x) paint(page, x, y, true);
        if (y % 97 < 6)  // an island 4 pixels beyond the band, 5 wide and 6 tall
            for (int x = depth + 4; x < depth + 9; ++x) paint(page, x, y, true);
    }
    // Along the top a band whose edge steps deeper for 1.2 inches: the border follows its
    // edge only so far from one column to the next, and leaves the step's strip behind.
    const int top = static_cast<int>(0.1 * kDpi), step = static_cast<int>(0.07 * kDpi);
    for (int x = 0; x < page.width(); ++x) {
        const bool deeper = x >= kDpi && x < static_cast<int>(2.2 * kDpi);
        for (int y = 0; y < top + (deeper ? step : 0) + (x / 5) % 3; ++y) paint(page, x, y, true);
    }
    const double middle = page.height() / 2.0 / kDpi;
    for (int k = -1; k <= 1; ++k) disc(page, 0.22, middle + k * 4.25, 0.28);  // centred on the band's edge
    write_or_fail(scratch / "fringe.tif", page);
    write_or_fail(scratch / "plain.tif", original);
    Outcome run = qimg({"clean", "fringe.tif", "plain.tif", "-o", "out/", "--no-deskew"}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Beside the border, the page comes out as clean makes it without one.
    const auto after = blackness(read_back(scratch / "out/fringe.tif"));
    const auto before = blackness(read_back(scratch / "out/plain.tif"));
    long long left = 0, textBefore = 0, textAfter = 0;
    for (size_t y = 0; y < after.size(); ++y)
        for (size_t x = 0; x < after[y].size(); ++x) {
            if (x < static_cast<size_t>(0.45 * kDpi) || y < static_cast<size_t>(0.25 * kDpi)) left += after[y][x];
            else textBefore += before[y][x], textAfter += before[y][x] && after[y][x];
        }
    EXPECT_EQ(left, 0) << "islands or pieces of holes are left along the border";
    EXPECT_GT(textBefore, 1000);
    EXPECT_EQ(textAfter, textBefore) << "text beside the border is kept";
}

// A 1-pixel diagonal stroke (as in M, W, N, italics and small digits at low resolution) is
// one object 8-connected but a string of single pixels 4-connected: the default keeps it.
TEST(QimgCleanDefaults, DotsKeepThinDiagonalStrokesByDefault) {
    Scratch scratch;
    std::vector<std::string> art(40, std::string(40, '.'));
    for (int i = 0; i < 30; ++i) art[5 + i][5 + i] = '#';  // the hairline
    art[20][30] = art[20][31] = art[21][30] = art[21][31] = '#';  // a speck of 2 x 2
    Image page = make_binary(art, true);
    write_or_fail(scratch / "diag.tif", page);
    struct Case {
        std::vector<std::string> extra;
        bool hairlineKept;
    } const cases[] = {{{}, true},
                       {{"--8-connected"}, true},
                       // 4-connected, the hairline is a crowd of specks; kept as a picture
                       // unless those are removed too
                       {{"--4-connected", "--in-pictures"}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra.empty() ? "default" : c.extra[0]);
        std::vector<std::string> args = {"dots", "diag.tif", "-o", "d.tif", "--max-size", "3px"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        Outcome run = qimg(args, scratch);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const Image after = read_back(scratch / "d.tif");
        EXPECT_FALSE(is_black(after, 30, 20)) << "the speck goes in every case";
        int kept = 0;
        for (int i = 0; i < 30; ++i) kept += is_black(after, 5 + i, 5 + i);
        EXPECT_EQ(kept == 30, c.hairlineKept) << kept << " of 30 hairline pixels kept";
    }

    // On a real page at the resolution of most scans the default step takes (next to) none of
    // the text's own pixels.
    const Image real = rendered_page(scratch, 5, 300);
    write_or_fail(scratch / "real.tif", real);
    Outcome run = qimg({"dots", "real.tif", "-o", "r.tif"}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const long long before = ink(real), after = ink(read_back(scratch / "r.tif"));
    EXPECT_GE(after * 10000, before * 9990) << after << " of " << before;
}

// The light parts of a dithered or halftoned picture are single dots, each a speck by size;
// crowded together they are the picture and stay, and so does a dot in a bare patch of it too
// sparse to crowd, while a speck alone on the paper goes.
TEST(QimgCleanDefaults, DotsOfALightHalftoneStayLoneSpecksGo) {
    Scratch scratch;
    Image page = make_binary(std::vector<std::string>(900, std::string(600, '.')), true);
    page.bitmap()->XResolution = page.bitmap()->YResolution = 300;
    page.facts.resolutionGiven = true;
    std::vector<std::vector<bool>> picture(900, std::vector<bool>(600, false));
    for (int y = 100; y < 300; ++y)  // one black dot in every 5 x 5 cell, a 4 percent gray...
        for (int x = 100; x < 400; ++x)
            picture[y][x] = x % 5 == 0 && y % 5 == 0 && !(x >= 200 && x < 300 && y >= 150 && y < 250);
    for (int d = 0; d < 4; ++d) picture[200 + d / 2][250 + d % 2] = true;  // ...with a bare patch and its dot
    for (int k = 0; k < 5; ++k)  // 2 x 2 specks on the paper, over an inch from the picture
        for (int d = 0; d < 4; ++d) picture[640 + 40 * k + d / 2][100 + 80 * k + d % 2] = true;
    for (int y = 0; y < 900; ++y)
        for (int x = 0; x < 600; ++x)
            if (picture[y][x]) paint(page, x, y, true);
    write_or_fail(scratch / "light.tif", page);  // at 300 dpi: a 2 x 2 speck is within 0.01 inch
    for (const bool pictureReach : {true, false}) {
        SCOPED_TRACE(pictureReach ? "default picture reach" : "--dots-picture-reach 0");
        std::vector<std::string> args = {"clean", "light.tif", "-o", "out/", "--no-deskew"};
        if (!pictureReach) args.insert(args.end(), {"--dots-picture-reach", "0"});
        Outcome run = qimg(args, scratch);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const auto after = blackness(read_back(scratch / "out/light.tif"));
        long long changed = 0, specksLeft = 0;
        for (int y = 100; y < 300; ++y)
            for (int x = 100; x < 400; ++x) changed += after[y][x] != picture[y][x];
        for (int y = 600; y < 900; ++y)
            for (int x = 0; x < 600; ++x) specksLeft += after[y][x];
        EXPECT_EQ(changed, pictureReach ? 0 : 4) << "the picture's dots are kept, the patch's dot only within reach";
        EXPECT_EQ(specksLeft, 0) << "the lone specks are removed";
    }
}

// The pipeline's order and what is on by default: specks go before the skew is measured;
// inverted text, despeckle and smoothing are asked for (a photograph is mostly black with
// white inside too; the other two cost text pixels), and a halftone photograph on a page
// comes through clean unchanged.
TEST(QimgCleanDefaults, OrderAndAPhotographLeftAsItIs) {
    Scratch scratch;
    Image page = make_binary(std::vector<std::string>(600, std::string(600, '.')), true);
    page.bitmap()->XResolution = page.bitmap()->YResolution = kDpi;
    page.facts.resolutionGiven = true;
    // A halftone: dark, with a white dot in every 6 x 6 cell that grows to the right (89 to
    // 56 percent black).
    std::vector<std::vector<bool>> photo(600, std::vector<bool>(600, false));
    for (int y = 150; y < 450; ++y)
        for (int x = 100; x < 500; ++x) {
            const int grow = 2 + (x - 100) / 134;  // 2 to 4
            photo[y][x] = !((x % 6) < grow && (y % 6) < grow);
        }
    // Dots along its right edge, one white pixel from its body, as dithering leaves them.
    for (int y = 160; y < 440; y += 20) photo[y][501] = true;
    std::vector<uint8_t> row;
    for (int y = 0; y < 600; ++y) {
        page.read_row(y, row);
        for (int x = 0; x < 600; ++x)
            if (photo[y][x] == one_is_black(page)) row[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
            else row[x >> 3] &= static_cast<uint8_t>(~(0x80u >> (x & 7)));
        page.write_row(y, row);
    }
    write_or_fail(scratch / "photo.tif", page);
    Outcome run = qimg({"clean", "photo.tif", "-o", "out/", "--no-deskew", "--report", "r.json"}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> names;
    for (const auto& step : steps_of(scratch / "r.json")) names.push_back(step["step"]);
    EXPECT_EQ(names, (std::vector<std::string>{"binarize", "borders", "holes", "dots"}));
    const auto after = blackness(read_back(scratch / "out/photo.tif"));
    long long changed = 0;
    for (int y = 150; y < 450; ++y)
        for (int x = 100; x < 502; ++x) changed += after[y][x] != photo[y][x];
    EXPECT_EQ(changed, 0) << "the photograph, its edge's dots too, is left as it is";

    Outcome full = qimg({"clean", "photo.tif", "-o", "out2/", "--report", "f.json"}, scratch);
    ASSERT_EQ(full.exitCode, 0) << full.err;
    names.clear();
    for (const auto& step : steps_of(scratch / "f.json")) names.push_back(step["step"]);
    EXPECT_EQ(names,
              (std::vector<std::string>{"binarize", "borders", "holes", "dots", "deskew"}));
}

// A page whose file records no resolution is cleaned as 300 dpi with a warning, also as one
// page of a file whose other page has one; nothing fails.
TEST(QimgCleanDefaults, PagesWithoutAResolutionAreCleanedAtTheAssumedOne) {
    Scratch scratch;
    std::vector<std::string> art(60, std::string(80, '.'));
    art[30][40] = '#';
    Image withDpi = make_binary(art, true), without = make_binary(art, true);
    withDpi.bitmap()->XResolution = withDpi.bitmap()->YResolution = 200;
    withDpi.facts.resolutionGiven = true;
    without.bitmap()->XResolution = without.bitmap()->YResolution = 0;  // written without one
    {
        qimgtool::ImageWriter writer;
        ASSERT_EQ(writer.open((scratch / "two.tif").string(), qimgtool::WriteOptions{}), "");
        ASSERT_EQ(writer.add(withDpi), "");
        ASSERT_EQ(writer.add(without), "");
        ASSERT_EQ(writer.commit(false), "");
    }
    struct Case {
        std::vector<std::string> extra;
        bool warned;
    } const cases[] = {{{}, true}, {{"--dpi", "300"}, false}};
    for (const Case& c : cases) {
        std::vector<std::string> args = {"clean", "two.tif", "-o", "out/", "--report", "r.json"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        Outcome run = qimg(args, scratch);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(contains(run.err, "page 2: warning: the file records no resolution; cleaned as 300 dpi"), c.warned)
            << run.err;
        EXPECT_FALSE(contains(run.err, "page 1: warning")) << run.err;
        const auto pages = read_json(scratch / "r.json")["files"][0]["pages"];
        ASSERT_EQ(pages.size(), 2u);
        EXPECT_FALSE(pages[0]["result"].contains("assumed_dpi"));
        EXPECT_EQ(pages[1]["result"].contains("assumed_dpi"), c.warned);
        EXPECT_FALSE(is_black(read_back(scratch / "out/two.tif"), 40, 30)) << "the speck is gone";
    }
}

// Gray pages are made 1 bit first: one threshold where the paper is even, an adaptive one
// where a shadow darkens part of it (where one threshold would blacken the shadow or lose
// the text in the light part).
TEST(QimgCleanDefaults, GrayPagesAreBinarizedByWhatTheyNeed) {
    Scratch scratch;
    struct Case {
        const char* name;
        bool shadow;
        const char* method;
    } const cases[] = {{"even", false, "otsu"}, {"shadow", true, "sauvola"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int w = 600, h = 400;
        auto paper = [&](int x) { return c.shadow ? 245 - (x * 150) / w : 235; };
        // Text-like bars 3 pixels high, every 12 rows, each 90 levels below its paper.
        auto bar = [](int x, int y) { return y % 12 < 3 && x % 50 < 40 && x > 20 && y > 20 && x < 580 && y < 380; };
        Image page = make_image(w, h, 8, ORDER_GRAY, [&](int x, int y, int) {
            return static_cast<uint32_t>(bar(x, y) ? paper(x) - 90 : paper(x));
        });
        page.bitmap()->XResolution = page.bitmap()->YResolution = kDpi;
        page.facts.resolutionGiven = true;
        const std::string file = std::string(c.name) + ".tif";
        write_or_fail(scratch / file, page);
        for (const std::string command : {"threshold", "clean"}) {
            SCOPED_TRACE(command);
            std::vector<std::string> args = {command, file, "-o", command + "-" + file, "--report", "r.json"};
            if (command == "clean") args.push_back("--no-deskew");
            Outcome run = qimg(args, scratch);
            ASSERT_EQ(run.exitCode, 0) << run.err;
            const auto result = read_json(scratch / "r.json")["files"][0]["pages"][0]["result"];
            const auto found = command == "clean" ? result["steps"][0]["found"] : result;
            EXPECT_EQ(found["method"], c.method) << result.dump();
            const Image written = read_back(scratch / (command + "-" + file));
            ASSERT_EQ(written.bits(), 1);
            const auto after = blackness(written);
            long long barPixels = 0, barBlack = 0, paperPixels = 0, paperBlack = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const bool black = after[y][x];
                    if (bar(x, y)) {
                        ++barPixels;
                        barBlack += black;
                    } else {
                        ++paperPixels;
                        paperBlack += black;
                    }
                }
            EXPECT_GT(barBlack * 100, barPixels * 98) << barBlack << " of " << barPixels;
            EXPECT_LT(paperBlack * 100, paperPixels) << paperBlack << " of " << paperPixels;
        }
    }
}

}  // namespace
}  // namespace qimg::tooltest
