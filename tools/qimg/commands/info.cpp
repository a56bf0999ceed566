// SPDX-License-Identifier: Apache-2.0
//
// qimg info: what each file holds (size, depth, palette order, resolution, orientation).
#include <cstdio>

#include "describe.hpp"
#include "core/dicom_io.hpp"
#include "core/registry.hpp"

namespace qimgtool {
namespace {

// Turns one loaded image into a line of text and, for DICOM input, a structured entry as well; the
// image is only read. run takes the general line first, then passes the outcome to describe_dicom,
// which fills a "dicom" object and appends to the same summary. Both forms are built side by side
// from the same values, so a change to one usually concerns the other.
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
        // The pointer is null when the image carries no DICOM facts; the report then has no
        // "dicom" key and the summary stays the general line.
        if (const DicomDisplay* d = image.facts.dicom.get()) describe_dicom(*d, image, outcome);
        return outcome;
    }

private:
    // The display attributes of a DICOM image, in the report and on the line.
    static void describe_dicom(const DicomDisplay& d, const Image& image, StepOutcome& outcome) {
        nlohmann::json& j = outcome.found["dicom"];
        j["photometric"] = d.photometric;
        j["modality"] = d.modality;
        j["transfer_syntax"] = d.transferSyntax;
        j["low_bit"] = image.record().LowBit;
        j["high_bit"] = image.record().HighBit;
        j["signed"] = image.is_signed();
        std::string line = "; DICOM " + d.photometric;
        char text[160];
        // Without a rescale the key is left out, so a reader can tell that case from an explicit
        // slope 1 and intercept 0.
        if (d.hasRescale) {
            j["rescale"] = {{"slope", d.slope}, {"intercept", d.intercept}, {"type", d.rescaleType}};
            std::snprintf(text, sizeof text, ", rescale slope %g intercept %g", d.slope, d.intercept);
            line += text;
        }
        // The first push_back turns the new null value into an array, so with no tables the key is
        // absent, not an empty list.
        for (const DicomTable& t : d.modalityLuts) {
            j["modality_luts"].push_back({{"entries", t.descriptor.EntryCount}, {"first", t.descriptor.FirstValue},
                                          {"bits", t.descriptor.EntryBits}, {"explanation", t.explanation}});
            line += ", modality LUT of " + std::to_string(t.descriptor.EntryCount) + " entries";
        }
        for (const DicomWindow& w : d.windows) {
            j["windows"].push_back({{"center", w.center}, {"width", w.width}, {"explanation", w.explanation}});
            // Centre 40 and width 400 add ", window 40/400". %g keeps six significant digits; the
            // JSON entry holds the unrounded values.
            std::snprintf(text, sizeof text, ", window %g/%g", w.center, w.width);
            line += text;
        }
        for (const DicomTable& t : d.voiLuts) {
            j["voi_luts"].push_back({{"entries", t.descriptor.EntryCount}, {"first", t.descriptor.FirstValue},
                                     {"bits", t.descriptor.EntryBits}, {"explanation", t.explanation}});
            line += ", VOI LUT of " + std::to_string(t.descriptor.EntryCount) + " entries";
        }
        outcome.summary += line;
    }
};

}  // namespace
}  // namespace qimgtool

using qimgtool::Info;
QIMG_REGISTER_OPERATION(Info)
