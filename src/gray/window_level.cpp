// SPDX-License-Identifier: Apache-2.0
//
// Display tables baked into the pixels: Q_WindowLevelBitmap.
#include <algorithm>

#include "frame/frame.hpp"
#include "platform/util/lookup_util.hpp"

namespace qimg {
namespace {

constexpr char kModule[] = "Common/Lut_cor";

// Keeps the bitmap's table, bit range and BITMAP_USE_LUT aside while a new table is tried:
// they come back when the work fails, and the old table is released when it succeeds.
class LutRestore {
public:
    explicit LutRestore(BitmapHandle& b)
        : b_(b), lut_(b.Lut), length_(b.LutLength), low_(b.LowBit), high_(b.HighBit),
          useLut_(b.Flags & BITMAP_USE_LUT) {
        b_.Lut = nullptr;
        b_.LutLength = 0;
    }
    ~LutRestore() {
        if (kept_) {
            BitmapFree(lut_, __LINE__, kModule);
            return;
        }
        BitmapFree(b_.Lut, __LINE__, kModule);
        b_.Lut = lut_;
        b_.LutLength = length_;
        b_.LowBit = low_;
        b_.HighBit = high_;
        b_.Flags = (b_.Flags & ~BITMAP_USE_LUT) | useLut_;
    }
    LutRestore(const LutRestore&) = delete;
    LutRestore& operator=(const LutRestore&) = delete;
    int keep_if(int rc) {
        kept_ = rc == SUCCESS;
        return rc;
    }

private:
    BitmapHandle& b_;
    RGBQUAD* lut_;
    uint32_t length_;
    int32_t low_, high_;
    uint32_t useLut_;
    bool kept_ = false;
};

bool all_gray(const RGBQUAD* lut, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i)
        if (lut[i].rgbBlue != lut[i].rgbGreen || lut[i].rgbGreen != lut[i].rgbRed) return false;
    return true;
}

}  // namespace
}  // namespace qimg

using namespace qimg;

extern "C" QIMG_API int Q_WindowLevelBitmap(BitmapHandle* bitmap, int lowBit, int highBit,
                                            const DisplayEntry* lut, unsigned lutLength,
                                            int order) noexcept {
    if (int rc = frame::CallFrame::presence(bitmap); rc != SUCCESS) return rc;
    if (int rc = frame::CallFrame::struct_size(bitmap); rc != SUCCESS) return rc;
    if (bitmap->HighBit == -1) bitmap->HighBit = bitmap->BitsPerPixel - 1;
    if (int rc = frame::CallFrame::data_order(bitmap); rc != SUCCESS) return rc;
    if (bitmap->Order != ORDER_GRAY || (order != 0 && order != 1)) return ERR_INVALID_PARAMETER;
    // The table must cover every value of the bits it is attached for.
    if (lowBit < 0 || highBit < lowBit || highBit >= bitmap->BitsPerPixel || highBit - lowBit >= 16)
        return ERR_INVALID_PARAMETER;
    if (lut && lutLength < (1u << (highBit - lowBit + 1))) return ERR_INVALID_PARAMETER;

    LutRestore previous(*bitmap);
    if (int rc = SetBitmapLut(bitmap, lowBit, highBit, lut, lut ? lutLength : 0, 1); rc != SUCCESS)
        return rc;
    if (!bitmap->Lut || all_gray(bitmap->Lut, bitmap->LutLength))
        return previous.keep_if(ConvertToGrayscale(bitmap, 8));
    return previous.keep_if(ConvertBitmapColorRes(bitmap, bitmap, kBitmapStructSize, 24,
                                                  order == 1 ? KERNEL_CONVERT_BGR : 0, nullptr, nullptr, 0, nullptr, nullptr));
}
