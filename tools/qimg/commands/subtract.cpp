// SPDX-License-Identifier: Apache-2.0
//
// qimg subtract: digital subtraction of a mask exposure from each live exposure
// (Q_DigitalSubtractBitmap). What both show goes to the middle of the sample range, what
// only the live exposure shows remains; --stretch spreads the differences over the whole
// range instead. Live and mask must have the same size and sample format.
#include <qimg/match.h>

#include "core/image_io.hpp"
#include "core/registry.hpp"

namespace qimgtool {
namespace {

class Subtract : public Operation {
public:
    const char* name() const override { return "subtract"; }
    const char* summary() const override {
        return "Subtract a mask exposure from live exposures (differences centred, or --stretch)";
    }
    void add_options(CLI::App& app) override {
        app.add_option("--mask", maskPath_, "The mask exposure (same size and format as the live images)")
            ->type_name("FILE")
            ->required();
        app.add_flag("--stretch", stretch_, "Stretch the differences over the whole sample range");
        app.add_flag("--contrast", contrast_, "Follow with a contrast step (gain 1.5 around the middle)");
    }
    std::string check_options() const override {
        if (std::string why = read_image(maskPath_, mask_); !why.empty()) return "--mask " + maskPath_ + ": " + why;
        return {};
    }
    StepOutcome run(Image& image) const override {
        // A copy per page: the library converts signed masks in place for the call, and
        // pages may run side by side.
        BitmapHandle copy{};
        if (int rc = DuplicateBitmap(&copy, &mask_.record(), sizeof(BitmapHandle)); rc != SUCCESS)
            return failed_call("DuplicateBitmap", rc);
        Image mask;
        mask.adopt(copy);
        const uint32_t flags = (stretch_ ? DIGSUB_STRETCH : 0u) | (contrast_ ? DIGSUB_CONTRAST : 0u);
        if (int rc = Q_DigitalSubtractBitmap(image.bitmap(), mask.bitmap(), flags); rc != SUCCESS)
            return failed_call("Q_DigitalSubtractBitmap", rc);
        StepOutcome outcome;
        outcome.found["mask"] = maskPath_;
        outcome.found["stretch"] = stretch_;
        outcome.found["contrast"] = contrast_;
        outcome.summary = std::string("mask subtracted") + (stretch_ ? ", differences stretched" : "");
        outcome.changed = true;
        return outcome;
    }

private:
    std::string maskPath_;
    bool stretch_ = false;
    bool contrast_ = false;
    mutable Image mask_;
};

}  // namespace
}  // namespace qimgtool

using qimgtool::Subtract;
QIMG_REGISTER_OPERATION(Subtract)
