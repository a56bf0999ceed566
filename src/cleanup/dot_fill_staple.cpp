// SPDX-License-Identifier: Apache-2.0
//
// Q_DotFill, Q_DespeckleN and Q_StapleRemoveBitmap: three small operations on 1-bit pages.
//
// Dot fill blackens white pixels that at least three of their four neighbours enclose, the
// neighbours being read from a reference picture (often the page itself). N-despeckle
// whitens black pixels that nothing black approaches along the eight compass rays within n
// pixels. Both decide pixel by pixel in scan order through the pixel family's roles, and
// change the page as they go, so earlier changes take part in later decisions when the
// reference is the page. Staple removal checks its arguments and reports that the removal
// is not available.
#include <cstdint>

#include "binary/binary_rows.hpp"
#include "binary/pixel_family.hpp"
#include "cleanup/removal_checks.hpp"
#include "frame/frame.hpp"
#include "qimg/cleanup.h"

namespace qimg {
namespace {

constexpr char kModule[] = "Common/staple";

constexpr uint32_t kStapleFlags = 0x01 | STAPLE_COLLECT_CHANGES | STAPLE_CHANGES_AS_BITMAP | 0x08 | 0x10 |
                                  STAPLE_USE_SIZE | STAPLE_USE_LOCATION;

using cleanup::check_black_and_white;

int check_dot_fill(const BitmapHandle* reference, const BitmapHandle* bitmap) {
    using frame::CallFrame;
    if (int rc = CallFrame::struct_size(bitmap); rc != SUCCESS) return rc;
    if (bitmap && is_signed(*bitmap)) return ERR_SIGNED_DATA_NOT_SUPPORTED;
    if (int rc = CallFrame::struct_size(reference); rc != SUCCESS) return rc;
    if (int rc = CallFrame::data_order(bitmap); rc != SUCCESS) return rc;
    if (int rc = CallFrame::data_order(reference); rc != SUCCESS) return rc;
    if (reference && is_signed(*reference)) return ERR_SIGNED_DATA_NOT_SUPPORTED;
    // Neither handle may be missing or without pixels.
    if (int rc = CallFrame::presence(bitmap); rc != SUCCESS) return rc;
    if (int rc = CallFrame::presence(reference); rc != SUCCESS) return rc;
    return check_black_and_white(*bitmap);
}

// Writes staged rows back and tells the kernel when pixels changed.
int finish(BinaryRows& rows, bool changed) {
    if (int rc = rows.flush(); rc != SUCCESS) return rc;
    if (changed) NotifyBitmapChanged(&rows.bitmap());
    return SUCCESS;
}

int dot_fill(BitmapHandle& reference, BitmapHandle& bitmap) {
    const PixelRoles roles = SelectPixelRoles(bitmap, GetBinaryPaletteKind(&bitmap), PixelSource::RowBuffer);
    BinaryRows rows(bitmap, kModule);
    if (int rc = rows.open(); rc != SUCCESS) return rc;
    // The same handle twice shares one set of rows, so fills are seen by later decisions.
    BinaryRows referenceRows(reference, kModule);
    BinaryRows* ref = &rows;
    if (&reference != &bitmap) {
        if (int rc = referenceRows.open(); rc != SUCCESS) return rc;
        ref = &referenceRows;
    }
    auto white = [&](int32_t y, int32_t x) { return roles.background(&reference, ref->row_or_null(y), y, x) != 0; };
    // Three black neighbours of four include the one above or the one below. Where the
    // reference's stored pixels above and below a byte of the row are all white (missing
    // rows and columns read white too), none of its eight pixels can fill, and the byte is
    // passed over whole.
    const uint8_t whiteByte = GetBinaryPaletteKind(&bitmap) == PALETTE_ZERO_IS_BLACK ? 0xFF : 0x00;
    auto white_byte = [&](int32_t y, int32_t byte) {
        const uint8_t* r = ref->row_or_null(y);
        return !r || int64_t{byte} * 8 >= reference.Width || r[byte] == whiteByte;
    };
    bool changed = false;
    for (int32_t y = 0; y < bitmap.Height; ++y) {
        uint8_t* row = rows.row(y);
        for (int32_t x = 0; x < bitmap.Width; ++x) {
            if ((x & 7) == 0 && white_byte(y - 1, x >> 3) && white_byte(y + 1, x >> 3)) {
                x |= 7;
                continue;
            }
            if (!roles.background(&bitmap, row, y, x)) continue;
            const int black = !white(y, x + 1) + !white(y, x - 1) + !white(y + 1, x) + !white(y - 1, x);
            if (black < 3) continue;
            roles.makeBlack(&bitmap, row, y, x);
            rows.touch(y);
            changed = true;
        }
    }
    return finish(rows, changed);
}

int despeckle(BitmapHandle& bitmap, int32_t n) {
    const PixelRoles roles = SelectPixelRoles(bitmap, GetBinaryPaletteKind(&bitmap), PixelSource::RowBuffer);
    BinaryRows rows(bitmap, kModule);
    if (int rc = rows.open(); rc != SUCCESS) return rc;
    auto white = [&](int32_t y, int32_t x) { return roles.background(&bitmap, rows.row(y), y, x) != 0; };
    // Nothing black on any of the eight rays out to n pixels.
    auto isolated = [&](int32_t y, int32_t x) {
        for (int32_t k = 1; k <= n; ++k) {
            if (!white(y, x + k) || !white(y, x - k) || !white(y + k, x) || !white(y - k, x) ||
                !white(y - k, x - k) || !white(y - k, x + k) || !white(y + k, x + k) || !white(y + k, x - k))
                return false;
        }
        return true;
    };
    // Only black pixels are decided: a byte whose eight stored pixels are all white (or
    // outside the region, which reads white too) is passed over whole.
    const uint8_t whiteByte = GetBinaryPaletteKind(&bitmap) == PALETTE_ZERO_IS_BLACK ? 0xFF : 0x00;
    bool changed = false;
    const int64_t lastRow = int64_t{bitmap.Height} - n - 1, lastColumn = int64_t{bitmap.Width} - n - 1;
    for (int64_t yy = n; yy <= lastRow; ++yy) {
        const auto y = static_cast<int32_t>(yy);
        uint8_t* row = rows.row(y);
        for (int64_t xx = n; xx <= lastColumn; ++xx) {
            const auto x = static_cast<int32_t>(xx);
            if (row[x >> 3] == whiteByte) {
                xx |= 7;  // on to the next byte
                continue;
            }
            if (roles.background(&bitmap, row, y, x) || !isolated(y, x)) continue;
            roles.makeWhite(&bitmap, row, y, x);
            rows.touch(y);
            changed = true;
        }
    }
    return finish(rows, changed);
}

int check_staple(const BitmapHandle* bitmap, const StapleOptions* options) {
    if (int rc = cleanup::check_removal(bitmap, options, kStapleFlags, STAPLE_COLLECT_CHANGES,
                                        STAPLE_CHANGES_AS_BITMAP);
        rc != SUCCESS)
        return rc;
    const StapleOptions& o = *options;
    if ((o.Flags & STAPLE_USE_SIZE) && (o.MaxSize < o.MinSize || o.MinSize < 0)) return ERR_INVALID_PARAMETER;
    if ((o.Flags & STAPLE_USE_LOCATION) && (o.Location < 1 || o.Location > 4)) return ERR_INVALID_PARAMETER;
    return SUCCESS;
}

}  // namespace
}  // namespace qimg

using namespace qimg;

extern "C" QIMG_API int Q_DotFill(BitmapHandle* reference, BitmapHandle* bitmap) noexcept {
    if (int rc = check_dot_fill(reference, bitmap); rc != SUCCESS) return rc;
    return dot_fill(*reference, *bitmap);
}

extern "C" QIMG_API int Q_DespeckleN(BitmapHandle* bitmap, int n) noexcept {
    if (int rc = frame::CallFrame::struct_size(bitmap); rc != SUCCESS) return rc;
    if (int rc = frame::CallFrame::presence(bitmap); rc != SUCCESS) return rc;
    if (int rc = frame::CallFrame::data_order(bitmap); rc != SUCCESS) return rc;
    if (is_signed(*bitmap)) return ERR_SIGNED_DATA_NOT_SUPPORTED;
    if (int rc = check_black_and_white(*bitmap); rc != SUCCESS) return rc;
    // A negative ray length would reach outside the image.
    if (n < 0) return ERR_INVALID_PARAMETER;
    return despeckle(*bitmap, n);
}

extern "C" QIMG_API int Q_StapleRemoveBitmap(BitmapHandle* bitmap, StapleOptions* options, void*, void*) noexcept {
    if (int rc = check_staple(bitmap, options); rc != SUCCESS) return rc;
    return ERR_NOT_IMPLEMENTED;
}
