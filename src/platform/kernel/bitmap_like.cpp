// SPDX-License-Identifier: Apache-2.0
//
// Bitmaps made like others, storage expansion, and the handover of a finished image.
#include "platform/kernel/bitmap_like.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace qimg {
namespace {

// Creates an image whose format follows an existing record, and moves a finished image into a
// record a caller already holds. create_bitmap_like settles order and sample range, allocates,
// then copies palette, lookup table and flags while an OwnedBitmap holds the data, so the caller's
// record is written only after the last step that can fail. take_image works by exchange: the
// target gets the new fields and the old ones leave with the freed record.
constexpr uint32_t kMemoryFlags = BITMAP_MEMORY_ADDRESSABLE | BITMAP_MEMORY_KERNEL;

bool gray_only_depth(int32_t bits) { return bits == 12 || bits == 16; }
bool colour_only_depth(int32_t bits) {
    return bits == 1 || bits == 4 || bits == 24 || bits == 48 || bits == 64;
}

// The first matching rule wins. A gray 8-bit source asked for 24 bits gets ORDER_BGR, a colour
// source asked for 16 bits becomes gray, and an RGB source going from 24 to 32 bits keeps its
// order.
int32_t order_for(int32_t bits, const BitmapHandle& source) {
    if (bits == source.BitsPerPixel) return source.Order;
    if (gray_only_depth(bits)) return ORDER_GRAY;
    if (colour_only_depth(bits) || bits == 32)
        return source.Order == ORDER_GRAY ? ORDER_BGR : source.Order;
    return source.Order;  // 8 bits: gray stays gray, palette data stays palette data
}

}  // namespace

// Exchanges the named fields of two records.
template <class... Fields>
void swap_fields(BitmapHandle& a, BitmapHandle& b, Fields BitmapHandle::*... fields) {
    (std::swap(a.*fields, b.*fields), ...);
}

// Exchanges the given Flags bits of two records.
void swap_flags(BitmapHandle& a, BitmapHandle& b, uint32_t bits) {
    // Both selections are read before either record is written, or b would get its own bits back.
    // With bits 6, flags 5 and 2 become 3 and 4.
    const uint32_t fa = a.Flags & bits, fb = b.Flags & bits;
    a.Flags = (a.Flags & ~bits) | fb;
    b.Flags = (b.Flags & ~bits) | fa;
}

void take_image(BitmapHandle& target, BitmapHandle& made) {
    // Must be read before the swap below, which exchanges BitsPerPixel too.
    const bool depthChanged = target.BitsPerPixel != made.BitsPerPixel;
    swap_pixel_data(target, made);
    swap_fields(target, made, &BitmapHandle::Width, &BitmapHandle::Height, &BitmapHandle::BitsPerPixel, &BitmapHandle::BytesPerLine,
                &BitmapHandle::Order, &BitmapHandle::Palette, &BitmapHandle::ColorCount,
                &BitmapHandle::LowBit, &BitmapHandle::HighBit, &BitmapHandle::MinVal,
                &BitmapHandle::MaxVal, &BitmapHandle::PaintLowBit, &BitmapHandle::PaintHighBit);
    // At an unchanged depth the target keeps its own table and these two flags; a caller that
    // wants them gone clears them afterwards, as ConvertToGrayscale does.
    if (depthChanged) {
        swap_fields(target, made, &BitmapHandle::Lut, &BitmapHandle::LutLength);
        swap_flags(target, made, BITMAP_SIGNED | BITMAP_USE_LUT);
    }
    // The pointer is dropped without freeing, so a caller that wants made's region takes it out
    // first, as KernelTrimBitmap does.
    made.Region = nullptr;  // the region belongs to the target
    FreeBitmap(&made);
}

}  // namespace qimg

using namespace qimg;

extern "C" {

QIMG_API int CreateBitmapLike(BitmapHandle* bitmap, const BitmapHandle* source,
                              uint32_t structSize, int width, int height, int bitsPerPixel,
                              int /*tag*/) {
    return create_bitmap_like(bitmap, source, structSize, width, height, bitsPerPixel, true);
}

}  // extern "C"

int qimg::create_bitmap_like(BitmapHandle* bitmap, const BitmapHandle* source, uint32_t structSize, int width,
                             int height, int bitsPerPixel, bool zeroed) {
    if (!bitmap) return ERR_POINTER_NULL;
    if (int rc = check_pixels(source); rc != SUCCESS) return rc;
    if (structSize != kBitmapStructSize) return ERR_WRONG_STRUCT_SIZE;

    BitmapHandle made;
    if (int rc = InitBitmapHandle(&made, structSize, width, height, bitsPerPixel); rc != SUCCESS)
        return rc;
    const bool sameDepth = bitsPerPixel == source->BitsPerPixel;
    made.Order = order_for(bitsPerPixel, *source);
    made.ViewPerspective = source->ViewPerspective;
    made.XResolution = source->XResolution;
    made.YResolution = source->YResolution;
    // The sample range is tied to the depth: HighBit 11 of a 16-bit source would name a bit that
    // an 8-bit pixel does not have.
    if (sameDepth) {
        made.LowBit = source->LowBit;
        made.HighBit = source->HighBit;
        made.MinVal = source->MinVal;
        made.MaxVal = source->MaxVal;
        made.PaintLowBit = source->PaintLowBit;
        made.PaintHighBit = source->PaintHighBit;
    } else if (made.Order == ORDER_GRAY && bitsPerPixel == 8) {
        made.LowBit = 0;
        made.HighBit = 7;
        made.PaintLowBit = 0;
        made.PaintHighBit = 7;
    }
    const int memoryKind = (source->Flags & BITMAP_MEMORY_ADDRESSABLE) ? KERNEL_MEMORY_CONVENTIONAL
                                                                        : KERNEL_MEMORY_ROWS_ONLY;
    if (int rc = allocate_bitmap_data(&made, memoryKind, zeroed); rc != SUCCESS) return rc;
    // From here guard is the owner and made just a stale copy, so the return on a failed table
    // below still frees the data.
    OwnedBitmap guard;
    guard.b = made;
    if (sameDepth && source->Palette && guard.b.Palette) {
        const int32_t n = std::min(source->ColorCount, guard.b.ColorCount);
        std::memcpy(guard.b.Palette, source->Palette, sizeof(RGBQUAD) * static_cast<size_t>(n));
    }
    if (sameDepth && source->Lut && source->LutLength) {
        const int rc = SetBitmapLut(&guard.b, source->LowBit, source->HighBit, source->Lut,
                                    source->LutLength, (source->Flags & BITMAP_USE_LUT) ? 1 : 0);
        if (rc != SUCCESS) return rc;
    }
    // These bits describe the source's own storage; the new record keeps those it got from its own
    // allocation.
    uint32_t carried = source->Flags & ~(kMemoryFlags | BITMAP_ALLOCATED);
    // No table is copied across depths, so the flag that puts one in force must not be carried
    // either.
    if (!sameDepth) carried &= ~(BITMAP_SIGNED | BITMAP_USE_LUT);
    guard.b.Flags |= carried;
    // bitmap may be the source itself. Its old image can go only now, after the last read of
    // palette, table and flags. Any other bitmap is overwritten without being freed.
    if (bitmap == source) FreeBitmap(bitmap);
    *bitmap = guard.b;
    // The guard's destructor frees only a record with the full StructSize, so zero leaves the data
    // to the caller.
    guard.b.StructSize = 0;  // handed on
    return SUCCESS;
}

extern "C" {

QIMG_API int ExpandBitmapStorage(BitmapHandle* bitmap, int flags) {
    if (int rc = check_pixels(bitmap); rc != SUCCESS) return rc;
    if (flags != 0) return ERR_INVALID_PARAMETER;
    // Only the flag bits change; the pixel data is not touched or moved.
    bitmap->Flags &= ~BITMAP_STORAGE_KIND;
    return SUCCESS;
}

}  // extern "C"
