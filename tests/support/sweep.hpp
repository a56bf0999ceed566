// SPDX-License-Identifier: Apache-2.0
//
// The two failure sweeps every export runs.
//
// alloc_failure_sweep: for k = 1, 2, ... the k-th allocation of the call fails, until a run
//   makes fewer than k allocations. Every failing run must answer ERR_NO_MEMORY, leave the
//   kernel counters where they were and pass `unchanged` (the record and region as
//   documented); the last run must answer SUCCESS. The sweep is run twice: with the k-th
//   allocation alone failing, and with every allocation from the k-th on failing (memory
//   that stays short, so that a path that cleans up by allocating again is caught).
// stop_sweep: for k = 1, 2, ... the status callback answers kStopCode at its k-th report,
//   until a run reports fewer than k times. Every stopped run must answer kStopCode, leak
//   nothing and pass `stopped`; percentages never fall and stay within 0..100.
//
// `setup()` returns fresh state (usually a struct of TestBitmaps) for every run; `call(state)`
// makes the call; the checks take the state and the run's k.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

#include "platform/kernel/memory.hpp"
#include "qimg/kernel.h"
#include "platform/kernel/fault_injection.h"
#include "support/system_alloc.hpp"

namespace qimg::test {

constexpr int kStopCode = -4242;

inline KernelCounters counters() {
    KernelCounters c{};
    KernelGetCounters(&c);
    return c;
}

inline bool same(const KernelCounters& a, const KernelCounters& b) {
    return a.WorkBlocks == b.WorkBlocks && a.SharedBlocks == b.SharedBlocks &&
           a.BitmapBlocks == b.BitmapBlocks && a.Regions == b.Regions &&
           a.TrackedObjects == b.TrackedObjects;
}

// The sweep for calls that may absorb a failed allocation (a trim that keeps the larger
// block, say): a run whose failed allocation still ends in SUCCESS is checked with
// `absorbed(state, k)` instead.
enum class ShortMemory { Once, AlsoOnwards };

template <class Setup, class Call, class Check, class Absorbed>
void alloc_failure_sweep_absorbing(Setup setup, Call call, Check unchanged, Absorbed absorbed,
                                   int maxRuns = 400, ShortMemory modes = ShortMemory::AlsoOnwards) {
    for (bool onwards : {false, true}) {
        if (onwards && modes == ShortMemory::Once) break;
        const char* mode = onwards ? " and every one after it" : "";
        bool ended = false;
        for (int k = 1; k <= maxRuns && !ended; ++k) {
            auto state = setup();
            const KernelCounters before = counters();
            KernelResetAllocationCount();
            FailAllocations(k, onwards);
            const int rc = call(*state);
            FailAllocations(0, false);
            const int64_t made = KernelAllocationCount();
            if (made < k) {
                EXPECT_EQ(rc, SUCCESS) << "run without a failed allocation (k = " << k << ")";
                ended = true;
                break;
            }
            if constexpr (!std::is_same_v<Absorbed, std::nullptr_t>) {
                if (rc == SUCCESS) {
                    absorbed(*state, k);
                    if (::testing::Test::HasFailure()) return;
                    continue;
                }
            }
            EXPECT_EQ(rc, ERR_NO_MEMORY) << "allocation " << k << mode << " failed";
            EXPECT_TRUE(same(before, counters())) << "leak after allocation " << k << mode << " failed";
            unchanged(*state, k);
            if (::testing::Test::HasFailure()) return;
        }
        if (!ended) ADD_FAILURE() << "the call still allocates after " << maxRuns << " runs";
    }
}

template <class Setup, class Call, class Check>
void alloc_failure_sweep(Setup setup, Call call, Check unchanged, int maxRuns = 400) {
    alloc_failure_sweep_absorbing(setup, call, unchanged, nullptr, maxRuns);
}

// Only the k-th allocation fails, never the ones after it: for calls that must allocate to
// put the caller's record back (say why where it is used).
template <class Setup, class Call, class Check>
void alloc_failure_sweep_once(Setup setup, Call call, Check unchanged, int maxRuns = 400) {
    alloc_failure_sweep_absorbing(setup, call, unchanged, nullptr, maxRuns, ShortMemory::Once);
}

// The same with the C allocator itself in the sweep: pixman's region storage and anything
// else the call allocates outside the kernel fail in turn too (in builds without the
// sanitizers; with them this is the kernel sweep). `call` itself must not allocate. pixman
// absorbs some failures (a block it only meant to shrink): a run that still succeeds is
// checked with `absorbed`, which must find the full result.
template <class Setup, class Call, class Check, class Absorbed>
void system_alloc_failure_sweep(Setup setup, Call call, Check unchanged, Absorbed absorbed, int maxRuns = 2000) {
    alloc_failure_sweep_absorbing(
        setup,
        [&](auto& state) {
            SystemAllocations armed;
            return call(state);
        },
        unchanged, absorbed, maxRuns);
}

// Answers every progress report with SUCCESS while it lives: a callback that could stop the
// work, for calls that take another way when one is set.
class ContinuingCallback {
public:
    ContinuingCallback() { SetStatusCallback([](int, void*) { return SUCCESS; }, nullptr, &previous_, &user_); }
    ~ContinuingCallback() { SetStatusCallback(previous_, user_, nullptr, nullptr); }
    ContinuingCallback(const ContinuingCallback&) = delete;
    ContinuingCallback& operator=(const ContinuingCallback&) = delete;

private:
    STATUSCALLBACK previous_ = nullptr;
    void* user_ = nullptr;
};

struct StopProbe {
    int stopAt = 0;
    int reports = 0;
    int lastPercent = -1;
    bool ordered = true;
    static int callback(int percent, void* user) {
        auto* p = static_cast<StopProbe*>(user);
        ++p->reports;
        if (percent < p->lastPercent || percent < 0 || percent > 100) p->ordered = false;
        p->lastPercent = percent;
        return p->reports == p->stopAt ? kStopCode : SUCCESS;
    }
};

template <class Setup, class Call, class Check>
void stop_sweep(Setup setup, Call call, Check stopped, int maxRuns = 400) {
    for (int k = 1; k <= maxRuns; ++k) {
        auto state = setup();
        const KernelCounters before = counters();
        StopProbe probe;
        probe.stopAt = k;
        SetStatusCallback(&StopProbe::callback, &probe, nullptr, nullptr);
        const int rc = call(*state);
        STATUSCALLBACK left = GetStatusCallback(nullptr);
        SetStatusCallback(nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(left, &StopProbe::callback) << "callback not reinstated (k = " << k << ")";
        EXPECT_TRUE(probe.ordered) << "percentages out of order (k = " << k << ")";
        if (probe.reports < k) {
            EXPECT_EQ(rc, SUCCESS) << "run without a stop (k = " << k << ")";
            EXPECT_GE(k, 2) << "the call never reports progress";
            return;
        }
        EXPECT_EQ(rc, kStopCode) << "stopped at report " << k;
        EXPECT_TRUE(same(before, counters())) << "leak after a stop at report " << k;
        stopped(*state, k);
        if (::testing::Test::HasFailure()) return;
    }
    ADD_FAILURE() << "the call still reports after " << maxRuns << " runs";
}

}  // namespace qimg::test
