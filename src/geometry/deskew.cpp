// SPDX-License-Identifier: Apache-2.0
//
// Q_DeskewBitmap and Q_DeskewCheckBitmap: skew measured by row correlation on a working
// copy of the page (or on a copy smeared into blobs, or from the slopes of straight lines),
// and corrected by the kernel rotation or the fast 1-bit rotation.
//
// Row correlation: row y at column x is compared with row y + d at column x + 256 over the
// first Width - 256 columns, for the rows 92 ... Height - 93. 1-bit rows count the positions
// where both pixels are white, 64 pixels a word at a time (the shift is whole bytes); gray
// rows sum the products of the two samples, divided by 65025 per row.
#include "geometry/deskew.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "cleanup/rule_options.hpp"
#include "frame/frame.hpp"
#include "geometry/fast_rotate.hpp"
#include "platform/kernel/bitmap.hpp"
#include "platform/util/bit_count.hpp"
#include "platform/kernel/bitmap_like.hpp"
#include "geometry/deskew_prepare.hpp"
#include "platform/kernel/memory.hpp"
#include "platform/kernel/orientation.hpp"
#include "platform/kernel/pixel_colour.hpp"
#include "platform/kernel/pixels.hpp"
#include "platform/util/min_max_filter.hpp"
#include "qimg/geometry.h"
#include "qimg/rect.h"

namespace qimg {
namespace {

constexpr char kModule[] = "Common/DESKEW";
constexpr int32_t kRange = 92;   // largest vertical offset
constexpr int32_t kShift = 256;  // horizontal distance of the compared pixels
constexpr COLORREF kWhite = RGB(255, 255, 255);

// A bitmap record owned for a scope (freed on every path).
using Copy = OwnedBitmap;

// The rows of the measuring image in the form the scores read: 1 bit with white pixels as
// set bits and nothing past the compared columns, or 8-bit samples.
class Rows {
public:
    int load(const BitmapHandle& m) {
        w_ = m.Width;
        h_ = m.Height;
        bits_ = m.BitsPerPixel == 1;
        const auto* base = static_cast<const uint8_t*>(m.KernelStore);
        if (bits_) {
            if (!m.Palette || m.ColorCount < 2) return ERR_NO_BITMAP;
            words_ = (w_ + 63) / 64 + 1;
            data_ = WorkBuffer<uint64_t>(static_cast<size_t>(words_) * h_, __LINE__, kModule);
            if (!data_) return ERR_NO_MEMORY;
            std::memset(data_.get(), 0, static_cast<size_t>(words_) * h_ * sizeof(uint64_t));
            // White is the lighter entry; entry 0 when both are as light.
            const int white = lightness(m.Palette[1]) > lightness(m.Palette[0]) ? 1 : 0;
            const uint8_t flip = white ? 0x00 : 0xFF;
            const int32_t bytes = (w_ + 7) / 8;
            for (int32_t y = 0; y < h_; ++y) {
                const uint8_t* row = base + static_cast<int64_t>(y) * m.BytesPerLine;
                auto* out = reinterpret_cast<uint8_t*>(data_.get() + static_cast<int64_t>(y) * words_);
                for (int32_t k = 0; k < bytes; ++k) out[k] = static_cast<uint8_t>(row[k] ^ flip);
                if (w_ & 7) out[bytes - 1] = static_cast<uint8_t>(out[bytes - 1] & (0xFF00u >> (w_ & 7)));
            }
        } else {
            gray_ = base;
            stride_ = m.BytesPerLine;
        }
        return SUCCESS;
    }

    // The agreement of the rows at vertical offset d.
    int64_t score(int32_t d) const {
        const int32_t n = w_ - kShift;
        int64_t total = 0;
        if (n <= 0) return 0;
        if (bits_) {
            // Columns [0, n) of row y against [256, 256 + n) of row y + d: the second starts
            // 4 words in. Words are compared as stored bytes; the mask keeps n pixels.
            const int32_t full = n / 64, rest = n % 64;
            uint64_t restMask = 0;
            if (rest) {
                uint8_t m[8] = {};
                for (int32_t i = 0; i < rest; ++i) m[i / 8] = static_cast<uint8_t>(m[i / 8] | (0x80u >> (i % 8)));
                std::memcpy(&restMask, m, 8);
            }
            if (h_ <= 2 * kRange) return 0;
            const uint64_t* a = data_.get() + static_cast<int64_t>(kRange) * words_;
            const uint64_t* b = data_.get() + static_cast<int64_t>(kRange + d) * words_ + kShift / 64;
            total = static_cast<int64_t>(and_count_rows(a, b, words_, static_cast<size_t>(h_ - 2 * kRange),
                                                        static_cast<size_t>(full + (rest ? 1 : 0)),
                                                        rest ? restMask : ~uint64_t{0}));
        } else {
            for (int32_t y = kRange; y < h_ - kRange; ++y) {
                const uint8_t* a = gray_ + static_cast<int64_t>(y) * stride_;
                const uint8_t* b = gray_ + static_cast<int64_t>(y + d) * stride_ + kShift;
                uint64_t s = 0;
                for (int32_t x = 0; x < n; ++x) s += static_cast<uint32_t>(a[x]) * b[x];
                total += static_cast<int64_t>(s / 65025);
            }
        }
        return total;
    }

private:
    int32_t w_ = 0, h_ = 0, words_ = 0, stride_ = 0;
    bool bits_ = false;
    WorkBuffer<uint64_t> data_;
    const uint8_t* gray_ = nullptr;
};


struct Measured {
    int32_t angle = 0;
    int32_t trend = 0;
    double clarity = 0;  // how far the peak stands above the mean of the smoothed scores
};

// The correlation method on m (8-bit gray or 1 bit), progress from first to last percent.
int correlate(BitmapHandle& m, bool prefilter, StatusRecord& status, int first, int last, Measured* out) {
    if (m.BitsPerPixel == 1 && (!m.Palette || m.ColorCount < 2)) return ERR_NO_BITMAP;
    if (prefilter) {
        if (int rc = UtilPrepareForDeskew(&m, 0xCC, 0x102); rc != SUCCESS) return rc;
        if (int rc = UtilNormalizeBitmap(&m); rc != SUCCESS) return rc;
        if (int rc = UtilMinFilter(&m, 11); rc != SUCCESS) return rc;
    }
    Rows rows;
    if (int rc = rows.load(m); rc != SUCCESS) return rc;
    constexpr int32_t kCoarse = kRange + 1;  // d = -92, -90, ..., 92
    int64_t raw[kCoarse], smooth[kCoarse];
    ProgressSteps progress(status, kCoarse + 2, first, last);
    if (int rc = progress.start(); rc != SUCCESS) return rc;
    const bool rowsEnough = m.Height > 2 * kRange;
    for (int32_t i = 0; i < kCoarse; ++i) {
        raw[i] = rowsEnough ? rows.score(2 * i - kRange) : 0;
        if (int rc = progress.step(); rc != SUCCESS) return rc;
    }
    int32_t peak = 0, trend = 0;
    int64_t previous = 0;
    for (int32_t i = 0; i < kCoarse; ++i) {
        const int64_t left = raw[std::max(i - 1, 0)], right = raw[std::min(i + 1, kCoarse - 1)];
        smooth[i] = (left + raw[i] + right) / 3;
        if (smooth[i] > smooth[peak]) peak = i;
        trend += smooth[i] >= previous ? 1 : -1;
        previous = smooth[i];
    }
    double mean = 0;
    for (int32_t i = 0; i < kCoarse; ++i) mean += static_cast<double>(smooth[i]) / kCoarse;
    out->clarity = mean > 0 ? (static_cast<double>(smooth[peak]) - mean) / mean : 0;
    int32_t d = 2 * peak - kRange;
    int64_t best = raw[peak];
    const int32_t centre = d;
    for (int32_t side : {-1, 1}) {
        const int32_t e = centre + side;
        if (e >= -kRange && e <= kRange) {
            const int64_t s = rowsEnough ? rows.score(e) : 0;
            if (s > best) {
                best = s;
                d = e;
            }
        }
        if (int rc = progress.step(); rc != SUCCESS) return rc;
    }
    auto angle = static_cast<int32_t>(std::trunc(std::atan(d / static_cast<double>(kShift)) * 180 / std::numbers::pi * 100));
    if (AngleNegated(m.ViewPerspective)) angle = -angle;
    out->angle = angle;
    out->trend = trend;
    return SUCCESS;
}

// The line method's record of the lines found.
struct LineSlopes {
    double weighted = 0;
    int64_t weight = 0;
};

int record_line(HRGN region, int startRow, int startColumn, int length, void* user) {
    auto* lines = static_cast<LineSlopes*>(user);
    RECT box{0, 0, 0, 0};
    if (region) {
        GetRgnBox(region, &box);
        DeleteObject(region);
    }
    const int32_t right = box.right - 1, bottom = box.bottom - 1;
    if (startColumn != right && length / 8 > 0) {
        const int32_t far = std::abs(startRow - bottom) < std::abs(startRow - box.top) ? box.top : bottom;
        const double slope = static_cast<double>(far - startRow) / (startColumn - right);
        lines->weighted += std::atan(slope) * 180 / std::numbers::pi * (length / 8);
        lines->weight += length / 8;
    }
    return 2;
}

int measure_lines(BitmapHandle& m, Measured* out) {
    if (m.BitsPerPixel == 1 && (!m.Palette || m.ColorCount < 2)) return ERR_NO_BITMAP;
    if (int rc = UtilPrepareForDeskew(&m, 0xCC, 0x102); rc != SUCCESS) return rc;
    if (int rc = ConvertBitmapColorRes(&m, &m, kBitmapStructSize, 1, KERNEL_CONVERT_FIXED_PALETTE, nullptr, nullptr,
                                       0, nullptr, nullptr);
        rc != SUCCESS)
        return rc;
    if (int rc = UtilNormalizeBitmap(&m); rc != SUCCESS) return rc;
    // Ink is in set bits now: ORing the page shifted a column either way closes one-pixel gaps.
    for (int32_t dx : {1, -1})
        if (int rc = CombineBitmaps(&m, dx, 0, m.Width, m.Height, &m, 0, 0, COMBINE_OR); rc != SUCCESS) return rc;
    LineRemoveOptions o = cleanup::horizontal_rule_options(LINE_COLLECT_CHANGES | LINE_CALLBACK_REGION | LINE_USE_VARIANCE);
    LineSlopes lines;
    const int rc = Q_LineRemoveBitmap(&m, &o, &record_line, &lines);
    if (o.ChangesRegion) DeleteObject(o.ChangesRegion);
    if (rc != SUCCESS) return rc;
    out->angle = lines.weight ? static_cast<int32_t>(std::trunc(lines.weighted / static_cast<double>(lines.weight) * 100)) : 0;
    out->trend = 0;
    return SUCCESS;
}

// The angle kept from a doubtful first measurement and the one on the turned copy. A first
// measurement within +-19 degrees whose scores peak more clearly than the turned copy's is
// kept: the turned copy of a skewed text page has no lines to follow and its scores only
// wander. Otherwise 0 when either is 0, when they differ in sign within +-19 degrees or both
// lie beyond it, else the one whose scores peak more clearly.
int32_t choose(const Measured& first, const Measured& second) {
    const int32_t a = first.angle, b = second.angle;
    const bool bigA = std::abs(a) > 1900, bigB = std::abs(b) > 1900;
    if (!bigA && first.clarity > second.clarity) return a;
    if (a == 0 || b == 0) return 0;
    if ((a < 0) != (b < 0) && !bigA && !bigB) return 0;
    if (bigA && bigB) return 0;
    return first.clarity > second.clarity ? a : b;
}

// The largest enlarged measuring copy: 32 times the working size of 1280 x 644 pixels for
// 1-bit pages (compared a word at a time), room for receipts and other long pages; 8 times
// for gray copies, whose pixels are compared one by one.
constexpr int64_t kWorkingPixels = int64_t{5} * kShift * 7 * kRange;
constexpr int64_t max_measuring_pixels(int32_t bitsPerPixel) {
    return (bitsPerPixel == 1 ? 32 : 8) * kWorkingPixels;
}

// Measures on the copy c and corrects the page p.
int measure_and_correct(BitmapHandle& p, BitmapHandle& c, int* angleOut, COLORREF fill, unsigned flags,
                        StatusRecord& status, const DeskewFinish& finish) {
    const bool detectOnly = (flags & 0xF) == DESKEW_DETECT_ONLY;
    const bool lineMethod = (flags & DESKEW_LINE_METHOD) != 0;
    const int32_t copyWidth = c.Width, copyHeight = c.Height;
    Copy enlarged;
    BitmapHandle* m = &c;
    if (c.Width < 5 * kShift || c.Height < 7 * kRange || c.BitsPerPixel != 1) {
        if (int rc = ReorientBitmap(&enlarged.b, &c, kBitmapStructSize, c.ViewPerspective, KERNEL_REORIENT_ALL);
            rc != SUCCESS)
            return rc;
        m = &enlarged.b;
        if (!lineMethod && (c.Width < 5 * kShift || c.Height < 7 * kRange)) {
            const int64_t h1 = int64_t{7 * kRange} * c.Width / c.Height;
            const int64_t nw = h1 >= 5 * kShift ? h1 : 5 * kShift;
            const int64_t nh = h1 >= 5 * kShift ? 7 * kRange : int64_t{5 * kShift} * c.Height / c.Width;
            if (nw > (1 << 20) || nh > (1 << 20)) return ERR_INVALID_PARAMETER;
            // A strip many times longer than wide would be enlarged to a copy hundreds of times
            // the working size (a 2 x 540 copy to 1280 x 691200) for a skew it cannot show:
            // such a page reads as level.
            if (nw * nh > max_measuring_pixels(c.BitsPerPixel)) {
                if (int rc = ReportStatus(&status, 50); rc != SUCCESS) return rc;
                if (angleOut) *angleOut = 0;
                if (detectOnly) return finish ? finish() : SUCCESS;
                return CorrectSkew(p, 0, fill, flags, copyWidth, copyHeight, status, finish, false);
            }
            if (int rc = KernelResizeBitmap(m, static_cast<int>(nw), static_cast<int>(nh), KERNEL_RESIZE_AREA);
                rc != SUCCESS)
                return rc;
        }
        if (m->BitsPerPixel != 1 && !lineMethod) {
            if (int rc = ConvertToGrayscale(m, 8); rc != SUCCESS) return rc;
        }
    }
    if (int rc = ReportStatus(&status, 25); rc != SUCCESS) return rc;

    Measured first;
    int32_t angle = 0;
    if (lineMethod) {
        if (int rc = measure_lines(*m, &first); rc != SUCCESS) return rc;
        angle = first.angle;
    } else {
        if (int rc = correlate(*m, (flags & DESKEW_PREFILTER) != 0, status, 25, detectOnly ? 50 : 33, &first);
            rc != SUCCESS)
            return rc;
        angle = first.angle;
        if (first.trend >= 7 || first.trend <= -7 || std::abs(first.angle) > 1900) {
            if (int rc = KernelRotateBitmap(m, -9000, KERNEL_ROTATE_RESIZE, kWhite); rc != SUCCESS) return rc;
            Measured second;
            if (int rc = correlate(*m, false, status, detectOnly ? 50 : 33, detectOnly ? 50 : 33, &second);
                rc != SUCCESS)
                return rc;
            angle = choose(first, second);
        }
    }
    if (int rc = ReportStatus(&status, 50); rc != SUCCESS) return rc;
    if (angleOut) *angleOut = angle;

    if (detectOnly) return finish ? finish() : SUCCESS;
    return CorrectSkew(p, angle, fill, flags, copyWidth, copyHeight, status, finish, false);
}

}  // namespace

namespace {
// A 1-bit page rotated as gray and thresholded back with its palette, for smoother edges.
int rotate_through_gray(BitmapHandle& page, int32_t angle, int quality, COLORREF fill, bool background) {
    PaletteHandle palette = nullptr;
    if (int rc = CreateBitmapPaletteHandle(&page, &palette); rc != SUCCESS) return rc;
    struct Release {
        PaletteHandle p;
        ~Release() { DeletePaletteHandle(p); }
    } release{palette};
    if (int rc = ConvertBitmapColorRes(&page, &page, kBitmapStructSize, 8, 0, nullptr, nullptr, 0, nullptr, nullptr);
        rc != SUCCESS)
        return rc;
    if (int rc = KernelRotateBitmapEx(&page, angle, quality, fill, background ? 67 : 34, 100, static_cast<float>(page.Width) / 2,
                                      static_cast<float>(page.Height) / 2);
        rc != SUCCESS)
        return rc;
    if (int rc = UtilThresholdBitmap(&page, 200, 0xFF, kWhite, 0, 0); rc != SUCCESS) return rc;
    return ConvertBitmapColorRes(&page, &page, kBitmapStructSize, 1, KERNEL_CONVERT_USE_PALETTE, nullptr, palette, 0,
                                 nullptr, nullptr);
}
}  // namespace

int CorrectSkew(BitmapHandle& p, int32_t angle, COLORREF fill, unsigned flags, int32_t width, int32_t height,
                StatusRecord& status, const DeskewFinish& finish, bool throughGray) {
    const double tangent = std::fabs(std::tan(angle * std::numbers::pi / 18000.0));
    if ((flags & 0xF) == DESKEW_DETECT_ONLY || angle == 0 ||
        ((flags & 0xF00) && tangent * width / height <= 0.005))
        return finish ? finish() : SUCCESS;

    const bool background = (flags & 0xF0) == DESKEW_BACKGROUND_FILL;
    if (background) {
        uint64_t histogram[256];
        {
            frame::RegionSaveRestore region(p);
            if (int rc = GetGrayHistogram(&p, histogram, 256); rc != SUCCESS) return rc;
        }
        int v = 0;
        for (int i = 1; i < 256; ++i)
            if (histogram[i] > histogram[v]) v = i;
        fill = RGB(v, v, v);
    }
    if (int rc = ReportStatus(&status, 60); rc != SUCCESS) return rc;
    const int quality = (flags & 0xF000) == DESKEW_ROTATE_QUALITY_1   ? KERNEL_ROTATE_BILINEAR
                        : (flags & 0xF000) == DESKEW_ROTATE_QUALITY_2 ? KERNEL_ROTATE_BICUBIC
                                                                       : 0;
    // The page is rotated as a copy that replaces it only when the last report agreed, so
    // that a stop leaves the page as it was.
    Copy r;
    if (int rc = DuplicateBitmap(&r.b, &p, kBitmapStructSize); rc != SUCCESS) return rc;
    if (p.BitsPerPixel == 1 && (flags & 0xF00000) == DESKEW_FAST_ROTATE) {
        if (int rc = FastRotateBitmap(&r.b, angle, static_cast<unsigned>(quality), fill); rc != SUCCESS) return rc;
    } else if (p.BitsPerPixel == 1 && throughGray) {
        if (int rc = rotate_through_gray(r.b, angle, quality, fill, background); rc != SUCCESS) return rc;
    } else {
        if (int rc = KernelRotateBitmapEx(&r.b, angle, quality, fill, background ? 67 : 34, 100, static_cast<float>(p.Width) / 2,
                                          static_cast<float>(p.Height) / 2);
            rc != SUCCESS)
            return rc;
    }
    if (int rc = ReportStatus(&status, 99); rc != SUCCESS) return rc;
    if (finish) {
        if (int rc = finish(); rc != SUCCESS) return rc;
    }
    const int32_t xr = r.b.XResolution, yr = r.b.YResolution, vp = r.b.ViewPerspective;
    take_image(p, r.b);
    p.XResolution = xr;
    p.YResolution = yr;
    p.ViewPerspective = vp;
    FreeBitmapRegion(&p);
    NotifyBitmapChanged(&p);
    return SUCCESS;
}

namespace {

// The smearing filter for a page of width x height with `dark` and `light` pixels after the
// threshold: its size, from the diagonal and the ink share, and whether it is the maximum
// filter (the light parts grow) rather than the minimum filter.
struct SmearFilter {
    uint32_t size;
    bool maximum;
};
SmearFilter smear_filter(int32_t width, int32_t height, uint64_t dark, uint64_t light) {
    const uint64_t all = std::max<uint64_t>(dark + light, 1);
    const auto black = static_cast<int64_t>(1000 * dark / all), white = static_cast<int64_t>(1000 * light / all);
    const double diagonal = std::trunc(std::sqrt(double(width) * width + double(height) * height));
    const int64_t s = std::clamp<int64_t>(static_cast<int64_t>(diagonal / 1200 * 15), 5, 15);
    const int64_t size = std::clamp<int64_t>((1000 - std::min(black, white)) * s / 900, 5, 15);
    return {static_cast<uint32_t>(size), white < black};
}

// out[x] = OR of in[x - before ... x - before + length - 1] along a row of words (pixels
// outside the row are clear), 1 <= length <= 64, 0 <= before < 64; scratch has words + 1.
void or_along(const uint64_t* in, uint64_t* out, uint64_t* scratch, int32_t words, int32_t length, int32_t before) {
    // The row moved on by `before` pixels, into one word more; then runs of 1, 2, 4, ...
    // pixels from each x on, and two overlapping runs give `length`.
    const int32_t n = words + 1;
    for (int32_t i = 0; i < n; ++i) {
        const uint64_t here = i < words ? in[i] : 0, previous = i > 0 ? in[i - 1] : 0;
        scratch[i] = before ? (here >> before) | (previous << (64 - before)) : here;
    }
    auto ahead = [n](const uint64_t* v, int32_t i, int32_t k) {  // pixels x + k on, 1 <= k <= 63
        return (v[i] << k) | (i + 1 < n ? v[i + 1] >> (64 - k) : 0);
    };
    int32_t run = 1;
    while (2 * run <= length) {
        for (int32_t i = 0; i < n; ++i) scratch[i] |= ahead(scratch, i, run);
        run *= 2;
    }
    const int32_t rest = length - run;
    for (int32_t i = 0; i < words; ++i) out[i] = rest ? scratch[i] | ahead(scratch, i, rest) : scratch[i];
}

// The smeared copy of a 1-bit page without a region, on packed words: a pixel is light when
// its palette entry's gray level (as the gray conversion gives it) is 128 or more; the
// minimum or maximum filter of a two-level image grows the dark or the light pixels by the
// window (reaching (size - 1) / 2 before each pixel and the rest after it, clipped to the
// page), done as ORs of shifted words along the rows and then down the columns. Gives the
// pixels and palette of the gray steps (SmearedCopy, which tests hold it to).
int smear_bits(BitmapHandle& p, OwnedBitmap& c) {
    if (int rc = AccessBitmapStorage(p); rc != SUCCESS) return rc;
    const int32_t w = p.Width, h = p.Height, bytes = p.BytesPerLine, words = (w + 63) / 64;
    ColourReader reader;
    if (int rc = reader.begin(p, __LINE__, kModule); rc != SUCCESS) return rc;
    WorkBuffer<uint8_t> probe(static_cast<size_t>(bytes), __LINE__, kModule);
    if (!probe) return ERR_NO_MEMORY;
    std::memset(probe.get(), 0, static_cast<size_t>(bytes));
    const bool light0 = reader.lightness(probe.get())[0] >= 128;
    probe[0] = 0x80;
    const bool light1 = reader.lightness(probe.get())[0] >= 128;

    // The light pixels (rows of `words` words in reading order, nothing past the width), and
    // their count.
    const size_t cells = static_cast<size_t>(words) * h;
    WorkBuffer<uint64_t> plane(cells, __LINE__, kModule), scratch(static_cast<size_t>(words) + 1, __LINE__, kModule);
    if (!plane || !scratch) return ERR_NO_MEMORY;
    const uint64_t lastMask = w % 64 ? ~uint64_t{0} << (64 - w % 64) : ~uint64_t{0};
    const auto* base = static_cast<const uint8_t*>(p.KernelStore);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = base + static_cast<int64_t>(y) * bytes;
        uint64_t* out = plane.get() + static_cast<size_t>(y) * words;
        for (int32_t k = 0; k < words; ++k) {
            const uint64_t v = load_bits64(row, bytes, 8 * k);
            out[k] = (light1 ? v : 0) | (light0 ? ~v : 0);
        }
        out[words - 1] &= lastMask;
    }
    const auto light = and_count_rows(plane.get(), plane.get(), words, static_cast<size_t>(h), static_cast<size_t>(words),
                                      ~uint64_t{0});
    const SmearFilter f = smear_filter(w, h, static_cast<uint64_t>(w) * h - light, light);
    const auto length = static_cast<int32_t>(f.size), before = (length - 1) / 2;

    // The pixels that grow (the light ones under the maximum filter, the dark ones under the
    // minimum filter), grown along the rows.
    for (int32_t y = 0; y < h; ++y) {
        uint64_t* row = plane.get() + static_cast<size_t>(y) * words;
        if (!f.maximum) {
            for (int32_t k = 0; k < words; ++k) row[k] = ~row[k];
            row[words - 1] &= lastMask;
        }
        or_along(row, row, scratch.get(), words, length, before);
        row[words - 1] &= lastMask;
    }
    // Down the columns, row y takes rows y - before ... y - before + length - 1 within the
    // page: the plane becomes runs of 1, 2, 4, ... rows from each row down (clipped at the
    // bottom), and two overlapping runs give a window. The windows cut short at the top are
    // shorter than a run: they take the first rows as they were, kept aside.
    const int32_t kept = std::min(length, h);
    WorkBuffer<uint64_t> top(static_cast<size_t>(words) * kept, __LINE__, kModule);
    if (!top) return ERR_NO_MEMORY;
    std::memcpy(top.get(), plane.get(), static_cast<size_t>(words) * kept * sizeof(uint64_t));
    int32_t run = 1;
    while (2 * run <= length) {
        for (int32_t y = 0; y + run < h; ++y) {
            uint64_t* row = plane.get() + static_cast<size_t>(y) * words;
            const uint64_t* below = row + static_cast<size_t>(run) * words;
            for (int32_t k = 0; k < words; ++k) row[k] |= below[k];
        }
        run *= 2;
    }

    const RGBQUAD blackWhite[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    if (int rc = KernelCreateBitmap(&c.b, kBitmapStructSize, KERNEL_MEMORY_CONVENTIONAL, w, h, 1, ORDER_BGR, blackWhite,
                                    p.ViewPerspective, nullptr);
        rc != SUCCESS)
        return rc;
    auto* to = static_cast<uint8_t*>(c.b.KernelStore);
    const int32_t used = (w + 7) / 8;
    for (int32_t y = 0; y < h; ++y) {
        const int32_t first = std::max(y - before, 0), last = std::min(y - before + length - 1, h - 1);
        const uint64_t* low = plane.get() + static_cast<size_t>(first) * words;
        const uint64_t* high = plane.get() + static_cast<size_t>(std::max(first, last - run + 1)) * words;
        const bool cut = last - first + 1 < run && last < h - 1;
        uint8_t* row = to + static_cast<int64_t>(y) * c.b.BytesPerLine;
        for (int32_t k = 0; k < words; ++k) {
            uint64_t v = low[k] | high[k];
            if (cut) {
                v = 0;
                for (int32_t r = first; r <= last; ++r) v |= top[static_cast<size_t>(r) * words + k];
            }
            if (!f.maximum) v = ~v;
            store_bits64(row, used, 8 * k, k + 1 == words ? v & lastMask : v);
        }
    }
    return SUCCESS;
}

}  // namespace

int SmearedCopy(BitmapHandle& p, OwnedBitmap& c, bool reduce, bool exportFilters, SmearWay way) {
    const bool reduced = reduce && p.Width > 2000 && p.Height > 2000;
    if (way == SmearWay::Fastest && !reduced && p.BitsPerPixel == 1 && !p.Region && p.Palette && p.ColorCount >= 2)
        return smear_bits(p, c);
    if (int rc = DuplicateBitmap(&c.b, &p, kBitmapStructSize); rc != SUCCESS) return rc;
    const int32_t k = !reduce                                  ? 1
                      : c.b.Width > 4000 && c.b.Height > 4000 ? 4
                      : c.b.Width > 2000 && c.b.Height > 2000 ? 2
                                                              : 1;
    if (k > 1) {
        if (int rc = KernelResizeBitmap(&c.b, c.b.Width / k, c.b.Height / k, KERNEL_RESIZE_AREA); rc != SUCCESS)
            return rc;
    }
    if (int rc = ConvertToGrayscale(&c.b, 8); rc != SUCCESS) return rc;
    if (int rc = UtilThresholdBitmap(&c.b, 128, 0xFF, kWhite, 0, 0); rc != SUCCESS) return rc;
    uint64_t histogram[256];
    if (int rc = GetGrayHistogram(&c.b, histogram, 256); rc != SUCCESS) return rc;
    const SmearFilter f = smear_filter(c.b.Width, c.b.Height, histogram[0], histogram[255]);
    // The filters take gray samples: the thresholded page is smeared before it becomes 1 bit.
    const int rc = f.maximum ? (exportFilters ? Q_MaxFilterBitmap(&c.b, f.size) : UtilMaxFilter(&c.b, f.size))
                             : (exportFilters ? Q_MinFilterBitmap(&c.b, f.size) : UtilMinFilter(&c.b, f.size));
    if (rc != SUCCESS) return rc;
    return ConvertBitmapColorRes(&c.b, &c.b, kBitmapStructSize, 1, KERNEL_CONVERT_FIXED_PALETTE, nullptr, nullptr, 0,
                                 nullptr, nullptr);
}

namespace {
// The checks both exports make before the core.
int export_checks(const BitmapHandle* bitmap) { return frame::CallFrame::check(bitmap); }
}  // namespace

int DeskewBitmapCore(BitmapHandle* bitmap, int* angle, COLORREF fill, unsigned flags, StatusRecord& status,
                     const DeskewFinish& finish) {
    if (int rc = frame::CallFrame::struct_size(bitmap); rc != SUCCESS) return rc;
    if (!bitmap) return ERR_POINTER_NULL;
    if (bitmap->HighBit == -1) bitmap->HighBit = bitmap->BitsPerPixel - 1;
    if (is_signed(*bitmap)) return ERR_SIGNED_DATA_NOT_SUPPORTED;
    if ((flags & 0xF) > DESKEW_DETECT_ONLY || ((flags & 0xF0) != 0 && (flags & 0xF0) != DESKEW_BACKGROUND_FILL))
        return ERR_INVALID_PARAMETER;
    if (int rc = check_pixels(bitmap); rc != SUCCESS) return rc;

    Copy c;
    if (flags & 0xF0000) {
        if (int rc = SmearedCopy(*bitmap, c, true, false); rc != SUCCESS) return rc;
    } else {
        if (int rc = DuplicateBitmap(&c.b, bitmap, kBitmapStructSize); rc != SUCCESS) return rc;
        const int32_t k = c.b.Width > 2000 && c.b.Height > 2000 ? 4 : c.b.Width > 1000 && c.b.Height > 1000 ? 2 : 1;
        if (k > 1) {
            if (int rc = KernelResizeBitmap(&c.b, c.b.Width / k, c.b.Height / k, KERNEL_RESIZE_AREA); rc != SUCCESS)
                return rc;
        }
    }
    return measure_and_correct(*bitmap, c.b, angle, fill, flags, status, finish);
}

}  // namespace qimg

using namespace qimg;

extern "C" QIMG_API int Q_DeskewBitmap(BitmapHandle* bitmap, int* angle, COLORREF fill, unsigned flags) noexcept {
    if (int rc = export_checks(bitmap); rc != SUCCESS) return rc;
    StatusRecord status;
    if (int rc = StatusReportBegin(&status); rc != SUCCESS) return rc;
    if (int rc = ReportStatus(&status, 0); rc != SUCCESS) return rc;
    int rc;
    {
        frame::StatusSuspend quiet;
        rc = DeskewBitmapCore(bitmap, angle, fill, flags, status, [&status] { return ReportStatus(&status, 100); });
    }
    return rc;
}

extern "C" QIMG_API int Q_DeskewCheckBitmap(BitmapHandle* bitmap, int* angle, COLORREF fill,
                                           unsigned flags) noexcept {
    if (int rc = export_checks(bitmap); rc != SUCCESS) return rc;
    frame::StatusSuspend quiet;
    StatusRecord status;
    StatusReportBegin(&status);
    return DeskewBitmapCore(bitmap, angle, fill, flags, status, nullptr);
}
