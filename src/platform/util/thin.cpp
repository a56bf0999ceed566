// SPDX-License-Identifier: Apache-2.0
#include "platform/util/thin.hpp"

#include <cstring>
#include <utility>

#include "platform/kernel/bitmap.hpp"
#include "platform/kernel/memory.hpp"

namespace qimg {

namespace {
constexpr char kModule[] = "Util/thin";
}

int ThinBitmap(BitmapHandle* bitmap, int level) {
    if (!bitmap) return ERR_POINTER_NULL;
    if (!is_allocated(*bitmap)) return ERR_NO_BITMAP;
    if (level < 1 || level > 255) return ERR_INVALID_PARAMETER;
    if (int rc = ConvertToGrayscale(bitmap, 8); rc != SUCCESS) return rc;
    const int32_t w = bitmap->Width, h = bitmap->Height;
    if (w <= 0 || h <= 0) return SUCCESS;
    // A plane with a clear border of one pixel, so every pixel has eight neighbours.
    const size_t stride = static_cast<size_t>(w) + 2;
    const size_t rows = static_cast<size_t>(h) + 2;
    WorkBuffer<uint8_t> plane(stride * rows, __LINE__, kModule);
    WorkBuffer<uint8_t> row(static_cast<size_t>(bitmap->BytesPerLine), __LINE__, kModule);
    const size_t pixels = static_cast<size_t>(w) * h;
    // The pixels cleared by the last two subiterations, the candidates of the next one, and
    // the subiteration each pixel was last listed for.
    WorkBuffer<uint32_t> cleared(pixels, __LINE__, kModule), clearedBefore(pixels, __LINE__, kModule);
    WorkBuffer<uint32_t> candidates(pixels, __LINE__, kModule);
    WorkBuffer<uint32_t> listed(stride * rows, __LINE__, kModule);
    if (!plane || !row || !cleared || !clearedBefore || !candidates || !listed) return ERR_NO_MEMORY;
    std::memset(listed.get(), 0, stride * rows * sizeof(uint32_t));
    std::memset(plane.get(), 0, stride * rows);
    for (int32_t y = 0; y < h; ++y) {
        if (int rc = GetBitmapRow(bitmap, row.get(), y, static_cast<uint32_t>(bitmap->BytesPerLine)); rc < 0) return rc;
        uint8_t* p = plane.get() + (static_cast<size_t>(y) + 1) * stride + 1;
        for (int32_t x = 0; x < w; ++x) p[x] = row[x] >= level ? 1 : 0;
    }
    uint8_t* base = plane.get();
    auto at = [&](size_t i) { return base[i]; };
    // Neighbours P2..P9 clockwise from the top.
    auto neighbours = [&](size_t i, uint8_t n[8]) {
        n[0] = at(i - stride);
        n[1] = at(i - stride + 1);
        n[2] = at(i + 1);
        n[3] = at(i + stride + 1);
        n[4] = at(i + stride);
        n[5] = at(i + stride - 1);
        n[6] = at(i - 1);
        n[7] = at(i - stride - 1);
    };
    // Whether subiteration `pass` clears pixel i, from its neighbours as they are.
    auto clears = [&](size_t i, int pass) {
        uint8_t n[8];
        neighbours(i, n);
        int b = 0, a = 0;
        for (int k = 0; k < 8; ++k) {
            b += n[k];
            a += !n[k] && n[(k + 1) % 8];
        }
        if (b < 2 || b > 6 || a != 1) return false;
        return !(pass == 0 ? (n[0] && n[2] && n[4]) || (n[2] && n[4] && n[6])
                           : (n[0] && n[2] && n[6]) || (n[0] && n[4] && n[6]));
    };
    // Each subiteration judges every set pixel on the picture as it was when it began, then
    // clears the pixels it judged. A pixel's judgment changes only when a neighbour changed
    // since the last subiteration of the same kind (two before) judged it: so the first two
    // subiterations look at every pixel and the later ones only at the set neighbours of
    // the pixels the last two cleared, which clears the same pixels in the same passes.
    size_t clearedCount = 0, clearedBeforeCount = 0;
    uint32_t subiteration = 0;
    bool changed = true;
    while (changed) {
        changed = false;
        for (int pass = 0; pass < 2; ++pass, ++subiteration) {
            size_t count = 0;
            if (subiteration < 2) {
                for (int32_t y = 1; y <= h; ++y)
                    for (int32_t x = 1; x <= w; ++x) {
                        const size_t i = static_cast<size_t>(y) * stride + static_cast<size_t>(x);
                        if (base[i]) candidates[count++] = static_cast<uint32_t>(i);
                    }
            } else {
                const uint32_t stamp = subiteration + 1;
                auto neighbours_of = [&](const uint32_t* list, size_t n) {
                    for (size_t k = 0; k < n; ++k) {
                        const size_t c = list[k];
                        for (const size_t j : {c - stride - 1, c - stride, c - stride + 1, c - 1, c + 1,
                                               c + stride - 1, c + stride, c + stride + 1}) {
                            if (!base[j] || listed[j] == stamp) continue;
                            listed[j] = stamp;
                            candidates[count++] = static_cast<uint32_t>(j);
                        }
                    }
                };
                neighbours_of(cleared.get(), clearedCount);
                neighbours_of(clearedBefore.get(), clearedBeforeCount);
            }
            std::swap(cleared, clearedBefore);
            clearedBeforeCount = clearedCount;
            clearedCount = 0;
            for (size_t k = 0; k < count; ++k)
                if (clears(candidates[k], pass)) cleared[clearedCount++] = candidates[k];
            for (size_t k = 0; k < clearedCount; ++k) base[cleared[k]] = 0;
            changed = changed || clearedCount > 0;
        }
    }
    // Staircases: a pixel with two set 4-neighbours at a right angle whose opposite corner
    // is clear is a corner of a two-pixel step; clearing it keeps the line connected through
    // the diagonal.
    for (int32_t y = 1; y <= h; ++y) {
        for (int32_t x = 1; x <= w; ++x) {
            const size_t i = static_cast<size_t>(y) * stride + static_cast<size_t>(x);
            if (!base[i]) continue;
            uint8_t n[8];
            neighbours(i, n);
            // n: 0 T, 1 TR, 2 R, 3 BR, 4 B, 5 BL, 6 L, 7 TL
            const bool ne = n[0] && n[2] && !n[5] && !n[4] && !n[6] && !n[1];
            const bool se = n[2] && n[4] && !n[7] && !n[0] && !n[6] && !n[3];
            const bool sw = n[4] && n[6] && !n[1] && !n[0] && !n[2] && !n[5];
            const bool nw = n[6] && n[0] && !n[3] && !n[2] && !n[4] && !n[7];
            if (ne || se || sw || nw) base[i] = 0;
        }
    }
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* p = plane.get() + (static_cast<size_t>(y) + 1) * stride + 1;
        std::memset(row.get(), 0, static_cast<size_t>(bitmap->BytesPerLine));
        for (int32_t x = 0; x < w; ++x) row[x] = p[x] ? 255 : 0;
        if (int rc = PutBitmapRow(bitmap, row.get(), y, static_cast<uint32_t>(bitmap->BytesPerLine)); rc < 0) return rc;
    }
    return SUCCESS;
}

}  // namespace qimg
