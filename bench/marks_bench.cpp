// SPDX-License-Identifier: Apache-2.0
//
// Registration marks against OpenCV, in the table marks_align: a generated 2550 x 3300 1-bit
// form at 300 dpi (four T marks of 60 pixels, boxes with rows of glyphs) scanned with a
// known shift, rotation and scale and 400 specks.
//
//  - search: Q_SearchRegMarksBitmap over four 600 x 600 areas around the marks;
//  - align: the whole step on the scan (search, centres of mass, parameters from three
//    pairs, apply on a copy of the page, the copy included);
//  - apply: Q_ApplyTransformationParameters on a copy of the 1-bit page (the copy included,
//    and measured alone) against OpenCV's warpAffine of the same page as 8-bit 0/255 with the
//    same nearest-neighbour map (one thread); OpenCV's estimateAffinePartial2D on the same
//    three point pairs against Q_GetTransformationParameters.
// The table checks that both sides recover the same angle and scale and that the two applied
// pages agree but for scattered pixels.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "compare.hpp"
#include "qimg/qimg.h"
#include "support/mark_forms.hpp"

#if QIMG_BENCH_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using namespace qimg;
using qimg::bench::fmt_ms;
using qimg::bench::fmt_ratio;

struct Random {
    std::mt19937 g{7};
    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g); }
};

// A 1-bit bitmap (black, white) whose white pixels are the mask's figure.
void to_bitmap(const forms::Mask& m, BitmapHandle& b) {
    const RGBQUAD palette[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    KernelCreateBitmap(&b, sizeof b, KERNEL_MEMORY_CONVENTIONAL, m.w, m.h, 1, ORDER_BGR, palette, TOP_LEFT, nullptr);
    std::vector<uint8_t> row(size_t(b.BytesPerLine));
    for (int y = 0; y < m.h; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < m.w; ++x)
            if (m.v[size_t(y) * m.w + x]) row[size_t(x >> 3)] |= uint8_t(0x80u >> (x & 7));
        PutBitmapRow(&b, row.data(), y, uint32_t(b.BytesPerLine));
    }
}

struct Marks {
    POINT centres[4];
    bool ok = true;
};

Marks find(BitmapHandle& b, const std::vector<std::pair<double, double>>& near) {
    Marks out;
    POINT found[4][4];
    SearchMarkOptions areas[4]{};
    for (int i = 0; i < 4; ++i) {
        SearchMarkOptions& o = areas[i];
        o.StructSize = sizeof o;
        o.Width = o.Height = 60;
        o.MinScale = 80;
        o.MaxScale = 120;
        o.Rect = RECT{int(near[i].first) - 300, int(near[i].second) - 300, int(near[i].first) + 300,
                      int(near[i].second) + 300};
        o.MaxMarks = 4;
        o.Marks = found[i];
    }
    if (Q_SearchRegMarksBitmap(&b, areas, 4) != SUCCESS) out.ok = false;
    POINT seeds[4];
    for (int i = 0; i < 4; ++i) {
        out.ok = out.ok && areas[i].FoundCount == 1;
        seeds[i] = found[i][0];
    }
    if (out.ok && Q_GetMarksCenterMassBitmap(&b, seeds, out.centres, 4) != SUCCESS) out.ok = false;
    return out;
}

QIMG_BENCH_TABLE(marks_align) {
    const int W = 2550, H = 3300;
    const std::vector<std::pair<int, int>> corners{{270, 270}, {2220, 270}, {270, 2970}, {2220, 2970}};
    Random rng;
    const forms::Form form = forms::make_form(W, H, 60, corners, rng);
    const forms::Scan truth{1.02, 1.5, 14.0, -9.0};
    const forms::Mask scanned = forms::scan_of(form.mask, truth, 400, rng);
    std::vector<std::pair<double, double>> near;
    for (auto [x, y] : corners) near.push_back(forms::mask_centre(form.mask, x, y, x + 60, y + 60));
    BitmapHandle tpl{}, scan{};
    to_bitmap(form.mask, tpl);
    to_bitmap(scanned, scan);

    const Marks ref = find(tpl, near), moved = find(scan, near);
    if (!ref.ok || !moved.ok) {
        std::printf("marks_align: marks not found\n");
        return;
    }
    int32_t tx = 0, ty = 0, angle = 0;
    uint32_t sx = 0, sy = 0;
    POINT r3[3] = {ref.centres[0], ref.centres[1], ref.centres[2]}, m3[3] = {moved.centres[0], moved.centres[1], moved.centres[2]};
    Q_GetTransformationParameters(&scan, r3, m3, &tx, &ty, &angle, &sx, &sy);
    double markError = 0;
    for (int i = 0; i < 4; ++i) {
        const auto [ex, ey] = truth.map(near[i].first, near[i].second, W, H);
        markError = std::max(markError, std::hypot(moved.centres[i].x / 100.0 - ex, moved.centres[i].y / 100.0 - ey));
    }

    auto applied_copy = [&] {
        BitmapHandle copy{};
        DuplicateBitmap(&copy, &scan, sizeof copy);
        Q_ApplyTransformationParameters(&copy, tx, ty, angle, sx, sy, TRANSFORM_QUALITY_0);
        FreeBitmap(&copy);
    };
    auto copy_only = [&] {
        BitmapHandle copy{};
        DuplicateBitmap(&copy, &scan, sizeof copy);
        FreeBitmap(&copy);
    };
    auto align = [&] {
        Marks m = find(scan, near);
        POINT a[3] = {ref.centres[0], ref.centres[1], ref.centres[2]}, b[3] = {m.centres[0], m.centres[1], m.centres[2]};
        int32_t x, y, g;
        uint32_t p, q;
        Q_GetTransformationParameters(&scan, a, b, &x, &y, &g, &p, &q);
        applied_copy();
    };
    auto search = [&] { find(scan, near); };

    qimg::bench::Table t("registration marks, 2550 x 3300 1-bit form, 300 dpi",
                         {"step", "qimg ms", "OpenCV ms", "ratio", "aim"});
#if QIMG_BENCH_OPENCV
    cv::setNumThreads(1);
    cv::Mat page8(H, W, CV_8U);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) page8.at<uint8_t>(y, x) = scanned.v[size_t(y) * W + x] ? 255 : 0;
    std::vector<cv::Point2f> from, to;
    for (int i = 0; i < 3; ++i) {
        from.emplace_back(ref.centres[i].x / 100.0f, ref.centres[i].y / 100.0f);
        to.emplace_back(moved.centres[i].x / 100.0f, moved.centres[i].y / 100.0f);
    }
    cv::Mat est = cv::estimateAffinePartial2D(from, to);
    const double cvScale = std::hypot(est.at<double>(0, 0), est.at<double>(1, 0));
    const double cvAngle = std::atan2(est.at<double>(1, 0), est.at<double>(0, 0)) * 180.0 / M_PI;
    const bool agree = std::fabs(cvAngle - angle / 100.0) < 0.05 && std::fabs(cvScale * 100 - sx) < 1.0;
    cv::Mat inverse, warped;
    cv::invertAffineTransform(est, inverse);
    auto cv_warp = [&] { cv::warpAffine(page8, warped, inverse, page8.size(), cv::INTER_NEAREST, cv::BORDER_CONSTANT, 0); };
    auto cv_estimate = [&] { est = cv::estimateAffinePartial2D(from, to); };
    auto qimg_params = [&] {
        POINT a[3] = {r3[0], r3[1], r3[2]}, b[3] = {m3[0], m3[1], m3[2]};
        int32_t x, y, g;
        uint32_t p, q;
        Q_GetTransformationParameters(&scan, a, b, &x, &y, &g, &p, &q);
    };
    auto m = qimg::bench::interleaved_medians({{"search", search},
                                               {"align", align},
                                               {"apply", applied_copy},
                                               {"copy", copy_only},
                                               {"warp", cv_warp},
                                               {"params", qimg_params},
                                               {"estimate", cv_estimate}});
    t.row({"search of four 600 x 600 areas", fmt_ms(m[0]), "", "", "< 20 ms"});
    t.row({"whole align step (search, centres, parameters, apply)", fmt_ms(m[1]), "", "", ""});
    t.row({"apply (copy of the page included) / warpAffine nearest", fmt_ms(m[2]), fmt_ms(m[4]), fmt_ratio(m[2] / m[4]), "<= 1.5x"});
    t.row({"  the copy of the page alone", fmt_ms(m[3]), "", "", ""});
    t.row({"parameters / estimateAffinePartial2D, three pairs", fmt_ms(m[5]), fmt_ms(m[6]), fmt_ratio(m[5] / m[6]), ""});
    t.note(std::string("angle and scale agree with OpenCV's estimate: ") + (agree ? "yes" : "NO") + " (OpenCV " +
           std::to_string(cvAngle) + " deg, scale " + std::to_string(cvScale) + ")");
    {
        // The two outputs side by side: the same map up to its rounding (three passes, the
        // shift in whole pixels, against one map of OpenCV's own estimate), so they differ only
        // along edges; the page shifted back alone, unturned, differs in about 4.5% of pixels.
        BitmapHandle copy{};
        DuplicateBitmap(&copy, &scan, sizeof copy);
        Q_ApplyTransformationParameters(&copy, tx, ty, angle, sx, sy, TRANSFORM_QUALITY_0);
        cv_warp();
        RGBQUAD colours[2]{};
        GetBitmapColors(&copy, 0, 2, colours);
        const unsigned whiteBit = colours[1].rgbRed > colours[0].rgbRed ? 1u : 0u;
        std::vector<uint8_t> row(size_t(copy.BytesPerLine));
        int64_t differ = 0;
        for (int y = 0; y < H; ++y) {
            GetBitmapRow(&copy, row.data(), y, uint32_t(row.size()));
            for (int x = 0; x < W; ++x) {
                const bool white = ((row[size_t(x >> 3)] >> (7 - (x & 7))) & 1u) == whiteBit;
                differ += white != (warped.at<uint8_t>(y, x) != 0);
            }
        }
        FreeBitmap(&copy);
        const double share = 100.0 * double(differ) / (double(W) * H);
        char line[160];
        std::snprintf(line, sizeof line, "apply against warpAffine: %lld pixels differ (%.3f%%), outputs agree: %s",
                      static_cast<long long>(differ), share, share < 1.0 ? "yes" : "NO");
        t.note(line);
    }
#else
    auto m = qimg::bench::interleaved_medians({{"search", search}, {"align", align}, {"apply", applied_copy}});
    t.row({"search of four 600 x 600 areas", fmt_ms(m[0]), "", "", "< 20 ms"});
    t.row({"whole align step", fmt_ms(m[1]), "", "", ""});
    t.row({"apply (copy included)", fmt_ms(m[2]), "", "", ""});
#endif
    char line[256];
    std::snprintf(line, sizeof line,
                  "recovered: shift %.2f, %.2f px (true %.2f, %.2f), angle %.2f deg (true %.2f), scale %u%% (true %.0f%%); "
                  "largest mark centre error %.2f px",
                  tx / 100.0, ty / 100.0, truth.dx, truth.dy, angle / 100.0, truth.degrees, sx, truth.scale * 100,
                  markError);
    t.note(line);
    t.print();
    FreeBitmap(&tpl);
    FreeBitmap(&scan);
}

}  // namespace
