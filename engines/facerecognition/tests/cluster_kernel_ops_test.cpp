// Operation 15 (kernel recognition of stored faces) and operation 9 (merge
// search), on real SQLite files with clusters of synthetic faces.
#include <gtest/gtest.h>

#include <cmath>

#include "cluster_kernel_ops.h"
#include "kernel_match.h"
#include "kernel_test_util.h"
#include "kernel_records.h"
#include "test_schema.h"
#include "tkf_testing.h"

namespace {

using testschema::FaceVectors;
using testschema::TestSchema;

class KernelOps : public ::testing::Test {
protected:
    // A cluster: its faces under person id `person` (pID `person` when
    // positive) and its one-record kernel data built from them.
    void addCluster(int person, const std::vector<FaceVectors>& faces)
    {
        std::vector<int32_t> pindex;
        for (const FaceVectors& f : faces)
            pindex.push_back(schema.addFace(f, person, person > 0 ? person : 0, 1));
        ASSERT_EQ(ClusterInfoStore(schema.handle(), pindex.data(), static_cast<int>(pindex.size()), person, person,
                                   1, 0, nullptr),
                  ENGINE_OK);
    }
    FaceVectors person(uint32_t seed) { return testschema::randomFace(seed); }
    FaceVectors near(const FaceVectors& p, uint32_t seed, double noise = 0.01)
    {
        return testschema::nearbyFace(p, seed, noise);
    }

    TestSchema schema;
};

// Every face of the list gets its own person's cluster; faces that cannot be
// read keep their entries, and a face's own cluster is no candidate for it.
TEST_F(KernelOps, RecognisesEachFaceOfTheList)
{
    const FaceVectors p1 = person(1);
    const FaceVectors p2 = person(2);
    const FaceVectors p3 = person(3);
    addCluster(11, {near(p1, 10), near(p1, 11, 0.3)});
    addCluster(12, {near(p2, 20), near(p2, 21, 0.3)});
    addCluster(13, {near(p3, 30)});
    const int q1 = schema.addFace(near(p1, 12), 0);
    const int q2 = schema.addFace(near(p2, 22), -140);
    const int own = schema.addFace(near(p3, 31), 13);  // already in cluster 13
    const int noData = schema.addFaceRow(QVariant(), -1.0, -1.0);

    const int32_t faces[] = {q1, -4, q2, own, noData, 9999};
    const int32_t candidates[] = {11, 12, 13, 77};  // 77 has no kernel data
    int32_t ids[6] = {-7, -7, -7, -7, -7, -7};
    int32_t scores[6] = {-7, -7, -7, -7, -7, -7};
    ASSERT_EQ(kernelBasedFR(schema.handle(), 4, 6, faces, 0.3f, candidates, ids, scores), ENGINE_OK);
    EXPECT_EQ(ids[0], 11);
    EXPECT_EQ(ids[2], 12);
    EXPECT_GE(scores[0], 30);
    EXPECT_LE(scores[0], 100);
    // The face of cluster 13 may match only the others, which lie far away.
    EXPECT_EQ(ids[3], -7);
    for (int f : {1, 4, 5}) {
        EXPECT_EQ(ids[f], -7) << f;
        EXPECT_EQ(scores[f], -7) << f;
    }
    // A threshold above every score leaves every entry as it was.
    int32_t untouched[1] = {-7};
    int32_t untouchedScore[1] = {-7};
    ASSERT_EQ(kernelBasedFR(schema.handle(), 4, 1, faces, 1.01f, candidates, untouched, untouchedScore), ENGINE_OK);
    EXPECT_EQ(untouched[0], -7);
    EXPECT_EQ(untouchedScore[0], -7);
    // Nothing to do.
    EXPECT_EQ(kernelBasedFR(schema.handle(), 0, 6, faces, 0.3f, candidates, ids, scores), ENGINE_OK);
    EXPECT_EQ(kernelBasedFR(schema.handle(), 4, 0, faces, 0.3f, candidates, ids, scores), ENGINE_OK);
}

// Stage 1 ranks clusters by their first member face only and keeps three;
// only those get the full comparison. A cluster whose first member is a
// stranger but whose second is the query's person wins alone, and loses its
// place behind three clusters of lookalikes.
TEST_F(KernelOps, PreselectionKeepsThreeClusters)
{
    const FaceVectors target = person(50);
    addCluster(21, {person(51), near(target, 52)});
    addCluster(22, {near(target, 60, 1.0)});
    addCluster(23, {near(target, 61, 1.0)});
    addCluster(24, {near(target, 62, 1.0)});
    const int q = schema.addFace(near(target, 53), 0);
    const int32_t faces[] = {q};
    struct Case {
        std::vector<int32_t> candidates;
        bool winsWith21;
    };
    const std::vector<Case> cases = {{{21}, true}, {{21, 22, 23}, true}, {{21, 22, 23, 24}, false},
                                     {{22, 21, 23, 24}, false}};
    int32_t alone = 0;
    for (const Case& c : cases) {
        int32_t id = -7;
        int32_t score = -7;
        ASSERT_EQ(kernelBasedFR(schema.handle(), static_cast<int32_t>(c.candidates.size()), 1, faces, 0.0f,
                                c.candidates.data(), &id, &score),
                  ENGINE_OK);
        if (c.winsWith21) {
            EXPECT_EQ(id, 21);
            alone = score;
        } else {
            EXPECT_NE(id, 21);
            EXPECT_LT(score, alone);
        }
    }
}

TEST_F(KernelOps, OutOfMemoryEndsRecognition)
{
    const FaceVectors p1 = person(1);
    addCluster(11, {near(p1, 10)});
    const int q = schema.addFace(near(p1, 12), 0);
    const int32_t faces[] = {q};
    const int32_t candidates[] = {11};
    for (uint64_t failAt : {1u, 2u, 4u}) {
        TkfTestScope scope;
        const int64_t live = TKF_TestLiveBlocks();
        int32_t id = -7;
        int32_t score = -7;
        TKF_TestFailAllocation(failAt, 0);
        EXPECT_EQ(kernelBasedFR(schema.handle(), 1, 1, faces, 0.0f, candidates, &id, &score), ENGINE_ERR_NO_MEMORY);
        EXPECT_EQ(id, -7);
        EXPECT_EQ(TKF_TestLiveBlocks(), live);
    }
}

// The percent score is the best similarity times 100, truncated (not
// rounded), and a best equal to the threshold is written. The similarity
// comes from operation 18 on the same face and cluster: with one single-face
// candidate both operations score the same record the same way.
TEST_F(KernelOps, PercentScoreTruncatesAndTheThresholdAdmitsEquality)
{
    const FaceVectors p1 = person(7);
    addCluster(41, {near(p1, 70)});
    const int32_t candidates[] = {41};
    bool found = false;
    for (uint32_t seed = 100; !found && seed < 200; ++seed) {
        const FaceVectors q = near(p1, seed, 0.4);
        const NormFData record = kerneltest::featureRecord(q);
        int32_t matchId = -1;
        float sim = 0.0f;
        ASSERT_EQ(kernelBasedFRFromFeatureVec(schema.handle(), &matchId, 1, 1, -2.0f, candidates, &record, &sim),
                  ENGINE_OK);
        ASSERT_EQ(matchId, 41);
        const double percent = static_cast<double>(sim) * 100.0;
        if (percent - std::floor(percent) < 0.5)
            continue;  // rounding and truncation would agree
        found = true;
        const int32_t faces[] = {schema.addFace(q, 0)};
        int32_t id = -7;
        int32_t score = -7;
        ASSERT_EQ(kernelBasedFR(schema.handle(), 1, 1, faces, sim, candidates, &id, &score), ENGINE_OK);
        EXPECT_EQ(id, 41);
        EXPECT_EQ(score, static_cast<int32_t>(percent));
        EXPECT_NE(score, static_cast<int32_t>(std::lround(percent)));
        id = -7;
        score = -7;
        ASSERT_EQ(kernelBasedFR(schema.handle(), 1, 1, faces, std::nextafter(sim, 2.0f), candidates, &id, &score),
                  ENGINE_OK);
        EXPECT_EQ(id, -7);
        EXPECT_EQ(score, -7);
    }
    EXPECT_TRUE(found);
}

class MergeSearch : public KernelOps {
protected:
    // Clusters 1 and 3 are one person, 2 and 4 two others.
    void SetUp() override
    {
        const FaceVectors a = person(100);
        const FaceVectors b = person(200);
        const FaceVectors c = person(300);
        addCluster(1, {near(a, 1), near(a, 2, 0.3)});
        addCluster(2, {near(b, 3), near(b, 4, 0.3)});
        addCluster(3, {near(a, 5), near(a, 6, 0.3)});
        addCluster(4, {near(c, 7), near(c, 8, 0.3)});
    }
    struct Result {
        OstrelStatus status;
        int32_t pairs;
        std::vector<std::pair<int32_t, int32_t>> list;
    };
    Result search(int32_t mode, int32_t nA, int32_t nB, float threshold = 0.5f)
    {
        const int64_t capacity = mergePairCapacity(mode, nA, nB);
        std::vector<int32_t> outA(static_cast<size_t>(capacity) + 1, -7);
        std::vector<int32_t> outB(static_cast<size_t>(capacity) + 1, -7);
        int32_t flag = mode;
        Result r{mergeClusterAlgo_kernel(schema.handle(), nA, nB, &flag, threshold, outA.data(), outB.data()), flag,
                 {}};
        for (int32_t k = 0; k < flag; ++k)
            r.list.emplace_back(outA[k], outB[k]);
        EXPECT_EQ(outA[static_cast<size_t>(capacity)], -7);  // nothing past the capacity
        return r;
    }
};

TEST_F(MergeSearch, FindsPairsWithinOneSet)
{
    Result r = search(1, 0, 4);
    EXPECT_EQ(r.status, ENGINE_OK);
    EXPECT_EQ(r.list, (std::vector<std::pair<int32_t, int32_t>>{{1, 3}}));
    // A threshold below every similarity takes every pair, in order.
    r = search(1, 0, 3, -1.0f);
    EXPECT_EQ(r.list, (std::vector<std::pair<int32_t, int32_t>>{{1, 2}, {1, 3}, {2, 3}}));
    // The first two ids hold no pair; none at all from an empty set.
    EXPECT_EQ(search(1, 0, 2).pairs, 0);
    r = search(1, 0, 0);
    EXPECT_EQ(r.status, ENGINE_OK);
    EXPECT_EQ(r.pairs, 0);
}

TEST_F(MergeSearch, FindsPairsAcrossTwoSets)
{
    // A = {1, 2}, B = {3, 4}: no pair inside B, and 3 matches 1 across.
    Result r = search(0, 2, 2);
    EXPECT_EQ(r.status, ENGINE_OK);
    EXPECT_EQ(r.list, (std::vector<std::pair<int32_t, int32_t>>{{1, 3}}));
    // A empty: the within-set pass over all four.
    r = search(2, 0, 4);
    EXPECT_EQ(r.list, (std::vector<std::pair<int32_t, int32_t>>{{1, 3}}));
    // Every pair: B's own pairs first, then A x B in B order.
    r = search(0, 1, 3, -1.0f);
    EXPECT_EQ(r.list, (std::vector<std::pair<int32_t, int32_t>>{{2, 3}, {2, 4}, {3, 4}, {1, 2}, {1, 3}, {1, 4}}));
}

TEST_F(MergeSearch, RefusesCountsTheListCannotHold)
{
    // Eight more multi-face clusters (no kernel data needed): 12 ids.
    for (int person = 5; person <= 12; ++person) {
        schema.addFace(testschema::randomFace(person), person, person);
        schema.addFace(testschema::randomFace(person + 50), person, person);
    }
    struct Case {
        int32_t mode, nA, nB;
        OstrelStatus status;
    };
    const std::vector<Case> cases = {
        {1, 0, 13, ENGINE_ERR_BAD_INPUT},  // more ids than the list holds
        {1, 0, 12, ENGINE_OK},
        {0, 0, 1, ENGINE_ERR_BAD_INPUT},  // 12 ids left for a set B of 11
        {0, 0, 2, ENGINE_OK},
        {0, 13, 5, ENGINE_ERR_BAD_INPUT},  // set A beyond the list
        {0, -1, 5, ENGINE_ERR_BAD_INPUT},
        {1, 0, -1, ENGINE_ERR_BAD_INPUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.mode << " " << c.nA << " " << c.nB);
        const Result r = search(c.mode, c.nA, c.nB);
        EXPECT_EQ(r.status, c.status);
        if (c.status != ENGINE_OK) {
            EXPECT_EQ(r.pairs, 0);
        }
    }
}

TEST(MergeSearchEmpty, NoClusterIsAQueryFailure)
{
    TestSchema schema;
    schema.addFace(testschema::randomFace(1), -101);
    int32_t outA[4];
    int32_t outB[4];
    for (int32_t mode : {1, 0}) {
        int32_t flag = mode;
        EXPECT_EQ(mergeClusterAlgo_kernel(schema.handle(), 0, 2, &flag, 0.5f, outA, outB), ENGINE_ERR_QUERY_FAILED);
        EXPECT_EQ(flag, 0);
    }
}

}  // namespace
