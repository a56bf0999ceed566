// SPDX-License-Identifier: Apache-2.0
//
// The format modules behind image_io.hpp. Each reads from or writes to an open descriptor
// that it does not close, one page at a time.
#pragma once

#include <functional>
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

// A file of one page: `read` decodes it (from the descriptor's start) within the budget,
// `bits` tells its depth from the header alone (null: the page is read to tell).
class OnePageSource : public PageSource {
public:
    using Read = std::function<std::string(int fd, Image& image, long long budget)>;
    using Bits = std::function<int(int fd)>;
    OnePageSource(int fd, const char* label, Read read, Bits bits = {})
        : fd_(fd), label_(label), read_(std::move(read)), bits_(std::move(bits)) {}
    int pages() const override { return 1; }
    std::string read(int page, Image& image) override {
        if (page != 0) return std::string("a ") + label_ + " file holds one page";
        return read_(fd_, image, budget());
    }
    int bits(int page) override {
        if (!bits_) return PageSource::bits(page);
        return page == 0 ? bits_(fd_) : 0;
    }

private:
    int fd_;
    const char* label_;
    Read read_;
    Bits bits_;
};

// A file of one page, written by `write`; a second page is refused.
class OnePageSink : public PageSink {
public:
    using Write = std::function<std::string(const Image& page)>;
    OnePageSink(const char* label, Write write) : label_(label), write_(std::move(write)) {}
    std::string add(const Image& page) override {
        if (written_) return std::string(label_) + " holds one page; write TIFF for files of several pages";
        written_ = true;
        return write_(page);
    }
    std::string finish() override { return written_ ? std::string() : "no page to write"; }

private:
    const char* label_;
    Write write_;
    bool written_ = false;
};

// "" when the image is stored upright (ViewPerspective 1); otherwise why a format of that
// label, which records no orientation, cannot take it.
std::string check_upright(const Image& image, const char* label);

// Gives `image` the resolution the file records (dots per inch, by resolution_dpi's rule)
// when both directions are usable, and notes that the file gave it.
void set_file_resolution(Image& image, double xdpi, double ydpi);

// Each opens on a descriptor that stays the caller's; on failure: null and the reason.
std::unique_ptr<PageSource> open_tiff_source(int fd, const std::string& path, std::string& why);
std::unique_ptr<PageSink> open_tiff_sink(int fd, const std::string& path, Compression compression,
                                         std::string& why);
std::string check_tiff(const Image& image, Compression compression);

std::unique_ptr<PageSource> open_png_source(int fd, std::string& why);
std::unique_ptr<PageSink> open_png_sink(int fd, Compression compression, std::string& why);
std::string check_png(const Image& image, Compression compression);

// DICOM reads from its path (DCMTK opens the file itself); the sink writes to the temporary
// file's path. The DCMTK code (dicom/dicom_io.cpp) is linked into programs that read DICOM
// anyway, and is a module of the tool's own, loaded when a run first meets a DICOM file:
// loading DCMTK costs every start of the tool several milliseconds. Either way it registers
// its two openers.
std::unique_ptr<PageSource> open_dicom_source(const std::string& path, long long budget, std::string& why);
std::unique_ptr<PageSink> open_dicom_sink(const std::string& path, std::string& why);
std::string check_dicom(const Image& image);

struct DicomCodec {
    std::unique_ptr<PageSource> (*open_source)(const std::string& path, long long budget, std::string& why);
    std::unique_ptr<PageSink> (*open_sink)(const std::string& path, std::string& why);
};
void register_dicom_codec(const DicomCodec& codec);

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
