// SPDX-License-Identifier: Apache-2.0
//
// Line removal and N-despeckle on a generated 300-dpi form page (2550 x 3300, 1 bit): lines
// of text-like blobs, a table of 2-pixel rules with text in its cells, underlined words and
// scattered specks.
// Q_LineRemoveBitmap runs horizontally and vertically on both memory kinds (Q_DespeckleN and
// Q_DotFill on the same page have no peer here); in the same run
// Leptonica (when built in) opens the same page with a 101 x 1 and a 1 x 101 brick, the
// usual way to pull rules out with it, as the reference of each group. Every case processes
// the page's 1-bit bytes, so the ratio column compares times directly.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "qimg/kernel.h"
#include "qimg/qimg.h"
#include "page_bitmap.hpp"

#ifdef QIMG_BENCH_LEPTONICA
#include <leptonica/allheaders.h>
#endif

namespace {

constexpr int kWidth = 2550, kHeight = 3300;
constexpr int64_t kPageBytes = int64_t{(kWidth + 7) / 8} * kHeight;

// The form page as rows of bytes, bit 1 = black, most significant bit leftmost.
class FormPage {
public:
    FormPage() : stride_((kWidth + 31) / 32 * 4), bits_(static_cast<size_t>(stride_) * kHeight) {
        uint64_t seed = 12345;
        auto next = [&](int lo, int hi) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            return lo + static_cast<int>((seed >> 33) % static_cast<uint64_t>(hi - lo + 1));
        };
        // Text lines in the top part, every third word underlined.
        for (int y = 200; y + 40 < 1900; y += 62) text_line(y, 150, kWidth - 150, next, true);
        // A table of 2-pixel rules, text in its cells.
        const int top = 2000, bottom = 3100, left = 150, right = kWidth - 150;
        for (int y = top; y <= bottom; y += 110) fill(left, y, right, y + 1);
        for (int x = left; x <= right; x += 450) fill(x, top, x + 1, bottom + 1);
        fill(right - 1, top, right, bottom + 1);
        for (int y = top + 30; y + 60 < bottom; y += 110) text_line(y, left + 20, right - 20, next, false);
        // Specks: single pixels and 2 x 2 dots scattered over the page.
        for (int i = 0; i < 3000; ++i) {
            const int x = next(2, kWidth - 4), y = next(2, kHeight - 4);
            if (i % 3 == 0) fill(x, y, x + 1, y + 1); else fill(x, y, x, y);
        }
    }
    const uint8_t* bits() const { return bits_.data(); }
    int stride() const { return stride_; }
    bool black(int x, int y) const { return (bits_[static_cast<size_t>(y) * stride_ + x / 8] >> (7 - x % 8)) & 1; }

private:
    void fill(int x1, int y1, int x2, int y2) {
        for (int y = y1; y <= y2; ++y)
            for (int x = x1; x <= x2; ++x) bits_[static_cast<size_t>(y) * stride_ + x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
    }
    // Words of characters made of 3-pixel strokes, 30 pixels tall.
    template <class Next>
    void text_line(int y, int x1, int x2, Next& next, bool underline) {
        int x = x1, word = 0;
        while (x + 200 < x2) {
            const int letters = next(2, 9), start = x;
            for (int i = 0; i < letters; ++i) {
                const int w = next(12, 20);
                switch (next(0, 3)) {
                case 0: fill(x, y, x + 2, y + 29); break;                  // stem
                case 1: fill(x, y + 8, x + w, y + 10); fill(x, y + 8, x + 2, y + 29); break;  // r
                case 2: fill(x, y + 8, x + w, y + 10); fill(x, y + 27, x + w, y + 29);        // o
                        fill(x, y + 8, x + 2, y + 29); fill(x + w - 2, y + 8, x + w, y + 29); break;
                default: fill(x, y, x + 2, y + 29); fill(x, y + 18, x + w, y + 20); break;     // h-ish
                }
                x += w + next(3, 5);
            }
            if (underline && ++word % 3 == 0) fill(start, y + 33, x, y + 34);
            x += next(15, 30);
        }
    }

    int stride_;
    std::vector<uint8_t> bits_;
};

const FormPage& page() {
    static const FormPage p;
    return p;
}

// The page as a qimg bitmap of either memory kind.
struct FormBitmap : qimg::bench::PageBitmap {
    explicit FormBitmap(int memoryKind) : PageBitmap(memoryKind, kWidth, kHeight, page().bits(), page().stride()) {}
};

LineRemoveOptions form_options(int type) {
    LineRemoveOptions o{};
    o.StructSize = sizeof o;
    o.Flags = LINE_USE_GAP;
    o.MinLineLength = 100;
    o.MaxLineWidth = 3;
    o.WallHeight = 12;
    o.MaxWallPercent = 20;
    o.GapLength = 3;
    o.RemoveType = type;
    return o;
}

void line_remove(benchmark::State& state, int type, int memoryKind) {
    FormBitmap bitmap(memoryKind);
    for (auto _ : state) {
        state.PauseTiming();
        bitmap.restore();
        state.ResumeTiming();
        LineRemoveOptions o = form_options(type);
        if (Q_LineRemoveBitmap(&bitmap.b, &o, nullptr, nullptr) != SUCCESS) state.SkipWithError("failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kPageBytes);
    const int64_t after = bitmap.black_pixels();
    bitmap.restore();
    state.counters["whitened"] = static_cast<double>(bitmap.black_pixels() - after);
}

void dot_fill(benchmark::State& state) {
    FormBitmap bitmap(KERNEL_MEMORY_CONVENTIONAL);
    const int64_t before = bitmap.black_pixels();
    for (auto _ : state) {
        state.PauseTiming();
        bitmap.restore();
        state.ResumeTiming();
        if (Q_DotFill(&bitmap.b, &bitmap.b) != SUCCESS) state.SkipWithError("failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kPageBytes);
    state.counters["filled"] = static_cast<double>(bitmap.black_pixels() - before);
}

void despeckle(benchmark::State& state, int n) {
    FormBitmap bitmap(KERNEL_MEMORY_CONVENTIONAL);
    for (auto _ : state) {
        state.PauseTiming();
        bitmap.restore();
        state.ResumeTiming();
        if (Q_DespeckleN(&bitmap.b, n) != SUCCESS) state.SkipWithError("failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kPageBytes);
    const int64_t after = bitmap.black_pixels();
    bitmap.restore();
    state.counters["whitened"] = static_cast<double>(bitmap.black_pixels() - after);
}

#ifdef QIMG_BENCH_LEPTONICA
struct LeptPage {
    PIX* pix = nullptr;
    LeptPage() {
        pix = pixCreate(kWidth, kHeight, 1);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                if (page().black(x, y)) pixSetPixel(pix, x, y, 1);
    }
    ~LeptPage() { pixDestroy(&pix); }
};

void leptonica_open(benchmark::State& state, int hsize, int vsize) {
    LeptPage lept;
    l_int32 found = 0;
    for (auto _ : state) {
        PIX* opened = pixOpenBrick(nullptr, lept.pix, hsize, vsize);
        if (!opened) state.SkipWithError("failed");
        pixCountPixels(opened, &found, nullptr);
        pixDestroy(&opened);
    }
    state.counters["line_pixels"] = found;
    state.SetBytesProcessed(state.iterations() * kPageBytes);
}
BENCHMARK_CAPTURE(leptonica_open, h, 101, 1)->Name("form2550x3300_horizontal/reference")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(leptonica_open, v, 1, 101)->Name("form2550x3300_vertical/reference")->Unit(benchmark::kMillisecond);
#endif

BENCHMARK_CAPTURE(line_remove, hd, LINE_HORIZONTAL, KERNEL_MEMORY_CONVENTIONAL)
    ->Name("form2550x3300_horizontal/Q_LineRemoveBitmap_direct")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(line_remove, hr, LINE_HORIZONTAL, KERNEL_MEMORY_ROWS_ONLY)
    ->Name("form2550x3300_horizontal/Q_LineRemoveBitmap_rows_only")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(line_remove, vd, LINE_VERTICAL, KERNEL_MEMORY_CONVENTIONAL)
    ->Name("form2550x3300_vertical/Q_LineRemoveBitmap_direct")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(line_remove, vr, LINE_VERTICAL, KERNEL_MEMORY_ROWS_ONLY)
    ->Name("form2550x3300_vertical/Q_LineRemoveBitmap_rows_only")->Unit(benchmark::kMillisecond);
BENCHMARK(dot_fill)->Name("form2550x3300_dotfill/Q_DotFill_self")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(despeckle, n1, 1)->Name("form2550x3300_despeckle/Q_DespeckleN_1")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(despeckle, n2, 2)->Name("form2550x3300_despeckle/Q_DespeckleN_2")->Unit(benchmark::kMillisecond);

}  // namespace
