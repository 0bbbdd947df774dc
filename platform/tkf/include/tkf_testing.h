/*
 * Test controls of the libtkf stand-in: fail chosen allocations and count the
 * blocks still live, so that allocation-failure paths and leaks are tested for
 * real. Not part of the framework's interface; only tests include this.
 */
#ifndef TKF_TESTING_H
#define TKF_TESTING_H

#include "tkf.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Make the n-th allocation (TKF_malloc or TKF_calloc) from now fail, counting
 * from 1; with `persistent` set, that one and every later allocation fail.
 * n = 0 turns failure injection off.
 */
TKF_API void TKF_TestFailAllocation(uint64_t n, int persistent);
/* Allocation calls made since the last TKF_TestReset (failed ones included). */
TKF_API uint64_t TKF_TestAllocationCalls(void);
/* Blocks allocated and not yet freed. */
TKF_API int64_t TKF_TestLiveBlocks(void);
/* When set, TKF_malloc(0) and zero-sized TKF_calloc return null, as some devices do. */
TKF_API void TKF_TestZeroSizeReturnsNull(int enabled);
/* Turns injection off and restarts the call count (live blocks are kept). */
TKF_API void TKF_TestReset(void);

#ifdef __cplusplus
}

/* Restores the allocator's defaults when a test scope ends. */
struct TkfTestScope {
    TkfTestScope() { TKF_TestReset(); }
    ~TkfTestScope() { TKF_TestReset(); }
    TkfTestScope(const TkfTestScope&) = delete;
    TkfTestScope& operator=(const TkfTestScope&) = delete;
};
#endif

#endif
