// SPDX-License-Identifier: Apache-2.0
//
// Row contexts: rows of a bitmap in the form a mode asks for, with writes limited to the
// attached region.
//
//   mode 2  Width pixels of one sample (grayscale) or three samples (colour, in the bitmap's
//           component order), 8 bits each, or 16 bits for 12- and 16-bit grayscale and 48-
//           and 64-bit colour. A 12-bit value travels in the upper 12 bits of its sample.
//           A fourth stored component (32 and 64 bits) is kept as it is on writes.
//   mode 8  the stored row as it is (BytesPerLine bytes).
//
// Reads deliver the whole row and, on request, the row's region segments clipped to the
// bitmap: pairs (x1, x2), x1 <= x < x2. Writes change only the pixels inside the region.
// A further mode is one more case of the format chosen in RowContextBegin.
#pragma once

#include <cstdint>

#include "qimg/kernel.h"

namespace qimg {

constexpr int kRowModeSamples = 2;
constexpr int kRowModeStored = 8;

struct RowContext;

int RowContextBegin(BitmapHandle* bitmap, RowContext** context, int mode);
// A zeroed buffer of RowContextBufferSize bytes from the Work pool (MemFree), or null.
void* RowContextAllocRow(RowContext* context);
int32_t RowContextBufferSize(const RowContext* context);
int RowContextSampleBits(const RowContext* context);
int RowContextSamplesPerPixel(const RowContext* context);
int RowContextPrepare(RowContext* context);
// segments may be null; otherwise it must hold GetRegionMaxSegments values.
int RowContextGetRow(RowContext* context, void* buffer, int row, int32_t* segments, int* count);
int RowContextPutRow(RowContext* context, const void* buffer, int row, int32_t* segments,
                     int* count);
// The region's bounds clipped to the bitmap, or the whole bitmap without a region.
int RowContextBounds(const RowContext* context, RECT* rect);
// Percentages the following StepProgress calls run through (0 to 100 at the start).
int RowContextProgressRange(RowContext* context, int first, int last);
// One row of the bounds done: reports through the callback installed when the context began.
int RowContextStepProgress(RowContext* context);
void RowContextEnd(RowContext* context);

// Owns a row context; closes it on every path.
class RowContextGuard {
public:
    RowContextGuard() = default;
    RowContextGuard(const RowContextGuard&) = delete;
    RowContextGuard& operator=(const RowContextGuard&) = delete;
    ~RowContextGuard() { RowContextEnd(context_); }
    int begin(BitmapHandle* bitmap, int mode) { return RowContextBegin(bitmap, &context_, mode); }
    RowContext* get() const { return context_; }

private:
    RowContext* context_ = nullptr;
};

}  // namespace qimg
