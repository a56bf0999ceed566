// SPDX-License-Identifier: Apache-2.0
//
// Blank page detection on a 2550 x 3300 1-bit letter page, blank and with lines of text-like
// strokes, at each flag level; a memcpy of the page's bytes is the reference of each group.
#include <benchmark/benchmark.h>

#include "bitmap_runs.hpp"
#include "qimg/kernel.h"
#include "qimg/qimg.h"

namespace {

using qimg::bench::LetterPage;

// Draws one 1-bit test page and times the blank page detector on it. A Sheet is built once per
// benchmark, before the timed loop, and the same bitmap is passed to every call. The page starts
// white, with bits set to 1, and ink is drawn by clearing bits, so Specks and Text differ only in
// which bits are cleared. The verdict is checked as part of each timed call for blank and text
// pages; for specks only the return code counts.
struct Sheet {
    LetterPage page{1};
    enum Content { Blank, Specks, Text };
    explicit Sheet(Content content) {
        FillBitmap(&page.b, RGB(255, 255, 255));  // entry 0 of the default palette is black
        if (content == Blank) return;
        if (content == Specks) {
            // Dust and a horizontal rule: little ink, so every cleaning step runs.
            for (int i = 0; i < 400; ++i) {
                // The multipliers scatter the dots in a repeatable way: x stays within 450 to 2049
                // and y within 400 to 2799, well inside the page.
                const int x = 450 + (i * 7919) % 1600, y = 400 + (i * 104729) % 2400;
                // The leftmost pixel is the highest bit: x = 450 is byte 56, bit 2, so the mask is
                // 0xDF and one pixel turns black.
                page.row(y)[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
            }
            for (int y = 1600; y < 1604; ++y)
                for (int x = 500; x < 2000; ++x) page.row(y)[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
            return;
        }
        for (int y = 400; y < LetterPage::kHeight - 400; ++y) {
            // Bands of 30 rows alternate between ink and gap. Row 400 falls in band 13 and is
            // skipped, so the first inked row is 420.
            if ((y / 30) % 2) continue;
            uint8_t* row = page.row(y);
            for (int x = 450; x < LetterPage::kWidth - 450; ++x)
                if (((x * 5 + y * 3) % 13) < 4) row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
        }
    }
};

void detect(benchmark::State& state, Sheet::Content content, unsigned flags) {
    Sheet sheet(content);
    int isBlank = 0, accuracy = 0;
    for (auto _ : state) {
        if (Q_BlankPageDetectorBitmap(&sheet.page.b, &isBlank, &accuracy, nullptr, flags) != SUCCESS ||
            (content == Sheet::Text && isBlank) || (content == Sheet::Blank && !isBlank))
            state.SkipWithError("unexpected result");
        benchmark::DoNotOptimize(accuracy);
    }
    // RatioReporter takes its rates from this byte count and leaves out runs without one.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * qimg::bench::stored_bytes(sheet.page.b)));
}

// One reference serves all three contents, since memcpy's work depends on the page's size and not
// on its ink.
void reference(benchmark::State& state) {
    Sheet sheet(Sheet::Blank);
    qimg::bench::copy_reference(state, sheet.page.b);
}

// Combined with level 1 or 2 below; the level 0 runs pass no flags at all.
constexpr unsigned kAll = BLANKPAGE_REMOVE_LINES | BLANKPAGE_TRIM;

}  // namespace

BENCHMARK(reference)->Name("blank_1bit_2550x3300/reference")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(detect, blank0, Sheet::Blank, 0u)->Name("blank_1bit_2550x3300/blank_level0")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(detect, blank1, Sheet::Blank, 1u | kAll)->Name("blank_1bit_2550x3300/blank_despeckle_lines_trim")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(detect, blank2, Sheet::Blank, 2u | kAll)->Name("blank_1bit_2550x3300/blank_graded_lines_trim")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(detect, text0, Sheet::Text, 0u)->Name("blank_1bit_2550x3300/text_level0")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(detect, text1, Sheet::Text, 1u | kAll)->Name("blank_1bit_2550x3300/text_despeckle_lines_trim")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(detect, text2, Sheet::Text, 2u | kAll)->Name("blank_1bit_2550x3300/text_graded_lines_trim")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(detect, specks0, Sheet::Specks, 0u)->Name("blank_1bit_2550x3300/specks_level0")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(detect, specks1, Sheet::Specks, 1u | kAll)->Name("blank_1bit_2550x3300/specks_despeckle_lines_trim")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(detect, specks2, Sheet::Specks, 2u | kAll)->Name("blank_1bit_2550x3300/specks_graded_lines_trim")->Unit(benchmark::kMillisecond);
