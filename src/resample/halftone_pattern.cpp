// SPDX-License-Identifier: Apache-2.0
//
// Q_HalfTonePatternBitmap: a picture rendered as a two-colour wave pattern.
//
// A pattern level v (0 ... M, M the top of the sample range) is computed for every pixel of
// the region's bounding rectangle from one of four waves: crossed cosines along the columns
// and the rows, cosines along the rows, or sines of the distance from the centre (round, or
// stretched to the rectangle's shape), optionally with spokes whose level wins where higher.
// The pattern colour blends colorB into colorA with v, P = A v / M + B (M - v) / M, and the
// picture then chooses between it and colorA by its gray g: P g / M + A (M - g) / M, so
// light pixels show the pattern and dark ones colorA. Every product is truncated and every
// sum held at M.
//
// The picture's gray is taken pixel by pixel (colour: 0.333 R + 0.333 G + 0.334 B, rounded)
// and each row is written straight back through the row context, so that only pixels inside
// the region change.
#include <algorithm>
#include <cmath>

#include "frame/frame.hpp"
#include "qimg/resample.h"

namespace qimg {
namespace {

constexpr char kModule[] = "Common/HTPAT";
constexpr double kPi = 3.1415926535;

// The wave's geometry over the rectangle.
struct Wave {
    int type = PATTERN_GRID;
    double a = 0, b = 0, f = 0, theta = 0;
    int32_t spokes = 0;
    bool spoke = false;
    int32_t w = 1, h = 1, halfW = 0, halfH = 0;
    double radius = 1, ex = 1, ey = 1;
    double gridScale = 63.75, scale = 127.5;  // 8-bit levels; 16-bit: 16383.75 and 32767.5

    // The level of the pixel at (col, row) of the rectangle.
    uint32_t level(int32_t col, int32_t row, uint32_t top) const {
        double v = 0;
        switch (type) {
        case PATTERN_GRID: {
            const double s = std::clamp(a * (std::cos(kPi * f * col / w) + std::cos(kPi * f * row / h)), -2.0, 2.0);
            v = std::trunc((s + std::min(2 * a, 2.0)) * gridScale);
            break;
        }
        case PATTERN_LINES: {
            const double s = std::clamp(a * std::cos(kPi * f * row / h), -1.0, 1.0);
            v = std::trunc((s + std::min(a, 1.0)) * scale);
            break;
        }
        default: {  // rings and ellipses
            const double x = col - halfW, y = row - halfH;
            const double d = type == PATTERN_CIRCLES ? std::sqrt(x * x + y * y) / radius
                                                     : std::sqrt(x * x / ex + y * y / ey);
            if (d < 1) {
                const double s = std::clamp(a * std::sin(kPi * f * d), -1.0, 1.0);
                v = std::trunc((s + std::min(a, 1.0)) * scale);
            }
            if (spoke && f * d > 1) {
                const double t = std::clamp(b * std::cos(spokes * std::atan2(y, x) + theta), -1.0, 1.0);
                v = std::max(v, std::trunc((t + std::min(b, 1.0)) * scale));
            }
            break;
        }
        }
        return static_cast<uint32_t>(std::clamp(v, 0.0, static_cast<double>(top)));
    }
};

// c * v / top, truncated.
inline uint32_t product(uint32_t c, uint32_t v, uint32_t top) { return c * v / top; }

struct Colours {
    uint32_t a[3], b[3];  // per sample of the row, in the bitmap's component order
};

// The two colours as the samples of the bitmap take them.
Colours prepare_colours(const BitmapHandle& bitmap, uint32_t colorA, uint32_t colorB, int samplesPerPixel,
                        int sampleBits) {
    Colours c{};
    const uint32_t widen = sampleBits == 16 ? 257 : 1;
    const bool bgr = bitmap.Order == ORDER_BGR;
    for (int k = 0; k < 2; ++k) {
        const uint32_t colour = k == 0 ? colorA : colorB;
        const uint32_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
        uint32_t* out = k == 0 ? c.a : c.b;
        if (samplesPerPixel == 1) {
            out[0] = ((2 * r + 5 * g + b + 4) >> 3) * widen;
        } else {
            out[0] = (bgr ? b : r) * widen;
            out[1] = g * widen;
            out[2] = (bgr ? r : b) * widen;
        }
    }
    return c;
}

template <class T>
int pattern_row(T* row, int32_t y, const RECT& rect, const Wave& wave, const Colours& colours, int spp, bool bgr,
                uint32_t top) {
    if (y < rect.top || y >= rect.bottom) return SUCCESS;
    const int32_t r = y - rect.top;
    for (int32_t x = rect.left; x < rect.right; ++x) {
        T* p = row + static_cast<size_t>(x) * spp;
        uint32_t g = p[0];
        if (spp == 3) {
            const uint32_t red = bgr ? p[2] : p[0], blue = bgr ? p[0] : p[2];
            g = (333 * red + 333 * p[1] + 334 * blue + 500) / 1000;
        }
        const uint32_t v = wave.level(x - rect.left, r, top);
        for (int c = 0; c < spp; ++c) {
            const uint32_t pattern =
                std::min(top, product(colours.a[c], v, top) + product(colours.b[c], top - v, top));
            p[c] = static_cast<T>(std::min(top, product(pattern, g, top) + product(colours.a[c], top - g, top)));
        }
    }
    return SUCCESS;
}

}  // namespace
}  // namespace qimg

using namespace qimg;

extern "C" QIMG_API int Q_HalfTonePatternBitmap(BitmapHandle* bitmap, int amplitude, int frequency,
                                                int spokeAmplitude, int spokeCount, int spokeAngle, int colorA,
                                                int colorB, int patternType) noexcept {
    if (!bitmap) return ERR_POINTER_NULL;
    if (int rc = frame::CallFrame::check(bitmap); rc != SUCCESS) return rc;
    if (is_signed(*bitmap)) return ERR_SIGNED_DATA_NOT_SUPPORTED;
    if (static_cast<unsigned>(patternType) - 1u > 3u) return ERR_INVALID_PARAMETER;
    if (int rc = frame::CallFrame::presence(bitmap); rc != SUCCESS) return rc;

    Wave wave;
    wave.type = patternType;
    wave.f = static_cast<uint32_t>(frequency + 100u) / 100.0;
    wave.a = static_cast<uint32_t>(amplitude) / 100.0;
    wave.b = static_cast<uint32_t>(spokeAmplitude) / 100.0;
    wave.theta = spokeAngle * kPi / 18000.0;
    wave.spokes = spokeCount;
    wave.spoke = spokeAmplitude != 0;
    RECT rect{};
    if (int rc = GetBitmapRegionBounds(bitmap, 0, &rect); rc != SUCCESS) return rc;
    wave.w = std::max<int32_t>(1, rect.right - rect.left);
    wave.h = std::max<int32_t>(1, rect.bottom - rect.top);
    wave.halfW = wave.w / 2;
    wave.halfH = wave.h / 2;
    const double w = wave.w, h = wave.h;
    wave.radius = std::sqrt(w * w + h * h) / 2;
    const double k = std::pow(2 * wave.radius / std::min(w, h), 2);
    wave.ex = w * w * k / 4;
    wave.ey = h * h * k / 4;

    Colours colours{};
    int spp = 1, sampleBits = 8;
    auto setup = [&](RowContext* context) {
        spp = RowContextSamplesPerPixel(context);
        sampleBits = RowContextSampleBits(context);
        colours = prepare_colours(*bitmap, static_cast<uint32_t>(colorA), static_cast<uint32_t>(colorB), spp,
                                  sampleBits);
        if (sampleBits == 16) {
            wave.gridScale = 16383.75;
            wave.scale = 32767.5;
        }
        return SUCCESS;
    };
    const bool bgr = bitmap->Order == ORDER_BGR;
    auto paint = [&](void* row, int32_t y, const frame::RowShape&) {
        if (sampleBits == 16) return pattern_row(static_cast<uint16_t*>(row), y, rect, wave, colours, spp, bgr, 65535);
        return pattern_row(static_cast<uint8_t*>(row), y, rect, wave, colours, spp, bgr, 255);
    };
    const int rc = frame::RowLoopWith(*bitmap, kModule, kRowModeSamples, setup, paint);
    if (rc == SUCCESS) NotifyBitmapChanged(bitmap);
    return rc;
}
