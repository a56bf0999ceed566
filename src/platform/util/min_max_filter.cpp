// SPDX-License-Identifier: Apache-2.0
//
// Minimum and maximum filters, separable: each row is filtered along the row as it is read,
// then the row results are filtered down the columns. Each pass is van Herk / Gil-Werman:
// the sequence of window positions is cut into blocks of the window's length, a suffix
// extreme is kept within each block, a prefix extreme is carried forward, and the window
// starting at j is the extreme of the suffix at j and the prefix at j + length - 1: three
// comparisons per sample whatever the length.
//
// Edge positions repeat the edge sample, which cannot change an extreme, so a window is
// shortened to what the bitmap holds: a window never reaches further than the farthest
// sample it can see, and the passes run over the rectangle plus that reach.
//
// The column pass streams: rows arrive in order, the prefix is one row, the suffixes of a
// block are rows computed when the block's last row is in (windows of up to kDirectDown
// rows simply take the extreme of their rows in one pass), and every step is a loop over a
// whole row of vectors. Along a row, windows up to kDirectDown positions take the extreme of
// their positions in one pass straight from the row; up to kDirectLength, extremes of 2, 4,
// 8, 16 positions in place and then of two overlapping runs (at most five vector passes);
// longer ones take van Herk block by block, the blocks side by side in a table.
//
// 8- and 16-bit grayscale and 24- and 48-bit colour in addressable memory are read from and
// written to the stored rows themselves (see WindowedRows); the row pass only ever reads a
// source row, and an output row is written once every row its windows read is in the ring.
#include "platform/util/min_max_filter.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/kernel/bitmap.hpp"
#include "platform/kernel/checked.hpp"
#include "platform/util/row_kernels.hpp"
#include "platform/util/window_rows.hpp"

namespace qimg {
namespace {

constexpr char kModule[] = "Util/minmax";
constexpr size_t kDirectLength = 32;  // longest window along a row taken by doubling
constexpr size_t kDirectDown = 8;     // longest window down the columns taken row by row

struct Smaller {
    static constexpr bool kLarger = false;
    template <class T>
    T operator()(T a, T b) const { return b < a ? b : a; }
};
struct Larger {
    static constexpr bool kLarger = true;
    template <class T>
    T operator()(T a, T b) const { return a < b ? b : a; }
};

// d[i] = op(a[i], b[i]) over n samples; d may be a or b.
template <class T, class Op>
void combine(T* d, const T* a, const T* b, size_t n, Op) { extreme_rows<Op::kLarger>(d, a, b, n); }

// The reach of a window over outputs [first, last] of a line of n samples, shortened to what
// the line holds.
struct Reach {
    int64_t before, after;
    size_t length() const { return static_cast<size_t>(before + after + 1); }
};
Reach reach(const WindowExtent& e, int64_t first, int64_t last, int64_t n) {
    return {std::min(e.before, last), std::min(e.after, n - 1 - first)};
}

// What both passes need to know about the filter's area.
struct Area {
    WindowExtent extent;
    int64_t top, bottom, left, right, width, height;
    int64_t firstRow, lastRow;  // the rows the column pass reads
    int64_t rows_read() const { return bottom > top && right > left ? lastRow - firstRow + 1 : 0; }
};

// Along one row: a row gives outputs [left, right) in `to` (indexed like the row). Long
// windows copy the row into a buffer with room for the repeated edge positions around it.
template <class T, class Op>
class RowPass {
public:
    RowPass(const Area& a, size_t spp) : spp_(spp), reach_(reach(a.extent, a.left, a.right - 1, a.width)) {
        count_ = static_cast<size_t>(a.right - a.left) + reach_.length() - 1;
        left_ = a.left;
        width_ = a.width;
        first_ = left_ - reach_.before;
        low_ = std::min<int64_t>(first_, 0);
        high_ = std::max<int64_t>(first_ + static_cast<int64_t>(count_), width_);
    }
    int prepare(int line) {
        buffer_ = WorkBuffer<T>(static_cast<size_t>(high_ - low_) * spp_, line, kModule);
        if (!buffer_) return ERR_NO_MEMORY;
        if (reach_.length() > kDirectLength) {
            // Three tables of length x (blocks + 1) positions.
            blocks_ = (count_ + reach_.length() - 1) / reach_.length();
            auto size = checked_mul<size_t>(reach_.length(), blocks_ + 1, 3);
            if (!size) return ERR_NO_MEMORY;
            tables_ = WorkBuffer<T>(*size, line, kModule);
            if (!tables_) return ERR_NO_MEMORY;
        }
        return SUCCESS;
    }
    T* line() { return buffer_.get() + static_cast<size_t>(-low_) * spp_; }
    // Filters the row src (Width pixels, not in this pass's buffer) into `to`.
    void run(const T* src, T* to, Op op) {
        T* out = to + static_cast<size_t>(left_) * spp_;
        const size_t length = reach_.length();
        const size_t n = (count_ - length + 1) * spp_;
        if (length == 1) {
            std::memcpy(out, src + static_cast<size_t>(left_) * spp_, n * sizeof(T));
            return;
        }
        if (length > kDirectLength) {
            // The positions of the windows, edges repeated, in the padded line.
            T* row = line();
            if (src != row) std::memcpy(row, src, static_cast<size_t>(width_) * spp_ * sizeof(T));
            for (int64_t i = first_; i < 0; ++i) std::memcpy(row + i * static_cast<int64_t>(spp_), row, spp_ * sizeof(T));
            const T* last = row + static_cast<size_t>(width_ - 1) * spp_;
            for (int64_t i = width_; i < first_ + static_cast<int64_t>(count_); ++i)
                std::memcpy(row + static_cast<size_t>(i) * spp_, last, spp_ * sizeof(T));
            T* p = row + first_ * static_cast<int64_t>(spp_);
            for (size_t c = 0; c < spp_; ++c) long_window(p + c, out + c, op);
            return;
        }
        if (length <= kDirectDown) {
            runs(out, src, length, op);
            return;
        }
        // Extremes of 2, 4, ... positions (the first pairs straight from the row, the rest in
        // place), then of the two overlapping runs of the largest power of two that cover the
        // window: at most 5 passes, the last one into `out`.
        T* p = buffer_.get();
        size_t span = 1;
        for (; span * 2 <= length; span *= 2) {
            const size_t m = count_ - 2 * span + 1;
            T* d = span * 2 == length ? out : p;
            if (span == 1) {
                runs(d, src, 2, op);
            } else {
                combine(d, p, p + span * spp_, m * spp_, op);
            }
        }
        if (span != length) combine(out, p, p + (length - span) * spp_, n, op);
    }

private:
    // d = extremes of the `run` positions from i, for the count_ - run + 1 positions i from
    // first_, edges repeated; run is at most kDirectDown.
    void runs(T* d, const T* src, size_t run, Op op) {
        const auto count = static_cast<int64_t>(count_ - run + 1), r = static_cast<int64_t>(run);
        const int64_t lo = std::clamp<int64_t>(-first_, 0, count);
        const int64_t hi = std::clamp<int64_t>(width_ - r + 1 - first_, lo, count);
        const auto at = [&](int64_t i) { return static_cast<size_t>(i) * spp_; };
        if (hi > lo) {
            const T* from[kDirectDown];
            for (int64_t k = 0; k < r; ++k) from[k] = src + at(first_ + lo + k);
            extreme_of_rows<Op::kLarger>(d + at(lo), from, run, at(hi - lo));
        }
        auto edge = [&](int64_t i) {
            for (size_t c = 0; c < spp_; ++c) {
                T v = src[at(clamp_index(first_ + i, width_)) + c];
                for (int64_t k = 1; k < r; ++k) v = op(v, src[at(clamp_index(first_ + i + k, width_)) + c]);
                d[at(i) + c] = v;
            }
        };
        for (int64_t i = 0; i < lo; ++i) edge(i);
        for (int64_t i = hi; i < count; ++i) edge(i);
    }

    // van Herk over the padded positions of one channel (stride spp). The positions are laid
    // out block by block as a table q[t][b] = position b * length + t, so the suffix and
    // prefix scans run down the table with every block at once (contiguous, vectorised);
    // positions past the end hold the operation's neutral value.
    void long_window(const T* p, T* out, Op op) {
        const size_t length = reach_.length(), stride = blocks_ + 1;
        T* q = tables_.get();
        T* suffix = q + length * stride;
        T* prefix = suffix + length * stride;
        const T neutral = op(std::numeric_limits<T>::max(), std::numeric_limits<T>::min()) ==
                                  std::numeric_limits<T>::min()
                              ? std::numeric_limits<T>::max()
                              : std::numeric_limits<T>::min();
        for (size_t t = 0; t < length; ++t) {
            T* row = q + t * stride;
            for (size_t b = 0; b < stride; ++b) {
                const size_t i = b * length + t;
                row[b] = i < count_ ? p[i * spp_] : neutral;
            }
        }
        std::memcpy(suffix + (length - 1) * stride, q + (length - 1) * stride, stride * sizeof(T));
        for (size_t t = length - 1; t-- > 0;)
            combine(suffix + t * stride, q + t * stride, suffix + (t + 1) * stride, stride, op);
        std::memcpy(prefix, q, stride * sizeof(T));
        for (size_t t = 1; t < length; ++t)
            combine(prefix + t * stride, prefix + (t - 1) * stride, q + t * stride, stride, op);
        // Window j = b * length + t: the suffix at j and the prefix of the next block up to
        // t - 1 (nothing of it when t is 0); results go into q, then out.
        std::memcpy(q, suffix, stride * sizeof(T));
        for (size_t t = 1; t < length; ++t)
            combine(q + t * stride, suffix + t * stride, prefix + (t - 1) * stride + 1, blocks_, op);
        const size_t n = count_ - length + 1;
        for (size_t t = 0; t < length; ++t) {
            const T* row = q + t * stride;
            for (size_t b = 0, j = t; j < n; ++b, j += length) out[j * spp_] = row[b];
        }
    }

    size_t spp_;
    Reach reach_;
    size_t count_ = 0;
    int64_t left_ = 0, width_ = 0;
    int64_t first_ = 0, low_ = 0, high_ = 0;
    size_t blocks_ = 0;
    WorkBuffer<T> buffer_, tables_;
};

template <class T, class Op>
int filter(WindowedRows& rows, const Area& a, Op op) {
    const size_t spp = static_cast<size_t>(rows.samples_per_pixel());
    const size_t rowSamples = rows.row_samples();
    const size_t first = static_cast<size_t>(a.left) * spp;
    const size_t span = static_cast<size_t>(a.right - a.left) * spp;

    // Positions k of the column pass: row top - down.before + k, clamped; output j (row
    // top + j) is the window of positions j .. j + length - 1.
    const Reach down = reach(a.extent, a.top, a.bottom - 1, a.height);
    const size_t length = down.length();
    const size_t outputs = static_cast<size_t>(a.bottom - a.top);
    const size_t count = outputs + length - 1;
    const size_t slots = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(length), a.height));
    const size_t suffixRows = std::min(length, outputs);

    RowPass<T, Op> across(a, spp);
    if (int rc = across.prepare(__LINE__); rc != SUCCESS) return rc;
    auto ringSize = checked_mul<size_t>(slots, rowSamples);
    auto suffixSize = checked_mul<size_t>(suffixRows, span);
    if (!ringSize || !suffixSize) return ERR_NO_MEMORY;
    WorkBuffer<T> ring(*ringSize, __LINE__, kModule);
    if (!ring) return ERR_NO_MEMORY;
    WorkBuffer<T> suffix(*suffixSize, __LINE__, kModule);
    if (!suffix) return ERR_NO_MEMORY;
    WorkBuffer<T> prefix(span, __LINE__, kModule);
    if (!prefix) return ERR_NO_MEMORY;
    WorkBuffer<T> carry(span, __LINE__, kModule);
    if (!carry) return ERR_NO_MEMORY;
    // Rows that cannot be read in place are read here.
    WorkBuffer<T> scratch;
    if (!rows.direct()) {
        scratch = WorkBuffer<T>(rowSamples, __LINE__, kModule);
        if (!scratch) return ERR_NO_MEMORY;
    }

    auto row_of = [&](size_t k) { return clamp_index(a.top - down.before + int64_t(k), a.height); };
    auto ring_row = [&](int64_t y) { return ring.get() + static_cast<size_t>(y % static_cast<int64_t>(slots)) * rowSamples; };
    auto filtered = [&](int64_t y) { return ring_row(y) + first; };
    // Output row top + j from the rows of results `from` (indexed from the rectangle's left).
    auto emit = [&](size_t j, const T* const* from, size_t rowCount) {
        return rows.put(static_cast<int32_t>(a.top + int64_t(j)), [&](void* row, int32_t x1, int32_t x2) {
            const size_t s = static_cast<size_t>(x1) * spp - first;
            const T* at[kDirectDown];
            for (size_t i = 0; i < rowCount; ++i) at[i] = from[i] + s;
            extreme_of_rows<Op::kLarger>(static_cast<T*>(row) + s + first, at, rowCount, static_cast<size_t>(x2 - x1) * spp);
        });
    };
    const T* carried = nullptr;
    int64_t next = a.firstRow;
    for (size_t k = 0; k < count; ++k) {
        const int64_t y = row_of(k);
        for (; next <= y; ++next) {
            const void* source = nullptr;
            if (int rc = rows.source(static_cast<int32_t>(next), scratch.get(), &source); rc != SUCCESS) return rc;
            across.run(static_cast<const T*>(source), ring_row(next), op);
            if (int rc = rows.step(); rc != SUCCESS) return rc;
        }
        if (length <= kDirectDown) {
            // Short windows down the columns: the extreme of their rows directly.
            if (k + 1 >= length) {
                const size_t j = k + 1 - length;
                const T* window[kDirectDown];
                size_t distinct = 0;
                for (size_t i = j; i <= k; ++i)
                    if (i == j || row_of(i) != row_of(i - 1)) window[distinct++] = filtered(row_of(i));
                if (int rc = emit(j, window, distinct); rc != SUCCESS) return rc;
                if (int rc = rows.step(); rc != SUCCESS) return rc;
            }
            continue;
        }
        // The prefix of the block so far: the block's first row itself, then a row of its own.
        const size_t block = k - k % length;
        if (k == block) {
            carried = filtered(y);
        } else if (row_of(k - 1) != y) {
            combine(prefix.get(), carried, filtered(y), span, op);
            carried = prefix.get();
        }
        // A block whose rows are all in gives its suffixes for the windows starting in it;
        // positions past the last window start only carry the extreme down.
        if ((k % length == length - 1 || k == count - 1) && block < outputs) {
            const T* previous = nullptr;
            for (size_t i = k + 1; i-- > block;) {
                T* s = i < outputs ? suffix.get() + (i - block) * span : carry.get();
                if (previous) {
                    combine(s, previous, filtered(row_of(i)), span, op);
                } else {
                    std::memcpy(s, filtered(row_of(i)), span * sizeof(T));
                }
                previous = s;
            }
        }
        if (k + 1 >= length) {
            const size_t j = k + 1 - length;
            const T* window[] = {suffix.get() + (j % length) * span, carried};
            if (int rc = emit(j, window, 2); rc != SUCCESS) return rc;
            if (int rc = rows.step(); rc != SUCCESS) return rc;
        }
    }
    return SUCCESS;
}

int check(const BitmapHandle* bitmap, uint32_t dim) {
    if (int rc = check_record(bitmap); rc != SUCCESS) return rc;
    if (bitmap->Order == ORDER_GRAY && bitmap->BitsPerPixel == 32) return ERR_DATA_ORDER_NOT_SUPPORTED;
    if (dim == 0) return ERR_INVALID_PARAMETER;
    return SUCCESS;
}

template <class Op>
int min_max(BitmapHandle* bitmap, uint32_t dim, Op op) {
    if (int rc = check(bitmap, dim); rc != SUCCESS) return rc;
    WindowedRows rows;
    if (int rc = rows.open(*bitmap, kModule); rc != SUCCESS) return rc;
    const RECT& r = rows.rect();
    Area a{WindowExtent::of(dim), r.top, r.bottom, r.left, r.right, rows.width(), rows.height(), 0, 0};
    a.firstRow = std::max<int64_t>(0, a.top - a.extent.before);
    a.lastRow = std::min<int64_t>(a.height - 1, a.bottom - 1 + a.extent.after);
    int rc = rows.begin_progress(a.rows_read() + (a.bottom - a.top));
    if (rc == SUCCESS && a.rows_read() > 0)
        rc = rows.sample_bits() == 16 ? filter<uint16_t>(rows, a, op) : filter<uint8_t>(rows, a, op);
    if (rc == SUCCESS) NotifyBitmapChanged(bitmap);
    return rc;
}

}  // namespace

int UtilMinFilter(BitmapHandle* bitmap, uint32_t dim) { return min_max(bitmap, dim, Smaller{}); }
int UtilMaxFilter(BitmapHandle* bitmap, uint32_t dim) { return min_max(bitmap, dim, Larger{}); }

}  // namespace qimg
