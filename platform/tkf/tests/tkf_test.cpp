/*
 * Checks the allocator's zeroing, overflow, release and failure injection, then the byte
 * operations, the live count under threads and the record layout. Tests that allocate open a
 * TkfTestScope, so injection set in one does not reach the next.
 */
#include "tkf.h"
#include "tkf_testing.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(Tkf, CallocZeroesAndRefusesOverflow)
{
    TkfTestScope scope;
    // The reset keeps live blocks, so leaks are measured against this starting value, not zero.
    const int64_t live = TKF_TestLiveBlocks();
    auto* p = static_cast<unsigned char*>(TKF_calloc(100, 3));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(p[i], 0);
    void* q = p;
    TKF_free(&q);
    EXPECT_EQ(q, nullptr);
    // 65536 x 65537 exceeds 32 bits by enough to wrap to 65536, a size that would otherwise
    // succeed.
    EXPECT_EQ(TKF_calloc(0x10000, 0x10001), nullptr);
    EXPECT_EQ(TKF_TestLiveBlocks(), live);
}

TEST(Tkf, FreeClearsAndAcceptsNull)
{
    TkfTestScope scope;
    const int64_t live = TKF_TestLiveBlocks();
    void* p = TKF_malloc(0);
    ASSERT_NE(p, nullptr);
    TKF_free(&p);
    EXPECT_EQ(p, nullptr);
    TKF_free(&p); // second release of the cleared pointer does nothing
    TKF_free(nullptr);
    EXPECT_EQ(TKF_TestLiveBlocks(), live);
}

TEST(Tkf, FailsTheChosenAllocation)
{
    TkfTestScope scope;
    // Setting the failure restarts the count, so b is the second call and the only one refused.
    TKF_TestFailAllocation(2, 0);
    void* a = TKF_malloc(8);
    void* b = TKF_calloc(1, 8);
    void* c = TKF_malloc(8);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_NE(c, nullptr);
    TKF_free(&a);
    TKF_free(&c);

    TKF_TestFailAllocation(1, 1);
    EXPECT_EQ(TKF_malloc(1), nullptr);
    EXPECT_EQ(TKF_malloc(1), nullptr);
    // Refused calls count too, and the three earlier allocations are no longer included.
    EXPECT_EQ(TKF_TestAllocationCalls(), 2u);

    TKF_TestReset();
    TKF_TestZeroSizeReturnsNull(1);
    EXPECT_EQ(TKF_malloc(0), nullptr);
}

TEST(Tkf, CopiesAndFillsBytes)
{
    unsigned char a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    unsigned char b[8] = {};
    TKF_memcpy(b, a, 8);
    EXPECT_EQ(b[7], 8);
    TKF_memset(b, 1, 4);
    EXPECT_EQ(b[0], 1);
    // Only the first four bytes were filled, so the fifth keeps its copied value.
    EXPECT_EQ(b[4], 5);
}

TEST(Tkf, CountsLiveBlocksAcrossThreads)
{
    TkfTestScope scope;
    const int64_t live = TKF_TestLiveBlocks();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 2000; ++i) {
                void* p = TKF_malloc(16);
                TKF_free(&p);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(TKF_TestLiveBlocks(), live);
}

TEST(Tkf, FrameRecordKeepsTheWordLayout)
{
    EXPECT_EQ(offsetof(TKF_FRAMEBUFFERTYPE, pixels), 0u);
    // The pointer is followed by three 32-bit words, 12 bytes; width comes after seven words and
    // bitsPerPixel after nine.
    EXPECT_EQ(offsetof(TKF_FRAMEBUFFERTYPE, bytesPerLine), sizeof(void*) + 12);
    EXPECT_EQ(offsetof(TKF_FRAMEBUFFERTYPE, width), sizeof(void*) + 28);
    EXPECT_EQ(offsetof(TKF_FRAMEBUFFERTYPE, bitsPerPixel), sizeof(void*) + 36);
}
