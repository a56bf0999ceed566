// SPDX-License-Identifier: Apache-2.0
//
// The C allocator of the test program, interposed: while a sweep arms it on a thread, every
// malloc, calloc and realloc that does not come from the kernel's own allocator (pixman's
// region storage, the C++ runtime) counts as an allocation of the kernel's test hook and
// fails when the hook says so. Not built into sanitizer builds, whose runtime owns malloc.
#include "support/system_alloc.hpp"

#include <cerrno>
#include <cstddef>

#include "platform/kernel/memory.hpp"

#if QIMG_SYSTEM_ALLOC_HOOK

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

namespace qimg::test {
namespace {
thread_local bool t_armed = false;

bool must_fail() {
    if (!t_armed || in_kernel_allocation()) return false;
    return !allocation_permitted();
}
}  // namespace

void ArmSystemAllocations(bool on) { t_armed = on; }

}  // namespace qimg::test

extern "C" void* malloc(size_t n) {
    if (qimg::test::must_fail()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(n);
}

extern "C" void* calloc(size_t n, size_t size) {
    if (qimg::test::must_fail()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_calloc(n, size);
}

extern "C" void* realloc(void* p, size_t n) {
    if (qimg::test::must_fail()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_realloc(p, n);
}

#else

namespace qimg::test {
void ArmSystemAllocations(bool) {}
}  // namespace qimg::test

#endif
