// SPDX-License-Identifier: Apache-2.0
//
// Border removal, smoothing and despeckle on a generated 300-dpi scan (2550 x 3300, 1 bit):
// a scanner border 40 to 70 pixels wide with a ragged inner edge on all four sides, blocks
// of text-like strokes with rough edges (one-pixel bumps and nicks), and scattered specks;
// and the 3 x 3 median despeckle on a 4096 x 4096 8-bit gray image (a smooth gradient with
// 1 % impulse noise).
// Reference of each group, run on the same input in the same run: the memcpy of the
// image's bytes for despeckle; Leptonica (when built in) removing the border-connected
// components for border removal and a 3 x 3 opening plus closing for smoothing. Every case
// processes the image's bytes, so the ratio column compares times directly.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "qimg/kernel.h"
#include "qimg/qimg.h"

#ifdef QIMG_HAVE_LEPTONICA
#include <leptonica/allheaders.h>
#endif

namespace {

constexpr int kPageWidth = 2550, kPageHeight = 3300;
constexpr int kGraySide = 4096;

struct Lcg {
    uint64_t s;
    int next(int lo, int hi) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return lo + static_cast<int>((s >> 33) % static_cast<uint64_t>(hi - lo + 1));
    }
};

// The scan as rows of bytes, bit 1 = black, most significant bit leftmost.
class ScanPage {
public:
    ScanPage() : stride_((kPageWidth + 31) / 32 * 4), bits_(static_cast<size_t>(stride_) * kPageHeight) {
        Lcg rng{2024};
        // The border: each row (column) reaches in 40 to 70 pixels, changing slowly.
        int depth = 50;
        for (int y = 0; y < kPageHeight; ++y) {
            depth = std::clamp(depth + rng.next(-1, 1), 40, 70);
            set(0, y, depth - 1, y);
            set(kPageWidth - depth - 3, y, kPageWidth - 1, y);
        }
        for (int x = 0; x < kPageWidth; ++x) {
            depth = std::clamp(depth + rng.next(-1, 1), 40, 70);
            set(x, 0, x, depth - 1);
            set(x, kPageHeight - depth, x, kPageHeight - 1);
        }
        // Text: lines of stroke glyphs 28 pixels tall with rough edges.
        for (int y = 300; y + 40 < kPageHeight - 300; y += 55) {
            for (int x = 250; x + 40 < kPageWidth - 250;) {
                const int w = rng.next(10, 22);
                set(x, y, x + 2, y + 27);
                if (rng.next(0, 1)) set(x, y + 12, x + w, y + 14);
                if (rng.next(0, 2) == 0) set(x + w - 2, y, x + w, y + 27);
                if (rng.next(0, 4) == 0) set(x + 3, y - 1, x + 3, y - 1);        // a bump
                if (rng.next(0, 4) == 0) clear(x + 1, y + 27, x + 1, y + 27);    // a nick
                x += w + rng.next(4, 7) + (rng.next(0, 6) == 0 ? 25 : 0);
            }
        }
        for (int i = 0; i < 4000; ++i) {
            const int x = rng.next(100, kPageWidth - 100), y = rng.next(100, kPageHeight - 100);
            set(x, y, x + (i % 4 == 0), y);
        }
    }
    const uint8_t* bits() const { return bits_.data(); }
    int stride() const { return stride_; }
    bool black(int x, int y) const { return (bits_[static_cast<size_t>(y) * stride_ + x / 8] >> (7 - x % 8)) & 1; }
    int64_t bytes() const { return static_cast<int64_t>(bits_.size()); }

private:
    void set(int x1, int y1, int x2, int y2) {
        for (int y = y1; y <= y2; ++y)
            for (int x = x1; x <= x2; ++x) bits_[static_cast<size_t>(y) * stride_ + x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
    }
    void clear(int x1, int y1, int x2, int y2) {
        for (int y = y1; y <= y2; ++y)
            for (int x = x1; x <= x2; ++x) bits_[static_cast<size_t>(y) * stride_ + x / 8] &= static_cast<uint8_t>(~(0x80u >> (x % 8)));
    }
    int stride_;
    std::vector<uint8_t> bits_;
};

const ScanPage& scan() {
    static const ScanPage p;
    return p;
}

// The gray image: a gradient with impulse noise.
const std::vector<uint8_t>& gray_image() {
    static const std::vector<uint8_t> image = [] {
        std::vector<uint8_t> v(static_cast<size_t>(kGraySide) * kGraySide);
        Lcg rng{7};
        for (int y = 0; y < kGraySide; ++y)
            for (int x = 0; x < kGraySide; ++x) {
                uint8_t g = static_cast<uint8_t>((x + y) / 32);
                if (rng.next(0, 99) == 0) g = rng.next(0, 1) ? 255 : 0;
                v[static_cast<size_t>(y) * kGraySide + x] = g;
            }
        return v;
    }();
    return image;
}

// A qimg bitmap over an image's bytes, restored before every run.
struct Bitmap {
    BitmapHandle b{};
    const uint8_t* source;
    int64_t bytes;
    Bitmap(int width, int height, int bits, const uint8_t* data, int64_t size) : source(data), bytes(size) {
        const RGBQUAD palette[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
        KernelCreateBitmap(&b, sizeof b, KERNEL_MEMORY_CONVENTIONAL, width, height, bits,
                           bits == 8 ? ORDER_GRAY : ORDER_BGR, bits == 1 ? palette : nullptr, TOP_LEFT, data);
    }
    ~Bitmap() { FreeBitmap(&b); }
    void restore() { std::memcpy(b.Data, source, static_cast<size_t>(bytes)); }
};

Bitmap page_bitmap() { return Bitmap(kPageWidth, kPageHeight, 1, scan().bits(), scan().bytes()); }

template <class Op>
void run_on(benchmark::State& state, Bitmap& bitmap, Op op) {
    for (auto _ : state) {
        state.PauseTiming();
        bitmap.restore();
        state.ResumeTiming();
        if (op(&bitmap.b) != SUCCESS) state.SkipWithError("failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * bitmap.bytes);
}

void border_remove(benchmark::State& state) {
    Bitmap bitmap = page_bitmap();
    run_on(state, bitmap, [](BitmapHandle* b) { return Q_BorderRemoveBitmap(b, nullptr, nullptr, nullptr); });
}

void smooth(benchmark::State& state) {
    Bitmap bitmap = page_bitmap();
    run_on(state, bitmap, [](BitmapHandle* b) {
        SmoothOptions o{};
        o.StructSize = sizeof o;
        o.Length = 1;
        return Q_SmoothBitmap(b, &o, nullptr, nullptr);
    });
}

void despeckle_page(benchmark::State& state) {
    Bitmap bitmap = page_bitmap();
    run_on(state, bitmap, [](BitmapHandle* b) { return Q_DespeckleBitmap(b); });
}

void despeckle_gray(benchmark::State& state) {
    const auto& image = gray_image();
    Bitmap bitmap(kGraySide, kGraySide, 8, image.data(), static_cast<int64_t>(image.size()));
    run_on(state, bitmap, [](BitmapHandle* b) { return Q_DespeckleBitmap(b); });
}

void copy_bytes(benchmark::State& state, const uint8_t* data, int64_t bytes) {
    std::vector<uint8_t> to(static_cast<size_t>(bytes));
    for (auto _ : state) {
        std::memcpy(to.data(), data, static_cast<size_t>(bytes));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

#ifdef QIMG_HAVE_LEPTONICA
struct LeptPage {
    PIX* pix = nullptr;
    LeptPage() {
        pix = pixCreate(kPageWidth, kPageHeight, 1);
        for (int y = 0; y < kPageHeight; ++y)
            for (int x = 0; x < kPageWidth; ++x)
                if (scan().black(x, y)) pixSetPixel(pix, x, y, 1);
    }
    ~LeptPage() { pixDestroy(&pix); }
};

void leptonica_border(benchmark::State& state) {
    LeptPage lept;
    for (auto _ : state) {
        PIX* cleaned = pixRemoveBorderConnComps(lept.pix, 8);
        if (!cleaned) state.SkipWithError("failed");
        pixDestroy(&cleaned);
    }
    state.SetBytesProcessed(state.iterations() * scan().bytes());
}

void leptonica_open_close(benchmark::State& state) {
    LeptPage lept;
    for (auto _ : state) {
        PIX* opened = pixOpenBrick(nullptr, lept.pix, 3, 3);
        PIX* closed = opened ? pixCloseBrick(nullptr, opened, 3, 3) : nullptr;
        if (!closed) state.SkipWithError("failed");
        pixDestroy(&opened);
        pixDestroy(&closed);
    }
    state.SetBytesProcessed(state.iterations() * scan().bytes());
}
BENCHMARK(leptonica_border)->Name("scan2550x3300_border/reference")->Unit(benchmark::kMillisecond);
BENCHMARK(leptonica_open_close)->Name("scan2550x3300_smooth/reference")->Unit(benchmark::kMillisecond);
#endif

BENCHMARK(border_remove)->Name("scan2550x3300_border/Q_BorderRemoveBitmap_all_sides")->Unit(benchmark::kMillisecond);
BENCHMARK(smooth)->Name("scan2550x3300_smooth/Q_SmoothBitmap_length1")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(copy_bytes, page, scan().bits(), scan().bytes())
    ->Name("scan2550x3300_despeckle/reference")->Unit(benchmark::kMillisecond);
BENCHMARK(despeckle_page)->Name("scan2550x3300_despeckle/Q_DespeckleBitmap")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(copy_bytes, gray, gray_image().data(), static_cast<int64_t>(gray_image().size()))
    ->Name("gray4096x4096_despeckle/reference")->Unit(benchmark::kMillisecond);
BENCHMARK(despeckle_gray)->Name("gray4096x4096_despeckle/Q_DespeckleBitmap_8bit")->Unit(benchmark::kMillisecond);

}  // namespace
