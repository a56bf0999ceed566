// SPDX-License-Identifier: Apache-2.0
//
// Kernel allocator: a small header before every block records its pool and size, so that the
// pool counters stay right through reallocations and a block freed into the wrong pool is
// caught in debug builds.
#include "platform/kernel/memory.hpp"
#include "platform/kernel/fault_injection.h"

#include <atomic>
#include <cassert>
#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "qimg/kernel.h"

namespace qimg {
namespace {

struct alignas(16) BlockHeader {
    uint64_t size;
    uint32_t magic;
    Pool pool;
};
constexpr uint32_t kMagic = 0x51494D47;  // "QIMG"

// Pixel stores of this size or more ask for huge pages: a fresh store is then faulted in a
// few large pages rather than thousands of small ones.
constexpr size_t kHugeStoreBytes = size_t{4} << 20;

void advise_huge_pages([[maybe_unused]] void* block, [[maybe_unused]] size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(kHuge - 1);
    if (begin < end) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

std::atomic<int64_t> g_live[3];
std::atomic<int64_t> g_regions{0};
std::atomic<int64_t> g_tracked{0};

thread_local int64_t t_fail_countdown = 0;
thread_local bool t_fail_onwards = false;  // the countdown's failure is followed by failures
thread_local bool t_failing = false;       // ... and it has been reached
thread_local int64_t t_allocations = 0;
thread_local bool t_in_kernel = false;  // inside the kernel's own call of the C allocator

// Calls the C allocator as the kernel: a test's interposed allocator counts the kernel's
// allocations once, through allocation_permitted(), not a second time.
template <class F>
void* as_kernel(F f) {
    t_in_kernel = true;
    void* p = f();
    t_in_kernel = false;
    return p;
}

BlockHeader* header_of(void* pointer) {
    auto* h = static_cast<BlockHeader*>(pointer) - 1;
    assert(h->magic == kMagic && "block not from the kernel allocator");
    return h;
}

void* allocate(Pool pool, size_t size, bool zeroed) {
    if (!allocation_permitted()) return nullptr;
    if (size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
    size_t total = sizeof(BlockHeader) + (size ? size : 1);
    void* raw = as_kernel([&] { return zeroed ? std::calloc(1, total) : std::malloc(total); });
    if (!raw) return nullptr;
    if (pool == Pool::Bitmap && total >= kHugeStoreBytes) advise_huge_pages(raw, total);
    auto* h = static_cast<BlockHeader*>(raw);
    h->size = size;
    h->magic = kMagic;
    h->pool = pool;
    g_live[static_cast<int>(pool)].fetch_add(1, std::memory_order_relaxed);
    return h + 1;
}

void release(Pool pool, void* pointer) {
    if (!pointer) return;
    BlockHeader* h = header_of(pointer);
    assert(h->pool == pool && "block freed into the wrong pool");
    (void)pool;
    g_live[static_cast<int>(h->pool)].fetch_sub(1, std::memory_order_relaxed);
    h->magic = 0;
    std::free(h);
}

void* reallocate(Pool pool, void* pointer, size_t size) {
    if (!pointer) return allocate(pool, size, false);
    if (size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
    BlockHeader* h = header_of(pointer);
    assert(h->pool == pool);
    // Trimming a block allocates nothing, so only growth meets the test hook.
    if (size > h->size && !allocation_permitted()) return nullptr;
    void* raw = as_kernel([&] { return std::realloc(h, sizeof(BlockHeader) + (size ? size : 1)); });
    if (!raw) return nullptr;
    h = static_cast<BlockHeader*>(raw);
    h->size = size;
    return h + 1;
}

size_t checked_product(size_t a, size_t b) {
    if (a != 0 && b > SIZE_MAX / a) return SIZE_MAX;
    return a * b;
}

}  // namespace

bool allocation_permitted() {
    ++t_allocations;
    if (t_failing) return false;
    if (t_fail_countdown > 0 && --t_fail_countdown == 0) {
        t_failing = t_fail_onwards;
        return false;
    }
    return true;
}

bool in_kernel_allocation() { return t_in_kernel; }

void FailAllocations(int k, bool onwards) {
    t_fail_countdown = k > 0 ? k : 0;
    t_fail_onwards = k > 0 && onwards;
    t_failing = false;
}

void count_region(int delta) { g_regions.fetch_add(delta, std::memory_order_relaxed); }
void count_tracked(int delta) { g_tracked.fetch_add(delta, std::memory_order_relaxed); }

void* MemAlloc(size_t elementSize, size_t count, int, const char*) {
    size_t size = checked_product(elementSize, count);
    if (size == SIZE_MAX) return nullptr;
    return allocate(Pool::Work, size, true);
}
void* MemAllocRecord(size_t size, int, const char*) { return allocate(Pool::Work, size, true); }
void* MemRealloc(void* pointer, size_t size, int, const char*) {
    return reallocate(Pool::Work, pointer, size);
}
void MemFree(void* pointer, int, const char*) { release(Pool::Work, pointer); }

void* SharedAlloc(size_t size, int, const char*) { return allocate(Pool::Shared, size, false); }
void* SharedAllocZeroed(size_t size, int, const char*) {
    return allocate(Pool::Shared, size, true);
}
void* SharedRealloc(void* pointer, size_t size, int, const char*) {
    return reallocate(Pool::Shared, pointer, size);
}
void SharedFree(void* pointer, int, const char*) { release(Pool::Shared, pointer); }

void* BitmapAlloc(size_t size, bool zeroed, int, const char*) {
    return allocate(Pool::Bitmap, size, zeroed);
}
void* BitmapRealloc(void* pointer, size_t size, int, const char*) {
    return reallocate(Pool::Bitmap, pointer, size);
}
void BitmapFree(void* pointer, int, const char*) { release(Pool::Bitmap, pointer); }

void MemSet(void* pointer, int value, size_t size) {
    if (size) std::memset(pointer, value, size);
}

}  // namespace qimg

extern "C" {

QIMG_API void KernelGetCounters(KernelCounters* counters) {
    if (!counters) return;
    counters->WorkBlocks = qimg::g_live[0].load();
    counters->SharedBlocks = qimg::g_live[1].load();
    counters->BitmapBlocks = qimg::g_live[2].load();
    counters->Regions = qimg::g_regions.load();
    counters->TrackedObjects = qimg::g_tracked.load();
}

void KernelFailAllocation(int k) { qimg::FailAllocations(k, false); }
int64_t KernelAllocationCount(void) { return qimg::t_allocations; }
void KernelResetAllocationCount(void) { qimg::t_allocations = 0; }

}  // extern "C"
