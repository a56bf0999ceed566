// SPDX-License-Identifier: Apache-2.0
#include "binary/binary_rows.hpp"

#include "binary/pixel_family.hpp"
#include "platform/kernel/checked.hpp"

namespace qimg {

// Makes every stored row reachable through base_, either directly in addressable memory or in a
// staged copy filled by GetBitmapRow. In staged mode base_ and touched_ are set only after every
// row has been read, so after a failed open flush(), which the destructor also calls, finds
// touched_ null and writes nothing.
int BinaryRows::open() {
    if (pixel_source_for(bitmap_) == PixelSource::PixelMemory) {
        base_ = static_cast<uint8_t*>(bitmap_.Data);
        return SUCCESS;
    }
    const auto bpl = static_cast<size_t>(bitmap_.BytesPerLine);
    const auto rows = static_cast<size_t>(bitmap_.Height);
    auto bytes = checked_mul<size_t>(bpl, rows);
    if (!bytes) return ERR_NO_MEMORY;
    staged_ = WorkBuffer<uint8_t>(*bytes, __LINE__, module_);
    if (!staged_) return ERR_NO_MEMORY;
    touchedBlock_ = WorkBuffer<uint8_t>(rows, __LINE__, module_);
    if (!touchedBlock_) return ERR_NO_MEMORY;
    for (size_t y = 0; y < rows; ++y) {
        int rc = GetBitmapRow(&bitmap_, staged_.get() + y * bpl, static_cast<int>(y), static_cast<uint32_t>(bpl));
        if (rc < 0) return rc;
    }
    base_ = staged_.get();
    touched_ = touchedBlock_.get();
    return SUCCESS;
}

int BinaryRows::flush() {
    if (!touched_) return SUCCESS;
    int result = SUCCESS;
    const auto bpl = static_cast<uint32_t>(bitmap_.BytesPerLine);
    for (int32_t y = 0; y < bitmap_.Height; ++y) {
        if (!touched_[y]) continue;
        // The mark is dropped before the write, so a row whose write fails is not tried again by a
        // later flush.
        touched_[y] = 0;
        int rc = PutBitmapRow(&bitmap_, row(y), y, bpl);
        if (rc < 0 && result == SUCCESS) result = rc;
    }
    return result;
}

}  // namespace qimg
