// SPDX-License-Identifier: Apache-2.0
//
// qimg deskew, and the `deskew` step of qimg clean (on by default; after hole punches and
// borders, which follow the scanner's edges rather than the text, and before every step that
// reads text): measures how far each page is rotated and rotates it back. The
// standard search covers about +-19.8 degrees in steps of about 0.22 degree; --range or
// --resolution switch to the fine search with a chosen range and step. The measured
// correcting angle goes into the report in any case, and --detect-only stops there.
#include <cmath>
#include <cstdio>
#include <optional>

#include <qimg/geometry.h>

#include "core/family.hpp"
#include "core/turn_options.hpp"

namespace qimgtool {
namespace {

enum class Method { Rows, Blobs, Lines };

const std::map<std::string, Method> kMethods = {
    {"rows", Method::Rows}, {"blobs", Method::Blobs}, {"lines", Method::Lines}};

const char* method_name(Method m) {
    for (const auto& [name, method] : kMethods)
        if (method == m) return name.c_str();
    return "?";
}

// A colour (parse_colour), or "background": the page's most common gray.
struct Fill {
    bool background = false;
    COLORREF colour = 0xFFFFFF;
};

std::optional<Fill> parse_fill(const std::string& text) {
    if (text == "background") return Fill{true, 0xFFFFFF};
    auto colour = parse_colour(text);
    if (!colour) return std::nullopt;
    return Fill{false, *colour};
}

std::string degrees_text(int hundredths) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", hundredths / 100.0);
    return text;
}

struct DeskewSettings {
    static constexpr const char* kName = "deskew";
    static constexpr const char* kCommandSummary =
        "Measure how far pages are rotated and straighten them (any depth)";
    static constexpr const char* kStepSummary = "Straighten skewed pages";
    static constexpr int kOrder = 25;
    static constexpr bool kHasChanges = false;
    static constexpr bool kOnByDefault = true;

    Method method = Method::Rows;
    Rotation rotation = Rotation::Nearest;
    std::string fillText = "white";
    std::optional<double> rangeDegrees, resolutionDegrees;
    bool detectOnly = false, skipNegligible = false, prefilter = false;

    void add_options(CLI::App& app, const std::string& prefix) {
        app.add_option("--" + prefix + "method", method,
                       "How the skew is measured: rows (row correlation), blobs (text smeared "
                       "into bars) or lines (the slopes of form rules)")
            ->transform(CLI::CheckedTransformer(kMethods, CLI::ignore_case))
            ->default_str("rows");
        app.add_option("--" + prefix + "rotation", rotation,
                       "How the page is rotated back: fast (1-bit pages, lossy row and column "
                       "shifts), nearest, bilinear or bicubic")
            ->transform(CLI::CheckedTransformer(rotation_names(), CLI::ignore_case))
            ->default_str("nearest");
        app.add_option("--" + prefix + "fill", fillText,
                       "Colour of the corners the rotation uncovers: white, black, background "
                       "(the page's most common gray) or #RRGGBB")
            ->capture_default_str();
        app.add_option("--" + prefix + "range", rangeDegrees,
                       "Fine search: largest skew searched, in degrees (up to 45; default 15 "
                       "when --" + prefix + "resolution is given)")
            ->check(CLI::Range(0.01, 45.0));
        app.add_option("--" + prefix + "resolution", resolutionDegrees,
                       "Fine search: angular step in degrees, a multiple of 0.1 (default 0.1 "
                       "when --" + prefix + "range is given)")
            ->check(CLI::Range(0.1, 45.0));
        app.add_flag("--" + prefix + "detect-only", detectOnly, "Measure and report the angle; change nothing");
        app.add_flag("--" + prefix + "skip-negligible", skipNegligible,
                     "Leave the page as it is when the skew moves its far edge by under half a percent");
        app.add_flag("--" + prefix + "prefilter", prefilter, "Clean the measuring copy of specks first");
    }

    std::string check(const std::string& prefix) const {
        if (!parse_fill(fillText))
            return "--" + prefix + "fill takes white, black, background or #RRGGBB, not '" + fillText + "'";
        if (fine() && method == Method::Lines)
            return "--" + prefix + "method lines measures with the standard search: leave out --" + prefix +
                   "range and --" + prefix + "resolution";
        if (fine() && prefilter)
            return "--" + prefix + "prefilter cleans the copy of the standard search: leave out --" + prefix +
                   "range and --" + prefix + "resolution";
        if (resolutionDegrees) {
            const double tenths = *resolutionDegrees * 10.0;
            if (std::fabs(tenths - std::round(tenths)) > 1e-6)
                return "--" + prefix + "resolution is a multiple of 0.1 degree";
            if (std::lround(tenths) * 10 > range_hundredths())
                return "--" + prefix + "resolution is larger than the range searched";
        }
        return {};
    }
    bool writes_output() const { return !detectOnly; }

    bool fine() const { return rangeDegrees || resolutionDegrees; }
    long range_hundredths() const { return std::lround(rangeDegrees.value_or(15.0) * 100.0); }

    Fill fill() const { return parse_fill(fillText).value_or(Fill{}); }

    unsigned flags() const {
        unsigned f = detectOnly ? DESKEW_DETECT_ONLY : DESKEW_ROTATE;
        if (fill().background) f |= DESKEW_BACKGROUND_FILL;
        if (skipNegligible) f |= DESKEW_SKIP_NEGLIGIBLE;
        if (prefilter) f |= DESKEW_PREFILTER;
        if (method == Method::Blobs) f |= DESKEW_BLOB_METHOD;
        if (method == Method::Lines) f |= DESKEW_LINE_METHOD;
        if (rotation == Rotation::Fast) f |= DESKEW_FAST_ROTATE;
        if (rotation == Rotation::Bilinear) f |= DESKEW_ROTATE_QUALITY_1;
        if (rotation == Rotation::Bicubic) f |= DESKEW_ROTATE_QUALITY_2;
        return f;
    }

    StepOutcome run(Image& image, HRGN) const;
};

StepOutcome DeskewSettings::run(Image& image, HRGN) const {
    if (rotation == Rotation::Fast && !detectOnly && image.bitmap()->BitsPerPixel != 1)
        return failed_step("the fast rotation turns 1-bit pages only; this page has " +
                           std::to_string(image.bitmap()->BitsPerPixel) + " bits per pixel");
    int angle = 0;
    StepOutcome outcome;
    if (fine()) {
        const auto range = static_cast<unsigned>(range_hundredths());
        const auto resolution = static_cast<unsigned>(std::lround(resolutionDegrees.value_or(0.1) * 10.0));
        if (int rc = Q_DeskewBitmapExt(image.bitmap(), &angle, range, resolution, fill().colour, flags()); rc != SUCCESS)
            return failed_call("Q_DeskewBitmapExt", rc);
        outcome.found["range"] = range / 100.0;
        outcome.found["resolution"] = resolution / 10.0;
    } else {
        if (int rc = Q_DeskewBitmap(image.bitmap(), &angle, fill().colour, flags()); rc != SUCCESS)
            return failed_call("Q_DeskewBitmap", rc);
        outcome.found["method"] = method_name(method);
    }
    outcome.found["angle"] = angle / 100.0;
    // With --skip-negligible the library leaves the page alone when the skew moves its far
    // edge by at most half a percent of its height (|tan| x width <= 0.005 x height); the
    // angle is reported all the same.
    const BitmapHandle& page = *image.bitmap();
    const bool negligible = skipNegligible && std::fabs(std::tan(angle * 3.14159265358979323846 / 18000.0)) *
                                                      page.Width <= 0.005 * page.Height;
    const bool rotated = !detectOnly && angle != 0 && !negligible;
    outcome.found["rotated"] = rotated;
    if (rotated) {
        outcome.found["rotation"] = rotation_name(rotation);
        outcome.changed = true;
    }
    outcome.summary = (detectOnly ? "skew " : rotated ? "rotated by " : "not rotated, skew ") +
                      degrees_text(angle) + " degrees";
    return outcome;
}

}  // namespace
}  // namespace qimgtool

using DeskewCommand = qimgtool::FamilyCommand<qimgtool::DeskewSettings>;
using DeskewStep = qimgtool::FamilyStep<qimgtool::DeskewSettings>;
QIMG_REGISTER_OPERATION(DeskewCommand)
QIMG_REGISTER_CLEAN_STEP(DeskewStep)
