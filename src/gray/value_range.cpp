// SPDX-License-Identifier: Apache-2.0
//
// Value range and signed data of grayscale bitmaps: Q_GetMinMaxBits, Q_GetMinMaxVal,
// Q_ShiftBitmapData, Q_ConvertBitmapSignedToUnsigned, Q_ConvertBitmapUnsignedToSigned.
//
// Q_GetMinMaxBits reads the stored rows unconverted, region segment by segment. The lowest
// bit any sample sets is the number of trailing zeros of the OR of all samples, the highest
// the index of its top bit, so each row is reduced to one OR and the bit positions follow.
#include <algorithm>
#include <bit>

#include "frame/frame.hpp"
#include "platform/kernel/pixels.hpp"
#include "qimg/gray.h"

namespace qimg {
namespace {

constexpr char kModule[] = "Common/Gray_cor";

uint32_t or_of_samples(const uint8_t* row, int32_t bits, const int32_t* segs, int32_t count) {
    uint32_t acc = 0;
    for (int32_t i = 0; i + 1 < count; i += 2) {
        const int32_t x1 = segs[i], x2 = segs[i + 1];
        if (bits == 12) {
            for (int32_t x = x1; x < x2; ++x) acc |= load_packed12(row, x);
        } else {
            const auto* s = reinterpret_cast<const uint16_t*>(row);
            uint16_t a = 0;
            for (int32_t x = x1; x < x2; ++x) a = static_cast<uint16_t>(a | s[x]);
            acc |= a;
        }
    }
    return acc;
}

int scan_bits(BitmapHandle& bitmap, int32_t& low, int32_t& high) {
    RowContextGuard context;
    if (int rc = context.begin(&bitmap, kRowModeStored); rc != SUCCESS) return rc;
    WorkBuffer<uint8_t> row(static_cast<size_t>(RowContextBufferSize(context.get())) + 4, __LINE__,
                            kModule);
    if (!row) return ERR_NO_MEMORY;
    int maxSegments = 0;
    GetRegionMaxSegments(&bitmap, &maxSegments);
    WorkBuffer<int32_t> segments(static_cast<size_t>(std::max(maxSegments, 2)), __LINE__, kModule);
    if (!segments) return ERR_NO_MEMORY;
    if (int rc = RowContextPrepare(context.get()); rc != SUCCESS) return rc;
    RECT bounds;
    RowContextBounds(context.get(), &bounds);

    uint32_t lowMask = 0xFFFF, highMask = 0xFFFF;
    for (int32_t y = bounds.top; y < bounds.bottom; ++y) {
        int count = 0;
        if (int rc = RowContextGetRow(context.get(), row.get(), y, segments.get(), &count);
            rc != SUCCESS)
            return rc;
        const uint32_t v = or_of_samples(row.get(), bitmap.BitsPerPixel, segments.get(), count);
        while (v & lowMask) {
            lowMask >>= 1;
            --low;
        }
        while (v & highMask) {
            highMask = (highMask << 1) & 0xFFFF;
            ++high;
        }
        if (int rc = RowContextStepProgress(context.get()); rc != SUCCESS) return rc;
    }
    return SUCCESS;
}

}  // namespace
}  // namespace qimg

using namespace qimg;

extern "C" {

QIMG_API int Q_GetMinMaxBits(BitmapHandle* bitmap, int* lowBit, int* highBit) noexcept {
    if (lowBit) *lowBit = 0;
    if (highBit) *highBit = 0;
    if (int rc = frame::CallFrame::check(bitmap); rc != SUCCESS) return rc;
    if (int rc = frame::CallFrame::presence(bitmap); rc != SUCCESS) return rc;
    if (bitmap->Order != ORDER_GRAY) return ERR_INVALID_PARAMETER;
    // Rows are read as 12-bit pairs or 16-bit words; other gray depths cannot be read so.
    if (bitmap->BitsPerPixel != 12 && bitmap->BitsPerPixel != 16) return ERR_INVALID_PARAMETER;

    int32_t low = 16, high = -1;
    const int rc = ScanResult(scan_bits(*bitmap, low, high));
    const int32_t limit = effective_high_bit(*bitmap);
    if (limit < high) high = limit;
    if (low == 16) low = high = 0;
    if (lowBit) *lowBit = low;
    if (highBit) *highBit = high;
    if (rc == SUCCESS) NotifyBitmapChanged(bitmap);
    return rc;
}

QIMG_API int Q_GetMinMaxVal(BitmapHandle* bitmap, int* minVal, int* maxVal) noexcept {
    return UtilGetMinMaxVal(bitmap, minVal, maxVal);
}

QIMG_API int Q_ShiftBitmapData(BitmapHandle* destination, BitmapHandle* source, int lowBit,
                               int highBit, int toBit, int flags) noexcept {
    if (int rc = frame::CallFrame::check_two(destination, source); rc != SUCCESS) return rc;
    return UtilShiftBitmapData(destination, source, lowBit, highBit, toBit, flags);
}

QIMG_API int Q_ConvertBitmapSignedToUnsigned(BitmapHandle* bitmap, int flags) noexcept {
    return ConvertSignedToUnsigned(bitmap, flags, 1);
}

QIMG_API int Q_ConvertBitmapUnsignedToSigned(BitmapHandle* bitmap, int flags) noexcept {
    return ConvertUnsignedToSigned(bitmap, flags, 1);
}

}  // extern "C"
