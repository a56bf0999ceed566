// SPDX-License-Identifier: Apache-2.0
//
// Template matching and digital subtraction against OpenCV, in the tables match_single,
// match_list and match_subtract.
//
//  - match_single: a 64 x 64 template cut from a 2048 x 2048 8-bit page of noise on which it
//    is stamped five times; qimg at percent 100 and 90, step 1, against OpenCV matchTemplate
//    (TM_SQDIFF, TM_CCOEFF_NORMED) followed by the peak picking a user writes to get the
//    same answer: take the best place, keep it when it passes the threshold, blank out the
//    places it overlaps, repeat.
//  - match_list: 10 glyph templates of 16 x 24 over a 2550 x 3300 page set with lines of
//    those glyphs; qimg's list search against one matchTemplate (TM_SQDIFF) per glyph, the
//    best glyph per place, and the same row-by-row walk with claims as qimg's.
//  - match_subtract: live minus mask of two 4096 x 4096 16-bit frames, against a memcpy of
//    one frame and OpenCV's cv::subtract and cv::absdiff.
// Every table checks first that both sides found the same places.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "compare.hpp"
#include "qimg/kernel.h"
#include "qimg/qimg.h"

#if QIMG_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using qimg::bench::fmt_ms;
using qimg::bench::fmt_ratio;

struct Rng {
    uint64_t s = 0x9E3779B97F4A7C15ull;
    uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
};

// An 8-bit gray bitmap over a copy of `pixels` (w x h, rows of w bytes).
struct Gray8 {
    BitmapHandle b{};
    Gray8(int w, int h, const std::vector<uint8_t>& pixels) {
        KernelCreateBitmap(&b, sizeof b, KERNEL_MEMORY_CONVENTIONAL, w, h, 8, ORDER_GRAY, nullptr, TOP_LEFT, nullptr);
        for (int y = 0; y < h; ++y) PutBitmapRow(&b, pixels.data() + size_t(y) * w, y, uint32_t(w));
    }
    ~Gray8() { FreeBitmap(&b); }
};

using Places = std::vector<std::pair<int, int>>;  // (x, y), sorted

Places sorted(Places p) {
    std::sort(p.begin(), p.end());
    return p;
}

std::string same(const Places& a, const Places& b, size_t expected) {
    return sorted(a) == sorted(b) && a.size() == expected ? "yes (" + std::to_string(a.size()) + ")" : "NO";
}

#if QIMG_BENCH_OPENCV
// The user's peak picking: best place first, kept when it passes, its overlaps blanked out.
Places pick_peaks(cv::Mat result, bool smallerIsBetter, double threshold, int tw, int th, size_t most) {
    Places found;
    while (found.size() < most) {
        double lo, hi;
        cv::Point loAt, hiAt;
        cv::minMaxLoc(result, &lo, &hi, &loAt, &hiAt);
        const cv::Point at = smallerIsBetter ? loAt : hiAt;
        if (smallerIsBetter ? lo > threshold : hi < threshold) break;
        found.push_back({at.x, at.y});
        const cv::Rect blank(std::max(0, at.x - tw + 1), std::max(0, at.y - th + 1), 2 * tw - 1, 2 * th - 1);
        result(blank & cv::Rect(0, 0, result.cols, result.rows)) = smallerIsBetter ? 1e30 : -1e30;
    }
    return found;
}
#endif

QIMG_BENCH_TABLE(match_single) {
    constexpr int kSide = 2048, kT = 64;
    std::vector<uint8_t> page(size_t{kSide} * kSide);
    Rng rng;
    for (uint8_t& v : page) v = uint8_t(rng.next());
    // A textured patch (a seal with fine print, say): a template whose copies shifted by a
    // pixel no longer match, so that the first match in row order is the copy itself.
    std::vector<uint8_t> logo(size_t{kT} * kT);
    for (uint8_t& v : logo) v = uint8_t(rng.next() >> 7);
    const Places stamps = {{100, 80}, {900, 300}, {1500, 1200}, {300, 1700}, {1950, 1950}};
    for (auto [px, py] : stamps)
        for (int y = 0; y < kT; ++y) std::memcpy(&page[size_t(py + y) * kSide + px], &logo[size_t(y) * kT], kT);
    Gray8 pageBitmap(kSide, kSide, page), logoBitmap(kT, kT, logo);

    qimg::bench::Table t("template matching, 8-bit 2048 x 2048 page of noise, 64 x 64 textured template, five copies, step 1",
                         {"percent", "qimg ms", "OpenCV SQDIFF ms", "OpenCV CCOEFF_NORMED ms", "qimg / SQDIFF",
                          "same places"});
    for (uint32_t percent : {100u, 90u}) {
        Places ours;
        auto run_qimg = [&] {
            POINT points[64];
            uint32_t n = 0;
            Q_CorrelationBitmap(&pageBitmap.b, &logoBitmap.b, points, 64, &n, 1, 1, percent);
            ours.clear();
            for (uint32_t i = 0; i < n; ++i) ours.push_back({points[i].x, points[i].y});
        };
#if QIMG_BENCH_OPENCV
        cv::setNumThreads(1);
        const cv::Mat cvPage(kSide, kSide, CV_8UC1, page.data()), cvLogo(kT, kT, CV_8UC1, logo.data());
        // Thresholds for the same answer: exact copies (100), or samples within 10 % (90).
        const double perSample = percent == 100 ? 0.5 : 25.5;
        const double sqdiffLimit = perSample * perSample * kT * kT;
        const double ccoeffLimit = percent == 100 ? 0.999 : 0.9;
        Places sq, cc;
        auto run_sqdiff = [&] {
            cv::Mat r;
            cv::matchTemplate(cvPage, cvLogo, r, cv::TM_SQDIFF);
            sq = pick_peaks(r, true, sqdiffLimit, kT, kT, 64);
        };
        auto run_ccoeff = [&] {
            cv::Mat r;
            cv::matchTemplate(cvPage, cvLogo, r, cv::TM_CCOEFF_NORMED);
            cc = pick_peaks(r, false, ccoeffLimit, kT, kT, 64);
        };
        run_qimg();
        run_sqdiff();
        run_ccoeff();
        const std::string agree = same(ours, stamps, 5) + ", " + same(sq, stamps, 5) + ", " + same(cc, stamps, 5);
        auto m = qimg::bench::interleaved_medians({{"qimg", run_qimg}, {"sqdiff", run_sqdiff}, {"ccoeff", run_ccoeff}}, 5);
        t.row({std::to_string(percent), fmt_ms(m[0]), fmt_ms(m[1]), fmt_ms(m[2]), fmt_ratio(m[0] / m[1]), agree});
#else
        run_qimg();
        auto m = qimg::bench::interleaved_medians({{"qimg", run_qimg}}, 5);
        t.row({std::to_string(percent), fmt_ms(m[0]), "-", "-", "-", same(ours, stamps, 5)});
#endif
    }
    t.note("same places: qimg, SQDIFF, CCOEFF_NORMED each against the five stamps. OpenCV runs one thread; "
           "its peak picking takes the best place while it passes the threshold (SQDIFF <= (0.5 or 25.5)^2 "
           "per sample, CCOEFF_NORMED >= 0.999 or 0.9) and blanks the places it overlaps.");
    t.print();
}

QIMG_BENCH_TABLE(match_list) {
    constexpr int kW = 2550, kH = 3300, kGw = 16, kGh = 24, kGlyphs = 10;
    Rng rng;
    // Glyphs: strokes on a 4 x 6 grid of 4-pixel cells, about a third of the cells inked.
    std::vector<std::vector<uint8_t>> glyphs(kGlyphs, std::vector<uint8_t>(size_t{kGw} * kGh, 250));
    for (auto& g : glyphs) {
        bool cells[6][4];
        for (auto& row : cells)
            for (bool& c : row) c = rng.next() % 3 == 0;
        cells[0][0] = cells[5][3] = true;
        for (int y = 0; y < kGh; ++y)
            for (int x = 0; x < kGw; ++x)
                if (cells[y / 4][x / 4]) g[size_t(y) * kGw + x] = 10;
    }
    std::vector<uint8_t> page(size_t{kW} * kH, 250);
    Places placed;
    std::vector<uint32_t> which;
    for (int y = 60; y + kGh < kH - 60; y += 40)
        for (int x = 80; x + kGw < kW - 80; x += 20) {
            if (rng.next() % 6 == 0) continue;  // spaces between words
            const uint32_t g = uint32_t(rng.next() % kGlyphs);
            for (int r = 0; r < kGh; ++r) std::memcpy(&page[size_t(y + r) * kW + x], &glyphs[g][size_t(r) * kGw], kGw);
            placed.push_back({x, y});
            which.push_back(g);
        }
    Gray8 pageBitmap(kW, kH, page);
    std::vector<std::unique_ptr<Gray8>> glyphBitmaps;
    BitmapList list = nullptr;
    CreateBitmapList(&list);
    for (auto& g : glyphs) {
        glyphBitmaps.push_back(std::make_unique<Gray8>(kGw, kGh, g));
        InsertBitmapListItem(list, &glyphBitmaps.back()->b);
    }
    const uint32_t most = uint32_t(placed.size() + 100);
    std::vector<POINT> points(most);
    std::vector<uint32_t> indices(most);
    Places ours;
    auto run_qimg = [&] {
        uint32_t n = 0;
        Q_CorrelationListBitmap(&pageBitmap.b, list, points.data(), indices.data(), most, &n, 1, 1, 95);
        ours.clear();
        for (uint32_t i = 0; i < n; ++i) ours.push_back({points[i].x, points[i].y});
    };
    run_qimg();
    bool indicesRight = ours.size() == placed.size();
    for (size_t i = 0; indicesRight && i < ours.size(); ++i) {
        const size_t k = size_t(std::find(placed.begin(), placed.end(), ours[i]) - placed.begin());
        indicesRight = k < placed.size() && which[k] == indices[i];
    }

    qimg::bench::Table t("template list, 10 glyphs of 16 x 24 over an 8-bit 2550 x 3300 page, percent 95, step 1",
                         {"glyphs placed", "qimg ms", "OpenCV SQDIFF x 10 ms", "qimg / OpenCV", "same places"});
#if QIMG_BENCH_OPENCV
    cv::setNumThreads(1);
    const cv::Mat cvPage(kH, kW, CV_8UC1, page.data());
    std::vector<cv::Mat> cvGlyphs;
    for (auto& g : glyphs) cvGlyphs.emplace_back(kGh, kGw, CV_8UC1, g.data());
    Places theirs;
    auto run_opencv = [&] {
        // The best glyph per place, then the walk row by row with claims, as qimg's.
        cv::Mat best, bestIndex, r;
        for (int i = 0; i < kGlyphs; ++i) {
            cv::matchTemplate(cvPage, cvGlyphs[size_t(i)], r, cv::TM_SQDIFF);
            if (i == 0) {
                best = r.clone();
                bestIndex = cv::Mat::zeros(r.size(), CV_8UC1);
            } else {
                const cv::Mat better = r < best;
                r.copyTo(best, better);
                bestIndex.setTo(i, better);
            }
        }
        const double limit = 12.75 * 12.75 * kGw * kGh;
        cv::Mat claimed = cv::Mat::zeros(kH, kW, CV_8UC1);
        theirs.clear();
        for (int y = 0; y < best.rows; ++y) {
            const float* row = best.ptr<float>(y);
            for (int x = 0; x < best.cols; ++x) {
                if (row[x] > limit) continue;
                if (claimed.at<uint8_t>(y, x) || claimed.at<uint8_t>(y, x + kGw - 1) ||
                    claimed.at<uint8_t>(y + kGh - 1, x) || claimed.at<uint8_t>(y + kGh - 1, x + kGw - 1))
                    continue;
                theirs.push_back({x, y});
                claimed(cv::Rect(x, y, kGw, kGh)) = 1;
                x += kGw - 1;
            }
        }
    };
    run_opencv();
    auto m = qimg::bench::interleaved_medians({{"qimg", run_qimg}, {"opencv", run_opencv}}, 3);
    t.row({std::to_string(placed.size()), fmt_ms(m[0]), fmt_ms(m[1]), fmt_ratio(m[0] / m[1]),
           same(ours, placed, placed.size()) + ", " + same(theirs, placed, placed.size()) +
               (indicesRight ? ", glyphs right" : ", GLYPHS WRONG")});
#else
    auto m = qimg::bench::interleaved_medians({{"qimg", run_qimg}}, 3);
    t.row({std::to_string(placed.size()), fmt_ms(m[0]), "-", "-", same(ours, placed, placed.size())});
#endif
    t.note("same places: qimg and OpenCV each against the glyphs placed (and qimg's glyph index at each). "
           "OpenCV: one matchTemplate per glyph (one thread), the smallest SQDIFF per place, accepted up to "
           "12.75^2 per sample, claimed row by row like qimg's walk.");
    t.print();
    DestroyBitmapList(list);
}

QIMG_BENCH_TABLE(match_subtract) {
    constexpr int kSide = 4096;
    const size_t n = size_t{kSide} * kSide;
    std::vector<uint16_t> mask(n), live(n);
    Rng rng;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const size_t i = size_t(y) * kSide + x;
            mask[i] = uint16_t(20000 + (x + y) * 4 + rng.next() % 200);
            const bool vessel = std::abs((x * 3 + y) % 700 - 350) < 6;
            live[i] = uint16_t(vessel ? mask[i] - 9000 : mask[i]);
        }
    auto make = [&](const std::vector<uint16_t>& pixels, BitmapHandle& b) {
        KernelCreateBitmap(&b, sizeof b, KERNEL_MEMORY_CONVENTIONAL, kSide, kSide, 16, ORDER_GRAY, nullptr, TOP_LEFT,
                           pixels.data());
    };
    BitmapHandle liveBitmap{}, maskBitmap{};
    make(live, liveBitmap);
    make(mask, maskBitmap);

    // Agreement: qimg's centred result against the formula, sample by sample.
    Q_DigitalSubtractBitmap(&liveBitmap, &maskBitmap, 0);
    bool agree = true;
    std::vector<uint16_t> row(kSide);
    for (int y = 0; y < kSide && agree; y += 97) {
        GetBitmapRow(&liveBitmap, row.data(), y, kSide * 2);
        for (int x = 0; x < kSide; ++x) {
            const size_t i = size_t(y) * kSide + x;
            agree = agree && row[size_t(x)] == uint16_t((uint32_t(live[i]) - mask[i] + 65535u) >> 1);
        }
    }
    std::vector<uint16_t> copy(n);
    auto run_qimg = [&] { Q_DigitalSubtractBitmap(&liveBitmap, &maskBitmap, 0); };
    auto run_stretch = [&] { Q_DigitalSubtractBitmap(&liveBitmap, &maskBitmap, DIGSUB_STRETCH); };
    auto run_memcpy = [&] { std::memcpy(copy.data(), live.data(), n * 2); };

    qimg::bench::Table t("digital subtraction, two 16-bit 4096 x 4096 frames",
                         {"way", "ms", "/ memcpy of one frame", "check"});
#if QIMG_BENCH_OPENCV
    cv::setNumThreads(1);
    const cv::Mat cvLive(kSide, kSide, CV_16UC1, live.data()), cvMask(kSide, kSide, CV_16UC1, mask.data());
    cv::Mat out;
    auto run_subtract = [&] { cv::subtract(cvLive, cvMask, out); };
    auto run_absdiff = [&] { cv::absdiff(cvLive, cvMask, out); };
    auto m = qimg::bench::interleaved_medians({{"qimg", run_qimg}, {"stretch", run_stretch}, {"memcpy", run_memcpy},
                                               {"subtract", run_subtract}, {"absdiff", run_absdiff}},
                                              7);
    t.row({"qimg centred", fmt_ms(m[0]), fmt_ratio(m[0] / m[2]), agree ? "equals (live - mask + 65535) >> 1" : "WRONG"});
    t.row({"qimg --stretch", fmt_ms(m[1]), fmt_ratio(m[1] / m[2]), "two passes"});
    t.row({"memcpy of one frame", fmt_ms(m[2]), "1.00x", "32 MiB"});
    t.row({"OpenCV cv::subtract", fmt_ms(m[3]), fmt_ratio(m[3] / m[2]), "saturating, another result"});
    t.row({"OpenCV cv::absdiff", fmt_ms(m[4]), fmt_ratio(m[4] / m[2]), "|live - mask|, another result"});
#else
    auto m = qimg::bench::interleaved_medians({{"qimg", run_qimg}, {"stretch", run_stretch}, {"memcpy", run_memcpy}}, 7);
    t.row({"qimg centred", fmt_ms(m[0]), fmt_ratio(m[0] / m[2]), agree ? "formula" : "WRONG"});
    t.row({"qimg --stretch", fmt_ms(m[1]), fmt_ratio(m[1] / m[2]), "two passes"});
    t.row({"memcpy of one frame", fmt_ms(m[2]), "1.00x", "32 MiB"});
#endif
    t.note("No status callback is installed, so qimg writes each row as soon as it is done (reads two frames, "
           "writes one); with a callback it computes into a work plane first, so that a stop leaves the "
           "live frame as it was.");
    t.print();
    FreeBitmap(&liveBitmap);
    FreeBitmap(&maskBitmap);
}

}  // namespace
