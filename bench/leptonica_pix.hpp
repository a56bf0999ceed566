// SPDX-License-Identifier: Apache-2.0
//
// Leptonica pictures for the side-by-side tables: an owning handle, and conversions between
// our row layouts and Leptonica's (1 bpp: 1 is black, the leftmost pixel in the most
// significant bit of a 32-bit word; 8 bpp: bytes packed in words the same way).
#pragma once

#if QIMG_BENCH_LEPTONICA
#include <leptonica/allheaders.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace qimg::bench {

struct PixDeleter {
    void operator()(PIX* p) const { pixDestroy(&p); }
};
using LeptPix = std::unique_ptr<PIX, PixDeleter>;

// A 1-bit or 8-bit picture (rows of `stride` bytes; 1 bit: most significant bit leftmost,
// 1 black) as a Leptonica picture of that depth.
inline LeptPix pix_from_rows(const uint8_t* rows, size_t stride, int width, int height, int depth) {
    LeptPix pix(pixCreate(width, height, depth));
    const size_t rowBytes = depth == 1 ? static_cast<size_t>(width + 7) / 8 : static_cast<size_t>(width);
    auto* data = reinterpret_cast<uint8_t*>(pixGetData(pix.get()));
    const size_t pixStride = static_cast<size_t>(pixGetWpl(pix.get())) * 4;
    for (int y = 0; y < height; ++y)
        std::memcpy(data + static_cast<size_t>(y) * pixStride, rows + static_cast<size_t>(y) * stride, rowBytes);
    pixEndianByteSwap(pix.get());  // bytes in reading order -> Leptonica's words
    return pix;
}

// The rows of a 1-bit or 8-bit Leptonica picture in reading order; *stride receives the row size.
inline std::vector<uint8_t> rows_of(PIX* pix, size_t* stride) {
    LeptPix swapped(pixEndianByteSwapNew(pix));
    *stride = static_cast<size_t>(pixGetWpl(swapped.get())) * 4;
    const auto* data = reinterpret_cast<const uint8_t*>(pixGetData(swapped.get()));
    return std::vector<uint8_t>(data, data + *stride * static_cast<size_t>(pixGetHeight(swapped.get())));
}

}  // namespace qimg::bench
#endif
