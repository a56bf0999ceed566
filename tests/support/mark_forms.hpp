// SPDX-License-Identifier: Apache-2.0
//
// Generated forms with registration marks, as a scanner gives them back: a template page
// (light figures on black, the negative of the printed form) with T marks, boxes and lines of
// text, and its scan under a known shift, rotation and scale with specks. Free of the test
// framework, so that the benchmarks draw the same forms; `Random` is any generator with
// uniform(lo, hi) (the tests' Rng).
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include <algorithm>
#include <utility>

#include "qimg/kernel.h"

namespace qimg::forms {

// A figure mask, one byte a pixel (1: figure).
struct Mask {
    int w = 0, h = 0;
    std::vector<uint8_t> v;
    Mask(int width, int height) : w(width), h(height), v(size_t(width) * size_t(height), 0) {}
    uint8_t at(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h ? v[size_t(y) * w + x] : 0; }
    void rect(int x0, int y0, int x1, int y1) {  // filled, [x0, x1) x [y0, y1)
        for (int y = std::max(y0, 0); y < std::min(y1, h); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, w); ++x) v[size_t(y) * w + x] = 1;
    }
    void frame(int x0, int y0, int x1, int y1, int t) {
        rect(x0, y0, x1, y0 + t);
        rect(x0, y1 - t, x1, y1);
        rect(x0, y0, x0 + t, y1);
        rect(x1 - t, y0, x1, y1);
    }
    // A T mark lying on its side in the box (x, y, w, h): the bar of height h on the left,
    // the stem of width w from the bar's middle to the right, strokes t wide.
    void t_mark(int x, int y, int mw, int mh, int t) {
        rect(x, y, x + t, y + mh);
        rect(x, y + (mh - t) / 2, x + mw, y + (mh - t) / 2 + t);
    }
};

// The centre of mass of the figure pixels in the box, pixel coordinates.
inline std::pair<double, double> mask_centre(const Mask& m, int x0, int y0, int x1, int y1) {
    double sx = 0, sy = 0, n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (m.at(x, y)) sx += x, sy += y, n += 1;
    return {sx / n, sy / n};
}

struct Scan {
    double scale = 1.0, degrees = 0.0, dx = 0.0, dy = 0.0;
    // Where a template point (pixel coordinates) lands on the scan: about the page centre as
    // the transformation parameters see it (pixel i at i).
    std::pair<double, double> map(double x, double y, int w, int h) const {
        const double a = degrees * M_PI / 180.0, cx = w / 2.0, cy = h / 2.0;
        const double rx = x - cx, ry = y - cy;
        return {cx + scale * (std::cos(a) * rx - std::sin(a) * ry) + dx,
                cy + scale * (std::sin(a) * rx + std::cos(a) * ry) + dy};
    }
};

// The scan of a template: every scan pixel takes the template pixel its position maps back
// to, then `specks` single figure pixels are scattered at random.
template <class Random>
Mask scan_of(const Mask& t, const Scan& s, int specks, Random&& rng) {
    Mask out(t.w, t.h);
    const double a = -s.degrees * M_PI / 180.0, cx = t.w / 2.0, cy = t.h / 2.0;
    const double c = std::cos(a), sn = std::sin(a);
    for (int y = 0; y < t.h; ++y) {
        for (int x = 0; x < t.w; ++x) {
            const double rx = (x - s.dx - cx) / s.scale, ry = (y - s.dy - cy) / s.scale;
            const double tx = cx + c * rx - sn * ry, ty = cy + sn * rx + c * ry;
            out.v[size_t(y) * t.w + x] = t.at(int(std::lround(tx)), int(std::lround(ty)));
        }
    }
    for (int i = 0; i < specks; ++i) out.v[size_t(rng.uniform(0, t.h - 1)) * t.w + size_t(rng.uniform(0, t.w - 1))] = 1;
    return out;
}

// A form of w x h pixels: T marks of size m (strokes m / 10) at the given top-left corners,
// boxes, and lines of letter-like glyphs between them.
struct Form {
    Mask mask;
    std::vector<std::pair<int, int>> marks;  // top-left corners
    std::vector<RECT> boxes;
    int markSize;
};

template <class Random>
Form make_form(int w, int h, int markSize, const std::vector<std::pair<int, int>>& marks, Random&& rng) {
    Form f{Mask(w, h), marks, {}, markSize};
    const int t = std::max(markSize / 10, 2);
    for (auto [x, y] : marks) f.mask.t_mark(x, y, markSize, markSize, t);
    // Boxes in a grid between the bands of the marks (above and below), with a row of glyphs
    // in each.
    const int band = 450, margin = 240;
    for (int by = band; by + 160 < h - band; by += 260) {
        for (int bx = margin; bx + 360 < w - margin; bx += 420) {
            const RECT r{bx, by, bx + 300 + rng.uniform(0, 60), by + 120 + rng.uniform(0, 40)};
            f.mask.frame(r.left, r.top, r.right, r.bottom, 3);
            f.boxes.push_back(r);
            // Glyphs: small strokes of letter height 24, each its own figure.
            for (int gx = r.left + 12; gx + 16 < r.right - 12; gx += 22) {
                const int gy = r.top + 20;
                switch (rng.uniform(0, 3)) {
                    case 0: f.mask.rect(gx, gy, gx + 3, gy + 24); f.mask.rect(gx, gy, gx + 14, gy + 3); break;      // Γ
                    case 1: f.mask.rect(gx, gy, gx + 14, gy + 3); f.mask.rect(gx + 6, gy, gx + 9, gy + 24); break;  // T
                    case 2: f.mask.frame(gx, gy, gx + 14, gy + 24, 3); break;                                       // O
                    default: f.mask.rect(gx, gy, gx + 3, gy + 24); f.mask.rect(gx, gy + 21, gx + 14, gy + 24); break;  // L
                }
            }
        }
    }
    return f;
}

}  // namespace qimg::forms
