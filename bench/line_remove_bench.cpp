// SPDX-License-Identifier: Apache-2.0
//
// Line removal and N-despeckle on a generated 300-dpi form page (2550 x 3300, 1 bit): lines
// of text-like blobs, a table of 2-pixel rules with text in its cells, underlined words and
// scattered specks.
// Q_LineRemoveBitmap runs horizontally and vertically on both memory kinds, interleaved in
// one table with Leptonica's composite-brick opening that pulls out the same rules (see the
// table's notes); Q_DespeckleN and Q_DotFill on the same page have no peer here.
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

// Draws one form page in memory and measures line removal, despeckling and dot filling on copies
// of it. Since the operations change their bitmap in place, each measured call starts from a
// restored page, with the restoring kept out of the time. Dot filling and despeckling run as
// Google Benchmark cases that also report how many pixels changed. Line removal has its own table:
// for each direction both sides first run once untimed to compare their pixels, then the timed
// calls run interleaved.
constexpr int kWidth = 2550, kHeight = 3300;
// Pixel bytes without row padding: 319 x 3300 = 1,052,700. The throughput figures use this, not
// the padded size.
constexpr int64_t kPageBytes = int64_t{(kWidth + 7) / 8} * kHeight;

// The form page as rows of bytes, bit 1 = black, most significant bit leftmost.
class FormPage {
public:
    // Rows are padded to whole 32-bit words: 2550 pixels need 319 bytes, and the stride is 320.
    FormPage() : stride_((kWidth + 31) / 32 * 4), bits_(static_cast<size_t>(stride_) * kHeight) {
        uint64_t seed = 12345;
        // Returns a whole number from lo to hi, both included, so next(12, 20) has 9 outcomes. It
        // takes the upper bits of the state because the low bits of such a generator repeat after
        // short periods. The fixed seed and the order of the calls determine the page, so an added
        // call changes everything drawn after it.
        auto next = [&](int lo, int hi) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            return lo + static_cast<int>((seed >> 33) % static_cast<uint64_t>(hi - lo + 1));
        };
        // Text lines in the top part, every third word underlined.
        for (int y = 200; y + 40 < 1900; y += 62) text_line(y, 150, kWidth - 150, next, true);
        // A table of 2-pixel rules, text in its cells.
        const int top = 2000, bottom = 3100, left = 150, right = kWidth - 150;
        // The height of 1100 is ten steps of 110, so the eleventh rule falls exactly on bottom.
        for (int y = top; y <= bottom; y += 110) fill(left, y, right, y + 1);
        for (int x = left; x <= right; x += 450) fill(x, top, x + 1, bottom + 1);
        // The loop above also ends exactly on right (150 + 5 x 450 = 2400), so the two fills
        // together cover columns 2399 to 2401, 3 pixels, which still fits MaxLineWidth.
        fill(right - 1, top, right, bottom + 1);
        // Ten lines of text, one per table row, clear of the horizontal rules. Columns are
        // ignored, so letters can cross the inner vertical rules, which tests how crossing strokes
        // are treated.
        for (int y = top + 30; y + 60 < bottom; y += 110) text_line(y, left + 20, right - 20, next, false);
        // Specks: single pixels and 2 x 2 dots scattered over the page.
        for (int i = 0; i < 3000; ++i) {
            // These ranges keep even a 2 x 2 dot at least 2 pixels away from the page edges.
            const int x = next(2, kWidth - 4), y = next(2, kHeight - 4);
            // One speck in three is a 2 x 2 dot: 1000 dots and 2000 single pixels, some of which
            // may land on text or rules.
            if (i % 3 == 0) fill(x, y, x + 1, y + 1); else fill(x, y, x, y);
        }
    }
    const uint8_t* bits() const { return bits_.data(); }
    int stride() const { return stride_; }

private:
    // Blackens a rectangle with both corners included. Bits are only set, so shapes may overlap in
    // any order. Nothing is clipped: callers must stay within the page. Pixel x = 10 is byte 1,
    // mask 0x80 >> 2 = 0x20.
    void fill(int x1, int y1, int x2, int y2) {
        for (int y = y1; y <= y2; ++y)
            for (int x = x1; x <= x2; ++x) bits_[static_cast<size_t>(y) * stride_ + x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
    }
    // Words of characters made of 3-pixel strokes, 30 pixels tall.
    template <class Next>
    void text_line(int y, int x1, int x2, Next& next, bool underline) {
        int x = x1, word = 0;
        // A word of 9 letters can advance 9 x 25 = 225 pixels, so the last one may end up to 24
        // past x2. Both callers leave more margin than that to the page edge.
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
                // Since w is the offset of a wide letter's last column, 2 to 4 white pixels
                // separate it from the next letter. That lies on both sides of the GapLength of 3,
                // so some aligned strokes of neighbouring letters are close enough to bridge.
                x += w + next(3, 5);
            }
            // Three white rows separate the underline from the letters. Its length follows the
            // word: two letters give at most 51 pixels, below MinLineLength, while nine give at
            // least 136.
            if (underline && ++word % 3 == 0) fill(start, y + 33, x, y + 34);
            x += next(15, 30);
        }
    }

    // Must stay declared before bits_, whose size is computed from it during construction.
    int stride_;
    std::vector<uint8_t> bits_;
};

const FormPage& form() {
    static const FormPage p;
    return p;
}

// The page as a qimg bitmap of either memory kind.
struct FormBitmap : qimg::bench::PageBitmap {
    explicit FormBitmap(int memoryKind) : PageBitmap(memoryKind, kWidth, kHeight, form().bits(), form().stride()) {}
};

LineRemoveOptions form_options(int type) {
    LineRemoveOptions o{};
    o.StructSize = sizeof o;
    o.Flags = LINE_USE_GAP;
    // Longer than any single letter stroke (at most 30 pixels), although those strokes are 3 wide
    // and so pass MaxLineWidth. The Leptonica opening uses the same 100; change both together.
    o.MinLineLength = 100;
    o.MaxLineWidth = 3;
    o.WallHeight = 12;
    o.MaxWallPercent = 20;
    o.GapLength = 3;
    o.RemoveType = type;
    return o;
}

void dot_fill(benchmark::State& state) {
    FormBitmap bitmap(KERNEL_MEMORY_CONVENTIONAL);
    // Counted on the untouched page. Each iteration starts from that page again, so the difference
    // at the end is the gain of one call, not a sum over iterations.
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
    // Must be read before the restore below, which brings back the original page that the count is
    // subtracted from.
    const int64_t after = bitmap.black_pixels();
    bitmap.restore();
    state.counters["whitened"] = static_cast<double>(bitmap.black_pixels() - after);
}

BENCHMARK(dot_fill)->Name("form2550x3300_dotfill/Q_DotFill_self")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(despeckle, n1, 1)->Name("form2550x3300_despeckle/Q_DespeckleN_1")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(despeckle, n2, 2)->Name("form2550x3300_despeckle/Q_DespeckleN_2")->Unit(benchmark::kMillisecond);

QIMG_BENCH_TABLE(form_lines) {
    using namespace qimg::bench;
    Table t("Line removal, 2550 x 3300 1-bit form page (2-pixel table rules, underlines, text, specks)",
            {"direction", "qimg ms", "qimg ms, rows only", "Leptonica ms, new outputs", "Leptonica ms, reused outputs",
             "ratio", "aim", "pixels changed, qimg / Leptonica", "pixels differing"});
    const std::string aim = "<= 1.0x";
#if QIMG_BENCH_LEPTONICA
    LeptPix page = pix_from_rows(form().bits(), static_cast<size_t>(form().stride()), kWidth, kHeight, 1);
#endif
    for (int type : {LINE_HORIZONTAL, LINE_VERTICAL}) {
        const char* name = type == LINE_HORIZONTAL ? "horizontal" : "vertical";
        FormBitmap direct(KERNEL_MEMORY_CONVENTIONAL), rowsOnly(KERNEL_MEMORY_ROWS_ONLY);
        // Options are built anew in each call, so nothing carries over from one run to the next.
        auto ours = [type](BitmapHandle* b) {
            LineRemoveOptions o = form_options(type);
            return Q_LineRemoveBitmap(b, &o, nullptr, nullptr);
        };
        // This untimed run checks for failure, which the timed calls below do not, and leaves the
        // results to compare. A failure gives a row of dashes, and the other direction still runs.
        if (ours(&direct.b) != SUCCESS || ours(&rowsOnly.b) != SUCCESS) {
            t.row({name, "failed", "failed", "-", "-", "-", aim, "-", "-"});
            continue;
        }
        // Taken now because the timed runs will restore and overwrite this bitmap.
        const std::vector<uint8_t> result = direct.rows();
        std::string changed = std::to_string(differing_bits(form().bits(), form().stride(), result.data(),
                                                            direct.b.BytesPerLine, kWidth, kHeight).pixels);
        const Difference kinds = differing_bits(result.data(), direct.b.BytesPerLine, rowsOnly.rows().data(),
                                                rowsOnly.b.BytesPerLine, kWidth, kHeight);
        // The third member puts the page back before each run, outside the timing. Without it,
        // later runs would work on a page whose lines are already gone.
        std::vector<Contender> contenders = {
            {"qimg", [&] { ours(&direct.b); }, [&] { direct.restore(); }},
            {"qimg rows only", [&] { ours(&rowsOnly.b); }, [&] { rowsOnly.restore(); }},
        };
        std::string agree = "-";
#if QIMG_BENCH_LEPTONICA
        // The rules are what survives an opening by a 100-pixel line (our MinLineLength).
        const int h = type == LINE_HORIZONTAL ? 100 : 1, v = type == LINE_HORIZONTAL ? 1 : 100;
        // A null destination makes Leptonica allocate the result. Both pictures are owned by
        // handles, so the timed call also includes freeing them.
        auto peer = [&] {
            LeptPix rules(pixOpenCompBrick(nullptr, page.get(), h, v));
            return LeptPix(pixSubtract(nullptr, page.get(), rules.get()));
        };
        // The same calls writing into pictures made once, outside the timing.
        LeptPix rulesKept(pixCreateTemplate(page.get())), cleanedKept(pixCreateTemplate(page.get()));
        auto peerReused = [&] {
            pixOpenCompBrick(rulesKept.get(), page.get(), h, v);
            pixSubtract(cleanedKept.get(), page.get(), rulesKept.get());
        };
        const LeptPix cleaned = peer();
        // Needed before the comparison: until this call the kept pictures are blank templates.
        peerReused();
        size_t reusedStride = 0;
        const std::vector<uint8_t> reused = rows_of(cleanedKept.get(), &reusedStride);
        size_t stride = 0;
        // rows_of turns Leptonica's words into bytes in reading order, so they can be compared bit
        // by bit with the qimg rows.
        const std::vector<uint8_t> theirs = rows_of(cleaned.get(), &stride);
        changed += " / " + std::to_string(differing_bits(form().bits(), form().stride(), theirs.data(), stride, kWidth,
                                                         kHeight).pixels);
        agree = fmt_difference(differing_bits(result.data(), direct.b.BytesPerLine, theirs.data(), stride, kWidth, kHeight),
                               int64_t{kWidth} * kHeight);
        // Both forms make the same calls, so a difference is not expected and is mentioned in the
        // table only if there is one.
        const Difference outputs = differing_bits(theirs.data(), stride, reused.data(), reusedStride, kWidth, kHeight);
        if (outputs.pixels != 0) agree += "; Leptonica's two forms differ in " + std::to_string(outputs.pixels);
        contenders.push_back({"leptonica", [&] { LeptPix out = peer(); }});
        contenders.push_back({"leptonica reused", peerReused});
#endif
        if (kinds.pixels != 0) agree += "; memory kinds differ in " + std::to_string(kinds.pixels);
        const std::vector<double> m = interleaved_medians(contenders);
#if QIMG_BENCH_LEPTONICA
        // The medians come back in the order of contenders, so 2 and 3 are the two Leptonica
        // forms. With qimg at 4 ms and those at 6 and 5, the ratio is 4 / 5 = 0.8.
        t.row({name, fmt_ms(m[0]), fmt_ms(m[1]), fmt_ms(m[2]), fmt_ms(m[3]), fmt_ratio(m[0] / std::min(m[2], m[3])), aim,
               changed, agree});
#else
        t.row({name, fmt_ms(m[0]), fmt_ms(m[1]), "-", "-", "-", aim, changed, agree});
#endif
    }
    // The text repeats the values of form_options and of the opening by hand, so keep it in step
    // when they change.
    t.note("Medians of 11 interleaved runs on one core; ratio = qimg / the faster Leptonica form (below 1: qimg is "
           "faster). qimg: LINE_USE_GAP, MinLineLength 100, MaxLineWidth 3, WallHeight 12, MaxWallPercent 20, "
           "GapLength 3, in place on a page put back before each call (not timed); its working planes (the page's "
           "columns, the marks) are asked for and freed in every call and are in its figure. Leptonica: rules = "
           "pixOpenCompBrick(page, 100, 1) (1, 100 vertically), the composite-brick opening, then "
           "pixSubtract(page, rules): 'new outputs' makes both pictures in every call, 'reused outputs' writes into "
           "two pictures made once before the timing. "
           "Leptonica also takes the pixels where text crosses a rule and keeps the rules' gaps; qimg keeps crossing "
           "strokes (walls) and bridges gaps of up to 3 pixels.");
    t.print();
}

}  // namespace
