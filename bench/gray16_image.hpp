// SPDX-License-Identifier: Apache-2.0
//
// The 4096 x 4096 16-bit grayscale ramp the gray benchmarks work on, and the memcpy of the
// same 32 MiB that serves as their bandwidth reference.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "qimg/kernel.h"

namespace qimg::bench {

constexpr int kGraySide = 4096;
constexpr size_t kGrayBytes = size_t{kGraySide} * kGraySide * 2;

struct Gray16Image {
    BitmapHandle b{};
    Gray16Image() {
        std::vector<uint16_t> pixels(size_t{kGraySide} * kGraySide);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint16_t>(i * 7919u);
        KernelCreateBitmap(&b, sizeof b, KERNEL_MEMORY_CONVENTIONAL, kGraySide, kGraySide, 16,
                           ORDER_GRAY, nullptr, TOP_LEFT, pixels.data());
    }
    ~Gray16Image() { FreeBitmap(&b); }
    Gray16Image(const Gray16Image&) = delete;
    Gray16Image& operator=(const Gray16Image&) = delete;
};

inline void memcpy_reference(benchmark::State& state) {
    std::vector<uint8_t> from(kGrayBytes, 1), to(kGrayBytes, 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kGrayBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kGrayBytes));
}

}  // namespace qimg::bench
