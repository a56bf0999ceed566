// SPDX-License-Identifier: Apache-2.0
//
// Page slicing on a generated 2550 x 3300 24-bit flatbed scan (letter size at 300 dpi):
// white paper with four photographs in two rows, turned by 1.5 degrees. With deskew the page
// is measured, straightened and sliced; with SLICE_NO_DESKEW it is sliced as it is. The
// callback only counts the pictures. A copy of the page's bytes is the bandwidth reference.
#include <benchmark/benchmark.h>

#include "../tests/support/flatbed_page.hpp"
#include "bitmap_runs.hpp"
#include "qimg/qimg.h"

namespace {

const qimg::test::FlatbedPage& flatbed() {
    static const qimg::test::FlatbedPage page(
        2550, 3300, {{200, 300, 1000, 1300}, {1350, 320, 1000, 1280}, {200, 1800, 1000, 1300}, {1350, 1800, 1000, 1250}},
        1.5);
    return page;
}

struct Page {
    BitmapHandle b{};
    Page() { flatbed().create(&b); }
    ~Page() { FreeBitmap(&b); }
};

int count(BitmapHandle*, RECT*, int32_t, void* user) {
    ++*static_cast<int*>(user);
    return SUCCESS;
}

void reference(benchmark::State& state) {
    Page page;
    qimg::bench::copy_reference(state, page.b);
}

void slice(benchmark::State& state, unsigned flags) {
    Page page;
    SliceOptions o{sizeof o, 500, RGB(255, 255, 255), flags};
    for (auto _ : state) {
        int pictures = 0;
        int32_t angle = 0;
        if (Q_SliceBitmap(&page.b, &o, &angle, count, &pictures) != SUCCESS || pictures != 4)
            state.SkipWithError("unexpected result");
        benchmark::DoNotOptimize(angle);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * qimg::bench::stored_bytes(page.b)));
}

}  // namespace

BENCHMARK(reference)->Name("slice_bgr24_2550x3300_4photos/reference")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(slice, deskew, 0u)->Name("slice_bgr24_2550x3300_4photos/Q_SliceBitmap")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(slice, bilinear, SLICE_ROTATE_QUALITY_1)
    ->Name("slice_bgr24_2550x3300_4photos/Q_SliceBitmap_bilinear")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(slice, no_deskew, SLICE_NO_DESKEW)
    ->Name("slice_bgr24_2550x3300_4photos/Q_SliceBitmap_no_deskew")
    ->Unit(benchmark::kMillisecond);
