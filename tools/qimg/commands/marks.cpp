// SPDX-License-Identifier: Apache-2.0
//
// qimg marks: the T-shaped registration marks found in areas of each page
// (Q_SearchRegMarksBitmap, refined with Q_GetMarksCenterMassBitmap).
// qimg align: the same marks on a template and on each scan; from the first three areas
// where both show a mark, the translation, rotation and scale of the scan
// (Q_GetTransformationParameters), undone on the scan (Q_ApplyTransformationParameters).
//
// Marks are printed dark on light paper; the library looks for light figures on black, so
// the pages are searched as their negative (a 1-bit copy with its two palette entries
// swapped). A 1-bit scan is also aligned as its negative, so that the edges the turn uncovers
// come out as paper.
#include <qimg/marks.h>

#include <cstdio>
#include <sstream>

#include "core/image_io.hpp"
#include "core/registry.hpp"

namespace qimgtool {
namespace {

// Finds registration marks area by area and, for align, computes from them how a scan must be
// moved to match a template. parse turns the option texts into rectangles and a mark size, and
// find_marks searches a negative of the page with them. Marks only reports the result. Align
// searches the template once in check_options, keeps those marks, and pairs them by area index
// with the marks of each scan in run. Both operations therefore need check_options to have
// succeeded before run.
struct MarkSettings {
    std::string areasText;
    std::string sizeText;
    std::vector<RECT> areas;
    uint32_t width = 0, height = 0;  // 0: 0.2 inch at the page's resolution

    void add(CLI::App& app) {
        app.add_option("--areas", areasText, "Areas to search, x,y,w,h;... (default: the four corners)")
            ->type_name("AREAS");
        app.add_option("--mark-size", sizeText, "Nominal mark size in pixels, WxH (default 0.2 inch)")
            ->type_name("WxH");
    }
    // Returns "" on success, otherwise the message to show. Areas are appended to the list, so
    // call it once per settings object.
    std::string parse() {
        if (!areasText.empty()) {
            std::stringstream all(areasText);
            std::string one;
            while (std::getline(all, one, ';')) {
                // Empty pieces are skipped, so a trailing semicolon does no harm; a text of
                // semicolons alone ends in "no area given".
                if (one.empty()) continue;
                int x, y, w, h;
                char tail;
                // The extra %c catches trailing text: "10,20,300,200" converts four items and
                // passes, "10,20,300,200x" converts five and is refused.
                if (std::sscanf(one.c_str(), "%d,%d,%d,%d%c", &x, &y, &w, &h, &tail) != 4 || w <= 0 || h <= 0 || x < 0 ||
                    y < 0)
                    return "--areas: \"" + one + "\" is not x,y,w,h with a positive size";
                // Right and bottom are exclusive: 10,20,300,200 becomes the rectangle 10, 20, 310,
                // 220.
                areas.push_back(RECT{x, y, x + w, y + h});
            }
            if (areas.empty()) return "--areas: no area given";
            if (areas.size() > 99) return "--areas: at most 99 areas";
        }
        if (!sizeText.empty()) {
            unsigned w, h;
            char tail;
            // %u accepts a minus sign and wraps the value, so "-5x60" yields a huge width, which
            // the upper limit refuses.
            if (std::sscanf(sizeText.c_str(), "%ux%u%c", &w, &h, &tail) != 2 || w == 0 || h == 0 || w > 100000 || h > 100000)
                return "--mark-size: \"" + sizeText + "\" is not WxH in pixels";
            width = w;
            height = h;
        }
        return {};
    }
};

// When error is empty, centres has one entry per searched area, in order, even for an area without
// marks; Align relies on that to match areas by index. After an error the lists may be incomplete,
// so test error first.
struct FoundMarks {
    std::string error;
    std::vector<std::vector<POINT>> centres;  // per area, hundredths of a pixel
    nlohmann::json report = nlohmann::json::array();
};

// A 1-bit negative of the page: ink light on black.
int negative(const BitmapHandle& page, Image& out) {
    BitmapHandle copy{};
    if (int rc = DuplicateBitmap(&copy, &page, sizeof(BitmapHandle)); rc != SUCCESS) return rc;
    out.adopt(copy);
    if (int rc = ConvertBitmapColorRes(out.bitmap(), out.bitmap(), sizeof(BitmapHandle), 1,
                                       KERNEL_CONVERT_FIXED_PALETTE, nullptr, nullptr, 0, nullptr, nullptr);
        rc != SUCCESS)
        return rc;
    // The pixel values stay as they are and only their colours trade places: ink at index 0, black
    // in the fixed palette, now counts as white.
    const RGBQUAD swapped[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    // SetBitmapColors answers with the number of entries set, not a status code, so anything but 2
    // is mapped to an error.
    return SetBitmapColors(out.bitmap(), 0, 2, swapped) == 2 ? SUCCESS : ERR_INVALID_PARAMETER;
}

// Serves template and scan alike, so both are searched under the same rules. Failures come back in
// the error field.
FoundMarks find_marks(const BitmapHandle& page, const MarkSettings& s) {
    FoundMarks found;
    Image work;
    if (int rc = negative(page, work); rc != SUCCESS) {
        found.error = failed_call("ConvertBitmapColorRes", rc).error;
        return found;
    }
    const int32_t w = work.width(), h = work.height();
    std::vector<RECT> areas = s.areas;
    if (areas.empty()) {
        // The squares measure a quarter of the shorter side. A page of 2480 x 3508 gives 620, so
        // the top right one is 1860, 0, 2480, 620. They follow each page's own size, so corners
        // still correspond when template and scan differ in size.
        const int32_t side = std::max(1, std::min(w, h) / 4);
        areas = {RECT{0, 0, side, side}, RECT{w - side, 0, w, side}, RECT{0, h - side, side, h},
                 RECT{w - side, h - side, w, h}};
    }
    // A page without a resolution counts as 300 dpi, which makes the default mark 300 / 5 = 60
    // pixels each way.
    const int32_t dpi = page.XResolution > 0 ? page.XResolution : 300;
    const uint32_t mw = s.width ? s.width : uint32_t(std::max(1, dpi / 5));
    const uint32_t mh = s.height ? s.height : uint32_t(std::max(1, dpi / 5));
    constexpr uint32_t kCapacity = 4;
    // One buffer shared by all areas, four points each: area 2 owns points 8 to 11. It must not be
    // resized once the options point into it.
    std::vector<POINT> points(areas.size() * kCapacity);
    std::vector<SearchMarkOptions> options(areas.size());
    for (size_t i = 0; i < areas.size(); ++i) {
        SearchMarkOptions& o = options[i];
        o.StructSize = sizeof(SearchMarkOptions);
        o.Type = REGMARK_T_SHAPE;
        o.Width = mw;
        o.Height = mh;
        o.MinScale = 80;
        o.MaxScale = 120;
        o.Rect = areas[i];
        o.MaxMarks = kCapacity;
        o.Marks = points.data() + i * kCapacity;
    }
    if (int rc = Q_SearchRegMarksBitmap(work.bitmap(), options.data(), uint32_t(options.size())); rc != SUCCESS) {
        found.error = failed_call("Q_SearchRegMarksBitmap", rc).error;
        return found;
    }
    for (size_t i = 0; i < areas.size(); ++i) {
        std::vector<POINT> centres(options[i].FoundCount);
        // An area without marks skips the call but is still reported and still gets its empty
        // list, which keeps the indexes aligned.
        if (!centres.empty())
            if (int rc = Q_GetMarksCenterMassBitmap(work.bitmap(), options[i].Marks, centres.data(),
                                                    uint32_t(centres.size()));
                rc != SUCCESS) {
                found.error = failed_call("Q_GetMarksCenterMassBitmap", rc).error;
                return found;
            }
        nlohmann::json area = {{"area", {areas[i].left, areas[i].top, areas[i].right - areas[i].left,
                                         areas[i].bottom - areas[i].top}},
                               {"marks", nlohmann::json::array()}};
        // The library gives hundredths of a pixel: 124050 is reported as 1240.5. The stored
        // centres stay in hundredths, as the transformation call takes them.
        for (const POINT& c : centres) area["marks"].push_back({c.x / 100.0, c.y / 100.0});
        found.report.push_back(area);
        found.centres.push_back(std::move(centres));
    }
    return found;
}

class Marks : public Operation {
public:
    const char* name() const override { return "marks"; }
    const char* summary() const override { return "Find T-shaped registration marks (centres, in pixels)"; }
    bool can_write() const override { return false; }
    void add_options(CLI::App& app) override { settings_.add(app); }
    std::string check_options() const override { return settings_.parse(); }
    StepOutcome run(Image& image) const override {
        FoundMarks found = find_marks(image.record(), settings_);
        if (!found.error.empty()) return failed_step(found.error);
        StepOutcome outcome;
        size_t n = 0;
        // Counts per area, so a mark inside two overlapping areas can count twice.
        for (const auto& a : found.centres) n += a.size();
        outcome.found["areas"] = found.report;
        outcome.summary = std::to_string(n) + " registration mark" + (n == 1 ? "" : "s") + " found";
        return outcome;
    }

private:
    // Mutable because check_options is const yet stores the parsed areas and size here.
    mutable MarkSettings settings_;
};

class Align : public Operation {
public:
    const char* name() const override { return "align"; }
    const char* summary() const override {
        return "Line scans up with a template by their registration marks (shift, rotation, scale)";
    }
    void add_options(CLI::App& app) override {
        app.add_option("--template", templatePath_, "The template page whose marks the scans are aligned to")
            ->type_name("TEMPLATE")
            ->required();
        settings_.add(app);
    }
    // The options are parsed first because the template search uses them. An unreadable template
    // is refused here, before a scan is processed; one with too few marks is noticed only in run.
    std::string check_options() const override {
        if (std::string why = settings_.parse(); !why.empty()) return why;
        Image tpl;
        if (std::string why = read_image(templatePath_, tpl); !why.empty()) return "--template " + templatePath_ + ": " + why;
        templateMarks_ = find_marks(tpl.record(), settings_);
        if (!templateMarks_.error.empty()) return "--template " + templatePath_ + ": " + templateMarks_.error;
        return {};
    }
    StepOutcome run(Image& image) const override {
        FoundMarks found = find_marks(image.record(), settings_);
        if (!found.error.empty()) return failed_step(found.error);
        POINT ref[3], moved[3];
        int pairs = 0;
        // Pairs the first mark of an area with the first mark of the same area on the template,
        // skipping areas where either has none. If the scan lacks a mark in area 1, areas 0, 2 and
        // 3 are used. Further marks in an area are ignored, so an area should hold just the wanted
        // one.
        for (size_t i = 0; i < found.centres.size() && i < templateMarks_.centres.size() && pairs < 3; ++i) {
            if (found.centres[i].empty() || templateMarks_.centres[i].empty()) continue;
            ref[pairs] = templateMarks_.centres[i][0];
            moved[pairs] = found.centres[i][0];
            ++pairs;
        }
        StepOutcome outcome;
        outcome.found["template"] = templatePath_;
        outcome.found["template_marks"] = templateMarks_.report;
        outcome.found["marks"] = found.report;
        if (pairs < 3)
            return failed_step("marks found in " + std::to_string(pairs) +
                               " areas of both the template and the scan; three are needed");
        int32_t tx, ty, angle;
        uint32_t sx, sy;
        const int rc = Q_GetTransformationParameters(image.bitmap(), ref, moved, &tx, &ty, &angle, &sx, &sy);
        // Zero is a separate answer, distinct from SUCCESS and from the failures below, so it is
        // tested first: points on one line do not fix a transformation.
        if (rc == 0) return failed_step("the template's marks lie on one line, or the scan's do");
        if (rc != SUCCESS) return failed_call("Q_GetTransformationParameters", rc);
        // Shifts and angle arrive in hundredths, so 250 is 2.5 pixels and -75 is -0.75 degrees;
        // the scales are whole percentages.
        outcome.found["parameters"] = {{"x_translation", tx / 100.0}, {"y_translation", ty / 100.0},
                                       {"angle", angle / 100.0}, {"x_scale", sx}, {"y_scale", sy}};
        // Other depths are transformed in place and keep their depth. A 1-bit scan is worked on in
        // a separate negative, so it stays unchanged if a later call fails.
        const bool binary = image.bits() == 1;
        Image work;
        BitmapHandle* target = image.bitmap();
        if (binary) {
            if (int r = negative(image.record(), work); r != SUCCESS) return failed_call("ConvertBitmapColorRes", r);
            target = work.bitmap();
        }
        if (int r = Q_ApplyTransformationParameters(target, tx, ty, angle, sx, sy, TRANSFORM_QUALITY_1); r != SUCCESS)
            return failed_call("Q_ApplyTransformationParameters", r);
        if (binary) {
            // The apply step leaves the fixed palette (black first) with the ink light; the
            // swapped palette shows it dark on paper again, and the uncovered edges as paper.
            const RGBQUAD inkDark[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
            SetBitmapColors(work.bitmap(), 0, 2, inkDark);
            // The image gets a duplicate of its own because work keeps its bitmap and still owns
            // it when run returns.
            BitmapHandle record = work.record();
            BitmapHandle copy{};
            if (int r = DuplicateBitmap(&copy, &record, sizeof(BitmapHandle)); r != SUCCESS)
                return failed_call("DuplicateBitmap", r);
            image.adopt(copy);
        }
        char line[160];
        std::snprintf(line, sizeof line, "aligned: shift %.2f, %.2f px, angle %.2f deg, scale %u%% x %u%%", tx / 100.0,
                      ty / 100.0, angle / 100.0, sx, sy);
        outcome.summary = line;
        // Set even when the computed shift, angle and scale amount to no movement.
        outcome.changed = true;
        return outcome;
    }

private:
    std::string templatePath_;
    mutable MarkSettings settings_;
    mutable FoundMarks templateMarks_;
};

}  // namespace
}  // namespace qimgtool

using qimgtool::Align;
using qimgtool::Marks;
// The macro is given a plain class name at global scope, which the using declarations above
// provide.
QIMG_REGISTER_OPERATION(Marks)
QIMG_REGISTER_OPERATION(Align)
