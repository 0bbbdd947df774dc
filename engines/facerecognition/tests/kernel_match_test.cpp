// Kernel matching: operations 17 and 18 and the subspace similarity.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "kernel_match.h"
#include "kernel_test_util.h"
#include "operations.h"
#include "reference_matching.h"
#include "row_cache.h"
#include "test_schema.h"
#include "tkf_testing.h"

using namespace kerneltest;
using testschema::nearbyFace;
using testschema::randomFace;
using testschema::TestSchema;

namespace {

constexpr float kUnwritten = 42.0f;

class KernelMatch : public KernelDbTest {
protected:
    void SetUp() override
    {
        KernelDbTest::SetUp();
        ids.assign(5, 7777);
        scores.assign(5, kUnwritten);
    }

    // Stores the faces under the person and builds the cluster's one record.
    void storeCluster(int cid, const std::vector<const FaceVectors*>& faces)
    {
        std::vector<int32_t> list;
        for (const FaceVectors* f : faces) {
            list.push_back(schema.addFace(*f, cid, cid > 0 ? cid : 0, 1));
        }
        ASSERT_EQ(appendClusterInfo(schema.handle(), list.data(), static_cast<int32_t>(list.size()), cid, cid), 0u);
    }

    OstrelStatus op18(const FaceVectors& query, const std::vector<int32_t>& candidates, float threshold, int n = 5)
    {
        const NormFData record = featureRecord(query);
        return kernelBasedFRFromFeatureVec(schema.handle(), ids.data(), n, static_cast<int32_t>(candidates.size()),
                                           threshold, candidates.data(), &record, scores.data());
    }
    OstrelStatus op17(int32_t queryId, const std::vector<int32_t>& candidates, float threshold, int n = 5)
    {
        return kernelBasedFRFromClusterID(schema.handle(), ids.data(), n, static_cast<int32_t>(candidates.size()),
                                          threshold, candidates.data(), queryId, scores.data());
    }

    std::vector<int32_t> ids;
    std::vector<float> scores;
};

}  // namespace

TEST(KernelSimilarity, ScoreOfKnownMatricesAndRefusedDimensions)
{
    float a[2][2] = {{1, 0}, {0, 1}};
    float b[2][2] = {{1, 2}, {3, 4}};
    float* A[2] = {a[0], a[1]};
    float* B[2] = {b[0], b[1]};
    float out = -1.0f;
    ASSERT_EQ(getKernelSimilarityScore(A, 2, 2, B, 2, 2, A, 2, 2, &out), 0u);
    EXPECT_EQ(out, 30.0f);
    EXPECT_EQ(getKernelSimilarityScore(A, 2, 2, B, 1, 2, A, 2, 2, &out), ENGINE_ERR_BAD_INPUT);
    EXPECT_EQ(out, 0.0f);
    out = -1.0f;
    EXPECT_EQ(getKernelSimilarityScore(A, 2, 2, B, 2, 2, A, 1, 2, &out), ENGINE_ERR_BAD_INPUT);
    EXPECT_EQ(out, 0.0f);

    EXPECT_EQ(kernelSubspaceSimilarity(2.0005f, 2, 2), 1.0f);  // clamped, not NaN
    EXPECT_EQ(kernelSubspaceSimilarity(0.0f, 2, 10), 0.0f);
    const float half = kernelSubspaceSimilarity(1.0f, 2, 2);
    EXPECT_FLOAT_EQ(half, static_cast<float>(std::pow(1.0 - std::sqrt(0.5), 0.2)));
}

TEST_F(KernelMatch, AFaceMatchesItsOwnRecord)
{
    const FaceVectors x = randomFace(1);
    const FaceVectors y = randomFace(2);
    const FaceVectors z = randomFace(3);
    storeCluster(-101, {&x});          // singleton builder
    storeCluster(6, {&x, &y, &z});     // general builder
    ASSERT_EQ(op18(x, {-101, 6}, 0.059f), 0u);
    EXPECT_EQ(ids[0], -101);
    EXPECT_EQ(scores[0], 1.0f);
    EXPECT_EQ(ids[1], 6);
    EXPECT_GT(scores[1], 0.059f);
    EXPECT_EQ(readcachek.valid, 0);  // the window does not outlive the call

    // A stored cluster compared with itself fills slot 0.
    ids.assign(5, 7777);
    ASSERT_EQ(op17(6, {-101, 6}, 0.08f), 0u);
    EXPECT_EQ(ids[0], 6);
    EXPECT_EQ(scores[0], 1.0f);
    EXPECT_EQ(ids[1], -101);
    EXPECT_EQ(readcachek.valid, 0);
}

TEST_F(KernelMatch, ASymmetricFaceStillMatchesItsRecord)
{
    // F == M: kuw = 2.48832 exceeds the diagonal, so the difference direction
    // has no real whitening; it is left out on both sides instead of NaN.
    FaceVectors symmetric = randomFace(14);
    std::copy(symmetric.begin(), symmetric.begin() + 560, symmetric.begin() + 560);
    const FaceVectors other = randomFace(15);
    storeCluster(-101, {&symmetric});
    storeCluster(7, {&other});
    ASSERT_EQ(op18(symmetric, {7, -101}, 0.059f), 0u);
    EXPECT_EQ(ids[0], -101);
    EXPECT_TRUE(std::isfinite(scores[0]));
    EXPECT_GT(scores[0], 0.5f);
}

TEST_F(KernelMatch, NoCandidatesAndNegativeCounts)
{
    const FaceVectors x = randomFace(4);
    storeCluster(3, {&x, &x});
    {
        TkfTestScope scope;
        TKF_TestZeroSizeReturnsNull(1);  // as some devices do
        ASSERT_EQ(op18(x, {}, 0.059f), 0u);
        ASSERT_EQ(op17(3, {}, 0.08f), 0u);
    }
    EXPECT_EQ(ids, std::vector<int32_t>(5, -1));
    EXPECT_EQ(scores, std::vector<float>(5, kUnwritten));

    const int32_t one[] = {3};
    const NormFData record = featureRecord(x);
    ids.assign(5, 7777);
    EXPECT_EQ(kernelBasedFRFromFeatureVec(schema.handle(), ids.data(), 5, -1, 0.0f, one, &record, scores.data()),
              ENGINE_ERR_BAD_INPUT);
    EXPECT_EQ(ids, std::vector<int32_t>(5, -1));
    EXPECT_EQ(kernelBasedFRFromClusterID(schema.handle(), ids.data(), 5, -3, 0.0f, one, 3, scores.data()),
              ENGINE_ERR_BAD_INPUT);

    // A query cluster without kernel data fails whatever the candidates.
    EXPECT_EQ(op17(44, {3}, 0.08f), ENGINE_ERR_QUERY_FAILED);
    EXPECT_EQ(ids, std::vector<int32_t>(5, -1));
    EXPECT_EQ(scores, std::vector<float>(5, kUnwritten));

    // No slot: nothing written, not even the first pick.
    ASSERT_EQ(op18(x, {3}, 0.0f, 0), 0u);
    EXPECT_EQ(scores, std::vector<float>(5, kUnwritten));
}

TEST_F(KernelMatch, CandidatesWithoutKernelDataAreSkipped)
{
    const FaceVectors x = randomFace(5);
    storeCluster(5, {&x});
    // 98 holds a record whose member face has been deleted since.
    const FaceVectors gone = randomFace(6);
    storeCluster(98, {&gone});
    ASSERT_TRUE(schema.exec("UPDATE Table3 SET Data = NULL WHERE PIndex = 2"));
    ASSERT_EQ(op18(x, {99, 5, 98, 97}, 0.0f), 0u);
    EXPECT_EQ(ids, (std::vector<int32_t>{5, -1, -1, -1, -1}));
    EXPECT_EQ(scores[1], kUnwritten);
}

TEST_F(KernelMatch, ThresholdEqualityAndTies)
{
    const FaceVectors x = randomFace(7);
    const FaceVectors y = nearbyFace(x, 8, 0.6);  // similar to x
    const FaceVectors z = randomFace(9);          // unrelated
    storeCluster(1, {&x});
    storeCluster(2, {&y});
    storeCluster(3, {&y});  // the same record as cluster 2: equal scores
    storeCluster(4, {&z});

    ASSERT_EQ(op18(x, {1, 2, 3, 4}, -2.0f, 4), 0u);
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4, 7777}));
    const float self = scores[0];
    const float tie = scores[1];
    const float low = scores[3];
    EXPECT_EQ(self, 1.0f);
    EXPECT_EQ(scores[2], tie);
    EXPECT_GT(tie, low);

    // Among equal scores the lower list index comes first.
    ASSERT_EQ(op18(x, {1, 3, 2, 4}, -2.0f, 4), 0u);
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 3, 2, 4, 7777}));
    ASSERT_EQ(op18(x, {3, 2}, -2.0f, 2), 0u);
    EXPECT_EQ(ids, (std::vector<int32_t>{3, 2, 2, 4, 7777}));  // slots past N keep their values

    // Slot 0 needs a score above the threshold; later slots one at least equal.
    scores.assign(5, kUnwritten);
    ASSERT_EQ(op18(x, {1, 2, 3, 4}, self, 4), 0u);
    EXPECT_EQ(ids, (std::vector<int32_t>{-1, -1, -1, -1, 7777}));
    EXPECT_EQ(scores, std::vector<float>(5, kUnwritten));
    ASSERT_EQ(op18(x, {2, 3, 4}, tie, 4), 0u);
    EXPECT_EQ(ids[0], -1);
    ASSERT_EQ(op18(x, {4, 2, 1, 3}, tie, 4), 0u);
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, -1, 7777}));
    EXPECT_EQ(scores[1], tie);
    EXPECT_EQ(scores[2], tie);
    EXPECT_EQ(scores[3], kUnwritten);
}

TEST_F(KernelMatch, SingleFaceGroupQueryReadsItsFace)
{
    const FaceVectors x = randomFace(10);
    storeCluster(1, {&x});
    schema.addFace(x, -101, 0, -1);
    ASSERT_EQ(op17(-101, {1}, 0.08f), 0u);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(scores[0], 1.0f);

    schema.addFaceRow(QByteArray(1000, '\1'), 5.0, 5.0, -102);
    schema.addFaceRow(QVariant(), -1.0, -1.0, -103);
    for (int32_t query : {-102, -103, -104}) {
        ids.assign(5, 7777);
        EXPECT_EQ(op17(query, {1}, 0.08f), ENGINE_ERR_QUERY_FAILED) << query;
        EXPECT_EQ(ids, std::vector<int32_t>(5, -1));
    }
}

TEST_F(KernelMatch, ClusterQueryTakesTheBestOfItsRecords)
{
    const FaceVectors x = randomFace(11);
    const FaceVectors y = randomFace(12);
    storeCluster(1, {&x});
    storeCluster(2, {&y});
    // Cluster 9 holds two records: one of x, one of y.
    const int32_t px = schema.addFace(x, 9, 9, 1);
    const int32_t py = schema.addFace(y, 9, 9, 1);
    QByteArray blob;
    ClusterInfoBlob::appendWord(&blob, 2);
    ASSERT_EQ(ClusterInfoStoreForSingleton(schema.handle(), &px, 9, 9, 1, 0, &blob), 0u);
    ASSERT_EQ(ClusterInfoStoreForSingleton(schema.handle(), &py, 9, 9, 1, 0, &blob), 0u);
    ASSERT_TRUE(schema.putTable5(testschema::chunkOf(9), blob));

    ASSERT_EQ(op17(9, {1, 2}, 0.08f), 0u);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(scores[0], 1.0f);
    EXPECT_EQ(ids[1], 2);
    EXPECT_EQ(scores[1], 1.0f);
}

TEST_F(KernelMatch, OutOfMemoryEndsTheCallWithNothingPicked)
{
    const FaceVectors x = randomFace(13);
    storeCluster(1, {&x});
    const NormFData record = featureRecord(x);
    const int32_t candidates[] = {1};
    uint64_t calls = 0;
    {
        TkfTestScope scope;
        ASSERT_EQ(kernelBasedFRFromFeatureVec(schema.handle(), ids.data(), 5, 1, 0.0f, candidates, &record,
                                              scores.data()),
                  0u);
        calls = TKF_TestAllocationCalls();
    }
    ASSERT_GE(calls, 4u);  // the query, coefficient and kernel matrices and the scores
    for (uint64_t n = 1; n <= calls; ++n) {
        TkfTestScope scope;
        TKF_TestFailAllocation(n, 0);
        ids.assign(5, 7777);
        scores.assign(5, kUnwritten);
        EXPECT_EQ(kernelBasedFRFromFeatureVec(schema.handle(), ids.data(), 5, 1, 0.0f, candidates, &record,
                                              scores.data()),
                  ENGINE_ERR_NO_MEMORY)
            << "allocation " << n;
        EXPECT_EQ(ids, std::vector<int32_t>(5, -1));
        EXPECT_EQ(scores, std::vector<float>(5, kUnwritten));
    }
}

namespace {

// Operations 18 and 17 give the ids and score bits of the record-by-record
// path on 300 clusters of one to six faces (the sixth is not taken), with
// several records, records whose member faces are gone or unusable, norms and
// Data stored as text, faces with values near the int16 limits, candidates
// without kernel data and repeated candidates, across several windows of the
// row cache and several blocks of member rows.
TEST_F(KernelMatch, MatchScoresAreThoseOfTheRecordByRecordPath)
{
    std::vector<FaceVectors> persons;
    for (uint32_t p = 0; p < 6; ++p)
        persons.push_back(randomFace(300 + p));
    std::vector<int32_t> candidates;
    for (int c = 1; c <= 300; ++c) {
        const FaceVectors& base = persons[static_cast<size_t>(c % 6)];
        std::vector<int32_t> members;
        for (int k = 0; k < 1 + c % 6; ++k) {
            // Cluster 50: values up to the int16 limits, where 32-bit sums could overflow.
            const FaceVectors face = c == 50 ? randomFace(static_cast<uint32_t>(c * 10 + k), 0.6, 90000)
                                             : nearbyFace(base, static_cast<uint32_t>(c * 10 + k), 0.5);
            members.push_back(schema.addFace(face, c, c, 1));
        }
        QByteArray blob;
        const int records = c % 7 == 0 ? 2 : 1;
        ClusterInfoBlob::appendWord(&blob, records);
        for (int r = 0; r < records; ++r) {
            if (members.size() == 1)
                ASSERT_EQ(ClusterInfoStoreForSingleton(schema.handle(), members.data(), c, c, 1, 0, &blob), 0u);
            else
                ASSERT_EQ(ClusterInfoStore(schema.handle(), members.data() + r, static_cast<int>(members.size()) - r,
                                           c, c, 1, 0, &blob),
                          0u);
        }
        ASSERT_TRUE(schema.putTable5(testschema::chunkOf(c), blob));
        const QString member = QString::number(members.back());
        if (c % 11 == 0)  // a member face whose features are gone
            schema.exec(QStringLiteral("UPDATE Table3 SET Data = NULL WHERE PIndex = ") + member);
        if (c % 13 == 0)  // too short to hold both vectors
            schema.exec(QStringLiteral("UPDATE Table3 SET Data = substr(Data, 1, 2238) WHERE PIndex = ") + member);
        if (c % 17 == 0)
            schema.exec(QStringLiteral("UPDATE Table3 SET Norm1 = CAST(Norm1 AS TEXT) WHERE PIndex = ") + member);
        if (c % 19 == 0)
            schema.exec(QStringLiteral("UPDATE Table3 SET Data = CAST(Data AS TEXT) WHERE PIndex = ") + member);
        candidates.push_back(c);
    }
    candidates.push_back(500);  // no kernel data
    candidates.push_back(12);   // twice
    candidates.push_back(-3);   // a negative id shares the row of 3
    const int all = static_cast<int>(candidates.size());
    std::vector<float> expectedScores;
    std::vector<int32_t> expectedIds;
    // Every candidate in order of score (each one's score, not only the
    // best) as the given scores select them, against the operation's slots.
    const auto expectAllSlots = [&](const std::vector<float>& referenceScores, const std::function<OstrelStatus()>& op) {
        refmatch::select(candidates, referenceScores, -2.0f, all, &expectedIds, &expectedScores);
        ids.assign(candidates.size(), 7777);
        scores.assign(candidates.size(), -7.0f);
        ASSERT_EQ(op(), 0u);
        EXPECT_EQ(ids, expectedIds);
        EXPECT_EQ(0, memcmp(scores.data(), expectedScores.data(), candidates.size() * sizeof(float)));
    };

    std::vector<FaceVectors> queries;
    for (uint32_t q = 0; q < 4; ++q)
        queries.push_back(nearbyFace(persons[q], 9000 + q, 0.5));
    queries.push_back(randomFace(9100, 0.6, 90000));  // values near the int16 limits
    for (size_t q = 0; q < queries.size(); ++q) {
        SCOPED_TRACE(q);
        const FaceVectors& face = queries[q];
        const NormFData record = featureRecord(face);
        const std::vector<float> reference = refmatch::candidateScores(schema.handle(), candidates, record);
        refmatch::select(candidates, reference, 0.059f, 5, &expectedIds, &expectedScores);
        ASSERT_TRUE(q == 4 || expectedIds[4] != -1) << "the data should fill every slot";
        ids.assign(5, 7777);
        scores.assign(5, -7.0f);
        ASSERT_EQ(op18(face, candidates, 0.059f), 0u);
        EXPECT_EQ(ids, expectedIds);
        EXPECT_EQ(0, memcmp(scores.data(), expectedScores.data(), 5 * sizeof(float)));
        expectAllSlots(reference, [&] { return op18(face, candidates, -2.0f, all); });
    }
    for (int32_t query : {7, 12, 50, 60}) {
        SCOPED_TRACE(query);
        expectAllSlots(refmatch::clusterCandidateScores(schema.handle(), candidates, query),
                       [&] { return op17(query, candidates, -2.0f, all); });
    }
}

}  // namespace
