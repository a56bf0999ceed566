// SPDX-License-Identifier: Apache-2.0
//
// The direct Fourier transform of one channel, any size, of the whole plane or of a band
// (Q_DFTBitmap), module Common/FFT.
//
// Forward, the first pass runs along the longer side (length n): the samples are real, so
// only k = 0 .. n/2 is summed and element n - k is taken as the conjugate of element k.
// Each product of a sample and a table value is formed exactly as a table of
// sample x cos(2 pi j / n) would hold it, one rounding, so no table of 256 x n products is
// needed. The second pass then runs along the other side over the lines of the first axis's
// band only, computing only the outputs in its own band. The inverse sums over the band's
// frequencies only, rows first, then every column. Both passes take kLanes lines at a time
// (transform.hpp). The cost stays Width x Height x (Width + Height): this is the exact
// transform for sizes the fast one does not take, not a fast transform of any size.
//
// A band is inside (Start..End) or outside (everything else) per axis. Every element is kept
// or cleared by its own index, for the constant term and for both members of a conjugate
// pair alike, so that a band that does not lie around the middle frequency keeps exactly
// its own elements.
#include <algorithm>

#include "frame/frame.hpp"
#include "frequency/ft_common.hpp"
#include "frequency/transform.hpp"
#include "platform/kernel/bitmap.hpp"
#include "qimg/frequency.h"

namespace qimg::frequency {
namespace {

struct Bands {
    Band x, y;
};

Bands bands_of(const BitmapHandle& bitmap, const RECT* range, uint32_t flags) {
    Bands b;
    if ((flags & 0xF0000) != DFT_RANGE) {
        b.x = Band{0, upright_width(bitmap) - 1, true};
        b.y = Band{0, upright_height(bitmap) - 1, true};
        return b;
    }
    b.x = Band{range->left, range->right, (flags & DFT_INSIDE_X) != 0};
    b.y = Band{range->top, range->bottom, (flags & DFT_INSIDE_Y) != 0};
    return b;
}

int forward(BitmapHandle& bitmap, FTArray& ft, uint32_t channel, const Bands& bands) {
    Progress progress;
    const int32_t w = bitmap.Width, h = bitmap.Height;
    // The first pass runs along the longer side: along rows for a wide or square picture,
    // along columns for a tall one.
    const bool alongRows = w >= h;
    const int32_t n = alongRows ? w : h, lines = alongRows ? h : w;
    const Band& firstBand = alongRows ? bands.x : bands.y;
    const Band& secondBand = alongRows ? bands.y : bands.x;

    ChannelRows rows;
    if (int rc = rows.begin(bitmap, channel); rc != SUCCESS) return rc;
    WorkBuffer<uint8_t> plane(size_t(w) * h, __LINE__, kModule);
    if (!plane) return ERR_NO_MEMORY;
    // The samples of a first-pass block, later a block of the second pass.
    WorkBuffer<double> samples(std::max(size_t{kLanes} * n, block_doubles(lines)), __LINE__, kModule);
    if (!samples) return ERR_NO_MEMORY;
    WorkBuffer<double> first(block_doubles(std::max(w, h)), __LINE__, kModule);
    if (!first) return ERR_NO_MEMORY;
    WorkBuffer<double> second(block_doubles(std::max(w, h)), __LINE__, kModule);
    if (!second) return ERR_NO_MEMORY;
    if (int rc = progress.report(2); rc != SUCCESS) return rc;
    Twiddles tn, tm;
    if (int rc = tn.make(n); rc != SUCCESS) return rc;
    if (int rc = tm.make(lines); rc != SUCCESS) return rc;
    if (int rc = progress.report(5); rc != SUCCESS) return rc;
    for (int32_t y = 0; y < h; ++y)
        if (int rc = rows.read(y, plane.get() + size_t(y) * w); rc != SUCCESS) return rc;

    // First pass: kLanes lines of real samples at a time; the results go along the same
    // axis of the record (down its columns when the lines are the picture's columns).
    const uint8_t* p = plane.get();
    double* out = first.get();
    for (int32_t l0 = 0; l0 < lines; l0 += kLanes) {
        const int32_t lanes = std::min(kLanes, lines - l0);
        double* s = samples.get();
        std::fill(s, s + size_t{kLanes} * n, 0.0);
        for (int32_t r = 0; r < lanes; ++r)
            for (int32_t i = 0; i < n; ++i)
                s[size_t{kLanes} * i + r] =
                    alongRows ? p[size_t(l0 + r) * w + i] : p[size_t(i) * w + (l0 + r)];
        dft_real_block(s, out, n, tn, firstBand);
        for (int32_t r = 0; r < lanes; ++r) {
            for (int32_t i = 0; i < n; ++i) {
                FTComplex& e = alongRows ? ft_row(ft, l0 + r)[i] : ft_row(ft, i)[l0 + r];
                e = FTComplex{re_at(out, i)[r], im_at(out, i)[r]};
            }
        }
        for (int32_t l = std::max(l0, 1); l < l0 + lanes; ++l)
            if (int rc = progress.report(5 + 45 * l / lines); rc != SUCCESS) return rc;
    }

    // Second pass, over the lines of the first axis's band, kLanes at a time. Lines k and
    // n - k of a real picture are conjugates: where both lie in the band, one pass over
    // line k gives both.
    int32_t count = 0;
    for (int32_t k = 0; k < n; ++k) count += firstBand.contains(k);
    const Band all{0, lines - 1, true};
    auto paired = [&](int32_t k) {
        const int32_t low = std::min(k, n - k);
        return low >= 1 && low != n - low && firstBand.contains(low) && firstBand.contains(n - low);
    };
    auto element = [&](int32_t line, int32_t i) -> FTComplex& {
        return alongRows ? ft_row(ft, i)[line] : ft_row(ft, line)[i];
    };
    auto put = [&](int32_t line, const double* block, int32_t r) {
        for (int32_t i = 0; i < lines; ++i) element(line, i) = FTComplex{re_at(block, i)[r], im_at(block, i)[r]};
    };
    double* in = first.get();
    double* low = second.get();
    double* high = samples.get();  // the samples are done with: it holds a block of the high lines
    int32_t done = 0;
    int32_t picked[kLanes];
    if (int rc = progress.report(50); rc != SUCCESS) return rc;
    for (int pass = 0; pass < 2; ++pass) {
        // Pass 0: the lower members of the pairs; pass 1: the lines without a partner.
        for (int32_t k = 0; k < n;) {
            int32_t lanes = 0;
            for (; k < n && lanes < kLanes; ++k) {
                if (!firstBand.contains(k)) continue;
                if (pass == 0 ? (paired(k) && k < n - k) : !paired(k)) picked[lanes++] = k;
            }
            if (lanes == 0) break;
            std::fill(in, in + block_doubles(lines), 0.0);
            for (int32_t r = 0; r < lanes; ++r) {
                for (int32_t i = 0; i < lines; ++i) {
                    const FTComplex& e = element(picked[r], i);
                    re_at(in, i)[r] = e.Re;
                    im_at(in, i)[r] = e.Im;
                }
            }
            if (pass == 0) {
                dft_pair_block(in, low, high, lines, tm, secondBand);
            } else {
                dft_block(in, low, lines, tm, false, all, secondBand);
            }
            for (int32_t r = 0; r < lanes; ++r) {
                put(picked[r], low, r);
                if (pass == 0) put(n - picked[r], high, r);
            }
            for (int32_t r = 0; r < lanes * (pass == 0 ? 2 : 1); ++r)
                if (int rc = progress.report(50 + 50 * ++done / count); rc != SUCCESS) return rc;
        }
    }
    return SUCCESS;
}

int inverse(BitmapHandle& bitmap, FTArray& ft, uint32_t flags, const Bands& bands) {
    Progress progress;
    const int32_t w = bitmap.Width, h = bitmap.Height;
    ChannelRows rows;
    if (int rc = rows.begin(bitmap, flags & 0xF0); rc != SUCCESS) return rc;
    const size_t blockSize = std::max(block_doubles(w), kColumnBlocks * block_doubles(h));
    WorkBuffer<double> in(blockSize, __LINE__, kModule);
    if (!in) return ERR_NO_MEMORY;
    WorkBuffer<double> out(blockSize, __LINE__, kModule);
    if (!out) return ERR_NO_MEMORY;
    WorkBuffer<uint8_t> line(static_cast<size_t>(w), __LINE__, kModule);
    if (!line) return ERR_NO_MEMORY;
    Twiddles tw, th;
    if (int rc = tw.make(w); rc != SUCCESS) return rc;
    if (int rc = th.make(h); rc != SUCCESS) return rc;
    if (int rc = progress.report(2); rc != SUCCESS) return rc;
    if (int rc = progress.report(5); rc != SUCCESS) return rc;

    // Rows of the vertical band along x, over the horizontal band's frequencies, normalised as
    // they are gathered.
    const uint32_t part = flags & 0xF00;
    const Band allX{0, w - 1, true}, allY{0, h - 1, true};
    const Band& by = bands.y;
    int32_t inBand = 0;
    for (int32_t v = 0; v < h; ++v) inBand += by.contains(v);
    // Progress: one run for an inside band, the rows before and after it for an outside one.
    auto row_percent = [&](int32_t v, int32_t i) {
        if (by.inside) return 5 + 45 * i / std::max(inBand, 1);
        if (v < by.start) return 5 + 25 * i / std::max(by.start, 1);
        return 30 + 20 * (i - by.start) / std::max(h - 1 - by.end, 1);
    };
    int32_t picked[kLanes];
    int32_t index = 0;
    for (int32_t v = 0; v < h;) {
        int32_t lanes = 0;
        for (; v < h && lanes < kLanes; ++v)
            if (by.contains(v)) picked[lanes++] = v;
        if (lanes == 0) break;
        gather_rows(ft, picked, lanes, nullptr, part, in.get());
        dft_block(in.get(), out.get(), w, tw, true, bands.x, allX);
        scatter_rows(ft, picked, lanes, out.get());
        for (int32_t r = 0; r < lanes; ++r, ++index)
            if (int rc = progress.report(row_percent(picked[r], index)); rc != SUCCESS) return rc;
    }

    // Every column along y, over the vertical band's frequencies.
    double low = 99999999999.0, high = -999999999999.0;
    for (int32_t x0 = 0; x0 < w; x0 += kLanes * kColumnBlocks) {
        const int32_t columns = std::min(kLanes * kColumnBlocks, w - x0);
        gather_columns(ft, x0, columns, nullptr, in.get());
        for (int32_t c = 0; c < columns; c += kLanes) {
            const size_t at = c / kLanes * block_doubles(h);
            dft_block(in.get() + at, out.get() + at, h, th, true, by, allY);
        }
        scatter_columns(ft, x0, columns, out.get(), &low, &high);
        for (int32_t x = x0; x < x0 + columns; ++x)
            if (int rc = progress.report(w > 1 ? 50 + 40 * x / (w - 1) : 90); rc != SUCCESS) return rc;
    }
    return write_spatial(ft, rows, flags & 0xF000, low, high, progress, line.get());
}

}  // namespace
}  // namespace qimg::frequency

using namespace qimg;
using namespace qimg::frequency;

extern "C" QIMG_API int Q_DFTBitmap(BitmapHandle* bitmap, FTArray* ftArray, RECT* range,
                                    uint32_t flags) noexcept {
    if (int rc = check_transform(bitmap, ftArray); rc != SUCCESS) return rc;
    if (int rc = check_transform_flags(flags); rc != SUCCESS) return rc;
    const uint32_t extent = flags & 0xF0000;
    if (extent != DFT_ALL && extent != DFT_RANGE) return ERR_INVALID_PARAMETER;
    if (extent == DFT_RANGE) {
        if (!(flags & (DFT_INSIDE_X | DFT_OUTSIDE_X | DFT_INSIDE_Y | DFT_OUTSIDE_Y)))
            return ERR_INVALID_PARAMETER;
        // A forward transform of a band computes the band only: the rest is zero.
        if ((flags & 0xF) == FT_FORWARD)
            std::fill(ftArray->Data, ftArray->Data + size_t{ftArray->Width} * ftArray->Height,
                      FTComplex{0.0, 0.0});
        if (!range) return ERR_INVALID_PARAMETER;
        if (range->left < 0 || range->left > range->right || range->right >= upright_width(*bitmap) ||
            range->top < 0 || range->top > range->bottom || range->bottom >= upright_height(*bitmap))
            return ERR_INVALID_PARAMETER;
    }
    const Bands bands = bands_of(*bitmap, range, flags);

    UprightView upright(*bitmap);
    if (int rc = upright.begin(); rc != SUCCESS) return rc;
    const int rc = (flags & 0xF) == FT_FORWARD ? forward(*bitmap, *ftArray, flags & 0xF0, bands)
                                               : inverse(*bitmap, *ftArray, flags, bands);
    return upright.finish(rc);
}
