/*
 * Implements the allocator and byte operations on the C heap, with call counting and failure
 * injection for tests. Both allocation functions go through refuseThisCall, and blocks handed out
 * by allocate raise the live count that TKF_free lowers. The shared state is a handful of atomics,
 * so calls may overlap between threads.
 */
#include "tkf.h"
#include "tkf_testing.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<uint64_t> g_calls{0};
std::atomic<uint64_t> g_failAt{0};
std::atomic<int> g_failPersistent{0};
std::atomic<int64_t> g_live{0};
std::atomic<int> g_zeroIsNull{0};

// Counts the call and says whether failure injection refuses it.
bool refuseThisCall()
{
    // fetch_add returns the old value, so adding one numbers the calls from 1, and no two threads
    // get the same number.
    const uint64_t call = g_calls.fetch_add(1) + 1;
    const uint64_t failAt = g_failAt.load();
    if (failAt == 0)
        return false;
    return g_failPersistent.load() ? call >= failAt : call == failAt;
}

void* allocate(size_t bytes, bool zeroed)
{
    if (refuseThisCall())
        return nullptr;
    if (bytes == 0 && g_zeroIsNull.load())
        return nullptr;
    // A zero-sized request still gets a distinct block, so it can be freed.
    void* block = zeroed ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
    if (block)
        g_live.fetch_add(1);
    return block;
}

} // namespace

extern "C" {

void* TKF_malloc(uint32_t size)
{
    return allocate(size, false);
}

void* TKF_calloc(uint32_t count, uint32_t size)
{
    const uint64_t bytes = uint64_t(count) * uint64_t(size);
    if (bytes > UINT32_MAX) {
        // Called only to count the request, so that an overflowing one still takes its place in
        // the numbering.
        refuseThisCall();
        return nullptr;
    }
    return allocate(size_t(bytes), true);
}

void TKF_free(void** pointer)
{
    if (!pointer || !*pointer)
        return;
    std::free(*pointer);
    *pointer = nullptr;
    g_live.fetch_sub(1);
}

void TKF_memcpy(void* destination, const void* source, uint32_t count)
{
    // With a zero count the pointers are not touched; memmove also allows overlapping ranges.
    if (count)
        std::memmove(destination, source, count);
}

void TKF_memset(void* destination, int value, uint32_t count)
{
    if (count)
        std::memset(destination, value, count);
}

void TKF_TestFailAllocation(uint64_t n, int persistent)
{
    // Restarting the count makes n = 1 mean the next allocation.
    g_calls.store(0);
    g_failPersistent.store(persistent ? 1 : 0);
    g_failAt.store(n);
}

uint64_t TKF_TestAllocationCalls(void)
{
    return g_calls.load();
}

int64_t TKF_TestLiveBlocks(void)
{
    return g_live.load();
}

void TKF_TestZeroSizeReturnsNull(int enabled)
{
    g_zeroIsNull.store(enabled ? 1 : 0);
}

void TKF_TestReset(void)
{
    g_failAt.store(0);
    g_failPersistent.store(0);
    g_zeroIsNull.store(0);
    g_calls.store(0);
}

} // extern "C"
