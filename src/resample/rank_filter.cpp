// SPDX-License-Identifier: Apache-2.0
//
// Q_MedianFilterBitmap, Q_MinFilterBitmap, Q_MaxFilterBitmap: square-window rank filters on
// 8- and 16-bit grayscale and 24- and 48-bit colour, each sample on its own.
//
// The median of a window is the smallest value m such that more than t samples of the window
// are at or below m, with t = dim * dim / 2, less one for an even dim: the true median of an
// odd window, the lower middle value of an even one. Window positions beyond the bitmap read
// the nearest edge row or column, so an edge sample counts once for every position it
// stands for.
//
// Rows pass through a ring of min(dim, Height) row buffers, each row read once. Two ways to
// the same medians:
//  - a 3 x 3 window takes a sorting network over whole rows: each column of three is sorted
//    once, and the median of nine is the middle of (largest low, middle of middles, smallest
//    high) of three neighbouring sorted columns; the loops are plain min/max over arrays,
//    built for AVX2 and for the baseline and picked at load time;
//  - every other window slides a histogram along the row (two levels for 16-bit samples:
//    bucket totals by high byte over counts by low byte), removing the leaving column and
//    adding the entering one, and moves the median from its previous value with the count of
//    samples below it. Distinct rows carry their edge multiplicity as a weight, so any dim
//    costs memory for at most Height rows and the counts never overflow (64-bit counts once
//    dim * dim no longer fits 32 bits).
#include <algorithm>
#include <cstring>

#include "frame/frame.hpp"
#include "platform/checked.hpp"
#include "platform/min_max_filter.hpp"
#include "platform/window_rows.hpp"
#include "qimg/resample.h"

namespace qimg {
namespace {

constexpr char kModule[] = "Common/MEDIAN";

// ---------------------------------------------------------------------------------------
// The 3 x 3 network

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
#define QIMG_ROW_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define QIMG_ROW_KERNEL
#endif

// Sorts the columns of three rows: lo <= mid <= hi at every index of [0, n).
template <class T>
QIMG_ROW_KERNEL void sort_columns3(const T* __restrict a, const T* __restrict b,
                                   const T* __restrict c, T* __restrict lo, T* __restrict mid,
                                   T* __restrict hi, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const T x = a[i], y = b[i], z = c[i];
        const T l1 = std::min(x, y), h1 = std::max(x, y);
        const T h = std::max(h1, z), m1 = std::min(h1, z);
        lo[i] = std::min(l1, m1);
        mid[i] = std::max(l1, m1);
        hi[i] = h;
    }
}

// out[i] = median of the nine samples of columns i - s, i, i + s (of lo, mid, hi), i in [0, n).
template <class T>
QIMG_ROW_KERNEL void median9(const T* __restrict lo, const T* __restrict mid,
                             const T* __restrict hi, T* __restrict out, size_t n, size_t s) {
    for (size_t i = 0; i < n; ++i) {
        const T a = std::max(std::max(lo[i], lo[i + s]), lo[i + 2 * s]);
        const T c = std::min(std::min(hi[i], hi[i + s]), hi[i + 2 * s]);
        const T m0 = mid[i], m1 = mid[i + s], m2 = mid[i + 2 * s];
        const T b = std::max(std::min(m0, m1), std::min(std::max(m0, m1), m2));
        out[i] = std::max(std::min(a, b), std::min(std::max(a, b), c));
    }
}

// ---------------------------------------------------------------------------------------
// The sliding histogram

// One row of the window: its samples and how many window rows it stands for.
template <class T>
struct WeightedRow {
    const T* samples;
    uint64_t weight;
};

template <class T, class Count>
class SlidingHistogram;

template <class Count>
class SlidingHistogram<uint8_t, Count> {
public:
    explicit SlidingHistogram(Count* counts) : n_(counts) {}
    void add(uint8_t v, Count w) { n_[v] += w; }
    void remove(uint8_t v, Count w) { n_[v] -= w; }
    void clear() { std::memset(n_, 0, 256 * sizeof(Count)); }
    static constexpr size_t cells() { return 256; }
    // Moves m to the smallest value with more than t samples at or below it; lt counts the
    // samples below m.
    void settle(uint32_t& m, Count& lt, Count t) const {
        while (lt > t) lt -= n_[--m];
        while (lt + n_[m] <= t) lt += n_[m++];
    }

private:
    Count* n_;
};

template <class Count>
class SlidingHistogram<uint16_t, Count> {
public:
    // counts: 65536 counts by value followed by 256 bucket totals by high byte.
    explicit SlidingHistogram(Count* counts) : n_(counts), total_(counts + 65536) {}
    void add(uint16_t v, Count w) {
        n_[v] += w;
        total_[v >> 8] += w;
    }
    void remove(uint16_t v, Count w) {
        n_[v] -= w;
        total_[v >> 8] -= w;
    }
    void clear() { std::memset(n_, 0, cells() * sizeof(Count)); }
    static constexpr size_t cells() { return 65536 + 256; }
    void settle(uint32_t& m, Count& lt, Count t) const {
        while (lt > t) {
            // Whole buckets below a bucket start, then value by value.
            if ((m & 255) == 0 && lt - total_[(m >> 8) - 1] > t) {
                lt -= total_[(m >> 8) - 1];
                m -= 256;
            } else {
                lt -= n_[--m];
            }
        }
        for (;;) {
            if ((m & 255) == 0 && m < 65536 && lt + total_[m >> 8] <= t) {
                lt += total_[m >> 8];
                m += 256;
            } else if (lt + n_[m] <= t) {
                lt += n_[m++];
            } else {
                break;
            }
        }
    }

private:
    Count* n_;
    Count* total_;
};

// Medians of samples [left, right) (pixel columns) of channel c of one output row.
template <class T, class Count>
void median_row_histogram(SlidingHistogram<T, Count>& hist, const WeightedRow<T>* rows,
                          size_t rowCount, T* out, int64_t left, int64_t right, int64_t width,
                          size_t spp, size_t c, const WindowExtent& e, uint64_t dim) {
    const Count t = static_cast<Count>(dim * dim / 2 - (dim % 2 == 0 ? 1 : 0));
    auto sample = [&](size_t r, int64_t x) { return rows[r].samples[static_cast<size_t>(x) * spp + c]; };

    // The first window, each column weighted by the positions it stands for.
    const int64_t first = left - e.before, last = left + e.after;
    const int64_t x1 = clamp_index(first, width), x2 = clamp_index(last, width);
    for (int64_t x = x1; x <= x2; ++x) {
        const uint64_t wc = static_cast<uint64_t>(clamped_weight(first, last, x, width));
        for (size_t r = 0; r < rowCount; ++r)
            hist.add(sample(r, x), static_cast<Count>(wc * rows[r].weight));
    }
    uint32_t m = 0;
    Count lt = 0;
    hist.settle(m, lt, t);
    out[static_cast<size_t>(left) * spp + c] = static_cast<T>(m);

    for (int64_t x = left + 1; x < right; ++x) {
        const int64_t leaving = clamp_index(x - 1 - e.before, width);
        const int64_t entering = clamp_index(x + e.after, width);
        if (leaving != entering) {
            for (size_t r = 0; r < rowCount; ++r) {
                const Count w = static_cast<Count>(rows[r].weight);
                const T a = sample(r, leaving), b = sample(r, entering);
                hist.remove(a, w);
                if (a < m) lt -= w;
                hist.add(b, w);
                if (b < m) lt += w;
            }
            hist.settle(m, lt, t);
        }
        out[static_cast<size_t>(x) * spp + c] = static_cast<T>(m);
    }

    // Empty the histogram for the next channel or row: sample by sample when the window is
    // small, else at once.
    const int64_t l1 = clamp_index(right - 1 - e.before, width), l2 = clamp_index(right - 1 + e.after, width);
    if (static_cast<uint64_t>(l2 - l1 + 1) * rowCount < hist.cells() / 16) {
        const int64_t f = right - 1 - e.before, l = right - 1 + e.after;
        for (int64_t x = l1; x <= l2; ++x) {
            const uint64_t wc = static_cast<uint64_t>(clamped_weight(f, l, x, width));
            for (size_t r = 0; r < rowCount; ++r)
                hist.remove(sample(r, x), static_cast<Count>(wc * rows[r].weight));
        }
    } else {
        hist.clear();
    }
}

// ---------------------------------------------------------------------------------------
// The filter

class MedianFilter {
public:
    MedianFilter(WindowedRows& rows, uint32_t dim)
        : rows_(rows), dim_(dim), extent_(WindowExtent::of(dim)),
          network_(dim == 3 && rows.width() >= 1) {}

    template <class T>
    int run() {
        const RECT& r = rows_.rect();
        const int64_t height = rows_.height(), width = rows_.width();
        const size_t spp = static_cast<size_t>(rows_.samples_per_pixel());
        const size_t pad = network_ ? 1 : 0;  // pixels before and after each ring row
        const size_t slot = (static_cast<size_t>(width) + 2 * pad) * spp;
        const size_t ringRows = static_cast<size_t>(std::min<int64_t>(dim_, height));
        auto ringSize = checked_mul<size_t>(ringRows, slot);
        if (!ringSize) return ERR_NO_MEMORY;
        WorkBuffer<T> ring(*ringSize, __LINE__, kModule);
        if (!ring) return ERR_NO_MEMORY;
        WorkBuffer<WeightedRow<T>> window(ringRows, __LINE__, kModule);
        if (!window) return ERR_NO_MEMORY;

        // Working memory of the way the medians are found.
        const size_t netLine = (static_cast<size_t>(width) + 2) * spp;
        const bool wideCounts = uint64_t{dim_} * dim_ > UINT32_MAX;
        const size_t cells = sizeof(T) == 1 ? SlidingHistogram<uint8_t, uint32_t>::cells()
                                            : SlidingHistogram<uint16_t, uint32_t>::cells();
        WorkBuffer<T> net;
        WorkBuffer<uint64_t> counts;
        if (network_) {
            net = WorkBuffer<T>(3 * netLine, __LINE__, kModule);
            if (!net) return ERR_NO_MEMORY;
        } else {
            counts = WorkBuffer<uint64_t>(wideCounts ? cells : (cells + 1) / 2, __LINE__, kModule);
            if (!counts) return ERR_NO_MEMORY;
            std::memset(counts.get(), 0, counts.size() * sizeof(uint64_t));
        }

        auto ring_row = [&](int64_t y) {
            return ring.get() + static_cast<size_t>(y % static_cast<int64_t>(ringRows)) * slot + pad * spp;
        };
        T* out = static_cast<T*>(rows_.output());
        int64_t next = std::max<int64_t>(0, r.top - extent_.before);
        for (int64_t y = r.top; y < r.bottom; ++y) {
            // Rows up to the window's last one.
            const int64_t lastRow = std::min<int64_t>(height - 1, y + extent_.after);
            for (; next <= lastRow; ++next) {
                T* row = ring_row(next);
                if (int rc = rows_.read(static_cast<int32_t>(next), row); rc != SUCCESS) return rc;
                if (pad) {
                    for (size_t c = 0; c < spp; ++c) {
                        row[static_cast<ptrdiff_t>(c) - static_cast<ptrdiff_t>(spp)] = row[c];
                        row[static_cast<size_t>(width) * spp + c] = row[static_cast<size_t>(width - 1) * spp + c];
                    }
                }
            }

            if (network_) {
                const size_t first = static_cast<size_t>(r.left) * spp;
                const size_t n = static_cast<size_t>(r.right - r.left) * spp;
                T* lo = net.get();
                T* mid = lo + netLine;
                T* hi = mid + netLine;
                // Columns left - 1 .. right of the padded rows.
                const T* above = ring_row(clamp_index(y - 1, height)) + first;
                const T* centre = ring_row(y) + first;
                const T* below = ring_row(clamp_index(y + 1, height)) + first;
                sort_columns3<T>(above - spp, centre - spp, below - spp, lo, mid, hi, n + 2 * spp);
                median9<T>(lo, mid, hi, out + first, n, spp);
            } else {
                const int64_t f = y - extent_.before, l = y + extent_.after;
                size_t count = 0;
                for (int64_t row = clamp_index(f, height); row <= clamp_index(l, height); ++row)
                    window[count++] = {ring_row(row), static_cast<uint64_t>(clamped_weight(f, l, row, height))};
                for (size_t c = 0; c < spp; ++c) {
                    if (wideCounts) {
                        SlidingHistogram<T, uint64_t> hist(counts.get());
                        median_row_histogram(hist, window.get(), count, out, r.left, r.right, width, spp, c,
                                             extent_, dim_);
                    } else {
                        SlidingHistogram<T, uint32_t> hist(reinterpret_cast<uint32_t*>(counts.get()));
                        median_row_histogram(hist, window.get(), count, out, r.left, r.right, width, spp, c,
                                             extent_, dim_);
                    }
                }
            }
            if (int rc = rows_.write(static_cast<int32_t>(y)); rc != SUCCESS) return rc;
            if (int rc = rows_.step(); rc != SUCCESS) return rc;
        }
        return SUCCESS;
    }

private:
    WindowedRows& rows_;
    uint32_t dim_;
    WindowExtent extent_;
    bool network_;
};

int median_filter(BitmapHandle& bitmap, uint32_t dim) {
    WindowedRows rows;
    if (int rc = rows.open(bitmap, kModule); rc != SUCCESS) return rc;
    const RECT& r = rows.rect();
    if (int rc = rows.begin_progress(std::max<int64_t>(0, r.bottom - r.top)); rc != SUCCESS) return rc;
    if (r.bottom <= r.top || r.right <= r.left) return SUCCESS;
    MedianFilter filter(rows, dim);
    return rows.sample_bits() == 16 ? filter.run<uint16_t>() : filter.run<uint8_t>();
}

// The checks every filter makes first, in their order.
int check_filter(const BitmapHandle* bitmap, unsigned dim) {
    if (!bitmap) return ERR_POINTER_NULL;
    if (int rc = frame::CallFrame::check(bitmap); rc != SUCCESS) return rc;
    if (dim == 0) return ERR_INVALID_PARAMETER;
    return SUCCESS;
}

// Runs a filter on unsigned data: signed samples are converted around it.
template <class Filter>
int unsigned_filter(BitmapHandle* bitmap, unsigned dim, Filter filter) {
    if (int rc = check_filter(bitmap, dim); rc != SUCCESS) return rc;
    frame::SignedDataWrapper sign(*bitmap);
    if (int rc = sign.begin(); rc != SUCCESS) return rc;
    return sign.finish(filter(bitmap, dim));
}

}  // namespace
}  // namespace qimg

using namespace qimg;

extern "C" {

QIMG_API int Q_MedianFilterBitmap(BitmapHandle* bitmap, unsigned dim) noexcept {
    return unsigned_filter(bitmap, dim, [](BitmapHandle* b, unsigned d) {
        int rc = median_filter(*b, d);
        if (rc == SUCCESS) NotifyBitmapChanged(b);
        return rc;
    });
}

QIMG_API int Q_MinFilterBitmap(BitmapHandle* bitmap, unsigned dim) noexcept {
    return unsigned_filter(bitmap, dim, [](BitmapHandle* b, unsigned d) { return UtilMinFilter(b, d); });
}

QIMG_API int Q_MaxFilterBitmap(BitmapHandle* bitmap, unsigned dim) noexcept {
    return unsigned_filter(bitmap, dim, [](BitmapHandle* b, unsigned d) { return UtilMaxFilter(b, d); });
}

}  // extern "C"
