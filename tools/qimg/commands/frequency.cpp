// SPDX-License-Identifier: Apache-2.0
//
// qimg fft: the Fourier spectrum of an image as a gray picture, centred for viewing (the
// constant term in the middle, low frequencies around it), magnitude or phase.
// qimg frequency-filter: forward transform, a filter, inverse transform, in one command:
// a circular low-pass, high-pass or band (radii in cycles across the picture) or a gray mask
// image painted over the centred spectrum, e.g. to remove the moire of a scanned halftone.
//
// Sides that are powers of two go through the fast transform; other sizes through the
// direct one, whose cost grows with Width x Height x (Width + Height). 1-bit and palette
// images are taken as 8-bit gray; colour images are filtered channel by channel.
#include <qimg/frequency.h>

#include <cmath>
#include <memory>

#include "core/image_io.hpp"
#include "core/registry.hpp"

namespace qimgtool {
namespace {

// Two operations share one chain here: the image is brought to samples the transforms read, an
// FTArray is allocated from its bitmap, and a forward transform fills that array with the spectrum
// of one channel. Fft draws the array into a new gray picture, which then replaces the image.
// FrequencyFilter weights the array by a mask and transforms it back into the same image, one
// channel after another. The array belongs to a unique_ptr with this deleter, so a return on a
// later failed step still frees it.
struct SpectrumDeleter {
    void operator()(FTArray* ft) const { Q_FreeFTArray(ft); }
};
using Spectrum = std::unique_ptr<FTArray, SpectrumDeleter>;

// A power of two has a single bit set, so clearing the lowest set bit leaves zero: 8 & 7 is 0,
// while 12 & 11 is 8. The test n >= 2 keeps out zero and negative numbers and also 1, so a picture
// one pixel wide or high goes through the direct transform.
bool power_of_two(int n) { return n >= 2 && (n & (n - 1)) == 0; }

// Both sides must qualify: 512 x 256 is fast, 512 x 500 is direct. The reports call this again to
// name the transform that ran, which holds because neither operation changes the image's size
// before reporting.
bool fast_size(const Image& image) { return power_of_two(image.width()) && power_of_two(image.height()); }

// The forward or inverse transform of one channel: fast where the sizes allow it.
StepOutcome transform(Image& image, FTArray* ft, uint32_t flags) {
    // Callers build one set of flags for either path. DFT_ALL is added here because only the
    // direct call takes it, so no caller has to know which transform will run.
    if (fast_size(image)) {
        if (int rc = Q_FFTBitmap(image.bitmap(), ft, flags); rc != SUCCESS) return failed_call("Q_FFTBitmap", rc);
    } else if (int rc = Q_DFTBitmap(image.bitmap(), ft, nullptr, flags | DFT_ALL); rc != SUCCESS) {
        return failed_call("Q_DFTBitmap", rc);
    }
    return {};
}

// 1-bit and palette images become 8-bit gray: the transforms read 8-bit samples.
StepOutcome samples_of(Image& image) {
    // Gray images and those deeper than 8 bits pass through unchanged, so 24-bit colour keeps its
    // channels. The conversion works in place and must come before any test of image.gray(), since
    // that test decides how many channels are filtered.
    if (image.bits() <= 8 && !image.gray()) {
        if (int rc = ConvertToGrayscale(image.bitmap(), 8); rc != SUCCESS)
            return failed_call("ConvertToGrayscale", rc);
    }
    return {};
}

StepOutcome new_spectrum(Image& image, Spectrum* ft) {
    // The library hands the array back through a raw pointer. Ownership moves into *ft only after
    // success; on failure *ft stays as it was.
    FTArray* made = nullptr;
    if (int rc = Q_AllocFTArray(image.bitmap(), &made, FTARRAY_STRUCT_SIZE); rc != SUCCESS)
        return failed_call("Q_AllocFTArray", rc);
    ft->reset(made);
    return {};
}

class Fft : public Operation {
public:
    const char* name() const override { return "fft"; }
    const char* summary() const override {
        return "The Fourier spectrum as a picture, centred for viewing (constant term in the middle)";
    }
    void add_options(CLI::App& app) override {
        app.add_option("--channel", channel_, "Channel of a colour image: gray (its gray level), red, green or blue")
            ->check(CLI::IsMember({"gray", "red", "green", "blue"}))
            ->capture_default_str();
        app.add_option("--show", show_, "magnitude (white = the largest) or phase (-pi .. pi as black .. white)")
            ->check(CLI::IsMember({"magnitude", "phase"}))
            ->capture_default_str();
        app.add_flag("--log", log_, "Show the logarithm of the magnitude, which brings out weak frequencies");
    }
    std::string check_options() const override {
        // Refused because run() adds the logarithm flag to the magnitude display only; with phase
        // the option would have no effect.
        if (log_ && show_ == "phase") return "--log goes with --show magnitude";
        return {};
    }
    StepOutcome run(Image& image) const override {
        if (StepOutcome o = samples_of(image); !o.error.empty()) return o;
        Spectrum ft;
        if (StepOutcome o = new_spectrum(image, &ft); !o.error.empty()) return o;
        // The option's check admits four names, so the final FT_GRAY is reached by "gray" alone.
        const uint32_t channel = channel_ == "red" ? FT_RED : channel_ == "green" ? FT_GREEN
                                 : channel_ == "blue" ? FT_BLUE : FT_GRAY;
        if (StepOutcome o = transform(image, ft.get(), FT_FORWARD | channel); !o.error.empty()) return o;

        // The spectrum is drawn into a separate bitmap because the source's size and facts are
        // still read below.
        Image picture;
        if (int rc = picture.create(image.width(), image.height(), 8, ORDER_GRAY, nullptr, TOP_LEFT); rc != SUCCESS)
            return failed_call("KernelCreateBitmap", rc);
        // The | binds tighter than ?:, so the logarithmic or linear flag belongs to the magnitude
        // branch and phase is passed alone.
        const uint32_t flags = show_ == "phase" ? FTDISP_PHASE : FTDISP_MAGNITUDE | (log_ ? FTDISP_LOG : FTDISP_LINEAR);
        if (int rc = Q_FTDisplayBitmap(picture.bitmap(), ft.get(), flags); rc != SUCCESS)
            return failed_call("Q_FTDisplayBitmap", rc);
        StepOutcome outcome;
        outcome.found["transform"] = fast_size(image) ? "fast" : "direct";
        outcome.found["channel"] = channel_;
        outcome.found["show"] = show_;
        outcome.found["log"] = log_;
        // The array itself is not centred: the constant term is its first element, and only the
        // picture has it in the middle. Being a sum of real samples it has no imaginary part, so
        // Re tells all of it.
        outcome.found["constant_term"] = ft->Data[0].Re;
        outcome.found["centre"] = {(image.width() + 1) / 2, (image.height() + 1) / 2};
        outcome.summary = (log_ ? "log " : "") + show_ + " spectrum of " + channel_ + ", " +
                          (fast_size(image) ? "fast" : "direct") + " transform";
        outcome.changed = true;
        // The assignment below replaces the whole image, so the facts have to be carried over
        // first or they would be lost with the old one.
        picture.facts = image.facts;
        image = std::move(picture);
        return outcome;
    }

private:
    std::string channel_ = "gray";
    std::string show_ = "magnitude";
    bool log_ = false;
};

// run() turns whichever option was given into one gray mask of the image's size, read from a file
// or drawn from radii. After that there is a single path, and a new kind of filter only needs to
// supply such a mask.
class FrequencyFilter : public Operation {
public:
    const char* name() const override { return "frequency-filter"; }
    const char* summary() const override {
        return "Filter in the frequency domain: low-pass, high-pass, band or a mask over the spectrum";
    }
    void add_options(CLI::App& app) override {
        lowPass_ = app.add_option("--low-pass", low_,
                                  "Keep the frequencies up to R cycles across the picture (smooths, removes fine patterns)")
                       ->type_name("R")
                       ->check(CLI::NonNegativeNumber);
        highPass_ = app.add_option("--high-pass", high_,
                                   "Keep the frequencies above R cycles across the picture (edges; the result is stretched to 0..255)")
                        ->type_name("R")
                        ->check(CLI::NonNegativeNumber);
        band_ = app.add_option("--band", band_values_, "Keep the frequencies from R1 to R2 cycles across the picture")
                    ->expected(2)
                    ->delimiter(',')
                    ->type_name("R1,R2");
        mask_ = app.add_option("--mask", maskPath_,
                               "A gray image of the picture's size painted over its centred spectrum (as qimg fft "
                               "shows it): each frequency is weighted by its mask pixel, black removes it");
    }
    std::string check_options() const override {
        const size_t chosen = lowPass_->count() + highPass_->count() + band_->count() + mask_->count();
        if (chosen != 1) return "choose one of --low-pass, --high-pass, --band and --mask";
        // The count is tested first because band_values_ is empty without the option. Writing the
        // condition as a negation also refuses NaN, for which every comparison is false.
        if (band_->count() && !(band_values_[0] >= 0 && band_values_[0] <= band_values_[1]))
            return "--band: R1 and R2 with 0 <= R1 <= R2";
        return {};
    }
    StepOutcome run(Image& image) const override {
        if (StepOutcome o = samples_of(image); !o.error.empty()) return o;
        const int w = image.width(), h = image.height();
        Image mask;
        std::string kind;
        if (mask_->count()) {
            kind = "mask";
            if (std::string why = read_image(maskPath_, mask); !why.empty()) return failed_step("--mask: " + why);
            // Each mask pixel weights one frequency, and the centre is looked up below by the
            // image's own w and h, so both sizes must agree.
            if (mask.width() != w || mask.height() != h)
                return failed_step("--mask: the mask is " + std::to_string(mask.width()) + " x " +
                                   std::to_string(mask.height()) + ", the image " + std::to_string(w) + " x " +
                                   std::to_string(h));
            if (StepOutcome o = samples_of(mask); !o.error.empty()) return o;
        } else {
            // The widest range is the starting point, and each kind narrows only the ends it
            // needs: a low-pass keeps from = 0, a high-pass keeps the infinite upper end.
            double from = 0, to = INFINITY;
            if (lowPass_->count()) {
                kind = "low-pass";
                to = low_;
            } else if (highPass_->count()) {
                kind = "high-pass";
                // The next double above the radius turns the >= test below into a strict >. At
                // radius 5 the offset (3, 4), with r = 5, is dropped by the high-pass and kept by
                // the low-pass, so the two split the spectrum without overlap.
                from = std::nextafter(high_, INFINITY);
            } else {
                kind = "band";
                from = band_values_[0];
                to = band_values_[1];
            }
            if (int rc = mask.create(w, h, 8, ORDER_GRAY, nullptr, TOP_LEFT); rc != SUCCESS)
                return failed_call("KernelCreateBitmap", rc);
            // The mask's centre (Width/2, Height/2) is the constant term.
            std::vector<uint8_t> row(static_cast<size_t>(mask.record().BytesPerLine));
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    // The divisions are whole-number ones, so the centre falls on a pixel. In a
                    // 512 x 512 picture the pixel (259, 260) lies (3, 4) from the centre (256,
                    // 256), giving r = 5.
                    const double r = std::hypot(x - w / 2, y - h / 2);
                    row[static_cast<size_t>(x)] = r >= from && r <= to ? 255 : 0;
                }
                if (int rc = mask.write_row(y, row); rc != SUCCESS) return failed_call("PutBitmapRow", rc);
            }
        }
        std::vector<uint8_t> centre;
        if (int rc = mask.read_row(h / 2, centre); rc != SUCCESS) return failed_call("GetBitmapRow", rc);
        // Without the constant term the result has no level of its own: stretch it.
        const bool keepsLevel = mask.gray() && mask.bits() == 8 ? centre[static_cast<size_t>(w / 2)] != 0 : true;
        const uint32_t mapping = keepsLevel ? FT_CLIP : FT_SCALE;

        Spectrum ft;
        if (StepOutcome o = new_spectrum(image, &ft); !o.error.empty()) return o;
        const bool colour = !image.gray();
        const std::vector<uint32_t> channels = colour ? std::vector<uint32_t>{FT_BLUE, FT_GREEN, FT_RED}
                                                      : std::vector<uint32_t>{FT_GRAY};
        // One array serves the channels in turn, so each must be transformed, masked and written
        // back before the next forward transform reuses it. The inverse writes into the image
        // itself: if a later channel fails, the earlier ones are already filtered. Stretching
        // happens in each channel's own call, not over the colours together.
        for (uint32_t channel : channels) {
            if (StepOutcome o = transform(image, ft.get(), FT_FORWARD | channel); !o.error.empty()) return o;
            if (int rc = Q_FrqFilterMaskBitmap(mask.bitmap(), ft.get(), 0); rc != SUCCESS)
                return failed_call("Q_FrqFilterMaskBitmap", rc);
            if (StepOutcome o = transform(image, ft.get(), FT_INVERSE | channel | FT_BOTH | mapping); !o.error.empty())
                return o;
        }
        StepOutcome outcome;
        outcome.found["filter"] = kind;
        if (lowPass_->count()) outcome.found["radius"] = low_;
        if (highPass_->count()) outcome.found["radius"] = high_;
        if (band_->count()) outcome.found["radii"] = band_values_;
        outcome.found["transform"] = fast_size(image) ? "fast" : "direct";
        outcome.found["output"] = keepsLevel ? "clipped" : "stretched";
        outcome.summary = kind + " filter, " + (fast_size(image) ? "fast" : "direct") + " transform";
        outcome.changed = true;
        return outcome;
    }

private:
    // add_options() sets these pointers, and check_options() and run() use them without a null
    // test, so it must be called first. They are kept because a value cannot show whether its
    // option was given: --low-pass 0 is valid and keeps the constant term alone.
    CLI::Option* lowPass_ = nullptr;
    CLI::Option* highPass_ = nullptr;
    CLI::Option* band_ = nullptr;
    CLI::Option* mask_ = nullptr;
    double low_ = 0, high_ = 0;
    std::vector<double> band_values_;
    std::string maskPath_;
};

}  // namespace
}  // namespace qimgtool

using qimgtool::Fft;
using qimgtool::FrequencyFilter;
// The classes are in an unnamed namespace and the macros stand outside it, hence the
// using-declarations above.
QIMG_REGISTER_OPERATION(Fft)
QIMG_REGISTER_OPERATION(FrequencyFilter)
