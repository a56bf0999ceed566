// SPDX-License-Identifier: Apache-2.0
#include "platform/window_rows.hpp"

namespace qimg {

// Takes the size from the bitmap, and the sample layout and work rectangle from the context, which
// must therefore have begun.
int WindowedRows::open(BitmapHandle& bitmap, const char* module) {
    StatusReportBegin(&status_);
    if (int rc = context_.begin(&bitmap, kRowModeSamples); rc != SUCCESS) return rc;
    RowContext* c = context_.get();
    width_ = bitmap.Width;
    height_ = bitmap.Height;
    sampleBits_ = RowContextSampleBits(c);
    samplesPerPixel_ = RowContextSamplesPerPixel(c);
    RowContextBounds(c, &rect_);
    // Sized by the context's own buffer size; a failed allocation is caught below, before the
    // context is prepared.
    output_ = WorkBuffer<uint8_t>::adopt(static_cast<uint8_t*>(RowContextAllocRow(c)),
                                         static_cast<size_t>(RowContextBufferSize(c)), module);
    if (!output_) return ERR_NO_MEMORY;
    return RowContextPrepare(c);
}

}  // namespace qimg
