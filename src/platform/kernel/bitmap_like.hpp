// SPDX-License-Identifier: Apache-2.0
//
// New images made for an existing record, and the handover of such an image to the record.
//
// A service that changes a bitmap's size or depth builds the result in a record of its own
// (CreateBitmapLike) and only at the end moves it into the caller's record (take_image), so
// that a failure or a stop on the way leaves the caller's bitmap as it was.
#pragma once

#include <cstdint>

#include "platform/kernel/bitmap.hpp"
#include "qimg/kernel.h"

namespace qimg {

// A record that the kernel fills; its data is freed on every path unless handed on.
struct OwnedBitmap {
    BitmapHandle b{};
    OwnedBitmap() = default;
    OwnedBitmap(const OwnedBitmap&) = delete;
    OwnedBitmap& operator=(const OwnedBitmap&) = delete;
    ~OwnedBitmap() {
        if (b.StructSize == kBitmapStructSize) FreeBitmap(&b);
    }
};

// CreateBitmapLike (without the memory tag), with zeroed as in allocate_bitmap_data.
int create_bitmap_like(BitmapHandle* bitmap, const BitmapHandle* source, uint32_t structSize, int width, int height,
                       int bitsPerPixel, bool zeroed);

// The target takes made's pixel data, geometry, depth, Order, palette, sample range and, when
// the depth changed, its lookup-table state; made is left with the target's old image and is
// freed. The target's region and other fields stay.
void take_image(BitmapHandle& target, BitmapHandle& made);

// Lightness of a colour as the page operations judge it: (5 G + 2 R + B + 4) / 8.
inline int32_t lightness(const RGBQUAD& c) {
    return (5 * c.rgbGreen + 2 * c.rgbRed + c.rgbBlue + 4) / 8;
}

// The palette index (0 or 1) of the darker entry of a 1-bit palette: entry 0 on a tie and
// without a palette (the kernel's default palette is black, white).
inline int dark_index(const BitmapHandle& b) {
    if (!b.Palette || b.ColorCount < 2) return 0;
    return lightness(b.Palette[1]) < lightness(b.Palette[0]) ? 1 : 0;
}

}  // namespace qimg
