// SPDX-License-Identifier: Apache-2.0
//
// qimg threshold, and the `binarize` step that opens qimg clean: gray and colour pages made
// 1 bit (core/binarize.hpp), so that the cleanup steps, which read 1-bit pages, can run on
// any scan. A 1-bit page passes unchanged.
#include "core/binarize.hpp"
#include "core/family.hpp"

namespace qimgtool {
namespace {

// Turns the command-line options into one call of binarize() and its result into the step's
// report. The same settings struct serves both the stand-alone command and the step of qimg clean,
// so a change to an option or its default reaches both. run() needs the page itself to turn the
// window's length into pixels, then lets binarize() replace the page, and reports the method that
// was really used, which under auto is known only afterwards.
const std::map<std::string, BinarizeMethod> kMethods = {
    {"auto", BinarizeMethod::Auto}, {"otsu", BinarizeMethod::Otsu}, {"sauvola", BinarizeMethod::Sauvola}};

struct ThresholdSettings {
    static constexpr const char* kName = "threshold";
    static constexpr const char* kCommandSummary =
        "Make gray and colour pages 1 bit: a global threshold, or an adaptive one for uneven light";
    static constexpr const char* kStepSummary = "Make gray and colour pages 1 bit";
    // Low, so that it comes ahead of the steps that need 1-bit pages; trim, which runs last, has
    // 95.
    static constexpr int kOrder = 5;
    static constexpr bool kHasChanges = false;
    static constexpr bool kOnByDefault = true;
    static constexpr bool kWritesOneBit = true;

    BinarizeMethod method = BinarizeMethod::Auto;
    // A length on paper, so the window covers the same amount of text at any resolution: 0.17
    // inches is 51 pixels at 300 dpi.
    Length window{0.17, LengthUnit::Inches};
    double k = 0.3;

    void add_options(CLI::App& app, const std::string& prefix) {
        app.add_option("--" + prefix + "method", method,
                       "otsu (one threshold for the page), sauvola (a threshold for each pixel from its "
                       "surroundings, for uneven light) or auto (sauvola where the paper's level varies)")
            ->transform(CLI::CheckedTransformer(kMethods, CLI::ignore_case))
            ->default_str("auto");
        add_size_option(app, "--" + prefix + "window", window, "Side of the adaptive threshold's window");
        // A larger k lowers the threshold. At 1.0 it falls to 0 wherever the surroundings are all
        // of one level.
        app.add_option("--" + prefix + "k", k, "Weight of the local spread in the adaptive threshold")
            ->check(CLI::Range(0.01, 1.0))
            ->capture_default_str();
    }
    std::string check(const std::string&) const { return {}; }

    StepOutcome run(Image& image, HRGN) const {
        StepOutcome outcome;
        if (image.bits() == 1) {
            outcome.summary = "already 1 bit";
            outcome.found["bits"] = 1;
            return outcome;
        }
        std::string error;
        // The horizontal resolution sets the side, and that pixel count is used both across and
        // down.
        auto windowPx = to_pixels(window, image, Axis::Horizontal, &error);
        if (!windowPx) return failed_step(error);
        BinarizeSettings settings;
        settings.method = method;
        settings.windowPixels = *windowPx;
        settings.k = k;
        // Read before the call, because binarize() leaves a 1-bit page in image.
        const int bits = image.bits();
        BinarizeResult done = binarize(image, settings);
        if (!done.error.empty()) return failed_step(done.error);
        outcome.changed = true;
        outcome.found["from_bits"] = bits;
        outcome.found["method"] = binarize_method_name(done.used);
        outcome.found["paper_spread"] = done.paperSpread;
        // Only the global method sets a threshold; it stays -1 after the adaptive one, whose
        // window is reported instead.
        if (done.threshold >= 0) outcome.found["threshold"] = done.threshold;
        else outcome.found["window_px"] = settings.windowPixels | 1;
        outcome.summary = std::string("1 bit by ") + binarize_method_name(done.used) +
                          (done.threshold >= 0 ? " at " + std::to_string(done.threshold) : std::string());
        return outcome;
    }
};

// In qimg clean the step is called `binarize` (--binarize-method, ...).
class BinarizeStep : public FamilyStep<ThresholdSettings> {
public:
    const char* name() const override { return "binarize"; }
};

}  // namespace
}  // namespace qimgtool

using ThresholdCommand = qimgtool::FamilyCommand<qimgtool::ThresholdSettings>;
using qimgtool::BinarizeStep;
QIMG_REGISTER_OPERATION(ThresholdCommand)
QIMG_REGISTER_CLEAN_STEP(BinarizeStep)
