// SPDX-License-Identifier: Apache-2.0
#include "platform/util/simd.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace qimg::simd {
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

// Read on every dispatch from any thread; written by tests between calls.
std::atomic<bool>& vector_paths_on() noexcept {
    static std::atomic<bool> on{!switched_off_by_environment()};
    return on;
}

}  // namespace

bool UseAvx2() noexcept {
    static const bool has = processor_has_avx2();
    return has && vector_paths_on().load(std::memory_order_relaxed);
}

bool SetVectorPaths(bool on) noexcept {
    return vector_paths_on().exchange(on, std::memory_order_relaxed);
}

}  // namespace qimg::simd
