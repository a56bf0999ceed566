// SPDX-License-Identifier: Apache-2.0
#include "binary/foreground_plane.hpp"

#include <algorithm>
#include <cstring>

#include "platform/kernel/bit_transform.hpp"
#include "platform/region/region.hpp"

namespace qimg {

// Builds the plane in stored orientation, turning black into 1 and then clearing what lies outside
// the region or past the width. The result is swapped into the caller's plane, or transformed into
// it when the map changes the layout. The rows must have been opened before.
int BuildForegroundPlane(BinaryRows& rows, BinaryPaletteKind kind, const GridMap& map, OwnedBitPlane& plane,
                         const char* module) {
    const BitmapHandle& b = rows.bitmap();
    OwnedBitPlane stored(module);
    if (!stored.create(b.Height, b.Width)) return ERR_NO_MEMORY;
    const int32_t bytes = stored->BytesPerRow;
    const uint8_t invert = kind == PALETTE_ZERO_IS_BLACK ? 0xFF : 0x00;
    WorkBuffer<uint8_t> mask;
    if (b.Region) {
        mask = WorkBuffer<uint8_t>(static_cast<size_t>(bytes), __LINE__, module);
        if (!mask) return ERR_NO_MEMORY;
    }
    for (int32_t y = 0; y < b.Height; ++y) {
        const uint8_t* from = rows.row(y);
        uint8_t* to = bit_plane_row(*stored, y);
        for (int32_t i = 0; i < bytes; ++i) to[i] = static_cast<uint8_t>(from[i] ^ invert);
        if (b.Region) {
            std::memset(mask.get(), 0, static_cast<size_t>(bytes));
            RowSegments segments = region_row(*b.Region, y);
            // Each pair is a half-open span, clipped to the row: with Width 8, the pair -3, 10
            // sets bits 0 to 7.
            for (int32_t i = 0; i + 1 < segments.count; i += 2)
                SetRowBits(mask.get(), std::max(segments.values[i], 0), std::min(segments.values[i + 1], b.Width) - 1);
            for (int32_t i = 0; i < bytes; ++i) to[i] &= mask[i];
        }
        // Inverting can turn padding bits into foreground, so they are cleared: Width 10 keeps the
        // top 2 bits of the last byte, mask 0xC0.
        if (b.Width & 7) to[bytes - 1] &= static_cast<uint8_t>(0xFFu << (8 - (b.Width & 7)));
    }
    if (map.identity()) {
        plane.swap(stored);
        return SUCCESS;
    }
    if (!plane.create(map.dstRows(), map.dstCols())) return ERR_NO_MEMORY;
    transform_bits(stored->Bits, stored->BytesPerRow, map, plane->Bits, plane->BytesPerRow);
    return SUCCESS;
}

}  // namespace qimg
