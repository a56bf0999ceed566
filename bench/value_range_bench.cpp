// SPDX-License-Identifier: Apache-2.0
//
// Value range and zero-point shift on a 4096 x 4096 16-bit grayscale ramp, against a memcpy
// of the same 32 MiB in the same run.
#include <benchmark/benchmark.h>

#include "gray16_image.hpp"
#include "qimg/qimg.h"

namespace {

using qimg::bench::Gray16Image;
using qimg::bench::kGrayBytes;

void get_min_max_val(benchmark::State& state) {
    Gray16Image image;
    int lo = 0, hi = 0;
    for (auto _ : state) {
        if (Q_GetMinMaxVal(&image.b, &lo, &hi) != SUCCESS) state.SkipWithError("failed");
        benchmark::DoNotOptimize(lo + hi);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kGrayBytes));
}

void shift_zero_to_negative(benchmark::State& state) {
    Gray16Image image;
    for (auto _ : state) {
        if (Q_ShiftZeroToNegative(&image.b, 1, 0, 0, 0, 0) != SUCCESS) state.SkipWithError("failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kGrayBytes));
}

}  // namespace

BENCHMARK(qimg::bench::memcpy_reference)->Name("gray16_4096x4096/reference")->Unit(benchmark::kMillisecond);
BENCHMARK(get_min_max_val)->Name("gray16_4096x4096/Q_GetMinMaxVal")->Unit(benchmark::kMillisecond);
BENCHMARK(shift_zero_to_negative)->Name("gray16_4096x4096/Q_ShiftZeroToNegative")->Unit(benchmark::kMillisecond);
