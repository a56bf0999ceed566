// SPDX-License-Identifier: Apache-2.0
//
// qimg inverted, and the `inverted` step of qimg clean: finds white-on-black areas
// (headings, table heads) and inverts them so that their text reads black on white.
#include <qimg/objects.h>

#include <new>

#include "core/family.hpp"
#include "core/removal.hpp"

namespace qimgtool {
namespace {

// Holds the limits that decide which dark areas are inverted, and runs the library call that does
// it. Option parsing fills the fields, check refuses combinations that contradict each other, and
// run converts the lengths to pixels for the page at hand. The library reports each area through
// note_area into a FoundBoxes, from which the whole outcome is built. One settings type serves
// both the subcommand and the clean step.
struct InvertedSettings {
    static constexpr const char* kName = "inverted";
    static constexpr const char* kCommandSummary = "Turn white-on-black headings and boxes of 1-bit pages black on white";
    static constexpr const char* kStepSummary = "Turn white-on-black text black on white";
    static constexpr int kOrder = 40;
    static constexpr bool kHasChanges = true;
    // Off unless asked for: a halftone photograph on a typeset page is an area of mostly black
    // with white inside, just as an inverted heading is, and inverting it destroys it.
    static constexpr bool kOnByDefault = false;

    Length minWidth{1, LengthUnit::Inches};
    Length minHeight{0.1, LengthUnit::Inches};
    // An area that is 80 percent black lies within the defaults; a solid bar at 100 percent is
    // above the upper limit and stays as it is.
    int minBlackPercent = 60, maxBlackPercent = 95;
    bool eightConnected = false;

    void add_options(CLI::App& app, const std::string& prefix) {
        // The prefix keeps names apart where several steps share one command line: an empty one
        // gives --min-width, "inverted-" gives --inverted-min-width.
        add_size_option(app, "--" + prefix + "min-width", minWidth, "Narrowest area inverted");
        add_size_option(app, "--" + prefix + "min-height", minHeight, "Lowest area inverted");
        app.add_option("--" + prefix + "min-black-percent", minBlackPercent,
                       "Least share of black inside an area, percent")
            ->check(CLI::Range(0, 100))
            ->capture_default_str();
        app.add_option("--" + prefix + "max-black-percent", maxBlackPercent,
                       "Largest share of black inside an area, percent (solid black is not text)")
            ->check(CLI::Range(0, 100))
            ->capture_default_str();
        app.add_flag("--" + prefix + "8-connected", eightConnected, "Diagonal neighbours join objects");
    }
    // Returns "" when the settings are usable. Equal percentages pass; a positive length that
    // comes to less than a pixel also passes and is raised to 1 in run.
    std::string check(const std::string& prefix) const {
        if (maxBlackPercent < minBlackPercent)
            return "--" + prefix + "max-black-percent is below --" + prefix + "min-black-percent";
        if (minWidth.value <= 0 || minHeight.value <= 0)
            return "--" + prefix + "min-width and --" + prefix + "min-height must be above 0";
        return {};
    }
    // With `changes`, the pixels changed are added to it.
    StepOutcome run(Image& image, HRGN changes) const;
};

// userData must be the FoundBoxes that run hands to the library. The result of note goes back as
// the callback's answer.
int note_area(HRGN, const RECT* bounds, int, int, void* userData) {
    return static_cast<FoundBoxes*>(userData)->note(*bounds);
}

StepOutcome InvertedSettings::run(Image& image, HRGN changes) const {
    const InvertedSettings& s = *this;
    std::string error;
    auto w = to_pixels(s.minWidth, image, Axis::Horizontal, &error);
    // The height is converted only if the width was, so error still tells of the first failure.
    auto h = w ? to_pixels(s.minHeight, image, Axis::Vertical, &error) : std::nullopt;
    if (!h) return failed_step(error);

    InvertedTextOptions options{};
    options.StructSize = sizeof(InvertedTextOptions);
    options.Flags = (s.eightConnected ? INVERTEDTEXT_8_CONNECTED : 0u) | (changes ? INVERTEDTEXT_COLLECT_CHANGES : 0u);
    options.MinInvertWidth = std::max(1, *w);
    options.MinInvertHeight = std::max(1, *h);
    options.MinBlackPercent = s.minBlackPercent;
    options.MaxBlackPercent = s.maxBlackPercent;
    FoundBoxes found;
    const int rc = Q_InvertedTextBitmap(image.bitmap(), &options, note_area, &found);
    // Takes over the region before any check, so that it is released on the throw and on the
    // failure return too. It is null when no changes were asked for.
    RegionHandle collected(options.ChangesRegion);
    // Tested before rc, so that running out of memory in the callback surfaces as bad_alloc and
    // not as a failed library call.
    if (found.outOfMemory) throw std::bad_alloc();
    if (rc != SUCCESS) return failed_call("Q_InvertedTextBitmap", rc);
    merge_changes(changes, collected.get());

    StepOutcome outcome;
    outcome.found["inverted"] = found.boxes.size();
    outcome.found["areas"] = boxes_json(found.boxes);
    outcome.changed = !found.boxes.empty();
    outcome.summary = std::to_string(found.boxes.size()) + " inverted areas turned black on white";
    return outcome;
}

}  // namespace
}  // namespace qimgtool

using Inverted = qimgtool::FamilyCommand<qimgtool::InvertedSettings>;
using InvertedStep = qimgtool::FamilyStep<qimgtool::InvertedSettings>;
QIMG_REGISTER_OPERATION(Inverted)
QIMG_REGISTER_CLEAN_STEP(InvertedStep)
