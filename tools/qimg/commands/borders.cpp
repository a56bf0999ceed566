// SPDX-License-Identifier: Apache-2.0
//
// qimg borders, and the `borders` step of qimg clean: whitens the black borders that
// scanners leave along the edges of a page, reporting each side's rectangle.
#include <qimg/retouch.h>

#include <new>
#include <sstream>

#include "core/family.hpp"
#include "core/removal.hpp"

namespace qimgtool {
namespace {

const struct {
    const char* name;
    unsigned bit;
} kSides[] = {{"left", BORDER_LEFT}, {"right", BORDER_RIGHT}, {"top", BORDER_TOP}, {"bottom", BORDER_BOTTOM}};

const char* side_name(unsigned bit) {
    for (const auto& s : kSides)
        if (s.bit == bit) return s.name;
    return "unknown";
}

struct BorderSettings {
    static constexpr const char* kName = "borders";
    static constexpr const char* kCommandSummary = "Remove the black scanner borders along the edges of 1-bit pages";
    static constexpr const char* kStepSummary = "Remove scanner borders";
    static constexpr int kOrder = 20;
    static constexpr bool kHasChanges = true;
    static constexpr bool kOnByDefault = true;

    std::vector<std::string> sides = {"left", "right", "top", "bottom"};
    int maxPercent = 20;
    Length whiteNoise{3, LengthUnit::Pixels};
    Length variance{3, LengthUnit::Pixels};

    void add_options(CLI::App& app, const std::string& prefix) {
        app.add_option("--" + prefix + "sides", sides, "Sides to clean, as the page is viewed")
            ->delimiter(',')
            ->check(CLI::IsMember({"left", "right", "top", "bottom"}))
            ->type_name("SIDE,...")
            ->default_str("left,right,top,bottom");
        app.add_option("--" + prefix + "max-percent", maxPercent,
                       "Widest border, percent of the page's width (height, for top and bottom)")
            ->check(CLI::Range(1, 100))
            ->capture_default_str();
        add_size_option(app, "--" + prefix + "white-noise", whiteNoise, "Longest white run inside a border");
        add_size_option(app, "--" + prefix + "variance", variance,
                        "Largest widening of the border from one row to the next");
    }
    unsigned side_bits() const {
        unsigned bits = 0;
        for (const std::string& side : sides)
            for (const auto& s : kSides)
                if (side == s.name) bits |= s.bit;
        return bits;
    }
    std::string check(const std::string&) const { return {}; }
    // With `changes`, the pixels changed are added to it.
    StepOutcome run(Image& image, HRGN changes) const;
};

struct Borders : FoundBoxes {
    std::vector<unsigned> sides;
};

int note_border(HRGN, unsigned side, const RECT* bounds, void* userData) {
    auto& found = *static_cast<Borders*>(userData);
    try {
        found.sides.push_back(side);
    } catch (const std::bad_alloc&) {
        found.outOfMemory = true;
        return ERR_NO_MEMORY;
    }
    return found.note(*bounds);
}

StepOutcome BorderSettings::run(Image& image, HRGN changes) const {
    const BorderSettings& s = *this;
    std::string error;
    auto noise = to_pixels(s.whiteNoise, image, Axis::Horizontal, &error);
    auto step = noise ? to_pixels(s.variance, image, Axis::Horizontal, &error) : std::nullopt;
    if (!step) return failed_step(error);

    BorderRemoveOptions options{};
    options.StructSize = sizeof(BorderRemoveOptions);
    options.Flags = BORDER_USE_VARIANCE | (changes ? BORDER_COLLECT_CHANGES : 0u);
    options.BorderToRemove = s.side_bits();
    options.BorderPercent = s.maxPercent;
    options.WhiteNoiseLength = *noise;
    options.Variance = *step;
    Borders found;
    const int rc = Q_BorderRemoveBitmap(image.bitmap(), &options, note_border, &found);
    RegionHandle collected(options.ChangesRegion);
    if (found.outOfMemory) throw std::bad_alloc();
    if (rc != SUCCESS) return failed_call("Q_BorderRemoveBitmap", rc);
    merge_changes(changes, collected.get());

    StepOutcome outcome;
    outcome.found["removed"] = found.boxes.size();
    outcome.found["borders"] = nlohmann::json::array();
    std::string names;
    for (size_t i = 0; i < found.boxes.size(); ++i) {
        nlohmann::json border = box_json(found.boxes[i]);
        border["side"] = side_name(found.sides[i]);
        outcome.found["borders"].push_back(std::move(border));
        names += (names.empty() ? "" : ", ") + std::string(side_name(found.sides[i]));
    }
    outcome.changed = !found.boxes.empty();
    outcome.summary = found.boxes.empty() ? "no borders found" : "borders removed (" + names + ")";
    return outcome;
}

}  // namespace
}  // namespace qimgtool

using BordersCommand = qimgtool::FamilyCommand<qimgtool::BorderSettings>;
using BordersStep = qimgtool::FamilyStep<qimgtool::BorderSettings>;
QIMG_REGISTER_OPERATION(BordersCommand)
QIMG_REGISTER_CLEAN_STEP(BordersStep)
