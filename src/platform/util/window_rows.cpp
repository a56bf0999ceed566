// SPDX-License-Identifier: Apache-2.0
#include "platform/util/window_rows.hpp"

namespace qimg {

// Begins the context first, since the sample layout, work rectangle and output row all come from
// it; an early error return leaves the members only partly set.
int WindowedRows::open(BitmapHandle& bitmap, const char* module) {
    StatusReportBegin(&status_);
    if (int rc = context_.begin(&bitmap, kRowModeSamples); rc != SUCCESS) return rc;
    RowContext* c = context_.get();
    width_ = bitmap.Width;
    height_ = bitmap.Height;
    sampleBits_ = RowContextSampleBits(c);
    samplesPerPixel_ = RowContextSamplesPerPixel(c);
    RowContextBounds(c, &rect_);
    bitmap_ = &bitmap;
    const int sampleBytes = sampleBits_ / 8;
    // In place needs stored pixels laid out as the samples, e.g. 3 x 8 bits in 24. Stride and base
    // must also be multiples of the sample size: 16-bit samples with an odd stride would misalign
    // every second row.
    direct_ = sampleBits_ * samplesPerPixel_ == bitmap.BitsPerPixel && direct_row(bitmap, 0) != nullptr &&
              bitmap.BytesPerLine % sampleBytes == 0 &&
              reinterpret_cast<uintptr_t>(bitmap.Data) % static_cast<uintptr_t>(sampleBytes) == 0;
    output_ = WorkBuffer<uint8_t>::adopt(static_cast<uint8_t*>(RowContextAllocRow(c)),
                                         static_cast<size_t>(RowContextBufferSize(c)), module);
    if (!output_) return ERR_NO_MEMORY;
    return RowContextPrepare(c);
}

}  // namespace qimg
