// SPDX-License-Identifier: Apache-2.0
//
// Regions grown from a seed pixel, and measures of an attached region.
#pragma once

#include <cstdint>

#include "platform/kernel/memory.hpp"
#include "qimg/kernel.h"

namespace qimg {

// Attaches the region of the pixels 8-connected to (x, y) (a point of the stored rows) whose
// colour lies within `below` under and `above` over the seed's, per red, green and blue
// component (8 bits each; gray pixels by their 8-bit level as all three, 16-bit samples by
// their upper byte, palette pixels by their colour). mode must be REGION_SET: the region
// replaces any attached one. The seed outside the bitmap gives ERR_INVALID_PARAMETER.
// \return SUCCESS, ERR_POINTER_NULL, ERR_NO_BITMAP, ERR_INVALID_PARAMETER, the row
//         context's result, ERR_NO_MEMORY (the region is then as it was)
int SetBitmapRegionMagicWand(BitmapHandle* bitmap, int x, int y, COLORREF below, COLORREF above,
                             int mode);

// Regions grown one after another on the same bitmap, its colours read once. begin() reads
// them; grow() attaches the region SetBitmapRegionMagicWand would; after the caller changes
// pixels of the bitmap, reread() takes the new colours of the rows it changed.
class RegionGrower {
public:
    explicit RegionGrower(BitmapHandle& bitmap) : bitmap_(bitmap) {}
    // SUCCESS, ERR_NO_MEMORY or the row context's result.
    int begin();
    // As SetBitmapRegionMagicWand with REGION_SET, after a successful begin().
    int grow(int x, int y, COLORREF below, COLORREF above);
    // The colours of rows rows.top to rows.bottom - 1 again.
    int reread(const RECT& rows);

private:
    int read_rows(int32_t top, int32_t bottom);

    BitmapHandle& bitmap_;
    WorkBuffer<uint8_t> colours_;   // red, green, blue of every pixel
    WorkBuffer<uint8_t> mask_;      // the pixels of the growth under way; clear between growths
    WorkBuffer<uint32_t> reached_;  // the pixels of the growth under way, in the order reached
};

// The number of pixels of the attached region inside the bitmap (Width x Height without one).
int64_t GetBitmapRegionArea(const BitmapHandle* bitmap);

// The centre of mass of the attached region (the whole bitmap without one): the mean of its
// pixels' coordinates, in hundredths of a pixel, rounded to nearest (a region of the single
// pixel (10, 20) gives (1000, 2000)). An empty region gives ERR_INVALID_PARAMETER.
int GetRegionCenterOfMass(const BitmapHandle* bitmap, POINT* centre);

}  // namespace qimg
