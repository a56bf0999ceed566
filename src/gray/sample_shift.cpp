// SPDX-License-Identifier: Apache-2.0
//
// Q_ShiftZeroToNegative and Q_ShiftMinimumToZero: moving the zero point of 12- and 16-bit
// grayscale data.
//
// Both add a constant to every sample of the whole bitmap (the region is detached for the
// work), wrapping to the sample width, and keep MinVal, MaxVal and BITMAP_SIGNED in step.
// Samples arrive from the row context as 16-bit words; a 12-bit value sits in the upper 12
// bits, so it is shifted down, moved and shifted back, which wraps it modulo 4096.
#include "frame/frame.hpp"
#include "qimg/gray.h"

namespace qimg {
namespace {

constexpr char kZeroToNegativeModule[] = "Common/ZeroToNig";
constexpr char kMinimumToZeroModule[] = "Common/MinToZero";

// Checks shared by both shifts, in their order.
int check_shift_bitmap(const BitmapHandle* bitmap) {
    if (!bitmap) return ERR_POINTER_NULL;
    if (int rc = frame::CallFrame::check(bitmap); rc != SUCCESS) return rc;
    if (int rc = frame::CallFrame::gray(bitmap); rc != SUCCESS) return rc;
    if (bitmap->BitsPerPixel == 8) return ERR_INVALID_PARAMETER;
    return SUCCESS;
}

int32_t wrap_add(int32_t a, int64_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a + b)); }

// Adds delta to every sample of every row (the region must be detached by the caller).
int add_to_samples(BitmapHandle& bitmap, int32_t delta, const char* module) {
    const bool packed12 = bitmap.BitsPerPixel == 12;
    return frame::RowLoop(bitmap, module, [&](void* row, int32_t, const frame::RowShape& shape) {
        auto* s = static_cast<uint16_t*>(row);
        const int32_t n = shape.width * shape.samplesPerPixel;
        if (packed12) {
            for (int32_t x = 0; x < n; ++x) {
                int32_t v = static_cast<int16_t>(s[x]) >> 4;
                s[x] = static_cast<uint16_t>(static_cast<uint32_t>(v + delta) << 4);
            }
        } else {
            const auto d = static_cast<uint16_t>(delta);
            for (int32_t x = 0; x < n; ++x) s[x] = static_cast<uint16_t>(s[x] + d);
        }
        return SUCCESS;
    });
}

}  // namespace
}  // namespace qimg

using namespace qimg;

extern "C" QIMG_API int Q_ShiftZeroToNegative(BitmapHandle* bitmap, int shift, int, int, int,
                                              int) noexcept {
    if (int rc = check_shift_bitmap(bitmap); rc != SUCCESS) return rc;
    {
        frame::RegionSaveRestore region(*bitmap);
        if (int rc = add_to_samples(*bitmap, -shift, kZeroToNegativeModule); rc != SUCCESS)
            return rc;
        bitmap->MinVal = wrap_add(bitmap->MinVal, -int64_t{shift});
        bitmap->MaxVal = wrap_add(bitmap->MaxVal, -int64_t{shift});
        bitmap->Flags |= BITMAP_SIGNED;
    }
    NotifyBitmapChanged(bitmap);
    return SUCCESS;
}

extern "C" QIMG_API int Q_ShiftMinimumToZero(BitmapHandle* bitmap, int* shift) noexcept {
    if (int rc = check_shift_bitmap(bitmap); rc != SUCCESS) return rc;
    if (!shift) return ERR_POINTER_NULL;
    int32_t amount = 0;
    {
        frame::RegionSaveRestore region(*bitmap);
        int minimum = 0;
        {
            frame::StatusSuspend quiet;
            if (int rc = Q_GetMinMaxVal(bitmap, &minimum, nullptr); rc != SUCCESS) return rc;
        }
        if (minimum >= 0) {
            // Nothing to move: the samples already read the same as unsigned values.
            bitmap->Flags &= ~BITMAP_SIGNED;
            *shift = 0;
            return SUCCESS;
        }
        amount = -minimum;
        if (int rc = add_to_samples(*bitmap, amount, kMinimumToZeroModule); rc != SUCCESS)
            return rc;
        bitmap->MinVal = wrap_add(bitmap->MinVal, amount);
        bitmap->MaxVal = wrap_add(bitmap->MaxVal, amount);
        bitmap->Flags &= ~BITMAP_SIGNED;
    }
    *shift = amount;
    NotifyBitmapChanged(bitmap);
    return SUCCESS;
}
