// SPDX-License-Identifier: Apache-2.0
//
// The format modules behind image_io.hpp. Each reads from or writes to an open descriptor
// that it does not close, one page at a time.
#pragma once

#include <memory>
#include <string>

#include "core/image_io.hpp"

namespace qimgtool::formats {

// Images above this many pixels, or this many bytes of pixels, are refused before any
// pixel memory is asked for.
constexpr long long kMaxPixels = 1LL << 30;
constexpr long long kMaxPixelBytes = 1LL << 31;

// "" when an image of this size and depth may be read, otherwise the reason. The size counted
// is what the bitmap will hold (its stored rows, padding included); `budget` (bytes, 0 for
// none) is the most one file's image may take.
std::string check_size(long long width, long long height, int bits, long long budget = 0);

// A resolution in dots per inch as the file gives it, rounded; 0 when it says nothing usable
// (not finite, below 0.5 or above a million dpi). One rule for every format.
int resolution_dpi(double dpi);

// An open file read page by page.
class PageSource {
public:
    virtual ~PageSource() = default;
    virtual int pages() const = 0;
    // Reads page `page` (from 0) into `image`; "" or the reason.
    virtual std::string read(int page, Image& image) = 0;
    // The bits per pixel page `page` reads with, 0 when it cannot be read; reads the page
    // unless the format can tell from its header.
    virtual int bits(int page);
    // The most bytes one page's image may take (0: no limit beyond the fixed caps).
    void set_budget(long long bytes) { budget_ = bytes; }
    long long budget() const { return budget_; }

private:
    long long budget_ = 0;
};

// An open output taking page after page; finish() completes the file.
class PageSink {
public:
    virtual ~PageSink() = default;
    virtual std::string add(const Image& page) = 0;
    virtual std::string finish() = 0;
};

// Each opens on a descriptor that stays the caller's; on failure: null and the reason.
std::unique_ptr<PageSource> open_tiff_source(int fd, const std::string& path, std::string& why);
std::unique_ptr<PageSink> open_tiff_sink(int fd, const std::string& path, Compression compression,
                                         std::string& why);
std::string check_tiff(const Image& image, Compression compression);

std::unique_ptr<PageSource> open_png_source(int fd, std::string& why);
std::unique_ptr<PageSink> open_png_sink(int fd, Compression compression, std::string& why);
std::string check_png(const Image& image, Compression compression);

// DICOM reads from its path (DCMTK opens the file itself); the sink writes to the temporary
// file's path.
std::unique_ptr<PageSource> open_dicom_source(const std::string& path, long long budget, std::string& why);
std::unique_ptr<PageSink> open_dicom_sink(const std::string& path, std::string& why);
std::string check_dicom(const Image& image);

// JPEG through libjpeg: 8-bit gray and 24-bit colour, each way.
std::unique_ptr<PageSource> open_jpeg_source(int fd, std::string& why);
std::unique_ptr<PageSink> open_jpeg_sink(int fd, int quality, std::string& why);
std::string check_jpeg(const Image& image);

// PNM (PBM, PGM, PPM; binary and plain text) and BMP, read by our own code.
std::unique_ptr<PageSource> open_pnm_source(int fd, std::string& why);
std::unique_ptr<PageSink> open_pnm_sink(int fd, std::string& why);
std::string check_pnm(const Image& image);
std::unique_ptr<PageSource> open_bmp_source(int fd, std::string& why);

// Shared by the formats: 16-bit samples as the kernel stores them (little-endian) and as
// the codecs hand them over (host order).
void le16_to_host(const uint8_t* from, uint16_t* to, size_t count);
void host_to_le16(const uint16_t* from, uint8_t* to, size_t count);
// Swaps the first and third byte (or 16-bit word) of every pixel: BGR <-> RGB.
void swap_red_blue(uint8_t* row, int width, int bytesPerSample);
// Gives a gray bitmap read from a file its value range (MinVal, MaxVal) from its samples.
void set_value_range(Image& image);
// Bytes that hold `width` pixels of `bits` bits, without padding.
size_t packed_bytes(long long width, int bits);

}  // namespace qimgtool::formats
