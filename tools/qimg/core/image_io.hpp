// SPDX-License-Identifier: Apache-2.0
//
// Reading and writing image files: TIFF through libtiff, PNG through libpng, JPEG through
// libjpeg, DICOM through DCMTK, PNM (PBM, PGM, PPM) and BMP (read only) by our own code.
// The format read is the one the file's first bytes show, whatever its name.
//
// Reading takes the file page after page (files other than TIFF and DICOM have one page),
// each into a new bitmap: 1-bit black and white (either
// photometric), 1-, 4- and 8-bit palette images, 8-, 12- (TIFF) and 16-bit gray (12- and
// 16-bit signed when the TIFF SampleFormat says so), 8- and 16-bit RGB; a PNG alpha channel
// is flattened onto white. The TIFF Orientation tag becomes the bitmap's ViewPerspective
// (the two share their meanings), and the stored rows are kept as they are. Every failure
// comes back as one line of text that says what is wrong with the file; nothing is printed.
//
// Writing over a regular file (or a new one) is atomic: the pages go to a temporary file in
// the target's directory that is renamed over the target only when it is complete, so a
// failed write leaves no output. A symbolic link is written through: its final target is
// replaced, the link stays. A device, FIFO, socket or terminal is never replaced: the file
// is made in memory and written to it at the end; "-" is standard output.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/image.hpp"
#include "core/page_selection.hpp"

namespace qimgtool {

struct ReadOptions {
    // Resolution taken for a file that records none; 0 leaves it unknown (the bitmap then
    // carries the kernel's default and FileFacts::resolutionGiven is false).
    int assumedDpi = 0;
    // The most bytes the image of one page may take (0: only the fixed caps); a larger page
    // is refused before its pixel memory is asked for.
    long long maxImageBytes = 0;
    // The pages to read when the name carries no selection of its own ("scan.tif[2-5]").
    PageSelection pages;
};

namespace formats {
class PageSource;
class PageSink;
}  // namespace formats

// A file open for reading, page by page.
class ImageReader {
public:
    ImageReader();
    ~ImageReader();
    ImageReader(const ImageReader&) = delete;
    ImageReader& operator=(const ImageReader&) = delete;

    // "" on success, otherwise the reason (missing, a directory, not an image file, a page
    // selected that the file does not have, ...). `path` may end in a page selection
    // (page_selection.hpp).
    std::string open(const std::string& path, const ReadOptions& options = {});
    // The pages selected (every page of the file unless a selection was given).
    int pages() const { return static_cast<int>(chosen_.size()); }
    // The file's own number (from 1) of selected page `page` (from 0).
    int page_number(int page) const;
    // Reads selected page `page` (from 0) into `image`; "" on success, otherwise the reason.
    std::string read(int page, Image& image);
    // The bits per pixel of selected page `page` as it will read, 0 when it cannot be read.
    int bits(int page);

private:
    int fd_ = -1;
    ReadOptions options_;
    std::unique_ptr<formats::PageSource> source_;
    std::vector<int> chosen_;  // the file's pages (from 0) in the order selected
};

// Reads the first page of `path` into `image`. Returns "" on success, otherwise the reason.
std::string read_image(const std::string& path, Image& image, const ReadOptions& options = {});

enum class Compression { Default, None, G4, Lzw, Deflate };

std::optional<Compression> parse_compression(std::string_view text);
const char* compression_name(Compression compression);

constexpr int kDefaultJpegQuality = 90;

struct WriteOptions {
    FileFormat format = FileFormat::Unknown;  // Unknown: from the file name's extension
    Compression compression = Compression::Default;  // G4 for 1-bit TIFF, LZW for other TIFF
    int quality = 0;  // JPEG quality 1 to 100; 0: kDefaultJpegQuality (and refused elsewhere)
};

// The format that a file name's extension asks for (.tif, .tiff, .png, .jpg, .jpeg, .pnm,
// .pbm, .pgm, .ppm, .bmp, .dcm, any case).
FileFormat format_for_path(std::string_view path);
std::optional<FileFormat> parse_format(std::string_view text);
const char* extension_for(FileFormat format);
// "TIFF", "PNG", ... for messages.
const char* format_label(FileFormat format);
// Whether the tool writes the format (BMP is read only).
bool writable_format(FileFormat format);
// Whether a file of the format holds a single page (PNG, JPEG, PNM).
bool holds_one_page(FileFormat format);

// Whether the format takes those settings at all (before any image is seen); "" when it does.
std::string check_output_settings(FileFormat format, const WriteOptions& options);
// Whether the pages selected of an open input can go to a file of that format as they are
// read (JPEG takes no 1-bit page); "" or the reason naming `name`.
class ImageReader;
std::string check_input_for_output(ImageReader& reader, const std::string& name, FileFormat format);

// Whether `image` can be written in that format and compression; "" when it can.
std::string check_writable(const Image& image, FileFormat format, Compression compression);

// One output, put in place at commit as described at the top. Destroyed or failed, it
// removes its temporary file.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // "" on success, otherwise the reason; then fd() takes the file's bytes.
    std::string open(const std::string& path);
    int fd() const { return fd_; }
    // Completes the file unless `why` already holds a failure; "" or the reason. When
    // `stoppable`, a stop requested meanwhile (stop.hpp) counts as a failure.
    std::string commit(bool stoppable, std::string why = {});

private:
    void discard();
    std::string name_, target_, temp_;
    int fd_ = -1;      // what the codec writes into: the temporary file or a memory buffer
    int direct_ = -1;  // a device, FIFO or standard output, written at commit
    int ticket_ = -1;  // the temporary file's registration (stop.hpp)
};

// An output file written page by page into a temporary file; commit() puts it in place.
// Destroyed without a successful commit, it removes the temporary file and leaves the
// target as it was.
class ImageWriter {
public:
    ImageWriter();
    ~ImageWriter();
    ImageWriter(const ImageWriter&) = delete;
    ImageWriter& operator=(const ImageWriter&) = delete;

    // Each returns "" on success, otherwise the reason.
    std::string open(const std::string& path, const WriteOptions& options);
    std::string add(const Image& page);
    // When `stoppable`, a stop requested meanwhile (stop.hpp) counts as a failure.
    std::string commit(bool stoppable = true);

private:
    OutputFile file_;
    WriteOptions options_;
    std::unique_ptr<formats::PageSink> sink_;
};

// Writes `image` to `path` atomically, as a file of one page. Returns "" on success,
// otherwise the reason.
std::string write_image(const std::string& path, const Image& image, const WriteOptions& options);

// Writes a file as OutputFile does: `writer` fills the open file (given its descriptor and
// the output's name, returning "" or the reason it failed); on failure `path` is left alone.
// When `stoppable`, a stop requested meanwhile (stop.hpp) counts as a failure.
using FileWriter = std::function<std::string(int fd, const std::string& tempPath)>;
std::string write_atomically(const std::string& path, const FileWriter& writer,
                             bool stoppable = true);

}  // namespace qimgtool
