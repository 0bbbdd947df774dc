// Test fixture over the stub engines: a clean script and log per test, and no
// libtkf block left behind by the bridge or the engines.
#ifndef FACECORE_STUB_FIXTURE_H
#define FACECORE_STUB_FIXTURE_H

#include <gtest/gtest.h>

#include "stub_engines.h"
#include "tkf_testing.h"

class StubEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        stub::reset();
        liveBefore = TKF_TestLiveBlocks();
    }
    void TearDown() override
    {
        EXPECT_EQ(TKF_TestLiveBlocks(), liveBefore) << "engine or bridge blocks leaked";
        stub::reset();
    }

    TkfTestScope scope;
    int64_t liveBefore = 0;
};

#endif
