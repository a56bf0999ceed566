// SPDX-License-Identifier: Apache-2.0
//
// Image files: every kind the tool reads comes back from its own writer unchanged, with its
// resolution and orientation; what a format cannot hold is refused before anything is
// written; damaged files give a reason and no image.
#include <png.h>
#include <tiffio.h>

#include "support/fixtures.hpp"
#include "tool/tool_support.hpp"

namespace qimg::tooltest {
namespace {

using qimgtool::Compression;
using qimgtool::FileFormat;
using qimgtool::Image;

// Compares stored rows byte for byte, or by colour when two 1-bit images number black and white
// differently. A failed ASSERT returns from this helper alone: the calling test goes on, with the
// failure recorded. A new caller that needs to stop must check for it.
void expect_same_pixels(const Image& a, const Image& b, const std::string& what) {
    ASSERT_EQ(a.width(), b.width()) << what;
    ASSERT_EQ(a.height(), b.height()) << what;
    ASSERT_EQ(a.bits(), b.bits()) << what;
    std::vector<uint8_t> ra, rb;
    // The packed length rounds up to whole bytes: 11 pixels of 1 bit give (11 + 7) / 8 = 2.
    // Anything read_row returns beyond that length is not compared.
    const size_t bytes = (static_cast<size_t>(a.width()) * a.bits() + 7) / 8;
    for (int y = 0; y < a.height(); ++y) {
        a.read_row(y, ra);
        b.read_row(y, rb);
        // With the palette reversed, the same picture has opposite bits, so a byte comparison
        // would fail on equal images. Each pixel is then judged by whether it is black.
        if (a.bits() == 1 && qimgtool::binary_palette(a.record()) != qimgtool::binary_palette(b.record())) {
            for (int x = 0; x < a.width(); ++x)
                ASSERT_EQ(is_black(a, x, y), is_black(b, x, y)) << what << " at " << x << "," << y;
            continue;
        }
        for (size_t i = 0; i < bytes; ++i) {
            // The unused low bits of the last byte are left out of the comparison. Eleven 1-bit
            // pixels use 11 % 8 = 3 bits there, so the mask is 0xFF << 5, cut to 0xE0. This fits
            // rows packed from the high bit down; an odd 12-bit row ends in the low half of its
            // byte, so the 12-bit test compares through stored12 instead.
            uint8_t mask = 0xFF;
            if (i + 1 == bytes && (a.width() * a.bits()) % 8)
                mask = static_cast<uint8_t>(0xFF << (8 - (a.width() * a.bits()) % 8));
            ASSERT_EQ(ra[i] & mask, rb[i] & mask) << what << ": row " << y << " byte " << i;
        }
    }
}

// Each row is 11 characters wide, so a 1-bit row always ends in a partly used byte and the mask in
// expect_same_pixels comes into play.
const std::vector<std::string> kArt = {
    "#........#.", "##......##.", ".#.####.#..", "....##.....", "###########", "#.#.#.#.#.#",
};

// Every compression overwrites the same page.tif, so each pass also checks that an existing target
// is replaced by the new contents.
TEST(ImageFiles, OneBitPagesRoundTripInEveryCompressionAndBothPaletteOrders) {
    Scratch scratch;
    for (bool zeroIsWhite : {true, false}) {
        Image page = make_binary(kArt, zeroIsWhite);
        // The two resolutions differ so that a reader or writer that swaps the axes is caught.
        page.bitmap()->XResolution = 200;
        page.bitmap()->YResolution = 100;
        for (Compression c : {Compression::Default, Compression::G4, Compression::Lzw,
                              Compression::Deflate, Compression::None}) {
            const std::string what = std::string(zeroIsWhite ? "zero-is-white " : "zero-is-black ") +
                                     qimgtool::compression_name(c);
            const fs::path file = scratch / "page.tif";
            write_or_fail(file, page, c);
            Image back;
            ASSERT_EQ(qimgtool::read_image(file.string(), back), "") << what;
            expect_same_pixels(page, back, what);
            // expect_same_pixels accepts a reversed palette as long as the colours agree, so
            // keeping the palette order in TIFF needs this check of its own. The PNG part below
            // makes no such demand.
            EXPECT_EQ(qimgtool::binary_palette(back.record()), qimgtool::binary_palette(page.record())) << what;
            EXPECT_EQ(back.record().XResolution, 200) << what;
            EXPECT_EQ(back.record().YResolution, 100) << what;
            EXPECT_TRUE(back.facts.resolutionGiven);
            // Default has no name of its own in the file: for a 1-bit TIFF it must resolve to G4,
            // and the reader reports what was really used.
            EXPECT_EQ(back.facts.compression,
                      c == Compression::Default ? "g4" : qimgtool::compression_name(c)) << what;
        }
        const fs::path png = scratch / "page.png";
        write_or_fail(png, page);
        Image back;
        ASSERT_EQ(qimgtool::read_image(png.string(), back), "");
        expect_same_pixels(page, back, "png");
        // PNG stores resolution as whole pixels per metre. 200 dpi becomes 7874, which is 199.9996
        // dpi on the way back, so the result must be rounded, not cut off, to give 200.
        EXPECT_EQ(back.record().XResolution, 200);
    }
}

TEST(ImageFiles, GrayAndColourRoundTripThroughTiffAndPng) {
    Scratch scratch;
    // The png flag marks the kinds that are also written as PNG. Signed samples are left out there
    // because the writer refuses them, which WhatAFormatCannotHoldIsRefusedAndNothingIsLeft
    // checks.
    struct Case {
        const char* name;
        int bits;
        int order;
        bool isSigned;
        bool png;
    } const cases[] = {
        {"gray8", 8, ORDER_GRAY, false, true},   {"gray16", 16, ORDER_GRAY, false, true},
        {"signed16", 16, ORDER_GRAY, true, false}, {"rgb24", 24, ORDER_RGB, false, true},
        {"bgr24", 24, ORDER_BGR, false, true},    {"rgb48", 48, ORDER_RGB, false, true},
    };
    for (const Case& c : cases) {
        // The mask follows the sample size, not the pixel size: 8 and 24 leave 8 when divided by
        // 16 and get 0xFF, while 16 and 48 leave 0 and get 0xFFFF. For x = 1, y = 0, s = 1 the sum
        // is 4176, or 0x1050, kept whole at 16 bits and cut to 0x50 at 8. The unequal bytes would
        // show a byte swap.
        Image image = make_image(13, 5, c.bits, c.order, [&](int x, int y, int s) {
            return static_cast<uint32_t>((x * 4099 + y * 251 + s * 77) & (c.bits % 16 ? 0xFF : 0xFFFF));
        });
        // The flag changes how the bits are understood, not the bits. The largest value here is 12
        // * 4099 + 4 * 251 = 50192, above 32767, so the signed case does cover negative samples.
        if (c.isSigned) image.bitmap()->Flags |= BITMAP_SIGNED;
        for (bool png : {false, true}) {
            if (png && !c.png) continue;
            const fs::path file = scratch / (std::string(c.name) + (png ? ".png" : ".tif"));
            write_or_fail(file, image);
            Image back;
            ASSERT_EQ(qimgtool::read_image(file.string(), back), "") << file;
            ASSERT_EQ(back.bits(), c.bits) << file;
            EXPECT_EQ(back.is_signed(), c.isSigned) << file;
            // Colour comes back in red, green, blue order whatever order it was written from.
            const bool swapped = c.order == ORDER_BGR;
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 13; ++x)
                    for (int s = 0; s < (c.bits >= 24 ? 3 : 1); ++s) {
                        // In a BGR source, sample 0 is blue, so red (s = 0) in the image read back
                        // is matched with source sample 2. Green stays at 1, and gray has just s =
                        // 0 and is never swapped.
                        const int from = swapped ? 2 - s : s;
                        ASSERT_EQ(sample(back, x, y, s), sample(image, x, y, from))
                            << file << " at " << x << "," << y << " sample " << s;
                    }
        }
    }
}

// Packed rows of every width 1..17: the last byte of a row holds a part of a pixel group, and
// nothing beyond the row's bytes is read or written (the sanitizer builds watch).
TEST(ImageFiles, PackedRowsOfEveryWidthRoundTrip) {
    Scratch scratch;
    // At 1 and 4 bits several pixels share a byte, and widths up to 17 cover every possible
    // remainder at the end of a row.
    for (int bits : {1, 4}) {
        for (int width = 1; width <= 17; ++width) {
            Image image;
            std::vector<RGBQUAD> colours(16);
            // The sixteen entries all differ, and no component wraps: the last one is 240, 15,
            // 105.
            for (int i = 0; i < 16; ++i)
                colours[i] = RGBQUAD{uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i * 7), 0};
            // The first two entries become plain black and white for 1-bit images, replacing the
            // colours made for the 4-bit ones.
            if (bits == 1) colours[0] = RGBQUAD{0, 0, 0, 0}, colours[1] = RGBQUAD{255, 255, 255, 0};
            ASSERT_EQ(image.create(width, 3, bits, ORDER_BGR, colours.data(), TOP_LEFT), SUCCESS);
            std::vector<uint8_t> row;
            for (int y = 0; y < 3; ++y) {
                // Reading the new row first gives the buffer the length the image uses. What was
                // read is then cleared, because the loop below sets bits with OR and would mix
                // them with old ones.
                image.read_row(y, row);
                std::fill(row.begin(), row.end(), 0);
                for (int x = 0; x < width; ++x) {
                    // At 1 bit this is a checkerboard, as the value is (x + y + 1) % 2; at 4 bits
                    // neighbouring pixels step by 5 modulo 16.
                    const int v = (x * 5 + y * 3 + 1) % (1 << bits);
                    const int at = x * bits;
                    // The leftmost pixel goes in the highest bits. At 4 bits, x = 2 starts at bit
                    // 8 and is shifted by 4 into the high half of byte 1; x = 3 starts at bit 12
                    // and is shifted by 0 into the low half.
                    row[at / 8] |= static_cast<uint8_t>(v << (8 - bits - at % 8));
                }
                image.write_row(y, row);
            }
            for (const char* ext : {".tif", ".png"}) {
                // Both settings must be accepted for PNG as well as TIFF; LZW is the one that PNG
                // refuses in the table further down.
                for (Compression c : {Compression::None, Compression::Deflate}) {
                    const std::string what = std::to_string(bits) + "-bit width " + std::to_string(width) + ext +
                                             " " + qimgtool::compression_name(c);
                    const fs::path file = scratch / (std::string("packed") + ext);
                    write_or_fail(file, image, c);
                    Image back;
                    ASSERT_EQ(qimgtool::read_image(file.string(), back), "") << what;
                    expect_same_pixels(image, back, what);
                }
            }
        }
    }
}

TEST(ImageFiles, GrayValueRangeIsTakenFromTheSamples) {
    Scratch scratch;
    // The eight samples run from -1000 in steps of 700 and are stored as 16-bit patterns, so -1000
    // becomes 64536.
    Image image = make_image(4, 2, 16, ORDER_GRAY, [](int x, int y, int) {
        return static_cast<uint32_t>(static_cast<uint16_t>(-1000 + 700 * (x + 4 * y)));
    });
    image.bitmap()->Flags |= BITMAP_SIGNED;
    write_or_fail(scratch / "ct.tif", image);
    Image back;
    ASSERT_EQ(qimgtool::read_image((scratch / "ct.tif").string(), back), "");
    EXPECT_TRUE(back.is_signed());
    // The range has to be found with signed comparison. Read as unsigned, the same samples would
    // give a minimum of 400 and a maximum of 65236, the pattern of -300.
    EXPECT_EQ(back.record().MinVal, -1000);
    EXPECT_EQ(back.record().MaxVal, -1000 + 700 * 7);
}

TEST(ImageFiles, OrientationIsKeptInTiffAndRefusedByPng) {
    Scratch scratch;
    Image page = make_binary(kArt, true);
    // Only the label changes; the rows stay where they are. That is why the file read back is
    // compared with the page pixel by pixel, without turning either.
    page.bitmap()->ViewPerspective = RIGHT_TOP;
    write_or_fail(scratch / "turned.tif", page);
    Image back;
    ASSERT_EQ(qimgtool::read_image((scratch / "turned.tif").string(), back), "");
    EXPECT_EQ(back.record().ViewPerspective, RIGHT_TOP);
    expect_same_pixels(page, back, "orientation 6");

    // The options stay at their defaults, so the orientation is the reason that must come back,
    // and the refusal must happen without leaving a PNG behind.
    qimgtool::WriteOptions options;
    const std::string why = qimgtool::write_image((scratch / "turned.png").string(), page, options);
    EXPECT_NE(why.find("orientation"), std::string::npos) << why;
    EXPECT_FALSE(fs::exists(scratch / "turned.png"));
}

TEST(ImageFiles, WhatAFormatCannotHoldIsRefusedAndNothingIsLeft) {
    Scratch scratch;
    Image gray = make_image(5, 5, 8, ORDER_GRAY, [](int x, int, int) { return x; });
    Image signed16 = make_image(5, 5, 16, ORDER_GRAY, [](int x, int, int) { return x; });
    signed16.bitmap()->Flags |= BITMAP_SIGNED;
    // The output format is chosen from the file name, so each case joins an image, a name and a
    // compression that do not go together. The images are held by pointer and must outlive the
    // table.
    struct Case {
        const Image* image;
        const char* file;
        Compression compression;
        const char* reason;
    } const cases[] = {
        {&gray, "g4.tif", Compression::G4, "G4 compresses 1-bit images only"},
        {&gray, "lzw.png", Compression::Lzw, "PNG is always deflate-compressed"},
        {&signed16, "signed.png", Compression::Default, "PNG cannot hold signed samples"},
        {&gray, "gray.gif", Compression::Default, "cannot tell the output format"},
    };
    for (const Case& c : cases) {
        qimgtool::WriteOptions options;
        options.compression = c.compression;
        const std::string why = qimgtool::write_image((scratch / c.file).string(), *c.image, options);
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.file << ": " << why;
    }
    // One check after the loop covers all four refusals: neither a target nor a temporary file may
    // remain in the directory.
    EXPECT_TRUE(scratch.entries(scratch.path()).empty());
}

TEST(ImageFiles, DamagedAndMissingFilesGiveAReasonAndNoImage) {
    Scratch scratch;
    Image page = make_image(64, 64, 8, ORDER_GRAY, [](int x, int y, int) { return (x * y) & 0xFF; });
    write_or_fail(scratch / "good.png", page, Compression::None);
    write_or_fail(scratch / "good.tif", page, Compression::None);
    const std::string png = slurp(scratch / "good.png"), tif = slurp(scratch / "good.tif");
    spit(scratch / "truncated.png", png.substr(0, png.size() / 2));
    std::string badCrc = png;
    // The 8-byte signature and the 25-byte IHDR chunk end at byte 32. Bytes 33 to 36 are the next
    // chunk's length and 37 to 40 its type, so this alters the last letter of that type while the
    // chunk's CRC stays as it was.
    badCrc[40] = static_cast<char>(badCrc[40] ^ 0x55);  // inside IHDR or the first IDAT
    spit(scratch / "crc.png", badCrc);
    // Eight bytes are a whole TIFF header, so the file is recognised as TIFF, but the directory
    // its offset points to has been cut away.
    spit(scratch / "header-only.tif", tif.substr(0, 8));
    // The explicit length 4 keeps the zero byte that belongs to the TIFF mark; without it the
    // string would stop after the asterisk. The next four bytes are read as the directory offset,
    // 0x7F7F7F7F, far beyond the file's 204 bytes.
    spit(scratch / "garbage.tif", std::string("II*\0", 4) + std::string(200, '\x7f'));
    // A .png name on plain text must not be enough: the expected reason shows that the contents
    // decide.
    spit(scratch / "text.png", "hello, world\n");
    spit(scratch / "empty.tif", "");
    fs::create_directory(scratch / "folder.tif");

    // Each reason is a fragment looked for within the message, so the wording around it may change
    // freely. missing.tif is never created above, on purpose.
    struct Case {
        const char* file;
        const char* reason;
    } const cases[] = {
        {"truncated.png", "truncated"},   {"crc.png", "corrupt or truncated PNG"},
        {"header-only.tif", "corrupt TIFF"}, {"garbage.tif", "corrupt TIFF"},
        {"text.png", "not an image file qimg reads"}, {"empty.tif", "empty file"},
        {"folder.tif", "is a directory"}, {"missing.tif", "no such file"},
    };
    for (const Case& c : cases) {
        Image image;
        // A fresh image goes into each call, so the check that it is empty shows that a failed
        // read hands over no partial picture.
        const std::string why = qimgtool::read_image((scratch / c.file).string(), image);
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.file << ": '" << why << "'";
        EXPECT_TRUE(image.empty()) << c.file;
    }
}

TEST(ImageFiles, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    Scratch scratch;
    Image first = make_binary(kArt, true);
    write_or_fail(scratch / "out.tif", first);
    const std::string before = slurp(scratch / "out.tif");
    Image gray = make_image(5, 5, 8, ORDER_GRAY, [](int x, int, int) { return x; });
    qimgtool::WriteOptions options;
    options.compression = Compression::G4;
    // First kind of failure: G4 cannot hold 8-bit gray, so the request is refused although out.tif
    // already exists.
    EXPECT_FALSE(qimgtool::write_image((scratch / "out.tif").string(), gray, options).empty());
    // The writer itself fails half way: the target keeps its old bytes.
    const std::string why = qimgtool::write_atomically((scratch / "out.tif").string(),
                                                       [](int fd, const std::string&) -> std::string {
                                                           (void)!::write(fd, "partial", 7);
                                                           return "disk full";
                                                       });
    // The callback's own text must come back unchanged, since an empty string is what stands for
    // success.
    EXPECT_EQ(why, "disk full");
    EXPECT_EQ(slurp(scratch / "out.tif"), before);
    // The listing must hold out.tif and nothing else, which proves that the temporary file with
    // the seven bytes was removed.
    EXPECT_EQ(scratch.entries(scratch.path()), std::vector<std::string>{"out.tif"});
}

}  // namespace
}  // namespace qimg::tooltest

namespace qimg::tooltest {
namespace {

// TIFF layouts that other programs write and our writer does not: tiles, MinIsWhite gray,
// a colour map, centimetres, several pages.
struct TiffLayout {
    // The test cases fill these fields by position, so a new field belongs at the end. write_tiff
    // stores one byte per sample, so a depth other than 8 would need different row and tile code.
    uint16_t bits = 8;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    bool tiled = false;
    uint16_t unit = RESUNIT_INCH;
    // Counted per unit, not per inch: the centimetre case passes 118.11, and 118.11 * 2.54 =
    // 299.9994 must be read as 300 dpi.
    float resolution = 300;
    int pages = 1;
};

// Neither side is a multiple of the 16-pixel tile or, for the height, of the 5-row strip. A page
// takes 3 by 2 tiles or 5 strips, the last of them with 3 rows.
constexpr int kW = 40, kH = 23;

// The value wraps at 256: the bottom right pixel is 39 * 5 + 22 * 3 = 261, stored as 5.
uint8_t value_at(int x, int y) { return static_cast<uint8_t>(x * 5 + y * 3); }

void write_tiff(const fs::path& path, const TiffLayout& layout) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    // Writing a directory starts the next one empty, so every tag has to be set again for each
    // page. All pages hold the same pixels.
    for (int page = 0; page < layout.pages; ++page) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(kW));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(kH));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, layout.bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, layout.photometric);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, layout.resolution);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, layout.resolution);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, layout.unit);
        std::vector<uint16_t> map(256);
        // The map runs backwards, so an index can't be mistaken for its gray value. Entry 10 is
        // 245 * 257 = 0xF5F5, whose high byte is the 245 that the test expects in an 8-bit colour.
        for (int i = 0; i < 256; ++i) map[i] = static_cast<uint16_t>((255 - i) * 257);
        if (layout.photometric == PHOTOMETRIC_PALETTE)
            TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
        if (layout.tiled) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16u);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, 16u);
            // Tiles are stored whole, even over the edge. The last column starts at x = 32 and has
            // 8 columns inside the image, and the lower row starts at y = 16 with 7 rows inside;
            // the reader must drop the rest, which holds nonzero values here.
            std::vector<uint8_t> tile(16 * 16);
            for (int ty = 0; ty < kH; ty += 16)
                for (int tx = 0; tx < kW; tx += 16) {
                    for (int y = 0; y < 16; ++y)
                        for (int x = 0; x < 16; ++x) tile[y * 16 + x] = value_at(tx + x, ty + y);
                    TIFFWriteTile(tif, tile.data(), static_cast<uint32_t>(tx), static_cast<uint32_t>(ty), 0, 0);
                }
        } else {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 5u);
            std::vector<uint8_t> row(kW);
            for (int y = 0; y < kH; ++y) {
                for (int x = 0; x < kW; ++x) row[x] = value_at(x, y);
                TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0);
            }
        }
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
}

TEST(ImageFiles, TiffLayoutsOfOtherWritersAreRead) {
    Scratch scratch;
    struct Case {
        const char* name;
        TiffLayout layout;
        bool gray;
        bool inverted;
        int dpi;
    } const cases[] = {
        {"strips", {}, true, false, 300},
        {"tiles", {8, PHOTOMETRIC_MINISBLACK, true}, true, false, 300},
        {"min-is-white", {8, PHOTOMETRIC_MINISWHITE}, true, true, 300},
        {"palette", {8, PHOTOMETRIC_PALETTE}, false, false, 300},
        {"centimetres", {8, PHOTOMETRIC_MINISBLACK, false, RESUNIT_CENTIMETER, 118.11f}, true, false, 300},
        {"two-pages", {8, PHOTOMETRIC_MINISBLACK, true, RESUNIT_INCH, 200, 2}, true, false, 200},
    };
    for (const Case& c : cases) {
        const fs::path file = scratch / (std::string(c.name) + ".tif");
        write_tiff(file, c.layout);
        Image image;
        ASSERT_EQ(qimgtool::read_image(file.string(), image), "") << c.name;
        ASSERT_EQ(image.width(), kW);
        ASSERT_EQ(image.height(), kH);
        EXPECT_EQ(image.gray(), c.gray) << c.name;
        EXPECT_EQ(image.record().XResolution, c.dpi) << c.name;
        // Also shows that closing the file after the last directory adds no extra page.
        EXPECT_EQ(image.facts.pages, c.layout.pages) << c.name;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const uint8_t stored = static_cast<uint8_t>(sample(image, x, y));
                // Where 0 means white, the reader must turn the samples into the usual sense: a
                // stored 0 comes back as 255 and a stored 50 as 205. Palette images give the index
                // itself.
                ASSERT_EQ(stored, c.inverted ? 255 - value_at(x, y) : value_at(x, y))
                    << c.name << " at " << x << "," << y;
            }
        if (!c.gray) {
            RGBQUAD entry{};
            // Asks for one entry starting at index 10 and expects one to be delivered.
            ASSERT_EQ(GetBitmapColors(image.bitmap(), 10, 1, &entry), 1);
            EXPECT_EQ(entry.rgbRed, 245) << "the colour map is kept";
            // A palette image goes out with its colour map and comes back the same.
            write_or_fail(scratch / "again.tif", image);
            write_or_fail(scratch / "again.png", image);
            for (const char* again : {"again.tif", "again.png"}) {
                Image back;
                ASSERT_EQ(qimgtool::read_image((scratch / again).string(), back), "") << again;
                EXPECT_FALSE(back.gray()) << again;
                // These are indexes, not colours: both must be 7 * 5 + 5 * 3 = 50. Together with
                // the entry checked next, this shows that the colour map keeps its order.
                EXPECT_EQ(sample(back, 7, 5), sample(image, 7, 5)) << again;
                ASSERT_EQ(GetBitmapColors(back.bitmap(), 10, 1, &entry), 1);
                EXPECT_EQ(entry.rgbGreen, 245) << again;
            }
        }
    }
}

}  // namespace
}  // namespace qimg::tooltest

namespace qimg::tooltest {
namespace {

// Damaged copies of good files: every one is read or refused with a reason, and nothing reads
// or writes out of bounds
// (the sanitizer build watches the memory).
TEST(ImageFiles, DamagedCopiesAreReadOrRefusedWithoutHarm) {
    Scratch scratch;
    struct Source {
        const char* name;
        Image image;
        Compression compression;
    };
    Source sources[] = {
        {"g4.tif", make_binary(kArt, true), Compression::G4},
        {"lzw.tif", make_image(33, 9, 16, ORDER_GRAY, [](int x, int y, int) { return x * 977 + y; }), Compression::Lzw},
        {"rgb.png", make_image(17, 6, 24, ORDER_RGB, [](int x, int y, int s) { return x * 13 + y * 7 + s; }), Compression::Default},
        {"bw.png", make_binary(kArt, false), Compression::Default},
    };
    // The fixed seed makes every run damage the same bytes, so the source name and trial number in
    // a message are enough to repeat a failure.
    test::Rng rng(12345);
    auto next = [&rng] { return static_cast<uint32_t>(rng.next()); };
    int refused = 0;
    for (Source& source : sources) {
        write_or_fail(scratch / source.name, source.image, source.compression);
        const std::string good = slurp(scratch / source.name);
        for (int trial = 0; trial < 150; ++trial) {
            std::string bad = good;
            const int flips = 1 + static_cast<int>(next() % 4);
            // Under C++17 rules the right side is evaluated first, so the new byte is drawn before
            // its position. Changing that order would change every copy made from this seed. A
            // drawn byte may equal the old one, so a copy can stay intact.
            for (int f = 0; f < flips; ++f) bad[next() % bad.size()] = static_cast<char>(next());
            // The remainder is below the current size, so every fifth copy loses at least one byte
            // and may become empty.
            if (trial % 5 == 0) bad.resize(next() % bad.size());
            // The name has no extension, so the reader must tell TIFF from PNG by the bytes.
            spit(scratch / "bad", bad);
            Image image;
            const std::string why = qimgtool::read_image((scratch / "bad").string(), image);
            if (!why.empty()) {
                ++refused;
                EXPECT_TRUE(image.empty()) << source.name << " trial " << trial;
            } else {
                // Damage in the pixel data may go unnoticed and still give a picture, so its
                // contents are not compared, only that there is one.
                EXPECT_FALSE(image.empty());
                EXPECT_GT(image.width(), 0);
            }
        }
    }
    // Guards against a reader that accepts everything. There are 4 * 150 = 600 copies, of which
    // 120 are cut short.
    EXPECT_GT(refused, 100);
}

}  // namespace
}  // namespace qimg::tooltest

namespace qimg::tooltest {
namespace {

// 12-bit gray as other programs write it: samples one after another in a bit stream from the
// most significant bit, rows starting on a byte.
void write_tiff12(const fs::path& path, int width, int height, bool isSigned,
                  uint32_t (*value)(int, int)) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 12);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, isSigned ? SAMPLEFORMAT_INT : SAMPLEFORMAT_UINT);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Rounds up to whole bytes: 3 samples take 36 bits, so 5 bytes with 4 bits of padding.
    std::vector<uint8_t> row((static_cast<size_t>(width) * 12 + 7) / 8);
    for (int y = 0; y < height; ++y) {
        std::fill(row.begin(), row.end(), 0);
        // The bit counter runs on across samples, so they are not aligned to bytes. Sample 1
        // starts at bit 12, which is mask 0x80 >> 4 = 0x08 in byte 1. The row must be cleared
        // first because bits are only ever set.
        size_t bit = 0;
        for (int x = 0; x < width; ++x)
            for (int b = 11; b >= 0; --b, ++bit)
                if ((value(x, y) >> b) & 1) row[bit / 8] |= static_cast<uint8_t>(0x80u >> (bit % 8));
        TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0);
    }
    TIFFClose(tif);
}

// Wraps at 4096, so all values fit 12 bits: x = 16, y = 2 gives 5376, kept as 1280.
uint32_t ramp12(int x, int y) { return static_cast<uint32_t>((x * 211 + y * 1000) & 0x0FFF); }

// Pixel x of a stored 12-bit row (the kernel's packing, kernel.h).
uint32_t stored12(const std::vector<uint8_t>& row, int x) {
    // Two samples share three bytes, low bits first. 0x123 and 0x456 are stored as 23 61 45: for x
    // = 0 the word is 0x6123, masked to 0x123; for x = 1 it is 0x4561, shifted to 0x456. The TIFF
    // stream holds the same pair as 12 34 56, so reader and writer must repack.
    const uint32_t word = row[x + x / 2] | (row[x + x / 2 + 1] << 8);
    return (x & 1) ? word >> 4 : word & 0x0FFF;
}

TEST(ImageFiles, TwelveBitGrayIsReadAsStoredAndWrittenBack) {
    Scratch scratch;
    // Every width 1..17 (odd rows end with half a pixel pair) and one wider row.
    std::vector<int> widths;
    for (int w = 1; w <= 17; ++w) widths.push_back(w);
    widths.push_back(30);
    for (int width : widths) {
        const fs::path file = scratch / ("w" + std::to_string(width) + ".tif");
        write_tiff12(file, width, 3, false, ramp12);
        Image image;
        ASSERT_EQ(qimgtool::read_image(file.string(), image), "") << width;
        ASSERT_EQ(image.bits(), 12);
        ASSERT_TRUE(image.gray());
        std::vector<uint8_t> row;
        for (int y = 0; y < 3; ++y) {
            image.read_row(y, row);
            for (int x = 0; x < width; ++x)
                ASSERT_EQ(stored12(row, x), ramp12(x, y)) << width << ": " << x << "," << y;
        }
        // Our writer makes the same stream again.
        const fs::path again = scratch / ("again" + std::to_string(width) + ".tif");
        // Samples are compared through stored12, so the unused half byte at the end of an odd row
        // does not matter.
        for (Compression c : {Compression::None, Compression::Lzw}) {
            write_or_fail(again, image, c);
            Image back;
            ASSERT_EQ(qimgtool::read_image(again.string(), back), "");
            std::vector<uint8_t> a, b;
            for (int y = 0; y < 3; ++y) {
                image.read_row(y, a);
                back.read_row(y, b);
                for (int x = 0; x < width; ++x) ASSERT_EQ(stored12(a, x), stored12(b, x)) << width << ": " << x;
            }
        }
    }
    // The two ends of the signed 12-bit range: 0x800 must be extended to -2048 rather than read as
    // 2048, and 0x7FF is 2047.
    write_tiff12(scratch / "signed.tif", 4, 1, true, [](int x, int) { return x == 0 ? 0x800u : 0x7FFu; });
    Image image;
    ASSERT_EQ(qimgtool::read_image((scratch / "signed.tif").string(), image), "");
    EXPECT_TRUE(image.is_signed());
    EXPECT_EQ(image.record().MinVal, -2048);
    EXPECT_EQ(image.record().MaxVal, 2047);
    qimgtool::WriteOptions options;
    EXPECT_NE(qimgtool::write_image((scratch / "x.png").string(), image, options).find("12-bit"), std::string::npos);
}

}  // namespace
}  // namespace qimg::tooltest

namespace qimg::tooltest {
namespace {

// A PNG with an alpha channel, as screenshots and drawing programs write them.
void write_alpha_png(const fs::path& path, bool colour, int depth) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, 3, 1, depth, colour ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_GRAY_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Pixels: opaque black, half-covered black, fully transparent black.
    const int channels = colour ? 4 : 2, top = depth == 16 ? 0xFFFF : 0xFF;
    // The middle value is just over half: 128 of 255, or 32768 of 65535.
    const int alpha[3] = {top, top / 2 + 1, 0};
    // All bytes start at zero, which already makes every colour sample black; the loop fills in
    // nothing but alpha.
    std::vector<uint8_t> row(static_cast<size_t>(3 * channels * depth / 8), 0);
    for (int x = 0; x < 3; ++x) {
        // Alpha is the last channel of a pixel. In 16-bit RGBA, pixel 1 has it at (4 + 3) * 16 / 8
        // = byte 14.
        const size_t at = static_cast<size_t>((x * channels + channels - 1) * depth / 8);
        if (depth == 16) {
            // PNG stores 16-bit samples with the high byte first.
            row[at] = static_cast<uint8_t>(alpha[x] >> 8);
            row[at + 1] = static_cast<uint8_t>(alpha[x]);
        } else {
            row[at] = static_cast<uint8_t>(alpha[x]);
        }
    }
    png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

TEST(ImageFiles, AlphaIsFlattenedOntoWhitePaper) {
    Scratch scratch;
    for (bool colour : {false, true})
        for (int depth : {8, 16}) {
            const fs::path file = scratch / "alpha.png";
            write_alpha_png(file, colour, depth);
            Image image;
            ASSERT_EQ(qimgtool::read_image(file.string(), image), "") << colour << depth;
            EXPECT_TRUE(image.facts.alphaFlattened);
            // The alpha channel must be gone from the pixel size, so 16-bit RGBA becomes 48 bits
            // and 8-bit gray with alpha becomes 8.
            EXPECT_EQ(image.bits(), (colour ? 3 : 1) * depth);
            const uint32_t top = depth == 16 ? 0xFFFF : 0xFF;
            for (int s = 0; s < (colour ? 3 : 1); ++s) {
                EXPECT_EQ(sample(image, 0, 0, s), 0u);
                // Blending the stored values gives 255 - 128 = 127 at 8 bits, within 2.55 of
                // 127.5. The margin allows for rounding but not for blending in linear light,
                // which would give about 187.
                EXPECT_NEAR(static_cast<double>(sample(image, 1, 0, s)), top / 2.0, top / 100.0);
                EXPECT_EQ(sample(image, 2, 0, s), top);
            }
        }
}

}  // namespace
}  // namespace qimg::tooltest

namespace qimg::tooltest {
namespace {

TEST(ImageFiles, JpegCompressedColourTiffIsReadAsRgb) {
    // JPEG support is optional in libtiff, so without it the test is skipped instead of failing on
    // a file that cannot be made.
    if (!TIFFIsCODECConfigured(COMPRESSION_JPEG)) GTEST_SKIP() << "libtiff without JPEG";
    Scratch scratch;
    const fs::path file = scratch / "photo.tif";
    TIFF* tif = TIFFOpen(file.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    // With libtiff's default 2 by 2 chroma subsampling a JPEG block group covers 16 by 16 pixels,
    // so the colour edge at x = 16 falls between two groups and the halves do not blend.
    constexpr uint32_t w = 32, h = 16;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    // Makes libtiff take RGB rows and convert them to the YCbCr that is stored. The tag belongs to
    // the JPEG codec, so it has to come after the compression is set.
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 95);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
    std::vector<uint8_t> row(w * 3);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {  // a red left half, a blue right half
            row[x * 3] = x < w / 2 ? 220 : 20;
            row[x * 3 + 1] = 30;
            row[x * 3 + 2] = x < w / 2 ? 20 : 220;
        }
        TIFFWriteScanline(tif, row.data(), y, 0);
    }
    TIFFClose(tif);

    Image image;
    ASSERT_EQ(qimgtool::read_image(file.string(), image), "");
    ASSERT_EQ(image.bits(), 24);
    EXPECT_EQ(image.record().Order, ORDER_RGB);
    EXPECT_EQ(image.facts.compression, "jpeg");
    // JPEG is lossy, hence the margin of 12. The points at x = 4 and x = 28 lie well inside the
    // red and blue halves, and comparing red and blue would expose swapped channels.
    EXPECT_NEAR(sample(image, 4, 8, 0), 220, 12);
    EXPECT_NEAR(sample(image, 4, 8, 2), 20, 12);
    EXPECT_NEAR(sample(image, 28, 8, 0), 20, 12);
    EXPECT_NEAR(sample(image, 28, 8, 2), 220, 12);
}

}  // namespace
}  // namespace qimg::tooltest

namespace qimg::tooltest {
namespace {

TEST(ImageFiles, PagesOfDifferentKindsGoInOneTiffAndComeBackInOrder) {
    Scratch scratch;
    Image pages[3] = {
        make_binary(kArt, true),
        make_image(9, 4, 8, ORDER_GRAY, [](int x, int y, int) { return x * 20 + y; }),
        make_image(5, 7, 16, ORDER_GRAY, [](int x, int y, int) { return x * 1000 + y; }),
    };
    // Only the last page is turned, so an orientation applied to the whole file instead of one
    // page would fail the check below.
    pages[2].bitmap()->ViewPerspective = BOTTOM_RIGHT;
    {
        qimgtool::ImageWriter writer;
        // Default options let each page get its own compression: G4 for the 1-bit page and LZW for
        // the two gray ones, as the loop below expects.
        ASSERT_EQ(writer.open((scratch / "book.tif").string(), {}), "");
        for (const Image& page : pages) ASSERT_EQ(writer.add(page), "");
        EXPECT_FALSE(fs::exists(scratch / "book.tif")) << "the file appears only when complete";
        ASSERT_EQ(writer.commit(), "");
    }
    qimgtool::ImageReader reader;
    ASSERT_EQ(reader.open((scratch / "book.tif").string()), "");
    ASSERT_EQ(reader.pages(), 3);
    for (int p = 0; p < 3; ++p) {
        Image back;
        ASSERT_EQ(reader.read(p, back), "") << p;
        expect_same_pixels(pages[p], back, "page " + std::to_string(p + 1));
        EXPECT_EQ(back.facts.pages, 3);
        EXPECT_EQ(back.record().ViewPerspective, pages[p].record().ViewPerspective);
        EXPECT_EQ(back.facts.compression, p == 0 ? "g4" : "lzw");
    }
    Image none;
    // Pages count from 0, so 3 is one past the end and must give a reason.
    EXPECT_FALSE(reader.read(3, none).empty());

    // A writer dropped before its commit leaves neither the target nor a temporary file.
    {
        // The block ends without a commit, so the writer's destructor has to clean up the page
        // already added.
        qimgtool::ImageWriter writer;
        ASSERT_EQ(writer.open((scratch / "dropped.tif").string(), {}), "");
        ASSERT_EQ(writer.add(pages[0]), "");
    }
    EXPECT_EQ(scratch.entries(scratch.path()), std::vector<std::string>{"book.tif"});
}

}  // namespace
}  // namespace qimg::tooltest
