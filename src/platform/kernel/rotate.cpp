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

// A 1-bit row written from left to right a 64-bit word at a time: bits are gathered first
// pixel highest and stored as eight bytes once a word is full, the last partial word at the
// end. Pixels past the last one written keep the zero of a new row.
class BitRowWriter {
public:
    BitRowWriter(uint8_t* row, int32_t bytes) : row_(row), bytes_(bytes) {}
    ~BitRowWriter() { finish(); }
    BitRowWriter(const BitRowWriter&) = delete;
    BitRowWriter& operator=(const BitRowWriter&) = delete;

    // The low n bits of v, n <= 56, the first of them highest.
    void put(uint64_t v, int32_t n) {
        if (filled_ + n < 64) {
            acc_ |= v << (64 - filled_ - n);
            filled_ += n;
            return;
        }
        const int32_t over = filled_ + n - 64;
        acc_ |= v >> over;
        store_word();
        acc_ = over ? v << (64 - over) : 0;
        filled_ = over;
    }

    // n pixels of the stored value `bit`.
    void repeat(unsigned bit, int32_t n) {
        const uint64_t all = bit ? ~uint64_t{0} : 0;
        for (; n > 0; n -= 56) put(all >> (64 - std::min(n, 56)), std::min(n, 56));
    }

    // Pixels [start, start + n) of a 1-bit row of `bytes` bytes, n >= 1.
    void copy(const uint8_t* from, int32_t bytes, int32_t start, int32_t n) {
        for (; n > 56; n -= 56, start += 56) put(load_bits64(from, bytes, start >> 3) << (start & 7) >> 8, 56);
        put((load_bits64(from, bytes, start >> 3) << (start & 7)) >> (64 - n), n);
    }

private:
    void store_word() {
        store_bits64(row_, bytes_, at_, acc_);
        at_ += 8;
    }
    void finish() {
        for (int32_t i = 0; i * 8 < filled_ && at_ + i < bytes_; ++i) row_[at_ + i] = static_cast<uint8_t>(acc_ >> (56 - 8 * i));
    }

    uint8_t* row_;
    int32_t bytes_, at_ = 0, filled_ = 0;
    uint64_t acc_ = 0;
};

// The smallest x in [0, n) for which a monotone predicate (false up to a point, true from
// there) holds, or n; `guess` is tried first.
template <class Pred>
int32_t first_true(int32_t n, double guess, Pred pred) {
    const int32_t g = static_cast<int32_t>(std::clamp(guess, 0.0, static_cast<double>(n)));
    if ((g == 0 || !pred(g - 1)) && (g == n || pred(g))) return g;
    int32_t lo = 0, hi = n;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (pred(mid)) hi = mid;
        else lo = mid + 1;
    }
    return lo;
}

// One new row of a 1-bit nearest rotation by spans: along the row the source position moves
// monotonically in both directions, by less than a pixel across (0 < ux < 1), so the row is
// fill, then spans that each take consecutive pixels of one source row, then fill. A span
// ends where the source row changes or a source column repeats; both places are predicted
// from the map and checked with the same arithmetic as the pixel-by-pixel rule, and a span
// whose ends check is exact: its source row cannot change inside it (the rows are monotone)
// and its columns step by one (each step is 0 or 1 and they add up). The caller makes sure
// the rounding of the coordinates cannot make a column step 2 (see map_pixels).
void nearest_bits_row(const BitmapHandle& src, uint8_t* row, int32_t width, int32_t bytes, const BackMap& m, double rx,
                      double ry, unsigned fillBit) {
    const auto* srcBase = static_cast<const uint8_t*>(src.KernelStore);
    const int32_t w = src.Width, h = src.Height;
    auto fx = [&](int32_t x) { return floor_of(rx + x * m.ux); };
    auto fy = [&](int32_t x) { return floor_of(ry + x * m.uy); };
    // The pixels whose centres map into the source, [lo, hi).
    int32_t lo = first_true(width, std::ceil(-rx / m.ux), [&](int32_t x) { return fx(x) >= 0; });
    int32_t hi = first_true(width, std::ceil((w - rx) / m.ux), [&](int32_t x) { return fx(x) >= w; });
    if (m.uy > 0) {
        lo = std::max(lo, first_true(width, std::ceil(-ry / m.uy), [&](int32_t x) { return fy(x) >= 0; }));
        hi = std::min(hi, first_true(width, std::ceil((h - ry) / m.uy), [&](int32_t x) { return fy(x) >= h; }));
    } else if (m.uy < 0) {
        lo = std::max(lo, first_true(width, std::floor((h - ry) / m.uy) + 1, [&](int32_t x) { return fy(x) < h; }));
        hi = std::min(hi, first_true(width, std::floor(-ry / m.uy) + 1, [&](int32_t x) { return fy(x) < 0; }));
    } else if (floor_of(ry) < 0 || floor_of(ry) >= h) {
        hi = lo;
    }
    BitRowWriter out(row, bytes);
    if (lo >= hi) {
        out.repeat(fillBit, width);
        return;
    }
    out.repeat(fillBit, lo);
    // Inside [lo, hi) both coordinates are at least 0, where truncation is the floor. (The
    // map is copied into values: the row's stores could otherwise alias it.)
    const double ux = m.ux, uy = m.uy;
    auto ix = [rx, ux](int32_t x) { return static_cast<int64_t>(rx + x * ux); };
    auto iy = [ry, uy](int32_t x) { return static_cast<int64_t>(ry + x * uy); };
    const double perRow = uy != 0 ? 1 / uy : 0, perRepeat = 1 / (1 - ux), last = hi - 1;
    const int64_t rowStep = uy > 0 ? 1 : -1;
    // Where the span from x that takes source pixels (sx, sy) onwards ends, the first pixel
    // of the next source row or the first whose column repeats (the estimates are at least
    // x, where truncating and adding one is rounding up).
    // (A row that stays on one source row ends at hi.)
    const double rowFrom = (uy > 0 ? 1 : 0) - ry, rowScale = uy != 0 ? perRow : 0, rowFar = uy != 0 ? 0 : last;
    auto row_ends = [rowFrom, rowScale, rowFar, last](int64_t sy) {
        const double t = (static_cast<double>(sy) + rowFrom) * rowScale + rowFar;
        return static_cast<int32_t>(std::clamp(t, 0.0, last)) + 1;
    };
    auto column_repeats = [rx, perRepeat, last](int64_t lag) {  // lag = column - x
        return static_cast<int32_t>(std::clamp((rx - static_cast<double>(lag)) * perRepeat, 0.0, last)) + 1;
    };
    int32_t x = lo;
    int64_t y0 = iy(lo), x0 = ix(lo);

    // The breaks of both kinds follow from the map alone, so they are estimated ahead and
    // only checked. A run of columns up to the next repeat is checked at its ends: inside it
    // every column step is one (the steps are 0 or 1 and add up). The spans of source rows
    // inside it are checked at their last pixel and the next one's first.
    int64_t lag = x0 - x;  // column - x, which falls by one at each repeat
    // The next row break's estimate moves on by the same distance each time, so it is kept
    // as a sum rather than worked out again from the row.
    double rowAt = (static_cast<double>(y0) + rowFrom) * rowScale + rowFar;
    const double rowEvery = uy != 0 ? std::fabs(perRow) : 0;
    auto to_end = [last](double t) { return static_cast<int32_t>(std::clamp(t, 0.0, last)) + 1; };
    int32_t rowEnd = to_end(rowAt);
    bool missed = false;
    while (x < hi && !missed) {
        const int32_t r = std::max(column_repeats(lag), x + 1);
        if (ix(r - 1) != lag + r - 1 || (r < hi && ix(r) != lag + r - 1)) break;
        while (x < r) {
            const int32_t e = std::max(std::min(rowEnd, r), x + 1);
            if (iy(e - 1) != y0) {
                missed = true;
                break;
            }
            out.copy(srcBase + y0 * src.BytesPerLine, src.BytesPerLine, static_cast<int32_t>(lag + x), e - x);
            x = e;
            if (x < hi) {
                // The next source row follows from the estimate, not from the check, so that
                // the next estimates need not wait for the arithmetic of the check.
                const bool rowBreak = e == rowEnd;
                if (iy(x) != (rowBreak ? y0 + rowStep : y0)) {
                    missed = true;
                    break;
                }
                if (rowBreak) {
                    y0 += rowStep;
                    rowAt += rowEvery;
                    rowEnd = to_end(rowAt);
                }
            }
        }
        if (!missed && x == r) --lag;
    }
    if (x < hi) {
        y0 = iy(x);
        x0 = ix(x);
    }

    // Where an estimate missed: span by span, each end found by the rule itself.
    for (; x < hi;) {
        auto in_span = [&](int32_t t) { return iy(t) == y0 && ix(t) - x0 == t - x; };
        int32_t e = std::max(std::min(row_ends(y0), column_repeats(x0 - x)), x + 1);
        if (!in_span(e - 1)) {
            // The span is a prefix of [x, hi): its last pixel.
            int32_t a = x, b = e - 1;
            while (a < b) {
                const int32_t mid = a + (b - a + 1) / 2;
                if (in_span(mid)) a = mid;
                else b = mid - 1;
            }
            e = a + 1;
        }
        out.copy(srcBase + y0 * src.BytesPerLine, src.BytesPerLine, static_cast<int32_t>(x0), e - x);
        x = e;
        if (x < hi) {
            y0 = iy(x);
            x0 = ix(x);
        }
    }
    out.repeat(fillBit, width - hi);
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
    // 1-bit nearest neighbour by spans of source pixels (nearest_bits_row). Two evaluations
    // of a coordinate along a row err by at most an ulp of the largest coordinate each, so a
    // column step stays within 2^-50 * reach of ux: 0 or 1 when ux keeps that far from 0 and 1.
    const double reach = std::fabs(m.ox) + std::fabs(m.oy) + 2.0 * (double(w) + h + made.Width + made.Height);
    const double slack = std::ldexp(reach, -50);
    const bool spans = !interp && bits == 1 && m.ux > slack && m.ux < 1 - slack;
    // Whole-byte depths by runs of up to 56 new pixels: the source positions move
    // monotonically along a row, by less than a pixel across (0 < ux < 1), so when the run's
    // ends fall on one source row, inside the source, with the columns n - 1 apart, every
    // pixel of the run takes the next source column of that row (each column step is 0 or 1,
    // as above): the run is one block of bytes.
    const bool copies = !interp && bits % 8 == 0 && m.ux > slack && m.ux < 1 - slack;
    constexpr int32_t kCopy = 56;
    auto copy_run = [&](uint8_t* row, double rx, double ry, int32_t x, int32_t n) {
        const double fxa = floor_of(rx + x * m.ux), fxb = floor_of(rx + (x + n - 1) * m.ux);
        const double fya = floor_of(ry + x * m.uy), fyb = floor_of(ry + (x + n - 1) * m.uy);
        if (fya != fyb || fya < 0 || fya >= h || fxa < 0 || fxb >= w || fxb - fxa != n - 1) return false;
        const uint8_t* from = srcBase + static_cast<int64_t>(fya) * src.BytesPerLine;
        const int64_t bytes = bits / 8;
        std::memcpy(row + x * bytes, from + static_cast<int64_t>(fxa) * bytes, static_cast<size_t>(n * bytes));
        return true;
    };
    if (int rc = progress.start(); rc != SUCCESS) return rc;
    for (int32_t y = 0; y < made.Height; ++y) {
        uint8_t* row = dstBase + static_cast<int64_t>(y) * made.BytesPerLine;
        const double rx = m.ox + y * m.vx, ry = m.oy + y * m.vy;
        if (spans) {
            nearest_bits_row(src, row, made.Width, made.BytesPerLine, m, rx, ry, static_cast<unsigned>(fillRaw & 1));
        } else if (copies) {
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
