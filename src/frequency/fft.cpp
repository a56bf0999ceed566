// SPDX-License-Identifier: Apache-2.0
//
// The spectrum record (Q_AllocFTArray, Q_FreeFTArray) and the fast Fourier transform of one
// channel (Q_FFTBitmap), module Common/FFT.
//
// The transform is separable: every row, then every column, each a radix-2 transform of a
// power-of-two length on the twiddle tables of that length. Rows and columns both go
// through blocks of kLanes lines (transform.hpp): kLanes rows are read, placed in
// bit-reversed order and transformed together; then kLanes neighbouring columns are taken
// from the record at once, which reads whole cache lines instead of striding down a single
// column. The forward transform does not scale; the inverse normalises the record (by
// Width x Height, or to the magnitude or the phase) as it gathers the rows, transforms it
// back in place and writes the real parts as bytes, clipped or stretched, while tracking their range.
#include <algorithm>

#include "frequency/ft_common.hpp"
#include "frequency/transform.hpp"
#include "frame/frame.hpp"
#include "platform/kernel/bitmap.hpp"
#include "qimg/frequency.h"

namespace qimg::frequency {
namespace {

bool power_of_two(int32_t n) { return n > 0 && (n & (n - 1)) == 0; }

// Buffers of a transform of a width x height plane.
struct FftBuffers {
    WorkBuffer<double> block;
    WorkBuffer<int32_t> revWidth, revHeight;
    int make(int32_t width, int32_t height) {
        block = WorkBuffer<double>(std::max(block_doubles(width), kColumnBlocks * block_doubles(height)),
                                   __LINE__, kModule);
        if (!block) return ERR_NO_MEMORY;
        revWidth = WorkBuffer<int32_t>(static_cast<size_t>(width), __LINE__, kModule);
        if (!revWidth) return ERR_NO_MEMORY;
        revHeight = WorkBuffer<int32_t>(static_cast<size_t>(height), __LINE__, kModule);
        if (!revHeight) return ERR_NO_MEMORY;
        bit_reverse_table(width, revWidth.get());
        bit_reverse_table(height, revHeight.get());
        return SUCCESS;
    }
};

int forward(BitmapHandle& bitmap, FTArray& ft, uint32_t channel) {
    Progress progress;
    const int32_t w = bitmap.Width, h = bitmap.Height;
    ChannelRows rows;
    if (int rc = rows.begin(bitmap, channel); rc != SUCCESS) return rc;
    FftBuffers buffers;
    if (int rc = buffers.make(w, h); rc != SUCCESS) return rc;
    WorkBuffer<uint8_t> samples(size_t{kLanes} * w, __LINE__, kModule);
    if (!samples) return ERR_NO_MEMORY;
    if (int rc = progress.report(2); rc != SUCCESS) return rc;
    Twiddles tw, th;
    if (int rc = tw.make(w); rc != SUCCESS) return rc;
    if (int rc = th.make(h); rc != SUCCESS) return rc;
    if (int rc = progress.report(5); rc != SUCCESS) return rc;

    // Rows: samples become (sample, 0) and are transformed along x.
    double* block = buffers.block.get();
    const int32_t* revW = buffers.revWidth.get();
    for (int32_t y0 = 0; y0 < h; y0 += kLanes) {
        const int32_t lanes = std::min(kLanes, h - y0);
        for (int32_t r = 0; r < lanes; ++r)
            if (int rc = rows.read(y0 + r, samples.get() + size_t(r) * w); rc != SUCCESS) return rc;
        std::fill(block, block + block_doubles(w), 0.0);
        for (int32_t r = 0; r < lanes; ++r) {
            const uint8_t* s = samples.get() + size_t(r) * w;
            for (int32_t x = 0; x < w; ++x) re_at(block, revW[x])[r] = s[x];
        }
        fft_block(block, w, tw, false);
        const RowRun run(y0, lanes);
        scatter_rows(ft, run.ys, lanes, block);
        for (int32_t y = std::max(y0, 1); y < y0 + lanes; ++y)
            if (int rc = progress.report(5 + 45 * y / h); rc != SUCCESS) return rc;
    }

    // Columns, kLanes x kColumnBlocks at a time (the forward transform has no use for the
    // range of the results).
    double unusedLow = 0.0, unusedHigh = 0.0;
    for (int32_t x0 = 0; x0 < w; x0 += kLanes * kColumnBlocks) {
        const int32_t columns = std::min(kLanes * kColumnBlocks, w - x0);
        gather_columns(ft, x0, columns, buffers.revHeight.get(), block);
        for (int32_t c = 0; c < columns; c += kLanes) fft_block(block + c / kLanes * block_doubles(h), h, th, false);
        scatter_columns(ft, x0, columns, block, &unusedLow, &unusedHigh);
        for (int32_t x = x0; x < x0 + columns; ++x)
            if (int rc = progress.report(50 + 50 * x / (w - 1)); rc != SUCCESS) return rc;
    }
    return SUCCESS;
}

int inverse(BitmapHandle& bitmap, FTArray& ft, uint32_t flags) {
    Progress progress;
    const int32_t w = bitmap.Width, h = bitmap.Height;
    ChannelRows rows;
    if (int rc = rows.begin(bitmap, flags & 0xF0); rc != SUCCESS) return rc;
    FftBuffers buffers;
    if (int rc = buffers.make(w, h); rc != SUCCESS) return rc;
    WorkBuffer<uint8_t> line(static_cast<size_t>(w), __LINE__, kModule);
    if (!line) return ERR_NO_MEMORY;
    Twiddles tw, th;
    if (int rc = tw.make(w); rc != SUCCESS) return rc;
    if (int rc = progress.report(2); rc != SUCCESS) return rc;
    if (int rc = th.make(h); rc != SUCCESS) return rc;
    if (int rc = progress.report(3); rc != SUCCESS) return rc;
    if (int rc = progress.report(5); rc != SUCCESS) return rc;

    double* block = buffers.block.get();
    for (int32_t y0 = 0; y0 < h; y0 += kLanes) {
        const int32_t lanes = std::min(kLanes, h - y0);
        const RowRun run(y0, lanes);
        gather_rows(ft, run.ys, lanes, buffers.revWidth.get(), flags & 0xF00, block);
        fft_block(block, w, tw, true);
        scatter_rows(ft, run.ys, lanes, block);
        for (int32_t y = std::max(y0, 1); y < y0 + lanes; ++y)
            if (int rc = progress.report(5 + 45 * y / h); rc != SUCCESS) return rc;
    }
    double low = 999999999.0, high = -999999999.0;
    for (int32_t x0 = 0; x0 < w; x0 += kLanes * kColumnBlocks) {
        const int32_t columns = std::min(kLanes * kColumnBlocks, w - x0);
        gather_columns(ft, x0, columns, buffers.revHeight.get(), block);
        for (int32_t c = 0; c < columns; c += kLanes) fft_block(block + c / kLanes * block_doubles(h), h, th, true);
        scatter_columns(ft, x0, columns, block, &low, &high);
        for (int32_t x = x0; x < x0 + columns; ++x)
            if (int rc = progress.report(50 + 40 * x / (w - 1)); rc != SUCCESS) return rc;
    }
    return write_spatial(ft, rows, flags & 0xF000, low, high, progress, line.get());
}

}  // namespace
}  // namespace qimg::frequency

using namespace qimg;
using namespace qimg::frequency;

extern "C" QIMG_API int Q_AllocFTArray(BitmapHandle* bitmap, FTArray** ftArray,
                                       uint32_t structSize) noexcept {
    if (int rc = frame::CallFrame::check(bitmap); rc != SUCCESS) return rc;
    if (bitmap && is_signed(*bitmap)) return ERR_SIGNED_DATA_NOT_SUPPORTED;
    if (!ftArray) return ERR_INVALID_PARAMETER;
    if (int rc = frame::CallFrame::presence(bitmap); rc != SUCCESS) return rc;
    const auto w = static_cast<uint32_t>(upright_width(*bitmap));
    const auto h = static_cast<uint32_t>(upright_height(*bitmap));
    const size_t count = element_count(w, h);
    if (count == 0) return ERR_NO_MEMORY;
    // The head holds one element already: one spare follows the data.
    const size_t bytes = sizeof(FTArray) + count * sizeof(FTComplex);
    auto* ft = static_cast<FTArray*>(SharedAllocZeroed(bytes, __LINE__, kModule));
    if (!ft) return ERR_NO_MEMORY;
    ft->StructSize = structSize;
    ft->Width = w;
    ft->Height = h;
    *ftArray = ft;
    return SUCCESS;
}

extern "C" QIMG_API int Q_FreeFTArray(FTArray* ftArray) noexcept {
    if (int rc = check_record(ftArray); rc != SUCCESS) return rc;
    SharedFree(ftArray, __LINE__, kModule);
    return SUCCESS;
}

extern "C" QIMG_API int Q_FFTBitmap(BitmapHandle* bitmap, FTArray* ftArray, uint32_t flags) noexcept {
    if (int rc = check_transform(bitmap, ftArray); rc != SUCCESS) return rc;
    const int32_t w = upright_width(*bitmap), h = upright_height(*bitmap);
    if (!power_of_two(w) || !power_of_two(h) || w < 2 || h < 2) return ERR_INVALID_PARAMETER;
    if (int rc = check_transform_flags(flags); rc != SUCCESS) return rc;

    UprightView upright(*bitmap);
    if (int rc = upright.begin(); rc != SUCCESS) return rc;
    const int rc = (flags & 0xF) == FT_FORWARD ? forward(*bitmap, *ftArray, flags & 0xF0)
                                               : inverse(*bitmap, *ftArray, flags);
    return upright.finish(rc);
}
