// SPDX-License-Identifier: Apache-2.0
//
// TIFF files through libtiff. Each file gets its own error and warning handlers (through
// TIFFOpenOptions), so that messages reach the caller of that file only, also when several
// files are read on several threads at once. A warning while pixels are decoded (a G4 strip
// that ends early, a bad code) means damaged data and fails the read.
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <tiffio.h>

#include "core/io_formats.hpp"

namespace qimgtool::formats {
namespace {

// Reads TIFF pages into images and writes images as TIFF pages, one page at a time. Reading moves
// libtiff to the page's directory, chooses a bitmap form for its samples, checks the size, creates
// the image and then decodes rows or tiles, converting each row to the stored form; writing
// converts stored rows back. libtiff reports through callbacks that fill a Messages record owned
// by the source or sink, and the reading and writing steps look there as well as at return values,
// since a call can succeed and still have complained. A source or sink must be opened before use,
// and a sink finished after its last page.
struct Messages {
    std::string error;
    // The first warning of any kind since the record was last cleared. While pixels are being
    // decoded, any text here fails the page.
    std::string warning;
    // The first warning that says the stored layout cannot be trusted (see layout_warning).
    std::string layout;
};

// Warnings that libtiff gives while it reads a directory and then carries on with a guess:
// strip or tile offsets and byte counts it ignored, rebuilt or could not read, sizes it
// assumed. Pixels decoded from such a layout are not the file's (a damaged tiled file reads
// as a large empty picture), so these warnings fail the page. Other directory warnings
// (unknown or private tags, unsorted tags) leave the pixels as they are.
bool layout_warning(const std::string& text) {
    // The handler receives only text, so the kind of warning is told by the words in it. The
    // search is case-sensitive, which is why both spellings of "bogus" are listed.
    static const char* const words[] = {"Offsets", "ByteCounts", "RowsPerStrip", "TileWidth",
                                        "TileLength", "ImageWidth", "ImageLength", "BitsPerSample",
                                        "SamplesPerPixel", "strip chop", "Bogus", "bogus"};
    for (const char* w : words)
        if (text.find(w) != std::string::npos) return true;
    return false;
}

// Formats into a fixed buffer: vsnprintf cuts a message after 511 characters and still terminates
// it, so a long text from a damaged file cannot overrun it.
std::string format_message(const char* fmt, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof(text), fmt, ap);
    return text;
}

int on_error(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
    auto* m = static_cast<Messages*>(user);
    std::string text = format_message(fmt, ap);
    if (m->error.empty()) m->error = std::move(text);  // the first message is the one that explains
    // A nonzero answer tells libtiff the message has been dealt with, so it is not passed on to
    // the process-wide handler.
    return 1;
}

int on_warning(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
    auto* m = static_cast<Messages*>(user);
    std::string text = format_message(fmt, ap);
    // Kept apart from the first warning, because a harmless one about an unknown tag may come
    // earlier and would otherwise hide this one. The text is copied here since the next line may
    // move it away.
    if (m->layout.empty() && layout_warning(text)) m->layout = text;
    if (m->warning.empty()) m->warning = std::move(text);
    return 1;
}

struct OptionsDeleter {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};
struct TiffDeleter {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffDeleter>;

// Opens a TIFF on a duplicate of fd; libtiff closes the duplicate, the caller keeps fd.
TiffPtr open_tiff(int fd, const std::string& path, const char* mode, Messages& messages) {
    // The options are needed only during the open call and are freed when this function returns.
    // The address of `messages` is kept by the TIFF handle, though, so the record must outlive the
    // handle and stay where it is.
    std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
    if (!options) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, &messages);
    // TIFFClose closes the descriptor it was given, so libtiff gets a duplicate. The two share one
    // file offset, so the caller's fd moves as libtiff reads or writes.
    int own = ::dup(fd);
    if (own < 0) {
        messages.error = std::strerror(errno);
        return nullptr;
    }
    TIFF* tif = TIFFFdOpenExt(own, path.c_str(), mode, options.get());
    // When the open fails libtiff has not taken over the descriptor, so the duplicate is closed
    // here or it would leak.
    if (!tif) ::close(own);
    return TiffPtr(tif);
}

std::string compression_text(uint16_t c) {
    switch (c) {
    case COMPRESSION_NONE: return "none";
    case COMPRESSION_CCITTFAX4: return "g4";
    case COMPRESSION_CCITTFAX3: return "g3";
    case COMPRESSION_CCITTRLE: return "ccitt-rle";
    case COMPRESSION_LZW: return "lzw";
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return "deflate";
    case COMPRESSION_PACKBITS: return "packbits";
    case COMPRESSION_JPEG: return "jpeg";
    case COMPRESSION_ZSTD: return "zstd";
    case COMPRESSION_WEBP: return "webp";
    case COMPRESSION_LZMA: return "lzma";
    default: return "code " + std::to_string(c);
    }
}

// How the file's samples map onto a bitmap.
struct Layout {
    int bits = 0;           // bitmap depth
    int order = ORDER_BGR;  // ORDER_GRAY, ORDER_RGB, or palette data (ORDER_BGR)
    // Selects the branch in to_stored: 2 converts byte order, 0 goes through the 12-bit repacking,
    // 1 is copied as it is.
    int bytesPerSample = 1; // 2 for 16-bit samples, which need byte order care; 0 for 12 bits
    // Set for 8, 12 and 16-bit gray only. A 1-bit page keeps its bits and expresses the same thing
    // in its palette.
    bool invert = false;    // MinIsWhite gray: stored 0 is white
    bool isSigned = false;
    std::vector<RGBQUAD> palette;
};

std::string describe(uint16_t bps, uint16_t spp, uint16_t photometric, uint16_t format) {
    return std::to_string(bps) + "-bit, " + std::to_string(spp) + " sample(s) per pixel, photometric " +
           std::to_string(photometric) + ", sample format " + std::to_string(format);
}

// Maps the current directory's tags to a bitmap form and returns "" or the reason the page is
// refused. Anything that matches none of the accepted combinations below falls through to a
// refusal, so a new kind of image needs a branch of its own here and matching handling in
// to_stored.
std::string choose_layout(TIFF* tif, Layout& layout) {
    uint16_t bps = 1, spp = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    uint16_t photometric = 0;
    // A file without the photometric tag is not refused: 1-bit data is then taken as 0 = white,
    // deeper data as 0 = black.
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        photometric = bps == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
    // Built before the JPEG case changes `photometric`, so a refusal names what the file itself
    // says.
    const std::string kind = describe(bps, spp, photometric, format);
    // With one sample per pixel both planar settings mean the same data, so the tag matters only
    // above that.
    if (spp > 1 && planar != PLANARCONFIG_CONTIG)
        return "unsupported image: samples stored in separate planes (" + kind + ")";
    const bool gray = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    // Must come before read_rows asks libtiff for row and tile sizes, since the colour mode
    // changes them. Changing the local value as well sends the page into the 24-bit RGB branch
    // below.
    if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG && spp == 3 && bps == 8) {
        // The JPEG codec turns its YCbCr into RGB itself when asked to.
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        photometric = PHOTOMETRIC_RGB;
    }

    if (spp == 1 && gray && bps == 1) {
        layout.bits = 1;
        // The stored bits are left untouched and the palette carries the polarity: for MinIsWhite
        // entry 0 is 255 (white) and entry 1 is 255 - 255 = 0 (black); for MinIsBlack it is the
        // other way round.
        uint8_t zero = photometric == PHOTOMETRIC_MINISWHITE ? 255 : 0;
        layout.palette = {RGBQUAD{zero, zero, zero, 0},
                          RGBQUAD{uint8_t(255 - zero), uint8_t(255 - zero), uint8_t(255 - zero), 0}};
        return {};
    }
    if (spp == 1 && photometric == PHOTOMETRIC_PALETTE && (bps == 1 || bps == 4 || bps == 8)) {
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        // (Under memory pressure libtiff can report the map read and hand back null tables.)
        if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b)
            return "corrupt TIFF: a palette image without a colour map";
        layout.bits = bps;
        // TIFF colour maps hold 16 bits per channel, the bitmap 8, so the high byte is kept: 65535
        // becomes 255 and 32896 becomes 128. A 4-bit page gets 1 << 4 = 16 entries.
        for (int i = 0; i < (1 << bps); ++i)
            layout.palette.push_back(RGBQUAD{uint8_t(b[i] >> 8), uint8_t(g[i] >> 8), uint8_t(r[i] >> 8), 0});
        return {};
    }
    if (spp == 1 && gray && (bps == 8 || bps == 12 || bps == 16)) {
        // Signed samples are accepted only at 12 or 16 bits with 0 as black. The inversion for
        // MinIsWhite is unsigned arithmetic (0xFFFF - v), so signed data of that kind is refused
        // along with floating-point samples.
        if (format == SAMPLEFORMAT_INT && bps >= 12 && photometric == PHOTOMETRIC_MINISBLACK) {
            layout.isSigned = true;
        } else if (format != SAMPLEFORMAT_UINT) {
            return "unsupported image: " + kind;
        }
        layout.bits = bps;
        layout.order = ORDER_GRAY;
        layout.bytesPerSample = bps == 12 ? 0 : bps / 8;
        layout.invert = photometric == PHOTOMETRIC_MINISWHITE;
        return {};
    }
    if (spp == 3 && photometric == PHOTOMETRIC_RGB && (bps == 8 || bps == 16) &&
        format == SAMPLEFORMAT_UINT) {
        // The bitmap depth counts the whole pixel: 3 x 8 = 24 or 3 x 16 = 48. The order is
        // recorded as RGB, so rows need no channel swap on reading.
        layout.bits = 3 * bps;
        layout.order = ORDER_RGB;
        layout.bytesPerSample = bps / 8;
        return {};
    }
    if (spp == 4 || spp == 2) return "unsupported image: an alpha or extra channel (" + kind + ")";
    return "unsupported image: " + kind;
}

// 12-bit samples come two to three bytes in both forms, but packed differently: TIFF as one
// bit stream from the most significant bit, the kernel as little-endian words at byte
// x + x / 2 (kernel.h). Rows are converted a pair of pixels at a time.
void tiff12_to_kernel(const uint8_t* from, uint8_t* to, int width, bool invert) {
    // Worked example: file bytes AB CD EF hold the samples ABC and DEF, which are stored as BC FA
    // DE. With `invert`, ABC becomes FFF - ABC = 543 before it is packed.
    int x = 0;
    for (; x + 1 < width; x += 2, from += 3, to += 3) {
        uint32_t p0 = static_cast<uint32_t>(from[0] << 4 | from[1] >> 4);
        uint32_t p1 = static_cast<uint32_t>((from[1] & 0x0F) << 8 | from[2]);
        if (invert) {
            p0 = 0x0FFF - p0;
            p1 = 0x0FFF - p1;
        }
        to[0] = static_cast<uint8_t>(p0);
        to[1] = static_cast<uint8_t>(p0 >> 8 | (p1 & 0x0F) << 4);
        to[2] = static_cast<uint8_t>(p1 >> 4);
    }
    if (x < width) {
        // An odd row's last pixel: two bytes in the file, the low 12 bits of two stored bytes
        // (the third byte of a pair is not part of the row).
        uint32_t p0 = static_cast<uint32_t>(from[0] << 4 | from[1] >> 4);
        if (invert) p0 = 0x0FFF - p0;
        to[0] = static_cast<uint8_t>(p0);
        to[1] = static_cast<uint8_t>(p0 >> 8);
    }
}

// The exact inverse of the packing above, without inversion: stored bytes BC FA DE give the
// samples ABC and DEF and are written as AB CD EF.
void kernel12_to_tiff(const uint8_t* from, uint8_t* to, int width) {
    int x = 0;
    for (; x + 1 < width; x += 2, from += 3, to += 3) {
        const uint32_t p0 = static_cast<uint32_t>(from[0] | (from[1] & 0x0F) << 8);
        const uint32_t p1 = static_cast<uint32_t>(from[1] >> 4 | from[2] << 4);
        to[0] = static_cast<uint8_t>(p0 >> 4);
        to[1] = static_cast<uint8_t>((p0 & 0x0F) << 4 | p1 >> 8);
        to[2] = static_cast<uint8_t>(p1);
    }
    // An odd last pixel fills one and a half bytes; the low four bits of the second are written as
    // zero padding. A row 5 pixels wide thus takes 3 + 3 + 2 = 8 bytes.
    if (x < width) {
        const uint32_t p0 = static_cast<uint32_t>(from[0] | (from[1] & 0x0F) << 8);
        to[0] = static_cast<uint8_t>(p0 >> 4);
        to[1] = static_cast<uint8_t>((p0 & 0x0F) << 4);
    }
}

// Turns one decoded row into the bitmap's stored form, in place where it can.
void to_stored(const Layout& layout, const uint8_t* decoded, uint8_t* stored, int width) {
    if (layout.bits == 12) {
        tiff12_to_kernel(decoded, stored, width, layout.invert);
        return;
    }
    // Only the packed pixels are written; padding bytes at the end of `stored` keep what the
    // caller put there.
    const size_t bytes = packed_bytes(width, layout.bits);
    if (layout.bytesPerSample == 2) {
        for (size_t i = 0; i < bytes / 2; ++i) {
            uint16_t v;
            std::memcpy(&v, decoded + 2 * i, 2);  // libtiff hands samples over in host order
            // Inverted while still a number in host order; the conversion to little-endian comes
            // after it.
            if (layout.invert) v = static_cast<uint16_t>(0xFFFF - v);
            host_to_le16(&v, stored + 2 * i, 1);
        }
        return;
    }
    std::memcpy(stored, decoded, bytes);
    if (layout.invert)
        for (size_t i = 0; i < bytes; ++i) stored[i] = static_cast<uint8_t>(255 - stored[i]);
}

std::string decode_failure(const Messages& messages, const char* what) {
    // An error outranks a warning as the explanation, and the caller's own words are used only
    // when libtiff said nothing.
    const std::string& m = !messages.error.empty() ? messages.error : messages.warning;
    return std::string("corrupt or truncated TIFF: ") + (m.empty() ? what : m);
}

// Decodes every row of the current directory into an image already created with its size and
// depth. The caller must have cleared messages.warning first, because any warning found here
// counts as damage. On failure the image may be partly filled, and discarding it is left to the
// caller.
std::string read_rows(TIFF* tif, const Layout& layout, Image& image, Messages& messages) {
    const int width = image.width(), height = image.height();
    // Zeroed once and reused for all rows, so the padding after the packed pixels stays zero.
    std::vector<uint8_t> stored(static_cast<size_t>(image.record().BytesPerLine), 0);
    if (!TIFFIsTiled(tif)) {
        std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize64(tif)) + 8);
        if (line.size() < packed_bytes(width, layout.bits)) return "corrupt TIFF: rows too short";
        for (int y = 0; y < height; ++y) {
            // libtiff can return success for a row it had to patch up and merely warn about it, so
            // both signs are checked after every row.
            if (TIFFReadScanline(tif, line.data(), static_cast<uint32_t>(y), 0) < 0 ||
                !messages.warning.empty())
                return decode_failure(messages, "a row cannot be decoded");
            to_stored(layout, line.data(), stored.data(), width);
            if (image.write_row(y, stored) != SUCCESS) return "cannot store row " + std::to_string(y);
        }
        return {};
    }
    // These stay 0 when the tags cannot be read, and the check below then refuses the page; a zero
    // tile size would also keep the loops from advancing.
    uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    constexpr uint64_t kMaxTileBytes = 1u << 28;  // far above any real tile
    // A tile row must end on a byte boundary, because tiles are joined by copying whole bytes: at
    // 1 bit a width of 20 is refused, at 12 bits a width of 16 gives 192 bits, or 24 bytes. The
    // limit of 1 << 28 bytes (256 MiB) is checked before the buffer is allocated, as the size
    // comes from the file.
    if (tw == 0 || th == 0 || (tw * static_cast<uint64_t>(layout.bits)) % 8 != 0 ||
        TIFFTileSize64(tif) > kMaxTileBytes)
        return "corrupt TIFF: bad tile size";
    const size_t tileRow = static_cast<size_t>(TIFFTileRowSize64(tif));
    std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize64(tif)));
    // The copies below index the tile by tileRow for up to th rows, so a size that disagrees with
    // this would read past the buffer.
    if (tileRow < packed_bytes(tw, layout.bits) || tile.size() < tileRow * th)
        return "corrupt TIFF: bad tile size";
    const size_t rowBytes = packed_bytes(width, layout.bits);
    // Holds one row of tiles across the full image width, still in the file's sample form.
    // Conversion waits until the band is complete because to_stored works on whole rows. A tile
    // taller than the image needs only the image's height.
    std::vector<uint8_t> band(rowBytes * std::min<uint32_t>(th, static_cast<uint32_t>(height)));
    for (uint32_t y0 = 0; y0 < static_cast<uint32_t>(height); y0 += th) {
        // Tiles on the bottom edge extend past the image; their surplus rows are decoded but not
        // copied.
        const uint32_t rows = std::min<uint32_t>(th, height - y0);
        for (uint32_t x0 = 0; x0 < static_cast<uint32_t>(width); x0 += tw) {
            if (TIFFReadTile(tif, tile.data(), x0, y0, 0, 0) < 0 || !messages.warning.empty())
                return decode_failure(messages, "a tile cannot be decoded");
            const size_t offset = packed_bytes(x0, layout.bits);
            // Clips the last tile at the right edge. For an 8-bit page 100 wide with 64-wide
            // tiles, the second tile starts at offset 64 and contributes min(64, 100 - 64) = 36
            // bytes per row.
            const size_t n = std::min(tileRow, rowBytes - offset);
            for (uint32_t r = 0; r < rows; ++r)
                std::memcpy(band.data() + r * rowBytes + offset, tile.data() + r * tileRow, n);
        }
        for (uint32_t r = 0; r < rows; ++r) {
            to_stored(layout, band.data() + r * rowBytes, stored.data(), width);
            if (image.write_row(static_cast<int>(y0 + r), stored) != SUCCESS)
                return "cannot store row " + std::to_string(y0 + r);
        }
    }
    return {};
}

// Returns one axis in dots per inch, or 0 when the tag is missing, has no absolute unit or gives
// no positive value; `given` becomes true only for a positive result. Values per centimetre are
// multiplied by 2.54, so 100 becomes 254.
int resolution(TIFF* tif, ttag_t tag, bool& given) {
    float value = 0;
    uint16_t unit = RESUNIT_INCH;
    if (!TIFFGetField(tif, tag, &value)) return 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (unit == RESUNIT_NONE) return 0;
    const int dpi = resolution_dpi(unit == RESUNIT_CENTIMETER ? value * 2.54 : value);
    given = dpi > 0;
    return dpi;
}

class TiffSource : public PageSource {
public:
    // Opening already reads the first directory, so warnings about page 0 arrive in messages_ here
    // and are kept for the first read.
    std::string open(int fd, const std::string& path) {
        tif_ = open_tiff(fd, path, "r", messages_);
        if (!tif_) return "corrupt TIFF: " + (messages_.error.empty() ? "cannot be opened" : messages_.error);
        pages_ = TIFFNumberOfDirectories(tif_.get());
        if (pages_ < 1) return "corrupt TIFF: no image in the file";
        return {};
    }

    int pages() const override { return pages_; }

    // Decodes one page and returns "" or the reason it failed. The checks run from cheap to
    // costly: directory, layout, size and codec are settled before the image is allocated and any
    // pixel is decoded.
    std::string read(int page, Image& image) override {
        TIFF* tif = tif_.get();
        if (page < 0 || page >= pages_) return decode_failure(messages_, "a page cannot be found");
        if (page != current_) {
            // The next page follows the current one's link; only a jump back or ahead walks
            // the chain from the first page, so reading every page in turn is linear.
            messages_ = Messages{};
            const bool next = page == current_ + 1;
            const bool found = next ? TIFFReadDirectory(tif) : TIFFSetDirectory(tif, static_cast<tdir_t>(page));
            current_ = found ? page : -1;
            if (!found) return decode_failure(messages_, "a page cannot be found");
        }
        // A page asked for again without a move in between is refused again, because its layout
        // warning stays recorded until another directory is read.
        if (!messages_.layout.empty()) return "corrupt TIFF: " + messages_.layout;
        uint32_t width = 0, height = 0;
        if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) ||
            width == 0 || height == 0)
            return "corrupt TIFF: no image size";
        Layout layout;
        // The depth chosen here is needed by the size check that follows, which must pass before
        // memory is requested for dimensions taken from the file.
        if (std::string why = choose_layout(tif, layout); !why.empty()) return why;
        if (std::string why = check_size(width, height, layout.bits, budget()); !why.empty()) return why;

        uint16_t orientation = ORIENTATION_TOPLEFT, compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
        // TIFF defines orientations 1 to 8; any other value is treated as top-left and does not
        // fail the page.
        if (orientation < 1 || orientation > 8) orientation = ORIENTATION_TOPLEFT;
        // A codec that this build of libtiff lacks is named to the user here, instead of surfacing
        // later as damaged data.
        if (!TIFFIsCODECConfigured(compression))
            return "unsupported compression: " + compression_text(compression);

        int rc = image.create(static_cast<int>(width), static_cast<int>(height), layout.bits, layout.order,
                              layout.palette.empty() ? nullptr : layout.palette.data(), orientation);
        if (rc == ERR_NO_MEMORY)
            return "out of memory for a " + std::to_string(width) + " x " + std::to_string(height) + " image";
        if (rc != SUCCESS) return "unsupported image (" + std::to_string(rc) + ")";
        if (layout.isSigned) image.bitmap()->Flags |= BITMAP_SIGNED;

        messages_.warning.clear();  // directory warnings (unknown tags) do not count against pixels
        if (std::string why = read_rows(tif, layout, image, messages_); !why.empty()) {
            // Drops the partly decoded picture so that the caller is not left with one that looks
            // complete.
            image.reset();
            return why;
        }
        bool xGiven = false, yGiven = false;
        int xdpi = resolution(tif, TIFFTAG_XRESOLUTION, xGiven);
        int ydpi = resolution(tif, TIFFTAG_YRESOLUTION, yGiven);
        // When only one axis has a usable value it serves for both, so 300 across and nothing down
        // gives 300 x 300. With neither, the resolution is left as it was created.
        if (xGiven || yGiven) {
            image.bitmap()->XResolution = xGiven ? xdpi : ydpi;
            image.bitmap()->YResolution = yGiven ? ydpi : xdpi;
            image.facts.resolutionGiven = true;
        }
        image.facts.format = FileFormat::Tiff;
        image.facts.compression = compression_text(compression);
        image.facts.pages = pages_;
        set_value_range(image);
        return {};
    }

private:
    // Declared before tif_ so that it is destroyed after it: closing the handle may still report
    // through the callbacks, which write here.
    Messages messages_;
    TiffPtr tif_;
    int pages_ = 0;
    int current_ = 0;  // the directory libtiff has read (-1 after a failed move)
};

}  // namespace

// Says whether a page can be written with this compression, without touching a file. write_page
// calls it too, and relies on it to let only the depths 1, 4, 8, 12, 16, 24 and 48 through.
std::string check_tiff(const Image& image, Compression compression) {
    const BitmapHandle& b = image.record();
    switch (b.BitsPerPixel) {
    case 1:
    case 4:
    case 8: break;
    case 12:
    case 16:
        if (b.Order != ORDER_GRAY) return "16-bit colour images cannot be written";
        break;
    case 24:
    case 48:
        if (b.Order == ORDER_GRAY) return "unsupported depth for TIFF";
        break;
    default: return std::to_string(b.BitsPerPixel) + "-bit images cannot be written";
    }
    if (compression == Compression::G4 && b.BitsPerPixel != 1)
        return "G4 compresses 1-bit images only; choose lzw, deflate or none";
    return {};
}

namespace {

// Writes one page as the current directory of t.
std::string write_page(TIFF* t, const Image& image, Compression compression, Messages& messages) {
    if (std::string why = check_tiff(image, compression); !why.empty()) return why;
    const BitmapHandle& b = image.record();

    const int bits = b.BitsPerPixel;
    const bool rgb = bits == 24 || bits == 48;
    const int samples = rgb ? 3 : 1;
    const int sampleBits = rgb ? bits / 3 : bits;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    std::vector<uint16_t> map[3];
    // A 1-bit page whose entry 0 is black keeps the MinIsBlack default. A palette is written for
    // 1-bit pages in other colours, for every 4-bit page and for 8-bit pages that are not gray.
    if (bits == 1 && binary_palette(b) == BinaryPalette::ZeroIsWhite) {
        photometric = PHOTOMETRIC_MINISWHITE;
    } else if ((bits == 1 && binary_palette(b) == BinaryPalette::NotBlackWhite) || bits == 4 ||
               (bits == 8 && !IsGrayBitmap(&b))) {
        photometric = PHOTOMETRIC_PALETTE;
        const int entries = 1 << bits;
        // Starts out black, so that indices beyond the bitmap's own colour count still have a
        // defined entry in the file.
        std::vector<RGBQUAD> colours(static_cast<size_t>(entries), RGBQUAD{0, 0, 0, 0});
        GetBitmapColors(&b, 0, std::min(entries, b.ColorCount), colours.data());
        for (auto& m : map) m.resize(static_cast<size_t>(entries));
        for (int i = 0; i < entries; ++i) {
            // Multiplying by 257 spreads 8 bits over the full 16-bit range: 255 becomes 65535 and
            // 128 becomes 32896. Taking the high byte on reading gives the original value back.
            map[0][i] = static_cast<uint16_t>(colours[i].rgbRed * 257);
            map[1][i] = static_cast<uint16_t>(colours[i].rgbGreen * 257);
            map[2][i] = static_cast<uint16_t>(colours[i].rgbBlue * 257);
        }
    } else if (rgb) {
        photometric = PHOTOMETRIC_RGB;
    }
    uint16_t codec = COMPRESSION_LZW;
    switch (compression) {
    case Compression::Default: codec = bits == 1 ? COMPRESSION_CCITTFAX4 : COMPRESSION_LZW; break;
    case Compression::None: codec = COMPRESSION_NONE; break;
    case Compression::G4: codec = COMPRESSION_CCITTFAX4; break;
    case Compression::Lzw: codec = COMPRESSION_LZW; break;
    case Compression::Deflate: codec = COMPRESSION_ADOBE_DEFLATE; break;
    }

    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(b.Width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(b.Height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(sampleBits));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(samples));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    // Has to precede the predictor below, a tag libtiff knows only once a codec that supports it
    // has been selected.
    TIFFSetField(t, TIFFTAG_COMPRESSION, codec);
    if (sampleBits >= 12 && !rgb)
        TIFFSetField(t, TIFFTAG_SAMPLEFORMAT,
                     image.is_signed() ? SAMPLEFORMAT_INT : SAMPLEFORMAT_UINT);
    if (photometric == PHOTOMETRIC_PALETTE)
        TIFFSetField(t, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
    // Storing differences between neighbours helps where nearby samples have similar values.
    // Palette indices have no such relation, so they are left out.
    if ((codec == COMPRESSION_LZW || codec == COMPRESSION_ADOBE_DEFLATE) &&
        (sampleBits == 8 || sampleBits == 16) && photometric != PHOTOMETRIC_PALETTE)
        TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (codec == COMPRESSION_CCITTFAX4) TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    const int view = b.ViewPerspective >= 1 && b.ViewPerspective <= 8 ? b.ViewPerspective : 1;
    TIFFSetField(t, TIFFTAG_ORIENTATION, static_cast<uint16_t>(view));
    // Written only when both axes are known, so a page without a resolution does not gain an
    // invented one.
    if (b.XResolution > 0 && b.YResolution > 0) {
        TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(b.XResolution));
        TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(b.YResolution));
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    TIFFSetField(t, TIFFTAG_SOFTWARE, "qimg");
    // G4 pages go into a single strip. For other codecs libtiff picks the strip height from the
    // size and sample tags, which must therefore be set by now.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP,
                 codec == COMPRESSION_CCITTFAX4 ? static_cast<uint32_t>(b.Height)
                                                : TIFFDefaultStripSize(t, 0));

    const size_t rowBytes = packed_bytes(b.Width, bits);
    std::vector<uint8_t> stored;
    std::vector<uint8_t> line(rowBytes + 8);
    for (int y = 0; y < b.Height; ++y) {
        if (image.read_row(y, stored) != SUCCESS) return "cannot read row " + std::to_string(y);
        if (sampleBits == 12) {
            kernel12_to_tiff(stored.data(), line.data(), b.Width);
        } else if (sampleBits == 16) {
            // Stored samples are little-endian, while libtiff expects them in host order and does
            // any swapping for the file itself.
            le16_to_host(stored.data(), reinterpret_cast<uint16_t*>(line.data()), rowBytes / 2);
        } else {
            std::memcpy(line.data(), stored.data(), rowBytes);
        }
        // TIFF wants red first. This comes after the byte-order step, so 48-bit pixels are swapped
        // as whole two-byte samples.
        if (rgb && b.Order == ORDER_BGR) swap_red_blue(line.data(), b.Width, sampleBits / 8);
        if (TIFFWriteScanline(t, line.data(), static_cast<uint32_t>(y), 0) < 0)
            return "cannot write TIFF: " + (messages.error.empty() ? "write failed" : messages.error);
    }
    // Completes this page's directory and leaves the handle ready for the next one, which is how
    // several pages end up in one file. A recorded error fails the page even when the call itself
    // reports success.
    if (!TIFFWriteDirectory(t) || !messages.error.empty())
        return "cannot write TIFF: " + (messages.error.empty() ? "the page cannot be finished" : messages.error);
    return {};
}

class TiffSink : public PageSink {
public:
    TiffSink(Compression compression) : compression_(compression) {}
    std::string open(int fd, const std::string& path) {
        tif_ = open_tiff(fd, path, "w", messages_);
        return tif_ ? std::string() : "cannot write TIFF: " + messages_.error;
    }
    std::string add(const Image& page) override {
        return write_page(tif_.get(), page, compression_, messages_);
    }
    // Flushes first because TIFFClose returns nothing, so a failed write could not be reported
    // from there. After success the handle is gone and no further page may be added. Errors are
    // never cleared in a sink, so one from an earlier page also makes this fail.
    std::string finish() override {
        if (!TIFFFlush(tif_.get()) || !messages_.error.empty())
            return "cannot write TIFF: " + (messages_.error.empty() ? "flush failed" : messages_.error);
        tif_.reset();
        return {};
    }

private:
    Compression compression_;
    // Must stay ahead of tif_, as in the source: a sink dropped without finish closes its handle
    // in the destructor, and messages from that still land here.
    Messages messages_;
    TiffPtr tif_;
};


}  // namespace

// Returns null with the reason in `why` when the file cannot be opened; on success `why` is empty.
// The caller keeps its fd in both cases. The object lives on the heap and is not moved, which
// keeps the address given to the callbacks valid.
std::unique_ptr<PageSource> open_tiff_source(int fd, const std::string& path, std::string& why) {
    auto source = std::make_unique<TiffSource>();
    why = source->open(fd, path);
    if (!why.empty()) return nullptr;
    return source;
}

std::unique_ptr<PageSink> open_tiff_sink(int fd, const std::string& path, Compression compression,
                                         std::string& why) {
    auto sink = std::make_unique<TiffSink>(compression);
    why = sink->open(fd, path);
    if (!why.empty()) return nullptr;
    return sink;
}

}  // namespace qimgtool::formats
