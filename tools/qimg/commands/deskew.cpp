// SPDX-License-Identifier: Apache-2.0
//
// qimg deskew, and the `deskew` step of qimg clean (on by default; after hole punches,
// borders and specks, which follow the scanner's edges or would disturb the measurement,
// and before every step that reads text): measures how far each page is rotated and rotates it back. The
// standard search covers about +-19.8 degrees in steps of about 0.22 degree; --range or
// --resolution switch to the fine search with a chosen range and step. The measured
// correcting angle goes into the report in any case, and --detect-only stops there.
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>
#include <algorithm>
#include <cstdlib>

#include <qimg/geometry.h>
#include <qimg/kernel.h>

#include "core/family.hpp"
#include "core/skew_profile.hpp"
#include "core/turn_options.hpp"

namespace qimgtool {
namespace {

enum class Method { Profile, Rows, Blobs, Lines };

const std::map<std::string, Method> kMethods = {
    {"profile", Method::Profile}, {"rows", Method::Rows}, {"blobs", Method::Blobs}, {"lines", Method::Lines}};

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
    static constexpr int kOrder = 38;  // after holes, borders, dots and despeckle
    static constexpr bool kHasChanges = false;
    static constexpr bool kOnByDefault = true;

    Method method = Method::Profile;
    Rotation rotation = Rotation::Nearest;
    std::string fillText = "white";
    std::optional<double> rangeDegrees, resolutionDegrees;
    bool detectOnly = false, skipNegligible = false, prefilter = false;

    void add_options(CLI::App& app, const std::string& prefix) {
        app.add_option("--" + prefix + "method", method,
                       "How the skew is measured: profile (1-bit pages: the projection profile of the "
                       "black pixels, to 0.02 degree; where it is unsure, and on other pages, as rows), "
                       "rows (row correlation, checked by blobs), blobs (text smeared into bars) or lines "
                       "(the slopes of form rules)")
            ->transform(CLI::CheckedTransformer(kMethods, CLI::ignore_case))
            ->default_str("profile");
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
        if (method == Method::Blobs) f |= DESKEW_BLOB_METHOD;  // profile: rows where it is unsure
        if (method == Method::Lines) f |= DESKEW_LINE_METHOD;
        if (rotation == Rotation::Fast) f |= DESKEW_FAST_ROTATE;
        if (rotation == Rotation::Bilinear) f |= DESKEW_ROTATE_QUALITY_1;
        if (rotation == Rotation::Bicubic) f |= DESKEW_ROTATE_QUALITY_2;
        return f;
    }

    StepOutcome run(Image& image, HRGN) const;
};

// ---- How sure a measurement is ------------------------------------------------------------
//
// One measurement of the library answers an angle in every case, also on a page whose text
// gives it nothing to follow (a figure, a sparse listing, a page without rules for the line
// method), and at the edge of its search range when the scores only rise or only fall. The
// step therefore measures twice, by two methods that fail in different ways (row correlation
// and text smeared into bars; the line method is checked by the bars), and rotates only when
// both agree and neither lies at the edge of the range. A page much wider than high (a
// two-page spread, a landscape scan) is measured on its left and right halves, so that the
// angle is that of the text lines of each half rather than a diagonal across the gutter; the
// halves must agree too. Anything else leaves the page as it is, with the reason reported.

constexpr int kEdgeHundredths = 1950;    // the standard search ends near +-19.8 degrees
constexpr int kAgreeHundredths = 50;     // two measurements agree within half a degree
constexpr double kWideRatio = 1.3;       // wider than this times the height: halves
constexpr unsigned kFallbackRange = 1000;      // the fine search that settles a one-sided answer
constexpr unsigned kFallbackResolution = 1;    // tenths of a degree
constexpr int kLevelHundredths = 11;     // within half a step (0.22 degree) of the standard search
constexpr int kProfileRangeHundredths = 1500;  // the projection profile's sweep
constexpr int kProfileLevelHundredths = 11;    // up to 0.1 degree: the far edge moves by under 5 px at 300 dpi

struct Measurement {
    bool confident = false;
    int angle = 0;            // hundredths of a degree, the correcting rotation
    int primary = 0;          // what the first method measured (on the whole page)
    double confidence = 0;    // 0 to 1: 1 when the two methods agree exactly
    std::string reason;       // when not confident
    nlohmann::json detail = nlohmann::json::array();
};

// The stored columns [left, left + width) of `page` as a bitmap of their own.
int copy_columns(BitmapHandle& page, int left, int width, Image& part) {
    BitmapHandle made;
    if (int rc = CreateBitmapLike(&made, &page, sizeof(BitmapHandle), width, page.Height, page.BitsPerPixel, 0);
        rc != SUCCESS)
        return rc;
    part.adopt(made);
    return CombineBitmaps(part.bitmap(), 0, 0, width, page.Height, &page, left, 0, COMBINE_COPY);
}

std::string angle_text(int hundredths) { return degrees_text(hundredths) + " degrees"; }

// Both methods on one part. Returns a library code; the verdict goes into *out.
int measure_part(BitmapHandle& part, unsigned primaryFlags, unsigned checkFlags, const char* primaryName,
                 const char* checkName, Measurement* out) {
    int primary = 0, check = 0;
    if (int rc = Q_DeskewBitmap(&part, &primary, 0xFFFFFF, primaryFlags | DESKEW_DETECT_ONLY); rc != SUCCESS)
        return rc;
    if (int rc = Q_DeskewBitmap(&part, &check, 0xFFFFFF, checkFlags | DESKEW_DETECT_ONLY); rc != SUCCESS) return rc;
    out->angle = out->primary = primary;
    out->detail.push_back({{primaryName, primary / 100.0}, {checkName, check / 100.0}});
    const int apart = std::abs(primary - check);
    out->confidence = std::max(0.0, 1.0 - apart / (2.0 * kAgreeHundredths));
    const bool primaryAtEdge = std::abs(primary) >= kEdgeHundredths, checkAtEdge = std::abs(check) >= kEdgeHundredths;
    if (primaryAtEdge != checkAtEdge) {
        // One method found nothing to follow (its scores only rise or fall to the end of the
        // range); the other's answer stands when the fine search agrees with it, and the
        // fine search's angle is the answer.
        const int other = primaryAtEdge ? check : primary;
        int fine = 0;
        if (int rc = Q_DeskewBitmapExt(&part, &fine, kFallbackRange, kFallbackResolution, 0xFFFFFF,
                                       (primaryFlags & ~(DESKEW_BLOB_METHOD | DESKEW_LINE_METHOD)) | DESKEW_DETECT_ONLY);
            rc != SUCCESS)
            return rc;
        out->detail.back()["fine"] = fine / 100.0;
        const bool fineAtEdge = std::abs(fine) + kFallbackResolution * 10 > static_cast<int>(kFallbackRange);
        if (!fineAtEdge && std::abs(fine - other) <= kAgreeHundredths) {
            out->confident = true;
            out->angle = std::abs(fine) < kLevelHundredths ? 0 : fine;
            out->confidence = 0.9 * std::max(0.0, 1.0 - std::abs(fine - other) / (2.0 * kAgreeHundredths));
            return SUCCESS;
        }
        out->confidence = 0;
        out->reason = "the measurement lies at the edge of the search range (" +
                      angle_text(primaryAtEdge ? primary : check) + ") and the fine search (" + angle_text(fine) +
                      ") does not confirm the other (" + angle_text(other) + ")";
    } else if (primaryAtEdge) {
        out->confidence = 0;
        out->reason = "the measurement lies at the edge of the search range (" + angle_text(primary) + ")";
    } else if (apart > kAgreeHundredths) {
        out->reason = std::string("the ") + primaryName + " (" + angle_text(primary) + ") and " + checkName + " (" +
                      angle_text(check) + ") measurements disagree";
    } else {
        out->confident = true;
        // One of them finds the page level (within half a step of the standard search): a
        // turn by one step would move every pixel of a level page for nothing. One step off
        // level each (0.22 and 0.44 on a page turned by half a degree) is a real skew.
        if (std::abs(primary) < kLevelHundredths || std::abs(check) < kLevelHundredths) out->angle = 0;
    }
    return SUCCESS;
}

// Measures the page (or its halves) by both methods.
int measure_confidently(Image& image, unsigned primaryFlags, unsigned checkFlags, const char* primaryName,
                        const char* checkName, Measurement* out, bool* halves) {
    BitmapHandle& page = *image.bitmap();
    *halves = page.Width >= 16 && page.Width > kWideRatio * page.Height;
    if (!*halves) return measure_part(page, primaryFlags, checkFlags, primaryName, checkName, out);
    const int split = (page.Width / 2) & ~7;
    std::vector<Measurement> parts(2);
    for (int k = 0; k < 2; ++k) {
        Image part;
        const int left = k == 0 ? 0 : split, width = k == 0 ? split : page.Width - split;
        if (int rc = copy_columns(page, left, width, part); rc != SUCCESS) return rc;
        if (int rc = measure_part(*part.bitmap(), primaryFlags, checkFlags, primaryName, checkName, &parts[k]);
            rc != SUCCESS)
            return rc;
        out->detail.push_back(parts[k].detail[0]);
    }
    // The confident halves must agree; a half with nothing to measure (a blank page of a
    // spread) leaves the answer to the other.
    std::vector<const Measurement*> sure;
    for (const Measurement& m : parts)
        if (m.confident) sure.push_back(&m);
    if (sure.empty()) {
        out->reason = "neither half of the wide page gives a sure measurement: " + parts[0].reason + "; " +
                      parts[1].reason;
        out->angle = parts[0].angle;
        return SUCCESS;
    }
    if (sure.size() == 2 && std::abs(sure[0]->angle - sure[1]->angle) > kAgreeHundredths) {
        out->reason = "the halves of the wide page measure " + angle_text(sure[0]->angle) + " and " +
                      angle_text(sure[1]->angle);
        out->angle = sure[0]->angle;
        out->confidence = 0;
        return SUCCESS;
    }
    out->confident = true;
    out->angle = sure.size() == 2 ? (sure[0]->angle + sure[1]->angle) / 2 : sure[0]->angle;
    out->confidence = std::min(parts[0].confident ? parts[0].confidence : 1.0,
                               parts[1].confident ? parts[1].confidence : 1.0);
    if (sure.size() == 1) out->confidence *= 0.9;
    return SUCCESS;
}

int rotation_flags(Rotation rotation) {
    if (rotation == Rotation::Bilinear) return KERNEL_ROTATE_BILINEAR;
    if (rotation == Rotation::Bicubic) return KERNEL_ROTATE_BICUBIC;
    return KERNEL_ROTATE_NEAREST;
}

StepOutcome DeskewSettings::run(Image& image, HRGN) const {
    if (rotation == Rotation::Fast && !detectOnly && image.bitmap()->BitsPerPixel != 1)
        return failed_step("the fast rotation turns 1-bit pages only; this page has " +
                           std::to_string(image.bitmap()->BitsPerPixel) + " bits per pixel");
    int angle = 0;
    StepOutcome outcome;
    bool sure = true, halves = false;
    bool measuredApart = false;  // the angle is not the one Q_DeskewBitmap measures on the page
    std::string reason;
    double confidence = 1.0;
    const unsigned rotateFlags = flags() & ~DESKEW_DETECT_ONLY;
    if (fine()) {
        // The fine search answers one angle; one at the end of its range is no answer.
        const auto range = static_cast<unsigned>(range_hundredths());
        const auto resolution = static_cast<unsigned>(std::lround(resolutionDegrees.value_or(0.1) * 10.0));
        if (int rc = Q_DeskewBitmapExt(image.bitmap(), &angle, range, resolution, fill().colour,
                                       rotateFlags | DESKEW_DETECT_ONLY);
            rc != SUCCESS)
            return failed_call("Q_DeskewBitmapExt", rc);
        outcome.found["range"] = range / 100.0;
        outcome.found["resolution"] = resolution / 10.0;
        if (static_cast<unsigned>(std::abs(angle)) + resolution * 10 > range) {
            sure = false;
            confidence = 0;
            reason = "the measurement lies at the edge of the search range (" + angle_text(angle) + ")";
        }
        if (sure && !detectOnly && angle != 0) {
            int again = 0;
            if (int rc = Q_DeskewBitmapExt(image.bitmap(), &again, range, resolution, fill().colour, rotateFlags);
                rc != SUCCESS)
                return failed_call("Q_DeskewBitmapExt", rc);
        }
    } else {
        ProfileSkew profile;
        if (method == Method::Profile) profile = measure_profile_skew(image, kProfileRangeHundredths);
        outcome.found["method"] = method_name(method);
        if (profile.measured) {
            outcome.found["profile"] = {{"angle", profile.angle / 100.0},
                                        {"peak", std::round(profile.peak * 100.0) / 100.0},
                                        {"runner_up", std::round(profile.runnerUp * 100.0) / 100.0},
                                        {"shoulder", std::round(profile.shoulder * 100.0) / 100.0}};
            if (!profile.sure) outcome.found["profile"]["reason"] = profile.reason;
        }
        if (profile.sure) {
            angle = std::abs(profile.angle) < kProfileLevelHundredths ? 0 : profile.angle;
            confidence = std::min(1.0, (profile.peak - 1.0) / 2.0) * (1.0 - profile.runnerUp / 2.0);
            measuredApart = true;
        } else {
            // Rows, checked by blobs (or blobs by rows, or lines by blobs).
            const unsigned base = flags() & ~(DESKEW_BLOB_METHOD | DESKEW_LINE_METHOD | DESKEW_DETECT_ONLY);
            const unsigned primary = flags() & ~DESKEW_DETECT_ONLY;
            const bool blobs = method == Method::Blobs;
            const unsigned check = blobs ? base : base | DESKEW_BLOB_METHOD;
            const char* primaryName = method == Method::Profile ? "rows" : method_name(method);
            Measurement m;
            if (int rc = measure_confidently(image, primary, check, primaryName, blobs ? "rows" : "blobs", &m,
                                             &halves);
                rc != SUCCESS)
                return failed_call("Q_DeskewBitmap", rc);
            angle = m.angle;
            sure = m.confident;
            reason = m.reason;
            confidence = m.confidence;
            // The library's own measurement, when that is the answer: its rotation is the one
            // Q_DeskewBitmap makes.
            measuredApart = halves || m.angle != m.primary;
            outcome.found["measurements"] = m.detail;
            if (halves) outcome.found["measured_on"] = "halves";
        }
    }
    char confidenceText[16];
    std::snprintf(confidenceText, sizeof confidenceText, "%.2f", confidence);
    outcome.found["angle"] = angle / 100.0;
    outcome.found["confidence"] = std::round(confidence * 100.0) / 100.0;
    outcome.found["confident"] = sure;
    if (!sure) outcome.found["reason"] = reason;
    // With --skip-negligible the page is left alone when the skew moves its far edge by at
    // most half a percent of its height (|tan| x width <= 0.005 x height); the angle is
    // reported all the same.
    const BitmapHandle& page = *image.bitmap();
    const bool negligible = skipNegligible && std::fabs(std::tan(angle * 3.14159265358979323846 / 18000.0)) *
                                                      page.Width <= 0.005 * page.Height;
    const bool rotated = sure && !detectOnly && angle != 0 && !negligible;
    if (rotated && !fine()) {
        // The angle decided is the angle turned. Q_DeskewBitmap turns a page it measures about
        // its centre by the nearest mapping, as KernelRotateBitmap does, so that call serves
        // whenever the rotation is the nearest one with a colour fill; the library's other
        // rotations (fast, through gray, the background fill) take the page once more to it,
        // when its own measurement is the answer.
        const bool plain = rotation == Rotation::Nearest && !fill().background;
        if (plain || measuredApart) {
            if (int rc = KernelRotateBitmap(image.bitmap(), angle, rotation_flags(rotation), fill().colour);
                rc != SUCCESS)
                return failed_call("KernelRotateBitmap", rc);
        } else {
            int again = 0;
            if (int rc = Q_DeskewBitmap(image.bitmap(), &again, fill().colour, flags() & ~DESKEW_DETECT_ONLY);
                rc != SUCCESS)
                return failed_call("Q_DeskewBitmap", rc);
        }
    }
    outcome.found["rotated"] = rotated;
    if (rotated) {
        outcome.found["rotation"] = rotation_name(rotation);
        outcome.changed = true;
    }
    const std::string sureText = std::string(", confidence ") + confidenceText;
    if (detectOnly)
        outcome.summary = "skew " + angle_text(angle) + sureText + (sure ? "" : " (not sure: " + reason + ")");
    else if (rotated)
        outcome.summary = "rotated by " + angle_text(angle) + sureText;
    else if (!sure)
        outcome.summary = "not rotated, " + reason;
    else
        outcome.summary = "not rotated, skew " + angle_text(angle) + sureText;
    return outcome;
}

}  // namespace
}  // namespace qimgtool

using DeskewCommand = qimgtool::FamilyCommand<qimgtool::DeskewSettings>;
using DeskewStep = qimgtool::FamilyStep<qimgtool::DeskewSettings>;
QIMG_REGISTER_OPERATION(DeskewCommand)
QIMG_REGISTER_CLEAN_STEP(DeskewStep)
