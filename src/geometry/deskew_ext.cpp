// SPDX-License-Identifier: Apache-2.0
//
// Q_DeskewBitmapExt: skew correction with a caller-chosen search range and angular step.
// Rows are compared as in Q_DeskewBitmap, with the horizontal shift S at which one row of
// vertical offset is one step of the resolution and every offset from -N to N scored.
// 1-bit rows count the positions where both pixels are the lighter palette colour, with each
// row also kept shifted left by S pixels so that the comparison is a word-wise AND; other
// depths multiply brightness values (5 G + 2 R + B + 4) / 8.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include "frame/frame.hpp"
#include "geometry/deskew.hpp"
#include "platform/util/bit_count.hpp"
#include "platform/kernel/bitmap.hpp"
#include "platform/kernel/bitmap_like.hpp"
#include "platform/kernel/memory.hpp"
#include "platform/kernel/pixel_colour.hpp"
#include "platform/kernel/pixels.hpp"
#include "qimg/geometry.h"

namespace qimg {
namespace {

constexpr char kModule[] = "Common/DESKEWNew";

struct Geometry {
    int32_t shift;  // S
    int32_t range;  // N
};

// The cap on the search range for very elongated pages, in hundredths of a degree. The
// formula is kept as it is known, with pi written to ten places (not std::numbers::pi): the
// truncation of the cap depends on that value.
int64_t range_cap(int32_t w, int32_t h) {
    constexpr double pi = 3.1415926535;
    const auto a = static_cast<int64_t>(std::atan2(static_cast<double>(w), h / pi) * 18000);
    const auto b = static_cast<int64_t>(std::atan2(static_cast<double>(h), w / pi) * 18000);
    return std::min(a, b);
}

bool search_geometry(int32_t w, int32_t h, unsigned range, unsigned resolution, Geometry* g) {
    const double effective = static_cast<double>(std::min<int64_t>(range_cap(w, h), range));
    const double step = std::fabs(std::tan(resolution * std::numbers::pi / 1800.0));
    if (step <= 0) return false;
    const double s = std::ceil(1 / step);
    const double n = std::ceil(std::fabs(std::tan(effective * std::numbers::pi / 18000.0)) * s);
    if (s > (1 << 24) || n > (1 << 24)) return false;
    g->shift = static_cast<int32_t>(s);
    g->range = static_cast<int32_t>(n);
    return true;
}

}  // namespace

void PackComparedRow(const uint8_t* row, int32_t width, int32_t shift, bool whiteIsOne, uint64_t* whole,
                     uint64_t* plain, uint64_t* shifted) {
    const int32_t n = std::max(0, width - shift), used = (n + 63) / 64;
    const int32_t bytes = (width + 7) / 8, words = (width + 63) / 64, skip = shift / 64, offset = shift % 64;
    const uint64_t flip = whiteIsOne ? 0 : ~uint64_t{0};
    for (int32_t k = 0; k < words; ++k) whole[k] = load_bits64(row, bytes, 8 * k) ^ flip;
    if (width % 64) whole[words - 1] &= ~uint64_t{0} << (64 - width % 64);
    whole[words] = whole[words + 1] = 0;
    for (int32_t i = 0; i < used; ++i) {
        plain[i] = whole[i];
        shifted[i] = offset ? (whole[i + skip] << offset) | (whole[i + skip + 1] >> (64 - offset)) : whole[i + skip];
    }
    if (used && n % 64) {
        const uint64_t lastMask = ~uint64_t{0} << (64 - n % 64);
        plain[used - 1] &= lastMask;
        shifted[used - 1] &= lastMask;
    }
}

int32_t SmoothedPeak(const int64_t* raw, int32_t count) {
    int32_t peak = 0;
    int64_t best = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int64_t v = (raw[std::max(i - 1, 0)] + raw[i] + raw[std::min(i + 1, count - 1)]) / 3;
        if (i == 0 || v > best) {
            best = v;
            peak = i;
        }
    }
    return peak;
}

int BoundedSmoothedPeak(int32_t count, const int64_t* rise, const int64_t* fall, const PeakScore& score,
                        int32_t* peak) {
    constexpr int32_t kSeedStep = 16;  // scores computed first, at every 16th offset and both ends
    WorkBuffer<int64_t> raw(static_cast<size_t>(count), __LINE__, kModule);
    WorkBuffer<int64_t> bound(static_cast<size_t>(count), __LINE__, kModule);
    WorkBuffer<int64_t> risen(static_cast<size_t>(count), __LINE__, kModule);
    WorkBuffer<int64_t> fallen(static_cast<size_t>(count), __LINE__, kModule);
    WorkBuffer<uint8_t> known(static_cast<size_t>(count), __LINE__, kModule);
    if (!raw || !bound || !risen || !fallen || !known) return ERR_NO_MEMORY;
    // risen[i] - risen[j] bounds raw[i] - raw[j] and fallen[i] - fallen[j] bounds raw[j] - raw[i]
    // for j <= i.
    risen[0] = fallen[0] = 0;
    for (int32_t i = 1; i < count; ++i) {
        risen[i] = risen[i - 1] + rise[i - 1];
        fallen[i] = fallen[i - 1] + fall[i - 1];
    }
    std::memset(known.get(), 0, static_cast<size_t>(count));
    auto need = [&](int32_t i) -> int {
        if (known[i]) return SUCCESS;
        known[i] = 1;
        return score(i, &raw[i]);
    };
    for (int32_t i = 0; i < count; i += kSeedStep)
        if (int rc = need(i); rc != SUCCESS) return rc;
    if (int rc = need(count - 1); rc != SUCCESS) return rc;
    auto left = [](int32_t i) { return std::max(i - 1, 0); };
    auto right = [count](int32_t i) { return std::min(i + 1, count - 1); };
    for (;;) {
        // Upper bounds of every score from the nearest known ones on either side.
        for (int32_t i = 0, j = 0; i < count; ++i) {
            if (known[i]) j = i;
            bound[i] = known[i] ? raw[i] : raw[j] + (risen[i] - risen[j]);
        }
        for (int32_t i = count - 1, j = count - 1; i >= 0; --i) {
            if (known[i]) j = i;
            else bound[i] = std::min(bound[i], raw[j] + (fallen[j] - fallen[i]));
        }
        // The first largest smoothed score among those known, then the offset whose smoothed
        // bound could still beat it (or equal it from further left), the highest first.
        int32_t best = -1, candidate = -1;
        int64_t bestValue = 0, candidateValue = 0;
        for (int32_t i = 0; i < count; ++i) {
            const int64_t v = (bound[left(i)] + bound[i] + bound[right(i)]) / 3;
            if (known[left(i)] && known[i] && known[right(i)] && (best < 0 || v > bestValue)) {
                best = i;
                bestValue = v;
            }
        }
        for (int32_t i = 0; i < count; ++i) {
            if (known[left(i)] && known[i] && known[right(i)]) continue;
            const int64_t v = (bound[left(i)] + bound[i] + bound[right(i)]) / 3;
            if (best >= 0 && (i < best ? v < bestValue : v <= bestValue)) continue;
            if (candidate < 0 || v > candidateValue) {
                candidate = i;
                candidateValue = v;
            }
        }
        if (candidate < 0) {
            *peak = best;
            return SUCCESS;
        }
        for (int32_t i : {left(candidate), candidate, right(candidate)})
            if (int rc = need(i); rc != SUCCESS) return rc;
    }
}

namespace {

// Rows in the form the scores read.
class ScoreRows {
public:
    int load(const BitmapHandle& m, int32_t shift) {
        w_ = m.Width;
        h_ = m.Height;
        shift_ = shift;
        bits_ = m.BitsPerPixel == 1;
        const auto* base = static_cast<const uint8_t*>(m.KernelStore);
        if (bits_) {
            if (!m.Palette || m.ColorCount < 2) return ERR_NO_BITMAP;
            n_ = std::max(0, w_ - shift_);
            words_ = (w_ + 63) / 64 + 1;
            const size_t cells = static_cast<size_t>(words_) * h_;
            plain_ = WorkBuffer<uint64_t>(cells, __LINE__, kModule);
            shifted_ = WorkBuffer<uint64_t>(cells, __LINE__, kModule);
            if (!plain_ || !shifted_) return ERR_NO_MEMORY;  // the words past the compared ones are never read
            const int white = lightness(m.Palette[1]) > lightness(m.Palette[0]) ? 1 : 0;
            WorkBuffer<uint64_t> whole(static_cast<size_t>(words_) + 1, __LINE__, kModule);
            if (!whole) return ERR_NO_MEMORY;
            for (int32_t y = 0; y < h_; ++y)
                PackComparedRow(base + static_cast<int64_t>(y) * m.BytesPerLine, w_, shift_, white == 1, whole.get(),
                                plain_.get() + static_cast<int64_t>(y) * words_,
                                shifted_.get() + static_cast<int64_t>(y) * words_);
            return SUCCESS;
        }
        ColourReader reader;
        if (int rc = reader.begin(m, __LINE__, kModule); rc != SUCCESS) return rc;
        const auto pixels = static_cast<size_t>(w_) * h_;
        light_ = WorkBuffer<uint8_t>(pixels, __LINE__, kModule);
        if (!light_) return ERR_NO_MEMORY;
        for (int32_t y = 0; y < h_; ++y) {
            const uint8_t* row = base + static_cast<int64_t>(y) * m.BytesPerLine;
            uint8_t* out = light_.get() + static_cast<int64_t>(y) * w_;
            if (reader.gray()) {
                std::memcpy(out, reader.lightness(row), static_cast<size_t>(w_));
            } else {
                const Colour16* c = reader.colours(row);
                for (int32_t x = 0; x < w_; ++x)
                    out[x] = static_cast<uint8_t>((5 * (c[x].g >> 8) + 2 * (c[x].r >> 8) + (c[x].b >> 8) + 4) / 8);
            }
        }
        return SUCCESS;
    }

    int64_t score(int32_t d, int32_t range) const {
        int64_t total = 0;
        if (bits_) {
            if (h_ <= 2 * range) return 0;
            const uint64_t* a = plain_.get() + static_cast<int64_t>(range) * words_;
            const uint64_t* b = shifted_.get() + static_cast<int64_t>(range + d) * words_;
            return static_cast<int64_t>(and_count_rows(a, b, words_, static_cast<size_t>(h_ - 2 * range),
                                                       static_cast<size_t>((n_ + 63) / 64), ~uint64_t{0}));
        }
        const int32_t n = w_ - shift_;
        if (n <= 0) return 0;
        for (int32_t y = range; y < h_ - range; ++y) {
            const uint8_t* a = light_.get() + static_cast<int64_t>(y) * w_;
            const uint8_t* b = light_.get() + static_cast<int64_t>(y + d) * w_ + shift_;
            uint64_t s = 0;
            for (int32_t x = 0; x < n; ++x) s += static_cast<uint32_t>(a[x]) * b[x];
            total += static_cast<int64_t>(s / 65025);
        }
        return total;
    }

    bool bits() const { return bits_; }

    // For 1-bit rows, bounds of the change of the score from offset d to d + 1 (d = -range
    // ... range - 1, at index d + range): the score counts the compared pixels that are white
    // in both rows, so moving the shifted rows by one can add only the pixels white in the new
    // row and dark in the old one, and take away only the reverse.
    int step_bounds(int32_t range, int64_t* rise, int64_t* fall) const {
        const int32_t rows = h_ - 2 * range, steps = 2 * range;
        if (rows <= 0 || h_ < 2) return SUCCESS;
        const auto words = static_cast<size_t>((n_ + 63) / 64);
        // Over row pairs (t, t + 1): white in t + 1 and not in t, white in t and not in t + 1;
        // then their sums over rows, so that a window of rows is a difference.
        WorkBuffer<int64_t> up(static_cast<size_t>(h_), __LINE__, kModule), down(static_cast<size_t>(h_), __LINE__, kModule);
        if (!up || !down) return ERR_NO_MEMORY;
        up[0] = down[0] = 0;
        const uint64_t* b = shifted_.get();
        auto count = [&](int32_t t, int32_t u) {
            return static_cast<int64_t>(and_count_rows(b + static_cast<int64_t>(t) * words_, b + static_cast<int64_t>(u) * words_,
                                                       0, 1, words, ~uint64_t{0}));
        };
        int64_t whiteHere = count(0, 0);
        for (int32_t t = 0; t + 1 < h_; ++t) {
            const int64_t whiteNext = count(t + 1, t + 1), both = count(t, t + 1);
            up[t + 1] = up[t] + (whiteNext - both);
            down[t + 1] = down[t] + (whiteHere - both);
            whiteHere = whiteNext;
        }
        // Offset d compares rows range ... h - range - 1 with rows range + d ...: the pairs
        // (t, t + 1) for t from range + d on, `rows` of them.
        for (int32_t i = 0; i < steps; ++i) {
            const int32_t t0 = i;  // range + d with d = i - range
            rise[i] = up[t0 + rows] - up[t0];
            fall[i] = down[t0 + rows] - down[t0];
        }
        return SUCCESS;
    }

private:
    int32_t w_ = 0, h_ = 0, shift_ = 0, n_ = 0, words_ = 0;
    bool bits_ = false;
    WorkBuffer<uint64_t> plain_, shifted_;
    WorkBuffer<uint8_t> light_;
};

}  // namespace

int ExtendedScores(const BitmapHandle& m, int32_t shift, int32_t range, int64_t* raw, int64_t* rise, int64_t* fall) {
    ScoreRows rows;
    if (int rc = rows.load(m, shift); rc != SUCCESS) return rc;
    const int32_t count = 2 * range + 1;
    const bool enough = m.Height > 2 * range;
    for (int32_t i = 0; i < count; ++i) raw[i] = enough ? rows.score(i - range, range) : 0;
    if (!rows.bits() || !enough) return SUCCESS;
    return rows.step_bounds(range, rise, fall);
}

namespace {

// Measures on m (enlarged first when too small for the search), progress 50 to 100.
int measure(const BitmapHandle& m, const Geometry& g, StatusRecord& status, int32_t* angle) {
    OwnedBitmap enlarged;
    const BitmapHandle* image = &m;
    const int64_t minW = int64_t{4} * g.shift, minH = int64_t{15} * g.range;
    if (m.Width < minW || m.Height < minH) {
        int64_t nw, nh;
        const int64_t h1 = minH * m.Width / m.Height;
        if (h1 >= minW) {
            nw = h1;
            nh = minH;
        } else {
            nw = minW;
            nh = minW * m.Height / m.Width;
        }
        nw = std::max<int64_t>(nw, m.Width);
        nh = std::max<int64_t>(nh, m.Height);
        if (nw > (1 << 16) || nh > (1 << 16)) return ERR_INVALID_PARAMETER;
        if (int rc = ReorientBitmap(&enlarged.b, &m, kBitmapStructSize, m.ViewPerspective, KERNEL_REORIENT_ALL);
            rc != SUCCESS)
            return rc;
        if (int rc = KernelResizeBitmap(&enlarged.b, static_cast<int>(nw), static_cast<int>(nh), 0); rc != SUCCESS)
            return rc;
        image = &enlarged.b;
    }
    ScoreRows rows;
    if (int rc = rows.load(*image, g.shift); rc != SUCCESS) return rc;
    const int32_t count = 2 * g.range + 1;
    ProgressSteps progress(status, count, 50, 100);
    if (int rc = progress.start(); rc != SUCCESS) return rc;
    const bool enough = image->Height > 2 * g.range;
    int32_t peak = 0, scored = 0;
    if (enough && rows.bits() && count > 1) {
        // 1-bit scores change by at most the step bounds from one offset to the next: only
        // the offsets whose bounds could still reach the peak are scored.
        WorkBuffer<int64_t> rise(static_cast<size_t>(count), __LINE__, kModule), fall(static_cast<size_t>(count), __LINE__, kModule);
        if (!rise || !fall) return ERR_NO_MEMORY;
        if (int rc = rows.step_bounds(g.range, rise.get(), fall.get()); rc != SUCCESS) return rc;
        auto score = [&](int32_t i, int64_t* out) {
            *out = rows.score(i - g.range, g.range);
            ++scored;
            return progress.step();
        };
        if (int rc = BoundedSmoothedPeak(count, rise.get(), fall.get(), score, &peak); rc != SUCCESS) return rc;
    } else {
        WorkBuffer<int64_t> raw(static_cast<size_t>(count), __LINE__, kModule);
        if (!raw) return ERR_NO_MEMORY;
        for (int32_t i = 0; i < count; ++i, ++scored) {
            raw[i] = enough ? rows.score(i - g.range, g.range) : 0;
            if (int rc = progress.step(); rc != SUCCESS) return rc;
        }
        peak = SmoothedPeak(raw.get(), count);
    }
    for (; scored < count; ++scored)
        if (int rc = progress.step(); rc != SUCCESS) return rc;
    const int32_t d = peak - g.range;
    auto a = static_cast<int32_t>(std::trunc(std::atan(static_cast<double>(d) / g.shift) * 180 / std::numbers::pi * 100));
    *angle = AngleNegated(m.ViewPerspective) ? -a : a;
    return SUCCESS;
}

}  // namespace
}  // namespace qimg

using namespace qimg;

extern "C" QIMG_API int Q_DeskewBitmapExt(BitmapHandle* bitmap, int* angle, unsigned range, unsigned resolution,
                                         COLORREF fill, unsigned flags) noexcept {
    if (int rc = frame::CallFrame::check(bitmap); rc != SUCCESS) return rc;
    if (!bitmap) return ERR_POINTER_NULL;
    if (is_signed(*bitmap)) return ERR_SIGNED_DATA_NOT_SUPPORTED;
    if ((flags & 0xF0) != 0 && (flags & 0xF0) != DESKEW_BACKGROUND_FILL) return ERR_INVALID_PARAMETER;
    if ((flags & 0xF) > DESKEW_DETECT_ONLY) return ERR_INVALID_PARAMETER;
    if (range > 4500 || resolution > range || resolution == 0) return ERR_INVALID_PARAMETER;
    if (int rc = check_pixels(bitmap); rc != SUCCESS) return rc;
    if (bitmap->HighBit == -1) bitmap->HighBit = bitmap->BitsPerPixel - 1;

    Geometry g{};
    if (!search_geometry(bitmap->Width, bitmap->Height, range, resolution, &g)) return ERR_INVALID_PARAMETER;
    StatusRecord status;
    StatusReportBegin(&status);
    frame::StatusSuspend quiet;
    const bool direct = (flags & 0xF0000) != 0;
    int32_t measured = 0;
    if (direct) {
        if (int rc = measure(*bitmap, g, status, &measured); rc != SUCCESS) return rc;
    } else {
        OwnedBitmap smeared;
        if (int rc = SmearedCopy(*bitmap, smeared, false, true); rc != SUCCESS) return rc;
        if (int rc = measure(smeared.b, g, status, &measured); rc != SUCCESS) return rc;
    }
    if (angle) *angle = measured;
    StatusRecord silent;  // the progress ended with the measurement
    StatusReportBegin(&silent);
    return CorrectSkew(*bitmap, measured, fill, flags, bitmap->Width, bitmap->Height, silent, nullptr, direct);
}
