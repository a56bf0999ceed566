// SPDX-License-Identifier: Apache-2.0
//
// Depth conversions, thresholds and histograms of a 2550 x 3300 page, against a memcpy of
// the source bytes in the same run. Conversions run on a fresh copy for every call (made
// outside the timing).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bitmap_runs.hpp"
#include "qimg/kernel.h"
#include "qimg/qimg.h"

namespace {

// Random bytes.
struct Page : qimg::bench::LetterPage {
    // The loop covers every stored byte, including any padding at the row ends, because it walks
    // the bitmap as one block from row 0.
    explicit Page(int bits) : LetterPage(bits) {
        // The fixed seed gives the same page in every run, so timings of different runs work on
        // equal data.
        uint32_t seed = 99;
        uint8_t* bytes = row(0);
        for (size_t i = 0; i < qimg::bench::stored_bytes(b); ++i) {
            seed = seed * 1664525u + 1013904223u;
            // Takes the top byte because the low bits of such a generator repeat after short
            // periods. The first step from 99 gives 1178692198, so the first byte is 70.
            bytes[i] = static_cast<uint8_t>(seed >> 24);
        }
    }
};

void reference(benchmark::State& state, int bits) {
    Page page(bits);
    qimg::bench::copy_reference(state, page.b);
}

// The operations convert their bitmap in place, so without a fresh copy the second call would
// receive an already converted page.
template <class Op>
void on_copy(benchmark::State& state, int bits, Op op) {
    Page page(bits);
    qimg::bench::on_fresh_copy(state, page.b, op);
}

void to_one_bit(benchmark::State& state) {
    on_copy(state, 8, [](BitmapHandle* b) {
        // Source and destination are the same handle, which makes the conversion in place.
        return ConvertBitmapColorRes(b, b, sizeof *b, 1, KERNEL_CONVERT_FIXED_PALETTE, nullptr, nullptr, 0, nullptr, nullptr);
    });
}
void to_one_bit_dithered(benchmark::State& state) {
    on_copy(state, 8, [](BitmapHandle* b) {
        return ConvertBitmapColorRes(b, b, sizeof *b, 1, KERNEL_CONVERT_DITHER, nullptr, nullptr, 0, nullptr, nullptr);
    });
}
void threshold(benchmark::State& state) {
    on_copy(state, 8, [](BitmapHandle* b) { return UtilThresholdBitmap(b, 128, 255, 0xFFFFFF, 0, 0); });
}
void histogram(benchmark::State& state) {
    Page page(8);
    // One counter for each of the 256 levels of an 8-bit sample.
    uint64_t h[256];
    for (auto _ : state) {
        if (GetGrayHistogram(&page.b, h, 256) != SUCCESS) state.SkipWithError("failed");
        // Keeps the counts observable, so the work cannot be dropped as unused.
        benchmark::DoNotOptimize(h);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * qimg::bench::stored_bytes(page.b)));
}
void colour_to_gray(benchmark::State& state) {
    // The rate counts the 24-bit source, three bytes per pixel, although the result holds one.
    on_copy(state, 24, [](BitmapHandle* b) { return ConvertToGrayscale(b, 8); });
}
// Here the source has an eighth of a byte per pixel and the result a whole one, so the rate looks
// low beside a memcpy of the source.
void one_bit_to_gray(benchmark::State& state) {
    on_copy(state, 1, [](BitmapHandle* b) {
        return ConvertBitmapColorRes(b, b, sizeof *b, 8, 0, nullptr, nullptr, 0, nullptr, nullptr);
    });
}

}  // namespace

// Each depth has its own reference, since the stored bytes differ between 8, 24 and 1 bit.
BENCHMARK_CAPTURE(reference, 8, 8)->Name("convert_gray8_2550x3300/reference")->Unit(benchmark::kMillisecond);
BENCHMARK(to_one_bit)->Name("convert_gray8_2550x3300/to_one_bit")->Unit(benchmark::kMillisecond);
BENCHMARK(to_one_bit_dithered)->Name("convert_gray8_2550x3300/to_one_bit_dithered")->Unit(benchmark::kMillisecond);
BENCHMARK(threshold)->Name("convert_gray8_2550x3300/threshold")->Unit(benchmark::kMillisecond);
BENCHMARK(histogram)->Name("convert_gray8_2550x3300/histogram")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(reference, 24, 24)->Name("convert_bgr24_2550x3300/reference")->Unit(benchmark::kMillisecond);
BENCHMARK(colour_to_gray)->Name("convert_bgr24_2550x3300/to_gray8")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(reference, 1, 1)->Name("convert_onebit_2550x3300/reference")->Unit(benchmark::kMillisecond);
BENCHMARK(one_bit_to_gray)->Name("convert_onebit_2550x3300/to_gray8")->Unit(benchmark::kMillisecond);
