// Feature cache of the clustering: the pin pool over the rows of the face
// query, on a real SQLite file.
#include <gtest/gtest.h>

#include <QSqlQuery>

#include "feature_cache.h"
#include "test_schema.h"
#include "tkf_testing.h"

namespace {

using testschema::TestSchema;

const QString kFaceQuery = QStringLiteral("SELECT PIndex, Data, Norm1, Norm2 FROM Table3 ORDER BY PIndex ASC");

class FeatureCacheTest : public ::testing::Test {
protected:
    void addFaces(int count)
    {
        for (int i = 0; i < count; ++i) {
            faces.push_back(testschema::randomFace(100 + i));
            ASSERT_GT(schema.addFace(faces.back()), 0);
        }
    }

    TestSchema schema;
    std::vector<testschema::FaceVectors> faces;
};

TEST_F(FeatureCacheTest, ReadsPinAndReleaseRows)
{
    addFaces(3);
    FeatVecCacher cache;
    ASSERT_EQ(cache.setupSlots(), 0);
    EXPECT_EQ(cache.setupSlots(), -1);  // set up once only
    ASSERT_EQ(cache.setupQuery(schema.db(), kFaceQuery), 3);
    EXPECT_EQ(cache.setupQuery(schema.db(), kFaceQuery), -1);
    EXPECT_EQ(cache.columnCount, 4);

    float* first = ReadAt(&cache, 1);
    ASSERT_NE(first, nullptr);
    for (int i = 0; i < FR_FEATURE_VECTOR_FLOATS; ++i)
        ASSERT_EQ(first[i], static_cast<float>(faces[1][i])) << i;
    // The first load goes to slot 1: slot 0 is taken last.
    EXPECT_EQ(cache.slotKeys[1], 1);
    EXPECT_EQ(cache.slotKeys[0], -1);

    // A second read of a pinned row shares its slot and needs a second release.
    EXPECT_EQ(ReadAt(&cache, 1), first);
    EXPECT_EQ(cache.pinCounts[1], 2);
    EXPECT_EQ(Invalidate(&cache, 1), 0);
    EXPECT_EQ(cache.slotKeys[1], 1);
    EXPECT_EQ(Invalidate(&cache, 1), 0);
    EXPECT_EQ(cache.slotKeys[1], -1);
    EXPECT_EQ(Invalidate(&cache, 1), -1);  // no longer held
    EXPECT_EQ(Invalidate(&cache, 2), -1);  // never read

    // Released rows are forgotten: reading again loads the next free slot.
    float* again = ReadAt(&cache, 1);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(cache.slotKeys[2], 1);
    EXPECT_EQ(again[5], static_cast<float>(faces[1][5]));
    EXPECT_EQ(Invalidate(&cache, 1), 0);

    // Rows outside the result give nothing and change no pin.
    EXPECT_EQ(ReadAt(&cache, 3), nullptr);
    EXPECT_EQ(ReadAt(&cache, -1), nullptr);
    EXPECT_EQ(ReadAt(nullptr, 0), nullptr);

    int32_t indices[3] = {0, 0, 0};
    float n1[3];
    float n2[3];
    ASSERT_EQ(cache.getIndicesAndNorm(indices, n1, n2), 0);
    EXPECT_EQ(indices[0], 1);
    EXPECT_EQ(indices[2], 3);
    EXPECT_FLOAT_EQ(n1[2], static_cast<float>(testschema::storedNorm(faces[2].data())));
    EXPECT_FLOAT_EQ(n2[2], static_cast<float>(testschema::storedNorm(faces[2].data() + 560)));
    EXPECT_EQ(cache.getIndicesAndNorm(nullptr, n1, n2), -1);
}

TEST_F(FeatureCacheTest, FiftyPinsFillThePool)
{
    addFaces(52);
    FeatVecCacher cache;
    ASSERT_EQ(cache.setupSlots(), 0);
    ASSERT_EQ(cache.setupQuery(schema.db(), kFaceQuery), 52);
    for (int r = 0; r < FR_FEATURE_CACHE_SLOTS; ++r)
        ASSERT_NE(ReadAt(&cache, r), nullptr) << r;
    EXPECT_EQ(cache.slotKeys[0], 49);  // taken last
    EXPECT_EQ(ReadAt(&cache, 50), nullptr);
    EXPECT_EQ(cache.currentSlot, -1);
    ASSERT_EQ(Invalidate(&cache, 17), 0);
    float* v = ReadAt(&cache, 50);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v[0], static_cast<float>(faces[50][0]));
    EXPECT_EQ(ReadAt(&cache, 51), nullptr);
}

TEST_F(FeatureCacheTest, RefusesShortDataAndEmptyResults)
{
    addFaces(1);
    // A Data value one byte short of the two vectors.
    const QByteArray shortData = testschema::faceBytes(faces[0]).left(FR_FEATURE_DATA_BYTES - 1);
    ASSERT_GT(schema.addFaceRow(shortData, 100.0, 100.0), 0);
    ASSERT_GT(schema.addFaceRow(QVariant(), -1.0, -1.0), 0);

    FeatVecCacher cache;
    ASSERT_EQ(cache.setupSlots(), 0);
    ASSERT_EQ(cache.setupQuery(schema.db(), kFaceQuery), 3);
    EXPECT_NE(ReadAt(&cache, 0), nullptr);
    EXPECT_EQ(ReadAt(&cache, 1), nullptr);
    EXPECT_EQ(ReadAt(&cache, 2), nullptr);
    for (int s = 0; s < FR_FEATURE_CACHE_SLOTS; ++s)
        EXPECT_EQ(cache.pinCounts[s], cache.slotKeys[s] == 0 ? 1 : 0) << s;

    FeatVecCacher empty;
    ASSERT_EQ(empty.setupSlots(), 0);
    EXPECT_EQ(empty.setupQuery(schema.db(), QStringLiteral("SELECT PIndex, Data, Norm1, Norm2 FROM Table3 WHERE "
                                                           "PIndex > 100")),
              -2);
    EXPECT_EQ(ReadAt(&empty, 0), nullptr);
    FeatVecCacher invalid;
    EXPECT_EQ(invalid.setupQuery(QSqlDatabase(), kFaceQuery), -2);
    EXPECT_EQ(invalid.setupQuery(schema.db(), QString()), -2);
}

TEST_F(FeatureCacheTest, FailedSetUpFreesWhatItMade)
{
    addFaces(1);
    // Fail the 1st, a middle and the last slot buffer, then each of the two tables.
    for (uint64_t failAt : {1u, 20u, 50u, 51u, 52u}) {
        TkfTestScope scope;
        const int64_t live = TKF_TestLiveBlocks();
        {
            FeatVecCacher cache;
            TKF_TestFailAllocation(failAt, 0);
            EXPECT_EQ(cache.setupSlots(), -2) << failAt;
            EXPECT_EQ(cache.slotCount, 0);
            EXPECT_TRUE(cache.slotRecords.isEmpty());
            EXPECT_EQ(TKF_TestLiveBlocks(), live) << failAt;
            ASSERT_EQ(cache.setupQuery(schema.db(), kFaceQuery), 1);
            EXPECT_EQ(ReadAt(&cache, 0), nullptr);
            EXPECT_EQ(Invalidate(&cache, 0), -1);
        }
        EXPECT_EQ(TKF_TestLiveBlocks(), live);
    }
}

}  // namespace
