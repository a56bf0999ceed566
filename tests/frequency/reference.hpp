// SPDX-License-Identifier: Apache-2.0
//
// The plain Fourier transforms the library's fast ones are checked against, written the
// obvious way: one line at a time, bit-reversed order by recursive even/odd splitting,
// radix-2 stages len = 2, 4, ..., n, columns gathered one at a time; the direct transform
// with its tables of sample x cos and sample x sin, the first pass along the longer side of
// a transposed copy for tall pictures. Header only.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace qimg::test::ft {

struct C {
    double re = 0.0, im = 0.0;
};

struct Tables {
    std::vector<double> cos, sin;
    explicit Tables(int n) : cos(n), sin(n) {
        for (int j = 0; j < n; ++j) {
            const double angle = 2.0 * 3.1415926535 * j / n;
            cos[j] = std::cos(angle);
            sin[j] = std::sin(angle);
        }
    }
};

inline void split(std::vector<C>& a, size_t first, size_t n, std::vector<C>& scratch) {
    if (n <= 2) return;
    for (size_t i = 0; i < n / 2; ++i) {
        scratch[i] = a[first + 2 * i];
        scratch[n / 2 + i] = a[first + 2 * i + 1];
    }
    std::copy(scratch.begin(), scratch.begin() + static_cast<ptrdiff_t>(n), a.begin() + static_cast<ptrdiff_t>(first));
    split(a, first, n / 2, scratch);
    split(a, first + n / 2, n / 2, scratch);
}

inline void fft_line(std::vector<C>& a, bool inverse) {
    const size_t n = a.size();
    const Tables t(static_cast<int>(n));
    std::vector<C> scratch(n);
    split(a, 0, n, scratch);
    for (size_t len = 2; len <= n; len *= 2) {
        const size_t half = len / 2, step = n / len;
        for (size_t s = 0; s < n; s += len) {
            for (size_t j = 0; j < half; ++j) {
                const double wr = t.cos[j * step], wi = inverse ? t.sin[j * step] : -t.sin[j * step];
                const C b = a[s + j + half];
                const C tw{wr * b.re - wi * b.im, wr * b.im + wi * b.re};
                const C p = a[s + j];
                a[s + j + half] = C{p.re - tw.re, p.im - tw.im};
                a[s + j] = C{p.re + tw.re, p.im + tw.im};
            }
        }
    }
}

// A plane of width x height values, row after row.
struct Plane {
    int width = 0, height = 0;
    std::vector<C> v;
    C& at(int x, int y) { return v[static_cast<size_t>(y) * width + x]; }
    const C& at(int x, int y) const { return v[static_cast<size_t>(y) * width + x]; }
};

inline Plane from_samples(const std::vector<uint8_t>& s, int w, int h) {
    Plane p{w, h, std::vector<C>(static_cast<size_t>(w) * h)};
    for (size_t i = 0; i < s.size(); ++i) p.v[i] = C{double(s[i]), 0.0};
    return p;
}

// Rows, then columns gathered one at a time.
inline void fft_plane(Plane& p, bool inverse) {
    for (int y = 0; y < p.height; ++y) {
        std::vector<C> line(p.v.begin() + static_cast<ptrdiff_t>(y) * p.width,
                            p.v.begin() + static_cast<ptrdiff_t>(y + 1) * p.width);
        fft_line(line, inverse);
        std::copy(line.begin(), line.end(), p.v.begin() + static_cast<ptrdiff_t>(y) * p.width);
    }
    for (int x = 0; x < p.width; ++x) {
        std::vector<C> line(p.height);
        for (int y = 0; y < p.height; ++y) line[y] = p.at(x, y);
        fft_line(line, inverse);
        for (int y = 0; y < p.height; ++y) p.at(x, y) = line[y];
    }
}

enum class Part { Magnitude, Phase, Both };

inline void normalise(Plane& p, Part part) {
    const double n = double(p.width) * double(p.height);
    for (C& c : p.v) {
        const double m = std::sqrt(c.re * c.re + c.im * c.im);
        if (part == Part::Magnitude) {
            c = C{m / n, 0.0};
        } else if (part == Part::Phase) {
            c = m == 0.0 ? C{} : C{c.re / (m * n), c.im / (m * n)};
        } else {
            c = C{c.re / n, c.im / n};
        }
    }
}

// Real parts as bytes: clipped, or stretched from [low, high]; truncated, where a value a
// millionth or less below an integer counts as that integer (round-off of the transform).
inline std::vector<uint8_t> to_bytes(const Plane& p, bool scale, double low, double high) {
    const double k = high == low ? 1.0 : 255.0 / (high - low);
    std::vector<uint8_t> out;
    for (const C& c : p.v) {
        double v = scale ? (c.re - low) * k : c.re;
        v = std::clamp(v + 1e-6, 0.0, 255.0);
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

inline void real_range(const Plane& p, double* low, double* high) {
    for (const C& c : p.v) {
        *low = std::min(*low, c.re);
        *high = std::max(*high, c.re);
    }
}

// A band of one axis: Start..End, or everything else.
struct Band {
    int start, end;
    bool inside;
    bool contains(int k) const { return (k >= start && k <= end) == inside; }
};

// The forward direct transform, with its value tables, first along the longer side.
inline Plane dft_forward(const std::vector<uint8_t>& s, int w, int h, Band bx, Band by) {
    const bool transpose = w < h;
    // Lines of the first pass: rows of the picture, or of its transposed copy.
    const int n = transpose ? h : w, lines = transpose ? w : h;
    const Band first = transpose ? by : bx, second = transpose ? bx : by;
    auto sample = [&](int line, int i) { return transpose ? s[size_t(i) * w + line] : s[size_t(line) * w + i]; };
    const Tables tn(n), tm(lines);
    std::vector<std::vector<double>> ct(256, std::vector<double>(n)), st(256, std::vector<double>(n));
    for (int v = 1; v < 256; ++v)
        for (int j = 0; j < n; ++j) {
            ct[v][j] = v * tn.cos[j];
            st[v][j] = v * tn.sin[j];
        }
    // f[line][k]
    std::vector<std::vector<C>> f(lines, std::vector<C>(n));
    for (int l = 0; l < lines; ++l) {
        double dc = 0;
        for (int i = 0; i < n; ++i) dc += sample(l, i);
        f[l][0] = first.contains(0) ? C{dc, 0.0} : C{};
        for (int k = 1; k <= n / 2; ++k) {
            const bool low = first.contains(k), high = first.contains(n - k);
            C v;
            if (low || high) {
                double re = 0, im = 0;
                for (int i = 0; i < n; ++i) {
                    re += ct[sample(l, i)][(size_t(i) * k) % n];
                    im += st[sample(l, i)][(size_t(i) * k) % n];
                }
                v = C{re, -im};
            }
            f[l][k] = low ? v : C{};
            f[l][n - k] = high ? C{v.re, -v.im} : C{};
        }
    }
    Plane out{w, h, std::vector<C>(size_t(w) * h)};
    auto put = [&](int k, int m, C c) {
        if (transpose) out.at(m, k) = c; else out.at(k, m) = c;
    };
    for (int k = 0; k < n; ++k) {
        if (!first.contains(k)) continue;
        for (int m = 0; m < lines; ++m) {
            C acc;
            if (second.contains(m)) {
                for (int i = 0; i < lines; ++i) {
                    const C a = f[i][k];
                    const size_t j = (size_t(i) * m) % lines;
                    const double wr = tm.cos[j], wi = -tm.sin[j];
                    acc.re += a.re * wr - a.im * wi;
                    acc.im += a.re * wi + a.im * wr;
                }
            }
            put(k, m, acc);
        }
    }
    return out;
}

// The inverse direct transform after normalisation: rows of the vertical band, then every
// column, each over the band's frequencies only.
inline void dft_inverse(Plane& p, Band bx, Band by) {
    const int w = p.width, h = p.height;
    const Tables tw(w), th(h);
    for (int v = 0; v < h; ++v) {
        if (!by.contains(v)) continue;
        std::vector<C> line(w);
        for (int x = 0; x < w; ++x) {
            C acc;
            for (int u = 0; u < w; ++u) {
                if (!bx.contains(u)) continue;
                const C a = p.at(u, v);
                const size_t j = (size_t(u) * x) % w;
                acc.re += a.re * tw.cos[j] - a.im * tw.sin[j];
                acc.im += a.re * tw.sin[j] + a.im * tw.cos[j];
            }
            line[x] = acc;
        }
        for (int x = 0; x < w; ++x) p.at(x, v) = line[x];
    }
    for (int x = 0; x < w; ++x) {
        std::vector<C> line(h);
        for (int y = 0; y < h; ++y) {
            C acc;
            for (int v = 0; v < h; ++v) {
                if (!by.contains(v)) continue;
                const C a = p.at(x, v);
                const size_t j = (size_t(v) * y) % h;
                acc.re += a.re * th.cos[j] - a.im * th.sin[j];
                acc.im += a.re * th.sin[j] + a.im * th.cos[j];
            }
            line[y] = acc;
        }
        for (int y = 0; y < h; ++y) p.at(x, y) = line[y];
    }
}

}  // namespace qimg::test::ft
