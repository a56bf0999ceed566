// SPDX-License-Identifier: Apache-2.0
//
// Q_SetTunedRgnBitmap: a region grown from one seed point over a prepared gray copy.
//
// The copy (gray of the working depth, its region removed, optionally median-filtered and
// stretched to the window of interest) is grown from the seed over the 4-connected pixels
// whose values lie within the tolerance of the seed's value; the grown region is combined
// with the caller's region by the caller's mode. The caller's samples are only read.
#include <algorithm>
#include <cmath>

#include "frame/frame.hpp"
#include "geometry/slice_prepare.hpp"
#include "platform/kernel/bitmap_like.hpp"
#include "platform/region/region_grow.hpp"
#include "platform/region/region_rects.hpp"
#include "qimg/gray.h"
#include "qimg/resample.h"

namespace qimg {
namespace {

constexpr char kModule[] = "Common/TunedRgn";

// The window-of-interest record handed to the intensity remap.
struct IntensityWindow {
    uint32_t StructSize;
    int32_t SelectedLow, SelectedHigh, RangeLow, RangeHigh, Amount;
    uint8_t reserved[60];
};
static_assert(sizeof(IntensityWindow) == 84);

// The window [low, high] of the values stretched linearly over [rangeLow, rangeHigh]
// (Amount percent of the way; 100 replaces): below low rangeLow, above high rangeHigh.
int UtilRemapIntensity(BitmapHandle* bitmap, const IntensityWindow* window, int flags) {
    if (int rc = check_pixels(bitmap); rc != SUCCESS) return rc;
    if (!window) return ERR_POINTER_NULL;
    if (window->StructSize != sizeof(IntensityWindow)) return ERR_WRONG_STRUCT_SIZE;
    const int64_t lo = window->SelectedLow, hi = window->SelectedHigh;
    const int64_t a = window->RangeLow, b = window->RangeHigh, amount = window->Amount;
    if (hi <= lo || b < a || amount < 0 || amount > 100) return ERR_INVALID_PARAMETER;
    (void)flags;
    const int shift = bitmap->BitsPerPixel == 12 ? 4 : 0;
    auto map = [&](int64_t v) {
        const int64_t t = v <= lo ? a : v >= hi ? b : a + ((v - lo) * (b - a) + (hi - lo) / 2) / (hi - lo);
        return v + (t - v) * amount / 100;
    };
    return frame::RowLoop(*bitmap, kModule, [&](void* row, int32_t, const frame::RowShape& s) {
        if (s.samplesPerPixel != 1) return ERR_SAMPLE_FORMAT;
        if (s.sampleBits == 8) {
            auto* p = static_cast<uint8_t*>(row);
            for (int32_t x = 0; x < s.width; ++x) p[x] = static_cast<uint8_t>(std::clamp<int64_t>(map(p[x]), 0, 255));
        } else {
            auto* p = static_cast<uint16_t*>(row);
            const int64_t top = 65535 >> shift;
            for (int32_t x = 0; x < s.width; ++x)
                p[x] = static_cast<uint16_t>(std::clamp<int64_t>(map(p[x] >> shift), 0, top) << shift);
        }
        return SUCCESS;
    });
}

int tuned_region(BitmapHandle& bitmap, BitmapHandle* work, int filterSize, int low, int high, int tolerance, int x,
                 int y, int refine, unsigned* area, int mode) {
    if (tolerance < 0) return ERR_INVALID_PARAMETER;
    const bool gray = IsGrayBitmap(&bitmap) != 0;
    const bool gray12 = gray && bitmap.BitsPerPixel == 12, gray16 = gray && bitmap.BitsPerPixel == 16;
    int64_t lo = 0, max = gray12 ? 4095 : gray16 ? 65535 : 255;
    if (gray16 && bitmap.Lut) {
        double c = 0, w = 0;
        if (Q_GetLinearVOILUT(&bitmap, &c, &w, 0) == SUCCESS) {
            const double cc = c >= 0 ? c + 0.5 : c - 0.5;
            lo = static_cast<int64_t>(std::trunc(cc - w / 2));
            max = static_cast<int64_t>(std::trunc(cc + w / 2 + 0.5));
            if (max >= static_cast<int64_t>(bitmap.LutLength)) high = static_cast<int>(bitmap.LutLength) - 1;
        }
    }
    const int depth = gray12 ? 12 : gray16 ? 16 : 8;
    if (tolerance > max || low > max || high > max || int64_t{high} - low < 2) return ERR_INVALID_PARAMETER;

    OwnedBitmap copy;
    {
        frame::StatusSuspend quiet;
        if (int rc = DuplicateBitmap(&copy.b, &bitmap, kBitmapStructSize); rc != SUCCESS) return rc;
        if (!(bitmap.Flags & BITMAP_USE_LUT))
            if (int rc = ConvertToGrayscale(&copy.b, depth); rc != SUCCESS) return rc;
    }
    if (int rc = FreeBitmapRegion(&copy.b); rc != SUCCESS) return rc;
    TrackedRegion grown;
    {
        frame::StatusSuspend quiet;
        if (filterSize > 1)
            if (int rc = Q_MedianFilterBitmap(&copy.b, static_cast<unsigned>(filterSize)); rc != SUCCESS) return rc;
        if (low > lo || high < max) {
            IntensityWindow window{sizeof(IntensityWindow), low, high, static_cast<int32_t>(lo),
                                   static_cast<int32_t>(max), 100, {}};
            if (int rc = UtilRemapIntensity(&copy.b, &window, 0x1000); rc != SUCCESS) return rc;
        }
        // The tolerance as a gray level, so that the wand compares samples at the copy's depth.
        const COLORREF colour = gray_tolerance(static_cast<uint32_t>(tolerance), copy.b.BitsPerPixel);
        if (int rc = SetBitmapRegionMagicWand(&copy.b, x, y, colour, colour, REGION_SET, Connectivity::Sides);
            rc != SUCCESS)
            return rc;
        if (refine)
            if (int rc = UtilPrepareRegion(&copy.b); rc != SUCCESS) return rc;
    }
    HRGN h = nullptr;
    if (int rc = GetBitmapRegionHandle(&copy.b, 0, &h); rc != SUCCESS) return rc;
    grown.reset(h);
    if (int rc = SetBitmapRegionHandle(&bitmap, 0, h, mode); rc != SUCCESS) return rc;
    if (area) *area = static_cast<unsigned>(GetBitmapRegionArea(&bitmap));
    if (!work) return SUCCESS;
    if (int rc = CopyBitmapRecord(work, &copy.b, kBitmapStructSize); rc != SUCCESS) return rc;
    copy.b = BitmapHandle{};  // the caller owns the pixel data now
    return SUCCESS;
}

}  // namespace
}  // namespace qimg

using namespace qimg;

extern "C" QIMG_API int Q_SetTunedRgnBitmap(BitmapHandle* bitmap, BitmapHandle* work, int filterSize, int low, int high,
                                            int tolerance, int x, int y, int refine, unsigned* area, int mode) noexcept {
    if (int rc = frame::CallFrame::check(bitmap); rc != SUCCESS) return rc;
    if (int rc = frame::CallFrame::struct_size(work); rc != SUCCESS) return rc;
    if (!bitmap) return ERR_POINTER_NULL;
    return tuned_region(*bitmap, work, filterSize, low, high, tolerance, x, y, refine, area, mode);
}
