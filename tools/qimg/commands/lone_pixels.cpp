// SPDX-License-Identifier: Apache-2.0
//
// qimg despeckle, and the `despeckle` step of qimg clean: removes isolated specks without
// parameters (lone pixels and pairs on 1-bit pages, outlying samples elsewhere).
#include <qimg/retouch.h>

#include <bit>
#include <vector>

#include "core/family.hpp"

namespace qimgtool {
namespace {

// No options: the operation has no parameters.
struct DespeckleSettings {
    static constexpr const char* kName = "despeckle";
    static constexpr const char* kCommandSummary = "Remove isolated specks (any depth, no parameters)";
    static constexpr const char* kStepSummary = "Remove lone pixels and pairs";
    static constexpr int kOrder = 35;
    static constexpr bool kHasChanges = false;
    // Off in qimg clean unless asked for: the dots step takes the specks, and on pages rendered
    // from real documents the lone-pixel and pair rules cost up to 1% of the text's pixels.
    static constexpr bool kOnByDefault = false;

    void add_options(CLI::App&, const std::string&) {}
    std::string check(const std::string&) const { return {}; }
    StepOutcome run(Image& image, HRGN changes) const;
};

StepOutcome DespeckleSettings::run(Image& image, HRGN) const {
    // 1-bit pages: the rows before, to count the pixels that changed.
    std::vector<std::vector<uint8_t>> before;
    if (image.bits() == 1) {
        before.resize(static_cast<size_t>(image.height()));
        for (int y = 0; y < image.height(); ++y) image.read_row(y, before[y]);
    }
    if (int rc = Q_DespeckleBitmap(image.bitmap()); rc != SUCCESS) return failed_call("Q_DespeckleBitmap", rc);
    StepOutcome outcome;
    outcome.changed = true;
    outcome.summary = "despeckled";
    if (!before.empty()) {
        long long changed = 0;
        std::vector<uint8_t> row;
        const int w = image.width();
        for (int y = 0; y < image.height(); ++y) {
            image.read_row(y, row);
            for (int i = 0; i * 8 < w; ++i) {
                unsigned diff = static_cast<unsigned>(row[i] ^ before[y][i]);
                if ((i + 1) * 8 > w) diff &= 0xFFu << (8 - w % 8);
                changed += std::popcount(diff & 0xFFu);
            }
        }
        outcome.found["pixels_changed"] = changed;
        outcome.changed = changed > 0;
        outcome.summary = std::to_string(changed) + " pixels changed";
    }
    return outcome;
}

}  // namespace
}  // namespace qimgtool

using Despeckle = qimgtool::FamilyCommand<qimgtool::DespeckleSettings>;
using DespeckleStep = qimgtool::FamilyStep<qimgtool::DespeckleSettings>;
QIMG_REGISTER_OPERATION(Despeckle)
QIMG_REGISTER_CLEAN_STEP(DespeckleStep)
