// SPDX-License-Identifier: Apache-2.0
#include "core/image_io.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <initializer_list>
#include <cstring>
#include <new>
#include <filesystem>
#include <utility>

#include "core/io_formats.hpp"
#include "core/stop.hpp"

namespace qimgtool {
namespace fs = std::filesystem;

namespace formats {

// Builds each sample from its two bytes, low byte first, so the result does not depend on the
// machine's byte order: 0x34, 0x12 becomes 0x1234.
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

// Exchanges the first and third samples of each pixel in place. Each sample keeps its own byte
// order: with 2 bytes per sample, byte 0 swaps with byte 4 and byte 1 with byte 5.
void swap_red_blue(uint8_t* row, int width, int bytesPerSample) {
    const int pixel = 3 * bytesPerSample;
    for (int x = 0; x < width; ++x) {
        uint8_t* p = row + static_cast<size_t>(x) * pixel;
        for (int i = 0; i < bytesPerSample; ++i) std::swap(p[i], p[2 * bytesPerSample + i]);
    }
}

// Sets MinVal and MaxVal from the pixels of a gray image. For other images, or when the scan
// fails, both fields stay as they were.
void set_value_range(Image& image) {
    if (!image.gray()) return;
    int low = 0, high = 0;
    // Loading is not the operation whose progress the caller follows.
    STATUSCALLBACK callback = nullptr;
    void* userData = nullptr;
    // Takes the caller's callback out and keeps it during the scan. The second call must run
    // whatever the scan returns, or the caller would lose its callback.
    SetStatusCallback(nullptr, nullptr, &callback, &userData);
    int rc = Q_GetMinMaxVal(image.bitmap(), &low, &high);
    SetStatusCallback(callback, userData, nullptr, nullptr);
    if (rc == SUCCESS) {
        image.bitmap()->MinVal = low;
        image.bitmap()->MaxVal = high;
    }
}

// Answers with the reason a size is refused, or an empty string. The limits are tried in order:
// pixel count, bytes of all rows, then the budget, where 0 or less means no budget.
std::string check_size(long long width, long long height, int bits, long long budget) {
    const std::string size = std::to_string(width) + " x " + std::to_string(height) + " at " +
                             std::to_string(bits) + " bits";
    BitmapHandle shape;
    // The pixel limit is tested before width and height are narrowed to int for the library, whose
    // record then supplies the row size used below.
    if (width < 1 || height < 1 || width * height > kMaxPixels ||
        InitBitmapHandle(&shape, sizeof shape, static_cast<int>(width), static_cast<int>(height), bits) != SUCCESS)
        return "image too large: " + size;
    const long long bytes = static_cast<long long>(shape.BytesPerLine) * height;
    if (bytes > kMaxPixelBytes) return "image too large: " + size;
    // The shift by 20 in the message gives whole MiB, rounded down: 5,000,000 bytes show as 4 MiB.
    if (budget > 0 && bytes > budget)
        return "image too large for the memory budget: " + size + " takes " + std::to_string(bytes >> 20) +
               " MiB, above " + std::to_string(budget >> 20) + " MiB per file (--max-memory)";
    return {};
}

// For formats that cannot store an orientation: rows kept in any view but TOP_LEFT would be shown
// turned or mirrored, so the image is refused.
std::string check_upright(const Image& image, const char* label) {
    const int view = image.record().ViewPerspective;
    if (view == TOP_LEFT) return {};
    return std::string(label) + " records no orientation and the image is stored " + view_perspective_name(view) +
           "; write TIFF";
}

// Both axes must be usable or neither is stored. In that case resolutionGiven stays as it was,
// which lets ImageReader::read() fill in the assumed resolution.
void set_file_resolution(Image& image, double xdpi, double ydpi) {
    const int x = resolution_dpi(xdpi), y = resolution_dpi(ydpi);
    if (x > 0 && y > 0) {
        image.bitmap()->XResolution = x;
        image.bitmap()->YResolution = y;
        image.facts.resolutionGiven = true;
    }
}

// Returns 0 for a value that cannot be used. The lower bound is the smallest that rounds to 1, so
// an accepted value never becomes 0; 299.7 gives 300, NaN gives 0.
int resolution_dpi(double dpi) {
    if (!std::isfinite(dpi) || dpi < 0.5 || dpi > 1e6) return 0;
    return static_cast<int>(std::lround(dpi));
}

// Rounds a row up to whole bytes: 10 pixels at 1 bit give (10 + 7) / 8 = 2.
size_t packed_bytes(long long width, int bits) {
    return static_cast<size_t>((width * bits + 7) / 8);
}

}  // namespace formats

namespace {

// Closes a descriptor on every path.
struct Descriptor {
    // Negative means there is nothing to close; ImageReader::open() sets it so when it takes the
    // descriptor over.
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast is needed because tolower() is undefined for most negative values, which a plain
    // char can hold for bytes above 127.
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

// Goes by the leading bytes, not by the file's name. Each test looks at n first, since a short
// file fills only part of the buffer.
FileFormat sniff(const uint8_t* head, size_t n) {
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (n >= 8 && std::memcmp(head, png, 8) == 0) return FileFormat::Png;
    // "II" files store numbers low byte first and "MM" files high byte first, so the 42 or 43 sits
    // in a different byte in each.
    if (n >= 4 && ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
                   (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43))))
        return FileFormat::Tiff;
    // The DICOM mark follows a 128-byte preamble, which is why open() reads 132 bytes. The
    // preamble may hold anything, so a file that also starts as TIFF is taken as TIFF.
    if (n >= 132 && std::memcmp(head + 128, "DICM", 4) == 0) return FileFormat::Dicom;
    if (n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return FileFormat::Jpeg;
    if (n >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6' && std::isspace(head[2])) return FileFormat::Pnm;
    if (n >= 2 && head[0] == 'B' && head[1] == 'M') return FileFormat::Bmp;
    return FileFormat::Unknown;
}

// Permission bits for new files: what the process's umask leaves of rw-rw-rw-.
mode_t new_file_mode() {
    // The umask can only be read by setting it, so it is changed and put straight back, once per
    // process. A mask of 027 gives 0640. make_temp() applies the result because mkstemp() creates
    // files as 0600.
    static const mode_t mode = [] {
        mode_t mask = ::umask(022);
        ::umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

// Copies standard input into a new memory file, at most twice the largest image's bytes.
std::string read_standard_input(int& fd) {
    // The descriptor goes straight into the caller's variable, so on the error returns below it is
    // the caller's Descriptor that closes it.
    fd = ::memfd_create("qimg-input", MFD_CLOEXEC);
    if (fd < 0) return "cannot make a buffer for standard input: " + errno_text(errno);
    char buffer[1 << 16];
    long long total = 0;
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return "cannot read standard input: " + errno_text(errno);
        if (n == 0) break;
        total += n;
        // Tested before the block is written, so the memory file itself never grows past the
        // limit.
        if (total > 2 * formats::kMaxPixelBytes) return "standard input is larger than any image qimg reads";
        // write() may take fewer bytes than it was given; the loop carries on from where it
        // stopped.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(fd, buffer + done, static_cast<size_t>(n - done));
            if (w <= 0) return "cannot buffer standard input: " + errno_text(errno);
            done += w;
        }
    }
    // Writing left the position at the end; a codec that reads from the current position would
    // find nothing there.
    if (::lseek(fd, 0, SEEK_SET) != 0) return "cannot buffer standard input: " + errno_text(errno);
    return {};
}

}  // namespace

ImageReader::ImageReader() = default;

ImageReader::~ImageReader() {
    // The source goes first because it may still use the descriptor; open() keeps the same order.
    source_.reset();
    if (fd_ >= 0) ::close(fd_);
}

// Drops the previous file, then finds the format, makes its source and resolves the page selection
// into chosen_. A failure at any step leaves source_ null, so a later read() answers "no file is
// open".
std::string ImageReader::open(const std::string& given, const ReadOptions& options) {
    options_ = options;
    source_.reset();
    chosen_.clear();
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    // "-" is not split, so it carries no page selection of its own.
    const InputName name = given == "-" ? InputName{given, std::nullopt} : split_input_name(given);
    const std::string& path = name.path;
    Descriptor file;
    if (path == "-") {
        // Standard input may be a pipe; the codecs seek, so it is read into memory first.
        if (std::string why = read_standard_input(file.fd); !why.empty()) return why;
    } else {
        file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (file.fd < 0) return errno_text(errno);
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) return errno_text(errno);
    if (S_ISDIR(info.st_mode)) return "is a directory";
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    if (info.st_size == 0) return "empty file";

    uint8_t head[132] = {};
    // pread() leaves the file position alone, so the codec still starts at the first byte.
    ssize_t got = ::pread(file.fd, head, sizeof(head), 0);
    if (got < 0) return errno_text(errno);
    std::string why;
    switch (sniff(head, static_cast<size_t>(got))) {
    case FileFormat::Tiff: source_ = formats::open_tiff_source(file.fd, path, why); break;
    case FileFormat::Png: source_ = formats::open_png_source(file.fd, why); break;
    case FileFormat::Dicom: source_ = formats::open_dicom_source(path, options.maxImageBytes, why); break;
    case FileFormat::Jpeg: source_ = formats::open_jpeg_source(file.fd, why); break;
    case FileFormat::Pnm: source_ = formats::open_pnm_source(file.fd, why); break;
    case FileFormat::Bmp: source_ = formats::open_bmp_source(file.fd, why); break;
    default: return "not an image file qimg reads (TIFF, PNG, JPEG, PNM, BMP or DICOM)";
    }
    if (!source_) return why;
    // Pages given with the name win over those in the options. chosen_ receives page indexes
    // counted from 0.
    why = (name.pages ? *name.pages : options.pages).resolve(source_->pages(), chosen_);
    if (!why.empty()) {
        source_.reset();
        return why;
    }
    source_->set_budget(options.maxImageBytes);
    // Only now does the reader own the descriptor; on every earlier return the local Descriptor
    // closes it.
    fd_ = std::exchange(file.fd, -1);
    return {};
}

// Turns a position in the selection into the page's number in the file. With pages 3 and 5
// selected, chosen_ holds 2 and 4, and position 1 gives 5. The answer 0 means no such position.
int ImageReader::page_number(int page) const {
    return page >= 0 && page < pages() ? chosen_[static_cast<size_t>(page)] + 1 : 0;
}

// `page` is a position in the selection, from 0, not a page number of the file. After any failure
// the image is empty, never partly filled.
std::string ImageReader::read(int page, Image& image) {
    image.reset();
    if (!source_) return "no file is open";
    if (page < 0 || page >= pages()) return "no such page";
    std::string why;
    try {
        why = source_->read(chosen_[static_cast<size_t>(page)], image);
    } catch (const std::bad_alloc&) {  // the codec's own buffers or ours: this file only
        why = "out of memory while reading the file";
    }
    if (!why.empty()) {
        image.reset();
        return why;
    }
    image.facts.page = page_number(page);
    // A resolution from the file wins. Otherwise a positive assumedDpi is set on both axes, and
    // the image counts from then on as having one given.
    if (!image.facts.resolutionGiven && options_.assumedDpi > 0) {
        image.bitmap()->XResolution = image.bitmap()->YResolution = options_.assumedDpi;
        image.facts.resolutionGiven = true;
    }
    return {};
}

int ImageReader::bits(int page) {
    if (!source_ || page < 0 || page >= pages()) return 0;
    return source_->bits(chosen_[static_cast<size_t>(page)]);
}

namespace formats {

// Learns the depth by decoding the whole page into a temporary image, so it costs as much as a
// read. A page that fails, or that runs out of memory, gives 0.
int PageSource::bits(int page) {
    Image image;
    try {
        return read(page, image).empty() ? image.bits() : 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

}  // namespace formats

// Reads position 0 of the selection, which is page 1 of the file only if the selection starts
// there.
std::string read_image(const std::string& path, Image& image, const ReadOptions& options) {
    image.reset();
    ImageReader reader;
    if (std::string why = reader.open(path, options); !why.empty()) return why;
    return reader.read(0, image);
}

// Case does not matter. Empty text means Default, while an unknown word gives nullopt, so the
// caller can tell "not given" from "not understood".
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

namespace {

// Every format by its names: the extensions (the first is the one written), the words of
// --format, the label of messages.
struct FormatNames {
    FileFormat format;
    std::initializer_list<const char*> extensions;
    std::initializer_list<const char*> words;
    const char* label;
};

// The lookups by name compare lowered text, so entries must be lower case. A new format needs a
// row here as well as its cases in ImageReader::open(), check_writable() and ImageWriter::open().
const FormatNames kFormats[] = {
    {FileFormat::Tiff, {".tif", ".tiff"}, {"tiff", "tif"}, "TIFF"},
    {FileFormat::Png, {".png"}, {"png"}, "PNG"},
    {FileFormat::Jpeg, {".jpg", ".jpeg"}, {"jpeg", "jpg"}, "JPEG"},
    {FileFormat::Pnm, {".pnm", ".pbm", ".pgm", ".ppm"}, {"pnm", "pbm", "pgm", "ppm"}, "PNM"},
    {FileFormat::Bmp, {".bmp"}, {"bmp"}, "BMP"},
    {FileFormat::Dicom, {".dcm", ".dicom"}, {"dicom", "dcm"}, "DICOM"},
};

const FormatNames* names_of(FileFormat format) {
    for (const FormatNames& names : kFormats)
        if (names.format == format) return &names;
    return nullptr;
}

}  // namespace

// Only the last extension counts: "scan.v2.PNG" gives Png. A file named just ".tif" has no
// extension by the rules of std::filesystem and gives Unknown.
FileFormat format_for_path(std::string_view path) {
    const std::string ext = lower(fs::path(path).extension().string());
    for (const FormatNames& names : kFormats)
        for (const char* e : names.extensions)
            if (ext == e) return names.format;
    return FileFormat::Unknown;
}

std::optional<FileFormat> parse_format(std::string_view text) {
    const std::string t = lower(text);
    for (const FormatNames& names : kFormats)
        for (const char* word : names.words)
            if (t == word) return names.format;
    return std::nullopt;
}

// A format that cannot be written falls back to TIFF's extension, so Bmp gives ".tif" although its
// row lists ".bmp".
const char* extension_for(FileFormat format) {
    const FormatNames* names = names_of(format);
    return names && writable_format(format) ? *names->extensions.begin() : ".tif";
}

const char* format_label(FileFormat format) {
    const FormatNames* names = names_of(format);
    return names ? names->label : "unknown";
}

bool writable_format(FileFormat format) {
    return format != FileFormat::Unknown && format != FileFormat::Bmp;
}

bool holds_one_page(FileFormat format) {
    return format == FileFormat::Png || format == FileFormat::Jpeg || format == FileFormat::Pnm;
}

// Needs no image, so ImageWriter::open() can refuse bad settings before it makes a file.
std::string check_output_settings(FileFormat format, const WriteOptions& options) {
    const Compression compression = options.compression;
    if (!writable_format(format))
        return std::string(format_label(format)) + " files are read, not written; write TIFF, PNG, JPEG or PNM";
    if (format == FileFormat::Png && (compression == Compression::G4 || compression == Compression::Lzw))
        return std::string("PNG is always deflate-compressed, so --compression ") +
               compression_name(compression) + " cannot be used; choose deflate or none, or write TIFF";
    if ((format == FileFormat::Jpeg || format == FileFormat::Pnm) && compression != Compression::Default)
        return std::string(format_label(format)) + " takes no --compression";
    // A quality of 0 means none was given, so it passes both tests; ImageWriter::open() then uses
    // kDefaultJpegQuality.
    if (options.quality != 0 && format != FileFormat::Jpeg) return "--quality is for JPEG output only";
    if (options.quality != 0 && (options.quality < 1 || options.quality > 100))
        return "--quality runs from 1 to 100";
    return {};
}

// Looks at every selected page before output starts, so that a 1-bit page late in the file is
// found early. A page whose depth comes back as 0 is let through.
std::string check_input_for_output(ImageReader& reader, const std::string& name, FileFormat format) {
    if (format != FileFormat::Jpeg) return {};
    for (int p = 0; p < reader.pages(); ++p)
        if (reader.bits(p) == 1)
            return "'" + name + "'" + (reader.pages() > 1 ? " page " + std::to_string(reader.page_number(p)) : "") +
                   " is 1-bit black and white, which JPEG cannot hold; write TIFF, PNG or PBM";
    return {};
}

// An empty image is refused first, so the format checks can rely on a record with pixels.
std::string check_writable(const Image& image, FileFormat format, Compression compression) {
    if (image.empty()) return "no image to write";
    switch (format) {
    case FileFormat::Tiff: return formats::check_tiff(image, compression);
    case FileFormat::Png: return formats::check_png(image, compression);
    case FileFormat::Dicom: return formats::check_dicom(image);
    case FileFormat::Jpeg: return formats::check_jpeg(image);
    case FileFormat::Pnm: return formats::check_pnm(image);
    default: return "unknown output format";
    }
}

namespace {

// The file that `path` names once symbolic links are followed: a link is written through to
// its target (relative targets are taken from the link's directory), so the link stays a link.
std::string follow_links(const std::string& path, std::string& why) {
    fs::path current(path);
    // The count ends loops, such as two links that point at each other.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        // A name that does not exist also ends the walk, so a new file, or the missing target of a
        // link, is a valid answer.
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current.string();
        std::error_code ec;
        fs::path next = fs::read_symlink(current, ec);
        if (ec) {
            why = "cannot follow the link " + current.string() + ": " + ec.message();
            return {};
        }
        // A link /out/a.tif that holds data/b.tif leads to /out/data/b.tif.
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    why = "too many levels of symbolic links in " + path;
    return {};
}

// GCC 12 warns falsely here at -O3 (-Wrestrict inside the inlined std::string operator+,
// GCC bug 105329); the warning is off for this function only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
// A new temporary file beside `path`, for it to be renamed over `path` when complete. Signals
// are held off between its making and its registration, so that none can leave it behind.
std::string make_temp(const std::string& path, std::string& temp, int& fd, int& ticket) {
    // The temporary file must share the target's directory because rename() cannot cross
    // filesystems. For out/page.tif it is out/.page.tif.qimg- with six characters that mkstemp()
    // fills in.
    const fs::path target(path);
    const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
    temp = (directory / ("." + target.filename().string() + ".qimg-XXXXXX")).string();
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    fd = ::mkstemp(temp.data());
    // Saved at once, since the calls that follow may change errno before the message is built.
    const int error = errno;
    if (fd >= 0) ticket = register_temp_file(temp);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (fd < 0) {
        temp.clear();
        return "cannot write in " + directory.string() + ": " + errno_text(error);
    }
    ::fchmod(fd, new_file_mode());
    return {};
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Repeats after short writes and interrupted calls; false means that part of the data may already
// have gone out.
bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

// Returns the object to its closed state from any point and can be called again without effect.
// Standard output is the one descriptor left open, as it belongs to the process.
void OutputFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (direct_ >= 0 && direct_ != STDOUT_FILENO) ::close(direct_);
    direct_ = -1;
    // temp_ is non-empty only while an uncommitted file exists. It is forgotten after it is
    // unlinked, so it is never on disk without being registered.
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        forget_temp_file(ticket_);
        temp_.clear();
        ticket_ = -1;
    }
}

// Chooses between two ways of writing: a temporary file renamed over the target, or, with direct_
// set, a memory buffer copied out. Either way the codec writes to fd_, and commit() must follow
// for anything to reach the target.
std::string OutputFile::open(const std::string& path) {
    discard();
    name_ = path;
    if (path == "-") {
        direct_ = STDOUT_FILENO;
    } else {
        std::string why;
        // With the link resolved here, the later rename replaces the file it points to and not the
        // link.
        target_ = follow_links(path, why);
        if (!why.empty()) return why;
        struct stat info {};
        if (::stat(target_.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            return "the output '" + path + "' is a directory";
        if (::stat(target_.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
            // A device, FIFO, socket or terminal: written in place, never replaced.
            direct_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (direct_ < 0) return "cannot open " + path + ": " + errno_text(errno);
        }
    }
    if (direct_ >= 0) {
        // The whole file is made in memory first (the codecs seek), then copied out at commit.
        fd_ = ::memfd_create("qimg-output", MFD_CLOEXEC);
        if (fd_ < 0) return "cannot make a buffer for " + path + ": " + errno_text(errno);
        return {};
    }
    return make_temp(target_, temp_, fd_, ticket_);
}

// `why` carries a failure from the writing step. If it is set, nothing is copied or renamed, and
// discard() at the end removes what was made, so an existing regular file stays as it was.
std::string OutputFile::commit(bool stoppable, std::string why) {
    if (fd_ < 0 && why.empty()) why = "the output is not open";
    if (why.empty() && stoppable && stop_signal()) why = "interrupted";
    if (why.empty() && direct_ >= 0) {
        // Copy the finished buffer out to the device, FIFO or standard output.
        char buffer[1 << 16];
        if (::lseek(fd_, 0, SEEK_SET) != 0) why = errno_text(errno);
        while (why.empty()) {
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) why = errno_text(errno);
            // Ends the loop both at the end of the buffer and on an error; `why` tells the two
            // apart.
            if (n <= 0) break;
            if (!write_all(direct_, buffer, static_cast<size_t>(n)))
                why = "cannot write to " + name_ + ": " + errno_text(errno);
        }
    } else if (why.empty()) {
        // Given up before close() is called, so discard() cannot close the same number twice.
        // Closing comes before the rename because a late write error may show only here.
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) why = errno_text(errno);
        // Asked again just before the rename, the last point at which the old file can still be
        // kept.
        if (why.empty() && stoppable && stop_signal()) why = "interrupted";
        if (why.empty() && ::rename(temp_.c_str(), target_.c_str()) != 0)
            why = "cannot replace " + name_ + ": " + errno_text(errno);
        if (why.empty()) {
            // After the rename the temporary name is gone; clearing temp_ keeps discard() from
            // trying to unlink it.
            forget_temp_file(ticket_);
            temp_.clear();
            ticket_ = -1;
        }
    }
    discard();
    return why;
}

ImageWriter::ImageWriter() = default;

// The sink is destroyed before file_ closes the descriptor that the sink writes to.
ImageWriter::~ImageWriter() { sink_.reset(); }

// Settles the format first, from the options or else from the extension, then checks the settings
// and only then opens the output. If no sink can be made, add() and commit() refuse.
std::string ImageWriter::open(const std::string& path, const WriteOptions& options) {
    options_ = options;
    if (options_.format == FileFormat::Unknown) options_.format = format_for_path(path);
    if (options_.format == FileFormat::Unknown)
        return "cannot tell the output format from '" + path + "': name it .tif, .png, .jpg, .pnm or .dcm";
    if (std::string why = check_output_settings(options_.format, options_); !why.empty()) return why;
    if (std::string why = file_.open(path); !why.empty()) return why;
    std::string why;
    const int fd = file_.fd();
    switch (options_.format) {
    case FileFormat::Dicom:
        // DCMTK writes by name: the name of the open output, whatever it is (a temporary file
        // or the buffer of a special file).
        sink_ = formats::open_dicom_sink("/proc/self/fd/" + std::to_string(fd), why);
        break;
    case FileFormat::Tiff: sink_ = formats::open_tiff_sink(fd, path, options_.compression, why); break;
    case FileFormat::Png: sink_ = formats::open_png_sink(fd, options_.compression, why); break;
    case FileFormat::Jpeg:
        sink_ = formats::open_jpeg_sink(fd, options_.quality ? options_.quality : kDefaultJpegQuality, why);
        break;
    case FileFormat::Pnm: sink_ = formats::open_pnm_sink(fd, why); break;
    default: why = "unknown output format";
    }
    return why;
}

// Each page is checked by itself, since pages of one file can differ in depth.
std::string ImageWriter::add(const Image& page) {
    if (!sink_) return "the output is not open";
    if (std::string why = check_writable(page, options_.format, options_.compression); !why.empty()) return why;
    return sink_->add(page);
}

// finish() lets the codec write what it still holds, and the sink is gone before the file is
// closed. Its error goes on to file_.commit(), which then drops the output. A second call is
// refused, as sink_ is null by then.
std::string ImageWriter::commit(bool stoppable) {
    if (!sink_) return "the output is not open";
    std::string why = sink_->finish();
    sink_.reset();
    return file_.commit(stoppable, why);
}

std::string write_image(const std::string& path, const Image& image, const WriteOptions& options) {
    // Refusals come before any file is made.
    const FileFormat format =
        options.format != FileFormat::Unknown ? options.format : format_for_path(path);
    // An unknown format is left to writer.open(), which has the message for it.
    if (format != FileFormat::Unknown)
        if (std::string why = check_writable(image, format, options.compression); !why.empty())
            return why;
    ImageWriter writer;
    if (std::string why = writer.open(path, options); !why.empty()) return why;
    // On a failure here the writer's destructor discards the unfinished output.
    if (std::string why = writer.add(image); !why.empty()) return why;
    return writer.commit();
}

// Gives other kinds of output the same all-or-nothing replacement as images. The writer fills the
// descriptor and returns a reason, empty when all went well.
std::string write_atomically(const std::string& path, const FileWriter& writer, bool stoppable) {
    OutputFile file;
    if (std::string why = file.open(path); !why.empty()) return why;
    // The writer runs while the arguments are evaluated, so it has finished before commit()
    // begins.
    return file.commit(stoppable, writer(file.fd(), path));
}

}  // namespace qimgtool
