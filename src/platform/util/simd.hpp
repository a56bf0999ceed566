// SPDX-License-Identifier: Apache-2.0
//
// The one way the library runs vector code. A kernel is written once, as plain C++ over whole
// rows (GCC vector extensions on 32-byte vectors with a scalar tail; a plain loop only where
// its trip count needs no remainder, since GCC vectorises loops with one at -O3 alone), and
// marked QIMG_SIMD_INLINE. simd::Run builds it twice from that one source,
// for AVX2 and for the baseline, and runs one of the two:
//
//   template <class T> QIMG_SIMD_INLINE void add_rows(T* d, const T* a, size_t n) { ... }
//   ...
//   simd::Run<add_rows<uint8_t>>(d, a, n);
//
// The choice is made once per call of Run (a row, or a whole count), never per pixel, so a
// kernel's row loop goes inside the body; but a body stays one kernel (a switch over several
// large networks inlined into one build ran at half the speed of one dispatch per network). Helpers that a body calls with vectors, or that do
// vector work of their own, are QIMG_SIMD_INLINE too: forced inlining puts them into each
// build at every optimisation level (-O0 sanitizer builds included), and no vector ever
// crosses a call between code built for different instruction sets.
//
// Both builds run in the tests: SetVectorPaths(false) (or QIMG_NO_SIMD=1 in the environment)
// makes UseAvx2() false for the whole process, so every kernel's table of cases runs through
// the plain build as well, under the sanitizers too (no ifunc resolvers are involved). The
// AVX2 build is reached only through Run, after the check.
//
// One kernel has a second source: the bit count, whose AVX2 form counts bytes by table
// lookups within vectors and sums them with the sum of absolute differences (PSHUFB,
// PSADBW), which neither vector extensions nor the compilers' vectorisers produce; counted
// with byte arithmetic on vectors it ran 15 to 30 percent slower in deskew. Its plain form
// is the byte arithmetic (bit_count.hpp), so the baseline makes no library call per word.
//
// Why GCC vector extensions and not Highway: the kernels are rows of lane-wise min, max,
// compare-exchange, adds and bit logic, which vector extensions state as briefly as
// Highway's ops, and one source already serves the AVX2 build and the plain one. Tried on the
// bit count (Highway 1.0.3 from Debian, dynamic dispatch), it was no shorter than the forms
// here, needed a form of its own for Highway's scalar target (the byte-wise count and its
// byte sums do not build there, so it fell back to a per-lane count), and on AVX2 it was
// faster than the byte arithmetic on rows of 10 words and slower on rows of 40, never
// clearly ahead of the table lookups. Moving the kernels would add a per-target build of each
// kernel file (re-inclusion through foreach_target, an export table, a named wrapper per
// template instance: the networks alone have a dozen) and a second dispatcher to keep in step
// with the off switch. What it would bring is AVX-512 from the same source, which no machine
// here measures; the row kernels are mostly bound by memory. If AVX-512 is wanted, a third
// build here (vector_size(64) bodies under target("avx512bw")) is the smaller step; Highway
// becomes the choice once more kernels need code that differs per instruction set.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QIMG_HAVE_AVX2_BUILD 1
// flatten: calls in the body that are not forced inline are inlined where the optimiser can,
// and so built for AVX2 too.
#define QIMG_AVX2_BUILD __attribute__((target("avx2,popcnt"), flatten))
#else
#define QIMG_HAVE_AVX2_BUILD 0
#define QIMG_AVX2_BUILD
#endif

// A kernel body or one of its vector helpers: inlined into each build that calls it.
#define QIMG_SIMD_INLINE [[gnu::always_inline]] inline

// A body written for AVX2 alone (intrinsics), for the second form of Run; only where
// QIMG_HAVE_AVX2_BUILD.
#define QIMG_AVX2_KERNEL __attribute__((target("avx2,popcnt"))) inline

#include <atomic>

namespace qimg::simd {

namespace detail {
// What UseAvx2 reads on every dispatch: kKnown once the processor has been asked, kHasAvx2
// when it has AVX2 (and POPCNT), kOn while the vector paths are switched on.
enum : unsigned { kKnown = 1, kHasAvx2 = 2, kOn = 4 };
extern std::atomic<unsigned> g_state;
unsigned load_state() noexcept;  // asks the processor and the environment once
}  // namespace detail

// True when AVX2 builds may run: the processor has AVX2 and the vector paths are on.
inline bool UseAvx2() noexcept {
    unsigned s = detail::g_state.load(std::memory_order_relaxed);
    if (!(s & detail::kKnown)) s = detail::load_state();
    return (s & (detail::kHasAvx2 | detail::kOn)) == (detail::kHasAvx2 | detail::kOn);
}

// Switches the vector paths off (false) or back to what the processor allows (true) for the
// whole process; returns the previous setting. For tests and for comparing timings.
bool SetVectorPaths(bool on) noexcept;

// Sets the vector paths on or off for a scope and back to what they were after.
class VectorPathsScope {
public:
    explicit VectorPathsScope(bool on) noexcept : previous_(SetVectorPaths(on)) {}
    ~VectorPathsScope() { SetVectorPaths(previous_); }
    VectorPathsScope(const VectorPathsScope&) = delete;
    VectorPathsScope& operator=(const VectorPathsScope&) = delete;

private:
    bool previous_;
};

// Switches the vector paths off for a scope.
class PlainPathsScope : public VectorPathsScope {
public:
    PlainPathsScope() noexcept : VectorPathsScope(false) {}
};

namespace detail {

template <auto Body, class... Args>
QIMG_AVX2_BUILD auto run_avx2(Args... args) {
    return Body(args...);
}

template <auto Body, class... Args>
auto run_plain(Args... args) {
    return Body(args...);
}

}  // namespace detail

// Body(args...) built for AVX2 when UseAvx2(), else built for the baseline. Arguments are
// passed by value (pointers, sizes, small records).
template <auto Body, class... Args>
inline auto Run(Args... args) {
#if QIMG_HAVE_AVX2_BUILD
    if (UseAvx2()) return detail::run_avx2<Body>(args...);
#endif
    return detail::run_plain<Body>(args...);
}

// The same for a kernel with a form of its own for AVX2: Avx2Body (a QIMG_AVX2_KERNEL) when
// UseAvx2(), else Body built for the baseline. Only for what the one source cannot say: an
// instruction that neither vector extensions nor the compilers' vectorisers produce.
#if QIMG_HAVE_AVX2_BUILD
template <auto Body, auto Avx2Body, class... Args>
inline auto Run(Args... args) {
    if (UseAvx2()) return Avx2Body(args...);
    return detail::run_plain<Body>(args...);
}
#endif

}  // namespace qimg::simd
