// SPDX-License-Identifier: Apache-2.0
//
// qimg smooth, and the `smooth` step of qimg clean: removes short bumps from the edges of
// black shapes and fills short nicks in them, reporting how many of each.
#include <qimg/retouch.h>

#include "core/family.hpp"
#include "core/removal.hpp"

namespace qimgtool {
namespace {

struct SmoothSettings {
    static constexpr const char* kName = "smooth";
    static constexpr const char* kCommandSummary = "Smooth the edges of characters on 1-bit pages";
    static constexpr const char* kStepSummary = "Smooth character edges";
    static constexpr int kOrder = 60;
    static constexpr bool kHasChanges = true;
    // Off in qimg clean unless asked for: smoothing reshapes every glyph's edge (up to 1.5% of
    // the text's pixels on pages rendered from real documents) for looks alone.
    static constexpr bool kOnByDefault = false;

    Length length{2, LengthUnit::Pixels};
    bool longestFirst = false;

    void add_options(CLI::App& app, const std::string& prefix) {
        add_size_option(app, "--" + prefix + "length", length, "Longest bump or nick smoothed");
        app.add_flag("--" + prefix + "longest-first", longestFirst, "Treat the longest candidates of a row first");
    }
    std::string check(const std::string& prefix) const {
        return length.value > 0 ? std::string() : "--" + prefix + "length must be above 0";
    }
    // With `changes`, the pixels changed are added to it.
    StepOutcome run(Image& image, HRGN changes) const;
};

struct Counts {
    long long bumps = 0, nicks = 0;
};

int count_candidate(int type, int, int, int, int, void* userData) {
    auto& counts = *static_cast<Counts*>(userData);
    (type == SMOOTH_BUMP ? counts.bumps : counts.nicks)++;
    return 1;
}

StepOutcome SmoothSettings::run(Image& image, HRGN changes) const {
    const SmoothSettings& s = *this;
    std::string error;
    auto px = to_pixels(s.length, image, Axis::Horizontal, &error);
    if (!px) return failed_step(error);
    SmoothOptions options{};
    options.StructSize = sizeof(SmoothOptions);
    options.Flags = (s.longestFirst ? SMOOTH_LONGEST_FIRST : 0u) | (changes ? SMOOTH_COLLECT_CHANGES : 0u);
    options.Length = std::max(1, *px);
    Counts counts;
    const int rc = Q_SmoothBitmap(image.bitmap(), &options, count_candidate, &counts);
    RegionHandle collected(options.ChangesRegion);
    if (rc != SUCCESS) return failed_call("Q_SmoothBitmap", rc);
    merge_changes(changes, collected.get());
    StepOutcome outcome;
    outcome.found["length"] = options.Length;
    outcome.found["bumps"] = counts.bumps;
    outcome.found["nicks"] = counts.nicks;
    outcome.changed = counts.bumps + counts.nicks > 0;
    outcome.summary = std::to_string(counts.bumps) + " bumps removed, " + std::to_string(counts.nicks) + " nicks filled";
    return outcome;
}

}  // namespace
}  // namespace qimgtool

using Smooth = qimgtool::FamilyCommand<qimgtool::SmoothSettings>;
using SmoothStep = qimgtool::FamilyStep<qimgtool::SmoothSettings>;
QIMG_REGISTER_OPERATION(Smooth)
QIMG_REGISTER_CLEAN_STEP(SmoothStep)
