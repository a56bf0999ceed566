// SPDX-License-Identifier: Apache-2.0
//
// Depth conversions: to grayscale of 8, 12 or 16 bits, and between 1-bit, 8-bit and 24-bit
// forms; palette objects of bitmaps.
#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/kernel/bitmap_like.hpp"
#include "platform/kernel/checked.hpp"
#include "platform/kernel/pixel_colour.hpp"
#include "platform/kernel/pixels.hpp"
#include "platform/kernel/status.hpp"

struct QimgPalette {
    int32_t count;
    RGBQUAD entries[256];
};

namespace qimg {
namespace {

constexpr char kModule[] = "Kernel/convert";
static_assert(std::endian::native == std::endian::little, "eight lightness bytes are read as one little-endian word");
constexpr int kConvertFlags = KERNEL_CONVERT_FIXED_PALETTE | KERNEL_CONVERT_DITHER |
                              KERNEL_CONVERT_BGR | KERNEL_CONVERT_USE_PALETTE;

// Writes every row of made from the source through fn(reader, sourceRow, madeRow, y), with
// progress over the rows; a stop or failure leaves made half written (it is thrown away).
template <class Fn>
int convert_rows(BitmapHandle& source, BitmapHandle& made, Fn fn) {
    ColourReader reader;
    if (int rc = reader.begin(source, __LINE__, kModule); rc != SUCCESS) return rc;
    StoredRows in(source), out(made);
    if (int rc = in.prepare(__LINE__, kModule); rc != SUCCESS) return rc;
    if (int rc = out.prepare(__LINE__, kModule); rc != SUCCESS) return rc;
    StatusRecord status;
    StatusReportBegin(&status);
    ProgressSteps progress(status, source.Height);
    if (int rc = progress.start(); rc != SUCCESS) return rc;
    for (int32_t y = 0; y < source.Height; ++y) {
        uint8_t* row = out.modify(y);
        if (int rc = fn(reader, in.read(y), row, y); rc != SUCCESS) return rc;
        if (int rc = out.commit(y); rc != SUCCESS) return rc;
        if (int rc = progress.step(); rc != SUCCESS) return rc;
    }
    return SUCCESS;
}

// The range, order and table state of grayscale of `bits` bits made by a conversion: unsigned,
// every bit used, no lookup table in force; the gray ramp in its palette.
void set_gray_result(BitmapHandle& b, int bits) {
    b.Order = ORDER_GRAY;
    b.LowBit = b.PaintLowBit = 0;
    b.HighBit = b.PaintHighBit = bits - 1;
    b.MinVal = 0;
    b.MaxVal = static_cast<int32_t>((1u << bits) - 1);
    b.Flags &= ~(BITMAP_SIGNED | BITMAP_USE_LUT);
    if (b.Palette) fill_gray_ramp(b.Palette, 256);
}

// Whether the 8-bit lightness can be written over the bitmap's own rows: pixels of more than 8
// bits in addressable rows, and no callback that could stop the work half done.
bool narrows_in_place(const BitmapHandle& b, const StatusRecord& status) {
    return b.BitsPerPixel > 8 && is_addressable(b) && !status.callback;
}

// The 8-bit lightness written over the pixels it comes from, row after row from the top: row
// y's bytes begin at y times the new row length, at or before its pixels, and each row is
// narrowed in place (ColourReader::lightness_to), so no pixel is overwritten before it is read.
// Everything that can fail comes before the first row is written; the store is then trimmed.
int narrow_to_gray8(BitmapHandle& b) {
    ColourReader reader;
    if (int rc = reader.begin(b, __LINE__, kModule); rc != SUCCESS) return rc;
    const int32_t rowBytes = *stored_row_bytes(b.Width, 8);
    auto* palette = static_cast<RGBQUAD*>(BitmapAlloc(sizeof(RGBQUAD) * 256, false, __LINE__, kModule));
    if (!palette) return ERR_NO_MEMORY;
    auto* data = static_cast<uint8_t*>(b.Data);
    const auto width = static_cast<size_t>(b.Width);
    for (int32_t y = 0; y < b.Height; ++y) {
        uint8_t* row = data + static_cast<size_t>(y) * static_cast<size_t>(rowBytes);
        reader.lightness_to(data + static_cast<size_t>(y) * static_cast<size_t>(b.BytesPerLine), row);
        std::memset(row + width, 0, static_cast<size_t>(rowBytes) - width);  // as in a new store
    }

    BitmapFree(b.Palette, __LINE__, kModule);
    BitmapFree(b.Lut, __LINE__, kModule);
    b.Palette = palette;
    b.ColorCount = 256;
    b.Lut = nullptr;
    b.LutLength = 0;
    b.BitsPerPixel = 8;
    b.BytesPerLine = rowBytes;
    set_gray_result(b, 8);
    // Trimming allocates nothing; should it fail all the same, the larger store serves.
    const size_t bytes = static_cast<size_t>(rowBytes) * static_cast<size_t>(b.Height);
    if (void* trimmed = BitmapRealloc(b.KernelStore, bytes, __LINE__, kModule)) b.KernelStore = b.Data = trimmed;
    NotifyBitmapChanged(&b);
    return SUCCESS;
}

uint32_t nearest_entry(const RGBQUAD* entries, int32_t count, uint32_t r, uint32_t g, uint32_t b) {
    uint32_t best = 0;
    int64_t bestDistance = INT64_MAX;
    for (int32_t i = 0; i < count; ++i) {
        const int64_t dr = int64_t{entries[i].rgbRed} - r, dg = int64_t{entries[i].rgbGreen} - g,
                      db = int64_t{entries[i].rgbBlue} - b;
        const int64_t d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = static_cast<uint32_t>(i);
        }
    }
    return best;
}

}  // namespace
}  // namespace qimg

using namespace qimg;

extern "C" {

QIMG_API int ConvertToGrayscale(BitmapHandle* bitmap, int bits) {
    if (int rc = check_pixels(bitmap); rc != SUCCESS) return rc;
    if (bits != 8 && bits != 12 && bits != 16) return ERR_INVALID_BITS_PER_PIXEL;
    const bool lut = (bitmap->Flags & BITMAP_USE_LUT) && bitmap->Lut && bitmap->LutLength;
    if (bitmap->BitsPerPixel == bits && IsGrayBitmap(bitmap) && !lut && !is_signed(*bitmap) &&
        effective_high_bit(*bitmap) == bits - 1)
        return SUCCESS;

    StatusRecord status;
    StatusReportBegin(&status);
    if (bits == 8 && narrows_in_place(*bitmap, status)) return narrow_to_gray8(*bitmap);

    OwnedBitmap made;
    if (int rc = CreateBitmapLike(&made.b, bitmap, kBitmapStructSize, bitmap->Width, bitmap->Height, bits, 0);
        rc != SUCCESS)
        return rc;
    const uint32_t top = (1u << bits) - 1;
    set_gray_result(made.b, bits);
    const int32_t w = bitmap->Width;
    int rc = convert_rows(*bitmap, made.b, [&](ColourReader& reader, const uint8_t* from, uint8_t* to, int32_t) {
        auto put = [&](int32_t x, uint32_t v) {
            if (bits == 8) to[x] = static_cast<uint8_t>(v);
            else if (bits == 12) store_packed12(to, x, v);
            else store_le16(to + 2 * x, static_cast<uint16_t>(v));
        };
        if (bits == 8) {  // the lightness is the 8-bit gray level
            reader.lightness_to(from, to);
        } else if (reader.gray()) {
            const uint32_t* v = reader.levels(from);
            for (int32_t x = 0; x < w; ++x) put(x, rescale(v[x], reader.levelMax(), top));
        } else {
            const Colour16* c = reader.colours(from);
            for (int32_t x = 0; x < w; ++x) put(x, rescale(luminance(c[x].r, c[x].g, c[x].b), 65535, top));
        }
        return SUCCESS;
    });
    if (rc != SUCCESS) return rc;
    const bool sameDepth = bitmap->BitsPerPixel == bits;
    take_image(*bitmap, made.b);
    if (sameDepth) {
        if (bitmap->Lut) SetBitmapLut(bitmap, 0, bits - 1, nullptr, 0, 0);
        bitmap->Flags &= ~(BITMAP_SIGNED | BITMAP_USE_LUT);
    }
    NotifyBitmapChanged(bitmap);
    return SUCCESS;
}

QIMG_API int ConvertBitmapColorRes(BitmapHandle* destination, BitmapHandle* source, uint32_t structSize,
                                   int bitsPerPixel, int flags, const RGBQUAD* palette,
                                   PaletteHandle paletteHandle, int colors, void* /*reserved1*/,
                                   void* /*reserved2*/) {
    if (!destination) return ERR_POINTER_NULL;
    if (int rc = check_pixels(source); rc != SUCCESS) return rc;
    if (structSize != kBitmapStructSize) return ERR_WRONG_STRUCT_SIZE;
    if (bitsPerPixel != 1 && bitsPerPixel != 8 && bitsPerPixel != 24) return ERR_INVALID_BITS_PER_PIXEL;
    if (flags & ~kConvertFlags) return ERR_INVALID_PARAMETER;
    if ((flags & KERNEL_CONVERT_FIXED_PALETTE) && (flags & KERNEL_CONVERT_USE_PALETTE)) return ERR_INVALID_PARAMETER;

    // The palette of a result of 1 or 8 bits.
    RGBQUAD target[256];
    int32_t targetCount = bitsPerPixel == 1 ? 2 : 256;
    bool grayResult = bitsPerPixel == 8;
    if (flags & KERNEL_CONVERT_USE_PALETTE) {
        const RGBQUAD* given = palette ? palette : (paletteHandle ? paletteHandle->entries : nullptr);
        int32_t n = palette ? (colors > 0 ? colors : targetCount) : (paletteHandle ? paletteHandle->count : 0);
        if (!given || n < 1) return ERR_INVALID_PARAMETER;
        n = std::min(n, targetCount);
        std::memset(target, 0, sizeof target);
        std::memcpy(target, given, sizeof(RGBQUAD) * static_cast<size_t>(n));
        targetCount = n;
        grayResult = false;
    } else if (bitsPerPixel == 1) {
        if (!(flags & KERNEL_CONVERT_FIXED_PALETTE) && source->BitsPerPixel == 1 && source->Palette &&
            source->ColorCount >= 2) {
            target[0] = source->Palette[0];
            target[1] = source->Palette[1];
        } else {
            target[0] = RGBQUAD{0, 0, 0, 0};
            target[1] = RGBQUAD{255, 255, 255, 0};
        }
    } else {
        fill_gray_ramp(target, 256);
    }

    OwnedBitmap made;
    if (int rc = CreateBitmapLike(&made.b, source, kBitmapStructSize, source->Width, source->Height,
                                  bitsPerPixel, 0);
        rc != SUCCESS)
        return rc;
    made.b.Flags &= ~(BITMAP_SIGNED | BITMAP_USE_LUT);
    if (made.b.Lut) SetBitmapLut(&made.b, -1, -1, nullptr, 0, 0);
    if (bitsPerPixel == 24) {
        made.b.Order = (flags & KERNEL_CONVERT_BGR) ? ORDER_BGR : ORDER_RGB;
    } else {
        std::memcpy(made.b.Palette, target, sizeof(RGBQUAD) * static_cast<size_t>(std::min(targetCount, made.b.ColorCount)));
        made.b.Order = grayResult ? ORDER_GRAY : ORDER_BGR;
        made.b.LowBit = made.b.PaintLowBit = grayResult ? 0 : -1;
        made.b.HighBit = made.b.PaintHighBit = grayResult ? 7 : -1;
        made.b.MinVal = 0;
        made.b.MaxVal = grayResult ? 255 : (1 << bitsPerPixel) - 1;
    }
    if (bitsPerPixel == 24) {
        made.b.LowBit = made.b.HighBit = made.b.PaintLowBit = made.b.PaintHighBit = -1;
        made.b.MinVal = 0;
        made.b.MaxVal = 255;
    }

    const int32_t w = source->Width;
    // 1 bit: the palette index of the lighter and of the darker target entry.
    const uint32_t l0 = luminance(target[0].rgbRed, target[0].rgbGreen, target[0].rgbBlue);
    const uint32_t l1 = luminance(target[1].rgbRed, target[1].rgbGreen, target[1].rgbBlue);
    const uint8_t lightBit = l1 >= l0 ? 1 : 0;
    // Error diffusion (Floyd-Steinberg, left to right): the errors still owed to the
    // current row and those passed on to the next, in sixteenths, at x + 1.
    WorkBuffer<int32_t> errors;
    int32_t* owed = nullptr;
    int32_t* passed = nullptr;
    if (bitsPerPixel == 1 && (flags & KERNEL_CONVERT_DITHER)) {
        const size_t n = static_cast<size_t>(w) + 2;
        errors = WorkBuffer<int32_t>(2 * n, __LINE__, kModule);
        if (!errors) return ERR_NO_MEMORY;
        std::memset(errors.get(), 0, 2 * n * sizeof(int32_t));
        owed = errors.get();
        passed = owed + n;
    }
    const bool bgr = (flags & KERNEL_CONVERT_BGR) != 0;
    int rc = convert_rows(*source, made.b, [&](ColourReader& reader, const uint8_t* from, uint8_t* to, int32_t) {
        if (bitsPerPixel == 1) {
            const uint8_t* light = reader.lightness(from);
            std::memset(to, 0, static_cast<size_t>(made.b.BytesPerLine));
            if (!owed) {  // eight pixels at a time
                int32_t x0 = 0;
                for (; x0 + 8 <= w; x0 += 8) {
                    // Light is the top bit of each lightness byte; the multiply gathers the
                    // eight top bits, the first pixel's into the byte's leading bit.
                    uint64_t eight;
                    std::memcpy(&eight, light + x0, 8);
                    const auto lit = static_cast<unsigned>((((eight >> 7) & 0x0101010101010101ull) * 0x8040201008040201ull) >> 56);
                    to[x0 >> 3] = static_cast<uint8_t>(lightBit ? lit : ~lit);
                }
                for (; x0 < w; x0 += 8) {
                    const int32_t n = std::min(8, w - x0);
                    unsigned lit = 0;
                    for (int32_t k = 0; k < n; ++k) lit |= unsigned{light[x0 + k] >= 128} << (7 - k);
                    const unsigned valid = 0xFF00u >> n;
                    to[x0 >> 3] = static_cast<uint8_t>((lightBit ? lit : ~lit) & valid);
                }
                return SUCCESS;
            }
            // The error for the right neighbour and the two next-row sums still open travel
            // in registers; each next-row sum is stored once it is complete.
            int32_t right = 0, open0 = 0, open1 = 0;
            unsigned byte = 0;
            for (int32_t x = 0; x < w; ++x) {
                const int32_t want = light[x] + ((owed[x + 1] + right + 8) >> 4);
                const bool isLight = want >= 128;
                const int32_t e = want - (isLight ? 255 : 0);
                right = 7 * e;
                passed[x] = open0 + 3 * e;
                open0 = open1 + 5 * e;
                open1 = e;
                byte = (byte << 1) | ((isLight ? lightBit : 1 - lightBit) != 0);
                if ((x & 7) == 7) {
                    to[x >> 3] = static_cast<uint8_t>(byte);
                    byte = 0;
                }
            }
            if (w & 7) to[w >> 3] = static_cast<uint8_t>(byte << (8 - (w & 7)));
            passed[w] = open0;
            passed[w + 1] = open1;
            std::swap(owed, passed);  // every sum of the next row was stored
            return SUCCESS;
        }
        if (grayResult) {
            reader.lightness_to(from, to);
            return SUCCESS;
        }
        if (reader.gray()) {
            const uint32_t* v = reader.levels(from);
            for (int32_t x = 0; x < w; ++x) {
                const auto g = static_cast<uint8_t>(rescale(v[x], reader.levelMax(), 255));
                if (bitsPerPixel == 24) to[3 * x] = to[3 * x + 1] = to[3 * x + 2] = g;
                else to[x] = grayResult ? g : static_cast<uint8_t>(nearest_entry(target, targetCount, g, g, g));
            }
            return SUCCESS;
        }
        const Colour16* c = reader.colours(from);
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t r = rescale(c[x].r, 65535, 255), g = rescale(c[x].g, 65535, 255),
                           b = rescale(c[x].b, 65535, 255);
            if (bitsPerPixel == 24) {
                to[3 * x] = static_cast<uint8_t>(bgr ? b : r);
                to[3 * x + 1] = static_cast<uint8_t>(g);
                to[3 * x + 2] = static_cast<uint8_t>(bgr ? r : b);
            } else if (grayResult) {
                to[x] = static_cast<uint8_t>(rescale(luminance(c[x].r, c[x].g, c[x].b), 65535, 255));
            } else {
                to[x] = static_cast<uint8_t>(nearest_entry(target, targetCount, r, g, b));
            }
        }
        return SUCCESS;
    });
    if (rc != SUCCESS) return rc;
    if (destination == source) {
        take_image(*source, made.b);
        source->Flags &= ~(BITMAP_SIGNED | BITMAP_USE_LUT);
        if (source->Lut) SetBitmapLut(source, source->LowBit, source->HighBit, nullptr, 0, 0);
        NotifyBitmapChanged(source);
        return SUCCESS;
    }
    *destination = made.b;
    made.b.StructSize = 0;  // handed on
    return SUCCESS;
}

QIMG_API int CreateBitmapPaletteHandle(const BitmapHandle* bitmap, PaletteHandle* palette) {
    if (!palette) return ERR_POINTER_NULL;
    *palette = nullptr;
    if (int rc = check_pixels(bitmap); rc != SUCCESS) return rc;
    if (!bitmap->Palette || bitmap->ColorCount < 1) return ERR_NO_BITMAP;
    auto* made = static_cast<QimgPalette*>(SharedAllocZeroed(sizeof(QimgPalette), __LINE__, kModule));
    if (!made) return ERR_NO_MEMORY;
    made->count = std::min(bitmap->ColorCount, 256);
    std::memcpy(made->entries, bitmap->Palette, sizeof(RGBQUAD) * static_cast<size_t>(made->count));
    *palette = made;
    return SUCCESS;
}

QIMG_API int DeletePaletteHandle(PaletteHandle palette) {
    SharedFree(palette, __LINE__, kModule);
    return SUCCESS;
}

QIMG_API int GetPaletteHandleEntries(PaletteHandle palette, int first, int count, RGBQUAD* entries) {
    if (!palette || !entries) return ERR_POINTER_NULL;
    if (first < 0 || count < 0 || first > palette->count || count > palette->count - first)
        return ERR_INVALID_PARAMETER;
    std::memcpy(entries, palette->entries + first, sizeof(RGBQUAD) * static_cast<size_t>(count));
    return count;
}

}  // extern "C"
