// SPDX-License-Identifier: Apache-2.0
//
// Value range and zero-point shift on a 4096 x 4096 16-bit grayscale ramp, against a memcpy
// of the same 32 MiB in the same run.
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

void get_min_max_val(benchmark::State& state) {
    Gray16 image;
    int lo = 0, hi = 0;
    for (auto _ : state) {
        if (Q_GetMinMaxVal(&image.b, &lo, &hi) != SUCCESS) state.SkipWithError("failed");
        benchmark::DoNotOptimize(lo + hi);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void shift_zero_to_negative(benchmark::State& state) {
    Gray16 image;
    for (auto _ : state) {
        if (Q_ShiftZeroToNegative(&image.b, 1, 0, 0, 0, 0) != SUCCESS) state.SkipWithError("failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

}  // namespace

BENCHMARK(reference)->Name("gray16_4096x4096/reference")->Unit(benchmark::kMillisecond);
BENCHMARK(get_min_max_val)->Name("gray16_4096x4096/Q_GetMinMaxVal")->Unit(benchmark::kMillisecond);
BENCHMARK(shift_zero_to_negative)->Name("gray16_4096x4096/Q_ShiftZeroToNegative")->Unit(benchmark::kMillisecond);
