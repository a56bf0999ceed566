// SPDX-License-Identifier: Apache-2.0
//
// Kernel internals of bitmaps: the pixel store behind a record and row access that hides
// whether the rows are addressable.
//
// A record with BITMAP_ALLOCATED owns (through KernelStore) one PixelStore: Height rows of
// BytesPerLine bytes. With KERNEL_MEMORY_CONVENTIONAL, Data points at the first row; with
// KERNEL_MEMORY_ROWS_ONLY, Data is null and rows are reached through GetBitmapRow and
// PutBitmapRow only. Palette and Lut are blocks of the Bitmap pool owned by the record too.
#pragma once

#include <cstdint>

#include "platform/kernel/memory.hpp"
#include "qimg/kernel.h"

namespace qimg {

constexpr uint32_t kBitmapStructSize = sizeof(BitmapHandle);

inline bool is_allocated(const BitmapHandle& b) { return (b.Flags & BITMAP_ALLOCATED) != 0; }
inline bool is_addressable(const BitmapHandle& b) {
    return is_allocated(b) && (b.Flags & BITMAP_MEMORY_ADDRESSABLE) && b.Data != nullptr;
}
inline bool is_signed(const BitmapHandle& b) { return (b.Flags & BITMAP_SIGNED) != 0; }

// The kernel services' own argument checks: a record that is present and has our size
// (ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE), and one whose pixels exist (ERR_NO_BITMAP).
inline int check_record(const BitmapHandle* b) {
    if (!b) return ERR_POINTER_NULL;
    if (b->StructSize != kBitmapStructSize) return ERR_WRONG_STRUCT_SIZE;
    return SUCCESS;
}
inline int check_pixels(const BitmapHandle* b) {
    if (int rc = check_record(b); rc != SUCCESS) return rc;
    if (!is_allocated(*b) || !b->KernelStore) return ERR_NO_BITMAP;
    return SUCCESS;
}

// Row y of an addressable bitmap, or null.
inline uint8_t* direct_row(const BitmapHandle& b, int32_t y) {
    if (!is_addressable(b)) return nullptr;
    return static_cast<uint8_t*>(b.Data) + static_cast<int64_t>(y) * b.BytesPerLine;
}

// Reads and writes whole stored rows of one bitmap through one interface: an addressable
// bitmap is worked on in place, any other through a scratch row of the kernel.
class StoredRows {
public:
    explicit StoredRows(BitmapHandle& bitmap) : bitmap_(bitmap) {}
    // Allocates the scratch row when the rows are not addressable.
    int prepare(int line, const char* module);
    // The row's bytes; valid until the next call.
    const uint8_t* read(int32_t y);
    // The row to change in place; commit(y) writes it back.
    uint8_t* modify(int32_t y) { return const_cast<uint8_t*>(read(y)); }
    int commit(int32_t y);

private:
    BitmapHandle& bitmap_;
    WorkBuffer<uint8_t> scratch_;
};

// AllocateBitmapData with a choice: zeroed false leaves the pixel store as the allocator gives
// it, for work that writes every byte of every row (row padding included).
int allocate_bitmap_data(BitmapHandle* bitmap, int memoryKind, bool zeroed);

// Exchanges the pixel data (store, Data, memory-kind flags) of two records of the same
// geometry.
void swap_pixel_data(BitmapHandle& a, BitmapHandle& b);

// DuplicateBitmap, or with copyPixels false the same record, palette, table and region over a
// zeroed pixel store of the same size, for work that writes every row of the copy itself.
int duplicate_bitmap(BitmapHandle* destination, const BitmapHandle* source, uint32_t structSize,
                     bool copyPixels);

// Entries of a gray ramp from black to white (entry i of 256 is gray level i); the default
// palette of 1-, 4- and 8-bit bitmaps and the palette of 8-bit grayscale.
void fill_gray_ramp(RGBQUAD* palette, int32_t entries);

// The stored value of a colour (see FillBitmap in kernel.h): the colour itself for colour
// data, the nearest palette entry at 8 bits or fewer, the gray level for 12- and 16-bit
// grayscale. ERR_NO_BITMAP for data of 8 bits or fewer without a palette; ERR_INVALID_PARAMETER
// for grayscale data whose HighBit lies outside its samples.
int colour_to_raw(const BitmapHandle& bitmap, COLORREF colour, uint64_t* raw);

// The significant high bit of a grayscale sample: HighBit, or BitsPerPixel - 1 when unset.
inline int32_t effective_high_bit(const BitmapHandle& b) {
    return b.HighBit >= 0 ? b.HighBit : b.BitsPerPixel - 1;
}

// The same, kept within the sample's bits (0 ... min(BitsPerPixel, 32) - 1): a record whose
// HighBit reaches past its depth reads the bits it has. Safe to shift by.
inline int32_t sample_high_bit(const BitmapHandle& b) {
    const int32_t top = (b.BitsPerPixel < 32 ? b.BitsPerPixel : 32) - 1;
    const int32_t high = effective_high_bit(b);
    return high < 0 ? 0 : high > top ? top : high;
}

}  // namespace qimg
