// SPDX-License-Identifier: Apache-2.0
//
// The call frame every export is built from. Checks come first and in a fixed order, each
// returning the code of the first failure before anything has changed:
//
//   CallFrame           StructSize of a non-null record, the data order, presence of the
//                       pixels, grayscale data; the two-bitmap variant

//
// The work then runs inside guards that undo on every path what they did:
//
//   StatusSuspend       the caller's status callback is suspended around inner operations
//   RegionSaveRestore   the attached region is taken off for the work and put back
//   SignedDataWrapper   signed samples are converted to unsigned for the work and back
//   RowLoop             rows through a mode-2 row context, with progress per row
//   TableLoop           a table of samples applied to every row in place, progress per row
#pragma once

#include <cstdint>
#include <utility>

#include "platform/kernel/bitmap.hpp"
#include "platform/util/gray_util.hpp"
#include "platform/kernel/memory.hpp"
#include "platform/util/row_context.hpp"
#include "platform/kernel/status.hpp"
#include "qimg/kernel.h"

namespace qimg::frame {

// The checks of the frame, each giving SUCCESS or the code of its failure.
struct CallFrame {
    // StructSize of a non-null record (a null record is the presence check's business).
    static int struct_size(const BitmapHandle* b) {
        return (b && b->StructSize != kBitmapStructSize) ? ERR_WRONG_STRUCT_SIZE : SUCCESS;
    }
    // Order 2 with 32 bits per pixel is refused.
    static int data_order(const BitmapHandle* b) {
        return (b && b->Order == ORDER_GRAY && b->BitsPerPixel == 32)
                   ? ERR_DATA_ORDER_NOT_SUPPORTED
                   : SUCCESS;
    }
    // Pixel data present (a null record has none).
    static int presence(const BitmapHandle* b) {
        return (!b || !is_allocated(*b)) ? ERR_NO_BITMAP : SUCCESS;
    }
    // Grayscale data, for the exports that work on gray samples.
    static int gray(const BitmapHandle* b) { return IsGrayBitmap(b) ? SUCCESS : ERR_INVALID_PARAMETER; }
    // StructSize, then order.
    static int check(const BitmapHandle* b) {
        if (int rc = struct_size(b); rc != SUCCESS) return rc;
        return data_order(b);
    }
    // Two-bitmap exports: the source's StructSize (a null source is not tested), the
    // destination's StructSize set to the source's, then the order of each.
    static int check_two(BitmapHandle* destination, const BitmapHandle* source) {
        if (int rc = struct_size(source); rc != SUCCESS) return rc;
        if (destination) destination->StructSize = source ? source->StructSize : kBitmapStructSize;
        if (int rc = data_order(destination); rc != SUCCESS) return rc;
        return data_order(source);
    }
};

// Suspends the caller's status callback for its lifetime.
class StatusSuspend {
public:
    StatusSuspend() { SetStatusCallback(nullptr, nullptr, &callback_, &userData_); }
    ~StatusSuspend() { SetStatusCallback(callback_, userData_, nullptr, nullptr); }
    StatusSuspend(const StatusSuspend&) = delete;
    StatusSuspend& operator=(const StatusSuspend&) = delete;

private:
    STATUSCALLBACK callback_ = nullptr;
    void* userData_ = nullptr;
};

// Takes the attached region off the bitmap for the work and attaches it again on every
// path. The region record itself is moved aside and back, so putting it back cannot fail
// and the caller's region survives any failure of the work.
class RegionSaveRestore {
public:
    explicit RegionSaveRestore(BitmapHandle& bitmap) : bitmap_(bitmap), saved_(bitmap.Region) {
        bitmap_.Region = nullptr;
    }
    ~RegionSaveRestore();
    RegionSaveRestore(const RegionSaveRestore&) = delete;
    RegionSaveRestore& operator=(const RegionSaveRestore&) = delete;

private:
    BitmapHandle& bitmap_;
    RegionData* saved_;
};

// Converts signed data to unsigned for the work and back. begin() before the work;
// finish(workResult) after it gives the result by the frame's precedence: the work's result,
// unless the work succeeded and the conversion back failed. Early returns convert back in
// the destructor.
class SignedDataWrapper {
public:
    explicit SignedDataWrapper(BitmapHandle& bitmap) : bitmap_(bitmap) {}
    ~SignedDataWrapper() {
        if (converted_) ConvertUnsignedToSigned(&bitmap_, CONVERT_NOTIFY, 0);
    }
    SignedDataWrapper(const SignedDataWrapper&) = delete;
    SignedDataWrapper& operator=(const SignedDataWrapper&) = delete;

    int begin() {
        if (!is_signed(bitmap_)) return SUCCESS;
        if (int rc = ConvertSignedToUnsigned(&bitmap_, 0, 0); rc != SUCCESS) return rc;
        converted_ = true;
        return SUCCESS;
    }
    bool converted() const { return converted_; }
    int finish(int workResult) {
        if (!converted_) return workResult;
        converted_ = false;
        int rc = ConvertUnsignedToSigned(&bitmap_, CONVERT_NOTIFY, 0);
        return workResult == SUCCESS ? rc : workResult;
    }

private:
    BitmapHandle& bitmap_;
    bool converted_ = false;
};

// What a row function sees besides the row.
struct RowShape {
    int32_t width;
    int32_t sampleBits;       // 8 or 16
    int32_t samplesPerPixel;  // 1 or 3
    int32_t bitsPerPixel;     // of the bitmap (12: values in the upper 12 bits)
};

// Reads, changes and writes every row in increasing order through a row context of `mode`;
// writes stay inside the region. setup(RowContext*) -> int runs once the context is open,
// before its row buffer is made; fn(void* row, int32_t y, const RowShape&) -> int changes a
// row. Progress goes from firstPercent to lastPercent over the rows; the first result other
// than SUCCESS ends the loop and is returned.
template <class Setup, class Fn>
int RowLoopWith(BitmapHandle& bitmap, const char* module, int mode, Setup&& setup, Fn&& fn,
                int firstPercent = 0, int lastPercent = 100) {
    StatusRecord status;
    StatusReportBegin(&status);
    RowContextGuard context;
    if (int rc = context.begin(&bitmap, mode); rc != SUCCESS) return rc;
    if (int rc = setup(context.get()); rc != SUCCESS) return rc;
    auto row = WorkBuffer<uint8_t>::adopt(static_cast<uint8_t*>(RowContextAllocRow(context.get())),
                                          static_cast<size_t>(RowContextBufferSize(context.get())),
                                          module);
    if (!row) return ERR_NO_MEMORY;
    if (int rc = RowContextPrepare(context.get()); rc != SUCCESS) return rc;
    const RowShape shape{bitmap.Width, RowContextSampleBits(context.get()),
                         RowContextSamplesPerPixel(context.get()), bitmap.BitsPerPixel};
    ProgressSteps progress(status, bitmap.Height, firstPercent, lastPercent);
    if (int rc = progress.start(); rc != SUCCESS) return rc;
    for (int32_t y = 0; y < bitmap.Height; ++y) {
        if (int rc = RowContextGetRow(context.get(), row.get(), y, nullptr, nullptr); rc != SUCCESS)
            return rc;
        if (int rc = fn(static_cast<void*>(row.get()), y, shape); rc != SUCCESS) return rc;
        if (int rc = RowContextPutRow(context.get(), row.get(), y, nullptr, nullptr); rc != SUCCESS)
            return rc;
        if (int rc = progress.step(); rc != SUCCESS) return rc;
    }
    return SUCCESS;
}

// RowLoopWith through a mode-2 row context.
template <class Fn>
int RowLoop(BitmapHandle& bitmap, const char* module, Fn&& fn) {
    return RowLoopWith(bitmap, module, kRowModeSamples, [](RowContext*) { return SUCCESS; },
                       std::forward<Fn>(fn));
}

// RowLoopWith for work that is a table of the samples a row context of `mode` delivers
// (Sample: uint8_t for 8-bit data, 256 entries; uint16_t for 12- and 16-bit data, 65536
// entries): setup(RowContext*, const Sample** table) -> int runs once the context is open and
// gives the table; each row is then mapped in place (RowContextMapRow), with the same
// results, progress and ends as reading, mapping and writing it row by row.
template <class Sample, class Setup>
int TableLoop(BitmapHandle& bitmap, const char* module, int mode, Setup&& setup, int firstPercent = 0,
              int lastPercent = 100) {
    StatusRecord status;
    StatusReportBegin(&status);
    RowContextGuard context;
    if (int rc = context.begin(&bitmap, mode); rc != SUCCESS) return rc;
    const Sample* table = nullptr;
    if (int rc = setup(context.get(), &table); rc != SUCCESS) return rc;
    WorkBuffer<Sample> stored;
    if (!RowContextSamplesAreStored(context.get())) {
        if constexpr (sizeof(Sample) == 1) {
            return ERR_INVALID_PARAMETER;
        } else {
            stored = WorkBuffer<Sample>(size_t{1} << bitmap.BitsPerPixel, __LINE__, module);
            if (!stored) return ERR_NO_MEMORY;
            if (int rc = RowContextStoredTable(context.get(), table, stored.get()); rc != SUCCESS) return rc;
            table = stored.get();
        }
    }
    if (int rc = RowContextPrepare(context.get()); rc != SUCCESS) return rc;
    ProgressSteps progress(status, bitmap.Height, firstPercent, lastPercent);
    if (int rc = progress.start(); rc != SUCCESS) return rc;
    for (int32_t y = 0; y < bitmap.Height; ++y) {
        if (int rc = RowContextMapRow(context.get(), y, table); rc != SUCCESS) return rc;
        if (int rc = progress.step(); rc != SUCCESS) return rc;
    }
    return SUCCESS;
}

}  // namespace qimg::frame
