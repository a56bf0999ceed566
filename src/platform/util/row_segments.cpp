// SPDX-License-Identifier: Apache-2.0
#include "platform/util/row_segments.hpp"

#include <algorithm>
#include <cstring>

#include "binary/row_bits.hpp"
#include "platform/kernel/bitmap.hpp"
#include "platform/kernel/pixels.hpp"

namespace qimg {

// Copies chosen pixel spans from a row buffer in the stored format into a bitmap's row, leaving
// the other pixels as they were. The segment writer checks its arguments and clips each pair to
// the width. It hands 1-bit spans to the bit copier, which merges partly covered bytes under
// masks, and other depths to copy_pixels.
void copy_row_bits(uint8_t* to, const uint8_t* from, int32_t x1, int32_t x2) {
    if (x1 >= x2) return;
    // x2 is exclusive, so the end byte comes from x2 - 1: x1 = 5, x2 = 18 merges pixels 5..7 and
    // 16..17 and copies byte 1 whole.
    const int32_t last = x2 - 1;
    const int32_t b1 = x1 >> 3, b2 = last >> 3;
    auto merge = [&](int32_t b, uint8_t mask) { to[b] = static_cast<uint8_t>((to[b] & ~mask) | (from[b] & mask)); };
    if (b1 == b2) {
        merge(b1, detail::span_mask(x1, last));
        return;
    }
    merge(b1, detail::span_mask(x1, b1 * 8 + 7));
    if (b2 > b1 + 1) std::memcpy(to + b1 + 1, from + b1 + 1, static_cast<size_t>(b2 - b1 - 1));
    merge(b2, detail::span_mask(b2 * 8, last));
}

int PutBitmapRowSegments(BitmapHandle* bitmap, const void* buffer, int row, const int32_t* segments, int count) {
    if (int rc = check_pixels(bitmap); rc != SUCCESS) return rc;
    if (!buffer || (count > 0 && !segments)) return ERR_POINTER_NULL;
    if (row < 0 || row >= bitmap->Height || count < 0) return ERR_INVALID_PARAMETER;
    // The kernel reaches the rows of both memory kinds in its own store.
    auto* stored = static_cast<uint8_t*>(bitmap->KernelStore) + static_cast<int64_t>(row) * bitmap->BytesPerLine;
    const auto* in = static_cast<const uint8_t*>(buffer);
    // An unpaired last value is ignored, and a count of 0 writes nothing and still succeeds.
    for (int i = 0; i + 1 < count; i += 2) {
        const int32_t x1 = std::max(segments[i], 0), x2 = std::min(segments[i + 1], bitmap->Width);
        if (x1 >= x2) continue;
        if (bitmap->BitsPerPixel == 1) {
            copy_row_bits(stored, in, x1, x2);
        } else {
            copy_pixels(stored, in, x1, x2, bitmap->BitsPerPixel);
        }
    }
    return SUCCESS;
}

}  // namespace qimg
