// SPDX-License-Identifier: Apache-2.0
//
// Every stored row of a bitmap at hand at once, for operations that reach across rows
// through the row-buffer members of the pixel family. Addressable memory is worked on in
// place. Memory reachable only through the kernel (GetBitmapRow / PutBitmapRow) is staged:
// all rows are read into one working block when the rows are opened, changed rows are marked
// with touch(), and flush() writes the marked rows back; the destructor flushes too, so
// changes reach the bitmap on every path.
#pragma once

#include <cstdint>

#include "platform/kernel/memory.hpp"
#include "qimg/kernel.h"

namespace qimg {

class BinaryRows {
public:
    BinaryRows(BitmapHandle& bitmap, const char* module) : bitmap_(bitmap), module_(module) {}
    ~BinaryRows() { flush(); }
    BinaryRows(const BinaryRows&) = delete;
    BinaryRows& operator=(const BinaryRows&) = delete;

    // SUCCESS, ERR_NO_MEMORY, or the kernel's answer when a row cannot be read.
    int open();
    // Row y (0 <= y < Height) as stored; changes go to the bitmap or, staged, after touch(y).
    uint8_t* row(int32_t y) const {
        return base_ + static_cast<int64_t>(y) * bitmap_.BytesPerLine;
    }
    // Row y or null when y is outside the bitmap.
    uint8_t* row_or_null(int32_t y) const {
        return (y < 0 || y >= bitmap_.Height) ? nullptr : row(y);
    }
    void touch(int32_t y) {
        if (touched_) touched_[static_cast<size_t>(y)] = 1;
    }
    // Writes back the touched rows of a staged bitmap; SUCCESS or the first failure.
    int flush();
    BitmapHandle& bitmap() const { return bitmap_; }

private:
    BitmapHandle& bitmap_;
    const char* module_;
    uint8_t* base_ = nullptr;
    WorkBuffer<uint8_t> staged_;
    WorkBuffer<uint8_t> touchedBlock_;
    uint8_t* touched_ = nullptr;
};

}  // namespace qimg
