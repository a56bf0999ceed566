// SPDX-License-Identifier: Apache-2.0
//
// The Bresenham engine of Q_SizeBitmapInterpolate (RESIZE_BRESENHAM): integer error terms
// only, no weights. With M old and N new samples on an axis:
//  - shrinking: new index k takes source index floor(k M / N), stepped by M / N with the
//    remainder M % N carried in an error term;
//  - growing: each source sample is repeated; an error term e grows by M per new sample and
//    moves to the next source sample on reaching N, and within the copies of one sample
//    those whose e is at least N / 2 are the mean of it and the next sample (floor, also for
//    signed data), once per run. The last new sample is never averaged.
// Rows follow the same rules with whole rows in place of samples. Each source row is read
// once (the last one needed of a growing height once more).
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "platform/kernel/resize_rows.hpp"
#include "platform/util/simd.hpp"
#include "resample/resize_engine.hpp"

#if QIMG_HAVE_AVX2_BUILD
#include <immintrin.h>
#endif

namespace qimg::resize {
namespace {

constexpr char kModule[] = "Common/BresenhamFilter";

// Mean of two samples, rounded down (an arithmetic shift for signed samples).
template <class T>
inline T half_sum(T a, T b) {
    return static_cast<T>((int32_t{a} + int32_t{b}) >> 1);
}

// An axis by table: the shrinking or the growing walk (above) run once for the whole axis,
// giving for each new index the source index it copies (first) and the one it is averaged
// with (second; the same when not averaged, and always when shrinking). A new sample is then
// (from[first] + from[second]) >> 1, which is the copy itself when the two are one.
struct AxisTable {
    WorkBuffer<int32_t> first, second;
    resize_rows::BytePairs pairs;  // unsigned bytes on the vector path
    bool copies = false;           // shrinking: every new sample a copy
};

int build_axis_table(AxisTable& t, int32_t M, int32_t N) {
    t.first = WorkBuffer<int32_t>(static_cast<size_t>(N), __LINE__, kModule);
    t.second = WorkBuffer<int32_t>(static_cast<size_t>(N), __LINE__, kModule);
    if (!t.first || !t.second) return ERR_NO_MEMORY;
    if (N <= M) {  // dropping: floor(k M / N), stepped by M / N with the remainder carried
        t.copies = true;
        const int32_t q = M / N, r = M % N;
        int32_t pos = 0, err = 0;
        for (int32_t k = 0; k < N; ++k) {
            t.first[k] = t.second[k] = pos;
            pos += q;
            err += r;
            if (err >= N) {
                err -= N;
                ++pos;
            }
        }
        return SUCCESS;
    }
    const int32_t half = N / 2;
    int32_t e = 0, c = 0, loaded = -1;
    bool mayAverage = false, averaged = false;
    for (int32_t k = 0; k + 1 < N; ++k) {
        if (c != loaded) {
            loaded = c;
            mayAverage = true;
            averaged = false;
        }
        if (e >= half && mayAverage) {
            averaged = true;
            mayAverage = false;
        }
        t.first[k] = c;
        t.second[k] = averaged ? std::min(c + 1, M - 1) : c;
        e += M;
        if (e >= N) {
            e -= N;
            ++c;
        }
    }
    t.first[N - 1] = t.second[N - 1] = c;
    return SUCCESS;
}

// New pixels from the one holding sample `begin` to the end of the row.
template <class T, int C>
void table_pixels(const AxisTable& t, const T* __restrict from, T* __restrict to, size_t begin, int32_t N) {
    if (t.copies) {  // shrinking: first and second are one
        for (auto k = static_cast<int32_t>(begin / C); k < N; ++k)
            std::memcpy(to + static_cast<size_t>(k) * C, from + static_cast<size_t>(t.first[k]) * C, C * sizeof(T));
        return;
    }
    for (auto k = static_cast<int32_t>(begin / C); k < N; ++k) {
        const T* one = from + static_cast<size_t>(t.first[k]) * C;
        const T* two = from + static_cast<size_t>(t.second[k]) * C;
        for (int ch = 0; ch < C; ++ch) to[static_cast<size_t>(k) * C + ch] = half_sum(one[ch], two[ch]);
    }
}

template <class T>
void table_samples(const AxisTable& t, int32_t C, const T* from, T* to, size_t begin, int32_t N) {
    if (C == 1) table_pixels<T, 1>(t, from, to, begin, N);
    else if (C == 3) table_pixels<T, 3>(t, from, to, begin, N);
    else table_pixels<T, 4>(t, from, to, begin, N);
}

#if QIMG_HAVE_AVX2_BUILD
QIMG_AVX2_KERNEL __m256i mean_two_blocks_avx2(const resize_rows::BytePairs& p, const uint8_t* src, size_t b) {
    __m256i one, two;
    resize_rows::pick_pairs_avx2(p, src, b, &one, &two);
    return _mm256_srli_epi16(_mm256_add_epi16(one, two), 1);
}

QIMG_AVX2_KERNEL void table_bytes_avx2(const resize_rows::BytePairs& p, const uint8_t* src, uint8_t* out) {
    for (size_t b = 0; b < p.blocks; b += 4)
        resize_rows::store_picked_avx2(out + 8 * b, mean_two_blocks_avx2(p, src, b), mean_two_blocks_avx2(p, src, b + 2));
}
#endif

// Vectors: built for AVX2, where the byte kernels above run in place of the plain loops.
template <class T, bool Vectors>
class Engine {
public:
    Engine(SampleRows& in, SampleRows& out, int32_t fromW, int32_t fromH, int32_t toW, int32_t toH)
        : in_(in), out_(out), M_(fromW), N_(toW), MH_(fromH), NH_(toH), C_(in.samples()), width_(out.count()) {}

    int run() {
        a_ = WorkBuffer<T>(width_, __LINE__, kModule);
        b_ = WorkBuffer<T>(width_, __LINE__, kModule);
        c_ = WorkBuffer<T>(width_, __LINE__, kModule);
        if (!a_ || !b_ || !c_) return ERR_NO_MEMORY;
        if (int rc = build_axis_table(table_, M_, N_); rc != SUCCESS) return rc;
        if constexpr (kBytes) {
            const auto c = static_cast<size_t>(C_);
            auto first = [&](size_t s) { return static_cast<size_t>(table_.first[s / c]) * c + s % c; };
            auto second = [&](size_t s) { return static_cast<size_t>(table_.second[s / c]) * c + s % c; };
            if (int rc = resize_rows::build_byte_pairs(table_.pairs, width_, static_cast<size_t>(M_) * c, first, second,
                                                       [](size_t) { return true; }, __LINE__, kModule);
                rc != SUCCESS)
                return rc;
        }
        return NH_ > MH_ ? grow_down() : drop_down();
    }

private:
    int across(int32_t y, T* to) {
        const T* src = nullptr;
        if (int rc = in_.read(y, &src); rc != SUCCESS) return rc;
        size_t done = 0;
#if QIMG_HAVE_AVX2_BUILD
        if constexpr (kBytes) {
            table_bytes_avx2(table_.pairs, src, to);
            done = table_.pairs.blocks * 8;
        }
#endif
        table_samples(table_, C_, src, to, done, N_);
        return SUCCESS;
    }

    // Unsigned bytes, built for AVX2: the byte kernels above apply.
    static constexpr bool kBytes = Vectors && std::is_same_v<T, uint8_t>;

    // Rows dropped (or kept, at an equal height): a source row is read when it differs from
    // the last one read.
    int drop_down() {
        AxisTable rows;
        if (int rc = build_axis_table(rows, MH_, NH_); rc != SUCCESS) return rc;
        int32_t held = -1;
        for (int32_t k = 0; k < NH_; ++k) {
            if (rows.first[k] != held) {
                held = rows.first[k];
                if (int rc = across(held, a_.get()); rc != SUCCESS) return rc;
            }
            if (int rc = out_.write(k, a_.get()); rc != SUCCESS) return rc;
        }
        return SUCCESS;
    }

    // Rows repeated, the second half of each run the mean of the row and the next.
    int grow_down() {
        T* A = a_.get();  // current source row across
        T* C = c_.get();  // the next one
        T* B = b_.get();  // the row written
        if (int rc = across(0, A); rc != SUCCESS) return rc;
        if (MH_ < 2) {
            for (int32_t k = 0; k < NH_; ++k)
                if (int rc = out_.write(k, A); rc != SUCCESS) return rc;
            return SUCCESS;
        }
        std::memcpy(B, A, width_ * sizeof(T));
        const int32_t half = NH_ / 2;
        int32_t e = 0, index = 0, loaded = -1;
        bool mayAverage = false;
        for (int32_t k = 0; k + 1 < NH_; ++k) {
            if (index != loaded) {
                if (index + 1 < MH_) {
                    if (int rc = across(index + 1, C); rc != SUCCESS) return rc;
                } else {
                    std::memcpy(C, A, width_ * sizeof(T));
                }
                loaded = index;
                mayAverage = true;
            }
            if (e >= half && mayAverage) {
                for (size_t x = 0; x < width_; ++x) B[x] = half_sum(A[x], C[x]);
                mayAverage = false;
            }
            if (int rc = out_.write(k, B); rc != SUCCESS) return rc;
            e += MH_;
            if (e >= NH_) {
                e -= NH_;
                ++index;
                std::swap(A, C);
                std::memcpy(B, A, width_ * sizeof(T));
            }
        }
        // The last row: the current source row again, without averaging.
        if (int rc = across(index, A); rc != SUCCESS) return rc;
        return out_.write(NH_ - 1, A);
    }

    SampleRows& in_;
    SampleRows& out_;
    const int32_t M_, N_, MH_, NH_, C_;
    const size_t width_;
    WorkBuffer<T> a_, b_, c_;
    AxisTable table_;
};

#if QIMG_HAVE_AVX2_BUILD
// The same engine with every loop built for AVX2.
template <class T>
QIMG_AVX2_BUILD int run_avx2(SampleRows& in, SampleRows& out, int32_t fw, int32_t fh, int32_t tw, int32_t th) {
    return Engine<T, true>(in, out, fw, fh, tw, th).run();
}
#endif

}  // namespace

int bresenham_resize(BitmapHandle& source, BitmapHandle& made) {
    SampleRows in(source, kModule), out(made, kModule);
    if (int rc = in.begin(); rc != SUCCESS) return rc;
    if (int rc = out.begin(); rc != SUCCESS) return rc;
    return with_sample_type(in, [&](auto sample) {
        using T = decltype(sample);
#if QIMG_HAVE_AVX2_BUILD
        if (simd::UseAvx2()) return run_avx2<T>(in, out, source.Width, source.Height, made.Width, made.Height);
#endif
        return Engine<T, false>(in, out, source.Width, source.Height, made.Width, made.Height).run();
    });
}

}  // namespace qimg::resize
