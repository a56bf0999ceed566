// SPDX-License-Identifier: Apache-2.0
#include "platform/region/region_grow.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/kernel/bitmap.hpp"
#include "platform/kernel/memory.hpp"
#include "platform/region/region.hpp"
#include "platform/region/region_from_color.hpp"
#include "platform/util/row_context.hpp"

namespace qimg {

namespace {
// Grows a region from a seed pixel over connected pixels whose values stay within a tolerance of
// the seed's, and measures a bitmap's region by area and centre. The grower allocates its planes
// on the first growth, fills their rows only as the growth reaches them and keeps them for later
// growths, so changed pixels are seen only after reread() for their rows. Its mask is all zero
// between growths. The measuring functions walk the stored segments, clipped to the bitmap.
constexpr char kModule[] = "Region/grow";
}  // namespace

// Sets up the row context and the working buffers, about 9 bytes per pixel for gray and 8 for
// colour. On failure grow() leaves opened_ false, so the next growth starts the setup again.
int RegionGrower::open() {
    const size_t w = static_cast<size_t>(bitmap_.Width), h = static_cast<size_t>(bitmap_.Height);
    if (int rc = context_.begin(&bitmap_, gray_ ? kRowModeSamples : kRowModeLooks); rc != SUCCESS) return rc;
    samples_ = RowContextSamplesPerPixel(context_.get());
    if (gray_ && samples_ != 1) return ERR_SAMPLE_FORMAT;
    if (int rc = RowContextPrepare(context_.get()); rc != SUCCESS) return rc;
    wide_ = RowContextSampleBits(context_.get()) > 8;
    row_ = WorkBuffer<uint8_t>(static_cast<size_t>(RowContextBufferSize(context_.get())), __LINE__, kModule);
    if (gray_) values_ = WorkBuffer<int32_t>(w * h, __LINE__, kModule);
    else colours_ = WorkBuffer<uint8_t>(w * h * 3, __LINE__, kModule);
    mask_ = WorkBuffer<uint8_t>(w * h, __LINE__, kModule);
    read_ = WorkBuffer<uint8_t>(h, __LINE__, kModule);
    // One entry per pixel is enough, since the mask lets each pixel be listed once.
    reached_ = WorkBuffer<uint32_t>(w * h, __LINE__, kModule);
    if (!row_ || !(gray_ ? static_cast<bool>(values_) : static_cast<bool>(colours_)) || !mask_ || !read_ || !reached_)
        return ERR_NO_MEMORY;
    // grow() expects a clear mask, and a zero in read_ means the row has yet to be loaded.
    std::memset(mask_.get(), 0, w * h);
    std::memset(read_.get(), 0, h);
    return SUCCESS;
}

// Row y's colours as three 8-bit components (red, green, blue), or its gray samples at the
// bitmap's depth (12-bit data as 0..4095), read when first needed.
int RegionGrower::read_row(int32_t y) {
    if (read_[static_cast<size_t>(y)]) return SUCCESS;
    if (int rc = RowContextGetRow(context_.get(), row_.get(), y, nullptr, nullptr); rc != SUCCESS) return rc;
    const size_t w = static_cast<size_t>(bitmap_.Width);
    const auto* words = reinterpret_cast<const uint16_t*>(row_.get());
    if (gray_) {
        // 12-bit samples sit in the upper bits of their 16-bit word, so 0xFFF0 becomes 4095.
        const int shift = bitmap_.BitsPerPixel == 12 ? 4 : 0;
        int32_t* out = values_.get() + static_cast<size_t>(y) * w;
        for (size_t x = 0; x < w; ++x) out[x] = wide_ ? words[x] >> shift : row_[x];
    } else {
        uint8_t* out = colours_.get() + static_cast<size_t>(y) * w * 3;
        for (size_t x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c) {
                // A single sample is repeated for all three components. Otherwise samples are
                // interleaved: x = 2, c = 1 reads sample 7.
                const size_t s = samples_ == 1 ? x : x * 3 + static_cast<size_t>(c);
                out[x * 3 + static_cast<size_t>(c)] = wide_ ? static_cast<uint8_t>(words[s] >> 8) : row_[s];
            }
        }
    }
    // Set only after the row is stored, so a row that failed to load is tried again.
    read_[static_cast<size_t>(y)] = 1;
    return SUCCESS;
}

// Only drops the loaded marks; read_row fetches the rows again when a growth next needs them.
// Before the first growth there are no buffers to mark.
void RegionGrower::reread(const RECT& rows) {
    if (!opened_) return;
    for (int32_t y = std::max<int32_t>(rows.top, 0); y < std::min<int32_t>(rows.bottom, bitmap_.Height); ++y)
        read_[static_cast<size_t>(y)] = 0;
}

int RegionGrower::grow(int x, int y, COLORREF below, COLORREF above, Connectivity connectivity) {
    if (x < 0 || y < 0 || x >= bitmap_.Width || y >= bitmap_.Height) return ERR_INVALID_PARAMETER;
    if (!opened_) {
        if (int rc = open(); rc != SUCCESS) return rc;
        opened_ = true;
    }
    const size_t w = static_cast<size_t>(bitmap_.Width), h = static_cast<size_t>(bitmap_.Height);
    // The seed's value defines the range, so its row must be loaded before the bounds are
    // computed.
    if (int rc = read_row(y); rc != SUCCESS) return rc;
    const size_t seed = static_cast<size_t>(y) * w + static_cast<size_t>(x);
    // The bounds of the values that join: per colour component, or of the gray value.
    int64_t lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    if (gray_) {
        const int shift = gray_level_shift(bitmap_.BitsPerPixel);
        auto level = [&](COLORREF c) {
            // With the flag the low 16 bits are a level shifted to the bitmap's depth; without it
            // the low byte counts directly in the bitmap's own units. Each tolerance is decoded by
            // its own flag.
            return static_cast<int64_t>(c & kToleranceGrayLevel ? (c & 0xFFFF) >> shift : c & 0xFF);
        };
        // Bounds may leave the sample range without wrapping: seed 5 with a tolerance of 10 below
        // gives -5, so everything down to 0 joins.
        lo[0] = values_[seed] - level(below);
        hi[0] = values_[seed] + level(above);
    } else {
        for (int c = 0; c < 3; ++c) {
            // COLORREF is 0x00BBGGRR; the plane holds red, green, blue.
            const int v = colours_[seed * 3 + static_cast<size_t>(c)];
            lo[c] = v - static_cast<int>((below >> (8 * c)) & 0xFF);
            hi[c] = v + static_cast<int>((above >> (8 * c)) & 0xFF);
        }
    }
    const uint8_t* colours = colours_.get();
    const int32_t* values = values_.get();
    // Compares with the seed's range, not with the neighbour, so a slow gradient stops joining
    // once it leaves that range. Row i / w must already be loaded.
    auto inside = [&](size_t i) {
        if (gray_) return values[i] >= lo[0] && values[i] <= hi[0];
        for (int c = 0; c < 3; ++c) {
            const int v = colours[i * 3 + static_cast<size_t>(c)];
            if (v < lo[c] || v > hi[c]) return false;
        }
        return true;
    };
    const bool corners = connectivity == Connectivity::SidesAndCorners;
    uint8_t* mask = mask_.get();
    // Every pixel reached is listed once; the list is worked through in order (the rows
    // around each pixel read first), and the pixels' bounds give the rows and columns the
    // region is made from.
    size_t count = 0;
    // Pixels are marked when listed, not when processed; otherwise several neighbours could list
    // the same pixel and overrun reached_.
    mask[seed] = 1;
    reached_[count++] = static_cast<uint32_t>(seed);
    RECT bounds{x, y, x + 1, y + 1};
    int rc = SUCCESS;
    for (size_t next = 0; next < count && rc == SUCCESS; ++next) {
        // The index splits back into column and row: with w = 10, 23 is column 3 of row 2.
        const size_t i = reached_[next];
        const int64_t px = static_cast<int64_t>(i % w), py = static_cast<int64_t>(i / w);
        bounds.left = std::min<int32_t>(bounds.left, static_cast<int32_t>(px));
        bounds.right = std::max<int32_t>(bounds.right, static_cast<int32_t>(px + 1));
        bounds.top = std::min<int32_t>(bounds.top, static_cast<int32_t>(py));
        bounds.bottom = std::max<int32_t>(bounds.bottom, static_cast<int32_t>(py + 1));
        for (int dy = -1; dy <= 1 && rc == SUCCESS; ++dy) {
            const int64_t ny = py + dy;
            if (ny < 0 || ny >= static_cast<int64_t>(h)) continue;
            // A failed read ends both loops and skips the attachment, but the mask is still
            // cleared below.
            if ((rc = read_row(static_cast<int32_t>(ny))) != SUCCESS) break;
            for (int dx = -1; dx <= 1; ++dx) {
                // Sides-only growth drops the four diagonal steps. The centre step needs no test
                // of its own because its mask is already set.
                if (!corners && dx != 0 && dy != 0) continue;
                const int64_t nx = px + dx;
                if (nx < 0 || nx >= static_cast<int64_t>(w)) continue;
                const size_t n = static_cast<size_t>(ny) * w + static_cast<size_t>(nx);
                if (mask[n] || !inside(n)) continue;
                mask[n] = 1;
                reached_[count++] = static_cast<uint32_t>(n);
            }
        }
    }
    if (rc == SUCCESS)
        rc = AttachRegionFromMask(bitmap_, [&](int32_t row) { return mask + static_cast<size_t>(row) * w; }, bounds);
    // The mask is clear again for the next growth, whatever the attachment gave.
    for (size_t k = 0; k < count; ++k) mask[reached_[k]] = 0;
    return rc;
}

int SetBitmapRegionMagicWand(BitmapHandle* bitmap, int x, int y, COLORREF below, COLORREF above, int mode,
                             Connectivity connectivity) {
    if (int rc = check_pixels(bitmap); rc != SUCCESS) return rc;
    if (mode != REGION_SET || x < 0 || y < 0 || x >= bitmap->Width || y >= bitmap->Height)
        return ERR_INVALID_PARAMETER;
    // The flag in either tolerance selects gray growth, which open() refuses with
    // ERR_SAMPLE_FORMAT unless pixels have one sample.
    RegionGrower grower(*bitmap, ((below | above) & kToleranceGrayLevel) != 0);
    return grower.grow(x, y, below, above, connectivity);
}

// Without a region the whole bitmap counts, whereas an attached empty region gives 0.
int64_t GetBitmapRegionArea(const BitmapHandle* bitmap) {
    if (!bitmap) return 0;
    if (!bitmap->Region) return int64_t{bitmap->Width} * bitmap->Height;
    const RegionData& r = *bitmap->Region;
    int64_t area = 0;
    for (int32_t y = std::max(r.Bounds.top, 0); y < std::min(r.Bounds.bottom, bitmap->Height); ++y) {
        const RowSegments s = region_row(r, y);
        for (int32_t k = 0; k + 1 < s.count; k += 2) {
            // Clips to the bitmap: at Width 10, segment (8, 14) counts 2 pixels, and (12, 14)
            // gives b < a and counts none.
            const int32_t a = std::max(s.values[k], 0), b = std::min(s.values[k + 1], bitmap->Width);
            if (b > a) area += b - a;
        }
    }
    return area;
}

// Averages pixel coordinates, each segment weighted by its length, and reports the result in
// hundredths of a pixel.
int GetRegionCenterOfMass(const BitmapHandle* bitmap, POINT* centre) {
    if (!bitmap || !centre) return ERR_POINTER_NULL;
    double sx = 0, sy = 0, n = 0;
    if (!bitmap->Region) {
        n = double(bitmap->Width) * bitmap->Height;
        // Columns 0 to Width - 1 average (Width - 1) / 2, so a width of 4 gives 1.5.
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
                // Segment (2, 5) holds pixels 2, 3 and 4: their mean (2 + 5 - 1) / 2 = 3 times
                // length 3 adds 9, the sum of their columns.
                sx += (a + b - 1) / 2.0 * len;
                sy += double(y) * len;
            }
        }
    }
    // No pixels means no centre; returning here avoids dividing by zero and leaves the output
    // untouched.
    if (n <= 0) return ERR_INVALID_PARAMETER;
    // A mean of 1.5 is stored as 150, keeping two decimals in an integer POINT.
    centre->x = static_cast<int32_t>(std::lround(sx / n * 100.0));
    centre->y = static_cast<int32_t>(std::lround(sy / n * 100.0));
    return SUCCESS;
}

}  // namespace qimg
