// Divisive two-means tree: the node rules and the split of planted groups.
#include <gtest/gtest.h>

#include <array>
#include <numeric>

#include "cluster.h"
#include "cluster_test_data.h"
#include "tkf_testing.h"

namespace {

using clustertest::ClusterBed;

// A context of n faces whose face distances the test sets and whose
// Euclidean distances are 0, so a pair distance is half the face distance.
struct Distances {
    explicit Distances(FaceClusterContext* context, int32_t count) : ctx(context), n(count)
    {
        ctx->groupDistance = static_cast<float**>(TKF_calloc(static_cast<uint32_t>(n), sizeof(float*)));
        for (int32_t a = 0; a < n; ++a)
            ctx->groupDistance[a] = static_cast<float*>(TKF_calloc(static_cast<uint32_t>(a + 1), sizeof(float)));
    }
    ~Distances() { frReleaseRows(ctx->groupDistance, n); }
    void set(int32_t x, int32_t y, float pairDistance)
    {
        ctx->faceDistance[x > y ? x : y][x > y ? y : x] = 2.0f * pairDistance;
    }
    void setAll(float pairDistance)
    {
        for (int32_t x = 0; x < n; ++x)
            for (int32_t y = 0; y < x; ++y)
                set(x, y, pairDistance);
    }
    // Members of one group lie near each other, other pairs far apart.
    void setGroups(const std::vector<int>& group, float near, float far)
    {
        for (int32_t x = 0; x < n; ++x)
            for (int32_t y = 0; y < x; ++y)
                set(x, y, group[x] == group[y] ? near : far);
    }
    FaceClusterContext* ctx;
    int32_t n;
};

struct NodeCase {
    const char* name;
    int32_t K;
    float pairDistance;          // every pair of distinct clusters
    std::vector<int32_t> index;  // clusterIndex
    int32_t startCount;
    std::vector<int32_t> expected;  // newLabel
};

TEST(ClusterTree, NodeRules)
{
    const float t = FR_CLUSTER_SPLIT_THRESHOLD;
    const std::vector<NodeCase> cases = {
        {"one cluster keeps a label of its own", 1, 0.0f, {0}, 0, {1}},
        {"a pair at exactly the threshold shares one label", 2, t, {0, 1}, 0, {1, 1}},
        {"all within the threshold: one label after the count so far", 3, 0.1f, {0, 1, 2}, 4, {5, 5, 5}},
        {"all above the threshold: labels in member order", 3, 0.7f, {2, 0, 1}, 0, {2, 3, 1}},
    };
    for (const NodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        FaceClusterContext ctx{};
        ASSERT_EQ(faceClusterInit(&ctx, c.K, t, 1.0f), 0);
        {
            Distances d(&ctx, c.K);
            d.setAll(c.pairDistance);
            std::vector<int32_t> order(c.K);
            std::iota(order.begin(), order.end(), 0);
            std::vector<int32_t> newLabel(c.K, 0);
            int32_t count = c.startCount;
            // Medoid i of cluster i is member i.
            ASSERT_EQ(treeCluster(&ctx, order.data(), order.data(), c.index.data(), c.K, newLabel.data(), &count), 0);
            EXPECT_EQ(newLabel, c.expected);
            EXPECT_EQ(count, *std::max_element(c.expected.begin(), c.expected.end()));
        }
        faceClusterClose(&ctx, c.K);
    }
}

TEST(ClusterTree, SpreadOfFewerThanTwoMembers)
{
    FaceClusterContext ctx{};
    ASSERT_EQ(faceClusterInit(&ctx, 1, FR_CLUSTER_SPLIT_THRESHOLD, 1.0f), 0);
    {
        Distances d(&ctx, 1);
        const int32_t medoid = 0;
        int32_t a = -5;
        int32_t b = -5;
        float smallest = 0.0f;
        EXPECT_EQ(clusterSpread(ctx.faceDistance, ctx.groupDistance, &medoid, 1, &medoid, &a, &b, &smallest), -1.0f);
        EXPECT_EQ(smallest, 3.0f);
        EXPECT_EQ(a, -5);
    }
    faceClusterClose(&ctx, 1);
}

// The spread against every ordered pair as the tree defines it, on
// distances with many ties, so that the first farthest pair and its order
// are pinned: random ties with medoids not in member order, and two
// farthest pairs, (0, 3) and (1, 2), of which a visit by rows meets the
// second first.
TEST(ClusterTree, SpreadFindsTheFirstFarthestPairOverOrderedPairs)
{
    struct SpreadCase {
        const char* name;
        int32_t n;
        std::vector<int32_t> medoids;
        std::vector<std::array<int32_t, 2>> far;  // pairs at 0.5, the rest random (none) or 0.1
    };
    const std::vector<SpreadCase> cases = {
        {"random ties", 12, {7, 2, 11, 0, 5, 9, 3, 10, 1}, {}},
        {"two farthest pairs", 4, {0, 1, 2, 3}, {{3, 0}, {2, 1}}},
    };
    for (const SpreadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t n = c.n;
        FaceClusterContext ctx{};
        ASSERT_EQ(faceClusterInit(&ctx, n, FR_CLUSTER_SPLIT_THRESHOLD, 1.0f), 0);
        {
            Distances d(&ctx, n);
            uint32_t state = 5;
            for (int32_t x = 0; x < n; ++x)
                for (int32_t y = 0; y < x; ++y) {
                    state = state * 1664525u + 1013904223u;
                    d.set(x, y, c.far.empty() ? 0.1f * static_cast<float>(state >> 29) : 0.1f);  // eight values: ties
                }
            for (const auto& pair : c.far)
                d.set(pair[0], pair[1], 0.5f);
            std::vector<int32_t> order(n);
            std::iota(order.begin(), order.end(), 0);
            const std::vector<int32_t>& medoids = c.medoids;
            const int32_t m = static_cast<int32_t>(medoids.size());
            float largest = -1.0f, smallest = 3.0f;
            int32_t ea = -1, eb = -1;
            for (int32_t i = 0; i < m; ++i)
                for (int32_t j = 0; j < m; ++j) {
                    if (i == j)
                        continue;
                    const float dist = 0.5f * frTriangular(ctx.faceDistance, medoids[i], medoids[j]);
                    if (dist > largest) {
                        largest = dist;
                        ea = medoids[i];
                        eb = medoids[j];
                    }
                    smallest = dist < smallest ? dist : smallest;
                }
            int32_t a = -1, b = -1;
            float small = 0.0f;
            EXPECT_EQ(clusterSpread(ctx.faceDistance, ctx.groupDistance, order.data(), m, medoids.data(), &a, &b, &small),
                      largest);
            EXPECT_EQ(small, smallest);
            EXPECT_EQ(a, ea);
            EXPECT_EQ(b, eb);
        }
        faceClusterClose(&ctx, n);
    }
}

// Mixed distances make the node split by two-means on the vectors: the
// planted groups come out as two labels.
TEST(ClusterTree, SplitsPlantedGroupsByTwoMeans)
{
    const clustertest::PlantedFaces planted = clustertest::plantedFaces(2, 4, 501);
    ClusterBed bed(planted.faces);
    ASSERT_TRUE(bed.ready);
    Distances d(&bed.ctx, bed.n);
    d.setGroups(planted.group, 0.3f, 0.9f);
    std::vector<int32_t> ids(bed.n);
    std::iota(ids.begin(), ids.end(), 0);
    std::vector<int32_t> newLabel(bed.n, 0);
    int32_t count = 0;
    ASSERT_EQ(treeCluster(&bed.ctx, ids.data(), ids.data(), ids.data(), bed.n, newLabel.data(), &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(clustertest::samePartition(std::vector<int>(newLabel.begin(), newLabel.end()), planted.group));
    EXPECT_TRUE(bed.nothingPinned());
}

// When the farthest pair has identical vectors, both seeds coincide, every
// member ties and goes to group 2: group 1 is empty. The node is then one
// label, like an empty half, and the tree completes.
TEST(ClusterTree, EmptySeedGroupGivesOneLabel)
{
    const testschema::FaceVectors face = testschema::randomFace(77);
    const clustertest::PlantedFaces other = clustertest::plantedFaces(1, 2, 78);
    ClusterBed bed({face, other.faces[0], face, other.faces[1]});
    ASSERT_TRUE(bed.ready);
    Distances d(&bed.ctx, bed.n);
    d.setAll(0.5f);
    d.set(0, 2, 0.95f);  // the farthest pair: the two copies
    std::vector<int32_t> ids(bed.n);
    std::iota(ids.begin(), ids.end(), 0);
    std::vector<int32_t> labels(bed.n, 0);
    int32_t nA = -1;
    int32_t nB = -1;
    ASSERT_EQ(kmeans_2(&bed.ctx, ids.data(), ids.data(), 0, 2, bed.n, labels.data(), &nA, &nB), 0);
    EXPECT_EQ(nA, 0);
    EXPECT_EQ(nB, bed.n);
    EXPECT_EQ(labels, std::vector<int32_t>(bed.n, 2));

    std::vector<int32_t> newLabel(bed.n, 0);
    int32_t count = 0;
    ASSERT_EQ(treeCluster(&bed.ctx, ids.data(), ids.data(), ids.data(), bed.n, newLabel.data(), &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(newLabel, std::vector<int32_t>(bed.n, 1));
    EXPECT_TRUE(bed.nothingPinned());
}

TEST(ClusterTree, AllocationFailuresAreReportedWithoutLeaks)
{
    const clustertest::PlantedFaces planted = clustertest::plantedFaces(2, 3, 900);
    ClusterBed bed(planted.faces);
    ASSERT_TRUE(bed.ready);
    Distances d(&bed.ctx, bed.n);
    d.setGroups(planted.group, 0.3f, 0.9f);
    std::vector<int32_t> ids(bed.n);
    std::iota(ids.begin(), ids.end(), 0);
    bool completed = false;
    for (uint64_t failAt = 1; !completed && failAt < 400; ++failAt) {
        TkfTestScope scope;
        const int64_t live = TKF_TestLiveBlocks();
        std::vector<int32_t> newLabel(bed.n, 0);
        int32_t count = 0;
        TKF_TestFailAllocation(failAt, 0);
        const int32_t r = treeCluster(&bed.ctx, ids.data(), ids.data(), ids.data(), bed.n, newLabel.data(), &count);
        completed = TKF_TestAllocationCalls() < failAt;
        EXPECT_EQ(r, completed ? 0 : -1) << failAt;
        EXPECT_EQ(TKF_TestLiveBlocks(), live) << failAt;
        EXPECT_TRUE(bed.nothingPinned());
    }
    EXPECT_TRUE(completed);
}

}  // namespace
