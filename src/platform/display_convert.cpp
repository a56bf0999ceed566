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

// Writes the new pixels of every row: out(row of the new bitmap, x, raw sample).
template <class Out>
int bake(BitmapHandle& bitmap, int32_t outBits, int32_t outOrder, Out out) {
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
    const int32_t width = bitmap.Width, bits = bitmap.BitsPerPixel;
    for (int32_t y = 0; y < bitmap.Height; ++y) {
        const uint8_t* in = from.read(y);
        uint8_t* row = to.modify(y);
        if (bits == 16) {
            for (int32_t x = 0; x < width; ++x) out(row, x, uint32_t{load_le16(in + 2 * x)});
        } else if (bits == 12) {
            for (int32_t x = 0; x < width; ++x) out(row, x, load_packed12(in, x));
        } else {
            for (int32_t x = 0; x < width; ++x) out(row, x, uint32_t{in[x]});
        }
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
    const uint8_t* m = map.get();
    return bake(*bitmap, 8, ORDER_GRAY, [m](uint8_t* row, int32_t x, uint32_t raw) { row[x] = m[raw]; });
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
    const RGBQUAD* m = map.get();
    return bake(*source, 24, bgr ? ORDER_BGR : ORDER_RGB,
                [m](uint8_t* row, int32_t x, uint32_t raw) { std::memcpy(row + 3 * x, &m[raw], 3); });
}

}  // namespace qimg
