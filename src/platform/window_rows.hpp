// SPDX-License-Identifier: Apache-2.0
//
// The row side of square-window filters (median, minimum, maximum).
//
// A window of `dim` x `dim` samples reaches `before` = (dim - 1) / 2 rows and columns before
// its centre and `after` = dim - 1 - before after it, so an even window has its extra row
// below and its extra column to the right. Positions outside the bitmap stand for the
// nearest edge row or column of the bitmap; a clamped window position therefore counts an
// edge row or column as often as the positions it replaces.
//
// WindowedRows opens a mode-2 row context over the bitmap, knows the work rectangle (the
// region's bounds, or the whole bitmap), reads whole rows (reads are never limited by the
// region) and writes rows back through the context, which changes only the region's pixels.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/memory.hpp"
#include "platform/row_context.hpp"
#include "platform/status.hpp"
#include "qimg/kernel.h"

namespace qimg {

struct WindowExtent {
    int64_t before;
    int64_t after;
    static WindowExtent of(uint32_t dim) {
        const int64_t before = (int64_t{dim} - 1) / 2;
        return {before, int64_t{dim} - 1 - before};
    }
};

// How many positions of [first, last] land on index i of 0 .. n - 1 once positions are
// clamped to that range (edge indices collect the positions beyond them).
inline int64_t clamped_weight(int64_t first, int64_t last, int64_t i, int64_t n) {
    const int64_t lo = i == 0 ? first : i;
    const int64_t hi = i == n - 1 ? last : i;
    const int64_t a = std::max(first, lo), b = std::min(last, hi);
    return b >= a ? b - a + 1 : 0;
}

inline int64_t clamp_index(int64_t i, int64_t n) { return std::clamp<int64_t>(i, 0, n - 1); }

class WindowedRows {
public:
    WindowedRows() = default;
    WindowedRows(const WindowedRows&) = delete;
    WindowedRows& operator=(const WindowedRows&) = delete;

    // Opens the context and the output row.
    int open(BitmapHandle& bitmap, const char* module);
    // Reports the first percentage; the following ones run over `steps` calls of step().
    int begin_progress(int64_t steps) {
        progress_.emplace(status_, steps);
        return progress_->start();
    }

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    int sample_bits() const { return sampleBits_; }
    int samples_per_pixel() const { return samplesPerPixel_; }
    // Samples in one row (Width x samples per pixel) and bytes of one row.
    size_t row_samples() const { return static_cast<size_t>(width_) * samplesPerPixel_; }
    size_t row_bytes() const { return row_samples() * (sampleBits_ / 8); }
    // The work rectangle: the region's bounds within the bitmap, or the whole bitmap.
    const RECT& rect() const { return rect_; }

    // Reads row y (0 .. Height - 1) whole into dst, which holds row_bytes().
    int read(int32_t y, void* dst) { return RowContextGetRow(context_.get(), dst, y, nullptr, nullptr); }
    // The output row, row_bytes() long; write(y) puts it back as row y.
    void* output() const { return output_.get(); }
    int write(int32_t y) {
        return RowContextPutRow(context_.get(), output_.get(), y, nullptr, nullptr);
    }
    // One unit of progress done.
    int step() { return progress_->step(); }

private:
    RowContextGuard context_;
    WorkBuffer<uint8_t> output_;
    StatusRecord status_{};
    std::optional<ProgressSteps> progress_;
    int32_t width_ = 0, height_ = 0;
    int sampleBits_ = 8, samplesPerPixel_ = 1;
    RECT rect_{};
};

}  // namespace qimg
