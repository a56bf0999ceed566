// SPDX-License-Identifier: Apache-2.0
#include "platform/kernel/bit_transform.hpp"

#include <cstring>

namespace qimg {
namespace {

// Up to eight bytes from p as a word, the first byte most significant; missing bytes are 0.
inline uint64_t load_high(const uint8_t* p, int32_t bytes) {
    uint64_t w = 0;
    if (bytes >= 8) {
        std::memcpy(&w, p, 8);
    } else {
        std::memcpy(&w, p, static_cast<size_t>(bytes));
    }
    return __builtin_bswap64(w);
}

// Stores the `bytes` most significant bytes of w at p, the most significant first.
inline void store_high(uint8_t* p, uint64_t w, int32_t bytes) {
    w = __builtin_bswap64(w);
    std::memcpy(p, &w, static_cast<size_t>(bytes >= 8 ? 8 : bytes));
}

// One exchange step of the 64 x 64 transpose: the blocks of J x J bits off the diagonal of
// every 2J x 2J block trade places (Hacker's Delight, 7-3).
template <int J>
inline void transpose_step(uint64_t* a) {
    constexpr uint64_t m = J == 32 ? 0x00000000FFFFFFFFull
                         : J == 16 ? 0x0000FFFF0000FFFFull
                         : J == 8  ? 0x00FF00FF00FF00FFull
                         : J == 4  ? 0x0F0F0F0F0F0F0F0Full
                         : J == 2  ? 0x3333333333333333ull
                                   : 0x5555555555555555ull;
    for (int k = 0; k < 64; k += 2 * J)
        for (int i = k; i < k + J; ++i) {
            const uint64_t t = (a[i] ^ (a[i + J] >> J)) & m;
            a[i] ^= t;
            a[i + J] ^= t << J;
        }
}

// Transposes a 64 x 64 bit block: bit 63 - c of word r (row r, column c, the leftmost column
// most significant) becomes bit 63 - r of word c.
inline void transpose64(uint64_t* a) {
    transpose_step<32>(a);
    transpose_step<16>(a);
    transpose_step<8>(a);
    transpose_step<4>(a);
    transpose_step<2>(a);
    transpose_step<1>(a);
}

// Each byte of w with its bits in reverse order.
inline uint64_t reverse_bits_in_bytes(uint64_t w) {
    w = ((w >> 1) & 0x5555555555555555ull) | ((w & 0x5555555555555555ull) << 1);
    w = ((w >> 2) & 0x3333333333333333ull) | ((w & 0x3333333333333333ull) << 2);
    return ((w >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((w & 0x0F0F0F0F0F0F0F0Full) << 4);
}

inline uint8_t tail_mask(int32_t cols) {
    const int32_t rest = cols & 7;
    return static_cast<uint8_t>(rest ? 0xFFu << (8 - rest) : 0xFFu);
}

// Row s of `cols` pixels mirrored into d: d pixel c = s pixel cols - 1 - c. Word i of the
// row read backwards (each word loaded from the end of the row, its bits reversed) holds
// pixels 8 * bytes - 1 - 64 i downwards, where the row's unused bits come first; the mirror
// is that sequence moved on by those `pad` bits.
void mirror_row(const uint8_t* s, int32_t cols, uint8_t* d) {
    const int32_t bytes = (cols + 7) / 8, pad = bytes * 8 - cols;
    auto backwards = [&](int32_t i) -> uint64_t {
        // Bytes bytes - 8 - 8i .. bytes - 1 - 8i of s, those before the row start taken as 0.
        const int32_t end = bytes - 8 * i, begin = end - 8;
        if (end <= 0) return 0;
        uint64_t w = 0;
        if (begin >= 0) {
            std::memcpy(&w, s + begin, 8);
        } else {
            std::memcpy(reinterpret_cast<uint8_t*>(&w) - begin, s, static_cast<size_t>(end));
        }
        return reverse_bits_in_bytes(w);  // the little-endian load reversed: pixel order backwards
    };
    const int32_t words = (bytes + 7) / 8;
    uint64_t next = backwards(0);
    for (int32_t i = 0; i < words; ++i) {
        const uint64_t here = next;
        next = backwards(i + 1);
        const uint64_t out = pad ? (here << pad) | (next >> (64 - pad)) : here;
        store_high(d + 8 * i, out, bytes - 8 * i);
    }
}

// dst row r' = src row r (possibly mirrored), c' = c (possibly mirrored).
void mirror_bits(const uint8_t* src, int32_t srcStride, const GridMap& m, uint8_t* dst, int32_t dstStride) {
    const int32_t rows = m.srcRows, cols = m.srcCols, bytes = (cols + 7) / 8;
    for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* s = src + static_cast<int64_t>(r) * srcStride;
        uint8_t* d = dst + static_cast<int64_t>(m.flipRows ? rows - 1 - r : r) * dstStride;
        if (!m.flipCols) {
            std::memcpy(d, s, static_cast<size_t>(bytes));
        } else {
            mirror_row(s, cols, d);
        }
        if (bytes) d[bytes - 1] &= tail_mask(cols);
    }
}

void transpose_bits(const uint8_t* src, int32_t srcStride, const GridMap& m, uint8_t* dst, int32_t dstStride) {
    // Destination row r' comes from source column c = flipRows ? dstRows - 1 - r' : r', and
    // destination column c' from source row r = flipCols ? dstCols - 1 - c' : c'. The work
    // goes by blocks of 64 x 64 bits: 64 source rows (64 destination columns) at a time,
    // a word of each, transposed into a word of 64 destination rows.
    const int32_t dRows = m.dstRows(), dCols = m.dstCols();
    const int32_t dBytes = (dCols + 7) / 8, sBytes = (m.srcCols + 7) / 8;
    uint64_t block[64];
    for (int32_t bi = 0; bi * 64 < dCols; ++bi) {
        const int32_t n = dCols - bi * 64 < 64 ? dCols - bi * 64 : 64;  // source rows of the block
        const uint8_t* srcRows[64];
        for (int32_t i = 0; i < n; ++i) {
            const int32_t cPrime = bi * 64 + i;
            const int32_t r = m.flipCols ? dCols - 1 - cPrime : cPrime;
            srcRows[i] = src + static_cast<int64_t>(r) * srcStride;
        }
        const int32_t outBytes = dBytes - bi * 8;  // bytes of the block in a destination row
        for (int32_t bj = 0; bj * 64 < m.srcCols; ++bj) {
            const int32_t inBytes = sBytes - bj * 8;
            for (int32_t i = 0; i < n; ++i) block[i] = load_high(srcRows[i] + bj * 8, inBytes);
            for (int32_t i = n; i < 64; ++i) block[i] = 0;
            transpose64(block);
            const int32_t k1 = m.srcCols - bj * 64 < 64 ? m.srcCols - bj * 64 : 64;
            for (int32_t k = 0; k < k1; ++k) {
                const int32_t c = bj * 64 + k;
                const int32_t rPrime = m.flipRows ? dRows - 1 - c : c;
                store_high(dst + static_cast<int64_t>(rPrime) * dstStride + bi * 8, block[k], outBytes);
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
