// SPDX-License-Identifier: Apache-2.0
#include "platform/kernel/bit_transform.hpp"

#include <cstring>

namespace qimg {
namespace {

// Transposes an 8 x 8 bit block held with row i in byte 7 - i (the most significant byte is
// row 0) and column j in bit 7 - j of each byte.
inline uint64_t transpose8(uint64_t x) {
    uint64_t t;
    t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x = x ^ t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x = x ^ t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    x = x ^ t ^ (t << 28);
    return x;
}

inline uint8_t tail_mask(int32_t cols) {
    const int32_t rest = cols & 7;
    return static_cast<uint8_t>(rest ? 0xFFu << (8 - rest) : 0xFFu);
}

inline int bit_at(const uint8_t* row, int32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// dst row r' = src row r (possibly mirrored), c' = c (possibly mirrored).
void mirror_bits(const uint8_t* src, int32_t srcStride, const GridMap& m, uint8_t* dst, int32_t dstStride) {
    const int32_t rows = m.srcRows, cols = m.srcCols, bytes = (cols + 7) / 8;
    for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* s = src + static_cast<int64_t>(r) * srcStride;
        uint8_t* d = dst + static_cast<int64_t>(m.flipRows ? rows - 1 - r : r) * dstStride;
        if (!m.flipCols) {
            std::memcpy(d, s, static_cast<size_t>(bytes));
        } else {
            std::memset(d, 0, static_cast<size_t>(bytes));
            for (int32_t c = 0; c < cols; ++c)
                if (bit_at(s, c)) d[(cols - 1 - c) >> 3] |= static_cast<uint8_t>(0x80u >> ((cols - 1 - c) & 7));
        }
        if (bytes) d[bytes - 1] &= tail_mask(cols);
    }
}

void transpose_bits(const uint8_t* src, int32_t srcStride, const GridMap& m, uint8_t* dst, int32_t dstStride) {
    // Destination row r' comes from source column c = flipRows ? dstRows - 1 - r' : r', and
    // destination column c' from source row r = flipCols ? dstCols - 1 - c' : c'.
    const int32_t dRows = m.dstRows(), dCols = m.dstCols();
    const int32_t dBytes = (dCols + 7) / 8, sBytes = (m.srcCols + 7) / 8;
    for (int32_t bi = 0; bi < dBytes; ++bi) {
        const uint8_t* srcRows[8];
        for (int i = 0; i < 8; ++i) {
            const int32_t cPrime = bi * 8 + i;
            if (cPrime >= dCols) {
                srcRows[i] = nullptr;
                continue;
            }
            const int32_t r = m.flipCols ? dCols - 1 - cPrime : cPrime;
            srcRows[i] = src + static_cast<int64_t>(r) * srcStride;
        }
        for (int32_t bj = 0; bj < sBytes; ++bj) {
            uint64_t x = 0;
            for (int i = 0; i < 8; ++i) x |= static_cast<uint64_t>(srcRows[i] ? srcRows[i][bj] : 0) << (56 - 8 * i);
            x = transpose8(x);
            const int32_t cBase = bj * 8;
            for (int k = 0; k < 8 && cBase + k < m.srcCols; ++k) {
                const int32_t c = cBase + k;
                const int32_t rPrime = m.flipRows ? dRows - 1 - c : c;
                dst[static_cast<int64_t>(rPrime) * dstStride + bi] = static_cast<uint8_t>(x >> (56 - 8 * k));
            }
        }
    }
}

}  // namespace

void transform_bits(const uint8_t* src, int32_t srcStride, const GridMap& map, uint8_t* dst, int32_t dstStride) {
    if (map.srcRows <= 0 || map.srcCols <= 0) return;
    if (map.transpose) {
        transpose_bits(src, srcStride, map, dst, dstStride);
    } else {
        mirror_bits(src, srcStride, map, dst, dstStride);
    }
}

}  // namespace qimg
