// SPDX-License-Identifier: Apache-2.0
//
// Regions grown from a seed pixel, and measures of an attached region.
#pragma once

#include <cstdint>

#include "platform/kernel/memory.hpp"
#include "platform/util/row_context.hpp"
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

// Regions grown one after another on the same bitmap, each row's colours read once, when a
// growth first reaches it. grow() attaches the region SetBitmapRegionMagicWand would (the
// first growth opens the rows); after the caller changes pixels of the bitmap, reread() has
// the rows it changed read again when next reached. The attached region does not change
// the colours read.
class RegionGrower {
public:
    explicit RegionGrower(BitmapHandle& bitmap) : bitmap_(bitmap) {}
    // As SetBitmapRegionMagicWand with REGION_SET on an allocated bitmap.
    int grow(int x, int y, COLORREF below, COLORREF above);
    // Rows rows.top to rows.bottom - 1 are read again when next reached.
    void reread(const RECT& rows);

private:
    int open();  // SUCCESS, ERR_NO_MEMORY or the row context's result
    int read_row(int32_t y);

    BitmapHandle& bitmap_;
    RowContextGuard context_;
    bool opened_ = false;
    int samples_ = 1;
    bool wide_ = false;
    WorkBuffer<uint8_t> row_;       // one row as the context gives it
    WorkBuffer<uint8_t> colours_;   // red, green, blue of every pixel of the rows read
    WorkBuffer<uint8_t> read_;      // 1 for the rows whose colours are at hand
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
