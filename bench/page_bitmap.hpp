// SPDX-License-Identifier: Apache-2.0
//
// A generated 1-bit page (rows of bytes, bit 1 = black, most significant bit leftmost) as a
// qimg bitmap of either memory kind, white-then-black palette, restored between iterations.
#pragma once

#include <cstdint>
#include <vector>

#include "qimg/kernel.h"

namespace qimg::bench {

struct PageBitmap {
    BitmapHandle b{};
    const uint8_t* bits;
    int stride;
    PageBitmap(int memoryKind, int width, int height, const uint8_t* pageBits, int pageStride)
        : bits(pageBits), stride(pageStride) {
        const RGBQUAD palette[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
        KernelCreateBitmap(&b, sizeof b, memoryKind, width, height, 1, ORDER_BGR, palette, TOP_LEFT, pageBits);
    }
    ~PageBitmap() { FreeBitmap(&b); }
    PageBitmap(const PageBitmap&) = delete;
    PageBitmap& operator=(const PageBitmap&) = delete;
    // Black pixels of the page now.
    int64_t black_pixels() const {
        std::vector<uint8_t> row(static_cast<size_t>(b.BytesPerLine));
        int64_t n = 0;
        for (int y = 0; y < b.Height; ++y) {
            GetBitmapRow(&b, row.data(), y, static_cast<uint32_t>(row.size()));
            for (uint8_t v : row) n += __builtin_popcount(v);
        }
        return n;
    }
    // The page's rows now, BytesPerLine bytes each.
    std::vector<uint8_t> rows() const {
        std::vector<uint8_t> all(static_cast<size_t>(b.BytesPerLine) * b.Height);
        for (int y = 0; y < b.Height; ++y)
            GetBitmapRow(&b, all.data() + static_cast<size_t>(y) * b.BytesPerLine, y, static_cast<uint32_t>(b.BytesPerLine));
        return all;
    }
    void restore() {
        for (int y = 0; y < b.Height; ++y)
            PutBitmapRow(&b, bits + static_cast<size_t>(y) * stride, y, static_cast<uint32_t>(b.BytesPerLine));
    }
};

}  // namespace qimg::bench
