// SPDX-License-Identifier: Apache-2.0
//
// Rolling-ball background subtraction on gradient pictures (1024^2 and 4096^2, 8 and 16
// bits; bright strokes on a dark background rising left to right and top to bottom), radius
// 50 and 20 with the shrink chosen by the radius, and region growing and multi-scale
// enhancement on a 2048^2 16-bit slice, each against a memcpy of the same bytes in the same
// run. Every background call works on a fresh copy of the picture; the copy is the memcpy
// column, so our figure is the difference.
//
// The pictures, our timings and our backgrounds (SUBBG_BACKGROUND_ONLY) are also written
// to $QIMG_BENCH_DIR (default /tmp/qimg-bench) for bench/background_peers.py, which times
// scikit-image and ImageJ on the same files and prints the peers' table.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compare.hpp"
#include "qimg/kernel.h"
#include "qimg/qimg.h"

namespace {

using qimg::bench::fmt_ms;
using qimg::bench::fmt_ratio;

std::string bench_dir() {
    const char* d = std::getenv("QIMG_BENCH_DIR");
    std::string dir = d && *d ? d : "/tmp/qimg-bench";
    std::string cmd = "mkdir -p '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cannot make %s\n", dir.c_str());
    return dir;
}

struct Picture {
    BitmapHandle b{};
    Picture(int size, int bits) {
        KernelCreateBitmap(&b, sizeof b, KERNEL_MEMORY_CONVENTIONAL, size, size, bits, ORDER_GRAY, nullptr, TOP_LEFT,
                           nullptr);
        const double M = bits == 8 ? 255 : 65535;
        for (int y = 0; y < size; ++y) {
            auto* row = static_cast<uint8_t*>(b.Data) + static_cast<size_t>(y) * b.BytesPerLine;
            for (int x = 0; x < size; ++x) {
                double v = M * (0.1 + 0.25 * x / size + 0.15 * y / size);
                if ((x / 6) % 5 == 0 && (y / 10) % 4 == 1) v += 0.3 * M;  // strokes
                v += M * 0.01 * (((x * 7919 + y * 104729) % 17) - 8) / 8.0;  // fine grain
                const auto s = static_cast<uint32_t>(v < 0 ? 0 : v > M ? M : v);
                if (bits == 8) row[x] = static_cast<uint8_t>(s);
                else reinterpret_cast<uint16_t*>(row)[x] = static_cast<uint16_t>(s);
            }
        }
    }
    ~Picture() { FreeBitmap(&b); }
    size_t bytes() const { return static_cast<size_t>(b.BytesPerLine) * b.Height; }
};

void write_raw(const std::string& path, const BitmapHandle& b) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    const size_t rowBytes = static_cast<size_t>(b.Width) * (b.BitsPerPixel / 8);
    for (int y = 0; y < b.Height; ++y)
        std::fwrite(static_cast<const uint8_t*>(b.Data) + static_cast<size_t>(y) * b.BytesPerLine, 1, rowBytes, f);
    std::fclose(f);
}

}  // namespace

QIMG_BENCH_TABLE(background) {
    const std::string dir = bench_dir();
    qimg::bench::Table t("Rolling-ball background subtraction, gradient pictures, one core",
                         {"picture", "radius", "qimg ms", "memcpy ms", "qimg - memcpy ms"});
    FILE* times = std::fopen((dir + "/qimg_times.txt").c_str(), "w");
    for (int size : {1024, 4096})
        for (int bits : {8, 16}) {
            Picture pic(size, bits);
            const std::string name = std::to_string(size) + "_" + std::to_string(bits);
            write_raw(dir + "/bg_" + name + ".raw", pic.b);
            BitmapHandle work{};
            DuplicateBitmap(&work, &pic.b, sizeof work);
            for (unsigned radius : {50u, 20u}) {
                // Our background, for the comparison with ImageJ's.
                std::memcpy(work.Data, pic.b.Data, pic.bytes());
                Q_SubtractBackgroundBitmap(&work, radius, 0, 100, SUBBG_BACKGROUND_ONLY);
                write_raw(dir + "/qimg_bg_" + name + "_r" + std::to_string(radius) + ".raw", work);
                auto m = qimg::bench::interleaved_medians(
                    {{"qimg",
                      [&] {
                          std::memcpy(work.Data, pic.b.Data, pic.bytes());
                          Q_SubtractBackgroundBitmap(&work, radius, 0, 100, 0);
                      }},
                     {"memcpy", [&] { std::memcpy(work.Data, pic.b.Data, pic.bytes()); }}},
                    size > 2048 ? 5 : 11);
                const std::string picture = std::to_string(size) + "^2 " + std::to_string(bits) + "-bit";
                t.row({picture, std::to_string(radius), fmt_ms(m[0]), fmt_ms(m[1]), fmt_ms(m[0] - m[1])});
                if (times) std::fprintf(times, "%d %d %u %.3f\n", size, bits, radius, m[0] - m[1]);
            }
            FreeBitmap(&work);
        }
    if (times) std::fclose(times);
    t.note("Each run restores the picture with a memcpy first; the memcpy column times that alone.");
    t.note("bench/background_peers.py times scikit-image and ImageJ on the same pictures.");
    t.print();

    qimg::bench::Table g("Seeded region growing and multi-scale enhancement, 2048^2 16-bit slice, one core",
                         {"operation", "qimg ms", "memcpy ms", "ratio"});
    Picture slice(2048, 16);
    std::vector<uint8_t> copy(slice.bytes());
    auto m = qimg::bench::interleaved_medians(
        {{"grow",
          [&] {
              unsigned area = 0;
              Q_SetTunedRgnBitmap(&slice.b, nullptr, 0, 0, 65535, 4000, 1, 1, 0, &area, REGION_SET);
              FreeBitmapRegion(&slice.b);
          }},
         {"memcpy", [&] { std::memcpy(copy.data(), slice.b.Data, copy.size()); }}});
    g.row({"Q_SetTunedRgnBitmap, seed on the background", fmt_ms(m[0]), fmt_ms(m[1]), fmt_ratio(m[0] / m[1])});

    // The enhancement changes the slice: each run first puts it back (untimed).
    std::vector<uint8_t> original(slice.bytes());
    std::memcpy(original.data(), slice.b.Data, original.size());
    auto restore = [&] { std::memcpy(slice.b.Data, original.data(), original.size()); };
    struct Enhancement {
        const char* what;
        unsigned flags;
    };
    const Enhancement enhancements[] = {
        {"Q_MultiScaleEnhancementBitmap, contrast 5000, own resampling", MSE_RESAMPLE_OWN},
        {"the same with edge boost and latitude damp", MSE_RESAMPLE_OWN | MSE_EDGE_BOOST | MSE_LATITUDE_DAMP},
        {"the same with bicubic resampling (KernelResizeBitmap)", MSE_RESAMPLE_BICUBIC},
    };
    for (const Enhancement& e : enhancements) {
        int rc = SUCCESS;
        auto t2 = qimg::bench::interleaved_medians(
            {{"enhance", [&] { rc = Q_MultiScaleEnhancementBitmap(&slice.b, 5000, -1, -1, -1, -1, e.flags); }, restore},
             {"memcpy", [&] { std::memcpy(copy.data(), slice.b.Data, copy.size()); }}});
        g.row({e.what, rc == SUCCESS ? fmt_ms(t2[0]) : "failed", fmt_ms(t2[1]), fmt_ratio(t2[0] / t2[1])});
    }
    restore();
    g.note("memcpy: a copy of the slice's 8 MiB. The enhancement works on the whole slice (11 levels).");
    g.print();
}
