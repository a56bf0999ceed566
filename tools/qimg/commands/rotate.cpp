// SPDX-License-Identifier: Apache-2.0
//
// qimg rotate: exact quarter turns and mirrors of every page, of any depth. A page is first
// stored upright (its ViewPerspective 1, the image as viewed unchanged), then turned
// clockwise by the kernel's rotation, whose whole quarter turns move stored pixels without
// interpolation, and then mirrored. The mirror re-labels the stored rows with the mirrored
// perspective and stores them upright again, so that the pixels move and the page is left
// at ViewPerspective 1 for every format.
#include <qimg/kernel.h>
#include <qimg/qimg.h>

#include "core/registry.hpp"
#include "core/turn_options.hpp"

namespace qimgtool {
namespace {

// Stores the page's rows upright, the image as viewed unchanged.
int store_upright(Image& image) {
    if (image.record().ViewPerspective == TOP_LEFT) return SUCCESS;
    return ReorientBitmap(nullptr, image.bitmap(), sizeof(BitmapHandle), TOP_LEFT, 0);
}

class Rotate : public Operation {
public:
    const char* name() const override { return "rotate"; }
    const char* summary() const override {
        return "Turn pages by quarter turns (clockwise) and mirror them, exactly, at any depth";
    }
    void add_options(CLI::App& app) override {
        app.add_option("--turn", turn_, "Quarter turn clockwise, in degrees: 90, 180 or 270")
            ->transform(CLI::CheckedTransformer(quarter_turn_names()));
        app.add_option("--mirror", mirror_, "Mirror after the turn: horizontal (left and right trade places) "
                                            "or vertical (top and bottom)")
            ->transform(CLI::CheckedTransformer(mirror_names(), CLI::ignore_case));
    }
    std::string nothing_to_do() const override {
        return turn_ == 0 && mirror_ == Mirror::None ? "give --turn 90|180|270, --mirror horizontal|vertical, or both"
                                                     : std::string();
    }
    StepOutcome run(Image& image) const override {
        if (int rc = store_upright(image); rc != SUCCESS) return failed_call("ReorientBitmap", rc);
        StepOutcome outcome;
        if (turn_ != 0) {
            if (int rc = KernelRotateBitmap(image.bitmap(), turn_, KERNEL_ROTATE_RESIZE | KERNEL_ROTATE_NEAREST,
                                            RGB(255, 255, 255));
                rc != SUCCESS)
                return failed_call("KernelRotateBitmap", rc);
            outcome.found["turn"] = turn_ / 100;
        }
        if (mirror_ != Mirror::None) {
            // Viewed through the mirrored perspective, the stored rows show the mirror image.
            image.bitmap()->ViewPerspective = mirror_ == Mirror::Horizontal ? TOP_RIGHT : BOTTOM_LEFT;
            if (int rc = store_upright(image); rc != SUCCESS) {
                image.bitmap()->ViewPerspective = TOP_LEFT;
                return failed_call("ReorientBitmap", rc);
            }
            outcome.found["mirror"] = mirror_ == Mirror::Horizontal ? "horizontal" : "vertical";
        }
        outcome.changed = true;
        outcome.summary = std::string(turn_ ? "turned " + std::to_string(turn_ / 100) + " degrees" : "") +
                          (turn_ && mirror_ != Mirror::None ? ", " : "") +
                          (mirror_ == Mirror::None ? "" : mirror_ == Mirror::Horizontal ? "mirrored left to right"
                                                                                         : "mirrored top to bottom");
        return outcome;
    }

private:
    int turn_ = 0;
    Mirror mirror_ = Mirror::None;
};

}  // namespace
}  // namespace qimgtool

using qimgtool::Rotate;
QIMG_REGISTER_OPERATION(Rotate)
