// SPDX-License-Identifier: Apache-2.0
//
// Timing loops shared by the bitmap benchmarks: the memcpy reference of a bitmap's bytes,
// and an operation timed on a fresh copy of a page for every call (the copy is made and
// freed outside the timing).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "qimg/kernel.h"

namespace qimg::bench {

// A zeroed letter page, 2550 x 3300 (8.5 x 11 inches at 300 dpi), of one depth in directly
// addressable memory; 8 bits are grayscale.
struct LetterPage {
    static constexpr int kWidth = 2550;
    static constexpr int kHeight = 3300;
    BitmapHandle b{};
    explicit LetterPage(int bits) {
        KernelCreateBitmap(&b, sizeof b, KERNEL_MEMORY_CONVENTIONAL, kWidth, kHeight, bits,
                           bits == 8 ? ORDER_GRAY : ORDER_BGR, nullptr, TOP_LEFT, nullptr);
    }
    ~LetterPage() { FreeBitmap(&b); }
    LetterPage(const LetterPage&) = delete;
    LetterPage& operator=(const LetterPage&) = delete;
    uint8_t* row(int y) { return static_cast<uint8_t*>(b.Data) + static_cast<size_t>(y) * b.BytesPerLine; }
};

inline size_t stored_bytes(const BitmapHandle& b) { return static_cast<size_t>(b.BytesPerLine) * b.Height; }

inline void copy_reference(benchmark::State& state, const BitmapHandle& page) {
    const size_t bytes = stored_bytes(page);
    std::vector<uint8_t> to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), page.Data, bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

template <class Op>
void on_fresh_copy(benchmark::State& state, const BitmapHandle& page, Op op) {
    BitmapHandle work{};
    for (auto _ : state) {
        state.PauseTiming();
        DuplicateBitmap(&work, &page, sizeof work);
        state.ResumeTiming();
        if (op(&work) != SUCCESS) state.SkipWithError("failed");
        benchmark::ClobberMemory();
        state.PauseTiming();
        FreeBitmap(&work);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stored_bytes(page)));
}

}  // namespace qimg::bench
