// SPDX-License-Identifier: Apache-2.0
#include "binary/bit_plane.hpp"

#include "platform/kernel/checked.hpp"
#include "platform/kernel/memory.hpp"

namespace qimg {

// Allocates and releases a plane's zeroed bits; the plane is overwritten without freeing, so bits
// it already owns must go through FreeBitPlane first.
uint8_t* CreateBitPlane(BitPlane* plane, int32_t rows, int32_t width, int line, const char* module) {
    *plane = BitPlane{};
    if (rows < 0 || width < 0) return nullptr;
    plane->Rows = rows;
    plane->Width = width;
    // Adding 7 in 64 bits cannot overflow near the largest width; a width of 9 gives 16 / 8 = 2
    // bytes.
    plane->BytesPerRow = static_cast<int32_t>((int64_t{width} + 7) / 8);
    auto bytes = checked_mul<size_t>(static_cast<size_t>(rows), static_cast<size_t>(plane->BytesPerRow));
    if (!bytes || *bytes == 0) return nullptr;
    plane->Bits = static_cast<uint8_t*>(MemAlloc(1, *bytes, line, module));
    if (plane->Bits) MemSet(plane->Bits, 0, *bytes);
    return plane->Bits;
}

void FreeBitPlane(BitPlane* plane, int line, const char* module) {
    if (plane->Bits) MemFree(plane->Bits, line, module);
    plane->Bits = nullptr;
}

}  // namespace qimg
