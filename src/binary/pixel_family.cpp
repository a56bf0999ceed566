// SPDX-License-Identifier: Apache-2.0
#include "binary/pixel_family.hpp"

#include "platform/kernel/bitmap.hpp"

namespace qimg {
namespace {

// Classifies the two palette entries, decides whether pixels are reached through row buffers or
// pixel memory, and picks the matching test and write functions from constant tables.
// SelectPixelRoles takes both answers as arguments and does not check them. It treats every kind
// but PALETTE_ZERO_IS_WHITE as black stored in bit 0, so callers must turn away
// PALETTE_NOT_BLACK_WHITE first.
bool is_rgb(const RGBQUAD& e, uint8_t v) { return e.rgbBlue == v && e.rgbGreen == v && e.rgbRed == v; }

// The members of one addressing kind, by guard.
struct TestSet {
    PixelTest setRegion, clearRegion, setBounds, clearBounds;
    PixelTest setRegionOutsideWhite, clearRegionOutsideWhite, setBoundsOutsideWhite,
        clearBoundsOutsideWhite;
};
struct WriteSet {
    PixelWrite setRegion, clearRegion, set, clear;
};

// The initializers are positional and must follow the member order of TestSet; they share one
// function pointer type, so a swapped pair would still compile and select the wrong test.
constexpr TestSet kRowTests{TestBitSetRowRegion,
                            TestBitClearRowRegion,
                            TestBitSetRowBounds,
                            TestBitClearRowBounds,
                            TestBitSetRowRegionOutsideWhite,
                            TestBitClearRowRegionOutsideWhite,
                            TestBitSetRowBoundsOutsideWhite,
                            TestBitClearRowBoundsOutsideWhite};
constexpr TestSet kMemTests{TestBitSetMemRegion,
                            TestBitClearMemRegion,
                            TestBitSetMemBounds,
                            TestBitClearMemBounds,
                            TestBitSetMemRegionOutsideWhite,
                            TestBitClearMemRegionOutsideWhite,
                            TestBitSetMemBoundsOutsideWhite,
                            TestBitClearMemBoundsOutsideWhite};
constexpr WriteSet kRowWrites{WriteSetRowRegion, WriteClearRowRegion, WriteSetRow, WriteClearRow};
constexpr WriteSet kMemWrites{WriteSetMemRegion, WriteClearMemRegion, WriteSetMem, WriteClearMem};

}  // namespace

BinaryPaletteKind GetBinaryPaletteKind(const BitmapHandle* bitmap) {
    RGBQUAD entries[2]{};
    if (GetBitmapColors(bitmap, 0, 2, entries) != 2) return PALETTE_NOT_BLACK_WHITE;
    if (is_rgb(entries[0], 0) && is_rgb(entries[1], 255)) return PALETTE_ZERO_IS_BLACK;
    if (is_rgb(entries[0], 255) && is_rgb(entries[1], 0)) return PALETTE_ZERO_IS_WHITE;
    return PALETTE_NOT_BLACK_WHITE;
}

PixelSource pixel_source_for(const BitmapHandle& bitmap) {
    // Kernel memory that is also flagged addressable is still used in place, provided Data is not
    // null.
    const bool rowsOnly = (bitmap.Flags & BITMAP_MEMORY_KERNEL) && !(bitmap.Flags & BITMAP_MEMORY_ADDRESSABLE);
    return rowsOnly || !bitmap.Data ? PixelSource::RowBuffer : PixelSource::PixelMemory;
}

PixelRoles SelectPixelRoles(const BitmapHandle& bitmap, BinaryPaletteKind kind, PixelSource source) {
    const TestSet& t = source == PixelSource::RowBuffer ? kRowTests : kMemTests;
    const WriteSet& w = source == PixelSource::RowBuffer ? kRowWrites : kMemWrites;
    const bool region = BitmapHasRegion(&bitmap) != 0;
    if (kind == PALETTE_ZERO_IS_WHITE) {
        // Bit 1 is black: the basic table already reads outside pixels (bit 0) as white.
        return region ? PixelRoles{t.clearRegion, t.setRegion, w.setRegion, w.clearRegion}
                      : PixelRoles{t.clearBounds, t.setBounds, w.set, w.clear};
    }
    // Bit 0 is black here, so making a pixel black clears its bit. The basic set test would answer
    // 0 outside, which means black in this order; the outside-white members answer 1 for
    // background and 0 for foreground, for example at x = -1.
    return region ? PixelRoles{t.setRegionOutsideWhite, t.clearRegionOutsideWhite, w.clearRegion, w.setRegion}
                  : PixelRoles{t.setBoundsOutsideWhite, t.clearBoundsOutsideWhite, w.clear, w.set};
}

}  // namespace qimg
