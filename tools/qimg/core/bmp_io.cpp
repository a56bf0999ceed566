// SPDX-License-Identifier: Apache-2.0
//
// Windows BMP files, read only: 1-, 4- and 8-bit palette images (a palette of black and
// white at 1 bit makes a black-and-white page), 24-bit colour and 32-bit colour (its fourth
// byte ignored, or with a V4/V5 header's alpha mask flattened onto white), stored bottom-up
// or top-down (a negative height), uncompressed or with the plain bit-field masks.
// Run-length compressed files and other masks are refused in words.
//
// Every size comes from the file, so every one is checked before it is used: the header
// sizes, the palette's length, the pixel data's offset and the rows it must hold against
// the file's length, and the image against the per-file budget, all before pixel memory is
// asked for.
#include <cstring>
#include <vector>

#include "core/byte_stream.hpp"
#include "core/io_formats.hpp"

namespace qimgtool::formats {
namespace {

constexpr double kMetresPerInch = 0.0254;

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

struct Header {
    long long width = 0, height = 0;  // height positive: rows stored bottom-up
    bool topDown = false;
    int bits = 0;
    uint32_t compression = 0;
    uint32_t dataOffset = 0;
    uint32_t masks[4] = {};  // red, green, blue, alpha
    int paletteEntries = 0;
    RGBQUAD palette[256] = {};
    double xdpi = 0, ydpi = 0;
    int outBits() const { return bits == 32 ? 24 : bits; }
    size_t rowBytes() const { return static_cast<size_t>((width * bits + 31) / 32 * 4); }
};

constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;

std::string read_header(ByteStream& in, Header& h) {
    uint8_t file[14];
    if (!in.read(file, sizeof file) || file[0] != 'B' || file[1] != 'M') return "corrupt BMP: no file header";
    h.dataOffset = le32(file + 10);
    uint8_t info[124] = {};
    if (!in.read(info, 4)) return "truncated BMP";
    const uint32_t infoSize = le32(info);
    if (infoSize != 12 && infoSize != 40 && infoSize != 52 && infoSize != 56 && infoSize != 64 && infoSize != 108 &&
        infoSize != 124)
        return "unsupported BMP: an information header of " + std::to_string(infoSize) + " bytes";
    if (!in.read(info + 4, infoSize - 4)) return "truncated BMP";
    long long height = 0;
    int planes = 0;
    if (infoSize == 12) {  // the OS/2 core header: 16-bit sizes, 3-byte palette entries
        h.width = le16(info + 4);
        height = le16(info + 6);
        planes = le16(info + 8);
        h.bits = le16(info + 10);
    } else {
        h.width = static_cast<int32_t>(le32(info + 4));
        height = static_cast<int32_t>(le32(info + 8));
        planes = le16(info + 12);
        h.bits = le16(info + 14);
        h.compression = le32(info + 16);
        h.xdpi = static_cast<int32_t>(le32(info + 24)) * kMetresPerInch;
        h.ydpi = static_cast<int32_t>(le32(info + 28)) * kMetresPerInch;
        h.paletteEntries = static_cast<int>(std::min<uint32_t>(le32(info + 32), 257));
    }
    if (planes != 1) return "corrupt BMP: " + std::to_string(planes) + " planes";
    h.topDown = height < 0;
    h.height = h.topDown ? -height : height;
    if (h.width <= 0 || h.height <= 0) return "corrupt BMP: no image size";
    if (h.bits != 1 && h.bits != 4 && h.bits != 8 && h.bits != 24 && h.bits != 32)
        return "unsupported BMP: " + std::to_string(h.bits) + " bits per pixel";
    if (h.compression == kRle8 || h.compression == kRle4)
        return "unsupported BMP: run-length compressed";
    if (h.compression == kBitFields || h.compression == kAlphaBitFields) {
        if (h.bits != 32) return "unsupported BMP: bit fields at " + std::to_string(h.bits) + " bits";
        if (infoSize == 40) {  // the masks follow the header
            uint8_t masks[12];
            if (!in.read(masks, sizeof masks)) return "truncated BMP";
            for (int i = 0; i < 3; ++i) h.masks[i] = le32(masks + 4 * i);
        } else {
            for (int i = 0; i < 4; ++i) h.masks[i] = le32(info + 40 + 4 * i);
            if (h.compression == kBitFields && infoSize < 56) h.masks[3] = 0;
        }
        if (h.masks[0] != 0x00FF0000 || h.masks[1] != 0x0000FF00 || h.masks[2] != 0x000000FF ||
            (h.masks[3] != 0 && h.masks[3] != 0xFF000000))
            return "unsupported BMP: bit fields other than 8 bits each of red, green and blue";
    } else if (h.compression != kRgb) {
        return "unsupported BMP: compression " + std::to_string(h.compression);
    } else if (h.bits == 32 && infoSize >= 108) {
        h.masks[3] = le32(info + 52);
        if (h.masks[3] != 0xFF000000) h.masks[3] = 0;
    }
    if (h.bits <= 8) {
        const int most = 1 << h.bits;
        if (h.paletteEntries == 0 || infoSize == 12) h.paletteEntries = most;
        if (h.paletteEntries > most) return "corrupt BMP: a palette of " + std::to_string(h.paletteEntries) + " entries";
        const int entryBytes = infoSize == 12 ? 3 : 4;
        for (int i = 0; i < h.paletteEntries; ++i) {
            uint8_t entry[4];
            if (!in.read(entry, static_cast<size_t>(entryBytes))) return "truncated BMP: the palette is cut short";
            h.palette[i] = RGBQUAD{entry[0], entry[1], entry[2], 0};
        }
    }
    if (h.dataOffset < in.offset()) return "corrupt BMP: the pixels start inside the headers";
    return {};
}

std::string read_bmp(int fd, Image& image, long long budget) {
    ByteStream in(fd);
    auto h = std::make_unique<Header>();
    if (std::string why = read_header(in, *h); !why.empty()) return why;
    if (std::string why = check_size(h->width, h->height, h->outBits(), budget); !why.empty()) return why;
    const size_t rowBytes = h->rowBytes();
    const long long need = static_cast<long long>(h->dataOffset) + static_cast<long long>(rowBytes) * h->height;
    if (need > in.size())
        return "truncated BMP: the pixels end at byte " + std::to_string(need) + " of a file of " +
               std::to_string(in.size());
    if (!in.skip(h->dataOffset - in.offset())) return "truncated BMP";

    const int bits = h->outBits();
    const bool palette = bits <= 8;
    int rc = image.create(static_cast<int>(h->width), static_cast<int>(h->height), bits, ORDER_BGR,
                          palette ? h->palette : nullptr, TOP_LEFT);
    if (rc == ERR_NO_MEMORY) return "out of memory";
    if (rc != SUCCESS) return "unsupported image (" + std::to_string(rc) + ")";
    std::vector<uint8_t> raw(rowBytes), row(static_cast<size_t>(image.record().BytesPerLine), 0);
    const bool alpha = h->bits == 32 && h->masks[3] != 0;
    for (long long i = 0; i < h->height; ++i) {
        if (!in.read(raw.data(), rowBytes)) return "truncated BMP";
        const int y = static_cast<int>(h->topDown ? i : h->height - 1 - i);
        if (h->bits == 32) {
            for (long long x = 0; x < h->width; ++x) {
                const uint8_t* p = raw.data() + 4 * x;
                const unsigned a = alpha ? p[3] : 255;
                for (int c = 0; c < 3; ++c)  // composed onto white paper
                    row[static_cast<size_t>(3 * x + c)] = static_cast<uint8_t>((p[c] * a + 255 * (255 - a) + 127) / 255);
            }
        } else {
            std::memcpy(row.data(), raw.data(), packed_bytes(h->width, bits));
        }
        if (image.write_row(y, row) != SUCCESS) return "cannot store a row";
    }
    set_file_resolution(image, h->xdpi, h->ydpi);
    image.facts.format = FileFormat::Bmp;
    image.facts.compression = "none";
    image.facts.alphaFlattened = alpha;
    set_value_range(image);
    return {};
}

}  // namespace

std::unique_ptr<PageSource> open_bmp_source(int fd, std::string& why) {
    why.clear();
    return std::make_unique<OnePageSource>(fd, "BMP", read_bmp, [](int file) {
        ByteStream in(file);
        auto h = std::make_unique<Header>();
        return read_header(in, *h).empty() ? h->outBits() : 0;
    });
}

}  // namespace qimgtool::formats
