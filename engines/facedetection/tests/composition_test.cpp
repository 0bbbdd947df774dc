// How the scan combines its classifiers: the view selector, the cascades and
// the two verifiers of each view decide real windows, on tables under which
// the members disagree.
#include <gtest/gtest.h>

#include <climits>

#include "fd_test_support.h"

using fdtest::ScanFixture;
using fdtest::Tables;

namespace {

// Brightness that only depends on the column: rising to the right, or falling.
ScanFixture::Pixel columnRamp(bool risingToTheRight)
{
    return [risingToTheRight](int32_t x, int32_t) {
        return uint8_t(risingToTheRight ? 30 + 2 * x : 230 - 2 * x);
    };
}

// Stump i of a verifier table: its pattern and the values it adds.
template <typename AddModel>
void setStump(AddModel& m, int i, int32_t type, int32_t X, int32_t Y, int32_t DX, int32_t DY, int32_t threshold,
              int32_t above, int32_t atOrBelow)
{
    m.type[i] = type;
    m.X[i] = X;
    m.Y[i] = Y;
    m.DX[i] = DX;
    m.DY[i] = DY;
    m.threshold[i] = threshold;
    m.above[i] = above;
    m.atOrBelow[i] = atOrBelow;
}

constexpr int32_t kRefuse = -100000000; // far below every bound

TEST(FaceDetectionComposition, UprightWindowNeedsThePlainAndTheMirroredVerifier)
{
    // One stump wants the left half brighter than the right. The mirrored
    // twin of such a window has its right half brighter, so with both
    // members no window is a hit; either member alone accepts one of the
    // two ramps. The cascades accept everything and choose the upright view.
    const auto leftBrighter = [](Tables& t) { setStump(*t.a0, 0, 1, 0, 0, 9, 19, 0, 0, kRefuse); };
    for (bool rising : {false, true}) {
        ScanFixture f(100, 100, columnRamp(rising), leftBrighter);
        f.realClassifiers();
        EXPECT_EQ(f.scan(), 0) << (rising ? "right" : "left") << " half brighter";
    }
    // Without the stump every window of either ramp is a hit.
    for (bool rising : {false, true}) {
        ScanFixture f(100, 100, columnRamp(rising));
        f.realClassifiers();
        EXPECT_GT(f.scan(), 100) << rising;
    }
}

TEST(FaceDetectionComposition, TiltedWindowIsTurnedBeforeVerification)
{
    // On a ramp rising to the right every inner LBP code is 28 (brighter
    // top-right, right and bottom-right neighbours), turned: rot(28) = 7. The
    // turned tilted view scores 7 only, so the selector picks view 2, the
    // cascade accepts with answer 3, and the window is verified turned:
    // (i, j) takes (j, 19 - i), which makes its top brighter and its
    // transposed twin's left brighter. The tilted verifier accepts exactly
    // those: one stump rewards a brighter top, one a brighter left, against a
    // constant penalty.
    const auto tables = [](Tables& t) {
        t.m0->threshold[1] = 1; // the upright view scores -1
        for (int k = 0; k < 5; ++k)
            t.m45->lookup[k][7] = 100;
        setStump(*t.a45, 0, 2, 0, 0, 19, 9, 0, 20000000, 0); // top - bottom
        setStump(*t.a45, 1, 1, 0, 0, 9, 19, 0, 20000000, 0); // left - right
        setStump(*t.a45, 2, 1, 0, 0, 1, 1, INT32_MAX, 0, -15000000);
    };
    ScanFixture f(100, 100, columnRamp(true), tables);
    f.realClassifiers();
    EXPECT_GT(f.scan(), 100);
    // On the falling ramp the codes are 193 (rot 112), which score nothing:
    // view 1 wins the tie with view 2, the cascade answers 1 and the window is
    // verified as it stands, with its left brighter and its twin's top.
    ScanFixture g(100, 100, columnRamp(false), tables);
    g.realClassifiers();
    EXPECT_GT(g.scan(), 100);
}

TEST(FaceDetectionComposition, TiltedWindowNeedsBothTiltedVerifiers)
{
    // As above, but the only stump wants a brighter top: the turned window
    // has one, its transposed twin (brighter left) has not, so no window is
    // a hit.
    const auto tables = [](Tables& t) {
        t.m0->threshold[1] = 1;
        for (int k = 0; k < 5; ++k)
            t.m45->lookup[k][7] = 100;
        setStump(*t.a45, 0, 2, 0, 0, 19, 9, 0, 0, kRefuse); // top must be brighter
    };
    ScanFixture f(100, 100, columnRamp(true), tables);
    f.realClassifiers();
    EXPECT_EQ(f.scan(), 0);
}

} // namespace
