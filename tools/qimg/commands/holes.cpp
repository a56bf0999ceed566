// SPDX-License-Identifier: Apache-2.0
//
// qimg holes, and the `holes` step of qimg clean: finds the black discs that binder holes
// leave along one edge of a scanned page and whitens them, reporting each one's rectangle.
#include <qimg/objects.h>

#include <new>

#include "core/registry.hpp"
#include "core/removal.hpp"

namespace qimgtool {
namespace {

struct HoleSettings {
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

StepOutcome remove_holes(Image& image, const HoleSettings& s) {
    std::string error;
    // Sizes are those of the page as viewed; a hole is round, so one resolution serves.
    auto minPx = to_pixels(s.minSize, image, Axis::Horizontal, &error);
    auto maxPx = minPx ? to_pixels(s.maxSize, image, Axis::Horizontal, &error) : std::nullopt;
    if (!maxPx) return failed_step(error);
    if (*maxPx < *minPx) return failed_step("max-size is below min-size");

    HolePunchOptions options{};
    options.StructSize = sizeof(HolePunchOptions);
    options.Flags = HOLEPUNCH_USE_SIZE | HOLEPUNCH_USE_COUNT | HOLEPUNCH_USE_LOCATION;
    options.MinHoleCount = s.minCount;
    options.MaxHoleCount = s.maxCount;
    options.MinHoleWidth = options.MinHoleHeight = *minPx;
    options.MaxHoleWidth = options.MaxHoleHeight = *maxPx;
    options.Location = location(s.side);
    FoundBoxes found;
    const int rc = Q_HolePunchRemoveBitmap(image.bitmap(), &options, note_hole, &found);
    if (found.outOfMemory) throw std::bad_alloc();
    if (rc != SUCCESS) return failed_call("Q_HolePunchRemoveBitmap", rc);

    StepOutcome outcome;
    outcome.found["side"] = s.side;
    outcome.found["removed"] = found.boxes.size();
    outcome.found["holes"] = nlohmann::json::array();
    for (const RECT& r : found.boxes) outcome.found["holes"].push_back(box_json(r));
    outcome.changed = !found.boxes.empty();
    outcome.summary = std::to_string(found.boxes.size()) + " hole punches removed";
    return outcome;
}

class Holes : public Operation {
public:
    const char* name() const override { return "holes"; }
    const char* summary() const override { return "Remove binder hole punches along one edge of 1-bit pages"; }
    void add_options(CLI::App& app) override { settings_.add_options(app, ""); }
    std::string check_options() const override { return settings_.check(""); }
    StepOutcome run(Image& image) const override { return remove_holes(image, settings_); }

private:
    HoleSettings settings_;
};

class HolesStep : public CleanStep {
public:
    const char* name() const override { return "holes"; }
    const char* summary() const override { return "Remove hole punches"; }
    int order() const override { return 10; }
    void add_options(CLI::App& clean, const std::string& prefix) override {
        prefix_ = prefix;
        settings_.add_options(clean, prefix);
    }
    std::string check_options() const override { return settings_.check(prefix_); }
    StepOutcome run(Image& image) const override { return remove_holes(image, settings_); }

private:
    HoleSettings settings_;
    std::string prefix_;
};

}  // namespace
}  // namespace qimgtool

using qimgtool::Holes;
using qimgtool::HolesStep;
QIMG_REGISTER_OPERATION(Holes)
QIMG_REGISTER_CLEAN_STEP(HolesStep)
