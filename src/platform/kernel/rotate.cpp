// SPDX-License-Identifier: Apache-2.0
//
// The kernel's rotation engine. Every new pixel's centre is mapped back onto the source by
// one affine map; nearest neighbour copies stored pixels of any depth, bilinear and bicubic
// interpolate decoded components. Whole quarter turns go to the exact turns of the stored
// rows. The result is built in a bitmap of its own and handed to the caller's record only
// when complete, so a failure or a stop leaves the caller's bitmap as it was.
#include "platform/kernel/rotate.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "platform/kernel/bitmap.hpp"
#include "platform/kernel/bitmap_like.hpp"
#include "platform/kernel/cubic_kernel.hpp"
#include "platform/util/gray_levels.hpp"
#include "platform/kernel/grid_map.hpp"
#include "platform/kernel/orientation.hpp"
#include "platform/kernel/pixels.hpp"
#include "platform/kernel/status.hpp"

namespace qimg {
namespace {

constexpr int kKnownFlags = KERNEL_ROTATE_RESIZE | KERNEL_ROTATE_BILINEAR | KERNEL_ROTATE_BICUBIC;
constexpr double kMaxSide = 1 << 28;

struct SinCos {
    double s, c;
};

// Exact values at the quarter turns, so that those map pixel centres onto pixel centres.
SinCos sin_cos(int32_t angle) {
    switch (angle) {
    case 0: return {0, 1};
    case 9000: return {1, 0};
    case 18000: return {0, -1};
    case 27000: return {-1, 0};
    default: break;
    }
    const double r = angle * std::numbers::pi / 18000.0;
    return {std::sin(r), std::cos(r)};
}

// New pixel (x, y) has its centre at source point (ox + x ux + y vx, oy + x uy + y vy), in
// pixels from the source's top left corner.
struct BackMap {
    double ox, oy, ux, uy, vx, vy;
};

// How the components of a depth are read for interpolation.
enum class Kind { Bits, Gray, Bytes, Words };

struct Layout {
    Kind kind = Kind::Gray;
    int32_t channels = 1;
    double top = 255;
    int dark = 0;
    GrayLevels gray;
};

// False for data that only nearest neighbour can rotate.
bool interp_layout(const BitmapHandle& b, Layout* l) {
    switch (b.BitsPerPixel) {
    case 1: l->kind = Kind::Bits; l->dark = dark_index(b); return true;
    case 8:
    case 12:
    case 16: {
        if (b.BitsPerPixel == 8 ? !IsGrayBitmap(&b) : b.Order != ORDER_GRAY) return false;
        l->gray = GrayLevels(b);
        l->top = l->gray.top;
        return true;
    }
    case 24: l->kind = Kind::Bytes; l->channels = 3; return true;
    case 32:
        if (b.Order == ORDER_GRAY) return false;
        l->kind = Kind::Bytes;
        l->channels = 4;
        return true;
    case 48: l->kind = Kind::Words; l->channels = 3; l->top = 65535; return true;
    case 64: l->kind = Kind::Words; l->channels = 4; l->top = 65535; return true;
    default: return false;
    }
}

class Sampler {
public:
    Sampler(const BitmapHandle& src, const Layout& l)
        : l_(l), base_(static_cast<const uint8_t*>(src.KernelStore)), bpl_(src.BytesPerLine),
          bits_(src.BitsPerPixel), w_(src.Width), h_(src.Height) {}

    // Component k of the pixel (x, y), clamped to the source.
    double at(int32_t x, int32_t y, int32_t k) const {
        x = std::clamp(x, 0, w_ - 1);
        y = std::clamp(y, 0, h_ - 1);
        const uint8_t* row = base_ + static_cast<int64_t>(y) * bpl_;
        switch (l_.kind) {
        case Kind::Bits: return static_cast<int>(load_pixel(row, x, 1)) == l_.dark ? 0.0 : 255.0;
        case Kind::Gray: {
            const uint32_t v = l_.gray.level(static_cast<uint32_t>(load_pixel(row, x, bits_)));
            return std::min(static_cast<double>(v), l_.top);
        }
        case Kind::Bytes: return row[static_cast<int64_t>(x) * l_.channels + k];
        case Kind::Words: return load_le16(row + (static_cast<int64_t>(x) * l_.channels + k) * 2);
        }
        return 0;
    }

    void store(uint8_t* row, int32_t x, const double* v) const {
        switch (l_.kind) {
        case Kind::Bits: store_pixel(row, x, 1, static_cast<uint64_t>(v[0] < 127.5 ? l_.dark : 1 - l_.dark)); return;
        case Kind::Gray: store_pixel(row, x, bits_, l_.gray.stored(level(v[0]))); return;
        case Kind::Bytes:
            for (int32_t k = 0; k < l_.channels; ++k)
                row[static_cast<int64_t>(x) * l_.channels + k] = static_cast<uint8_t>(level(v[k]));
            return;
        case Kind::Words:
            for (int32_t k = 0; k < l_.channels; ++k)
                store_le16(row + (static_cast<int64_t>(x) * l_.channels + k) * 2, static_cast<uint16_t>(level(v[k])));
            return;
        }
    }

    int32_t channels() const { return l_.kind == Kind::Bytes || l_.kind == Kind::Words ? l_.channels : 1; }

private:
    uint32_t level(double v) const { return static_cast<uint32_t>(std::clamp(std::lround(v), 0L, static_cast<long>(l_.top))); }

    const Layout& l_;
    const uint8_t* base_;
    int32_t bpl_, bits_, w_, h_;
};

// std::floor for the coordinates of the maps (finite, far below 2^62), without a library call
// where the processor has no rounding instruction. (It gives +0 for -0, which compares and
// subtracts alike.)
inline double floor_of(double v) {
    const auto t = static_cast<double>(static_cast<int64_t>(v));
    return t > v ? t - 1 : t;
}

// True when pixels [c0, c1] of a 1-bit row all have the stored value `bit`.
bool bits_all(const uint8_t* row, int32_t c0, int32_t c1, unsigned bit) {
    const uint8_t want = bit ? 0xFF : 0x00;
    const int32_t b0 = c0 >> 3, b1 = c1 >> 3;
    for (int32_t k = b0; k <= b1; ++k) {
        unsigned mask = 0xFF;
        if (k == b0) mask &= 0xFFu >> (c0 & 7);
        if (k == b1) mask &= 0xFF00u >> ((c1 & 7) + 1);
        if ((row[k] ^ want) & mask) return false;
    }
    return true;
}

// Pixels [x0, x0 + n) of a 1-bit row set to the stored value `bit`.
void fill_bits(uint8_t* row, int32_t x0, int32_t n, unsigned bit) {
    for (int32_t x = x0; x < x0 + n; ++x) store_pixel(row, x, 1, bit);
}

// Bits [start, start + n) of a 1-bit row of `bytes` bytes, n <= 56, as the low n bits of the
// result, first pixel highest.
inline uint64_t take_bits(const uint8_t* row, int32_t bytes, int32_t start, int32_t n) {
    const int32_t at = start >> 3;
    uint64_t word = 0;
    const int32_t have = std::min<int32_t>(8, bytes - at);
    for (int32_t i = 0; i < have; ++i) word |= static_cast<uint64_t>(row[at + i]) << (56 - 8 * i);
    return (word << (start & 7)) >> (64 - n);
}

// Pixels [x, x + n) of a 1-bit row of `bytes` bytes set from the low n bits of `bits`, n <= 56.
inline void put_bits(uint8_t* row, int32_t bytes, int32_t x, int32_t n, uint64_t bits) {
    const int32_t at = x >> 3, shift = 64 - (x & 7) - n;
    const uint64_t mask = ((uint64_t{1} << n) - 1) << shift;
    const uint64_t value = bits << shift;
    const int32_t have = std::min<int32_t>(8, bytes - at);
    for (int32_t i = 0; i < have; ++i) {
        const auto m = static_cast<uint8_t>(mask >> (56 - 8 * i));
        if (m) row[at + i] = static_cast<uint8_t>((row[at + i] & ~m) | (static_cast<uint8_t>(value >> (56 - 8 * i)) & m));
    }
}

int map_pixels(const BitmapHandle& src, BitmapHandle& made, const BackMap& m, int flags, uint64_t fillRaw,
               ProgressSteps& progress) {
    Layout layout;
    const bool interp = (flags & (KERNEL_ROTATE_BILINEAR | KERNEL_ROTATE_BICUBIC)) && interp_layout(src, &layout);
    const bool cubic = (flags & KERNEL_ROTATE_BICUBIC) != 0;
    const Sampler sampler(src, layout);
    const auto* srcBase = static_cast<const uint8_t*>(src.KernelStore);
    auto* dstBase = static_cast<uint8_t*>(made.KernelStore);
    const int32_t bits = src.BitsPerPixel, w = src.Width, h = src.Height;
    const int32_t channels = sampler.channels();
    const int32_t taps = cubic ? 4 : 2, first = cubic ? -1 : 0;
    // New pixel x of the row whose centre maps to (rx, ry).
    auto map_one = [&](uint8_t* row, double rx, double ry, int32_t x) {
        const double sx = rx + x * m.ux, sy = ry + x * m.uy;
        const double fx = floor_of(sx), fy = floor_of(sy);
        if (fx < 0 || fy < 0 || fx >= w || fy >= h) {
            store_pixel(row, x, bits, fillRaw);
            return;
        }
        if (!interp) {
            const uint8_t* from = srcBase + static_cast<int64_t>(fy) * src.BytesPerLine;
            store_pixel(row, x, bits, load_pixel(from, static_cast<int32_t>(fx), bits));
            return;
        }
        // Interpolation between pixel centres, at (sx - 0.5, sy - 0.5) in pixel indices.
        const double px = sx - 0.5, py = sy - 0.5;
        const double x0 = floor_of(px), y0 = floor_of(py);
        const auto ix = static_cast<int32_t>(x0), iy = static_cast<int32_t>(y0);
        double wx[4], wy[4], v[4] = {0, 0, 0, 0};
        if (cubic) {
            catmull_rom_weights(px - x0, wx);
            catmull_rom_weights(py - y0, wy);
        } else {
            wx[0] = 1 - (px - x0), wx[1] = px - x0;
            wy[0] = 1 - (py - y0), wy[1] = py - y0;
        }
        if (layout.kind == Kind::Bits) {
            // The sampler's lightness of 1-bit taps (0 dark, 255 light), read directly.
            int32_t cols[4];
            for (int32_t i = 0; i < taps; ++i) cols[i] = std::clamp(ix + first + i, 0, w - 1);
            for (int32_t j = 0; j < taps; ++j) {
                const uint8_t* tapRow = srcBase + static_cast<int64_t>(std::clamp(iy + first + j, 0, h - 1)) * src.BytesPerLine;
                double across = 0;
                for (int32_t i = 0; i < taps; ++i)
                    across += wx[i] * (static_cast<int>((tapRow[cols[i] >> 3] >> (7 - (cols[i] & 7))) & 1) == layout.dark ? 0.0 : 255.0);
                v[0] += wy[j] * across;
            }
        } else {
            for (int32_t k = 0; k < channels; ++k)
                for (int32_t j = 0; j < taps; ++j) {
                    double across = 0;
                    for (int32_t i = 0; i < taps; ++i) across += wx[i] * sampler.at(ix + first + i, iy + first + j, k);
                    v[k] += wy[j] * across;
                }
        }
        sampler.store(row, x, v);
    };
    // 1-bit interpolation by runs of 32 new pixels: when every source pixel that the run's
    // taps can reach has one value, each interpolated lightness is that value (0, or 255
    // within rounding), and the run takes it without the arithmetic. The source positions
    // move monotonically along a row, so the taps of the run's ends bound those of the rest.
    const bool runs = interp && layout.kind == Kind::Bits;
    constexpr int32_t kRun = 32;
    auto uniform_run = [&](double rx, double ry, int32_t x, int32_t n, unsigned* value) {
        const double sxa = rx + x * m.ux, sya = ry + x * m.uy;
        const double sxb = rx + (x + n - 1) * m.ux, syb = ry + (x + n - 1) * m.uy;
        for (double v : {floor_of(sxa), floor_of(sxb)})
            if (v < 0 || v >= w) return false;
        for (double v : {floor_of(sya), floor_of(syb)})
            if (v < 0 || v >= h) return false;
        const auto ixa = static_cast<int32_t>(floor_of(sxa - 0.5)), ixb = static_cast<int32_t>(floor_of(sxb - 0.5));
        const auto iya = static_cast<int32_t>(floor_of(sya - 0.5)), iyb = static_cast<int32_t>(floor_of(syb - 0.5));
        const int32_t c0 = std::clamp(std::min(ixa, ixb) + first, 0, w - 1);
        const int32_t c1 = std::clamp(std::max(ixa, ixb) + first + taps - 1, 0, w - 1);
        const int32_t r0 = std::clamp(std::min(iya, iyb) + first, 0, h - 1);
        const int32_t r1 = std::clamp(std::max(iya, iyb) + first + taps - 1, 0, h - 1);
        const unsigned bit = load_pixel(srcBase + static_cast<int64_t>(r0) * src.BytesPerLine, c0, 1) ? 1u : 0u;
        for (int32_t r = r0; r <= r1; ++r)
            if (!bits_all(srcBase + static_cast<int64_t>(r) * src.BytesPerLine, c0, c1, bit)) return false;
        *value = bit;
        return true;
    };
    // 1-bit nearest neighbour by runs of up to 56 new pixels: the source positions move
    // monotonically along a row, by less than a pixel across (0 < ux < 1), so when the run's
    // ends fall on one source row, inside the source, with the columns n - 1 apart, every
    // pixel of the run takes the next source column of that row: the run is one block of bits.
    // Whole-byte depths copy such runs as bytes.
    const bool copies = !interp && (bits == 1 || bits % 8 == 0) && m.ux > 1e-9 && m.ux < 1 - 1e-9;
    constexpr int32_t kCopy = 56;
    auto copy_run = [&](uint8_t* row, double rx, double ry, int32_t x, int32_t n) {
        const double fxa = floor_of(rx + x * m.ux), fxb = floor_of(rx + (x + n - 1) * m.ux);
        const double fya = floor_of(ry + x * m.uy), fyb = floor_of(ry + (x + n - 1) * m.uy);
        if (fya != fyb || fya < 0 || fya >= h || fxa < 0 || fxb >= w || fxb - fxa != n - 1) return false;
        const uint8_t* from = srcBase + static_cast<int64_t>(fya) * src.BytesPerLine;
        if (bits == 1) {
            put_bits(row, made.BytesPerLine, x, n, take_bits(from, src.BytesPerLine, static_cast<int32_t>(fxa), n));
        } else {
            const int64_t bytes = bits / 8;
            std::memcpy(row + x * bytes, from + static_cast<int64_t>(fxa) * bytes, static_cast<size_t>(n * bytes));
        }
        return true;
    };
    if (int rc = progress.start(); rc != SUCCESS) return rc;
    for (int32_t y = 0; y < made.Height; ++y) {
        uint8_t* row = dstBase + static_cast<int64_t>(y) * made.BytesPerLine;
        const double rx = m.ox + y * m.vx, ry = m.oy + y * m.vy;
        if (copies) {
            // A run that crosses a source row (or meets the edge) is halved until its parts
            // are blocks; the last few pixels are mapped one by one.
            int32_t stack[2 * 8], top = 0;
            for (int32_t x = 0; x < made.Width; x += kCopy) {
                stack[top++] = x;
                stack[top++] = std::min(kCopy, made.Width - x);
                while (top) {
                    const int32_t n = stack[--top], at = stack[--top];
                    if (copy_run(row, rx, ry, at, n)) continue;
                    if (n <= 4) {
                        for (int32_t i = at; i < at + n; ++i) map_one(row, rx, ry, i);
                        continue;
                    }
                    const int32_t half = n / 2;
                    stack[top++] = at + half;
                    stack[top++] = n - half;
                    stack[top++] = at;
                    stack[top++] = half;
                }
            }
        } else if (runs) {
            for (int32_t x = 0; x < made.Width; x += kRun) {
                const int32_t n = std::min(kRun, made.Width - x);
                unsigned value = 0;
                if (uniform_run(rx, ry, x, n, &value)) {
                    fill_bits(row, x, n, value);
                } else {
                    for (int32_t i = x; i < x + n; ++i) map_one(row, rx, ry, i);
                }
            }
        } else {
            for (int32_t x = 0; x < made.Width; ++x) map_one(row, rx, ry, x);
        }
        if (int rc = progress.step(); rc != SUCCESS) return rc;
    }
    return SUCCESS;
}

int rotate_general(BitmapHandle& b, int32_t viewed, int flags, uint64_t fillRaw, bool centreGiven, double cx,
                   double cy, StatusRecord& status, int first, int last) {
    const int32_t stored = view_is_mirrored(b.ViewPerspective) ? normal_angle(36000 - viewed) : viewed;
    const SinCos t = sin_cos(stored);
    const int32_t w = b.Width, h = b.Height;
    double dcx, dcy;
    int32_t nw = w, nh = h;
    if ((flags & KERNEL_ROTATE_RESIZE) || !centreGiven) {
        cx = w / 2.0;
        cy = h / 2.0;
    }
    if (flags & KERNEL_ROTATE_RESIZE) {
        const double bw = std::ceil(w * std::fabs(t.c) + h * std::fabs(t.s) - 1e-6);
        const double bh = std::ceil(w * std::fabs(t.s) + h * std::fabs(t.c) - 1e-6);
        if (bw > kMaxSide || bh > kMaxSide) return ERR_INVALID_PARAMETER;
        nw = std::max(1, static_cast<int32_t>(bw));
        nh = std::max(1, static_cast<int32_t>(bh));
        dcx = nw / 2.0;
        dcy = nh / 2.0;
    } else {
        dcx = cx;
        dcy = cy;
    }
    OwnedBitmap made;
    if (int rc = CreateBitmapLike(&made.b, &b, kBitmapStructSize, nw, nh, b.BitsPerPixel, 0); rc != SUCCESS)
        return rc;
    // Back from the new grid: the inverse turn of (centre - new centre) plus the old centre.
    const BackMap m{(0.5 - dcx) * t.c + (0.5 - dcy) * t.s + cx, -(0.5 - dcx) * t.s + (0.5 - dcy) * t.c + cy,
                    t.c, -t.s, t.s, t.c};
    ProgressSteps progress(status, nh, first, last);
    if (int rc = map_pixels(b, made.b, m, flags, fillRaw, progress); rc != SUCCESS) return rc;
    take_image(b, made.b);
    rotated_resolutions(b, w, h, std::fabs(t.s), std::fabs(t.c));
    FreeBitmapRegion(&b);
    NotifyBitmapChanged(&b);
    return SUCCESS;
}

int rotate_bitmap(BitmapHandle* bitmap, int angle, int flags, COLORREF fill, int first, int last, bool centreGiven,
                  double cx, double cy) {
    if (int rc = check_pixels(bitmap); rc != SUCCESS) return rc;
    if (flags & ~kKnownFlags) return ERR_INVALID_PARAMETER;
    if ((flags & KERNEL_ROTATE_BILINEAR) && (flags & KERNEL_ROTATE_BICUBIC)) return ERR_INVALID_PARAMETER;
    if (bitmap->ViewPerspective < 1 || bitmap->ViewPerspective > 8) return ERR_INVALID_PARAMETER;
    if (!std::isfinite(cx) || !std::isfinite(cy) || std::fabs(cx) > kMaxSide || std::fabs(cy) > kMaxSide)
        return ERR_INVALID_PARAMETER;
    uint64_t fillRaw = 0;
    if (int rc = colour_to_raw(*bitmap, fill, &fillRaw); rc != SUCCESS) return rc;

    const int32_t viewed = normal_angle(angle);
    const bool resize = (flags & KERNEL_ROTATE_RESIZE) != 0;
    const bool centred = !centreGiven || (cx == bitmap->Width / 2.0 && cy == bitmap->Height / 2.0);
    if ((viewed == 9000 || viewed == 27000) && (resize || (centred && bitmap->Width == bitmap->Height)))
        return RotateBitmapQuarter(bitmap, viewed == 9000 ? 1 : 0, first, last);

    StatusRecord status;
    StatusReportBegin(&status);
    if (viewed == 0 || (viewed == 18000 && (resize || centred))) {
        if (int rc = ReportStatus(&status, first); rc != SUCCESS) return rc;
        if (int rc = ReportStatus(&status, last); rc != SUCCESS) return rc;
        if (viewed == 0) return SUCCESS;
        const GridMap half{false, true, true, bitmap->Height, bitmap->Width};
        return TransformBitmapGrid(bitmap, half);
    }
    return rotate_general(*bitmap, viewed, flags, fillRaw, centreGiven, cx, cy, status, first, last);
}

}  // namespace

void rotated_resolutions(BitmapHandle& b, int32_t width, int32_t height, double s, double c) {
    if (b.XResolution == 0 || b.YResolution == 0) return;
    const double w = width, h = height, xr = b.XResolution, yr = b.YResolution;
    const double nx = (w * c + h * s) / (w * c / xr + h * s / yr) + 0.5;
    const double ny = (w * s + h * c) / (w * s / xr + h * c / yr) + 0.5;
    b.XResolution = static_cast<int32_t>(nx);
    b.YResolution = static_cast<int32_t>(ny);
}

}  // namespace qimg

extern "C" QIMG_API int KernelRotateBitmap(BitmapHandle* bitmap, int angle, int flags, COLORREF fill) {
    return qimg::rotate_bitmap(bitmap, angle, flags, fill, 0, 100, false, 0, 0);
}

extern "C" QIMG_API int KernelRotateBitmapEx(BitmapHandle* bitmap, int angle, int flags, COLORREF fill,
                                             int firstPercent, int lastPercent, float centreX,
                                             float centreY) {
    return qimg::rotate_bitmap(bitmap, angle, flags, fill, firstPercent, lastPercent, true, centreX, centreY);
}

extern "C" QIMG_API int ReorientBitmap(BitmapHandle* destination, const BitmapHandle* source,
                                       uint32_t structSize, int viewPerspective, int flags) {
    using namespace qimg;
    if (!destination) {
        // In place: the turned copy replaces the source's pixels, palette, table and region.
        if (!source) return ERR_POINTER_NULL;
        if (int rc = check_pixels(source); rc != SUCCESS) return rc;
        if (structSize != kBitmapStructSize) return ERR_WRONG_STRUCT_SIZE;
        if (source->ViewPerspective == viewPerspective && (flags == 0 || flags == KERNEL_REORIENT_ALL))
            return SUCCESS;
        BitmapHandle turned{};
        if (int rc = ReorientBitmap(&turned, source, structSize, viewPerspective, flags); rc != SUCCESS)
            return rc;
        auto* target = const_cast<BitmapHandle*>(source);
        FreeBitmap(target);
        *target = turned;
        return SUCCESS;
    }
    if (int rc = check_pixels(source); rc != SUCCESS) return rc;
    if (structSize != kBitmapStructSize) return ERR_WRONG_STRUCT_SIZE;
    if ((flags != 0 && flags != KERNEL_REORIENT_ALL) || destination == source) return ERR_INVALID_PARAMETER;
    GridMap view, probe, target;
    if (!view_map(source->ViewPerspective, source->Height, source->Width, &view)) return ERR_INVALID_PARAMETER;
    if (!view_map(viewPerspective, 1, 1, &probe)) return ERR_INVALID_PARAMETER;
    // The stored grid of the new perspective that shows the same viewed grid.
    const int32_t rows = probe.transpose ? view.dstCols() : view.dstRows();
    const int32_t cols = probe.transpose ? view.dstRows() : view.dstCols();
    view_map(viewPerspective, rows, cols, &target);
    OwnedBitmap made;
    if (int rc = DuplicateBitmap(&made.b, source, kBitmapStructSize); rc != SUCCESS) return rc;
    if (int rc = TransformBitmapGrid(&made.b, view.then(target.inverse())); rc != SUCCESS) return rc;
    made.b.ViewPerspective = viewPerspective;
    *destination = made.b;
    made.b = BitmapHandle{};
    return SUCCESS;
}
