// SPDX-License-Identifier: Apache-2.0
#include "platform/region/region_grow.hpp"

#include <cmath>
#include <cstring>

#include "platform/kernel/bitmap.hpp"
#include "platform/kernel/memory.hpp"
#include "platform/region/region.hpp"
#include "platform/region/region_from_color.hpp"
#include "platform/util/row_context.hpp"

namespace qimg {

namespace {
constexpr char kModule[] = "Region/grow";

// Every pixel's colour as three 8-bit components, a plane of Width x Height x 3 bytes.
int read_colours(BitmapHandle* bitmap, WorkBuffer<uint8_t>& plane) {
    RowContextGuard context;
    if (int rc = context.begin(bitmap, kRowModeLooks); rc != SUCCESS) return rc;
    if (int rc = RowContextPrepare(context.get()); rc != SUCCESS) return rc;
    const int samples = RowContextSamplesPerPixel(context.get());
    const bool wide = RowContextSampleBits(context.get()) > 8;
    const size_t w = static_cast<size_t>(bitmap->Width);
    WorkBuffer<uint8_t> row(static_cast<size_t>(RowContextBufferSize(context.get())), __LINE__, kModule);
    plane = WorkBuffer<uint8_t>(w * static_cast<size_t>(bitmap->Height) * 3, __LINE__, kModule);
    if (!row || !plane) return ERR_NO_MEMORY;
    for (int32_t y = 0; y < bitmap->Height; ++y) {
        if (int rc = RowContextGetRow(context.get(), row.get(), y, nullptr, nullptr); rc != SUCCESS) return rc;
        uint8_t* out = plane.get() + static_cast<size_t>(y) * w * 3;
        for (size_t x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c) {
                const size_t s = samples == 1 ? x : x * 3 + static_cast<size_t>(c);
                out[x * 3 + static_cast<size_t>(c)] =
                    wide ? static_cast<uint8_t>(reinterpret_cast<const uint16_t*>(row.get())[s] >> 8) : row[s];
            }
        }
    }
    return SUCCESS;
}
}  // namespace

int SetBitmapRegionMagicWand(BitmapHandle* bitmap, int x, int y, COLORREF below, COLORREF above, int mode) {
    if (!bitmap) return ERR_POINTER_NULL;
    if (!is_allocated(*bitmap)) return ERR_NO_BITMAP;
    if (mode != REGION_SET || x < 0 || y < 0 || x >= bitmap->Width || y >= bitmap->Height)
        return ERR_INVALID_PARAMETER;
    WorkBuffer<uint8_t> colours;
    if (int rc = read_colours(bitmap, colours); rc != SUCCESS) return rc;
    const size_t w = static_cast<size_t>(bitmap->Width), h = static_cast<size_t>(bitmap->Height);
    WorkBuffer<uint8_t> mask(w * h, __LINE__, kModule);
    WorkBuffer<uint32_t> stack(w * h, __LINE__, kModule);
    if (!mask || !stack) return ERR_NO_MEMORY;
    std::memset(mask.get(), 0, w * h);
    int lo[3], hi[3];
    const size_t seed = static_cast<size_t>(y) * w + static_cast<size_t>(x);
    for (int c = 0; c < 3; ++c) {
        // COLORREF is 0x00BBGGRR; the plane holds red, green, blue.
        const int v = colours[seed * 3 + static_cast<size_t>(c)];
        lo[c] = v - static_cast<int>((below >> (8 * c)) & 0xFF);
        hi[c] = v + static_cast<int>((above >> (8 * c)) & 0xFF);
    }
    auto inside = [&](size_t i) {
        for (int c = 0; c < 3; ++c) {
            const int v = colours[i * 3 + static_cast<size_t>(c)];
            if (v < lo[c] || v > hi[c]) return false;
        }
        return true;
    };
    size_t top = 0;
    mask[seed] = 1;
    stack[top++] = static_cast<uint32_t>(seed);
    while (top) {
        const size_t i = stack[--top];
        const int64_t px = static_cast<int64_t>(i % w), py = static_cast<int64_t>(i / w);
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const int64_t nx = px + dx, ny = py + dy;
                if (nx < 0 || ny < 0 || nx >= static_cast<int64_t>(w) || ny >= static_cast<int64_t>(h)) continue;
                const size_t n = static_cast<size_t>(ny) * w + static_cast<size_t>(nx);
                if (mask[n] || !inside(n)) continue;
                mask[n] = 1;
                stack[top++] = static_cast<uint32_t>(n);
            }
        }
    }
    return AttachRegionFromMask(*bitmap, [&](int32_t row) { return mask.get() + static_cast<size_t>(row) * w; });
}

int64_t GetBitmapRegionArea(const BitmapHandle* bitmap) {
    if (!bitmap) return 0;
    if (!bitmap->Region) return int64_t{bitmap->Width} * bitmap->Height;
    const RegionData& r = *bitmap->Region;
    int64_t area = 0;
    for (int32_t y = std::max(r.Bounds.top, 0); y < std::min(r.Bounds.bottom, bitmap->Height); ++y) {
        const RowSegments s = region_row(r, y);
        for (int32_t k = 0; k + 1 < s.count; k += 2) {
            const int32_t a = std::max(s.values[k], 0), b = std::min(s.values[k + 1], bitmap->Width);
            if (b > a) area += b - a;
        }
    }
    return area;
}

int GetRegionCenterOfMass(const BitmapHandle* bitmap, POINT* centre) {
    if (!bitmap || !centre) return ERR_POINTER_NULL;
    double sx = 0, sy = 0, n = 0;
    if (!bitmap->Region) {
        n = double(bitmap->Width) * bitmap->Height;
        sx = (bitmap->Width - 1) / 2.0 * n;
        sy = (bitmap->Height - 1) / 2.0 * n;
    } else {
        const RegionData& r = *bitmap->Region;
        for (int32_t y = std::max(r.Bounds.top, 0); y < std::min(r.Bounds.bottom, bitmap->Height); ++y) {
            const RowSegments s = region_row(r, y);
            for (int32_t k = 0; k + 1 < s.count; k += 2) {
                const int32_t a = std::max(s.values[k], 0), b = std::min(s.values[k + 1], bitmap->Width);
                if (b <= a) continue;
                const double len = b - a;
                n += len;
                sx += (a + b - 1) / 2.0 * len;
                sy += double(y) * len;
            }
        }
    }
    if (n <= 0) return ERR_INVALID_PARAMETER;
    centre->x = static_cast<int32_t>(std::lround(sx / n * 100.0));
    centre->y = static_cast<int32_t>(std::lround(sy / n * 100.0));
    return SUCCESS;
}

}  // namespace qimg
