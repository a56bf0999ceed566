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
//   mode 0x82  grayscale only: 8-bit data as in mode 2; 12- and 16-bit data as one 16-bit
//           sample per pixel holding the value of the bit range in force (the record's
//           LowBit..HighBit, or RowContextSetBitRange's) at the top of the sample:
//           i = u << (16 - bits). With the scale M of RowContextScale, a sample i stands for
//           the value (i * M + 32767) / 65535, or (i * M) / 65535 for signed data (two's
//           complement within the range), exactly; written samples are rounded to the
//           nearest value of the range and clamped to it. Written values sit at the range
//           (bits below it clear, bits above it clear or, for signed data, sign copies).
//   mode 3  for reading only: 8-bit samples, one per pixel for grayscale data (12 and 16 bits:
//           the upper byte of the mode-2 sample) and three for colour (48 and 64 bits: the
//           upper byte of each component; palette data: the palette colour as blue, green,
//           red).
//   mode 0x12  for reading only: one 8-bit sample per pixel, the pixel's 8-bit lightness
//           (gray levels scaled to 0..255, colours their luminance), as ConvertToGrayscale
//           makes it.
//   mode 0x42  for reading only: 48- and 64-bit colour as three 16-bit samples, as mode 2.
//   mode 0x102  for reading only: one 16-bit sample per pixel: 12- and 16-bit grayscale as
//           in mode 2, 48- and 64-bit colour the luminance of its 16-bit components.
//   mode 0x20  for reading only: one sample per pixel for grayscale data (8 bits, or 16 for
//           12- and 16-bit data as in mode 2), three 8-bit samples otherwise: colour pixels
//           in their component order (48 and 64 bits: the upper byte of each component) and
//           the palette colour of 1-, 4- and 8-bit palette data as blue, green, red.
//
// Reads deliver the whole row and, on request, the row's region segments clipped to the
// bitmap: pairs (x1, x2), x1 <= x < x2. Writes change only the pixels inside the region, or,
// when the caller passes segments and their count, exactly the pixels of those segments.
// A further mode is one more case of the format chosen in RowContextBegin.
#pragma once

#include <cstdint>

#include "qimg/kernel.h"

namespace qimg {

constexpr int kRowModeSamples = 2;
constexpr int kRowModeStored = 8;
constexpr int kRowModeGray = 0x82;
constexpr int kRowModeLooks = 0x20;
constexpr int kRowModeBytes = 3;
constexpr int kRowModeLightness = 0x12;
constexpr int kRowModeColourWords = 0x42;
constexpr int kRowModeGrayWords = 0x102;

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
// RowContextGetRow for readers: *pixels points at the delivered row, which is the stored row
// itself, without a copy, where that already has the delivered form, and otherwise buffer
// after decoding into it. Valid until the context's next call.
int RowContextViewRow(RowContext* context, void* buffer, int row, int32_t* segments, int* count,
                      const void** pixels);
// The region's bounds clipped to the bitmap, or the whole bitmap without a region.
int RowContextBounds(const RowContext* context, RECT* rect);
// Percentages the following StepProgress calls run through (0 to 100 at the start).
int RowContextProgressRange(RowContext* context, int first, int last);
// One row of the bounds done: reports through the callback installed when the context began.
int RowContextStepProgress(RowContext* context);
void RowContextEnd(RowContext* context);
// Mode 0x82 on 12- and 16-bit data: the bits lowBit..highBit (0 <= lowBit <= highBit <
// BitsPerPixel) are read and written from now on; ERR_INVALID_PARAMETER otherwise.
int RowContextSetBitRange(RowContext* context, int lowBit, int highBit);
// M of mode 0x82 (255 for 8-bit samples).
uint32_t RowContextScale(const RowContext* context);

// Tables of samples, applied to the stored rows in place (grayscale contexts of one sample
// per pixel: 8-bit data, and 12- and 16-bit data in mode 2 or 0x82). A table over the samples
// the context delivers (256 entries for 8-bit data, 65536 otherwise) maps a row as reading it,
// replacing each sample s by table[s] and writing it back would, in one pass.
//
// True when each delivered sample is the stored pixel and is stored back as it is (8- and
// 16-bit data in mode 2; 16-bit data in mode 0x82 with the bit range 0..15): a table over the
// samples is then a table over the stored pixels.
bool RowContextSamplesAreStored(const RowContext* context);
// The table over stored pixels for a table over delivered samples: stored[r], for every
// stored pixel r of 0 .. 2^BitsPerPixel - 1 (12 or 16 bits), is the pixel that writing
// table[s] gives, s being the sample delivered for r.
int RowContextStoredTable(const RowContext* context, const uint16_t* table, uint16_t* stored);
// Replaces every pixel r of `row` that a write would change (inside the region) by stored[r],
// in place: 256 entries for 8-bit data, 2^BitsPerPixel entries otherwise.
int RowContextMapRow(RowContext* context, int row, const uint8_t* stored);
int RowContextMapRow(RowContext* context, int row, const uint16_t* stored);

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
