// SPDX-License-Identifier: Apache-2.0
//
// The 24-bit picture of a grayscale bitmap that bit selection and colorize make: a new
// bitmap (Order 1, blue, green, red) of the source's size, ViewPerspective and region, in
// which every pixel outside the source's region shows its gray (the 8-bit sample, or the
// upper byte of the 16-bit one) and the pixels inside it take colours of the operation's
// choosing. Rows are read from the source through a mode-2 row context and written whole to
// the destination (outside pixels included), with progress 0 to 100 percent over the rows.
#pragma once

#include <cstdint>

#include "frame/frame.hpp"
#include "platform/region/region_rows.hpp"

namespace qimg::gray {

// The delivered samples of one source row: 8-bit (bytes) or 16-bit (words; 12-bit values in
// the upper 12 bits).
struct SourceRow {
    const uint8_t* bytes;
    const uint16_t* words;
};

class GrayPicture {
public:
    GrayPicture(BitmapHandle& destination, BitmapHandle& source, const char* module)
        : destination_(destination), source_(source), module_(module) {}
    ~GrayPicture() {
        if (created_ && !done_) FreeBitmap(&destination_);
    }
    GrayPicture(const GrayPicture&) = delete;
    GrayPicture& operator=(const GrayPicture&) = delete;

    // Opens the source's row context: ERR_SAMPLE_FORMAT unless it delivers one sample per
    // pixel of an 8-, 12- or 16-bit bitmap.
    int open_source();
    int sample_bits() const { return sampleBits_; }
    // Rows of a signed source are handed over in their unsigned form (the value plus
    // 2^HighBit, bits above HighBit dropped): the gray and the painted pixels follow the
    // values' order. The source itself is only read.
    void read_signed_as_unsigned();

    // Creates the destination, copies the source's region to it and writes every row;
    // inside(SourceRow, x1, x2, uint8_t* bgr) fills the pixels [x1, x2) of a region stretch.
    template <class Inside>
    int paint(Inside&& inside);

private:
    int create_destination();
    void gray_row(const SourceRow& row, uint8_t* out) const;
    void to_unsigned_form(uint8_t* row) const;

    BitmapHandle& destination_;
    BitmapHandle& source_;
    const char* module_;
    RowContextGuard sourceContext_;
    int sampleBits_ = 0;
    uint32_t sign_ = 0;   // 2^HighBit of a signed source read in unsigned form, else 0
    uint32_t field_ = 0;  // the HighBit + 1 low bits
    bool created_ = false;
    bool done_ = false;
};

template <class Inside>
int GrayPicture::paint(Inside&& inside) {
    StatusRecord status;
    StatusReportBegin(&status);
    if (int rc = create_destination(); rc != SUCCESS) return rc;
    RowContextGuard target;
    if (int rc = target.begin(&destination_, kRowModeSamples); rc != SUCCESS) return rc;
    auto in = WorkBuffer<uint8_t>::adopt(static_cast<uint8_t*>(RowContextAllocRow(sourceContext_.get())),
                                         static_cast<size_t>(RowContextBufferSize(sourceContext_.get())),
                                         module_);
    auto out = WorkBuffer<uint8_t>::adopt(static_cast<uint8_t*>(RowContextAllocRow(target.get())),
                                          static_cast<size_t>(RowContextBufferSize(target.get())),
                                          module_);
    if (!in || !out) return ERR_NO_MEMORY;
    int maxSegments = 2;
    GetRegionMaxSegments(&source_, &maxSegments);
    WorkBuffer<int32_t> boundaries(static_cast<size_t>(maxSegments > 2 ? maxSegments : 2), __LINE__, module_);
    if (!boundaries) return ERR_NO_MEMORY;
    if (int rc = RowContextPrepare(sourceContext_.get()); rc != SUCCESS) return rc;
    if (int rc = RowContextPrepare(target.get()); rc != SUCCESS) return rc;
    RECT bounds{};
    GetBitmapRegionBounds(&source_, 0, &bounds);

    ProgressSteps progress(status, source_.Height);
    if (int rc = progress.start(); rc != SUCCESS) return rc;
    const SourceRow row{in.get(), reinterpret_cast<const uint16_t*>(in.get())};
    int32_t whole[2] = {0, source_.Width};
    for (int32_t y = 0; y < source_.Height; ++y) {
        if (int rc = RowContextGetRow(sourceContext_.get(), in.get(), y, nullptr, nullptr); rc != SUCCESS)
            return rc;
        if (sign_) to_unsigned_form(in.get());
        gray_row(row, out.get());
        if (y >= bounds.top && y < bounds.bottom) {
            int k = 0;
            if (int rc = GetRegionRowSegments(&source_, y, boundaries.get(), &k); rc != SUCCESS) return rc;
            for (int i = 0; i + 1 < k; i += 2) inside(row, boundaries[i], boundaries[i + 1], out.get());
        }
        int count = 2;
        if (int rc = RowContextPutRow(target.get(), out.get(), y, whole, &count); rc != SUCCESS) return rc;
        if (int rc = progress.step(); rc != SUCCESS) return rc;
    }
    done_ = true;
    NotifyBitmapChanged(&source_);
    NotifyBitmapChanged(&destination_);
    return SUCCESS;
}

}  // namespace qimg::gray
