// Cluster refinement: clique merging, medoids and whole clusterings of
// planted groups.
#include <gtest/gtest.h>

#include <array>
#include <numeric>

#include "cluster.h"
#include "cluster_test_data.h"
#include "tkf_testing.h"

namespace {

using clustertest::ClusterBed;
using clustertest::PlantedFaces;

// A context of K one-face clusters (member i = face i = cluster i) whose
// combined distances the test sets: Euclidean distances 0, so the combined
// distance is half the face distance.
class CliqueBed {
public:
    // The identity order fits both list arguments of mergeCliques, because member, face and
    // cluster numbers coincide here.
    explicit CliqueBed(int32_t k) : K(k), order(k), newLabel(k, 0)
    {
        faceClusterInit(&ctx, K, FR_CLUSTER_SPLIT_THRESHOLD, 1.0f);
        // Lower triangle: row a has a + 1 entries, so K = 3 gives rows of 1, 2 and 3 floats. Left
        // at zero, they make the combined distance depend on faceDistance alone.
        ctx.groupDistance = frAllocZeroed<float*>(K);
        for (int32_t a = 0; a < K; ++a) {
            ctx.groupDistance[a] = frAllocZeroed<float>(a + 1);
            ctx.faceDistance[a][a] = 0.0f;
        }
        std::iota(order.begin(), order.end(), 0);
        // Start with all pairs too far apart to merge, so a test names just its near pairs.
        setAll(0.9f);
    }
    ~CliqueBed()
    {
        frReleaseRows(ctx.groupDistance, K);
        faceClusterClose(&ctx, K);
    }
    void set(int32_t x, int32_t y, float combined)
    {
        // The larger number picks the row, as the triangle has no entry above its diagonal. The
        // value is doubled because the combined distance halves it: set(0, 2, 0.5f) stores 1.0 in
        // faceDistance[2][0].
        ctx.faceDistance[x > y ? x : y][x > y ? y : x] = 2.0f * combined;
    }
    void setAll(float combined)
    {
        for (int32_t x = 0; x < K; ++x)
            for (int32_t y = 0; y < x; ++y)
                set(x, y, combined);
    }
    std::vector<int32_t> cliques(int32_t* count)
    {
        EXPECT_EQ(mergeCliques(&ctx, order.data(), order.data(), newLabel.data(), K, count), 0);
        return newLabel;
    }

    FaceClusterContext ctx{};
    int32_t K;
    std::vector<int32_t> order;
    // 0 means no label yet; the merge numbers its labels from 1.
    std::vector<int32_t> newLabel;
};

TEST(ClusterRefine, CliqueMerge)
{
    const float near = 0.5f;
    const float atThreshold = FR_CLUSTER_SPLIT_THRESHOLD;
    struct Case {
        const char* name;
        int32_t K;
        std::vector<std::array<int32_t, 2>> nearPairs;
        std::vector<int32_t> expected;
    };
    // Clusters merge when all pairs among them are near, not when a chain links them. In the last
    // case 1 is near 2 and 3, but 2-3 is far, so that set falls apart into labels 2, 3 and 4 after
    // the lone cluster 0 took label 1.
    const std::vector<Case> cases = {
        {"A-B and A-C near, B-C far: nobody merges", 3, {{0, 1}, {0, 2}}, {1, 2, 3}},
        {"a near pair merges, the far one stays", 3, {{0, 1}}, {1, 1, 2}},
        {"a clique of three and a pair", 5, {{0, 2}, {0, 4}, {2, 4}, {1, 3}}, {1, 2, 1, 2, 1}},
        {"a broken set keeps consecutive labels, later clusters go on", 4, {{1, 2}, {1, 3}}, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CliqueBed bed(c.K);
        for (const auto& p : c.nearPairs)
            bed.set(p[0], p[1], near);
        int32_t count = 0;
        EXPECT_EQ(bed.cliques(&count), c.expected);
        // Labels run from 1 without gaps, so the largest one equals the number of clusters.
        EXPECT_EQ(count, *std::max_element(c.expected.begin(), c.expected.end()));
    }
    // The threshold itself is near: the combined distance is compared with <=.
    CliqueBed edge(2);
    // set() doubles the threshold and the merge halves it again; both are exact in binary floating
    // point, so the comparison really meets equality.
    edge.set(0, 1, atThreshold);
    int32_t count = 0;
    EXPECT_EQ(edge.cliques(&count), (std::vector<int32_t>{1, 1}));
    // One work area of 4K integers serves the whole merge; no K x K lists.
    CliqueBed wide(300);
    wide.set(7, 250, near);
    // Opened once the bed stands, so that the bed's own allocations stay out of the count below.
    TkfTestScope scope;
    const std::vector<int32_t> labels = wide.cliques(&count);
    EXPECT_EQ(TKF_TestAllocationCalls(), 1u);
    // 298 lone clusters and one merged pair. count still held 1 from the edge bed, so the merge
    // sets the count and does not add to it.
    EXPECT_EQ(count, 299);
    EXPECT_EQ(labels[7], labels[250]);
}

TEST(ClusterRefine, MedoidTiesPickTheFirstMember)
{
    CliqueBed bed(3);
    // Three members in one label, all pairwise Euclidean distances equal.
    for (int32_t a = 0; a < 3; ++a)
        for (int32_t b = 0; b < a; ++b)
            bed.ctx.groupDistance[a][b] = 5.0f;
    int32_t labels[3] = {1, 1, 1};
    // Labels start at 1 but the sizes at index 0: sizes[0] belongs to label 1.
    int32_t sizes[1] = {3};
    bed.ctx.memberLabel = labels;
    bed.ctx.labelSize = sizes;
    int32_t outA = -1;
    int32_t outB = -1;
    EXPECT_EQ(findMedoid(&bed.ctx, 3, 1, &outA, &outB), 0);
    EXPECT_EQ(outA, 0);
    EXPECT_EQ(outB, 1);
    // A member closer to all others becomes the medoid, its farthest the second.
    bed.ctx.groupDistance[2][0] = 1.0f;
    bed.ctx.groupDistance[2][1] = 2.0f;
    EXPECT_EQ(findMedoid(&bed.ctx, 3, 1, &outA, &outB), 0);
    EXPECT_EQ(outA, 2);
    EXPECT_EQ(outB, 1);
    // Both point to arrays on the stack; cleared before the bed's destructor hands the context to
    // faceClusterClose.
    bed.ctx.memberLabel = nullptr;
    bed.ctx.labelSize = nullptr;
}

TEST(ClusterRefine, RecoversPlantedGroups)
{
    const PlantedFaces planted = clustertest::plantedFaces(4, 5, 2024);
    ClusterBed bed(planted.faces);
    ASSERT_TRUE(bed.ready);
    ASSERT_EQ(performClustering(&bed.ctx, bed.n, 0), 0);
    EXPECT_EQ(bed.ctx.clusterCount, 4);
    // Cluster numbers start at 1 and planted groups at 0, so the partitions are compared and not
    // the numbers.
    EXPECT_TRUE(clustertest::samePartition(bed.faceClusters(), planted.group));
    for (int32_t c = 0; c < 4; ++c)
        EXPECT_EQ(bed.ctx.clusterSize[c], 5);
    for (int32_t i = 0; i < bed.n; ++i) {
        EXPECT_GT(bed.ctx.faceSymmetry[i], 0.3f);
        EXPECT_LE(bed.ctx.faceSymmetry[i], 1.0f);
    }
    // A finished run leaves no working arrays behind in the context.
    EXPECT_EQ(bed.ctx.groupDistance, nullptr);
    EXPECT_EQ(bed.ctx.memberLabel, nullptr);
    EXPECT_TRUE(bed.nothingPinned());
}

TEST(ClusterRefine, EdgeCounts)
{
    {
        SCOPED_TRACE("one face");
        ClusterBed bed(clustertest::plantedFaces(1, 1, 5).faces);
        ASSERT_TRUE(bed.ready);
        ASSERT_EQ(performClustering(&bed.ctx, 1, 0), 0);
        EXPECT_EQ(bed.ctx.faceCluster[0], 1);
        EXPECT_EQ(bed.ctx.clusterCount, 1);
        EXPECT_EQ(bed.ctx.clusterSize[0], 1);
    }
    {
        SCOPED_TRACE("k = n compares nothing: no two faces join");
        const PlantedFaces planted = clustertest::plantedFaces(2, 3, 6);
        ClusterBed bed(planted.faces);
        ASSERT_TRUE(bed.ready);
        ASSERT_EQ(performClustering(&bed.ctx, bed.n, bed.n), 0);
        EXPECT_EQ(bed.ctx.clusterCount, bed.n);
        EXPECT_EQ(bed.faceClusters(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
        // Faces 1 and 3 come from the same planted group (both odd, of two groups), yet their
        // distance stays at 1: the pair was not compared.
        EXPECT_EQ(bed.ctx.faceDistance[3][1], 1.0f);
    }
    {
        SCOPED_TRACE("a face the cache cannot supply fails before the merge");
        std::vector<testschema::FaceVectors> faces = clustertest::plantedFaces(1, 2, 7).faces;
        ClusterBed bed(faces);
        ASSERT_TRUE(bed.ready);
        ASSERT_TRUE(bed.schema.exec(QStringLiteral("UPDATE Table3 SET Data = x'0102' WHERE PIndex = 2")));
        // The cache read its result before the change; a fresh one sees it.
        FeatVecCacher fresh;
        // Setup still counts two rows; the two-byte vector of the second face shows up when
        // clustering asks for it.
        ASSERT_EQ(fresh.setupSlots(), 0);
        ASSERT_EQ(fresh.setupQuery(bed.schema.db(), QStringLiteral("SELECT PIndex, Data, Norm1, Norm2 FROM Table3 "
                                                                   "ORDER BY PIndex")),
                  2);
        bed.ctx.featureCache = &fresh;
        EXPECT_EQ(performClustering(&bed.ctx, bed.n, 0), -1);
        EXPECT_EQ(bed.faceClusters(), (std::vector<int>{0, 0}));
        // fresh is destroyed before bed, so the context must not keep pointing to it.
        bed.ctx.featureCache = &bed.cache;
    }
}

TEST(ClusterRefine, AllocationFailuresAreReportedWithoutLeaks)
{
    const PlantedFaces planted = clustertest::plantedFaces(2, 3, 31);
    ClusterBed bed(planted.faces);
    ASSERT_TRUE(bed.ready);
    bool completed = false;
    // Fails the first allocation, then the second and so on, until a run needs fewer than failAt.
    // With 40 allocations, failAt = 41 would be the first run to complete; the limit of 2000 ends
    // a loop that does not get there.
    for (uint64_t failAt = 1; !completed && failAt < 2000; ++failAt) {
        // Fresh distances for every run: each run starts from faceClusterInit.
        faceClusterClose(&bed.ctx, bed.n);
        ASSERT_EQ(faceClusterInit(&bed.ctx, bed.n, FR_CLUSTER_SPLIT_THRESHOLD, 1.0f), 0);
        // The new init also drops what ClusterBed had filled in, so the cache pointer and the
        // norms are supplied again.
        bed.ctx.featureCache = &bed.cache;
        std::vector<int32_t> indices(bed.n);
        ASSERT_EQ(bed.cache.getIndicesAndNorm(indices.data(), bed.ctx.faceNorm1, bed.ctx.faceNorm2), 0);
        TkfTestScope scope;
        // Taken after the context has its arrays, so success and failure alike must return to this
        // number.
        const int64_t live = TKF_TestLiveBlocks();
        TKF_TestFailAllocation(failAt, 0);
        const int32_t r = performClustering(&bed.ctx, bed.n, 0);
        // Fewer calls than failAt means that the planned failure was not reached and the run had
        // all its memory.
        completed = TKF_TestAllocationCalls() < failAt;
        EXPECT_EQ(r, completed ? 0 : -1) << failAt;
        EXPECT_EQ(TKF_TestLiveBlocks(), live) << failAt;
        EXPECT_TRUE(bed.nothingPinned()) << failAt;
        if (completed) {
            EXPECT_TRUE(clustertest::samePartition(bed.faceClusters(), planted.group));
        }
    }
    EXPECT_TRUE(completed);
}

}  // namespace
