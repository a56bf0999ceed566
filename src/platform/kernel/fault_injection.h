/* SPDX-License-Identifier: Apache-2.0
 *
 * Fault injection for the library's own tests and fuzzers: not part of the installed API and
 * not exported from the shared library (the static library, which they link, holds them).
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/**
 * Makes the k-th allocation from now on this thread fail (k >= 1), and every allocation
 * after it succeed again; 0 cancels. Each allocation of any kind counts.
 */
void KernelFailAllocation(int k);
/** Number of allocations on this thread since the counter was last reset. */
int64_t KernelAllocationCount(void);
void KernelResetAllocationCount(void);

#ifdef __cplusplus
}
#endif
