// SPDX-License-Identifier: Apache-2.0
//
// The kernel resize on a 2550 x 3300 page (8.5 x 11 inches at 300 dpi): 1-bit area
// reductions to a half and a quarter on a page of text-like strokes, and 8-bit gray
// resizes of a smooth page, each against a memcpy of the source bytes in the same run.
// The bitmap is copied back before every timed call (outside the timing).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bitmap_runs.hpp"
#include "qimg/kernel.h"
#include "qimg/qimg.h"

namespace {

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
                const bool ink = (y % 60) < 30 && (x % 11) < 3 && ((x / 66 + y / 60) % 5) != 0 &&
                                 (seed >> 28) != 0;
                if (bits == 1) {
                    if (!ink) r[x >> 3] = static_cast<uint8_t>(r[x >> 3] | (0x80 >> (x & 7)));
                } else {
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

BENCHMARK_CAPTURE(reference, 1, 1)->Name("onebit_2550x3300/reference")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(resize, half, 1, kWidth / 2, kHeight / 2, KERNEL_RESIZE_AREA)
    ->Name("onebit_2550x3300/area_half")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(resize, quarter, 1, kWidth / 4, kHeight / 4, KERNEL_RESIZE_AREA)
    ->Name("onebit_2550x3300/area_quarter")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(resize, nearest, 1, kWidth / 2, kHeight / 2, KERNEL_RESIZE_NEAREST)
    ->Name("onebit_2550x3300/nearest_half")->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(reference, 8, 8)->Name("gray8_2550x3300/reference")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(resize, half, 8, kWidth / 2, kHeight / 2, KERNEL_RESIZE_AREA)
    ->Name("gray8_2550x3300/area_half")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(resize, quarter, 8, kWidth / 4, kHeight / 4, KERNEL_RESIZE_AREA)
    ->Name("gray8_2550x3300/area_quarter")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(resize, bilinear, 8, kWidth * 2 / 3, kHeight * 2 / 3, KERNEL_RESIZE_BILINEAR)
    ->Name("gray8_2550x3300/bilinear_two_thirds")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(resize, bicubic, 8, kWidth * 3 / 2, kHeight * 3 / 2, KERNEL_RESIZE_BICUBIC)
    ->Name("gray8_2550x3300/bicubic_three_halves")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(resize, nearest, 8, kWidth / 2, kHeight / 2, KERNEL_RESIZE_NEAREST)
    ->Name("gray8_2550x3300/nearest_half")->Unit(benchmark::kMillisecond);
