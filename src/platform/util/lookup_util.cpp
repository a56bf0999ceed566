// SPDX-License-Identifier: Apache-2.0
//
// UtilApplyLookupTable and UtilGetLinearVOILUT.
#include <algorithm>

#include "frame/frame.hpp"
#include "platform/util/lookup_util.hpp"

namespace qimg {
namespace {

constexpr char kModule[] = "Util/lookup";
constexpr int kTableEntries = 256;

}  // namespace

int UtilApplyLookupTable(BitmapHandle* bitmap, const int32_t* table, int entries, int flags,
                         int firstPercent, int lastPercent) {
    if (int rc = check_pixels(bitmap); rc != SUCCESS) return rc;
    if (!table) return ERR_POINTER_NULL;
    // Fewer than 256 entries are refused because the loop below reads 256; extra entries are
    // ignored.
    if (bitmap->BitsPerPixel != 8 || !IsGrayBitmap(bitmap) || entries < kTableEntries ||
        flags != 0 || firstPercent < 0 || lastPercent > 100 || firstPercent > lastPercent)
        return ERR_INVALID_PARAMETER;
    uint8_t map[kTableEntries];
    // Clamping comes before the narrowing cast, which would wrap: 300 becomes 255 rather than 44,
    // and -5 becomes 0 rather than 251.
    for (int i = 0; i < kTableEntries; ++i) map[i] = static_cast<uint8_t>(std::clamp(table[i], 0, 255));
    // The callback hands out a pointer to the local map, valid only until this function returns.
    return frame::TableLoop<uint8_t>(
        *bitmap, kModule, kRowModeSamples,
        [&](RowContext*, const uint8_t** t) {
            *t = map;
            return SUCCESS;
        },
        firstPercent, lastPercent);
}

int UtilGetLinearVOILUT(BitmapHandle* bitmap, double* center, double* width) {
    if (!center || !width) return ERR_POINTER_NULL;
    int mn = 0, mx = 0;
    // On failure both outputs stay untouched. An empty region yields 0 and 0, hence center 0.5 and
    // width 1; extremes 0 and 255 give 128 and 256.
    if (int rc = UtilGetMinMaxVal(bitmap, &mn, &mx); rc != SUCCESS) return rc;
    *center = (double{1.0} * mn + mx + 1.0) / 2.0;
    *width = double{1.0} * mx - mn + 1.0;
    return SUCCESS;
}

}  // namespace qimg
