// SPDX-License-Identifier: Apache-2.0
//
// qimg holes, and the `holes` step of qimg clean: finds the black discs that binder holes
// leave along one edge of a scanned page and whitens them, reporting each one's rectangle.
//
// The library takes any group of round black objects of hole size in the quarter of the page
// along the edge for holes: answer bubbles, filled circles of a figure, bullets or the dots of
// a large heading. So the tool first looks without changing anything and removes the group
// only when it lies where binder holes are: every centre in a band 0.25 to 0.6 inch from the
// edge, the centres in one line along it, neighbours 3 to 4.4 inches apart (the punches of
// two, three and four holes in use). --anywhere removes any group the library finds.
#include <qimg/objects.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "core/family.hpp"
#include "core/removal.hpp"

namespace qimgtool {
namespace {

struct HoleSettings {
    static constexpr const char* kName = "holes";
    static constexpr const char* kCommandSummary = "Remove binder hole punches along one edge of 1-bit pages";
    static constexpr const char* kStepSummary = "Remove hole punches";
    // After borders: a hole that touches the scanner's black border is part of it until the
    // border is gone, and then it is found like any other.
    static constexpr int kOrder = 22;
    static constexpr bool kHasChanges = true;
    static constexpr bool kOnByDefault = true;

    std::string side = "left";
    // Real punches make holes of about 0.2 to 0.35 inch; a little room either way for the
    // scanner's threshold.
    Length minSize{0.18, LengthUnit::Inches};
    Length maxSize{0.38, LengthUnit::Inches};
    int minCount = 2, maxCount = 4;
    bool anywhere = false;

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
        app.add_flag("--" + prefix + "anywhere", anywhere,
                     "Remove a group of holes wherever it lies in the quarter along the edge, not only "
                     "where binder holes are (0.25 to 0.6 inch from the edge, 3 to 4.4 inches apart)");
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

// The second pass removes only the holes the first one found and the placement accepted.
struct Accepted {
    const std::vector<RECT>* boxes;
    FoundBoxes removed;
};

int remove_accepted(HRGN, const RECT* bounds, int, int, int, int, void* userData) {
    auto* accepted = static_cast<Accepted*>(userData);
    for (const RECT& box : *accepted->boxes)
        if (box.left == bounds->left && box.top == bounds->top && box.right == bounds->right &&
            box.bottom == bounds->bottom)
            return accepted->removed.note(*bounds);
    return 2;  // keep
}

// "" when the boxes lie as binder holes do along `side` of a page of width x height at
// `dpi`; otherwise why not. Boxes are in the page's coordinates as viewed.
std::string binder_hole_placement(const std::vector<RECT>& boxes, const std::string& side, int width, int height,
                                  int dpi) {
    if (boxes.size() < 2) return "a single hole is no binder's punch";
    const bool vertical = side == "left" || side == "right";
    std::vector<double> across, along;
    for (const RECT& b : boxes) {
        const double cx = (b.left + b.right) / 2.0, cy = (b.top + b.bottom) / 2.0;
        const double fromEdge = side == "left" ? cx : side == "right" ? width - cx : side == "top" ? cy : height - cy;
        across.push_back(fromEdge / dpi);
        along.push_back((vertical ? cy : cx) / dpi);
    }
    for (double a : across)
        if (a < 0.25 || a > 0.6) {
            char text[96];
            std::snprintf(text, sizeof text, "a hole's centre lies %.2f inch from the edge (binder holes: 0.25 to 0.6)", a);
            return text;
        }
    const auto [lo, hi] = std::minmax_element(across.begin(), across.end());
    if (*hi - *lo > 0.15) return "the holes are not in one line along the edge";
    std::sort(along.begin(), along.end());
    for (size_t i = 1; i < along.size(); ++i) {
        const double gap = along[i] - along[i - 1];
        if (gap < 3.0 || gap > 4.4) {
            char text[96];
            std::snprintf(text, sizeof text, "neighbouring holes lie %.2f inches apart (binder holes: 3 to 4.4)", gap);
            return text;
        }
    }
    return {};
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
    // First look without changing anything.
    HolePunchOptions look = options;
    look.Flags = (options.Flags & ~HOLEPUNCH_COLLECT_CHANGES) | HOLEPUNCH_DONT_MODIFY;
    FoundBoxes candidates;
    if (int rc = Q_HolePunchRemoveBitmap(image.bitmap(), &look, note_hole, &candidates); rc != SUCCESS) {
        if (candidates.outOfMemory) throw std::bad_alloc();
        return failed_call("Q_HolePunchRemoveBitmap", rc);
    }
    std::string refused;
    if (!s.anywhere && !candidates.boxes.empty()) {
        const int dpi = image.record().XResolution;
        if (image.record().ViewPerspective != TOP_LEFT)
            refused = "the page is stored turned or mirrored; its holes are removed only with --anywhere";
        else
            refused = binder_hole_placement(candidates.boxes, s.side, image.width(), image.height(), dpi);
    }
    Accepted accepted{&candidates.boxes, {}};
    FoundBoxes& found = accepted.removed;
    int rc = SUCCESS;
    if (refused.empty() && !candidates.boxes.empty()) {
        rc = Q_HolePunchRemoveBitmap(image.bitmap(), &options, remove_accepted, &accepted);
    }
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
    if (!refused.empty()) {
        outcome.found["kept"] = boxes_json(candidates.boxes);
        outcome.found["kept_because"] = refused;
        outcome.summary += " (" + std::to_string(candidates.boxes.size()) + " round marks kept: " + refused + ")";
    }
    return outcome;
}

}  // namespace
}  // namespace qimgtool

using Holes = qimgtool::FamilyCommand<qimgtool::HoleSettings>;
using HolesStep = qimgtool::FamilyStep<qimgtool::HoleSettings>;
QIMG_REGISTER_OPERATION(Holes)
QIMG_REGISTER_CLEAN_STEP(HolesStep)
