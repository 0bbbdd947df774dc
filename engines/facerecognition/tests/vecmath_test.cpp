// Vector routines against scalar references in their fixed order, and the
// four face and cluster distances.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "face_distance.h"
#include "ostrel/facerecognition.h"
#include "tkf_testing.h"

namespace {

// Length of one half of a face. The distance functions below take whole faces, two such halves
// joined by concat() with the face vector first and the mirror vector second.
constexpr int kN = 560;
using Vec = std::vector<float>;

// A linear congruential generator whose 64-bit state wraps by unsigned arithmetic. The seed alone
// fixes the sequence, so a failing case can be repeated.
struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed) {}
    uint32_t next()
    {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        // Keeps the upper 31 bits, because the low bits of such a generator repeat with short
        // periods. Results are therefore below 2^31.
        return static_cast<uint32_t>(s >> 33);
    }
    // Takes 24 bits, which a float holds exactly, and maps them to the range from -1 up to but not
    // including 1. The middle value 0x800000 becomes 0.5 * 2 - 1 = 0.
    float uniform() { return (next() & 0xFFFFFF) / float(0x1000000) * 2.0f - 1.0f; }
};

Vec randomVec(Rng& rng, int n = kN, float scale = 100.0f)
{
    Vec v(n);
    for (auto& x : v)
        x = rng.uniform() * scale;
    return v;
}

// Values over many magnitudes, so that the summation order shows.
Vec wideVec(Rng& rng)
{
    Vec v(kN);
    // The factor is a power of two from 1 to 2^23, so scaling adds no rounding of its own. Sums of
    // such values lose low bits, and which bits are lost depends on the order.
    for (auto& x : v)
        x = rng.uniform() * std::ldexp(1.0f, static_cast<int>(rng.next() % 24));
    return v;
}

// Products 0, 4, 8 and so on go to lane 0, products 1, 5, 9 to lane 1. The lanes are then added
// from left to right, and the tests expect exactly the bits this order gives.
float laneReference(const float* a, const float* b, int n)
{
    float p[4] = {0, 0, 0, 0};
    for (int i = 0; i < n; ++i)
        p[i % 4] += a[i] * b[i];
    return ((p[0] + p[1]) + p[2]) + p[3];
}

// Comparing bit patterns is stricter than comparing floats: 0.0 and -0.0 differ here. The copy
// through memcpy avoids the undefined behaviour of a pointer cast.
uint32_t bits(float f)
{
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

Vec concat(const Vec& a, const Vec& b)
{
    Vec r(a);
    r.insert(r.end(), b.begin(), b.end());
    return r;
}

Vec scaled(const Vec& v, float f)
{
    Vec r(v);
    for (auto& x : r)
        x *= f;
    return r;
}

// Uses the library's own norm, which the first test checks bit for bit against laneReference();
// the distance tests below build on it.
float norm(const Vec& v) { return norm_F32(v.data(), static_cast<int>(v.size())); }

// Gram-Schmidt in double for building test vectors: b minus its part along a.
Vec orthogonalTo(const Vec& b, const Vec& a)
{
    // The vector a must not be zero, since aa is a divisor. The result is rounded to float, so it
    // is orthogonal only up to a small error, and the tests using it allow a tolerance.
    double ab = 0, aa = 0;
    for (int i = 0; i < kN; ++i) {
        ab += double(a[i]) * b[i];
        aa += double(a[i]) * a[i];
    }
    Vec r(b);
    for (int i = 0; i < kN; ++i)
        r[i] = static_cast<float>(b[i] - ab / aa * a[i]);
    return r;
}

TEST(VectorMaths, FloatInnerProductSumsInFourLanes)
{
    int orderMatters = 0;
    for (uint64_t seed = 1; seed <= 20; ++seed) {
        Rng rng(seed);
        const Vec a = wideVec(rng), b = wideVec(rng);
        for (int n : {8, 16, 560}) {
            ASSERT_EQ(bits(innerProduct_F32(a.data(), b.data(), n)), bits(laneReference(a.data(), b.data(), n)))
                << seed << "," << n;
        }
        float sequential = 0;
        for (int i = 0; i < kN; ++i)
            sequential += a[i] * b[i];
        // Counts the seeds for which a plain sequential sum gives other bits than the four lanes.
        orderMatters += bits(sequential) != bits(laneReference(a.data(), b.data(), kN));
        EXPECT_EQ(bits(norm_F32(a.data(), kN)), bits(sqrtf(laneReference(a.data(), a.data(), kN))));
    }
    EXPECT_GT(orderMatters, 0);  // the data can tell the orders apart
}

TEST(VectorMaths, FixedInnerProductsAreExact)
{
    std::vector<int16_t> a(kN, -32768), b(kN, -32768);
    // Each product is 2^30, so the total is 560 * 2^30, about 6.0e11. That is far beyond 32 bits
    // and shows that the sum is kept in 64.
    EXPECT_EQ(innerProductOpt_Fix32(a.data(), b.data(), kN), int64_t(kN) << 30);
    Rng rng(5);
    for (int i = 0; i < kN; ++i) {
        a[i] = static_cast<int16_t>(rng.next());
        b[i] = static_cast<int16_t>(rng.next());
    }
    int64_t exact = 0;
    for (int i = 0; i < kN; ++i)
        exact += int64_t(a[i]) * b[i];
    EXPECT_EQ(innerProductOpt_Fix32(a.data(), b.data(), kN), exact);
    // The float version must equal the exact integer sum rounded once at the end; float sums along
    // the way could round differently.
    EXPECT_EQ(bits(innerProductOnly_Fixed32_modified(a.data(), b.data(), kN)), bits(static_cast<float>(exact)));
    EXPECT_EQ(innerProductOnly_Fixed32_modified(a.data(), b.data(), 0), 0.0f);

    const std::vector<int16_t> ones(kN, 1);
    EXPECT_EQ(normOpt_F32(ones.data(), kN), sqrtf(560.0f));
    EXPECT_EQ(normOpt_F32(a.data(), kN), sqrtf(static_cast<float>(innerProductOpt_Fix32(a.data(), a.data(), kN))));
}

// The fused pair of exact products runs in 32-bit sums only where they
// cannot overflow: values of every range, one sign throughout (the largest
// sums) or mixed, give the exact 64-bit sums.
TEST(VectorMaths, FusedFixedProductsAreExactForEveryRange)
{
    Rng rng(17);
    for (int range : {1, 7, 200, 2000, 26336, 32767, 32768}) {
        for (int sign : {0, 1, -1}) {
            SCOPED_TRACE(::testing::Message() << range << " " << sign);
            std::vector<int16_t> x(kN), y0(kN), y1(kN);
            for (int i = 0; i < kN; ++i) {
                // Draws a magnitude from 0 to range and applies the fixed sign, or a random one
                // when s is 0. Range 32768 can give +32768, which int16_t cannot hold, so it is
                // clamped to 32767, while -32768 stays.
                const auto value = [&](int s) {
                    const int v = static_cast<int>(rng.next() % static_cast<uint32_t>(range + 1));
                    const int r = s == 0 ? (rng.next() % 2 ? v : -v) : s * v;
                    return static_cast<int16_t>(r < -32768 ? -32768 : (r > 32767 ? 32767 : r));
                };
                x[i] = value(sign);
                y0[i] = value(sign);
                // The opposite sign drives the second sum as far negative as the first goes
                // positive, so both ends of the accumulator range are tried in one call.
                y1[i] = value(-sign);
            }
            // Random draws may miss the extreme, so -32768 is planted. At index 3 it meets itself
            // and gives the largest possible product, 2^30.
            if (range == 32768)
                x[3] = y0[3] = y1[5] = -32768;
            int64_t exact[2] = {0, 0};
            for (int i = 0; i < kN; ++i) {
                exact[0] += int64_t(x[i]) * y0[i];
                exact[1] += int64_t(x[i]) * y1[i];
            }
            int64_t out[2];
            // One bound is passed for x and one for both y vectors, so the latter has to be the
            // larger of the two maxima. A bound taken from y0 alone could understate y1.
            frDotsFixed2(x.data(), y0.data(), y1.data(), kN, frMaxAbsFixed(x.data(), kN),
                         std::max(frMaxAbsFixed(y0.data(), kN), frMaxAbsFixed(y1.data(), kN)), out);
            EXPECT_EQ(out[0], exact[0]);
            EXPECT_EQ(out[1], exact[1]);
            EXPECT_EQ(innerProductOpt_Fix32(x.data(), y1.data(), kN), exact[1]);
        }
    }
    const std::vector<int16_t> low(kN, -32768);
    // The magnitude of -32768 does not fit in int16_t, so the maximum has to be formed in a wider
    // type.
    EXPECT_EQ(frMaxAbsFixed(low.data(), kN), 32768);
}

TEST(VectorMaths, DivisionMultipliesByOneReciprocal)
{
    Rng rng(3);
    const Vec in = randomVec(rng);
    for (float d : {3.0f, 7.1f, 1e-3f}) {
        Vec out(kN), inPlace(in);
        vectorDivision_F32(out.data(), in.data(), kN, d);
        vectorDivision_F32(inPlace.data(), inPlace.data(), kN, d);
        // Multiplying by a rounded reciprocal can differ from a true division in the last bit, so
        // the expected value is formed the same way.
        const float r = 1.0f / d;
        for (int i = 0; i < kN; ++i)
            ASSERT_EQ(bits(out[i]), bits(in[i] * r)) << d << "," << i;
        EXPECT_EQ(out, inPlace);
    }
}

TEST(VectorMaths, SubtractionScalesBothSidesAndMayWriteInPlace)
{
    Rng rng(4);
    const Vec a = randomVec(rng), b = randomVec(rng);
    Vec out(kN);
    // The second factor is subtracted, so -0.5 turns the difference into a mean: 4 and 2 give 2 +
    // 1 = 3.
    vectorSub_F32(out.data(), a.data(), b.data(), kN, 0.5f, -0.5f);
    for (int i = 0; i < kN; ++i)
        ASSERT_EQ(bits(out[i]), bits(0.5f * a[i] - -0.5f * b[i]));
    for (int i = 0; i < kN; ++i)
        ASSERT_NEAR(out[i], (a[i] + b[i]) / 2, 1e-4);  // the mean
    vectorSub_F32(out.data(), a.data(), b.data(), kN, 1.0f, 0.3f);
    // The output may be either input. Each case starts from a fresh copy, because the call
    // overwrites it.
    Vec onA(a), onB(b);
    vectorSub_F32(onA.data(), onA.data(), b.data(), kN, 1.0f, 0.3f);
    vectorSub_F32(onB.data(), a.data(), onB.data(), kN, 1.0f, 0.3f);
    EXPECT_EQ(onA, out);
    EXPECT_EQ(onB, out);
}

TEST(FaceDistances, Cosine)
{
    Rng rng(6);
    const Vec c = scaled(randomVec(rng), 1.0f / 1000.0f);
    const Vec face = concat(randomVec(rng), randomVec(rng));
    float d = -7;
    EXPECT_EQ(CalcDistanceCosine(c.data(), face.data(), &d), 0);
    // Neither c nor the face has unit length here, so the exact match also shows that the routine
    // uses the dot products as they are and does not normalise.
    const float expected = (1.0f - laneReference(c.data(), face.data(), kN)) +
                           (1.0f - laneReference(c.data(), face.data() + kN, kN));
    EXPECT_EQ(bits(d), bits(expected));
}

TEST(FaceDistances, EuclideanTakesTheSmallestOfThreePairs)
{
    Rng rng(7);
    const Vec x1 = randomVec(rng), x2 = randomVec(rng), y1 = randomVec(rng);
    float d = -7;
    // y's mirror vector equals x's face vector.
    EXPECT_EQ(CalcDistanceEuclidean(concat(x1, x2).data(), concat(y1, x1).data(), &d), 0);
    EXPECT_EQ(d, 0.0f);
    // The pair of mirror vectors is not compared.
    const Vec shared = randomVec(rng);
    EXPECT_EQ(CalcDistanceEuclidean(concat(x1, shared).data(), concat(y1, shared).data(), &d), 0);
    Vec diff(kN);
    float best = 1e30f;
    // Pairs y's face with x's face, y's mirror with x's face, and y's face with x's mirror. The
    // smallest norm of the three differences is the expected distance.
    for (auto [p, q] : {std::pair{&y1, &x1}, std::pair{&shared, &x1}, std::pair{&y1, &shared}}) {
        vectorSub_F32(diff.data(), p->data(), q->data(), kN, 1.0f, 1.0f);
        best = std::min(best, norm(diff));
    }
    EXPECT_EQ(d, best);
    // Both mirror vectors are the same here, so comparing that pair as well would have given 0.
    EXPECT_GT(d, 0.0f);
}

TEST(FaceDistances, GramSchmidtFaceDistance)
{
    Rng rng(8);
    const Vec v = randomVec(rng), w = orthogonalTo(randomVec(rng), v), u = randomVec(rng);
    Vec vNear(v);
    vNear[0] += 0.01f;  // residual far below 0.5
    float d = -7;
    // Joins the halves into faces and passes the norms of the two first halves, which the function
    // expects from its caller. The distance comes back through the shared d.
    auto dist = [&](const Vec& x1, const Vec& x2, const Vec& y1, const Vec& y2) {
        EXPECT_EQ(vectorDistanceGS(concat(x1, x2).data(), concat(y1, y2).data(), &d, norm(x1), norm(y1)), 0);
        return d;
    };
    // No second axis on either side: 1 - cos, up to 2 for opposite vectors.
    const Vec minusV = scaled(v, -1.0f);
    Vec minusVNear(minusV);
    minusVNear[0] -= 0.01f;
    EXPECT_NEAR(dist(v, vNear, minusV, minusVNear), 2.0f, 1e-5);
    // The dot product divided by both norms is the cosine, as neither v nor u is of unit length.
    const float cosVU = laneReference(v.data(), u.data(), kN) / (norm(v) * norm(u));
    Vec uNear(u);
    uNear[1] += 0.01f;
    EXPECT_NEAR(dist(v, vNear, u, uNear), 1.0f - cosVU, 1e-5);
    // Only y spans a plane, and it holds x's direction: distance 0.
    EXPECT_NEAR(dist(v, vNear, w, v), 0.0f, 1e-5);
    // Only x spans a plane, holding y's direction.
    EXPECT_NEAR(dist(w, v, v, vNear), 0.0f, 1e-5);
    // Both span the same plane through other vectors: 0; identical faces: 0.
    const Vec mix = scaled(v, 0.6f);
    Vec mixed(kN);
    // Subtracting with factor -0.8 adds, so this is 0.6 v + 0.8 w, a vector inside the plane of v
    // and w.
    vectorSub_F32(mixed.data(), mix.data(), w.data(), kN, 1.0f, -0.8f);
    EXPECT_NEAR(dist(v, w, mixed, v), 0.0f, 1e-4);
    EXPECT_NEAR(dist(u, v, u, v), 0.0f, 1e-4);
    // Both span planes orthogonal to each other: 1.
    const Vec p = orthogonalTo(orthogonalTo(u, v), w);
    // The chain works because v, w and p are at right angles to each other: taking out a later
    // part does not bring an earlier one back. The vector q ends up orthogonal to all three.
    const Vec q = orthogonalTo(orthogonalTo(orthogonalTo(randomVec(rng), v), w), p);
    EXPECT_NEAR(dist(v, w, p, q), 1.0f, 1e-4);
}

TEST(FaceDistances, ClusterDistance)
{
    Rng rng(9);
    const Vec f = randomVec(rng), m = randomVec(rng), g = randomVec(rng), h = randomVec(rng);
    const Vec a1 = concat(f, m), a2 = concat(g, h);
    float d = -7;
    // The norms passed are those of the first half of each side's first face. The last two
    // arguments say how many of a side's four halves, counted from the front, take part.
    auto dist = [&](const Vec& x1, const Vec& x2, const Vec& y1, const Vec& y2, int ca, int cb) {
        EXPECT_EQ(clusterDistanceGS(x1.data(), x2.data(), y1.data(), y2.data(), norm(Vec(x1.begin(), x1.begin() + kN)),
                                    norm(Vec(y1.begin(), y1.begin() + kN)), ca, cb, &d),
                  0);
        return d;
    };
    // One axis each: 1 - |cos|, so opposite vectors give 0.
    const Vec minus = concat(scaled(f, -1.0f), m);
    EXPECT_NEAR(dist(a1, a2, minus, a2, 1, 1), 0.0f, 1e-6);
    const float cosFG = laneReference(f.data(), g.data(), kN) / (norm(f) * norm(g));
    // The remaining halves are the same on both sides, yet the result depends on f and g alone:
    // with a count of 1 only the first half takes part.
    EXPECT_NEAR(dist(a1, a2, concat(scaled(g, -1.0f), m), a2, 1, 1), 1.0f - std::fabs(cosFG), 1e-6);
    // Identical clusters with their true norms: 0.
    EXPECT_NEAR(dist(a1, a2, a1, a2, 4, 4), 0.0f, 1e-4);
    EXPECT_NEAR(dist(a1, a2, a1, a2, 3, 3), 0.0f, 1e-4);
    // Two identical faces on side A keep two axes: the same as one face.
    const float two = dist(a1, a1, a2, a1, 2, 4);
    // With counts 2 and 4 the results must be exactly equal, since the repeated halves lie in the
    // plane already found and may not add an axis.
    EXPECT_EQ(dist(a1, a1, a2, a1, 4, 4), two);
    EXPECT_NEAR(two, 0.0f, 1e-4);  // A's plane lies in B's span
}

TEST(FaceDistances, ZeroNormIsTheLargestDistanceNotNaN)
{
    const Vec zero(2 * kN, 0.0f);
    Rng rng(10);
    const Vec x = concat(randomVec(rng), randomVec(rng));
    const float nx = norm(Vec(x.begin(), x.begin() + kN));
    float d = -7;
    EXPECT_EQ(vectorDistanceGS(zero.data(), x.data(), &d, 0.0f, nx), 0);
    // A zero vector has no direction and its norm would be a divisor, so the result is fixed at
    // the top of the range: 2 for 1 - cos here, and 1 for the cluster distance, which uses 1 -
    // |cos|.
    EXPECT_EQ(d, 2.0f);
    EXPECT_EQ(vectorDistanceGS(x.data(), zero.data(), &d, nx, 0.0f), 0);
    EXPECT_EQ(d, 2.0f);
    // The counts cover a single half, one whole face and both faces, so the zero case is met with
    // one candidate and with several.
    for (int cand : {1, 2, 4}) {
        d = -7;
        EXPECT_EQ(clusterDistanceGS(zero.data(), zero.data(), x.data(), x.data(), 0.0f, nx, cand, cand, &d), 0);
        EXPECT_EQ(d, 1.0f);
        EXPECT_EQ(clusterDistanceGS(x.data(), x.data(), zero.data(), zero.data(), nx, 0.0f, cand, cand, &d), 0);
        EXPECT_EQ(d, 1.0f);
    }
}

TEST(FaceDistances, AllocationFailuresLeaveTheResultAndReleaseAll)
{
    TkfTestScope scope;
    Rng rng(11);
    const Vec x = concat(randomVec(rng), randomVec(rng)), y = concat(randomVec(rng), randomVec(rng));
    const float nx = norm(Vec(x.begin(), x.begin() + kN)), ny = norm(Vec(y.begin(), y.begin() + kN));
    // Taken before the first forced failure; the count must be the same after the failing calls
    // and again after the successful one.
    const int64_t live = TKF_TestLiveBlocks();
    float d = -7;
    TKF_TestFailAllocation(1, 0);
    EXPECT_EQ(CalcDistanceEuclidean(x.data(), y.data(), &d), -1);
    // Makes the first and then the second allocation fail, so the error path runs both with
    // nothing allocated and with one block to release.
    for (uint64_t n : {1u, 2u}) {
        TKF_TestFailAllocation(n, 0);
        EXPECT_EQ(vectorDistanceGS(x.data(), y.data(), &d, nx, ny), -1) << n;
    }
    // Two pointer arrays, then one axis per candidate: 2 + 3 + 4.
    for (uint64_t n = 1; n <= 9; ++n) {
        // Each n stops the function one allocation further on, so the cleanup is tried at every
        // stage from no blocks held to eight.
        TKF_TestFailAllocation(n, 0);
        EXPECT_EQ(clusterDistanceGS(x.data(), y.data(), y.data(), x.data(), nx, ny, 3, 4, &d), -1) << n;
    }
    // Switches the forced failures off, so the last call below can succeed.
    TKF_TestFailAllocation(0, 0);
    // The starting value is still there, so none of the failed calls wrote a partial result.
    EXPECT_EQ(d, -7.0f);
    EXPECT_EQ(TKF_TestLiveBlocks(), live);
    // The same inputs now succeed, which ties the earlier -1 results to the failed allocations and
    // not to the data.
    EXPECT_EQ(clusterDistanceGS(x.data(), y.data(), y.data(), x.data(), nx, ny, 3, 4, &d), 0);
    EXPECT_EQ(TKF_TestLiveBlocks(), live);
}

}  // namespace
