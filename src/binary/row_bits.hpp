// SPDX-License-Identifier: Apache-2.0
//
// Bits of a bare 1-bit row: pixel x lies in byte x / 8 at bit 7 - x % 8, so the most
// significant bit of a byte is its leftmost pixel. These know nothing of palettes or
// regions; the pixel family (pixel_family.hpp) builds on them.
#pragma once

#include <cstdint>
#include <cstring>

namespace qimg {

inline uint8_t row_bit_mask(int32_t x) { return static_cast<uint8_t>(0x80u >> (x & 7)); }

inline int RowBitIsSet(const uint8_t* row, int32_t x) { return (row[x >> 3] & row_bit_mask(x)) ? 1 : 0; }

inline void SetRowBit(uint8_t* row, int32_t x) { row[x >> 3] = static_cast<uint8_t>(row[x >> 3] | row_bit_mask(x)); }
inline void ClearRowBit(uint8_t* row, int32_t x) {
    row[x >> 3] = static_cast<uint8_t>(row[x >> 3] & ~row_bit_mask(x));
}
inline void InvertRowBit(uint8_t* row, int32_t x) { row[x >> 3] = static_cast<uint8_t>(row[x >> 3] ^ row_bit_mask(x)); }

namespace detail {
// Bits x1 .. x2 (inclusive) of one byte whose first pixel is 8 * (x1 / 8).
inline uint8_t span_mask(int32_t x1, int32_t x2) {
    return static_cast<uint8_t>((0xFFu >> (x1 & 7)) & (0xFFu << (7 - (x2 & 7))));
}
template <bool Set>
void fill_row_bits(uint8_t* row, int32_t x1, int32_t x2) {
    if (x2 < x1) return;
    const int32_t b1 = x1 >> 3, b2 = x2 >> 3;
    auto apply = [&](int32_t b, uint8_t mask) {
        row[b] = Set ? static_cast<uint8_t>(row[b] | mask) : static_cast<uint8_t>(row[b] & ~mask);
    };
    if (b1 == b2) {
        apply(b1, span_mask(x1, x2));
        return;
    }
    apply(b1, span_mask(x1, b1 * 8 + 7));
    if (b2 > b1 + 1) std::memset(row + b1 + 1, Set ? 0xFF : 0x00, static_cast<size_t>(b2 - b1 - 1));
    apply(b2, span_mask(b2 * 8, x2));
}
}  // namespace detail

// Sets (clears) every bit from x1 to x2 inclusive; nothing when x2 < x1.
inline void SetRowBits(uint8_t* row, int32_t x1, int32_t x2) { detail::fill_row_bits<true>(row, x1, x2); }
inline void ClearRowBits(uint8_t* row, int32_t x1, int32_t x2) { detail::fill_row_bits<false>(row, x1, x2); }

}  // namespace qimg
