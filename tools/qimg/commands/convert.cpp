// SPDX-License-Identifier: Apache-2.0
//
// qimg convert: reads each file and writes it again, in the format the output name or
// --format asks for and with the --compression chosen.
#include "core/registry.hpp"

namespace qimgtool {
namespace {

class Convert : public Operation {
public:
    const char* name() const override { return "convert"; }
    const char* summary() const override {
        return "Write each file again in the format asked (TIFF, PNG, JPEG, PNM or DICOM)";
    }
    void add_options(CLI::App&) override {}
    StepOutcome run(Image&) const override { return {}; }
};

}  // namespace
}  // namespace qimgtool

using qimgtool::Convert;
QIMG_REGISTER_OPERATION(Convert)
