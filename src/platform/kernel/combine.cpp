// SPDX-License-Identifier: Apache-2.0
//
// Combining a rectangle of one bitmap with pixels of another of the same format: copies,
// saturating sums and differences per component, and bitwise AND and OR of stored values.
#include <algorithm>
#include <cstring>

#include "platform/kernel/bitmap_like.hpp"
#include "platform/kernel/pixels.hpp"
#include "platform/region/region.hpp"
#include "platform/kernel/status.hpp"

namespace qimg {
namespace {

// Applies one operation to a rectangle of destination pixels and the matching source pixels, row
// by row. CombineBitmaps checks the formats, clips the rectangle, and duplicates the source when
// both records share storage. Each row, or each region segment of it, then goes to combine_span,
// which picks a path by depth and operation: masked bytes, a block move, whole stored values, or
// single samples through apply. Both row accessors must be prepared first, and a modified row
// takes effect through its commit.
constexpr char kModule[] = "Util/combine";

bool arithmetic(int op) {
    return op == COMBINE_ADD || op == COMBINE_SUBTRACT || op == COMBINE_EXCESS || op == COMBINE_DIFFERENCE;
}

// Components of one pixel as stored: their count, width and largest value.
struct Components {
    int32_t count = 1;
    int32_t bytes = 1;  // 1 or 2; 0 for packed 12 bits
    uint32_t top = 255;
};

Components components_of(const BitmapHandle& b) {
    Components c;
    switch (b.BitsPerPixel) {
    case 8: break;
    case 12: c.bytes = 0; break;
    case 16: c.bytes = 2; break;
    case 24: c.count = 3; break;
    case 32: c.count = 4; break;
    case 48: c.count = 3; c.bytes = 2; break;
    case 64: c.count = 4; c.bytes = 2; break;
    default: break;
    }
    if (b.Order == ORDER_GRAY && (b.BitsPerPixel == 12 || b.BitsPerPixel == 16)) {
        const int32_t high = sample_high_bit(b);
        // Sums saturate at the used range, not at the storage width: high bit 11 in 16-bit gray
        // gives (2 << 11) - 1 = 4095.
        c.top = (2u << high) - 1;
    } else if (c.bytes == 2) {
        c.top = 65535;
    }
    return c;
}

// Unsigned differences would wrap, so the operands are compared first. For d = 10 and s = 30,
// subtract gives 0, excess 20 and difference 20. The sum of two 16-bit samples still fits 32 bits
// before it is clamped.
uint32_t apply(int op, uint32_t d, uint32_t s, uint32_t top) {
    switch (op) {
    case COMBINE_COPY: return s;
    case COMBINE_ADD: return std::min(d + s, top);
    case COMBINE_SUBTRACT: return d > s ? d - s : 0;
    case COMBINE_EXCESS: return s > d ? s - d : 0;
    case COMBINE_DIFFERENCE: return d > s ? d - s : s - d;
    case COMBINE_AND: return d & s;
    case COMBINE_OR: return d | s;
    default: return d;
    }
}

// Eight source bits starting at bit p of a row of rowBytes bytes; bits outside the row are 0.
inline uint8_t bits_at(const uint8_t* row, int32_t rowBytes, int32_t p) {
    if (p <= -8) return 0;
    // At p = -3 the three leading bits are 0 and the row's first five pixels follow.
    if (p < 0) return static_cast<uint8_t>(row[0] >> -p);
    const int32_t i = p >> 3, shift = p & 7;
    if (i >= rowBytes) return 0;
    unsigned v = static_cast<unsigned>(row[i]) << shift;
    // At p = 5 the last three bits of one byte are joined by the first five of the next, which is
    // read only if the row has it.
    if (shift && i + 1 < rowBytes) v |= row[i + 1] >> (8 - shift);
    return static_cast<uint8_t>(v);
}

// 1 bit: destination pixels [x1, x2) a byte at a time.
void combine_bits(int op, uint8_t* to, const uint8_t* from, int32_t fromBytes, int32_t x1, int32_t x2, int32_t dx) {
    // Using x2 - 1 keeps an end on a byte boundary from touching the byte after it: pixels 3 to 15
    // (x2 = 16) cover bytes 0 and 1.
    for (int32_t b = x1 >> 3; b <= (x2 - 1) >> 3; ++b) {
        const int32_t lo = std::max(x1 - 8 * b, 0), hi = std::min(x2 - 8 * b, 8);
        // Pixel 0 is the top bit. For x1 = 3 and x2 = 6 the mask is 0x1F & 0xFC = 0x1C, which
        // selects pixels 3, 4 and 5; the others keep their old value below.
        const auto mask = static_cast<uint8_t>((0xFFu >> lo) & (0xFF00u >> hi));
        const uint8_t d = to[b], s = bits_at(from, fromBytes, 8 * b + dx);
        const uint8_t r = op == COMBINE_COPY ? s : op == COMBINE_AND ? static_cast<uint8_t>(d & s) : static_cast<uint8_t>(d | s);
        to[b] = static_cast<uint8_t>((d & ~mask) | (r & mask));
    }
}

// Destination pixels [x1, x2) of a row from source pixels [x1 + dx, x2 + dx).
void combine_span(int op, const BitmapHandle& b, const Components& c, uint8_t* to, const uint8_t* from,
                  int32_t fromBytes, int32_t x1, int32_t x2, int32_t dx) {
    const int32_t bits = b.BitsPerPixel;
    if (bits == 1) {
        combine_bits(op, to, from, fromBytes, x1, x2, dx);
        return;
    }
    // Copies of 4 and 12 bits fail this test, as their pixels are not whole bytes, and go through
    // the pixel loop below.
    if (op == COMBINE_COPY && bits % 8 == 0) {
        const size_t n = static_cast<size_t>(bits / 8);
        std::memmove(to + x1 * n, from + (x1 + dx) * n, static_cast<size_t>(x2 - x1) * n);
        return;
    }
    if (!arithmetic(op)) {  // whole stored values: palette indices, bits, components alike
        for (int32_t x = x1; x < x2; ++x) {
            const uint64_t d = load_pixel(to, x, bits), s = load_pixel(from, x + dx, bits);
            store_pixel(to, x, bits, op == COMBINE_COPY ? s : op == COMBINE_AND ? (d & s) : (d | s));
        }
        return;
    }
    if (c.bytes == 0) {
        for (int32_t x = x1; x < x2; ++x)
            store_packed12(to, x, apply(op, load_packed12(to, x), load_packed12(from, x + dx), c.top));
        return;
    }
    // Components are treated as one flat run, so ten 24-bit pixels make 30 samples, and the fourth
    // component of 32- and 64-bit pixels is combined like the rest.
    const int64_t n = int64_t{x2 - x1} * c.count;
    if (c.bytes == 1) {
        uint8_t* d = to + int64_t{x1} * c.count;
        const uint8_t* s = from + int64_t{x1 + dx} * c.count;
        for (int64_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(apply(op, d[i], s[i], c.top));
    } else {
        auto* d = reinterpret_cast<uint16_t*>(to) + int64_t{x1} * c.count;
        const auto* s = reinterpret_cast<const uint16_t*>(from) + int64_t{x1 + dx} * c.count;
        for (int64_t i = 0; i < n; ++i) d[i] = static_cast<uint16_t>(apply(op, d[i], s[i], c.top));
    }
}

}  // namespace
}  // namespace qimg

using namespace qimg;

// Pixel (x, y) is paired with (sourceX, sourceY). A rectangle with no overlap is a success that
// changes nothing. Rows committed before a failure or a stop stay changed.
extern "C" QIMG_API int CombineBitmaps(BitmapHandle* destination, int x, int y, int width, int height,
                                       BitmapHandle* source, int sourceX, int sourceY, int op) {
    if (int rc = check_pixels(destination); rc != SUCCESS) return rc;
    if (int rc = check_pixels(source); rc != SUCCESS) return rc;
    const int kind = op & ~COMBINE_IN_REGION;
    if ((kind != COMBINE_COPY && !arithmetic(kind) && kind != COMBINE_AND && kind != COMBINE_OR) ||
        width < 0 || height < 0)
        return ERR_INVALID_PARAMETER;
    // Equal depth is not enough: 8 bits may hold gray levels in one bitmap and palette indices in
    // the other.
    if (destination->BitsPerPixel != source->BitsPerPixel ||
        (destination->Order == ORDER_GRAY) != (source->Order == ORDER_GRAY))
        return ERR_SAMPLE_FORMAT;
    BitmapHandle& d = *destination;
    const bool samples = IsGrayBitmap(destination) || d.BitsPerPixel >= 24;
    if (arithmetic(kind)) {
        // Arithmetic needs real samples; the sum of two palette indices would name an unrelated
        // colour.
        if (!samples || (d.BitsPerPixel == 32 && d.Order == ORDER_GRAY)) return ERR_INVALID_PARAMETER;
        if (is_signed(d) || is_signed(*source)) return ERR_SIGNED_DATA_NOT_SUPPORTED;
    }

    // The rectangle clipped to the destination, and to where the source has pixels.
    const int64_t dx = int64_t{sourceX} - x, dy = int64_t{sourceY} - y;
    // -dx is the destination column that meets source column 0. With x = 2 and sourceX = -3, dx is
    // -5 and left becomes 5. The 64-bit type keeps x + width from overflowing.
    int64_t left = std::max<int64_t>({x, 0, -dx}), top = std::max<int64_t>({y, 0, -dy});
    int64_t right = std::min<int64_t>({int64_t{x} + width, d.Width, source->Width - dx});
    int64_t bottom = std::min<int64_t>({int64_t{y} + height, d.Height, source->Height - dy});
    if (left >= right || top >= bottom) return SUCCESS;

    // A bitmap combined with itself reads from a copy of its rows.
    OwnedBitmap copy;
    BitmapHandle* from = source;
    // Without the copy, a shift down by one row would read rows this loop has already written.
    // Comparing the stores also catches two records over the same data.
    if (source == destination || source->KernelStore == destination->KernelStore) {
        if (int rc = DuplicateBitmap(&copy.b, source, kBitmapStructSize); rc != SUCCESS) return rc;
        from = &copy.b;
    }
    StoredRows in(*from), out(d);
    if (int rc = in.prepare(__LINE__, kModule); rc != SUCCESS) return rc;
    if (int rc = out.prepare(__LINE__, kModule); rc != SUCCESS) return rc;
    StatusRecord status;
    StatusReportBegin(&status);
    ProgressSteps progress(status, bottom - top);
    if (int rc = progress.start(); rc != SUCCESS) return rc;
    // The saturation limit comes from the destination, even if the source uses a different high
    // bit.
    const Components c = components_of(d);
    // If the destination has no region, the flag has no effect and the whole rectangle is
    // combined.
    const bool inRegion = (op & COMBINE_IN_REGION) && d.Region;
    for (int64_t row = top; row < bottom; ++row) {
        const auto ry = static_cast<int32_t>(row);
        int32_t whole[2] = {static_cast<int32_t>(left), static_cast<int32_t>(right)};
        // Without a region, the clipped rectangle stands in as one segment [left, right), so both
        // cases share the loop below.
        const RowSegments segs = inRegion ? region_row(*d.Region, ry) : RowSegments{whole, 2};
        if (segs.count > 0) {
            const uint8_t* s = in.read(static_cast<int32_t>(row + dy));
            uint8_t* t = out.modify(ry);
            for (int32_t i = 0; i + 1 < segs.count; i += 2) {
                const int32_t x1 = std::max(segs.values[i], static_cast<int32_t>(left));
                const int32_t x2 = std::min(segs.values[i + 1], static_cast<int32_t>(right));
                if (x1 < x2) combine_span(kind, d, c, t, s, from->BytesPerLine, x1, x2, static_cast<int32_t>(dx));
            }
            if (int rc = out.commit(ry); rc != SUCCESS) return rc;
        }
        // Rows outside the region count too, because the total was set to bottom - top.
        if (int rc = progress.step(); rc != SUCCESS) return rc;
    }
    NotifyBitmapChanged(destination);
    return SUCCESS;
}
