// SPDX-License-Identifier: Apache-2.0
//
// Q_ColorizeGrayBitmap: false colours for a grayscale bitmap.
//
// Each pixel's value picks a colour: from the caller's table of value ranges, or from a
// colour cube with one entry per possible value. Both become one colour per value of the
// value domain before the rows are painted, so a pixel costs one table read.
#include <algorithm>

#include "frame/frame.hpp"
#include "gray/gray_picture.hpp"

namespace qimg {
namespace {

constexpr char kModule[] = "Common/GryClr";
constexpr uint32_t kEntrySize = sizeof(ColorizeEntry);

// How the value of a pixel comes from its mode-2 sample.
struct ValueRule {
    bool eight;
    bool signedData;
    int32_t shift;  // 16-bit samples: right shift that brings HighBit down to the value's top
    uint32_t mask;  // value domain index: 0xFF or 0xFFFF

    int32_t value(const gray::SourceRow& row, int32_t x) const {
        if (eight) return signedData ? int32_t{static_cast<int8_t>(row.bytes[x])} : int32_t{row.bytes[x]};
        const uint16_t s = row.words[x];
        return signedData ? int32_t{static_cast<int16_t>(s)} >> shift : int32_t{s} >> shift;
    }
    // The values a pixel can have, in increasing order.
    int64_t lowest() const { return signedData ? -int64_t(mask / 2) - 1 : 0; }
    int64_t highest() const { return signedData ? int64_t(mask / 2) : int64_t(mask); }
};

ValueRule value_rule(const BitmapHandle& source) {
    const int32_t bpp = source.BitsPerPixel;
    ValueRule r{bpp == 8, is_signed(source), 0, bpp == 8 ? 0xFFu : 0xFFFFu};
    if (bpp == 12) r.shift = 4;
    if (bpp == 16) r.shift = std::clamp(15 - effective_high_bit(source), 0, 15);
    return r;
}

RGBQUAD cube_entry(int64_t k, int32_t levels) {
    const int64_t side = levels + 1;
    auto level = [levels](int64_t l) { return static_cast<uint8_t>((l * 510 + levels) / (2 * levels)); };
    return RGBQUAD{level(k % side), level(k / side % side), level(k / (side * side)), 0};
}

// One colour per value index: the default colour cube.
void fill_cube(RGBQUAD* map, const ValueRule& rule, int32_t bitsPerPixel) {
    const int32_t levels = bitsPerPixel == 8 ? 7 : bitsPerPixel == 12 ? 16 : 41;
    const int64_t n = int64_t{1} << bitsPerPixel;
    for (int64_t v = rule.lowest(); v <= rule.highest(); ++v) {
        const int64_t e = rule.signedData ? v + n / 2 : v;
        // Values past the cube's n entries cannot occur; they show black.
        map[static_cast<uint32_t>(v) & rule.mask] = (e >= 0 && e < n) ? cube_entry(e, levels) : RGBQUAD{};
    }
}

// One colour per value index: the first entry whose RangeEnd is not below the value, else
// the last entry. Entry j takes the values above every earlier RangeEnd up to its own.
void fill_ranges(RGBQUAD* map, const ValueRule& rule, const ColorizeEntry* table, uint32_t count) {
    int64_t done = rule.lowest() - 1;
    for (uint32_t j = 0; j < count && done < rule.highest(); ++j) {
        const int64_t end = rule.signedData ? int64_t{table[j].RangeEnd}
                                            : int64_t{static_cast<uint32_t>(table[j].RangeEnd)};
        for (int64_t v = done + 1; v <= std::min(end, rule.highest()); ++v)
            map[static_cast<uint32_t>(v) & rule.mask] = table[j].Color;
        done = std::max(done, std::min(end, rule.highest()));
    }
    for (int64_t v = done + 1; v <= rule.highest(); ++v)
        map[static_cast<uint32_t>(v) & rule.mask] = table[count - 1].Color;
}

int colorize(BitmapHandle* destination, BitmapHandle& source, const ColorizeEntry* table,
             unsigned count) {
    if (!destination) return ERR_NO_BITMAP;
    if (table && count == 0) return ERR_INVALID_PARAMETER;
    gray::GrayPicture picture(*destination, source, kModule);
    if (int rc = picture.open_source(); rc != SUCCESS) return rc;

    const ValueRule rule = value_rule(source);
    WorkBuffer<RGBQUAD> colours(size_t{rule.mask} + 1, __LINE__, kModule);
    if (!colours) return ERR_NO_MEMORY;
    if (table)
        fill_ranges(colours.get(), rule, table, count);
    else
        fill_cube(colours.get(), rule, source.BitsPerPixel);

    const RGBQUAD* map = colours.get();
    return picture.paint([&](const gray::SourceRow& row, int32_t x1, int32_t x2, uint8_t* out) {
        for (int32_t x = x1; x < x2; ++x) {
            const RGBQUAD& c = map[static_cast<uint32_t>(rule.value(row, x)) & rule.mask];
            out[3 * x] = c.rgbBlue;
            out[3 * x + 1] = c.rgbGreen;
            out[3 * x + 2] = c.rgbRed;
        }
    });
}

}  // namespace
}  // namespace qimg

using namespace qimg;

extern "C" QIMG_API int Q_ColorizeGrayBitmap(BitmapHandle* destination, BitmapHandle* source,
                                             const ColorizeEntry* table, unsigned count) noexcept {
    if (int rc = frame::CallFrame::check_two(destination, source); rc != SUCCESS) return rc;
    if (table && table[0].StructSize != kEntrySize) return ERR_WRONG_STRUCT_SIZE;
    if (!source) return ERR_POINTER_NULL;
    return colorize(destination, *source, table, count);
}
