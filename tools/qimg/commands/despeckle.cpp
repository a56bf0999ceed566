// SPDX-License-Identifier: Apache-2.0
//
// qimg despeckle, and the `despeckle` step of qimg clean: removes isolated specks without
// parameters (lone pixels and pairs on 1-bit pages, outlying samples elsewhere).
#include <qimg/retouch.h>

#include <bit>
#include <vector>

#include "core/registry.hpp"

namespace qimgtool {
namespace {

// Runs the library's despeckle filter in place on one image, for both the standalone command and
// the clean step, which hold no state and only forward to it. On 1-bit pages the rows are copied
// before the call and compared with the result afterwards, giving an exact count of flipped
// pixels. Other depths are not compared, so success there is reported as a change.
StepOutcome despeckle(Image& image) {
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
                // Exclusive-or leaves a 1 bit for each pixel that differs, in either direction, so
                // popcount adds up to eight pixels at once.
                unsigned diff = static_cast<unsigned>(row[i] ^ before[y][i]);
                // Drops the padding bits after the last pixel. With w = 10 the second byte holds
                // two pixels: 0xFF << 6, cut to a byte below, keeps 0xC0.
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

class Despeckle : public Operation {
public:
    const char* name() const override { return "despeckle"; }
    const char* summary() const override { return "Remove isolated specks (any depth, no parameters)"; }
    void add_options(CLI::App&) override {}
    StepOutcome run(Image& image) const override { return despeckle(image); }
};

class DespeckleStep : public CleanStep {
public:
    const char* name() const override { return "despeckle"; }
    const char* summary() const override { return "Remove lone pixels and pairs"; }
    int order() const override { return 35; }
    void add_options(CLI::App&, const std::string&) override {}
    StepOutcome run(Image& image) const override { return despeckle(image); }
};

}  // namespace
}  // namespace qimgtool

using qimgtool::Despeckle;
using qimgtool::DespeckleStep;
QIMG_REGISTER_OPERATION(Despeckle)
QIMG_REGISTER_CLEAN_STEP(DespeckleStep)
