// SPDX-License-Identifier: Apache-2.0
//
// Minimum and maximum filters, separable: a pass along each row, then a pass down the
// columns of the row results. Each pass is van Herk / Gil-Werman: the sequence is cut into
// blocks of the window's length, a suffix extreme is kept within each block, a prefix
// extreme is carried forward, and the window starting at j is the extreme of the suffix at j
// and the prefix at j + length - 1; three comparisons per sample whatever the length.
//
// Edge positions repeat the edge sample, which cannot change an extreme, so a window is
// shortened to what the bitmap holds: a window never needs to reach further than the
// farthest sample it can see, and the passes run over the rectangle plus that reach.
//
// The rows the column pass needs are filtered along the row into a plane; the column pass
// works on strips of the plane a few hundred samples wide, so each step is a loop over
// contiguous samples that the compiler vectorises. Results are written back at the end.
#include "platform/min_max_filter.hpp"

#include <algorithm>
#include <cstring>

#include "platform/bitmap.hpp"
#include "platform/checked.hpp"
#include "platform/window_rows.hpp"

namespace qimg {
namespace {

constexpr char kModule[] = "Util/minmax";
constexpr size_t kStripSamples = 512;  // width of a strip of the column pass

struct Smaller {
    template <class T>
    T operator()(T a, T b) const { return b < a ? b : a; }
};
struct Larger {
    template <class T>
    T operator()(T a, T b) const { return a < b ? b : a; }
};

// A window of `length` positions sliding over a sequence whose element i is `lanes`
// contiguous samples at in + offsets[i]; output j (0 .. count - length) is written to
// out + j * outStride. suffix holds count * lanes samples, carry lanes samples.
template <class T, class Op, int FixedLanes>
void van_herk(const T* in, const size_t* offsets, size_t count, size_t length, size_t dynLanes,
              T* out, size_t outStride, T* suffix, T* carry, Op op) {
    const size_t lanes = FixedLanes ? FixedLanes : dynLanes;
    for (size_t b = 0; b < count; b += length) {
        const size_t end = std::min(b + length, count);
        std::memcpy(suffix + (end - 1) * lanes, in + offsets[end - 1], lanes * sizeof(T));
        for (size_t i = end - 1; i-- > b;) {
            const T* __restrict s = in + offsets[i];
            const T* __restrict next = suffix + (i + 1) * lanes;
            T* __restrict d = suffix + i * lanes;
            for (size_t k = 0; k < lanes; ++k) d[k] = op(s[k], next[k]);
        }
    }
    for (size_t i = 0; i < count; ++i) {
        const T* __restrict s = in + offsets[i];
        T* __restrict c = carry;
        if (i % length == 0) {
            std::memcpy(c, s, lanes * sizeof(T));
        } else {
            for (size_t k = 0; k < lanes; ++k) c[k] = op(c[k], s[k]);
        }
        if (i + 1 >= length) {
            const size_t j = i + 1 - length;
            const T* __restrict f = suffix + j * lanes;
            T* __restrict o = out + j * outStride;
            for (size_t k = 0; k < lanes; ++k) o[k] = op(f[k], c[k]);
        }
    }
}

// The reach of a window over outputs [first, last] of a line of n samples, shortened to what
// the line holds, and the sequence of clamped positions it runs over.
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
    int64_t plane_rows() const { return bottom > top && right > left ? lastRow - firstRow + 1 : 0; }
};

template <class T, class Op>
int filter(WindowedRows& rows, const Area& a, Op op) {
    const size_t spp = static_cast<size_t>(rows.samples_per_pixel());
    const size_t rowSamples = rows.row_samples();

    // Row pass geometry: outputs [left, right) of each row; column pass: [top, bottom).
    const Reach across = reach(a.extent, a.left, a.right - 1, a.width);
    const size_t acrossCount = static_cast<size_t>(a.right - a.left) + across.length() - 1;
    const Reach down = reach(a.extent, a.top, a.bottom - 1, a.height);
    const size_t downCount = static_cast<size_t>(a.bottom - a.top) + down.length() - 1;

    auto planeSize = checked_mul<size_t>(static_cast<size_t>(a.plane_rows()), rowSamples);
    auto downSuffix = checked_mul<size_t>(downCount, kStripSamples);
    auto outSize = checked_mul<size_t>(static_cast<size_t>(a.bottom - a.top), kStripSamples);
    if (!planeSize || !downSuffix || !outSize) return ERR_NO_MEMORY;
    WorkBuffer<T> plane(*planeSize, __LINE__, kModule);
    if (!plane) return ERR_NO_MEMORY;
    WorkBuffer<T> suffix(std::max(acrossCount * spp, *downSuffix), __LINE__, kModule);
    if (!suffix) return ERR_NO_MEMORY;
    WorkBuffer<T> strip(*outSize, __LINE__, kModule);
    if (!strip) return ERR_NO_MEMORY;
    WorkBuffer<T> carry(kStripSamples, __LINE__, kModule);
    if (!carry) return ERR_NO_MEMORY;
    WorkBuffer<size_t> offsets(std::max(acrossCount, downCount), __LINE__, kModule);
    if (!offsets) return ERR_NO_MEMORY;

    // Along the rows.
    for (size_t i = 0; i < acrossCount; ++i)
        offsets[i] = static_cast<size_t>(clamp_index(a.left - across.before + int64_t(i), a.width)) * spp;
    T* line = static_cast<T*>(rows.output());
    for (int64_t y = a.firstRow; y <= a.lastRow; ++y) {
        if (int rc = rows.read(static_cast<int32_t>(y), line); rc != SUCCESS) return rc;
        T* to = plane.get() + static_cast<size_t>(y - a.firstRow) * rowSamples + a.left * spp;
        if (spp == 1) {
            van_herk<T, Op, 1>(line, offsets.get(), acrossCount, across.length(), 1, to, 1,
                               suffix.get(), carry.get(), op);
        } else {
            van_herk<T, Op, 3>(line, offsets.get(), acrossCount, across.length(), 3, to, 3,
                               suffix.get(), carry.get(), op);
        }
        if (int rc = rows.step(); rc != SUCCESS) return rc;
    }

    // Down the columns, strip by strip; each strip's results go back into the plane rows
    // they belong to once the strip is done (no later strip reads those samples).
    for (size_t i = 0; i < downCount; ++i)
        offsets[i] = static_cast<size_t>(clamp_index(a.top - down.before + int64_t(i), a.height) -
                                         a.firstRow) * rowSamples;
    const size_t firstSample = static_cast<size_t>(a.left) * spp;
    const size_t endSample = static_cast<size_t>(a.right) * spp;
    for (size_t s = firstSample; s < endSample; s += kStripSamples) {
        const size_t lanes = std::min(kStripSamples, endSample - s);
        van_herk<T, Op, 0>(plane.get() + s, offsets.get(), downCount, down.length(), lanes,
                           strip.get(), kStripSamples, suffix.get(), carry.get(), op);
        for (int64_t y = a.top; y < a.bottom; ++y)
            std::memcpy(plane.get() + static_cast<size_t>(y - a.firstRow) * rowSamples + s,
                        strip.get() + static_cast<size_t>(y - a.top) * kStripSamples,
                        lanes * sizeof(T));
    }

    // The rectangle's rows back.
    for (int64_t y = a.top; y < a.bottom; ++y) {
        std::memcpy(line + firstSample,
                    plane.get() + static_cast<size_t>(y - a.firstRow) * rowSamples + firstSample,
                    (endSample - firstSample) * sizeof(T));
        if (int rc = rows.write(static_cast<int32_t>(y)); rc != SUCCESS) return rc;
        if (int rc = rows.step(); rc != SUCCESS) return rc;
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
    int rc = rows.begin_progress(a.plane_rows() + (a.bottom - a.top));
    if (rc == SUCCESS && a.plane_rows() > 0)
        rc = rows.sample_bits() == 16 ? filter<uint16_t>(rows, a, op) : filter<uint8_t>(rows, a, op);
    if (rc == SUCCESS) NotifyBitmapChanged(bitmap);
    return rc;
}

}  // namespace

int UtilMinFilter(BitmapHandle* bitmap, uint32_t dim) { return min_max(bitmap, dim, Smaller{}); }
int UtilMaxFilter(BitmapHandle* bitmap, uint32_t dim) { return min_max(bitmap, dim, Larger{}); }

}  // namespace qimg
