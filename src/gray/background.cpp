// SPDX-License-Identifier: Apache-2.0
//
// Q_SubtractBackgroundBitmap: rolling-ball background subtraction.
//
// The work runs in three passes, and the bitmap changes only in the last one, after every
// report and allocation, so that a stop or a failure leaves it as it was:
//
//   reduce   each row of the work rectangle is read once; the 3 x 3 mean of its samples,
//            the largest sample of each pixel (inverted for a light background) and the
//            minimum over each f x f block give the reduced image.
//   roll     the ball rolls under the reduced image, one row of positions at a time. The
//            height at which the ball touches the surface from below does not depend on
//            the background, only on the surface: for a position it is min(z + M, Q), Q
//            being the smallest surface - ball over the footprint. So the Q of a whole
//            row of positions is formed first, vectorised along the row (one footprint
//            point at a time over all positions), then the running height z is carried
//            through the row, and then the lift of every footprint point is a maximum
//            over positions, vectorised the same way. Only footprint points on the image
//            are visited, so huge balls over small images cost what the image holds.
//   write    each row's background is enlarged from the reduced background on the fly
//            (columns, then the two neighbouring written rows) and subtracted.
#include "gray/background.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "frame/frame.hpp"
#include "platform/util/simd.hpp"
#include "qimg/gray.h"

namespace qimg {
namespace background {

Plan plan_for(unsigned radius, unsigned shrink) {
    int e, t;
    if (radius <= 10) e = 0, t = 12;
    else if (radius <= 30) e = 1, t = 12;
    else if (radius <= 100) e = 2, t = 16;
    else e = 3, t = 20;
    if (shrink != 0) e = static_cast<int>(shrink) - 1;
    const int r = static_cast<int>(radius) >> e;
    const int trim = (t * r * 2) / 100;
    return Plan{e, r, 2 * r - 2 * trim};
}

void ball_heights(int32_t* ball, int r, int w) {
    const int h = w / 2;
    for (int a = 0; a <= w; ++a)
        for (int b = 0; b <= w; ++b) {
            const int64_t dy = a - h, dx = b - h;
            const int64_t v = int64_t{r} * r - dx * dx - dy * dy;
            ball[static_cast<size_t>(a) * (w + 1) + b] =
                v > 0 ? static_cast<int32_t>(std::trunc(std::sqrt(static_cast<double>(v)) + 0.5)) : 0;
        }
}

namespace {

typedef int32_t V8 __attribute__((vector_size(32)));
constexpr int kLanes = 8;


// Position indices i (C0 = i + 1) whose footprint column b lies on columns 1..sw - 1.
inline void column_span(int32_t sw, int w, int b, int32_t positions, int32_t* lo, int32_t* hi) {
    *lo = std::max<int32_t>(1, w + 1 - b) - 1;
    *hi = std::min<int32_t>(positions, w + sw - 1 - b) - 1;
}

// The body of roll_row, built twice.
inline void roll_row_body(const Surface& s, const int32_t* reduced, const int32_t* ball, int w,
                          int32_t largest, int32_t r0, int32_t* zp, int32_t* bg, int32_t* scratch) {
    const int32_t positions = s.sw + w - 2;
    const size_t span = static_cast<size_t>(positions) + kLanes;
    int32_t* q = scratch;
    int32_t* zall = q + span;
    int32_t* zlow = zall + span;
    const size_t stride = s.stride();
    const int a0 = std::max(0, 1 - r0 + w), a1 = std::min(w, s.sh - 1 - r0 + w);
    for (size_t i = 0; i < span; ++i) q[i] = Surface::kOutside;

    // Q of every position: the smallest surface - ball over the footprint points on the image.
    for (int a = a0; a <= a1; ++a) {
        const int32_t* row = reduced + static_cast<size_t>(r0 - w + a) * stride + Surface::kPad;
        const int32_t* heights = ball + static_cast<size_t>(a) * (w + 1);
        for (int b = 0; b <= w; ++b) {
            int32_t lo, hi;
            column_span(s.sw, w, b, positions, &lo, &hi);
            const V8 hb = V8{} + heights[b];
            const int32_t* from = row + (1 - w + b);  // column of position index 0
            for (int32_t i = lo; i <= hi; i += kLanes) {
                V8 m, v;
                std::memcpy(&m, q + i, sizeof m);
                std::memcpy(&v, from + i, sizeof v);
                v -= hb;
                m = v < m ? v : m;
                std::memcpy(q + i, &m, sizeof m);
            }
        }
    }

    // The running height through the row: z <- min(z + M, Q); the positions where it did not
    // rise by at least 1 lift only the footprint's right half.
    int32_t z = *zp;
    for (int32_t i = 0; i < positions; ++i) {
        const int32_t next = std::min(z + largest, q[i]);
        const int32_t d = next - z;
        z = next;
        zall[i] = z;
        zlow[i] = d < 1 ? -Surface::kOutside : z;
    }
    for (size_t i = static_cast<size_t>(positions); i < span; ++i) zall[i] = zlow[i] = -Surface::kOutside;
    *zp = z;

    // The lift: every footprint point on the image rises to z + ball where that is higher.
    const int half = w / 2;
    for (int a = a0; a <= a1; ++a) {
        int32_t* row = bg + static_cast<size_t>(r0 - w + a) * stride + Surface::kPad;
        const int32_t* heights = ball + static_cast<size_t>(a) * (w + 1);
        for (int b = 0; b <= w; ++b) {
            int32_t lo, hi;
            column_span(s.sw, w, b, positions, &lo, &hi);
            const V8 hb = V8{} + heights[b];
            const int32_t* zs = b >= half ? zall : zlow;
            int32_t* to = row + (1 - w + b);
            for (int32_t i = lo; i <= hi; i += kLanes) {
                V8 m, v;
                std::memcpy(&m, to + i, sizeof m);
                std::memcpy(&v, zs + i, sizeof v);
                v += hb;
                m = v > m ? v : m;
                std::memcpy(to + i, &m, sizeof m);
            }
        }
    }
}

QIMG_AVX2_BUILD void roll_row_avx2(const Surface& s, const int32_t* reduced, const int32_t* ball, int w,
                                   int32_t largest, int32_t r0, int32_t* z, int32_t* bg, int32_t* scratch) {
    roll_row_body(s, reduced, ball, w, largest, r0, z, bg, scratch);
}

}  // namespace

void roll_row(const Surface& s, const int32_t* reduced, const int32_t* ball, int w, int32_t largest,
              int32_t r0, int32_t* z, int32_t* bg, int32_t* scratch) {
    if (simd::UseAvx2()) roll_row_avx2(s, reduced, ball, w, largest, r0, z, bg, scratch);
    else roll_row_body(s, reduced, ball, w, largest, r0, z, bg, scratch);
}

}  // namespace background

namespace {

constexpr char kModule[] = "Common/SubBg_cor";

using background::Surface;

// The 3 x 3 mean of every sample (rows and columns beyond the bitmap repeat its edge),
// the largest sample of each pixel, inverted for a light background, for the columns
// [left, right) of row y; rows[0..2] are rows y - 1, y, y + 1 (clamped).
template <class T>
void pixel_values(const T* const* rows, int32_t width, int spp, int32_t left, int32_t right,
                  bool light, int32_t largest, uint32_t* column, int32_t* out) {
    const int32_t from = std::max(0, left - 1), to = std::min(width, right + 1);
    for (int32_t x = from; x < to; ++x)
        for (int c = 0; c < spp; ++c) {
            const size_t i = static_cast<size_t>(x) * spp + c;
            column[i] = uint32_t{rows[0][i]} + rows[1][i] + rows[2][i];
        }
    for (int32_t x = left; x < right; ++x) {
        const size_t l = static_cast<size_t>(x > 0 ? x - 1 : 0) * spp;
        const size_t m = static_cast<size_t>(x) * spp;
        const size_t r = static_cast<size_t>(x + 1 < width ? x + 1 : x) * spp;
        uint32_t v = 0;
        for (int c = 0; c < spp; ++c) v = std::max(v, (column[l + c] + column[m + c] + column[r + c] + 4) / 9);
        out[x - left] = light ? largest - static_cast<int32_t>(v) : static_cast<int32_t>(v);
    }
}

struct Rect {
    int32_t left, top, right, bottom;
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
};

// Enlargement of reduced background rows and the background row of every image row.
struct Enlarge {
    Rect rect;
    int e, f;
    int32_t sh, sw;
    int32_t largest;
    uint32_t keep;  // mask of the bits a written background value keeps (12-bit data: not the low 4)
    const int32_t* bg;
    size_t stride;

    int32_t clamp(int64_t v) const {
        return static_cast<int32_t>(std::clamp<int64_t>(v, 0, largest)) & static_cast<int32_t>(keep);
    }
    int32_t between(int32_t a, int32_t b, int32_t k) const { return b + (((a - b) * k) >> e); }

    // Written row j (1..sh - 2): reduced background row j over the rectangle's columns.
    void written(int32_t j, int32_t* out) const {
        const int32_t* v = bg + static_cast<size_t>(j) * stride + Surface::kPad;
        const int32_t width = rect.width(), n = sw - 2;
        for (int32_t X = 1; X <= n; ++X) out[X * f] = v[X];
        for (int32_t X = 1; X < n; ++X)
            for (int32_t k = f - 1; k >= 1; --k) out[(X + 1) * f - k] = between(v[X], v[X + 1], k);
        const int32_t first = f, last = n * f;
        const int64_t lslope = n >= 2 ? int64_t{out[first + 1]} - out[first] : 0;
        const int64_t rslope = n >= 2 ? int64_t{out[last]} - out[last - 1] : 0;
        for (int32_t jj = 1; jj <= first; ++jj) out[first - jj] = clamp(out[first] - jj * lslope);
        for (int32_t x = last + 1; x < width; ++x) out[x] = clamp(out[last] + (x - last) * rslope);
        for (int32_t x = first; x <= last; ++x) out[x] &= static_cast<int32_t>(keep);
    }
};

// Two written rows kept at a time, by index.
struct WrittenRows {
    const Enlarge& en;
    int32_t* slot[2];
    int32_t index[2] = {-1, -1};
    int32_t* get(int32_t j) {
        for (int s = 0; s < 2; ++s)
            if (index[s] == j) return slot[s];
        const int s = index[0] < index[1] ? 0 : 1;  // the older (lower) one goes
        en.written(j, slot[s]);
        index[s] = j;
        return slot[s];
    }
};

// The background of image row y (relative to the rectangle's top) into out.
void background_row(const Enlarge& en, WrittenRows& rows, int32_t y, int32_t* out, int32_t* spare) {
    const int32_t f = en.f, n = en.sh - 2, width = en.rect.width();
    const int32_t first = f, last = n * f;
    // Interior row (first <= y <= last).
    auto interior = [&](int32_t yy, int32_t* to) {
        const int32_t j = yy / f, rem = yy % f;
        const int32_t* a = rows.get(j);
        if (rem == 0) {
            std::memcpy(to, a, sizeof(int32_t) * static_cast<size_t>(width));
            return;
        }
        const int32_t* b = rows.get(j + 1);
        a = rows.get(j);
        const int32_t k = f - rem;
        for (int32_t x = 0; x < width; ++x) to[x] = en.between(a[x], b[x], k) & static_cast<int32_t>(en.keep);
    };
    if (y >= first && y <= last) return interior(y, out);
    if (y < first) {
        if (n >= 2) interior(first + 1, spare);
        const int32_t* e1 = rows.get(1);
        const int64_t jj = first - y;
        for (int32_t x = 0; x < width; ++x)
            out[x] = en.clamp(e1[x] - jj * (n >= 2 ? int64_t{spare[x]} - e1[x] : 0));
        return;
    }
    if (n >= 2) interior(last - 1, spare);
    const int32_t* en_ = rows.get(n);
    const int64_t jj = y - last;
    for (int32_t x = 0; x < width; ++x)
        out[x] = en.clamp(en_[x] + jj * (n >= 2 ? int64_t{en_[x]} - spare[x] : 0));
}

template <class T>
void subtract_row(T* row, int spp, const Rect& rc, const int32_t* b, const uint16_t* table, bool light,
                  bool only, int32_t largest) {
    for (int32_t x = rc.left; x < rc.right; ++x) {
        const int32_t bx = b[x - rc.left];
        T* p = row + static_cast<size_t>(x) * spp;
        for (int c = 0; c < spp; ++c) {
            const int32_t s = p[c];
            p[c] = static_cast<T>(only ? bx : light ? table[std::min(s + bx, largest)] : table[std::max(s - bx, 0)]);
        }
    }
}

int subtract_background(BitmapHandle& bitmap, unsigned radius, unsigned shrink, unsigned brightness,
                        unsigned flags) {
    if (shrink > 4 || radius > 5000 || brightness > 400 || (flags & ~0x11u) != 0) return ERR_INVALID_PARAMETER;
    if (int rc = frame::CallFrame::presence(&bitmap); rc != SUCCESS) return rc;
    if (bitmap.BitsPerPixel < 8 || (bitmap.BitsPerPixel == 8 && !IsGrayBitmap(&bitmap))) return ERR_INVALID_PARAMETER;
    RECT bounds{};
    if (int rc = GetBitmapRegionBounds(&bitmap, 0, &bounds); rc != SUCCESS) return rc;
    const Rect rect{std::max(0, bounds.left), std::max(0, bounds.top), std::min(bitmap.Width, bounds.right),
                    std::min(bitmap.Height, bounds.bottom)};
    if (rect.width() < 3 || rect.height() < 3) return ERR_INVALID_PARAMETER;
    if (rect.width() < 10 || rect.height() < 10) shrink = 1;
    background::Plan plan = background::plan_for(radius, shrink);
    // A reduction that would leave fewer than three points across has no background sample
    // to enlarge from: such a rectangle is rolled unreduced.
    if ((rect.width() >> plan.e) < 3 || (rect.height() >> plan.e) < 3) plan = background::plan_for(radius, 1);
    const int e = plan.e, f = 1 << e, w = plan.w;
    const bool light = (flags & SUBBG_LIGHT_BACKGROUND) != 0, only = (flags & SUBBG_BACKGROUND_ONLY) != 0;

    StatusRecord status;
    StatusReportBegin(&status);
    RowContextGuard context;
    if (int rc = context.begin(&bitmap, kRowModeSamples); rc != SUCCESS) return rc;
    const int bits = RowContextSampleBits(context.get()), spp = RowContextSamplesPerPixel(context.get());
    const int32_t largest = bits == 8 ? 255 : 65535;
    const uint32_t keep = bitmap.Order == ORDER_GRAY && bitmap.BitsPerPixel == 12 ? ~15u : ~0u;

    Surface s;
    s.sw = rect.width() >> e;
    s.sh = rect.height() >> e;
    const size_t width = static_cast<size_t>(bitmap.Width), samples = width * spp;
    const size_t rowBytes = static_cast<size_t>(RowContextBufferSize(context.get()));
    WorkBuffer<int32_t> ball(static_cast<size_t>(w + 1) * (w + 1), __LINE__, kModule);
    WorkBuffer<int32_t> reduced(s.cells(), __LINE__, kModule), bg(s.cells(), __LINE__, kModule);
    WorkBuffer<int32_t> scratch(3 * (static_cast<size_t>(s.sw) + w + background::kLanesSlack), __LINE__, kModule);
    WorkBuffer<uint16_t> table(static_cast<size_t>(largest) + 1, __LINE__, kModule);
    WorkBuffer<uint8_t> ring(3 * rowBytes, __LINE__, kModule), work(rowBytes, __LINE__, kModule);
    WorkBuffer<uint32_t> column(samples, __LINE__, kModule);
    WorkBuffer<int32_t> values(static_cast<size_t>(rect.width()), __LINE__, kModule);
    WorkBuffer<int32_t> lines(4 * static_cast<size_t>(rect.width()), __LINE__, kModule);
    if (!ball || !reduced || !bg || !scratch || !table || !ring || !work || !column || !values || !lines)
        return ERR_NO_MEMORY;
    if (int rc = RowContextPrepare(context.get()); rc != SUCCESS) return rc;
    background::ball_heights(ball.get(), plan.r, w);
    for (int32_t i = 0; i <= largest; ++i)
        table[static_cast<size_t>(i)] =
            static_cast<uint16_t>(std::min<int64_t>(int64_t{i} * brightness / 100, largest));
    std::fill(bg.get(), bg.get() + s.cells(), 0);

    // Reduction.
    const int32_t reducedRows = s.sh * f;
    ProgressSteps reducing(status, reducedRows, 0, 30);
    if (int rc = reducing.start(); rc != SUCCESS) return rc;
    int32_t held[3] = {-1, -1, -1};
    auto row_of = [&](int32_t y, int32_t* slot) -> int {
        y = std::clamp(y, 0, bitmap.Height - 1);
        for (int k = 0; k < 3; ++k)
            if (held[k] == y) return *slot = k, SUCCESS;
        return -1 - y;  // not held
    };
    for (int32_t Y = 0; Y < s.sh; ++Y) {
        int32_t* red = reduced.get() + static_cast<size_t>(Y) * s.stride();
        std::fill(red, red + s.stride(), Surface::kOutside);
        int32_t* cell = red + Surface::kPad;
        for (int32_t X = 1; X < s.sw; ++X) cell[X] = largest;
        for (int32_t dy = 0; dy < f; ++dy) {
            if (Y == 0) {  // row 0 does not take part in the rolling
                if (int rc = reducing.step(); rc != SUCCESS) return rc;
                continue;
            }
            const int32_t y = rect.top + Y * f + dy;
            // Rows y - 1, y, y + 1 (clamped) in the ring; a missing one replaces one not needed.
            int32_t need[3] = {std::clamp(y - 1, 0, bitmap.Height - 1), y, std::min(y + 1, bitmap.Height - 1)};
            int32_t at[3];
            for (int k = 0; k < 3; ++k) {
                if (row_of(need[k], &at[k]) == SUCCESS) continue;
                int slot = 0;
                while (held[slot] == need[0] || held[slot] == need[1] || held[slot] == need[2]) ++slot;
                if (int rc = RowContextGetRow(context.get(), ring.get() + slot * rowBytes, need[k], nullptr, nullptr);
                    rc != SUCCESS)
                    return rc;
                held[slot] = need[k];
                at[k] = slot;
            }
            if (bits == 8) {
                const uint8_t* rows[3];
                for (int k = 0; k < 3; ++k) rows[k] = ring.get() + at[k] * rowBytes;
                pixel_values(rows, bitmap.Width, spp, rect.left, rect.left + s.sw * f, light, largest, column.get(),
                             values.get());
            } else {
                const uint16_t* rows[3];
                for (int k = 0; k < 3; ++k) rows[k] = reinterpret_cast<const uint16_t*>(ring.get() + at[k] * rowBytes);
                pixel_values(rows, bitmap.Width, spp, rect.left, rect.left + s.sw * f, light, largest, column.get(),
                             values.get());
            }
            for (int32_t X = 1; X < s.sw; ++X) {
                const int32_t* v = values.get() + static_cast<size_t>(X) * f;
                int32_t m = cell[X];
                for (int32_t k = 0; k < f; ++k) m = std::min(m, v[k]);
                cell[X] = m;
            }
            if (int rc = reducing.step(); rc != SUCCESS) return rc;
        }
    }

    // Rolling.
    ProgressSteps rolling(status, s.sh + w - 2, 30, 100);
    if (int rc = background::roll(s, reduced.get(), ball.get(), w, largest, bg.get(), scratch.get(),
                                  [&](int32_t) { return rolling.step(); });
        rc != SUCCESS)
        return rc;
    if (int rc = ReportStatus(&status, 100); rc != SUCCESS) return rc;

    // Enlargement and subtraction: nothing below can fail or stop.
    const Enlarge en{rect, e, f, s.sh, s.sw, largest, keep, bg.get(), s.stride()};
    WrittenRows written{en, {lines.get(), lines.get() + rect.width()}};
    int32_t* brow = lines.get() + 2 * static_cast<size_t>(rect.width());
    int32_t* spare = brow + rect.width();
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        background_row(en, written, y - rect.top, brow, spare);
        if (int rc = RowContextGetRow(context.get(), work.get(), y, nullptr, nullptr); rc != SUCCESS) return rc;
        if (bits == 8) subtract_row(work.get(), spp, rect, brow, table.get(), light, only, largest);
        else subtract_row(reinterpret_cast<uint16_t*>(work.get()), spp, rect, brow, table.get(), light, only, largest);
        if (int rc = RowContextPutRow(context.get(), work.get(), y, nullptr, nullptr); rc != SUCCESS) return rc;
    }
    NotifyBitmapChanged(&bitmap);
    return SUCCESS;
}

}  // namespace
}  // namespace qimg

using namespace qimg;

extern "C" QIMG_API int Q_SubtractBackgroundBitmap(BitmapHandle* bitmap, unsigned radius, unsigned shrink,
                                                   unsigned brightness, unsigned flags) noexcept {
    if (int rc = frame::CallFrame::check(bitmap); rc != SUCCESS) return rc;
    if (!bitmap) return ERR_POINTER_NULL;
    if (is_signed(*bitmap)) return ERR_SIGNED_DATA_NOT_SUPPORTED;
    return subtract_background(*bitmap, radius, shrink, brightness, flags);
}
