// SPDX-License-Identifier: Apache-2.0
//
// Regions grown from a seed pixel, and measures of an attached region.
#pragma once

#include <cstdint>

#include "platform/kernel/memory.hpp"
#include "platform/util/row_context.hpp"
#include "qimg/kernel.h"

namespace qimg {

// How the pixels of a grown region meet: by their sides only, or by their corners too.
enum class Connectivity { Sides = 4, SidesAndCorners = 8 };

// A tolerance colour with this bit set is a 16-bit gray level (its low word) rather than a
// colour: see SetBitmapRegionMagicWand.
constexpr COLORREF kToleranceGrayLevel = 0x04000000u;

// How far a gray value of a bitmap of this depth sits below its 16-bit gray level.
constexpr int gray_level_shift(int bitsPerPixel) { return bitsPerPixel == 12 ? 4 : bitsPerPixel == 16 ? 0 : 8; }

// The tolerance colour of a gray value at a bitmap's depth (12-bit values 0..4095).
constexpr COLORREF gray_tolerance(uint32_t value, int bitsPerPixel) {
    return ((value << gray_level_shift(bitsPerPixel)) & 0xFFFFu) | kToleranceGrayLevel;
}

// Attaches the region of the pixels connected to (x, y) (a point of the stored rows, by sides
// and corners unless `connectivity` says sides only) whose colour lies within `below` under
// and `above` over the seed's, per red, green and blue component (8 bits each; gray pixels by
// their 8-bit level as all three, 16-bit samples by their upper byte, palette pixels by their
// colour). When either tolerance has kToleranceGrayLevel, the bitmap must have one gray
// sample per pixel (else ERR_SAMPLE_FORMAT), and the pixels are compared by their sample
// value at the bitmap's depth (12-bit data as 0..4095); a tolerance with the bit is then its
// gray level scaled to that depth, one without it its red component. mode must be
// REGION_SET: the region replaces any attached one. The seed outside the bitmap gives
// ERR_INVALID_PARAMETER.
// \return SUCCESS, ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE, ERR_NO_BITMAP,
//         ERR_INVALID_PARAMETER, ERR_SAMPLE_FORMAT, the row context's result, ERR_NO_MEMORY
//         (the region is then as it was)
int SetBitmapRegionMagicWand(BitmapHandle* bitmap, int x, int y, COLORREF below, COLORREF above,
                             int mode, Connectivity connectivity = Connectivity::SidesAndCorners);

// Regions grown one after another on the same bitmap, each row's colours read once, when a
// growth first reaches it. grow() attaches the region SetBitmapRegionMagicWand would (the
// first growth opens the rows); after the caller changes pixels of the bitmap, reread() has
// the rows it changed read again when next reached. The attached region does not change
// the colours read.
class RegionGrower {
public:
    // grayLevels: the growths compare gray samples (tolerances as SetBitmapRegionMagicWand's
    // with kToleranceGrayLevel), else colours.
    explicit RegionGrower(BitmapHandle& bitmap, bool grayLevels = false) : bitmap_(bitmap), gray_(grayLevels) {}
    // As SetBitmapRegionMagicWand with REGION_SET on an allocated bitmap.
    int grow(int x, int y, COLORREF below, COLORREF above,
             Connectivity connectivity = Connectivity::SidesAndCorners);
    // Rows rows.top to rows.bottom - 1 are read again when next reached.
    void reread(const RECT& rows);

private:
    int open();  // SUCCESS, ERR_NO_MEMORY or the row context's result
    int read_row(int32_t y);

    BitmapHandle& bitmap_;
    bool gray_ = false;
    RowContextGuard context_;
    bool opened_ = false;
    int samples_ = 1;
    bool wide_ = false;
    WorkBuffer<uint8_t> row_;       // one row as the context gives it
    WorkBuffer<uint8_t> colours_;   // red, green, blue of every pixel of the rows read
    WorkBuffer<int32_t> values_;    // or, comparing gray levels, every pixel's sample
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
