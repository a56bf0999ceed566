// SPDX-License-Identifier: Apache-2.0
//
// ConvertToGrayscale and ConvertBitmapColorRes: a grayscale bitmap's display table baked
// into new pixels of 8-bit gray or 24-bit colour.
//
// Every raw sample pattern of the source (at most 2^16 of them) is mapped once to its output
// pixel, so the row pass is one table read per pixel. The new pixels are made in a bitmap of
// their own and exchanged with the source's only when every row is done, so a stop or a
// failure leaves the source as it was.
#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/bitmap.hpp"
#include "platform/lut_services.hpp"
#include "platform/pixels.hpp"
#include "platform/status.hpp"

namespace qimg {
namespace {

constexpr char kModule[] = "Kernel/convert";

bool gray_source(const BitmapHandle& b) {
    return IsGrayBitmap(&b) && (b.BitsPerPixel == 8 || b.BitsPerPixel == 12 || b.BitsPerPixel == 16);
}

bool has_lut(const BitmapHandle& b) {
    return (b.Flags & BITMAP_USE_LUT) && b.Lut && b.LutLength > 0;
}

// The bit field of a raw sample that indexes the display table.
struct Field {
    int32_t low;
    int32_t bits;
    bool signedData;
    uint32_t index(uint32_t raw) const { return (raw >> low) & ((1u << bits) - 1); }
};

int field_of(const BitmapHandle& b, Field* f) {
    const int32_t low = std::max(b.LowBit, 0), high = effective_high_bit(b);
    if (high < low || high >= b.BitsPerPixel) return ERR_INVALID_PARAMETER;
    *f = Field{low, high - low + 1, is_signed(b)};
    return SUCCESS;
}

uint8_t luminance(const RGBQUAD& e) {
    if (e.rgbRed == e.rgbGreen && e.rgbGreen == e.rgbBlue) return e.rgbRed;
    return static_cast<uint8_t>((e.rgbRed * 299u + e.rgbGreen * 587u + e.rgbBlue * 114u + 500u) / 1000u);
}

// The top 8 bits of a field value, signed values offset to unsigned order.
uint8_t top_byte(uint32_t index, const Field& f) {
    if (f.signedData) index ^= 1u << (f.bits - 1);
    if (f.bits >= 8) return static_cast<uint8_t>(index >> (f.bits - 8));
    return static_cast<uint8_t>(index * 255u / ((1u << f.bits) - 1));
}

// Output pixel x of a row is map[raw sample x]: one byte (gray) or three (colour).
template <class Entry, size_t kOutBytes>
void map_row(uint8_t* __restrict out, const uint8_t* __restrict in, int32_t width, int32_t bits,
             const Entry* __restrict map) {
    auto put = [&](int32_t x, uint32_t raw) {
        if constexpr (kOutBytes == 1)
            out[x] = map[raw];
        else
            std::memcpy(out + kOutBytes * x, &map[raw], kOutBytes);
    };
    if constexpr (kOutBytes == 1 && std::endian::native == std::endian::little) {
        if (bits == 16) {
            // Four samples per step: one 64-bit load, four table reads, one 32-bit store.
            int32_t x = 0;
            for (; x + 4 <= width; x += 4) {
                uint64_t four;
                std::memcpy(&four, in + 2 * x, 8);
                const uint32_t packed = uint32_t{map[four & 0xFFFF]} |
                                        uint32_t{map[(four >> 16) & 0xFFFF]} << 8 |
                                        uint32_t{map[(four >> 32) & 0xFFFF]} << 16 |
                                        uint32_t{map[four >> 48]} << 24;
                std::memcpy(out + x, &packed, 4);
            }
            for (; x < width; ++x) put(x, load_le16(in + 2 * x));
            return;
        }
    }
    if (bits == 16) {
        for (int32_t x = 0; x < width; ++x) put(x, load_le16(in + 2 * x));
    } else if (bits == 12) {
        for (int32_t x = 0; x < width; ++x) put(x, load_packed12(in, x));
    } else {
        for (int32_t x = 0; x < width; ++x) put(x, in[x]);
    }
}

// Makes the new pixels of every row with map_row and gives them to the bitmap.
template <class Entry, size_t kOutBytes>
int bake(BitmapHandle& bitmap, int32_t outBits, int32_t outOrder, const Entry* map) {
    StatusRecord status;
    StatusReportBegin(&status);
    const int kind = (bitmap.Flags & BITMAP_MEMORY_ADDRESSABLE) ? KERNEL_MEMORY_CONVENTIONAL
                                                                : KERNEL_MEMORY_ROWS_ONLY;
    BitmapHandle made{};
    if (int rc = KernelCreateBitmap(&made, kBitmapStructSize, kind, bitmap.Width, bitmap.Height,
                                    outBits, outOrder, nullptr, bitmap.ViewPerspective, nullptr);
        rc != SUCCESS)
        return rc;
    struct Release {
        BitmapHandle& b;
        ~Release() { FreeBitmap(&b); }
    } release{made};
    StoredRows from(bitmap), to(made);
    if (int rc = from.prepare(__LINE__, kModule); rc != SUCCESS) return rc;
    if (int rc = to.prepare(__LINE__, kModule); rc != SUCCESS) return rc;
    ProgressSteps progress(status, bitmap.Height);
    if (int rc = progress.start(); rc != SUCCESS) return rc;
    for (int32_t y = 0; y < bitmap.Height; ++y) {
        map_row<Entry, kOutBytes>(to.modify(y), from.read(y), bitmap.Width, bitmap.BitsPerPixel, map);
        if (int rc = to.commit(y); rc != SUCCESS) return rc;
        if (int rc = progress.step(); rc != SUCCESS) return rc;
    }

    // The new pixels and palette go to the bitmap; its old ones leave with `made`.
    swap_pixel_data(bitmap, made);
    std::swap(bitmap.Palette, made.Palette);
    std::swap(bitmap.ColorCount, made.ColorCount);
    bitmap.BitsPerPixel = made.BitsPerPixel;
    bitmap.BytesPerLine = made.BytesPerLine;
    bitmap.Order = made.Order;
    BitmapFree(bitmap.Lut, __LINE__, kModule);
    bitmap.Lut = nullptr;
    bitmap.LutLength = 0;
    bitmap.Flags &= ~(BITMAP_USE_LUT | BITMAP_SIGNED);
    bitmap.LowBit = made.LowBit;
    bitmap.HighBit = made.HighBit;
    bitmap.MinVal = made.MinVal;
    bitmap.MaxVal = made.MaxVal;
    bitmap.PaintLowBit = made.PaintLowBit;
    bitmap.PaintHighBit = made.PaintHighBit;
    return SUCCESS;
}

}  // namespace

int ConvertToGrayscale(BitmapHandle* bitmap, int bits) {
    if (int rc = check_pixels(bitmap); rc != SUCCESS) return rc;
    if (bits != 8 || !gray_source(*bitmap)) return ERR_INVALID_PARAMETER;
    Field field;
    if (int rc = field_of(*bitmap, &field); rc != SUCCESS) return rc;
    const size_t patterns = size_t{1} << bitmap->BitsPerPixel;
    WorkBuffer<uint8_t> map(patterns, __LINE__, kModule);
    if (!map) return ERR_NO_MEMORY;
    const bool lut = has_lut(*bitmap);
    for (size_t raw = 0; raw < patterns; ++raw) {
        const uint32_t i = field.index(static_cast<uint32_t>(raw));
        map[raw] = lut ? luminance(bitmap->Lut[std::min<uint32_t>(i, bitmap->LutLength - 1)])
                       : top_byte(i, field);
    }
    return bake<uint8_t, 1>(*bitmap, 8, ORDER_GRAY, map.get());
}

int ConvertBitmapColorRes(BitmapHandle* destination, BitmapHandle* source, uint32_t structSize,
                          int bitsPerPixel, int flags, const RGBQUAD*, int, int, int, int) {
    if (int rc = check_pixels(source); rc != SUCCESS) return rc;
    if (structSize != kBitmapStructSize) return ERR_WRONG_STRUCT_SIZE;
    if (flags & ~kColorResBgr) return ERR_INVALID_PARAMETER;
    if (destination != source || bitsPerPixel != 24 || !gray_source(*source) || !has_lut(*source))
        return ERR_NOT_IMPLEMENTED;
    Field field;
    if (int rc = field_of(*source, &field); rc != SUCCESS) return rc;
    const size_t patterns = size_t{1} << source->BitsPerPixel;
    WorkBuffer<RGBQUAD> map(patterns, __LINE__, kModule);
    if (!map) return ERR_NO_MEMORY;
    const bool bgr = (flags & kColorResBgr) != 0;
    for (size_t raw = 0; raw < patterns; ++raw) {
        const uint32_t i = field.index(static_cast<uint32_t>(raw));
        const RGBQUAD& e = source->Lut[std::min<uint32_t>(i, source->LutLength - 1)];
        // Stored byte order of the pixel in the first three bytes.
        map[raw] = bgr ? RGBQUAD{e.rgbBlue, e.rgbGreen, e.rgbRed, 0}
                       : RGBQUAD{e.rgbRed, e.rgbGreen, e.rgbBlue, 0};
    }
    return bake<RGBQUAD, 3>(*source, 24, bgr ? ORDER_BGR : ORDER_RGB, map.get());
}

}  // namespace qimg
