// SPDX-License-Identifier: Apache-2.0
//
// Test program entry: every test runs under the leak checker. After each test the kernel's
// counters (working, shared and bitmap blocks, region objects, tracked objects) must be back
// where they were before it, the allocation-failure hook is cleared and no status callback is left installed.
#include <gtest/gtest.h>

#include <cstdio>

#include "qimg/kernel.h"
#include "platform/kernel/fault_injection.h"

namespace {

bool g_leaked = false;

class LeakListener : public testing::EmptyTestEventListener {
    KernelCounters start_{};

    void OnTestStart(const testing::TestInfo&) override { KernelGetCounters(&start_); }

    void OnTestEnd(const testing::TestInfo& info) override {
        KernelFailAllocation(0);
        SetStatusCallback(nullptr, nullptr, nullptr, nullptr);
        KernelCounters c{};
        KernelGetCounters(&c);
        c.WorkBlocks -= start_.WorkBlocks;
        c.SharedBlocks -= start_.SharedBlocks;
        c.BitmapBlocks -= start_.BitmapBlocks;
        c.Regions -= start_.Regions;
        c.TrackedObjects -= start_.TrackedObjects;
        if (c.WorkBlocks || c.SharedBlocks || c.BitmapBlocks || c.Regions || c.TrackedObjects) {
            g_leaked = true;
            std::fprintf(stderr,
                         "LEAK after %s.%s: work %lld, shared %lld, bitmap %lld, regions %lld, "
                         "tracked %lld\n",
                         info.test_suite_name(), info.name(), (long long)c.WorkBlocks,
                         (long long)c.SharedBlocks, (long long)c.BitmapBlocks,
                         (long long)c.Regions, (long long)c.TrackedObjects);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new LeakListener);
    int rc = RUN_ALL_TESTS();
    return rc != 0 ? rc : (g_leaked ? 1 : 0);
}
