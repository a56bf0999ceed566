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

// Every pixel's gray sample at the bitmap's depth (12-bit data as 0..4095), Width x Height.
int read_gray_values(BitmapHandle* bitmap, WorkBuffer<int32_t>& values) {
    RowContextGuard context;
    if (int rc = context.begin(bitmap, kRowModeSamples); rc != SUCCESS) return rc;
    if (RowContextSamplesPerPixel(context.get()) != 1) return ERR_SAMPLE_FORMAT;
    WorkBuffer<uint8_t> row(static_cast<size_t>(RowContextBufferSize(context.get())), __LINE__, kModule);
    if (!row) return ERR_NO_MEMORY;
    if (int rc = RowContextPrepare(context.get()); rc != SUCCESS) return rc;
    const bool wide = RowContextSampleBits(context.get()) == 16;
    const int shift = bitmap->BitsPerPixel == 12 ? 4 : 0;
    const size_t w = static_cast<size_t>(bitmap->Width);
    values = WorkBuffer<int32_t>(w * static_cast<size_t>(bitmap->Height), __LINE__, kModule);
    if (!values) return ERR_NO_MEMORY;
    for (int32_t y = 0; y < bitmap->Height; ++y) {
        if (int rc = RowContextGetRow(context.get(), row.get(), y, nullptr, nullptr); rc != SUCCESS) return rc;
        int32_t* out = values.get() + static_cast<size_t>(y) * w;
        for (size_t x = 0; x < w; ++x)
            out[x] = wide ? reinterpret_cast<const uint16_t*>(row.get())[x] >> shift : row[x];
    }
    return SUCCESS;
}

// Marks in `mask` (Width x Height bytes, cleared) the pixels connected to `seed` for which
// inside(i) holds; every pixel enters the stack at most once.
template <class Inside>
int flood(const BitmapHandle& bitmap, size_t seed, Connectivity connectivity, Inside&& inside,
          WorkBuffer<uint8_t>& mask) {
    const size_t w = static_cast<size_t>(bitmap.Width), h = static_cast<size_t>(bitmap.Height);
    mask = WorkBuffer<uint8_t>(w * h, __LINE__, kModule);
    WorkBuffer<uint32_t> stack(w * h, __LINE__, kModule);
    if (!mask || !stack) return ERR_NO_MEMORY;
    std::memset(mask.get(), 0, w * h);
    const bool corners = connectivity == Connectivity::SidesAndCorners;
    size_t top = 0;
    auto admit = [&](size_t n) {
        if (mask[n] || !inside(n)) return;
        mask[n] = 1;
        stack[top++] = static_cast<uint32_t>(n);
    };
    if (inside(seed)) {
        mask[seed] = 1;
        stack[top++] = static_cast<uint32_t>(seed);
    }
    while (top) {
        const size_t i = stack[--top];
        const size_t px = i % w, py = i / w;
        const bool left = px > 0, right = px + 1 < w, up = py > 0, down = py + 1 < h;
        if (left) admit(i - 1);
        if (right) admit(i + 1);
        if (up) admit(i - w);
        if (down) admit(i + w);
        if (!corners) continue;
        if (up && left) admit(i - w - 1);
        if (up && right) admit(i - w + 1);
        if (down && left) admit(i + w - 1);
        if (down && right) admit(i + w + 1);
    }
    return SUCCESS;
}
}  // namespace

int SetBitmapRegionMagicWand(BitmapHandle* bitmap, int x, int y, COLORREF below, COLORREF above, int mode,
                             Connectivity connectivity) {
    if (int rc = check_pixels(bitmap); rc != SUCCESS) return rc;
    if (mode != REGION_SET || x < 0 || y < 0 || x >= bitmap->Width || y >= bitmap->Height)
        return ERR_INVALID_PARAMETER;
    const size_t w = static_cast<size_t>(bitmap->Width);
    const size_t seed = static_cast<size_t>(y) * w + static_cast<size_t>(x);
    WorkBuffer<uint8_t> mask;
    if ((below | above) & kToleranceGrayLevel) {
        WorkBuffer<int32_t> values;
        if (int rc = read_gray_values(bitmap, values); rc != SUCCESS) return rc;
        const int shift = gray_level_shift(bitmap->BitsPerPixel);
        auto level = [&](COLORREF c) {
            return static_cast<int64_t>(c & kToleranceGrayLevel ? (c & 0xFFFF) >> shift : c & 0xFF);
        };
        const int64_t low = values[seed] - level(below), high = values[seed] + level(above);
        if (int rc = flood(*bitmap, seed, connectivity,
                           [&](size_t i) { return values[i] >= low && values[i] <= high; }, mask);
            rc != SUCCESS)
            return rc;
    } else {
        WorkBuffer<uint8_t> colours;
        if (int rc = read_colours(bitmap, colours); rc != SUCCESS) return rc;
        int lo[3], hi[3];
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
        if (int rc = flood(*bitmap, seed, connectivity, inside, mask); rc != SUCCESS) return rc;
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
