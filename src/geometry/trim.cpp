// SPDX-License-Identifier: Apache-2.0
//
// Auto trim: Q_GetAutoTrimRect, Q_AutoTrimBitmap.
//
// The page is read twice through a row context that shows every format as one gray sample
// or three 8-bit colour components per pixel. The first pass takes the background of each
// side: the mean of the region's first row (top), of its last row (bottom), of the first
// pixel of every row (left) and of the last one (right). The second pass moves each side in
// to the first pixel that differs from that side's background. The sides are independent,
// so each row is searched once per side: from the row's start up to the current left edge,
// from its end down to the current right edge, and, while they can still move, whole for
// the top and from the end for the bottom.
#include <algorithm>
#include <array>
#include <cstdlib>

#include "frame/frame.hpp"
#include "platform/kernel/bitmap_rect.hpp"
#include "qimg/page.h"

namespace qimg {
namespace {

constexpr char kModule[] = "Common/CROP";
constexpr unsigned kMaxThreshold = 255;

// A pixel's samples compared with a background.
template <class Sample, int N>
struct Differ {
    std::array<int32_t, N> bg{};
    int32_t limit = 0;  // N = 1: threshold; N = 3: 3 * threshold^2 (at most 195075)

    bool operator()(const Sample* p) const {
        if constexpr (N == 1) {
            const int32_t d = int32_t{p[0]} - bg[0];
            return (d > limit) | (d < -limit);
        } else {
            const int32_t d0 = int32_t{p[0]} - bg[0], d1 = int32_t{p[1]} - bg[1],
                          d2 = int32_t{p[2]} - bg[2];
            return d0 * d0 + d1 * d1 + d2 * d2 > limit;
        }
    }
    static constexpr int32_t kBlock = 64;
    // N = 3: the background repeated over a block, and the threshold. A block none of whose
    // samples is further than the threshold from its background has no differing pixel
    // (the squares sum to at most 3 * threshold^2), which is tested on whole bytes first.
    std::array<uint8_t, N == 3 ? 3 * kBlock : 1> pattern{};
    int32_t threshold = 0;
    // N = 1 on bytes: the samples that do not differ, [low, high].
    uint8_t low = 0, high = 255;
    void set_threshold(int32_t t) {
        threshold = t;
        limit = N == 1 ? t : 3 * t * t;
        if constexpr (N == 3)
            for (int32_t i = 0; i < 3 * kBlock; ++i) pattern[i] = static_cast<uint8_t>(bg[i % 3]);
        low = static_cast<uint8_t>(std::clamp(bg[0] - t, 0, 255));
        high = static_cast<uint8_t>(std::clamp(bg[0] + t, 0, 255));
    }
    bool block_differs(const Sample* p) const {
        if constexpr (N == 1 && sizeof(Sample) == 1) {
            // Byte compares: (p < low) | (p > high) is |p - bg| > t for samples of 0..255.
            uint8_t hits = 0;
            for (int32_t i = 0; i < kBlock; ++i) hits |= static_cast<uint8_t>((p[i] < low) | (p[i] > high));
            return hits != 0;
        } else {
            int32_t hits = 0;
            for (int32_t i = 0; i < kBlock; ++i) hits |= (*this)(p + N * i);
            return hits != 0;
        }
    }
    bool block_near(const Sample* p) const {
        int32_t worst = 0;
        for (int32_t i = 0; i < 3 * kBlock; ++i)
            worst = std::max(worst, std::abs(int32_t{p[i]} - int32_t{pattern[i]}));
        return worst <= threshold;
    }

    // True when any pixel of [x1, x2) differs; blocks without early exit vectorise.
    bool any(const Sample* row, int32_t x1, int32_t x2) const {
        int32_t x = x1;
        for (; x + kBlock <= x2; x += kBlock) {
            const Sample* p = row + N * x;
            if constexpr (N == 3)
                if (block_near(p)) continue;
            if (block_differs(p)) return true;
        }
        for (; x < x2; ++x)
            if ((*this)(row + N * x)) return true;
        return false;
    }
};

// Sums of samples for a mean.
template <int N>
struct Sum {
    std::array<int64_t, N> s{};
    int64_t count = 0;
    template <class Sample>
    void add(const Sample* p) {
        for (int i = 0; i < N; ++i) s[i] += p[i];
        ++count;
    }
    template <class Sample>
    void add_span(const Sample* row, int32_t x1, int32_t x2) {
        std::array<int64_t, N> t{};
        for (int32_t x = x1; x < x2; ++x)
            for (int i = 0; i < N; ++i) t[i] += row[N * x + i];
        for (int i = 0; i < N; ++i) s[i] += t[i];
        count += x2 - x1;
    }
    template <class Sample>
    Differ<Sample, N> differ(int32_t threshold) const {
        Differ<Sample, N> d;
        for (int i = 0; i < N; ++i) d.bg[i] = count ? static_cast<int32_t>(s[i] / count) : 0;
        d.set_threshold(threshold);
        return d;
    }
};

class TrimSearch {
public:
    TrimSearch(BitmapHandle& bitmap, unsigned threshold) : b_(bitmap), threshold_(threshold) {}

    int run(RECT& out) {
        RowContextGuard context;
        if (int rc = context.begin(&b_, kRowModeLooks); rc != SUCCESS) return rc;
        ctx_ = context.get();
        const int spp = RowContextSamplesPerPixel(ctx_);
        row_ = WorkBuffer<uint8_t>(static_cast<size_t>(RowContextBufferSize(ctx_)) + 4u * spp,
                                   __LINE__, kModule);
        if (!row_) return ERR_NO_MEMORY;
        int most = 2;
        GetRegionMaxSegments(&b_, &most);
        segments_ = WorkBuffer<int32_t>(static_cast<size_t>(std::max(most, 2)), __LINE__, kModule);
        if (!segments_) return ERR_NO_MEMORY;
        if (int rc = RowContextPrepare(ctx_); rc != SUCCESS) return rc;
        RowContextBounds(ctx_, &bounds_);
        if (spp == 3) return search<uint8_t, 3>(out);
        if (RowContextSampleBits(ctx_) == 16) return search<uint16_t, 1>(out);
        return search<uint8_t, 1>(out);
    }

private:
    // One pass over the rows of the bounds with progress from first to last percent:
    // fn(y, row, segments, count) for each row as delivered.
    template <class Sample, class Fn>
    int pass(int first, int last, Fn&& fn) {
        if (int rc = RowContextProgressRange(ctx_, first, last); rc != SUCCESS) return rc;
        int32_t* segs = segments_.get();
        for (int32_t y = bounds_.top; y < bounds_.bottom; ++y) {
            int count = 0;
            const void* view = nullptr;
            if (int rc = RowContextViewRow(ctx_, row_.get(), y, segs, &count, &view); rc != SUCCESS)
                return rc;
            fn(y, static_cast<const Sample*>(view), static_cast<const int32_t*>(segs), count);
            if (int rc = RowContextStepProgress(ctx_); rc != SUCCESS) return rc;
        }
        return SUCCESS;
    }

    template <class Sample, int N>
    int search(RECT& r) {
        const RECT& k = bounds_;
        r = RECT{k.right, k.bottom, k.left, k.top};

        Sum<N> top, bottom, left, right;
        int rc = pass<Sample>(0, 50, [&](int32_t y, const Sample* row, const int32_t* segs, int count) {
            if (count >= 2) {
                if (y == k.top || y == k.bottom - 1) {
                    for (int i = 0; i + 1 < count; i += 2) {
                        if (y == k.top) top.add_span(row, segs[i], segs[i + 1]);
                        if (y == k.bottom - 1) bottom.add_span(row, segs[i], segs[i + 1]);
                    }
                }
                left.add(row + N * segs[0]);
                right.add(row + N * (segs[count - 1] - 1));
            }
        });
        if (rc != SUCCESS) return rc;

        const int32_t t = static_cast<int32_t>(threshold_);
        const auto dTop = top.template differ<Sample>(t);
        const auto dBottom = bottom.template differ<Sample>(t);
        const auto dLeft = left.template differ<Sample>(t);
        const auto dRight = right.template differ<Sample>(t);

        return pass<Sample>(51, 100, [&](int32_t y, const Sample* row, const int32_t* segs, int count) {
            const int pairs = count / 2;
            if (y < r.top) {
                for (int i = 0; i < pairs; ++i)
                    if (dTop.any(row, segs[2 * i], segs[2 * i + 1])) {
                        r.top = y;
                        break;
                    }
            }
            if (y >= r.bottom) {
                for (int i = pairs - 1; i >= 0; --i)
                    if (dBottom.any(row, segs[2 * i], segs[2 * i + 1])) {
                        r.bottom = y + 1;
                        break;
                    }
            }
            for (int i = 0; i < pairs && segs[2 * i] < r.left; ++i) {
                const int32_t end = std::min(segs[2 * i + 1], r.left);
                for (int32_t x = segs[2 * i]; x < end; ++x)
                    if (dLeft(row + N * x)) {
                        r.left = x;
                        break;
                    }
            }
            for (int i = pairs - 1; i >= 0 && segs[2 * i + 1] > r.right; --i) {
                const int32_t start = std::max(segs[2 * i], r.right);
                for (int32_t x = segs[2 * i + 1] - 1; x >= start; --x)
                    if (dRight(row + N * x)) {
                        r.right = x + 1;
                        break;
                    }
            }
        });
    }

    BitmapHandle& b_;
    unsigned threshold_;
    RowContext* ctx_ = nullptr;
    RECT bounds_{};
    WorkBuffer<uint8_t> row_;
    WorkBuffer<int32_t> segments_;
};

// The checks both exports make, in their order.
int check_trim(const BitmapHandle* bitmap, unsigned threshold) {
    if (int rc = frame::CallFrame::check(bitmap); rc != SUCCESS) return rc;
    if (bitmap && is_signed(*bitmap)) return ERR_SIGNED_DATA_NOT_SUPPORTED;
    if (!bitmap || !is_allocated(*bitmap)) return ERR_INVALID_PARAMETER;
    if (threshold > kMaxThreshold) return ERR_INVALID_PARAMETER;
    return SUCCESS;
}

int auto_trim_rect(BitmapHandle& bitmap, unsigned threshold, RECT* rect) {
    RECT r{};
    if (int rc = ScanResult(TrimSearch(bitmap, threshold).run(r)); rc != SUCCESS) return rc;
    if (IsRectEmpty(&r)) {
        const bool line = (r.left < r.right && r.top == r.bottom) ||
                          (r.left == r.right && r.top < r.bottom);
        SetRectEmpty(rect);
        return line ? ERR_TRIM_DEGENERATE : ERR_NOTHING_TO_TRIM;
    }
    *rect = r;
    return SUCCESS;
}

}  // namespace
}  // namespace qimg

using namespace qimg;

extern "C" {

QIMG_API int Q_GetAutoTrimRect(BitmapHandle* bitmap, unsigned threshold, RECT* rect) noexcept {
    if (int rc = check_trim(bitmap, threshold); rc != SUCCESS) return rc;
    if (!rect) return ERR_INVALID_PARAMETER;
    return auto_trim_rect(*bitmap, threshold, rect);
}

QIMG_API int Q_AutoTrimBitmap(BitmapHandle* bitmap, unsigned threshold) noexcept {
    if (int rc = check_trim(bitmap, threshold); rc != SUCCESS) return rc;
    RECT r{};
    if (int rc = auto_trim_rect(*bitmap, threshold, &r); rc != SUCCESS) return rc;
    frame::StatusSuspend suspend;
    return KernelTrimBitmap(bitmap, r.left, r.top, r.right - r.left, std::abs(r.bottom - r.top));
}

}  // extern "C"
