// Test data that the test scripts fetch (sample photos, video frames). Under CI
// (the CI variable set and not empty) every piece must be there, so a missing
// one fails the test; on a developer's machine the test is skipped, saying why.
#pragma once

#include <cstdlib>

#include <gtest/gtest.h>

namespace facelibtest {

inline bool underCi()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0';
}

} // namespace facelibtest

// Ends the test unless `present` holds: a failure under CI, else a skip. `why`
// is streamed into the message.
#define FACELIB_REQUIRE_DATA(present, why)                                     \
    do {                                                                       \
        if (!(present)) {                                                      \
            if (facelibtest::underCi())                                        \
                FAIL() << why << " (required under CI)";                       \
            GTEST_SKIP() << why;                                               \
        }                                                                      \
    } while (0)
