// SPDX-License-Identifier: Apache-2.0
//
// An image as the tool holds it: a bitmap record that it owns and frees, plus what the file
// said about it beyond the pixels (format, compression, whether a resolution was given).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <qimg/kernel.h>

namespace qimgtool {

enum class FileFormat { Unknown, Tiff, Png, Dicom, Jpeg, Pnm, Bmp };

struct DicomDisplay;  // core/dicom_io.hpp

const char* format_name(FileFormat format);

struct FileFacts {
    FileFormat format = FileFormat::Unknown;
    std::string compression;       // "g4", "lzw", "deflate", "none", ... as read
    bool resolutionGiven = false;  // false: the file had none and a default was assumed
    int pages = 1;                 // pages in the file this image is one of
    bool alphaFlattened = false;   // an alpha channel was composed onto white
    std::string source;            // the input file, as given (set by the driver)
    int page = 1;                  // this image's page in that file, from 1 (set by the driver)
    std::shared_ptr<const DicomDisplay> dicom;  // read from a DICOM file: how to show it
    std::string derivation;        // what was done to the pixels, for derived DICOM output
};

// Which bit value of a 1-bit image is black.
enum class BinaryPalette { ZeroIsBlack, ZeroIsWhite, NotBlackWhite };

class Image {
public:
    Image();
    ~Image();
    Image(Image&& other) noexcept;
    Image& operator=(Image&& other) noexcept;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // Makes a zeroed bitmap (conventional memory). Returns a library result code.
    int create(int width, int height, int bitsPerPixel, int order, const RGBQUAD* palette,
               int viewPerspective);
    // Takes over a record that already has pixel data (the result of an operation that makes
    // a new bitmap); the current one is freed.
    void adopt(const BitmapHandle& record);
    void reset();

    bool empty() const { return !owned_; }
    BitmapHandle* bitmap() { return &record_; }
    const BitmapHandle& record() const { return record_; }
    int width() const { return record_.Width; }
    int height() const { return record_.Height; }
    int bits() const { return record_.BitsPerPixel; }
    bool gray() const;
    bool is_signed() const { return (record_.Flags & BITMAP_SIGNED) != 0; }

    // One stored row, read into `row` (resized to BytesPerLine) / written back.
    int read_row(int y, std::vector<uint8_t>& row) const;
    int write_row(int y, const std::vector<uint8_t>& row);
    int write_row(int y, const uint8_t* row);

    FileFacts facts;

private:
    BitmapHandle record_;
    bool owned_ = false;
};

BinaryPalette binary_palette(const BitmapHandle& bitmap);
const char* binary_palette_name(BinaryPalette palette);
const char* view_perspective_name(int viewPerspective);

}  // namespace qimgtool
