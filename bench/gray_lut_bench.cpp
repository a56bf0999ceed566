// SPDX-License-Identifier: Apache-2.0
//
// Linear VOI window and window level on a 4096 x 4096 16-bit grayscale ramp, against a memcpy
// of the same 32 MiB in the same run. Window level turns the bitmap into 8 bits, so every
// iteration works on a fresh copy made outside the timing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "qimg/kernel.h"
#include "qimg/qimg.h"

namespace {

constexpr int kSide = 4096;
constexpr size_t kBytes = size_t{kSide} * kSide * 2;

struct Gray16 {
    BitmapHandle b{};
    Gray16() {
        std::vector<uint16_t> pixels(size_t{kSide} * kSide);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint16_t>(i * 7919u);
        KernelCreateBitmap(&b, sizeof b, KERNEL_MEMORY_CONVENTIONAL, kSide, kSide, 16, ORDER_GRAY,
                           nullptr, TOP_LEFT, pixels.data());
    }
    ~Gray16() { FreeBitmap(&b); }
};

void reference(benchmark::State& state) {
    std::vector<uint8_t> from(kBytes, 1), to(kBytes, 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void apply_linear_voi(benchmark::State& state) {
    Gray16 image;
    for (auto _ : state) {
        if (Q_ApplyLinearVOILUT(&image.b, 32768.0, 20000.0, VOI_UPDATE_MINMAX) != SUCCESS)
            state.SkipWithError("failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void window_level(benchmark::State& state) {
    Gray16 image;
    if (Q_ApplyLinearVOILUT(&image.b, 32768.0, 20000.0, 0) != SUCCESS) state.SkipWithError("no table");
    std::vector<DisplayEntry> lut(image.b.Lut, image.b.Lut + image.b.LutLength);
    for (auto _ : state) {
        state.PauseTiming();
        BitmapHandle work{};
        DuplicateBitmap(&work, &image.b, sizeof work);
        state.ResumeTiming();
        if (Q_WindowLevelBitmap(&work, 0, 15, lut.data(), static_cast<unsigned>(lut.size()), 0) != SUCCESS)
            state.SkipWithError("failed");
        benchmark::ClobberMemory();
        state.PauseTiming();
        FreeBitmap(&work);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

}  // namespace

BENCHMARK(reference)->Name("lut16_4096x4096/reference")->Unit(benchmark::kMillisecond);
BENCHMARK(apply_linear_voi)->Name("lut16_4096x4096/Q_ApplyLinearVOILUT")->Unit(benchmark::kMillisecond);
BENCHMARK(window_level)->Name("lut16_4096x4096/Q_WindowLevelBitmap")->Unit(benchmark::kMillisecond);
