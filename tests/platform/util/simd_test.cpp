// SPDX-License-Identifier: Apache-2.0
// The process-wide switch of the vector paths: what it starts as, what flipping it and its
// scopes do, and that simd::Run hands its arguments and result through on both paths.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/util/simd.hpp"
#include "support/vector_paths.hpp"

namespace qimg::test {
namespace {

bool processor_has_avx2() {
#if defined(__x86_64__)
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
#else
    return false;
#endif
}

// The switch as it stands, read without changing it.
bool switch_on() {
    const bool on = simd::SetVectorPaths(true);
    simd::SetVectorPaths(on);
    return on;
}

TEST(VectorPaths, StartAsTheEnvironmentSays) {
    // Scopes put the switch back, so at the start of every test it is as the process began.
    // (CTest also runs this with QIMG_NO_SIMD=1.)
    const char* v = std::getenv("QIMG_NO_SIMD");
    const bool off = v && *v && std::strcmp(v, "0") != 0;
    EXPECT_EQ(switch_on(), !off) << "QIMG_NO_SIMD=" << (v ? v : "(unset)");
    EXPECT_EQ(simd::UseAvx2(), !off && processor_has_avx2());
}

TEST(VectorPaths, SwitchAndScopesRestore) {
    const bool start = switch_on();
    EXPECT_EQ(simd::SetVectorPaths(false), start) << "returns the previous setting";
    EXPECT_FALSE(simd::UseAvx2());
    EXPECT_FALSE(simd::SetVectorPaths(true));
    EXPECT_EQ(simd::UseAvx2(), processor_has_avx2()) << "on means what the processor allows";
    {
        simd::PlainPathsScope plain;
        EXPECT_FALSE(simd::UseAvx2());
        {
            simd::VectorPathsScope vectors(true);
            EXPECT_EQ(simd::UseAvx2(), processor_has_avx2());
            {
                simd::PlainPathsScope again;
                EXPECT_FALSE(simd::UseAvx2());
            }
            EXPECT_EQ(simd::UseAvx2(), processor_has_avx2()) << "inner scope restores on";
        }
        EXPECT_FALSE(simd::UseAvx2()) << "middle scope restores off";
    }
    EXPECT_TRUE(switch_on()) << "outer scope restores on";
    simd::SetVectorPaths(start);
}

TEST(VectorPaths, BothPathsRunsBothAndRestores) {
    const bool start = switch_on();
    int runs = 0;
    bool sawOn = false, sawOff = false;
    on_both_paths([&] {
        ++runs;
        (switch_on() ? sawOn : sawOff) = true;
    });
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(sawOn && sawOff);
    EXPECT_EQ(switch_on(), start);
}

// A body with a vector loop and a scalar tail, as the kernels are written.
QIMG_SIMD_INLINE uint32_t add_rows(uint32_t* d, const uint32_t* a, size_t n, uint32_t bias) {
    typedef uint32_t V __attribute__((vector_size(32)));
    size_t i = 0;
    uint32_t sum = 0;
    for (; i + 8 <= n; i += 8) {
        V x, y;
        std::memcpy(&x, a + i, sizeof x);
        std::memcpy(&y, d + i, sizeof y);
        y += x + bias;
        std::memcpy(d + i, &y, sizeof y);
    }
    for (; i < n; ++i) d[i] += a[i] + bias;
    for (size_t j = 0; j < n; ++j) sum += d[j];
    return sum;
}

TEST(VectorPaths, RunPassesArgumentsAndResult) {
    on_both_paths([] {
        for (size_t n : {0u, 3u, 8u, 21u}) {
            uint32_t a[21], d[21];
            uint32_t want = 0;
            for (size_t i = 0; i < n; ++i) {
                a[i] = static_cast<uint32_t>(i * 7);
                d[i] = 100;
                want += 100 + static_cast<uint32_t>(i * 7) + 5;
            }
            EXPECT_EQ(simd::Run<add_rows>(&d[0], &a[0], n, 5u), want) << n << " samples";
            for (size_t i = 0; i < n; ++i) EXPECT_EQ(d[i], 105 + i * 7) << "sample " << i << " of " << n;
        }
    });
}

}  // namespace
}  // namespace qimg::test
