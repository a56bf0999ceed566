// SPDX-License-Identifier: Apache-2.0
//
// VOI stage: Q_ApplyVOILUT (a sample table), Q_ApplyLinearVOILUT (a window center and width)
// and Q_GetLinearVOILUT (the window that shows the whole value range).
//
// Both appliers build a gray display table with one entry per value of the bitmap's input
// range and hand it to the bitmap; the samples are not touched. The record changes only
// after the table has been attached.
#include <algorithm>
#include <cmath>

#include "frame/frame.hpp"
#include "gray/lut_rules.hpp"
#include "platform/util/lookup_util.hpp"

namespace qimg {
namespace {

constexpr char kModule[] = "Common/Lut_cor";
constexpr int32_t kMaxTableBits = 16;

DisplayEntry gray_entry(int32_t g, unsigned flags) {
    if (flags & VOI_REVERSE) g = 255 - g;
    const auto v = static_cast<uint8_t>(g);
    return DisplayEntry{v, v, v, 0};
}

}  // namespace
}  // namespace qimg

using namespace qimg;

extern "C" QIMG_API int Q_ApplyVOILUT(BitmapHandle* bitmap, const uint16_t* table,
                                      const LutDescriptor* descriptor, unsigned flags) noexcept {
    if (!bitmap) return ERR_POINTER_NULL;
    if (int rc = frame::CallFrame::struct_size(bitmap); rc != SUCCESS) return rc;
    if (bitmap->HighBit == -1) bitmap->HighBit = bitmap->BitsPerPixel - 1;
    if (int rc = frame::CallFrame::data_order(bitmap); rc != SUCCESS) return rc;
    if (static_cast<uint32_t>(bitmap->LowBit) > static_cast<uint32_t>(bitmap->HighBit))
        return ERR_INVALID_PARAMETER;
    if (!table || !descriptor) return ERR_POINTER_NULL;
    // In 64 bits, and at least one bit: a HighBit below -1 passes the unsigned comparison.
    const int64_t fieldBits = int64_t{bitmap->HighBit} - bitmap->LowBit + 1;
    if (bitmap->LowBit < 0 || fieldBits < 1 || fieldBits > kMaxTableBits || descriptor->EntryCount < 1)
        return ERR_INVALID_PARAMETER;
    const int32_t bits = static_cast<int32_t>(fieldBits);
    const LutDescriptor d = *descriptor;

    uint16_t tmin = 0xFFFF, tmax = 0;
    for (int32_t i = 0; i < d.EntryCount; ++i) {
        tmin = std::min(tmin, table[i]);
        tmax = std::max(tmax, table[i]);
    }
    int64_t top = 1;
    while (top < tmax) top = 2 * top + 1;

    const gray::InputRange range = gray::input_range(bits, is_signed(*bitmap));
    WorkBuffer<DisplayEntry> display(static_cast<size_t>(range.count), __LINE__, kModule);
    if (!display) return ERR_NO_MEMORY;
    for (int64_t v = range.start; v <= range.last(); ++v) {
        const int64_t e = gray::lut_lookup(table, d, v, false, false);
        display[static_cast<uint32_t>(v) & range.mask()] = gray_entry(static_cast<int32_t>(e * 255 / top), flags);
    }
    if (bitmap->BitsPerPixel <= 8) {
        const int n = static_cast<int>(std::min<int64_t>(range.count, 256));
        if (int rc = SetBitmapColors(bitmap, 0, n, display.get()); rc < 0) return rc;
    } else if (int rc = SetBitmapLut(bitmap, bitmap->LowBit, bitmap->HighBit, display.get(),
                                     static_cast<uint32_t>(range.count), 1);
               rc != SUCCESS) {
        return rc;
    }
    if (flags & VOI_UPDATE_MINMAX) {
        bitmap->MinVal = tmin;
        bitmap->MaxVal = tmax;
    }
    bitmap->PaintLowBit = bitmap->LowBit;
    bitmap->PaintHighBit = bitmap->HighBit;
    return SUCCESS;
}

extern "C" QIMG_API int Q_ApplyLinearVOILUT(BitmapHandle* bitmap, double center, double width,
                                            unsigned flags) noexcept {
    if (int rc = frame::CallFrame::check(bitmap); rc != SUCCESS) return rc;
    if (!bitmap) return ERR_POINTER_NULL;
    if (bitmap->HighBit == -1) bitmap->HighBit = bitmap->BitsPerPixel - 1;
    if (!(width >= 1.0) || !std::isfinite(width) || !std::isfinite(center)) return ERR_INVALID_PARAMETER;
    const int32_t low = std::max(bitmap->LowBit, 0);
    const int32_t bits = bitmap->HighBit - low + 1;
    if (low > bitmap->HighBit || bitmap->MinVal > bitmap->MaxVal || bits > kMaxTableBits)
        return ERR_INVALID_PARAMETER;

    const gray::InputRange range = gray::input_range(bits, is_signed(*bitmap));
    WorkBuffer<DisplayEntry> display(static_cast<size_t>(range.count), __LINE__, kModule);
    if (!display) return ERR_NO_MEMORY;
    const double c = center - 0.5, w = width - 1.0;
    // The window's edges are floored: an integer v lies at or below the edge c - w/2 exactly
    // when v <= floor(c - w/2), also for negative, non-integer edges (truncation toward zero
    // would move a negative lower edge up by one value).
    const int64_t lo = gray::floor_value(c - w / 2), hi = gray::floor_value(c + w / 2);
    // Between lo and hi the window is linear; below and above it is flat. The ramp is one
    // division, (v - c + w/2) * 255 / w: the numerator and denominator are exact for the
    // windows met in practice, so the rounded quotient lands on an integer exactly when the
    // true value is one. Two roundings, ((v - c) / w + 0.5) * 255, fall just below integers.
    for (int64_t v = range.start; v <= range.last(); ++v) {
        int32_t g = 0;
        if (v <= lo) {
            g = 0;
        } else if (v > hi) {
            g = 255;
        } else {
            const double t = (double(v) - c + w / 2) * 255.0 / w;
            g = static_cast<int32_t>(std::clamp<int64_t>(gray::trunc_value(t), 0, 255));
        }
        display[static_cast<uint32_t>(v) & range.mask()] = gray_entry(g, flags);
    }
    if (int rc = SetBitmapLut(bitmap, low, bitmap->HighBit, display.get(),
                              static_cast<uint32_t>(range.count), 1);
        rc != SUCCESS)
        return rc;
    if (flags & VOI_UPDATE_MINMAX) {
        bitmap->MinVal = static_cast<int32_t>(std::clamp(lo, range.start, range.last()));
        bitmap->MaxVal = static_cast<int32_t>(std::clamp(hi, range.start, range.last()));
    }
    bitmap->PaintLowBit = bitmap->LowBit;
    bitmap->PaintHighBit = bitmap->HighBit;
    return SUCCESS;
}

extern "C" QIMG_API int Q_GetLinearVOILUT(BitmapHandle* bitmap, double* center, double* width,
                                          int) noexcept {
    return UtilGetLinearVOILUT(bitmap, center, width);
}
