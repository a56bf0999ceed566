// SPDX-License-Identifier: Apache-2.0
//
// The foreground of a 1-bit bitmap as a packed plane: bit 1 where the foreground role of the
// pixel family answers 1 (the pixel is black and, with a region attached, inside it), bit 0
// elsewhere, whatever the palette order. Made a row at a time with whole-byte operations, so
// that operations whose hot loops test every pixel many times can test bits inline; their
// changes still go to the bitmap through the pixel family's writers.
//
// The plane may be laid out in another orientation than the stored rows (a GridMap from the
// stored grid), which lets an operation work on vertical structures as horizontal ones.
#pragma once

#include "binary/binary_rows.hpp"
#include "binary/bit_plane.hpp"
#include "binary/pixel_family.hpp"
#include "platform/kernel/grid_map.hpp"

namespace qimg {

// Fills `plane` (created here, map.dstRows() x map.dstCols()) from the rows of a bitmap of
// palette kind 1 or 2. SUCCESS or ERR_NO_MEMORY.
int BuildForegroundPlane(BinaryRows& rows, BinaryPaletteKind kind, const GridMap& map, OwnedBitPlane& plane,
                         const char* module);

}  // namespace qimg
