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
// Rows pass through a ring of at most dim + 1 row buffers (never more than Height), each row
// read once. Four ways to the same medians, chosen by window and sample width:
//  - 3 x 3: the median of nine from three sorted columns, on vectors of outputs (a row
//    kernel shared with the despeckle);
//  - 2, 4 to 9: Batcher's odd-even merge sort of the dim * dim window, pruned at compile
//    time to the comparators the wanted rank depends on, run on 32-byte vectors of
//    neighbouring outputs (in registers up to 5 x 5, through chunks in memory beyond);
//  - 8-bit samples, 10 to 255: a histogram per column of the window (256 counts and 16
//    totals), moved down a row by one removal and one addition per column; the window's
//    histogram moves right by adding the entering column's and subtracting the leaving
//    one's, and the median is read from the totals, then the counts of one total;
//  - everything else: a histogram slides along the row (for 16-bit samples with totals by
//    value / 16 and by value / 256 over the counts), the leaving column removed and the
//    entering one added row by row, and the median moves from its previous value with the
//    count of samples below it. Distinct rows carry their edge multiplicity as a weight, so
//    any dim costs memory for at most Height rows and no count overflows (64-bit counts once
//    dim * dim no longer fits 32 bits).
// The networks write their medians straight into the stored rows where the rows allow it (see
// WindowedRows); the ring holds copies, so rows already written are still read as they were.
// The vector loops run through simd::Run, built for AVX2 and for the baseline.
#include <algorithm>
#include <cstring>
#include <utility>

#include "frame/frame.hpp"
#include "platform/kernel/checked.hpp"
#include "platform/util/min_max_filter.hpp"
#include "platform/util/row_kernels.hpp"
#include "platform/util/window_rows.hpp"
#include "qimg/resample.h"

namespace qimg {
namespace {

constexpr char kModule[] = "Common/MEDIAN";

// ---------------------------------------------------------------------------------------
// Selection networks for other small windows

constexpr uint32_t kNetworkMaxDim = 9;
constexpr uint32_t kRegisterMaxDim = 5;  // wider networks run through chunks in memory
constexpr size_t kNetworkMaxComparators = 1471;  // odd-even merge sort of 128 wires
constexpr size_t kChunkBytes = 512;             // samples of one wire in memory at a time

struct Comparator {
    uint8_t a, b;  // a < b: the smaller value goes to a
    uint8_t keep;  // 1: the smaller value is needed, 2: the larger, 3: both
};

// Batcher's odd-even merge sort of the window's dim * dim samples (wire dy * dim + dx),
// pruned to the comparators the wire of the wanted rank depends on; built at compile time.
struct SelectionNetwork {
    Comparator comparators[kNetworkMaxComparators]{};
    size_t count = 0;
    size_t rank = 0;
};

constexpr SelectionNetwork make_network(uint32_t dim) {
    SelectionNetwork net;
    const size_t wires = size_t{dim} * dim;
    net.rank = wires / 2 - (dim % 2 == 0 ? 1 : 0);
    size_t n = 1;
    while (n < wires) n <<= 1;
    Comparator all[kNetworkMaxComparators]{};
    size_t total = 0;
    for (size_t p = 1; p < n; p <<= 1)
        for (size_t k = p; k >= 1; k >>= 1)
            for (size_t j = k % p; j + k < n; j += 2 * k)
                for (size_t i = 0; i < std::min(k, n - j - k); ++i)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p) && i + j + k < wires)
                        all[total++] = {static_cast<uint8_t>(i + j), static_cast<uint8_t>(i + j + k), 3};
    // Backwards from the wanted wire, then in order again.
    bool needed[128]{};
    needed[net.rank] = true;
    for (size_t c = total; c-- > 0;) {
        Comparator x = all[c];
        x.keep = static_cast<uint8_t>((needed[x.a] ? 1 : 0) | (needed[x.b] ? 2 : 0));
        if (!x.keep) continue;
        needed[x.a] = needed[x.b] = true;
        net.comparators[net.count++] = x;
    }
    for (size_t i = 0, j = net.count - 1; i < j; ++i, --j) std::swap(net.comparators[i], net.comparators[j]);
    return net;
}

template <uint32_t Dim>
inline constexpr SelectionNetwork kNetwork = make_network(Dim);

template <size_t A, size_t B, int Keep, class V>
QIMG_SIMD_INLINE void compare_exchange(V* w) {
    const V x = w[A], y = w[B];
    if constexpr ((Keep & 1) != 0) w[A] = x < y ? x : y;
    if constexpr ((Keep & 2) != 0) w[B] = x < y ? y : x;
}

template <uint32_t Dim, class V, size_t... I>
QIMG_SIMD_INLINE void apply_network(V* w, std::index_sequence<I...>) {
    constexpr const SelectionNetwork& net = kNetwork<Dim>;
    (compare_exchange<net.comparators[I].a, net.comparators[I].b, net.comparators[I].keep>(w), ...);
}

// Medians of n samples of one output row; rows[dy] points at the first output sample in
// ring row dy of the window (padded by the window's reach), step is the samples per pixel.
// The whole network runs on one vector of samples at a time, held in registers.
template <class T, uint32_t Dim>
QIMG_SIMD_INLINE void median_row_network(const T* const* rows, ptrdiff_t step, T* out, size_t n) {
    typedef T V __attribute__((vector_size(32)));
    constexpr size_t kLanes = 32 / sizeof(T);
    constexpr ptrdiff_t before = (Dim - 1) / 2;
    constexpr auto sequence = std::make_index_sequence<kNetwork<Dim>.count>();
    size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        V w[Dim * Dim];
        for (uint32_t dy = 0; dy < Dim; ++dy)
            for (uint32_t dx = 0; dx < Dim; ++dx)
                std::memcpy(&w[dy * Dim + dx], rows[dy] + i + (static_cast<ptrdiff_t>(dx) - before) * step, sizeof(V));
        apply_network<Dim>(w, sequence);
        std::memcpy(out + i, &w[kNetwork<Dim>.rank], sizeof(V));
    }
    for (; i < n; ++i) {
        T w[Dim * Dim];
        for (uint32_t dy = 0; dy < Dim; ++dy)
            for (uint32_t dx = 0; dx < Dim; ++dx)
                w[dy * Dim + dx] = rows[dy][static_cast<ptrdiff_t>(i) + (static_cast<ptrdiff_t>(dx) - before) * step];
        apply_network<Dim>(w, sequence);
        out[i] = w[kNetwork<Dim>.rank];
    }
}

// The same networks over wide windows, whose wires do not fit in registers: each comparator
// runs over a chunk of samples of two wires at a time, held in memory (tmp: Dim * Dim
// chunks of kChunkBytes). What a comparator keeps (Keep: 1 the smaller, 2 the larger, 3
// both) is chosen outside its loop, so that each loop is branch-free.
template <int Keep, class T>
QIMG_SIMD_INLINE void compare_exchange_chunk(const T* a, const T* b, T* lo, T* hi, size_t n) {
    typedef T V __attribute__((vector_size(32)));
    constexpr size_t kLanes = 32 / sizeof(T);
    size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        V x, y;
        std::memcpy(&x, a + i, sizeof x);
        std::memcpy(&y, b + i, sizeof y);
        const V mn = x < y ? x : y, mx = x < y ? y : x;
        if constexpr ((Keep & 1) != 0) std::memcpy(lo + i, &mn, sizeof mn);
        if constexpr ((Keep & 2) != 0) std::memcpy(hi + i, &mx, sizeof mx);
    }
    for (; i < n; ++i) {
        const T x = a[i], y = b[i];
        if constexpr ((Keep & 1) != 0) lo[i] = std::min(x, y);
        if constexpr ((Keep & 2) != 0) hi[i] = std::max(x, y);
    }
}

template <class T, uint32_t Dim>
QIMG_SIMD_INLINE void median_row_network_chunked(const T* const* rows, ptrdiff_t step, T* out, size_t n, T* tmp) {
    constexpr const SelectionNetwork& net = kNetwork<Dim>;
    constexpr ptrdiff_t before = (Dim - 1) / 2;
    constexpr size_t chunk = kChunkBytes / sizeof(T);
    for (size_t o = 0; o < n; o += chunk) {
        const size_t m = std::min(chunk, n - o);
        const T* wire[Dim * Dim];
        for (uint32_t dy = 0; dy < Dim; ++dy)
            for (uint32_t dx = 0; dx < Dim; ++dx)
                wire[dy * Dim + dx] = rows[dy] + static_cast<ptrdiff_t>(o) + (static_cast<ptrdiff_t>(dx) - before) * step;
        for (size_t c = 0; c < net.count; ++c) {
            const Comparator& x = net.comparators[c];
            T* lo = tmp + x.a * chunk;
            T* hi = tmp + x.b * chunk;
            switch (x.keep) {
            case 1: compare_exchange_chunk<1>(wire[x.a], wire[x.b], lo, hi, m); break;
            case 2: compare_exchange_chunk<2>(wire[x.a], wire[x.b], lo, hi, m); break;
            default: compare_exchange_chunk<3>(wire[x.a], wire[x.b], lo, hi, m); break;
            }
            if (x.keep & 1) wire[x.a] = lo;
            if (x.keep & 2) wire[x.b] = hi;
        }
        std::memcpy(out + o, wire[net.rank], m * sizeof(T));
    }
}

// tmp: kNetworkMaxDim^2 chunks of kChunkBytes, for the windows of 6 to 9.
template <class T>
void median_row_by_network(uint32_t dim, const T* const* rows, ptrdiff_t step, T* out, size_t n, T* tmp) {
    switch (dim) {
    case 1: std::memcpy(out, rows[0], n * sizeof(T)); return;
    case 2: simd::Run<median_row_network<T, 2>>(rows, step, out, n); return;
    case 4: simd::Run<median_row_network<T, 4>>(rows, step, out, n); return;
    case 5: simd::Run<median_row_network<T, 5>>(rows, step, out, n); return;
    case 6: simd::Run<median_row_network_chunked<T, 6>>(rows, step, out, n, tmp); return;
    case 7: simd::Run<median_row_network_chunked<T, 7>>(rows, step, out, n, tmp); return;
    case 8: simd::Run<median_row_network_chunked<T, 8>>(rows, step, out, n, tmp); return;
    default: simd::Run<median_row_network_chunked<T, 9>>(rows, step, out, n, tmp); return;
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
    // counts: 65536 counts by value, then 4096 totals by value / 16, then 256 by value / 256,
    // so that the median crosses long empty or full stretches a group at a time.
    explicit SlidingHistogram(Count* counts) : n_(counts), mid_(counts + 65536), top_(counts + 65536 + 4096) {}
    void add(uint16_t v, Count w) {
        n_[v] += w;
        mid_[v >> 4] += w;
        top_[v >> 8] += w;
    }
    void remove(uint16_t v, Count w) {
        n_[v] -= w;
        mid_[v >> 4] -= w;
        top_[v >> 8] -= w;
    }
    void clear() { std::memset(n_, 0, cells() * sizeof(Count)); }
    static constexpr size_t cells() { return 65536 + 4096 + 256; }
    void settle(uint32_t& m, Count& lt, Count t) const {
        while (lt > t) {
            if ((m & 255) == 0 && lt - top_[(m >> 8) - 1] > t) {
                lt -= top_[(m >> 8) - 1];
                m -= 256;
            } else if ((m & 15) == 0 && lt - mid_[(m >> 4) - 1] > t) {
                lt -= mid_[(m >> 4) - 1];
                m -= 16;
            } else {
                lt -= n_[--m];
            }
        }
        for (;;) {
            if ((m & 255) == 0 && lt + top_[m >> 8] <= t) {
                lt += top_[m >> 8];
                m += 256;
            } else if ((m & 15) == 0 && lt + mid_[m >> 4] <= t) {
                lt += mid_[m >> 4];
                m += 16;
            } else if (lt + n_[m] <= t) {
                lt += n_[m++];
            } else {
                break;
            }
        }
    }

private:
    Count* n_;
    Count* mid_;
    Count* top_;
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
// Column histograms for wide windows on 8-bit samples

// The histogram of one column of the window (or of the whole window): 256 counts by value,
// then 16 totals by value / 16. 16-bit counts hold any window up to kColumnsMaxDim.
constexpr uint32_t kColumnsMaxDim = 255;
constexpr size_t kFine = 256, kCoarse = 16, kCells = kFine + kCoarse;

QIMG_SIMD_INLINE void histogram_slide(uint16_t* __restrict h, const uint16_t* __restrict entering,
                                     const uint16_t* __restrict leaving) {
    for (size_t i = 0; i < kCells; ++i) h[i] = static_cast<uint16_t>(h[i] + entering[i] - leaving[i]);
}

void histogram_add(uint16_t* __restrict h, const uint16_t* __restrict column, uint16_t weight) {
    for (size_t i = 0; i < kCells; ++i) h[i] = static_cast<uint16_t>(h[i] + column[i] * weight);
}

// The smallest value with more than t counts at or below it.
uint32_t histogram_rank(const uint16_t* h, uint32_t t) {
    const uint16_t* coarse = h + kFine;
    uint32_t seen = 0, b = 0;
    while (seen + coarse[b] <= t) seen += coarse[b++];
    uint32_t v = b * 16;
    while (seen + h[v] <= t) seen += h[v++];
    return v;
}

inline void column_count(uint16_t* column, uint8_t v, int delta) {
    column[v] = static_cast<uint16_t>(column[v] + delta);
    column[kFine + (v >> 4)] = static_cast<uint16_t>(column[kFine + (v >> 4)] + delta);
}

// ---------------------------------------------------------------------------------------
// The filter

class MedianFilter {
public:
    MedianFilter(WindowedRows& rows, uint32_t dim)
        : rows_(rows), dim_(dim), extent_(WindowExtent::of(dim)),
          way_(dim == 3 ? Way::Nine : dim <= kNetworkMaxDim ? Way::Network : Way::Histogram) {}

    template <class T>
    int run() {
        if (sizeof(T) == 1 && dim_ > kNetworkMaxDim && dim_ <= kColumnsMaxDim) way_ = Way::Columns;
        const RECT& r = rows_.rect();
        const int64_t height = rows_.height(), width = rows_.width();
        const size_t spp = static_cast<size_t>(rows_.samples_per_pixel());
        // Pixels before and after each ring row that repeat its edges, for the networks.
        const bool padded = way_ == Way::Nine || way_ == Way::Network;
        const size_t padBefore = padded ? static_cast<size_t>(extent_.before) : 0;
        const size_t padAfter = padded ? static_cast<size_t>(extent_.after) : 0;
        const size_t slot = (static_cast<size_t>(width) + padBefore + padAfter) * spp;
        // Column histograms drop the window's old first row before the next row is read in.
        const int64_t ringWanted = int64_t{dim_} + (way_ == Way::Columns ? 1 : 0);
        const size_t ringRows = static_cast<size_t>(std::min<int64_t>(ringWanted, height));
        auto ringSize = checked_mul<size_t>(ringRows, slot);
        if (!ringSize) return ERR_NO_MEMORY;
        WorkBuffer<T> ring(*ringSize, __LINE__, kModule);
        if (!ring) return ERR_NO_MEMORY;
        WorkBuffer<WeightedRow<T>> window(ringRows, __LINE__, kModule);
        if (!window) return ERR_NO_MEMORY;

        // Working memory of the way the medians are found.
        const bool wideCounts = uint64_t{dim_} * dim_ > UINT32_MAX;
        const size_t cells = sizeof(T) == 1 ? SlidingHistogram<uint8_t, uint32_t>::cells()
                                            : SlidingHistogram<uint16_t, uint32_t>::cells();
        WorkBuffer<T> net;
        WorkBuffer<uint64_t> counts;
        WorkBuffer<uint16_t> columns;
        uint16_t kernel[kCells];
        if (way_ == Way::Columns) {
            auto size = checked_mul<size_t>(static_cast<size_t>(width) * spp, kCells);
            if (!size) return ERR_NO_MEMORY;
            columns = WorkBuffer<uint16_t>(*size, __LINE__, kModule);
            if (!columns) return ERR_NO_MEMORY;
            std::memset(columns.get(), 0, *size * sizeof(uint16_t));
        } else if (way_ == Way::Network && dim_ > kRegisterMaxDim) {
            net = WorkBuffer<T>(size_t{kNetworkMaxDim} * kNetworkMaxDim * (kChunkBytes / sizeof(T)), __LINE__, kModule);
            if (!net) return ERR_NO_MEMORY;
        } else if (way_ == Way::Histogram) {
            counts = WorkBuffer<uint64_t>(wideCounts ? cells : (cells + 1) / 2, __LINE__, kModule);
            if (!counts) return ERR_NO_MEMORY;
            std::memset(counts.get(), 0, counts.size() * sizeof(uint64_t));
        }

        auto ring_row = [&](int64_t y) {
            return ring.get() + static_cast<size_t>(y % static_cast<int64_t>(ringRows)) * slot + padBefore * spp;
        };
        T* out = static_cast<T*>(rows_.output());
        int64_t next = std::max<int64_t>(0, r.top - extent_.before);
        for (int64_t y = r.top; y < r.bottom; ++y) {
            // Rows up to the window's last one.
            const int64_t lastRow = std::min<int64_t>(height - 1, y + extent_.after);
            for (; next <= lastRow; ++next) {
                T* row = ring_row(next);
                if (int rc = rows_.read(static_cast<int32_t>(next), row); rc != SUCCESS) return rc;
                T* end = row + static_cast<size_t>(width) * spp;
                for (size_t i = 1; i <= padBefore; ++i) std::memcpy(row - i * spp, row, spp * sizeof(T));
                for (size_t i = 0; i < padAfter; ++i) std::memcpy(end + i * spp, end - spp, spp * sizeof(T));
            }

            if (way_ == Way::Nine || way_ == Way::Network) {
                // Straight into the output row or the region's segments of the stored row.
                const T* windowRows[kNetworkMaxDim];
                for (uint32_t dy = 0; dy < dim_; ++dy)
                    windowRows[dy] = ring_row(clamp_index(y - extent_.before + dy, height));
                const int rc = rows_.put(static_cast<int32_t>(y), [&](void* row, int32_t x1, int32_t x2) {
                    const size_t s = static_cast<size_t>(x1) * spp, n = static_cast<size_t>(x2 - x1) * spp;
                    const T* at[kNetworkMaxDim];
                    for (uint32_t dy = 0; dy < dim_; ++dy) at[dy] = windowRows[dy] + s;
                    T* to = static_cast<T*>(row) + s;
                    if (way_ == Way::Nine) {
                        median9_rows<T>(at[0], at[1], at[2], to, n, spp);
                    } else {
                        median_row_by_network<T>(dim_, at, static_cast<ptrdiff_t>(spp), to, n, net.get());
                    }
                });
                if (rc != SUCCESS) return rc;
                if (int rc2 = rows_.step(); rc2 != SUCCESS) return rc2;
                continue;
            }
            if (way_ == Way::Columns) {
                if constexpr (sizeof(T) == 1) {
                    const size_t n = static_cast<size_t>(width) * spp;
                    uint16_t* col = columns.get();
                    if (y == r.top) {
                        const int64_t f = y - extent_.before, l = y + extent_.after;
                        for (int64_t row = clamp_index(f, height); row <= clamp_index(l, height); ++row) {
                            const auto w = static_cast<int>(clamped_weight(f, l, row, height));
                            const T* from = ring_row(row);
                            for (size_t i = 0; i < n; ++i) column_count(col + i * kCells, from[i], w);
                        }
                    } else {
                        const int64_t leaving = clamp_index(y - 1 - extent_.before, height);
                        const int64_t entering = clamp_index(y + extent_.after, height);
                        if (leaving != entering) {
                            const T* a = ring_row(leaving);
                            const T* b = ring_row(entering);
                            for (size_t i = 0; i < n; ++i) {
                                column_count(col + i * kCells, a[i], -1);
                                column_count(col + i * kCells, b[i], +1);
                            }
                        }
                    }
                    const auto t = static_cast<uint32_t>(uint64_t{dim_} * dim_ / 2 - (dim_ % 2 == 0 ? 1 : 0));
                    for (size_t c = 0; c < spp; ++c) {
                        auto column = [&](int64_t x) { return col + (static_cast<size_t>(x) * spp + c) * kCells; };
                        std::memset(kernel, 0, sizeof kernel);
                        const int64_t f = r.left - extent_.before, l = r.left + extent_.after;
                        for (int64_t x = clamp_index(f, width); x <= clamp_index(l, width); ++x)
                            histogram_add(kernel, column(x), static_cast<uint16_t>(clamped_weight(f, l, x, width)));
                        out[static_cast<size_t>(r.left) * spp + c] = static_cast<T>(histogram_rank(kernel, t));
                        for (int64_t x = r.left + 1; x < r.right; ++x) {
                            const int64_t leaving = clamp_index(x - 1 - extent_.before, width);
                            const int64_t entering = clamp_index(x + extent_.after, width);
                            if (leaving != entering) simd::Run<histogram_slide>(&kernel[0], column(entering), column(leaving));
                            out[static_cast<size_t>(x) * spp + c] = static_cast<T>(histogram_rank(kernel, t));
                        }
                    }
                }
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
            const int rc = rows_.put(static_cast<int32_t>(y), [&](void* row, int32_t x1, int32_t x2) {
                const size_t s = static_cast<size_t>(x1) * spp;
                if (row != out) std::memcpy(static_cast<T*>(row) + s, out + s, static_cast<size_t>(x2 - x1) * spp * sizeof(T));
            });
            if (rc != SUCCESS) return rc;
            if (int rc2 = rows_.step(); rc2 != SUCCESS) return rc2;
        }
        return SUCCESS;
    }

private:
    WindowedRows& rows_;
    uint32_t dim_;
    WindowExtent extent_;
    enum class Way { Nine, Network, Columns, Histogram } way_;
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
    // A window of one sample keeps every sample: nothing is converted or written, so bits
    // above HighBit of signed data (overlays) stay as they are.
    if (dim == 1) return SUCCESS;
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
