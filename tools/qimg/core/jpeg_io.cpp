// SPDX-License-Identifier: Apache-2.0
//
// JPEG files through libjpeg (libjpeg-turbo): read as 8-bit gray (one component) or 24-bit
// RGB (every other colour space libjpeg converts to RGB; CMYK is refused), written from
// 8-bit gray and 24-bit colour at a quality of 1 to 100. The JFIF density becomes the
// resolution, both ways.
//
// libjpeg reports errors by longjmp: as in png_io.cpp, everything that a read or write
// changes after setjmp lives in heap records reached through unchanging pointers, and no
// object with a destructor is made between setjmp and the jump. A file that ends early is an
// error here (libjpeg would make up the rest of the picture), and so is a progressive file
// of more scans than any encoder writes, which would only cost time. libjpeg's own working
// memory is held to a multiple of the per-file budget.
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "core/io_formats.hpp"

namespace qimgtool::formats {
namespace {

// Two mirrored paths run between a descriptor and an Image, one row at a time. Reading goes from
// read_jpeg through start, which parses the header, to decode_rows, while libjpeg calls fill_input
// and skip_input for bytes. Writing goes from write_jpeg to encode, while empty_output and
// term_destination drain the buffer. Decoder and Encoder hold the state that libjpeg and the
// callbacks share. The error manager must be installed before start or encode runs, and start,
// decode_rows and encode set the jump target anew, since a target dies with the function that set
// it.
constexpr int kMaxScans = 500;
constexpr size_t kBufferBytes = 1 << 16;

// The callbacks get back to this record by casting cinfo->err, so pub has to stay the first
// member.
struct ErrorState {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void on_error(j_common_ptr cinfo) {
    auto* state = reinterpret_cast<ErrorState*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, state->message);
    // Control lands in the setjmp of whichever of start, decode_rows or encode is running; the
    // message is stored first because the caller reads it after the jump.
    std::longjmp(state->jump, 1);
}

void on_message(j_common_ptr, int) {}  // warnings are not printed; the read goes on

void on_progress(j_common_ptr cinfo) {
    // Scan 500 still passes and scan 501 jumps out. The test on is_decompressor guards the cast,
    // as input_scan_number exists only in the decompressing struct.
    if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
        auto* state = reinterpret_cast<ErrorState*>(cinfo->err);
        std::snprintf(state->message, sizeof state->message, "more than %d scans", kMaxScans);
        std::longjmp(state->jump, 1);
    }
}

// Reads the descriptor from its start.
struct Source {
    // First member, so that cinfo->src can be cast back to Source.
    jpeg_source_mgr pub;
    int fd;
    JOCTET buffer[kBufferBytes];
};

void init_source(j_decompress_ptr) {}

boolean fill_input(j_decompress_ptr cinfo) {
    auto* source = reinterpret_cast<Source*>(cinfo->src);
    ssize_t got = 0;
    do got = ::read(source->fd, source->buffer, kBufferBytes);
    while (got < 0 && errno == EINTR);
    // Both a read error and the end of the file leave through on_error, so the lines below run
    // with at least one byte.
    if (got <= 0) ERREXIT(cinfo, JERR_INPUT_EOF);  // a file that ends early is refused
    source->pub.next_input_byte = source->buffer;
    source->pub.bytes_in_buffer = static_cast<size_t>(got);
    return TRUE;
}

void skip_input(j_decompress_ptr cinfo, long count) {
    auto* source = reinterpret_cast<Source*>(cinfo->src);
    // A skip may span several buffers. With 1000 bytes left and a count of 70000, it drops 1000,
    // then a full refill of 65536, then 3464 of the next. A count of zero or less does nothing.
    while (count > 0) {
        if (source->pub.bytes_in_buffer == 0) fill_input(cinfo);
        const size_t n = std::min(static_cast<size_t>(count), source->pub.bytes_in_buffer);
        source->pub.next_input_byte += n;
        source->pub.bytes_in_buffer -= n;
        count -= static_cast<long>(n);
    }
}

void term_source(j_decompress_ptr) {}

struct Decoder {
    jpeg_decompress_struct cinfo{};
    ErrorState error;
    jpeg_progress_mgr progress{};
    Source source;
    // Set once jpeg_create_decompress has returned, so the destructor does not destroy a struct
    // whose creation jumped out.
    bool created = false;
    ~Decoder() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

// Reads the header and starts the decoding. Returns false after a jump.
bool start(Decoder& d, long long budget, std::string& unsupported) {
    // No libjpeg call that can fail may run between the return from here and the setjmp in
    // decode_rows: the target would point into a finished function.
    if (setjmp(d.error.jump)) return false;
    jpeg_create_decompress(&d.cinfo);
    d.created = true;
    // Three times the budget, but at least 64 MiB: a budget of 10 MiB gives 64, one of 100 MiB
    // gives 300. A budget of 0 leaves libjpeg's own limit.
    if (budget > 0) d.cinfo.mem->max_memory_to_use = static_cast<long>(std::max(3 * budget, 64LL << 20));
    d.progress.progress_monitor = on_progress;
    // The progress and source pointers are set after the create call because that call clears the
    // struct, keeping the error manager.
    d.cinfo.progress = &d.progress;
    d.source.pub.init_source = init_source;
    d.source.pub.fill_input_buffer = fill_input;
    d.source.pub.skip_input_data = skip_input;
    d.source.pub.resync_to_restart = jpeg_resync_to_restart;
    d.source.pub.term_source = term_source;
    d.cinfo.src = &d.source.pub;
    jpeg_read_header(&d.cinfo, TRUE);
    if (d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK) {
        unsupported = "unsupported JPEG: CMYK colour";
        // True with the reason filled in: the header was read without a jump, so read_jpeg must
        // test the string before it goes on.
        return true;
    }
    d.cinfo.out_color_space = d.cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    return true;
}

bool decode_rows(Decoder& d, Image& image, uint8_t* row) {
    if (setjmp(d.error.jump)) return false;
    // For a file of several scans libjpeg reads them all in this call, which is where on_progress
    // can stop it.
    jpeg_start_decompress(&d.cinfo);
    while (d.cinfo.output_scanline < d.cinfo.output_height) {
        const int y = static_cast<int>(d.cinfo.output_scanline);
        JSAMPROW rows[1] = {row};
        if (jpeg_read_scanlines(&d.cinfo, rows, 1) != 1) ERREXIT(&d.cinfo, JERR_INPUT_EOF);
        if (image.write_row(y, row) != SUCCESS) ERREXIT(&d.cinfo, JERR_OUT_OF_MEMORY);
    }
    // Reads on to the end marker, so a file cut off after its last row is still refused through
    // fill_input.
    jpeg_finish_decompress(&d.cinfo);
    return true;
}

std::string read_jpeg(int fd, Image& image, long long budget, int* bitsOnly) {
    // The depth probe and the real read may use the same descriptor, so reading has to begin at
    // the start whatever was read before.
    if (::lseek(fd, 0, SEEK_SET) != 0) return std::strerror(errno);
    // Value-initialised, so bytes_in_buffer starts at 0 and libjpeg's first request for data goes
    // to fill_input; init_source has nothing to do.
    auto d = std::make_unique<Decoder>();
    d->source.fd = fd;
    d->cinfo.err = jpeg_std_error(&d->error.pub);
    d->error.pub.error_exit = on_error;
    d->error.pub.emit_message = on_message;
    std::string unsupported;
    if (!start(*d, budget, unsupported)) return std::string("corrupt or truncated JPEG: ") + d->error.message;
    if (!unsupported.empty()) return unsupported;
    // Follows the choice of output colour space in start: one component gives 8 bits, any other
    // count that got this far 24.
    const int bits = d->cinfo.num_components == 1 ? 8 : 24;
    // The probe ends before the size check and before the image is touched.
    if (bitsOnly) {
        *bitsOnly = bits;
        return {};
    }
    const long long width = d->cinfo.image_width, height = d->cinfo.image_height;
    // Checked on the header's figures, before memory for the picture is allocated.
    if (std::string why = check_size(width, height, bits, budget); !why.empty()) return why;
    int rc = image.create(static_cast<int>(width), static_cast<int>(height), bits, bits == 8 ? ORDER_GRAY : ORDER_RGB,
                          nullptr, TOP_LEFT);
    if (rc == ERR_NO_MEMORY) return "out of memory";
    if (rc != SUCCESS) return "unsupported image (" + std::to_string(rc) + ")";
    // As long as the image's stored row, which may be longer than the samples libjpeg writes; the
    // rest stays zero.
    std::vector<uint8_t> row(static_cast<size_t>(image.record().BytesPerLine), 0);
    if (!decode_rows(*d, image, row.data())) {
        // Rows decoded before the failure are dropped, so the caller does not get half a picture.
        image.reset();
        return std::string("corrupt or truncated JPEG: ") + d->error.message;
    }
    // Density unit 1 is dots per inch, 2 dots per centimetre; 0 gives only the aspect ratio.
    const double perInch = d->cinfo.density_unit == 1 ? 1.0 : d->cinfo.density_unit == 2 ? 2.54 : 0.0;
    // 118 dots per centimetre become 118 x 2.54 = 299.72 per inch; without a real unit both values
    // are 0.
    set_file_resolution(image, d->cinfo.X_density * perInch, d->cinfo.Y_density * perInch);
    image.facts.format = FileFormat::Jpeg;
    image.facts.compression = d->cinfo.progressive_mode ? "jpeg (progressive)" : "jpeg";
    set_value_range(image);
    return {};
}

// Writes to the descriptor.
struct Destination {
    jpeg_destination_mgr pub;
    int fd;
    JOCTET buffer[kBufferBytes];
};

bool write_out(Destination* d, size_t count) {
    const JOCTET* p = d->buffer;
    // write may take fewer bytes than asked, so the loop carries on from where it stopped; an
    // interrupted call is repeated.
    while (count > 0) {
        const ssize_t n = ::write(d->fd, p, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

void init_destination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<Destination*>(cinfo->dest);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = kBufferBytes;
}

boolean empty_output(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<Destination*>(cinfo->dest);
    // The whole buffer goes out whatever free_in_buffer says, since libjpeg calls this when the
    // buffer is full and need not have updated the field.
    if (!write_out(d, kBufferBytes)) ERREXIT(cinfo, JERR_FILE_WRITE);
    init_destination(cinfo);
    return TRUE;
}

void term_destination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<Destination*>(cinfo->dest);
    // Writes just the used part: with 60000 bytes free, 65536 - 60000 = 5536 are left to write.
    // jpeg_finish_compress calls this, so a failure here still jumps to encode.
    if (!write_out(d, kBufferBytes - d->pub.free_in_buffer)) ERREXIT(cinfo, JERR_FILE_WRITE);
}

struct Encoder {
    jpeg_compress_struct cinfo{};
    ErrorState error;
    Destination destination;
    bool created = false;
    ~Encoder() {
        if (created) jpeg_destroy_compress(&cinfo);
    }
};

bool encode(Encoder& e, const Image& image, int quality, std::vector<uint8_t>& row) {
    if (setjmp(e.error.jump)) return false;
    const BitmapHandle& b = image.record();
    jpeg_create_compress(&e.cinfo);
    e.created = true;
    e.destination.pub.init_destination = init_destination;
    e.destination.pub.empty_output_buffer = empty_output;
    e.destination.pub.term_destination = term_destination;
    e.cinfo.dest = &e.destination.pub;
    e.cinfo.image_width = static_cast<JDIMENSION>(b.Width);
    e.cinfo.image_height = static_cast<JDIMENSION>(b.Height);
    // check_jpeg has let through only 24-bit colour and 8-bit gray, so whatever is not 24-bit is
    // gray.
    const bool colour = b.BitsPerPixel == 24;
    e.cinfo.input_components = colour ? 3 : 1;
    e.cinfo.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
    // Needs the input colour space set above, and resets quality and density, so both must be set
    // after it.
    jpeg_set_defaults(&e.cinfo);
    jpeg_set_quality(&e.cinfo, quality, TRUE);
    // The density fields have 16 bits. A resolution that is missing or above 65535 leaves the
    // default, which states no unit.
    if (b.XResolution > 0 && b.YResolution > 0 && b.XResolution <= 65535 && b.YResolution <= 65535) {
        e.cinfo.density_unit = 1;
        e.cinfo.X_density = static_cast<UINT16>(b.XResolution);
        e.cinfo.Y_density = static_cast<UINT16>(b.YResolution);
    }
    jpeg_start_compress(&e.cinfo, TRUE);
    for (int y = 0; y < b.Height; ++y) {
        if (image.read_row(y, row) != SUCCESS) ERREXIT(&e.cinfo, JERR_BAD_BUFFER_MODE);
        // libjpeg was told RGB, so a BGR row is swapped in the row buffer before it is handed
        // over.
        if (colour && b.Order == ORDER_BGR) swap_red_blue(row.data(), b.Width, 1);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&e.cinfo, rows, 1);
    }
    jpeg_finish_compress(&e.cinfo);
    return true;
}

std::string write_jpeg(int fd, const Image& image, int quality) {
    // Runs before the encoder exists, so a refused image writes nothing to the descriptor.
    if (std::string why = check_jpeg(image); !why.empty()) return why;
    auto e = std::make_unique<Encoder>();
    e->destination.fd = fd;
    e->cinfo.err = jpeg_std_error(&e->error.pub);
    e->error.pub.error_exit = on_error;
    e->error.pub.emit_message = on_message;
    std::vector<uint8_t> row(static_cast<size_t>(image.record().BytesPerLine));
    if (!encode(*e, image, quality, row)) return std::string("cannot write JPEG: ") + e->error.message;
    return {};
}

}  // namespace

std::string check_jpeg(const Image& image) {
    const BitmapHandle& b = image.record();
    if (std::string why = check_upright(image, "JPEG"); !why.empty()) return why;
    if (b.BitsPerPixel == 1) return "JPEG cannot hold 1-bit black and white; write TIFF, PNG or PBM";
    if (b.BitsPerPixel == 24) return {};
    // Eight bits alone are not enough: palette indexes or signed samples would be stored as if
    // they were plain gray levels.
    if (b.BitsPerPixel == 8 && image.gray() && !image.is_signed()) return {};
    return "JPEG holds 8-bit gray and 24-bit colour only; this image is " + std::to_string(b.BitsPerPixel) +
           "-bit" + (b.BitsPerPixel <= 8 ? " with a palette" : "") + "; write TIFF or PNG";
}

std::unique_ptr<PageSource> open_jpeg_source(int fd, std::string& why) {
    // Opening reads nothing and cannot refuse; a bad file shows up when a page or the depth is
    // asked for.
    why.clear();
    return std::make_unique<OnePageSource>(
        fd, "JPEG", [](int file, Image& image, long long budget) { return read_jpeg(file, image, budget, nullptr); },
        [](int file) {
            Image none;
            int bits = 0;
            // Any failure, CMYK included, gives a depth of 0.
            return read_jpeg(file, none, 0, &bits).empty() ? bits : 0;
        });
}

std::unique_ptr<PageSink> open_jpeg_sink(int fd, int quality, std::string& why) {
    why.clear();
    // The descriptor is captured by number, so it must stay open until the page has been written.
    return std::make_unique<OnePageSink>("JPEG", [fd, quality](const Image& page) { return write_jpeg(fd, page, quality); });
}

}  // namespace qimgtool::formats
