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
// Where the delivered samples are the stored bytes (8- and 16-bit grayscale, 24- and 48-bit
// colour) of addressable rows, rows are read and written in place instead: source() gives the
// stored row itself and put() writes results straight into the region's segments of it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/kernel/bitmap.hpp"
#include "platform/kernel/memory.hpp"
#include "platform/region/region.hpp"
#include "platform/util/row_context.hpp"
#include "platform/kernel/status.hpp"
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
    // Whether rows are read and written in place.
    bool direct() const { return direct_; }
    // The samples of row y: the stored row when direct, else row y read into scratch (which
    // holds row_bytes()). Stays valid until put() changes row y.
    int source(int32_t y, void* scratch, const void** row) {
        if (direct_) {
            *row = direct_row(*bitmap_, y);
            return SUCCESS;
        }
        *row = scratch;
        return read(y, scratch);
    }
    // Row y of results: fill(row, x1, x2) sets the samples of pixels [x1, x2) of `row`
    // (indexed like a whole row), either straight in the stored row for each segment of the
    // region within the work rectangle, or in the output row for the whole rectangle, which
    // is then written back.
    template <class Fill>
    int put(int32_t y, Fill&& fill) {
        if (!direct_) {
            fill(output_.get(), rect_.left, rect_.right);
            return write(y);
        }
        uint8_t* row = direct_row(*bitmap_, y);
        if (!bitmap_->Region) {
            fill(row, rect_.left, rect_.right);
            return SUCCESS;
        }
        const RowSegments segs = region_row(*bitmap_->Region, y);
        for (int32_t i = 0; i + 1 < segs.count; i += 2) {
            const int32_t x1 = std::max(segs.values[i], rect_.left), x2 = std::min(segs.values[i + 1], rect_.right);
            if (x1 < x2) fill(row, x1, x2);
        }
        return SUCCESS;
    }
    // The output row, row_bytes() long; write(y) puts it back as row y.
    void* output() const { return output_.get(); }
    int write(int32_t y) {
        return RowContextPutRow(context_.get(), output_.get(), y, nullptr, nullptr);
    }
    // One unit of progress done.
    int step() { return progress_->step(); }

private:
    RowContextGuard context_;
    BitmapHandle* bitmap_ = nullptr;
    bool direct_ = false;
    WorkBuffer<uint8_t> output_;
    StatusRecord status_{};
    std::optional<ProgressSteps> progress_;
    int32_t width_ = 0, height_ = 0;
    int sampleBits_ = 8, samplesPerPixel_ = 1;
    RECT rect_{};
};

}  // namespace qimg
