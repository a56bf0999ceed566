// SPDX-License-Identifier: Apache-2.0
//
// Reading and writing one stored pixel, for every depth the kernel holds:
//  - 1 and 4 bits: palette indices packed from the most significant bit of each byte;
//  - 8 bits: one byte;
//  - 12 bits: two pixels in three bytes, pixel x being the little-endian 16-bit word at byte
//    x + x / 2, masked with 0x0FFF for even x and shifted right by 4 for odd x;
//  - 16, 24, 32, 48 and 64 bits: little-endian, bytes in stored order.
// The raw value is the stored bit pattern of the whole pixel.
#pragma once

#include <cstdint>
#include <cstring>

namespace qimg {

inline uint16_t load_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline void store_le16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline uint32_t load_packed12(const uint8_t* row, int32_t x) {
    uint16_t w = load_le16(row + x + x / 2);
    return (x & 1) ? (w >> 4) : (w & 0x0FFFu);
}

inline void store_packed12(uint8_t* row, int32_t x, uint32_t v) {
    uint8_t* p = row + x + x / 2;
    v &= 0x0FFFu;
    if (x & 1) {
        p[0] = static_cast<uint8_t>((p[0] & 0x0F) | ((v & 0x0F) << 4));
        p[1] = static_cast<uint8_t>(v >> 4);
    } else {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>((p[1] & 0xF0) | (v >> 8));
    }
}

inline uint64_t load_pixel(const uint8_t* row, int32_t x, int32_t bitsPerPixel) {
    switch (bitsPerPixel) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    case 4: return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0Fu;
    case 8: return row[x];
    case 12: return load_packed12(row, x);
    default: {
        int32_t bytes = bitsPerPixel / 8;
        uint64_t v = 0;
        const uint8_t* p = row + static_cast<int64_t>(x) * bytes;
        for (int32_t i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
        return v;
    }
    }
}

inline void store_pixel(uint8_t* row, int32_t x, int32_t bitsPerPixel, uint64_t v) {
    switch (bitsPerPixel) {
    case 1: {
        uint8_t mask = static_cast<uint8_t>(0x80u >> (x & 7));
        row[x >> 3] = static_cast<uint8_t>((v & 1) ? (row[x >> 3] | mask) : (row[x >> 3] & ~mask));
        return;
    }
    case 4: {
        uint8_t& b = row[x >> 1];
        b = (x & 1) ? static_cast<uint8_t>((b & 0xF0) | (v & 0x0F))
                    : static_cast<uint8_t>((b & 0x0F) | ((v & 0x0F) << 4));
        return;
    }
    case 8: row[x] = static_cast<uint8_t>(v); return;
    case 12: store_packed12(row, x, static_cast<uint32_t>(v)); return;
    default: {
        int32_t bytes = bitsPerPixel / 8;
        uint8_t* p = row + static_cast<int64_t>(x) * bytes;
        for (int32_t i = 0; i < bytes; ++i, v >>= 8) p[i] = static_cast<uint8_t>(v);
        return;
    }
    }
}

// The eight bytes of a 1-bit row from byte `at` on as one word in reading order (the first
// pixel in the top bit), bytes past the row's `bytes` read as 0; and the word stored back as
// bytes, no further than the row's `bytes`.
inline uint64_t load_bits64(const uint8_t* row, int32_t bytes, int32_t at) {
    uint64_t v = 0;
    if (at + 8 <= bytes) {
        std::memcpy(&v, row + at, 8);
        return __builtin_bswap64(v);
    }
    for (int32_t i = 0; at + i < bytes && i < 8; ++i) v |= static_cast<uint64_t>(row[at + i]) << (56 - 8 * i);
    return v;
}
inline void store_bits64(uint8_t* row, int32_t bytes, int32_t at, uint64_t v) {
    if (at + 8 <= bytes) {
        v = __builtin_bswap64(v);
        std::memcpy(row + at, &v, 8);
        return;
    }
    for (int32_t i = 0; at + i < bytes && i < 8; ++i) row[at + i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}

// Stores raw value v in the pixels [x1, x2) of a row: whole bytes at once where a byte
// holds whole pixels of one value (1 and 8 bits), pixel by pixel otherwise.
inline void fill_pixels(uint8_t* row, int32_t x1, int32_t x2, int32_t bitsPerPixel, uint64_t v) {
    if (x1 >= x2) return;
    if (bitsPerPixel == 8) {
        std::memset(row + x1, static_cast<uint8_t>(v), static_cast<size_t>(x2 - x1));
        return;
    }
    if (bitsPerPixel == 1) {
        for (; x1 < x2 && (x1 & 7); ++x1) store_pixel(row, x1, 1, v);
        const int32_t whole = (x2 - x1) / 8;
        if (whole > 0) std::memset(row + (x1 >> 3), (v & 1) ? 0xFF : 0x00, static_cast<size_t>(whole));
        x1 += whole * 8;
    }
    for (int32_t x = x1; x < x2; ++x) store_pixel(row, x, bitsPerPixel, v);
}

// Copies the stored pixels [x1, x2) of one row to another row of the same depth.
inline void copy_pixels(uint8_t* to, const uint8_t* from, int32_t x1, int32_t x2,
                        int32_t bitsPerPixel) {
    if (x1 >= x2) return;
    if (bitsPerPixel % 8 == 0) {
        int64_t bytes = bitsPerPixel / 8;
        std::memcpy(to + x1 * bytes, from + x1 * bytes, static_cast<size_t>((x2 - x1) * bytes));
        return;
    }
    for (int32_t x = x1; x < x2; ++x) store_pixel(to, x, bitsPerPixel, load_pixel(from, x, bitsPerPixel));
}

}  // namespace qimg
