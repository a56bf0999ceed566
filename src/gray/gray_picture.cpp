// SPDX-License-Identifier: Apache-2.0
//
// The 24-bit picture of a grayscale bitmap: the parts that do not depend on the painter.
#include "gray/gray_picture.hpp"

namespace qimg::gray {

// Has to succeed before paint(), which takes its source row buffer from this context, and before
// gray_row(), which chooses bytes or words by sampleBits_.
int GrayPicture::open_source() {
    if (int rc = sourceContext_.begin(&source_, kRowModeSamples); rc != SUCCESS) return rc;
    if (RowContextSamplesPerPixel(sourceContext_.get()) != 1) return ERR_SAMPLE_FORMAT;
    const int32_t bits = source_.BitsPerPixel;
    if (bits != 8 && bits != 12 && bits != 16) return ERR_SAMPLE_FORMAT;
    sampleBits_ = RowContextSampleBits(sourceContext_.get());
    return SUCCESS;
}

int GrayPicture::create_destination() {
    if (int rc = KernelCreateBitmap(&destination_, kBitmapStructSize,
                                    KERNEL_MEMORY_CONVENTIONAL | KERNEL_MEMORY_ZEROED, source_.Width,
                                    source_.Height, 24, ORDER_BGR, nullptr, source_.ViewPerspective,
                                    nullptr);
        rc != SUCCESS)
        return rc;
    // From here on the destructor frees the destination unless paint() gets to its end, so a
    // failing region copy or row leaves no half-made bitmap behind.
    created_ = true;
    if (!BitmapHasRegion(&source_)) return SUCCESS;

    // The destination gets a copy of the source's region.
    HRGN region = nullptr;
    if (int rc = GetBitmapRegionHandle(&source_, 0, &region); rc != SUCCESS) return rc;
    const int rc = SetBitmapRegionHandle(&destination_, 0, region, REGION_SET);
    // The handle is released whether or not the set succeeded, hence rc is returned only
    // afterwards.
    DeleteObjectTracked(region, __LINE__, module_);
    return rc;
}

void GrayPicture::read_signed_as_unsigned() {
    // With sign_ left at 0, paint() skips to_unsigned_form(), which could not handle 8-bit rows
    // because it works on 16-bit words.
    if (!is_signed(source_) || source_.BitsPerPixel == 8) return;
    sign_ = 1u << sample_high_bit(source_);
    field_ = (sign_ << 1) - 1;
}

void GrayPicture::to_unsigned_form(uint8_t* row) const {
    auto* words = reinterpret_cast<uint16_t*>(row);
    const int32_t width = source_.Width;
    // 12-bit samples arrive in the upper 12 bits of each word.
    const int shift = source_.BitsPerPixel == 12 ? 4 : 0;
    // Flipping the sign bit adds 2^HighBit within the field. For 12 bits with HighBit 11, the word
    // 0xFFF0 (-1) becomes 0x7FF0 and 0x8000 (-2048) becomes 0.
    for (int32_t x = 0; x < width; ++x)
        words[x] = static_cast<uint16_t>((((words[x] >> shift) ^ sign_) & field_) << shift);
}

void GrayPicture::gray_row(const SourceRow& row, uint8_t* out) const {
    const int32_t width = source_.Width;
    for (int32_t x = 0; x < width; ++x) {
        // The upper byte of a 12-bit sample is its value / 16, as the value sits in the word's
        // upper 12 bits.
        const uint8_t g = sampleBits_ == 8 ? row.bytes[x] : static_cast<uint8_t>(row.words[x] >> 8);
        out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = g;
    }
}

}  // namespace qimg::gray
