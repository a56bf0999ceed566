// SPDX-License-Identifier: Apache-2.0
//
// qimg dots, and the `dots` step of qimg clean: removes small black objects (specks, dust,
// scanner noise) whose bounding box lies within the sizes given, and reports how many.
#include <qimg/objects.h>

#include <new>

#include "core/family.hpp"
#include "core/removal.hpp"

namespace qimgtool {
namespace {

struct DotSettings {
    static constexpr const char* kName = "dots";
    static constexpr const char* kCommandSummary = "Remove specks and small dots from 1-bit pages";
    static constexpr const char* kStepSummary = "Remove specks and small dots";
    static constexpr int kOrder = 30;
    static constexpr bool kHasChanges = true;
    static constexpr bool kOnByDefault = true;

    Length minSize{1, LengthUnit::Pixels};
    Length maxSize{0.01, LengthUnit::Inches};  // 3 px at 300 dpi: an i's dot is larger
    // 8-connected: a diagonal step joins a speck, so the 1-pixel diagonal hairlines of M, W, N,
    // italics and small digits stay part of their glyph instead of reading as specks.
    bool eightConnected = true;
    bool listDots = false;

    void add_options(CLI::App& app, const std::string& prefix) {
        add_size_option(app, "--" + prefix + "min-size", minSize, "Smallest speck removed (width and height)");
        add_size_option(app, "--" + prefix + "max-size", maxSize, "Largest speck removed (width and height)");
        app.add_flag("--" + prefix + "8-connected,!--" + prefix + "4-connected", eightConnected,
                     "Diagonal neighbours belong to the same speck (the default; 4-connected takes "
                     "the pixels of thin diagonal strokes for specks)");
        app.add_flag("--" + prefix + "list", listDots, "List every speck's rectangle in the report");
    }
    std::string check(const std::string& prefix) const {
        if (maxSize.unit == minSize.unit && maxSize.value < minSize.value)
            return "--" + prefix + "max-size is below --" + prefix + "min-size";
        return {};
    }
    // With `changes`, the pixels changed are added to it.
    StepOutcome run(Image& image, HRGN changes) const;
};

int note_dot(HRGN, const RECT* bounds, int, int, void* userData) {
    return static_cast<FoundBoxes*>(userData)->note(*bounds);
}

StepOutcome DotSettings::run(Image& image, HRGN changes) const {
    const DotSettings& s = *this;
    std::string error;
    auto minW = to_pixels(s.minSize, image, Axis::Horizontal, &error);
    auto minH = minW ? to_pixels(s.minSize, image, Axis::Vertical, &error) : std::nullopt;
    // The largest speck rounds down: at 150 dpi 0.01 inch is 1.5 pixels, and 2 x 2 pixels is
    // a full stop or an i's dot there.
    auto maxW = minH ? to_pixels(s.maxSize, image, Axis::Horizontal, &error, Rounding::Down) : std::nullopt;
    auto maxH = maxW ? to_pixels(s.maxSize, image, Axis::Vertical, &error, Rounding::Down) : std::nullopt;
    if (!maxH) return failed_step(error);
    if (*maxW < *minW || *maxH < *minH) return failed_step("max-size is below min-size");

    DotRemoveOptions options{};
    options.StructSize = sizeof(DotRemoveOptions);
    options.Flags = DOT_USE_SIZE | (s.eightConnected ? DOT_8_CONNECTED : 0u) | (changes ? DOT_COLLECT_CHANGES : 0u);
    options.MinWidth = *minW;
    options.MinHeight = *minH;
    options.MaxWidth = *maxW;
    options.MaxHeight = *maxH;
    FoundBoxes found;
    const int rc = Q_DotRemoveBitmap(image.bitmap(), &options, note_dot, &found);
    RegionHandle collected(options.ChangesRegion);
    if (found.outOfMemory) throw std::bad_alloc();
    if (rc != SUCCESS) return failed_call("Q_DotRemoveBitmap", rc);
    merge_changes(changes, collected.get());

    StepOutcome outcome;
    outcome.found["removed"] = found.boxes.size();
    if (s.listDots) outcome.found["dots"] = boxes_json(found.boxes);
    outcome.changed = !found.boxes.empty();
    outcome.summary = std::to_string(found.boxes.size()) + " specks removed";
    return outcome;
}

}  // namespace
}  // namespace qimgtool

using Dots = qimgtool::FamilyCommand<qimgtool::DotSettings>;
using DotsStep = qimgtool::FamilyStep<qimgtool::DotSettings>;
QIMG_REGISTER_OPERATION(Dots)
QIMG_REGISTER_CLEAN_STEP(DotsStep)
