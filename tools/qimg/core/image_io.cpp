// SPDX-License-Identifier: Apache-2.0
#include "core/image_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <filesystem>
#include <utility>

#include "core/io_formats.hpp"
#include "core/stop.hpp"

namespace qimgtool {
namespace fs = std::filesystem;

namespace formats {

void le16_to_host(const uint8_t* from, uint16_t* to, size_t count) {
    for (size_t i = 0; i < count; ++i)
        to[i] = static_cast<uint16_t>(from[2 * i] | (from[2 * i + 1] << 8));
}

void host_to_le16(const uint16_t* from, uint8_t* to, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        to[2 * i] = static_cast<uint8_t>(from[i]);
        to[2 * i + 1] = static_cast<uint8_t>(from[i] >> 8);
    }
}

void swap_red_blue(uint8_t* row, int width, int bytesPerSample) {
    const int pixel = 3 * bytesPerSample;
    for (int x = 0; x < width; ++x) {
        uint8_t* p = row + static_cast<size_t>(x) * pixel;
        for (int i = 0; i < bytesPerSample; ++i) std::swap(p[i], p[2 * bytesPerSample + i]);
    }
}

void set_value_range(Image& image) {
    if (!image.gray()) return;
    int low = 0, high = 0;
    // Loading is not the operation whose progress the caller follows.
    STATUSCALLBACK callback = nullptr;
    void* userData = nullptr;
    SetStatusCallback(nullptr, nullptr, &callback, &userData);
    int rc = Q_GetMinMaxVal(image.bitmap(), &low, &high);
    SetStatusCallback(callback, userData, nullptr, nullptr);
    if (rc == SUCCESS) {
        image.bitmap()->MinVal = low;
        image.bitmap()->MaxVal = high;
    }
}

std::string check_size(long long width, long long height, int bits, long long budget) {
    const std::string size = std::to_string(width) + " x " + std::to_string(height) + " at " +
                             std::to_string(bits) + " bits";
    BitmapHandle shape;
    if (width < 1 || height < 1 || width * height > kMaxPixels ||
        InitBitmapHandle(&shape, sizeof shape, static_cast<int>(width), static_cast<int>(height), bits) != SUCCESS)
        return "image too large: " + size;
    const long long bytes = static_cast<long long>(shape.BytesPerLine) * height;
    if (bytes > kMaxPixelBytes) return "image too large: " + size;
    if (budget > 0 && bytes > budget)
        return "image too large for the memory budget: " + size + " takes " + std::to_string(bytes >> 20) +
               " MiB, above " + std::to_string(budget >> 20) + " MiB per file (--max-memory)";
    return {};
}

int resolution_dpi(double dpi) {
    if (!std::isfinite(dpi) || dpi < 0.5 || dpi > 1e6) return 0;
    return static_cast<int>(std::lround(dpi));
}

size_t packed_bytes(long long width, int bits) {
    return static_cast<size_t>((width * bits + 7) / 8);
}

}  // namespace formats

namespace {

// Closes a descriptor on every path.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string errno_text(int error) {
    switch (error) {
    case ENOENT: return "no such file";
    case EACCES:
    case EPERM: return "permission denied";
    default: return std::strerror(error);
    }
}

FileFormat sniff(const uint8_t* head, size_t n) {
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (n >= 8 && std::memcmp(head, png, 8) == 0) return FileFormat::Png;
    if (n >= 4 && ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
                   (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43))))
        return FileFormat::Tiff;
    if (n >= 132 && std::memcmp(head + 128, "DICM", 4) == 0) return FileFormat::Dicom;
    return FileFormat::Unknown;
}

// Permission bits for new files: what the process's umask leaves of rw-rw-rw-.
mode_t new_file_mode() {
    static const mode_t mode = [] {
        mode_t mask = ::umask(022);
        ::umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

}  // namespace

ImageReader::ImageReader() = default;

ImageReader::~ImageReader() {
    source_.reset();
    if (fd_ >= 0) ::close(fd_);
}

std::string ImageReader::open(const std::string& path, const ReadOptions& options) {
    options_ = options;
    Descriptor file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd < 0) return errno_text(errno);
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) return errno_text(errno);
    if (S_ISDIR(info.st_mode)) return "is a directory";
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    if (info.st_size == 0) return "empty file";

    uint8_t head[132] = {};
    ssize_t got = ::pread(file.fd, head, sizeof(head), 0);
    if (got < 0) return errno_text(errno);
    std::string why;
    switch (sniff(head, static_cast<size_t>(got))) {
    case FileFormat::Tiff: source_ = formats::open_tiff_source(file.fd, path, why); break;
    case FileFormat::Png: source_ = formats::open_png_source(file.fd, why); break;
    case FileFormat::Dicom: source_ = formats::open_dicom_source(path, options.maxImageBytes, why); break;
    default: return "not a TIFF or PNG file";
    }
    if (!source_) return why;
    source_->set_budget(options.maxImageBytes);
    fd_ = std::exchange(file.fd, -1);
    return {};
}

int ImageReader::pages() const { return source_ ? source_->pages() : 0; }

std::string ImageReader::read(int page, Image& image) {
    image.reset();
    if (!source_) return "no file is open";
    std::string why;
    try {
        why = source_->read(page, image);
    } catch (const std::bad_alloc&) {  // the codec's own buffers or ours: this file only
        why = "out of memory while reading the file";
    }
    if (!why.empty()) {
        image.reset();
        return why;
    }
    if (!image.facts.resolutionGiven && options_.assumedDpi > 0) {
        image.bitmap()->XResolution = image.bitmap()->YResolution = options_.assumedDpi;
        image.facts.resolutionGiven = true;
    }
    return {};
}

std::string read_image(const std::string& path, Image& image, const ReadOptions& options) {
    image.reset();
    ImageReader reader;
    if (std::string why = reader.open(path, options); !why.empty()) return why;
    return reader.read(0, image);
}

std::optional<Compression> parse_compression(std::string_view text) {
    const std::string t = lower(text);
    if (t == "default" || t.empty()) return Compression::Default;
    if (t == "none") return Compression::None;
    if (t == "g4" || t == "ccitt-g4" || t == "fax4") return Compression::G4;
    if (t == "lzw") return Compression::Lzw;
    if (t == "deflate" || t == "zip") return Compression::Deflate;
    return std::nullopt;
}

const char* compression_name(Compression compression) {
    switch (compression) {
    case Compression::None: return "none";
    case Compression::G4: return "g4";
    case Compression::Lzw: return "lzw";
    case Compression::Deflate: return "deflate";
    default: return "default";
    }
}

FileFormat format_for_path(std::string_view path) {
    const std::string ext = lower(fs::path(path).extension().string());
    if (ext == ".tif" || ext == ".tiff") return FileFormat::Tiff;
    if (ext == ".png") return FileFormat::Png;
    if (ext == ".dcm" || ext == ".dicom") return FileFormat::Dicom;
    return FileFormat::Unknown;
}

std::optional<FileFormat> parse_format(std::string_view text) {
    const std::string t = lower(text);
    if (t == "tif" || t == "tiff") return FileFormat::Tiff;
    if (t == "png") return FileFormat::Png;
    if (t == "dicom" || t == "dcm") return FileFormat::Dicom;
    return std::nullopt;
}

const char* extension_for(FileFormat format) {
    if (format == FileFormat::Dicom) return ".dcm";
    return format == FileFormat::Png ? ".png" : ".tif";
}

std::string check_writable(const Image& image, FileFormat format, Compression compression) {
    if (image.empty()) return "no image to write";
    switch (format) {
    case FileFormat::Tiff: return formats::check_tiff(image, compression);
    case FileFormat::Png: return formats::check_png(image, compression);
    case FileFormat::Dicom: return formats::check_dicom(image);
    default: return "unknown output format";
    }
}

namespace {

// GCC 12 warns falsely here at -O3 (-Wrestrict inside the inlined std::string operator+,
// GCC bug 105329); the warning is off for this function only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
// A new temporary file beside `path`, for it to be renamed over `path` when complete.
std::string make_temp(const std::string& path, std::string& temp, int& fd) {
    const fs::path target(path);
    std::error_code ec;
    if (fs::is_directory(target, ec)) return "the output '" + path + "' is a directory";
    const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
    temp = (directory / ("." + target.filename().string() + ".qimg-XXXXXX")).string();
    fd = ::mkstemp(temp.data());
    if (fd < 0) {
        temp.clear();
        return "cannot write in " + directory.string() + ": " + errno_text(errno);
    }
    ::fchmod(fd, new_file_mode());
    return {};
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Closes the temporary file and renames it over the target; on failure removes it.
std::string put_in_place(int fd, const std::string& temp, const std::string& path, bool stoppable,
                         std::string why) {
    if (::close(fd) != 0 && why.empty()) why = errno_text(errno);
    if (why.empty() && stoppable && stop_signal()) why = "interrupted";
    if (why.empty() && ::rename(temp.c_str(), path.c_str()) != 0)
        why = "cannot replace " + path + ": " + errno_text(errno);
    if (!why.empty()) ::unlink(temp.c_str());
    return why;
}

}  // namespace

ImageWriter::ImageWriter() = default;

ImageWriter::~ImageWriter() {
    sink_.reset();
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(temp_.c_str());
    }
}

std::string ImageWriter::open(const std::string& path, const WriteOptions& options) {
    format_ = options.format != FileFormat::Unknown ? options.format : format_for_path(path);
    if (format_ == FileFormat::Unknown)
        return "cannot tell the output format from '" + path + "': name it .tif, .tiff, .png or .dcm";
    compression_ = options.compression;
    path_ = path;
    if (std::string why = make_temp(path, temp_, fd_); !why.empty()) return why;
    std::string why;
    if (format_ == FileFormat::Dicom)
        sink_ = formats::open_dicom_sink(temp_, why);
    else
        sink_ = format_ == FileFormat::Tiff ? formats::open_tiff_sink(fd_, temp_, compression_, why)
                                            : formats::open_png_sink(fd_, compression_, why);
    return why;
}

std::string ImageWriter::add(const Image& page) {
    if (!sink_) return "the output is not open";
    if (std::string why = check_writable(page, format_, compression_); !why.empty()) return why;
    return sink_->add(page);
}

std::string ImageWriter::commit(bool stoppable) {
    if (!sink_) return "the output is not open";
    std::string why = sink_->finish();
    sink_.reset();
    why = put_in_place(std::exchange(fd_, -1), temp_, path_, stoppable, why);
    return why;
}

std::string write_image(const std::string& path, const Image& image, const WriteOptions& options) {
    // Refusals come before any file is made.
    const FileFormat format =
        options.format != FileFormat::Unknown ? options.format : format_for_path(path);
    if (format != FileFormat::Unknown)
        if (std::string why = check_writable(image, format, options.compression); !why.empty())
            return why;
    ImageWriter writer;
    if (std::string why = writer.open(path, options); !why.empty()) return why;
    if (std::string why = writer.add(image); !why.empty()) return why;
    return writer.commit();
}

std::string write_atomically(const std::string& path, const FileWriter& writer, bool stoppable) {
    std::string temp;
    int fd = -1;
    if (std::string why = make_temp(path, temp, fd); !why.empty()) return why;
    return put_in_place(fd, temp, path, stoppable, writer(fd, temp));
}

}  // namespace qimgtool
