// SPDX-License-Identifier: Apache-2.0
//
// Failing the C allocator itself in sweeps (see system_alloc.cpp).
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QIMG_SYSTEM_ALLOC_HOOK 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QIMG_SYSTEM_ALLOC_HOOK 0
#else
#define QIMG_SYSTEM_ALLOC_HOOK 1
#endif
#else
#define QIMG_SYSTEM_ALLOC_HOOK 1
#endif

namespace qimg::test {

// While on, allocations of this thread outside the kernel's allocator meet the kernel's test
// hook too (no effect in sanitizer builds).
void ArmSystemAllocations(bool on);

// Arms the interposed allocator for a scope.
struct SystemAllocations {
    SystemAllocations() { ArmSystemAllocations(true); }
    ~SystemAllocations() { ArmSystemAllocations(false); }
    SystemAllocations(const SystemAllocations&) = delete;
    SystemAllocations& operator=(const SystemAllocations&) = delete;
};

}  // namespace qimg::test
