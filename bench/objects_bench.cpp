// SPDX-License-Identifier: Apache-2.0
//
// The object operations on a generated 300-dpi letter page (2550 x 3300, 1 bit): lines of
// text-like characters (strokes, bowls, dots of i), three binder holes 40 pixels across in
// the left margin, 2000 specks of 1 to 3 pixels, and an inverted heading (a 1600 x 90 black
// bar with white letters).
// Q_DotRemoveBitmap (objects up to 3 x 3), Q_HolePunchRemoveBitmap (defaults) and
// Q_InvertedTextBitmap (boxes from 200 x 40, 60 to 95 percent black) run on both memory
// kinds. Leptonica (when built in) is the reference of each group on the same page: speck
// removal with pixSelectBySize (objects under 4 x 4 dropped, 4-connected) for the dots,
// connected components with pixConnComp (boxes, 4-connected) for the other two.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "qimg/kernel.h"
#include "qimg/qimg.h"
#include "page_bitmap.hpp"

#ifdef QIMG_HAVE_LEPTONICA
#include <leptonica/allheaders.h>
#endif

namespace {

constexpr int kWidth = 2550, kHeight = 3300;
constexpr int64_t kPageBytes = int64_t{(kWidth + 7) / 8} * kHeight;

// The letter page as rows of bytes, bit 1 = black, most significant bit leftmost.
class LetterPage {
public:
    LetterPage() : stride_((kWidth + 31) / 32 * 4), bits_(static_cast<size_t>(stride_) * kHeight) {
        uint64_t seed = 2024;
        auto next = [&](int lo, int hi) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            return lo + static_cast<int>((seed >> 33) % static_cast<uint64_t>(hi - lo + 1));
        };
        // The inverted heading.
        rect(400, 150, 2000, 240, true);
        for (int x = 430; x + 40 < 1980; x += 52) rect(x, 175, x + 34, 215, false);
        // Text.
        for (int y = 320; y + 40 < kHeight - 150; y += 58) {
            for (int x = 350; x + 30 < kWidth - 200;) {
                const int w = next(10, 22);
                switch (next(0, 4)) {
                case 0: rect(x, y, x + 2, y + 28, true); break;                                   // l
                case 1: rect(x, y + 10, x + w, y + 12, true); rect(x, y + 10, x + 2, y + 28, true); break;  // r
                case 2: rect(x, y + 10, x + w, y + 28, true); rect(x + 3, y + 13, x + w - 3, y + 25, false); break;  // o
                case 3: rect(x, y + 3, x + 2, y + 5, true); rect(x, y + 10, x + 2, y + 28, true); break;  // i
                default: rect(x, y, x + 2, y + 28, true); rect(x, y + 17, x + w, y + 19, true); break;
                }
                x += w + next(3, 6);
                if (next(0, 7) == 0) x += next(12, 30);
            }
        }
        // Hole punches.
        for (int cy : {620, 1650, 2680}) disc(110, cy, 20);
        // Specks.
        for (int i = 0; i < 2000; ++i) {
            const int x = next(2, kWidth - 5), y = next(2, kHeight - 5), s = next(0, 2);
            rect(x, y, x + s, y + s, true);
        }
    }
    const uint8_t* bits() const { return bits_.data(); }
    int stride() const { return stride_; }
    bool black(int x, int y) const { return (bits_[static_cast<size_t>(y) * stride_ + x / 8] >> (7 - x % 8)) & 1; }

private:
    void put(int x, int y, bool on) {
        uint8_t& b = bits_[static_cast<size_t>(y) * stride_ + x / 8];
        const auto m = static_cast<uint8_t>(0x80u >> (x % 8));
        b = on ? static_cast<uint8_t>(b | m) : static_cast<uint8_t>(b & ~m);
    }
    void rect(int x1, int y1, int x2, int y2, bool on) {
        for (int y = y1; y <= y2; ++y)
            for (int x = x1; x <= x2; ++x) put(x, y, on);
    }
    void disc(int cx, int cy, int r) {
        for (int y = -r; y < r; ++y)
            for (int x = -r; x < r; ++x)
                if ((x + 0.5) * (x + 0.5) + (y + 0.5) * (y + 0.5) <= r * r) put(cx + x, cy + y, true);
    }
    int stride_;
    std::vector<uint8_t> bits_;
};

const LetterPage& letter() {
    static const LetterPage p;
    return p;
}

struct LetterBitmap : qimg::bench::PageBitmap {
    explicit LetterBitmap(int memoryKind)
        : PageBitmap(memoryKind, kWidth, kHeight, letter().bits(), letter().stride()) {}
};

// Runs `call` on a fresh copy of the page each iteration; counts the pixels changed.
template <class Call>
void run_on_page(benchmark::State& state, int memoryKind, Call call) {
    LetterBitmap bitmap(memoryKind);
    const int64_t before = bitmap.black_pixels();
    for (auto _ : state) {
        state.PauseTiming();
        bitmap.restore();
        state.ResumeTiming();
        if (call(&bitmap.b) != SUCCESS) state.SkipWithError("failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kPageBytes);
    state.counters["black_change"] = static_cast<double>(bitmap.black_pixels() - before);
}

void dots(benchmark::State& state, int memoryKind) {
    run_on_page(state, memoryKind, [](BitmapHandle* b) {
        DotRemoveOptions o{};
        o.StructSize = sizeof o;
        o.Flags = DOT_USE_SIZE;
        o.MinWidth = o.MinHeight = 1;
        o.MaxWidth = o.MaxHeight = 3;
        return Q_DotRemoveBitmap(b, &o, nullptr, nullptr);
    });
}

void holes(benchmark::State& state, int memoryKind) {
    run_on_page(state, memoryKind, [](BitmapHandle* b) {
        HolePunchOptions o{};
        o.StructSize = sizeof o;
        return Q_HolePunchRemoveBitmap(b, &o, nullptr, nullptr);
    });
}

void inverted(benchmark::State& state, int memoryKind) {
    run_on_page(state, memoryKind, [](BitmapHandle* b) {
        InvertedTextOptions o{};
        o.StructSize = sizeof o;
        o.MinInvertWidth = 200;
        o.MinInvertHeight = 40;
        o.MinBlackPercent = 60;
        o.MaxBlackPercent = 95;
        return Q_InvertedTextBitmap(b, &o, nullptr, nullptr);
    });
}

#ifdef QIMG_HAVE_LEPTONICA
struct LeptLetter {
    PIX* pix = nullptr;
    LeptLetter() {
        pix = pixCreate(kWidth, kHeight, 1);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                if (letter().black(x, y)) pixSetPixel(pix, x, y, 1);
    }
    ~LeptLetter() { pixDestroy(&pix); }
};

void leptonica_select(benchmark::State& state) {
    LeptLetter lept;
    l_int32 left = 0;
    for (auto _ : state) {
        PIX* kept = pixSelectBySize(lept.pix, 4, 4, 4, L_SELECT_IF_BOTH, L_SELECT_IF_GTE, nullptr);
        if (!kept) state.SkipWithError("failed");
        pixCountPixels(kept, &left, nullptr);
        pixDestroy(&kept);
    }
    state.counters["black_left"] = left;
    state.SetBytesProcessed(state.iterations() * kPageBytes);
}

void leptonica_components(benchmark::State& state) {
    LeptLetter lept;
    l_int32 count = 0;
    for (auto _ : state) {
        BOXA* boxes = pixConnComp(lept.pix, nullptr, 4);
        if (!boxes) state.SkipWithError("failed");
        count = boxaGetCount(boxes);
        boxaDestroy(&boxes);
    }
    state.counters["components"] = count;
    state.SetBytesProcessed(state.iterations() * kPageBytes);
}
BENCHMARK(leptonica_select)->Name("letter2550x3300_dots/reference")->Unit(benchmark::kMillisecond);
BENCHMARK(leptonica_components)->Name("letter2550x3300_holes/reference")->Unit(benchmark::kMillisecond);
BENCHMARK(leptonica_components)->Name("letter2550x3300_inverted/reference")->Unit(benchmark::kMillisecond);
#endif

BENCHMARK_CAPTURE(dots, d, KERNEL_MEMORY_CONVENTIONAL)->Name("letter2550x3300_dots/Q_DotRemoveBitmap_direct")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(dots, r, KERNEL_MEMORY_ROWS_ONLY)->Name("letter2550x3300_dots/Q_DotRemoveBitmap_rows_only")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(holes, d, KERNEL_MEMORY_CONVENTIONAL)->Name("letter2550x3300_holes/Q_HolePunchRemoveBitmap_direct")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(holes, r, KERNEL_MEMORY_ROWS_ONLY)->Name("letter2550x3300_holes/Q_HolePunchRemoveBitmap_rows_only")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(inverted, d, KERNEL_MEMORY_CONVENTIONAL)->Name("letter2550x3300_inverted/Q_InvertedTextBitmap_direct")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(inverted, r, KERNEL_MEMORY_ROWS_ONLY)->Name("letter2550x3300_inverted/Q_InvertedTextBitmap_rows_only")->Unit(benchmark::kMillisecond);

}  // namespace
