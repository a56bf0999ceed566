// SPDX-License-Identifier: Apache-2.0
//
// qimg background: rolling-ball background subtraction (uneven lighting, fogged film, a
// gradient) on gray and colour images; --background-only writes the background itself.
#include <qimg/gray.h>

#include <cstdio>

#include "core/registry.hpp"

namespace qimgtool {
namespace {

// Replaces a page's bitmap with its background-subtracted version, or with the background alone,
// through one library call. Parsing fills the option fields through the references bound in
// add_options; run then only reads them, so the same settings apply to each image it is given.
class Background : public Operation {
public:
    const char* name() const override { return "background"; }
    const char* summary() const override { return "Subtract a smoothly varying background (rolling ball)"; }
    void add_options(CLI::App& app) override {
        app.add_option("--radius", radius_, "Ball radius in pixels, 0 to 5000 (default 50)")->check(CLI::Range(0, 5000));
        app.add_flag("--light", light_, "The background is lighter than the objects (a page, a bright field)");
        app.add_option("--shrink", shrink_, "Reduction before rolling: auto (by the radius) or 1 to 4 (1: none)")
            ->check(CLI::IsMember({"auto", "1", "2", "3", "4"}));
        app.add_option("--brightness", brightness_, "Scale the result by this percentage, 0 to 400 (default 100)")
            ->check(CLI::Range(0, 400));
        app.add_flag("--background-only", only_, "Write the background instead of subtracting it");
    }
    StepOutcome run(Image& image) const override {
        // Zero stands for auto in the library call. The IsMember check leaves only "1" to "4"
        // besides auto, so stoi gets a number; a new word in that list needs its own case here.
        const unsigned shrink = shrink_ == "auto" ? 0u : static_cast<unsigned>(std::stoi(shrink_));
        const unsigned flags = (light_ ? SUBBG_LIGHT_BACKGROUND : 0u) | (only_ ? SUBBG_BACKGROUND_ONLY : 0u);
        // A failed call returns before an outcome exists, so neither findings nor a changed mark
        // are reported for it.
        if (int rc = Q_SubtractBackgroundBitmap(image.bitmap(), radius_, shrink, brightness_, flags); rc != SUCCESS)
            return failed_call("Q_SubtractBackgroundBitmap", rc);
        StepOutcome outcome;
        outcome.found["background"] = {{"radius", radius_}, {"shrink", shrink_}, {"brightness", brightness_},
                                       {"light", light_}, {"background_only", only_}};
        outcome.changed = true;
        char text[96];
        // With --radius 20 this gives "background subtracted, radius 20".
        std::snprintf(text, sizeof(text), "%s, radius %u", only_ ? "background" : "background subtracted", radius_);
        outcome.summary = text;
        return outcome;
    }

private:
    // The help texts repeat 50 and 100 by hand, so change both places together.
    unsigned radius_ = 50, brightness_ = 100;
    std::string shrink_ = "auto";
    bool light_ = false, only_ = false;
};

}  // namespace
}  // namespace qimgtool

using qimgtool::Background;
QIMG_REGISTER_OPERATION(Background)
