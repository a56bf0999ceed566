// SPDX-License-Identifier: Apache-2.0
//
// The spectrum as a picture (Q_FTDisplayBitmap, module Common/FFT): the magnitude, linear or
// logarithmic, or the phase of every element, rearranged so that the constant term lies in
// the middle, at ((Width + 1) / 2, (Height + 1) / 2), and scaled to bytes: the magnitude so
// that its largest value is 255, the phase with 0 at 128, the largest phase at 255 and the
// smallest at 0. Values that would leave the byte range (the logarithm of a magnitude below
// 1, of 0 above all) are limited to it; a spectrum without a positive value is black.
#include <algorithm>
#include <cmath>

#include "frame/frame.hpp"
#include "frequency/ft_common.hpp"
#include "frequency/transform.hpp"
#include "platform/kernel/bitmap.hpp"
#include "qimg/frequency.h"

namespace qimg::frequency {
namespace {

// A display value as a byte, truncated; NaN and values below 0 give 0.
uint8_t to_byte(double v) {
    if (!(v >= 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<uint8_t>(v);
}

int display(BitmapHandle& bitmap, const FTArray& ft, uint32_t kind, uint32_t scale) {
    const int32_t w = bitmap.Width, h = bitmap.Height;
    ChannelRows rows;
    if (int rc = rows.begin(bitmap, FT_GRAY); rc != SUCCESS) return rc;
    WorkBuffer<double> plane(size_t(w) * h, __LINE__, kModule);
    if (!plane) return ERR_NO_MEMORY;
    WorkBuffer<uint8_t> line(static_cast<size_t>(w), __LINE__, kModule);
    if (!line) return ERR_NO_MEMORY;

    // Values in the centred layout, with their extremes.
    const int32_t hw = w / 2, cw = (w + 1) / 2, hh = h / 2, ch = (h + 1) / 2;
    double high = -999999999.0, low = 9999999999.0;
    for (int32_t v = 0; v < h; ++v) {
        const FTComplex* s = ft_row(ft, v);
        double* d = plane.get() + size_t(v < hh ? ch + v : v - hh) * w;
        for (int32_t u = 0; u < w; ++u) {
            double value;
            if (kind == FTDISP_PHASE) {
                value = std::atan2(s[u].Im, s[u].Re);
                low = std::min(low, value);
            } else {
                value = std::sqrt(s[u].Re * s[u].Re + s[u].Im * s[u].Im);
                if (scale == FTDISP_LOG) value = std::log(value);
            }
            high = std::max(high, value);
            d[u < hw ? cw + u : u - hw] = value;
        }
    }

    for (int32_t y = 0; y < h; ++y) {
        const double* d = plane.get() + size_t(y) * w;
        for (int32_t x = 0; x < w; ++x) {
            const double value = d[x];
            double p;
            if (kind != FTDISP_PHASE) {
                p = high > 0.0 ? value * 255.0 / high : 0.0;
            } else if (value >= 0.0) {
                p = high > 0.0 ? value * 127.0 / high + 128.0 : 128.0;
            } else {
                p = 128.0 - value * 128.0 / low;
            }
            line[size_t(x)] = to_byte(p);
        }
        if (int rc = rows.write(y, line.get()); rc != SUCCESS) return rc;
    }
    return SUCCESS;
}

}  // namespace
}  // namespace qimg::frequency

using namespace qimg;
using namespace qimg::frequency;

extern "C" QIMG_API int Q_FTDisplayBitmap(BitmapHandle* bitmap, FTArray* ftArray,
                                          uint32_t flags) noexcept {
    if (int rc = frame::CallFrame::check(bitmap); rc != SUCCESS) return rc;
    if (bitmap && is_signed(*bitmap)) return ERR_SIGNED_DATA_NOT_SUPPORTED;
    if (int rc = check_record(ftArray); rc != SUCCESS) return rc;
    if (int rc = frame::CallFrame::presence(bitmap); rc != SUCCESS) return rc;
    if (static_cast<int64_t>(ftArray->Height) != upright_height(*bitmap) ||
        static_cast<int64_t>(ftArray->Width) != upright_width(*bitmap))
        return ERR_INVALID_PARAMETER;
    const uint32_t kind = flags & 0xFF0F, scale = flags & 0xFFF0;
    if (kind != FTDISP_MAGNITUDE && kind != FTDISP_PHASE) return ERR_INVALID_PARAMETER;
    if (kind == FTDISP_MAGNITUDE && scale != FTDISP_LINEAR && scale != FTDISP_LOG)
        return ERR_INVALID_PARAMETER;

    UprightView upright(*bitmap);
    if (int rc = upright.begin(); rc != SUCCESS) return rc;
    return upright.finish(display(*bitmap, *ftArray, kind, scale));
}
