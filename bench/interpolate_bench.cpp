// SPDX-License-Identifier: Apache-2.0
//
// Q_SizeBitmapInterpolate and KernelResizeBitmap against OpenCV's cv::resize and libvips'
// vips_resize / vips_shrink, in one table: a 4096 x 4096 8-bit gray and a 2048 x 2048 24-bit
// colour picture (smooth gradients with fine texture), reduced by 0.5 and 0.3 and enlarged
// by 2. Every contender runs interleaved on the one pinned core, one thread each
// (cv::setNumThreads(1), vips_concurrency_set(1), no vips cache). Our calls work in place,
// so each timed call takes a fresh copy made beforehand.
//
// The table gives the largest difference of our samples from each peer's. A peer agrees
// when no sample differs by more than kAgreeLevels; the aim ratio of a row is taken against
// the faster of the peers that agree (every peer's time and ratio stay in the row). The
// peers' calls are the ones their users would write for each method; where a peer computes
// another picture (OpenCV's linear and cubic kernels are not widened when reducing), its
// time is shown but not compared.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compare.hpp"
#include "qimg/kernel.h"
#include "qimg/resample.h"

#if QIMG_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif
#if QIMG_BENCH_VIPS
#include <vips/vips.h>
#endif

namespace {

using qimg::bench::fmt_ms;
using qimg::bench::fmt_ratio;

constexpr int kReps = 5;
// Agreement: at most this many levels apart on every sample (the two sides round their
// fixed-point weights differently).
constexpr int kAgreeLevels = 2;

struct Picture {
    int w, h, bits;
    std::vector<uint8_t> pixels;  // rows without padding
    int channels() const { return bits / 8; }
};

Picture make_picture(int w, int h, int bits) {
    Picture p{w, h, bits, std::vector<uint8_t>(static_cast<size_t>(w) * h * (bits / 8))};
    uint32_t seed = 2024;
    const int c = bits / 8;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < c; ++k) {
                seed = seed * 1664525u + 1013904223u;
                const int smooth = (x * (3 + k) / 17 + y * (5 - k) / 23 + ((x / 64 + y / 64) % 2) * 60) % 200;
                p.pixels[(static_cast<size_t>(y) * w + x) * c + k] = static_cast<uint8_t>(smooth + (seed >> 28));
            }
    return p;
}

BitmapHandle to_bitmap(const Picture& p) {
    BitmapHandle b{};
    KernelCreateBitmap(&b, sizeof b, KERNEL_MEMORY_CONVENTIONAL, p.w, p.h, p.bits, p.bits == 8 ? ORDER_GRAY : ORDER_BGR,
                       nullptr, TOP_LEFT, nullptr);
    const size_t row = static_cast<size_t>(p.w) * p.channels();
    for (int y = 0; y < p.h; ++y) PutBitmapRow(&b, p.pixels.data() + row * y, y, static_cast<uint32_t>(row));
    return b;
}

std::vector<uint8_t> rows_of(const BitmapHandle& b) {
    const size_t row = static_cast<size_t>(b.Width) * (b.BitsPerPixel / 8);
    std::vector<uint8_t> out(row * b.Height);
    std::vector<uint8_t> buffer(static_cast<size_t>(b.BytesPerLine));
    for (int y = 0; y < b.Height; ++y) {
        GetBitmapRow(&b, buffer.data(), y, static_cast<uint32_t>(b.BytesPerLine));
        std::memcpy(out.data() + row * y, buffer.data(), row);
    }
    return out;
}

// Fresh copies of a bitmap for the timed calls of one row (warm-up plus repetitions).
class Copies {
public:
    Copies(const BitmapHandle& source, int count) : copies_(static_cast<size_t>(count)) {
        for (auto& c : copies_) DuplicateBitmap(&c, &source, sizeof c);
    }
    ~Copies() {
        for (auto& c : copies_) FreeBitmap(&c);
    }
    BitmapHandle* next() { return &copies_[used_++ % copies_.size()]; }
    BitmapHandle& last() { return copies_[(used_ - 1) % copies_.size()]; }

private:
    std::vector<BitmapHandle> copies_;
    size_t used_ = 0;
};

struct Method {
    const char* name;
    int flags;        // Q_SizeBitmapInterpolate; -1: KernelResizeBitmap with `kernelFlags`
    int kernelFlags;
    int cv;           // OpenCV interpolation, -1: none
    int vips;         // VipsKernel, -1: vips_shrink (area), -2: none
    bool reduceOnly;
};

#if QIMG_BENCH_OPENCV
constexpr int kLinear = cv::INTER_LINEAR, kCubic = cv::INTER_CUBIC, kLanczos = cv::INTER_LANCZOS4,
              kArea = cv::INTER_AREA, kNearest = cv::INTER_NEAREST;
#else
constexpr int kLinear = -1, kCubic = -1, kLanczos = -1, kArea = -1, kNearest = -1;
#endif
#if QIMG_BENCH_VIPS
constexpr int kVLinear = VIPS_KERNEL_LINEAR, kVCubic = VIPS_KERNEL_CUBIC, kVMitchell = VIPS_KERNEL_MITCHELL,
              kVLanczos = VIPS_KERNEL_LANCZOS3, kVNearest = VIPS_KERNEL_NEAREST;
#else
constexpr int kVLinear = -2, kVCubic = -2, kVMitchell = -2, kVLanczos = -2, kVNearest = -2;
#endif

const Method kMethods[] = {
    {"bilinear (17)", RESIZE_BILINEAR, 0, kLinear, kVLinear, false},
    {"triangle (5)", RESIZE_TRIANGLE, 0, kLinear, kVLinear, false},
    {"kernel bilinear (2)", -1, KERNEL_RESIZE_BILINEAR, kLinear, kVLinear, false},
    {"catmull-rom (14)", RESIZE_CATMULLROM, 0, kCubic, kVCubic, false},
    {"kernel bicubic (4)", -1, KERNEL_RESIZE_BICUBIC, kCubic, kVCubic, false},
    {"mitchell (12)", RESIZE_MITCHELL, 0, -1, kVMitchell, false},
    {"lanczos3 (11)", RESIZE_LANCZOS3, 0, kLanczos, kVLanczos, false},
    {"area: bilinear (17)", RESIZE_BILINEAR, 0, kArea, -1, true},
    {"area: box (10)", RESIZE_BOX, 0, kArea, -1, true},
    {"kernel nearest (0)", -1, KERNEL_RESIZE_NEAREST, kNearest, kVNearest, false},
    {"bresenham (18)", RESIZE_BRESENHAM, 0, kNearest, -2, false},
};

#if QIMG_BENCH_VIPS
// The peer's output, computed into memory; nullptr on failure.
VipsImage* vips_run(VipsImage* in, const Method& m, double scale) {
    VipsImage* out = nullptr;
    int rc;
    if (m.vips == -1) rc = vips_shrink(in, &out, 1.0 / scale, 1.0 / scale, nullptr);
    else rc = vips_resize(in, &out, scale, "kernel", static_cast<VipsKernel>(m.vips), "gap", 0.0, nullptr);
    if (rc != 0) return nullptr;
    VipsImage* memory = vips_image_new_memory();
    if (vips_image_write(out, memory) != 0) {
        g_object_unref(memory);
        memory = nullptr;
    }
    g_object_unref(out);
    return memory;
}
#endif

// One peer's side of a row: its time and how far its picture is from ours.
struct Peer {
    bool present = false, failed = false, sameSize = false;
    double ms = 0;
    int largest = 0;  // largest difference of a sample
    bool agrees() const { return present && !failed && sameSize && largest <= kAgreeLevels; }
    std::string time() const { return !present ? "—" : failed ? "failed" : fmt_ms(ms); }
    std::string ratio(double ours) const { return present && !failed ? fmt_ratio(ours / ms) : "—"; }
    std::string diff() const {
        if (!present || failed) return "—";
        return sameSize ? std::to_string(largest) + (agrees() ? " *" : "") : "size";
    }
};

[[maybe_unused]] Peer compared(const std::vector<uint8_t>& ours, const uint8_t* theirs, size_t bytes, double ms) {
    Peer p;
    p.present = true;
    p.ms = ms;
    p.sameSize = bytes == ours.size();
    if (p.sameSize)
        for (size_t i = 0; i < bytes; ++i) p.largest = std::max(p.largest, std::abs(int(ours[i]) - int(theirs[i])));
    return p;
}

void run_rows(qimg::bench::Table& t, const char* input, const Picture& p) {
    BitmapHandle source = to_bitmap(p);
#if QIMG_BENCH_OPENCV
    cv::Mat cvIn(p.h, p.w, p.bits == 8 ? CV_8UC1 : CV_8UC3, const_cast<uint8_t*>(p.pixels.data()));
    cv::Mat cvOut;
#endif
#if QIMG_BENCH_VIPS
    VipsImage* vipsIn = vips_image_new_from_memory(p.pixels.data(), p.pixels.size(), p.w, p.h, p.channels(),
                                                   VIPS_FORMAT_UCHAR);
#endif
    for (double scale : {0.5, 0.3, 2.0}) {
        const int w = static_cast<int>(p.w * scale + 0.5), h = static_cast<int>(p.h * scale + 0.5);
        for (const Method& m : kMethods) {
            if (m.reduceOnly && scale > 1) continue;
            std::vector<qimg::bench::Contender> contenders;
            Copies copies(source, kReps + 1);
            int ours = SUCCESS;
            contenders.push_back({"qimg", [&] {
                                      BitmapHandle* b = copies.next();
                                      ours = m.flags >= 0 ? Q_SizeBitmapInterpolate(b, w, h, m.flags)
                                                          : KernelResizeBitmap(b, w, h, m.kernelFlags);
                                  }});
            bool haveCv = false, haveVips = false;
#if QIMG_BENCH_OPENCV
            if (m.cv >= 0) {
                haveCv = true;
                contenders.push_back({"opencv", [&] { cv::resize(cvIn, cvOut, cv::Size(w, h), 0, 0, m.cv); }});
            }
#endif
#if QIMG_BENCH_VIPS
            VipsImage* vipsOut = nullptr;
            if (m.vips != -2) {
                haveVips = true;
                contenders.push_back({"vips", [&] {
                                          if (vipsOut) g_object_unref(vipsOut);
                                          vipsOut = vips_run(vipsIn, m, scale);
                                      }});
            }
#endif
            const std::vector<double> ms = qimg::bench::interleaved_medians(contenders, kReps);
            if (ours != SUCCESS) std::fprintf(stderr, "%s: qimg answered %d\n", m.name, ours);
            const std::vector<uint8_t> got = rows_of(copies.last());
            size_t i = 1;
            Peer cv, vips;
            (void)got, (void)i, (void)haveCv, (void)haveVips;
#if QIMG_BENCH_OPENCV
            if (haveCv) cv = compared(got, cvOut.data, cvOut.total() * cvOut.elemSize(), ms[i++]);
#endif
#if QIMG_BENCH_VIPS
            if (haveVips) {
                if (!vipsOut) {
                    std::fprintf(stderr, "%s: libvips failed: %s\n", m.name, vips_error_buffer());
                    vips.present = vips.failed = true;
                    ++i;
                } else {
                    vips = compared(got, static_cast<const uint8_t*>(VIPS_IMAGE_ADDR(vipsOut, 0, 0)),
                                    VIPS_IMAGE_SIZEOF_IMAGE(vipsOut), ms[i++]);
                    g_object_unref(vipsOut);
                }
            }
#endif
            double faster = 0;
            for (const Peer* p : {&cv, &vips})
                if (p->agrees() && (faster == 0 || p->ms < faster)) faster = p->ms;
            char factor[16];
            std::snprintf(factor, sizeof factor, "%gx", scale);
            t.row({m.name, std::string(input) + " " + factor, fmt_ms(ms[0]), cv.time(), vips.time(), cv.ratio(ms[0]),
                   vips.ratio(ms[0]), faster > 0 ? fmt_ratio(ms[0] / faster) : "no peer agrees", cv.diff(), vips.diff()});
        }
    }
#if QIMG_BENCH_VIPS
    g_object_unref(vipsIn);
#endif
    FreeBitmap(&source);
}

}  // namespace

QIMG_BENCH_TABLE(interpolate) {
#if QIMG_BENCH_OPENCV
    cv::setNumThreads(1);
#endif
#if QIMG_BENCH_VIPS
    static const bool started = VIPS_INIT("qimg_bench") == 0;
    (void)started;
    vips_concurrency_set(1);
    vips_cache_set_max(0);
#endif
    qimg::bench::Table t("Interpolated resize, one core",
                         {"method", "input", "qimg ms", "OpenCV ms", "libvips ms", "/ OpenCV", "/ libvips",
                          "/ faster agreeing", "max diff vs OpenCV", "max diff vs libvips"});
    t.note("Inputs: 4096 x 4096 8-bit gray and 2048 x 2048 24-bit colour (gradients with texture). "
           "qimg: Q_SizeBitmapInterpolate with the flags shown, or KernelResizeBitmap (kernel ...). "
           "OpenCV: cv::resize, INTER_LINEAR for the linear rows, INTER_CUBIC (a = -0.75) for the cubic ones, "
           "INTER_LANCZOS4 for lanczos3, INTER_AREA for area, INTER_NEAREST for nearest and bresenham. "
           "libvips: vips_resize with the matching kernel and gap 0, vips_shrink for area.");
    t.note("max diff: largest difference of a qimg sample from the peer's; * where the peer agrees (at most " +
           std::to_string(kAgreeLevels) +
           " levels apart everywhere). \"/ faster agreeing\" is against the faster of the agreeing peers; "
           "the other ratios are for information: where a peer differs, its kernel or its reach differs (OpenCV "
           "does not widen its kernels when reducing; its cubic is a = -0.75; bilinear (17) aligns corners).");
    run_rows(t, "gray 4096", make_picture(4096, 4096, 8));
    run_rows(t, "colour 2048", make_picture(2048, 2048, 24));
    t.print();
}
