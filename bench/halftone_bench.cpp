// SPDX-License-Identifier: Apache-2.0
//
// Halftones of a 2550 x 3300 8-bit photograph-like page (smooth shading, lit spheres,
// texture, sensor noise): Q_HalfToneBitmap by the 8 x 8 screen (at 0 and 45 degrees) and by
// round cells of 8 pixels, against ImageMagick's ordered dither h8x8a (Magick++, one thread)
// and Leptonica's pixDitherToBinary (error diffusion) and pixThresholdToBinary, all on the
// same page in one run, interleaved on one core. The outputs differ by design (other screens,
// other methods); each one's black fraction is printed beside its time so that they can be
// seen to render the same page.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compare.hpp"
#include "qimg/kernel.h"
#include "qimg/qimg.h"

#if QIMG_BENCH_MAGICK
#include <Magick++.h>
#endif
#if QIMG_BENCH_LEPTONICA
#include <leptonica/allheaders.h>
#endif

namespace {

// Builds one synthetic gray page, hands it to each library in that library's own picture type, and
// times the conversions to 1 bit together. The table function fills three lists in step (timed
// calls, row names, readers of the black fraction), so one index means the same row in all of
// them. A timed call leaves its black fraction in shared storage, and the readers fetch it once
// the timing is over. Rows 0 to 2 are the qimg halftones, row 3 is the bare copy and rows from 4
// on are peers; the loops that print the table rely on that order.
constexpr int kWidth = 2550, kHeight = 3300;

// The page, row after row.
const std::vector<uint8_t>& photo_page() {
    // Built on the first call and kept until the program ends, so the pointers and references
    // handed out stay valid.
    static const std::vector<uint8_t> page = [] {
        std::vector<uint8_t> p(size_t{kWidth} * kHeight);
        // A fixed seed makes the page identical in each run. It must not be zero: the shifts and
        // xors below would then yield zero for ever.
        uint64_t s = 0x2545F4914F6CDD1Dull;
        auto noise = [&s] {
            s ^= s << 13;
            s ^= s >> 7;
            s ^= s << 17;
            // The remainder is 0 to 16, so the noise is a whole number from -8 to 8.
            return static_cast<double>(s % 17) - 8;
        };
        struct Sphere {
            double x, y, r;
        };
        // The discs lie inside the page and do not overlap (the closest two have centres about
        // 1342 apart and radii adding up to 1210), so their order does not matter.
        const Sphere spheres[] = {{700, 900, 420}, {1800, 1300, 560}, {1200, 2500, 650}};
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                // A sky from light to mid gray, with a little texture.
                double v = 215 - 90.0 * y / kHeight + 10 * std::sin(x / 37.0) * std::sin(y / 53.0);
                for (const Sphere& sp : spheres) {
                    // Offsets are in units of the radius, so d2 < 1 means inside the disc. The
                    // shading is brighter towards the upper left: 220 at the centre, 140 near the
                    // left edge (dx = -1), 60 near the right edge (dx = 1). Near the lower right
                    // edge the sum dips just below zero, where the max holds it at the floor of
                    // 30.
                    const double dx = (x - sp.x) / sp.r, dy = (y - sp.y) / sp.r, d2 = dx * dx + dy * dy;
                    if (d2 < 1) v = 30 + 200 * std::max(0.0, 0.6 * (1 - d2) - 0.5 * dx * 0.4 - 0.5 * dy * 0.6 + 0.35);
                }
                // Clamping comes before the cast because converting a double outside the range of
                // uint8_t is undefined.
                p[size_t(y) * kWidth + x] = static_cast<uint8_t>(std::clamp(v + noise(), 0.0, 255.0));
            }
        return p;
    }();
    return page;
}

// The page as a qimg bitmap.
struct Page {
    BitmapHandle b{};
    Page() {
        KernelCreateBitmap(&b, sizeof b, KERNEL_MEMORY_CONVENTIONAL, kWidth, kHeight, 8, ORDER_GRAY, nullptr, TOP_LEFT,
                           nullptr);
        // Copied row by row because BytesPerLine can be larger than the 2550 bytes of pixels in a
        // row.
        for (int y = 0; y < kHeight; ++y)
            std::memcpy(static_cast<uint8_t*>(b.Data) + size_t(y) * b.BytesPerLine,
                        photo_page().data() + size_t(y) * kWidth, kWidth);
    }
    // The destructor frees the pixels, so pass a Page by reference; a member-wise copy would free
    // the same bitmap twice.
    ~Page() { FreeBitmap(&b); }
};

// Counts white pixels, a byte at a time through the table, and subtracts their share from 1.
double black_fraction_qimg(const BitmapHandle& b) {
    // 1 bit, palette black (0), white (1): black pixels are clear bits.
    const uint8_t* counts = GetBitCountTable();
    uint64_t white = 0;
    for (int y = 0; y < b.Height; ++y) {
        const uint8_t* row = static_cast<const uint8_t*>(b.Data) + size_t(y) * b.BytesPerLine;
        for (int i = 0; i < b.Width / 8; ++i) white += counts[row[i]];
        // The pixels after the last whole byte are tested singly, leaving out the padding bits. At
        // width 2550, 318 bytes cover 2544 pixels and this loop takes the last 6, from bit 7 down
        // to bit 2.
        for (int x = b.Width / 8 * 8; x < b.Width; ++x) white += (row[x / 8] >> (7 - x % 8)) & 1;
    }
    return 1.0 - static_cast<double>(white) / (double(b.Width) * b.Height);
}

// One qimg run: the page copied (the halftone replaces its pixels), then halftoned.
struct QimgRun {
    // Held by reference, so the page must outlive the run.
    const Page& page;
    int type, angle, cell;
    // Overwritten by each run; the table reads the value left by the last one.
    double black = 0;
    void operator()() {
        BitmapHandle copy{};
        DuplicateBitmap(&copy, &page.b, sizeof copy);
        // A failed call ends the program, so no time is printed for a halftone that was not made.
        if (Q_HalfToneBitmap(&copy, type, angle, cell, nullptr) != SUCCESS) std::abort();
        black = black_fraction_qimg(copy);
        FreeBitmap(&copy);
    }
};

std::string percent(double f) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", 100 * f);
    return text;
}

}  // namespace

QIMG_BENCH_TABLE(halftone_page) {
    using namespace qimg::bench;
    Page page;
    std::vector<Contender> contenders;
    std::vector<std::string> names;
    std::vector<std::function<double()>> blacks;

    // The timed call and the reader share one QimgRun through the shared_ptr; with separate copies
    // the reader would still see the initial 0.
    auto add_qimg = [&](const std::string& name, int type, int angle, int cell) {
        auto run = std::make_shared<QimgRun>(QimgRun{page, type, angle, cell});
        contenders.push_back({name, [run] { (*run)(); }});
        names.push_back(name);
        blacks.push_back([run] { return run->black; });
    };
    add_qimg("qimg screen 0°", HALFTONE_SCREEN, 0, 0);
    // The angle is given in hundredths of a degree, so 4500 is 45 degrees.
    add_qimg("qimg screen 45°", HALFTONE_SCREEN, 4500, 0);
    add_qimg("qimg round cells 8", HALFTONE_ROUND, 0, 8);
    // The copy of the page that every qimg run makes first.
    contenders.push_back({"copy", [&] {
                              BitmapHandle copy{};
                              DuplicateBitmap(&copy, &page.b, sizeof copy);
                              FreeBitmap(&copy);
                          }});
    names.push_back("qimg: copy of the page alone");
    // A negative fraction marks a row without a halftone; the table prints a dash for it.
    blacks.push_back([] { return -1.0; });

#if QIMG_BENCH_MAGICK
    Magick::InitializeMagick(nullptr);
    Magick::ResourceLimits::thread(1);
    Magick::Image magickPage(kWidth, kHeight, "I", Magick::CharPixel, photo_page().data());
    auto magickBlack = std::make_shared<double>(0);
    contenders.push_back({"magick", [&magickPage, magickBlack] {
                              Magick::Image image(magickPage);
                              image.orderedDither("h8x8a");
                              const Magick::PixelPacket* p = image.getConstPixels(0, 0, kWidth, kHeight);
                              uint64_t black = 0;
                              // The dithered page is gray, so the red channel alone tells black
                              // from white.
                              for (size_t i = 0; i < size_t{kWidth} * kHeight; ++i) black += p[i].red == 0;
                              *magickBlack = static_cast<double>(black) / (double(kWidth) * kHeight);
                          }});
    names.push_back("ImageMagick -ordered-dither h8x8a");
    blacks.push_back([magickBlack] { return *magickBlack; });
#endif
#if QIMG_BENCH_LEPTONICA
    PIX* leptPage = pixCreate(kWidth, kHeight, 8);
    for (int y = 0; y < kHeight; ++y) {
        l_uint32* line = pixGetData(leptPage) + y * pixGetWpl(leptPage);
        // SET_DATA_BYTE places pixel x correctly within its 32-bit word whatever the byte order of
        // the machine; a plain memcpy of the row would swap pixels on a little-endian one.
        for (int x = 0; x < kWidth; ++x) SET_DATA_BYTE(line, x, photo_page()[size_t(y) * kWidth + x]);
    }
    // In a 1-bit Leptonica picture a set bit is black, so the count is the black pixels directly,
    // the reverse of the qimg bitmap.
    auto leptBlack = [](PIX* binary) {
        l_int32 count = 0;
        pixCountPixels(binary, &count, nullptr);
        return static_cast<double>(count) / (double(kWidth) * kHeight);
    };
    auto ditherBlack = std::make_shared<double>(0), thresholdBlack = std::make_shared<double>(0);
    // Captures by value copy the PIX pointer, not the picture, so leptPage must stay alive until
    // the timing is done.
    contenders.push_back({"dither", [=] {
                              PIX* out = pixDitherToBinary(leptPage);
                              *ditherBlack = leptBlack(out);
                              pixDestroy(&out);
                          }});
    names.push_back("Leptonica pixDitherToBinary");
    blacks.push_back([ditherBlack] { return *ditherBlack; });
    contenders.push_back({"threshold", [=] {
                              PIX* out = pixThresholdToBinary(leptPage, 128);
                              *thresholdBlack = leptBlack(out);
                              pixDestroy(&out);
                          }});
    names.push_back("Leptonica pixThresholdToBinary 128");
    blacks.push_back([thresholdBlack] { return *thresholdBlack; });
#endif

    const std::vector<double> ms = interleaved_medians(contenders);
    double fastestPeer = 0;
    // Starts at 4 to pass over the three qimg rows and the copy. Zero stands for no peer yet: with
    // peers at 12 and 9 ms it becomes 12, then 9. Adding a qimg row means changing this 4 and the
    // 3 below.
    for (size_t i = 4; i < ms.size(); ++i) fastestPeer = fastestPeer == 0 ? ms[i] : std::min(fastestPeer, ms[i]);
    Table t("halftone, 2550 x 3300 8-bit photograph-like page, one core",
            {"method", "ms", "black", "vs fastest peer"});
    for (size_t i = 0; i < ms.size(); ++i) {
        // Read after the timing, because the runs are what fill in the fractions.
        const double black = blacks[i]();
        t.row({names[i], fmt_ms(ms[i]), black < 0 ? "—" : percent(black),
               fastestPeer > 0 && i != 3 ? fmt_ratio(ms[i] / fastestPeer) : "—"});
    }
    t.note("qimg times include the copy of the 8-bit page that each run halftones (shown alone); ImageMagick's "
           "include its copy of the image (Magick++ copies the pixels on the first change); Leptonica's make a new "
           "1-bit image. Aims: the screen at or below the fastest peer, the cells within 2x of it.");
    t.print();
#if QIMG_BENCH_LEPTONICA
    pixDestroy(&leptPage);
#endif
}
