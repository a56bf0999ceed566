// SPDX-License-Identifier: Apache-2.0
//
// Skew detection and correction on generated 300-dpi text pages (2550 x 3300, 1 bit: lines
// of word-like blobs 30 pixels high at irregular distances), each skewed by a known angle
// with the kernel's nearest-neighbour rotation. Per angle, interleaved in one table:
// detection by Q_DeskewBitmap (detect only) and Q_DeskewBitmapExt (range 15 degrees,
// resolution 0.1 degree, detect only) against Leptonica's pixFindSkew, and the full
// correction with the default (nearest-neighbour), the fast and the bilinear rotation
// against pixDeskew, and the correction at pixDeskew's quality: Q_DeskewBitmapExt with the
// fine search of qimg deskew and qimg clean (range 15 degrees, resolution 0.1 degree) and the
// default nearest rotation, in one call. The error is the absolute error of the measured
// correction in degrees (Leptonica's sign is taken as its own convention gives it: the
// better of the two signs); the skew left is what pixFindSkew finds on each corrected page.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "compare.hpp"
#include "leptonica_pix.hpp"
#include "page_bitmap.hpp"
#include "qimg/kernel.h"
#include "qimg/qimg.h"

namespace {

constexpr int kWidth = 2550, kHeight = 3300;
constexpr int kAngles[] = {-1000, -350, -120, 60, 250, 800};
// The fine search of qimg deskew and qimg clean when --range or --resolution is given alone:
// 15 degrees in steps of 0.1 degree.
constexpr unsigned kFineRange = 1500, kFineResolution = 1;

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

std::string degrees(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", v);
    return b;
}

QIMG_BENCH_TABLE(text_deskew) {
    using namespace qimg::bench;
    Table t("Deskew, 2550 x 3300 1-bit text pages skewed by known angles (ms; error in degrees)",
            {"skew", "Q_DeskewBitmap detect ms / error", "pixFindSkew ms / error", "detect ratio",
             "Q_DeskewBitmapExt ms / error", "ext ratio (aim <= 1.0x)", "Leptonica 15-degree sweep ms / error",
             "ext ratio to it", "deskew ms: nearest (default)", "fast", "bilinear", "pixDeskew ms",
             "deskew ratio, nearest (aim <= 1.0x) / fast", "skew left after deskew: nearest / pixDeskew",
             "fine deskew ms (Q_DeskewBitmapExt, nearest)", "fine deskew ratio (aim <= 1.0x)",
             "skew left after fine deskew"});
    for (int angle : kAngles) {
        int stride = 0;
        const auto& page = skewed_page(angle, &stride);
        PageBitmap still(KERNEL_MEMORY_CONVENTIONAL, kWidth, kHeight, page.data(), stride);
        PageBitmap turned(KERNEL_MEMORY_CONVENTIONAL, kWidth, kHeight, page.data(), stride);
        int detected = 0, extended = 0, rotated = 0;
        auto detect = [&] { Q_DeskewBitmap(&still.b, &detected, 0, DESKEW_DETECT_ONLY); };
        auto detect_ext = [&] { Q_DeskewBitmapExt(&still.b, &extended, kFineRange, kFineResolution, 0, DESKEW_DETECT_ONLY); };
        auto deskew_fine = [&] {
            Q_DeskewBitmapExt(&turned.b, &rotated, kFineRange, kFineResolution, RGB(255, 255, 255), DESKEW_ROTATE);
        };
        auto deskew = [&](unsigned flags) {
            return [&turned, &rotated, flags] { Q_DeskewBitmap(&turned.b, &rotated, RGB(255, 255, 255), flags); };
        };
        auto put_back = [&] { turned.restore(); };
        std::vector<Contender> contenders = {
            {"detect", detect},
            {"detect ext", detect_ext},
            {"nearest", deskew(DESKEW_ROTATE), put_back},
            {"fast", deskew(DESKEW_FAST_ROTATE), put_back},
            {"bilinear", deskew(DESKEW_ROTATE_QUALITY_1), put_back},
            {"fine", deskew_fine, put_back},
        };
        std::string findCell = "-", detectRatio = "-", extRatio = "-", sweepCell = "-", sweepRatio = "-",
                    deskewCell = "-", deskewRatio = "-", leftCell = "-", fineRatio = "-", fineLeftCell = "-";
#if QIMG_BENCH_LEPTONICA
        LeptPix pix = pix_from_rows(page.data(), static_cast<size_t>(stride), kWidth, kHeight, 1);
        l_float32 found = 0, confidence = 0, swept = 0, sweptConfidence = 0;
        contenders.push_back({"pixFindSkew", [&] { pixFindSkew(pix.get(), &found, &confidence); }});
        contenders.push_back({"pixDeskew", [&] { LeptPix out(pixDeskew(pix.get(), 0)); }});
        // pixFindSkew's own steps (sweep at 4x reduction by 1 degree, search at 2x down to
        // 0.01 degree) over the extended search's range of 15 degrees.
        contenders.push_back({"sweep 15", [&] {
                                  pixFindSkewSweepAndSearch(pix.get(), &swept, &sweptConfidence, 4, 2, 15.0f, 1.0f, 0.01f);
                              }});
#endif
        const std::vector<double> m = interleaved_medians(contenders, 7);
        const double a = angle / 100.0;
        const double detectError = std::fabs(detected + angle) / 100.0, extError = std::fabs(extended + angle) / 100.0;
#if QIMG_BENCH_LEPTONICA
        // Below Leptonica's least confidence (3) its angle is 0 and pixDeskew returns a copy
        // of the page: no rotation to compare ours with.
        const bool leptonicaFound = confidence >= 3.0f;
        const double findError = std::min(std::fabs(found - a), std::fabs(found + a));
        // m: 0 detect, 1 detect ext, 2 nearest, 3 fast, 4 bilinear, 5 fine, 6 pixFindSkew,
        // 7 pixDeskew, 8 the 15-degree sweep.
        findCell = fmt_ms(m[6]) + " / " + (leptonicaFound ? degrees(findError) : "finds none (" + degrees(findError) + ")");
        detectRatio = fmt_ratio(m[0] / m[6]);
        extRatio = fmt_ratio(m[1] / m[6]);
        sweepCell = fmt_ms(m[8]) + " / " + degrees(std::min(std::fabs(swept - a), std::fabs(swept + a)));
        sweepRatio = fmt_ratio(m[1] / m[8]);
        deskewCell = fmt_ms(m[7]) + (leptonicaFound ? "" : " (copies, does not rotate)");
        deskewRatio = leptonicaFound ? fmt_ratio(m[2] / m[7]) + " / " + fmt_ratio(m[3] / m[7]) : "-";
        fineRatio = leptonicaFound ? fmt_ratio(m[5] / m[7]) : "-";
        // The skew left on each corrected page, measured by pixFindSkew (untimed).
        auto skew_left = [](const Pix* corrected) {
            l_float32 left = 0, c = 0;
            pixFindSkew(const_cast<Pix*>(corrected), &left, &c);
            return degrees(std::fabs(left));
        };
        auto left_after = [&](const std::function<void()>& correct) {
            turned.restore();
            correct();
            const std::vector<uint8_t> ours = turned.rows();
            LeptPix oursPix = pix_from_rows(ours.data(), static_cast<size_t>(turned.b.BytesPerLine), turned.b.Width,
                                            turned.b.Height, 1);
            return skew_left(oursPix.get());
        };
        LeptPix theirs(pixDeskew(pix.get(), 0));
        leftCell = left_after(deskew(DESKEW_ROTATE)) + " / " + skew_left(theirs.get());
        fineLeftCell = left_after(deskew_fine);
#endif
        t.row({degrees(a), fmt_ms(m[0]) + " / " + degrees(detectError), findCell, detectRatio,
               fmt_ms(m[1]) + " / " + degrees(extError), extRatio, sweepCell, sweepRatio, fmt_ms(m[2]), fmt_ms(m[3]),
               fmt_ms(m[4]), deskewCell, deskewRatio, leftCell, fmt_ms(m[5]), fineRatio, fineLeftCell});
    }
    // What a new page costs each side: our deskew makes three (the measuring copy, the copy
    // rotated and the rotated result, handed over), pixDeskew one (its rotated picture).
    std::string newPages = "-";
    {
        int stride = 0;
        const auto& page = skewed_page(kAngles[0], &stride);
        std::vector<Contender> fresh = {
            {"qimg page", [&] { PageBitmap copy(KERNEL_MEMORY_CONVENTIONAL, kWidth, kHeight, page.data(), stride); }},
        };
#if QIMG_BENCH_LEPTONICA
        fresh.push_back({"Leptonica page", [&] {
                             LeptPix copy(pixCreate(kWidth, kHeight, 1));
                             std::memcpy(pixGetData(copy.get()), page.data(),
                                         std::min<size_t>(static_cast<size_t>(pixGetWpl(copy.get())) * 4,
                                                          static_cast<size_t>(stride)) * kHeight);
                         }});
#endif
        const std::vector<double> f = interleaved_medians(fresh, 7);
        newPages = fmt_ms(f[0]) + " ms in qimg" + (f.size() > 1 ? ", " + fmt_ms(f[1]) + " ms in Leptonica" : "");
    }
    t.note("Medians of 7 interleaved runs on one core; ratios = qimg / Leptonica (below 1: qimg is faster). "
           "Deskew = measure and rotate in place (the page put back before each call, not timed); pixDeskew(page, 0) "
           "measures and returns a new, rotated picture. Where Leptonica finds no angle with confidence 3 or more it "
           "returns a copy, and no deskew ratio is given. pixFindSkew sweeps 7 degrees; the 15-degree sweep is "
           "pixFindSkewSweepAndSearch with pixFindSkew's steps over the extended search's range. The fine deskew is "
           "one call of Q_DeskewBitmapExt (range 15 degrees, resolution 0.1 degree, the fine search of qimg deskew "
           "and qimg clean) that measures on a smeared copy and rotates with the default nearest rotation. The times include "
           "every new picture each side allocates (no output is reused): a new page of this size (allocated, filled, "
           "freed) costs " + newPages + "; our nearest deskew makes three, pixDeskew one. The skew left is what "
           "pixFindSkew measures on each corrected page (0.00: level or no skew found).");
    t.print();
}

}  // namespace
