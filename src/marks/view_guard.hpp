// SPDX-License-Identifier: Apache-2.0
//
// The bitmap seen with ViewPerspective 1 for the length of a call that reads it but does not
// change its pixels: begin() puts a turned copy in the caller's record and keeps the caller's
// own record aside; the destructor frees the copy and puts the caller's record back exactly,
// so nothing can fail on the way back.
#pragma once

#include "platform/kernel/bitmap.hpp"
#include "qimg/kernel.h"

namespace qimg::marks {

class ViewGuard {
public:
    explicit ViewGuard(BitmapHandle& bitmap) : bitmap_(bitmap) {}
    ViewGuard(const ViewGuard&) = delete;
    ViewGuard& operator=(const ViewGuard&) = delete;
    ~ViewGuard() {
        if (!turned_) return;
        FreeBitmap(&bitmap_);
        bitmap_ = saved_;
    }
    int begin() {
        if (bitmap_.ViewPerspective == TOP_LEFT) return SUCCESS;
        BitmapHandle turned{};
        if (int rc = ReorientBitmap(&turned, &bitmap_, kBitmapStructSize, TOP_LEFT, 0); rc != SUCCESS) return rc;
        saved_ = bitmap_;
        bitmap_ = turned;
        turned_ = true;
        return SUCCESS;
    }
    // The caller's own record, as it is put back at the end.
    BitmapHandle& original() { return turned_ ? saved_ : bitmap_; }

private:
    BitmapHandle& bitmap_;
    BitmapHandle saved_{};
    bool turned_ = false;
};

}  // namespace qimg::marks
