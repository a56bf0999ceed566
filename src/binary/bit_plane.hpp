// SPDX-License-Identifier: Apache-2.0
//
// BitPlane: a packed 1-bit scratch mask owned by its caller. Rows rows of Width bits, row r
// at Bits + r * BytesPerRow, BytesPerRow = (Width + 7) / 8, with the bit addressing of
// row_bits.hpp. Created zero-filled from the Work pool of the module that asks for it.
#pragma once

#include <cstdint>
#include <utility>

#include "binary/row_bits.hpp"

namespace qimg {

struct BitPlane {
    int32_t Rows;
    int32_t Width;        // in bits
    int32_t BytesPerRow;  // (Width + 7) / 8
    uint8_t* Bits;        // Rows * BytesPerRow bytes
};

// Fills Rows, Width and BytesPerRow and allocates the zeroed bits: the Bits pointer, or null
// when the allocation fails or the size is negative or too large (the caller answers
// ERR_NO_MEMORY). A plane of no bits has a null Bits pointer too.
uint8_t* CreateBitPlane(BitPlane* plane, int32_t rows, int32_t width, int line = __builtin_LINE(),
                        const char* module = "Common/utils");
// Releases Bits when it is not null, and clears it.
void FreeBitPlane(BitPlane* plane, int line = __builtin_LINE(), const char* module = "Common/utils");

inline uint8_t* bit_plane_row(const BitPlane& plane, int32_t r) {
    return plane.Bits + static_cast<int64_t>(r) * plane.BytesPerRow;
}
// Sets column c at rows r - up .. r + down; nothing for a null plane.
inline void BitPlaneSetVerticalRun(BitPlane* plane, int32_t r, int32_t c, int32_t up, int32_t down) {
    if (!plane) return;
    uint8_t* row = bit_plane_row(*plane, r - up);
    const uint8_t mask = row_bit_mask(c);
    for (int32_t k = -up; k <= down; ++k, row += plane->BytesPerRow) row[c >> 3] = static_cast<uint8_t>(row[c >> 3] | mask);
}

// Owns a BitPlane for its lifetime.
class OwnedBitPlane {
public:
    explicit OwnedBitPlane(const char* module) : module_(module) {}
    ~OwnedBitPlane() { FreeBitPlane(&plane_, __LINE__, module_); }
    OwnedBitPlane(const OwnedBitPlane&) = delete;
    OwnedBitPlane& operator=(const OwnedBitPlane&) = delete;

    // False when the bits could not be had (an empty plane counts as had).
    bool create(int32_t rows, int32_t width, int line = __builtin_LINE()) {
        FreeBitPlane(&plane_, line, module_);
        if (CreateBitPlane(&plane_, rows, width, line, module_)) return true;
        return rows >= 0 && width >= 0 && (rows == 0 || width == 0);
    }
    BitPlane* get() { return &plane_; }
    const BitPlane& operator*() const { return plane_; }
    const BitPlane* operator->() const { return &plane_; }
    BitPlane* operator->() { return &plane_; }
    void swap(OwnedBitPlane& other) { std::swap(plane_, other.plane_); }

private:
    const char* module_;
    BitPlane plane_{};
};

}  // namespace qimg
