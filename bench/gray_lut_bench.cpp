// SPDX-License-Identifier: Apache-2.0
//
// Window level of a 4096 x 4096 16-bit grayscale ramp to 8 bits through the linear VOI
// window (center 32768, width 20000), interleaved in one table with OpenCV's scaled
// conversion that gives the same 8-bit picture and with a memcpy of the same 32 MiB; and the
// linear VOI table itself (65536 entries, no pixel pass).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "compare.hpp"
#include "gray16_image.hpp"
#include "qimg/qimg.h"

#if QIMG_BENCH_OPENCV
#include <opencv2/core.hpp>
#endif

namespace {

using qimg::bench::Gray16Image;
using qimg::bench::kGrayBytes;
using qimg::bench::kGraySide;

constexpr double kCenter = 32768.0, kWidth = 20000.0;

// Builds and attaches the 65536-entry display table; touches no pixel.
void apply_linear_voi(benchmark::State& state) {
    Gray16Image image;
    for (auto _ : state) {
        if (Q_ApplyLinearVOILUT(&image.b, kCenter, kWidth, VOI_UPDATE_MINMAX) != SUCCESS) state.SkipWithError("failed");
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK(apply_linear_voi)->Name("voi_table_65536/Q_ApplyLinearVOILUT")->Unit(benchmark::kMicrosecond);

namespace {

QIMG_BENCH_TABLE(window_level) {
    using namespace qimg::bench;
    Table t("Window level, 4096 x 4096 16-bit ramp to 8 bits (center 32768, width 20000)",
            {"call", "ms", "ratio to qimg", "pixels differing from qimg"});
    Gray16Image image;
    if (Q_ApplyLinearVOILUT(&image.b, kCenter, kWidth, 0) != SUCCESS) return;
    const std::vector<DisplayEntry> lut(image.b.Lut, image.b.Lut + image.b.LutLength);
    BitmapHandle work{};
    auto fresh = [&] {
        if (work.Data) FreeBitmap(&work);
        DuplicateBitmap(&work, &image.b, sizeof work);
    };
    auto ours = [&] { Q_WindowLevelBitmap(&work, 0, 15, lut.data(), static_cast<unsigned>(lut.size()), 0); };
    fresh();
    ours();
    [[maybe_unused]] const std::vector<uint8_t> result(static_cast<const uint8_t*>(work.Data),
                                      static_cast<const uint8_t*>(work.Data) + static_cast<size_t>(work.BytesPerLine) * work.Height);
    [[maybe_unused]] const auto resultStride = static_cast<size_t>(work.BytesPerLine);
    std::vector<uint8_t> to(kGrayBytes);
    std::vector<Contender> contenders = {
        {"qimg", ours, fresh},
        {"memcpy", [&] { std::memcpy(to.data(), image.b.Data, kGrayBytes); }},
    };
    std::string agree = "-";
#if QIMG_BENCH_OPENCV
    cv::setNumThreads(1);
    const cv::Mat source(kGraySide, kGraySide, CV_16UC1, image.b.Data, static_cast<size_t>(image.b.BytesPerLine));
    // v * 255 / (width - 1) + offset, rounded and saturated to 0..255 by convertTo; the half
    // step taken off the offset turns its rounding into the truncation of the VOI window.
    const double alpha = 255.0 / (kWidth - 1);
    const double beta = (0.5 - (kCenter - 0.5) / (kWidth - 1)) * 255.0 - 0.5;
    cv::Mat shown;
    source.convertTo(shown, CV_8U, alpha, beta);
    agree = fmt_difference(differing_samples(result.data(), resultStride, shown.data, shown.step, kGraySide, kGraySide),
                           int64_t{kGraySide} * kGraySide);
    contenders.push_back({"opencv", [&] { source.convertTo(shown, CV_8U, alpha, beta); }});
#endif
    const std::vector<double> m = interleaved_medians(contenders);
    FreeBitmap(&work);
    t.row({"Q_WindowLevelBitmap with the Q_ApplyLinearVOILUT table", fmt_ms(m[0]), "1.00x", "-"});
#if QIMG_BENCH_OPENCV
    t.row({"OpenCV Mat::convertTo(CV_8U, 255 / (width - 1), offset)", fmt_ms(m[2]), fmt_ratio(m[0] / m[2]), agree});
#endif
    t.row({"memcpy of the 32 MiB", fmt_ms(m[1]), fmt_ratio(m[0] / m[1]), "-"});
    t.note("Medians of 11 interleaved runs on one core; ratio = qimg / that call (below 1: qimg is faster). qimg "
           "bakes the display table into a copy of the 16-bit bitmap made before each call (not timed), which "
           "becomes 8-bit; OpenCV (one thread) writes into an 8-bit picture allocated once. OpenCV's convertTo "
           "computes in single precision and rounds, so a few values on the edge of a step may differ by one.");
    t.print();
}

}  // namespace
