// The clustering's pair passes and distance routines against the earlier
// per-pair code (reference_distances.h): every pair's distance must keep its
// bits, across block boundaries, for faces with and without a second axis
// and for a face without features.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "cluster_test_data.h"
#include "face_distance.h"
#include "reference_distances.h"

namespace {

using testschema::FaceVectors;

// Distances are compared by bit pattern because == would accept -0.0 for 0.0 and could never match
// one NaN with another. The memcpy reads the pattern without breaking the aliasing rules.
uint32_t bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// 75 faces: three pinned blocks from k = 10. Every seventh face has its
// mirror vector equal to its face vector (no second axis), face 40 is all
// zeros (norm 0), the rest are random and planted-group faces.
std::vector<FaceVectors> mixedFaces()
{
    const clustertest::PlantedFaces planted = clustertest::plantedFaces(5, 8, 99);
    std::vector<FaceVectors> faces;
    for (int i = 0; i < 75; ++i) {
        // Faces 0 to 39 come from the planted groups. From 40 on, each face has its own seed and
        // argument: i = 40 gives 540 and 0.7, i = 74 gives 574 and 1.04.
        FaceVectors v = i < 40 ? planted.faces[static_cast<size_t>(i)] : testschema::randomFace(500u + i, 0.3 + 0.01 * i);
        // Hits faces 3, 10, 17 and so on up to 73, so both the planted and the random part contain
        // faces without a second axis.
        if (i % 7 == 3)
            std::copy(v.begin(), v.begin() + testschema::kVectorLength, v.begin() + testschema::kVectorLength);
        if (i == 40)
            std::fill(v.begin(), v.end(), 0);
        faces.push_back(v);
    }
    return faces;
}

// The routines under test take floats. Every 16-bit value fits a float exactly, so the conversion
// adds no rounding of its own.
std::vector<float> asFloats(const FaceVectors& v)
{
    return std::vector<float>(v.begin(), v.end());
}

class PairDistances : public ::testing::Test {
protected:
    // bed is built from faces, so faces must stay declared before it: members are initialised in
    // declaration order.
    PairDistances() : faces(mixedFaces()), bed(faces)
    {
        for (const FaceVectors& f : faces)
            floats.push_back(asFloats(f));
    }
    // Points at the face vector, with the mirror vector following at v(i) + kLen. The pointer
    // stays valid because floats is not resized after the constructor.
    const float* v(int i) const { return floats[static_cast<size_t>(i)].data(); }

    std::vector<FaceVectors> faces;
    std::vector<std::vector<float>> floats;
    clustertest::ClusterBed bed;
};

TEST_F(PairDistances, FaceMatrixKeepsEveryBit)
{
    // Checked here because a constructor cannot use ASSERT_TRUE, which returns from the function
    // it stands in.
    ASSERT_TRUE(bed.ready);
    const FaceClusterContext& ctx = bed.ctx;
    ASSERT_EQ(ctx.faceNorm1[40], 0.0f);
    // Rows 10 to 74 are computed and rows 0 to 9 count as already known. k must stay below 40 so
    // that the row of the zero face is among the computed ones.
    const int k = 10;
    ASSERT_EQ(frFaceDistanceMatrix(&bed.ctx, bed.n, k), 0);
    EXPECT_TRUE(bed.nothingPinned());
    // Mismatches are counted and reported once, so that a broken pass does not print thousands of
    // failures.
    int differing = 0;
    for (int i = 0; i < bed.n; ++i) {
        for (int j = 0; j <= i; ++j) {
            float expected = 1.0f;  // never compared
            if (i >= k)
                expected = i == j ? 0.0f
                                  : refdist::faceDistance(v(i), v(j), ctx.faceNorm1[i], ctx.faceNorm1[j]);
            differing += bits(ctx.faceDistance[i][j]) != bits(expected);
        }
        if (i >= k) {
            // For face 40 this is 0 / 0, a NaN, which only the comparison by bits can match.
            const float symmetry = refdist::dot(v(i), v(i) + refdist::kLen) / (ctx.faceNorm1[i] * ctx.faceNorm2[i]);
            differing += bits(ctx.faceSymmetry[i]) != bits(symmetry);
        }
    }
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(ctx.faceDistance[41][40], 2.0f);  // the face without features
}

// The Euclidean matrix from its own pass and from the face-distance pass
// that fills it on the way.
TEST_F(PairDistances, EuclideanMatrixKeepsEveryBitAndSkipsPairsNeverCompared)
{
    ASSERT_TRUE(bed.ready);
    FaceClusterContext& ctx = bed.ctx;
    for (const bool fused : {false, true}) {
        for (const int k : {0, 10}) {
            SCOPED_TRACE(::testing::Message() << (fused ? "fused" : "own pass") << ", k " << k);
            // Row i holds i + 1 entries, the lower triangle with its diagonal. Refilling it
            // removes the distances that the previous combination left in the shared context.
            for (int i = 0; i < bed.n; ++i)
                std::fill(ctx.faceDistance[i], ctx.faceDistance[i] + i + 1, 1.0f);
            std::vector<std::vector<float>> rows(static_cast<size_t>(bed.n));
            std::vector<float*> rowPointers;
            std::vector<int32_t> order;
            for (int a = 0; a < bed.n; ++a) {
                // A Euclidean distance is never negative, so an entry the pass failed to write
                // cannot match a reference distance.
                rows[static_cast<size_t>(a)].assign(static_cast<size_t>(a + 1), -5.0f);
                rowPointers.push_back(rows[static_cast<size_t>(a)].data());
                // The identity order makes row a belong to face a, so the expected values below
                // can use a and b as face numbers.
                order.push_back(a);
            }
            int32_t status = 0;
            if (fused) {
                status = frPairDistanceMatrices(&ctx, bed.n, k, rowPointers.data());
            } else {
                // frGroupDistanceMatrix is not given k, so it can only learn from the context
                // which pairs were never compared. The face matrix must therefore be filled first.
                ASSERT_EQ(frFaceDistanceMatrix(&ctx, bed.n, k), 0);
                ctx.groupDistance = rowPointers.data();
                status = frGroupDistanceMatrix(&ctx, order.data(), bed.n);
                // The rows are local to this iteration. The pointer is cleared before the next
                // ASSERT, which may leave the test, so the context never keeps a dangling one.
                ctx.groupDistance = nullptr;
            }
            ASSERT_EQ(status, 0);
            EXPECT_TRUE(bed.nothingPinned());
            int differing = 0;
            for (int a = 0; a < bed.n; ++a) {
                for (int b = 0; b <= a; ++b) {
                    const bool compared = a >= k;
                    const float expected =
                        !compared ? FR_UNCOMPARED_EUCLIDEAN : a == b ? 0.0f : refdist::euclidean(v(a), v(b));
                    differing += bits(rows[static_cast<size_t>(a)][static_cast<size_t>(b)]) != bits(expected);
                }
            }
            EXPECT_EQ(differing, 0);
            // Names one pair outright: row 5 lies below k = 10 and is skipped, but is computed
            // when k = 0.
            EXPECT_EQ(rows[5][2], k > 5 ? FR_UNCOMPARED_EUCLIDEAN : refdist::euclidean(v(5), v(2)));
        }
    }
}

// Every form of the block loop that this processor runs, on blocks of 1 to
// 7 faces (a last slot with one face among them) against every face.
TEST_F(PairDistances, EveryFormOfTheBlockLoopKeepsEveryBit)
{
    const int count = frBlockPairSumsVariants();
    ASSERT_GE(count, 1);
    const int maxBlock = 7;
    const int slotCount = (maxBlock + 1) / 2;
    // residuals gets its full size up front, so the stretch handed to frFaceTerms for each face
    // does not move afterwards.
    std::vector<float> norms, residuals(static_cast<size_t>(bed.n) * refdist::kLen);
    std::vector<FrFaceTerms> terms(static_cast<size_t>(bed.n));
    for (int i = 0; i < bed.n; ++i) {
        norms.push_back(refdist::norm(v(i)));
        frFaceTerms(v(i), norms[i], residuals.data() + i * refdist::kLen, &terms[static_cast<size_t>(i)]);
    }
    int differing = 0;
    int pairs = 0;
    for (int variant = 0; variant < count; ++variant) {
        // Stepping by 9 gives first = 0, 9, 18, ..., 63 and block sizes 1, 3, 5, 7, 2, 4, 6, 1, so
        // every size from 1 to 7 occurs.
        for (int first = 0; first + maxBlock <= bed.n; first += 9) {
            const int size = 1 + first % maxBlock;
            // A slot takes two faces, face b going to slot b / 2 at place b % 2. With an odd size
            // the second place of the last slot stays zero.
            std::vector<float> block(static_cast<size_t>(slotCount) * FR_BLOCK_SLOT_FLOATS, 0.0f);
            for (int b = 0; b < size; ++b)
                frBlockPut(block.data() + (b / 2) * FR_BLOCK_SLOT_FLOATS, b % 2, v(first + b),
                           terms[static_cast<size_t>(first + b)].residual);
            for (int j = 0; j < bed.n; ++j) {
                // Has a row for each place of four full slots, eight in all, though only the first
                // size rows are compared.
                float sums[maxBlock + 1][7];
                frBlockPairSumsWith(variant, block.data(), (size + 1) / 2, v(j), terms[static_cast<size_t>(j)].residual,
                                    sums);
                for (int b = 0; b < size; ++b) {
                    const int i = first + b;
                    // Both distances are derived from the same sums, so one run of the loop checks
                    // the two together.
                    const float face = frFaceDistanceFromSums(terms[static_cast<size_t>(i)], terms[static_cast<size_t>(j)], sums[b]);
                    differing += bits(face) != bits(refdist::faceDistance(v(i), v(j), norms[i], norms[j]));
                    differing += bits(frEuclideanFromSums(sums[b])) != bits(refdist::euclidean(v(i), v(j)));
                    ++pairs;
                }
            }
        }
    }
    EXPECT_EQ(differing, 0) << "of " << pairs << " pairs in " << count << " forms";
}

// The exported routines and the cluster axes on every ordered pair (and
// every candidate count for the cluster distance).
TEST_F(PairDistances, DistanceRoutinesKeepEveryBit)
{
    std::vector<float> norms;
    for (int i = 0; i < bed.n; ++i)
        norms.push_back(refdist::norm(v(i)));
    int differing = 0;
    int pairs = 0;
    for (int i = 0; i < bed.n; ++i) {
        for (int j = 0; j < bed.n; ++j) {
            // Set afresh for each pair, so a result left over from the previous pair cannot pass
            // for this one.
            float d = -7.0f;
            ASSERT_EQ(vectorDistanceGS(v(i), v(j), &d, norms[i], norms[j]), 0);
            differing += bits(d) != bits(refdist::faceDistance(v(i), v(j), norms[i], norms[j]));
            ASSERT_EQ(CalcDistanceEuclidean(v(i), v(j), &d), 0);
            differing += bits(d) != bits(refdist::euclidean(v(i), v(j)));
            ++pairs;
        }
    }
    // Cluster sides of two faces each, from overlapping and repeated faces.
    FrClusterAxes a;
    FrClusterAxes b;
    for (int i = 0; i + 3 < bed.n; i += 2) {
        // For i = 2 the sides are faces 2 and 14 against 5 and 23. At i = 0 and 50 a2 equals a1,
        // and at every multiple of 10 b2 equals b1, which gives sides made of one repeated face.
        const int a1 = i, a2 = (i * 7) % bed.n, b1 = i + 3, b2 = i % 5 == 0 ? i + 3 : (i * 11 + 1) % bed.n;
        for (int candA = 1; candA <= 4; ++candA) {
            // These axes are built once and used against all four b sides, so a comparison that
            // altered them would show up as a difference.
            frClusterAxes(v(a1), v(a2), norms[a1], candA, &a);
            for (int candB = 1; candB <= 4; ++candB) {
                frClusterAxes(v(b1), v(b2), norms[b1], candB, &b);
                const float expected =
                    refdist::clusterDistance(v(a1), v(a2), v(b1), v(b2), norms[a1], norms[b1], candA, candB);
                // The distance from prepared axes and the exported routine below must both match
                // the same reference value.
                differing += bits(frClusterDistance(a, b)) != bits(expected);
                float d = -7.0f;
                ASSERT_EQ(clusterDistanceGS(v(a1), v(a2), v(b1), v(b2), norms[a1], norms[b1], candA, candB, &d), 0);
                differing += bits(d) != bits(expected);
                ++pairs;
            }
        }
    }
    EXPECT_EQ(differing, 0) << "of " << pairs << " pairs";
}

}  // namespace
