// SPDX-License-Identifier: Apache-2.0
//
// What a stored pixel looks like, for the services that convert, threshold or count pixels
// by their appearance. A ColourReader decodes a stored row of any depth either into gray
// levels (grayscale data without a lookup table in force: the unsigned sample, signed data
// moved up by 2^HighBit; bits above HighBit are not part of the value) or into colours of 16-bit
// components (palette entries, lookup-table entries, colour pixels; 8-bit components are
// widened by 257). A lookup table is indexed by the bit field it was attached for. Luminance is 0.299 R + 0.587 G + 0.114 B, rounded, as FillBitmap uses it;
// the 8-bit lightness of a pixel is the luminance of its 8-bit components (16-bit components:
// their luminance scaled to 0..255), or its gray level scaled to 0..255.
#pragma once

#include <cstdint>

#include "platform/kernel/memory.hpp"
#include "platform/kernel/sample_tables.hpp"
#include "qimg/kernel.h"

namespace qimg {

struct Colour16 {
    uint16_t r, g, b;
};

inline uint32_t luminance(uint32_t r, uint32_t g, uint32_t b) {
    return (r * 299 + g * 587 + b * 114 + 500) / 1000;
}

// Scales a level of [0, from] to [0, to], rounded.
inline uint32_t rescale(uint32_t v, uint32_t from, uint32_t to) {
    if (from == to) return v;
    return static_cast<uint32_t>((uint64_t{v} * to + from / 2) / from);
}

class ColourReader {
public:
    // SUCCESS, or ERR_NO_BITMAP for palette data without a palette, ERR_INVALID_BITS_PER_PIXEL
    // for a depth without colours (16-bit colour), ERR_NO_MEMORY.
    int begin(const BitmapHandle& bitmap, int line, const char* module);

    // True when rows decode to gray levels of [0, levelMax()], false for colours.
    bool gray() const { return gray_; }
    uint32_t levelMax() const { return levelMax_; }

    // Decodes pixels [0, Width) of a stored row; valid until the next call.
    const uint32_t* levels(const uint8_t* row);
    const Colour16* colours(const uint8_t* row);

    // The 8-bit lightness of every pixel of the row; may be the row itself.
    const uint8_t* lightness(const uint8_t* row);
    // The same written to out (Width bytes). For pixels of more than 8 bits, out may be the
    // row's own memory or lie before it: the row is narrowed in place.
    void lightness_to(const uint8_t* row, uint8_t* out);

private:
    // The lightness into out, or the row itself when it already is the lightness.
    const uint8_t* lightness_into(const uint8_t* row, uint8_t* out);
    const BitmapHandle* b_ = nullptr;
    bool gray_ = false;
    uint32_t levelMax_ = 255;
    uint32_t sign_ = 0, field_ = 0;
    bool signed_ = false;
    const RGBQUAD* table_ = nullptr;  // palette or lookup table
    uint32_t tableSize_ = 0;
    // A lookup table is indexed by the sample's bits LowBit..HighBit as stored (two's
    // complement patterns for signed data), the bits it was attached for; a palette by the
    // whole sample. Indices past the table take its last entry.
    bool lut_ = false;
    uint32_t lutLow_ = 0, lutMask_ = 0;
    uint32_t table_index(uint32_t raw) const {
        const uint32_t i = lut_ ? (raw >> lutLow_) & lutMask_ : raw;
        return i < tableSize_ ? i : tableSize_ - 1;
    }
    WorkBuffer<uint8_t> patternLight_;  // table samples of up to 16 bits: lightness per pattern
    uint32_t lightFirst_ = 0, lightLast_ = 0;  // its stretch between flat ends
    SampleRamp lightRamp_;                      // the stretch computed, when it is a ramp
    WorkBuffer<uint32_t> levels_;
    WorkBuffer<Colour16> colours_;
    WorkBuffer<uint8_t> light_;
    uint8_t tableLight_[256] = {};
    uint8_t expand_[256][8] = {};  // 1 bit: the lightness of the eight pixels of a byte
};

}  // namespace qimg
