// The two-means split's batch and online steps against a plain scalar
// reference written from the algorithm: labels, group sizes, centroid bits
// and the iteration count must agree. Also the cluster-distance update,
// which may only lower a stored distance.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "cluster.h"
#include "cluster_test_data.h"
#include "ostrel/facerecognition.h"

namespace {

using clustertest::ClusterBed;
// Floats in one half of a member's vector. A face array holds two halves back to back, so the
// second half starts at face + kLen and a whole face takes 1120 floats.
constexpr int kLen = 560;

// Lane r sums the indices r mod 4 in order; lanes combined left to right.
float dot(const float* a, const float* b)
{
    float lane[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < kLen; ++i)
        lane[i % 4] += a[i] * b[i];
    // Float addition is not associative, so the brackets are part of the reference. Another
    // grouping can round differently and turn a close label decision the other way.
    return ((lane[0] + lane[1]) + lane[2]) + lane[3];
}

float norm(const float* v) { return std::sqrt(dot(v, v)); }

// Adds one cosine distance per half, so with unit vectors the result runs from 0 (both halves
// along c) to 4 (both opposite). Dot products of 0.9 and 0.7 give 0.1 + 0.3 = 0.4. Nothing is
// normalised here: c and both halves must already have unit length.
float cosineDistance(const float* c, const float* face) { return (1.0f - dot(c, face)) + (1.0f - dot(c, face + kLen)); }

// The reference two-means over m members with their unit halves.
struct RefTwoMeans {
    std::vector<std::vector<float>> faces;  // unit halves, 1120 each
    // One score per member, which online() takes as the dot product of the member's two halves
    // when it works out the squared length of their sum, 2 + 2 * symmetry.
    std::vector<float> symmetry;
    // Group of each member, 1 or 2. The test has to fill this before it calls centroids(), batch()
    // or online(), since they index it by member; centroids() counts a value other than 1 as group
    // 2.
    std::vector<int32_t> labels;
    // These count members, not halves. Each member brings two halves, which is why the centroid
    // divisors are 2 * nA and 2 * nB.
    int32_t nA = 0, nB = 0;
    // Plain means of the unit halves, not unit vectors themselves. Their length matters: online()
    // multiplies it by the group size to get back the length of the group's sum.
    std::vector<float> c1 = std::vector<float>(kLen), c2 = std::vector<float>(kLen);
    // Shared by both steps: batch() sets it to 0 and counts its passes, and online() goes on
    // counting from there towards the same limit.
    int32_t iterations = 0;
    int32_t onlineMoves = 0;
    int32_t m() const { return static_cast<int32_t>(faces.size()); }

    // Rebuilds sizes and means from the labels. The order of operations decides the bits: the two
    // halves are added in float, the sums run in double in member order, and the product with the
    // float reciprocal is rounded to float once.
    void centroids()
    {
        std::vector<double> s1(kLen, 0.0), s2(kLen, 0.0);
        nA = nB = 0;
        for (int32_t i = 0; i < m(); ++i) {
            std::vector<double>& s = labels[i] == 1 ? s1 : s2;
            (labels[i] == 1 ? nA : nB) += 1;
            for (int k = 0; k < kLen; ++k)
                s[k] += static_cast<double>(faces[i][k] + faces[i][kLen + k]);
        }
        // A group of 3 members has 6 halves, hence a factor of 1/6. For an empty group the
        // reciprocal is infinite, and the size checks in the loop below give a zero centroid
        // instead of using it.
        const float r1 = 1.0f / static_cast<float>(2 * nA), r2 = 1.0f / static_cast<float>(2 * nB);
        for (int k = 0; k < kLen; ++k) {
            c1[k] = nA > 0 ? static_cast<float>(s1[k] * static_cast<double>(r1)) : 0.0f;
            c2[k] = nB > 0 ? static_cast<float>(s2[k] * static_cast<double>(r2)) : 0.0f;
        }
    }

    // Judges all members against fixed centroids and moves them together. During a pass, start
    // holds the labelling the centroids were built from while labels collects the moves. It ends
    // when the cost stops falling, when nothing moves, or after 100 passes.
    void batch()
    {
        iterations = 0;
        std::vector<int32_t> start = labels;
        // A starting cost meant to exceed that of a real pass. A member costs at most about 4, so
        // this holds up to about 2500 members; with more, the first pass could look like no
        // improvement.
        double previous = 10000.0;
        while (iterations <= 99) {
            iterations += 1;
            centroids();
            // An empty group has a zero centroid, and dividing by its norm below would spoil the
            // distances. A failure here returns from batch() alone; the calling test carries on.
            ASSERT_TRUE(nA > 0 && nB > 0);
            std::vector<float> u1(kLen), u2(kLen);
            // cosineDistance() needs unit vectors, so the pass compares against scaled copies and
            // leaves c1 and c2 as the means that the test later checks.
            const float r1 = 1.0f / norm(c1.data()), r2 = 1.0f / norm(c2.data());
            for (int k = 0; k < kLen; ++k) {
                u1[k] = c1[k] * r1;
                u2[k] = c2[k] * r2;
            }
            double cost = 0.0;
            int moved = 0;
            for (int32_t i = 0; i < m(); ++i) {
                const float dA = cosineDistance(u1.data(), faces[i].data());
                const float dB = cosineDistance(u2.data(), faces[i].data());
                const float own = start[i] == 1 ? dA : dB;
                // Adds the distance to the group the member had when the pass began. The cost
                // therefore rates the labelling in start, and the effect of this pass's moves
                // shows up only in the next pass.
                cost += own;
                const int32_t better = dA < dB ? 1 : 2;
                // A tie makes better equal to 2, but the strict comparison then fails, so a member
                // of group 1 at equal distances stays where it is. Without it, ties would drift
                // into group 2.
                if (better != start[i] && (better == 1 ? dA : dB) < own) {
                    labels[i] = better;
                    ++moved;
                }
            }
            // The last moves brought no gain, so the moves of this pass are dropped and the pass
            // is not counted. With costs 12.0, 9.5, 9.5 the third pass stops here and iterations
            // ends at 2.
            if (previous <= cost) {
                labels = start;
                centroids();
                iterations -= 1;
                return;
            }
            previous = cost;
            start = labels;
            // No label changed, so the centroids already belong to the final labels. Unlike the
            // exit above, this pass stays in the count.
            if (moved == 0)
                return;
        }
    }

    // Moves one member, corrects both centroids at once and then judges every member again. The
    // sizes and centroids must match the labels on entry, because they are only adjusted from here
    // on and not rebuilt.
    void online()
    {
        // The search for the next member takes indices above last, so member 0 can be picked only
        // after a wrap to the start, which costs an iteration.
        int32_t last = 0;
        while (iterations <= 99) {
            // A centroid is the group's sum divided by 2n, so its length times n is half the
            // length of that sum. The formula below works with these half lengths.
            const float s[2] = {norm(c1.data()) * static_cast<float>(nA), norm(c2.data()) * static_cast<float>(nB)};
            int32_t first = -1, next = -1;
            for (int32_t i = 0; i < m(); ++i) {
                const float* f = faces[i].data();
                float d[2];
                for (int g = 0; g < 2; ++g) {
                    const float* c = g == 0 ? c1.data() : c2.data();
                    const float n = static_cast<float>(g == 0 ? nA : nB);
                    const float q = dot(f, c) + dot(f + kLen, c);
                    const float e = labels[i] == g + 1 ? -1.0f : 1.0f;
                    // Squared length of the group's sum after the member joins (e = 1) or leaves
                    // (e = -1). For n = 3, s = 3, q = 2 and symmetry 1, joining gives 36 + 24 + 4
                    // = 64 and leaving gives 36 - 24 + 4 = 16.
                    const float inside = 4.0f * (s[g] * s[g]) + e * 4.0f * n * q + 2.0f + 2.0f * symmetry[i];
                    // The distance is 2 minus the length the member adds to, or takes from, the
                    // group's sum. In the example above the sum grows from 6 to 8 or shrinks from
                    // 6 to 4, so both distances are 0. The root is taken in double and only the
                    // result is rounded to float.
                    d[g] = static_cast<float>(2.0 - e * (std::sqrt(double(inside)) - 2.0 * double(s[g])));
                }
                const int32_t better = d[0] < d[1] ? 1 : 2;
                const int32_t own = labels[i];
                // The last condition keeps the only member of a group in place. Without it a group
                // could become empty, and the reciprocal of its size below would be infinite.
                if (better != own && d[better - 1] < d[own - 1] && (own == 1 ? nA : nB) > 1) {
                    if (first < 0)
                        first = i;
                    // Two candidates come out of one scan: first is the lowest movable index of
                    // all, next the lowest one behind the last move.
                    if (next < 0 && i > last)
                        next = i;
                }
            }
            if (first < 0)
                return;
            int32_t pick = next;
            if (pick < 0) {
                pick = first;
                // Nothing is left to move behind the last pick, so the walk wraps to the start and
                // that counts as one iteration. Starting at 99, moves go on until this wrap; the
                // count then becomes 100 and the function returns before making the wrapped move.
                iterations += 1;
                if (iterations > 99)
                    return;
            }
            // Taken before the label is flipped, since the references below must still name the
            // group the member came from.
            const bool fromA = labels[pick] == 1;
            labels[pick] = fromA ? 2 : 1;
            int32_t& nFrom = fromA ? nA : nB;
            int32_t& nTo = fromA ? nB : nA;
            nFrom -= 1;
            nTo += 1;
            std::vector<float>& cFrom = fromA ? c1 : c2;
            std::vector<float>& cTo = fromA ? c2 : c1;
            // Both reciprocals use the sizes after the move, as the running-mean update below
            // requires.
            const float rFrom = 1.0f / static_cast<float>(2 * nFrom), rTo = 1.0f / static_cast<float>(2 * nTo);
            for (int k = 0; k < kLen; ++k) {
                const float w = faces[pick][k] + faces[pick][kLen + k];
                // Corrects the mean without a new sum over the group. For a join with n = 1, c =
                // 0.5 and w = 2, the new size is 2 and the step is (2 - 1) / 4, giving 0.75, the
                // mean of 0.5, 0.5, 1 and 1. Calling centroids() here would round differently and
                // break the bit comparison.
                cFrom[k] -= (w - 2.0f * cFrom[k]) * rFrom;
                cTo[k] += (w - 2.0f * cTo[k]) * rTo;
            }
            ++onlineMoves;
            last = pick;
        }
    }
};

// Members: faces of three persons with wide noise, so that no split is
// clean and both steps have members to move.
struct Bed {
    // Must stay declared before bed, whose initialiser reads it: members are built in declaration
    // order.
    clustertest::PlantedFaces planted = clustertest::plantedFaces(3, 10, 4242);
    ClusterBed bed{noisy(planted)};
    std::vector<int32_t> ids;
    RefTwoMeans ref;

    static std::vector<testschema::FaceVectors> noisy(const clustertest::PlantedFaces& p)
    {
        std::vector<testschema::FaceVectors> out;
        for (size_t i = 0; i < p.faces.size(); ++i)
            out.push_back(testschema::nearbyFace(p.faces[i], 900u + static_cast<uint32_t>(i), 0.9));
        return out;
    }
    Bed()
    {
        ids.resize(static_cast<size_t>(bed.n));
        // With the identity order, position i in labels and face i in ref.faces are the same
        // member, so the two label vectors can be compared directly.
        std::iota(ids.begin(), ids.end(), 0);
        for (int32_t i = 0; i < bed.n; ++i) {
            // Symmetry scores as performClustering leaves them: some spread.
            bed.ctx.faceSymmetry[i] = 0.2f + 0.025f * static_cast<float>(i);
            std::vector<float> unit(2 * kLen);
            float* v = ReadAt(&bed.cache, i);
            // The halves have separate norms. Each is scaled by its own reciprocal into a copy,
            // which is complete before the cache entry is released with Invalidate().
            const float r1 = 1.0f / bed.ctx.faceNorm1[i], r2 = 1.0f / bed.ctx.faceNorm2[i];
            for (int k = 0; k < kLen; ++k) {
                unit[k] = v[k] * r1;
                unit[kLen + k] = v[kLen + k] * r2;
            }
            Invalidate(&bed.cache, i);
            ref.faces.push_back(unit);
            ref.symmetry.push_back(bed.ctx.faceSymmetry[i]);
        }
    }
    // Labels far from any good split: alternate halves.
    std::vector<int32_t> startLabels() const
    {
        std::vector<int32_t> labels(static_cast<size_t>(bed.n));
        // Members 0 to 7 get 1, 1, 2, 2, 1, 1, 2, 2.
        for (int32_t i = 0; i < bed.n; ++i)
            labels[i] = (i / 2) % 2 == 0 ? 1 : 2;
        return labels;
    }
};

void expectSameState(const RefTwoMeans& ref, const std::vector<int32_t>& labels, int32_t nA, int32_t nB,
                     const std::vector<float>& c1, const std::vector<float>& c2, int32_t iterations)
{
    EXPECT_EQ(labels, ref.labels);
    EXPECT_EQ(nA, ref.nA);
    EXPECT_EQ(nB, ref.nB);
    EXPECT_EQ(iterations, ref.iterations);
    // Compares bits rather than values, so a difference in the last place, or between 0.0 and
    // -0.0, fails too.
    EXPECT_EQ(memcmp(c1.data(), ref.c1.data(), kLen * sizeof(float)), 0) << "centroid 1";
    EXPECT_EQ(memcmp(c2.data(), ref.c2.data(), kLen * sizeof(float)), 0) << "centroid 2";
}

TEST(TwoMeans, BatchThenOnlineMatchTheReference)
{
    Bed b;
    ASSERT_TRUE(b.bed.ready);
    std::vector<int32_t> labels = b.startLabels();
    b.ref.labels = labels;
    std::vector<float> c1(kLen), c2(kLen), u1(kLen), u2(kLen);
    // The odd start value shows that the batch step sets the count itself; adding to it would
    // leave a count that disagrees with the reference.
    int32_t nA = 0, nB = 0, iterations = -5;
    ASSERT_EQ(batchUpdate(&b.bed.ctx, b.bed.n, b.ids.data(), b.ids.data(), labels.data(), &nA, &nB, c1.data(),
                          c2.data(), &iterations, u1.data(), u2.data()),
              0);
    b.ref.batch();
    expectSameState(b.ref, labels, nA, nB, c1, c2, iterations);
    // Guards the test data: a split that settled at once would hardly exercise the repeated
    // passes.
    EXPECT_GT(iterations, 1) << "the batch step should take several iterations here";
    EXPECT_NE(labels, b.startLabels());

    // Continues from the labels, sizes, centroids and count the batch step left, just as the
    // reference continues from its own state.
    ASSERT_EQ(onlineUpdate(&b.bed.ctx, b.bed.n, b.ids.data(), b.ids.data(), labels.data(), &nA, &nB, c1.data(),
                           c2.data(), &iterations),
              0);
    b.ref.online();
    expectSameState(b.ref, labels, nA, nB, c1, c2, iterations);
    EXPECT_TRUE(b.bed.nothingPinned());
}

// The online step from a poor split moves members one at a time; its
// budget is shared with the batch step: at 100 iterations it moves nothing,
// at 99 it finishes the pass it is in.
TEST(TwoMeans, OnlineStepsAndTheirBudget)
{
    for (int32_t startIterations : {0, 99, 100}) {
        SCOPED_TRACE(startIterations);
        Bed b;
        ASSERT_TRUE(b.bed.ready);
        std::vector<int32_t> labels = b.startLabels();
        std::vector<float> c1(kLen), c2(kLen);
        int32_t nA = 0, nB = 0;
        // The online step needs sizes and centroids that fit the labels, and no batch step has run
        // here to supply them.
        ASSERT_EQ(findCentroids(&b.bed.ctx, b.bed.n, b.ids.data(), b.ids.data(), labels.data(), c1.data(), c2.data(),
                                &nA, &nB),
                  0);
        b.ref.labels = labels;
        b.ref.centroids();
        expectSameState(b.ref, labels, nA, nB, c1, c2, 0);
        int32_t iterations = startIterations;
        b.ref.iterations = startIterations;
        ASSERT_EQ(onlineUpdate(&b.bed.ctx, b.bed.n, b.ids.data(), b.ids.data(), labels.data(), &nA, &nB, c1.data(),
                               c2.data(), &iterations),
                  0);
        b.ref.online();
        expectSameState(b.ref, labels, nA, nB, c1, c2, iterations);
        if (startIterations == 100) {
            EXPECT_EQ(labels, b.startLabels());
        } else {
            EXPECT_GT(b.ref.onlineMoves, 1);
        }
        // From 99 a single wrap is left, and it brings the count to exactly 100.
        if (startIterations == 99) {
            EXPECT_EQ(iterations, 100);
        }
    }
}

// A stored cluster distance is replaced only by a smaller one, and pairs of
// two unchanged clusters are not recomputed.
TEST(TwoMeans, ClusterDistanceUpdateOnlyLowers)
{
    Bed b;
    ASSERT_TRUE(b.bed.ready);
    FaceClusterContext& ctx = b.bed.ctx;
    // Clusters 0 and 1: medoids 0, 1 and 2, 3; sizes 2 and 1.
    const int32_t medoidA[2] = {0, 2}, medoidB[2] = {1, 3};
    int32_t labelSize[2] = {2, 1};
    memcpy(ctx.medoidA, medoidA, sizeof medoidA);
    memcpy(ctx.medoidB, medoidB, sizeof medoidB);
    ctx.labelSize = labelSize;
    float* v[4];
    for (int i = 0; i < 4; ++i)
        v[i] = ReadAt(&b.bed.cache, i);
    float expected = 0.0f;
    // The counts 4 and 2 are the halves each side brings: two faces for cluster 0 and one face for
    // cluster 1.
    ASSERT_EQ(clusterDistanceGS(v[0], v[1], v[2], v[3], ctx.faceNorm1[0], ctx.faceNorm1[2], 4, 2, &expected), 0);
    for (int i = 0; i < 4; ++i)
        Invalidate(&b.bed.cache, i);
    // These bounds make the cases below meaningful: 0.05 must lie under the computed distance and
    // 0.99 above it.
    ASSERT_GT(expected, 0.05f);
    ASSERT_LT(expected, 0.95f);
    // In order: a larger stored value is lowered, a smaller one stays, an equal one stays, and
    // with both counts at 1 the pair is skipped, so 0.99 survives although the computed distance
    // is smaller.
    const struct {
        float stored;
        int32_t merged[2];
        float after;
    } cases[] = {{0.99f, {2, 1}, expected}, {0.05f, {2, 1}, 0.05f}, {expected, {1, 2}, expected},
                 {0.99f, {1, 1}, 0.99f}};
    int32_t clusterIndex[2];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // Distances are stored by the clusters' first medoids with the larger index as the row:
        // medoid 2 for cluster 1, medoid 0 for cluster 0.
        ctx.faceDistance[2][0] = c.stored;
        ASSERT_EQ(frUpdateClusterDistances(&ctx, clusterIndex, b.ids.data(), 2, c.merged, true), 0);
        EXPECT_EQ(ctx.faceDistance[2][0], c.after);
        EXPECT_EQ(ctx.medoidList[0], 0);
        EXPECT_EQ(ctx.medoidList[1], 2);
        EXPECT_EQ(clusterIndex[1], 1);
    }
    // The context points at a local array that is destroyed before b, so the pointer is cleared
    // while the array still exists.
    ctx.labelSize = nullptr;
    EXPECT_TRUE(b.bed.nothingPinned());
}

// Over more clusters than one block of the update holds: every pair with a
// changed cluster gets the exported cluster distance of its medoid faces
// when that is smaller, and no other entry changes.
TEST(TwoMeans, ClusterDistanceUpdateAcrossBlocks)
{
    const clustertest::PlantedFaces planted = clustertest::plantedFaces(4, 12, 77);
    ClusterBed bed(planted.faces);
    ASSERT_TRUE(bed.ready);
    FaceClusterContext& ctx = bed.ctx;
    const int32_t n = bed.n;
    const int32_t K = 40;
    std::vector<int32_t> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::vector<int32_t> labelSize(K), mergedCount(K), clusterIndex(K);
    for (int32_t c = 0; c < K; ++c) {
        ctx.medoidA[c] = c;
        // Cluster 5 gets medoids 5 and 13. Faces are shared between clusters this way: face 10 is
        // the first medoid of cluster 10 and the second of cluster 2.
        ctx.medoidB[c] = c + 8 < n ? c + 8 : c;
        labelSize[c] = c % 3 == 0 ? 1 : 2;
        mergedCount[c] = c == 2 || c == 7 || c == 12 || c == 37 ? 2 : 1;  // none among 16..31
    }
    ctx.labelSize = labelSize.data();
    uint32_t state = 3;
    for (int32_t x = 0; x < n; ++x)
        for (int32_t y = 0; y <= x; ++y) {
            // Unsigned arithmetic wraps, so the sequence is fixed. The shift leaves a value from 0
            // to 15, and 0, 1 and 2 select the low entry, roughly 3 in 16.
            state = state * 1664525u + 1013904223u;
            ctx.faceDistance[x][y] = (state >> 28) < 3 ? 0.01f : 0.999f;  // some entries already lower
        }
    std::vector<std::vector<float>> expected(static_cast<size_t>(n));
    for (int32_t x = 0; x < n; ++x)
        expected[x].assign(ctx.faceDistance[x], ctx.faceDistance[x] + x + 1);
    for (int32_t i = 0; i < K; ++i)
        for (int32_t j = 0; j < i; ++j) {
            // Mirrors the rule under test: a pair is computed when at least one of its clusters
            // has a count other than 1.
            if (mergedCount[i] == 1 && mergedCount[j] == 1)
                continue;
            // Each of the four reads is matched by one Invalidate() below, even when two medoids
            // are the same face, as for clusters 10 and 2. Otherwise the final check for pinned
            // entries would fail.
            float* a1 = ReadAt(&bed.cache, ctx.medoidA[i]);
            float* a2 = ReadAt(&bed.cache, ctx.medoidB[i]);
            float* b1 = ReadAt(&bed.cache, ctx.medoidA[j]);
            float* b2 = ReadAt(&bed.cache, ctx.medoidB[j]);
            float d = 0.0f;
            ASSERT_EQ(clusterDistanceGS(a1, a2, b1, b2, ctx.faceNorm1[ctx.medoidA[i]], ctx.faceNorm1[ctx.medoidA[j]],
                                        labelSize[i] == 1 ? 2 : 4, labelSize[j] == 1 ? 2 : 4, &d),
                      0);
            for (int32_t f : {ctx.medoidA[i], ctx.medoidB[i], ctx.medoidA[j], ctx.medoidB[j]})
                Invalidate(&bed.cache, f);
            float& entry = expected[i][j];  // medoidA[c] = c
            if (d < entry)
                entry = d;
        }
    ASSERT_EQ(frUpdateClusterDistances(&ctx, clusterIndex.data(), order.data(), K, mergedCount.data(), true), 0);
    int differing = 0;
    // Compares the rows of all n faces including the diagonal, not just the pairs computed above,
    // so a stray write elsewhere in the triangle is found as well.
    for (int32_t x = 0; x < n; ++x)
        differing += memcmp(ctx.faceDistance[x], expected[x].data(), sizeof(float) * static_cast<size_t>(x + 1)) != 0;
    EXPECT_EQ(differing, 0);
    ctx.labelSize = nullptr;
    EXPECT_TRUE(bed.nothingPinned());
}

}  // namespace
