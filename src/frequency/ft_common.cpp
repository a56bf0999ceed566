// SPDX-License-Identifier: Apache-2.0
#include "frequency/ft_common.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "frame/frame.hpp"
#include "frequency/lanes.hpp"
#include "frequency/transform.hpp"
#include "platform/kernel/bitmap.hpp"
#include "platform/kernel/checked.hpp"
#include "platform/kernel/pixel_colour.hpp"

namespace qimg::frequency {

// A return of 0 means failure: an empty size, a product that overflows, or elements too large to
// allocate. Q_AllocFTArray turns it into ERR_NO_MEMORY, so a valid count is at least 1.
size_t element_count(uint32_t width, uint32_t height) {
    // The record's bytes (head, elements) must fit a size_t and an allocation.
    auto count = checked_mul<size_t>(width, height);
    if (!count) return 0;
    auto bytes = checked_mul<size_t>(*count, sizeof(FTComplex));
    // The sum with the head is only tested here and then dropped. The caller adds the head again
    // when it computes the size to allocate.
    if (!bytes || !checked_add<size_t>(*bytes, sizeof(FTArray)) ||
        *bytes > static_cast<size_t>(std::numeric_limits<ptrdiff_t>::max()) / 2)
        return 0;
    return *count;
}

// Only the pointer and StructSize are examined. Width and Height are left to the callers, which
// compare them with a bitmap or a rectangle before they touch an element.
int check_record(const FTArray* ft) {
    if (!ft) return ERR_POINTER_NULL;
    return ft->StructSize == FTARRAY_STRUCT_SIZE ? SUCCESS : ERR_WRONG_STRUCT_SIZE;
}

// The order of the tests decides which error a call with several bad arguments gets: a bad record
// is reported before presence is asked about the bitmap. The upright_height and upright_width
// calls dereference the bitmap, so they must stay after presence.
int check_transform(const BitmapHandle* bitmap, const FTArray* ft) {
    if (int rc = frame::CallFrame::check(bitmap); rc != SUCCESS) return rc;
    if (bitmap && is_signed(*bitmap)) return ERR_SIGNED_DATA_NOT_SUPPORTED;
    if (int rc = check_record(ft); rc != SUCCESS) return rc;
    if (int rc = frame::CallFrame::presence(bitmap); rc != SUCCESS) return rc;
    // The sizes are compared as the bitmap will lie once UprightView has turned it, not as it is
    // stored now. Both sides are widened to 64 bits, so a huge unsigned dimension cannot wrap into
    // a match.
    if (static_cast<int64_t>(ft->Height) != upright_height(*bitmap) ||
        static_cast<int64_t>(ft->Width) != upright_width(*bitmap))
        return ERR_INVALID_PARAMETER;
    return SUCCESS;
}

int check_transform_flags(uint32_t flags) {
    const uint32_t direction = flags & 0xF, channel = flags & 0xF0;
    if (direction != FT_FORWARD && direction != FT_INVERSE) return ERR_INVALID_PARAMETER;
    if (channel != FT_BLUE && channel != FT_GREEN && channel != FT_RED && channel != FT_GRAY)
        return ERR_INVALID_PARAMETER;
    // The result and mapping bits matter only to the inverse. A forward call may carry any value
    // there and still passes.
    if (direction == FT_INVERSE) {
        const uint32_t result = flags & 0xF00, mapping = flags & 0xF000;
        if (result != FT_MAGNITUDE && result != FT_PHASE && result != FT_BOTH) return ERR_INVALID_PARAMETER;
        if (mapping != FT_CLIP && mapping != FT_SCALE) return ERR_INVALID_PARAMETER;
    }
    return SUCCESS;
}

// Channel rows ---------------------------------------------------------------------------

int ChannelRows::begin(BitmapHandle& bitmap, uint32_t channel) {
    // Must succeed before read or write is called, since both use the context, the row buffer and
    // the sample layout set here.
    if (int rc = context_.begin(&bitmap, kRowModeSamples); rc != SUCCESS) return rc;
    RowContext* c = context_.get();
    // The context decides the size of the buffer, because a row may hold three samples per pixel
    // and 16 bits per sample, well over width_ bytes.
    row_ = WorkBuffer<uint8_t>::adopt(static_cast<uint8_t*>(RowContextAllocRow(c)),
                                      static_cast<size_t>(RowContextBufferSize(c)), kModule);
    if (!row_) return ERR_NO_MEMORY;
    if (int rc = RowContextPrepare(c); rc != SUCCESS) return rc;
    width_ = bitmap.Width;
    samplesPerPixel_ = RowContextSamplesPerPixel(c);
    sampleBits_ = RowContextSampleBits(c);
    // -1 stands for gray. It also remains for a bitmap with one sample per pixel, where the
    // requested channel makes no difference.
    component_ = -1;
    bgr_ = bitmap.Order == ORDER_BGR;
    if (samplesPerPixel_ == 3 && channel != FT_GRAY) {
        // Samples come in the bitmap's component order: blue first for ORDER_BGR, red first
        // for the red-green-blue orders.
        const int blue = bgr_ ? 0 : 2, red = bgr_ ? 2 : 0;
        // Green is in the middle in either order. FT_RED, for example, gives 2 for ORDER_BGR and 0
        // otherwise.
        component_ = channel == FT_BLUE ? blue : channel == FT_GREEN ? 1 : red;
    }
    return SUCCESS;
}

int ChannelRows::read(int32_t y, uint8_t* out) {
    // Fills out with one byte per pixel, width_ in all, whatever the depth of the bitmap.
    if (int rc = RowContextGetRow(context_.get(), row_.get(), y, nullptr, nullptr); rc != SUCCESS)
        return rc;
    const int32_t w = width_;
    const uint8_t* s8 = row_.get();
    const auto* s16 = reinterpret_cast<const uint16_t*>(row_.get());
    const bool wide = sampleBits_ == 16;
    // A 16-bit sample is cut to its high byte, without rounding: 0x12FF gives 0x12.
    auto sample = [&](size_t i) -> uint32_t { return wide ? s16[i] >> 8 : s8[i]; };
    if (samplesPerPixel_ == 1) {
        if (!wide) {
            std::copy(s8, s8 + w, out);
        } else {
            for (int32_t x = 0; x < w; ++x) out[x] = static_cast<uint8_t>(sample(x));
        }
    } else if (component_ >= 0) {
        for (int32_t x = 0; x < w; ++x) out[x] = static_cast<uint8_t>(sample(3 * size_t(x) + component_));
    } else {
        const size_t blue = bgr_ ? 0 : 2, red = bgr_ ? 2 : 0;
        for (int32_t x = 0; x < w; ++x) {
            const size_t i = 3 * size_t(x);
            // luminance gets red, green, blue in that order, so the storage order has to be
            // resolved through the two offsets first.
            out[x] = static_cast<uint8_t>(luminance(sample(i + red), sample(i + 1), sample(i + blue)));
        }
    }
    return SUCCESS;
}

int ChannelRows::write(int32_t y, const uint8_t* in) {
    RowContext* c = context_.get();
    const int32_t w = width_;
    uint8_t* s8 = row_.get();
    auto* s16 = reinterpret_cast<uint16_t*>(row_.get());
    const bool wide = sampleBits_ == 16;
    auto put = [&](size_t i, uint8_t v) {
        if (wide) {
            // Multiplying by 257 repeats the byte in both halves: 0x80 becomes 0x8080 and 255
            // becomes 65535, so full white stays full white and read gets the same byte back.
            s16[i] = static_cast<uint16_t>(v * 257u);
        } else {
            s8[i] = v;
        }
    };
    if (samplesPerPixel_ == 1) {
        for (int32_t x = 0; x < w; ++x) put(x, in[x]);
    } else {
        // Only the chosen component changes: the others are read first.
        if (int rc = RowContextGetRow(c, row_.get(), y, nullptr, nullptr); rc != SUCCESS) return rc;
        for (int32_t x = 0; x < w; ++x) {
            const size_t i = 3 * size_t(x);
            if (component_ >= 0) {
                put(i + component_, in[x]);
            } else {
                // For gray all three samples take the value, which makes the pixel neutral.
                put(i, in[x]);
                put(i + 1, in[x]);
                put(i + 2, in[x]);
            }
        }
    }
    return RowContextPutRow(c, row_.get(), y, nullptr, nullptr);
}

// Blocks of rows and columns ------------------------------------------------------------
//
// The transfers run through simd::Run: four elements of the record (one of each of four rows,
// or four neighbours of one row) become one position of a block by two shuffles, and back.
// They move values and compare them, and the one arithmetic they do, the normalisation by
// Width x Height, divides lane by lane as the plain form does; where Width x Height is a
// power of two its reciprocal is exact and multiplying by it gives the quotient itself.

namespace {

using namespace lanes;

// 1 / p when p is a power of two (and so is its reciprocal, exactly), else 0.
double exact_reciprocal(double p) {
    // frexp splits p into a fraction in [0.5, 1) and a power of two, and the fraction is exactly
    // 0.5 only for a power of two. For p = 8 it gives 0.5 and e = 4, so the result is 2^-3 =
    // 0.125; for p = 6 the fraction is 0.75 and the result 0.
    int e = 0;
    return std::frexp(p, &e) == 0.5 ? std::ldexp(1.0, 1 - e) : 0.0;
}

// How gather_rows scales the elements of four whole rows.
enum class Scale { None, Multiply, Divide };

// Element x of row s[r] becomes lane r of one block position. How is fixed at compile time, so the
// loop does not test the scaling for each element.
template <Scale How>
QIMG_SIMD_INLINE void gather_four_rows(const FTComplex* const* s, int32_t w, const int32_t* rev, double p,
                                       double reciprocal, double* block) {
    for (int32_t x = 0; x < w; ++x) {
        Value v = from_pairs(load_pair(s[0] + x), load_pair(s[1] + x), load_pair(s[2] + x), load_pair(s[3] + x));
        if constexpr (How == Scale::Multiply) {
            v.re = v.re * reciprocal;
            v.im = v.im * reciprocal;
        } else if constexpr (How == Scale::Divide) {
            // A rounded reciprocal could change the last bit of the quotient, so sizes that are
            // not powers of two are really divided.
            v.re = v.re / p;
            v.im = v.im / p;
        }
        // rev gives the destination: element x is stored at position rev[x]. A null rev keeps the
        // natural order.
        store_at(block, rev ? rev[x] : x, v);
    }
}

QIMG_SIMD_INLINE void gather_rows_body(const FTArray* ft, const int32_t* ys, int32_t lanes, const int32_t* rev,
                                       uint32_t result, double* block) {
    const int32_t w = static_cast<int32_t>(ft->Width);
    // The factors are converted before multiplying, as a 32-bit product would wrap, for instance
    // at 65536 x 65536.
    const double p = static_cast<double>(ft->Width) * static_cast<double>(ft->Height);
    // A result of 0 copies the elements unscaled and FT_BOTH only divides by p. Both work on re
    // and im alike, so four whole rows can go together; the other results need normalised for each
    // element.
    if (lanes == kLanes && (result == 0 || result == FT_BOTH)) {
        const FTComplex* s[kLanes];
        for (int r = 0; r < kLanes; ++r) s[r] = ft_row(*ft, ys[r]);
        const double reciprocal = exact_reciprocal(p);
        if (result == 0) {
            gather_four_rows<Scale::None>(s, w, rev, p, reciprocal, block);
        } else if (reciprocal != 0.0) {
            gather_four_rows<Scale::Multiply>(s, w, rev, p, reciprocal, block);
        } else {
            gather_four_rows<Scale::Divide>(s, w, rev, p, reciprocal, block);
        }
        return;
    }
    // Fewer rows, or the magnitude or the phase: element by element.
    if (lanes < kLanes) std::fill(block, block + block_doubles(w), 0.0);
    // With fewer than kLanes rows the unused lanes stay zero. They are transformed along with the
    // others, and scatter_rows does not store them.
    for (int32_t r = 0; r < lanes; ++r) {
        const FTComplex* s = ft_row(*ft, ys[r]);
        for (int32_t x = 0; x < w; ++x) {
            const int32_t i = rev ? rev[x] : x;
            const FTComplex e = result ? normalised(s[x], result, p) : s[x];
            re_at(block, i)[r] = e.Re;
            im_at(block, i)[r] = e.Im;
        }
    }
}

QIMG_SIMD_INLINE void scatter_rows_body(FTArray* ft, const int32_t* ys, int32_t lanes, const double* block) {
    const int32_t w = static_cast<int32_t>(ft->Width);
    FTComplex* d[kLanes] = {};
    // Pointers past lanes stay null, so neither path below may touch them.
    for (int32_t r = 0; r < lanes; ++r) d[r] = ft_row(*ft, ys[r]);
    if (lanes == kLanes) {
        for (int32_t x = 0; x < w; ++x) {
            const Value v = load_at(block, x);
            const Lanes a = __builtin_shufflevector(v.re, v.im, 0, 4, 2, 6);  // re0 im0 re2 im2
            const Lanes b = __builtin_shufflevector(v.re, v.im, 1, 5, 3, 7);  // re1 im1 re3 im3
            // The low halves of a and b are rows 0 and 1, the high halves rows 2 and 3, which is
            // why the sources alternate between a and b.
            store_pair(d[0] + x, __builtin_shufflevector(a, a, 0, 1));
            store_pair(d[1] + x, __builtin_shufflevector(b, b, 0, 1));
            store_pair(d[2] + x, __builtin_shufflevector(a, a, 2, 3));
            store_pair(d[3] + x, __builtin_shufflevector(b, b, 2, 3));
        }
        return;
    }
    for (int32_t r = 0; r < lanes; ++r)
        for (int32_t x = 0; x < w; ++x) d[r][x] = FTComplex{re_at(block, x)[r], im_at(block, x)[r]};
}

// Rows fetched ahead of a column gather or scatter.
constexpr int32_t kRowsAhead = 8;

QIMG_SIMD_INLINE void gather_columns_body(const FTArray* ft, int32_t x0, int32_t columns, const int32_t* rev,
                                          double* blocks) {
    const int32_t h = static_cast<int32_t>(ft->Height);
    const size_t stride = block_doubles(h);
    // Column c goes to lane c % kLanes of block c / kLanes. With four lanes, 6 columns give whole
    // = 1 and used = 2, and column 5 lands in lane 1 of block 1. Only that partly filled last
    // block needs clearing.
    const int32_t whole = columns / kLanes, used = (columns + kLanes - 1) / kLanes;
    if (whole < used) std::fill(blocks + whole * stride, blocks + used * stride, 0.0);
    for (int32_t y = 0; y < h; ++y) {
        const FTComplex* s = ft_row(*ft, y) + x0;
        // Rows lie a whole row apart: fetch ahead, which no stride prefetcher does across pages.
        if (y + kRowsAhead < h) {
            // The bound on y keeps the fetched row inside the record. Four elements of two doubles
            // make 64 bytes, hence the step of 4.
            const FTComplex* ahead = ft_row(*ft, y + kRowsAhead) + x0;
            for (int32_t c = 0; c < columns; c += 4) __builtin_prefetch(ahead + c);
        }
        // The reordering happens while gathering, so the transform leaves its results in natural
        // order and scatter_columns can read position y for row y.
        const int32_t i = rev ? rev[y] : y;
        for (int32_t b = 0; b < whole; ++b)
            store_at(blocks + b * stride, i, from_run(&s[b * kLanes].Re));
        for (int32_t c = whole * kLanes; c < columns; ++c) {
            double* block = blocks + whole * stride;
            re_at(block, i)[c % kLanes] = s[c].Re;
            im_at(block, i)[c % kLanes] = s[c].Im;
        }
    }
}

// Tracks the range lane by lane (each lane keeps the first of equal values, as one running
// minimum would) and joins the lanes at the end: the same smallest and largest value, up to
// the sign of a zero, which the output mapping cannot see.
QIMG_SIMD_INLINE void scatter_columns_body(FTArray* ft, int32_t x0, int32_t columns, const double* blocks,
                                           double* low, double* high) {
    const int32_t h = static_cast<int32_t>(ft->Height);
    const size_t stride = block_doubles(h);
    const int32_t whole = columns / kLanes;
    // low and high are both input and output: the range grows over successive calls, so the caller
    // must seed them before the first one, as inverse does with a huge low and a hugely negative
    // high.
    double lo = *low, hi = *high;
    Lanes los = Lanes{} + lo, his = Lanes{} + hi;
    for (int32_t y = 0; y < h; ++y) {
        FTComplex* d = ft_row(*ft, y) + x0;
        if (y + kRowsAhead < h) {
            FTComplex* ahead = ft_row(*ft, y + kRowsAhead) + x0;
            for (int32_t c = 0; c < columns; c += 4) __builtin_prefetch(ahead + c, 1);
        }
        for (int32_t b = 0; b < whole; ++b) {
            const Value v = load_at(blocks + b * stride, y);
            to_run(&d[b * kLanes].Re, v);
            // A NaN fails the comparison and leaves the range as it was; the scalar min and max
            // below behave the same way.
            los = v.re < los ? v.re : los;
            his = his < v.re ? v.re : his;
        }
        for (int32_t c = whole * kLanes; c < columns; ++c) {
            const double* block = blocks + whole * stride;
            const double re = re_at(block, y)[c % kLanes];
            d[c] = FTComplex{re, im_at(block, y)[c % kLanes]};
            lo = std::min(lo, re);
            hi = std::max(hi, re);
        }
    }
    // The lanes were seeded with the incoming range, so joining them is harmless even when there
    // was no whole block.
    for (int lane = 0; lane < kLanes; ++lane) {
        lo = std::min(lo, los[lane]);
        hi = std::max(hi, his[lane]);
    }
    *low = lo;
    *high = hi;
}

}  // namespace

// block must hold block_doubles(Width) doubles, and ys must name at least lanes rows, which need
// not be neighbours.
void gather_rows(const FTArray& ft, const int32_t* ys, int32_t lanes, const int32_t* rev, uint32_t result,
                 double* block) {
    simd::Run<gather_rows_body>(&ft, ys, lanes, rev, result, block);
}

void scatter_rows(FTArray& ft, const int32_t* ys, int32_t lanes, const double* block) {
    simd::Run<scatter_rows_body>(&ft, ys, lanes, block);
}

// blocks needs block_doubles(Height) doubles for each block begun, including a partly filled one.
void gather_columns(const FTArray& ft, int32_t x0, int32_t columns, const int32_t* rev, double* blocks) {
    simd::Run<gather_columns_body>(&ft, x0, columns, rev, blocks);
}

void scatter_columns(FTArray& ft, int32_t x0, int32_t columns, const double* blocks, double* low,
                     double* high) {
    simd::Run<scatter_columns_body>(&ft, x0, columns, blocks, low, high);
}

// Upright view ---------------------------------------------------------------------------

int UprightView::begin() {
    // Turning may exchange width and height, so callers read bitmap.Width and bitmap.Height only
    // after this.
    if (saved_ == TOP_LEFT) return SUCCESS;
    if (int rc = ReorientBitmap(nullptr, &bitmap_, kBitmapStructSize, TOP_LEFT, 0); rc != SUCCESS)
        return rc;
    // Set only after success, so that a failed turn is not undone later by finish or the
    // destructor.
    turned_ = true;
    return SUCCESS;
}

int UprightView::finish(int workResult) {
    if (!turned_) return workResult;
    // Cleared before turning back, so the destructor does not try again even if this attempt
    // fails.
    turned_ = false;
    const int rc = ReorientBitmap(nullptr, &bitmap_, kBitmapStructSize, saved_, 0);
    // The bitmap is turned back after failed work too, but the error of the work takes precedence
    // over one from turning.
    return workResult == SUCCESS ? rc : workResult;
}

UprightView::~UprightView() {
    // Covers a scope left without finish; the result of turning back is lost here.
    if (turned_) ReorientBitmap(nullptr, &bitmap_, kBitmapStructSize, saved_, 0);
}

// Inverse normalisation and output ------------------------------------------------------

namespace {

// to_sample over a row, four elements at a time.
QIMG_SIMD_INLINE void map_row_body(const FTComplex* r, int32_t w, bool scale, double low, double k, uint8_t* line) {
    typedef int32_t Bytes4 __attribute__((vector_size(kLanes * sizeof(int32_t)), aligned(4)));
    int32_t x = 0;
    for (; x + kLanes <= w; x += kLanes) {
        const Lanes re = from_run(&r[x].Re).re;
        // When scaling, low maps to 0 and high to 255. With low = -10 and high = 41, k is 5, so 0
        // maps to 50 before the slack is added.
        Lanes v = (scale ? (re - low) * k : re) + kIntegerSlack;
        const Lanes zero{}, top = zero + 255.0;
        v = v >= zero ? v : zero;  // also NaN
        v = v > top ? top : v;
        // The limits must be applied before this conversion, since a value outside the range of
        // int32_t has no defined result.
        const Bytes4 b = __builtin_convertvector(v, Bytes4);  // truncates
        for (int lane = 0; lane < kLanes; ++lane) line[x + lane] = static_cast<uint8_t>(b[lane]);
    }
    // The last w % kLanes elements go one by one.
    for (; x < w; ++x) line[x] = to_sample(r[x].Re, scale, low, k);
}

}  // namespace

int write_spatial(const FTArray& ft, ChannelRows& rows, uint32_t mapping, double low, double high,
                  Progress& progress, uint8_t* line) {
    const bool scale = mapping == FT_SCALE;
    // A flat result would divide by zero. With k = 1 every scaled value is re - low = 0, so the
    // channel comes out black.
    const double k = high == low ? 1.0 : 255.0 / (high - low);
    const int32_t w = static_cast<int32_t>(ft.Width), h = static_cast<int32_t>(ft.Height);
    for (int32_t y = 0; y < h; ++y) {
        // low and high must already cover the whole record, so this runs after the last
        // scatter_columns.
        simd::Run<map_row_body>(ft_row(ft, y), w, scale, low, k, line);
        if (int rc = rows.write(y, line); rc != SUCCESS) return rc;
        // Continues from the 90 that the columns of the inverse end on: with h = 101, row 50
        // reports 95 and row 100 reports 100. A single row reports 100 directly, avoiding a
        // division by zero.
        if (int rc = progress.report(h > 1 ? 90 + 10 * y / (h - 1) : 100); rc != SUCCESS) return rc;
    }
    return SUCCESS;
}

}  // namespace qimg::frequency
