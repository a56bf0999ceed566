// SPDX-License-Identifier: Apache-2.0
#include "frequency/transform.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "frequency/lanes.hpp"
#include "platform/util/simd.hpp"
#include "qimg/qimg.h"

namespace qimg::frequency {
namespace {

using namespace lanes;

// t = w x q; q = p - t; p = p + t.
inline void butterfly(Value& p, Value& q, double wr, double wi) {
    // The product is held in tr and ti because both need the old q.re and q.im. q is then written
    // before p, since both results start from the old p.
    const Lanes tr = wr * q.re - wi * q.im;
    const Lanes ti = wr * q.im + wi * q.re;
    q.re = p.re - tr;
    q.im = p.im - ti;
    p.re = p.re + tr;
    p.im = p.im + ti;
}

// Works in place. The tables must have been built for this same n, because a stage of length len
// takes twiddle j from entry j x (n / len). With n = 1 there are no stages and the block stays as
// it is.
inline void fft_block_body(double* block, int32_t n, const double* cs, const double* sn, bool inverse) {
    const double sign = inverse ? 1.0 : -1.0;
    int stages = 0;
    while ((int32_t{1} << stages) < n) ++stages;
    int32_t len = 2;
    // The loop further down takes stages in pairs, so an odd count needs one done alone first. n =
    // 8 has 3 stages: len 2 here, then 4 and 8 fused. n = 16 has 4 and skips this: 2 with 4, then
    // 8 with 16.
    if (stages % 2 == 1) {
        // One plain stage of len 2 (its twiddle is that of j = 0), then fused pairs.
        const double wr = cs[0], wi = sign * sn[0];
        for (int32_t s = 0; s < n; s += 2) {
            Value p = load_at(block, s), q = load_at(block, s + 1);
            butterfly(p, q, wr, wi);
            store_at(block, s, p);
            store_at(block, s + 1, q);
        }
        len = 4;
    }
    // A sweep also covers the stage 2 len, hence the limit n / 2, and the next stage still to do
    // is 4 len.
    for (; len <= n / 2; len *= 4) {
        // Stages len and 2 len: the quad S + j, S + j + h, S + j + 2h, S + j + 3h.
        const int32_t h = len / 2, step1 = n / len, step2 = n / (2 * len);
        for (int32_t s = 0; s < n; s += 2 * len) {
            for (int32_t j = 0; j < h; ++j) {
                // w1 belongs to stage len and serves both of its butterflies; w2 and w3 belong to
                // stage 2 len, at positions j and j + h. For n = 16, len = 8, j = 3: h = 4, step1
                // = 2, step2 = 1, so the table entries are 6, 3 and 7.
                const double w1r = cs[j * step1], w1i = sign * sn[j * step1];
                const double w2r = cs[j * step2], w2i = sign * sn[j * step2];
                const double w3r = cs[(j + h) * step2], w3i = sign * sn[(j + h) * step2];
                const int32_t i0 = s + j, i1 = i0 + h, i2 = i1 + h, i3 = i2 + h;
                Value a0 = load_at(block, i0), a1 = load_at(block, i1);
                Value a2 = load_at(block, i2), a3 = load_at(block, i3);
                // The first two butterflies finish stage len for the quad; the last two are stage
                // 2 len and consume their results, so the two pairs cannot change places.
                butterfly(a0, a1, w1r, w1i);
                butterfly(a2, a3, w1r, w1i);
                butterfly(a0, a2, w2r, w2i);
                butterfly(a1, a3, w3r, w3i);
                store_at(block, i0, a0);
                store_at(block, i1, a1);
                store_at(block, i2, a2);
                store_at(block, i3, a3);
            }
        }
    }
}

// The input is read again for every pair of wanted outputs, so writing out over in would spoil the
// later sums.
inline void dft_block_body(const double* in, double* out, int32_t m, const double* cs,
                           const double* sn, bool inverse, const Band& from, const Band& to) {
    const double sign = inverse ? 1.0 : -1.0;
    // Two outputs at a time: independent sums keep the adder busy; each is summed over n in
    // increasing order.
    for (int32_t k0 = 0; k0 < m; k0 += 2) {
        // An odd m leaves one output for the last pass: m = 5 runs 0 and 1, 2 and 3, then 4 alone.
        const int32_t count = std::min<int32_t>(2, m - k0);
        const bool want0 = to.contains(k0), want1 = count == 2 && to.contains(k0 + 1);
        Value acc0{Lanes{}, Lanes{}}, acc1{Lanes{}, Lanes{}};
        if (want0 || want1) {
            // Without a second output the step is 0, so idx1 stays at entry 0; acc1 is still
            // summed but not stored.
            const int32_t step1 = count == 2 ? k0 + 1 : 0;
            int32_t idx0 = 0, idx1 = 0;
            for (int32_t n = 0; n < m; ++n) {
                if (from.contains(n)) {
                    const Value a = load_at(in, n);
                    const double wr0 = cs[idx0], wi0 = sign * sn[idx0];
                    const double wr1 = cs[idx1], wi1 = sign * sn[idx1];
                    acc0.re = acc0.re + (a.re * wr0 - a.im * wi0);
                    acc0.im = acc0.im + (a.re * wi0 + a.im * wr0);
                    acc1.re = acc1.re + (a.re * wr1 - a.im * wi1);
                    acc1.im = acc1.im + (a.re * wi1 + a.im * wr1);
                }
                // The indices advance for skipped n too, otherwise the terms after a gap would get
                // the wrong twiddle. Each step is below m, so one subtraction is enough to wrap: m
                // = 5, k = 3 gives 0, 3, 1, 4, 2.
                idx0 += k0;
                if (idx0 >= m) idx0 -= m;
                idx1 += step1;
                if (idx1 >= m) idx1 -= m;
            }
        }
        store_at(out, k0, want0 ? acc0 : Value{Lanes{}, Lanes{}});
        if (count == 2) store_at(out, k0 + 1, want1 ? acc1 : Value{Lanes{}, Lanes{}});
    }
}

// Forward; `high` gets the outputs of the lines conj(in): with P = re c, Q = im s, R = re s,
// S = im c, the direct sums are sum (P + Q, S - R) for in and sum (P - Q, -(R + S)) for its
// conjugate, term by term the same roundings as dft_block_body makes for each.
inline void dft_pair_block_body(const double* in, double* low, double* high, int32_t m,
                                const double* cs, const double* sn, const Band& to) {
    for (int32_t k = 0; k < m; ++k) {
        Lanes a{}, b{}, c{}, d{};
        if (to.contains(k)) {
            int32_t idx = 0;
            for (int32_t n = 0; n < m; ++n) {
                const Value v = load_at(in, n);
                const double wr = cs[idx], ws = sn[idx];
                // A term 1 + 2i with c = 0, s = 1 gives p = 0, q = 2, r = 1, t = 0: low gains (2,
                // -1) and high (-2, -1), which are the products of 1 + 2i and 1 - 2i with -i.
                const Lanes p = v.re * wr, q = v.im * ws, r = v.re * ws, t = v.im * wr;
                a = a + (p + q);
                b = b + (t - r);
                c = c + (p - q);
                d = d + (r + t);
                idx += k;
                if (idx >= m) idx -= m;
            }
        }
        store_at(low, k, {a, b});
        // d is summed positive and negated once here, so an output outside the band has an
        // imaginary part of -0.0 in high.
        store_at(high, k, {c, -d});
    }
}

inline void dft_real_block_body(const double* samples, double* out, int32_t n, const double* cs,
                                const double* sn, const Band& band) {
    const Lanes zero{};
    Lanes dc{};
    // Samples are kLanes doubles per position, with no imaginary half, so the stride is half that
    // of a block.
    for (int32_t i = 0; i < n; ++i) dc = dc + load(samples + size_t{kLanes} * i);
    store_at(out, 0, {band.contains(0) ? dc : zero, zero});
    // Four frequencies at a time: four independent sums keep the adder busy, each still
    // summed over i in increasing order.
    constexpr int kGroup = 4;
    // Going up to n / 2 covers the whole axis because each k also fills n - k: n = 5 sums k = 1
    // and 2 and fills 4 and 3 from them. With n = 1 the constant term is all there is.
    for (int32_t k0 = 1; k0 <= n / 2; k0 += kGroup) {
        const int32_t count = std::min<int32_t>(kGroup, n / 2 - k0 + 1);
        bool wanted = false;
        // One sum yields both k and n - k, so a group is needed if either end of any of its pairs
        // lies in the band.
        for (int g = 0; g < count; ++g) wanted |= band.contains(k0 + g) || band.contains(n - k0 - g);
        Lanes re[kGroup] = {}, im[kGroup] = {};
        if (wanted) {
            // Slots from count upwards keep step 0 and read entry 0; the inner loop can then run a
            // fixed kGroup times, and their sums are dropped.
            int32_t idx[kGroup] = {}, step[kGroup] = {};
            for (int g = 0; g < count; ++g) step[g] = k0 + g;
            for (int32_t i = 0; i < n; ++i) {
                const Lanes x = load(samples + size_t{kLanes} * i);
                for (int g = 0; g < kGroup; ++g) {
                    re[g] = re[g] + x * cs[idx[g]];
                    im[g] = im[g] + x * sn[idx[g]];
                    idx[g] += step[g];
                    if (idx[g] >= n) idx[g] -= n;
                }
            }
        }
        for (int g = 0; g < count; ++g) {
            const int32_t k = k0 + g;
            const bool keepLow = band.contains(k), keepHigh = band.contains(n - k);
            // The sine sum was gathered with a plus sign; the forward transform needs it negated.
            const Value f{re[g], -im[g]};
            store_at(out, k, keepLow ? f : Value{zero, zero});
            // For even n and k = n / 2 both stores hit the same position, and this second,
            // conjugate one is what remains.
            store_at(out, n - k, keepHigh ? Value{f.re, -f.im} : Value{zero, zero});
        }
    }
}

#if QIMG_HAVE_AVX2_BUILD
// These wrappers build the shared bodies for AVX2 and may run only after simd::UseAvx2() has said
// yes. Their parameters are pointers, scalars and references, so no vector is passed across the
// call.
QIMG_AVX2_BUILD void dft_real_block_avx2(const double* samples, double* out, int32_t n,
                                         const double* cs, const double* sn, const Band& band) {
    dft_real_block_body(samples, out, n, cs, sn, band);
}
QIMG_AVX2_BUILD void dft_pair_block_avx2(const double* in, double* low, double* high, int32_t m,
                                         const double* cs, const double* sn, const Band& to) {
    dft_pair_block_body(in, low, high, m, cs, sn, to);
}
QIMG_AVX2_BUILD void fft_block_avx2(double* block, int32_t n, const double* cs, const double* sn,
                                    bool inverse) {
    fft_block_body(block, n, cs, sn, inverse);
}
QIMG_AVX2_BUILD void dft_block_avx2(const double* in, double* out, int32_t m, const double* cs,
                                    const double* sn, bool inverse, const Band& from,
                                    const Band& to) {
    dft_block_body(in, out, m, cs, sn, inverse, from, to);
}
#endif

}  // namespace

// Use the tables only after SUCCESS: on ERR_NO_MEMORY n already holds the new length while a table
// is missing.
int Twiddles::make(int32_t length) {
    n = length;
    cos = WorkBuffer<double>(static_cast<size_t>(length), __LINE__, kModule);
    if (!cos) return ERR_NO_MEMORY;
    sin = WorkBuffer<double>(static_cast<size_t>(length), __LINE__, kModule);
    if (!sin) return ERR_NO_MEMORY;
    for (int32_t j = 0; j < length; ++j) {
        // Each angle is computed afresh from j, so rounding does not build up along the table.
        // Because kTwoPi is slightly short, length 4 gives cos[1] of about 4.5e-11 instead of 0.
        const double angle = kTwoPi * j / length;
        cos[j] = std::cos(angle);
        sin[j] = std::sin(angle);
    }
    return SUCCESS;
}

// For n = 8, i = 3 (011) becomes 6 (110) and 6 becomes 3, so the table is its own inverse. A
// length that is not a power of two would give entries past the end: n = 6 also uses 3 bits and
// sends 3 to 6.
void bit_reverse_table(int32_t n, int32_t* rev) {
    int bits = 0;
    while ((int32_t{1} << bits) < n) ++bits;
    for (int32_t i = 0; i < n; ++i) {
        uint32_t r = 0;
        for (int b = 0; b < bits; ++b) r |= ((static_cast<uint32_t>(i) >> b) & 1u) << (bits - 1 - b);
        rev[i] = static_cast<int32_t>(r);
    }
}

// The processor is checked at run time on each call, and both paths go through the same body.
void fft_block(double* block, int32_t n, const Twiddles& t, bool inverse) {
#if QIMG_HAVE_AVX2_BUILD
    if (simd::UseAvx2()) return fft_block_avx2(block, n, t.cos.get(), t.sin.get(), inverse);
#endif
    fft_block_body(block, n, t.cos.get(), t.sin.get(), inverse);
}

void dft_block(const double* in, double* out, int32_t m, const Twiddles& t, bool inverse,
               const Band& from, const Band& to) {
#if QIMG_HAVE_AVX2_BUILD
    if (simd::UseAvx2()) return dft_block_avx2(in, out, m, t.cos.get(), t.sin.get(), inverse, from, to);
#endif
    dft_block_body(in, out, m, t.cos.get(), t.sin.get(), inverse, from, to);
}

void dft_real_block(const double* samples, double* out, int32_t n, const Twiddles& t,
                    const Band& band) {
#if QIMG_HAVE_AVX2_BUILD
    if (simd::UseAvx2()) return dft_real_block_avx2(samples, out, n, t.cos.get(), t.sin.get(), band);
#endif
    dft_real_block_body(samples, out, n, t.cos.get(), t.sin.get(), band);
}

void dft_pair_block(const double* in, double* low, double* high, int32_t m, const Twiddles& t,
                    const Band& to) {
#if QIMG_HAVE_AVX2_BUILD
    if (simd::UseAvx2()) return dft_pair_block_avx2(in, low, high, m, t.cos.get(), t.sin.get(), to);
#endif
    dft_pair_block_body(in, low, high, m, t.cos.get(), t.sin.get(), to);
}

}  // namespace qimg::frequency
