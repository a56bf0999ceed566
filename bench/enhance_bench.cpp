// SPDX-License-Identifier: Apache-2.0
//
// Seeded region growing and multi-scale enhancement on a 2048^2 16-bit radiograph-like
// picture (a bright ellipse over a slope, thin lines and small dots, fine grain), against a
// memcpy of the same 8 MiB in the same run. The enhancement changes the picture, so each of
// its runs first puts the picture back (untimed); the region growing only reads it.
#include <cmath>
#include <cstring>
#include <vector>

#include "compare.hpp"
#include "qimg/kernel.h"
#include "qimg/qimg.h"

namespace {

using qimg::bench::fmt_ms;
using qimg::bench::fmt_ratio;

// Builds one synthetic 16-bit picture, saves its bytes, then times the region growing and three
// flag sets of the enhancement, each in turn with a memcpy of the picture. The region growing goes
// first and leaves the samples alone, while the enhancement writes into them and so depends on the
// saved bytes. Medians come back in the order the contenders are listed, which is why index 0 is
// the library call and index 1 the copy.
constexpr int kSide = 2048;

struct Radiograph {
    BitmapHandle b{};
    Radiograph() {
        KernelCreateBitmap(&b, sizeof b, KERNEL_MEMORY_CONVENTIONAL, kSide, kSide, 16, ORDER_GRAY, nullptr, TOP_LEFT,
                           nullptr);
        for (int y = 0; y < kSide; ++y) {
            // Rows are found through BytesPerLine, since a stored row may be longer than its
            // samples.
            auto* row = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(b.Data) + static_cast<size_t>(y) * b.BytesPerLine);
            for (int x = 0; x < kSide; ++x) {
                // The bright spot is centred at x = 921.6, y = 1024 and falls to 1/e at 614.4
                // pixels across and 778.24 down. Near the centre v is about 0.15 + 0.09 + 0.4 =
                // 0.64, stored as roughly 41,900 of 65535.
                const double dx = (x - kSide * 0.45) / (kSide * 0.3), dy = (y - kSide * 0.5) / (kSide * 0.38);
                double v = 0.15 + 0.2 * x / kSide + 0.4 * std::exp(-(dx * dx + dy * dy));
                if (x % 37 == 5) v += 0.02;                                // thin lines
                if (x % 23 == 3 && y % 29 == 4) v += 0.04;                 // small dots
                // The remainder 0..16 less 8 gives -8..8, so the grain stays within 0.004 either
                // way, about 262 levels. The largest sum, 2047 * 112648, still fits an int.
                v += 0.004 * (((x * 7919 + y * 104729) % 17) - 8) / 8.0;  // fine grain
                row[x] = static_cast<uint16_t>(std::lround(std::fmin(std::fmax(v, 0.0), 1.0) * 65535));
            }
        }
    }
    ~Radiograph() { FreeBitmap(&b); }
    // The handle's pixels are freed in the destructor, so a copied object would free them a second
    // time.
    Radiograph(const Radiograph&) = delete;
    Radiograph& operator=(const Radiograph&) = delete;
    size_t bytes() const { return static_cast<size_t>(b.BytesPerLine) * b.Height; }
};

}  // namespace

QIMG_BENCH_TABLE(enhance) {
    qimg::bench::Table t("Region growing and multi-scale enhancement, 2048^2 16-bit radiograph, one core",
                         {"operation", "qimg ms", "memcpy ms", "ratio"});
    Radiograph pic;
    std::vector<uint8_t> original(pic.bytes()), copy(pic.bytes());
    std::memcpy(original.data(), pic.b.Data, pic.bytes());
    auto restore = [&] { std::memcpy(pic.b.Data, original.data(), original.size()); };
    auto copy_bytes = [&] { std::memcpy(copy.data(), pic.b.Data, copy.size()); };

    auto grown = qimg::bench::interleaved_medians(
        {{"grow",
          [&] {
              unsigned area = 0;
              Q_SetTunedRgnBitmap(&pic.b, nullptr, 0, 0, 65535, 3000, 1, 1, 0, &area, REGION_SET);
              // Releasing the region is part of the timed step, so no run starts with the region
              // of the run before.
              FreeBitmapRegion(&pic.b);
          }},
         {"memcpy", copy_bytes}});
    t.row({"Q_SetTunedRgnBitmap, seed on the background", fmt_ms(grown[0]), fmt_ms(grown[1]),
           fmt_ratio(grown[0] / grown[1])});

    struct Case {
        const char* what;
        unsigned flags;
    };
    const Case cases[] = {
        {"Q_MultiScaleEnhancementBitmap, contrast 5000, own resampling", MSE_RESAMPLE_OWN},
        {"the same with edge boost and latitude damp", MSE_RESAMPLE_OWN | MSE_EDGE_BOOST | MSE_LATITUDE_DAMP},
        {"the same with bicubic resampling (KernelResizeBitmap)", MSE_RESAMPLE_BICUBIC},
    };
    for (const Case& c : cases) {
        // Captured by reference, so after the medians it holds the status of the last enhancement
        // run.
        int rc = SUCCESS;
        auto m = qimg::bench::interleaved_medians(
            {{"enhance", [&] { rc = Q_MultiScaleEnhancementBitmap(&pic.b, 5000, -1, -1, -1, -1, c.flags); }, restore},
             {"memcpy", copy_bytes}});
        t.row({c.what, rc == SUCCESS ? fmt_ms(m[0]) : "failed", fmt_ms(m[1]), fmt_ratio(m[0] / m[1])});
    }
    restore();
    t.note("memcpy: a copy of the picture's 8 MiB; ratio: qimg / memcpy. The enhancement runs on the whole picture "
           "(11 levels) and puts it back untimed before each run.");
    t.print();
}
