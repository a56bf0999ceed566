// SPDX-License-Identifier: Apache-2.0
//
// Median, minimum and maximum filters on a 4096 x 4096 natural-looking 8-bit image (smooth
// shading, texture, sensor noise, dark strokes) and its 16-bit version (the 8-bit value in
// the high byte, noise in the low byte), for windows of 3, 5, 7, 15 and 31. Each group
// "<filter><bits>_d<dim>" compares qimg with OpenCV (one thread) as its reference and with
// Leptonica where it has the filter; OpenCV's median takes 16-bit data only up to 5 x 5.
// The peers are built in only when their packages are installed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qimg/kernel.h"
#include "qimg/qimg.h"

#ifdef QIMG_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif
#ifdef QIMG_BENCH_LEPTONICA
#include <leptonica/allheaders.h>
#endif

namespace {

constexpr int kSide = 4096;
constexpr int kDims[] = {3, 5, 7, 15, 31};

struct Scene {
    std::vector<uint8_t> gray8;
    std::vector<uint16_t> gray16;
    Scene() : gray8(size_t{kSide} * kSide), gray16(size_t{kSide} * kSide) {
        uint64_t s = 0x9E3779B97F4A7C15ull;
        auto noise = [&s] {
            s ^= s << 13;
            s ^= s >> 7;
            s ^= s << 17;
            return s;
        };
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
                double v = 128 + 60 * std::sin(x / 97.0 + y / 151.0) +
                           40 * std::cos(std::hypot(x - 1500.0, y - 2200.0) / 60.0) +
                           15 * std::sin(x / 7.3) * std::cos(y / 5.1);
                // Dark strokes of a few pixels, like lines of text.
                if ((y / 24) % 3 == 1 && (x / 9) % 5 != 0 && (x + y / 2) % 13 < 3) v -= 90;
                v += static_cast<double>(noise() % 25) - 12;
                const auto b = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
                const size_t i = size_t(y) * kSide + x;
                gray8[i] = b;
                gray16[i] = static_cast<uint16_t>(b << 8 | (noise() & 0xFF));
            }
        }
    }
};

const Scene& scene() {
    static const Scene s;
    return s;
}

// The scene in a qimg bitmap, put back before every timed run (the filters work in place).
class Image {
public:
    explicit Image(int bits) : bits_(bits) {
        KernelCreateBitmap(&b_, sizeof b_, KERNEL_MEMORY_CONVENTIONAL, kSide, kSide, bits, ORDER_GRAY,
                           nullptr, TOP_LEFT, nullptr);
        reset();
    }
    ~Image() { FreeBitmap(&b_); }
    void reset() {
        const size_t rowBytes = size_t{kSide} * (bits_ / 8);
        const auto* from = bits_ == 8 ? static_cast<const void*>(scene().gray8.data())
                                      : static_cast<const void*>(scene().gray16.data());
        for (int y = 0; y < kSide; ++y)
            std::memcpy(static_cast<uint8_t*>(b_.Data) + size_t(y) * b_.BytesPerLine,
                        static_cast<const uint8_t*>(from) + y * rowBytes, rowBytes);
    }
    BitmapHandle* get() { return &b_; }
    size_t bytes() const { return size_t{kSide} * kSide * (bits_ / 8); }

private:
    BitmapHandle b_{};
    int bits_;
};

using Filter = int (*)(BitmapHandle*, unsigned);

void run_qimg(benchmark::State& state, Filter filter, int bits, int dim) {
    Image image(bits);
    for (auto _ : state) {
        state.PauseTiming();
        image.reset();
        state.ResumeTiming();
        if (filter(image.get(), static_cast<unsigned>(dim)) != SUCCESS) state.SkipWithError("failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.bytes()));
}

#ifdef QIMG_BENCH_OPENCV
enum class CvOp { Median, Erode, Dilate };

void run_opencv(benchmark::State& state, CvOp op, int bits, int dim) {
    cv::setNumThreads(1);
    cv::Mat src = bits == 8 ? cv::Mat(kSide, kSide, CV_8UC1, const_cast<uint8_t*>(scene().gray8.data()))
                            : cv::Mat(kSide, kSide, CV_16UC1, const_cast<uint16_t*>(scene().gray16.data()));
    cv::Mat dst;
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(dim, dim));
    for (auto _ : state) {
        switch (op) {
        case CvOp::Median: cv::medianBlur(src, dst, dim); break;
        case CvOp::Erode: cv::erode(src, dst, kernel, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE); break;
        case CvOp::Dilate: cv::dilate(src, dst, kernel, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE); break;
        }
        benchmark::DoNotOptimize(dst.data);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.total() * src.elemSize()));
}
#endif

#ifdef QIMG_BENCH_LEPTONICA
enum class LeptOp { Median, Erode, Dilate };

void run_leptonica(benchmark::State& state, LeptOp op, int dim) {
    PIX* pix = pixCreate(kSide, kSide, 8);
    const l_int32 wpl = pixGetWpl(pix);
    l_uint32* data = pixGetData(pix);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) SET_DATA_BYTE(data + y * wpl, x, scene().gray8[size_t(y) * kSide + x]);
    for (auto _ : state) {
        PIX* out = op == LeptOp::Median  ? pixMedianFilter(pix, dim, dim)
                   : op == LeptOp::Erode ? pixErodeGray(pix, dim, dim)
                                         : pixDilateGray(pix, dim, dim);
        if (!out) state.SkipWithError("failed");
        pixDestroy(&out);
    }
    pixDestroy(&pix);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size_t{kSide} * kSide));
}
#endif

// Registers one group per filter, depth and window.
int register_all() {
    struct Kind { const char* name; Filter filter; int bits; int peer; };  // peer: 0 median, 1 erode, 2 dilate
    const Kind kinds[] = {
        {"median8", &Q_MedianFilterBitmap, 8, 0},  {"median16", &Q_MedianFilterBitmap, 16, 0},
        {"min8", &Q_MinFilterBitmap, 8, 1},        {"max8", &Q_MaxFilterBitmap, 8, 2},
        {"min16", &Q_MinFilterBitmap, 16, 1},      {"max16", &Q_MaxFilterBitmap, 16, 2},
    };
    for (const Kind& k : kinds) {
        for (int dim : kDims) {
            const std::string group = std::string(k.name) + "_d" + std::to_string(dim);
            benchmark::RegisterBenchmark((group + "/qimg").c_str(), run_qimg, k.filter, k.bits, dim)
                ->Unit(benchmark::kMillisecond);
#ifdef QIMG_BENCH_OPENCV
            if (!(k.peer == 0 && k.bits == 16 && dim > 5))
                benchmark::RegisterBenchmark((group + "/reference").c_str(), run_opencv,
                                             static_cast<CvOp>(k.peer), k.bits, dim)
                    ->Unit(benchmark::kMillisecond);
#endif
#ifdef QIMG_BENCH_LEPTONICA
            if (k.bits == 8)
                benchmark::RegisterBenchmark((group + "/leptonica").c_str(), run_leptonica,
                                             static_cast<LeptOp>(k.peer), dim)
                    ->Unit(benchmark::kMillisecond);
#endif
        }
    }
    return 0;
}

const int registered = register_all();

}  // namespace
