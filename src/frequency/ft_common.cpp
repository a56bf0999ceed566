// SPDX-License-Identifier: Apache-2.0
#include "frequency/ft_common.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "frame/frame.hpp"
#include "frequency/transform.hpp"
#include "platform/kernel/bitmap.hpp"
#include "platform/kernel/checked.hpp"
#include "platform/kernel/pixel_colour.hpp"

namespace qimg::frequency {

size_t element_count(uint32_t width, uint32_t height) {
    // The record's bytes (head, elements) must fit a size_t and an allocation.
    auto count = checked_mul<size_t>(width, height);
    if (!count) return 0;
    auto bytes = checked_mul<size_t>(*count, sizeof(FTComplex));
    if (!bytes || !checked_add<size_t>(*bytes, sizeof(FTArray)) ||
        *bytes > static_cast<size_t>(std::numeric_limits<ptrdiff_t>::max()) / 2)
        return 0;
    return *count;
}

int check_record(const FTArray* ft) {
    if (!ft) return ERR_POINTER_NULL;
    return ft->StructSize == FTARRAY_STRUCT_SIZE ? SUCCESS : ERR_WRONG_STRUCT_SIZE;
}

int check_transform(const BitmapHandle* bitmap, const FTArray* ft) {
    if (int rc = frame::CallFrame::check(bitmap); rc != SUCCESS) return rc;
    if (bitmap && is_signed(*bitmap)) return ERR_SIGNED_DATA_NOT_SUPPORTED;
    if (int rc = check_record(ft); rc != SUCCESS) return rc;
    if (int rc = frame::CallFrame::presence(bitmap); rc != SUCCESS) return rc;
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
    if (direction == FT_INVERSE) {
        const uint32_t result = flags & 0xF00, mapping = flags & 0xF000;
        if (result != FT_MAGNITUDE && result != FT_PHASE && result != FT_BOTH) return ERR_INVALID_PARAMETER;
        if (mapping != FT_CLIP && mapping != FT_SCALE) return ERR_INVALID_PARAMETER;
    }
    return SUCCESS;
}

// Channel rows ---------------------------------------------------------------------------

int ChannelRows::begin(BitmapHandle& bitmap, uint32_t channel) {
    if (int rc = context_.begin(&bitmap, kRowModeSamples); rc != SUCCESS) return rc;
    RowContext* c = context_.get();
    row_ = WorkBuffer<uint8_t>::adopt(static_cast<uint8_t*>(RowContextAllocRow(c)),
                                      static_cast<size_t>(RowContextBufferSize(c)), kModule);
    if (!row_) return ERR_NO_MEMORY;
    if (int rc = RowContextPrepare(c); rc != SUCCESS) return rc;
    width_ = bitmap.Width;
    samplesPerPixel_ = RowContextSamplesPerPixel(c);
    sampleBits_ = RowContextSampleBits(c);
    component_ = -1;
    bgr_ = bitmap.Order == ORDER_BGR;
    if (samplesPerPixel_ == 3 && channel != FT_GRAY) {
        // Samples come in the bitmap's component order: blue first for ORDER_BGR, red first
        // for the red-green-blue orders.
        const int blue = bgr_ ? 0 : 2, red = bgr_ ? 2 : 0;
        component_ = channel == FT_BLUE ? blue : channel == FT_GREEN ? 1 : red;
    }
    return SUCCESS;
}

int ChannelRows::read(int32_t y, uint8_t* out) {
    if (int rc = RowContextGetRow(context_.get(), row_.get(), y, nullptr, nullptr); rc != SUCCESS)
        return rc;
    const int32_t w = width_;
    const uint8_t* s8 = row_.get();
    const auto* s16 = reinterpret_cast<const uint16_t*>(row_.get());
    const bool wide = sampleBits_ == 16;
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
                put(i, in[x]);
                put(i + 1, in[x]);
                put(i + 2, in[x]);
            }
        }
    }
    return RowContextPutRow(c, row_.get(), y, nullptr, nullptr);
}

// Blocks of rows and columns ------------------------------------------------------------

// Rows y0 .. y0 + lanes - 1 of the record into a block of Width positions, position rev[x]
// (x without a table) taking element x; lanes past `lanes` are zero.
void gather_rows(const FTArray& ft, int32_t y0, int32_t lanes, const int32_t* rev, uint32_t result,
                 double* block) {
    const int32_t w = static_cast<int32_t>(ft.Width);
    const double p = static_cast<double>(ft.Width) * static_cast<double>(ft.Height);
    std::fill(block, block + block_doubles(w), 0.0);
    for (int32_t r = 0; r < lanes; ++r) {
        const FTComplex* s = ft_row(ft, y0 + r);
        for (int32_t x = 0; x < w; ++x) {
            const int32_t i = rev ? rev[x] : x;
            const FTComplex e = result ? normalised(s[x], result, p) : s[x];
            re_at(block, i)[r] = e.Re;
            im_at(block, i)[r] = e.Im;
        }
    }
}

void scatter_rows(FTArray& ft, int32_t y0, int32_t lanes, double* block) {
    const int32_t w = static_cast<int32_t>(ft.Width);
    for (int32_t r = 0; r < lanes; ++r) {
        FTComplex* d = ft_row(ft, y0 + r);
        for (int32_t x = 0; x < w; ++x) d[x] = FTComplex{re_at(block, x)[r], im_at(block, x)[r]};
    }
}

// Rows fetched ahead of a column gather or scatter.
constexpr int32_t kRowsAhead = 8;

// Columns x0 .. x0 + columns - 1 of the record into consecutive blocks of Height positions,
// kLanes columns a block, row by row: each row gives up to kLanes x kColumnBlocks
// neighbouring elements at once.
void gather_columns(const FTArray& ft, int32_t x0, int32_t columns, const int32_t* rev, double* blocks) {
    const int32_t h = static_cast<int32_t>(ft.Height);
    const size_t stride = block_doubles(h);
    const int32_t used = (columns + kLanes - 1) / kLanes;
    if (columns % kLanes) std::fill(blocks + (used - 1) * stride, blocks + used * stride, 0.0);
    for (int32_t y = 0; y < h; ++y) {
        const FTComplex* s = ft_row(ft, y) + x0;
        // Rows lie a whole row apart: fetch ahead, which no stride prefetcher does across pages.
        if (y + kRowsAhead < h) {
            const FTComplex* ahead = ft_row(ft, y + kRowsAhead) + x0;
            for (int32_t c = 0; c < columns; c += 4) __builtin_prefetch(ahead + c);
        }
        const int32_t i = rev ? rev[y] : y;
        for (int32_t c = 0; c < columns; ++c) {
            double* block = blocks + (c / kLanes) * stride;
            re_at(block, i)[c % kLanes] = s[c].Re;
            im_at(block, i)[c % kLanes] = s[c].Im;
        }
    }
}

// The blocks back into columns x0 ..; tracks the smallest and largest real value.
void scatter_columns(FTArray& ft, int32_t x0, int32_t columns, const double* blocks, double* low,
                     double* high) {
    const int32_t h = static_cast<int32_t>(ft.Height);
    const size_t stride = block_doubles(h);
    double lo = *low, hi = *high;
    for (int32_t y = 0; y < h; ++y) {
        FTComplex* d = ft_row(ft, y) + x0;
        if (y + kRowsAhead < h) {
            FTComplex* ahead = ft_row(ft, y + kRowsAhead) + x0;
            for (int32_t c = 0; c < columns; c += 4) __builtin_prefetch(ahead + c, 1);
        }
        for (int32_t c = 0; c < columns; ++c) {
            const double* block = blocks + (c / kLanes) * stride;
            const double re = re_at(block, y)[c % kLanes];
            d[c] = FTComplex{re, im_at(block, y)[c % kLanes]};
            lo = std::min(lo, re);
            hi = std::max(hi, re);
        }
    }
    *low = lo;
    *high = hi;
}

// Upright view ---------------------------------------------------------------------------

int UprightView::begin() {
    if (saved_ == TOP_LEFT) return SUCCESS;
    if (int rc = ReorientBitmap(nullptr, &bitmap_, kBitmapStructSize, TOP_LEFT, 0); rc != SUCCESS)
        return rc;
    turned_ = true;
    return SUCCESS;
}

int UprightView::finish(int workResult) {
    if (!turned_) return workResult;
    turned_ = false;
    const int rc = ReorientBitmap(nullptr, &bitmap_, kBitmapStructSize, saved_, 0);
    return workResult == SUCCESS ? rc : workResult;
}

UprightView::~UprightView() {
    if (turned_) ReorientBitmap(nullptr, &bitmap_, kBitmapStructSize, saved_, 0);
}

// Inverse normalisation and output ------------------------------------------------------

int write_spatial(const FTArray& ft, ChannelRows& rows, uint32_t mapping, double low, double high,
                  Progress& progress, uint8_t* line) {
    const bool scale = mapping == FT_SCALE;
    const double k = high == low ? 1.0 : 255.0 / (high - low);
    const int32_t w = static_cast<int32_t>(ft.Width), h = static_cast<int32_t>(ft.Height);
    for (int32_t y = 0; y < h; ++y) {
        const FTComplex* r = ft_row(ft, y);
        for (int32_t x = 0; x < w; ++x) line[x] = to_sample(r[x].Re, scale, low, k);
        if (int rc = rows.write(y, line); rc != SUCCESS) return rc;
        if (int rc = progress.report(h > 1 ? 90 + 10 * y / (h - 1) : 100); rc != SUCCESS) return rc;
    }
    return SUCCESS;
}

}  // namespace qimg::frequency
