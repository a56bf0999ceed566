// SPDX-License-Identifier: Apache-2.0
//
// Frequency filters on a spectrum record, in place (module Common/FFT):
//
//   Q_FrqFilterBitmap      keeps a rectangle of columns and of rows (each inside or outside
//                          the rectangle's span) in the unshifted layout and clears the rest
//   Q_FrqFilterMaskBitmap  weights each element by a gray mask drawn in the centred layout
//                          of the spectrum display, or keeps it where the mask is not black
//
// The mask is centred on (Width/2, Height/2), rounded down: element (u, v) takes the mask
// pixel ((u + Width/2) mod Width, (v + Height/2) mod Height). For even sizes that is the
// display's layout, so a mask painted over the displayed spectrum lines up with it; for odd
// sizes every mask pixel still belongs to exactly one frequency, frequencies -Width/2 ..
// Width/2 left to right.
#include <algorithm>

#include "frame/frame.hpp"
#include "frequency/ft_common.hpp"
#include "frequency/transform.hpp"
#include "platform/kernel/bitmap.hpp"
#include "qimg/frequency.h"

namespace qimg::frequency {
namespace {

// Progress after row v of h: 100 v / (h - 1), passed on when it moves.
int row_done(Progress& progress, int32_t v, int32_t h) {
    if (h == 1) return progress.report(100);
    if (v == 0) return SUCCESS;
    return progress.report(static_cast<int>(int64_t{100} * v / (h - 1)));
}

void clear(FTComplex* first, FTComplex* last) { std::fill(first, last, FTComplex{0.0, 0.0}); }

}  // namespace
}  // namespace qimg::frequency

using namespace qimg;
using namespace qimg::frequency;

extern "C" QIMG_API int Q_FrqFilterBitmap(FTArray* ftArray, RECT* rect, uint32_t flags) noexcept {
    if (int rc = check_record(ftArray); rc != SUCCESS) return rc;
    const uint32_t x = flags & 0xFF0F, y = flags & 0xFFF0;
    if (x != FRQ_INSIDE_X && x != FRQ_OUTSIDE_X) return ERR_INVALID_PARAMETER;
    if (y != FRQ_INSIDE_Y && y != FRQ_OUTSIDE_Y) return ERR_INVALID_PARAMETER;
    const auto w = static_cast<int64_t>(ftArray->Width), h = static_cast<int64_t>(ftArray->Height);
    if (!rect || rect->left < 0 || rect->left > rect->right || rect->right >= w || rect->top < 0 ||
        rect->top > rect->bottom || rect->bottom >= h)
        return ERR_INVALID_PARAMETER;

    Progress progress;
    const bool insideX = x == FRQ_INSIDE_X, insideY = y == FRQ_INSIDE_Y;
    const int32_t l = rect->left, r = rect->right, t = rect->top, b = rect->bottom;
    for (int32_t v = 0; v < h; ++v) {
        FTComplex* row = ft_row(*ftArray, v);
        const bool rowInSpan = v >= t && v <= b;
        if (rowInSpan != insideY) {
            clear(row, row + w);
        } else if (insideX) {
            clear(row, row + l);
            clear(row + r + 1, row + w);
        } else {
            clear(row + l, row + r + 1);
        }
        if (int rc = row_done(progress, v, static_cast<int32_t>(h)); rc != SUCCESS) return rc;
    }
    return SUCCESS;
}

extern "C" QIMG_API int Q_FrqFilterMaskBitmap(BitmapHandle* mask, FTArray* ftArray,
                                              uint32_t binaryMask) noexcept {
    if (int rc = check_record(ftArray); rc != SUCCESS) return rc;
    if (int rc = frame::CallFrame::check(mask); rc != SUCCESS) return rc;
    if (mask && is_signed(*mask)) return ERR_SIGNED_DATA_NOT_SUPPORTED;
    if (int rc = frame::CallFrame::presence(mask); rc != SUCCESS) return rc;
    if (static_cast<int64_t>(ftArray->Height) != upright_height(*mask) ||
        static_cast<int64_t>(ftArray->Width) != upright_width(*mask))
        return ERR_INVALID_PARAMETER;

    UprightView upright(*mask);
    if (int rc = upright.begin(); rc != SUCCESS) return rc;
    auto work = [&]() -> int {
        const int32_t w = mask->Width, h = mask->Height;
        ChannelRows rows;
        if (int rc = rows.begin(*mask, FT_GRAY); rc != SUCCESS) return rc;
        WorkBuffer<uint8_t> m(static_cast<size_t>(w), __LINE__, kModule);
        if (!m) return ERR_NO_MEMORY;
        Progress progress;
        const int32_t hw = w / 2, hh = h / 2;
        for (int32_t v = 0; v < h; ++v) {
            if (int rc = rows.read((v + hh) % h, m.get()); rc != SUCCESS) return rc;
            FTComplex* row = ft_row(*ftArray, v);
            for (int32_t u = 0; u < w; ++u) {
                const uint8_t weight = m[static_cast<size_t>((u + hw) % w)];
                if (weight == 0) {
                    row[u] = FTComplex{0.0, 0.0};
                } else if (!binaryMask) {
                    row[u].Re *= weight / 255.0;
                    row[u].Im *= weight / 255.0;
                }
            }
            if (int rc = row_done(progress, v, h); rc != SUCCESS) return rc;
        }
        return SUCCESS;
    };
    return upright.finish(work());
}
