// SPDX-License-Identifier: Apache-2.0
//
// Depth conversions, thresholds and histograms of a 2550 x 3300 page, against a memcpy of
// the source bytes in the same run. Conversions run on a fresh copy for every call (made
// outside the timing).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "qimg/kernel.h"
#include "qimg/qimg.h"

namespace {

constexpr int kWidth = 2550;
constexpr int kHeight = 3300;

struct Page {
    BitmapHandle b{};
    explicit Page(int bits) {
        KernelCreateBitmap(&b, sizeof b, KERNEL_MEMORY_CONVENTIONAL, kWidth, kHeight, bits,
                           bits == 8 ? ORDER_GRAY : ORDER_BGR, nullptr, TOP_LEFT, nullptr);
        auto* rows = static_cast<uint8_t*>(b.Data);
        uint32_t seed = 99;
        for (size_t i = 0; i < bytes(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            rows[i] = static_cast<uint8_t>(seed >> 24);
        }
    }
    ~Page() { FreeBitmap(&b); }
    size_t bytes() const { return static_cast<size_t>(b.BytesPerLine) * kHeight; }
};

void reference(benchmark::State& state, int bits) {
    Page page(bits);
    std::vector<uint8_t> to(page.bytes());
    for (auto _ : state) {
        std::memcpy(to.data(), page.b.Data, page.bytes());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.bytes()));
}

template <class Op>
void on_copy(benchmark::State& state, int bits, Op op) {
    Page page(bits);
    BitmapHandle work{};
    for (auto _ : state) {
        state.PauseTiming();
        DuplicateBitmap(&work, &page.b, sizeof work);
        state.ResumeTiming();
        if (op(&work) != SUCCESS) state.SkipWithError("failed");
        benchmark::ClobberMemory();
        state.PauseTiming();
        FreeBitmap(&work);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.bytes()));
}

void to_one_bit(benchmark::State& state) {
    on_copy(state, 8, [](BitmapHandle* b) {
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
    uint64_t h[256];
    for (auto _ : state) {
        if (GetGrayHistogram(&page.b, h, 256) != SUCCESS) state.SkipWithError("failed");
        benchmark::DoNotOptimize(h);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.bytes()));
}
void colour_to_gray(benchmark::State& state) {
    on_copy(state, 24, [](BitmapHandle* b) { return ConvertToGrayscale(b, 8); });
}
void one_bit_to_gray(benchmark::State& state) {
    on_copy(state, 1, [](BitmapHandle* b) {
        return ConvertBitmapColorRes(b, b, sizeof *b, 8, 0, nullptr, nullptr, 0, nullptr, nullptr);
    });
}

}  // namespace

BENCHMARK_CAPTURE(reference, 8, 8)->Name("convert_gray8_2550x3300/reference")->Unit(benchmark::kMillisecond);
BENCHMARK(to_one_bit)->Name("convert_gray8_2550x3300/to_one_bit")->Unit(benchmark::kMillisecond);
BENCHMARK(to_one_bit_dithered)->Name("convert_gray8_2550x3300/to_one_bit_dithered")->Unit(benchmark::kMillisecond);
BENCHMARK(threshold)->Name("convert_gray8_2550x3300/threshold")->Unit(benchmark::kMillisecond);
BENCHMARK(histogram)->Name("convert_gray8_2550x3300/histogram")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(reference, 24, 24)->Name("convert_bgr24_2550x3300/reference")->Unit(benchmark::kMillisecond);
BENCHMARK(colour_to_gray)->Name("convert_bgr24_2550x3300/to_gray8")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(reference, 1, 1)->Name("convert_onebit_2550x3300/reference")->Unit(benchmark::kMillisecond);
BENCHMARK(one_bit_to_gray)->Name("convert_onebit_2550x3300/to_gray8")->Unit(benchmark::kMillisecond);
