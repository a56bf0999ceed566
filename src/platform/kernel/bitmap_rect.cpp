// SPDX-License-Identifier: Apache-2.0
//
// Rectangles of bitmaps. A copy is made row by row through the stored rows of both bitmaps,
// so both memory kinds take the same path; rows of whole bytes per pixel move with memcpy,
// 1- and 4-bit rows a byte at a time with the bit offset of the rectangle's left edge.
#include "platform/kernel/bitmap_rect.hpp"

#include <algorithm>
#include <cstring>

#include "platform/kernel/bitmap.hpp"
#include "platform/kernel/bitmap_like.hpp"
#include "platform/kernel/pixels.hpp"
#include "platform/region/region.hpp"

namespace qimg {
namespace {

constexpr char kModule[] = "Kernel/rect";

// Pixels [left, left + width) of a stored row to the start of another row.
void copy_row_span(uint8_t* to, const uint8_t* from, int32_t fromBytes, int32_t left,
                   int32_t width, int32_t bits) {
    if (bits % 8 == 0) {
        const size_t n = static_cast<size_t>(bits / 8);
        std::memcpy(to, from + n * static_cast<size_t>(left), n * static_cast<size_t>(width));
        return;
    }
    if (bits == 12) {
        for (int32_t x = 0; x < width; ++x) store_packed12(to, x, load_packed12(from, left + x));
        return;
    }
    // 1 and 4 bits: whole output bytes from two neighbouring input bytes.
    const int64_t firstBit = int64_t{left} * bits;
    const int32_t offset = static_cast<int32_t>(firstBit >> 3);
    const int32_t shift = static_cast<int32_t>(firstBit & 7);
    const int32_t outBytes = static_cast<int32_t>((int64_t{width} * bits + 7) >> 3);
    if (shift == 0) {
        std::memcpy(to, from + offset, static_cast<size_t>(outBytes));
    } else {
        for (int32_t i = 0; i < outBytes; ++i) {
            const uint32_t hi = from[offset + i];
            const uint32_t lo = offset + i + 1 < fromBytes ? from[offset + i + 1] : 0u;
            to[i] = static_cast<uint8_t>((hi << shift) | (lo >> (8 - shift)));
        }
    }
    // Bits past the last pixel stay clear.
    const int32_t tailBits = static_cast<int32_t>((int64_t{width} * bits) & 7);
    if (tailBits) to[outBytes - 1] &= static_cast<uint8_t>(0xFF00u >> tailBits);
}

// The part of source's region inside the rectangle, moved to the rectangle's origin.
int cut_region(const BitmapHandle& source, const RECT& r, RegionData** out) {
    *out = nullptr;
    if (!source.Region) return SUCCESS;
    RegionBuilderGuard guard;
    const RECT bounds{0, 0, r.right - r.left, r.bottom - r.top};
    if (int rc = BeginRegionData(&guard.builder, bounds); rc != SUCCESS) return rc;
    for (int32_t y = r.top; y < r.bottom; ++y) {
        const RowSegments segs = region_row(*source.Region, y);
        for (int32_t i = 0; i + 1 < segs.count; i += 2) {
            const int32_t x1 = std::max(segs.values[i], r.left);
            const int32_t x2 = std::min(segs.values[i + 1], r.right);
            if (x1 < x2) AddRegionSegment(&guard.builder, x1 - r.left, x2 - r.left);
        }
        if (int rc = EndRegionDataRow(&guard.builder); rc != SUCCESS) return rc;
    }
    *out = guard.finish();
    return SUCCESS;
}

}  // namespace

int CopyBitmapRect(BitmapHandle* destination, const BitmapHandle* source, uint32_t structSize,
                   int left, int top, int width, int height) {
    if (!destination) return ERR_POINTER_NULL;
    if (int rc = check_pixels(source); rc != SUCCESS) return rc;
    if (structSize != kBitmapStructSize) return ERR_WRONG_STRUCT_SIZE;
    if (left < 0 || top < 0 || width < 1 || height < 1 || width > source->Width - left ||
        height > source->Height - top)
        return ERR_INVALID_PARAMETER;

    OwnedBitmap made;
    if (int rc = CreateBitmapLike(&made.b, source, structSize, width, height,
                                  source->BitsPerPixel, 0);
        rc != SUCCESS)
        return rc;
    // The source is only read; StoredRows needs a record it may hand to the row access.
    StoredRows from(const_cast<BitmapHandle&>(*source));
    StoredRows to(made.b);
    if (int rc = from.prepare(__LINE__, kModule); rc != SUCCESS) return rc;
    if (int rc = to.prepare(__LINE__, kModule); rc != SUCCESS) return rc;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = to.modify(y);
        copy_row_span(row, from.read(top + y), source->BytesPerLine, left, width,
                      source->BitsPerPixel);
        if (int rc = to.commit(y); rc != SUCCESS) return rc;
    }
    const RECT r{left, top, left + width, top + height};
    if (int rc = cut_region(*source, r, &made.b.Region); rc != SUCCESS) return rc;
    *destination = made.b;
    made.b = BitmapHandle{};
    return SUCCESS;
}

int KernelTrimBitmap(BitmapHandle* bitmap, int left, int top, int width, int height) {
    if (int rc = check_pixels(bitmap); rc != SUCCESS) return rc;
    OwnedBitmap made;
    if (int rc = CopyBitmapRect(&made.b, bitmap, kBitmapStructSize, left, top, width, height);
        rc != SUCCESS)
        return rc;
    RegionData* old = bitmap->Region;
    bitmap->Region = made.b.Region;
    made.b.Region = nullptr;
    take_image(*bitmap, made.b);
    DeleteRegionData(old);
    NotifyBitmapChanged(bitmap);
    return SUCCESS;
}

int GetBitmapBoundsRect(const BitmapHandle* bitmap, RECT* rect) {
    if (!rect) return ERR_POINTER_NULL;
    if (int rc = check_pixels(bitmap); rc != SUCCESS) return rc;
    SetRect(rect, 0, 0, bitmap->Width, bitmap->Height);
    return SUCCESS;
}

}  // namespace qimg
