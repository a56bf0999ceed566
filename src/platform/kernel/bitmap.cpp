// SPDX-License-Identifier: Apache-2.0
//
// Bitmap records: creation, pixel stores, copies, rows, palettes, lookup tables and fills.
#include "platform/kernel/bitmap.hpp"

#include <algorithm>
#include <cstring>

#include "platform/kernel/checked.hpp"
#include "platform/kernel/pixel_colour.hpp"
#include "platform/kernel/pixels.hpp"
#include "platform/region/region.hpp"

namespace qimg {
namespace {

// Creates, copies, edits and releases bitmap records. A record is first described (size, depth,
// row length), then given a store; KernelStore is the owning pointer, while Data aliases it only
// when the rows are addressable. The exported row calls go through KernelStore and so work for
// both memory kinds, and StoredRows builds on them to give FillBitmap one way to change a row.
// Functions that build or replace owned blocks finish their allocations before they touch the
// caller's record, so running out of memory leaves it as it was.
constexpr char kModule[] = "Kernel/bitmap";
constexpr int32_t kDefaultResolution = 300;  // dots per inch
// The two memory kinds exclude each other: code that sets one first clears both through this mask.
constexpr uint32_t kMemoryFlags = BITMAP_MEMORY_ADDRESSABLE | BITMAP_MEMORY_KERNEL;

bool valid_depth(int32_t bits) {
    switch (bits) {
    case 1: case 4: case 8: case 12: case 16: case 24: case 32: case 48: case 64: return true;
    default: return false;
    }
}

// Goes by Order and depth alone and ignores the palette; IsGrayBitmap adds the 8-bit case whose
// palette is a gray ramp.
bool gray_depth(const BitmapHandle& b) {
    return b.Order == ORDER_GRAY &&
           (b.BitsPerPixel == 8 || b.BitsPerPixel == 12 || b.BitsPerPixel == 16 ||
            b.BitsPerPixel == 32);
}

// Accepts rows 0 to Height - 1. The record is checked first because Height can only be read from
// one that is present and of the right size.
int check_rows(const BitmapHandle* b, int row) {
    if (int rc = check_pixels(b); rc != SUCCESS) return rc;
    if (row < 0 || row >= b->Height) return ERR_INVALID_PARAMETER;
    return SUCCESS;
}

// Starts from KernelStore, not Data, so it also reaches rows of a store whose Data is null. The
// offset is computed in 64 bits because y * BytesPerLine can exceed 32 bits in a large bitmap.
uint8_t* store_row(const BitmapHandle& b, int32_t y) {
    return static_cast<uint8_t*>(b.KernelStore) + static_cast<int64_t>(y) * b.BytesPerLine;
}

// The product is not checked here; InitBitmapHandle refuses sizes for which it would overflow.
size_t store_bytes(const BitmapHandle& b) {
    return static_cast<size_t>(b.BytesPerLine) * static_cast<size_t>(b.Height);
}

// 2, 16 or 256 entries for 1, 4 or 8 bits; 0 means that the depth takes no palette.
int32_t palette_entries(const BitmapHandle& b) {
    return b.BitsPerPixel <= 8 ? (1 << b.BitsPerPixel) : 0;
}

// Derives the bit range and value range from Order and BitsPerPixel, so it must run again when
// either changes. Gray at 12 bits gets bits 0 to 11 and MaxVal 4095. Other data gets -1 for both
// bits, meaning unset, and a MaxVal per channel: 255, or 65535 from 48 bits up.
void set_default_range(BitmapHandle& b) {
    bool gray = gray_depth(b);
    b.LowBit = gray ? 0 : -1;
    b.HighBit = gray ? b.BitsPerPixel - 1 : -1;
    b.MinVal = 0;
    int32_t sampleBits = gray ? b.BitsPerPixel : (b.BitsPerPixel >= 48 ? 16 : 8);
    // A 32-bit sample would need a maximum beyond int32_t, so it is held at INT32_MAX.
    b.MaxVal = sampleBits >= 32 ? INT32_MAX : static_cast<int32_t>((int64_t{1} << sampleBits) - 1);
    b.PaintLowBit = b.LowBit;
    b.PaintHighBit = b.HighBit;
}

}  // namespace

// Needs at least two entries, since it divides by entries - 1. With 16 entries the step is 17 (0,
// 17, 34 ... 255); with 256, entry i is exactly i, which is what IsGrayBitmap tests for.
void fill_gray_ramp(RGBQUAD* palette, int32_t entries) {
    for (int32_t i = 0; i < entries; ++i) {
        auto v = static_cast<uint8_t>(i * 255 / (entries - 1));
        palette[i] = RGBQUAD{v, v, v, 0};
    }
}

// Must succeed before read, modify or commit is used on rows that are not addressable, because
// those calls work on the scratch row made here. Addressable bitmaps need no buffer.
int StoredRows::prepare(int line, const char* module) {
    if (is_addressable(bitmap_)) return SUCCESS;
    scratch_ = WorkBuffer<uint8_t>(static_cast<size_t>(bitmap_.BytesPerLine), line, module);
    return scratch_ ? SUCCESS : ERR_NO_MEMORY;
}

// For an addressable bitmap the result points into the store itself; otherwise the row is copied
// to the single scratch row, overwriting the one read before. Changes to a scratch row are lost
// unless commit follows.
const uint8_t* StoredRows::read(int32_t y) {
    if (uint8_t* row = direct_row(bitmap_, y)) return row;
    GetBitmapRow(&bitmap_, scratch_.get(), y, static_cast<uint32_t>(bitmap_.BytesPerLine));
    return scratch_.get();
}

int StoredRows::commit(int32_t y) {
    if (is_addressable(bitmap_)) return SUCCESS;
    int rc = PutBitmapRow(&bitmap_, scratch_.get(), y, static_cast<uint32_t>(bitmap_.BytesPerLine));
    // PutBitmapRow returns a byte count when it works, which callers of commit should not mistake
    // for an error.
    return rc < 0 ? rc : SUCCESS;
}

// The branches depend on their order: 8-bit grayscale fails the first test and is matched against
// the palette like other shallow data. rawOut is written only on success.
int colour_to_raw(const BitmapHandle& bitmap, COLORREF colour, uint64_t* rawOut) {
    const int32_t bits = bitmap.BitsPerPixel;
    const uint32_t r = GetRValue(colour), g = GetGValue(colour), b = GetBValue(colour);

    uint64_t raw = 0;
    if (IsGrayBitmap(&bitmap) && bits > 8) {
        const int32_t high = effective_high_bit(bitmap);
        // Keeps the shift below within the sample; gray depths end at 32 bits, so the 64-bit shift
        // is by 32 at most.
        if (high < 0 || high >= bits) return ERR_INVALID_PARAMETER;  // a record's HighBit may be anything
        uint64_t top = (uint64_t{1} << (high + 1)) - 1;
        const uint64_t level = luminance(r, g, b);
        // Scales 0..255 to 0..top, rounding to nearest. With HighBit 11, top is 4095 and level 128
        // gives (524160 + 127) / 255 = 2056; level 255 gives exactly 4095.
        raw = (level * top + 127) / 255;
    } else if (bits <= 8) {
        if (!bitmap.Palette) return ERR_NO_BITMAP;
        int64_t best = INT64_MAX;
        for (int32_t i = 0; i < bitmap.ColorCount; ++i) {
            const RGBQUAD& e = bitmap.Palette[i];
            // The differences are signed 64-bit because a palette channel may be smaller than the
            // wanted one.
            int64_t dr = int64_t{e.rgbRed} - r, dg = int64_t{e.rgbGreen} - g,
                    db = int64_t{e.rgbBlue} - b;
            int64_t d = dr * dr + dg * dg + db * db;
            // The strict comparison makes the lowest index win when several entries are equally
            // near.
            if (d < best) {
                best = d;
                raw = static_cast<uint64_t>(i);
            }
        }
    } else {
        bool bgr = bitmap.Order == ORDER_BGR;
        // c0 takes the lowest bits of the value and c2 the highest channel. Pure red is 0xFF0000
        // in BGR order and 0x0000FF otherwise; at 32 bits the top byte stays 0.
        uint64_t c0 = bgr ? b : r, c2 = bgr ? r : b;
        // Multiplying by 257 repeats the byte, so 0x80 becomes 0x8080 and 0xFF becomes 0xFFFF,
        // covering the full 16-bit range. At 64 bits the fourth channel stays 0.
        if (bits >= 48)
            raw = (c0 * 257) | (uint64_t{g} * 257 << 16) | (c2 * 257 << 32);
        else if (bits >= 24)
            raw = c0 | (uint64_t{g} << 8) | (c2 << 16);
        else  // 16-bit colour is not held; gray levels only
            raw = uint64_t{luminance(r, g, b)} * 257;
    }
    *rawOut = raw;
    return SUCCESS;
}

// Only the pointers and the memory-kind bits move; palette, table, region and the other flags stay
// with their record. The kind must travel with the pointers, or a record could be marked
// addressable while its Data is null.
void swap_pixel_data(BitmapHandle& a, BitmapHandle& b) {
    std::swap(a.Data, b.Data);
    std::swap(a.KernelStore, b.KernelStore);
    uint32_t fa = a.Flags & kMemoryFlags, fb = b.Flags & kMemoryFlags;
    a.Flags = (a.Flags & ~kMemoryFlags) | fb;
    b.Flags = (b.Flags & ~kMemoryFlags) | fa;
}

}  // namespace qimg

using namespace qimg;

extern "C" {

// Describes a bitmap without allocating anything. All checks come before the first write, so a
// refused call leaves the record unchanged.
QIMG_API int InitBitmapHandle(BitmapHandle* bitmap, uint32_t structSize, int width, int height,
                              int bitsPerPixel) {
    if (!bitmap) return ERR_POINTER_NULL;
    if (structSize != kBitmapStructSize) return ERR_WRONG_STRUCT_SIZE;
    if (!valid_depth(bitsPerPixel)) return ERR_INVALID_BITS_PER_PIXEL;
    if (width < 1 || height < 1) return ERR_INVALID_PARAMETER;
    auto bpl = stored_row_bytes(width, bitsPerPixel);
    // Besides a valid row length, the whole store size must fit size_t, which store_bytes later
    // relies on.
    if (!bpl || !checked_mul<size_t>(static_cast<size_t>(*bpl), static_cast<size_t>(height)))
        return ERR_INVALID_PARAMETER;
    // Clears the owning pointers without freeing them, so a record that still holds blocks must go
    // through FreeBitmap first.
    std::memset(bitmap, 0, sizeof(*bitmap));
    bitmap->StructSize = structSize;
    bitmap->Width = width;
    bitmap->Height = height;
    bitmap->BitsPerPixel = bitsPerPixel;
    bitmap->BytesPerLine = *bpl;
    bitmap->Order = (bitsPerPixel == 12 || bitsPerPixel == 16) ? ORDER_GRAY : ORDER_BGR;
    bitmap->ViewPerspective = TOP_LEFT;
    bitmap->XResolution = bitmap->YResolution = kDefaultResolution;
    // Comes after depth and Order are set, as the range is computed from them.
    set_default_range(*bitmap);
    return SUCCESS;
}

QIMG_API int AllocateBitmapData(BitmapHandle* bitmap, int memoryKind) {
    return qimg::allocate_bitmap_data(bitmap, memoryKind, true);
}

}  // extern "C"

// Expects a record whose geometry is already filled in and which has no store yet. A palette
// already present is kept; otherwise depths up to 8 bits get a gray ramp.
int qimg::allocate_bitmap_data(BitmapHandle* bitmap, int memoryKind, bool zeroed) {
    if (int rc = check_record(bitmap); rc != SUCCESS) return rc;
    // The zeroing bit is dropped because the zeroed argument alone decides.
    memoryKind &= ~KERNEL_MEMORY_ZEROED;
    if (memoryKind != KERNEL_MEMORY_CONVENTIONAL && memoryKind != KERNEL_MEMORY_ROWS_ONLY)
        return ERR_INVALID_PARAMETER;
    // A second allocation would overwrite the only owning pointer to the first store.
    if (is_allocated(*bitmap) || bitmap->KernelStore) return ERR_INVALID_PARAMETER;
    if (!valid_depth(bitmap->BitsPerPixel)) return ERR_INVALID_BITS_PER_PIXEL;
    int32_t bits = bitmap->BitsPerPixel;
    bool gray = bitmap->Order == ORDER_GRAY;
    // Depths 12 and 16 exist only as gray, and 1, 4, 24, 48 and 64 only as non-gray; 8 and 32 can
    // be either.
    if ((bits == 12 || bits == 16) && !gray) return ERR_INVALID_PARAMETER;
    if ((bits == 1 || bits == 4 || bits == 24 || bits == 48 || bits == 64) && gray)
        return ERR_INVALID_PARAMETER;
    auto bpl = stored_row_bytes(bitmap->Width, bits);
    // Order, depth and row length may have been edited since the record was set up, so the row
    // length is worked out again and must match.
    if (bitmap->Height < 1 || !bpl || *bpl != bitmap->BytesPerLine) return ERR_INVALID_PARAMETER;

    int32_t entries = palette_entries(*bitmap);
    RGBQUAD* palette = nullptr;
    if (entries && !bitmap->Palette) {
        palette = static_cast<RGBQUAD*>(
            BitmapAlloc(sizeof(RGBQUAD) * static_cast<size_t>(entries), true, __LINE__, kModule));
        if (!palette) return ERR_NO_MEMORY;
        fill_gray_ramp(palette, entries);
    }
    void* store = BitmapAlloc(store_bytes(*bitmap), zeroed, __LINE__, kModule);
    if (!store) {
        BitmapFree(palette, __LINE__, kModule);
        return ERR_NO_MEMORY;
    }
    // From here nothing can fail, so the record takes ownership of both blocks together.
    if (palette) {
        bitmap->Palette = palette;
        bitmap->ColorCount = entries;
    }
    bitmap->KernelStore = store;
    bitmap->Flags &= ~kMemoryFlags;
    if (memoryKind == KERNEL_MEMORY_CONVENTIONAL) {
        bitmap->Data = store;
        bitmap->Flags |= BITMAP_MEMORY_ADDRESSABLE;
    } else {
        bitmap->Data = nullptr;
        bitmap->Flags |= BITMAP_MEMORY_KERNEL;
    }
    bitmap->Flags |= BITMAP_ALLOCATED;
    return SUCCESS;
}

extern "C" {

// Builds the bitmap in a local record and hands it over only when complete. A given palette must
// hold as many entries as the depth allows, and data must hold Height rows of BytesPerLine bytes,
// padding included. Whatever *bitmap held before is overwritten, not freed.
QIMG_API int KernelCreateBitmap(BitmapHandle* bitmap, uint32_t structSize, int memoryKind,
                                int width, int height, int bitsPerPixel, int order,
                                const RGBQUAD* palette, int viewPerspective, const void* data) {
    if (!bitmap) return ERR_POINTER_NULL;
    BitmapHandle made;
    if (int rc = InitBitmapHandle(&made, structSize, width, height, bitsPerPixel); rc != SUCCESS)
        return rc;
    if (viewPerspective < TOP_LEFT || viewPerspective > LEFT_BOTTOM) return ERR_INVALID_PARAMETER;
    made.Order = order;
    made.ViewPerspective = viewPerspective;
    // Repeated because InitBitmapHandle computed the range for its own default order, not the
    // caller's.
    set_default_range(made);
    if (int rc = AllocateBitmapData(&made, memoryKind); rc != SUCCESS) return rc;
    if (palette && made.Palette)
        std::memcpy(made.Palette, palette, sizeof(RGBQUAD) * static_cast<size_t>(made.ColorCount));
    if (data) std::memcpy(made.KernelStore, data, store_bytes(made));
    *bitmap = made;
    return SUCCESS;
}

// Frees the owned blocks and clears their pointers, but leaves size, depth and order, so the same
// record can be passed to AllocateBitmapData again.
QIMG_API int FreeBitmap(BitmapHandle* bitmap) {
    if (int rc = check_record(bitmap); rc != SUCCESS) return rc;
    BitmapFree(bitmap->KernelStore, __LINE__, kModule);
    BitmapFree(bitmap->Palette, __LINE__, kModule);
    BitmapFree(bitmap->Lut, __LINE__, kModule);
    DeleteRegionData(bitmap->Region);
    bitmap->KernelStore = nullptr;
    bitmap->Data = nullptr;
    bitmap->Palette = nullptr;
    bitmap->ColorCount = 0;
    bitmap->Lut = nullptr;
    bitmap->LutLength = 0;
    bitmap->Region = nullptr;
    bitmap->Flags &= ~(BITMAP_ALLOCATED | kMemoryFlags | BITMAP_USE_LUT);
    return SUCCESS;
}

QIMG_API int DuplicateBitmap(BitmapHandle* destination, const BitmapHandle* source,
                             uint32_t structSize) {
    return qimg::duplicate_bitmap(destination, source, structSize, true);
}

}  // extern "C"

namespace qimg {

// Makes a copy that shares no block with the source. It is assembled in a local record, so
// *destination is written only on success and is not freed beforehand.
int duplicate_bitmap(BitmapHandle* destination, const BitmapHandle* source, uint32_t structSize,
                     bool copyPixels) {
    if (!destination || !source) return ERR_POINTER_NULL;
    if (structSize != kBitmapStructSize || source->StructSize != kBitmapStructSize)
        return ERR_WRONG_STRUCT_SIZE;
    if (!is_allocated(*source) || !source->KernelStore) return ERR_NO_BITMAP;

    BitmapHandle copy = *source;
    // The pointers copied from the source are cleared before the guard below exists; otherwise an
    // early return would free the source's own blocks.
    copy.KernelStore = copy.Data = nullptr;
    copy.Palette = nullptr;
    copy.Lut = nullptr;
    copy.Region = nullptr;
    copy.Flags &= ~BITMAP_ALLOCATED;
    struct Partial {  // frees what was made when a later allocation fails
        BitmapHandle& b;
        bool keep = false;
        ~Partial() {
            if (!keep) {
                b.Flags |= BITMAP_ALLOCATED;
                FreeBitmap(&b);
            }
        }
    } partial{copy};

    // The store is zeroed only when no pixels are copied over it.
    copy.KernelStore = BitmapAlloc(store_bytes(*source), !copyPixels, __LINE__, kModule);
    if (!copy.KernelStore) return ERR_NO_MEMORY;
    if (copyPixels) std::memcpy(copy.KernelStore, source->KernelStore, store_bytes(*source));
    // Data must point into the new store; for a source with rows only it stays null. The
    // memory-kind flags came along with the record.
    if (source->Flags & BITMAP_MEMORY_ADDRESSABLE) copy.Data = copy.KernelStore;
    // A table of `count` colours in a block of its own; false when it cannot be had.
    auto copy_table = [](const RGBQUAD* from, size_t count, RGBQUAD** to) {
        // An absent or empty table counts as success and leaves the target null.
        if (!from || count == 0) return true;
        *to = static_cast<RGBQUAD*>(BitmapAlloc(sizeof(RGBQUAD) * count, false, __LINE__, kModule));
        if (*to) std::memcpy(*to, from, sizeof(RGBQUAD) * count);
        return *to != nullptr;
    };
    if (!copy_table(source->Palette, source->ColorCount > 0 ? size_t(source->ColorCount) : 0,
                    &copy.Palette) ||
        !copy_table(source->Lut, source->LutLength, &copy.Lut)) {
        return ERR_NO_MEMORY;
    }
    if (source->Region) {
        copy.Region = CopyRegionData(source->Region);
        if (!copy.Region) return ERR_NO_MEMORY;
    }
    copy.Flags |= BITMAP_ALLOCATED;
    // Disarms the guard; ownership passes to *destination with the assignment that follows.
    partial.keep = true;
    *destination = copy;
    return SUCCESS;
}

}  // namespace qimg

extern "C" {

// A plain copy of the record: both then point to the same store, palette, table and region, so
// only one of them may be given to FreeBitmap. DuplicateBitmap makes independent blocks instead.
QIMG_API int CopyBitmapRecord(BitmapHandle* destination, const BitmapHandle* source,
                              uint32_t structSize) {
    if (!destination || !source) return ERR_POINTER_NULL;
    if (structSize != kBitmapStructSize || source->StructSize != kBitmapStructSize)
        return ERR_WRONG_STRUCT_SIZE;
    *destination = *source;
    return SUCCESS;
}

// Answers 1 or 0, and 0 for a null or wrongly sized record, never an error code. An 8-bit bitmap
// in colour order still counts as gray if its 256 entries run exactly from 0 to 255.
QIMG_API int IsGrayBitmap(const BitmapHandle* bitmap) {
    if (!bitmap || bitmap->StructSize != kBitmapStructSize) return 0;
    if (gray_depth(*bitmap)) return 1;
    if (bitmap->BitsPerPixel != 8 || !bitmap->Palette || bitmap->ColorCount != 256) return 0;
    for (int i = 0; i < 256; ++i) {
        const RGBQUAD& e = bitmap->Palette[i];
        if (e.rgbRed != i || e.rgbGreen != i || e.rgbBlue != i) return 0;
    }
    return 1;
}

QIMG_API int NotifyBitmapChanged(BitmapHandle* bitmap) {
    return check_record(bitmap);
}

// Copies at most BytesPerLine bytes and returns the number copied, so a larger request is
// shortened and a smaller one gets the start of the row.
QIMG_API int GetBitmapRow(const BitmapHandle* bitmap, void* buffer, int row, uint32_t bytes) {
    if (int rc = check_rows(bitmap, row); rc != SUCCESS) return rc;
    if (!buffer) return ERR_POINTER_NULL;
    uint32_t n = bytes < static_cast<uint32_t>(bitmap->BytesPerLine)
                     ? bytes : static_cast<uint32_t>(bitmap->BytesPerLine);
    std::memcpy(buffer, store_row(*bitmap, row), n);
    return static_cast<int>(n);
}

QIMG_API int PutBitmapRow(BitmapHandle* bitmap, const void* buffer, int row, uint32_t bytes) {
    if (int rc = check_rows(bitmap, row); rc != SUCCESS) return rc;
    if (!buffer) return ERR_POINTER_NULL;
    uint32_t n = bytes < static_cast<uint32_t>(bitmap->BytesPerLine)
                     ? bytes : static_cast<uint32_t>(bitmap->BytesPerLine);
    // memmove allows the buffer to overlap the stored row, as when it points into the bitmap's own
    // pixels.
    std::memmove(store_row(*bitmap, row), buffer, n);
    return static_cast<int>(n);
}

QIMG_API int GetBitmapColors(const BitmapHandle* bitmap, int first, int count, RGBQUAD* entries) {
    if (int rc = check_record(bitmap); rc != SUCCESS) return rc;
    if (!entries) return ERR_POINTER_NULL;
    if (!bitmap->Palette) return ERR_NO_BITMAP;
    // Comparing count with ColorCount - first avoids overflow in first + count. Of 256 entries,
    // first 250 allows a count of 6 but not 7; first 256 with count 0 is valid.
    if (first < 0 || count < 0 || first > bitmap->ColorCount || count > bitmap->ColorCount - first)
        return ERR_INVALID_PARAMETER;
    std::memcpy(entries, bitmap->Palette + first, sizeof(RGBQUAD) * static_cast<size_t>(count));
    return count;
}

// Replaces entries in place and cannot enlarge the palette. It may change the answer of
// IsGrayBitmap, which reads the entries on each call.
QIMG_API int SetBitmapColors(BitmapHandle* bitmap, int first, int count, const RGBQUAD* entries) {
    if (int rc = check_record(bitmap); rc != SUCCESS) return rc;
    if (!entries) return ERR_POINTER_NULL;
    if (!bitmap->Palette) return ERR_NO_BITMAP;
    if (first < 0 || count < 0 || first > bitmap->ColorCount || count > bitmap->ColorCount - first)
        return ERR_INVALID_PARAMETER;
    std::memcpy(bitmap->Palette + first, entries, sizeof(RGBQUAD) * static_cast<size_t>(count));
    return count;
}

// Stores a private copy of the table; a null table or zero entries removes the current one. The
// bit range is stored as given, which is why colour_to_raw checks HighBit itself.
QIMG_API int SetBitmapLut(BitmapHandle* bitmap, int lowBit, int highBit, const RGBQUAD* table,
                          uint32_t entries, int flags) {
    if (int rc = check_record(bitmap); rc != SUCCESS) return rc;
    if (flags & ~1) return ERR_INVALID_PARAMETER;
    RGBQUAD* copy = nullptr;
    if (table && entries) {
        auto bytes = checked_mul<size_t>(sizeof(RGBQUAD), entries);
        if (!bytes) return ERR_INVALID_PARAMETER;
        copy = static_cast<RGBQUAD*>(BitmapAlloc(*bytes, false, __LINE__, kModule));
        if (!copy) return ERR_NO_MEMORY;
        std::memcpy(copy, table, *bytes);
    }
    // The old table goes only after the copy is made, so a failed allocation keeps it, and the
    // caller may pass the record's own table.
    BitmapFree(bitmap->Lut, __LINE__, kModule);
    bitmap->Lut = copy;
    bitmap->LutLength = copy ? entries : 0;
    bitmap->LowBit = lowBit;
    bitmap->HighBit = highBit;
    if (copy && (flags & 1))
        bitmap->Flags |= BITMAP_USE_LUT;
    else if (!copy)
        bitmap->Flags &= ~BITMAP_USE_LUT;
    return SUCCESS;
}

// Converts the colour once, then writes it row by row, restricted to the region if there is one.
QIMG_API int FillBitmap(BitmapHandle* bitmap, COLORREF colour) {
    if (int rc = check_record(bitmap); rc != SUCCESS) return rc;
    if (!is_allocated(*bitmap) || !bitmap->KernelStore) return ERR_NO_BITMAP;
    const int32_t bits = bitmap->BitsPerPixel;
    uint64_t raw = 0;
    if (int rc = colour_to_raw(*bitmap, colour, &raw); rc != SUCCESS) return rc;

    StoredRows rows(*bitmap);
    if (int rc = rows.prepare(__LINE__, kModule); rc != SUCCESS) return rc;
    for (int32_t y = 0; y < bitmap->Height; ++y) {
        RowSegments segs{};
        // Without a region the row is a single segment from 0 up to, but not including, Width, in
        // the same start and end pairs that a region row gives.
        int32_t whole[2] = {0, bitmap->Width};
        if (bitmap->Region) {
            segs = region_row(*bitmap->Region, y);
            // Rows the region does not touch are neither read nor written.
            if (segs.count == 0) continue;
        } else {
            segs = RowSegments{whole, 2};
        }
        // The row is loaded with its present contents, so pixels outside the segments survive when
        // commit writes the whole row back.
        uint8_t* row = rows.modify(y);
        for (int32_t i = 0; i + 1 < segs.count; i += 2) {
            // A region may reach beyond the bitmap, so each segment is clipped to 0..Width.
            fill_pixels(row, std::max(segs.values[i], 0), std::min(segs.values[i + 1], bitmap->Width), bits, raw);
        }
        if (int rc = rows.commit(y); rc != SUCCESS) return rc;
    }
    return SUCCESS;
}

}  // extern "C"
