// SPDX-License-Identifier: Apache-2.0
//
// qimg despeckle-n and qimg dot-fill: the two pixel-level touch-ups of 1-bit pages. The
// first whitens black pixels with nothing black within N pixels along any of the eight
// compass rays; the second fills white pixels with black on three or four sides. Both
// report how many pixels they changed.
#include <qimg/cleanup.h>

#include <bit>
#include <vector>

#include "core/registry.hpp"

namespace qimgtool {
namespace {

// Black pixels of a 1-bit black-and-white image.
long long count_black(const Image& image) {
    const bool oneIsBlack = binary_palette(image.record()) == BinaryPalette::ZeroIsWhite;
    const int w = image.width();
    std::vector<uint8_t> row;
    long long ones = 0;
    for (int y = 0; y < image.height(); ++y) {
        image.read_row(y, row);
        for (int i = 0; i < w / 8; ++i) ones += std::popcount(static_cast<unsigned>(row[i]));
        if (w % 8) ones += std::popcount(static_cast<unsigned>(row[w / 8] >> (8 - w % 8)));
    }
    return oneIsBlack ? ones : static_cast<long long>(w) * image.height() - ones;
}

// Runs `call` on a 1-bit page and reports the pixels it changed under `what`.
template <class Call>
StepOutcome change_pixels(Image& image, const char* function, const char* what, Call call) {
    const bool binary = image.bits() == 1 && binary_palette(image.record()) != BinaryPalette::NotBlackWhite;
    const long long before = binary ? count_black(image) : 0;
    if (int rc = call(image.bitmap()); rc != SUCCESS) return failed_call(function, rc);
    const long long after = count_black(image);
    const long long changed = before > after ? before - after : after - before;
    StepOutcome outcome;
    outcome.found[what] = changed;
    outcome.changed = changed > 0;
    outcome.summary = std::to_string(changed) + " pixels " + what;
    return outcome;
}

class DespeckleN : public Operation {
public:
    const char* name() const override { return "despeckle-n"; }
    const char* summary() const override {
        return "Whiten black pixels with no black within N pixels in any of eight directions";
    }
    void add_options(CLI::App& app) override {
        app.add_option("--distance", distance_, "How far each of the eight rays looks, in pixels")
            ->type_name("N")
            ->check(CLI::Range(0, 1 << 20))
            ->capture_default_str();
    }
    StepOutcome run(Image& image) const override {
        StepOutcome outcome = change_pixels(image, "Q_DespeckleN", "whitened",
                                            [this](BitmapHandle* b) { return Q_DespeckleN(b, distance_); });
        if (outcome.error.empty()) outcome.found["distance"] = distance_;
        return outcome;
    }

private:
    int distance_ = 1;
};

class DotFill : public Operation {
public:
    const char* name() const override { return "dot-fill"; }
    const char* summary() const override {
        return "Fill white pixels that have black on at least three of their four sides";
    }
    void add_options(CLI::App&) override {}
    StepOutcome run(Image& image) const override {
        return change_pixels(image, "Q_DotFill", "filled", [](BitmapHandle* b) { return Q_DotFill(b, b); });
    }
};

}  // namespace
}  // namespace qimgtool

using qimgtool::DespeckleN;
using qimgtool::DotFill;
QIMG_REGISTER_OPERATION(DespeckleN)
QIMG_REGISTER_OPERATION(DotFill)
