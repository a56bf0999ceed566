// SPDX-License-Identifier: Apache-2.0
//
// Display tables: Q_WindowLevelBitmap bakes one into the pixels, Q_CountLUTColors measures
// the stretch of one between its flat ends.
#include <algorithm>

#include "frame/frame.hpp"
#include "platform/lut_services.hpp"

namespace qimg {
namespace {

constexpr char kModule[] = "Common/Lut_cor";

bool same_colour(const DisplayEntry& a, const DisplayEntry& b) {
    return a.rgbBlue == b.rgbBlue && a.rgbGreen == b.rgbGreen && a.rgbRed == b.rgbRed;
}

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

extern "C" QIMG_API int Q_CountLUTColors(const DisplayEntry* lut, unsigned lutLength,
                                         unsigned* colorCount, int* firstIndex, int mode) noexcept {
    if (!firstIndex || !colorCount || !lut || lutLength == 0) return ERR_INVALID_PARAMETER;
    if (mode != COUNTLUT_UNSIGNED && mode != COUNTLUT_SIGNED) return ERR_INVALID_PARAMETER;
    const int64_t n = lutLength;
    int64_t count = 1, first = 0;
    auto changes = [&](int64_t i) { return !same_colour(lut[i], lut[(i + 1) % n]); };
    if (n == 1) {
        count = 1;
        first = 0;
    } else if (mode == COUNTLUT_UNSIGNED) {
        int64_t f = -1, l = -1;
        for (int64_t i = 0; i < n - 1; ++i) {
            if (!changes(i)) continue;
            if (f < 0) f = i;
            l = i + 1;
        }
        if (f < 0) {
            count = 1;
            first = n - 1;
        } else {
            count = l - f + 1;
            first = f;
        }
    } else {
        // Value order: the upper half (negative values) first, across the wrap, then the rest.
        auto value = [n](int64_t i) { return i >= n / 2 ? i - n : i; };
        bool found = false;
        int64_t last = 0;
        auto change_at = [&](int64_t i, bool wrap) {
            if (!found) {
                found = true;
                first = wrap ? -1 : value(i);
                last = wrap ? 0 : first + 1;
            } else {
                last = wrap ? 0 : value(i + 1);
            }
        };
        for (int64_t i = n / 2; i <= n - 2; ++i)
            if (changes(i)) change_at(i, false);
        if (changes(n - 1)) change_at(n - 1, true);
        for (int64_t i = 0; i <= (n - 1) / 2 - 1; ++i)
            if (changes(i)) change_at(i, false);
        if (found) {
            count = last - first + 1;
        } else {
            count = 1;
            first = 0;
        }
    }
    *colorCount = static_cast<unsigned>(count);
    *firstIndex = static_cast<int>(first);
    return SUCCESS;
}
