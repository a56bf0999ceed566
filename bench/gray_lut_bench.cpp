// SPDX-License-Identifier: Apache-2.0
//
// Linear VOI window and window level on a 4096 x 4096 16-bit grayscale ramp, against a memcpy
// of the same 32 MiB in the same run. Window level turns the bitmap into 8 bits, so every
// iteration works on a fresh copy made outside the timing.
#include <benchmark/benchmark.h>

#include <vector>

#include "gray16_image.hpp"
#include "qimg/qimg.h"

namespace {

using qimg::bench::Gray16Image;
using qimg::bench::kGrayBytes;

void apply_linear_voi(benchmark::State& state) {
    Gray16Image image;
    for (auto _ : state) {
        if (Q_ApplyLinearVOILUT(&image.b, 32768.0, 20000.0, VOI_UPDATE_MINMAX) != SUCCESS)
            state.SkipWithError("failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kGrayBytes));
}

void window_level(benchmark::State& state) {
    Gray16Image image;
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
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kGrayBytes));
}

}  // namespace

BENCHMARK(qimg::bench::memcpy_reference)->Name("lut16_4096x4096/reference")->Unit(benchmark::kMillisecond);
BENCHMARK(apply_linear_voi)->Name("lut16_4096x4096/Q_ApplyLinearVOILUT")->Unit(benchmark::kMillisecond);
BENCHMARK(window_level)->Name("lut16_4096x4096/Q_WindowLevelBitmap")->Unit(benchmark::kMillisecond);
