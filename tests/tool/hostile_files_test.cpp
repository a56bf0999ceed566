// SPDX-License-Identifier: Apache-2.0
//
// Files made to cost memory or to mislead the readers: each is refused, or read, with the
// memory its real content needs; what a file says of its resolution follows one rule for
// every format; names and messages reach the terminal escaped.
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <functional>

#include "core/io_formats.hpp"
#include "tool/tool_support.hpp"

namespace qimg::tooltest {
namespace {

using qimgtool::Image;

void put32be(std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s += static_cast<char>(v >> (8 * i));
}

// One PNG chunk with its CRC; `declared` replaces the length field when given (the data
// that follows is then shorter than the chunk says).
std::string chunk(const char* type, const std::string& data, long long declared = -1) {
    std::string c;
    put32be(c, declared >= 0 ? static_cast<uint32_t>(declared) : static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    c += body;
    put32be(c, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    return c;
}

std::string png_head(uint32_t width, uint32_t height, int depth, int colour) {
    std::string ihdr;
    put32be(ihdr, width);
    put32be(ihdr, height);
    ihdr += static_cast<char>(depth);
    ihdr += static_cast<char>(colour);
    ihdr += std::string(3, '\0');
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Runs `read` in a child process under an address-space limit; returns the child's exit code
// (0 when `read` returned true), and the peak resident memory it reached in MiB.
int in_child(long long addressLimitBytes, const std::function<bool()>& read, long* peakMiB) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (addressLimitBytes > 0) {
            rlimit limit{static_cast<rlim_t>(addressLimitBytes), static_cast<rlim_t>(addressLimitBytes)};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        ::_exit(read() ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (peakMiB) *peakMiB = usage.ru_maxrss / 1024;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(HostileFiles, AHugeDeclaredTextChunkIsNotAllocated) {
    if (kSanitized) GTEST_SKIP() << "address-space limits do not suit the sanitizer's shadow memory";
    Scratch scratch;
    // 1.6 GB of text declared, a few bytes given: the chunk must be skipped, not allocated.
    const fs::path file = scratch / "text.png";
    spit(file, png_head(1, 1, 8, 0) + chunk("tEXt", "Comment", 1600000000));
    long peak = 0;
    const int rc = in_child(1LL << 30, [&] {
        Image image;
        const std::string why = qimgtool::read_image(file.string(), image);
        return !why.empty() && why.find("memory") == std::string::npos;
    }, &peak);
    EXPECT_EQ(rc, 0) << "the read ran out of memory instead of skipping the chunk";
}

TEST(HostileFiles, ALargeDeclaredPictureWithoutDataTouchesNoMemory) {
    Scratch scratch;
    // 30000 x 30000 8-bit gray declared (900 MB), no pixel data at all.
    const fs::path file = scratch / "large.png";
    spit(file, png_head(30000, 30000, 8, 0) + chunk("IDAT", std::string(), 0) + chunk("IEND", ""));
    long peak = 0;
    const int rc = in_child(0, [&] {
        Image image;
        return !qimgtool::read_image(file.string(), image).empty() && image.empty();
    }, &peak);
    EXPECT_EQ(rc, 0);
    EXPECT_LT(peak, 300) << "MiB resident for a file with no pixels";

    // Within a budget below its size it is refused before any pixel memory, with a reason.
    qimgtool::ReadOptions options;
    options.maxImageBytes = 64LL << 20;
    Image image;
    const std::string why = qimgtool::read_image(file.string(), image, options);
    EXPECT_TRUE(contains(why, "memory budget")) << why;
    EXPECT_TRUE(contains(why, "--max-memory")) << why;
}

TEST(HostileFiles, SizesAreCountedAsTheBitmapStoresThem) {
    using qimgtool::formats::check_size;
    struct Case {
        long long width, height;
        int bits;
        long long budget;
        bool accepted;
    } const cases[] = {
        {2550, 3300, 1, 0, true},
        {1, 1LL << 30, 1, 0, false},   // 1 byte a row packed, 4 stored: 4 GiB
        {32, 1LL << 25, 1, 0, true},   // 4 bytes a row either way: 128 MiB
        {4096, 4096, 16, 0, true},
        {4096, 4096, 16, 16LL << 20, false},
        {4096, 4096, 16, 32LL << 20, true},
        {0, 10, 8, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(check_size(c.width, c.height, c.bits, c.budget).empty(), c.accepted)
            << c.width << " x " << c.height << " at " << c.bits << " budget " << c.budget;
}

TEST(HostileFiles, ResolutionsFollowOneRuleInEveryFormat) {
    using qimgtool::formats::resolution_dpi;
    EXPECT_EQ(resolution_dpi(300), 300);
    EXPECT_EQ(resolution_dpi(299.6), 300);
    EXPECT_EQ(resolution_dpi(0.3), 0) << "a resolution that rounds to 0 says nothing";
    EXPECT_EQ(resolution_dpi(1e6), 1000000);
    EXPECT_EQ(resolution_dpi(2540000), 0);
    EXPECT_EQ(resolution_dpi(std::nan("")), 0);

    // Through the files: a TIFF at 0.3 dpi and a PNG at 2 540 000 dpi give no resolution, so
    // an assumed one applies.
    Scratch scratch;
    Image page = make_image(8, 2, 8, ORDER_GRAY, [](int x, int, int) { return x; });
    {
        TIFF* tif = TIFFOpen((scratch / "low.tif").c_str(), "w");
        ASSERT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 8u);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2u);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 0.3f);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 0.3f);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        std::vector<uint8_t> row(8, 9);
        for (uint32_t y = 0; y < 2; ++y) TIFFWriteScanline(tif, row.data(), y, 0);
        TIFFClose(tif);
    }
    page.bitmap()->XResolution = page.bitmap()->YResolution = 100000;
    write_or_fail(scratch / "high.png", page);
    std::string png = slurp(scratch / "high.png");
    const size_t at = png.find("pHYs");
    ASSERT_NE(at, std::string::npos);
    std::string phys;
    put32be(phys, 100000000);  // pixels per metre: 2 540 000 dpi
    put32be(phys, 100000000);
    phys += '\1';
    png.replace(at - 4, 4 + 4 + 9 + 4, chunk("pHYs", phys));
    spit(scratch / "high.png", png);
    for (const char* name : {"low.tif", "high.png"}) {
        qimgtool::ReadOptions options;
        options.assumedDpi = 200;
        Image back;
        ASSERT_EQ(qimgtool::read_image((scratch / name).string(), back, options), "") << name;
        EXPECT_EQ(back.record().XResolution, 200) << name;
        EXPECT_EQ(back.record().YResolution, 200) << name;
    }
}

// A tiled TIFF whose tile offsets have the wrong count: libtiff drops the tag with a warning
// and would decode an empty picture. Such a page is refused.
TEST(HostileFiles, ATiffWhoseLayoutLibtiffHadToGuessIsRefused) {
    Scratch scratch;
    const fs::path good = scratch / "tiles.tif", bad = scratch / "bad.tif";
    TIFF* tif = TIFFOpen(good.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 64u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 64u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16u);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 16u);
    std::vector<uint8_t> tile(256, 77);
    for (uint32_t ty = 0; ty < 64; ty += 16)
        for (uint32_t tx = 0; tx < 64; tx += 16) TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0);
    TIFFClose(tif);
    Image image;
    ASSERT_EQ(qimgtool::read_image(good.string(), image), "");
    EXPECT_EQ(sample(image, 40, 40), 77u);

    for (uint16_t tag : {uint16_t(TIFFTAG_TILEOFFSETS), uint16_t(TIFFTAG_TILEBYTECOUNTS)}) {
        std::string bytes = slurp(good);
        uint32_t ifd = 0;
        std::memcpy(&ifd, bytes.data() + 4, 4);
        uint16_t entries = 0;
        std::memcpy(&entries, bytes.data() + ifd, 2);
        bool patched = false;
        for (int i = 0; i < entries; ++i) {
            char* entry = bytes.data() + ifd + 2 + 12 * i;
            uint16_t t = 0;
            std::memcpy(&t, entry, 2);
            if (t != tag) continue;
            const uint32_t count = 3;  // of 16 tiles
            std::memcpy(entry + 4, &count, 4);
            patched = true;
        }
        ASSERT_TRUE(patched);
        spit(bad, bytes);
        Image back;
        const std::string why = qimgtool::read_image(bad.string(), back);
        EXPECT_TRUE(contains(why, "corrupt TIFF")) << tag << ": " << why;
        EXPECT_TRUE(back.empty());
    }
}

TEST(HostileFiles, PagesOfALongFileAreReadInTurn) {
    Scratch scratch;
    const fs::path file = scratch / "pages.tif";
    TIFF* tif = TIFFOpen(file.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    constexpr int kPages = 300;
    for (int p = 0; p < kPages; ++p) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4u);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1u);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        std::vector<uint8_t> row(4, static_cast<uint8_t>(p));
        TIFFWriteScanline(tif, row.data(), 0, 0);
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    qimgtool::ImageReader reader;
    ASSERT_EQ(reader.open(file.string()), "");
    ASSERT_EQ(reader.pages(), kPages);
    Image page;
    for (int p : {0, 1, 2, 150, 151, 5, 299}) {  // in turn, ahead, and back
        ASSERT_EQ(reader.read(p, page), "") << p;
        EXPECT_EQ(sample(page, 3, 0), static_cast<uint32_t>(p % 256)) << p;
    }
}

TEST(HostileFiles, NamesAndMessagesReachTheTerminalEscaped) {
    Scratch scratch;
    const std::string name = "bad\x1b[2Jname\x07.tif";
    spit(scratch / name, "not an image");
    const Outcome run = qimg({"info", name}, scratch);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\x07'), std::string::npos) << run.err;
    EXPECT_TRUE(contains(run.err, "bad\\x1b[2Jname\\x07.tif")) << run.err;
}

}  // namespace
}  // namespace qimg::tooltest
