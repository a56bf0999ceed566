// SPDX-License-Identifier: Apache-2.0
//
// qimg median, qimg min, qimg max: the neighbourhood filters over a square window of
// --size pixels, on gray and colour images.
#include <qimg/resample.h>

#include "core/registry.hpp"

namespace qimgtool {
namespace {

using FilterCall = int (*)(BitmapHandle*, unsigned) noexcept;

// Shared body of the three window filters: a subclass supplies only its texts and a library
// function of the matching signature, while the option, the call and the report live here.
class WindowFilter : public Operation {
public:
    // Keeps the pointers without copying the text, so the strings must outlive the object; the
    // subclasses pass literals, which do.
    WindowFilter(const char* name, const char* summary, const char* call, FilterCall filter)
        : name_(name), summary_(summary), call_(call), filter_(filter) {}
    const char* name() const override { return name_; }
    const char* summary() const override { return summary_; }
    void add_options(CLI::App& app) override {
        app.add_option("--size", size_, "Side of the square window, in pixels")
            ->type_name("N")
            ->check(CLI::Range(1, 1 << 20))
            ->capture_default_str();
    }
    StepOutcome run(Image& image) const override {
        // The filter changes the bitmap in place. The option's range starts at 1, so the cast to
        // unsigned cannot wrap a negative size.
        if (int rc = filter_(image.bitmap(), static_cast<unsigned>(size_)); rc != SUCCESS)
            return failed_call(call_, rc);
        StepOutcome outcome;
        outcome.found["size"] = size_;
        outcome.changed = true;
        outcome.summary = std::to_string(size_) + " x " + std::to_string(size_) + " " + name_ + " filter";
        return outcome;
    }

private:
    const char* name_;
    const char* summary_;
    // Name of the library function behind filter_, used only in the failure message.
    const char* call_;
    FilterCall filter_;
    int size_ = 3;
};

class Median : public WindowFilter {
public:
    Median()
        : WindowFilter("median", "Median filter: each sample becomes the median of its window",
                       "Q_MedianFilterBitmap", Q_MedianFilterBitmap) {}
};

// With the default size of 3, a lone 0 sample on a light ground, away from the borders, becomes a
// 3 x 3 block of zeros.
class Min : public WindowFilter {
public:
    Min()
        : WindowFilter("min", "Minimum filter: each sample becomes the smallest of its window (dark grows)",
                       "Q_MinFilterBitmap", Q_MinFilterBitmap) {}
};

class Max : public WindowFilter {
public:
    Max()
        : WindowFilter("max", "Maximum filter: each sample becomes the largest of its window (light grows)",
                       "Q_MaxFilterBitmap", Q_MaxFilterBitmap) {}
};

}  // namespace
}  // namespace qimgtool

using qimgtool::Max;
using qimgtool::Median;
using qimgtool::Min;
QIMG_REGISTER_OPERATION(Median)
QIMG_REGISTER_OPERATION(Min)
QIMG_REGISTER_OPERATION(Max)
