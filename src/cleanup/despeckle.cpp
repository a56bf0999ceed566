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
// median. The median of nine comes from the sorted columns of three: the median of the
// largest of the three minima, the median of the three medians and the smallest of the three
// maxima. Column sorts are shared by the three output pixels that see the column.
#include <algorithm>
#include <cstring>

#include "frame/frame.hpp"
#include "platform/region_rows.hpp"
#include "platform/row_padded.hpp"
#include "platform/row_segments.hpp"
#include "qimg/retouch.h"

namespace qimg {
namespace {

constexpr char kModule[] = "Common/DESPECKL";

// ---------------------------------------------------------------------------------------
// 1-bit rows

// Stored row bytes -> words (byte 8i is the top byte of word i); bit `width` repeats bit
// width - 1 so the last pixel is its own right neighbour.
void load_words(const uint8_t* bytes, int32_t rowBytes, int32_t width, uint64_t* words, int32_t wordCount) {
    for (int32_t i = 0; i < wordCount; ++i) {
        uint64_t w = 0;
        for (int32_t k = 0; k < 8; ++k) {
            const int32_t b = i * 8 + k;
            w = (w << 8) | (b < rowBytes ? bytes[b] : 0u);
        }
        words[i] = w;
    }
    const uint64_t lastBit = (words[(width - 1) >> 6] >> (63 - ((width - 1) & 63))) & 1u;
    const uint64_t mask = uint64_t{1} << (63 - (width & 63));
    words[width >> 6] = lastBit ? (words[width >> 6] | mask) : (words[width >> 6] & ~mask);
}

// The pixels' left and right neighbours in the same row; pixel 0 is its own left neighbour.
inline uint64_t left_of(const uint64_t* w, int32_t i) {
    const uint64_t carry = i > 0 ? (w[i - 1] << 63) : (w[0] & (uint64_t{1} << 63));
    return (w[i] >> 1) | carry;
}
inline uint64_t right_of(const uint64_t* w, int32_t i, int32_t wordCount) {
    const uint64_t carry = i + 1 < wordCount ? (w[i + 1] >> 63) : 0;
    return (w[i] << 1) | carry;
}

// Bits of the pixels of `mid` to flip, given the rows above and below.
uint64_t flips(const uint64_t* above, const uint64_t* mid, const uint64_t* below, int32_t i, int32_t n) {
    const uint64_t neighbours[8] = {left_of(above, i), above[i],     right_of(above, i, n), left_of(mid, i),
                                    right_of(mid, i, n), left_of(below, i), below[i],     right_of(below, i, n)};
    uint64_t set1 = 0, set2 = 0, clear1 = 0, clear2 = 0;
    for (uint64_t v : neighbours) {
        set2 |= set1 & v;
        set1 |= v;
        clear2 |= clear1 & ~v;
        clear1 |= ~v;
    }
    const uint64_t c = mid[i];
    return (c & ~set2) | (~c & ~clear2);
}

class BinaryDespeckle {
public:
    explicit BinaryDespeckle(BitmapHandle& bitmap) : b_(bitmap) {}

    int run() {
        const int32_t w = b_.Width, h = b_.Height, bpl = b_.BytesPerLine;
        words_ = (w + 1 + 63) / 64;
        const auto n = static_cast<size_t>(words_);
        rowWords_ = WorkBuffer<uint64_t>(3 * n + n, __LINE__, kModule);
        bytes_ = WorkBuffer<uint8_t>(2 * static_cast<size_t>(bpl) + 8 * n, __LINE__, kModule);
        if (!rowWords_ || !bytes_) return ERR_NO_MEMORY;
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
        auto slot = [&](int32_t y) { return rowWords_.get() + static_cast<size_t>(y % 3) * n; };
        if (int rc = read(0, slot(0)); rc != SUCCESS) return rc;
        for (int32_t y = 0; y < h; ++y) {
            if (y + 1 < h) {
                if (int rc = read(y + 1, slot(y + 1)); rc != SUCCESS) return rc;
            }
            const uint64_t* above = slot(y > 0 ? y - 1 : 0);
            const uint64_t* below = slot(y + 1 < h ? y + 1 : y);
            if (int rc = write(y, above, slot(y), below, region); rc != SUCCESS) return rc;
            if (int rc = progress.step(); rc != SUCCESS) return rc;
        }
        return SUCCESS;
    }

    bool changed() const { return changed_; }

private:
    uint8_t* input() { return bytes_.get(); }
    uint8_t* output() { return bytes_.get() + b_.BytesPerLine; }
    uint8_t* scratch() { return bytes_.get() + 2 * static_cast<size_t>(b_.BytesPerLine); }

    int read(int32_t y, uint64_t* words) {
        const int rc = GetBitmapRow(&b_, input(), y, static_cast<uint32_t>(b_.BytesPerLine));
        if (rc < 0) return rc;
        load_words(input(), b_.BytesPerLine, b_.Width, words, words_);
        return SUCCESS;
    }

    int write(int32_t y, const uint64_t* above, const uint64_t* mid, const uint64_t* below, bool region) {
        uint64_t* out = rowWords_.get() + 3 * static_cast<size_t>(words_);
        uint64_t any = 0;
        for (int32_t i = 0; i < words_; ++i) {
            const uint64_t f = flips(above, mid, below, i, words_);
            out[i] = mid[i] ^ f;
            any |= f & valid_mask(i);
        }
        if (!any) return SUCCESS;
        // Back to bytes; only the row's own pixels go to the bitmap.
        uint8_t* bytes = scratch();
        for (int32_t i = 0; i < words_; ++i)
            for (int32_t k = 0; k < 8; ++k) bytes[i * 8 + k] = static_cast<uint8_t>(out[i] >> (56 - 8 * k));
        const int32_t w = b_.Width;
        if (region) {
            int count = 0;
            GetRegionRowSegments(&b_, y, segments_.get(), &count);
            if (count == 0) return SUCCESS;
            changed_ = true;
            return PutBitmapRowSegments(&b_, bytes, y, segments_.get(), count);
        }
        // The row just read is still in the stored form; keep its padding bits.
        uint8_t* row = output();
        if (int rc = GetBitmapRow(&b_, row, y, static_cast<uint32_t>(b_.BytesPerLine)); rc < 0) return rc;
        const int32_t full = w >> 3;
        std::memcpy(row, bytes, static_cast<size_t>(full));
        if (w & 7) {
            const auto mask = static_cast<uint8_t>(0xFF00u >> (w & 7));
            row[full] = static_cast<uint8_t>((row[full] & ~mask) | (bytes[full] & mask));
        }
        changed_ = true;
        const int rc = PutBitmapRow(&b_, row, y, static_cast<uint32_t>(b_.BytesPerLine));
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
    WorkBuffer<uint64_t> rowWords_;  // three input rows and the output row
    WorkBuffer<uint8_t> bytes_;      // a stored row read, a stored row written, the output bytes
    WorkBuffer<int32_t> segments_;
    bool changed_ = false;
};

// ---------------------------------------------------------------------------------------
// Median path

template <class T>
inline void sort2(T& a, T& b) {
    const T lo = std::min(a, b), hi = std::max(a, b);
    a = lo;
    b = hi;
}

template <class T>
inline T median3(T a, T b, T c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// One output row from three padded input rows of `count` samples (margins included);
// neighbouring pixels lie `step` samples apart.
template <class T>
void median_row(const T* up, const T* mid, const T* down, T* out, T* lows, T* mids, T* highs, int32_t count,
                int32_t step, int32_t limit) {
    for (int32_t j = 0; j < count; ++j) {
        T a = up[j], b = mid[j], c = down[j];
        sort2(a, b);
        sort2(b, c);
        sort2(a, b);
        lows[j] = a;
        mids[j] = b;
        highs[j] = c;
    }
    const int32_t n = count - 2 * step;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t j = i + step;
        const T lo = std::max(std::max(lows[j - step], lows[j]), lows[j + step]);
        const T md = median3(mids[j - step], mids[j], mids[j + step]);
        const T hi = std::min(std::min(highs[j - step], highs[j]), highs[j + step]);
        const T m = median3(lo, md, hi);
        const T s = mid[j];
        const int32_t d = s > m ? s - m : m - s;
        out[i] = d > limit ? m : s;
    }
}

int median_filter(BitmapHandle& bitmap) {
    RowContextGuard context;
    if (int rc = context.begin(&bitmap, kRowModeSamples); rc != SUCCESS) return rc;
    RowContext* c = context.get();
    const int32_t padded = RowContextPaddedBufferSize(c);
    const int32_t sampleBytes = RowContextSampleBits(c) / 8;
    const int32_t count = padded / sampleBytes;
    // Three padded input rows, then the sorted columns (low, middle, high).
    WorkBuffer<uint8_t> rows(6 * static_cast<size_t>(padded), __LINE__, kModule);
    auto out = WorkBuffer<uint8_t>::adopt(static_cast<uint8_t*>(RowContextAllocRow(c)),
                                          static_cast<size_t>(RowContextBufferSize(c)), kModule);
    if (!rows || !out) return ERR_NO_MEMORY;
    if (int rc = RowContextPrepare(c); rc != SUCCESS) return rc;

    const int32_t h = bitmap.Height;
    auto slot = [&](int32_t y) { return rows.get() + static_cast<size_t>(y % 3) * padded; };
    uint8_t* lows = rows.get() + 3 * static_cast<size_t>(padded);
    if (int rc = RowContextGetRowPadded(c, slot(0), 0); rc != SUCCESS) return rc;
    for (int32_t y = 0; y < h; ++y) {
        if (y + 1 < h) {
            if (int rc = RowContextGetRowPadded(c, slot(y + 1), y + 1); rc != SUCCESS) return rc;
        }
        const uint8_t* up = slot(y > 0 ? y - 1 : 0);
        const uint8_t* mid = slot(y);
        const uint8_t* down = slot(y + 1 < h ? y + 1 : y);
        const int32_t step = RowContextSamplesPerPixel(c);
        if (sampleBytes == 1) {
            median_row<uint8_t>(up, mid, down, out.get(), lows, lows + padded, lows + 2 * padded, count, step, 128);
        } else {
            median_row<uint16_t>(reinterpret_cast<const uint16_t*>(up), reinterpret_cast<const uint16_t*>(mid),
                                 reinterpret_cast<const uint16_t*>(down), reinterpret_cast<uint16_t*>(out.get()),
                                 reinterpret_cast<uint16_t*>(lows), reinterpret_cast<uint16_t*>(lows + padded),
                                 reinterpret_cast<uint16_t*>(lows + 2 * padded), count, step, 128 * 257);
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
