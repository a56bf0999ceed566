// SPDX-License-Identifier: Apache-2.0
//
// Q_SelectBitmapData: a colour picture of the pixels whose selected bits reach a threshold.
//
// The selected value of a pixel is a bit field of its stored value; inside the source's
// region it decides between the colour (painted on black, or added to the gray) and black or
// gray. Signed samples are read in their unsigned form (the value plus 2^HighBit, the bits
// above HighBit dropped), so that the fields and grays of negative values follow the values'
// order. The source is only read: it is never converted in place, so bits above HighBit
// (overlays) survive and several threads may read one source at once.
#include <algorithm>

#include "frame/frame.hpp"
#include "gray/gray_picture.hpp"

namespace qimg {
namespace {

constexpr char kModule[] = "Common/selctr";

struct Selection {
    uint32_t lowBit;     // as unsigned: a "negative" bit selects nothing
    uint32_t mask;       // 2^n - 1 within the sample width
    uint32_t threshold;
    uint8_t colour[3];   // blue, green, red
    bool combine;
};

// Colour value (red in bits 0-7) as blue, green, red; a 16-bit gray level with
// SELECT_GRAY_COLOR.
void colour_bytes(uint32_t color, uint8_t* bgr) {
    if (color & SELECT_GRAY_COLOR) {
        const auto level = static_cast<uint8_t>((color & 0xFFFF) >> 8);
        bgr[0] = bgr[1] = bgr[2] = level;
        return;
    }
    bgr[0] = static_cast<uint8_t>(color >> 16);
    bgr[1] = static_cast<uint8_t>(color >> 8);
    bgr[2] = static_cast<uint8_t>(color);
}

int select(BitmapHandle* destination, BitmapHandle& source, uint32_t color, int lowBit,
           int highBit, int threshold, int combine) {
    if (!destination) return ERR_NO_BITMAP;
    destination->Flags &= ~BITMAP_ALLOCATED;
    gray::GrayPicture picture(*destination, source, kModule);
    if (int rc = picture.open_source(); rc != SUCCESS) return rc;

    const int32_t bpp = source.BitsPerPixel;
    if (highBit == -1) highBit = bpp - 1;
    if (static_cast<uint32_t>(highBit) < static_cast<uint32_t>(lowBit)) return ERR_INVALID_PARAMETER;
    const uint32_t n = static_cast<uint32_t>(highBit) - static_cast<uint32_t>(lowBit) + 1;
    if (static_cast<uint32_t>(lowBit) >= static_cast<uint32_t>(bpp)) threshold = 1;
    const uint32_t width = bpp == 8 ? 8 : 16;  // bits the field is computed in
    Selection s{static_cast<uint32_t>(lowBit),
                (n >= width || n == 0 ? (1u << width) - 1 : (1u << n) - 1),
                static_cast<uint32_t>(threshold), {}, combine != 0};
    colour_bytes(color, s.colour);
    const bool twelve = bpp == 12, eight = bpp == 8;
    picture.read_signed_as_unsigned();

    return picture.paint([&](const gray::SourceRow& row, int32_t x1, int32_t x2, uint8_t* out) {
        for (int32_t x = x1; x < x2; ++x) {
            const uint32_t sample = eight ? row.bytes[x] : row.words[x];
            const uint32_t stored = twelve ? sample >> 4 : sample;
            const uint32_t v = s.lowBit >= width ? 0 : (stored >> s.lowBit) & s.mask;
            const uint32_t g = eight ? sample : sample >> 8;
            uint8_t* p = out + 3 * x;
            if (v < s.threshold) {
                if (!s.combine) p[0] = p[1] = p[2] = 0;  // else the gray stays
                continue;
            }
            for (int c = 0; c < 3; ++c)
                p[c] = s.combine ? static_cast<uint8_t>(std::min<uint32_t>(s.colour[c] + g, 255)) : s.colour[c];
        }
    });
}

}  // namespace
}  // namespace qimg

using namespace qimg;

extern "C" QIMG_API int Q_SelectBitmapData(BitmapHandle* destination, BitmapHandle* source,
                                           uint32_t color, int lowBit, int highBit, int threshold,
                                           int combine) noexcept {
    if (int rc = frame::CallFrame::check_two(destination, source); rc != SUCCESS) return rc;
    if (!source) return ERR_POINTER_NULL;
    return select(destination, *source, color, lowBit, highBit, threshold, combine);
}
