// SPDX-License-Identifier: Apache-2.0
#include "platform/util/row_padded.hpp"

#include <cstring>

namespace qimg {

// Reads a context's row one pixel into the buffer, then copies the row's end pixels outward as
// margins, using sizes computed from the context's sample layout.
int32_t RowContextPixelBytes(const RowContext* context) {
    return RowContextSamplesPerPixel(context) * (RowContextSampleBits(context) / 8);
}

int32_t RowContextPaddedBufferSize(const RowContext* context) {
    return RowContextBufferSize(context) + 2 * RowContextPixelBytes(context);
}

int RowContextGetRowPadded(RowContext* context, void* buffer, int row) {
    if (!context || !buffer) return ERR_POINTER_NULL;
    const int32_t pixel = RowContextPixelBytes(context);
    const int32_t bytes = RowContextBufferSize(context);
    auto* b = static_cast<uint8_t*>(buffer);
    if (int rc = RowContextGetRow(context, b + pixel, row, nullptr, nullptr); rc != SUCCESS) return rc;
    std::memcpy(b, b + pixel, static_cast<size_t>(pixel));
    // The row starts at offset pixel, so its last pixel starts at offset bytes: with pixel 3 and
    // bytes 30, 30..32 is copied to 33..35.
    std::memcpy(b + pixel + bytes, b + bytes, static_cast<size_t>(pixel));
    return SUCCESS;
}

}  // namespace qimg
