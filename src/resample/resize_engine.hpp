// SPDX-License-Identifier: Apache-2.0
//
// What the three resampling engines of Q_SizeBitmapInterpolate share: the direction case of
// a size change, the source and destination rows as samples, and the dispatch on the sample
// type. Each engine fills `made` (already of the new size and the source's depth, without a
// region) from `source`; the export hands `made` to the caller only when the engine succeeded.
//
// Rows travel as samples of 8 or 16 bits, one per pixel for grayscale, three for colour (a
// mode-2 row context), and four for 32- and 64-bit colour, whose stored rows already are four
// samples (a stored-row context), so that the fourth component is resampled too. Signed
// grayscale is read as signed samples.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/kernel/bitmap.hpp"
#include "platform/kernel/memory.hpp"
#include "platform/util/row_context.hpp"
#include "qimg/kernel.h"

namespace qimg::resize {

enum class Direction { Reduce, Enlarge, Wide, Tall };

// Equal sizes count as neither larger nor smaller.
inline Direction direction_of(int32_t fromW, int32_t fromH, int32_t toW, int32_t toH) {
    const bool smaller = toW < fromW || toH < fromH;
    const bool larger = toW > fromW || toH > fromH;
    if (smaller && !larger) return Direction::Reduce;
    if (!smaller) return Direction::Enlarge;
    return toW > fromW ? Direction::Wide : Direction::Tall;
}

// The rows of one bitmap as samples, read or written in any order.
class SampleRows {
public:
    SampleRows(BitmapHandle& bitmap, const char* module) : b_(bitmap), module_(module) {}

    int begin() {
        const bool four = b_.BitsPerPixel == 32 || b_.BitsPerPixel == 64;
        if (four && b_.Order == ORDER_GRAY) return ERR_DATA_ORDER_NOT_SUPPORTED;
        if (int rc = context_.begin(&b_, four ? kRowModeStored : kRowModeSamples); rc != SUCCESS) return rc;
        samples_ = four ? 4 : RowContextSamplesPerPixel(context_.get());
        bits_ = four ? b_.BitsPerPixel / 4 : RowContextSampleBits(context_.get());
        signed_ = (b_.Flags & BITMAP_SIGNED) && samples_ == 1;
        row_ = WorkBuffer<uint8_t>::adopt(static_cast<uint8_t*>(RowContextAllocRow(context_.get())),
                                          static_cast<size_t>(RowContextBufferSize(context_.get())), module_);
        if (!row_) return ERR_NO_MEMORY;
        // Samples that are the stored bytes of addressable rows are written in place when no
        // region limits the writes (see row_to_fill), and read in place but for the stored-row
        // context of four samples, which copies each row it gives.
        const bool stored = (b_.Flags & BITMAP_MEMORY_ADDRESSABLE) && b_.Data && samples_ * bits_ == b_.BitsPerPixel;
        inPlace_ = stored && !four;
        direct_ = stored && !b_.Region;
        return RowContextPrepare(context_.get());
    }
    int samples() const { return samples_; }
    int sample_bits() const { return bits_; }
    bool is_signed() const { return signed_; }
    // Samples per row.
    size_t count() const { return static_cast<size_t>(b_.Width) * static_cast<size_t>(samples_); }
    // True when the rows that read() gives stay valid after later reads.
    bool views_last() const { return inPlace_; }
    // Source row y as samples; valid until the next call (or longer, see views_last).
    template <class T>
    int read(int32_t y, const T** samples) {
        const void* view = nullptr;
        int rc = RowContextViewRow(context_.get(), row_.get(), y, nullptr, nullptr, &view);
        *samples = static_cast<const T*>(view);
        return rc;
    }
    // Writes count() samples as row y.
    template <class T>
    int write(int32_t y, const T* samples) {
        std::memcpy(row_to_fill<T>(y), samples, count() * sizeof(T));
        return put_row(y);
    }
    // The row buffer to fill in place of write(y, ...), then put(y).
    template <class T>
    T* target() {
        return reinterpret_cast<T*>(row_.get());
    }
    int put(int32_t y) { return RowContextPutRow(context_.get(), row_.get(), y, nullptr, nullptr); }
    // Where row y is built before put_row(y): the stored row itself when writing the samples
    // would copy them unchanged, else the row buffer.
    template <class T>
    T* row_to_fill(int32_t y) {
        if (!direct_) return target<T>();
        return reinterpret_cast<T*>(static_cast<uint8_t*>(b_.Data) + static_cast<size_t>(y) * b_.BytesPerLine);
    }
    int put_row(int32_t y) { return direct_ ? SUCCESS : put(y); }

private:
    BitmapHandle& b_;
    const char* module_;
    RowContextGuard context_;
    WorkBuffer<uint8_t> row_;
    int samples_ = 1;
    int bits_ = 8;
    bool signed_ = false;
    bool inPlace_ = false;
    bool direct_ = false;
};

// Calls fn(T{}) with the sample type of the rows: uint8_t, int8_t, uint16_t or int16_t.
template <class Fn>
int with_sample_type(const SampleRows& rows, Fn&& fn) {
    if (rows.sample_bits() == 8) return rows.is_signed() ? fn(int8_t{}) : fn(uint8_t{});
    return rows.is_signed() ? fn(int16_t{}) : fn(uint16_t{});
}

// The engines, each filling made from source (see the top of this file).
int kernel_filter_resize(BitmapHandle& source, BitmapHandle& made, int flags);
int bilinear_resize(BitmapHandle& source, BitmapHandle& made);
int bresenham_resize(BitmapHandle& source, BitmapHandle& made);

}  // namespace qimg::resize

namespace qimg::resize {

// The weight lists of one axis of the kernel-filter engine: new index i sums the pairs
// start[i] .. start[i + 1] - 1 of (source index, weight) and divides by sum[i].
struct FilterWeights {
    int32_t size = 0;
    WorkBuffer<int32_t> start;   // size + 1 entries
    WorkBuffer<int32_t> sum;
    WorkBuffer<int32_t> index;
    WorkBuffer<int32_t> weight;
    int64_t largestSum = 1;      // the largest sum of |weight| of a list
};

// The kernel of a flags value (5 to 16) at x, and its support.
double filter_kernel(int flags, double x);
double filter_support(int flags);
// The lists of an axis from `from` to `to` samples.
int build_filter_weights(FilterWeights& axis, int flags, int32_t from, int32_t to, const char* module);

}  // namespace qimg::resize
