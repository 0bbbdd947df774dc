// Window classifiers: FastSqrt, view selector, cascades and verifiers at
// their thresholds, and the shipped tables' layout.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>

#include <random>

#include "fd_test_support.h"

using fdtest::Detector;
using fdtest::Tables;

namespace {

// The midpoint between k and k + 1 squares to k^2 + k + 0.25, so no integer input is a tie: k^2 +
// k must give k and k^2 + k + 1 must give k + 1. The loop checks both sides of that step for each
// root from 1 to 65535.
TEST(FaceDetectionFastSqrt, RoundsToNearestForEveryRoot)
{
    EXPECT_EQ(FastSqrt(0), 0);
    EXPECT_EQ(FastSqrt(1), 1);
    EXPECT_EQ(FastSqrt(2), 1);
    EXPECT_EQ(FastSqrt(3), 2);
    // The true root is just under 65536 and rounds up to it, so the result needs 17 bits; kept in
    // 16 bits it would become 0.
    EXPECT_EQ(FastSqrt(0xFFFFFFFFu), 65536);
    EXPECT_EQ(FastSqrt(0xFFFE0001u), 65535); // 65535^2
    // k is 64 bits wide so that the square and the sums are formed without wrapping. The largest
    // input, 65535^2 + 65536 = 4294901761, still fits the 32-bit argument.
    for (uint64_t k = 1; k < 65536; ++k) {
        const uint32_t sq = uint32_t(k * k);
        ASSERT_EQ(FastSqrt(sq), int32_t(k));
        if (k > 1) {
            ASSERT_EQ(FastSqrt(sq - 1), int32_t(k)); // (k - 1)^2 + 2(k - 1): rounds up
        }
        ASSERT_EQ(FastSqrt(uint32_t(sq + k)), int32_t(k));       // remainder k: stays
        ASSERT_EQ(FastSqrt(uint32_t(sq + k + 1)), int32_t(k + 1)); // remainder k + 1: up
    }
}

TEST(FaceDetectionTables, ShippedTablesKeepTheirLayout)
{
    // From the second entry on these are running feature counts: stage 0 ends before feature 18
    // and stage 7 covers features 324 to 508. The cascade tests pick lookup rows by the same
    // split.
    const int32_t h0[10] = {9, 18, 41, 62, 96, 150, 227, 324, 509, 826};
    const int32_t h45[10] = {9, 11, 26, 45, 71, 124, 191, 283, 424, 634};
    EXPECT_EQ(memcmp(model0.header, h0, sizeof h0), 0);
    EXPECT_EQ(memcmp(model45.header, h45, sizeof h45), 0);
    EXPECT_EQ(AddModel_0.stages, 1);
    EXPECT_EQ(AddModel_0.count, 536);
    EXPECT_EQ(AddModel_0.bound, -2214822);
    EXPECT_EQ(AddModel_45.stages, 1);
    EXPECT_EQ(AddModel_45.count, 585);
    EXPECT_EQ(AddModel_45.bound, -2323600);
    // Byte offsets of the packed tilted table.
    const uint8_t* base = reinterpret_cast<const uint8_t*>(&model45);
    // Ten 4-byte header entries give 40, nine 2-byte thresholds lead to 58, 634 rows of 256
    // two-byte entries (324608 bytes) lead to 324666, and 634 bytes of x lead to y at 325300.
    // Padding or a wider element type would shift one of these.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(model45.threshold) - base, 40);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(model45.lookup) - base, 58);
    EXPECT_EQ(model45.x - base, 324666);
    EXPECT_EQ(model45.y - base, 325300);
    // A code compares a pixel with all eight neighbours, so in a 20 x 20 window only rows and
    // columns 1 to 18 have their whole neighbourhood inside it.
    for (int k = 0; k < FD_MODEL0_FEATURES; ++k) {
        ASSERT_TRUE(model0.x[k] >= 1 && model0.x[k] <= 18 && model0.y[k] >= 1 && model0.y[k] <= 18) << k;
    }
    for (int k = 0; k < FD_MODEL45_FEATURES; ++k) {
        ASSERT_TRUE(model45.x[k] >= 1 && model45.x[k] <= 18 && model45.y[k] >= 1 && model45.y[k] <= 18) << k;
    }
    auto blocksInside = [](const int32_t* type, const int32_t* X, const int32_t* Y, const int32_t* DX,
                           const int32_t* DY, int n) {
        // Returns the index of the first stump that does not fit, or -1, so a failure names the
        // stump. Types 1 and 3 put two or three blocks side by side, types 2 and 4 stack them; X =
        // 17 with a type 1 pair of DX = 1 ends at 19 and just fits.
        for (int i = 0; i < n; ++i) {
            const int w = type[i] == 1 ? 2 * DX[i] : type[i] == 3 ? 3 * DX[i] : DX[i];
            const int h = type[i] == 2 ? 2 * DY[i] : type[i] == 4 ? 3 * DY[i] : DY[i];
            if (type[i] < 1 || type[i] > 4 || X[i] < 0 || Y[i] < 0 || DX[i] < 1 || DY[i] < 1 || X[i] + w > 19 ||
                Y[i] + h > 19)
                return i;
        }
        return -1;
    };
    EXPECT_EQ(blocksInside(AddModel_0.type, AddModel_0.X, AddModel_0.Y, AddModel_0.DX, AddModel_0.DY, 536), -1);
    EXPECT_EQ(blocksInside(AddModel_45.type, AddModel_45.X, AddModel_45.Y, AddModel_45.DX, AddModel_45.DY, 585), -1);
    // A verifier's stump sum cannot wrap 32 bits.
    auto worstSum = [](const int32_t* above, const int32_t* atOrBelow, int n) {
        // A stump adds either its above or its atOrBelow value, so summing the larger magnitude of
        // each pair limits every partial sum as well as the total. The 64-bit total cannot wrap
        // while it is being measured.
        int64_t worst = 0;
        for (int i = 0; i < n; ++i)
            worst += std::max(std::llabs(above[i]), std::llabs(atOrBelow[i]));
        return worst;
    };
    EXPECT_LT(worstSum(AddModel_0.above, AddModel_0.atOrBelow, 536), INT64_C(2147483647));
    EXPECT_LT(worstSum(AddModel_45.above, AddModel_45.atOrBelow, 585), INT64_C(2147483647));
    EXPECT_EQ(invariantLBPTable[0], 0);
    EXPECT_EQ(invariantLBPTable[128], 1);
    // Consistent with taking the smallest of a code's eight bit rotations: 11000000 turns into
    // 00000011 = 3, and 10000000 into 1.
    EXPECT_EQ(invariantLBPTable[0xC0], 3);
    EXPECT_EQ(invariantLBPTable[255], 255);
}

// A prepared detector on test tables, with offset arrays for direct calls.
struct ClassifierFixture {
    // Must stay declared before d, which is given its address: members are built in this order and
    // destroyed in reverse.
    Tables t;
    Detector d{&t};
    // With these offsets every feature reads the code at the window's base, and with ones the code
    // right after it, so two bytes of codes() control a whole cascade. The upright feature count
    // is the larger one, so the arrays also serve the tilted table.
    std::vector<int32_t> zeros = std::vector<int32_t>(FD_MODEL0_FEATURES, 0);
    std::vector<int32_t> ones = std::vector<int32_t>(FD_MODEL0_FEATURES, 1);
    // A constructor cannot use ASSERT, so a failed prepare is recorded here but the test body
    // still runs.
    ClassifierFixture() { EXPECT_EQ(d.prepare(), ENGINE_OK); }
    uint8_t* codes() { return reinterpret_cast<uint8_t*>(d.inst()->band); }
};

TEST(FaceDetectionLbp, BitsMarkStrictlyGreaterNeighbours)
{
    // Level 3 x 3 around a centre of 100: bit 0 top-left, then clockwise to bit 7 left.
    ClassifierFixture f;
    const int dx[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
    const int dy[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
    FaceDetectionInstance* inst = f.d.inst();
    for (int bit = 0; bit < 8; ++bit) {
        for (int neighbour : {101, 100, 99}) {
            // Resetting all nine pixels to the centre's level keeps the other seven bits at 0, so
            // the expected code is a single bit or nothing.
            memset(inst->level, 100, 9);
            inst->level[(1 + dy[bit]) * 3 + 1 + dx[bit]] = uint8_t(neighbour);
            GenerateLBPCode(inst, 3, 3, 4, 0, 0);
            EXPECT_EQ(f.codes()[3 + 1], neighbour > 100 ? 1 << bit : 0) << bit << " " << neighbour;
        }
    }
}

TEST(FaceDetectionView, TiesGoToTheEarlierViewAndZeroIsAView)
{
    ClassifierFixture f;
    // A quarter turn moves each neighbour two bit places: 7 = 111 shifted right by two leaves 1,
    // and the two low bits that drop out return as 3 << 6 = 192, together 193.
    const uint8_t A = 5, B = 7, rotB = 193; // rot(7) = 1 | 3 << 6
    f.codes()[0] = A;
    f.codes()[1] = B;
    const struct {
        int32_t up, t1, t2, view;
    } cases[] = {
        {10, 10, 0, 0},  {0, 10, 10, 1},   {0, 10, 20, 2},     {0, 0, 0, 0},      {10, 0, 10, 0},
        {-1, -10, -10, -1}, {0, -10, -10, 0}, {-20, -10, -10, -1}, {-20, -10, 0, 2},
    };
    // The highest score wins if it is at least 0; otherwise the result is -1. The row (0, 10, 10)
    // gives view 1, the earlier of the tied pair, and (-20, -10, 0) gives view 2 because 0 is
    // enough.
    for (const auto& c : cases) {
        // up = 18 features of 1 minus threshold; t1, t2 = 2 x 5 features of a or b, threshold 0.
        for (int k = 0; k < 18; ++k)
            f.t.m0->lookup[k][A] = 1;
        f.t.m0->threshold[1] = 18 - c.up;
        f.t.m45->threshold[1] = 0;
        for (int k = 0; k < 5; ++k) {
            // Five features of value v count twice and score 10v, so a target of 20 needs entries
            // of 2. Targets have to be multiples of ten, since the division drops any remainder.
            f.t.m45->lookup[k][A] = int16_t(c.t1 / 10);
            f.t.m45->lookup[k][rotB] = int16_t(c.t2 / 10);
        }
        EXPECT_EQ(ClassifyOneSubWindow_view(f.d.inst(), 0, 0, 20, f.zeros.data(), f.zeros.data(), f.ones.data()),
                  c.view)
            << c.up << " " << c.t1 << " " << c.t2;
    }
}

TEST(FaceDetectionCascade, UprightStagesPassAtTheirThresholdAndStageSevenUsesItsCut)
{
    ClassifierFixture f;
    FD_Model0& m = *f.t.m0;
    // All 256 entries are set because the test leaves the codes alone; whatever code is read, the
    // feature gives the same value.
    for (int k = 0; k < 18; ++k)
        for (int c = 0; c < 256; ++c)
            m.lookup[k][c] = 1; // stage 0 sums to 18
    // The sum runs on from stage to stage: later features are 0, so the 18 from stage 0 meets
    // stages 1 to 6 exactly at their threshold.
    for (int s = 0; s < 7; ++s)
        m.threshold[s] = 18;
    m.threshold[8] = INT32_MAX; // stage 8 is never evaluated
    auto run = [&]() {
        int32_t answer = 0;
        const int32_t r = ClassifyOneSubWindow(f.d.inst(), 0, 0, 20, &answer, f.zeros.data());
        EXPECT_EQ(answer, r ? 1 : 0);
        return r;
    };
    // Stage 7 lowers its threshold by one and a half times its magnitude. Feature 324 opens the
    // stage, so -36 brings the sum to 18 - 36 = -18, right at the cut, and -37 misses it by one.
    m.threshold[7] = 36; // cut 36 - 54 = -18
    for (int c = 0; c < 256; ++c)
        m.lookup[324][c] = -36;
    EXPECT_EQ(run(), 1) << "sum -18 at the cut";
    for (int c = 0; c < 256; ++c)
        m.lookup[324][c] = -37;
    EXPECT_EQ(run(), 0);
    // A negative threshold shows that the magnitude is used: the cut moves down to -20, not up.
    // With feature 324 still at -37, the sum is 18 - 37 - 1 = -20.
    m.threshold[7] = -8; // cut -8 - 12 = -20
    for (int c = 0; c < 256; ++c)
        m.lookup[508][c] = -1; // last feature of stage 7: sum -20
    EXPECT_EQ(run(), 1);
    for (int c = 0; c < 256; ++c)
        m.lookup[508][c] = -2;
    EXPECT_EQ(run(), 0);
    // Puts the sum back to 18, well above the stage 7 cut, so that only stage 3 can refuse the
    // next run.
    for (int c = 0; c < 256; ++c)
        m.lookup[324][c] = m.lookup[508][c] = 0;
    m.threshold[3] = 19;
    EXPECT_EQ(run(), 0) << "stage 3 above the sum";
}

TEST(FaceDetectionCascade, TiltedModesAndStageEight)
{
    ClassifierFixture f;
    FD_Model45& m = *f.t.m45;
    f.codes()[0] = 9;
    f.codes()[1] = 9; // rot(9) = 2 | 1 << 6 = 66
    for (int c = 0; c < 256; ++c)
        m.lookup[0][c] = 0;
    // Both positions hold code 9, so pass 1 sums to 4 and pass 2, which turns the code to 66, sums
    // to 6. The thresholds below are placed around these two sums to tell the passes apart.
    m.lookup[0][9] = 4;   // as is
    m.lookup[0][66] = 6;  // turned
    for (int s = 0; s < 8; ++s)
        m.threshold[s] = 4;
    m.threshold[8] = 4;
    auto run = [&](int32_t mode) {
        int32_t answer = 0;
        const int32_t r =
            TILT_ClassifyOneSubWindow(f.d.inst(), 0, 0, 20, &answer, mode, f.zeros.data(), f.ones.data());
        return r ? answer : 0;
    };
    EXPECT_EQ(run(1), 1) << "sum 4 at every threshold";
    EXPECT_EQ(run(2), 3);
    m.threshold[8] = 5;
    EXPECT_EQ(run(1), 0) << "stage 8 refuses pass 1";
    m.threshold[8] = 7;
    EXPECT_EQ(run(2), 3) << "pass 2 has no stage 8";
    m.threshold[7] = 7;
    EXPECT_EQ(run(2), 0);
    EXPECT_EQ(run(0), 0);
    // Pass 1 would stop here with 4 < 6, so the answer 3 can only come from pass 2, whose sum 6
    // meets the threshold.
    m.threshold[7] = 6;
    EXPECT_EQ(run(0), 3) << "a mode other than 1 or 2 falls through to pass 2";
}

TEST(FaceDetectionCascade, SecondPassEqualsFirstPassOnTheTurnedWindow)
{
    // Pass 2 reads column 19 - y, row x and turns each code; that must be
    // pass 1 (without stage 8) on the window turned as new(i, j) = old(j, 19 - i).
    ClassifierFixture f;
    FD_Model45& m = *f.t.m45;
    std::mt19937 rng(7);
    for (int k = 0; k < FD_MODEL45_FEATURES; ++k) {
        m.x[k] = uint8_t(1 + rng() % 18);
        m.y[k] = uint8_t(1 + rng() % 18);
        // Features from 424 on belong to stage 8. They are zero and its threshold is far below the
        // lowest reachable sum, 424 * -20 = -8480, so stage 8 never refuses and pass 1 can be
        // compared with pass 2.
        for (int c = 0; c < 256; ++c)
            m.lookup[k][c] = k < 424 ? int16_t(int(rng() % 41) - 20) : 0;
    }
    for (int s = 0; s < 8; ++s)
        m.threshold[s] = int16_t(-40 * s);
    m.threshold[8] = -32768;
    FaceDetectionInstance* inst = f.d.inst();
    std::vector<int32_t> tilted(FD_MODEL45_FEATURES), rotated(FD_MODEL45_FEATURES);
    int agree = 0, accepted = 0;
    for (int trial = 0; trial < 200; ++trial) {
        const int32_t sw = 24, sh = 24, x = 3, row = 2;
        // With only eight levels, equal neighbours are frequent, so the strict comparison in the
        // codes is exercised too.
        for (int i = 0; i < sw * sh; ++i)
            inst->level[i] = uint8_t(rng() % 8);
        for (int k = 0; k < FD_MODEL45_FEATURES; ++k) {
            // For a feature at x = 2, y = 5 and width 24, tilted is 5 * 24 + 2 = 122 and rotated
            // is 2 * 24 + 14 = 62.
            tilted[k] = m.y[k] * sw + m.x[k];
            rotated[k] = m.x[k] * sw + (19 - m.y[k]);
        }
        GenerateLBPCode(inst, sw, sh, sh + 1, 0, 0);
        int32_t answer = 0;
        const int32_t second = TILT_ClassifyOneSubWindow(inst, row, x, sw, &answer, 2, tilted.data(), rotated.data());
        std::vector<uint8_t> turned(400);
        for (int i = 0; i < 20; ++i)
            for (int j = 0; j < 20; ++j)
                turned[i * 20 + j] = inst->level[(row + j) * sw + x + 19 - i];
        // The turned window is built in its own buffer first, because this copy overwrites the
        // pixels it was read from. The level is now 20 wide, so the offsets and the codes both
        // have to be made again.
        memcpy(inst->level, turned.data(), 400);
        for (int k = 0; k < FD_MODEL45_FEATURES; ++k)
            tilted[k] = m.y[k] * 20 + m.x[k];
        GenerateLBPCode(inst, 20, 20, 21, 0, 0);
        const int32_t first = TILT_ClassifyOneSubWindow(inst, 0, 0, 20, &answer, 1, tilted.data(), rotated.data());
        // Return values are compared, not answers, since the passes report 1 and 3 for an accepted
        // window.
        agree += first == second;
        accepted += second;
    }
    EXPECT_EQ(agree, 200);
    // If nearly all windows were accepted or refused, agreement would prove little. The fixed seed
    // makes the count repeatable.
    EXPECT_GT(accepted, 10);
    EXPECT_LT(accepted, 190);
}

// Reference value of stump type 1..4 at (X + 1, Y + 1) on a 20 x 20 view,
// times the contrast norm, in plain loops.
int64_t referenceF(const uint8_t* view, int type, int X, int Y, int DX, int DY)
{
    auto sum = [&](int cx, int cy, int w, int h) {
        int64_t s = 0;
        for (int r = cy; r < cy + h; ++r)
            for (int c = cx; c < cx + w; ++c)
                s += view[r * 20 + c]; // window pixel (column c, row r), from 0
        return s;
    };
    const int cx = X + 1, cy = Y + 1;
    int64_t value = 0;
    switch (type) {
    case 1: value = sum(cx, cy, DX, DY) - sum(cx + DX, cy, DX, DY); break;
    case 2: value = sum(cx, cy, DX, DY) - sum(cx, cy + DY, DX, DY); break;
    // All three blocks minus three times the middle one weighs them 1, -2, 1, so a flat area gives
    // 0.
    case 3: value = sum(cx, cy, 3 * DX, DY) - 3 * sum(cx + DX, cy, DX, DY); break;
    case 4: value = sum(cx, cy, DX, 3 * DY) - 3 * sum(cx, cy + DY, DX, DY); break;
    }
    int64_t S = 0, S2 = 0;
    for (int r = 1; r < 20; ++r)
        for (int c = 1; c < 20; ++c) {
            S += view[r * 20 + c];
            S2 += view[r * 20 + c] * view[r * 20 + c];
        }
    // Over 361 pixels this root is 361 times the standard deviation, so the factor below is a
    // million divided by the deviation: 50 gives v = 18050 and a factor of 20000. The division
    // truncates before the multiplication, and the view must have contrast, or v is 0.
    const int64_t v = llround(sqrt(double(361 * S2 - S * S)));
    return value * (361000000 / v);
}

struct Member {
    const char* name;
    int32_t (*verify)(FaceDetectionInstance*);
    bool tilted;
    int view; // 0 as is, 1 mirror, 2 transpose
    // Shifts the acceptance limit: with a bound of -1000 the member accepts from -1000 + 1000k
    // upwards.
    double k;
};
const Member kMembers[] = {
    {"VerifyOneSubWindow", VerifyOneSubWindow, false, 0, -0.25},
    {"VerifyOneSubWindow_flip", VerifyOneSubWindow_flip, false, 1, 0.2},
    {"TILT_VerifyOneSubWindow", TILT_VerifyOneSubWindow, true, 0, 0.45},
    {"TILT_VerifyOneSubWindow_flip", TILT_VerifyOneSubWindow_flip, true, 2, 0.4},
};

// The stump arrays of the member's table.
struct Stumps {
    int32_t *bound, *threshold, *above, *atOrBelow, *type, *X, *Y, *DX, *DY;
};
Stumps stumpsOf(Tables& t, bool tilted)
{
    // The pointers are matched to the fields by position and all have the same type, so a swapped
    // pair would still compile. They point into t and are valid only as long as it lives.
    if (tilted)
        return {&t.a45->bound, t.a45->threshold, t.a45->above, t.a45->atOrBelow, t.a45->type,
                t.a45->X,      t.a45->Y,         t.a45->DX,    t.a45->DY};
    return {&t.a0->bound, t.a0->threshold, t.a0->above, t.a0->atOrBelow, t.a0->type,
            t.a0->X,      t.a0->Y,         t.a0->DX,    t.a0->DY};
}

void fillWindow(uint8_t* w, unsigned seed)
{
    std::mt19937 rng(seed);
    for (int i = 0; i < 400; ++i)
        w[i] = uint8_t(rng() % 256);
}

TEST(FaceDetectionVerifier, FlatWindowsAreRefusedByEveryMember)
{
    ClassifierFixture f; // zero tables: any window with contrast is accepted
    for (const Member& m : kMembers) {
        memset(f.d.inst()->window, 77, 400);
        f.d.inst()->window[0] = 200; // row 0 and column 0 are outside the measured 19 x 19
        EXPECT_EQ(m.verify(f.d.inst()), 0) << m.name;
        fillWindow(f.d.inst()->window, 1);
        EXPECT_EQ(m.verify(f.d.inst()), 1) << m.name;
    }
}

TEST(FaceDetectionVerifier, SumAtTheBoundAccepts)
{
    for (const Member& m : kMembers) {
        ClassifierFixture f;
        Stumps s = stumpsOf(f.t, m.tilted);
        *s.bound = -1000;
        const int32_t bound = int32_t(-1000 + m.k * 1000); // exact: -1250, -800, -550, -600
        s.type[0] = 1;
        s.DX[0] = s.DY[0] = 1;
        // Any f exceeds this threshold, so the first stump always adds its above value; the other
        // stumps add 0, which makes above[0] the whole sum.
        s.threshold[0] = INT32_MIN;
        fillWindow(f.d.inst()->window, 2);
        s.above[0] = bound;
        EXPECT_EQ(m.verify(f.d.inst()), 1) << m.name;
        s.above[0] = bound - 1;
        EXPECT_EQ(m.verify(f.d.inst()), 0) << m.name;
    }
}

TEST(FaceDetectionVerifier, StumpTypesOnEachMembersView)
{
    // One stump of each type; the member takes "value above" only when
    // f > threshold, and sees the window as is, mirrored or transposed.
    uint8_t window[400], view[400];
    fillWindow(window, 3);
    for (const Member& m : kMembers) {
        for (int i = 0; i < 20; ++i)
            for (int j = 0; j < 20; ++j)
                view[i * 20 + j] = m.view == 0 ? window[i * 20 + j]
                                   : m.view == 1 ? window[i * 20 + 19 - j]
                                                 : window[j * 20 + i];
        for (int type = 1; type <= 4; ++type) {
            ClassifierFixture f;
            Stumps s = stumpsOf(f.t, m.tilted);
            s.type[0] = type;
            // Position and block size differ between the axes, so a member that mixes up rows and
            // columns gets another f. The longest pattern, type 3, ends at 2 + 9 = 11 and stays
            // inside.
            s.X[0] = 2;
            s.Y[0] = 3;
            s.DX[0] = 3;
            s.DY[0] = 2;
            s.above[0] = 0;
            // The bound is 0, so a sum of 0 is accepted and this value is refused; the result
            // therefore tells which side of the threshold f fell on.
            s.atOrBelow[0] = -100000000;
            memcpy(f.d.inst()->window, window, 400);
            const int64_t expected = referenceF(view, type, 2, 3, 3, 2);
            ASSERT_LT(llabs(expected), int64_t(INT32_MAX));
            s.threshold[0] = int32_t(expected);
            EXPECT_EQ(m.verify(f.d.inst()), 0) << m.name << " type " << type << ": f equal to the threshold";
            // Refused at expected and accepted at expected - 1 means that f is exactly the
            // reference value, rounding included.
            s.threshold[0] = int32_t(expected - 1);
            EXPECT_EQ(m.verify(f.d.inst()), 1) << m.name << " type " << type;
        }
    }
}

} // namespace
