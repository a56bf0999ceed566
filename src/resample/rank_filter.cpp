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
// Rows pass through a ring of row buffers (never more than Height), each row read once.
// Four ways to the same medians, chosen by window and sample width (MedianWay lets the tests
// hold each against the sliding histogram):
//  - 3 x 3: the median of nine from three sorted columns, on vectors of outputs (a row
//    kernel shared with the despeckle);
//  - 2, 4 to 7 (to 9 for 16-bit samples): Batcher's odd-even merge sort of the dim * dim
//    window, pruned at compile time to the comparators the wanted rank depends on, run on
//    32-byte vectors of neighbouring outputs (in registers up to 5 x 5, through chunks in
//    memory beyond);
//  - 8-bit samples from 8, 16-bit ones from 18, to 255: close to constant time per pixel, a
//    histogram per column of the window by the 4-bit digits of the sample (see below),
//    moved down a row by one removal and one addition per column as the window reaches it;
//    the window's counts of the first digit move right by adding the entering column's and
//    subtracting the leaving one's, the counts under a prefix only when a median needs them.
//    The rectangle is taken in strips of columns whose histograms stay in the cache, a band of
//    rows at a time;
//  - everything else: a histogram slides along the row (for 16-bit samples with totals by
//    value / 16 over the counts), the leaving column removed and the entering one added row
//    by row, and the median moves from its previous value with the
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
#include "resample/rank_filter.hpp"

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
    // counts: 65536 counts by value, then 4096 totals by value / 16, so that the median
    // crosses empty or full stretches 16 values at a time. (A third level of totals by
    // value / 256 cost a fifth more time: every sample of a window updates the same few of
    // its cells one after the other.)
    explicit SlidingHistogram(Count* counts) : n_(counts), mid_(counts + 65536) {}
    void add(uint16_t v, Count w) {
        n_[v] += w;
        mid_[v >> 4] += w;
    }
    void remove(uint16_t v, Count w) {
        n_[v] -= w;
        mid_[v >> 4] -= w;
    }
    void clear() { std::memset(n_, 0, cells() * sizeof(Count)); }
    static constexpr size_t cells() { return 65536 + 4096; }
    void settle(uint32_t& m, Count& lt, Count t) const {
        while (lt > t) {
            if ((m & 15) == 0 && lt - mid_[(m >> 4) - 1] > t) {
                lt -= mid_[(m >> 4) - 1];
                m -= 16;
            } else {
                lt -= n_[--m];
            }
        }
        for (;;) {
            if ((m & 15) == 0 && lt + mid_[m >> 4] <= t) {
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
// Constant-time medians: column histograms by the digits of the sample

// For 8- and 16-bit samples. A sample is read as 4-bit digits, most significant first (two for
// 8-bit samples, four for 16-bit ones), and each column of the work keeps the histogram of its
// dim window samples (the rows clamped to the bitmap) level by level, in running form, 16
// byte counts to a vector: at level 0 lane j counts the samples whose first digit is at most
// j; at level k, the vector of a prefix P (the first k digits) counts in lane j the samples
// that begin with P and whose next digit is at most j. A sample enters or leaves a column by
// adding or subtracting one constant vector at each level. Along a row, each column is moved
// down a row just as the window reaches it (so that it is read again while in the cache), and
// the window's level-0 counts (16-bit, the sum of its columns') slide right by one addition
// and one subtraction per pixel; the lanes at or below the rank give the median's first digit
// and the count below it at once, with no search. The window's vector of the prefix found so
// far is brought up to date only when a median falls under that prefix (from the column it
// was last brought to, or summed anew when that is cheaper), and gives the next digit the same
// way. Byte counts hold a column of up to 255 samples, 16-bit window counts any window up to
// kConstantMaxDim.
constexpr uint32_t kConstantMaxDim = 255;

template <class T>
inline constexpr unsigned kDigits = 2 * sizeof(T);

// Cells of the levels before `level` (16 at level 0, 16 times more at each next one).
constexpr size_t level_base(unsigned level) {
    size_t base = 0, n = 16;
    for (unsigned l = 0; l < level; ++l, n *= 16) base += n;
    return base;
}

template <class T>
inline constexpr size_t kColumnCells = level_base(kDigits<T>);

// The vector (counted in vectors of 16 cells) of sample v at `level`, and its lane there.
template <class T>
QIMG_SIMD_INLINE size_t vector_of(unsigned v, unsigned level) {
    return level_base(level) / 16 + (v >> (4 * (kDigits<T> - level)));
}
template <class T>
QIMG_SIMD_INLINE unsigned digit_of(unsigned v, unsigned level) {
    return (v >> (4 * (kDigits<T> - 1 - level))) & 15;
}

constexpr int64_t kBandRows = 32;                   // output rows per band, 8-bit samples
constexpr int64_t kBandRowsWide = 256;              // for 16-bit samples
constexpr size_t kStripBytes = size_t{192} << 10;  // column histograms of one strip, 8-bit
constexpr size_t kStripBytesWide = size_t{6} << 20;

typedef uint16_t Lanes16 __attribute__((vector_size(32)));
typedef uint8_t Cells16 __attribute__((vector_size(16)));

// kFrom.lanes[k]: 1 in lanes k and above, what one sample of digit k adds to a running count.
struct FromTable {
    uint8_t lanes[16][16];
};
constexpr FromTable make_from_table() {
    FromTable f{};
    for (size_t k = 0; k < 16; ++k)
        for (size_t j = 0; j < 16; ++j) f.lanes[k][j] = j >= k ? 1 : 0;
    return f;
}
inline constexpr FromTable kFrom = make_from_table();

// (Vectors pass by reference: a vector argument or result by value changes the ABI between
// the two builds.)
QIMG_SIMD_INLINE void load_cells(Cells16& v, const uint8_t* p) { std::memcpy(&v, p, sizeof v); }

// The 16 byte counts at p, widened, added to or subtracted from v.
QIMG_SIMD_INLINE void add_lanes(Lanes16& v, const uint8_t* p) {
    Cells16 x;
    load_cells(x, p);
    v += __builtin_convertvector(x, Lanes16);
}
QIMG_SIMD_INLINE void sub_lanes(Lanes16& v, const uint8_t* p) {
    Cells16 x;
    load_cells(x, p);
    v -= __builtin_convertvector(x, Lanes16);
}

// The 16 counts at p with those of kFrom.lanes[k] added or subtracted.
QIMG_SIMD_INLINE void count_in(uint8_t* p, unsigned k) {
    Cells16 v, a;
    load_cells(v, p);
    load_cells(a, kFrom.lanes[k]);
    v += a;
    std::memcpy(p, &v, sizeof v);
}
QIMG_SIMD_INLINE void count_out(uint8_t* p, unsigned k) {
    Cells16 v, a;
    load_cells(v, p);
    load_cells(a, kFrom.lanes[k]);
    v -= a;
    std::memcpy(p, &v, sizeof v);
}

// Each lane of v becomes the sum (or the largest) of all 16 lanes.
QIMG_SIMD_INLINE void sum_across(Lanes16& v) {
    v += __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
    v += __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15, 8, 9, 10, 11);
    v += __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    v += __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
}
QIMG_SIMD_INLINE void max_across(Lanes16& v) {
    Lanes16 w = __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
    v = v > w ? v : w;
    w = __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15, 8, 9, 10, 11);
    v = v > w ? v : w;
    w = __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    v = v > w ? v : w;
    w = __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    v = v > w ? v : w;
}

// In a running count v (lanes that never decrease, none below `below`): the number of lanes
// at most `limit`, which is the index of the first lane above it; `below` becomes, in every
// lane, the count before that lane (unchanged when it is the first).
QIMG_SIMD_INLINE unsigned lanes_at_most(const Lanes16& v, const Lanes16& limit, Lanes16& below) {
    const Lanes16 atMost = reinterpret_cast<Lanes16>(v <= limit);
    Lanes16 n = atMost & 1;
    below = atMost ? v : below;
    sum_across(n);
    max_across(below);
    return n[0];
}
QIMG_SIMD_INLINE unsigned lanes_at_most(const Lanes16& v, const Lanes16& limit) {
    Lanes16 n = reinterpret_cast<Lanes16>(v <= limit) & 1;
    sum_across(n);
    return n[0];
}

// The samples of one row counted into (Sign 1) or out of (Sign -1) the n columns at cols
// (vector k of column i at cols + k * pitch + i * 16).
template <class T, int Sign>
QIMG_SIMD_INLINE void count_column_row(uint8_t* cols, size_t n, size_t pitch, const T* samples) {
    for (size_t i = 0; i < n; ++i) {
        uint8_t* h = cols + i * 16;
        const unsigned v = samples[i];
        for (unsigned level = 0; level < kDigits<T>; ++level) {
            if constexpr (Sign > 0) {
                count_in(h + vector_of<T>(v, level) * pitch, digit_of<T>(v, level));
            } else {
                count_out(h + vector_of<T>(v, level) * pitch, digit_of<T>(v, level));
            }
        }
    }
}

// The window's vector of one prefix, kept from pixel to pixel of one row.
struct PrefixCounts {
    uint16_t counts[16];
    int64_t fresh;  // the window position it was brought to
    uint64_t run;   // the row it belongs to
};

// Columns of one channel of a strip, and the rows that leave and enter them when the window
// moves down a row (null when the columns already hold this row's window). The strip's
// columns lie vector by vector: vector k of all its columns, then vector k + 1, so that the
// same vector of neighbouring columns, which the window sums, is read in one stream.
template <class T>
struct ColumnSpan {
    uint8_t* cols;  // vector 0 of the span's first column, at pixel column in0
    size_t spp;     // samples from one pixel column to the next
    size_t pitch;   // bytes from one vector of a column to the next
    int64_t in0, width, before, after, dim;
    const T* leaving;
    const T* entering;

    QIMG_SIMD_INLINE size_t stride() const { return 16 * spp; }
    QIMG_SIMD_INLINE uint8_t* column(int64_t x) const {
        // Columns left of in0 (the window's reach before the span) lie before `cols`.
        return cols + static_cast<ptrdiff_t>(clamp_index(x, width) - in0) * static_cast<ptrdiff_t>(stride());
    }
    // Column x (not clamped) one row down.
    QIMG_SIMD_INLINE void move(int64_t x) const {
        if (!leaving) return;
        const size_t i = static_cast<size_t>(x - in0) * spp;
        const unsigned l = leaving[i], e = entering[i];
        if (l == e) return;
        uint8_t* h = cols + i * 16;
        Cells16 first, a, b;
        load_cells(first, h);
        load_cells(a, kFrom.lanes[digit_of<T>(e, 0)]);
        load_cells(b, kFrom.lanes[digit_of<T>(l, 0)]);
        first += a - b;
        std::memcpy(h, &first, sizeof first);
        for (unsigned level = 1; level < kDigits<T>; ++level) {
            count_out(h + vector_of<T>(l, level) * pitch, digit_of<T>(l, level));
            count_in(h + vector_of<T>(e, level) * pitch, digit_of<T>(e, level));
        }
    }
    // The window's cells at offset `at` of each column, for the window at x.
    QIMG_SIMD_INLINE void window_sum(Lanes16& v, int64_t x, size_t at) const {
        v = Lanes16{};
        for (int64_t p = x - before; p <= x + after; ++p) add_lanes(v, column(p) + at);
    }
    // Brings the window's cells at offset `at` from window position `fresh` to x, or sums
    // them anew when that is cheaper.
    QIMG_SIMD_INLINE void bring(Lanes16& v, int64_t fresh, int64_t x, size_t at) const {
        if (2 * (x - fresh) >= dim) {
            window_sum(v, x, at);
        } else {
            for (int64_t u = fresh + 1; u <= x; ++u) {
                add_lanes(v, column(u + after) + at);
                sub_lanes(v, column(u - 1 - before) + at);
            }
        }
    }
};

// Medians of output pixels [x0, x1) of one row and channel into out[x * step], 16 pixels at
// a time: first the first digits of all 16 (independent of one another), then the others.
// The span's columns reach from the window of x0 to that of x1 - 1; `prefixes` holds the
// window's vectors of every prefix of levels 1 and beyond, `run` tells this row's apart.
template <class T>
QIMG_SIMD_INLINE void median_row_constant(ColumnSpan<T> s, int64_t x0, int64_t x1, uint16_t t, T* out,
                                          size_t step, PrefixCounts* prefixes, uint64_t run) {
    for (int64_t x = s.in0; x <= clamp_index(x0 + s.after, s.width); ++x) s.move(x);
    Lanes16 first;
    s.window_sum(first, x0, 0);
    const Lanes16 limit = Lanes16{} + t;
    // The columns that enter and leave the window at x, moved along with it: a clamped
    // column moves only while its position lies inside the bitmap.
    const uint8_t* entering = s.column(x0 + s.after);
    const uint8_t* leaving = s.column(x0 - 1 - s.before);
    for (int64_t xb = x0; xb < x1; xb += 16) {
        const int64_t n = std::min<int64_t>(16, x1 - xb);
        unsigned digit[16];
        Lanes16 below[16];
        const uint8_t* in[16];
        const uint8_t* off[16];
        for (int64_t j = 0; j < n; ++j) {
            const int64_t x = xb + j;
            if (x > x0) {
                if (x + s.after < s.width) {
                    entering += s.stride();
                    s.move(x + s.after);
                }
                if (x - 1 - s.before > 0) leaving += s.stride();
                add_lanes(first, entering);
                sub_lanes(first, leaving);
            }
            in[j] = entering;
            off[j] = leaving;
            below[j] = Lanes16{};
            digit[j] = lanes_at_most(first, limit, below[j]);
        }
        for (int64_t j = 0; j < n; ++j) {
            const int64_t x = xb + j;
            unsigned prefix = digit[j];
            Lanes16 under = below[j];
            for (unsigned level = 1; level < kDigits<T>; ++level) {
                PrefixCounts& p = prefixes[level_base(level - 1) + prefix];
                const size_t at = (level_base(level) / 16 + prefix) * s.pitch;
                Lanes16 v{};
                if (p.run == run && p.fresh == x - 1) {
                    std::memcpy(&v, p.counts, sizeof v);
                    add_lanes(v, in[j] + at);
                    sub_lanes(v, off[j] + at);
                } else {
                    if (p.run == run) std::memcpy(&v, p.counts, sizeof v);
                    s.bring(v, p.run == run ? p.fresh : x - 1 - s.dim, x, at);
                }
                std::memcpy(p.counts, &v, sizeof v);
                p.fresh = x;
                p.run = run;
                const Lanes16 counted = v + under;
                prefix = prefix * 16 + (level + 1 < kDigits<T> ? lanes_at_most(counted, limit, under)
                                                               : lanes_at_most(counted, limit));
            }
            out[static_cast<size_t>(x) * step] = static_cast<T>(prefix);
        }
    }
}

// ---------------------------------------------------------------------------------------
// The filter

// The smallest window that the column histograms serve faster than the other ways (measured
// on 4096 x 4096 images: for 8-bit samples at 7 x 7 the networks are still ahead; for 16-bit
// samples the sliding histogram up to about 17 x 17, its cost growing with the window, theirs
// barely).
constexpr uint32_t kConstantFrom = 8;
constexpr uint32_t kConstantFromWide = 18;

enum class Way { Nine, Network, Constant, Sliding };

Way way_for(uint32_t dim, int sampleBits, MedianWay asked) {
    const bool sorting = dim <= kNetworkMaxDim;
    const bool constant = dim <= kConstantMaxDim;
    const uint32_t constantFrom = sampleBits == 8 ? kConstantFrom : kConstantFromWide;
    if (asked == MedianWay::Sliding) return Way::Sliding;
    if (asked == MedianWay::Sorting && sorting) return dim == 3 ? Way::Nine : Way::Network;
    if (asked == MedianWay::Constant && constant) return Way::Constant;
    if (constant && dim >= constantFrom) return Way::Constant;
    if (sorting) return dim == 3 ? Way::Nine : Way::Network;
    return Way::Sliding;
}

class MedianFilter {
public:
    MedianFilter(WindowedRows& rows, uint32_t dim, Way way)
        : rows_(rows), dim_(dim), extent_(WindowExtent::of(dim)), way_(way),
          t_(uint64_t{dim} * dim / 2 - (dim % 2 == 0 ? 1 : 0)) {}

    template <class T>
    int run() {
        if (way_ == Way::Constant) return run_constant<T>();
        return run_rows<T>();
    }

private:
    // Row by row: the networks and the sliding histogram.
    template <class T>
    int run_rows() {
        const RECT& r = rows_.rect();
        const int64_t height = rows_.height(), width = rows_.width();
        const size_t spp = static_cast<size_t>(rows_.samples_per_pixel());
        // Pixels before and after each ring row that repeat its edges, for the networks.
        const bool padded = way_ == Way::Nine || way_ == Way::Network;
        const size_t padBefore = padded ? static_cast<size_t>(extent_.before) : 0;
        const size_t padAfter = padded ? static_cast<size_t>(extent_.after) : 0;
        const size_t slot = (static_cast<size_t>(width) + padBefore + padAfter) * spp;
        const size_t ringRows = static_cast<size_t>(std::min<int64_t>(dim_, height));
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
        if (way_ == Way::Network && dim_ > kRegisterMaxDim) {
            net = WorkBuffer<T>(size_t{kNetworkMaxDim} * kNetworkMaxDim * (kChunkBytes / sizeof(T)), __LINE__, kModule);
            if (!net) return ERR_NO_MEMORY;
        } else if (way_ == Way::Sliding) {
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
            const int64_t f = y - extent_.before, l = y + extent_.after;
            size_t count = 0;
            for (int64_t row = clamp_index(f, height); row <= clamp_index(l, height); ++row)
                window[count++] = {ring_row(row), static_cast<uint64_t>(clamped_weight(f, l, row, height))};
            for (size_t c = 0; c < spp; ++c) {
                if (wideCounts) {
                    SlidingHistogram<T, uint64_t> hist(counts.get());
                    median_row_histogram(hist, window.get(), count, out, r.left, r.right, width, spp, c, extent_, dim_);
                } else {
                    SlidingHistogram<T, uint32_t> hist(reinterpret_cast<uint32_t*>(counts.get()));
                    median_row_histogram(hist, window.get(), count, out, r.left, r.right, width, spp, c, extent_, dim_);
                }
            }
            if (int rc = put_row(y, out); rc != SUCCESS) return rc;
        }
        return SUCCESS;
    }

    // Writes output row y from `from` (a whole row of samples) and counts it done.
    template <class T>
    int put_row(int64_t y, const T* from) {
        const size_t spp = static_cast<size_t>(rows_.samples_per_pixel());
        const int rc = rows_.put(static_cast<int32_t>(y), [&](void* row, int32_t x1, int32_t x2) {
            const size_t s = static_cast<size_t>(x1) * spp;
            if (row != from) std::memcpy(static_cast<T*>(row) + s, from + s, static_cast<size_t>(x2 - x1) * spp * sizeof(T));
        });
        if (rc != SUCCESS) return rc;
        return rows_.step();
    }

    // The column histograms: the work rectangle in strips of columns whose histograms fit the
    // cache, taken a band of rows at a time, the band's rows then written in order. For 8-bit
    // samples the histograms of every strip are kept from band to band; those of 16-bit
    // samples are too large for that (70 kB a column), so one strip's are counted anew for
    // each band, from its first row's window, and counted out again after its last, in taller
    // bands.
    template <class T>
    int run_constant() {
        constexpr bool kKept = sizeof(T) == 1;
        constexpr size_t kCells = kColumnCells<T>;
        constexpr int64_t kBand = kKept ? kBandRows : kBandRowsWide;
        const RECT& r = rows_.rect();
        const int64_t height = rows_.height(), width = rows_.width();
        const size_t spp = static_cast<size_t>(rows_.samples_per_pixel());
        const size_t rowSamples = static_cast<size_t>(width) * spp;
        const int64_t before = extent_.before, after = extent_.after, dim = dim_;
        // Strips of 16-bit columns hold about kStripBytesWide whatever the window, which adds
        // dim - 1 columns to each.
        const int64_t stripColumns = static_cast<int64_t>((kKept ? kStripBytes : kStripBytesWide) / (kCells * spp));
        const int64_t stripPixels = kKept ? std::max<int64_t>(8, stripColumns) : std::max<int64_t>(16, stripColumns - (dim - 1));
        struct Strip {
            int64_t x0, x1, in0, in1;  // output pixels [x0, x1), input columns [in0, in1]
        };
        auto strip = [&](int64_t x0) {
            const int64_t x1 = std::min<int64_t>(r.right, x0 + stripPixels);
            return Strip{x0, x1, clamp_index(x0 - before, width), clamp_index(x1 - 1 + after, width)};
        };
        size_t columns = 0;
        for (int64_t x0 = r.left; x0 < r.right; x0 += stripPixels) {
            const Strip s = strip(x0);
            const size_t n = static_cast<size_t>(s.in1 - s.in0 + 1) * spp;
            columns = kKept ? columns + n : std::max(columns, n);
        }
        auto histSize = checked_mul<size_t>(columns, kCells);
        const size_t ringRows = static_cast<size_t>(std::min<int64_t>(kBand + dim, height));
        auto ringSize = checked_mul<size_t>(ringRows, rowSamples);
        auto bandSize = checked_mul<size_t>(static_cast<size_t>(kBand), rowSamples);
        if (!histSize || !ringSize || !bandSize) return ERR_NO_MEMORY;
        WorkBuffer<uint8_t> hist(*histSize, __LINE__, kModule);
        if (!hist) return ERR_NO_MEMORY;
        std::memset(hist.get(), 0, *histSize);
        WorkBuffer<T> ring(*ringSize, __LINE__, kModule);
        if (!ring) return ERR_NO_MEMORY;
        WorkBuffer<T> band(*bandSize, __LINE__, kModule);
        if (!band) return ERR_NO_MEMORY;
        const size_t prefixCount = level_base(kDigits<T> - 1);
        WorkBuffer<PrefixCounts> prefixes(prefixCount, __LINE__, kModule);
        if (!prefixes) return ERR_NO_MEMORY;
        std::memset(static_cast<void*>(prefixes.get()), 0, prefixCount * sizeof(PrefixCounts));
        uint64_t run = 0;  // prefixes belong to no row yet

        auto ring_row = [&](int64_t y) {
            return ring.get() + static_cast<size_t>(y % static_cast<int64_t>(ringRows)) * rowSamples;
        };
        // Counts the window of row y into (Sign 1) or out of (-1) the n columns at cols.
        auto count_window = [&]<int Sign>(uint8_t* cols, size_t n, size_t first, int64_t y) {
            for (int64_t p = y - before; p <= y + after; ++p)
                simd::Run<count_column_row<T, Sign>>(cols, n, n * 16, ring_row(clamp_index(p, height)) + first);
        };
        const auto t = static_cast<uint16_t>(t_);
        int64_t next = std::max<int64_t>(0, r.top - before);
        for (int64_t y0 = r.top; y0 < r.bottom; y0 += kBand) {
            const int64_t y1 = std::min<int64_t>(r.bottom, y0 + kBand);
            for (const int64_t last = std::min<int64_t>(height - 1, y1 - 1 + after); next <= last; ++next)
                if (int rc = rows_.read(static_cast<int32_t>(next), ring_row(next)); rc != SUCCESS) return rc;
            uint8_t* cols = hist.get();
            for (int64_t x0 = r.left; x0 < r.right; x0 += stripPixels) {
                const Strip s = strip(x0);
                const size_t n = static_cast<size_t>(s.in1 - s.in0 + 1) * spp, first = static_cast<size_t>(s.in0) * spp;
                for (int64_t y = y0; y < y1; ++y) {
                    // The first row's columns are counted here, later rows' moved down by
                    // the medians as they reach them.
                    const T* leaving = nullptr;
                    const T* entering = nullptr;
                    if (y == (kKept ? r.top : y0)) {
                        count_window.template operator()<1>(cols, n, first, y);
                    } else if (clamp_index(y - 1 - before, height) != clamp_index(y + after, height)) {
                        leaving = ring_row(clamp_index(y - 1 - before, height)) + first;
                        entering = ring_row(clamp_index(y + after, height)) + first;
                    }
                    T* out = band.get() + static_cast<size_t>(y - y0) * rowSamples;
                    for (size_t c = 0; c < spp; ++c) {
                        const ColumnSpan<T> span{cols + c * 16, spp, n * 16, s.in0, width, before, after, dim,
                                                 leaving ? leaving + c : nullptr, entering ? entering + c : nullptr};
                        simd::Run<median_row_constant<T>>(span, s.x0, s.x1, t, out + c, spp, prefixes.get(), ++run);
                    }
                }
                if constexpr (kKept) {
                    cols += n * kCells;
                } else {
                    count_window.template operator()<-1>(cols, n, first, y1 - 1);
                }
            }
            for (int64_t y = y0; y < y1; ++y)
                if (int rc = put_row(y, band.get() + static_cast<size_t>(y - y0) * rowSamples); rc != SUCCESS)
                    return rc;
        }
        return SUCCESS;
    }

    WindowedRows& rows_;
    uint32_t dim_;
    WindowExtent extent_;
    Way way_;
    uint64_t t_;
};

int median_filter(BitmapHandle& bitmap, uint32_t dim, MedianWay asked) {
    WindowedRows rows;
    if (int rc = rows.open(bitmap, kModule); rc != SUCCESS) return rc;
    const RECT& r = rows.rect();
    if (int rc = rows.begin_progress(std::max<int64_t>(0, r.bottom - r.top)); rc != SUCCESS) return rc;
    if (r.bottom <= r.top || r.right <= r.left) return SUCCESS;
    MedianFilter filter(rows, dim, way_for(dim, rows.sample_bits(), asked));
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

int MedianFilterBy(BitmapHandle& bitmap, uint32_t dim, MedianWay way) { return median_filter(bitmap, dim, way); }

}  // namespace qimg

using namespace qimg;

extern "C" {

QIMG_API int Q_MedianFilterBitmap(BitmapHandle* bitmap, unsigned dim) noexcept {
    return unsigned_filter(bitmap, dim, [](BitmapHandle* b, unsigned d) {
        int rc = median_filter(*b, d, MedianWay::Auto);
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
