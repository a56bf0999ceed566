// SPDX-License-Identifier: Apache-2.0
//
// qimg window: the display of a medical (12- or 16-bit gray) image baked into an 8-bit one.
// An optional rescale (slope and intercept) turns stored samples into the modality's units
// first; then a window (center and width, in those units, or --auto for the data's whole
// range) chooses the values shown from black to white. A DICOM image is shown as its display
// attributes say (rescale or Modality LUT, the first window or VOI LUT, MONOCHROME1 inverted)
// unless options override them.
#include <qimg/gray.h>

#include <cmath>
#include <cstring>

#include "core/dicom_io.hpp"
#include "core/registry.hpp"

namespace qimgtool {
namespace {

// Changes the page in place in up to three stages: a rescale or Modality LUT, then a VOI LUT or a
// linear window, then the conversion to the displayed depth. The bitmap handle carries the state
// from stage to stage, so their order is fixed: the window is given in rescaled units, and the
// last call reads the lookup table and paint bits from the handle. At each stage an option wins
// over what the DICOM file says. add_options() must come before check_options() and run(), which
// both ask the stored option pointers whether an option was given.
class Window : public Operation {
public:
    const char* name() const override { return "window"; }
    const char* summary() const override {
        return "Window level 12- and 16-bit gray images (rescale, then window) into 8-bit ones";
    }
    void add_options(CLI::App& app) override {
        // The pointer is kept because count() is what tells a given option from an absent one.
        // With 1,-1024 a stored sample of 1024 becomes 0.
        rescaleOption_ = app.add_option("--rescale", rescale_,
                                        "Turn stored samples s into s * SLOPE + INTERCEPT first")
                             ->expected(2)
                             ->delimiter(',')
                             ->type_name("SLOPE,INTERCEPT");
        // With 40,400 the values from -160 to 240 run from black to white.
        windowOption_ = app.add_option("--window", window_,
                                       "Show CENTER - WIDTH/2 .. CENTER + WIDTH/2 from black to white")
                            ->expected(2)
                            ->delimiter(',')
                            ->type_name("CENTER,WIDTH");
        app.add_flag("--auto", auto_, "Show the data's whole value range (the default without --window)");
        app.add_flag("--reverse", reverse_, "Show low values white and high values black");
        // The check refuses negative numbers, which leaves -1 free to mean that no index was
        // given.
        app.add_option("--window-index", windowIndex_, "DICOM: use the file's window N (from 0)")
            ->check(CLI::NonNegativeNumber)
            ->type_name("N");
        app.add_option("--voi-lut-index", voiIndex_, "DICOM: use the file's VOI LUT N (from 0)")
            ->check(CLI::NonNegativeNumber)
            ->type_name("N");
        app.add_flag("--no-modality", noModality_, "DICOM: leave out the file's rescale or Modality LUT");
    }
    std::string check_options() const override {
        if (auto_ && windowOption_->count()) return "choose --window or --auto";
        // Each condition counts as 0 or 1, so a sum above 1 means two sources were asked for:
        // --auto with --window-index 0 gives 2.
        if (auto_ + (windowOption_->count() > 0) + (windowIndex_ >= 0) + (voiIndex_ >= 0) > 1)
            return "choose one of --window, --window-index, --voi-lut-index and --auto";
        // Written as a negated comparison so that a NaN width, for which >= is false, is refused
        // too; isfinite then catches infinity.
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
        // Null for a page without DICOM attributes, so the conditions below test it before they
        // look inside.
        const DicomDisplay* dicom = image.facts.dicom.get();
        // --rescale replaces the file's own rescale or Modality LUT; the two are never applied one
        // after the other.
        if (rescaleOption_->count()) {
            const double slope = rescale_[0], intercept = rescale_[1];
            // The call takes the intercept before the slope, the reverse of the option's order.
            if (int rc = Q_ApplyLinearModalityLUT(b, intercept, slope, MODALITY_UPDATE_MINMAX); rc != SUCCESS)
                return failed_call("Q_ApplyLinearModalityLUT", rc);
            outcome.found["rescale"] = {{"slope", slope}, {"intercept", intercept},
                                        {"min_value", b->MinVal}, {"max_value", b->MaxVal},
                                        {"signed", image.is_signed()}};
        } else if (dicom && !noModality_ && !dicom->modalityLuts.empty()) {
            // Only the first Modality LUT is used, and it takes precedence over a slope and
            // intercept in the same file.
            const DicomTable& t = dicom->modalityLuts.front();
            if (int rc = Q_ApplyModalityLUT(b, t.entries.data(), &t.descriptor,
                                            MODALITY_UPDATE_MINMAX | MODALITY_WIDEN_BITS);
                rc != SUCCESS)
                return failed_call("Q_ApplyModalityLUT", rc);
            outcome.found["modality_lut"] = {{"entries", t.descriptor.EntryCount},
                                             {"first", t.descriptor.FirstValue}, {"bits", t.descriptor.EntryBits}};
        } else if (dicom && !noModality_ && dicom->hasRescale && (dicom->slope != 1 || dicom->intercept != 0)) {
            // A slope of 1 with an intercept of 0 would change nothing, so it never gets here and
            // no rescale is reported for it.
            if (int rc = Q_ApplyLinearModalityLUT(b, dicom->intercept, dicom->slope, MODALITY_UPDATE_MINMAX | MODALITY_WIDEN_BITS);
                rc != SUCCESS)
                return failed_call("Q_ApplyLinearModalityLUT", rc);
            outcome.found["rescale"] = {{"slope", dicom->slope}, {"intercept", dicom->intercept},
                                        {"min_value", b->MinVal}, {"max_value", b->MaxVal},
                                        {"signed", image.is_signed()}};
        }
        // MONOCHROME1 shows its lowest values white.
        const bool reverse = reverse_ != (dicom && dicom->monochrome1());
        // The two inversions cancel: --reverse on a MONOCHROME1 file gives true != true, which is
        // false, and low values show black.
        const unsigned flags = reverse ? VOI_REVERSE : 0;
        // Both counts are 0 without DICOM attributes, so an index given for such a page fails in
        // the checks below.
        const size_t windows = dicom ? dicom->windows.size() : 0, tables = dicom ? dicom->voiLuts.size() : 0;
        // The sign is tested before the cast, since -1 as a size_t would exceed any count. Indexes
        // start at 0, so with two windows an index of 2 fails.
        if (windowIndex_ >= 0 && static_cast<size_t>(windowIndex_) >= windows)
            return failed_step("--window-index " + std::to_string(windowIndex_) + ": the file gives " +
                               std::to_string(windows) + " window(s)");
        if (voiIndex_ >= 0 && static_cast<size_t>(voiIndex_) >= tables)
            return failed_step("--voi-lut-index " + std::to_string(voiIndex_) + ": the file gives " +
                               std::to_string(tables) + " VOI LUT(s)");
        // The file's choice: a window given (the first by default), else its first VOI LUT.
        const bool fileWindow = !windowOption_->count() && !auto_ && voiIndex_ < 0 && windows > 0;
        // Never true together with fileWindow. A file with one window and one table shows the
        // window by default; --voi-lut-index 0 switches to the table.
        const bool fileTable = !windowOption_->count() && !auto_ && windowIndex_ < 0 &&
                               (voiIndex_ >= 0 || (windows == 0 && tables > 0));
        if (fileTable) {
            // dicom cannot be null here, because fileTable needs at least one table. An index of
            // -1, none given, becomes the first table.
            const DicomTable& t = dicom->voiLuts[static_cast<size_t>(std::max(voiIndex_, 0))];
            if (int rc = Q_ApplyVOILUT(b, t.entries.data(), &t.descriptor, flags); rc != SUCCESS)
                return failed_call("Q_ApplyVOILUT", rc);
            outcome.found["voi_lut"] = {{"index", std::max(voiIndex_, 0)}, {"entries", t.descriptor.EntryCount},
                                        {"first", t.descriptor.FirstValue}, {"bits", t.descriptor.EntryBits},
                                        {"reverse", reverse}};
            // The text must begin with "qimg window: ", since the summary below cuts off that many
            // characters.
            image.facts.derivation = "qimg window: VOI LUT " + std::to_string(std::max(voiIndex_, 0));
        } else {
            // The option comes first, then the file's window, and last the range found in the
            // data.
            double center = 0, width = 0;
            const char* source = "auto";
            if (windowOption_->count()) {
                center = window_[0];
                width = window_[1];
                source = "option";
            } else if (fileWindow) {
                const DicomWindow& w = dicom->windows[static_cast<size_t>(std::max(windowIndex_, 0))];
                center = w.center;
                // A file's width below 1 is raised to 1, the same lower limit that check_options()
                // sets for --window.
                width = std::max(w.width, 1.0);
                source = "file";
            } else if (int rc = Q_GetLinearVOILUT(b, &center, &width, 0); rc != SUCCESS) {
                return failed_call("Q_GetLinearVOILUT", rc);
            }
            // By now the samples are rescaled, so center and width are in those units and not in
            // stored values.
            if (int rc = Q_ApplyLinearVOILUT(b, center, width, flags); rc != SUCCESS)
                return failed_call("Q_ApplyLinearVOILUT", rc);
            outcome.found["window"] = {{"center", center}, {"width", width}, {"auto", std::string(source) == "auto"},
                                       {"source", source}, {"reverse", reverse}};
            char text[128];
            // Each %g prints at most six significant digits, so the text stays well within the
            // buffer.
            std::snprintf(text, sizeof(text), "qimg window: window center %g width %g", center, width);
            image.facts.derivation = text;
        }
        // Relies on the table and paint bits that the VOI call in either branch above has left in
        // the handle, so it must follow both.
        if (int rc = Q_WindowLevelBitmap(b, b->PaintLowBit, b->PaintHighBit, b->Lut, b->LutLength, 1);
            rc != SUCCESS)
            return failed_call("Q_WindowLevelBitmap", rc);
        outcome.found["bits_per_pixel"] = b->BitsPerPixel;
        outcome.changed = true;
        outcome.summary = image.facts.derivation.substr(std::strlen("qimg window: ")) + " -> " +
                          std::to_string(b->BitsPerPixel) + "-bit";
        return outcome;
    }

private:
    // Null until add_options() has run. The CLI app owns the options, so it must still exist when
    // these are asked for their count.
    CLI::Option* rescaleOption_ = nullptr;
    CLI::Option* windowOption_ = nullptr;
    // Empty unless the option was given; test count() before reading elements 0 and 1.
    std::vector<double> rescale_, window_;
    bool auto_ = false, reverse_ = false, noModality_ = false;
    int windowIndex_ = -1, voiIndex_ = -1;
};

}  // namespace
}  // namespace qimgtool

using qimgtool::Window;
QIMG_REGISTER_OPERATION(Window)
