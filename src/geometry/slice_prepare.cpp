// SPDX-License-Identifier: Apache-2.0
//
// Utility steps of page slicing: paper balance and cleaning, the outline map, and the holes
// of a region filled.
#include "geometry/slice_prepare.hpp"

#include <algorithm>
#include <cstring>

#include "platform/util/gray_plane.hpp"
#include "platform/region/region_from_color.hpp"
#include "platform/region/region_rows.hpp"

namespace qimg {
namespace {

constexpr char kModule[] = "Util/slice";
constexpr int kPaperBand = 8;  // levels either side of the paper level that count for it

// Runs check_pixels before the format fields are read and passes its error on unchanged, so
// callers can tell a bad bitmap from a wrong format.
int check_gray8(BitmapHandle* bitmap) {
    if (int rc = check_pixels(bitmap); rc != SUCCESS) return rc;
    if (bitmap->BitsPerPixel != 8 || !IsGrayBitmap(bitmap)) return ERR_INVALID_BITS_PER_PIXEL;
    return SUCCESS;
}

// out = the largest (Max) or smallest of `in` over [x - reachX, x + reachX] x
// [y - reachY, y + reachY], clamped to the plane; `tmp` holds one plane.
template <bool Max>
void window_extreme(const uint8_t* in, uint8_t* tmp, uint8_t* out, int32_t w, int32_t h, int32_t reachX,
                    int32_t reachY) {
    const auto pick = [](uint8_t a, uint8_t b) { return Max ? std::max(a, b) : std::min(a, b); };
    // The window is split into a pass along rows into tmp and a pass down columns into out. That
    // gives the same extreme as the full rectangle, but a reach of 2 both ways costs 5 + 5 reads
    // per pixel instead of 25.
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* src = in + static_cast<int64_t>(y) * w;
        uint8_t* dst = tmp + static_cast<int64_t>(y) * w;
        for (int32_t x = 0; x < w; ++x) {
            uint8_t v = src[x];
            // At the borders the window shrinks: with w = 10 and reachX = 3, column 0 looks at
            // columns 0 to 3. A reach of 0 leaves the row as it was.
            const int32_t a = std::max(0, x - reachX), b = std::min(w - 1, x + reachX);
            for (int32_t i = a; i <= b; ++i) v = pick(v, src[i]);
            dst[x] = v;
        }
    }
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* dst = out + static_cast<int64_t>(y) * w;
        // Starting from the pixel's own row is harmless because that row always lies in the
        // window. out must not be tmp, since later rows still read the unmodified row results.
        std::memcpy(dst, tmp + static_cast<int64_t>(y) * w, static_cast<size_t>(w));
        const int32_t a = std::max(0, y - reachY), b = std::min(h - 1, y + reachY);
        for (int32_t j = a; j <= b; ++j) {
            const uint8_t* src = tmp + static_cast<int64_t>(j) * w;
            for (int32_t x = 0; x < w; ++x) dst[x] = pick(dst[x], src[x]);
        }
    }
}

}  // namespace

// Finds the paper level, stretches the levels so that paper becomes 255, then darkens textured
// pixels and whitens the rest. gain is a percentage and level a cut-off; paperFloor is both input,
// the lowest level to consider, and output, the level found.
int BalanceAndCleanPaper(BitmapHandle* bitmap, int* gain, int* level, int* paperFloor, int radius) {
    if (!gain || !level || !paperFloor) return ERR_POINTER_NULL;
    if (int rc = check_gray8(bitmap); rc != SUCCESS) return rc;
    if (radius < 0 || *gain < 0 || *level < 0 || *level > 255 || *paperFloor < 0 || *paperFloor > 255)
        return ERR_INVALID_PARAMETER;
    GrayPlane plane;
    if (int rc = plane.load(*bitmap, __LINE__, kModule); rc != SUCCESS) return rc;
    const int32_t w = plane.width(), h = plane.height();
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    WorkBuffer<uint8_t> u(n, __LINE__, kModule), lo(n, __LINE__, kModule), hi(n, __LINE__, kModule),
        tmp(n, __LINE__, kModule);
    if (!u || !lo || !hi || !tmp) return ERR_NO_MEMORY;

    // The paper: the most frequent level from the floor up, or the lightest level present.
    uint64_t histogram[256] = {};
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = plane.row(y);
        for (int32_t x = 0; x < w; ++x) ++histogram[row[x]];
    }
    // The densest band of levels from the floor up: noise spreads the paper over a few levels,
    // so a single level of a flat picture must not outweigh it.
    int paper = -1;
    uint64_t best = 0;
    for (int v = *paperFloor; v < 256; ++v) {
        // Only a level that occurs can become the paper, even if its neighbours are frequent.
        if (!histogram[v]) continue;
        uint64_t band = 0;
        for (int l = std::max(*paperFloor, v - kPaperBand); l <= std::min(255, v + kPaperBand); ++l) band += histogram[l];
        // Ties go to the lighter level. With 900 pixels at 240 and 10 at 246, both bands hold 910,
        // so 246 is chosen.
        if (paper < 0 || band >= best) paper = v, best = band;
    }
    // Reached when no pixel is at or above the floor; the walk down from 255 stops at the first
    // level in use.
    if (paper < 0)
        for (int v = 255; v >= 0 && paper < 0; --v)
            if (histogram[v]) paper = v;
    *paperFloor = paper;

    // Levels balanced to the paper.
    uint8_t scale[256];
    // With paper 200, level 100 becomes 127, 200 becomes 255 and 230 is capped at 255. Paper 0
    // would divide by zero, so every level maps to 255 then.
    for (int v = 0; v < 256; ++v)
        scale[v] = static_cast<uint8_t>(paper > 0 ? std::min(255, v * 255 / paper) : 255);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = plane.row(y);
        uint8_t* dst = u.get() + static_cast<int64_t>(y) * w;
        for (int32_t x = 0; x < w; ++x) dst[x] = scale[row[x]];
    }

    // Texture: the range of the window around each pixel.
    window_extreme<false>(u.get(), tmp.get(), lo.get(), w, h, radius, radius);
    // Both calls can share tmp because each one rewrites it fully before reading it.
    window_extreme<true>(u.get(), tmp.get(), hi.get(), w, h, radius, radius);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = plane.row(y);
        const size_t at = static_cast<size_t>(y) * static_cast<size_t>(w);
        for (int32_t x = 0; x < w; ++x) {
            // Read from u, not from the plane, whose rows are being overwritten in this loop.
            const int32_t v = u[at + x];
            int32_t out = 255;
            if (v < 255 - kPaperTolerance) {
                const int32_t range = hi[at + x] - lo[at + x];
                // With v = 180, a range of 60 and gain 50, the result is 180 - 30 = 150. A level
                // of 160 keeps it, while a level of 140 turns it white.
                out = std::max(0, v - static_cast<int32_t>(int64_t{range} * *gain / 100));
                if (out >= *level) out = 255;
            }
            row[x] = static_cast<uint8_t>(out);
        }
    }
    return plane.store();
}

// Marks with 255 each pixel that is darker than the lightest one in its window by at least
// threshold, and sets the others to 0. With threshold 40 and a lightest neighbour of 230, a pixel
// of 180 is marked and one of 200 is not.
int MapInnerOutlines(BitmapHandle* bitmap, int threshold, int mode, int distance) {
    if (int rc = check_gray8(bitmap); rc != SUCCESS) return rc;
    if (threshold < 1 || threshold > 255 || mode < 0 || mode > 2 || distance < 1) return ERR_INVALID_PARAMETER;
    GrayPlane plane;
    if (int rc = plane.load(*bitmap, __LINE__, kModule); rc != SUCCESS) return rc;
    const int32_t w = plane.width(), h = plane.height();
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    WorkBuffer<uint8_t> v(n, __LINE__, kModule), light(n, __LINE__, kModule), tmp(n, __LINE__, kModule);
    if (!v || !light || !tmp) return ERR_NO_MEMORY;
    for (int32_t y = 0; y < h; ++y) std::memcpy(v.get() + static_cast<int64_t>(y) * w, plane.row(y), static_cast<size_t>(w));
    // Mode 0 searches a square, mode 1 only up and down, mode 2 only left and right. The window
    // includes the pixel itself, so light is never below v and flat areas give 0.
    window_extreme<true>(v.get(), tmp.get(), light.get(), w, h, mode == 1 ? 0 : distance, mode == 2 ? 0 : distance);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = plane.row(y);
        const size_t at = static_cast<size_t>(y) * static_cast<size_t>(w);
        for (int32_t x = 0; x < w; ++x) row[x] = light[at + x] - v[at + x] >= threshold ? 255 : 0;
    }
    return plane.store();
}

// Fills holes by elimination: the outside is flooded from the bitmap's edges, and whatever the
// flood cannot reach becomes the new region.
int UtilPrepareRegion(BitmapHandle* bitmap) {
    if (int rc = check_pixels(bitmap); rc != SUCCESS) return rc;
    if (!bitmap->Region) return SUCCESS;
    const int32_t w = bitmap->Width, h = bitmap->Height;
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    if (n > static_cast<size_t>(INT32_MAX)) return ERR_NO_MEMORY;  // queue entries are int32
    int most = 2;
    GetRegionMaxSegments(bitmap, &most);
    // Room for at least one start and end pair is kept, whatever count was reported.
    WorkBuffer<int32_t> segments(static_cast<size_t>(std::max(most, 2)), __LINE__, kModule);
    WorkBuffer<uint8_t> mask(n, __LINE__, kModule);  // 1 inside, 2 outside and reached from the edge
    WorkBuffer<int32_t> queue(n, __LINE__, kModule);
    if (!segments || !mask || !queue) return ERR_NO_MEMORY;
    std::memset(mask.get(), 0, n);
    for (int32_t y = 0; y < h; ++y) {
        int count = 0;
        GetRegionRowSegments(bitmap, y, segments.get(), &count);
        uint8_t* row = mask.get() + static_cast<int64_t>(y) * w;
        // Entries come in pairs with the end exclusive: 3 and 7 mark columns 3 to 6. A last entry
        // without a partner is ignored.
        for (int i = 0; i + 1 < count; i += 2) std::memset(row + segments[i], 1, static_cast<size_t>(segments[i + 1] - segments[i]));
    }

    // The outside reached from the edge, breadth first.
    size_t head = 0, tail = 0;
    // A pixel is marked when it is queued, not when it is taken out, so it enters at most once and
    // n entries are enough.
    const auto reach = [&](int32_t x, int32_t y) {
        const size_t at = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
        if (mask[at]) return;
        mask[at] = 2;
        queue[tail++] = static_cast<int32_t>(at);
    };
    // Corners are offered twice, as are all pixels of a one-row bitmap; the mark makes the second
    // call do nothing.
    for (int32_t x = 0; x < w; ++x) reach(x, 0), reach(x, h - 1);
    for (int32_t y = 0; y < h; ++y) reach(0, y), reach(w - 1, y);
    while (head < tail) {
        const int32_t at = queue[head++];
        const int32_t x = at % w, y = at / w;
        // Only the four direct neighbours are followed, so the flood cannot slip through a
        // diagonal chain of region pixels, and the area behind it counts as a hole.
        if (x > 0) reach(x - 1, y);
        if (x + 1 < w) reach(x + 1, y);
        if (y > 0) reach(x, y - 1);
        if (y + 1 < h) reach(x, y + 1);
    }
    // Region pixels (1) and unreached holes (0) both become 1; the outside (2) becomes 0.
    for (size_t i = 0; i < n; ++i) mask[i] = mask[i] != 2;
    return AttachRegionFromMask(*bitmap, [&](int32_t y) -> const uint8_t* { return mask.get() + static_cast<int64_t>(y) * w; });
}

}  // namespace qimg
