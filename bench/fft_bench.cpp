// SPDX-License-Identifier: Apache-2.0
//
// The Fourier transforms against FFTW 3 in double precision (fftw_plan_dft_2d, FFTW_MEASURE,
// planning outside the timing), on 8-bit gray pictures of a smooth shading with noise:
// Q_FFTBitmap forward and inverse at 512^2, 1024^2 and 2048^2, Q_DFTBitmap forward at
// 1000 x 1000. FFTW gets the same complex input built from the same samples in each run
// (that copy is timed with it, as our forward reads the samples from the bitmap); for the
// inverse both start from the same spectrum, copied into place in each run.
//
//   build-bench/bench/qimg_bench --tables-only --tables=fft
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "compare.hpp"
#include "qimg/kernel.h"
#include "qimg/qimg.h"

#if QIMG_BENCH_FFTW
#include <fftw3.h>
#endif

namespace {

using qimg::bench::fmt_ms;
using qimg::bench::fmt_ratio;

// Times the library's forward and inverse transforms on generated gray pictures, alone through
// Google Benchmark and, when FFTW is built in, side by side with it in a table. A Picture holds
// the bitmap, the transform array and a gap-free copy of the samples, from which FFTW's input is
// built. Forward calls read the bitmap and fill the array; inverse calls go from the array back to
// the bitmap, so a forward call must come first and its spectrum is saved for reuse. The table
// measures how well both results agree before it times them.
struct Picture {
    BitmapHandle b{};
    FTArray* ft = nullptr;
    std::vector<uint8_t> samples;
    Picture(int w, int h) {
        KernelCreateBitmap(&b, sizeof b, KERNEL_MEMORY_CONVENTIONAL, w, h, 8, ORDER_GRAY, nullptr, TOP_LEFT,
                           nullptr);
        samples.resize(size_t(w) * h);
        uint32_t seed = 12345;
        // One whole stored row, zero-filled at first, so any bytes past the last sample reach
        // PutBitmapRow as zeros.
        std::vector<uint8_t> row(static_cast<size_t>(b.BytesPerLine));
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // Unsigned arithmetic wraps modulo 2^32, and the fixed seed gives the same noise
                // for every picture of a given size.
                seed = seed * 1664525u + 1013904223u;
                const double shade = 128 + 60 * std::sin(x * 0.013) * std::cos(y * 0.021);
                // The top four bits give 0..15, so the noise is -8..7. At the first pixel the
                // shade is 128 and the new seed 87628868 has zero top bits, so the sample is 128 +
                // 0 - 8 = 120. With the shade in 68..188, samples lie in 60..195.
                const int v = static_cast<int>(shade) + static_cast<int>(seed >> 28) - 8;
                samples[size_t(y) * w + x] = row[size_t(x)] = static_cast<uint8_t>(std::clamp(v, 0, 255));
            }
            PutBitmapRow(&b, row.data(), y, static_cast<uint32_t>(row.size()));
        }
        // The array is allocated from the bitmap, so the bitmap has to exist by now.
        Q_AllocFTArray(&b, &ft, FTARRAY_STRUCT_SIZE);
    }
    ~Picture() {
        Q_FreeFTArray(ft);
        FreeBitmap(&b);
    }
    // Serves as the pixel count, the number of complex values in the spectrum and, at one byte per
    // sample, the picture's size in bytes.
    size_t count() const { return samples.size(); }
};

// The input bitmap is only read, so iterations need no reset between them.
void BM_FFTForward(benchmark::State& state) {
    Picture p(static_cast<int>(state.range(0)), static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(Q_FFTBitmap(&p.b, p.ft, FT_FORWARD | FT_GRAY));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.count()));
}
BENCHMARK(BM_FFTForward)->Arg(512)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);

// One untimed forward call supplies the spectrum. Copying it back is inside the loop and therefore
// counts towards the reported time.
void BM_FFTInverse(benchmark::State& state) {
    Picture p(static_cast<int>(state.range(0)), static_cast<int>(state.range(0)));
    Q_FFTBitmap(&p.b, p.ft, FT_FORWARD | FT_GRAY);
    std::vector<FTComplex> spectrum(p.ft->Data, p.ft->Data + p.count());
    for (auto _ : state) {
        std::memcpy(p.ft->Data, spectrum.data(), spectrum.size() * sizeof(FTComplex));
        benchmark::DoNotOptimize(Q_FFTBitmap(&p.b, p.ft, FT_INVERSE | FT_GRAY | FT_BOTH | FT_CLIP));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.count()));
}
BENCHMARK(BM_FFTInverse)->Arg(512)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);

void BM_DFTForward(benchmark::State& state) {
    Picture p(static_cast<int>(state.range(0)), static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(Q_DFTBitmap(&p.b, p.ft, nullptr, FT_FORWARD | FT_GRAY | DFT_ALL));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.count()));
}
// 1000 is not a power of two, unlike the sizes given to the FFT benchmarks.
BENCHMARK(BM_DFTForward)->Arg(1000)->Unit(benchmark::kMillisecond);

// Works as BM_FFTInverse does, with the DFT call. The FFTW table has no row for this direction, so
// it is timed only here.
void BM_DFTInverse(benchmark::State& state) {
    Picture p(static_cast<int>(state.range(0)), static_cast<int>(state.range(0)));
    Q_DFTBitmap(&p.b, p.ft, nullptr, FT_FORWARD | FT_GRAY | DFT_ALL);
    std::vector<FTComplex> spectrum(p.ft->Data, p.ft->Data + p.count());
    for (auto _ : state) {
        std::memcpy(p.ft->Data, spectrum.data(), spectrum.size() * sizeof(FTComplex));
        benchmark::DoNotOptimize(Q_DFTBitmap(&p.b, p.ft, nullptr, FT_INVERSE | FT_GRAY | FT_BOTH | FT_CLIP | DFT_ALL));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.count()));
}
BENCHMARK(BM_DFTInverse)->Arg(1000)->Unit(benchmark::kMillisecond);

#if QIMG_BENCH_FFTW

// The largest difference of two spectra relative to the largest magnitude.
double relative_difference(const FTComplex* a, const fftw_complex* b, size_t n) {
    // Only b sets the scale, so b is the reference and must hold a non-zero value, or the division
    // has no meaning. Here the first term of b is the sum of all samples, which is well above
    // zero. A largest error of 0.002 against a largest magnitude of 2,000,000 gives 1e-9.
    double diff = 0, scale = 0;
    for (size_t i = 0; i < n; ++i) {
        diff = std::max(diff, std::hypot(a[i].Re - b[i][0], a[i].Im - b[i][1]));
        scale = std::max(scale, std::hypot(b[i][0], b[i][1]));
    }
    return diff / scale;
}

// Both plans work in place on the one buffer, so each execute replaces its own input, and the
// buffer must be filled again before the next one.
struct Fftw {
    fftw_complex* data;
    fftw_plan forward, backward;
    Fftw(int w, int h) {
        data = fftw_alloc_complex(size_t(w) * h);
        // FFTW takes the slowest-varying dimension first, hence h before w for row-by-row samples.
        // Planning with FFTW_MEASURE overwrites the buffer, so data may be loaded only after both
        // plans exist.
        forward = fftw_plan_dft_2d(h, w, data, data, FFTW_FORWARD, FFTW_MEASURE);
        backward = fftw_plan_dft_2d(h, w, data, data, FFTW_BACKWARD, FFTW_MEASURE);
    }
    ~Fftw() {
        fftw_destroy_plan(forward);
        fftw_destroy_plan(backward);
        fftw_free(data);
    }
    // The samples must number w * h as given to the constructor. The imaginary parts have to be
    // cleared each time, because the last transform left its output there.
    void load(const std::vector<uint8_t>& samples) {
        for (size_t i = 0; i < samples.size(); ++i) {
            data[i][0] = samples[i];
            data[i][1] = 0.0;
        }
    }
};

QIMG_BENCH_TABLE(fft) {
    // The aim column is plain text; nothing here checks the measured ratio against it. A ratio
    // above 1 means the library took longer than FFTW.
    qimg::bench::Table t("Fourier transforms, 8-bit gray, one core",
                         {"transform", "size", "qimg ms", "FFTW ms", "ratio", "aim", "agree"});
    for (int n : {512, 1024, 2048}) {
        Picture p(n, n);
        Fftw f(n, n);
        const size_t count = p.count();
        // Forward: the same spectrum up to rounding (and the tables' pi, 1e-10 short).
        Q_FFTBitmap(&p.b, p.ft, FT_FORWARD | FT_GRAY);
        f.load(p.samples);
        fftw_execute(f.forward);
        const double forwardDiff = relative_difference(p.ft->Data, f.data, count);
        auto m = qimg::bench::interleaved_medians(
            {{"qimg", [&] { Q_FFTBitmap(&p.b, p.ft, FT_FORWARD | FT_GRAY); }},
             {"fftw", [&] {
                  f.load(p.samples);
                  fftw_execute(f.forward);
              }}},
            n >= 2048 ? 5 : 11);
        char agree[64];
        std::snprintf(agree, sizeof agree, "%.1e", forwardDiff);
        const std::string size = std::to_string(n) + "^2";
        t.row({"FFT forward", size, fmt_ms(m[0]), fmt_ms(m[1]), fmt_ratio(m[0] / m[1]), "<= 2.0x", agree});

        // Inverse from the same spectrum: samples back, within one level of FFTW's result.
        Q_FFTBitmap(&p.b, p.ft, FT_FORWARD | FT_GRAY);
        // Kept apart from both working arrays, so that every inverse run can start from it. The
        // inverse section follows the forward timing because it writes its result into the bitmap
        // that the forward call reads.
        std::vector<FTComplex> spectrum(p.ft->Data, p.ft->Data + count);
        std::vector<uint8_t> row(static_cast<size_t>(p.b.BytesPerLine));
        std::memcpy(p.ft->Data, spectrum.data(), count * sizeof(FTComplex));
        Q_FFTBitmap(&p.b, p.ft, FT_INVERSE | FT_GRAY | FT_BOTH | FT_CLIP);
        // A raw byte copy, which relies on FTComplex having the layout of fftw_complex: a double
        // real part, then a double imaginary part.
        std::memcpy(f.data, spectrum.data(), count * sizeof(FTComplex));
        fftw_execute(f.backward);
        int worst = 0;
        for (int y = 0; y < n; ++y) {
            GetBitmapRow(&p.b, row.data(), y, static_cast<uint32_t>(row.size()));
            for (int x = 0; x < n; ++x) {
                // FFTW does not scale its transforms, so forward and backward together multiply by
                // the pixel count. At 512^2 a sample of 120 returns as 31457280, and dividing by
                // 262144 gives 120 again. Clamping and rounding then make it comparable with the
                // 8-bit sample.
                const double v = std::clamp(f.data[size_t(y) * n + x][0] / double(count), 0.0, 255.0);
                worst = std::max(worst, std::abs(int(row[size_t(x)]) - int(std::lround(v))));
            }
        }
        // Both contenders copy the same number of bytes before transforming, so that cost falls on
        // each side alike.
        m = qimg::bench::interleaved_medians(
            {{"qimg", [&] {
                  std::memcpy(p.ft->Data, spectrum.data(), count * sizeof(FTComplex));
                  Q_FFTBitmap(&p.b, p.ft, FT_INVERSE | FT_GRAY | FT_BOTH | FT_CLIP);
              }},
             {"fftw", [&] {
                  std::memcpy(f.data, spectrum.data(), count * sizeof(FTComplex));
                  fftw_execute(f.backward);
              }}},
            n >= 2048 ? 5 : 11);
        t.row({"FFT inverse", size, fmt_ms(m[0]), fmt_ms(m[1]), fmt_ratio(m[0] / m[1]), "<= 2.0x",
               "±" + std::to_string(worst) + " level"});
    }
    {
        const int n = 1000;
        Picture p(n, n);
        Fftw f(n, n);
        // This first run is for the agreement figure only; the timed runs below repeat the same
        // call.
        Q_DFTBitmap(&p.b, p.ft, nullptr, FT_FORWARD | FT_GRAY | DFT_ALL);
        f.load(p.samples);
        fftw_execute(f.forward);
        char agree[64];
        std::snprintf(agree, sizeof agree, "%.1e", relative_difference(p.ft->Data, f.data, p.count()));
        auto m = qimg::bench::interleaved_medians(
            {{"qimg", [&] { Q_DFTBitmap(&p.b, p.ft, nullptr, FT_FORWARD | FT_GRAY | DFT_ALL); }},
             {"fftw", [&] {
                  f.load(p.samples);
                  fftw_execute(f.forward);
              }}},
            3);
        t.row({"DFT forward", "1000^2", fmt_ms(m[0]), fmt_ms(m[1]), fmt_ratio(m[0] / m[1]), "<= 10x", agree});
    }
    t.note("FFTW 3 double precision, fftw_plan_dft_2d in place with FFTW_MEASURE, planned before timing; "
           "its forward time includes building the complex input from the samples, both inverses "
           "include copying the spectrum into place. agree: largest difference of the spectra over "
           "the largest magnitude (the library's tables use pi = 3.1415926535), or the largest "
           "difference of the inverse's samples from FFTW's result / (W x H), rounded.");
    t.print();
}

#endif

}  // namespace
