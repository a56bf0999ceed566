// SPDX-License-Identifier: Apache-2.0
#include "geometry/deskew_prepare.hpp"

#include <cstring>

#include "platform/kernel/bitmap.hpp"
#include "frame/frame.hpp"

namespace qimg {

// Brings the page to 8-bit gray in place, thresholds it into ink and paper, then optionally paints
// a paper frame over the edges. The depth must be settled first, because the frame is written
// straight into pixel memory at one byte per pixel.
int UtilPrepareForDeskew(BitmapHandle* bitmap, int level, int flags) {
    if (int rc = check_pixels(bitmap); rc != SUCCESS) return rc;
    if (level < 1 || level > 255 || !(flags & kPrepareGray) || (flags & ~(kPrepareGray | kPrepareMargin)))
        return ERR_INVALID_PARAMETER;
    frame::StatusSuspend quiet;
    frame::RegionSaveRestore region(*bitmap);
    if (bitmap->BitsPerPixel != 8 || !IsGrayBitmap(bitmap)) {
        if (int rc = ConvertBitmapColorRes(bitmap, bitmap, kBitmapStructSize, 8, 0, nullptr, nullptr, 0, nullptr,
                                           nullptr);
            rc != SUCCESS)
            return rc;
    }
    // With level 150, lightness 150 to 255 becomes white and 0 to 149 black.
    if (int rc = UtilThresholdBitmap(bitmap, level, 255, RGB(255, 255, 255), RGB(0, 0, 0), 0); rc != SUCCESS)
        return rc;
    if (flags & kPrepareMargin) {
        // Integer division: a 1275 x 1650 page loses 25 columns and 33 rows at each edge, and a
        // side under 50 pixels loses none.
        const int32_t mx = bitmap->Width / 50, my = bitmap->Height / 50;
        auto* base = static_cast<uint8_t*>(bitmap->KernelStore);
        for (int32_t y = 0; y < bitmap->Height; ++y) {
            uint8_t* row = base + static_cast<int64_t>(y) * bitmap->BytesPerLine;
            if (y < my || y >= bitmap->Height - my) {
                std::memset(row, 255, static_cast<size_t>(bitmap->Width));
            } else {
                std::memset(row, 255, static_cast<size_t>(mx));
                std::memset(row + bitmap->Width - mx, 255, static_cast<size_t>(mx));
            }
        }
        NotifyBitmapChanged(bitmap);
    }
    return SUCCESS;
}

}  // namespace qimg
