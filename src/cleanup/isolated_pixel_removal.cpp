// SPDX-License-Identifier: Apache-2.0
//
// Q_DespeckleBitmap: removing isolated specks at every depth, without parameters.
//
// 1-bit data: a pixel whose eight neighbours hold at most one pixel of its own value takes
// the other value, so lone dots (and pairs of touching dots) vanish and one-pixel holes fill.
// The rule reads only bit values, never the palette. Rows and columns outside the image
// repeat the edge row or column. Each row is held as 64-bit words, most significant bit
// leftmost, and the eight neighbours of 64 pixels are counted at once with a saturating
// counter ("seen one", "seen two or more"), which gives exactly the per-pixel rule.
//
// Other depths: every sample that differs from the median of its 3 x 3 neighbourhood by more
// than half the sample range (128 for 8-bit samples, 128 x 257 for 16-bit ones) becomes that
// median. The medians of a row come from the row kernel of the 3 x 3 median filter
// (median9_rows), on vectors of samples.
#include <algorithm>
#include <cstring>

#include "frame/frame.hpp"
#include "platform/region/region_rows.hpp"
#include "platform/util/row_kernels.hpp"
#include "platform/util/row_padded.hpp"
#include "platform/util/row_segments.hpp"
#include "platform/util/simd.hpp"
#include "qimg/retouch.h"

namespace qimg {
namespace {

constexpr char kModule[] = "Common/DESPECKL";

// ---------------------------------------------------------------------------------------
// 1-bit rows

inline uint64_t load_be64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}
inline void store_be64(uint8_t* p, uint64_t v) {
    v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

// A row as words w[0 .. n - 1] (byte 8i is the top byte of word i) between two guard
// words: bit `width` repeats bit width - 1 and the guard before the row repeats bit 0, so
// each edge pixel is its own outside neighbour.
void load_words(const uint8_t* bytes, int32_t width, uint64_t* w, int32_t n) {
    for (int32_t i = 0; i < n; ++i) w[i] = load_be64(bytes + 8 * i);
    const uint64_t last = (w[(width - 1) >> 6] >> (63 - ((width - 1) & 63))) & 1u;
    const uint64_t mask = uint64_t{1} << (63 - (width & 63));
    w[width >> 6] = last ? (w[width >> 6] | mask) : (w[width >> 6] & ~mask);
    w[-1] = w[0] >> 63;
    w[n] = 0;
}

// One neighbour x of the pixels c counted: e marks where it equals the pixel; "twos"
// saturates at two of them.
template <class W>
QIMG_SIMD_INLINE void count_equal(W& ones, W& twos, const W& x, const W& c) {
    const W e = ~(x ^ c);
    twos |= ones & e;
    ones |= e;
}

// The neighbours of a row's pixels to the left and right: the words shifted by one pixel,
// the bit that moves in taken from the word before or after.
template <class W>
QIMG_SIMD_INLINE void load_row(const uint64_t* p, int32_t i, W& left, W& at, W& right) {
    W before, after;
    std::memcpy(&before, p + i - 1, sizeof(W));
    std::memcpy(&at, p + i, sizeof(W));
    std::memcpy(&after, p + i + 1, sizeof(W));
    left = (at >> 1) | (before << 63);
    right = (at << 1) | (after >> 63);
}

// The bits of the pixels of row m to flip, for the words from i: those with at most one
// neighbour of their own value. W is one word (uint64_t) or a vector of four.
template <class W>
QIMG_SIMD_INLINE void flip_words(const uint64_t* a, const uint64_t* m, const uint64_t* b, uint64_t* f, int32_t i) {
    W al, ac, ar, ml, c, mr, bl, bc, br;
    load_row(a, i, al, ac, ar);
    load_row(m, i, ml, c, mr);
    load_row(b, i, bl, bc, br);
    W ones{}, twos{};
    count_equal(ones, twos, al, c);
    count_equal(ones, twos, ac, c);
    count_equal(ones, twos, ar, c);
    count_equal(ones, twos, ml, c);
    count_equal(ones, twos, mr, c);
    count_equal(ones, twos, bl, c);
    count_equal(ones, twos, bc, c);
    count_equal(ones, twos, br, c);
    const W flips = ~twos;
    std::memcpy(f + i, &flips, sizeof(W));
}

// The flips of the n words of row m, between rows a and b (each with its guard words).
QIMG_SIMD_INLINE void flip_row(const uint64_t* a, const uint64_t* m, const uint64_t* b, uint64_t* f, int32_t n) {
    typedef uint64_t V __attribute__((vector_size(32)));
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) flip_words<V>(a, m, b, f, i);
    for (; i < n; ++i) flip_words<uint64_t>(a, m, b, f, i);
}

class BinaryDespeckle {
public:
    explicit BinaryDespeckle(BitmapHandle& bitmap) : b_(bitmap) {}

    int run() {
        const int32_t h = b_.Height;
        words_ = (b_.Width + 1 + 63) / 64;
        const auto n = static_cast<size_t>(words_);
        // Three rows of words with their guards and the flips of one row; three stored rows
        // as read and the row written.
        words_block_ = WorkBuffer<uint64_t>(3 * (n + 2) + n, __LINE__, kModule);
        bytes_ = WorkBuffer<uint8_t>(4 * 8 * n, __LINE__, kModule);
        if (!words_block_ || !bytes_) return ERR_NO_MEMORY;
        std::memset(bytes_.get(), 0, 4 * 8 * n);
        const bool region = BitmapHasRegion(&b_) != 0;
        if (region) {
            int most = 2;
            GetRegionMaxSegments(&b_, &most);
            segments_ = WorkBuffer<int32_t>(static_cast<size_t>(most), __LINE__, kModule);
            if (!segments_) return ERR_NO_MEMORY;
        }
        StatusRecord status;
        StatusReportBegin(&status);
        ProgressSteps progress(status, h);
        if (int rc = progress.start(); rc != SUCCESS) return rc;

        // Ring of three rows: slot (y mod 3) holds row y.
        if (int rc = read(0); rc != SUCCESS) return rc;
        for (int32_t y = 0; y < h; ++y) {
            if (y + 1 < h) {
                if (int rc = read(y + 1); rc != SUCCESS) return rc;
            }
            if (int rc = write(y, y > 0 ? y - 1 : 0, y + 1 < h ? y + 1 : y, region); rc != SUCCESS) return rc;
            if (int rc = progress.step(); rc != SUCCESS) return rc;
        }
        return SUCCESS;
    }

    bool changed() const { return changed_; }

private:
    uint64_t* words(int32_t y) { return words_block_.get() + static_cast<size_t>(y % 3) * (words_ + 2) + 1; }
    uint8_t* stored(int32_t y) { return bytes_.get() + static_cast<size_t>(y % 3) * 8 * words_; }
    uint8_t* output() { return bytes_.get() + static_cast<size_t>(3) * 8 * words_; }

    int read(int32_t y) {
        const int rc = GetBitmapRow(&b_, stored(y), y, static_cast<uint32_t>(b_.BytesPerLine));
        if (rc < 0) return rc;
        load_words(stored(y), b_.Width, words(y), words_);
        return SUCCESS;
    }

    int write(int32_t y, int32_t above, int32_t below, bool region) {
        const uint64_t* a = words(above);
        const uint64_t* m = words(y);
        const uint64_t* d = words(below);
        uint8_t* out = output();
        uint64_t* flips = words_block_.get() + 3 * (static_cast<size_t>(words_) + 2);
        simd::Run<flip_row>(a, m, d, flips, words_);
        flips[words_ - 1] &= valid_mask(words_ - 1);
        if (words_ > 1) flips[words_ - 2] &= valid_mask(words_ - 2);
        bool any = false;
        for (int32_t i = 0; i < words_; ++i) {
            const uint64_t f = flips[i];
            if (!f) continue;
            if (!any) {
                std::memcpy(out, stored(y), 8 * static_cast<size_t>(words_));
                any = true;
            }
            store_be64(out + 8 * i, load_be64(out + 8 * i) ^ f);
        }
        if (!any) return SUCCESS;
        if (region) {
            int count = 0;
            GetRegionRowSegments(&b_, y, segments_.get(), &count);
            if (count == 0) return SUCCESS;
            changed_ = true;
            return PutBitmapRowSegments(&b_, out, y, segments_.get(), count);
        }
        changed_ = true;
        const int rc = PutBitmapRow(&b_, out, y, static_cast<uint32_t>(b_.BytesPerLine));
        return rc < 0 ? rc : SUCCESS;
    }

    // Bits of word i that are pixels of the row.
    uint64_t valid_mask(int32_t i) const {
        const int64_t first = int64_t{i} * 64, end = b_.Width;
        if (end >= first + 64) return ~uint64_t{0};
        if (end <= first) return 0;
        return ~uint64_t{0} << (64 - (end - first));
    }

    BitmapHandle& b_;
    int32_t words_ = 0;
    WorkBuffer<uint64_t> words_block_;
    WorkBuffer<uint8_t> bytes_;
    WorkBuffer<int32_t> segments_;
    bool changed_ = false;
};

// ---------------------------------------------------------------------------------------
// Median path

// Samples i of `out` (medians, a vector of them or one) where the sample of `mid` differs
// from its median by no more than limit: back to the sample.
template <class T, class W>
QIMG_SIMD_INLINE void keep_close_samples(const T* mid, T* out, size_t i, const W& limit) {
    W s, m;
    std::memcpy(&s, mid + i, sizeof(W));
    std::memcpy(&m, out + i, sizeof(W));
    const W d = static_cast<W>(s < m ? m - s : s - m);
    const W r = limit < d ? m : s;
    std::memcpy(out + i, &r, sizeof(W));
}

// One output row of n samples from three padded rows (up, mid, down point at the first
// sample, the margins before and after hold `step` samples): the medians of nine, then the
// samples close to their medians kept.
template <class T>
QIMG_SIMD_INLINE void despeckle_row(const T* up, const T* mid, const T* down, T* out, size_t n, size_t step, T limit) {
    row_kernel::median9_rows(up, mid, down, out, n, step);
    typedef T V __attribute__((vector_size(32)));
    constexpr size_t kLanes = sizeof(V) / sizeof(T);
    const V limits = V{} + limit;
    size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) keep_close_samples<T, V>(mid, out, i, limits);
    for (; i < n; ++i) keep_close_samples<T, T>(mid, out, i, limit);
}

int median_filter(BitmapHandle& bitmap) {
    RowContextGuard context;
    if (int rc = context.begin(&bitmap, kRowModeSamples); rc != SUCCESS) return rc;
    RowContext* c = context.get();
    const int32_t padded = RowContextPaddedBufferSize(c);
    const int32_t sampleBytes = RowContextSampleBits(c) / 8;
    const int32_t count = padded / sampleBytes;
    // Three padded input rows: one pixel of margin before and after each.
    WorkBuffer<uint8_t> rows(3 * static_cast<size_t>(padded), __LINE__, kModule);
    auto out = WorkBuffer<uint8_t>::adopt(static_cast<uint8_t*>(RowContextAllocRow(c)),
                                          static_cast<size_t>(RowContextBufferSize(c)), kModule);
    if (!rows || !out) return ERR_NO_MEMORY;
    if (int rc = RowContextPrepare(c); rc != SUCCESS) return rc;

    const int32_t h = bitmap.Height;
    const auto step = static_cast<size_t>(RowContextSamplesPerPixel(c));
    const size_t n = static_cast<size_t>(count) - 2 * step, margin = step * static_cast<size_t>(sampleBytes);
    auto slot = [&](int32_t y) { return rows.get() + static_cast<size_t>(y % 3) * padded; };
    if (int rc = RowContextGetRowPadded(c, slot(0), 0); rc != SUCCESS) return rc;
    for (int32_t y = 0; y < h; ++y) {
        if (y + 1 < h) {
            if (int rc = RowContextGetRowPadded(c, slot(y + 1), y + 1); rc != SUCCESS) return rc;
        }
        const uint8_t* up = slot(y > 0 ? y - 1 : 0) + margin;
        const uint8_t* mid = slot(y) + margin;
        const uint8_t* down = slot(y + 1 < h ? y + 1 : y) + margin;
        if (sampleBytes == 1) {
            simd::Run<despeckle_row<uint8_t>>(up, mid, down, out.get(), n, step, uint8_t{128});
        } else {
            simd::Run<despeckle_row<uint16_t>>(reinterpret_cast<const uint16_t*>(up),
                                               reinterpret_cast<const uint16_t*>(mid),
                                               reinterpret_cast<const uint16_t*>(down),
                                               reinterpret_cast<uint16_t*>(out.get()), n, step, uint16_t{128 * 257});
        }
        if (int rc = RowContextPutRow(c, out.get(), y, nullptr, nullptr); rc != SUCCESS) return rc;
    }
    return SUCCESS;
}

int despeckle(BitmapHandle& bitmap) {
    if (bitmap.BitsPerPixel == 1) {
        BinaryDespeckle work(bitmap);
        const int rc = work.run();
        if (work.changed()) NotifyBitmapChanged(&bitmap);
        return rc;
    }
    const int rc = median_filter(bitmap);
    if (rc == SUCCESS) NotifyBitmapChanged(&bitmap);
    return rc;
}

}  // namespace
}  // namespace qimg

using namespace qimg;

extern "C" QIMG_API int Q_DespeckleBitmap(BitmapHandle* bitmap) noexcept {
    if (int rc = frame::CallFrame::presence(bitmap); rc != SUCCESS) return rc;
    if (int rc = frame::CallFrame::check(bitmap); rc != SUCCESS) return rc;
    frame::SignedDataWrapper signedData(*bitmap);
    if (int rc = signedData.begin(); rc != SUCCESS) return rc;
    return signedData.finish(despeckle(*bitmap));
}
