// SPDX-License-Identifier: Apache-2.0
//
// qimg holes, and the `holes` step of qimg clean: finds the black discs that binder holes
// leave along one edge of a scanned page and whitens them, reporting each one's rectangle.
#include <qimg/objects.h>

#include <new>

#include "core/family.hpp"
#include "core/removal.hpp"

namespace qimgtool {
namespace {

struct HoleSettings {
    static constexpr const char* kName = "holes";
    static constexpr const char* kCommandSummary = "Remove binder hole punches along one edge of 1-bit pages";
    static constexpr const char* kStepSummary = "Remove hole punches";
    static constexpr int kOrder = 10;
    static constexpr bool kHasChanges = true;
    static constexpr bool kOnByDefault = true;

    std::string side = "left";
    Length minSize{0.125, LengthUnit::Inches};
    Length maxSize{0.375, LengthUnit::Inches};
    int minCount = 2, maxCount = 4;

    void add_options(CLI::App& app, const std::string& prefix) {
        app.add_option("--" + prefix + "side", side, "Edge with the holes, as the page is viewed")
            ->check(CLI::IsMember({"left", "right", "top", "bottom"}))
            ->capture_default_str();
        add_size_option(app, "--" + prefix + "min-size", minSize, "Smallest hole (width and height)");
        add_size_option(app, "--" + prefix + "max-size", maxSize, "Largest hole (width and height)");
        app.add_option("--" + prefix + "min-count", minCount, "Fewest holes along the edge (2 or more)")
            ->check(CLI::Range(2, 300))
            ->capture_default_str();
        app.add_option("--" + prefix + "max-count", maxCount, "Most holes along the edge (up to 300)")
            ->check(CLI::Range(2, 300))
            ->capture_default_str();
    }
    std::string check(const std::string& prefix) const {
        if (maxCount < minCount) return "--" + prefix + "max-count is below --" + prefix + "min-count";
        if (maxSize.unit == minSize.unit && maxSize.value < minSize.value)
            return "--" + prefix + "max-size is below --" + prefix + "min-size";
        return {};
    }
    // With `changes`, the pixels changed are added to it.
    StepOutcome run(Image& image, HRGN changes) const;
};

int location(const std::string& side) {
    if (side == "right") return HOLEPUNCH_RIGHT;
    if (side == "top") return HOLEPUNCH_TOP;
    if (side == "bottom") return HOLEPUNCH_BOTTOM;
    return HOLEPUNCH_LEFT;
}

int note_hole(HRGN, const RECT* bounds, int, int, int, int, void* userData) {
    return static_cast<FoundBoxes*>(userData)->note(*bounds);
}

StepOutcome HoleSettings::run(Image& image, HRGN changes) const {
    const HoleSettings& s = *this;
    std::string error;
    // Sizes are those of the page as viewed; a hole is round, so one resolution serves.
    auto minPx = to_pixels(s.minSize, image, Axis::Horizontal, &error);
    auto maxPx = minPx ? to_pixels(s.maxSize, image, Axis::Horizontal, &error) : std::nullopt;
    if (!maxPx) return failed_step(error);
    if (*maxPx < *minPx) return failed_step("max-size is below min-size");

    HolePunchOptions options{};
    options.StructSize = sizeof(HolePunchOptions);
    options.Flags = HOLEPUNCH_USE_SIZE | HOLEPUNCH_USE_COUNT | HOLEPUNCH_USE_LOCATION |
                    (changes ? HOLEPUNCH_COLLECT_CHANGES : 0u);
    options.MinHoleCount = s.minCount;
    options.MaxHoleCount = s.maxCount;
    options.MinHoleWidth = options.MinHoleHeight = *minPx;
    options.MaxHoleWidth = options.MaxHoleHeight = *maxPx;
    options.Location = location(s.side);
    FoundBoxes found;
    const int rc = Q_HolePunchRemoveBitmap(image.bitmap(), &options, note_hole, &found);
    RegionHandle collected(options.ChangesRegion);
    if (found.outOfMemory) throw std::bad_alloc();
    if (rc != SUCCESS) return failed_call("Q_HolePunchRemoveBitmap", rc);
    merge_changes(changes, collected.get());

    StepOutcome outcome;
    outcome.found["side"] = s.side;
    outcome.found["removed"] = found.boxes.size();
    outcome.found["holes"] = boxes_json(found.boxes);
    outcome.changed = !found.boxes.empty();
    outcome.summary = std::to_string(found.boxes.size()) + " hole punches removed";
    return outcome;
}

}  // namespace
}  // namespace qimgtool

using Holes = qimgtool::FamilyCommand<qimgtool::HoleSettings>;
using HolesStep = qimgtool::FamilyStep<qimgtool::HoleSettings>;
QIMG_REGISTER_OPERATION(Holes)
QIMG_REGISTER_CLEAN_STEP(HolesStep)
