// SPDX-License-Identifier: Apache-2.0
//
// qimg info: what each file holds (size, depth, palette order, resolution, orientation).
#include "describe.hpp"
#include "core/registry.hpp"

namespace qimgtool {
namespace {

class Info : public Operation {
public:
    const char* name() const override { return "info"; }
    const char* summary() const override {
        return "Show size, depth, palette order, resolution and orientation of each file";
    }
    bool can_write() const override { return false; }
    void add_options(CLI::App&) override {}
    StepOutcome run(Image& image) const override {
        StepOutcome outcome;
        outcome.summary = describe_image_line(image);
        return outcome;
    }
};

}  // namespace
}  // namespace qimgtool

using qimgtool::Info;
QIMG_REGISTER_OPERATION(Info)
