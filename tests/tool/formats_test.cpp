// SPDX-License-Identifier: Apache-2.0
//
// JPEG, PNM and BMP files: what each reads as, what each writes and reads back, the format
// told by a file's first bytes, and damaged or hostile files refused in words.
#include "tool/tool_support.hpp"

namespace qimg::tooltest {
namespace {

using qimgtool::Image;

// Appends the low 16 bits of `v`, low byte first, the byte order BMP fields use. Higher bits are
// dropped, so callers can pass a wider value.
void put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
// Low half first, then the high half, which makes the four bytes little-endian: 11811 (0x2E23)
// goes out as 23 2E 00 00.
void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// A BMP file with a 40-byte information header (or 108 with `alpha`): `rows` holds the
// pixel bytes of each row as viewed from the top, unpadded; they are stored bottom-up
// unless `topDown`.
std::string bmp(int width, int height, int bits, const std::vector<std::string>& rows,
                const std::vector<RGBQUAD>& palette = {}, bool topDown = false, bool alpha = false) {
    const uint32_t info = alpha ? 108 : 40;
    // BMP rows are padded to a multiple of 4 bytes, so the bit count is rounded up to whole 32-bit
    // words: 10 pixels of 1 bit give 41 / 32 * 4 = 4 bytes, 2 pixels of 24 bits give 79 / 32 * 4 =
    // 8.
    const uint32_t rowBytes = static_cast<uint32_t>((width * bits + 31) / 32 * 4);
    // The pixels follow the 14-byte file header, the information header and 4 bytes for each
    // palette entry. Tests below that patch fields by byte position rely on this layout.
    const uint32_t offset = 14 + info + static_cast<uint32_t>(4 * palette.size());
    std::string out = "BM";
    put32(out, offset + rowBytes * static_cast<uint32_t>(height));
    put32(out, 0);
    put32(out, offset);
    put32(out, info);
    put32(out, static_cast<uint32_t>(width));
    // A negative height is how BMP marks rows stored from the top. The cast wraps it to its two's
    // complement bits, which is what the field holds.
    put32(out, static_cast<uint32_t>(topDown ? -height : height));
    put16(out, 1);
    put16(out, static_cast<uint32_t>(bits));
    // Compression 3 says that channel masks describe the pixels; 0 is plain uncompressed data. The
    // masks are therefore written only in the `alpha` case.
    put32(out, alpha ? 3 : 0);
    put32(out, rowBytes * static_cast<uint32_t>(height));
    put32(out, 11811);  // 300 dpi in pixels per metre
    put32(out, 11811);
    put32(out, static_cast<uint32_t>(palette.size()));
    put32(out, 0);
    if (alpha) {
        for (uint32_t mask : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u}) put32(out, mask);
        // The 40 header bytes and four 4-byte masks make 56, so 52 zero bytes fill the rest of the
        // 108-byte header. With fewer, the pixel offset written above would no longer point at the
        // pixels.
        out.append(info - 56, '\0');
    }
    // Palette entries are stored blue, green, red, then a zero byte. The braces build a
    // four-character string, so zero bytes in a colour are kept and do not end it.
    for (const RGBQUAD& c : palette) out += std::string{static_cast<char>(c.rgbBlue), static_cast<char>(c.rgbGreen),
                                                        static_cast<char>(c.rgbRed), 0};
    for (int i = 0; i < height; ++i) {
        // For bottom-up files the last viewed row is stored first. `rows` must hold at least
        // `height` entries; a short row is padded with zeros to `rowBytes`, and a longer one would
        // be cut.
        std::string row = rows[static_cast<size_t>(topDown ? i : height - 1 - i)];
        row.resize(rowBytes, '\0');
        out += row;
    }
    return out;
}

// Builds a string from byte values 0 to 255. Unlike a C string literal turned into a std::string,
// it keeps zero bytes in the middle of the data.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

// An empty reason from `read_image` means success. Without `why`, any reason is recorded as a test
// failure, but the image is still returned, so callers assert its depth or size before relying on
// it. With `why`, the caller judges the text itself, as the damaged-file test does.
Image read_file(const fs::path& path, std::string* why = nullptr) {
    Image image;
    std::string reason = qimgtool::read_image(path.string(), image);
    if (why) {
        *why = reason;
    } else {
        EXPECT_EQ(reason, "") << path;
    }
    return image;
}

TEST(BmpFiles, EveryDepthReadsInBothRowOrders) {
    Scratch scratch;
    const std::vector<RGBQUAD> bw = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    std::vector<RGBQUAD> ramp16;
    // Steps of 17 spread the 16 entries over the full range, from 0 to 15 * 17 = 255.
    for (int i = 0; i < 16; ++i) ramp16.push_back(RGBQUAD{static_cast<uint8_t>(i * 17), static_cast<uint8_t>(i * 17),
                                                          static_cast<uint8_t>(i * 17), 0});
    // Both passes expect the same pixels at the same coordinates, so a reader that ignored the
    // sign of the height would fail one of them with its rows swapped.
    for (bool topDown : {false, true}) {
        // 1 bit, 10 wide: rows "#.#......." as bytes; bit 0 black with this palette.
        spit(scratch / "one.bmp", bmp(10, 2, 1, {bytes({0x5F, 0xFF}), bytes({0xFF, 0x3F})}, bw, topDown));
        Image one = read_file(scratch / "one.bmp");
        ASSERT_EQ(one.bits(), 1);
        // The highest bit is the leftmost pixel: 0x5F is 0101 1111, so pixels 0 and 2 take palette
        // entry 0, black, and pixel 1 takes entry 1, white.
        EXPECT_TRUE(is_black(one, 0, 0) && !is_black(one, 1, 0) && is_black(one, 2, 0)) << topDown;
        // The second byte, 0x3F, starts with two zero bits, so pixels 8 and 9 are black. This
        // covers a row that goes past its first byte and ends inside the second.
        EXPECT_TRUE(!is_black(one, 0, 1) && is_black(one, 9, 1) && is_black(one, 8, 1)) << topDown;
        // The header's 11811 pixels per metre times 0.0254 is 299.9994, so the reader has to round
        // to get 300; cutting off the fraction would give 299.
        EXPECT_EQ(one.record().XResolution, 300);

        spit(scratch / "four.bmp", bmp(3, 2, 4, {bytes({0x01, 0x20}), bytes({0xF0, 0x00})}, ramp16, topDown));
        Image four = read_file(scratch / "four.bmp");
        ASSERT_EQ(four.bits(), 4);
        std::vector<uint8_t> row;
        four.read_row(0, row);
        // Two pixels share a byte, the left one in the high half, so 0x01 holds indexes 0 and 1.
        // The packed indexes are expected to come through unchanged.
        EXPECT_EQ(row[0], 0x01) << topDown;
        four.read_row(1, row);
        EXPECT_EQ(row[0], 0xF0) << topDown;

        spit(scratch / "colour.bmp", bmp(2, 2, 24, {bytes({1, 2, 3, 4, 5, 6}), bytes({7, 8, 9, 10, 11, 12})}, {}, topDown));
        Image colour = read_file(scratch / "colour.bmp");
        ASSERT_EQ(colour.bits(), 24);
        EXPECT_EQ(colour.record().Order, ORDER_BGR);
        EXPECT_EQ(sample(colour, 1, 0, 0), 4u) << topDown;   // blue first, as stored
        EXPECT_EQ(sample(colour, 0, 1, 2), 9u) << topDown;
    }
    // 8 bits with a palette of 256 grays; 32 bits with and without an alpha channel.
    std::vector<RGBQUAD> grays;
    for (int i = 0; i < 256; ++i) grays.push_back(RGBQUAD{static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i), 0});
    spit(scratch / "eight.bmp", bmp(3, 1, 8, {bytes({0, 128, 255})}, grays));
    Image eight = read_file(scratch / "eight.bmp");
    EXPECT_TRUE(eight.gray());
    // Entry 128 of the palette is gray 128, so index and gray level agree here.
    EXPECT_EQ(sample(eight, 1, 0), 128u);
    spit(scratch / "x.bmp", bmp(1, 1, 32, {bytes({10, 20, 30, 0})}));
    Image x = read_file(scratch / "x.bmp");
    ASSERT_EQ(x.bits(), 24);
    // If that zero byte were taken as alpha, the pixel would be fully see-through and read as
    // white, 255, not 30.
    EXPECT_EQ(sample(x, 0, 0, 2), 30u);  // the fourth byte of a plain file is not alpha
    // Both pixels are black and differ only in the fourth byte, so the different results below can
    // come only from alpha. The last argument selects the longer header with an alpha mask.
    spit(scratch / "alpha.bmp", bmp(2, 1, 32, {bytes({0, 0, 0, 255, 0, 0, 0, 0})}, {}, false, true));
    Image alpha = read_file(scratch / "alpha.bmp");
    EXPECT_EQ(sample(alpha, 0, 0, 0), 0u);    // opaque black stays black
    EXPECT_EQ(sample(alpha, 1, 0, 0), 255u);  // see-through shows the white paper
    EXPECT_TRUE(alpha.facts.alphaFlattened);
}

TEST(PnmFiles, BinaryAndPlainFormsReadAsTheirSamplesSay) {
    Scratch scratch;
    struct Case {
        const char* name;
        std::string text;
        int bits;
        std::vector<uint32_t> samples;  // of row 0, by sample (1-bit: 1 for black)
    };
    // Samples wider than 8 bits are stored high byte first, so 0x12 0x34 is 0x1234. Other maxvals
    // are scaled to the full range: 8 of 15 becomes 8 * 255 / 15 = 136, and 1 of 1023 becomes
    // 65535 / 1023, about 64.06, so 64. The 9-pixel P4 row needs a second byte, whose top bit is
    // pixel 8.
    const Case cases[] = {
        {"p1", "P1\n# a comment\n4 1\n1 0\n01\n", 1, {1, 0, 0, 1}},
        {"p4", "P4 9 1\n" + bytes({0x80, 0x80}), 1, {1, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"p2", "P2\n3 1\n15\n0 8 15\n", 8, {0, 136, 255}},  // maxval 15 scaled to 255
        {"p5", "P5\n3 1\n255\n" + bytes({0, 7, 255}), 8, {0, 7, 255}},
        {"p5-16", "P5\n2 1\n65535\n" + bytes({0x12, 0x34, 0xFF, 0xFF}), 16, {0x1234, 65535}},
        {"p5-1023", "P5\n2 1\n1023\n" + bytes({0x03, 0xFF, 0x00, 0x01}), 16, {65535, 64}},
        {"p3", "P3 1 1 255 1 2 3\n", 24, {1, 2, 3}},
        {"p6", "P6\n1 1\n255\n" + bytes({9, 8, 7}), 24, {9, 8, 7}},
        {"p6-16", "P6\n1 1\n65535\n" + bytes({0, 1, 0, 2, 1, 0}), 48, {1, 2, 256}},
    };
    for (const Case& c : cases) {
        spit(scratch / c.name, c.text);  // no extension: told by the first bytes
        Image image = read_file(scratch / c.name);
        ASSERT_EQ(image.bits(), c.bits) << c.name;
        EXPECT_EQ(image.facts.format, qimgtool::FileFormat::Pnm) << c.name;
        const int samples = c.bits >= 24 ? 3 : 1;
        for (size_t i = 0; i < c.samples.size(); ++i) {
            // Splits the flat sample index into pixel and channel: with 3 samples per pixel, index
            // 2 is channel 2 of pixel 0.
            const int x = static_cast<int>(i) / samples, s = static_cast<int>(i) % samples;
            // One-bit pixels are compared by blackness, not by raw bit, so the expected values
            // hold whichever bit value the image uses for black.
            const uint32_t got = c.bits == 1 ? (is_black(image, x, 0) ? 1u : 0u) : sample(image, x, 0, s);
            EXPECT_EQ(got, c.samples[i]) << c.name << " " << i;
        }
    }
}

TEST(PnmFiles, EveryKindPnmHoldsIsWrittenAndReadBackExactly) {
    Scratch scratch;
    std::vector<Image> images;
    images.push_back(make_binary({"#..#.#.##", ".##.#...#"}, true));
    images.push_back(make_binary({"#..#.#.##", ".##.#...#"}, false));
    // The factors keep each value inside its depth: at most 37 * 6 + 2 = 224 here, and 9000 * 6 +
    // 2 = 54002 in the 16-bit image below, which also goes past the signed 16-bit range.
    images.push_back(make_image(7, 3, 8, ORDER_GRAY, [](int x, int y, int) { return 37 * x + y; }));
    images.push_back(make_image(7, 3, 16, ORDER_GRAY, [](int x, int y, int) { return 9000 * x + y; }));
    images.push_back(make_image(7, 3, 24, ORDER_RGB, [](int x, int y, int s) { return 30 * x + 7 * y + s; }));
    images.push_back(make_image(7, 3, 24, ORDER_BGR, [](int x, int y, int s) { return 30 * x + 7 * y + s; }));
    images.push_back(make_image(7, 3, 48, ORDER_RGB, [](int x, int y, int s) { return 9000 * x + y + s; }));
    for (size_t i = 0; i < images.size(); ++i) {
        const Image& image = images[i];
        const fs::path path = scratch / ("image-" + std::to_string(i) + ".pnm");
        write_or_fail(path, image);
        const std::string magic = slurp(path).substr(0, 2);
        // The depth decides the kind: 1 bit gives P4, 8 and 16 bits give P5, and 24 and 48 bits
        // give P6.
        EXPECT_EQ(magic, image.bits() == 1 ? "P4" : image.bits() <= 16 ? "P5" : "P6") << i;
        Image back = read_file(path);
        ASSERT_EQ(back.bits(), image.bits()) << i;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                if (image.bits() == 1) {
                    ASSERT_EQ(is_black(back, x, y), is_black(image, x, y)) << i << " at " << x << "," << y;
                    continue;
                }
                // Read back as RGB; a BGR image's samples come back in the other order.
                const bool swap = image.record().Order == ORDER_BGR;
                // `2 - s` exchanges the first and last channels and leaves green, channel 1, in
                // place.
                for (int s = 0; s < (image.bits() >= 24 ? 3 : 1); ++s)
                    ASSERT_EQ(sample(back, x, y, s), sample(image, x, y, swap ? 2 - s : s)) << i << " at " << x;
            }
    }
    // A palette image is written as its colours.
    const RGBQUAD palette[2] = {{10, 20, 30, 0}, {200, 100, 0, 0}};
    Image two;
    ASSERT_EQ(two.create(3, 1, 1, ORDER_BGR, palette, TOP_LEFT), SUCCESS);
    std::vector<uint8_t> row;
    // Reading first gives `row` its proper length; the vector starts empty, so setting `row[0]`
    // without this would write out of bounds.
    two.read_row(0, row);
    row[0] = 0x40;  // pixel 1 takes the second colour
    two.write_row(0, row);
    write_or_fail(scratch / "two.ppm", two);
    Image colours = read_file(scratch / "two.ppm");
    // The image has 1 bit per pixel, but its two colours are not black and white, so it must come
    // back as 24-bit colour. RGBQUAD lists blue first, so the first entry {10, 20, 30} has red 30.
    ASSERT_EQ(colours.bits(), 24);
    EXPECT_EQ(sample(colours, 0, 0, 0), 30u);  // red of the first entry
    EXPECT_EQ(sample(colours, 1, 0, 0), 0u);
    EXPECT_EQ(sample(colours, 1, 0, 2), 200u);  // blue of the second
    // What PNM cannot hold is refused in words, and nothing is written.
    Image signed16 = make_image(2, 2, 16, ORDER_GRAY, [](int, int, int) { return 1; });
    // An unsigned 16-bit gray image was written without trouble above, so this flag alone must
    // cause the refusal.
    signed16.bitmap()->Flags |= BITMAP_SIGNED;
    qimgtool::WriteOptions options;
    EXPECT_TRUE(contains(qimgtool::write_image((scratch / "s.pgm").string(), signed16, options), "signed"));
    EXPECT_FALSE(fs::exists(scratch / "s.pgm"));
}

TEST(JpegFiles, GrayAndColourPagesGoThroughJpegAtTheQualityAsked) {
    Scratch scratch;
    write_or_fail(scratch / "gray.png", make_image(64, 48, 8, ORDER_GRAY, [](int x, int y, int) { return 2 * x + y; }));
    write_or_fail(scratch / "colour.tif", make_image(64, 48, 24, ORDER_BGR, [](int x, int y, int s) {
                      return s == 0 ? 3 * x : s == 1 ? 4 * y : 100;
                  }));
    for (const char* input : {"gray.png", "colour.tif"}) {
        // The comparison uses the file as the reader returns it, not the image built above, so its
        // channel order is taken from the record later on.
        const Image source = read_file(scratch / input);
        std::map<int, size_t> sizes;
        for (int quality : {10, 100}) {
            const std::string out = "q" + std::to_string(quality) + ".jpg";
            Outcome run = qimg({"convert", input, "-o", out, "--quality", std::to_string(quality)}, scratch);
            ASSERT_EQ(run.exitCode, 0) << input << ": " << run.err;
            sizes[quality] = fs::file_size(scratch / out);
            Image back = read_file(scratch / out);
            ASSERT_EQ(back.width(), 64);
            ASSERT_EQ(back.height(), 48);
            ASSERT_EQ(back.bits(), source.bits()) << input;
            EXPECT_EQ(back.facts.format, qimgtool::FileFormat::Jpeg);
            // Without this check, two missing resolutions of 0 would count as equal on the next
            // line.
            EXPECT_GT(source.record().XResolution, 0);
            EXPECT_EQ(back.record().XResolution, source.record().XResolution) << input;
            if (quality == 100) {
                // Nearly lossless on smooth ramps; colour comes back as RGB.
                const bool swap = source.record().Order != back.record().Order;
                // Holds the largest difference over all pixels and channels. Samples are cast to
                // int before subtracting so that a negative difference does not wrap around.
                int worst = 0;
                for (int y = 0; y < 48; ++y)
                    for (int x = 0; x < 64; ++x)
                        for (int s = 0; s < (source.bits() == 24 ? 3 : 1); ++s)
                            worst = std::max(worst, std::abs(static_cast<int>(sample(back, x, y, s)) -
                                                             static_cast<int>(sample(source, x, y, swap ? 2 - s : s))));
                EXPECT_LE(worst, 4) << input;
            }
        }
        // The same picture must take fewer bytes at quality 10 than at 100, which shows that the
        // option reaches the encoder.
        EXPECT_LT(sizes[10], sizes[100]) << input;
    }
}

TEST(JpegFiles, PagesJpegCannotHoldAreRefusedInWords) {
    Scratch scratch;
    write_or_fail(scratch / "page.tif", make_binary({"#.#", ".#."}, true));
    write_or_fail(scratch / "gray.png", make_image(4, 4, 8, ORDER_GRAY, [](int x, int, int) { return x; }));
    write_or_fail(scratch / "deep.png", make_image(4, 4, 16, ORDER_GRAY, [](int x, int, int) { return x; }));
    struct Case {
        // The loop below reads the input name from position 1 and the output name from position 3,
        // so every case must keep the order command, input, "-o", output, with other options after
        // that.
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        // Usage errors before anything runs: settings JPEG does not take, a 1-bit input, a
        // command that makes 1-bit pages.
        {{"convert", "page.tif", "-o", "page.jpg"}, 2, "'page.tif' is 1-bit black and white, which JPEG cannot hold"},
        {{"convert", "gray.png", "-o", "gray.png.tif", "--quality", "50"}, 2, "--quality is for JPEG output only"},
        {{"convert", "gray.png", "-o", "g.jpg", "--compression", "lzw"}, 2, "JPEG takes no --compression"},
        {{"threshold", "gray.png", "-o", "t.jpg", "--method", "otsu"}, 2, "threshold writes 1-bit pages, which JPEG cannot hold"},
        {{"halftone", "gray.png", "-o", "h.jpg"}, 2, "halftone writes 1-bit pages"},
        {{"clean", "gray.png", "-o", "c.jpg"}, 2, "clean writes 1-bit pages"},
        {{"dots", "page.tif", "-o", "d.jpg"}, 2, "'page.tif' is 1-bit black and white"},
        // A result JPEG cannot hold fails that file.
        {{"convert", "deep.png", "-o", "d.jpg"}, 1, "JPEG holds 8-bit gray and 24-bit colour only"},
        {{"range", "gray.png", "-o", "r.jpg", "--to-signed"}, 1, "JPEG holds 8-bit gray and 24-bit colour only"},
    };
    for (const Case& c : cases) {
        Outcome run = qimg(c.args, scratch);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args[1] << " " << c.args[3] << ": " << run.err;
        EXPECT_TRUE(contains(run.err, c.message)) << c.args[3] << ": " << run.err;
        // Holds for both exit codes: a run that fails while working on a file must not leave an
        // output behind either.
        EXPECT_FALSE(fs::exists(scratch / c.args[3])) << c.args[3];
    }
}

TEST(ImageFormats, TheFormatIsToldByTheFilesFirstBytesNotItsName) {
    Scratch scratch;
    const Image gray = make_image(5, 4, 8, ORDER_GRAY, [](int x, int y, int) { return 40 * x + y; });
    qimgtool::WriteOptions options;
    // Each name carries the extension of a different format from the one written, so a reader that
    // went by the name would pick the wrong decoder.
    for (auto [format, name] : {std::pair{qimgtool::FileFormat::Png, "png-named.jpg"},
                                std::pair{qimgtool::FileFormat::Jpeg, "jpeg-named.pgm"},
                                std::pair{qimgtool::FileFormat::Pnm, "pnm-named.png"},
                                std::pair{qimgtool::FileFormat::Tiff, "tiff-named.bmp"}}) {
        // Set explicitly, the format decides what is written, whatever extension the path has.
        options.format = format;
        ASSERT_EQ(qimgtool::write_image((scratch / name).string(), gray, options), "") << name;
        Image back = read_file(scratch / name);
        EXPECT_EQ(back.facts.format, format) << name;
        EXPECT_EQ(back.width(), 5) << name;
    }
}

TEST(ImageFormats, DamagedAndHostileFilesAreRefusedInWords) {
    Scratch scratch;
    // A real JPEG to cut short.
    write_or_fail(scratch / "whole.png", make_image(64, 64, 24, ORDER_RGB, [](int x, int y, int s) { return x * y + s; }));
    ASSERT_EQ(qimg({"convert", "whole.png", "-o", "whole.jpg"}, scratch).exitCode, 0);
    const std::string jpeg = slurp(scratch / "whole.jpg");
    std::string hugeJpeg = jpeg;
    const size_t frame = hugeJpeg.find("\xFF\xC0");  // the frame header: height and width at 5..8
    // The patch position is computed from `frame`, so a missing marker has to stop the test here.
    ASSERT_NE(frame, std::string::npos);
    // Both fields are 16 bits, high byte first: 0xFDE8 is 65000. The string keeps its length, so
    // only the claimed size differs from the good file.
    hugeJpeg.replace(frame + 5, 4, bytes({0xFD, 0xE8, 0xFD, 0xE8}));  // 65000 x 65000
    std::string huge = "BM";
    {
        const std::string ok = bmp(2, 2, 24, {bytes({1, 2, 3, 4, 5, 6}), bytes({1, 2, 3, 4, 5, 6})});
        huge = ok;
        // Byte 18 is the width: 14 bytes of file header plus the 4-byte header size come before
        // it. The bytes are low first, so they read as 0x7FFFFFFF.
        huge.replace(18, 4, bytes({0xFF, 0xFF, 0xFF, 0x7F}));  // width 2^31 - 1
    }
    std::string pastEnd = bmp(2, 2, 24, {bytes({1, 2, 3, 4, 5, 6}), bytes({1, 2, 3, 4, 5, 6})});
    // Byte 10 holds the offset of the pixels. The whole file is 54 + 2 * 8 = 70 bytes long, so an
    // offset of 65536 lies far beyond its end.
    pastEnd.replace(10, 4, bytes({0x00, 0x00, 0x01, 0x00}));  // pixels at 64 KiB
    std::string rle = bmp(2, 2, 8, {bytes({1, 2}), bytes({3, 4})}, std::vector<RGBQUAD>(2));
    // Byte 30 is the low byte of the compression field, 14 + 16; the value 1 means 8-bit
    // run-length coding.
    rle[30] = 1;
    std::string palette = bmp(2, 2, 8, {bytes({1, 2}), bytes({3, 4})}, std::vector<RGBQUAD>(2));
    // Byte 46 is the count of palette entries, 14 + 32. With 256 entries the palette would run to
    // byte 54 + 1024 = 1078, but the file has 54 + 8 + 8 = 70 bytes.
    palette.replace(46, 4, bytes({0x00, 0x01, 0x00, 0x00}));  // 256 entries said, 2 given
    struct Case {
        const char* name;
        std::string content;
        const char* message;
    };
    // The garbage file keeps the JPEG start bytes FF D8, so it is still taken for a JPEG and fails
    // in the decoder. The huge files carry little or no pixel data, so they must be refused from
    // the size in their headers, before a shortage of data is reported. "header.bmp" stops 6 bytes
    // into an information header that claims 40.
    const Case cases[] = {
        {"cut.jpg", jpeg.substr(0, jpeg.size() / 2), "corrupt or truncated JPEG"},
        {"header.jpg", jpeg.substr(0, 40), "corrupt or truncated JPEG"},
        {"garbage.jpg", bytes({0xFF, 0xD8, 0xFF, 0x00, 0x01, 0x02, 0x03}), "corrupt or truncated JPEG"},
        {"huge.jpg", hugeJpeg, "image too large: 65000 x 65000"},
        {"cut.pgm", "P5\n100 100\n255\n" + std::string(50, 'x'), "truncated PNM: the pixels take 10000 bytes"},
        {"huge.pgm", "P5\n100000 100000\n255\n", "image too large"},
        {"plain.pgm", "P2\n100000 1000\n255\n1 2 3\n", "truncated PNM"},
        {"sample.pgm", "P2 2 1 7 3 9\n", "a sample is above the maxval"},
        {"maxval.pgm", "P5 2 1 70000\n", "the maxval must be 1 to 65535"},
        {"nosize.ppm", "P6\n#\n", "no width"},
        {"pixel.pbm", "P1 2 1 1 2\n", "a pixel is not 0 or 1"},
        {"huge.bmp", huge, "image too large"},
        {"past.bmp", pastEnd, "truncated BMP: the pixels end at byte"},
        {"rle.bmp", rle, "run-length compressed"},
        {"palette.bmp", palette, "truncated BMP: the palette is cut short"},
        {"header.bmp", "BM" + std::string(12, '\0') + bytes({40, 0, 0, 0, 1, 0}), "truncated BMP"},
        {"depth.bmp", bmp(1, 1, 16, {bytes({0, 0})}), "16 bits per pixel"},
    };
    for (const Case& c : cases) {
        spit(scratch / c.name, c.content);
        std::string why;
        Image image = read_file(scratch / c.name, &why);
        EXPECT_TRUE(contains(why, c.message)) << c.name << ": " << why;
        // A refused file must leave the image empty, so no partly decoded picture reaches the
        // caller.
        EXPECT_TRUE(image.empty()) << c.name;
    }
    // Through the tool: one line, the file named, exit 1.
    Outcome run = qimg({"info", "cut.jpg", "whole.jpg"}, scratch);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(contains(run.err, "qimg: cut.jpg: corrupt or truncated JPEG")) << run.err;
    EXPECT_TRUE(contains(run.out, "whole.jpg")) << run.out;
}

}  // namespace
}  // namespace qimg::tooltest
