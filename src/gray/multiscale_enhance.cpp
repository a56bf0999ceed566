// SPDX-License-Identifier: Apache-2.0
//
// Q_MultiScaleEnhancementBitmap: the contrast of fine and medium detail lifted over a pyramid.
//
// The bounding rectangle of the region is read once into a work image (one sample per gray
// pixel, three per colour pixel, 8 or 16 bits; 12-bit data as its values 0..4095). Level i
// of the pyramid blurs its image with (1 5 8 5 1) / 20 along the rows and then the columns
// (each pass keeps the integer quotient) and halves it; the halved image expanded back to the
// level's size is compared with the level image, and the two signs of the difference go
// through the level's power-law table into two detail images. The rebuild expands the
// coarsest image level by level and adds back the positive detail (at most the top value)
// and takes away the negative detail (at least 0). With the identity table the rebuild gives
// back every level image exactly, so contrast 0 returns the input.
//
// The own halving keeps every second sample of every second row of the blur, so the blur is
// only computed there: the row pass at the even columns of each row, the column pass at the
// even rows, over a ring of five row-passed rows. The own doubling
//   out(2i, 2j)         = in(i, j)
//   out(2i, 2j + 1)     = [5 in(i-1, j) + 5 in(i-1, j+1) + 40 in(i, j) + 40 in(i, j+1)
//                          + 5 in(i+1, j) + 5 in(i+1, j+1)] / 100
//   out(2i + 1, 2j)     = [5 in(i, j-1) + 40 in(i, j) + 5 in(i, j+1)
//                          + 5 in(i+1, j-1) + 40 in(i+1, j) + 5 in(i+1, j+1)] / 100
//   out(2i + 1, 2j + 1) = [25 (in(i, j) + in(i, j+1) + in(i+1, j) + in(i+1, j+1))] / 100
// (each quotient rounded half up, edges repeated) reads the three input rows i - 1, i, i + 1
// in place. Its weights share the factor 5, and [5 s + 50] / 100 is [s + 10] / 20 exactly, so
// each output row is one pass of column sums (s = in(i-1) + 8 in(i) + in(i+1) for even rows,
// in(i) + in(i+1) for odd rows) and one pass of neighbouring sums along the row: additions and
// one division by a constant, no products. The detail of a level is made row by row from the
// level image and the expanded row, and the rebuild adds and takes away row by row, so the
// expanded images of the own resampling are never held whole. The kernel's resizing
// (resampling choices 1 to 3) halves and doubles whole work images instead.
//
// Nothing of the caller's bitmap changes before the last report: a stop or a failure leaves
// it as it was.
#include "gray/multiscale_enhance.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "frame/frame.hpp"
#include "platform/kernel/bitmap_like.hpp"
#include "platform/util/simd.hpp"
#include "qimg/gray.h"

namespace qimg {
namespace mse {

int levels_for(int32_t width, int32_t height) {
    const int64_t m = std::max<int64_t>({width, height, 1});
    int levels = 0;
    while ((int64_t{1} << levels) < m) ++levels;
    return levels;
}

void fill_powers(double* powers, size_t n, unsigned contrast) {
    const double step = 1.0 / static_cast<double>(n - 1);
    const double power = 1.0 - std::min(contrast, 10000u) / 10000.0;
    double x = 0;
    for (size_t k = 0; k < n; ++k, x += step) powers[k] = std::pow(x, power);
}

template <class T>
void fill_table(T* table, size_t n, const TableRule& rule, int level, const double* powers) {
    const double top = static_cast<double>(n - 1), step = 1.0 / top;
    const double power = 1.0 - std::min(rule.contrast, 10000u) / 10000.0;
    const bool boosted = rule.boost && level < rule.edgeLevels;
    const bool damped = rule.damp && level >= rule.levels - rule.latitudeLevels;
    const double edge = boosted ? std::pow(rule.edgeGain, 1.0 - static_cast<double>(level) / rule.edgeLevels) : 1.0;
    const double latitude =
        damped ? std::pow(rule.latitudeGain,
                          static_cast<double>(rule.levels - level - rule.latitudeLevels - 1) / rule.latitudeLevels)
               : 1.0;
    double x = 0;
    for (size_t k = 0; k < n; ++k, x += step) {
        double y = powers ? powers[k] : std::pow(x, power);
        if (boosted) y *= edge;
        if (damped) y *= latitude;
        if (!(y > 0)) y = 0;  // a gain of 0 or below gives 0, not a value that is no number
        if (y > 1) y = 1;
        table[k] = static_cast<T>(std::trunc(top * y + 0.5));
    }
}

template void fill_table<uint8_t>(uint8_t*, size_t, const TableRule&, int, const double*);
template void fill_table<uint16_t>(uint16_t*, size_t, const TableRule&, int, const double*);

}  // namespace mse

namespace {

constexpr char kModule[] = "Common/MSE";
constexpr int kMaxLevels = 32;  // L of a side of 2^31 pixels is 31

// The row kernels, each built for AVX2 and for the baseline (simd::Run).
namespace kernel {

// Row pass of the blur at every step-th pixel of a row padded by two repeated pixels each
// side: out[X * S + c] for X in [0, count).
template <class T, int S>
QIMG_SIMD_INLINE void blur_along(const T* padded, int32_t step, int32_t count, T* out) {
    for (int32_t X = 0; X < count; ++X) {
        const T* p = padded + static_cast<ptrdiff_t>(X) * step * S;
        for (int c = 0; c < S; ++c) {
            const uint32_t sum = uint32_t{p[c]} + 5u * p[S + c] + 8u * p[2 * S + c] + 5u * p[3 * S + c] + p[4 * S + c];
            out[X * S + c] = static_cast<T>(sum / 20u);
        }
    }
}

// Column pass of the blur over five row-passed rows.
template <class T>
QIMG_SIMD_INLINE void blur_across(const T* a, const T* b, const T* c, const T* d, const T* e, T* out, size_t n) {
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<T>((uint32_t{a[i]} + 5u * (uint32_t{b[i]} + d[i]) + 8u * c[i] + e[i]) / 20u);
}

// Column sums of the doubling: above + 8 at + below (even output rows), at + below (odd).
template <class T>
QIMG_SIMD_INLINE void doubling_sums(const T* above, const T* at, const T* below, bool even, uint32_t* sums, size_t n) {
    if (even)
        for (size_t i = 0; i < n; ++i) sums[i] = uint32_t{above[i]} + 8u * at[i] + below[i];
    else
        for (size_t i = 0; i < n; ++i) sums[i] = uint32_t{at[i]} + below[i];
}

// An even output row of the doubling from its input row `at` and the column sums v of w
// input pixels, to W output pixels.
template <class T, int S>
QIMG_SIMD_INLINE void doubling_even(const T* at, const uint32_t* v, int32_t w, int32_t W, T* out) {
    for (int32_t j = 0; j + 1 < w; ++j)
        for (int c = 0; c < S; ++c) {
            out[2 * j * S + c] = at[j * S + c];
            out[(2 * j + 1) * S + c] = static_cast<T>((v[j * S + c] + v[(j + 1) * S + c] + 10u) / 20u);
        }
    const int32_t j = w - 1;
    for (int c = 0; c < S; ++c) {
        out[2 * j * S + c] = at[j * S + c];
        if (2 * j + 1 < W) out[(2 * j + 1) * S + c] = static_cast<T>((2u * v[j * S + c] + 10u) / 20u);
    }
}

// An odd output row of the doubling from the column sums h of w input pixels.
template <class T, int S>
QIMG_SIMD_INLINE void doubling_odd(const uint32_t* h, int32_t w, int32_t W, T* out) {
    auto pixel = [&](int32_t j, int32_t before, int32_t after) {
        for (int c = 0; c < S; ++c) {
            const uint32_t m = h[j * S + c], l = h[before * S + c], r = h[after * S + c];
            out[2 * j * S + c] = static_cast<T>((l + 8u * m + r + 10u) / 20u);
            if (2 * j + 1 < W) out[(2 * j + 1) * S + c] = static_cast<T>((m + r + 2u) / 4u);
        }
    };
    pixel(0, 0, std::min(1, w - 1));
    for (int32_t j = 1; j + 1 < w; ++j)
        for (int c = 0; c < S; ++c) {
            const uint32_t m = h[j * S + c], l = h[(j - 1) * S + c], r = h[(j + 1) * S + c];
            out[2 * j * S + c] = static_cast<T>((l + 8u * m + r + 10u) / 20u);
            out[(2 * j + 1) * S + c] = static_cast<T>((m + r + 2u) / 4u);
        }
    if (w > 1) pixel(w - 1, w - 2, w - 1);
}

// The two details of a row: the table entries of max(a - e, 0) and of max(e - a, 0). One
// of the two differences is 0, so one lookup of |a - e| serves both.
template <class T>
QIMG_SIMD_INLINE void detail_row(const T* a, const T* e, const T* table, T* positive, T* negative, size_t n) {
    const T none = table[0];
    for (size_t i = 0; i < n; ++i) {
        const T x = a[i], y = e[i];
        const T t = table[x > y ? x - y : y - x];
        positive[i] = x > y ? t : none;
        negative[i] = y > x ? t : none;
    }
}

// A rebuilt row: min(up + positive, top), less negative, at least 0.
template <class T>
QIMG_SIMD_INLINE void rebuild_row(const T* up, const T* positive, const T* negative, uint32_t top, T* out, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        uint32_t r = uint32_t{up[i]} + positive[i];
        r = r < top ? r : top;
        out[i] = static_cast<T>(r > negative[i] ? r - negative[i] : 0u);
    }
}

}  // namespace kernel

// The samples of the work images.
struct Shape {
    int spp = 1;        // samples per pixel: 1 or 3
    bool wide = false;  // 16-bit samples
    int shift = 0;      // 12-bit data: values sit this far up in the row context's samples
    int highBit = 7;    // of a gray work image
    uint32_t top = 255; // the largest value
    size_t entries = 256;
};

template <class T>
T* row_of(const BitmapHandle& b, int32_t y) {
    return reinterpret_cast<T*>(static_cast<uint8_t*>(b.Data) + static_cast<ptrdiff_t>(y) * b.BytesPerLine);
}

size_t samples_of(const BitmapHandle& b, const Shape& s) { return static_cast<size_t>(b.Width) * s.spp; }

// A zeroed work image of w x h pixels.
int make_image(BitmapHandle& b, const Shape& s, int32_t w, int32_t h) {
    const int order = s.spp == 1 ? ORDER_GRAY : ORDER_BGR;
    if (int rc = KernelCreateBitmap(&b, kBitmapStructSize, KERNEL_MEMORY_CONVENTIONAL, w, h, (s.wide ? 16 : 8) * s.spp,
                                    order, nullptr, 1, nullptr);
        rc != SUCCESS)
        return rc;
    if (s.spp == 1) {
        b.HighBit = b.PaintHighBit = s.highBit;
        b.MaxVal = static_cast<int32_t>(s.top);
    }
    return SUCCESS;
}

// The blur of `from` kept at every step-th sample of every step-th row, into `to`, which has
// ceil(W / step) x ceil(H / step) pixels.
template <class T>
int blur_into(const BitmapHandle& from, BitmapHandle& to, const Shape& s, int32_t step) {
    const int32_t W = from.Width, H = from.Height, count = to.Width;
    const size_t n = samples_of(to, s), spp = static_cast<size_t>(s.spp);
    WorkBuffer<T> ring(5 * n, __LINE__, kModule), padded((static_cast<size_t>(W) + 4) * spp, __LINE__, kModule);
    if (!ring || !padded) return ERR_NO_MEMORY;
    int32_t done = -1;  // the last row passed along
    for (int32_t Y = 0; Y < to.Height; ++Y) {
        const int32_t y = Y * step;
        while (done < std::min(y + 2, H - 1)) {
            ++done;
            const T* in = row_of<T>(from, done);
            T* p = padded.get();
            for (int k = 0; k < 2; ++k) std::memcpy(p + k * spp, in, spp * sizeof(T));
            std::memcpy(p + 2 * spp, in, static_cast<size_t>(W) * spp * sizeof(T));
            for (int k = 0; k < 2; ++k)
                std::memcpy(p + (static_cast<size_t>(W) + 2 + k) * spp, in + (W - 1) * spp, spp * sizeof(T));
            T* out = ring.get() + static_cast<size_t>(done % 5) * n;
            if (s.spp == 1) simd::Run<kernel::blur_along<T, 1>>(static_cast<const T*>(p), step, count, out);
            else simd::Run<kernel::blur_along<T, 3>>(static_cast<const T*>(p), step, count, out);
        }
        const T* r[5];
        for (int k = 0; k < 5; ++k) r[k] = ring.get() + static_cast<size_t>(std::clamp(y + k - 2, 0, H - 1) % 5) * n;
        simd::Run<kernel::blur_across<T>>(r[0], r[1], r[2], r[3], r[4], row_of<T>(to, Y), n);
    }
    return SUCCESS;
}

// Rows of an image expanded to W x H: by the own doubling, computed row by row, or by the
// kernel's resizing of a whole copy.
template <class T>
class Expanded {
public:
    Expanded(const Shape& s, int flags) : s_(s), flags_(flags) {}

    int begin(BitmapHandle& from, int32_t W, int32_t H) {
        from_ = &from;
        W_ = W;
        if (own()) {
            sums_ = WorkBuffer<uint32_t>(samples_of(from, s_), __LINE__, kModule);
            row_ = WorkBuffer<T>(static_cast<size_t>(W) * s_.spp, __LINE__, kModule);
            return sums_ && row_ ? SUCCESS : ERR_NO_MEMORY;
        }
        FreeBitmap(&whole_.b);
        if (int rc = DuplicateBitmap(&whole_.b, &from, kBitmapStructSize); rc != SUCCESS) return rc;
        static constexpr int kDoubling[4] = {0, KERNEL_RESIZE_BILINEAR, KERNEL_RESIZE_BICUBIC, KERNEL_RESIZE_NEAREST};
        return KernelResizeBitmap(&whole_.b, W, H, kDoubling[flags_ & 3]);
    }

    const T* row(int32_t y) {
        if (!own()) return row_of<T>(whole_.b, y);
        const BitmapHandle& in = *from_;
        const int32_t i = y / 2, h = in.Height, w = in.Width;
        const bool even = (y & 1) == 0;
        const T* at = row_of<T>(in, i);
        const T* above = row_of<T>(in, std::max(i - 1, 0));
        const T* below = row_of<T>(in, std::min(i + 1, h - 1));
        simd::Run<kernel::doubling_sums<T>>(above, at, below, even, sums_.get(), samples_of(in, s_));
        const uint32_t* sums = sums_.get();
        T* out = row_.get();
        if (even) {
            if (s_.spp == 1) simd::Run<kernel::doubling_even<T, 1>>(at, sums, w, W_, out);
            else simd::Run<kernel::doubling_even<T, 3>>(at, sums, w, W_, out);
        } else {
            if (s_.spp == 1) simd::Run<kernel::doubling_odd<T, 1>>(sums, w, W_, out);
            else simd::Run<kernel::doubling_odd<T, 3>>(sums, w, W_, out);
        }
        return out;
    }

    void end() { FreeBitmap(&whole_.b); }

private:
    bool own() const { return (flags_ & 3) == 0; }

    const Shape& s_;
    int flags_;
    BitmapHandle* from_ = nullptr;
    int32_t W_ = 0;
    WorkBuffer<uint32_t> sums_;
    WorkBuffer<T> row_;
    OwnedBitmap whole_;
};

// Progress of the levels over [first, last]: level i takes the share 4^(L - 1 - i) / sum of
// all, and the shares follow each other in the order the levels are worked on.
class LevelProgress {
public:
    LevelProgress(StatusRecord& status, int levels, int first, int last)
        : status_(status), levels_(levels), last_(last), at_(first) {
        for (int i = 0; i < levels; ++i) total_ += std::ldexp(1.0, 2 * (levels - 1 - i));
        span_ = last - first;
    }
    // The range of the next level.
    void next(int level) {
        start_ = at_;
        const double share = span_ * std::ldexp(1.0, 2 * (levels_ - 1 - level)) / total_;
        end_ = std::min(static_cast<int>(std::trunc(start_ + share + 0.5)), last_);
        at_ = end_;
    }
    // percent of the current level's range.
    int report(int percent) { return ReportStatus(&status_, start_ + (end_ - start_) * percent / 100); }

private:
    StatusRecord& status_;
    int levels_, last_, at_;
    double total_ = 0, span_ = 0;
    int start_ = 0, end_ = 0;
};

struct Request {
    unsigned flags;
    mse::TableRule rule;
};

// The enhancement of the work image `image` (replaced by the result).
template <class T>
int enhance(OwnedBitmap& image, const Shape& s, const Request& q, StatusRecord& status) {
    const int L = q.rule.levels;
    const bool own = (q.flags & 3) == 0;
    const bool perLevel = q.rule.boost || q.rule.damp;
    WorkBuffer<T> table(s.entries, __LINE__, kModule);
    if (!table) return ERR_NO_MEMORY;
    // A table per level: the powers, which all levels share, are worked out once.
    WorkBuffer<double> powers;
    if (perLevel) {
        powers = WorkBuffer<double>(s.entries, __LINE__, kModule);
        if (!powers) return ERR_NO_MEMORY;
        mse::fill_powers(powers.get(), s.entries, q.rule.contrast);
    } else {
        mse::fill_table(table.get(), s.entries, q.rule, 0);
    }
    OwnedBitmap positive[kMaxLevels], negative[kMaxLevels];
    Expanded<T> expanded(s, static_cast<int>(q.flags));

    // Decomposition.
    LevelProgress down(status, L, 0, 90);
    for (int i = 0; i < L; ++i) {
        down.next(i);
        BitmapHandle& level = image.b;
        const int32_t W = level.Width, H = level.Height, w = (W + 1) / 2, h = (H + 1) / 2;
        OwnedBitmap halved;
        if (own) {
            if (int rc = make_image(halved.b, s, w, h); rc != SUCCESS) return rc;
            if (int rc = blur_into<T>(level, halved.b, s, 2); rc != SUCCESS) return rc;
            if (int rc = down.report(40); rc != SUCCESS) return rc;
        } else {
            if (int rc = make_image(halved.b, s, W, H); rc != SUCCESS) return rc;
            if (int rc = blur_into<T>(level, halved.b, s, 1); rc != SUCCESS) return rc;
            if (int rc = down.report(40); rc != SUCCESS) return rc;
            if (int rc = KernelResizeBitmap(&halved.b, w, h, KERNEL_RESIZE_AREA); rc != SUCCESS) return rc;
        }
        if (int rc = down.report(45); rc != SUCCESS) return rc;
        if (int rc = expanded.begin(halved.b, W, H); rc != SUCCESS) return rc;
        if (int rc = down.report(50); rc != SUCCESS) return rc;
        if (int rc = make_image(positive[i].b, s, W, H); rc != SUCCESS) return rc;
        if (int rc = make_image(negative[i].b, s, W, H); rc != SUCCESS) return rc;
        if (perLevel) mse::fill_table(table.get(), s.entries, q.rule, i, static_cast<const double*>(powers.get()));
        const size_t n = samples_of(level, s);
        for (int32_t y = 0; y < H; ++y)
            simd::Run<kernel::detail_row<T>>(static_cast<const T*>(row_of<T>(level, y)), expanded.row(y),
                                             static_cast<const T*>(table.get()), row_of<T>(positive[i].b, y),
                                             row_of<T>(negative[i].b, y), n);
        expanded.end();
        for (int p : {65, 75, 90, 100})
            if (int rc = down.report(p); rc != SUCCESS) return rc;
        FreeBitmap(&image.b);
        image.b = halved.b;
        halved.b = BitmapHandle{};
    }

    // Rebuild.
    LevelProgress up(status, L, 90, 100);
    for (int i = L - 1; i >= 0; --i) {
        up.next(i);
        const int32_t W = positive[i].b.Width, H = positive[i].b.Height;
        if (int rc = expanded.begin(image.b, W, H); rc != SUCCESS) return rc;
        if (int rc = up.report(20); rc != SUCCESS) return rc;
        OwnedBitmap rebuilt;
        if (int rc = make_image(rebuilt.b, s, W, H); rc != SUCCESS) return rc;
        const size_t n = samples_of(rebuilt.b, s);
        for (int32_t y = 0; y < H; ++y)
            simd::Run<kernel::rebuild_row<T>>(expanded.row(y), static_cast<const T*>(row_of<T>(positive[i].b, y)),
                                              static_cast<const T*>(row_of<T>(negative[i].b, y)), s.top,
                                              row_of<T>(rebuilt.b, y), n);
        expanded.end();
        if (int rc = up.report(80); rc != SUCCESS) return rc;
        FreeBitmap(&positive[i].b);
        FreeBitmap(&negative[i].b);
        if (int rc = up.report(100); rc != SUCCESS) return rc;
        FreeBitmap(&image.b);
        image.b = rebuilt.b;
        rebuilt.b = BitmapHandle{};
    }
    return ReportStatus(&status, 100);
}

// The samples of the rectangle's rows into the work image, or the work image back
// into those rows (inside the region only).
template <class T>
int transfer(RowContext* context, void* buffer, const RECT& rect, BitmapHandle& image,
             const Shape& s, bool back) {
    const size_t left = static_cast<size_t>(rect.left) * s.spp, n = samples_of(image, s);
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        if (int rc = RowContextGetRow(context, buffer, y, nullptr, nullptr); rc != SUCCESS) return rc;
        T* row = static_cast<T*>(buffer) + left;
        T* work = row_of<T>(image, y - rect.top);
        if (back) {
            for (size_t k = 0; k < n; ++k) row[k] = static_cast<T>(work[k] << s.shift);
            if (int rc = RowContextPutRow(context, buffer, y, nullptr, nullptr); rc != SUCCESS) return rc;
        } else {
            for (size_t k = 0; k < n; ++k) work[k] = static_cast<T>(row[k] >> s.shift);
        }
    }
    return SUCCESS;
}

// An 8-bit bitmap that is gray by its palette or has Order 2 is worked on as 8-bit gray:
// true when the conversion would change it.
bool needs_gray_conversion(const BitmapHandle& b) {
    if (b.BitsPerPixel != 8 || !(IsGrayBitmap(&b) || b.Order == ORDER_GRAY)) return false;
    const bool plain = b.Order == ORDER_GRAY && !(b.Flags & BITMAP_USE_LUT) && b.LowBit <= 0 &&
                       (b.HighBit == -1 || b.HighBit == 7);
    return !plain;
}

int multiscale_enhance(BitmapHandle& bitmap, unsigned contrast, int edgeLevels, int edgeCoefficient,
                       int latitudeLevels, int latitudeCoefficient, unsigned flags) {
    frame::SignedDataWrapper sign(bitmap);
    if (int rc = sign.begin(); rc != SUCCESS) return rc;
    auto work = [&]() -> int {
        // An 8-bit gray bitmap that is not plain 8-bit gray samples is converted, on a copy
        // that replaces the caller's image only at the end.
        OwnedBitmap converted;
        BitmapHandle* target = &bitmap;
        if (needs_gray_conversion(bitmap)) {
            frame::StatusSuspend quiet;
            if (int rc = DuplicateBitmap(&converted.b, &bitmap, kBitmapStructSize); rc != SUCCESS) return rc;
            if (int rc = ConvertToGrayscale(&converted.b, 8); rc != SUCCESS) return rc;
            target = &converted.b;
        }

        // Palette colours have no samples to enhance.
        if (target->BitsPerPixel <= 8 && target->Order != ORDER_GRAY && !IsGrayBitmap(target))
            return ERR_INVALID_PARAMETER;

        RowContextGuard context;
        if (int rc = context.begin(target, kRowModeSamples); rc != SUCCESS) return rc;
        Shape s;
        s.spp = RowContextSamplesPerPixel(context.get());
        s.wide = RowContextSampleBits(context.get()) == 16;
        const bool gray = s.spp == 1;
        s.shift = gray && target->BitsPerPixel == 12 ? 4 : 0;
        const int bits = gray && s.wide ? target->BitsPerPixel : s.wide ? 16 : 8;
        s.entries = size_t{1} << bits;
        s.highBit = gray ? (target->BitsPerPixel == 16 ? sample_high_bit(*target) : bits - 1)
                         : bits - 1;
        s.top = gray ? (2u << s.highBit) - 1 : static_cast<uint32_t>(s.entries - 1);
        RECT bounds{};
        if (int rc = GetBitmapRegionBounds(target, 0, &bounds); rc != SUCCESS) return rc;
        const RECT rect{std::max(0, bounds.left), std::max(0, bounds.top), std::min(target->Width, bounds.right),
                        std::min(target->Height, bounds.bottom)};
        const int32_t W0 = rect.right - rect.left, H0 = rect.bottom - rect.top;
        const int L = W0 > 0 && H0 > 0 ? mse::levels_for(W0, H0) : 0;
        Request q{flags, {}};
        q.rule.contrast = std::min(contrast, 10000u);
        q.rule.levels = L;
        q.rule.boost = (flags & MSE_EDGE_BOOST) != 0;
        q.rule.damp = (flags & MSE_LATITUDE_DAMP) != 0;
        if (q.rule.boost && edgeLevels != -1 && (edgeLevels < 1 || edgeLevels > L)) return ERR_INVALID_PARAMETER;
        if (q.rule.damp && latitudeLevels != -1 && (latitudeLevels < 1 || latitudeLevels > L))
            return ERR_INVALID_PARAMETER;
        if (edgeLevels != -1) q.rule.edgeLevels = edgeLevels;
        if (edgeCoefficient != -1) q.rule.edgeGain = edgeCoefficient / 100.0;
        if (latitudeLevels != -1) q.rule.latitudeLevels = latitudeLevels;
        if (latitudeCoefficient != -1) q.rule.latitudeGain = latitudeCoefficient / 100.0;

        StatusRecord status;
        StatusReportBegin(&status);
        frame::StatusSuspend quiet;  // the work's own reports go through `status`
        if (int rc = ReportStatus(&status, 0); rc != SUCCESS) return rc;
        if (W0 <= 0 || H0 <= 0) return ReportStatus(&status, 100);
        auto buffer = WorkBuffer<uint8_t>::adopt(static_cast<uint8_t*>(RowContextAllocRow(context.get())),
                                                 static_cast<size_t>(RowContextBufferSize(context.get())), kModule);
        if (!buffer) return ERR_NO_MEMORY;
        if (int rc = RowContextPrepare(context.get()); rc != SUCCESS) return rc;
        OwnedBitmap image;
        if (int rc = make_image(image.b, s, W0, H0); rc != SUCCESS) return rc;
        int rc = s.wide ? transfer<uint16_t>(context.get(), buffer.get(), rect, image.b, s, false)
                        : transfer<uint8_t>(context.get(), buffer.get(), rect, image.b, s, false);
        if (rc != SUCCESS) return rc;
        rc = s.wide ? enhance<uint16_t>(image, s, q, status) : enhance<uint8_t>(image, s, q, status);
        if (rc != SUCCESS) return rc;

        // The result goes into the rectangle's rows, inside the region.
        rc = s.wide ? transfer<uint16_t>(context.get(), buffer.get(), rect, image.b, s, true)
                    : transfer<uint8_t>(context.get(), buffer.get(), rect, image.b, s, true);
        if (rc != SUCCESS) return rc;
        if (target != &bitmap) {
            FreeBitmapRegion(target);  // the caller's region stays with the caller's record
            const bool table = (bitmap.Flags & BITMAP_USE_LUT) != 0;
            take_image(bitmap, *target);
            if (table) bitmap.Flags &= ~BITMAP_USE_LUT;  // the table is baked into the samples
        }
        NotifyBitmapChanged(&bitmap);
        return SUCCESS;
    };
    return sign.finish(work());
}

}  // namespace
}  // namespace qimg

using namespace qimg;

extern "C" QIMG_API int Q_MultiScaleEnhancementBitmap(BitmapHandle* bitmap, unsigned contrast, int edgeLevels,
                                                      int edgeCoefficient, int latitudeLevels, int latitudeCoefficient,
                                                      unsigned flags) noexcept {
    if (int rc = frame::CallFrame::check(bitmap); rc != SUCCESS) return rc;
    if (!bitmap) return ERR_POINTER_NULL;
    if (int rc = frame::CallFrame::presence(bitmap); rc != SUCCESS) return rc;
    return multiscale_enhance(*bitmap, contrast, edgeLevels, edgeCoefficient, latitudeLevels, latitudeCoefficient,
                              flags);
}
