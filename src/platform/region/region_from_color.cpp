// SPDX-License-Identifier: Apache-2.0
//
// The pixels of one palette colour of a 1-, 4- or 8-bit bitmap, or of a range of colours of
// any bitmap, as its region.
#include "platform/region/region_from_color.hpp"

#include "platform/kernel/bitmap.hpp"
#include "platform/kernel/pixel_colour.hpp"
#include "platform/kernel/pixels.hpp"
#include "platform/region/region.hpp"

namespace qimg {
namespace {

// Both entry points turn a per-pixel colour test into row segments, and the old region is replaced
// only once the new record is complete, so an error on the way leaves it attached. The palette
// variant drives the region builder itself and tests pixel indices against a lookup table. The
// range variant fills one reusable mask row at a time and leaves building and attaching to
// AttachRegionFromMask.
constexpr char kModule[] = "Region/color";

}  // namespace

int SetBitmapRegionFromColor(BitmapHandle* bitmap, COLORREF colour, int mode) {
    if (int rc = check_pixels(bitmap); rc != SUCCESS) return rc;
    if (mode != REGION_SET) return ERR_INVALID_PARAMETER;
    const int32_t bits = bitmap->BitsPerPixel;
    if ((bits != 1 && bits != 4 && bits != 8) || !bitmap->Palette) return ERR_INVALID_PARAMETER;
    // Which palette indices carry the colour.
    bool wanted[256] = {};
    // Stops at the shorter of the palette and the depth's index range, 16 entries for 4 bits.
    // Duplicate entries of the colour are all marked, and indices past ColorCount stay unwanted.
    for (int32_t i = 0; i < bitmap->ColorCount && i < (1 << bits); ++i) {
        const RGBQUAD& e = bitmap->Palette[i];
        wanted[i] = e.rgbRed == GetRValue(colour) && e.rgbGreen == GetGValue(colour) && e.rgbBlue == GetBValue(colour);
    }
    StoredRows rows(*bitmap);
    if (int rc = rows.prepare(__LINE__, kModule); rc != SUCCESS) return rc;
    RegionBuilderGuard guard;
    const RECT all{0, 0, bitmap->Width, bitmap->Height};
    if (int rc = BeginRegionData(&guard.builder, all); rc != SUCCESS) return rc;
    for (int32_t y = 0; y < bitmap->Height; ++y) {
        const uint8_t* row = rows.read(y);
        int32_t x = 0;
        while (x < bitmap->Width) {
            // The shortcut needs a byte-aligned x and eight pixels inside the width, so padding
            // bits are never judged: at Width 20 it can skip at x = 0 and 8, while 16 to 19 go
            // pixel by pixel.
            if (bits == 1 && (x & 7) == 0 && x + 8 <= bitmap->Width &&
                (row[x >> 3] == 0 ? !wanted[0] : row[x >> 3] == 0xFF && !wanted[1])) {
                x += 8;  // a whole byte outside the colour
                continue;
            }
            if (!wanted[load_pixel(row, x, bits)]) {
                ++x;
                continue;
            }
            const int32_t start = x;
            while (x < bitmap->Width && wanted[load_pixel(row, x, bits)]) ++x;
            // x is now one past the run, matching the exclusive right edge: pixels 3, 4 and 5 give
            // (3, 6).
            AddRegionSegment(&guard.builder, start, x);
        }
        // Ended for rows without a match too, because the builder counts its current row by these
        // calls.
        if (int rc = EndRegionDataRow(&guard.builder); rc != SUCCESS) return rc;
    }
    RegionData* record = guard.finish();
    DeleteRegionData(bitmap->Region);
    bitmap->Region = record;
    return SUCCESS;
}

int SetBitmapRegionColorRange(BitmapHandle* bitmap, COLORREF low, COLORREF high, int mode) {
    if (int rc = check_pixels(bitmap); rc != SUCCESS) return rc;
    if (mode != REGION_SET) return ERR_INVALID_PARAMETER;
    ColourReader reader;
    if (int rc = reader.begin(*bitmap, __LINE__, kModule); rc != SUCCESS) return rc;
    StoredRows rows(*bitmap);
    if (int rc = rows.prepare(__LINE__, kModule); rc != SUCCESS) return rc;
    WorkBuffer<uint8_t> mask(static_cast<size_t>(bitmap->Width), __LINE__, kModule);
    if (!mask) return ERR_NO_MEMORY;
    const uint32_t lo[3] = {GetRValue(low), GetGValue(low), GetBValue(low)};
    const uint32_t hi[3] = {GetRValue(high), GetGValue(high), GetBValue(high)};
    const auto inside = [&](uint32_t r, uint32_t g, uint32_t b) {
        // A component whose low exceeds its high matches nothing, which yields an empty region.
        return static_cast<uint8_t>(r >= lo[0] && r <= hi[0] && g >= lo[1] && g <= hi[1] && b >= lo[2] &&
                                    b <= hi[2]);
    };
    return AttachRegionFromMask(*bitmap, [&](int32_t y) -> const uint8_t* {
        const uint8_t* row = rows.read(y);
        uint8_t* m = mask.get();
        if (reader.gray()) {
            const uint32_t* levels = reader.levels(row);
            for (int32_t x = 0; x < bitmap->Width; ++x) {
                const uint32_t v = rescale(levels[x], reader.levelMax(), 255);
                // Gray must satisfy all three ranges at once: low (10, 20, 30) with high (200,
                // 100, 250) selects levels 30 to 100.
                m[x] = inside(v, v, v);
            }
        } else {
            const Colour16* colours = reader.colours(row);
            for (int32_t x = 0; x < bitmap->Width; ++x)
                m[x] = inside(colours[x].r >> 8, colours[x].g >> 8, colours[x].b >> 8);
        }
        return m;
    });
}

}  // namespace qimg
