// SPDX-License-Identifier: Apache-2.0
//
// Median, minimum and maximum filters on a 4096 x 4096 natural-looking 8-bit image (smooth
// shading, texture, sensor noise, dark strokes) and its 16-bit version (the 8-bit value in
// the high byte, noise in the low byte), for windows of 3, 5, 7, 9, 15 and 31, interleaved in
// one table with OpenCV (one thread) and, for 8 bits, Leptonica; OpenCV's median takes
// 16-bit data only up to 5 x 5 and Leptonica has no 16-bit rank filters.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "compare.hpp"
#include "leptonica_pix.hpp"
#include "qimg/kernel.h"
#include "qimg/qimg.h"

#if QIMG_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Times in-place rank filters on one generated scene at two bit depths and sets them beside the
// peer libraries, one table row per filter and window. The scene is built once and shared: the
// peers read it directly or through a picture made from it, while qimg works on a bitmap refilled
// from it before each timed run. For each row the results are compared first and the contenders
// timed afterwards, because timing reuses the same bitmap and output picture. Which contenders
// take part varies by row, so their positions in the list are recorded for the table cells.
constexpr int kSide = 4096;
// Keep these odd, so that a window has a centre pixel and cv::medianBlur accepts it, and
// ascending, because the rows after 7 are measured against the 7 x 7 time.
constexpr int kDims[] = {3, 5, 7, 9, 15, 31};

struct Scene {
    std::vector<uint8_t> gray8;
    std::vector<uint16_t> gray16;
    Scene() : gray8(size_t{kSide} * kSide), gray16(size_t{kSide} * kSide) {
        // State of a xorshift generator. It must not start at zero, since shifts and XORs of zero
        // stay zero; the fixed value gives the same scene on every run.
        uint64_t s = 0x9E3779B97F4A7C15ull;
        auto noise = [&s] {
            s ^= s << 13;
            s ^= s >> 7;
            s ^= s << 17;
            return s;
        };
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
                // The three waves keep v between 128 - 115 = 13 and 128 + 115 = 243. Strokes take
                // 90 off in 24-row bands, one band in every 72 rows: 3 columns out of 13, leaning
                // one column for every two rows.
                double v = 128 + 60 * std::sin(x / 97.0 + y / 151.0) +
                           40 * std::cos(std::hypot(x - 1500.0, y - 2200.0) / 60.0) +
                           15 * std::sin(x / 7.3) * std::cos(y / 5.1);
                // Dark strokes of a few pixels, like lines of text.
                if ((y / 24) % 3 == 1 && (x / 9) % 5 != 0 && (x + y / 2) % 13 < 3) v -= 90;
                // Adds -12 to 12, so the total can run from -89 to 255. The clamp below matters at
                // the dark end, where converting a negative double to uint8_t would be undefined.
                v += static_cast<double>(noise() % 25) - 12;
                const auto b = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
                const size_t i = size_t(y) * kSide + x;
                gray8[i] = b;
                // The high byte equals the 8-bit pixel, so both depths show the same picture: b =
                // 200 gives a value from 51200 to 51455.
                gray16[i] = static_cast<uint16_t>(b << 8 | (noise() & 0xFF));
            }
        }
    }
};

// One instance for the whole program; the OpenCV headers made in the table point straight into its
// vectors.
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
    // Copies row by row because the scene's rows are packed while the bitmap's may be padded to
    // BytesPerLine. A 16-bit row is 8192 bytes. It writes through Data directly, which is why the
    // constructor asks for conventional memory.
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
// Picks the peer call that corresponds to the qimg function in the same Kind; the two must be kept
// in step, or different filters are compared.
enum class Op { Median, Min, Max };

QIMG_BENCH_TABLE(rank_filters) {
    using namespace qimg::bench;
    Table t("Median, minimum and maximum filters, 4096 x 4096 natural-looking image (ms per image)",
            {"filter", "window", "qimg ms", "OpenCV ms", "ratio", "aim", "OpenCV new output ms", "Leptonica ms",
             "ratio", "pixels differing from OpenCV / Leptonica"});
    struct Kind {
        const char* name;
        Filter filter;
        int bits;
        Op op;
    };
    const Kind kinds[] = {
        {"median 8-bit", &Q_MedianFilterBitmap, 8, Op::Median}, {"median 16-bit", &Q_MedianFilterBitmap, 16, Op::Median},
        {"min 8-bit", &Q_MinFilterBitmap, 8, Op::Min},          {"max 8-bit", &Q_MaxFilterBitmap, 8, Op::Max},
        {"min 16-bit", &Q_MinFilterBitmap, 16, Op::Min},        {"max 16-bit", &Q_MaxFilterBitmap, 16, Op::Max},
    };
    [[maybe_unused]] constexpr int64_t kPixels = int64_t{kSide} * kSide;
#if QIMG_BENCH_OPENCV
    cv::setNumThreads(1);
    // The Mat takes a non-const pointer but copies nothing. The cast holds only as long as these
    // are used purely as sources, since writing to them would change the scene for all later rows.
    const cv::Mat source8(kSide, kSide, CV_8UC1, const_cast<uint8_t*>(scene().gray8.data()));
    const cv::Mat source16(kSide, kSide, CV_16UC1, const_cast<uint16_t*>(scene().gray16.data()));
#endif
#if QIMG_BENCH_LEPTONICA
    const LeptPix pix8 = pix_from_rows(scene().gray8.data(), kSide, kSide, kSide, 8);
#endif
    // The aims of the medians: a fifth of OpenCV's time from 7 x 7 on for 8 bits; for 16 bits,
    // where no peer has one, the same time whatever the window.
    auto aim = [](const Kind& k, int dim) -> std::string {
        // These aims are text for the table; a missed one changes nothing else.
        if (k.op != Op::Median || dim < 7) return "-";
        return k.bits == 8 ? "<= 0.20x" : "flat";
    };
    // Lives outside both loops so that the 16-bit median's 7 x 7 time is still there for windows
    // 9, 15 and 31. With 10 ms at 7 x 7 and 11 ms at 31 x 31, the last row reports a ratio of 1.1.
    double median16At7 = 0;
    for (const Kind& k : kinds) {
        for (int dim : kDims) {
            Image image(k.bits);
            auto ours = [&] { k.filter(image.get(), static_cast<unsigned>(dim)); };
            std::vector<Contender> contenders = {{"qimg", ours, [&] { image.reset(); }}};
            ours();
            // Taken after the call, so pointer and stride are those the filter left. This is the
            // live bitmap and not a copy: the comparisons must come before the timing, which
            // refills it.
            [[maybe_unused]] const auto* result = static_cast<const uint8_t*>(image.get()->Data);
            [[maybe_unused]] const auto resultStride = static_cast<size_t>(image.get()->BytesPerLine);
            std::string agree = "-", agreeLept = "-";
            // Positions in contenders, -1 when the peer sits out. An 8-bit median has OpenCV at 1,
            // its new-output variant at 2 and Leptonica at 3; an 8-bit minimum has Leptonica at 2.
            int cvAt = -1, cvNewAt = -1, leptAt = -1;
#if QIMG_BENCH_OPENCV
            const cv::Mat& source = k.bits == 8 ? source8 : source16;
            const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(dim, dim));
            // Declared outside the lambda so that its memory is allocated by the first call and
            // reused by the timed ones.
            cv::Mat filtered;
            auto opencv = [&] {
                switch (k.op) {
                case Op::Median: cv::medianBlur(source, filtered, dim); break;
                case Op::Min: cv::erode(source, filtered, kernel, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE); break;
                case Op::Max: cv::dilate(source, filtered, kernel, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE); break;
                }
            };
            // cv::medianBlur rejects 16-bit data above 5 x 5, so those rows skip both the
            // comparison and the timing and keep their dashes.
            if (!(k.op == Op::Median && k.bits == 16 && dim > 5)) {
                opencv();
                agree = k.bits == 8 ? fmt_difference(differing_samples(result, resultStride, filtered.data, filtered.step,
                                                                       kSide, kSide),
                                                     kPixels)
                                    : fmt_difference(differing_samples(reinterpret_cast<const uint16_t*>(result),
                                                                       resultStride / 2,
                                                                       reinterpret_cast<const uint16_t*>(filtered.data),
                                                                       filtered.step / 2, kSide, kSide),
                                                     kPixels);
                cvAt = static_cast<int>(contenders.size());
                contenders.push_back({"opencv", opencv});
                if (k.op == Op::Median) {
                    // The same call with a new output picture each time, its memory part of the cost.
                    cvNewAt = static_cast<int>(contenders.size());
                    contenders.push_back({"opencv new output", [&] {
                                              // Local to the run, so allocation and release are
                                              // both timed.
                                              cv::Mat fresh;
                                              cv::medianBlur(source, fresh, dim);
                                          }});
                }
            }
#endif
#if QIMG_BENCH_LEPTONICA
            auto leptonica = [&] {
                return LeptPix(k.op == Op::Median ? pixMedianFilter(pix8.get(), dim, dim)
                               : k.op == Op::Min  ? pixErodeGray(pix8.get(), dim, dim)
                                                  : pixDilateGray(pix8.get(), dim, dim));
            };
            // pix8 is the only Leptonica source, so 16-bit rows must not reach the lambda above.
            if (k.bits == 8) {
                size_t stride = 0;
                const std::vector<uint8_t> theirs = rows_of(leptonica().get(), &stride);
                agreeLept = fmt_difference(differing_samples(result, resultStride, theirs.data(), stride, kSide, kSide),
                                           kPixels);
                // Away from the edges, where both windows lie inside the image.
                const int r = dim / 2;
                // Moves both starting points r rows down and r bytes right, one byte being one
                // pixel here. For dim = 31, r is 15 and 4066 x 4066 pixels are compared.
                const Difference inside = differing_samples(result + r * resultStride + r, resultStride,
                                                            theirs.data() + r * stride + r, stride, kSide - 2 * r,
                                                            kSide - 2 * r);
                // Also shown when the inside count is zero but the full one is not, which tells
                // the reader that the differences lie at the edges alone.
                if (inside.pixels != 0 || agreeLept != "0")
                    agreeLept += "; inside the edge band " + fmt_difference(inside, kPixels);
                leptAt = static_cast<int>(contenders.size());
                contenders.push_back({"leptonica", [&] { LeptPix out = leptonica(); }});
            }
#endif
            const std::vector<double> m = interleaved_medians(contenders, 5);
            auto cell = [&](int at) { return at < 0 ? std::string("-") : fmt_ms(m[static_cast<size_t>(at)]); };
            // qimg is contender 0 in every row, so m[0] is the numerator throughout.
            auto ratio = [&](int at) { return at < 0 ? std::string("-") : fmt_ratio(m[0] / m[static_cast<size_t>(at)]); };
            std::string aimCell = aim(k, dim);
            if (aimCell == "flat") {
                if (dim == 7) median16At7 = m[0];
                if (dim > 7 && median16At7 > 0) aimCell += "; " + fmt_ratio(m[0] / median16At7) + " of the 7 x 7 time";
            }
            t.row({k.name, std::to_string(dim), fmt_ms(m[0]), cell(cvAt), ratio(cvAt), aimCell, cell(cvNewAt),
                   cell(leptAt), ratio(leptAt), agree + " / " + agreeLept});
        }
    }
    t.note("Medians of 5 interleaved runs on one core; ratios = qimg / that peer (below 1: qimg is faster). qimg "
           "filters in place an image put back before each call (not timed), its working memory asked for on "
           "every call. The OpenCV ratio is against OpenCV writing into the same output picture on every call "
           "(its memory reused); 'OpenCV new output' is the median asking for a new picture on every call. "
           "Leptonica writes new pictures. OpenCV: "
           "cv::medianBlur, cv::erode and cv::dilate with a dim x dim rectangle and BORDER_REPLICATE; Leptonica: "
           "pixMedianFilter, pixErodeGray, pixDilateGray. Where pictures differ, the count inside the edge band "
           "(window half-width from each edge) is given too: at the edges each library has its own rule.");
    t.print();
}

}  // namespace
