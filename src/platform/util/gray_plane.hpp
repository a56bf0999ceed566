// SPDX-License-Identifier: Apache-2.0
//
// The samples of an 8-bit one-sample bitmap (8-bit grayscale or palette data) as a plane of
// bytes that can be read and written anywhere. Addressable rows are used in place; rows only
// the kernel reaches are copied into a work buffer and written back by store().
#pragma once

#include <cstdint>

#include "platform/kernel/bitmap.hpp"
#include "platform/kernel/memory.hpp"
#include "qimg/kernel.h"

namespace qimg {

class GrayPlane {
public:
    // ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE, ERR_NO_BITMAP, ERR_INVALID_BITS_PER_PIXEL (not
    // 8 bits per pixel), ERR_NO_MEMORY.
    int load(BitmapHandle& bitmap, int line, const char* module) {
        if (int rc = check_pixels(&bitmap); rc != SUCCESS) return rc;
        if (bitmap.BitsPerPixel != 8) return ERR_INVALID_BITS_PER_PIXEL;
        bitmap_ = &bitmap;
        width_ = bitmap.Width;
        height_ = bitmap.Height;
        if (is_addressable(bitmap)) {
            base_ = static_cast<uint8_t*>(bitmap.Data);
            stride_ = bitmap.BytesPerLine;
            return SUCCESS;
        }
        stride_ = bitmap.BytesPerLine;
        copy_ = WorkBuffer<uint8_t>(static_cast<size_t>(stride_) * static_cast<size_t>(height_), line, module);
        if (!copy_) return ERR_NO_MEMORY;
        base_ = copy_.get();
        for (int32_t y = 0; y < height_; ++y)
            GetBitmapRow(&bitmap, row(y), y, static_cast<uint32_t>(stride_));
        return SUCCESS;
    }
    // Writes a copied plane back to the bitmap.
    int store() {
        if (!copy_) return SUCCESS;
        for (int32_t y = 0; y < height_; ++y) {
            const int rc = PutBitmapRow(bitmap_, row(y), y, static_cast<uint32_t>(stride_));
            if (rc < 0) return rc;
        }
        return SUCCESS;
    }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    uint8_t* row(int32_t y) const { return base_ + static_cast<int64_t>(y) * stride_; }

private:
    BitmapHandle* bitmap_ = nullptr;
    uint8_t* base_ = nullptr;
    int32_t stride_ = 0, width_ = 0, height_ = 0;
    WorkBuffer<uint8_t> copy_;
};

}  // namespace qimg
