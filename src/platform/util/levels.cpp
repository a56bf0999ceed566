// SPDX-License-Identifier: Apache-2.0
//
// Services on the lightness of pixels: thresholds to two colours, histograms of gray levels,
// the normal form of 1-bit pages and gray contrast, and the table of set-bit counts.
#include <algorithm>
#include <array>
#include <cstring>

#include "platform/kernel/bitmap_like.hpp"
#include "platform/kernel/pixel_colour.hpp"
#include "platform/kernel/pixels.hpp"
#include "platform/region/region.hpp"
#include "platform/kernel/status.hpp"

namespace qimg {
namespace {

constexpr char kModule[] = "Util/levels";

constexpr std::array<uint8_t, 256> kBitCounts = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(__builtin_popcount(static_cast<unsigned>(i)));
    return t;
}();

// Calls fn(row, lightness, x1, x2) for every segment of the region (the whole row without
// one) of every row, top to bottom, with progress over the rows of the region's bounds.
// write: the row is changed in place and written back.
template <class Fn>
int each_segment(BitmapHandle& b, bool write, Fn fn) {
    ColourReader reader;
    if (int rc = reader.begin(b, __LINE__, kModule); rc != SUCCESS) return rc;
    StoredRows rows(b);
    if (int rc = rows.prepare(__LINE__, kModule); rc != SUCCESS) return rc;
    RECT bounds;
    GetBitmapRegionBounds(&b, 0, &bounds);
    const int32_t top = std::max(bounds.top, 0), bottom = std::min(bounds.bottom, b.Height);
    StatusRecord status;
    StatusReportBegin(&status);
    ProgressSteps progress(status, bottom - top);
    if (int rc = progress.start(); rc != SUCCESS) return rc;
    for (int32_t y = top; y < bottom; ++y) {
        int32_t whole[2] = {0, b.Width};
        const RowSegments segs = b.Region ? region_row(*b.Region, y) : RowSegments{whole, 2};
        if (segs.count > 0) {
            uint8_t* row = rows.modify(y);
            const uint8_t* light = reader.lightness(row);
            for (int32_t i = 0; i + 1 < segs.count; i += 2) {
                const int32_t x1 = std::max(segs.values[i], 0), x2 = std::min(segs.values[i + 1], b.Width);
                if (x1 < x2) fn(row, light, x1, x2);
            }
            if (write)
                if (int rc = rows.commit(y); rc != SUCCESS) return rc;
        }
        if (int rc = progress.step(); rc != SUCCESS) return rc;
    }
    return SUCCESS;
}

}  // namespace
}  // namespace qimg

using namespace qimg;

extern "C" {

QIMG_API const uint8_t* GetBitCountTable(void) { return kBitCounts.data(); }

QIMG_API int UtilThresholdBitmap(BitmapHandle* bitmap, int low, int high, COLORREF inside,
                                 COLORREF outside, int flags) {
    if (int rc = check_pixels(bitmap); rc != SUCCESS) return rc;
    if (flags != 0 || low < 0 || high > 255 || low > high) return ERR_INVALID_PARAMETER;
    uint64_t in = 0, out = 0;
    if (int rc = colour_to_raw(*bitmap, inside, &in); rc != SUCCESS) return rc;
    if (int rc = colour_to_raw(*bitmap, outside, &out); rc != SUCCESS) return rc;
    const int32_t bits = bitmap->BitsPerPixel;
    const auto in8 = static_cast<uint8_t>(in), out8 = static_cast<uint8_t>(out);
    const auto from = static_cast<unsigned>(low), span = static_cast<unsigned>(high - low);
    int rc = each_segment(*bitmap, true, [&, in8, out8, from, span](uint8_t* row, const uint8_t* light, int32_t x1,
                                                                    int32_t x2) {
        if (bits == 8) {  // without branches: random pages would mispredict them
            const auto change = static_cast<uint8_t>(in8 ^ out8);
            for (int32_t x = x1; x < x2; ++x) {
                const auto hit = static_cast<uint8_t>(0u - unsigned{light[x] - from <= span});
                row[x] = static_cast<uint8_t>(out8 ^ (change & hit));
            }
            return;
        }
        for (int32_t x = x1; x < x2; ++x)
            store_pixel(row, x, bits, light[x] >= low && light[x] <= high ? in : out);
    });
    if (rc == SUCCESS) NotifyBitmapChanged(bitmap);
    return rc;
}

QIMG_API int GetGrayHistogram(BitmapHandle* bitmap, uint64_t* histogram, int entries) {
    if (int rc = check_pixels(bitmap); rc != SUCCESS) return rc;
    if (!histogram) return ERR_POINTER_NULL;
    if (entries != 256) return ERR_INVALID_PARAMETER;
    uint64_t counts[4][256] = {};  // four tables, so that neighbouring pixels do not wait on each other
    int rc = each_segment(*bitmap, false, [&](uint8_t*, const uint8_t* light, int32_t x1, int32_t x2) {
        int32_t x = x1;
        for (; x + 8 <= x2; x += 8) {
            uint64_t eight;
            std::memcpy(&eight, light + x, 8);
            const auto first = static_cast<uint8_t>(eight);
            if (eight == 0x0101010101010101ull * first) {  // eight pixels of one level, as in flat areas
                counts[(x >> 3) & 3][first] += 8;
                continue;
            }
            for (int32_t i = 0; i < 8; i += 4) {
                ++counts[0][light[x + i]];
                ++counts[1][light[x + i + 1]];
                ++counts[2][light[x + i + 2]];
                ++counts[3][light[x + i + 3]];
            }
        }
        for (; x < x2; ++x) ++counts[0][light[x]];
    });
    if (rc != SUCCESS) return rc;
    for (int v = 0; v < 256; ++v) histogram[v] = counts[0][v] + counts[1][v] + counts[2][v] + counts[3][v];
    return SUCCESS;
}

QIMG_API int UtilNormalizeBitmap(BitmapHandle* bitmap) {
    if (int rc = check_pixels(bitmap); rc != SUCCESS) return rc;
    BitmapHandle& b = *bitmap;
    const bool gray = IsGrayBitmap(bitmap) && b.BitsPerPixel != 32 && !(b.Flags & BITMAP_USE_LUT);
    if (b.BitsPerPixel != 1 && !gray) return ERR_INVALID_BITS_PER_PIXEL;
    if (b.BitsPerPixel == 1 && (!b.Palette || b.ColorCount < 2)) return ERR_NO_BITMAP;

    StoredRows rows(b);
    if (int rc = rows.prepare(__LINE__, kModule); rc != SUCCESS) return rc;
    StatusRecord status;
    StatusReportBegin(&status);
    if (b.BitsPerPixel == 1) {
        // White at entry 0, black at entry 1; pixels of the darker entry become 1 bits.
        const bool invert = dark_index(b) == 0;
        const RGBQUAD normal[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
        const bool samePalette = std::memcmp(b.Palette, normal, sizeof normal) == 0;
        if (!invert && samePalette) return SUCCESS;
        if (invert) {
            // Inverting is its own undo, so a stop puts the rows already done back.
            ProgressSteps progress(status, b.Height);
            if (int rc = progress.start(); rc != SUCCESS) return rc;
            auto flip = [&](int32_t y) {
                uint8_t* row = rows.modify(y);
                for (int32_t i = 0; i < b.BytesPerLine; ++i) row[i] = static_cast<uint8_t>(~row[i]);
                rows.commit(y);
            };
            for (int32_t y = 0; y < b.Height; ++y) {
                flip(y);
                if (int rc = progress.step(); rc != SUCCESS) {
                    for (int32_t z = 0; z <= y; ++z) flip(z);
                    return rc;
                }
            }
        }
        std::memcpy(b.Palette, normal, sizeof normal);
        NotifyBitmapChanged(bitmap);
        return SUCCESS;
    }

    // Gray: stretch [darkest, lightest] over the whole range of the significant bits.
    ColourReader reader;
    if (int rc = reader.begin(b, __LINE__, kModule); rc != SUCCESS) return rc;
    uint32_t lo = UINT32_MAX, hi = 0;
    for (int32_t y = 0; y < b.Height; ++y) {
        const uint32_t* v = reader.levels(rows.read(y));
        for (int32_t x = 0; x < b.Width; ++x) {
            lo = std::min(lo, v[x]);
            hi = std::max(hi, v[x]);
        }
    }
    const uint32_t top = reader.levelMax();
    if (hi <= lo || (lo == 0 && hi == top)) return SUCCESS;
    // The new rows go to a copy first, so that a stop leaves the bitmap as it was.
    OwnedBitmap made;
    if (int rc = CreateBitmapLike(&made.b, bitmap, kBitmapStructSize, b.Width, b.Height, b.BitsPerPixel, 0);
        rc != SUCCESS)
        return rc;
    StoredRows out(made.b);
    if (int rc = out.prepare(__LINE__, kModule); rc != SUCCESS) return rc;
    ProgressSteps progress(status, b.Height);
    if (int rc = progress.start(); rc != SUCCESS) return rc;
    const bool isSigned = is_signed(b);
    const uint32_t sign = (top >> 1) + 1;
    const uint32_t all = b.BitsPerPixel >= 32 ? 0xFFFFFFFFu : (1u << b.BitsPerPixel) - 1;
    for (int32_t y = 0; y < b.Height; ++y) {
        const uint32_t* v = reader.levels(rows.read(y));
        uint8_t* row = out.modify(y);
        for (int32_t x = 0; x < b.Width; ++x) {
            uint32_t s = rescale(v[x] - lo, hi - lo, top);
            if (isSigned) {  // back to two's complement with sign copies
                s ^= sign;
                if (s & sign) s |= ~top;
                s &= all;
            }
            store_pixel(row, x, b.BitsPerPixel, s);
        }
        if (int rc = out.commit(y); rc != SUCCESS) return rc;
        if (int rc = progress.step(); rc != SUCCESS) return rc;
    }
    take_image(b, made.b);
    if (isSigned) {
        b.MinVal = -static_cast<int32_t>(sign);
        b.MaxVal = static_cast<int32_t>(sign) - 1;
    } else {
        b.MinVal = 0;
        b.MaxVal = static_cast<int32_t>(top);
    }
    NotifyBitmapChanged(bitmap);
    return SUCCESS;
}

}  // extern "C"
