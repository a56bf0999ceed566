// SPDX-License-Identifier: Apache-2.0
//
// Planes of samples and the bitmaps made from them, for the correlation and subtraction
// tests: a Plane holds s samples per pixel (blue, green, red for colour) row after row.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/util/row_context.hpp"
#include "support/fixtures.hpp"

namespace qimg::test {

struct Plane {
    int width = 0, height = 0, s = 1;
    std::vector<uint32_t> v;  // width x height x s samples
    Plane() = default;
    Plane(int w, int h, int samples, uint32_t fill = 0)
        : width(w), height(h), s(samples), v(static_cast<size_t>(w) * h * samples, fill) {}
    uint32_t& at(int x, int y, int c = 0) { return v[(static_cast<size_t>(y) * width + x) * s + c]; }
    uint32_t at(int x, int y, int c = 0) const { return v[(static_cast<size_t>(y) * width + x) * s + c]; }
    // The w x h pixels from (x, y).
    Plane cut(int x, int y, int w, int h) const {
        Plane p(w, h, s);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                for (int k = 0; k < s; ++k) p.at(c, r, k) = at(x + c, y + r, k);
        return p;
    }
    // Copies another plane in at (x, y).
    void paste(const Plane& p, int x, int y) {
        for (int r = 0; r < p.height; ++r)
            for (int c = 0; c < p.width; ++c)
                for (int k = 0; k < s; ++k) at(x + c, y + r, k) = p.at(c, r, k);
    }
};

// A bitmap holding the plane: gray of 8, 12 or 16 bits (s = 1; 12-bit values as they are
// stored, 0..4095), or colour of 24 or 48 bits (s = 3) in the given component order.
inline void fill_bitmap(TestBitmap& b, const Plane& p) {
    const int bits = b->BitsPerPixel;
    std::vector<uint8_t> row(static_cast<size_t>(b->BytesPerLine) + 8);
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            uint64_t v = p.at(x, y);
            if (p.s == 3) {
                const int shift = bits == 24 ? 8 : 16;
                const uint64_t blue = p.at(x, y, 0), green = p.at(x, y, 1), red = p.at(x, y, 2);
                const uint64_t first = b->Order == ORDER_BGR ? blue : red, last = b->Order == ORDER_BGR ? red : blue;
                v = first | (green << shift) | (last << (2 * shift));
            }
            store_pixel(row.data(), x, bits, v);
        }
        PutBitmapRow(b.get(), row.data(), y, static_cast<uint32_t>(b->BytesPerLine));
    }
}

inline void make_bitmap(TestBitmap& b, const Plane& p, int bits, int order = -1,
                        int kind = KERNEL_MEMORY_CONVENTIONAL) {
    if (order < 0) order = p.s == 1 ? ORDER_GRAY : ORDER_BGR;
    EXPECT_EQ(KernelCreateBitmap(b.get(), sizeof(BitmapHandle), kind, p.width, p.height, bits, order,
                                 nullptr, TOP_LEFT, nullptr),
              SUCCESS);
    fill_bitmap(b, p);
}

// The samples of every pixel as a mode-2 row context delivers them; 12-bit gray values in
// the upper 12 bits of 16, or, with `values`, as the values 0..4095 themselves.
inline Plane samples_of(BitmapHandle* b, bool values = false) {
    RowContextGuard c;
    EXPECT_EQ(c.begin(b, kRowModeSamples), SUCCESS);
    EXPECT_EQ(RowContextPrepare(c.get()), SUCCESS);
    const int spp = RowContextSamplesPerPixel(c.get()), bits = RowContextSampleBits(c.get());
    const int shift = values && spp == 1 && b->BitsPerPixel == 12 ? 4 : 0;
    std::vector<uint8_t> row(static_cast<size_t>(RowContextBufferSize(c.get())));
    Plane p(b->Width, b->Height, spp);
    for (int y = 0; y < b->Height; ++y) {
        EXPECT_EQ(RowContextGetRow(c.get(), row.data(), y, nullptr, nullptr), SUCCESS);
        for (int x = 0; x < b->Width; ++x)
            for (int k = 0; k < spp; ++k) {
                const size_t i = static_cast<size_t>(x) * spp + k;
                p.at(x, y, k) = bits == 8 ? row[i] : reinterpret_cast<const uint16_t*>(row.data())[i] >> shift;
            }
    }
    return p;
}

}  // namespace qimg::test
