// SPDX-License-Identifier: Apache-2.0
//
// One-pass gray jobs on 4096 x 4096 pictures, each interleaved in one table with a memcpy of
// the same bytes (and OpenCV where it does the same job): a 65536-entry sample table on 16-bit
// samples, a 256-entry table on 8-bit samples, the bit-field shift of 16-bit samples, and the
// window level of 16-bit samples to 8 bits through the linear VOI window (center 32768,
// width 20000); and the linear VOI table itself (65536 entries, no pixel pass).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compare.hpp"
#include "gray16_image.hpp"
#include "platform/util/lookup_util.hpp"
#include "qimg/qimg.h"

#if QIMG_BENCH_OPENCV
#include <opencv2/core.hpp>
#endif

namespace {

using qimg::bench::Gray16Image;
using qimg::bench::kGrayBytes;
using qimg::bench::kGraySide;

constexpr double kCenter = 32768.0, kWidth = 20000.0;
constexpr int64_t kPixels = int64_t{kGraySide} * kGraySide;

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

using namespace qimg::bench;

std::string fmt_fraction(double f) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", f);
    return b;
}

const uint8_t* pixels(const BitmapHandle& b) { return static_cast<const uint8_t*>(b.Data); }
size_t bytes(const BitmapHandle& b) { return static_cast<size_t>(b.BytesPerLine) * static_cast<size_t>(b.Height); }

// The memcpy of `n` bytes two ways: into a buffer written before (its pages are mapped) and
// into a buffer asked for by each call (malloc, the copy; freed outside the timing), which is
// what an operation that makes a new output pays for its memory. Both copy from a source
// rewritten before each call, as the in-place contenders' inputs are.
struct Copies {
    explicit Copies(size_t n) : n(n), from(n, 3), to(n, 0) {}
    size_t n;
    std::vector<uint8_t> from, to;
    void* fresh = nullptr;
    Contender reused() {
        return {"memcpy", [this] { std::memcpy(to.data(), from.data(), n); }, [this] { std::memset(from.data(), 3, n); }};
    }
    Contender allocated() {
        return {"memcpy, new output",
                [this] {
                    fresh = std::malloc(n);
                    if (fresh) std::memcpy(fresh, from.data(), n);
                    benchmark::DoNotOptimize(fresh);
                },
                [this] {
                    std::free(fresh);
                    fresh = nullptr;
                    std::memset(from.data(), 3, n);
                }};
    }
    ~Copies() { std::free(fresh); }
};

// A pattern of every 16-bit value, as the ramp holds it, of 8 bits for the 8-bit pictures.
BitmapHandle gray8_ramp() {
    BitmapHandle b{};
    std::vector<uint8_t> v(static_cast<size_t>(kPixels));
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>((i * 7919u) >> 3);
    KernelCreateBitmap(&b, sizeof b, KERNEL_MEMORY_CONVENTIONAL, kGraySide, kGraySide, 8, ORDER_GRAY, nullptr,
                       TOP_LEFT, v.data());
    return b;
}

// Pixels where `b` differs from expect(source sample).
template <class Sample, class F>
int64_t differing(const BitmapHandle& b, const BitmapHandle& source, F expect) {
    int64_t n = 0;
    for (int32_t y = 0; y < b.Height; ++y) {
        const auto* s = reinterpret_cast<const Sample*>(pixels(source) + static_cast<size_t>(y) * source.BytesPerLine);
        const auto* r = pixels(b) + static_cast<size_t>(y) * b.BytesPerLine;
        for (int32_t x = 0; x < b.Width; ++x) {
            Sample got;
            std::memcpy(&got, r + sizeof(Sample) * static_cast<size_t>(x), sizeof got);
            n += got != static_cast<Sample>(expect(s[x]));
        }
    }
    return n;
}

void row_vs_copy(Table& t, const std::string& call, double ours, double copy, double copyFresh, const char* aim,
                 const std::string& agree) {
    t.row({call, fmt_ms(ours), fmt_ms(copy), fmt_fraction(copy / ours), fmt_ms(copyFresh),
           fmt_fraction(copyFresh / ours), aim, agree});
}

QIMG_BENCH_TABLE(gray_tables) {
    Table t("Lookup tables and sample shift, 4096 x 4096, against a memcpy of the same bytes",
            {"call", "ms", "memcpy ms", "fraction of memcpy", "memcpy to a new output ms",
             "fraction of that", "aim", "pixels differing from the plain rule"});

    {  // 16-bit samples through a 65536-entry table, in place.
        Gray16Image image;
        const std::vector<uint8_t> original(pixels(image.b), pixels(image.b) + kGrayBytes);
        std::vector<uint16_t> table(65536);
        for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint16_t>(65535 - ((i * 40503u) >> 4));
        const LutDescriptor d{sizeof(LutDescriptor), 65536, 0, 16};
        auto restore = [&] { std::memcpy(image.b.Data, original.data(), kGrayBytes); };
        auto ours = [&] { Q_ApplyModalityLUT(&image.b, table.data(), &d, 0); };
        restore();
        ours();
        Gray16Image source;
        const std::string agree = fmt_difference(
            {differing<uint16_t>(image.b, source.b, [&](uint16_t v) { return table[v]; }), 0}, kPixels);
        Copies copies(kGrayBytes);
        const auto m = interleaved_medians({{"qimg", ours, restore}, copies.reused(), copies.allocated()});
        row_vs_copy(t, "Q_ApplyModalityLUT, 16 bits, 65536 entries, in place", m[0], m[1], m[2], ">= 0.5", agree);

        // The same table over a smooth picture (neighbouring samples close, as in a scan), where
        // neighbouring lookups share the table's cache lines.
        std::vector<uint8_t> smooth(kGrayBytes);
        for (size_t y = 0; y < size_t{kGraySide}; ++y)
            for (size_t x = 0; x < size_t{kGraySide}; ++x) {
                const auto v = static_cast<uint16_t>((x * 7 + y * 9) & 0xFFFF);
                std::memcpy(smooth.data() + 2 * (y * kGraySide + x), &v, 2);
            }
        auto restoreSmooth = [&] { std::memcpy(image.b.Data, smooth.data(), kGrayBytes); };
        restoreSmooth();
        ours();
        int64_t off = 0;
        for (size_t i = 0; i < size_t{kPixels}; ++i) {
            uint16_t in, got;
            std::memcpy(&in, smooth.data() + 2 * i, 2);
            std::memcpy(&got, pixels(image.b) + 2 * i, 2);
            off += got != table[in];
        }
        const auto s = interleaved_medians({{"qimg", ours, restoreSmooth}, copies.reused(), copies.allocated()});
        row_vs_copy(t, "Q_ApplyModalityLUT, 16 bits, 65536 entries, smooth picture", s[0], s[1], s[2], "-",
                    fmt_difference({off, 0}, kPixels));
    }
    {  // 8-bit samples through a 256-entry table, in place.
        BitmapHandle image = gray8_ramp(), source = gray8_ramp();
        const size_t n = bytes(image);
        const std::vector<uint8_t> original(pixels(image), pixels(image) + n);
        std::vector<int32_t> table(256);
        for (int i = 0; i < 256; ++i) table[static_cast<size_t>(i)] = (i * 167 + 13) % 256;
        std::vector<uint16_t> entries(table.begin(), table.end());
        const LutDescriptor d{sizeof(LutDescriptor), 256, 0, 8};
        auto restore = [&] { std::memcpy(image.Data, original.data(), n); };
        auto util = [&] { qimg::UtilApplyLookupTable(&image, table.data(), 256, 0, 0, 100); };
        auto modality = [&] { Q_ApplyModalityLUT(&image, entries.data(), &d, 0); };
        auto expect = [&](uint8_t v) { return table[v]; };
        restore();
        util();
        const std::string agreeUtil = fmt_difference({differing<uint8_t>(image, source, expect), 0}, kPixels);
        restore();
        modality();
        const std::string agreeModality = fmt_difference({differing<uint8_t>(image, source, expect), 0}, kPixels);
        Copies copies(n);
        std::vector<Contender> contenders = {
            {"util", util, restore}, {"modality", modality, restore}, copies.reused(), copies.allocated()};
#if QIMG_BENCH_OPENCV
        // The same table in place through cv::LUT on one thread, as an OpenCV user maps 8-bit pixels.
        cv::setNumThreads(1);
        cv::Mat pictureMat(kGraySide, kGraySide, CV_8UC1, image.Data, static_cast<size_t>(image.BytesPerLine));
        cv::Mat lutMat(1, 256, CV_8UC1);
        for (int i = 0; i < 256; ++i) lutMat.at<uint8_t>(0, i) = static_cast<uint8_t>(table[static_cast<size_t>(i)]);
        restore();
        cv::LUT(pictureMat, lutMat, pictureMat);
        const std::string agreeOpenCV = fmt_difference({differing<uint8_t>(image, source, expect), 0}, kPixels);
        contenders.push_back({"opencv", [&] { cv::LUT(pictureMat, lutMat, pictureMat); }, restore});
#endif
        const auto m = interleaved_medians(contenders);
        row_vs_copy(t, "UtilApplyLookupTable, 8 bits, 256 entries, in place", m[0], m[2], m[3], ">= 0.7", agreeUtil);
        row_vs_copy(t, "Q_ApplyModalityLUT, 8 bits, 256 entries, in place", m[1], m[2], m[3], ">= 0.7",
                    agreeModality);
#if QIMG_BENCH_OPENCV
        row_vs_copy(t, "OpenCV cv::LUT, 8 bits, 256 entries, in place (peer)", m[4], m[2], m[3], "-", agreeOpenCV);
#endif
        FreeBitmap(&image);
        FreeBitmap(&source);
    }
    {  // The 12-bit field at bits 0..11 moved to bits 4..15, into a new bitmap and in place.
        Gray16Image image;
        const std::vector<uint8_t> original(pixels(image.b), pixels(image.b) + kGrayBytes);
        BitmapHandle made{};
        auto release = [&] {
            if (made.Data) FreeBitmap(&made);
            made = BitmapHandle{};
        };
        auto into_new = [&] { Q_ShiftBitmapData(&made, &image.b, 0, 11, 4, 0); };
        auto restore = [&] {
            std::memcpy(image.b.Data, original.data(), kGrayBytes);
            image.b.LowBit = 0;
            image.b.HighBit = 15;
        };
        auto in_place = [&] { Q_ShiftBitmapData(nullptr, &image.b, 0, 11, 4, 0); };
        auto expect = [](uint16_t v) { return static_cast<uint16_t>((v & 0xFFF) << 4); };
        into_new();
        Gray16Image source;
        const std::string agreeNew = fmt_difference({differing<uint16_t>(made, source.b, expect), 0}, kPixels);
        release();
        in_place();
        const std::string agreeInPlace = fmt_difference({differing<uint16_t>(image.b, source.b, expect), 0}, kPixels);
        restore();
        Copies copies(kGrayBytes);
        const auto m = interleaved_medians(
            {{"new", into_new, release}, {"in place", in_place, restore}, copies.reused(), copies.allocated()});
        release();
        row_vs_copy(t, "Q_ShiftBitmapData, 16 bits, into a new bitmap", m[0], m[2], m[3], ">= 0.5", agreeNew);
        row_vs_copy(t, "Q_ShiftBitmapData, 16 bits, in place", m[1], m[2], m[3], ">= 0.5", agreeInPlace);
    }
    t.note("Medians of 11 interleaved runs on one core; fraction = memcpy time / qimg time (1 is the speed of the "
           "copy). The tables work in place, so their output memory is the input's: they are held to the memcpy "
           "into a buffer written before (the aim). The shift makes a new bitmap in both forms (in place, the "
           "source takes the new pixels, so that a stop leaves the source as it was); its fair reference is the "
           "memcpy into memory asked for by each call, also shown. Each in-place call's input is rewritten before "
           "it, untimed, and so is the memcpy's source. The last column compares every pixel with the table entry "
           "of the source sample, or the shifted field. The ramp's neighbouring samples lie 7919 apart, so each "
           "16-bit lookup reads a cache line of its own from the 128 KiB table; the smooth picture (x * 7 + y * 9) "
           "shows the same call where neighbours share lines.");
    t.print();
}

QIMG_BENCH_TABLE(window_level) {
    Table t("Window level, 4096 x 4096 16-bit ramp to 8 bits (center 32768, width 20000)",
            {"call", "ms", "ratio to qimg", "aim", "pixels differing from qimg"});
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
    const std::vector<uint8_t> result(pixels(work), pixels(work) + bytes(work));
    const auto resultStride = static_cast<size_t>(work.BytesPerLine);
    // With a status callback set the call works on a new 8-bit store, so that a stop could leave
    // the bitmap as it was.
    auto watched = [&] {
        STATUSCALLBACK before = nullptr;
        void* user = nullptr;
        SetStatusCallback([](int, void*) { return SUCCESS; }, nullptr, &before, &user);
        ours();
        SetStatusCallback(before, user, nullptr, nullptr);
    };
    fresh();
    watched();
    const std::string agreeWatched = fmt_difference(
        differing_samples(result.data(), resultStride, pixels(work), static_cast<size_t>(work.BytesPerLine), kGraySide,
                          kGraySide),
        kPixels);
    Copies copies(kGrayBytes / 2);
    std::vector<Contender> contenders = {{"qimg", ours, fresh}, copies.reused(), copies.allocated(),
                                         {"qimg, callback", watched, fresh}};
    std::string agree = "-";
#if QIMG_BENCH_OPENCV
    cv::setNumThreads(1);
    const cv::Mat source(kGraySide, kGraySide, CV_16UC1, image.b.Data, static_cast<size_t>(image.b.BytesPerLine));
    // v * 255 / (width - 1) + offset, rounded and saturated to 0..255 by convertTo; the half
    // step taken off the offset turns its rounding into the truncation of the VOI window.
    const double alpha = 255.0 / (kWidth - 1);
    const double beta = (0.5 - (kCenter - 0.5) / (kWidth - 1)) * 255.0 - 0.5;
    cv::Mat shown, made;
    source.convertTo(shown, CV_8U, alpha, beta);
    agree = fmt_difference(differing_samples(result.data(), resultStride, shown.data, shown.step, kGraySide, kGraySide),
                           kPixels);
    contenders.push_back({"opencv", [&] { source.convertTo(shown, CV_8U, alpha, beta); }});
    contenders.push_back({"opencv, new output", [&] { source.convertTo(made, CV_8U, alpha, beta); },
                          [&] { made.release(); }});
#endif
    const std::vector<double> m = interleaved_medians(contenders);
    FreeBitmap(&work);
    t.row({"Q_WindowLevelBitmap with the Q_ApplyLinearVOILUT table (8-bit output over the 16-bit store)", fmt_ms(m[0]),
           "1.00x", "-", "-"});
#if QIMG_BENCH_OPENCV
    t.row({"OpenCV Mat::convertTo(CV_8U, 255 / (width - 1), offset), output reused", fmt_ms(m[4]),
           fmt_ratio(m[0] / m[4]), "<= 1.0x", agree});
    t.row({"OpenCV Mat::convertTo, new output each call", fmt_ms(m[5]), fmt_ratio(m[0] / m[5]), "-", agree});
#endif
    t.row({"Q_WindowLevelBitmap with a status callback set (new 8-bit store)", fmt_ms(m[3]), fmt_ratio(m[0] / m[3]),
           "-", agreeWatched});
    t.row({"memcpy of the 16 MiB of 8-bit output, reused buffer", fmt_ms(m[1]), fmt_ratio(m[0] / m[1]), "-", "-"});
    t.row({"memcpy of the 16 MiB, new output each call", fmt_ms(m[2]), fmt_ratio(m[0] / m[2]), "-", "-"});
    t.note("Medians of 11 interleaved runs on one core; ratio = qimg / that call (below 1: qimg is faster); the aim "
           "holds qimg to OpenCV writing into a picture it allocated once. qimg bakes the display table into a copy "
           "of the 16-bit bitmap made before each call (not timed), which becomes 8-bit: with no status callback "
           "set, the 8-bit rows are written over the 16-bit ones and the store is trimmed, so no new memory is "
           "asked for; the window's staircase is computed (single precision, checked against every entry of the "
           "table before use) rather than looked up. OpenCV runs on one thread. OpenCV's convertTo computes in "
           "single precision and rounds, so a few values on the edge of a step may differ by one.");
    t.print();
}

}  // namespace
