// SPDX-License-Identifier: Apache-2.0
//
// Border removal, smoothing and despeckle on a generated 300-dpi scan (2550 x 3300, 1 bit):
// a scanner border 40 to 70 pixels wide with a ragged inner edge on all four sides, blocks
// of text-like strokes with rough edges (one-pixel bumps and nicks), and scattered specks;
// and the 3 x 3 median despeckle on a 4096 x 4096 8-bit gray image (a smooth gradient with
// 1 % impulse noise).
// Despeckle is compared with the memcpy of the image's bytes in the same run; border removal
// and smoothing with the Leptonica calls for the same page, interleaved in one table and
// checked pixel by pixel first (see the table's notes).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "compare.hpp"
#include "leptonica_pix.hpp"
#include "page_bitmap.hpp"
#include "qimg/kernel.h"
#include "qimg/qimg.h"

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

BENCHMARK_CAPTURE(copy_bytes, page, scan().bits(), scan().bytes())
    ->Name("scan2550x3300_despeckle/reference")->Unit(benchmark::kMillisecond);
BENCHMARK(despeckle_page)->Name("scan2550x3300_despeckle/Q_DespeckleBitmap")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(copy_bytes, gray, gray_image().data(), static_cast<int64_t>(gray_image().size()))
    ->Name("gray4096x4096_despeckle/reference")->Unit(benchmark::kMillisecond);
BENCHMARK(despeckle_gray)->Name("gray4096x4096_despeckle/Q_DespeckleBitmap_8bit")->Unit(benchmark::kMillisecond);

int border_remove(BitmapHandle* b) { return Q_BorderRemoveBitmap(b, nullptr, nullptr, nullptr); }

int smooth(BitmapHandle* b) {
    SmoothOptions o{};
    o.StructSize = sizeof o;
    o.Length = 1;
    return Q_SmoothBitmap(b, &o, nullptr, nullptr);
}

#if QIMG_BENCH_LEPTONICA
using qimg::bench::LeptPix;

// Border: the components that touch the edge of the page, 8-connected, removed.
LeptPix lept_border(PIX* page) { return LeptPix(pixRemoveBorderConnComps(page, 8)); }

// Smoothing with runs of length 1: per side of the shapes (top, bottom, left, right edges,
// in our order), one hit-miss transform finds the one-pixel bumps (black, white on both
// sides and outside, black inside) and one the one-pixel nicks (white, black on both sides
// and inside, white outside); bumps are subtracted and nicks added before the next side.
struct EdgeSels {
    SEL* sels[8] = {};
    EdgeSels() {
        // x hit, o miss, space don't care; capitals mark the centre.
        const char* texts[] = {
            " o oXo x ", " o xOx x ",  // top edge: outside above
            " x oXo o ", " x xOx o ",  // bottom edge
            " o oXx o ", " x oOx x ",  // left edge: outside on the left
            " o xXo o ", " x xOo x ",  // right edge
        };
        for (int i = 0; i < 8; ++i) sels[i] = selCreateFromString(texts[i], 3, 3, "edge");
    }
    ~EdgeSels() {
        for (SEL*& sel : sels) selDestroy(&sel);
    }
    SEL* at(int i) const { return sels[i]; }
};

LeptPix lept_smooth(PIX* page) {
    static const EdgeSels edges;
    LeptPix out(pixCopy(nullptr, page));
    for (int side = 0; side < 4; ++side) {
        LeptPix bumps(pixHMT(nullptr, out.get(), edges.at(2 * side)));
        LeptPix nicks(pixHMT(nullptr, out.get(), edges.at(2 * side + 1)));
        pixSubtract(out.get(), out.get(), bumps.get());
        pixOr(out.get(), out.get(), nicks.get());
    }
    return out;
}
#endif

QIMG_BENCH_TABLE(scan_retouch) {
    using namespace qimg::bench;
    Table t("Border removal and smoothing, 2550 x 3300 1-bit scan (ragged borders, rough text edges)",
            {"operation", "qimg ms", "Leptonica ms", "ratio", "pixels changed, qimg / Leptonica", "pixels differing"});
    struct Case {
        const char* name;
        int (*ours)(BitmapHandle*);
#if QIMG_BENCH_LEPTONICA
        LeptPix (*peer)(PIX*);
#endif
    };
    const Case cases[] = {
#if QIMG_BENCH_LEPTONICA
        {"Q_BorderRemoveBitmap, defaults (all sides)", border_remove, lept_border},
        {"Q_SmoothBitmap, Length 1", smooth, lept_smooth},
#else
        {"Q_BorderRemoveBitmap, defaults (all sides)", border_remove},
        {"Q_SmoothBitmap, Length 1", smooth},
#endif
    };
#if QIMG_BENCH_LEPTONICA
    LeptPix page = pix_from_rows(scan().bits(), static_cast<size_t>(scan().stride()), kPageWidth, kPageHeight, 1);
#endif
    for (const Case& c : cases) {
        PageBitmap bitmap(KERNEL_MEMORY_CONVENTIONAL, kPageWidth, kPageHeight, scan().bits(), scan().stride());
        if (c.ours(&bitmap.b) != SUCCESS) {
            t.row({c.name, "failed", "-", "-", "-", "-"});
            continue;
        }
        std::vector<Contender> contenders = {{"qimg", [&] { c.ours(&bitmap.b); }, [&] { bitmap.restore(); }}};
#if QIMG_BENCH_LEPTONICA
        size_t stride = 0;
        const LeptPix result = c.peer(page.get());
        if (!result) {
            t.row({c.name, "-", "failed", "-", "-", "-"});
            continue;
        }
        const std::vector<uint8_t> theirs = rows_of(result.get(), &stride);
        const std::string agree = fmt_difference(differing_bits(bitmap.rows().data(), bitmap.b.BytesPerLine,
                                                                theirs.data(), stride, kPageWidth, kPageHeight),
                                                 int64_t{kPageWidth} * kPageHeight);
        const std::string changed =
            std::to_string(differing_bits(scan().bits(), scan().stride(), bitmap.rows().data(), bitmap.b.BytesPerLine,
                                          kPageWidth, kPageHeight).pixels) + " / " +
            std::to_string(differing_bits(scan().bits(), scan().stride(), theirs.data(), stride, kPageWidth,
                                          kPageHeight).pixels);
        contenders.push_back({"leptonica", [&] { LeptPix out = c.peer(page.get()); }});
        const std::vector<double> m = interleaved_medians(contenders);
        t.row({c.name, fmt_ms(m[0]), fmt_ms(m[1]), fmt_ratio(m[0] / m[1]), changed, agree});
#else
        const std::vector<double> m = interleaved_medians(contenders);
        t.row({c.name, fmt_ms(m[0]), "-", "-", "-", "-"});
#endif
    }
    t.note("Medians of 11 interleaved runs on one core; ratio = qimg / Leptonica (below 1: qimg is faster). "
           "qimg works in place on a page put back before each call (not timed); Leptonica returns a new picture. "
           "Leptonica calls: border pixRemoveBorderConnComps(page, 8); smoothing: for the top, bottom, left and right "
           "edges in turn, pixHMT with a 3 x 3 bump and a 3 x 3 nick element, pixSubtract of the bumps and pixOr of "
           "the nicks. Pixels differing: our page against Leptonica's after one call each (our smoothing treats a "
           "row's candidates one after another, each change blocking its neighbours; the hit-miss transform sees "
           "them all at once).");
    t.print();
}

}  // namespace
