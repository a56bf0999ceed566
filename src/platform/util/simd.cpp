// SPDX-License-Identifier: Apache-2.0
#include "platform/util/simd.hpp"

#include <cstdlib>
#include <cstring>

namespace qimg::simd {
namespace detail {

// Constant-initialised: dispatches made before any other static initialiser has run see
// "not known yet" and ask.
constinit std::atomic<unsigned> g_state{0};

namespace {

bool processor_has_avx2() noexcept {
#if QIMG_HAVE_AVX2_BUILD
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
#else
    return false;
#endif
}

bool switched_off_by_environment() noexcept {
    const char* v = std::getenv("QIMG_NO_SIMD");
    return v && *v && std::strcmp(v, "0") != 0;
}

}  // namespace

unsigned load_state() noexcept {
    const unsigned found = kKnown | (processor_has_avx2() ? kHasAvx2 : 0u) | (switched_off_by_environment() ? 0u : kOn);
    unsigned expected = 0;
    // The first to ask sets it; a switch made meanwhile by another thread wins.
    if (g_state.compare_exchange_strong(expected, found, std::memory_order_relaxed)) return found;
    return expected;
}

}  // namespace detail

bool SetVectorPaths(bool on) noexcept {
    using namespace detail;
    unsigned s = g_state.load(std::memory_order_relaxed);
    if (!(s & kKnown)) s = load_state();
    for (;;) {
        const unsigned next = on ? (s | kOn) : (s & ~unsigned{kOn});
        if (g_state.compare_exchange_weak(s, next, std::memory_order_relaxed)) return (s & kOn) != 0;
    }
}

}  // namespace qimg::simd
