// SPDX-License-Identifier: Apache-2.0
//
// One way to run vector code: a kernel is written once as plain C++ over whole rows (GCC
// vector extensions, 32-byte vectors, a scalar tail), and built twice in the same file:
//
//   template <class T> void add_rows(T* d, const T* a, size_t n) { ... }   // the body
//   QIMG_AVX2_BUILD void add_rows_avx2(uint8_t* d, const uint8_t* a, size_t n) {
//       add_rows(d, a, n);                       // the same body, inlined and built for AVX2
//   }
//   ...
//   if (simd::UseAvx2()) add_rows_avx2(d, a, n); else add_rows(d, a, n);
//
// The choice is made by the caller once per row or per call, never per pixel. Both builds
// run in the tests: SetVectorPaths(false) (or QIMG_NO_SIMD=1 in the environment) makes
// UseAvx2() false for the whole process, so every kernel's table of cases runs through the
// plain build as well, also under the sanitizers (no ifunc resolvers are involved).
// Functions built with QIMG_AVX2_BUILD have internal linkage or live in an unnamed namespace:
// nothing built for AVX2 may be reached without the check.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QIMG_HAVE_AVX2_BUILD 1
// flatten: every call in the body (the shared template) is inlined and so built for AVX2 too.
#define QIMG_AVX2_BUILD __attribute__((target("avx2,popcnt"), flatten))
#else
#define QIMG_HAVE_AVX2_BUILD 0
#define QIMG_AVX2_BUILD
#endif

namespace qimg::simd {

// True when AVX2 builds may run: the processor has AVX2 and the vector paths are on.
bool UseAvx2() noexcept;

// Switches the vector paths off (false) or back to what the processor allows (true) for the
// whole process; returns the previous setting. For tests and for comparing timings.
bool SetVectorPaths(bool on) noexcept;

// Switches the vector paths off for a scope and back to what they were after.
class PlainPathsScope {
public:
    PlainPathsScope() noexcept : previous_(SetVectorPaths(false)) {}
    ~PlainPathsScope() { SetVectorPaths(previous_); }
    PlainPathsScope(const PlainPathsScope&) = delete;
    PlainPathsScope& operator=(const PlainPathsScope&) = delete;

private:
    bool previous_;
};

}  // namespace qimg::simd
