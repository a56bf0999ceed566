// SPDX-License-Identifier: Apache-2.0
//
// qimg range: the value range of grayscale images (smallest and largest sample, lowest and
// highest bit in use) and the shifts and conversions between signed and unsigned samples.
// Without an action it only measures; with one it measures before and after and writes the
// result.
#include <cstring>
#include <optional>
#include <sstream>

#include "core/registry.hpp"

namespace qimgtool {
namespace {

// Measures the sample range of an image, optionally applies one action to it, and then measures
// again. run() drives the work: measure() fills a Measure, which to_json() turns into a report
// entry and to_text() into part of the summary, and a failing library call ends the step with that
// call's outcome. check_options(), writes_output() and run() all rely on actions(), which reads
// the option pointers stored by add_options(), so add_options() has to come first.
struct Measure {
    int minVal = 0, maxVal = 0;
    bool bits = false;  // low and high were measured (12- and 16-bit data only)
    int lowBit = 0, highBit = 0;
    bool isSigned = false;
};

// Fills m; on failure returns the outcome of the call that failed.
std::optional<StepOutcome> measure(Image& image, Measure& m) {
    BitmapHandle* b = image.bitmap();
    if (int rc = Q_GetMinMaxVal(b, &m.minVal, &m.maxVal); rc != SUCCESS)
        return failed_call("Q_GetMinMaxVal", rc);
    m.isSigned = image.is_signed();
    // Other orders and depths leave bits false; lowBit and highBit then keep their 0, which is no
    // measurement.
    m.bits = b->Order == ORDER_GRAY && (b->BitsPerPixel == 12 || b->BitsPerPixel == 16);
    if (m.bits) {
        if (int rc = Q_GetMinMaxBits(b, &m.lowBit, &m.highBit); rc != SUCCESS)
            return failed_call("Q_GetMinMaxBits", rc);
    }
    // An empty optional means success, so callers return early when it holds a value.
    return std::nullopt;
}

nlohmann::json to_json(const Measure& m) {
    nlohmann::json j = {{"min_value", m.minVal}, {"max_value", m.maxVal}, {"signed", m.isSigned}};
    // The bit keys are left out when unmeasured, so a reader of the report cannot mistake a
    // default 0 for a result.
    if (m.bits) {
        j["low_bit"] = m.lowBit;
        j["high_bit"] = m.highBit;
    }
    return j;
}

// An unsigned Measure of 0 to 4095 with bits 0 to 11 reads "unsigned values 0..4095, bits 0..11".
std::string to_text(const Measure& m) {
    std::ostringstream out;
    out << (m.isSigned ? "signed" : "unsigned") << " values " << m.minVal << ".." << m.maxVal;
    if (m.bits) out << ", bits " << m.lowBit << ".." << m.highBit;
    return out.str();
}

class Range : public Operation {
public:
    const char* name() const override { return "range"; }
    const char* summary() const override {
        return "Measure the value range of gray images; shift it or convert signed and unsigned";
    }
    void add_options(CLI::App& app) override {
        // The option pointer is kept because shift_ cannot tell "not given" from a given 0; only
        // count() can.
        shiftOption_ = app.add_option("--shift-zero-to-negative", shift_,
                                      "Subtract N from every sample and mark the data signed")
                           ->type_name("N");
        app.add_flag("--shift-minimum-to-zero", minimumToZero_,
                     "Add what makes the smallest sample 0 and mark the data unsigned");
        app.add_flag("--to-unsigned", toUnsigned_,
                     "Convert signed samples to unsigned ones, keeping their order");
        app.add_flag("--to-signed", toSigned_, "Convert unsigned samples back to signed ones");
        // expected(3) makes the parser insist on three values, which is what lets run() index
        // moveBits_ 0 to 2 without a size check.
        moveOption_ = app.add_option("--move-bits", moveBits_,
                                     "Move the bits LOW..HIGH of every sample to start at bit TO")
                          ->expected(3)
                          ->delimiter(',')
                          ->type_name("LOW,HIGH,TO");
        app.add_flag("--signed-field", signedField_,
                     "With --move-bits: the field is two's complement and is sign extended");
    }
    std::string check_options() const override {
        // run() picks its action through an if/else chain, so a second action would be dropped
        // silently if it were let through here.
        if (actions() > 1)
            return "choose one of --shift-zero-to-negative, --shift-minimum-to-zero, "
                   "--to-unsigned, --to-signed, --move-bits";
        if (signedField_ && !moveOption_->count()) return "--signed-field goes with --move-bits";
        return {};
    }
    bool writes_output() const override { return actions() > 0; }

    StepOutcome run(Image& image) const override {
        Measure before;
        if (auto failed = measure(image, before)) return *failed;
        StepOutcome outcome;
        outcome.found["before"] = to_json(before);
        outcome.summary = to_text(before);
        if (actions() == 0) return outcome;

        BitmapHandle* b = image.bitmap();
        int rc = SUCCESS;
        // Names the chosen library call, both for the failure outcome and for the "action" entry.
        const char* call = "";
        if (shiftOption_->count()) {
            call = "Q_ShiftZeroToNegative";
            rc = Q_ShiftZeroToNegative(b, shift_, 0, 0, 0, 0);
        } else if (minimumToZero_) {
            call = "Q_ShiftMinimumToZero";
            int shift = 0;
            rc = Q_ShiftMinimumToZero(b, &shift);
            outcome.found["shift"] = shift;
        } else if (toUnsigned_) {
            call = "Q_ConvertBitmapSignedToUnsigned";
            rc = Q_ConvertBitmapSignedToUnsigned(b, CONVERT_NOTIFY);
        } else if (toSigned_) {
            call = "Q_ConvertBitmapUnsignedToSigned";
            rc = Q_ConvertBitmapUnsignedToSigned(b, CONVERT_NOTIFY);
        } else {
            // Only --move-bits is left here, since actions() is not 0 and the other four were
            // ruled out. With 4,11,0 a sample 0x0AB0 becomes 0x00AB; as a signed field, 0xAB
            // stands for -85.
            call = "Q_ShiftBitmapData";
            // This call fills a separate destination handle instead of changing b, so the handle
            // starts zeroed with its size set.
            BitmapHandle moved;
            std::memset(&moved, 0, sizeof(moved));
            moved.StructSize = sizeof(BitmapHandle);
            rc = Q_ShiftBitmapData(&moved, b, moveBits_[0], moveBits_[1], moveBits_[2],
                                   signedField_ ? SHIFT_DATA_SIGNED : 0);
            // The image takes over the new bitmap only on success; after a failure it still has
            // its old one.
            if (rc == SUCCESS) image.adopt(moved);
        }
        if (rc != SUCCESS) return failed_call(call, rc);
        outcome.found["action"] = call;
        outcome.changed = true;

        Measure after;
        if (auto failed = measure(image, after)) return *failed;
        outcome.found["after"] = to_json(after);
        outcome.summary += " -> " + to_text(after);
        return outcome;
    }

private:
    int actions() const {
        // count() is the number of values received, 3 for --move-bits 4,11,0, so it is reduced to
        // 0 or 1 before adding.
        return static_cast<int>(shiftOption_->count() > 0) + minimumToZero_ + toUnsigned_ +
               toSigned_ + static_cast<int>(moveOption_->count() > 0);
    }

    CLI::Option* shiftOption_ = nullptr;
    CLI::Option* moveOption_ = nullptr;
    int shift_ = 0;
    bool minimumToZero_ = false, toUnsigned_ = false, toSigned_ = false, signedField_ = false;
    std::vector<int> moveBits_;
};

}  // namespace
}  // namespace qimgtool

using qimgtool::Range;
QIMG_REGISTER_OPERATION(Range)
