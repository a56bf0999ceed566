// SPDX-License-Identifier: Apache-2.0
//
// Q_SizeBitmapInterpolate: the export, its checks, the dispatch to the kernel's resize or to
// one of the three engines, and what is done around them.
//
//  - The engines see the image upright: a bitmap of another ViewPerspective is resized as a
//    turned copy, which is turned back before it is handed over, so the caller's record is
//    only touched once everything has succeeded.
//  - The region follows the picture (ScaleRegionData); it is scaled before the work, so that
//    nothing can fail after the pixels have been handed over, and put back unchanged on
//    every failure.
//  - The engines work on samples; 1-bit and palette data are resampled by their look (gray
//    levels of the two entries, colours of the palette) and put back in their own palette.
//  - Every engine fills a new bitmap of the new size and the source's depth, handed to the
//    caller's record only when the whole resize succeeded.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "frame/frame.hpp"
#include "platform/kernel/bitmap_like.hpp"
#include "platform/kernel/pixels.hpp"
#include "platform/region/region.hpp"
#include "platform/region/region_scale.hpp"
#include "qimg/resample.h"
#include "resample/resize_engine.hpp"

namespace qimg {
namespace {

constexpr char kModule[] = "Common/BitmapResizing";

bool kernel_method(int flags) {
    return flags == RESIZE_KERNEL_NEAREST || flags == RESIZE_KERNEL_BILINEAR || flags == RESIZE_KERNEL_BICUBIC;
}
bool known_method(int flags) { return kernel_method(flags) || (flags >= RESIZE_TRIANGLE && flags <= RESIZE_BRESENHAM); }

// The memory tag of an engine's new bitmap.
int tag_of(int flags) { return flags == RESIZE_BILINEAR ? 1 : 11; }

int run_engine(BitmapHandle& source, BitmapHandle& made, int flags) {
    if (flags == RESIZE_BILINEAR) return resize::bilinear_resize(source, made);
    if (flags == RESIZE_BRESENHAM) return resize::bresenham_resize(source, made);
    return resize::kernel_filter_resize(source, made, flags);
}

// A new bitmap of the new size filled by the engine, handed to b on success.
int engine_frame(BitmapHandle& b, int width, int height, int flags) {
    OwnedBitmap made;
    if (int rc = CreateBitmapLike(&made.b, &b, kBitmapStructSize, width, height, b.BitsPerPixel, tag_of(flags));
        rc != SUCCESS)
        return rc;
    if (int rc = run_engine(b, made.b, flags); rc != SUCCESS) return rc;
    take_image(b, made.b);
    NotifyBitmapChanged(&b);
    return SUCCESS;
}

// Data whose pixels are palette indices.
bool palette_data(const BitmapHandle& b) {
    return b.BitsPerPixel == 1 || b.BitsPerPixel == 4 || (b.BitsPerPixel == 8 && !IsGrayBitmap(&b));
}

// Palette data through its look: 1 bit as 8-bit gray levels, 4 and 8 bits as 24-bit colour;
// the resized look is mapped back onto the bitmap's own palette (the lighter or darker
// entry, the nearest entry) and its indices stored in a bitmap like b.
int look_frame(BitmapHandle& b, int width, int height, int flags) {
    if (!b.Palette) return ERR_NO_BITMAP;
    frame::StatusSuspend quiet;  // the conversions report progress of their own
    const bool page = b.BitsPerPixel == 1;
    OwnedBitmap look;
    if (int rc = ConvertBitmapColorRes(&look.b, &b, kBitmapStructSize, page ? 8 : 24, 0, nullptr, nullptr, 0,
                                       nullptr, nullptr);
        rc != SUCCESS)
        return rc;
    if (int rc = engine_frame(look.b, width, height, flags); rc != SUCCESS) return rc;
    const int entries = std::min(b.ColorCount, 1 << b.BitsPerPixel);
    if (int rc = ConvertBitmapColorRes(&look.b, &look.b, kBitmapStructSize, page ? 1 : 8, KERNEL_CONVERT_USE_PALETTE,
                                       b.Palette, nullptr, entries, nullptr, nullptr);
        rc != SUCCESS)
        return rc;
    OwnedBitmap made;
    if (int rc = CreateBitmapLike(&made.b, &b, kBitmapStructSize, width, height, b.BitsPerPixel, tag_of(flags));
        rc != SUCCESS)
        return rc;
    StoredRows from(look.b), to(made.b);
    if (int rc = from.prepare(__LINE__, kModule); rc != SUCCESS) return rc;
    if (int rc = to.prepare(__LINE__, kModule); rc != SUCCESS) return rc;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* indices = from.read(y);
        uint8_t* row = to.modify(y);
        if (page || b.BitsPerPixel == 8) {
            std::memcpy(row, indices, static_cast<size_t>(page ? (width + 7) / 8 : width));
        } else {
            for (int32_t x = 0; x < width; ++x) store_pixel(row, x, b.BitsPerPixel, indices[x]);
        }
        if (int rc = to.commit(y); rc != SUCCESS) return rc;
    }
    take_image(b, made.b);
    NotifyBitmapChanged(&b);
    return SUCCESS;
}

// A region record released unless handed on.
struct RegionGuard {
    RegionData* region = nullptr;
    RegionGuard() = default;
    RegionGuard(const RegionGuard&) = delete;
    RegionGuard& operator=(const RegionGuard&) = delete;
    ~RegionGuard() { DeleteRegionData(region); }
    RegionData* release() { return std::exchange(region, nullptr); }
};

// Resizes an upright bitmap (ViewPerspective 1, or a turned copy), its region with it.
int resize_upright(BitmapHandle& b, int width, int height, int flags) {
    RegionGuard scaled;
    if (b.Region) {
        if (int rc = ScaleRegionData(*b.Region, b.Width, b.Height, width, height, &scaled.region); rc != SUCCESS)
            return rc;
    }
    {
        frame::RegionSaveRestore keep(b);  // the caller's region, back on every path
        int rc;
        if (kernel_method(flags)) rc = KernelResizeBitmap(&b, width, height, flags);
        else if (palette_data(b)) rc = look_frame(b, width, height, flags);
        else rc = engine_frame(b, width, height, flags);
        if (rc != SUCCESS) return rc;
    }
    if (scaled.region) {
        DeleteRegionData(b.Region);
        b.Region = scaled.release();
    }
    return SUCCESS;
}

// The new image must stay within 2^31 - 1 bytes (rows padded to 4 bytes), so that no size
// whose product overflows a 32-bit count is ever allocated.
bool addressable_size(int32_t width, int32_t height, int32_t bitsPerPixel) {
    const int64_t rowBytes = (int64_t{width} * bitsPerPixel + 31) / 32 * 4;
    return rowBytes <= INT32_MAX / height;
}

int size_interpolate(BitmapHandle* bitmap, int width, int height, int flags) {
    if (int rc = frame::CallFrame::struct_size(bitmap); rc != SUCCESS) return rc;
    if (width < 1 || height < 1) return ERR_INVALID_PARAMETER;
    if (int rc = frame::CallFrame::presence(bitmap); rc != SUCCESS) return rc;
    // The size as seen upright: stored rows of ViewPerspective 5 to 8 are the viewed columns.
    const bool transposed = bitmap->ViewPerspective >= LEFT_TOP && bitmap->ViewPerspective <= LEFT_BOTTOM;
    const int32_t seenWidth = transposed ? bitmap->Height : bitmap->Width;
    const int32_t seenHeight = transposed ? bitmap->Width : bitmap->Height;
    if (width == seenWidth && height == seenHeight) return SUCCESS;
    if (!known_method(flags)) return ERR_INVALID_PARAMETER;
    if (!addressable_size(width, height, bitmap->BitsPerPixel)) return ERR_INVALID_PARAMETER;
    if (bitmap->ViewPerspective == TOP_LEFT) return resize_upright(*bitmap, width, height, flags);

    OwnedBitmap upright;
    if (int rc = ReorientBitmap(&upright.b, bitmap, kBitmapStructSize, TOP_LEFT, KERNEL_REORIENT_ALL); rc != SUCCESS)
        return rc;
    if (int rc = resize_upright(upright.b, width, height, flags); rc != SUCCESS) return rc;
    OwnedBitmap back;
    if (int rc = ReorientBitmap(&back.b, &upright.b, kBitmapStructSize, bitmap->ViewPerspective, KERNEL_REORIENT_ALL);
        rc != SUCCESS)
        return rc;
    RegionGuard region;
    region.region = std::exchange(back.b.Region, nullptr);
    take_image(*bitmap, back.b);
    if (bitmap->Region) {
        DeleteRegionData(bitmap->Region);
        bitmap->Region = region.release();
    }
    NotifyBitmapChanged(bitmap);
    return SUCCESS;
}

}  // namespace
}  // namespace qimg

extern "C" QIMG_API int Q_SizeBitmapInterpolate(BitmapHandle* bitmap, int width, int height, int flags) QIMG_NOEXCEPT {
    return qimg::size_interpolate(bitmap, width, height, flags);
}
