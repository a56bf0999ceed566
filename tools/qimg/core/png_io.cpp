// SPDX-License-Identifier: Apache-2.0
//
// PNG files through libpng. libpng reports errors by longjmp, so everything that a read or
// write changes after setjmp lives in a heap State reached through an unchanging pointer,
// and no object with a destructor is created between setjmp and the jump. Files are read
// and written through our own callbacks, so that a short read says "truncated". An alpha
// channel is flattened onto white as the file is read.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

#include <png.h>

#include "core/io_formats.hpp"

namespace qimgtool::formats {
namespace {

constexpr double kMetresPerInch = 0.0254;

struct State {
    int fd = -1;
    std::jmp_buf jump;
    std::string error;
    bool failed = false;
    // Read side: one decoded row, or the whole picture of an interlaced file (its passes
    // revisit every row).
    std::vector<uint8_t> row;
    std::vector<uint8_t> pixels;
    std::vector<png_bytep> rows;
    // Write side.
    std::vector<uint8_t> stored;
    std::vector<uint8_t> line;
};

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
    auto* state = static_cast<State*>(png_get_error_ptr(png));
    if (state->error.empty()) state->error = message;
    std::longjmp(state->jump, 1);
}

void on_warning(png_structp, png_const_charp) {}

void read_bytes(png_structp png, png_bytep data, size_t length) {
    auto* state = static_cast<State*>(png_get_io_ptr(png));
    while (length > 0) {
        ssize_t got = ::read(state->fd, data, length);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) png_error(png, std::strerror(errno));
        if (got == 0) png_error(png, "the file ends early (truncated)");
        data += got;
        length -= static_cast<size_t>(got);
    }
}

void write_bytes(png_structp png, png_bytep data, size_t length) {
    auto* state = static_cast<State*>(png_get_io_ptr(png));
    while (length > 0) {
        ssize_t put = ::write(state->fd, data, length);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) png_error(png, std::strerror(errno));
        data += put;
        length -= static_cast<size_t>(put);
    }
}

void flush_bytes(png_structp) {}

// Frees libpng's read structures on every path, a thrown exception included.
struct ReadStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~ReadStructs() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

// Ancillary chunks (text, profiles) are kept in memory by libpng while the file is read;
// a chunk above this size is skipped with a warning instead of being allocated.
constexpr png_alloc_size_t kMaxChunkBytes = 8u << 20;
constexpr png_uint_32 kMaxAncillaryChunks = 256;

// What the header says, read between setjmp and the first row.
struct Shape {
    png_uint_32 width = 0, height = 0;
    int bits = 0;
    int order = ORDER_BGR;
    bool interlaced = false;
    size_t rowBytes = 0;
    RGBQUAD palette[256] = {};
    int paletteEntries = 0;
    double xdpi = 0, ydpi = 0;
    bool alphaFlattened = false;
    std::string unsupported;
};

// Reads the header and sets up the decoding. Returns false after a jump.
bool decode_header(State& state, png_structp png, png_infop info, Shape& shape) {
    if (setjmp(state.jump)) return false;
    png_set_read_fn(png, &state, read_bytes);
    png_set_user_limits(png, 1u << 20, 1u << 20);
    png_set_chunk_malloc_max(png, kMaxChunkBytes);
    png_set_chunk_cache_max(png, kMaxAncillaryChunks);
    png_read_info(png, info);
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(png, info, &shape.width, &shape.height, &depth, &colour, &interlace, nullptr, nullptr);
    if (colour & PNG_COLOR_MASK_ALPHA) {
        // Pages have no transparency: what is see-through shows the white paper behind it.
        png_color_16 white{};
        white.red = white.green = white.blue = white.gray = static_cast<png_uint_16>(depth == 16 ? 0xFFFF : 0xFF);
        png_set_background_fixed(png, &white, PNG_BACKGROUND_GAMMA_SCREEN, 0, PNG_FP_1);
        colour &= ~PNG_COLOR_MASK_ALPHA;
        shape.alphaFlattened = true;
    }
    switch (colour) {
    case PNG_COLOR_TYPE_GRAY:
        if (depth == 1) {
            shape.bits = 1;
            shape.palette[0] = RGBQUAD{0, 0, 0, 0};
            shape.palette[1] = RGBQUAD{255, 255, 255, 0};
            shape.paletteEntries = 2;
        } else if (depth < 8) {
            png_set_expand_gray_1_2_4_to_8(png);
            shape.bits = 8;
            shape.order = ORDER_GRAY;
        } else {
            shape.bits = depth;
            shape.order = ORDER_GRAY;
        }
        break;
    case PNG_COLOR_TYPE_PALETTE: {
        png_colorp entries = nullptr;
        int count = 0;
        png_get_PLTE(png, info, &entries, &count);
        if (depth == 2) png_set_packing(png);
        shape.bits = depth == 2 ? 8 : depth;
        for (int i = 0; i < count && i < 256; ++i)
            shape.palette[i] = RGBQUAD{entries[i].blue, entries[i].green, entries[i].red, 0};
        shape.paletteEntries = 1 << shape.bits;
        break;
    }
    case PNG_COLOR_TYPE_RGB:
        shape.bits = 3 * depth;
        shape.order = ORDER_RGB;
        break;
    default:
        shape.unsupported = "unsupported image: PNG colour type " + std::to_string(colour);
        return true;
    }
    if (depth == 16) png_set_swap(png);  // the kernel keeps 16-bit samples little-endian
    shape.interlaced = png_set_interlace_handling(png) > 1;
    png_read_update_info(png, info);
    shape.rowBytes = png_get_rowbytes(png, info);

    png_uint_32 xppm = 0, yppm = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &xppm, &yppm, &unit) && unit == PNG_RESOLUTION_METER) {
        shape.xdpi = xppm * kMetresPerInch;
        shape.ydpi = yppm * kMetresPerInch;
    }
    return true;
}

// Decodes the rows straight into the image, which holds the only full copy of the picture
// unless the file is interlaced. Returns false after a jump.
bool decode_rows(State& state, png_structp png, const Shape& shape, Image& image) {
    if (setjmp(state.jump)) return false;
    if (shape.interlaced) {
        png_read_image(png, state.rows.data());
        for (png_uint_32 y = 0; y < shape.height; ++y)
            if (image.write_row(static_cast<int>(y), state.rows[y]) != SUCCESS)
                png_error(png, "cannot store a row");
    } else {
        for (png_uint_32 y = 0; y < shape.height; ++y) {
            png_read_row(png, state.row.data(), nullptr);
            if (image.write_row(static_cast<int>(y), state.row.data()) != SUCCESS)
                png_error(png, "cannot store a row");
        }
    }
    png_read_end(png, nullptr);
    return true;
}

// The part of the write that libpng may jump out of. Returns false after a jump.
bool encode(State& state, png_structp png, png_infop info, const Image& image, int colour,
            int depth, const std::vector<png_color>& palette, bool invert, bool bgr, int level) {
    if (setjmp(state.jump)) return false;
    const BitmapHandle& b = image.record();
    png_set_write_fn(png, &state, write_bytes, flush_bytes);
    png_set_IHDR(png, info, static_cast<png_uint_32>(b.Width), static_cast<png_uint_32>(b.Height),
                 depth, colour, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    if (b.XResolution > 0 && b.YResolution > 0)
        png_set_pHYs(png, info, static_cast<png_uint_32>(std::lround(b.XResolution / kMetresPerInch)),
                     static_cast<png_uint_32>(std::lround(b.YResolution / kMetresPerInch)),
                     PNG_RESOLUTION_METER);
    png_set_compression_level(png, level);
    png_write_info(png, info);
    if (depth == 16) png_set_swap(png);
    if (invert) png_set_invert_mono(png);
    if (bgr) png_set_bgr(png);
    for (int y = 0; y < b.Height; ++y) {
        if (image.read_row(y, state.stored) != SUCCESS) png_error(png, "cannot read a row of the image");
        png_write_row(png, state.stored.data());
    }
    png_write_end(png, nullptr);
    return true;
}

std::string read_png(int fd, Image& image, long long budget) {
    auto state = std::make_unique<State>();
    state->fd = fd;
    ReadStructs structs;
    structs.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state.get(), on_error, on_warning);
    structs.info = structs.png ? png_create_info_struct(structs.png) : nullptr;
    if (!structs.info) return "out of memory";
    auto shape = std::make_unique<Shape>();
    if (!decode_header(*state, structs.png, structs.info, *shape))
        return "corrupt or truncated PNG: " + state->error;
    if (!shape->unsupported.empty()) return shape->unsupported;
    if (std::string why = check_size(shape->width, shape->height, shape->bits, budget); !why.empty())
        return why;
    // What libpng will hand over per row must be the row the image stores.
    const size_t rowBytes = packed_bytes(shape->width, shape->bits);
    if (shape->rowBytes != rowBytes) return "unsupported PNG layout";

    int rc = image.create(static_cast<int>(shape->width), static_cast<int>(shape->height), shape->bits,
                          shape->order, shape->paletteEntries ? shape->palette : nullptr, TOP_LEFT);
    if (rc == ERR_NO_MEMORY) return "out of memory";
    if (rc != SUCCESS) return "unsupported image (" + std::to_string(rc) + ")";
    // Rows are handed to the kernel in its stored length (padding included).
    const size_t stored = static_cast<size_t>(image.record().BytesPerLine);
    if (shape->interlaced) {
        state->pixels.resize(stored * shape->height);
        state->rows.resize(shape->height);
        for (png_uint_32 y = 0; y < shape->height; ++y) state->rows[y] = state->pixels.data() + stored * y;
    } else {
        state->row.assign(stored, 0);
    }
    if (!decode_rows(*state, structs.png, *shape, image)) {
        image.reset();
        return "corrupt or truncated PNG: " + state->error;
    }
    set_file_resolution(image, shape->xdpi, shape->ydpi);
    image.facts.format = FileFormat::Png;
    image.facts.compression = "deflate";
    image.facts.alphaFlattened = shape->alphaFlattened;
    set_value_range(image);
    return {};
}

}  // namespace

std::string check_png(const Image& image, Compression compression) {
    const BitmapHandle& b = image.record();
    if (compression == Compression::G4 || compression == Compression::Lzw)
        return "PNG is always deflate-compressed; choose deflate or none, or write TIFF";
    if (std::string why = check_upright(image, "PNG"); !why.empty()) return why;
    switch (b.BitsPerPixel) {
    case 1:
    case 4:
    case 8:
    case 24:
    case 48: return {};
    case 12: return "PNG has no 12-bit samples; write TIFF";
    case 16:
        if (b.Order != ORDER_GRAY) return "16-bit colour images cannot be written";
        if (image.is_signed())
            return "PNG cannot hold signed samples; write TIFF, or convert them with range --to-unsigned";
        return {};
    default: return std::to_string(b.BitsPerPixel) + "-bit images cannot be written as PNG";
    }
}

namespace {

std::string write_png(int fd, const Image& image, Compression compression) {
    if (std::string why = check_png(image, compression); !why.empty()) return why;
    const BitmapHandle& b = image.record();
    int colour = PNG_COLOR_TYPE_GRAY, depth = b.BitsPerPixel;
    bool invert = false;
    std::vector<png_color> palette;
    const bool grayData = IsGrayBitmap(&b) != 0;
    if (b.BitsPerPixel == 24 || b.BitsPerPixel == 48) {
        colour = PNG_COLOR_TYPE_RGB;
        depth = b.BitsPerPixel / 3;
    } else if (b.BitsPerPixel == 1 && binary_palette(b) != BinaryPalette::NotBlackWhite) {
        invert = binary_palette(b) == BinaryPalette::ZeroIsWhite;
    } else if (b.BitsPerPixel <= 8 && !grayData) {
        colour = PNG_COLOR_TYPE_PALETTE;
        const int entries = 1 << b.BitsPerPixel;
        std::vector<RGBQUAD> colours(static_cast<size_t>(entries), RGBQUAD{0, 0, 0, 0});
        GetBitmapColors(&b, 0, std::min(entries, b.ColorCount), colours.data());
        for (const RGBQUAD& c : colours) palette.push_back(png_color{c.rgbRed, c.rgbGreen, c.rgbBlue});
    }
    const bool bgr = colour == PNG_COLOR_TYPE_RGB && b.Order == ORDER_BGR;
    const int level = compression == Compression::None ? 0 : 6;

    auto state = std::make_unique<State>();
    state->fd = fd;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state.get(), on_error, on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return "out of memory";
    }
    const bool encoded = encode(*state, png, info, image, colour, depth, palette, invert, bgr, level);
    png_destroy_write_struct(&png, &info);
    if (!encoded) return "cannot write PNG: " + state->error;
    return {};
}

}  // namespace

std::unique_ptr<PageSource> open_png_source(int fd, std::string& why) {
    why.clear();
    return std::make_unique<OnePageSource>(fd, "PNG", [](int file, Image& image, long long budget) -> std::string {
        if (::lseek(file, 0, SEEK_SET) != 0) return std::strerror(errno);
        return read_png(file, image, budget);
    });
}

std::unique_ptr<PageSink> open_png_sink(int fd, Compression compression, std::string& why) {
    why.clear();
    return std::make_unique<OnePageSink>("PNG", [fd, compression](const Image& page) {
        return write_png(fd, page, compression);
    });
}

}  // namespace qimgtool::formats
