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
#include "platform/region/region_from_color.hpp"
#include "platform/region/region_rects.hpp"
#include "qimg/gray.h"
#include "qimg/resample.h"

namespace qimg {
namespace {

constexpr char kModule[] = "Common/TunedRgn";
constexpr uint32_t kGrayLevel16 = 0x04000000u;  // a tolerance colour that is a 16-bit gray level

// The window-of-interest record handed to the intensity remap.
struct IntensityWindow {
    uint32_t StructSize;
    int32_t SelectedLow, SelectedHigh, RangeLow, RangeHigh, Amount;
    uint8_t reserved[60];
};
static_assert(sizeof(IntensityWindow) == 84);

// Values of a gray bitmap of 8, 12 or 16 bits, one per pixel (12-bit data as 0..4095).
int read_values(BitmapHandle& b, WorkBuffer<int32_t>& values) {
    RowContextGuard c;
    if (int rc = c.begin(&b, kRowModeSamples); rc != SUCCESS) return rc;
    if (RowContextSamplesPerPixel(c.get()) != 1) return ERR_SAMPLE_FORMAT;
    WorkBuffer<uint8_t> row(static_cast<size_t>(RowContextBufferSize(c.get())), __LINE__, kModule);
    if (!row) return ERR_NO_MEMORY;
    if (int rc = RowContextPrepare(c.get()); rc != SUCCESS) return rc;
    const bool wide = RowContextSampleBits(c.get()) == 16;
    const int shift = b.BitsPerPixel == 12 ? 4 : 0;
    values = WorkBuffer<int32_t>(static_cast<size_t>(b.Width) * b.Height, __LINE__, kModule);
    if (!values) return ERR_NO_MEMORY;
    for (int32_t y = 0; y < b.Height; ++y) {
        if (int rc = RowContextGetRow(c.get(), row.get(), y, nullptr, nullptr); rc != SUCCESS) return rc;
        int32_t* out = values.get() + static_cast<size_t>(y) * b.Width;
        for (int32_t x = 0; x < b.Width; ++x)
            out[x] = wide ? reinterpret_cast<const uint16_t*>(row.get())[x] >> shift : row[x];
    }
    return SUCCESS;
}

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

// Attaches the 4-connected pixels around (x, y) whose values lie between the seed's value
// minus the lower tolerance and plus the upper one (colours: 16-bit gray levels with
// 0x04000000, scaled to the bitmap's depth; otherwise the red component).
int SetBitmapRegionMagicWand(BitmapHandle* bitmap, int x, int y, uint32_t lowerTolerance, uint32_t upperTolerance,
                             int mode) {
    if (int rc = check_pixels(bitmap); rc != SUCCESS) return rc;
    if (mode != REGION_SET) return ERR_INVALID_PARAMETER;
    if (x < 0 || y < 0 || x >= bitmap->Width || y >= bitmap->Height) return ERR_INVALID_PARAMETER;
    const int shift = bitmap->BitsPerPixel == 12 ? 4 : bitmap->BitsPerPixel == 16 ? 0 : 8;
    auto level = [&](uint32_t c) {
        return static_cast<int64_t>(c & kGrayLevel16 ? (c & 0xFFFF) >> shift : c & 0xFF);
    };
    WorkBuffer<int32_t> values;
    if (int rc = read_values(*bitmap, values); rc != SUCCESS) return rc;
    // Every pixel enters the stack at most once.
    WorkBuffer<uint8_t> mask(values.size(), __LINE__, kModule);
    WorkBuffer<int32_t> stack(values.size(), __LINE__, kModule);
    if (!mask || !stack) return ERR_NO_MEMORY;
    std::fill(mask.get(), mask.get() + mask.size(), uint8_t{0});
    size_t pending = 0;
    {
        const int32_t w = bitmap->Width, h = bitmap->Height;
        const int64_t seed = values[static_cast<size_t>(y) * w + x];
        const int64_t low = seed - level(lowerTolerance), high = seed + level(upperTolerance);
        auto admit = [&](int32_t i) {
            if (mask[static_cast<size_t>(i)] || values[static_cast<size_t>(i)] < low || values[static_cast<size_t>(i)] > high)
                return;
            mask[static_cast<size_t>(i)] = 1;
            stack[pending++] = i;
        };
        admit(y * w + x);
        while (pending) {
            const int32_t i = stack[--pending];
            const int32_t px = i % w, py = i / w;
            if (px > 0) admit(i - 1);
            if (px + 1 < w) admit(i + 1);
            if (py > 0) admit(i - w);
            if (py + 1 < h) admit(i + w);
        }
    }
    return AttachRegionFromMask(*bitmap, [&](int32_t row) { return mask.get() + static_cast<size_t>(row) * bitmap->Width; });
}

// The number of pixels of the bitmap's region (all pixels without one).
int GetBitmapRegionArea(const BitmapHandle* bitmap, unsigned* area) {
    if (int rc = check_record(bitmap); rc != SUCCESS) return rc;
    if (!area) return ERR_POINTER_NULL;
    if (!bitmap->Region) {
        *area = static_cast<unsigned>(int64_t{bitmap->Width} * bitmap->Height);
        return SUCCESS;
    }
    uint64_t n = 0;
    const RECT& r = bitmap->Region->Bounds;
    for (int32_t y = r.top; y < r.bottom; ++y) {
        const RowSegments s = region_row(*bitmap->Region, y);
        for (int32_t k = 0; k + 1 < s.count; k += 2) n += static_cast<uint64_t>(s.values[k + 1] - s.values[k]);
    }
    *area = static_cast<unsigned>(n);
    return SUCCESS;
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
    const uint32_t colour = gray16   ? static_cast<uint32_t>(tolerance) | kGrayLevel16
                            : gray12 ? (static_cast<uint32_t>(tolerance) * 16) | kGrayLevel16
                                     : static_cast<uint32_t>(tolerance) * 0x010101u;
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
        if (int rc = SetBitmapRegionMagicWand(&copy.b, x, y, colour, colour, REGION_SET); rc != SUCCESS) return rc;
        if (refine)
            if (int rc = UtilPrepareRegion(&copy.b); rc != SUCCESS) return rc;
    }
    HRGN h = nullptr;
    if (int rc = GetBitmapRegionHandle(&copy.b, 0, &h); rc != SUCCESS) return rc;
    grown.reset(h);
    if (int rc = SetBitmapRegionHandle(&bitmap, 0, h, mode); rc != SUCCESS) return rc;
    if (area)
        if (int rc = GetBitmapRegionArea(&bitmap, area); rc != SUCCESS) return rc;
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
