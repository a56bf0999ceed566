// SPDX-License-Identifier: Apache-2.0
//
// Row contexts. Each context picks a Format from the bitmap's depth and order and the mode;
// one decoder and one encoder per format move pixels between the stored row and the
// delivered row. Reads and writes of addressable bitmaps go straight to the pixel memory.
#include "platform/util/row_context.hpp"

#include <algorithm>
#include <cstring>

#include "platform/kernel/bitmap.hpp"
#include "platform/kernel/pixel_colour.hpp"
#include "platform/kernel/pixels.hpp"
#include "platform/region/region.hpp"
#include "platform/region/region_rows.hpp"
#include "platform/kernel/status.hpp"
#include "platform/kernel/sample_tables.hpp"

namespace qimg {
namespace {

// Lets a caller walk a bitmap row by row as samples of a chosen layout and write changed rows back
// inside the region or given segments. RowContextBegin settles the format and buffer size,
// RowContextPrepare must succeed before rows are read, written or mapped, and RowContextEnd
// releases the context. Reads pass through decode, or straight from the stored row where the
// layouts match; writes pass through encode between modify and commit on the shared StoredRows.
// Gray samples can also be changed in place with a table in stored values, which
// RowContextStoredTable derives from one in delivered samples. Progress counts rows against the
// region's bounds.
constexpr char kModule[] = "Util/rowcontext";

// Each value pairs a stored layout with a delivered one. A new value needs a case in
// choose_format, decode and encode, and a look at sample_bits, samples_per_pixel and
// same_bytes_per_pixel, whose defaults answer 8, 1 and 0.
enum class Format {
    Stored,   // mode 8: bytes as stored
    Gray8,    // 1 x 8 bits
    Gray12,   // packed 12 bits -> 1 x 16 bits, value in the upper 12
    Gray16,   // 1 x 16 bits
    Color24,  // 3 x 8 bits
    Color32,  // 4 stored, 3 x 8 delivered
    Color48,  // 3 x 16 bits
    Color64,  // 4 stored, 3 x 16 delivered
    Scaled16, // mode 0x82: 12- or 16-bit gray, the bit range's value at the top of 16 bits
    Colour48Bytes,  // mode 0x20: 48 bits -> 3 x 8 bits, the upper byte of each component
    Colour64Bytes,  // mode 0x20: 64 bits -> 3 x 8 bits, the fourth component dropped
    PaletteColour,  // mode 0x20: 1-, 4- or 8-bit palette index -> its colour, 3 x 8 bits
    GrayHighByte,   // mode 3: 12- or 16-bit gray -> the upper byte of its mode-2 sample
    Lightness,      // mode 0x12: any pixel -> its 8-bit lightness
    Luminance16,    // mode 0x102: 48- or 64-bit colour -> the luminance of its components
};

// Formats that rows are only read in.
bool read_only(Format f) {
    // These conversions lose information or go through a palette, so encode has no way back for
    // them and RowContextPutRow refuses them.
    return f == Format::Colour48Bytes || f == Format::Colour64Bytes || f == Format::PaletteColour ||
           f == Format::GrayHighByte || f == Format::Lightness || f == Format::Luminance16;
}

// Mode 0x82: the bit range in force and the scale M of the delivered samples. A value u of
// the range travels as i = u << (16 - bits); M = 2^bits (65535 for 16 bits) is the scale on
// which i stands for (i * M + 32767) / 65535 (unsigned) or (i * M) / 65535 (signed), both of
// which give u back exactly.
struct SampleScale {
    // Lowest bit of the range within the stored value; the range covers bits low to low + bits -
    // 1.
    int32_t low = 0;
    int32_t bits = 16;
    // Whether the range holds two's complement values; set once in RowContextBegin and kept when
    // the bit range changes.
    bool signedData = false;
    uint32_t largest = 65535;  // M

    int set(const BitmapHandle& b, int32_t lowBit, int32_t highBit) {
        // The range must lie inside the pixel. A refused range leaves the previous one in force,
        // since nothing has been assigned yet.
        if (lowBit < 0 || highBit < lowBit || highBit >= b.BitsPerPixel) return ERR_INVALID_PARAMETER;
        low = lowBit;
        bits = highBit - lowBit + 1;
        largest = bits < 16 ? (1u << bits) : 65535u;
        return SUCCESS;
    }
    uint16_t deliver(uint32_t raw) const {
        const uint32_t mask = (1u << bits) - 1;
        // Puts the range's top bit at bit 15, which is also where a signed sample has its sign.
        // Bits 4 to 11 of 0xABC give 0xAB, delivered as 0xAB00.
        return static_cast<uint16_t>(((raw >> low) & mask) << (16 - bits));
    }
    uint32_t store(uint16_t sample, int32_t bitsPerPixel) const {
        // The top bit of the sample is the sign for signed data, so the cast through int16_t
        // recovers negative values before scaling.
        const int64_t i = signedData ? int64_t{static_cast<int16_t>(sample)} : int64_t{sample};
        // Adding 32767 rounds to nearest. With 12 bits, sample 1600 gives (1600 * 4096 + 32767) /
        // 65535 = 100, the value that was delivered as 100 << 4.
        int64_t u = (i * largest + 32767);
        // Integer division truncates towards zero, so negative numerators are rounded down by
        // hand. For 12 signed bits, sample -16 gives -32769, which becomes -1 rather than 0.
        u = u >= 0 ? u / 65535 : -((-u + 65534) / 65535);  // floor
        const int64_t lo = signedData ? -(int64_t{1} << (bits - 1)) : 0;
        const int64_t hi = signedData ? (int64_t{1} << (bits - 1)) - 1 : (int64_t{1} << bits) - 1;
        // Samples near the top can scale past the range: with 12 unsigned bits 65535 gives 4096,
        // which is held to 4095.
        u = std::clamp(u, lo, hi);
        // Multiplying places a negative value without shifting it, and the mask cuts the sign
        // extension to the pixel's width. Bits below low come out as 0, whatever the pixel held
        // before.
        return static_cast<uint32_t>(u * (int64_t{1} << low)) & ((1u << bitsPerPixel) - 1);
    }
};

int choose_format(const BitmapHandle& b, int mode, Format* format) {
    // Stored mode takes bitmaps of any depth, since rows travel as plain bytes.
    if (mode == kRowModeStored) {
        *format = Format::Stored;
        return SUCCESS;
    }
    if (mode == kRowModeGray) {
        // Gray mode gives 8-bit bitmaps plain bytes and other gray depths the adjustable bit
        // range, so RowContextSetBitRange works only for the latter.
        if (!IsGrayBitmap(&b)) return ERR_INVALID_PARAMETER;
        if (b.BitsPerPixel == 32) return ERR_DATA_ORDER_NOT_SUPPORTED;
        *format = b.BitsPerPixel == 8 ? Format::Gray8 : Format::Scaled16;
        return SUCCESS;
    }
    if (mode == kRowModeLooks) {
        const int32_t bits = b.BitsPerPixel;
        if (bits == 1 || bits == 4 || (bits == 8 && !IsGrayBitmap(&b))) {
            // Indexed pixels cannot be turned into colours without a palette, so its absence is
            // refused here, before RowContextBegin reads it.
            if (!b.Palette) return ERR_NO_BITMAP;
            *format = Format::PaletteColour;
            return SUCCESS;
        }
        if (bits == 48 || bits == 64) {
            *format = bits == 48 ? Format::Colour48Bytes : Format::Colour64Bytes;
            return SUCCESS;
        }
        // Depths without a byte conversion of their own fall through to the samples mode, which
        // also does the refusing. The recursion ends there: bytes mode may lead to looks mode, and
        // that to samples mode.
        return choose_format(b, kRowModeSamples, format);
    }
    if (mode == kRowModeBytes) {
        if (IsGrayBitmap(&b) && (b.BitsPerPixel == 12 || b.BitsPerPixel == 16)) {
            *format = Format::GrayHighByte;
            return SUCCESS;
        }
        return choose_format(b, kRowModeLooks, format);
    }
    if (mode == kRowModeLightness) {
        // Without a lookup table in use the stored byte already is the lightness, so the row is
        // copied as Gray8. Such a context can also be written, unlike one in the Lightness format.
        if (b.BitsPerPixel == 8 && IsGrayBitmap(&b) && !(b.Flags & BITMAP_USE_LUT)) {
            *format = Format::Gray8;
            return SUCCESS;
        }
        if (b.Order == ORDER_GRAY && b.BitsPerPixel == 32) return ERR_DATA_ORDER_NOT_SUPPORTED;
        *format = Format::Lightness;
        return SUCCESS;
    }
    if (mode == kRowModeColourWords) {
        if (b.BitsPerPixel != 48 && b.BitsPerPixel != 64) return ERR_INVALID_BITS_PER_PIXEL;
        return choose_format(b, kRowModeSamples, format);
    }
    if (mode == kRowModeGrayWords) {
        // Colour is reduced to luminance, which is read-only, while 12- and 16-bit gray keeps its
        // writable samples format.
        if (b.BitsPerPixel == 48 || b.BitsPerPixel == 64) {
            *format = Format::Luminance16;
            return SUCCESS;
        }
        if (!IsGrayBitmap(&b) || (b.BitsPerPixel != 12 && b.BitsPerPixel != 16))
            return ERR_INVALID_BITS_PER_PIXEL;
        return choose_format(b, kRowModeSamples, format);
    }
    if (mode != kRowModeSamples) return ERR_INVALID_PARAMETER;
    // The depth decides here; only 8 bits asks for a gray bitmap as well, and only 32 bits looks
    // at the order.
    switch (b.BitsPerPixel) {
    case 8:
        if (!IsGrayBitmap(&b)) return ERR_INVALID_BITS_PER_PIXEL;
        *format = Format::Gray8;
        return SUCCESS;
    case 12: *format = Format::Gray12; return SUCCESS;
    case 16: *format = Format::Gray16; return SUCCESS;
    case 24: *format = Format::Color24; return SUCCESS;
    case 32:
        if (b.Order == ORDER_GRAY) return ERR_DATA_ORDER_NOT_SUPPORTED;
        *format = Format::Color32;
        return SUCCESS;
    case 48: *format = Format::Color48; return SUCCESS;
    case 64: *format = Format::Color64; return SUCCESS;
    default: return ERR_INVALID_BITS_PER_PIXEL;
    }
}

int sample_bits(Format f) {
    switch (f) {
    case Format::Gray12: case Format::Gray16: case Format::Color48: case Format::Color64:
    case Format::Scaled16: case Format::Luminance16: return 16;
    default: return 8;
    }
}

int samples_per_pixel(Format f) {
    switch (f) {
    case Format::Color24: case Format::Color32: case Format::Color48: case Format::Color64:
    case Format::Colour48Bytes: case Format::Colour64Bytes: case Format::PaletteColour: return 3;
    default: return 1;
    }
}

// Formats whose delivered pixels are their stored bytes: the bytes per pixel.
size_t same_bytes_per_pixel(Format f) {
    // A non-zero answer lets decode and encode copy whole spans and lets RowContextViewRow hand
    // out the stored row itself. Stored answers 0 because its bytes per pixel depend on the depth.
    switch (f) {
    case Format::Gray8: return 1;
    case Format::Gray16: return 2;
    case Format::Color24: return 3;
    case Format::Color48: return 6;
    default: return 0;
    }
}

// Stored pixels [x1, x2) -> delivered row (indexed by pixel).
void decode(Format f, const uint8_t* stored, uint8_t* out, int32_t x1, int32_t x2, int32_t bpl,
            const SampleScale& scale, int32_t bitsPerPixel, const uint8_t (*palette)[3],
            ColourReader& reader) {
    // Every case but Stored writes pixel x at its own place in out, so x1 does not shift the
    // output. Stored ignores the span and copies all bpl bytes.
    switch (f) {
    case Format::GrayHighByte:
        if (bitsPerPixel == 12) {
            // Matches the upper byte of the Gray12 sample: 0xABC is delivered there as 0xABC0 and
            // here as 0xAB.
            for (int32_t x = x1; x < x2; ++x) out[x] = static_cast<uint8_t>(load_packed12(stored, x) >> 4);
        } else {
            // Samples are little-endian words, so the upper byte is the second one.
            for (int32_t x = x1; x < x2; ++x) out[x] = stored[2 * x + 1];
        }
        return;
    case Format::Lightness: {
        const uint8_t* light = reader.lightness(stored);
        std::memcpy(out + x1, light + x1, static_cast<size_t>(x2 - x1));
        return;
    }
    case Format::Luminance16: {
        const Colour16* c = reader.colours(stored);
        auto* o = reinterpret_cast<uint16_t*>(out);
        for (int32_t x = x1; x < x2; ++x) o[x] = static_cast<uint16_t>(luminance(c[x].r, c[x].g, c[x].b));
        return;
    }
    case Format::Stored: std::memcpy(out, stored, static_cast<size_t>(bpl)); return;
    case Format::Gray8:
    case Format::Gray16:
    case Format::Color24:
    case Format::Color48: {
        const size_t n = same_bytes_per_pixel(f);
        std::memcpy(out + n * x1, stored + n * x1, static_cast<size_t>(x2 - x1) * n);
        return;
    }
    case Format::Gray12: {
        auto* o = reinterpret_cast<uint16_t*>(out);
        // Left-aligns the value in 16 bits: 0xABC becomes 0xABC0, and encode shifts it back by the
        // same four bits.
        for (int32_t x = x1; x < x2; ++x) o[x] = static_cast<uint16_t>(load_packed12(stored, x) << 4);
        return;
    }
    case Format::Color32:
        // The fourth byte of each stored pixel is not delivered; encode leaves it as it is in the
        // bitmap.
        for (int32_t x = x1; x < x2; ++x) std::memcpy(out + 3 * x, stored + 4 * x, 3);
        return;
    case Format::Color64:
        for (int32_t x = x1; x < x2; ++x) std::memcpy(out + 6 * x, stored + 8 * x, 6);
        return;
    case Format::Scaled16: {
        auto* o = reinterpret_cast<uint16_t*>(out);
        for (int32_t x = x1; x < x2; ++x)
            o[x] = scale.deliver(static_cast<uint32_t>(load_pixel(stored, x, bitsPerPixel)));
        return;
    }
    case Format::Colour48Bytes:
    case Format::Colour64Bytes: {
        const int32_t step = f == Format::Colour48Bytes ? 6 : 8;
        for (int32_t x = x1; x < x2; ++x) {
            const uint8_t* p = stored + static_cast<int64_t>(step) * x;
            // Bytes 1, 3 and 5 are the upper halves of the first three little-endian components,
            // which keep their stored order. The wider step alone skips a fourth component.
            out[3 * x] = p[1];
            out[3 * x + 1] = p[3];
            out[3 * x + 2] = p[5];
        }
        return;
    }
    case Format::PaletteColour:
        if (bitsPerPixel == 8) {
            // A byte index can reach 255, which is why RowContextBegin fills all 256 entries of
            // the table.
            for (int32_t x = x1; x < x2; ++x) std::memcpy(out + 3 * x, palette[stored[x]], 3);
        } else {
            for (int32_t x = x1; x < x2; ++x)
                std::memcpy(out + 3 * x, palette[load_pixel(stored, x, bitsPerPixel)], 3);
        }
        return;
    }
}

// Delivered row (indexed by pixel) -> stored pixels [x1, x2).
void encode(Format f, const uint8_t* in, uint8_t* stored, int32_t x1, int32_t x2, int32_t bits,
            const SampleScale& scale) {
    switch (f) {
    // Depths below 8 bits share bytes between pixels, so the span is copied by pixel and not by
    // byte offset.
    case Format::Stored: copy_pixels(stored, in, x1, x2, bits); return;
    case Format::Gray8:
    case Format::Gray16:
    case Format::Color24:
    case Format::Color48: {
        const size_t n = same_bytes_per_pixel(f);
        std::memcpy(stored + n * x1, in + n * x1, static_cast<size_t>(x2 - x1) * n);
        return;
    }
    case Format::Gray12: {
        const auto* s = reinterpret_cast<const uint16_t*>(in);
        // The low four bits of each sample are dropped, so a table or filter working on 16-bit
        // samples loses that precision here.
        for (int32_t x = x1; x < x2; ++x) store_packed12(stored, x, s[x] >> 4);
        return;
    }
    case Format::Color32:
        // Three bytes are written per four-byte pixel, so the fourth keeps its stored value.
        for (int32_t x = x1; x < x2; ++x) std::memcpy(stored + 4 * x, in + 3 * x, 3);
        return;
    case Format::Color64:
        for (int32_t x = x1; x < x2; ++x) std::memcpy(stored + 8 * x, in + 6 * x, 6);
        return;
    case Format::Scaled16: {
        const auto* s = reinterpret_cast<const uint16_t*>(in);
        for (int32_t x = x1; x < x2; ++x) store_pixel(stored, x, bits, scale.store(s[x], bits));
        return;
    }
    case Format::Colour48Bytes:
    case Format::Colour64Bytes:
    case Format::PaletteColour:
    case Format::GrayHighByte:
    case Format::Lightness:
    case Format::Luminance16: return;  // refused by RowContextPutRow
    }
}

}  // namespace

// State of one walk over a bitmap. It refers to the caller's bitmap without owning it, so the
// bitmap must outlive the context. Format, palette and bounds are fixed by RowContextBegin, while
// the bit range, the progress range and prepared change through later calls.
struct RowContext {
    explicit RowContext(BitmapHandle& b) : bitmap(b), rows(b) {}
    BitmapHandle& bitmap;
    Format format = Format::Stored;
    SampleScale scale;
    int32_t bufferBytes = 0;
    RECT bounds{};
    StoredRows rows;
    bool prepared = false;
    StatusRecord status{};
    int progressFirst = 0;
    int progressLast = 100;
    int64_t rowsDone = 0;
    uint8_t palette[256][3] = {};  // PaletteColour: blue, green, red of each index
    ColourReader reader;           // Lightness, Luminance16

    // The row's segments clipped to the bitmap, written to out (which may be null).
    int32_t segments(int32_t y, int32_t* out) const {
        // n starts at 0, so a failed query counts as no segments.
        int n = 0;
        GetRegionRowSegments(&bitmap, y, out, &n);
        return n;
    }
};

namespace {

// fn(stored, x1, x2) over the pixels of stored row `row` that a write changes (the whole row
// without a region, the row's segments inside one), in place; the row is then committed.
template <class Fn>
int write_inside_region(RowContext& c, int row, Fn&& fn) {
    const BitmapHandle& b = c.bitmap;
    // Without a region the whole width is handed over as one span, up to b.Width and not into the
    // padding bytes.
    if (!b.Region) {
        fn(c.rows.modify(row), 0, b.Width);
        return c.rows.commit(row);
    }
    RowSegments segs = region_row(*b.Region, row);
    // A row outside the region is neither fetched for change nor committed.
    if (segs.count == 0) return SUCCESS;
    uint8_t* stored = c.rows.modify(row);
    for (int32_t i = 0; i + 1 < segs.count; i += 2) {
        // Region segments may reach past the bitmap; pairs that are empty after clipping are
        // skipped.
        int32_t x1 = std::max(segs.values[i], 0), x2 = std::min(segs.values[i + 1], b.Width);
        if (x1 < x2) fn(stored, x1, x2);
    }
    return c.rows.commit(row);
}

}  // namespace

int RowContextBegin(BitmapHandle* bitmap, RowContext** context, int mode) {
    if (!context) return ERR_POINTER_NULL;
    *context = nullptr;
    // The result was set to null above, so every failure from here on leaves the caller with a
    // null context.
    if (int rc = check_pixels(bitmap); rc != SUCCESS) return rc;
    Format format;
    if (int rc = choose_format(*bitmap, mode, &format); rc != SUCCESS) return rc;

    void* memory = MemAllocRecord(sizeof(RowContext), __LINE__, kModule);
    if (!memory) return ERR_NO_MEMORY;
    // Constructed in place in kernel memory, so it must be released with RowContextEnd and not
    // with delete. From here on the error paths go through that function, which also runs the
    // destructors of rows and reader.
    auto* c = new (memory) RowContext(*bitmap);
    c->format = format;
    if (format == Format::Scaled16) {
        c->scale.signedData = is_signed(*bitmap);
        // The starting range comes from the bitmap, a negative LowBit counting as 0;
        // RowContextSetBitRange can replace it later.
        int rc = c->scale.set(*bitmap, std::max(bitmap->LowBit, 0), effective_high_bit(*bitmap));
        if (rc != SUCCESS) {
            RowContextEnd(c);
            return rc;
        }
    }
    // Only these two formats decode through the reader, so only they pay for its setup.
    if (format == Format::Lightness || format == Format::Luminance16) {
        if (int rc = c->reader.begin(*bitmap, __LINE__, kModule); rc != SUCCESS) {
            RowContextEnd(c);
            return rc;
        }
    }
    if (format == Format::PaletteColour) {
        // Neither more entries than the palette has nor more than the depth can index: at 4 bits
        // at most 16.
        const int32_t entries = std::min(bitmap->ColorCount, 1 << bitmap->BitsPerPixel);
        for (int32_t i = 0; i < 256; ++i) {
            // Indices past the palette take its last entry (black without any).
            const RGBQUAD e = entries > 0 ? bitmap->Palette[std::min(i, entries - 1)] : RGBQUAD{};
            c->palette[i][0] = e.rgbBlue;
            c->palette[i][1] = e.rgbGreen;
            c->palette[i][2] = e.rgbRed;
        }
    }
    // Stored rows need the full line with its padding; other formats need only their samples. A
    // Color48 row 100 pixels wide takes 100 * 3 * 2 = 600 bytes.
    c->bufferBytes = format == Format::Stored
                         ? bitmap->BytesPerLine
                         : bitmap->Width * samples_per_pixel(format) * (sample_bits(format) / 8);
    GetBitmapRegionBounds(bitmap, 0, &c->bounds);
    RECT all{0, 0, bitmap->Width, bitmap->Height};
    // The bounds are clipped to the bitmap and taken once. A region changed later alters the
    // segments of each row but not the bounds or the progress total.
    IntersectRect(&c->bounds, &c->bounds, &all);
    StatusReportBegin(&c->status);
    *context = c;
    return SUCCESS;
}

void* RowContextAllocRow(RowContext* context) {
    if (!context) return nullptr;
    // The buffer belongs to the caller; the context keeps no pointer to it and RowContextEnd does
    // not free it.
    return MemAlloc(1, static_cast<size_t>(context->bufferBytes), __LINE__, kModule);
}

int32_t RowContextBufferSize(const RowContext* context) {
    return context ? context->bufferBytes : 0;
}

int RowContextSampleBits(const RowContext* context) {
    return context ? sample_bits(context->format) : 0;
}

int RowContextSamplesPerPixel(const RowContext* context) {
    return context ? samples_per_pixel(context->format) : 0;
}

int RowContextPrepare(RowContext* context) {
    if (!context) return ERR_POINTER_NULL;
    // Repeated calls do nothing. After a failure prepared stays false, so row access remains
    // refused and the call can be repeated.
    if (context->prepared) return SUCCESS;
    if (int rc = context->rows.prepare(__LINE__, kModule); rc != SUCCESS) return rc;
    context->prepared = true;
    return SUCCESS;
}

int RowContextGetRow(RowContext* context, void* buffer, int row, int32_t* segments, int* count) {
    if (!context || !buffer) return ERR_POINTER_NULL;
    if (!context->prepared) return ERR_INVALID_PARAMETER;
    BitmapHandle& b = context->bitmap;
    if (row < 0 || row >= b.Height) return ERR_INVALID_PARAMETER;
    // The whole width is decoded even where a region exists; the segments tell the caller which
    // pixels a write would reach.
    decode(context->format, context->rows.read(row), static_cast<uint8_t*>(buffer), 0, b.Width,
           b.BytesPerLine, context->scale, b.BitsPerPixel, context->palette, context->reader);
    if (segments) {
        int32_t n = context->segments(row, segments);
        if (count) *count = n;
    } else if (count) {
        *count = 0;
    }
    return SUCCESS;
}

int RowContextViewRow(RowContext* context, void* buffer, int row, int32_t* segments, int* count,
                      const void** pixels) {
    if (!pixels) return ERR_POINTER_NULL;
    *pixels = buffer;
    // Formats that need conversion, Stored, and null arguments take the copying path, where the
    // pixels end up in buffer and the null checks are made.
    if (!context || !buffer || same_bytes_per_pixel(context->format) == 0)
        return RowContextGetRow(context, buffer, row, segments, count);
    if (!context->prepared) return ERR_INVALID_PARAMETER;
    if (row < 0 || row >= context->bitmap.Height) return ERR_INVALID_PARAMETER;
    *pixels = context->rows.read(row);
    // On this path buffer is left unfilled, so callers must read through *pixels. The count
    // follows the same rule as in RowContextGetRow.
    int32_t n = segments ? context->segments(row, segments) : 0;
    if (count) *count = n;
    return SUCCESS;
}

int RowContextPutRow(RowContext* context, const void* buffer, int row, int32_t* segments,
                     int* count) {
    if (!context || !buffer) return ERR_POINTER_NULL;
    if (!context->prepared) return ERR_INVALID_PARAMETER;
    BitmapHandle& b = context->bitmap;
    if (row < 0 || row >= b.Height || read_only(context->format)) return ERR_INVALID_PARAMETER;
    const auto* in = static_cast<const uint8_t*>(buffer);
    const SampleScale& scale = context->scale;
    // Both segments and count must be given for this path; in the Stored format they are ignored
    // and the region decides.
    if (segments && count && context->format != Format::Stored) {
        // The caller's segments, whatever the region.
        uint8_t* stored = context->rows.modify(row);
        for (int32_t i = 0; i + 1 < *count; i += 2) {
            int32_t x1 = std::max(segments[i], 0), x2 = std::min(segments[i + 1], b.Width);
            if (x1 < x2) encode(context->format, in, stored, x1, x2, b.BitsPerPixel, scale);
        }
        return context->rows.commit(row);
    }
    // With no region a stored row is replaced whole, padding included, in one copy.
    if (!b.Region && context->format == Format::Stored) {
        std::memcpy(context->rows.modify(row), in, static_cast<size_t>(b.BytesPerLine));
        return context->rows.commit(row);
    }
    // Otherwise the region limits the write. The buffer is indexed by pixel from the start of the
    // row, so spans need no offset.
    return write_inside_region(*context, row, [&](uint8_t* stored, int32_t x1, int32_t x2) {
        encode(context->format, in, stored, x1, x2, b.BitsPerPixel, scale);
    });
}

int RowContextSetBitRange(RowContext* context, int lowBit, int highBit) {
    if (!context) return ERR_POINTER_NULL;
    // Gray8 contexts from the same mode are refused too, because their bytes carry no range.
    if (context->format != Format::Scaled16) return ERR_INVALID_PARAMETER;
    return context->scale.set(context->bitmap, lowBit, highBit);
}

uint32_t RowContextScale(const RowContext* context) {
    if (!context) return 0;
    // Contexts without an adjustable range answer 255, including those with 16-bit samples.
    return context->format == Format::Scaled16 ? context->scale.largest : 255u;
}

bool RowContextSamplesAreStored(const RowContext* context) {
    if (!context) return false;
    switch (context->format) {
    case Format::Gray8:
    case Format::Gray16: return true;
    case Format::Scaled16:
        // With all 16 bits in the range both shifts are 0 and M is 65535, so deliver and store
        // change nothing. Gray12 is not in this list because its samples are shifted by four bits.
        return context->bitmap.BitsPerPixel == 16 && context->scale.low == 0 && context->scale.bits == 16;
    default: return false;
    }
}

// Turns a table from delivered sample to delivered sample into one from stored value to stored
// value, for RowContextMapRow. The caller provides 65536 entries in table and 2^BitsPerPixel in
// stored.
int RowContextStoredTable(const RowContext* context, const uint16_t* table, uint16_t* stored) {
    if (!context || !table || !stored) return ERR_POINTER_NULL;
    const int32_t bits = context->bitmap.BitsPerPixel;
    const uint32_t patterns = 1u << bits;
    const SampleScale& scale = context->scale;
    switch (context->format) {
    case Format::Gray16:
        std::memcpy(stored, table, sizeof(uint16_t) * patterns);
        return SUCCESS;
    case Format::Gray12:
        // Stored value 0xABC looks up table[0xABC0], and the result goes back through the same
        // shift as in encode.
        for (uint32_t r = 0; r < patterns; ++r) stored[r] = static_cast<uint16_t>(table[r << 4] >> 4);
        return SUCCESS;
    case Format::Scaled16: {
        // The delivered sample depends on the range's bits alone: each value of the range is
        // stored once, then spread over the patterns that carry it.
        const uint32_t values = 1u << scale.bits;
        // The first pass fills entries 0 to values - 1, one per value of the range, with the same
        // deliver and store that a read and a write would use.
        for (uint32_t u = 0; u < values; ++u) {
            const auto s = scale.deliver(u << scale.low);
            stored[u] = static_cast<uint16_t>(scale.store(table[s], bits));
        }
        // Runs downwards because the source index never exceeds r, so it has not been overwritten
        // yet. With 12-bit pixels and bits 4 to 11 in range, pattern 0xABC takes entry 0xAB.
        for (uint32_t r = patterns; r-- > 0;) stored[r] = stored[(r >> scale.low) & (values - 1)];
        return SUCCESS;
    }
    default: return ERR_INVALID_PARAMETER;
    }
}

namespace {

// The pixels of `row` that RowContextPutRow would write, through fn(stored, x1, x2), in place.
template <class Fn>
int map_row(RowContext* context, int row, Fn fn) {
    // Makes the checks shared by both overloads, including the null context that they let through.
    if (!context) return ERR_POINTER_NULL;
    if (!context->prepared) return ERR_INVALID_PARAMETER;
    if (row < 0 || row >= context->bitmap.Height) return ERR_INVALID_PARAMETER;
    return write_inside_region(*context, row, fn);
}

}  // namespace

int RowContextMapRow(RowContext* context, int row, const uint8_t* stored) {
    if (!stored) return ERR_POINTER_NULL;
    // A null context passes this test on purpose and is answered with ERR_POINTER_NULL by map_row.
    if (context && context->format != Format::Gray8) return ERR_INVALID_PARAMETER;
    return map_row(context, row, [&](uint8_t* p, int32_t x1, int32_t x2) {
        map_bytes(p + x1, static_cast<size_t>(x2 - x1), stored);
    });
}

int RowContextMapRow(RowContext* context, int row, const uint16_t* stored) {
    if (!stored) return ERR_POINTER_NULL;
    // The table must be in stored values, as RowContextStoredTable makes it, and must be rebuilt
    // when the bit range changes.
    if (context && context->format != Format::Gray12 && context->format != Format::Gray16 &&
        context->format != Format::Scaled16)
        return ERR_INVALID_PARAMETER;
    return map_row(context, row, [&](uint8_t* p, int32_t x1, int32_t x2) {
        // Packed 12-bit pixels share bytes, so the row start and pixel numbers are passed on;
        // 16-bit pixels can be addressed directly from x1.
        if (context->bitmap.BitsPerPixel == 12)
            map_packed12(p, x1, x2, stored);
        else
            map_words(reinterpret_cast<uint16_t*>(p) + x1, static_cast<size_t>(x2 - x1), stored);
    });
}

int RowContextBounds(const RowContext* context, RECT* rect) {
    if (!context || !rect) return ERR_POINTER_NULL;
    *rect = context->bounds;
    return SUCCESS;
}

int RowContextProgressRange(RowContext* context, int first, int last) {
    if (!context) return ERR_POINTER_NULL;
    context->progressFirst = first;
    context->progressLast = last;
    context->rowsDone = 0;
    // -1 lies outside the usual percentages, so the next step reports even if it lands on the last
    // value sent.
    context->status.lastPercent = -1;
    return SUCCESS;
}

int RowContextStepProgress(RowContext* context) {
    if (!context) return ERR_POINTER_NULL;
    // At least 1, so empty bounds cause no division by zero.
    int64_t total = std::max<int64_t>(1, context->bounds.bottom - context->bounds.top);
    ++context->rowsDone;
    // To be called once per row of the bounds; extra calls stay at progressLast. For a range of 50
    // to 100 over 200 rows, rows 1 to 3 give 50 and row 4 gives 50 + 4 * 50 / 200 = 51.
    int percent = context->progressFirst +
                  static_cast<int>(std::min(context->rowsDone, total) *
                                   (context->progressLast - context->progressFirst) / total);
    // Rows that do not change the percentage make no report, which keeps tall bitmaps from
    // reporting on each row.
    if (percent == context->status.lastPercent) return SUCCESS;
    return ReportStatus(&context->status, percent);
}

void RowContextEnd(RowContext* context) {
    if (!context) return;
    // The memory came from MemAllocRecord and the object from placement new, so the destructor is
    // run by hand before the memory is freed.
    context->~RowContext();
    MemFree(context, __LINE__, kModule);
}

}  // namespace qimg
