// SPDX-License-Identifier: Apache-2.0
//
// What the Fourier exports share: the checks of the spectrum record and of a transform's
// arguments, rows of the record, the channel of a bitmap as 8-bit rows, the bitmap turned
// upright for a call, progress that is reported when it moves, and the inverse transform's
// normalisation and output mapping.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "frequency/transform.hpp"
#include "platform/kernel/memory.hpp"
#include "platform/kernel/status.hpp"
#include "platform/util/row_context.hpp"
#include "qimg/frequency.h"

namespace qimg::frequency {

// Elements of a record of width x height (both at least 1), nullopt-free: 0 when the record
// would not fit in memory.
size_t element_count(uint32_t width, uint32_t height);

// The picture's sizes as viewed: a record of ViewPerspective 5 to 8 stores its rows as the
// viewed columns, and the spectrum is that of the picture as viewed.
inline int32_t upright_width(const BitmapHandle& b) { return b.ViewPerspective >= 5 ? b.Height : b.Width; }
inline int32_t upright_height(const BitmapHandle& b) { return b.ViewPerspective >= 5 ? b.Width : b.Height; }

inline FTComplex* ft_row(FTArray& ft, int32_t v) {
    return ft.Data + static_cast<size_t>(v) * ft.Width;
}
inline const FTComplex* ft_row(const FTArray& ft, int32_t v) {
    return ft.Data + static_cast<size_t>(v) * ft.Width;
}

// Blocks of kLanes rows or columns of the record (transform.hpp). Gathering puts element i
// at position rev[i], or i without a table, and zeroes the lanes past `lanes`; gathering rows
// normalises the elements by `result` (0: as they are); scattering columns also tracks the
// smallest and largest real value. Rows go to and from the lanes of one block: lane r is
// row ys[r], r < lanes.
void gather_rows(const FTArray& ft, const int32_t* ys, int32_t lanes, const int32_t* rev, uint32_t result,
                 double* block);
void scatter_rows(FTArray& ft, const int32_t* ys, int32_t lanes, const double* block);
// Rows y0 .. y0 + lanes - 1, as gather_rows and scatter_rows take them.
struct RowRun {
    int32_t ys[kLanes];
    int32_t lanes;
    RowRun(int32_t y0, int32_t count) : ys{}, lanes(count) {
        for (int32_t r = 0; r < count; ++r) ys[r] = y0 + r;
    }
};
// Columns go kColumnBlocks blocks at a time (up to kLanes x kColumnBlocks columns), block b
// at blocks + b x block_doubles(Height).
void gather_columns(const FTArray& ft, int32_t x0, int32_t columns, const int32_t* rev, double* blocks);
void scatter_columns(FTArray& ft, int32_t x0, int32_t columns, const double* blocks, double* low,
                     double* high);

// A record given to an operation: present and of the right StructSize.
int check_record(const FTArray* ft);

// The checks of the transforms before their own: the bitmap record (StructSize, order,
// signed data), the spectrum record, the pixels, the sizes.
int check_transform(const BitmapHandle* bitmap, const FTArray* ft);

// The direction, channel and (inverse) result and mapping fields of a transform's flags.
int check_transform_flags(uint32_t flags);

// Percentages passed on only when they move.
class Progress {
public:
    Progress() { StatusReportBegin(&status_); }
    int report(int percent) {
        if (percent == status_.lastPercent) return SUCCESS;
        return ReportStatus(&status_, percent);
    }

private:
    StatusRecord status_{};
};

// One channel of a bitmap as rows of 8-bit samples, through a row context; writes stay
// inside the attached region. Gray bitmaps give their level (12- and 16-bit samples by
// their upper 8 bits) and take it back as value x 257 in 16 bits; colour bitmaps give the
// chosen component, or with FT_GRAY the luminance 0.299 R + 0.587 G + 0.114 B, and take it
// back in that component only, or in all three.
class ChannelRows {
public:
    int begin(BitmapHandle& bitmap, uint32_t channel);
    int read(int32_t y, uint8_t* out);
    int write(int32_t y, const uint8_t* in);

private:
    RowContextGuard context_;
    WorkBuffer<uint8_t> row_;
    int32_t width_ = 0;
    int samplesPerPixel_ = 1;
    int sampleBits_ = 8;
    int component_ = -1;  // colour: the sample index, or -1 for the gray level
    bool bgr_ = true;     // colour samples in blue, green, red order
};

// The bitmap stored upright (ViewPerspective 1) for the length of a call and put back after.
class UprightView {
public:
    explicit UprightView(BitmapHandle& bitmap) : bitmap_(bitmap), saved_(bitmap.ViewPerspective) {}
    ~UprightView();
    UprightView(const UprightView&) = delete;
    UprightView& operator=(const UprightView&) = delete;
    int begin();
    // Puts the perspective back; the work's result unless it succeeded and that failed.
    int finish(int workResult);

private:
    BitmapHandle& bitmap_;
    int32_t saved_;
    bool turned_ = false;
};

// The inverse normalisation of one element, P = Width x Height: FT_BOTH divides by P,
// FT_MAGNITUDE keeps |F| / P as a real value, FT_PHASE F / (|F| P); an element of magnitude
// 0 has no phase and becomes 0. The inverse transforms apply it as they gather the rows they
// transform: the rows are overwritten by the transform, and rows they do not read (outside
// a direct transform's band) are overwritten by the column pass.
inline FTComplex normalised(FTComplex e, uint32_t result, double p) {
    if (result == FT_BOTH) return FTComplex{e.Re / p, e.Im / p};
    const double m = std::sqrt(e.Re * e.Re + e.Im * e.Im);
    if (result == FT_MAGNITUDE) return FTComplex{m / p, 0.0};
    if (m == 0.0) return FTComplex{0.0, 0.0};
    return FTComplex{e.Re / (m * p), e.Im / (m * p)};
}

// The real parts of the record, mapped to bytes by FT_CLIP or FT_SCALE over [low, high],
// written to the channel row by row with progress from 90 to 100.
int write_spatial(const FTArray& ft, ChannelRows& rows, uint32_t mapping, double low, double high,
                  Progress& progress, uint8_t* line);

// Results within this much below an integer are that integer: the round-off of a transform
// and its inverse (about 1e-10 at 255 for a million elements) must not turn a sample of 100
// that comes back as 99.99999999999 into 99.
inline constexpr double kIntegerSlack = 1e-6;

// One real result as a byte: limited to 0..255 (FT_CLIP), or (r - low) x k limited to
// 0..255 with k = 255 / (high - low), 1 when they are equal (FT_SCALE); truncated after
// adding kIntegerSlack.
inline uint8_t to_sample(double r, bool scale, double low, double k) {
    double v = (scale ? (r - low) * k : r) + kIntegerSlack;
    if (!(v >= 0.0)) return 0;  // also NaN
    if (v > 255.0) return 255;
    return static_cast<uint8_t>(v);
}

}  // namespace qimg::frequency
