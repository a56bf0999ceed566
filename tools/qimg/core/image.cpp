// SPDX-License-Identifier: Apache-2.0
#include "core/image.hpp"

#include <cstring>
#include <utility>

namespace qimgtool {

const char* format_name(FileFormat format) {
    switch (format) {
    case FileFormat::Tiff: return "tiff";
    case FileFormat::Png: return "png";
    case FileFormat::Dicom: return "dicom";
    case FileFormat::Jpeg: return "jpeg";
    case FileFormat::Pnm: return "pnm";
    case FileFormat::Bmp: return "bmp";
    default: return "unknown";
    }
}

// An empty image is a zeroed record that still carries its StructSize, with owned_ false; reset()
// and the moves bring an image back to this state.
Image::Image() {
    std::memset(&record_, 0, sizeof(record_));
    record_.StructSize = sizeof(BitmapHandle);
}

Image::~Image() { reset(); }

// The record is copied as it stands, so only one of the two may keep owned_: the exchange clears
// it in the source, whose destructor then frees nothing.
Image::Image(Image&& other) noexcept : facts(std::move(other.facts)) {
    record_ = other.record_;
    owned_ = std::exchange(other.owned_, false);
    std::memset(&other.record_, 0, sizeof(other.record_));
    other.record_.StructSize = sizeof(BitmapHandle);
}

Image& Image::operator=(Image&& other) noexcept {
    // Without this test, moving an image onto itself would free its bitmap and then keep the
    // emptied record.
    if (this != &other) {
        reset();
        facts = std::move(other.facts);
        record_ = other.record_;
        owned_ = std::exchange(other.owned_, false);
        std::memset(&other.record_, 0, sizeof(other.record_));
        other.record_.StructSize = sizeof(BitmapHandle);
    }
    return *this;
}

// The old bitmap goes first, so a failed call leaves the image empty, not unchanged. The new
// record is built in a local and copied in only on success; facts is not touched.
int Image::create(int width, int height, int bitsPerPixel, int order, const RGBQUAD* palette,
                  int viewPerspective) {
    reset();
    BitmapHandle made;
    int rc = KernelCreateBitmap(&made, sizeof(BitmapHandle), KERNEL_MEMORY_CONVENTIONAL, width,
                                height, bitsPerPixel, order, palette, viewPerspective, nullptr);
    if (rc != SUCCESS) return rc;
    record_ = made;
    owned_ = true;
    return SUCCESS;
}

// Takes the record over as it is, so the caller must not free it afterwards. The image's own
// record is left alone, since reset() would free it before the copy.
void Image::adopt(const BitmapHandle& record) {
    if (&record == &record_) return;
    reset();
    record_ = record;
    owned_ = true;
}

void Image::reset() {
    if (owned_) FreeBitmap(&record_);
    owned_ = false;
    std::memset(&record_, 0, sizeof(record_));
    record_.StructSize = sizeof(BitmapHandle);
}

bool Image::gray() const { return owned_ && IsGrayBitmap(&record_) != 0; }

// Negative library codes pass through; zero or more becomes SUCCESS.
int Image::read_row(int y, std::vector<uint8_t>& row) const {
    row.resize(static_cast<size_t>(record_.BytesPerLine));
    int rc = GetBitmapRow(&record_, row.data(), y, static_cast<uint32_t>(row.size()));
    return rc < 0 ? rc : SUCCESS;
}

int Image::write_row(int y, const std::vector<uint8_t>& row) {
    return write_row(y, row.data());
}

// Only a pointer arrives here, so the caller must supply at least BytesPerLine bytes.
int Image::write_row(int y, const uint8_t* row) {
    int rc = PutBitmapRow(&record_, row, y, static_cast<uint32_t>(record_.BytesPerLine));
    return rc < 0 ? rc : SUCCESS;
}

// Both entries must match exactly: 0 and 255 give ZeroIsBlack, but 1 and 255 give NotBlackWhite,
// as does any depth other than 1 bit.
BinaryPalette binary_palette(const BitmapHandle& bitmap) {
    RGBQUAD entries[2];
    if (bitmap.BitsPerPixel != 1 || GetBitmapColors(&bitmap, 0, 2, entries) != 2)
        return BinaryPalette::NotBlackWhite;
    auto is = [](const RGBQUAD& e, uint8_t v) {
        return e.rgbRed == v && e.rgbGreen == v && e.rgbBlue == v;
    };
    if (is(entries[0], 0) && is(entries[1], 255)) return BinaryPalette::ZeroIsBlack;
    if (is(entries[0], 255) && is(entries[1], 0)) return BinaryPalette::ZeroIsWhite;
    return BinaryPalette::NotBlackWhite;
}

const char* binary_palette_name(BinaryPalette palette) {
    switch (palette) {
    case BinaryPalette::ZeroIsBlack: return "zero-is-black";
    case BinaryPalette::ZeroIsWhite: return "zero-is-white";
    default: return "not-black-white";
    }
}

const char* view_perspective_name(int viewPerspective) {
    static const char* const names[] = {"top-left",    "top-right", "bottom-right",
                                        "bottom-left", "left-top",  "right-top",
                                        "right-bottom", "left-bottom"};
    // Views count from 1, so 1 picks "top-left" and 8 picks "left-bottom".
    if (viewPerspective < 1 || viewPerspective > 8) return "invalid";
    return names[viewPerspective - 1];
}

}  // namespace qimgtool
