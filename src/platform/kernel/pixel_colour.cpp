// SPDX-License-Identifier: Apache-2.0
//
// Decoding stored rows into gray levels or colours.
#include "platform/kernel/pixel_colour.hpp"
#include "platform/kernel/sample_tables.hpp"

#include <algorithm>
#include <cstring>

#include "platform/kernel/bitmap.hpp"
#include "platform/kernel/pixels.hpp"

namespace qimg {

// Must succeed before the decoding methods are used: it picks one decoding mode and allocates the
// buffers for it. Only the address of the bitmap is kept, so the record has to outlive the
// reader's use. Mode fields are set but not cleared here, so a reader serves one successful begin.
// The chosen mode decides which buffer exists: levels() needs gray() true, colours() needs it
// false, and the lightness methods work with either.
int ColourReader::begin(const BitmapHandle& bitmap, int line, const char* module) {
    b_ = &bitmap;
    const int32_t bits = bitmap.BitsPerPixel;
    // A zero length must count as no table, because table_index falls back to entry tableSize_ -
    // 1.
    const bool lut = (bitmap.Flags & BITMAP_USE_LUT) && bitmap.Lut && bitmap.LutLength;
    const bool graySamples = IsGrayBitmap(&bitmap) && (bits > 8 || bitmap.Order == ORDER_GRAY ||
                                                       bitmap.Palette);
    // With 16 bits colours() would step one word per pixel and read the following pixels' words as
    // components.
    if (bits == 16 && bitmap.Order != ORDER_GRAY) return ERR_INVALID_BITS_PER_PIXEL;
    if (graySamples) {
        const int32_t high = sample_high_bit(bitmap);
        // High bit 11 gives (2u << 11) - 1 = 4095; high bit 31 takes the constant, all 32 bits
        // set.
        levelMax_ = high >= 31 ? 0xFFFFFFFFu : (2u << high) - 1;
        if (is_signed(bitmap)) {
            signed_ = true;
            sign_ = 1u << high;
            field_ = levelMax_;
        }
        if (lut) {
            table_ = bitmap.Lut;
            tableSize_ = bitmap.LutLength;
            lut_ = true;
            // Clamping keeps the field at least one bit wide. LowBit 4 with high bit 11 gives n =
            // 8 and mask 0xFF, so the stored sample 0x0AB3 looks up entry 0xAB.
            lutLow_ = static_cast<uint32_t>(std::clamp(bitmap.LowBit, 0, high));
            const uint32_t n = static_cast<uint32_t>(high) - lutLow_ + 1;
            // Shifting a 32-bit value by 32 is undefined, hence the separate case for a full-width
            // field.
            lutMask_ = n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1;
        } else {
            gray_ = true;
        }
    } else if (bits <= 8) {
        if (!bitmap.Palette || bitmap.ColorCount < 1) return ERR_NO_BITMAP;
        table_ = bitmap.Palette;
        tableSize_ = static_cast<uint32_t>(bitmap.ColorCount);
    }
    const size_t w = static_cast<size_t>(bitmap.Width);
    light_ = WorkBuffer<uint8_t>(w, line, module);
    if (!light_) return ERR_NO_MEMORY;
    if (gray_) {
        levels_ = WorkBuffer<uint32_t>(w, line, module);
        if (!levels_) return ERR_NO_MEMORY;
    } else {
        colours_ = WorkBuffer<Colour16>(w, line, module);
        if (!colours_) return ERR_NO_MEMORY;
        // Deeper samples would need too large a table; they go through colours() pixel by pixel
        // instead.
        if (lut_ && bits <= 16) {  // every stored pattern's lightness, once
            const size_t patterns = size_t{1} << bits;
            patternLight_ = WorkBuffer<uint8_t>(patterns + kClampedTablePadding, line, module);
            if (!patternLight_) return ERR_NO_MEMORY;
            std::memset(patternLight_.get() + patterns, 0, kClampedTablePadding);
            for (size_t raw = 0; raw < patterns; ++raw) {
                // The field extraction and the clamp to the last entry happen here, so row loops
                // can index by the raw stored pattern.
                const RGBQUAD& e = table_[table_index(static_cast<uint32_t>(raw))];
                patternLight_[raw] = static_cast<uint8_t>(luminance(e.rgbRed, e.rgbGreen, e.rgbBlue));
            }
            // The flat ends: every pattern below the first change looks like the first one
            // after it, every pattern above the last change like the last one. Patterns are
            // looked up clamped to the stretch between, which for a window is all that the
            // lookups touch of the table.
            const uint8_t* t = patternLight_.get();
            // For lightness values 0 0 0 5 9 9 the scans stop at first = 2 and last = 4. The
            // bounds also stop the scans in a constant table, where both end on the last pattern.
            uint32_t first = 0, last = static_cast<uint32_t>(patterns - 1);
            while (first < last && t[first + 1] == t[first]) ++first;
            while (last > first && t[last - 1] == t[last]) --last;
            lightFirst_ = first;
            lightLast_ = last;
            if (bits == 16) lightRamp_ = fit_ramp(t, first, last);
        }
        if (table_ && !lut_ && bits <= 8)
            for (uint32_t i = 0; i < 256 && i < tableSize_; ++i)
                tableLight_[i] = static_cast<uint8_t>(
                    luminance(table_[i].rgbRed, table_[i].rgbGreen, table_[i].rgbBlue));
        // Bit 7 is the leftmost pixel: byte 0xA0 expands to the lightness of entries 1, 0, 1 and
        // then five times 0.
        if (table_ && bits == 1)
            for (int v = 0; v < 256; ++v)
                for (int k = 0; k < 8; ++k) expand_[v][k] = tableLight_[(v >> (7 - k)) & 1];
    }
    return SUCCESS;
}

// The result lives in levels_, which lightness() and lightness_to() also use for gray data, so
// finish with it before calling them.
const uint32_t* ColourReader::levels(const uint8_t* row) {
    const BitmapHandle& b = *b_;
    const int32_t w = b.Width, bits = b.BitsPerPixel;
    uint32_t* out = levels_.get();
    switch (bits) {
    case 8:
        for (int32_t x = 0; x < w; ++x) out[x] = row[x];
        break;
    case 16: {
        // Reads native words, so the row must be 2-byte aligned and the host little-endian.
        const auto* s = reinterpret_cast<const uint16_t*>(row);
        for (int32_t x = 0; x < w; ++x) out[x] = s[x];
        break;
    }
    default:
        for (int32_t x = 0; x < w; ++x) out[x] = static_cast<uint32_t>(load_pixel(row, x, bits));
        break;
    }
    if (signed_) {
        // Flipping the sign bit puts the most negative value at 0 and keeps the order. With high
        // bit 11, stored 0xF800 (-2048) becomes 0 and stored 0 becomes 2048; the mask removes the
        // sign extension above the field.
        for (int32_t x = 0; x < w; ++x) out[x] = (out[x] ^ sign_) & field_;
    } else if (levelMax_ != 0xFFFFFFFFu) {
        for (int32_t x = 0; x < w; ++x) out[x] &= levelMax_;  // bits above HighBit are no part of it
    }
    return out;
}

const Colour16* ColourReader::colours(const uint8_t* row) {
    const BitmapHandle& b = *b_;
    const int32_t w = b.Width, bits = b.BitsPerPixel;
    Colour16* out = colours_.get();
    // The table comes first because gray samples with a lookup table in force also take their
    // colours from it.
    if (table_) {
        for (int32_t x = 0; x < w; ++x) {
            const RGBQUAD& e = table_[table_index(static_cast<uint32_t>(load_pixel(row, x, bits)))];
            // Multiplying by 257 repeats the byte in both halves: 255 becomes 65535, and dividing
            // by 257 returns the exact byte.
            out[x] = Colour16{static_cast<uint16_t>(e.rgbRed * 257), static_cast<uint16_t>(e.rgbGreen * 257),
                              static_cast<uint16_t>(e.rgbBlue * 257)};
        }
        return out;
    }
    const bool bgr = b.Order == ORDER_BGR;
    if (bits == 24 || bits == 32) {
        // A step of 4 passes over the fourth byte, which has no part in the colour.
        const int32_t step = bits / 8;
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* p = row + static_cast<int64_t>(x) * step;
            const uint16_t c0 = static_cast<uint16_t>(p[0] * 257), c1 = static_cast<uint16_t>(p[1] * 257),
                           c2 = static_cast<uint16_t>(p[2] * 257);
            out[x] = bgr ? Colour16{c2, c1, c0} : Colour16{c0, c1, c2};
        }
    } else {  // 48 and 64 bits
        const int32_t step = bits / 16;
        const auto* s = reinterpret_cast<const uint16_t*>(row);
        for (int32_t x = 0; x < w; ++x) {
            const uint16_t* p = s + static_cast<int64_t>(x) * step;
            out[x] = bgr ? Colour16{p[2], p[1], p[0]} : Colour16{p[0], p[1], p[2]};
        }
    }
    return out;
}

const uint8_t* ColourReader::lightness(const uint8_t* row) { return lightness_into(row, light_.get()); }

void ColourReader::lightness_to(const uint8_t* row, uint8_t* out) {
    const uint8_t* made = lightness_into(row, out);
    // The result differs from out only when the row already is the lightness; memmove allows the
    // two to overlap.
    if (made != out) std::memmove(out, made, static_cast<size_t>(b_->Width));
}

// For pixels of more than 8 bits every form below decodes the whole row first, or reads each
// pixel before it writes byte x and reads no byte before pixel x + 1 afterwards: so out may
// lie at or before the row in the same memory.
const uint8_t* ColourReader::lightness_into(const uint8_t* row, uint8_t* out) {
    const int32_t w = b_->Width, bits = b_->BitsPerPixel;
    if (gray_) {
        if (bits == 8 && levelMax_ == 255 && !signed_) return row;  // the samples themselves
        const uint32_t* v = levels(row);
        // With levelMax_ 4095, level 2048 gives (2048 * 255 + 2047) / 4095 = 128.
        for (int32_t x = 0; x < w; ++x) out[x] = static_cast<uint8_t>(rescale(v[x], levelMax_, 255));
        return out;
    }
    // Has to precede the palette branch: a lookup table also sets table_, but tableLight_ is
    // filled only for palettes.
    if (patternLight_) {
        const uint8_t* t = patternLight_.get();
        if (bits == 16) {
            const auto* s = reinterpret_cast<const uint16_t*>(row);
            lookup_clamped_bytes(s, out, static_cast<size_t>(w), t, static_cast<uint16_t>(lightFirst_),
                                 static_cast<uint16_t>(lightLast_), lightRamp_);
        } else if (bits == 8) {
            for (int32_t x = 0; x < w; ++x) out[x] = t[row[x]];
        } else {
            for (int32_t x = 0; x < w; ++x) out[x] = t[load_pixel(row, x, bits)];
        }
        return out;
    }
    if (table_ && bits <= 8 && !signed_) {
        const uint8_t* t = tableLight_;
        if (bits == 8) {
            for (int32_t x = 0; x < w; ++x) out[x] = t[row[x]];
        } else if (bits == 1) {  // eight pixels per stored byte
            // Whole bytes only, so that no more than Width bytes are written: width 19 copies two
            // blocks of eight and takes the last three pixels from the top bits of row[2].
            const int32_t whole = w / 8;
            for (int32_t i = 0; i < whole; ++i) std::memcpy(out + 8 * i, expand_[row[i]], 8);
            for (int32_t x = whole * 8; x < w; ++x) out[x] = t[(row[x >> 3] >> (7 - (x & 7))) & 1];
        } else {
            for (int32_t x = 0; x < w; ++x) out[x] = t[load_pixel(row, x, bits)];
        }
        return out;
    }
    // Without the table_ test, 32-bit gray samples with a lookup table would be read as colour
    // components.
    if (!table_ && (bits == 24 || bits == 32)) {  // 8-bit components: their luminance
        const int32_t step = bits / 8;
        const bool bgr = b_->Order == ORDER_BGR;
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* p = row + static_cast<int64_t>(x) * step;
            out[x] = static_cast<uint8_t>(bgr ? luminance(p[2], p[1], p[0]) : luminance(p[0], p[1], p[2]));
        }
        return out;
    }
    const Colour16* c = colours(row);
    if (table_) {  // lookup-table colours are 8-bit components widened
        // Back to bytes first, so the luminance is rounded once, just as for stored 8-bit
        // components.
        for (int32_t x = 0; x < w; ++x) out[x] = static_cast<uint8_t>(luminance(c[x].r / 257, c[x].g / 257, c[x].b / 257));
        return out;
    }
    // The weighted sum peaks at 65535 * 1000 + 500, which still fits in 32 bits.
    for (int32_t x = 0; x < w; ++x) out[x] = static_cast<uint8_t>(rescale(luminance(c[x].r, c[x].g, c[x].b), 65535, 255));
    return out;
}

}  // namespace qimg
