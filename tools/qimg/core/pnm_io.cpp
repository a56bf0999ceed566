// SPDX-License-Identifier: Apache-2.0
//
// PNM files (PBM, PGM, PPM), read in both their binary (P4, P5, P6) and plain-text (P1, P2,
// P3) forms, written binary: the kind follows the image whatever the name's extension (PBM
// for black and white, PGM for gray, PPM for colour and for palette images, whose colours
// are looked up). A PBM page becomes a 1-bit black-and-white bitmap (bit 1 black, as PBM stores it);
// a PGM page 8-bit gray for a maxval up to 255 and 16-bit gray above; a PPM page 24- or
// 48-bit RGB. Samples of a maxval other than 255 or 65535 are scaled to the full range of
// the bitmap's samples, rounded, so that white stays white. A file holds one page: an image
// that follows the first is ignored.
//
// The header is checked whole before any pixel memory is asked for: the size against the
// per-file budget, and the bytes the pixels take (at least one per sample in plain text)
// against the file's length, so a
// file that declares more than it holds is refused as truncated at once.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/byte_stream.hpp"
#include "core/io_formats.hpp"

namespace qimgtool::formats {
namespace {

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Passes over white space and comments (from # to the end of the line).
void skip_space(ByteStream& in) {
    for (;;) {
        const int c = in.peek();
        if (c == '#') {
            while (in.peek() != -1 && in.peek() != '\n' && in.peek() != '\r') in.get();
        } else if (is_space(c)) {
            in.get();
        } else {
            return;
        }
    }
}

// A decimal number after white space; -1 when there is none, -2 when it passes `limit`.
long long read_number(ByteStream& in, long long limit) {
    skip_space(in);
    if (in.peek() < '0' || in.peek() > '9') return -1;
    long long value = 0;
    while (in.peek() >= '0' && in.peek() <= '9') {
        value = value * 10 + (in.get() - '0');
        if (value > limit) return -2;
    }
    return value;
}

struct Header {
    int kind = 0;  // 1 to 6, the digit after P
    long long width = 0, height = 0, maxval = 1;
    bool plain() const { return kind <= 3; }
    int samples() const { return kind == 3 || kind == 6 ? 3 : 1; }
    int bits() const {
        if (kind == 1 || kind == 4) return 1;
        return samples() * (maxval > 255 ? 16 : 8);
    }
};

std::string read_header(ByteStream& in, Header& header) {
    if (in.get() != 'P') return "not a PNM file";
    header.kind = in.get() - '0';
    if (header.kind < 1 || header.kind > 6) return "not a PNM file";
    const char* what[] = {"width", "height", "maxval"};
    long long* fields[] = {&header.width, &header.height, &header.maxval};
    const int count = header.kind == 1 || header.kind == 4 ? 2 : 3;
    for (int i = 0; i < count; ++i) {
        const long long value = read_number(in, i == 2 ? 65535 : 1LL << 31);
        if (value == -1) return std::string("corrupt PNM: no ") + what[i] + " in the header";
        if (value == -2 || value == 0)
            return std::string("corrupt PNM: the ") + what[i] + (i == 2 ? " must be 1 to 65535" : " is out of range");
        *fields[i] = value;
    }
    // One white-space byte ends the header; binary pixels follow it at once.
    if (!is_space(in.get())) return "corrupt PNM: the header does not end in white space";
    return {};
}

// Scales a sample of 0..maxval to 0..full, rounded.
inline uint32_t scale(uint32_t value, uint32_t maxval, uint32_t full) {
    return maxval == full ? value : (value * full + maxval / 2) / maxval;
}

std::string read_pnm(int fd, Image& image, long long budget) {
    ByteStream in(fd);
    Header h;
    if (std::string why = read_header(in, h); !why.empty()) return why;
    const int bits = h.bits();
    if (std::string why = check_size(h.width, h.height, bits, budget); !why.empty()) return why;
    const size_t rowBytes = packed_bytes(h.width, bits);
    {
        // Plain text takes at least one byte per sample.
        const long long need = h.plain() ? h.width * h.height * h.samples() : static_cast<long long>(rowBytes) * h.height;
        const long long have = in.size() - in.offset();
        if (have < need)
            return "truncated PNM: the pixels take " + std::to_string(need) + " bytes and the file holds " +
                   std::to_string(have < 0 ? 0 : have);
    }
    const RGBQUAD blackOnWhite[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    const int order = bits == 1 ? ORDER_BGR : h.samples() == 3 ? ORDER_RGB : ORDER_GRAY;
    int rc = image.create(static_cast<int>(h.width), static_cast<int>(h.height), bits, order,
                          bits == 1 ? blackOnWhite : nullptr, TOP_LEFT);
    if (rc == ERR_NO_MEMORY) return "out of memory";
    if (rc != SUCCESS) return "unsupported image (" + std::to_string(rc) + ")";

    const int wide = bits == 1 ? 0 : bits / h.samples() / 8;  // bytes per stored sample
    const uint32_t full = wide == 2 ? 65535 : 255, maxval = static_cast<uint32_t>(h.maxval);
    const size_t samplesPerRow = static_cast<size_t>(h.width) * static_cast<size_t>(h.samples());
    std::vector<uint8_t> raw(rowBytes), row(static_cast<size_t>(image.record().BytesPerLine), 0);
    for (long long y = 0; y < h.height; ++y) {
        if (bits == 1) {
            if (h.plain()) {
                std::fill(row.begin(), row.end(), 0);
                for (long long x = 0; x < h.width; ++x) {
                    skip_space(in);
                    const int c = in.get();
                    if (c != '0' && c != '1') return c < 0 ? "truncated PNM" : "corrupt PBM: a pixel is not 0 or 1";
                    if (c == '1') row[static_cast<size_t>(x >> 3)] |= static_cast<uint8_t>(0x80u >> (x & 7));
                }
            } else if (!in.read(row.data(), rowBytes)) {
                return "truncated PNM";
            }
        } else {
            if (!h.plain() && !in.read(raw.data(), rowBytes)) return "truncated PNM";
            for (size_t i = 0; i < samplesPerRow; ++i) {
                uint32_t value = 0;
                if (h.plain()) {
                    const long long v = read_number(in, 65535);
                    if (v == -1) return in.peek() < 0 ? "truncated PNM" : "corrupt PNM: a sample is not a number";
                    if (v == -2) return "corrupt PNM: a sample is above the maxval";
                    value = static_cast<uint32_t>(v);
                } else {
                    value = maxval > 255 ? static_cast<uint32_t>(raw[2 * i] << 8 | raw[2 * i + 1]) : raw[i];
                }
                if (value > maxval) return "corrupt PNM: a sample is above the maxval";
                value = scale(value, maxval, full);
                if (wide == 2) {
                    row[2 * i] = static_cast<uint8_t>(value);  // the kernel keeps samples little-endian
                    row[2 * i + 1] = static_cast<uint8_t>(value >> 8);
                } else {
                    row[i] = static_cast<uint8_t>(value);
                }
            }
        }
        if (image.write_row(static_cast<int>(y), row) != SUCCESS) return "cannot store a row";
    }
    image.facts.format = FileFormat::Pnm;
    image.facts.compression = h.plain() ? "plain" : "none";
    set_value_range(image);
    return {};
}

// Output through a buffer written out as it fills.
class Output {
public:
    explicit Output(int fd) : fd_(fd) {}
    void put(const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        buffer_.insert(buffer_.end(), p, p + size);
        if (buffer_.size() >= (1u << 16)) flush();
    }
    void put(const std::string& text) { put(text.data(), text.size()); }
    bool flush() {
        size_t done = 0;
        while (ok_ && done < buffer_.size()) {
            const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok_ = false;
                error_ = errno;
            } else {
                done += static_cast<size_t>(n);
            }
        }
        buffer_.clear();
        return ok_;
    }
    std::string error() const { return std::strerror(error_); }

private:
    int fd_;
    std::vector<uint8_t> buffer_;
    bool ok_ = true;
    int error_ = 0;
};

// Whether the image is written through its palette, as PPM colours.
bool through_palette(const Image& image) {
    const BitmapHandle& b = image.record();
    if (b.BitsPerPixel == 1) return binary_palette(b) == BinaryPalette::NotBlackWhite;
    return b.BitsPerPixel == 4 || (b.BitsPerPixel == 8 && !image.gray());
}

std::string write_pnm(int fd, const Image& image) {
    if (std::string why = check_pnm(image); !why.empty()) return why;
    const BitmapHandle& b = image.record();
    const bool palette = through_palette(image);
    const int bits = palette ? 24 : b.BitsPerPixel;
    const bool colour = bits == 24 || bits == 48;
    const bool wide = bits == 16 || bits == 48;
    Output out(fd);
    out.put(std::string(bits == 1 ? "P4" : colour ? "P6" : "P5") + "\n" + std::to_string(b.Width) + " " +
            std::to_string(b.Height) + "\n" + (bits == 1 ? "" : wide ? "65535\n" : "255\n"));
    const bool invert = bits == 1 && binary_palette(b) == BinaryPalette::ZeroIsBlack;  // PBM: 1 is black
    const size_t bytes = packed_bytes(b.Width, bits);
    const size_t samples = static_cast<size_t>(b.Width) * (colour ? 3 : 1);
    std::vector<RGBQUAD> colours;
    if (palette) {
        colours.assign(static_cast<size_t>(1) << b.BitsPerPixel, RGBQUAD{0, 0, 0, 0});
        GetBitmapColors(&b, 0, std::min(static_cast<int>(colours.size()), b.ColorCount), colours.data());
    }
    std::vector<uint8_t> row, rgb(palette ? bytes : 0);
    for (int y = 0; y < b.Height; ++y) {
        if (image.read_row(y, row) != SUCCESS) return "cannot read a row of the image";
        if (palette) {
            const int depth = b.BitsPerPixel;
            for (int x = 0; x < b.Width; ++x) {
                const int shift = 8 - depth - (x * depth) % 8;
                const RGBQUAD& c = colours[(row[static_cast<size_t>(x * depth / 8)] >> shift) & ((1 << depth) - 1)];
                uint8_t* p = rgb.data() + 3 * static_cast<size_t>(x);
                p[0] = c.rgbRed;
                p[1] = c.rgbGreen;
                p[2] = c.rgbBlue;
            }
            out.put(rgb.data(), bytes);
            continue;
        }
        if (invert)
            for (size_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(~row[i]);
        if (colour && b.Order == ORDER_BGR) swap_red_blue(row.data(), b.Width, wide ? 2 : 1);
        if (wide)  // PNM samples are big-endian
            for (size_t i = 0; i < samples; ++i) std::swap(row[2 * i], row[2 * i + 1]);
        out.put(row.data(), bytes);
    }
    if (!out.flush()) return "cannot write PNM: " + out.error();
    return {};
}

}  // namespace

std::string check_pnm(const Image& image) {
    const BitmapHandle& b = image.record();
    if (std::string why = check_upright(image, "PNM"); !why.empty()) return why;
    if (image.is_signed())
        return "PNM cannot hold signed samples; write TIFF, or convert them with range --to-unsigned";
    switch (b.BitsPerPixel) {
    case 1:
    case 4:
    case 8:
    case 24:
    case 48: return {};
    case 16:
        if (b.Order != ORDER_GRAY) return "16-bit colour images cannot be written as PNM; write TIFF";
        return {};
    default: return std::to_string(b.BitsPerPixel) + "-bit images cannot be written as PNM; write TIFF";
    }
}

std::unique_ptr<PageSource> open_pnm_source(int fd, std::string& why) {
    why.clear();
    return std::make_unique<OnePageSource>(fd, "PNM", read_pnm, [](int file) {
        ByteStream in(file);
        Header h;
        return read_header(in, h).empty() ? h.bits() : 0;
    });
}

std::unique_ptr<PageSink> open_pnm_sink(int fd, std::string& why) {
    why.clear();
    return std::make_unique<OnePageSink>("PNM", [fd](const Image& page) { return write_pnm(fd, page); });
}

}  // namespace qimgtool::formats
