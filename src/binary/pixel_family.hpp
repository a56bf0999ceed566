// SPDX-License-Identifier: Apache-2.0
//
// Pixel access of the 1-bit operations.
//
// A 1-bit bitmap may store black as bit 0 (palette black, white) or as bit 1 (palette white,
// black), with or without an attached region. Instead of asking at every pixel, an operation
// classifies the palette once (GetBinaryPaletteKind) and selects, once per call, the members
// of a fixed family of small pixel functions that play its roles: the background test (the
// pixel is white), the foreground test (the pixel is black), and the writers that make a
// pixel black or white. All members share one signature, so roles are plain function
// pointers:
//
//   PixelTest   int  (const BitmapHandle* bitmap, const uint8_t* row, int32_t y, int32_t x)
//   PixelWrite  void (BitmapHandle* bitmap, uint8_t* row, int32_t y, int32_t x)
//
// Members differ in three ways:
//  - what they address: a row buffer (`row` holds stored row y, read by the caller; y is
//    used only for the guard) or the pixel memory (Data + y * BytesPerLine, for bitmaps
//    whose memory is addressable; `row` is ignored);
//  - their guard: none (the pixel must lie in the bitmap), the bitmap's region
//    (IsPointInBitmapRegion) or the bitmap's bounds;
//  - the bit they test or the change they make (set, clear, invert).
// A guarded test answers a fixed value for a pixel outside: the members of the basic table
// read an outside pixel as bit value 0; the "outside white" members read it as white under
// a black-as-bit-0 palette. A guarded writer changes nothing outside.
//
// The selection (SelectPixelRoles) takes the region-guarded members when a region is
// attached, the bounds-guarded tests and unguarded writers otherwise, and arranges that a
// pixel outside the bitmap or the region always reads as white, whatever the palette order:
// both orders give the same picture result.
#pragma once

#include <cstdint>

#include "binary/row_bits.hpp"
#include "qimg/kernel.h"

namespace qimg {

// Palette classification of a 1-bit bitmap.
enum BinaryPaletteKind : int {
    PALETTE_NOT_BLACK_WHITE = 0,  // a colour or gray pair, or fewer than two entries
    PALETTE_ZERO_IS_BLACK = 1,    // entry 0 is (0, 0, 0), entry 1 (255, 255, 255)
    PALETTE_ZERO_IS_WHITE = 2,    // entry 0 is (255, 255, 255), entry 1 (0, 0, 0)
};

// Reads palette entries 0 and 1 (GetBitmapColors) and compares their blue, green and red
// bytes; the fourth byte is ignored. Never fails: kind 0 is the caller's cue to answer
// ERR_NOT_BLACK_WHITE.
BinaryPaletteKind GetBinaryPaletteKind(const BitmapHandle* bitmap);

using PixelTest = int (*)(const BitmapHandle* bitmap, const uint8_t* row, int32_t y, int32_t x);
using PixelWrite = void (*)(BitmapHandle* bitmap, uint8_t* row, int32_t y, int32_t x);

enum class PixelSource { RowBuffer, PixelMemory };
enum class PixelGuard { None, Region, Bounds };
enum class PixelChange { Clear, Set, Invert };

namespace pixel {

template <PixelSource S>
inline const uint8_t* source_row(const BitmapHandle* b, const uint8_t* row, int32_t y) {
    if constexpr (S == PixelSource::RowBuffer) {
        return row;
    } else {
        return static_cast<const uint8_t*>(b->Data) + static_cast<int64_t>(y) * b->BytesPerLine;
    }
}

template <PixelGuard G>
inline bool inside(const BitmapHandle* b, int32_t y, int32_t x) {
    if constexpr (G == PixelGuard::Region) {
        return IsPointInBitmapRegion(b, y, x) != 0;
    } else if constexpr (G == PixelGuard::Bounds) {
        return y >= 0 && x >= 0 && y < b->Height && x < b->Width;
    } else {
        return true;
    }
}

// 1 when the bit of (y, x) equals Bit; Outside for a pixel the guard keeps out.
template <PixelSource S, PixelGuard G, int Bit, int Outside = Bit ^ 1>
int test(const BitmapHandle* b, const uint8_t* row, int32_t y, int32_t x) {
    if (!inside<G>(b, y, x)) return Outside;
    return RowBitIsSet(source_row<S>(b, row, y), x) == Bit ? 1 : 0;
}

template <PixelSource S, PixelGuard G, PixelChange C>
void write(BitmapHandle* b, uint8_t* row, int32_t y, int32_t x) {
    if (!inside<G>(b, y, x)) return;
    auto* r = const_cast<uint8_t*>(source_row<S>(b, row, y));
    if constexpr (C == PixelChange::Clear) ClearRowBit(r, x);
    else if constexpr (C == PixelChange::Set) SetRowBit(r, x);
    else InvertRowBit(r, x);
}

constexpr PixelSource kRow = PixelSource::RowBuffer;
constexpr PixelSource kMem = PixelSource::PixelMemory;
constexpr PixelGuard kNoGuard = PixelGuard::None;
constexpr PixelGuard kRegionGuard = PixelGuard::Region;
constexpr PixelGuard kBoundsGuard = PixelGuard::Bounds;

}  // namespace pixel

// The family. Names: Test or Write, then the bit, then what is addressed (Row: a row
// buffer, Mem: the pixel memory), then the guard.
inline constexpr PixelTest TestBitSetRow = &pixel::test<pixel::kRow, pixel::kNoGuard, 1>;
inline constexpr PixelTest TestBitSetMem = &pixel::test<pixel::kMem, pixel::kNoGuard, 1>;
inline constexpr PixelTest TestBitClearRowRegion = &pixel::test<pixel::kRow, pixel::kRegionGuard, 0>;
inline constexpr PixelTest TestBitClearMemRegion = &pixel::test<pixel::kMem, pixel::kRegionGuard, 0>;
inline constexpr PixelTest TestBitSetRowRegion = &pixel::test<pixel::kRow, pixel::kRegionGuard, 1>;
inline constexpr PixelTest TestBitSetMemRegion = &pixel::test<pixel::kMem, pixel::kRegionGuard, 1>;
inline constexpr PixelTest TestBitClearRowBounds = &pixel::test<pixel::kRow, pixel::kBoundsGuard, 0>;
inline constexpr PixelTest TestBitClearMemBounds = &pixel::test<pixel::kMem, pixel::kBoundsGuard, 0>;
inline constexpr PixelTest TestBitSetRowBounds = &pixel::test<pixel::kRow, pixel::kBoundsGuard, 1>;
inline constexpr PixelTest TestBitSetMemBounds = &pixel::test<pixel::kMem, pixel::kBoundsGuard, 1>;
inline constexpr PixelWrite WriteClearRowRegion = &pixel::write<pixel::kRow, pixel::kRegionGuard, PixelChange::Clear>;
inline constexpr PixelWrite WriteClearMemRegion = &pixel::write<pixel::kMem, pixel::kRegionGuard, PixelChange::Clear>;
inline constexpr PixelWrite WriteSetRowRegion = &pixel::write<pixel::kRow, pixel::kRegionGuard, PixelChange::Set>;
inline constexpr PixelWrite WriteSetMemRegion = &pixel::write<pixel::kMem, pixel::kRegionGuard, PixelChange::Set>;
inline constexpr PixelWrite WriteInvertRow = &pixel::write<pixel::kRow, pixel::kNoGuard, PixelChange::Invert>;
inline constexpr PixelWrite WriteInvertMemRegion = &pixel::write<pixel::kMem, pixel::kRegionGuard, PixelChange::Invert>;
inline constexpr PixelWrite WriteClearRow = &pixel::write<pixel::kRow, pixel::kNoGuard, PixelChange::Clear>;
inline constexpr PixelWrite WriteClearMem = &pixel::write<pixel::kMem, pixel::kNoGuard, PixelChange::Clear>;
inline constexpr PixelWrite WriteSetRow = &pixel::write<pixel::kRow, pixel::kNoGuard, PixelChange::Set>;
inline constexpr PixelWrite WriteSetMem = &pixel::write<pixel::kMem, pixel::kNoGuard, PixelChange::Set>;

// Outside white under a black-as-bit-0 palette: the background test reads an outside pixel
// as 1 (white), the foreground test as 0.
inline constexpr PixelTest TestBitSetRowRegionOutsideWhite = &pixel::test<pixel::kRow, pixel::kRegionGuard, 1, 1>;
inline constexpr PixelTest TestBitSetMemRegionOutsideWhite = &pixel::test<pixel::kMem, pixel::kRegionGuard, 1, 1>;
inline constexpr PixelTest TestBitClearRowRegionOutsideWhite = &pixel::test<pixel::kRow, pixel::kRegionGuard, 0, 0>;
inline constexpr PixelTest TestBitClearMemRegionOutsideWhite = &pixel::test<pixel::kMem, pixel::kRegionGuard, 0, 0>;
inline constexpr PixelTest TestBitSetRowBoundsOutsideWhite = &pixel::test<pixel::kRow, pixel::kBoundsGuard, 1, 1>;
inline constexpr PixelTest TestBitSetMemBoundsOutsideWhite = &pixel::test<pixel::kMem, pixel::kBoundsGuard, 1, 1>;
inline constexpr PixelTest TestBitClearRowBoundsOutsideWhite = &pixel::test<pixel::kRow, pixel::kBoundsGuard, 0, 0>;
inline constexpr PixelTest TestBitClearMemBoundsOutsideWhite = &pixel::test<pixel::kMem, pixel::kBoundsGuard, 0, 0>;

// The members an operation uses, chosen once per call.
struct PixelRoles {
    PixelTest background;  // 1: the pixel is white (outside pixels are white)
    PixelTest foreground;  // 1: the pixel is black (outside pixels are not)
    PixelWrite makeBlack;
    PixelWrite makeWhite;
};

// Row buffers for bitmaps whose memory is not addressable, pixel memory otherwise.
PixelSource pixel_source_for(const BitmapHandle& bitmap);

// The roles for a bitmap of the given palette kind (1 or 2), read through `source`: region
// guarded when the bitmap has a region, bounds guarded tests and unguarded writers when not.
PixelRoles SelectPixelRoles(const BitmapHandle& bitmap, BinaryPaletteKind kind, PixelSource source);

}  // namespace qimg
