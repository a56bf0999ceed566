// SPDX-License-Identifier: Apache-2.0
//
// The object operations on a generated 300-dpi letter page (2550 x 3300, 1 bit): lines of
// text-like characters (strokes, bowls, dots of i), three binder holes 40 pixels across in
// the left margin, 2000 specks of 1 to 3 pixels, and an inverted heading (a 1600 x 90 black
// bar with white letters).
// Q_DotRemoveBitmap (objects up to 3 x 3), Q_HolePunchRemoveBitmap (defaults) and
// Q_InvertedTextBitmap (boxes from 200 x 40, 60 to 95 percent black) run on both memory
// kinds, interleaved with the Leptonica calls that give the same page (see the table's
// notes), and the results are compared pixel by pixel before the timing.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "compare.hpp"
#include "leptonica_pix.hpp"
#include "page_bitmap.hpp"
#include "qimg/kernel.h"
#include "qimg/qimg.h"

namespace {

// Draws a synthetic page in memory, runs three qimg clean-up operations on it and prints a table
// of their times and results. The page is built once and only read afterwards; bitmaps of both
// memory kinds are filled from it, and the Leptonica side works from its own picture of the same
// rows. For each operation one untimed call per side comes first and the outcomes are compared;
// the timed runs follow, since they overwrite the bitmaps.
constexpr int kWidth = 2550, kHeight = 3300;

// The letter page as rows of bytes, bit 1 = black, most significant bit leftmost.
class LetterPage {
public:
    // Rows are rounded up to whole 32-bit words: (2550 + 31) / 32 * 4 gives 320 bytes, though 319
    // would hold the pixels. The vector starts at zero, so the page begins white. stride_ must
    // stay declared before bits_, because members are set up in that order and the size of bits_
    // needs it.
    LetterPage() : stride_((kWidth + 31) / 32 * 4), bits_(static_cast<size_t>(stride_) * kHeight) {
        uint64_t seed = 2024;
        // The fixed seed draws the same page on every run, and one extra call changes whatever is
        // drawn after it. Both ends are included: next(3, 6) takes the upper 31 bits modulo 4 and
        // adds 3.
        auto next = [&](int lo, int hi) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            return lo + static_cast<int>((seed >> 33) % static_cast<uint64_t>(hi - lo + 1));
        };
        // The inverted heading.
        rect(400, 150, 2000, 240, true);
        // Thirty white letters of 35 x 41 pixels, since rect includes both corners. They leave
        // 102641 of the bar's 1601 x 91 = 145691 pixels black, about 70 percent, within the 60 to
        // 95 that inverted() asks for.
        for (int x = 430; x + 40 < 1980; x += 52) rect(x, 175, x + 34, 215, false);
        // Text.
        for (int y = 320; y + 40 < kHeight - 150; y += 58) {
            for (int x = 350; x + 30 < kWidth - 200;) {
                const int w = next(10, 22);
                switch (next(0, 4)) {
                case 0: rect(x, y, x + 2, y + 28, true); break;                                   // l
                case 1: rect(x, y + 10, x + w, y + 12, true); rect(x, y + 10, x + 2, y + 28, true); break;  // r
                case 2: rect(x, y + 10, x + w, y + 28, true); rect(x + 3, y + 13, x + w - 3, y + 25, false); break;  // o
                // The dot is a separate 3 x 3 object, four white rows above the stem, so it falls
                // within the limits of dots() just as the specks do.
                case 3: rect(x, y + 3, x + 2, y + 5, true); rect(x, y + 10, x + 2, y + 28, true); break;  // i
                default: rect(x, y, x + 2, y + 28, true); rect(x, y + 17, x + w, y + 19, true); break;
                }
                // At least two white columns stay between neighbouring characters, so they do not
                // join until specks are drawn over them.
                x += w + next(3, 6);
                if (next(0, 7) == 0) x += next(12, 30);
            }
        }
        // Hole punches.
        for (int cy : {620, 1650, 2680}) disc(110, cy, 20);
        // Specks.
        for (int i = 0; i < 2000; ++i) {
            // Sides are 1 to 3 pixels because rect includes x + s, and the largest speck still
            // ends inside the page (2545 + 2 = 2547). Specks may land on text or on each other and
            // then belong to a larger object.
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
    // Tests pixel centres around a corner point, so the disc is exactly 2r pixels wide: r = 20 at
    // cx = 110 covers columns 90 to 129.
    void disc(int cx, int cy, int r) {
        for (int y = -r; y < r; ++y)
            for (int x = -r; x < r; ++x)
                if ((x + 0.5) * (x + 0.5) + (y + 0.5) * (y + 0.5) <= r * r) put(cx + x, cy + y, true);
    }
    int stride_;
    std::vector<uint8_t> bits_;
};

// Built on the first call and kept until the program ends, which the bitmaps need: PageBitmap
// holds a bare pointer to these rows, and restore() reads through it again.
const LetterPage& letter() {
    static const LetterPage p;
    return p;
}

struct LetterBitmap : qimg::bench::PageBitmap {
    explicit LetterBitmap(int memoryKind)
        : PageBitmap(memoryKind, kWidth, kHeight, letter().bits(), letter().stride()) {}
};

int dots(BitmapHandle* b) {
    DotRemoveOptions o{};
    o.StructSize = sizeof o;
    o.Flags = DOT_USE_SIZE;
    o.MinWidth = o.MinHeight = 1;
    o.MaxWidth = o.MaxHeight = 3;
    return Q_DotRemoveBitmap(b, &o, nullptr, nullptr);
}

int holes(BitmapHandle* b) {
    HolePunchOptions o{};
    o.StructSize = sizeof o;
    return Q_HolePunchRemoveBitmap(b, &o, nullptr, nullptr);
}

int inverted(BitmapHandle* b) {
    InvertedTextOptions o{};
    o.StructSize = sizeof o;
    o.MinInvertWidth = 200;
    o.MinInvertHeight = 40;
    o.MinBlackPercent = 60;
    o.MaxBlackPercent = 95;
    return Q_InvertedTextBitmap(b, &o, nullptr, nullptr);
}

#if QIMG_BENCH_LEPTONICA
using qimg::bench::LeptPix;

// Dots: keep every 4-connected component at least 4 pixels wide or high.
LeptPix lept_dots(PIX* page) { return LeptPix(pixSelectBySize(page, 4, 4, 4, L_SELECT_IF_EITHER, L_SELECT_IF_GTE, nullptr)); }

// Hole punches as our defaults find them on this page: in the left quarter, 8-connected
// components from 1.47 to 5.88 percent of the shorter side across, filling more than 70
// percent of their box (a disc fills 78.5), subtracted from the page.
LeptPix lept_holes(PIX* page) {
    const int w = pixGetWidth(page), h = pixGetHeight(page), side = std::min(w, h);
    // Here side is 2550, so lo = 37 and hi = 149. The 40-pixel discs pass; characters, 29 rows
    // high, are too small, and the heading, 237 columns wide within the strip, is too large.
    const int lo = side * 147 / 10000, hi = side * 588 / 10000;
    LeptPix out(pixCopy(nullptr, page));
    // The strip starts at 0, 0, so component boxes found in it are page positions as well, which
    // the removal from the full-size copy relies on.
    BOX* strip = boxCreate(0, 0, w / 4, h);
    LeptPix margin(pixClipRectangle(page, strip, nullptr));
    PIXA* parts = nullptr;
    BOXA* boxes = pixConnComp(margin.get(), &parts, 8);
    NUMA* large = pixaMakeSizeIndicator(parts, lo, lo, L_SELECT_IF_BOTH, L_SELECT_IF_GTE);
    NUMA* small = pixaMakeSizeIndicator(parts, hi, hi, L_SELECT_IF_BOTH, L_SELECT_IF_LTE);
    NUMA* fraction = pixaFindAreaFraction(parts);
    NUMA* solid = numaMakeThresholdIndicator(fraction, 0.7f, L_SELECT_IF_GT);
    NUMA* sized = numaLogicalOp(nullptr, large, small, L_INTERSECTION);
    NUMA* chosen = numaLogicalOp(nullptr, sized, solid, L_INTERSECTION);
    pixRemoveWithIndicator(out.get(), parts, chosen);
    for (NUMA* n : {large, small, fraction, solid, sized, chosen}) numaDestroy(&n);
    boxaDestroy(&boxes);
    pixaDestroy(&parts);
    boxDestroy(&strip);
    return out;
}

// Inverted text: 4-connected components at least 200 x 40 whose area (the component with
// its holes filled) is 60 to 95 percent black, the area inverted.
LeptPix lept_inverted(PIX* page) {
    LeptPix out(pixCopy(nullptr, page));
    PIXA* parts = nullptr;
    BOXA* boxes = pixConnComp(page, &parts, 4);
    for (int i = 0; i < boxaGetCount(boxes); ++i) {
        l_int32 x, y, bw, bh;
        boxaGetBoxGeometry(boxes, i, &x, &y, &bw, &bh);
        if (bw < 200 || bh < 40) continue;
        LeptPix part(pixaGetPix(parts, i, L_CLONE));
        // The white background is followed across corners too (8), the counterpart of a
        // 4-connected component: white that reaches the outside diagonally is not a hole. The
        // result is the component plus the letters it encloses.
        LeptPix area(pixFillClosedBorders(part.get(), 8));
        l_int32 black = 0, all = 0;
        pixCountPixels(part.get(), &black, nullptr);
        pixCountPixels(area.get(), &all, nullptr);
        // Whole percent, rounded down: 102641 * 100 / 145691 gives 70. A share of 95.9 becomes 95
        // and still passes.
        const int64_t percent = all ? int64_t{black} * 100 / all : 0;
        // XOR with the filled area turns the bar white and its letters black, and leaves pixels
        // outside the area alone.
        if (percent >= 60 && percent <= 95) pixRasterop(out.get(), x, y, bw, bh, PIX_SRC ^ PIX_DST, area.get(), 0, 0);
    }
    boxaDestroy(&boxes);
    pixaDestroy(&parts);
    return out;
}
#endif

QIMG_BENCH_TABLE(letter_objects) {
    using namespace qimg::bench;
    Table t("Object removal, 2550 x 3300 1-bit letter page (2000 specks, 3 holes, an inverted heading)",
            {"operation", "qimg ms", "qimg ms, rows only", "Leptonica ms", "ratio", "pixels changed, qimg / Leptonica", "pixels differing"});
    struct Case {
        const char* name;
        int (*ours)(BitmapHandle*);
#if QIMG_BENCH_LEPTONICA
        LeptPix (*peer)(PIX*);
#endif
    };
    const Case cases[] = {
#if QIMG_BENCH_LEPTONICA
        {"Q_DotRemoveBitmap, objects up to 3 x 3", dots, lept_dots},
        {"Q_HolePunchRemoveBitmap, defaults", holes, lept_holes},
        {"Q_InvertedTextBitmap, from 200 x 40, 60-95% black", inverted, lept_inverted},
#else
        {"Q_DotRemoveBitmap, objects up to 3 x 3", dots},
        {"Q_HolePunchRemoveBitmap, defaults", holes},
        {"Q_InvertedTextBitmap, from 200 x 40, 60-95% black", inverted},
#endif
    };
#if QIMG_BENCH_LEPTONICA
    // The peers return new pictures and leave this one unchanged, so it serves every case without
    // being restored.
    LeptPix page = pix_from_rows(letter().bits(), static_cast<size_t>(letter().stride()), kWidth, kHeight, 1);
#endif
    for (const Case& c : cases) {
        LetterBitmap direct(KERNEL_MEMORY_CONVENTIONAL), rowsOnly(KERNEL_MEMORY_ROWS_ONLY);
        std::vector<Contender> contenders = {
            {"qimg", [&] { c.ours(&direct.b); }, [&] { direct.restore(); }},
            {"qimg rows only", [&] { c.ours(&rowsOnly.b); }, [&] { rowsOnly.restore(); }},
        };
        std::string agree = "-", changed = "-";
        rowsOnly.restore();
        if (c.ours(&direct.b) != SUCCESS || c.ours(&rowsOnly.b) != SUCCESS) {
            t.row({c.name, "failed", "failed", "-", "-", "-", "-"});
            continue;
        }
        // Copied now, because the timed runs restore and change direct again.
        const std::vector<uint8_t> ours = direct.rows();
        // A difference between the memory kinds is only reported, in the last column; it does not
        // stop the timing.
        const Difference kinds = differing_bits(ours.data(), direct.b.BytesPerLine, rowsOnly.rows().data(),
                                                rowsOnly.b.BytesPerLine, kWidth, kHeight);
#if QIMG_BENCH_LEPTONICA
        size_t stride = 0;
        const LeptPix result = c.peer(page.get());
        if (!result) {
            t.row({c.name, "-", "-", "failed", "-", "-", "-"});
            continue;
        }
        const std::vector<uint8_t> theirs = rows_of(result.get(), &stride);
        changed = std::to_string(differing_bits(letter().bits(), letter().stride(), ours.data(), direct.b.BytesPerLine,
                                                kWidth, kHeight).pixels) + " / " +
                  std::to_string(differing_bits(letter().bits(), letter().stride(), theirs.data(), stride, kWidth,
                                                kHeight).pixels);
        agree = fmt_difference(differing_bits(ours.data(), direct.b.BytesPerLine, theirs.data(), stride, kWidth, kHeight),
                               int64_t{kWidth} * kHeight);
        // Third in the list, so its median is m[2]. The picture is released inside the run, so
        // freeing it is part of the time.
        contenders.push_back({"leptonica", [&] { LeptPix out = c.peer(page.get()); }});
#endif
        if (kinds.pixels != 0) agree += "; memory kinds differ in " + std::to_string(kinds.pixels);
        const std::vector<double> m = interleaved_medians(contenders);
#if QIMG_BENCH_LEPTONICA
        t.row({c.name, fmt_ms(m[0]), fmt_ms(m[1]), fmt_ms(m[2]), fmt_ratio(m[0] / m[2]), changed, agree});
#else
        t.row({c.name, fmt_ms(m[0]), fmt_ms(m[1]), "-", "-", changed, agree});
#endif
    }
    t.note("Medians of 11 interleaved runs on one core; ratio = qimg / Leptonica (below 1: qimg is faster). "
           "qimg works in place on a page put back before each call (not timed); Leptonica returns a new picture. "
           "Leptonica calls: dots pixSelectBySize(page, 4, 4, 4, L_SELECT_IF_EITHER, L_SELECT_IF_GTE) (keeps every "
           "4-connected component 4 or more pixels wide or high); hole punches: pixConnComp (8-connected) on the left "
           "quarter, pixaMakeSizeIndicator for 1.47 to 5.88% of the shorter side, pixaFindAreaFraction above 0.7, "
           "pixRemoveWithIndicator; inverted text: pixConnComp (4-connected, with the components) from 200 x 40, "
           "the area of each = pixFillClosedBorders(component, 8), 60 to 95% black, inverted by XOR of the area "
           "(pixRasterop PIX_SRC ^ PIX_DST). "
           "Pixels differing: our page against Leptonica's after one call each.");
    t.print();
}

}  // namespace
