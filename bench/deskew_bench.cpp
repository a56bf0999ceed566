// SPDX-License-Identifier: Apache-2.0
//
// Skew detection and correction on generated 300-dpi text pages (2550 x 3300, 1 bit: lines
// of word-like blobs 30 pixels high at irregular distances), each skewed by a known angle
// with the kernel's nearest-neighbour rotation. Per angle: detection by Q_DeskewBitmap
// (detect only) and Q_DeskewBitmapExt (range 15 degrees, resolution 0.1 degree, detect only)
// against Leptonica's pixFindSkew, and the full correction with the fast and the quality
// (bilinear) rotation against pixDeskew, when Leptonica is built in. error_deg is the
// absolute error of the measured correction in degrees (Leptonica's sign is compared as its
// own convention gives it: the better of the two signs). At the end the deskew runs print one
// table: per angle the best time of a call and the error of each, and the ratios of our
// detection and fast deskew to pixFindSkew and pixDeskew (at or below 1 is as fast or faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "page_bitmap.hpp"
#include "qimg/kernel.h"
#include "qimg/qimg.h"

#ifdef QIMG_BENCH_LEPTONICA
#include <leptonica/allheaders.h>
#endif

namespace {

constexpr int kWidth = 2550, kHeight = 3300;
constexpr int kAngles[] = {-1000, -350, -120, 60, 250, 800};

// Best milliseconds per call and errors, per angle, for the closing table (-1: not run).
struct Figures {
    double detect = -1, ext = -1, find = -1, fast = -1, quality = -1, deskew = -1;
    double detectError = -1, extError = -1, findError = -1;
    bool findFailed = false;
};
class Table {
    static std::string text(double v, int digits) {
        if (v < 0) return "-";
        char b[32];
        std::snprintf(b, sizeof b, "%.*f", digits, v);
        return b;
    }

public:
    Figures& at(int angle) { return rows_[angle]; }
    ~Table() {
        if (rows_.empty()) return;
        std::printf("\nDeskew, 2550 x 3300 1-bit text pages, best call in ms, error in degrees:\n\n");
        std::printf("| Skew | Q_DeskewBitmap detect ms / error | pixFindSkew ms / error | detect ratio | "
                    "Q_DeskewBitmapExt ms / error | fast deskew ms | pixDeskew ms | deskew ratio | quality deskew ms |\n");
        std::printf("|---|---|---|---|---|---|---|---|---|\n");
        for (const auto& [angle, f] : rows_) {
            std::printf("| %+.2f | %s / %s | %s | %s | %s / %s | %s | %s%s | %s | %s |\n", angle / 100.0,
                        text(f.detect, 1).c_str(), text(f.detectError, 2).c_str(),
                        f.find < 0 ? "-"
                                   : (text(f.find, 1) + " / " + (f.findFailed ? "fails (" : "") +
                                      text(f.findError, 2) + (f.findFailed ? ")" : ""))
                                         .c_str(),
                        f.find > 0 && f.detect > 0 ? text(f.detect / f.find, 2).c_str() : "-", text(f.ext, 0).c_str(),
                        text(f.extError, 2).c_str(), text(f.fast, 1).c_str(), text(f.deskew, 1).c_str(),
                        f.deskew >= 0 && f.findFailed ? " (no correction)" : "",
                        f.deskew > 0 && f.fast > 0 ? text(f.fast / f.deskew, 2).c_str() : "-",
                        text(f.quality, 0).c_str());
        }
    }

private:
    std::map<int, Figures> rows_;
};
Table table;

void keep_best(double& slot, std::chrono::steady_clock::time_point t0) {
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (slot < 0 || ms < slot) slot = ms;
}

// The skewed page's bytes (BytesPerLine rows, bit 1 black).
const std::vector<uint8_t>& skewed_page(int angle, int* stride) {
    static std::map<int, std::vector<uint8_t>> pages;
    qimg::bench::PageBitmap probe(KERNEL_MEMORY_CONVENTIONAL, kWidth, kHeight, nullptr, 0);
    *stride = probe.b.BytesPerLine;
    auto found = pages.find(angle);
    if (found != pages.end()) return found->second;
    BitmapHandle& b = probe.b;
    std::vector<uint8_t> row(static_cast<size_t>(b.BytesPerLine));
    uint64_t seed = 977;
    auto next = [&](int lo, int hi) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return lo + static_cast<int>((seed >> 33) % static_cast<uint64_t>(hi - lo + 1));
    };
    std::vector<uint8_t> ink(static_cast<size_t>(kWidth));
    int nextLine = 250, lineEnd = -1;
    for (int y = 0; y < kHeight; ++y) {
        if (y == nextLine && y < kHeight - 300) {
            lineEnd = y + 30;
            nextLine = y + next(60, 100);
            std::fill(ink.begin(), ink.end(), 0);
            for (int x = 200; x < kWidth - 200;) {
                const int len = next(40, 220);
                for (int i = x; i < std::min(x + len, kWidth - 200); ++i) ink[static_cast<size_t>(i)] = 1;
                x += len + next(18, 40);
            }
        }
        std::memset(row.data(), 0, row.size());
        if (y < lineEnd)
            for (int x = 0; x < kWidth; ++x)
                if (ink[static_cast<size_t>(x)] && ((x * 7 + y * 3) % 11 != 0)) row[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
        PutBitmapRow(&b, row.data(), y, static_cast<uint32_t>(row.size()));
    }
    KernelRotateBitmap(&b, angle, 0, RGB(255, 255, 255));
    std::vector<uint8_t> bytes(static_cast<size_t>(b.BytesPerLine) * kHeight);
    for (int y = 0; y < kHeight; ++y)
        GetBitmapRow(&b, bytes.data() + static_cast<size_t>(y) * b.BytesPerLine, y, static_cast<uint32_t>(b.BytesPerLine));
    return pages[angle] = std::move(bytes);
}

void detect(benchmark::State& state, int angle, bool ext) {
    int stride = 0;
    const auto& page = skewed_page(angle, &stride);
    qimg::bench::PageBitmap bitmap(KERNEL_MEMORY_CONVENTIONAL, kWidth, kHeight, page.data(), stride);
    int measured = 0;
    Figures& f = table.at(angle);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = ext ? Q_DeskewBitmapExt(&bitmap.b, &measured, 1500, 1, 0, DESKEW_DETECT_ONLY)
                           : Q_DeskewBitmap(&bitmap.b, &measured, 0, DESKEW_DETECT_ONLY);
        keep_best(ext ? f.ext : f.detect, t0);
        if (rc != SUCCESS) state.SkipWithError("failed");
    }
    state.counters["error_deg"] = std::fabs(measured + angle) / 100.0;
    (ext ? f.extError : f.detectError) = std::fabs(measured + angle) / 100.0;
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.size()));
}

void correct(benchmark::State& state, int angle, unsigned flags) {
    int stride = 0;
    const auto& page = skewed_page(angle, &stride);
    qimg::bench::PageBitmap bitmap(KERNEL_MEMORY_CONVENTIONAL, kWidth, kHeight, page.data(), stride);
    int measured = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bitmap.restore();
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        if (Q_DeskewBitmap(&bitmap.b, &measured, RGB(255, 255, 255), flags) != SUCCESS) state.SkipWithError("failed");
        keep_best(flags == DESKEW_FAST_ROTATE ? table.at(angle).fast : table.at(angle).quality, t0);
    }
    state.counters["error_deg"] = std::fabs(measured + angle) / 100.0;
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.size()));
}

#ifdef QIMG_BENCH_LEPTONICA
PIX* page_pix(int angle) {
    int stride = 0;
    const auto& page = skewed_page(angle, &stride);
    PIX* pix = pixCreate(kWidth, kHeight, 1);
    std::memcpy(pixGetData(pix), page.data(), page.size());  // same row size: 4-byte multiples
    pixEndianByteSwap(pix);
    return pix;
}

void leptonica_find(benchmark::State& state, int angle) {
    PIX* pix = page_pix(angle);
    l_float32 found = 0, conf = 0;
    Figures& f = table.at(angle);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const bool failed = pixFindSkew(pix, &found, &conf) != 0;
        keep_best(f.find, t0);
        if (failed) state.SkipWithError("no skew found");
    }
    // Below Leptonica's least confidence its angle is 0 and pixDeskew leaves the page alone.
    f.findFailed = conf < 3.0f;
    const double a = angle / 100.0;
    state.counters["error_deg"] = std::min(std::fabs(found - a), std::fabs(found + a));
    f.findError = state.counters["error_deg"];
    state.SetBytesProcessed(state.iterations() * int64_t{(kWidth + 31) / 32 * 4} * kHeight);
    pixDestroy(&pix);
}

void leptonica_deskew(benchmark::State& state, int angle) {
    PIX* pix = page_pix(angle);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        PIX* out = pixDeskew(pix, 0);
        keep_best(table.at(angle).deskew, t0);
        if (!out) state.SkipWithError("failed");
        pixDestroy(&out);
    }
    state.SetBytesProcessed(state.iterations() * int64_t{(kWidth + 31) / 32 * 4} * kHeight);
    pixDestroy(&pix);
}
#endif

std::string group(const char* what, int angle) {
    char name[64];
    std::snprintf(name, sizeof name, "text2550x3300_%s%+.2f", what, angle / 100.0);
    return name;
}

int register_all() {
    for (int angle : kAngles) {
#ifdef QIMG_BENCH_LEPTONICA
        benchmark::RegisterBenchmark((group("detect", angle) + "/reference").c_str(), leptonica_find, angle)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((group("deskew", angle) + "/reference").c_str(), leptonica_deskew, angle)
            ->Unit(benchmark::kMillisecond);
#endif
        benchmark::RegisterBenchmark((group("detect", angle) + "/Q_DeskewBitmap").c_str(), detect, angle, false)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((group("detect", angle) + "/Q_DeskewBitmapExt").c_str(), detect, angle, true)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((group("deskew", angle) + "/fast").c_str(), correct, angle, DESKEW_FAST_ROTATE)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((group("deskew", angle) + "/quality").c_str(), correct, angle, DESKEW_ROTATE_QUALITY_1)
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}
const int registered = register_all();

}  // namespace
