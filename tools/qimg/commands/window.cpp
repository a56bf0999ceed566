// SPDX-License-Identifier: Apache-2.0
//
// qimg window: the display of a medical (12- or 16-bit gray) image baked into an 8-bit one.
// An optional rescale (slope and intercept) turns stored samples into the modality's units
// first; then a window (center and width, in those units, or --auto for the data's whole
// range) chooses the values shown from black to white.
#include <qimg/gray.h>

#include <cmath>

#include "core/registry.hpp"

namespace qimgtool {
namespace {

class Window : public Operation {
public:
    const char* name() const override { return "window"; }
    const char* summary() const override {
        return "Window level 12- and 16-bit gray images (rescale, then window) into 8-bit ones";
    }
    void add_options(CLI::App& app) override {
        rescaleOption_ = app.add_option("--rescale", rescale_,
                                        "Turn stored samples s into s * SLOPE + INTERCEPT first")
                             ->expected(2)
                             ->delimiter(',')
                             ->type_name("SLOPE,INTERCEPT");
        windowOption_ = app.add_option("--window", window_,
                                       "Show CENTER - WIDTH/2 .. CENTER + WIDTH/2 from black to white")
                            ->expected(2)
                            ->delimiter(',')
                            ->type_name("CENTER,WIDTH");
        app.add_flag("--auto", auto_, "Show the data's whole value range (the default without --window)");
        app.add_flag("--reverse", reverse_, "Show low values white and high values black");
    }
    std::string check_options() const override {
        if (auto_ && windowOption_->count()) return "choose --window or --auto";
        if (windowOption_->count() && !(window_[1] >= 1.0 && std::isfinite(window_[1])))
            return "--window: the width must be 1 or more";
        if (windowOption_->count() && !std::isfinite(window_[0])) return "--window: the center must be a number";
        if (rescaleOption_->count() && !(std::isfinite(rescale_[0]) && std::isfinite(rescale_[1])))
            return "--rescale: the slope and intercept must be numbers";
        return {};
    }

    StepOutcome run(Image& image) const override {
        BitmapHandle* b = image.bitmap();
        StepOutcome outcome;
        if (rescaleOption_->count()) {
            const double slope = rescale_[0], intercept = rescale_[1];
            if (int rc = Q_ApplyLinearModalityLUT(b, intercept, slope, MODALITY_UPDATE_MINMAX); rc != SUCCESS)
                return failed_call("Q_ApplyLinearModalityLUT", rc);
            outcome.found["rescale"] = {{"slope", slope}, {"intercept", intercept},
                                        {"min_value", b->MinVal}, {"max_value", b->MaxVal},
                                        {"signed", image.is_signed()}};
        }
        double center = 0, width = 0;
        if (windowOption_->count()) {
            center = window_[0];
            width = window_[1];
        } else if (int rc = Q_GetLinearVOILUT(b, &center, &width, 0); rc != SUCCESS) {
            return failed_call("Q_GetLinearVOILUT", rc);
        }
        if (int rc = Q_ApplyLinearVOILUT(b, center, width, reverse_ ? VOI_REVERSE : 0); rc != SUCCESS)
            return failed_call("Q_ApplyLinearVOILUT", rc);
        outcome.found["window"] = {{"center", center}, {"width", width},
                                   {"auto", windowOption_->count() == 0}, {"reverse", reverse_}};
        if (int rc = Q_WindowLevelBitmap(b, b->PaintLowBit, b->PaintHighBit, b->Lut, b->LutLength, 1);
            rc != SUCCESS)
            return failed_call("Q_WindowLevelBitmap", rc);
        outcome.found["bits_per_pixel"] = b->BitsPerPixel;
        outcome.changed = true;
        char text[96];
        std::snprintf(text, sizeof(text), "window center %g width %g -> %d-bit", center, width, b->BitsPerPixel);
        outcome.summary = text;
        return outcome;
    }

private:
    CLI::Option* rescaleOption_ = nullptr;
    CLI::Option* windowOption_ = nullptr;
    std::vector<double> rescale_, window_;
    bool auto_ = false, reverse_ = false;
};

}  // namespace
}  // namespace qimgtool

using qimgtool::Window;
QIMG_REGISTER_OPERATION(Window)
