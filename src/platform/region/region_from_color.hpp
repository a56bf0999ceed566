// SPDX-License-Identifier: Apache-2.0
//
// A bitmap's region made from the pixels of one palette colour or of a range of colours, and
// the builder both use: a region from a mask of the pixels it holds, row after row.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/region/region.hpp"
#include "qimg/kernel.h"

namespace qimg {

// Attaches the region of the pixels whose palette entry is `colour` (red, green and blue
// compared) to a 1-, 4- or 8-bit palette bitmap. mode must be REGION_SET: the new region
// replaces any region; without such pixels an empty region is attached.
// \return SUCCESS, ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE, ERR_NO_BITMAP,
//         ERR_INVALID_PARAMETER (mode, a depth without a palette), ERR_NO_MEMORY (the
//         bitmap's region is then as it was)
int SetBitmapRegionFromColor(BitmapHandle* bitmap, COLORREF colour, int mode);

// Attaches the region of the pixels whose red, green and blue components (8 bits) each lie
// between those of `low` and `high`, inclusive, to a bitmap of any depth: palette and colour
// pixels by their colour, gray pixels by their level scaled to 0..255 as all three
// components. mode must be REGION_SET: the new region replaces any region; without such
// pixels an empty region is attached.
// \return SUCCESS, ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE, ERR_NO_BITMAP (also palette data
//         without a palette), ERR_INVALID_PARAMETER (mode), ERR_INVALID_BITS_PER_PIXEL
//         (16-bit colour), ERR_NO_MEMORY (the bitmap's region is then as it was)
int SetBitmapRegionColorRange(BitmapHandle* bitmap, COLORREF low, COLORREF high, int mode);

// Replaces the bitmap's region by the pixels of a mask: mask(y) gives Width bytes of row y,
// nonzero inside. Only the pixels of `within` (clipped to the bitmap) are looked at; the
// mask holds nothing outside it. ERR_NO_MEMORY leaves the region as it was.
template <class Mask>
int AttachRegionFromMask(BitmapHandle& bitmap, Mask&& mask, const RECT& within) {
    RegionBuilderGuard guard;
    const RECT all{0, 0, bitmap.Width, bitmap.Height};
    if (int rc = BeginRegionData(&guard.builder, all); rc != SUCCESS) return rc;
    const int32_t x1 = std::max<int32_t>(within.left, 0), x2 = std::min<int32_t>(within.right, bitmap.Width);
    for (int32_t y = 0; y < bitmap.Height; ++y) {
        if (y < within.top || y >= within.bottom) {
            if (int rc = EndRegionDataRow(&guard.builder); rc != SUCCESS) return rc;
            continue;
        }
        const uint8_t* m = mask(y);
        if (!m) return ERR_NO_MEMORY;
        for (int32_t x = x1; x < x2;) {
            if (!m[x]) {
                ++x;
                continue;
            }
            const int32_t start = x;
            while (x < x2 && m[x]) ++x;
            AddRegionSegment(&guard.builder, start, x);
        }
        if (int rc = EndRegionDataRow(&guard.builder); rc != SUCCESS) return rc;
    }
    RegionData* record = guard.finish();
    DeleteRegionData(bitmap.Region);
    bitmap.Region = record;
    return SUCCESS;
}

template <class Mask>
int AttachRegionFromMask(BitmapHandle& bitmap, Mask&& mask) {
    return AttachRegionFromMask(bitmap, mask, RECT{0, 0, bitmap.Width, bitmap.Height});
}

}  // namespace qimg
