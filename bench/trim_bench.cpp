// SPDX-License-Identifier: Apache-2.0
//
// Auto trim on 4096 x 4096 pages, 8-bit gray and 24-bit colour: white paper with a margin
// of 400 pixels around a block of text-like strokes. Each group carries a memcpy of the
// page's bytes as its bandwidth reference.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bitmap_runs.hpp"
#include "qimg/kernel.h"
#include "qimg/qimg.h"

namespace {

constexpr int kSide = 4096;
constexpr int kMargin = 400;

struct Page {
    BitmapHandle b{};
    explicit Page(int bits) {
        const int n = bits / 8;
        const size_t stride = (size_t{kSide} * n + 3) & ~size_t{3};
        std::vector<uint8_t> pixels(stride * kSide, 0xFF);
        for (int y = kMargin; y < kSide - kMargin; ++y) {
            if ((y / 24) % 2) continue;  // lines of text and the space between them
            for (int x = kMargin; x < kSide - kMargin; ++x)
                if (((x * 7 + y * 3) % 11) < 3)
                    std::memset(&pixels[stride * y + size_t(x) * n], 0x20, size_t(n));
        }
        KernelCreateBitmap(&b, sizeof b, KERNEL_MEMORY_CONVENTIONAL, kSide, kSide, bits,
                           bits == 8 ? ORDER_GRAY : ORDER_BGR, nullptr, TOP_LEFT, pixels.data());
    }
    ~Page() { FreeBitmap(&b); }
};

void reference(benchmark::State& state, int bits) {
    Page page(bits);
    qimg::bench::copy_reference(state, page.b);
}

void trim_rect(benchmark::State& state, int bits) {
    Page page(bits);
    RECT r{};
    for (auto _ : state) {
        if (Q_GetAutoTrimRect(&page.b, 10, &r) != SUCCESS || r.left != kMargin)
            state.SkipWithError("unexpected result");
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * qimg::bench::stored_bytes(page.b)));
}

}  // namespace

BENCHMARK_CAPTURE(reference, gray8, 8)->Name("trim_gray8_4096x4096/reference")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(trim_rect, gray8, 8)->Name("trim_gray8_4096x4096/Q_GetAutoTrimRect")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(reference, bgr24, 24)->Name("trim_bgr24_4096x4096/reference")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(trim_rect, bgr24, 24)->Name("trim_bgr24_4096x4096/Q_GetAutoTrimRect")->Unit(benchmark::kMillisecond);
