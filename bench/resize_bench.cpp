// SPDX-License-Identifier: Apache-2.0
//
// The kernel resize on a 2550 x 3300 page (8.5 x 11 inches at 300 dpi): 1-bit area
// reductions to a half and a quarter on a page of text-like strokes against a memcpy of the
// source bytes (OpenCV has no 1-bit pictures), and 8-bit gray resizes of a page of gray text
// interleaved in one table with OpenCV's cv::resize and the memcpy. The bitmap is copied
// back before every timed call (outside the timing).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bitmap_runs.hpp"
#include "compare.hpp"
#include "qimg/kernel.h"
#include "qimg/qimg.h"

#if QIMG_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Measures KernelResizeBitmap on a generated page in two ways: 1-bit cases registered with Google
// Benchmark, and an 8-bit table set beside a memcpy and, when built in, OpenCV. Both draw their
// page with the same class. Resizing replaces the bitmap's content and size, so each measured call
// needs a fresh copy while the page itself stays as drawn.
constexpr int kWidth = qimg::bench::LetterPage::kWidth;
constexpr int kHeight = qimg::bench::LetterPage::kHeight;

// Lines of "words": runs of 3-pixel strokes, 30 pixels high, 60 pixels apart.
struct Page : qimg::bench::LetterPage {
    explicit Page(int bits) : LetterPage(bits) {
        uint32_t seed = 12345;
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* r = row(y);
            for (int x = 0; x < kWidth; ++x) {
                seed = seed * 1664525u + 1013904223u;
                // Strokes are 3 columns out of every 11. Blocks of 66 columns (six strokes) form
                // the words, and one block in five is blank, shifting by one block from line to
                // line. The last test drops about one ink pixel in sixteen, where the top four
                // bits of seed are zero.
                const bool ink = (y % 60) < 30 && (x % 11) < 3 && ((x / 66 + y / 60) % 5) != 0 &&
                                 (seed >> 28) != 0;
                // Here a set bit is white. Ink pixels are left untouched, so this branch counts on
                // rows that start at zero. Pixel 10 is mask 0x20 in byte 1.
                if (bits == 1) {
                    if (!ink) r[x >> 3] = static_cast<uint8_t>(r[x >> 3] | (0x80 >> (x & 7)));
                } else {
                    // Ink is 20 to 27 and paper 220 to 235, so the gray page has slight texture on
                    // both.
                    r[x] = static_cast<uint8_t>(ink ? 20 + (seed >> 29) : 235 - (x + y) % 16);
                }
            }
        }
    }
};

void reference(benchmark::State& state, int bits) {
    Page page(bits);
    qimg::bench::copy_reference(state, page.b);
}

void resize(benchmark::State& state, int bits, int width, int height, int flags) {
    Page page(bits);
    qimg::bench::on_fresh_copy(state, page.b, [&](BitmapHandle* b) { return KernelResizeBitmap(b, width, height, flags); });
}

}  // namespace

// The name matters: reference_of in ratio.hpp turns "onebit_2550x3300/area_half" into
// "onebit_2550x3300/reference", so cases and reference must share the part before the slash.
BENCHMARK_CAPTURE(reference, 1, 1)->Name("onebit_2550x3300/reference")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(resize, half, 1, kWidth / 2, kHeight / 2, KERNEL_RESIZE_AREA)
    ->Name("onebit_2550x3300/area_half")->Unit(benchmark::kMillisecond);
// 2550 / 4 is cut to 637, so the reduction is slightly more than 4 across and exactly 4 down.
BENCHMARK_CAPTURE(resize, quarter, 1, kWidth / 4, kHeight / 4, KERNEL_RESIZE_AREA)
    ->Name("onebit_2550x3300/area_quarter")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(resize, nearest, 1, kWidth / 2, kHeight / 2, KERNEL_RESIZE_NEAREST)
    ->Name("onebit_2550x3300/nearest_half")->Unit(benchmark::kMillisecond);


namespace {

QIMG_BENCH_TABLE(resize_gray8) {
    using namespace qimg::bench;
    Table t("KernelResizeBitmap, 2550 x 3300 8-bit gray page",
            {"resize", "qimg ms", "OpenCV ms", "ratio", "memcpy ms", "pixels differing from OpenCV"});
    Page page(8);
    struct Case {
        const char* name;
        int width, height, flags;
#if QIMG_BENCH_OPENCV
        int cvFlags;
#endif
    };
    // Sizes multiply before dividing: 2550 * 2 / 3 is 1700, while 2 / 3 on its own would be 0 in
    // integers. The 3/2 case gives 3825 x 4950.
    const Case cases[] = {
#if QIMG_BENCH_OPENCV
        {"area 1/2 (INTER_AREA)", kWidth / 2, kHeight / 2, KERNEL_RESIZE_AREA, cv::INTER_AREA},
        {"area 1/4 (INTER_AREA)", kWidth / 4, kHeight / 4, KERNEL_RESIZE_AREA, cv::INTER_AREA},
        {"bilinear 2/3 (INTER_LINEAR)", kWidth * 2 / 3, kHeight * 2 / 3, KERNEL_RESIZE_BILINEAR, cv::INTER_LINEAR},
        {"bicubic 3/2 (INTER_CUBIC)", kWidth * 3 / 2, kHeight * 3 / 2, KERNEL_RESIZE_BICUBIC, cv::INTER_CUBIC},
        {"nearest 1/2 (INTER_NEAREST)", kWidth / 2, kHeight / 2, KERNEL_RESIZE_NEAREST, cv::INTER_NEAREST},
#else
        {"area 1/2", kWidth / 2, kHeight / 2, KERNEL_RESIZE_AREA},
        {"area 1/4", kWidth / 4, kHeight / 4, KERNEL_RESIZE_AREA},
        {"bilinear 2/3", kWidth * 2 / 3, kHeight * 2 / 3, KERNEL_RESIZE_BILINEAR},
        {"bicubic 3/2", kWidth * 3 / 2, kHeight * 3 / 2, KERNEL_RESIZE_BICUBIC},
        {"nearest 1/2", kWidth / 2, kHeight / 2, KERNEL_RESIZE_NEAREST},
#endif
    };
    const size_t bytes = stored_bytes(page.b);
    // Allocated once, outside the timed copy.
    std::vector<uint8_t> to(bytes);
#if QIMG_BENCH_OPENCV
    cv::setNumThreads(1);
    // Shares the page's pixels without copying, so the row step must be the bitmap's BytesPerLine
    // and page must outlive it.
    const cv::Mat source(kHeight, kWidth, CV_8UC1, page.b.Data, static_cast<size_t>(page.b.BytesPerLine));
#endif
    for (const Case& c : cases) {
        // Starts zeroed, so the first fresh() finds no Data and frees nothing; later calls release
        // the resized bitmap before duplicating the page.
        BitmapHandle work{};
        auto fresh = [&] {
            if (work.Data) FreeBitmap(&work);
            DuplicateBitmap(&work, &page.b, sizeof work);
        };
        auto ours = [&] { KernelResizeBitmap(&work, c.width, c.height, c.flags); };
        std::vector<Contender> contenders = {
            {"qimg", ours, fresh},
            {"memcpy", [&] { std::memcpy(to.data(), page.b.Data, bytes); }},
        };
        std::string agree = "-";
#if QIMG_BENCH_OPENCV
        // One untimed round for the comparison. It must finish before the timing, which replaces
        // work.
        fresh();
        ours();
        cv::Mat resized;
        cv::resize(source, resized, cv::Size(c.width, c.height), 0, 0, c.cvFlags);
        agree = fmt_difference(differing_samples(static_cast<const uint8_t*>(work.Data),
                                                 static_cast<size_t>(work.BytesPerLine), resized.data, resized.step,
                                                 c.width, c.height),
                               int64_t{c.width} * c.height);
        // Added after memcpy, so OpenCV's median is m[2] and memcpy's is m[1], although the table
        // prints them the other way round.
        contenders.push_back({"opencv", [&] { cv::resize(source, resized, cv::Size(c.width, c.height), 0, 0, c.cvFlags); }});
#endif
        const std::vector<double> m = interleaved_medians(contenders);
        // Releases the bitmap left by the last timed run, since work goes out of scope with each
        // case.
        if (work.Data) FreeBitmap(&work);
#if QIMG_BENCH_OPENCV
        t.row({c.name, fmt_ms(m[0]), fmt_ms(m[2]), fmt_ratio(m[0] / m[2]), fmt_ms(m[1]), agree});
#else
        t.row({c.name, fmt_ms(m[0]), "-", "-", fmt_ms(m[1]), agree});
#endif
    }
    t.note("Medians of 11 interleaved runs on one core; ratio = qimg / OpenCV (below 1: qimg is faster). qimg resizes "
           "in place a copy made before each call (not timed); OpenCV (one thread) writes into a picture allocated "
           "once; memcpy copies the source page's bytes. Both match pixel centres. Where the results part: "
           "our bilinear and bicubic filters widen by the factor when reducing (OpenCV's INTER_LINEAR samples 2 x 2 "
           "source pixels whatever the factor), our cubic is Catmull-Rom (a = -0.5; OpenCV's INTER_CUBIC uses "
           "a = -0.75), rounding of the fixed-point weights differs, and for an exact half the centre of a new pixel "
           "falls on the edge between two source pixels: we take the right or lower one, OpenCV the left or upper.");
    t.print();
}

}  // namespace
