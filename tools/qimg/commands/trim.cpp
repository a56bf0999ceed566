// SPDX-License-Identifier: Apache-2.0
//
// qimg trim, and the `trim` step of qimg clean (off by default, run last): crops each page
// to its content, the rectangle outside which only the edges' own colours show. A page with
// nothing to trim (plain, or content only along one line at an edge) is reported and kept
// as it is; it does not fail the file.
#include <qimg/page.h>

#include "core/family.hpp"
#include "core/removal.hpp"

namespace qimgtool {
namespace {

struct TrimSettings {
    static constexpr const char* kName = "trim";
    static constexpr const char* kCommandSummary =
        "Crop pages to their content: cut away edges of one colour (any depth, any colour)";
    static constexpr const char* kStepSummary = "Crop the page to its content";
    static constexpr int kOrder = 95;
    static constexpr bool kHasChanges = false;
    static constexpr bool kOnByDefault = false;

    int threshold = 10;

    void add_options(CLI::App& app, const std::string& prefix) {
        app.add_option("--" + prefix + "threshold", threshold,
                       "Largest difference from an edge's colour still taken as that edge (0-255)")
            ->check(CLI::Range(0, 255))
            ->capture_default_str();
    }
    std::string check(const std::string&) const { return {}; }
    StepOutcome run(Image& image, HRGN changes) const;
};

StepOutcome TrimSettings::run(Image& image, HRGN) const {
    const int width = image.width(), height = image.height();
    RECT rect{};
    const unsigned t = static_cast<unsigned>(threshold);
    int rc = Q_GetAutoTrimRect(image.bitmap(), t, &rect);
    StepOutcome outcome;
    outcome.found["threshold"] = threshold;
    if (rc == ERR_NOTHING_TO_TRIM || rc == ERR_TRIM_DEGENERATE) {
        outcome.found["trimmed"] = false;
        outcome.found["reason"] = rc == ERR_NOTHING_TO_TRIM ? "nothing differs from the edges"
                                                            : "the content is a single line along an edge";
        outcome.summary = "nothing to trim";
        return outcome;
    }
    if (rc != SUCCESS) return failed_call("Q_GetAutoTrimRect", rc);
    if (rect.left == 0 && rect.top == 0 && rect.right == width && rect.bottom == height) {
        outcome.found["trimmed"] = false;
        outcome.found["rect"] = box_json(rect);
        outcome.summary = "content reaches every edge; nothing trimmed";
        return outcome;
    }
    if ((rc = Q_AutoTrimBitmap(image.bitmap(), t)) != SUCCESS) return failed_call("Q_AutoTrimBitmap", rc);
    outcome.found["trimmed"] = true;
    outcome.found["rect"] = box_json(rect);
    outcome.found["width"] = image.width();
    outcome.found["height"] = image.height();
    outcome.changed = true;
    outcome.summary = "trimmed to " + std::to_string(image.width()) + " x " + std::to_string(image.height()) +
                      " at (" + std::to_string(rect.left) + ", " + std::to_string(rect.top) + ")";
    return outcome;
}

}  // namespace
}  // namespace qimgtool

using TrimCommand = qimgtool::FamilyCommand<qimgtool::TrimSettings>;
using TrimStep = qimgtool::FamilyStep<qimgtool::TrimSettings>;
QIMG_REGISTER_OPERATION(TrimCommand)
QIMG_REGISTER_CLEAN_STEP(TrimStep)
