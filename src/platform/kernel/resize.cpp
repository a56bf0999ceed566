// SPDX-License-Identifier: Apache-2.0
//
// The kernel's resize engine. One separable filter serves every depth that has samples:
// source rows are decoded to components of 8 or 16 bits, combined vertically into a row of
// wider intermediate values, then horizontally into the new row, which is encoded back.
// Nearest neighbour copies stored pixels, and 1-bit reductions by 2 and 4 with area
// averaging count dark pixels a byte or a word at a time; byte components reduced by
// exactly 2 or 4 take block means.
#include "platform/kernel/resize.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "platform/kernel/bitmap_like.hpp"
#include "platform/kernel/checked.hpp"
#include "platform/kernel/cubic_kernel.hpp"
#include "platform/util/gray_levels.hpp"
#include "platform/kernel/memory.hpp"
#include "platform/kernel/pixels.hpp"
#include "platform/kernel/resize_rows.hpp"
#include "platform/kernel/status.hpp"
#include "platform/util/simd.hpp"

#if QIMG_HAVE_AVX2_BUILD
#include <immintrin.h>
#endif

namespace qimg {
namespace {

constexpr char kModule[] = "Kernel/resize";
constexpr int kWeightBits = 14;
constexpr int32_t kOne = 1 << kWeightBits;
constexpr int kKnownFlags = KERNEL_RESIZE_AREA | KERNEL_RESIZE_BILINEAR | KERNEL_RESIZE_BICUBIC;
// 1-bit results: dark at or below these filtered lightness values.
constexpr int32_t kAreaDarkAtMost = 223;  // an eighth of the area dark: 255 * 7 / 8 = 223.125
constexpr int32_t kInterpDarkAtMost = 127;

// Weights of one direction: new index i reads taps source indices first[i], first[i] + 1, ...
struct Axis {
    int32_t taps = 0;
    WorkBuffer<int32_t> first;
    WorkBuffer<int32_t> weight;  // taps per new index, kOne in sum

    const int32_t* weights(int32_t i) const { return weight.get() + static_cast<int64_t>(i) * taps; }
};

int32_t taps_for(ResizeFilter f, int32_t from, int32_t to) {
    const double scale = static_cast<double>(from) / to;
    const double widen = std::max(scale, 1.0);
    switch (f) {
    case ResizeFilter::Nearest: return 1;
    case ResizeFilter::Box: return static_cast<int32_t>(std::ceil(scale)) + 1;
    case ResizeFilter::Triangle: return static_cast<int32_t>(std::ceil(2 * widen)) + 2;
    case ResizeFilter::Cubic: return static_cast<int32_t>(std::ceil(4 * widen)) + 2;
    }
    return 1;
}

// Drops the trailing taps that no new index uses, so that the passes do no empty work.
void compact(Axis& axis, int32_t to, int32_t from) {
    int32_t used = 1;
    for (int32_t i = 0; i < to; ++i) {
        const int32_t* w = axis.weights(i);
        for (int32_t t = axis.taps - 1; t >= used; --t)
            if (w[t] != 0) {
                used = t + 1;
                break;
            }
    }
    int32_t* all = axis.weight.get();
    if (used < axis.taps) {
        for (int32_t i = 0; i < to; ++i)
            std::memmove(all + static_cast<int64_t>(i) * used, all + static_cast<int64_t>(i) * axis.taps,
                         static_cast<size_t>(used) * sizeof(int32_t));
        axis.taps = used;
    }
    // Windows that would run past the last source index start earlier, with leading zero
    // weights, so that every window has all its taps inside the source.
    for (int32_t i = 0; i < to; ++i) {
        const int32_t over = axis.first[i] + used - from;
        if (over <= 0) continue;
        int32_t* w = all + static_cast<int64_t>(i) * used;
        std::memmove(w + over, w, static_cast<size_t>(used - over) * sizeof(int32_t));
        std::fill(w, w + over, 0);
        axis.first[i] -= over;
    }
}

int build_axis(Axis& axis, ResizeFilter f, int32_t from, int32_t to) {
    const int32_t taps = std::min(taps_for(f, from, to), from);
    auto cells = checked_mul<size_t>(static_cast<size_t>(taps), static_cast<size_t>(to));
    if (!cells) return ERR_INVALID_PARAMETER;
    axis.taps = taps;
    axis.first = WorkBuffer<int32_t>(static_cast<size_t>(to), __LINE__, kModule);
    if (!axis.first) return ERR_NO_MEMORY;
    axis.weight = WorkBuffer<int32_t>(*cells, __LINE__, kModule);
    if (!axis.weight) return ERR_NO_MEMORY;
    std::memset(axis.weight.get(), 0, *cells * sizeof(int32_t));

    const double scale = static_cast<double>(from) / to;
    const double widen = std::max(scale, 1.0);
    WorkBuffer<double> raw(static_cast<size_t>(taps), __LINE__, kModule);
    if (!raw) return ERR_NO_MEMORY;
    for (int32_t i = 0; i < to; ++i) {
        int32_t* w = axis.weight.get() + static_cast<int64_t>(i) * taps;
        if (f == ResizeFilter::Nearest) {
            axis.first[i] = static_cast<int32_t>((int64_t{2} * i + 1) * from / (int64_t{2} * to));
            w[0] = kOne;
            continue;
        }
        // Source span [lo, hi] of indices with a non-zero weight, before clamping.
        int64_t lo, hi;
        const double centre = (i + 0.5) * scale - 0.5;
        if (f == ResizeFilter::Box) {
            lo = int64_t{i} * from / to;
            hi = (int64_t{i + 1} * from - 1) / to;
        } else {
            const double reach = (f == ResizeFilter::Triangle ? 1.0 : 2.0) * widen;
            lo = static_cast<int64_t>(std::floor(centre - reach)) + 1;
            hi = static_cast<int64_t>(std::ceil(centre + reach)) - 1;
        }
        const int64_t firstIndex = std::clamp<int64_t>(lo, 0, from - 1);
        const int64_t lastIndex = std::clamp<int64_t>(hi, 0, from - 1);
        const auto count = static_cast<int32_t>(lastIndex - firstIndex + 1);
        for (int32_t t = 0; t < taps; ++t) raw[t] = 0;
        double sum = 0;
        for (int64_t s = lo; s <= hi; ++s) {
            double v;
            if (f == ResizeFilter::Box) {  // overlap of [s, s + 1) with [i, i + 1) * scale, in 1/to
                const int64_t a = std::max(int64_t{i} * from, s * to);
                const int64_t b = std::min(int64_t{i + 1} * from, (s + 1) * to);
                v = static_cast<double>(std::max<int64_t>(0, b - a));
            } else {
                const double x = (static_cast<double>(s) - centre) / widen;
                v = f == ResizeFilter::Triangle ? std::max(0.0, 1 - std::fabs(x)) : catmull_rom(x);
            }
            const int64_t at = std::clamp<int64_t>(s, 0, from - 1) - firstIndex;
            raw[static_cast<size_t>(std::min<int64_t>(at, count - 1))] += v;
            sum += v;
        }
        axis.first[i] = static_cast<int32_t>(firstIndex);
        // Rounded running sums: the weights add up to exactly kOne, and no tap carries more
        // than half a unit of rounding.
        double running = 0;
        int32_t given = 0;
        for (int32_t t = 0; t < count && t < taps; ++t) {
            running += raw[t];
            const auto upTo = static_cast<int32_t>(std::lround(running / sum * kOne));
            w[t] = upTo - given;
            given = upTo;
        }
    }
    compact(axis, to, from);
    return SUCCESS;
}

// How the stored pixels of a depth become components and back.
enum class Codec { Bytes, Words, Packed12, Bits };

struct Layout {
    Codec codec = Codec::Bytes;
    int32_t channels = 1;
    uint32_t top = 255;          // largest component value
    GrayLevels gray;             // gray: signed samples are filtered by value
    int dark = 0;                // 1 bit: palette index of the dark entry
    int32_t darkAtMost = kInterpDarkAtMost;
};

// False for data that only nearest neighbour can resize.
bool filter_layout(const BitmapHandle& b, int flags, Layout* l) {
    switch (b.BitsPerPixel) {
    case 1:
        l->codec = Codec::Bits;
        l->dark = dark_index(b);
        l->darkAtMost = (flags & KERNEL_RESIZE_AREA) ? kAreaDarkAtMost : kInterpDarkAtMost;
        return true;
    case 8:
    case 12:
    case 16: {
        if (b.BitsPerPixel == 8 ? !IsGrayBitmap(&b) : b.Order != ORDER_GRAY) return false;
        l->codec = b.BitsPerPixel == 8 ? Codec::Bytes : b.BitsPerPixel == 12 ? Codec::Packed12 : Codec::Words;
        l->gray = GrayLevels(b);
        l->top = l->gray.top;
        return true;
    }
    case 24: l->channels = 3; return true;
    case 32:
        if (b.Order == ORDER_GRAY) return false;
        l->channels = 4;
        return true;
    case 48: l->codec = Codec::Words; l->channels = 3; l->top = 65535; return true;
    case 64: l->codec = Codec::Words; l->channels = 4; l->top = 65535; return true;
    default: return false;
    }
}


// The pass across of byte rows by vectors: each block of 8 new samples reads a window of 16
// intermediate values from base[b] (two vectors of 8); offset[8 b + k] is where new sample
// k's first tap lies in the window, its later taps `channels` values apart, and
// weight[(b taps + t) 8 + k] its weight of tap t. A block whose taps leave the window, or
// whose window leaves the row, has base -1 and runs plainly.
struct WindowTaps {
    int32_t taps = 0, channels = 1;
    WorkBuffer<int32_t> base, offset, weight;
};

int build_window_taps(WindowTaps& t, const Axis& ax, int32_t to, int32_t from, int32_t channels, const char* module) {
    const int64_t samples = int64_t{to} * channels;
    const auto blocks = static_cast<size_t>(samples / 8);
    t.taps = ax.taps;
    t.channels = channels;
    t.base = WorkBuffer<int32_t>(blocks + 1, __LINE__, module);
    t.offset = WorkBuffer<int32_t>(blocks * 8 + 8, __LINE__, module);
    t.weight = WorkBuffer<int32_t>(blocks * 8 * static_cast<size_t>(ax.taps) + 8, __LINE__, module);
    if (!t.base || !t.offset || !t.weight) return ERR_NO_MEMORY;
    const int64_t reach = int64_t{ax.taps - 1} * channels;  // from a sample's first tap to its last
    for (size_t b = 0; b < blocks; ++b) {
        const int64_t base = int64_t{ax.first[b * 8 / static_cast<size_t>(channels)]} * channels;
        bool fits = base + 16 <= int64_t{from} * channels;
        for (size_t k = 0; k < 8; ++k) {
            const size_t s = b * 8 + k;
            const auto i = static_cast<int32_t>(s / static_cast<size_t>(channels));
            const int64_t o = int64_t{ax.first[i]} * channels + static_cast<int64_t>(s % static_cast<size_t>(channels)) - base;
            fits = fits && o >= 0 && o + reach < 16;
            t.offset[s] = static_cast<int32_t>(o);
            for (int32_t tap = 0; tap < ax.taps; ++tap) t.weight[(b * ax.taps + tap) * 8 + k] = ax.weights(i)[tap];
        }
        t.base[b] = fits ? static_cast<int32_t>(base) : -1;
    }
    return SUCCESS;
}

#if QIMG_HAVE_AVX2_BUILD
// New samples 8 b .. 8 b + 7: clamp((half + sum of weight x value) >> shift, 0, top), the
// values picked from the two halves of the window by the low three bits of each index.
QIMG_AVX2_KERNEL void window_block_avx2(const WindowTaps& t, const int32_t* inter, size_t b, int32_t half,
                                        int shift, int32_t top, uint8_t* out) {
    const int32_t* window = inter + t.base[b];
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window + 8));
    const __m256i seven = _mm256_set1_epi32(7);
    __m256i index = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.offset.get() + 8 * b));
    __m256i sum = _mm256_set1_epi32(half);
    const int32_t* w = t.weight.get() + b * static_cast<size_t>(t.taps) * 8;
    for (int32_t tap = 0; tap < t.taps; ++tap) {
        const __m256i fromHigh = _mm256_cmpgt_epi32(index, seven);
        const __m256i v = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(low, index),
                                             _mm256_permutevar8x32_epi32(high, index), fromHigh);
        sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 8 * tap))));
        index = _mm256_add_epi32(index, _mm256_set1_epi32(t.channels));
    }
    __m256i r = _mm256_srai_epi32(sum, shift);
    r = _mm256_max_epi32(_mm256_min_epi32(r, _mm256_set1_epi32(top)), _mm256_setzero_si256());
    const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8 * b), _mm_packus_epi16(words, words));
}
#endif

// Component type and intermediate precision of a codec.
template <class T>
struct Precision;
template <>
struct Precision<uint8_t> {
    using Acc = int32_t;
    static constexpr int kInterBits = 8;  // fraction bits kept between the passes
};
template <>
struct Precision<uint16_t> {
    using Acc = int64_t;
    static constexpr int kInterBits = 2;
};

// Vectors: built for AVX2, where the byte kernels above run in place of the plain loops.
template <class T, bool Vectors>
class FilterEngine {
public:
    FilterEngine(BitmapHandle& source, BitmapHandle& made, const Layout& layout)
        : src_(source), dst_(made), l_(layout), inRows_(source), outRows_(made) {}

    int run(const Axis& ax, const Axis& ay, StatusRecord& status) {
        const size_t inCount = static_cast<size_t>(src_.Width) * l_.channels;
        const size_t outCount = static_cast<size_t>(dst_.Width) * l_.channels;
        if (int rc = inRows_.prepare(__LINE__, kModule); rc != SUCCESS) return rc;
        if (int rc = outRows_.prepare(__LINE__, kModule); rc != SUCCESS) return rc;
        inter_ = WorkBuffer<int32_t>(inCount, __LINE__, kModule);
        acc_ = WorkBuffer<typename Precision<T>::Acc>(inCount, __LINE__, kModule);
        out_ = WorkBuffer<T>(outCount, __LINE__, kModule);
        if (!inter_ || !acc_ || !out_) return ERR_NO_MEMORY;
        if (l_.codec == Codec::Packed12 || l_.codec == Codec::Bits || l_.gray.signedData) {
            decoded_ = WorkBuffer<T>(inCount, __LINE__, kModule);
            if (!decoded_) return ERR_NO_MEMORY;
        }
        if constexpr (kBytes) {
            if ((ax.taps - 1) * l_.channels < 16)
                if (int rc = build_window_taps(window_, ax, dst_.Width, src_.Width, l_.channels, kModule); rc != SUCCESS)
                    return rc;
        }
        ProgressSteps progress(status, dst_.Height);
        if (int rc = progress.start(); rc != SUCCESS) return rc;
        const bool inPlace = (l_.codec == Codec::Bytes || l_.codec == Codec::Words) && !l_.gray.signedData;
        // The new store is not zeroed: the bytes after the last whole pixel byte are cleared
        // first (a 12-bit row's last half byte is then stored into a cleared byte).
        const auto used = static_cast<size_t>((int64_t{dst_.Width} * dst_.BitsPerPixel) / 8);
        const size_t rowBytes = static_cast<size_t>(dst_.BytesPerLine);
        for (int32_t j = 0; j < dst_.Height; ++j) {
            vertical(ay, j, inCount);
            uint8_t* row = outRows_.modify(j);
            std::memset(row + used, 0, rowBytes - used);
            if (inPlace) {  // the components are the stored bytes
                horizontal(ax, reinterpret_cast<T*>(row));
            } else {
                horizontal(ax, out_.get());
                encode(row);
            }
            if (int rc = outRows_.commit(j); rc != SUCCESS) return rc;
            if (int rc = progress.step(); rc != SUCCESS) return rc;
        }
        return SUCCESS;
    }

private:
    using Acc = typename Precision<T>::Acc;
    static constexpr int kInter = Precision<T>::kInterBits;

    const T* decode(int32_t y) {
        const uint8_t* row = inRows_.read(y);
        const int32_t w = src_.Width;
        switch (l_.codec) {
        case Codec::Bytes:
        case Codec::Words:
            if (!l_.gray.signedData) return reinterpret_cast<const T*>(row);
            for (int32_t x = 0; x < w; ++x) {  // gray only: one component
                const uint32_t v = reinterpret_cast<const T*>(row)[x];
                decoded_[x] = static_cast<T>(l_.gray.level(v));
            }
            return decoded_.get();
        case Codec::Packed12:
            for (int32_t x = 0; x < w; ++x) {
                uint32_t v = load_packed12(row, x);
                v = l_.gray.level(v);
                decoded_[x] = static_cast<T>(v);
            }
            return decoded_.get();
        case Codec::Bits: {
            const uint8_t flip = l_.dark ? 0xFF : 0x00;  // light bits become 1
            for (int32_t x = 0; x < w; ++x) {
                const int bit = ((row[x >> 3] ^ flip) >> (7 - (x & 7))) & 1;
                decoded_[x] = static_cast<T>(bit ? 255 : 0);
            }
            return decoded_.get();
        }
        }
        return nullptr;
    }

    // Combines the source rows of new row j into inter_; the last row's pass also rounds.
    void vertical(const Axis& ay, int32_t j, size_t count) {
        const int32_t* w = ay.weights(j);
        const int32_t first = ay.first[j];
        int32_t last = ay.taps - 1;
        while (last > 0 && w[last] == 0) --last;
        constexpr int shift = kWeightBits - kInter;
        constexpr Acc half = Acc{1} << (shift - 1);
        Acc* __restrict acc = acc_.get();
        int32_t* __restrict inter = inter_.get();
        bool started = false;
        for (int32_t t = 0; t <= last; ++t) {
            if (w[t] == 0) continue;
            const T* __restrict s = decode(first + t);
            const Acc wt = w[t];
            if (t == last) {
                if (started) {
                    for (size_t x = 0; x < count; ++x)
                        inter[x] = static_cast<int32_t>((acc[x] + wt * static_cast<Acc>(s[x]) + half) >> shift);
                } else {
                    for (size_t x = 0; x < count; ++x)
                        inter[x] = static_cast<int32_t>((wt * static_cast<Acc>(s[x]) + half) >> shift);
                }
            } else if (!started) {
                for (size_t x = 0; x < count; ++x) acc[x] = wt * static_cast<Acc>(s[x]);
                started = true;
            } else {
                for (size_t x = 0; x < count; ++x) acc[x] += wt * static_cast<Acc>(s[x]);
            }
        }
    }

    // One gray row through windows of a fixed number of taps.
    template <int N>
    void horizontal_gray(const Axis& ax, T* __restrict out) {
        constexpr int shift = kWeightBits + kInter;
        constexpr Acc half = Acc{1} << (shift - 1);
        const Acc top = static_cast<Acc>(l_.top);
        const int32_t* __restrict inter = inter_.get();
        const int32_t* __restrict weights = ax.weight.get();
        const int32_t* __restrict first = ax.first.get();
        const int32_t width = dst_.Width;
        for (int32_t i = 0; i < width; ++i) {
            const int32_t* w = weights + static_cast<int64_t>(i) * N;
            const int32_t* p = inter + first[i];
            Acc sum = half;
            for (int t = 0; t < N; ++t) sum += Acc{w[t]} * p[t];
            out[i] = static_cast<T>(std::clamp<Acc>(sum >> shift, 0, top));
        }
    }

    // One row of bytes: blocks of 8 new samples by vectors where their taps fit a window.
    void horizontal_windows([[maybe_unused]] const Axis& ax, [[maybe_unused]] T* __restrict out) {
#if QIMG_HAVE_AVX2_BUILD
        constexpr int shift = kWeightBits + kInter;
        constexpr Acc half = Acc{1} << (shift - 1);
        const auto top = static_cast<int32_t>(l_.top);
        const int32_t* __restrict inter = inter_.get();
        const int32_t taps = ax.taps, c = l_.channels;
        const size_t samples = static_cast<size_t>(dst_.Width) * static_cast<size_t>(c), blocks = samples / 8;
        auto plain = [&](size_t s) {
            const auto i = static_cast<int32_t>(s / static_cast<size_t>(c));
            const int32_t* w = ax.weights(i);
            const int32_t* p = inter + static_cast<int64_t>(ax.first[i]) * c + static_cast<int64_t>(s % static_cast<size_t>(c));
            Acc sum = half;
            for (int32_t t = 0; t < taps; ++t) sum += Acc{w[t]} * p[static_cast<int64_t>(t) * c];
            out[s] = static_cast<T>(std::clamp<Acc>(sum >> shift, 0, top));
        };
        for (size_t b = 0; b < blocks; ++b) {
            if (window_.base[b] >= 0) {
                window_block_avx2(window_, inter, b, half, shift, top, reinterpret_cast<uint8_t*>(out));
            } else {
                for (size_t s = b * 8; s < b * 8 + 8; ++s) plain(s);
            }
        }
        for (size_t s = blocks * 8; s < samples; ++s) plain(s);
#endif
    }

    void horizontal(const Axis& ax, T* __restrict out) {
        const int32_t c = l_.channels;
        if constexpr (kBytes) {
            if (window_.base) return horizontal_windows(ax, out);
        }
        if (c == 1) {
            switch (ax.taps) {
            case 1: return horizontal_gray<1>(ax, out);
            case 2: return horizontal_gray<2>(ax, out);
            case 3: return horizontal_gray<3>(ax, out);
            case 4: return horizontal_gray<4>(ax, out);
            case 5: return horizontal_gray<5>(ax, out);
            case 6: return horizontal_gray<6>(ax, out);
            default: break;
            }
        }
        constexpr int shift = kWeightBits + kInter;
        constexpr Acc half = Acc{1} << (shift - 1);
        const Acc top = static_cast<Acc>(l_.top);
        const int32_t* __restrict inter = inter_.get();
        const int32_t taps = ax.taps, width = dst_.Width;
        for (int32_t i = 0; i < width; ++i) {
            const int32_t* w = ax.weights(i);
            const int32_t* p = inter + static_cast<int64_t>(ax.first[i]) * c;
            T* o = out + static_cast<int64_t>(i) * c;
            for (int32_t k = 0; k < c; ++k) {
                Acc sum = half;
                for (int32_t t = 0; t < taps; ++t) sum += Acc{w[t]} * p[static_cast<int64_t>(t) * c + k];
                o[k] = static_cast<T>(std::clamp<Acc>(sum >> shift, 0, top));
            }
        }
    }

    void encode(uint8_t* row) {
        const int32_t w = dst_.Width;
        const T* out = out_.get();
        switch (l_.codec) {
        case Codec::Bytes:
        case Codec::Words:
            if (!l_.gray.signedData) {
                std::memcpy(row, out, static_cast<size_t>(w) * l_.channels * sizeof(T));
                return;
            }
            for (int32_t x = 0; x < w; ++x) reinterpret_cast<T*>(row)[x] = static_cast<T>(to_stored(out[x]));
            return;
        case Codec::Packed12:
            for (int32_t x = 0; x < w; ++x) store_packed12(row, x, to_stored(out[x]));
            return;
        case Codec::Bits: {
            std::memset(row, 0, static_cast<size_t>(dst_.BytesPerLine));
            const int light = 1 - l_.dark;
            for (int32_t x = 0; x < w; ++x) {
                const int index = static_cast<int32_t>(out[x]) <= l_.darkAtMost ? l_.dark : light;
                if (index) row[x >> 3] = static_cast<uint8_t>(row[x >> 3] | (0x80u >> (x & 7)));
            }
            return;
        }
        }
    }

    uint32_t to_stored(uint32_t v) const { return l_.gray.stored(v); }

    // Unsigned bytes, built for AVX2: the byte kernels above apply.
    static constexpr bool kBytes = Vectors && QIMG_HAVE_AVX2_BUILD && std::is_same_v<T, uint8_t>;

    BitmapHandle& src_;
    BitmapHandle& dst_;
    const Layout& l_;
    WindowTaps window_;
    StoredRows inRows_;
    StoredRows outRows_;
    WorkBuffer<T> decoded_;
    WorkBuffer<Acc> acc_;
    WorkBuffer<int32_t> inter_;
    WorkBuffer<T> out_;
};

#if QIMG_HAVE_AVX2_BUILD
// The same engine with every loop built for AVX2.
template <class T>
QIMG_AVX2_BUILD int run_filter_avx2(BitmapHandle& source, BitmapHandle& made, const Layout& layout, const Axis& ax,
                                    const Axis& ay, StatusRecord& status) {
    return FilterEngine<T, true>(source, made, layout).run(ax, ay, status);
}
#endif

// New pixel i of a row is source pixel first[i], N bytes each.
template <size_t N>
void gather_pixels(uint8_t* __restrict to, const uint8_t* __restrict from, const int32_t* first, int32_t width) {
    for (int32_t i = 0; i < width; ++i) std::memcpy(to + static_cast<size_t>(i) * N, from + static_cast<size_t>(first[i]) * N, N);
}

// 1-bit nearest neighbour: new pixel i is source pixel first[i] (first never decreasing). The
// widest run of source pixels that one new byte reads.
int32_t bit_window_span(const int32_t* first, int32_t width) {
    int32_t span = 1;
    for (int32_t i0 = 0; i0 < width; i0 += 8) {
        const int32_t last = std::min(i0 + 8, width) - 1;
        span = std::max(span, first[last] - first[i0] + 1);
    }
    return span;
}

// For new byte o and each value p of the `span` source bits from first[8 o] on, the new byte.
void build_bit_table(uint8_t* table, const int32_t* first, int32_t width, int32_t span) {
    for (int32_t i0 = 0, o = 0; i0 < width; i0 += 8, ++o) {
        const int32_t n = std::min(8, width - i0);
        uint8_t* t = table + (static_cast<size_t>(o) << span);
        for (uint32_t p = 0; p < (1u << span); ++p) {
            unsigned v = 0;
            for (int32_t k = 0; k < n; ++k) {
                const int32_t x = first[i0 + k] - first[i0];
                v |= ((p >> (span - 1 - x)) & 1u) << (7 - k);
            }
            t[p] = static_cast<uint8_t>(v);
        }
    }
}

// One new row through the table; `from` holds the source row and two more readable bytes.
void gather_bit_bytes(uint8_t* __restrict row, const uint8_t* __restrict from, const int32_t* first, int32_t width,
                      int32_t span, const uint8_t* __restrict table) {
    const uint32_t keep = (1u << span) - 1;
    for (int32_t i0 = 0, o = 0; i0 < width; i0 += 8, ++o) {
        const int32_t x = first[i0];
        const uint8_t* at = from + (x >> 3);
        const uint32_t window = static_cast<uint32_t>(at[0]) << 16 | static_cast<uint32_t>(at[1]) << 8 | at[2];
        const uint32_t p = (window >> (24 - (x & 7) - span)) & keep;
        row[o] = table[(static_cast<size_t>(o) << span) + p];
    }
}

// Nearest neighbour on stored pixels, for every depth.
int resize_nearest(BitmapHandle& source, BitmapHandle& made, StatusRecord& status) {
    const int32_t bits = source.BitsPerPixel;
    Axis ax, ay;
    if (int rc = build_axis(ax, ResizeFilter::Nearest, source.Width, made.Width); rc != SUCCESS) return rc;
    if (int rc = build_axis(ay, ResizeFilter::Nearest, source.Height, made.Height); rc != SUCCESS) return rc;
    StoredRows in(source), out(made);
    if (int rc = in.prepare(__LINE__, kModule); rc != SUCCESS) return rc;
    if (int rc = out.prepare(__LINE__, kModule); rc != SUCCESS) return rc;
    WorkBuffer<uint8_t> previous(static_cast<size_t>(made.BytesPerLine), __LINE__, kModule);
    if (!previous) return ERR_NO_MEMORY;
    // 1 bit: when the pixels of every new byte come from at most 8 successive source pixels,
    // each new byte is looked up from those source bits.
    WorkBuffer<uint8_t> bitTable, padded;
    int32_t span = 0;
    if (bits == 1) {
        span = bit_window_span(ax.first.get(), made.Width);
        if (span <= 8) {
            const int32_t outBytes = (made.Width + 7) / 8;
            bitTable = WorkBuffer<uint8_t>(static_cast<size_t>(outBytes) << span, __LINE__, kModule);
            padded = WorkBuffer<uint8_t>(static_cast<size_t>(source.BytesPerLine) + 2, __LINE__, kModule);
            if (!bitTable || !padded) return ERR_NO_MEMORY;
            padded[static_cast<size_t>(source.BytesPerLine)] = padded[static_cast<size_t>(source.BytesPerLine) + 1] = 0;
            build_bit_table(bitTable.get(), ax.first.get(), made.Width, span);
        }
    }
    ProgressSteps progress(status, made.Height);
    if (int rc = progress.start(); rc != SUCCESS) return rc;
    const size_t bytes = static_cast<size_t>(bits / 8);
    const size_t rowBytes = static_cast<size_t>(made.BytesPerLine);
    for (int32_t j = 0; j < made.Height; ++j) {
        uint8_t* row = out.modify(j);
        if (j > 0 && ay.first[j] == ay.first[j - 1]) {
            std::memcpy(row, previous.get(), rowBytes);
        } else {
            const uint8_t* from = in.read(ay.first[j]);
            std::memset(row, 0, rowBytes);
            if (bits % 8 == 0) {
                switch (bytes) {
                case 1: gather_pixels<1>(row, from, ax.first.get(), made.Width); break;
                case 2: gather_pixels<2>(row, from, ax.first.get(), made.Width); break;
                case 3: gather_pixels<3>(row, from, ax.first.get(), made.Width); break;
                case 4: gather_pixels<4>(row, from, ax.first.get(), made.Width); break;
                case 6: gather_pixels<6>(row, from, ax.first.get(), made.Width); break;
                default: gather_pixels<8>(row, from, ax.first.get(), made.Width); break;
                }
            } else if (bits == 1 && bitTable) {  // a new byte from a window of source bits
                std::memcpy(padded.get(), from, static_cast<size_t>(source.BytesPerLine));
                gather_bit_bytes(row, padded.get(), ax.first.get(), made.Width, span, bitTable.get());
            } else if (bits == 1) {  // a new byte at a time
                const int32_t* first = ax.first.get();
                for (int32_t i0 = 0; i0 < made.Width; i0 += 8) {
                    const int32_t n = std::min(8, made.Width - i0);
                    unsigned v = 0;
                    for (int32_t k = 0; k < n; ++k) {
                        const int32_t x = first[i0 + k];
                        v |= ((from[x >> 3] >> (7 - (x & 7))) & 1u) << (7 - k);
                    }
                    row[i0 >> 3] = static_cast<uint8_t>(v);
                }
            } else {
                for (int32_t i = 0; i < made.Width; ++i)
                    store_pixel(row, i, bits, load_pixel(from, ax.first[i], bits));
            }
            std::memcpy(previous.get(), row, rowBytes);
        }
        if (int rc = out.commit(j); rc != SUCCESS) return rc;
        if (int rc = progress.step(); rc != SUCCESS) return rc;
    }
    return SUCCESS;
}

// Dark-pixel tables of the block reductions, built once.
struct BlockTables {
    uint8_t pairs[256];    // 2 x 1 blocks: 4 bits, one per pair of pixels with a dark one
    uint16_t quads[256];   // 4 x 1 blocks: dark count of the high nibble << 8 | of the low
    BlockTables() {
        for (int b = 0; b < 256; ++b) {
            int p = 0;
            for (int k = 0; k < 4; ++k) p = (p << 1) | (((b >> (6 - 2 * k)) & 3) != 0);
            pairs[b] = static_cast<uint8_t>(p);
            quads[b] = static_cast<uint16_t>((__builtin_popcount(b >> 4) << 8) | __builtin_popcount(b & 15));
        }
    }
};
const BlockTables& block_tables() {
    static const BlockTables tables;
    return tables;
}

// 1-bit area reduction by k = 2 or 4 in both directions: a new pixel is dark when at least
// an eighth of its k x k block is dark (one of 4 pixels, two of 16).
int reduce_bits(BitmapHandle& source, BitmapHandle& made, int32_t k, StatusRecord& status) {
    const BlockTables& t = block_tables();
    StoredRows in(source), out(made);
    if (int rc = in.prepare(__LINE__, kModule); rc != SUCCESS) return rc;
    if (int rc = out.prepare(__LINE__, kModule); rc != SUCCESS) return rc;
    const int dark = dark_index(source);
    const uint8_t flip = dark ? 0x00 : 0xFF;  // dark pixels become 1 bits
    const int32_t outBytes = (made.Width + 7) / 8;
    const int32_t inBytes = std::min(outBytes * k, source.BytesPerLine);
    WorkBuffer<uint8_t> mask(static_cast<size_t>(outBytes) * 4 + 4, __LINE__, kModule);
    WorkBuffer<uint16_t> counts(static_cast<size_t>(outBytes) * 4 + 4, __LINE__, kModule);
    // 4 x 4 blocks: whole words of the used bytes, each giving two new bytes.
    const int32_t words = k == 4 ? std::min(inBytes / 8, outBytes / 2) : 0;
    WorkBuffer<uint64_t> sums(2 * static_cast<size_t>(words) + 2, __LINE__, kModule);
    if (!mask || !counts || !sums) return ERR_NO_MEMORY;
    ProgressSteps progress(status, made.Height);
    if (int rc = progress.start(); rc != SUCCESS) return rc;
    const uint8_t lastMask = static_cast<uint8_t>(0xFF00u >> (((made.Width - 1) & 7) + 1));
    for (int32_t j = 0; j < made.Height; ++j) {
        uint8_t* row = out.modify(j);
        if (k == 2) {
            uint8_t* m = mask.get();
            std::memset(m, 0, static_cast<size_t>(outBytes) * 2 + 2);
            for (int32_t r = 0; r < 2; ++r) {
                const uint8_t* from = in.read(2 * j + r);
                for (int32_t b = 0; b < inBytes; ++b) m[b] = static_cast<uint8_t>(m[b] | (from[b] ^ flip));
            }
            for (int32_t o = 0; o < outBytes; ++o)
                row[o] = static_cast<uint8_t>((t.pairs[m[2 * o]] << 4) | t.pairs[m[2 * o + 1]]);
        } else {
            // Whole words of 64 pixels: dark counts of each nibble, summed over the four rows
            // in byte lanes (at most 16), compared with 2 and gathered into 16 new pixels.
            constexpr uint64_t k55 = 0x5555555555555555ull, k33 = 0x3333333333333333ull,
                               k0F = 0x0F0F0F0F0F0F0F0Full;
            uint64_t* hi = sums.get();
            uint64_t* lo = hi + words;
            std::memset(hi, 0, 2 * static_cast<size_t>(words) * sizeof(uint64_t));
            uint16_t* c = counts.get();
            std::memset(c, 0, (static_cast<size_t>(outBytes) * 4 + 4) * sizeof(uint16_t));
            const uint64_t flipWord = flip ? ~uint64_t{0} : 0;
            for (int32_t r = 0; r < 4; ++r) {
                const uint8_t* from = in.read(4 * j + r);
                for (int32_t wi = 0; wi < words; ++wi) {
                    uint64_t x;
                    std::memcpy(&x, from + 8 * wi, 8);
                    x = __builtin_bswap64(x) ^ flipWord;
                    x -= (x >> 1) & k55;
                    x = (x & k33) + ((x >> 2) & k33);
                    hi[wi] += (x >> 4) & k0F;
                    lo[wi] += x & k0F;
                }
                for (int32_t b = 8 * words; b < inBytes; ++b)
                    c[b] = static_cast<uint16_t>(c[b] + t.quads[static_cast<uint8_t>(from[b] ^ flip)]);
            }
            auto gather = [](uint64_t sum) {  // byte lanes of 2 or more -> one bit each
                const uint64_t flags = ((sum + 0x7E7E7E7E7E7E7E7Eull) >> 7) & 0x0101010101010101ull;
                uint32_t g = static_cast<uint32_t>((flags * 0x0102040810204080ull) >> 56);
                g = (g | (g << 4)) & 0x0F0F;
                g = (g | (g << 2)) & 0x3333;
                return (g | (g << 1)) & 0x5555;
            };
            for (int32_t wi = 0; wi < words; ++wi) {
                const uint32_t v = (gather(hi[wi]) << 1) | gather(lo[wi]);
                row[2 * wi] = static_cast<uint8_t>(v >> 8);
                row[2 * wi + 1] = static_cast<uint8_t>(v);
            }
            for (int32_t o = 2 * words; o < outBytes; ++o) {
                unsigned v = 0;
                for (int32_t q = 0; q < 4; ++q) {
                    const uint16_t s = c[4 * o + q];
                    v = (v << 2) | (((s >> 8) >= 2) << 1) | ((s & 0xFF) >= 2);
                }
                row[o] = static_cast<uint8_t>(v);
            }
        }
        for (int32_t o = 0; o < outBytes; ++o) row[o] = static_cast<uint8_t>(row[o] ^ flip);
        row[outBytes - 1] &= lastMask;
        std::memset(row + outBytes, 0, static_cast<size_t>(made.BytesPerLine - outBytes));
        if (int rc = out.commit(j); rc != SUCCESS) return rc;
        if (int rc = progress.step(); rc != SUCCESS) return rc;
    }
    return SUCCESS;
}

// Area reduction of 8-bit components by exactly k = 2 or 4 in both directions: the rounded
// mean of each k x k block, which is what the box filter gives for these factors (its
// weights are then exact in 14 bits).
int reduce_blocks(BitmapHandle& source, BitmapHandle& made, int32_t k, int32_t channels, StatusRecord& status) {
    StoredRows in(source), out(made);
    if (int rc = in.prepare(__LINE__, kModule); rc != SUCCESS) return rc;
    if (int rc = out.prepare(__LINE__, kModule); rc != SUCCESS) return rc;
    const size_t inCount = static_cast<size_t>(source.Width) * channels;
    WorkBuffer<uint16_t> sums(inCount, __LINE__, kModule);
    if (!sums) return ERR_NO_MEMORY;
    ProgressSteps progress(status, made.Height);
    if (int rc = progress.start(); rc != SUCCESS) return rc;
    const int32_t shift = k == 2 ? 2 : 4;
    const auto half = static_cast<uint32_t>(1u << (shift - 1));
    const int32_t outPixels = made.Width;
    // Halving one component: straight from the two rows (the first copied when the next read
    // would reuse its scratch row).
    const bool addressable = is_addressable(source);
    WorkBuffer<uint8_t> top(addressable ? 1 : static_cast<size_t>(source.BytesPerLine), __LINE__, kModule);
    if (!top) return ERR_NO_MEMORY;
    for (int32_t j = 0; j < made.Height; ++j) {
        if (channels == 1 && k == 2) {
            const uint8_t* upper = in.read(2 * j);
            if (!addressable) {
                std::memcpy(top.get(), upper, static_cast<size_t>(source.BytesPerLine));
                upper = top.get();
            }
            const uint8_t* lower = in.read(2 * j + 1);
            uint8_t* row = out.modify(j);
            resize_rows::halve_bytes(upper, lower, row, static_cast<size_t>(outPixels));
            std::memset(row + outPixels, 0, static_cast<size_t>(made.BytesPerLine - outPixels));
            if (int rc = out.commit(j); rc != SUCCESS) return rc;
            if (int rc = progress.step(); rc != SUCCESS) return rc;
            continue;
        }
        uint16_t* __restrict sum = sums.get();
        const uint8_t* __restrict first = in.read(k * j);
        for (size_t x = 0; x < inCount; ++x) sum[x] = first[x];
        for (int32_t r = 1; r < k; ++r) {
            const uint8_t* __restrict from = in.read(k * j + r);
            for (size_t x = 0; x < inCount; ++x) sum[x] = static_cast<uint16_t>(sum[x] + from[x]);
        }
        uint8_t* __restrict row = out.modify(j);
        for (int32_t i = 0; i < outPixels; ++i)
            for (int32_t c = 0; c < channels; ++c) {
                uint32_t total = half;
                for (int32_t t = 0; t < k; ++t) total += sum[(static_cast<size_t>(i) * k + t) * channels + c];
                row[static_cast<size_t>(i) * channels + c] = static_cast<uint8_t>(total >> shift);
            }
        const size_t used = static_cast<size_t>(outPixels) * static_cast<size_t>(channels);
        std::memset(row + used, 0, static_cast<size_t>(made.BytesPerLine) - used);
        if (int rc = out.commit(j); rc != SUCCESS) return rc;
        if (int rc = progress.step(); rc != SUCCESS) return rc;
    }
    return SUCCESS;
}

ResizeFilter filter_of(int flags, bool reducing) {
    if ((flags & KERNEL_RESIZE_AREA) && reducing) return ResizeFilter::Box;
    if (flags & KERNEL_RESIZE_BICUBIC) return ResizeFilter::Cubic;
    if (flags & KERNEL_RESIZE_BILINEAR) return ResizeFilter::Triangle;
    return ResizeFilter::Nearest;
}

}  // namespace

int resize_into(BitmapHandle& source, BitmapHandle& made, int flags, int path, StatusRecord& status) {
    auto factor = [](int32_t from, int32_t to) { return from / 2 == to ? 2 : from / 4 == to ? 4 : 0; };
    const int32_t kx = factor(source.Width, made.Width), ky = factor(source.Height, made.Height);
    if (source.BitsPerPixel == 1 && (flags & KERNEL_RESIZE_AREA) && kx && kx == ky &&
        path != kResizeGeneralPath)
        return reduce_bits(source, made, kx, status);

    Layout layout;
    const ResizeFilter fx = filter_of(flags, made.Width < source.Width);
    const ResizeFilter fy = filter_of(flags, made.Height < source.Height);
    if ((fx == ResizeFilter::Nearest && fy == ResizeFilter::Nearest) ||
        !filter_layout(source, flags, &layout))
        return resize_nearest(source, made, status);
    if (fx == ResizeFilter::Box && fy == ResizeFilter::Box && kx && kx == ky && source.Width == kx * made.Width &&
        source.Height == ky * made.Height && layout.codec == Codec::Bytes && !layout.gray.signedData &&
        path != kResizeGeneralPath)
        return reduce_blocks(source, made, kx, layout.channels, status);
    Axis ax, ay;
    if (int rc = build_axis(ax, fx, source.Width, made.Width); rc != SUCCESS) return rc;
    if (int rc = build_axis(ay, fy, source.Height, made.Height); rc != SUCCESS) return rc;
    const bool wide = layout.codec == Codec::Words || layout.codec == Codec::Packed12;
#if QIMG_HAVE_AVX2_BUILD
    if (simd::UseAvx2()) {
        if (wide) return run_filter_avx2<uint16_t>(source, made, layout, ax, ay, status);
        return run_filter_avx2<uint8_t>(source, made, layout, ax, ay, status);
    }
#endif
    if (wide) return FilterEngine<uint16_t, false>(source, made, layout).run(ax, ay, status);
    return FilterEngine<uint8_t, false>(source, made, layout).run(ax, ay, status);
}

int resize_bitmap(BitmapHandle* bitmap, int width, int height, int flags, int path) {
    if (int rc = check_pixels(bitmap); rc != SUCCESS) return rc;
    if (flags & ~kKnownFlags) return ERR_INVALID_PARAMETER;
    if ((flags & KERNEL_RESIZE_BILINEAR) && (flags & KERNEL_RESIZE_BICUBIC)) return ERR_INVALID_PARAMETER;
    if (width < 1 || height < 1) return ERR_INVALID_PARAMETER;
    if (width == bitmap->Width && height == bitmap->Height) return SUCCESS;

    // Every path writes every byte of each new row, padding included, so the new store is not
    // zeroed first.
    OwnedBitmap made;
    if (int rc = create_bitmap_like(&made.b, bitmap, kBitmapStructSize, width, height, bitmap->BitsPerPixel, false);
        rc != SUCCESS)
        return rc;
    StatusRecord status;
    StatusReportBegin(&status);
    if (int rc = resize_into(*bitmap, made.b, flags, path, status); rc != SUCCESS) return rc;
    take_image(*bitmap, made.b);
    FreeBitmapRegion(bitmap);
    NotifyBitmapChanged(bitmap);
    return SUCCESS;
}

}  // namespace qimg

extern "C" QIMG_API int KernelResizeBitmap(BitmapHandle* bitmap, int width, int height, int flags) {
    return qimg::resize_bitmap(bitmap, width, height, flags, qimg::kResizeAnyPath);
}
