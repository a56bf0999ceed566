// SPDX-License-Identifier: Apache-2.0
//
// qimg resize: resamples each image to a new size with one of the library's seventeen
// methods. The size comes from exactly one of --size WxH, --scale F, --to-dpi N, or --width
// and/or --height; one side alone keeps the aspect ratio. The resolution tags follow, so the
// printed size stays (with --to-dpi they become N; --dpi stays the tool's resolution
// for files that record none). The default method, mitchell (B = C = 1/3),
// neither rings nor blurs much in either direction, which suits photographs, and its result on
// a 1-bit page, thresholded at half, keeps strokes in proportion.
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include <qimg/resample.h>

#include "core/registry.hpp"

namespace qimgtool {
namespace {

const std::map<std::string, int> kMethods = {
    {"nearest", RESIZE_KERNEL_NEAREST},
    {"kernel-bilinear", RESIZE_KERNEL_BILINEAR},
    {"kernel-bicubic", RESIZE_KERNEL_BICUBIC},
    {"triangle", RESIZE_TRIANGLE},
    {"hermite", RESIZE_HERMITE},
    {"bell", RESIZE_BELL},
    {"quadratic-bspline", RESIZE_QUADRATIC_BSPLINE},
    {"cubic-bspline", RESIZE_CUBIC_BSPLINE},
    {"box", RESIZE_BOX},
    {"lanczos3", RESIZE_LANCZOS3},
    {"mitchell", RESIZE_MITCHELL},
    {"raised-cosine", RESIZE_RAISED_COSINE},
    {"catmull-rom", RESIZE_CATMULLROM},
    {"quadratic", RESIZE_QUADRATIC},
    {"cubic6", RESIZE_CUBIC6},
    {"bilinear", RESIZE_BILINEAR},
    {"bresenham", RESIZE_BRESENHAM},
};

const char* method_name(int flags) {
    for (const auto& [name, value] : kMethods)
        if (value == flags) return name.c_str();
    return "?";
}

// "WxH" with two positive integers.
std::optional<std::pair<int, int>> parse_size(const std::string& text) {
    int w = 0, h = 0;
    char x = 0, rest = 0;
    if (std::sscanf(text.c_str(), "%d%c%d%c", &w, &x, &h, &rest) != 3 || (x != 'x' && x != 'X') || w < 1 || h < 1)
        return std::nullopt;
    return std::make_pair(w, h);
}

// A side scaled by a factor, at least one pixel; nullopt past the library's int range.
std::optional<int> scaled(int side, double factor) {
    const double v = std::round(side * factor);
    if (!(v < 2147483647.0)) return std::nullopt;
    return std::max(1, static_cast<int>(v));
}

class Resize : public Operation {
public:
    const char* name() const override { return "resize"; }
    const char* summary() const override {
        return "Resample images to a new size (seventeen methods; any depth)";
    }
    void add_options(CLI::App& app) override {
        app.add_option("--size", sizeText_, "New size WxH in pixels (the aspect ratio is not kept)")->type_name("WxH");
        app.add_option("--scale", scale_, "Factor for both sides (0.5 halves, 2 doubles)")
            ->check(CLI::Range(1e-6, 1e6));
        app.add_option("--width", width_, "New width in pixels; alone, the height follows the aspect ratio")
            ->check(CLI::Range(1, 1 << 30));
        app.add_option("--height", height_, "New height in pixels; alone, the width follows the aspect ratio")
            ->check(CLI::Range(1, 1 << 30));
        // (--dpi is the tool's resolution for files that record none.)
        app.add_option("--to-dpi", dpi_, "New resolution in dots per inch; the printed size stays")
            ->check(CLI::Range(1, 1 << 20));
        app.add_option("--method", method_,
                       "nearest, kernel-bilinear, kernel-bicubic (the kernel's own), triangle, hermite, "
                       "bell, quadratic-bspline, cubic-bspline, box, lanczos3, mitchell, raised-cosine, "
                       "catmull-rom, quadratic, cubic6, bilinear (linear up, area average down), "
                       "bresenham (replication up, dropping down)")
            ->transform(CLI::CheckedTransformer(kMethods, CLI::ignore_case))
            ->default_str("mitchell");
    }
    std::string check_options() const override {
        const int given = (sizeText_.empty() ? 0 : 1) + (scale_ ? 1 : 0) + (dpi_ ? 1 : 0) +
                          ((width_ || height_) ? 1 : 0);
        if (given != 1) return "give the new size with one of --size, --scale, --width/--height or --to-dpi";
        if (!sizeText_.empty() && !parse_size(sizeText_)) return "--size takes WxH, two positive integers, not '" + sizeText_ + "'";
        return {};
    }
    StepOutcome run(Image& image) const override {
        const int oldW = image.width(), oldH = image.height();
        BitmapHandle& b = *image.bitmap();
        std::optional<int> w, h;
        if (auto size = parse_size(sizeText_)) {
            w = size->first;
            h = size->second;
        } else if (scale_) {
            w = scaled(oldW, *scale_);
            h = scaled(oldH, *scale_);
        } else if (dpi_) {
            if (b.XResolution < 1 || b.YResolution < 1) return failed_step("the image has no resolution for --to-dpi (give one with --dpi)");
            w = scaled(oldW, static_cast<double>(*dpi_) / b.XResolution);
            h = scaled(oldH, static_cast<double>(*dpi_) / b.YResolution);
        } else {
            w = width_ ? std::optional<int>(*width_) : scaled(oldW, static_cast<double>(*height_) / oldH);
            h = height_ ? std::optional<int>(*height_) : scaled(oldH, static_cast<double>(*width_) / oldW);
        }
        if (!w || !h) return failed_step("the new size is too large");
        if (int rc = Q_SizeBitmapInterpolate(&b, *w, *h, method_); rc != SUCCESS)
            return failed_call("Q_SizeBitmapInterpolate", rc);
        // The resolution follows the size, so that the printed size stays.
        if (dpi_) {
            b.XResolution = b.YResolution = *dpi_;
        } else {
            if (b.XResolution > 0) b.XResolution = std::max(1, static_cast<int>(std::lround(double(b.XResolution) * *w / oldW)));
            if (b.YResolution > 0) b.YResolution = std::max(1, static_cast<int>(std::lround(double(b.YResolution) * *h / oldH)));
        }
        StepOutcome outcome;
        outcome.found["width"] = *w;
        outcome.found["height"] = *h;
        outcome.found["method"] = method_name(method_);
        outcome.found["xResolution"] = b.XResolution;
        outcome.found["yResolution"] = b.YResolution;
        outcome.changed = *w != oldW || *h != oldH;
        outcome.summary = std::to_string(oldW) + " x " + std::to_string(oldH) + " to " + std::to_string(*w) + " x " +
                          std::to_string(*h) + " (" + method_name(method_) + ")";
        return outcome;
    }

private:
    std::string sizeText_;
    std::optional<double> scale_;
    std::optional<int> width_, height_, dpi_;
    int method_ = RESIZE_MITCHELL;
};

}  // namespace
}  // namespace qimgtool

using qimgtool::Resize;
QIMG_REGISTER_OPERATION(Resize)
