// Operation 7, the automatic clustering, on real SQLite files with planted
// groups of synthetic faces.
#include <gtest/gtest.h>

#include <set>

#include <QSqlQuery>
#include <QSqlRecord>

#include "cluster_test_data.h"
#include "operations.h"
#include "tkf_testing.h"

namespace {

using testschema::TestSchema;

class ClusteringOperation : public ::testing::Test {
protected:
    int addFace(const testschema::FaceVectors& v, int personId, int pID = 0)
    {
        const int p = schema.addFace(v, personId, pID);
        EXPECT_GT(p, 0);
        ++stored;
        return p;
    }
    // The counters as the face store leaves them: 50 plus one per face
    // stored with features, and the next single-face id.
    void setCounters(int nextSingleton)
    {
        ASSERT_TRUE(schema.exec(QStringLiteral("UPDATE Table6 SET indexvalue = %1 WHERE indexno = 3").arg(50 + stored)));
        ASSERT_TRUE(schema.exec(QStringLiteral("UPDATE Table6 SET indexvalue = %1 WHERE indexno = 4").arg(nextSingleton)));
    }
    int personOf(int pindex)
    {
        return schema.scalarInt(QStringLiteral("SELECT PersonId FROM Table4 WHERE PIndex = %1").arg(pindex));
    }
    int confirmOf(int pindex)
    {
        return schema.scalarInt(QStringLiteral("SELECT confirmFlag FROM Table4 WHERE PIndex = %1").arg(pindex));
    }
    int count(const QString& sql) { return schema.scalarInt(sql); }
    // Every id handed out lies below the next single-face id.
    void expectCounterPastEveryId()
    {
        const int next = count(QStringLiteral("SELECT indexvalue FROM Table6 WHERE indexno = 4"));
        const int largest = count(QStringLiteral("SELECT max(abs(PersonId)) FROM Table4 WHERE PIndex != 0"));
        EXPECT_GT(next, largest);
    }

    TestSchema schema;
    int stored = 0;
};

TEST_F(ClusteringOperation, RecoversPlantedGroupsAndHandsOverOldGroups)
{
    const clustertest::PlantedFaces planted = clustertest::plantedFaces(3, 4, 4242);
    std::vector<int> pindex;
    for (size_t i = 0; i < planted.faces.size(); ++i) {
        // Face 0 (group 0) and face 1 (group 1) are old single-face groups.
        const int person = i == 0 ? -101 : i == 1 ? -102 : 0;
        pindex.push_back(addFace(planted.faces[i], person));
    }
    const int loneNew = addFace(testschema::randomFace(9001), 0);
    const int loneOld = addFace(testschema::randomFace(9002), -105);
    // A named person is no candidate, however close its faces are.
    const int named1 = addFace(planted.faces[2], 7, 7);
    const int named2 = addFace(planted.faces[5], 7, 7);
    ASSERT_TRUE(schema.exec(QStringLiteral("INSERT INTO Table7 (PersonId, Name) VALUES (-101, 'Untitled:101')")));
    ASSERT_TRUE(schema.exec(QStringLiteral("INSERT INTO Table7 (PersonId, Name) VALUES (7, 'Bob')")));
    // "Named" here ignores the case of 'Untitled': this group stays a candidate.
    ASSERT_TRUE(schema.exec(QStringLiteral("INSERT INTO Table7 (PersonId, Name) VALUES (-105, 'UNTITLED:105')")));
    for (int old : {-101, -102, -105})
        ASSERT_TRUE(schema.putTable5(testschema::chunkOf(old), QByteArray(40, '\1')));
    setCounters(106);

    ASSERT_EQ(Clustering(schema.handle(), 0), ENGINE_OK);

    // The planted groups, each under one new positive id above the offset
    // (the largest stored magnitude, 105).
    std::vector<int> ids;
    for (int p : pindex) {
        ids.push_back(personOf(p));
        EXPECT_GT(ids.back(), 105);
        EXPECT_EQ(confirmOf(p), 1);
    }
    EXPECT_TRUE(clustertest::samePartition(ids, planted.group));
    const int p0 = ids[0];
    const int p1 = ids[1];

    // Absorbed old groups: kernel row gone, name row moved, change logged.
    bool present = true;
    schema.table5(testschema::chunkOf(-101), &present);
    EXPECT_FALSE(present);
    schema.table5(testschema::chunkOf(-102), &present);
    EXPECT_FALSE(present);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM Table7 WHERE PersonId = %1 AND Name = 'Untitled:101'").arg(p0)), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM Table7 WHERE PersonId = -101")), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM Table8")), 2);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM Table8 WHERE OldClusterId = -101 AND OriginalName = "
                                   "'Untitled:101' AND NewClusterId = %1 AND NewName = 'Untitled:101'")
                        .arg(p0)),
              1);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM Table8 WHERE OldClusterId = -102 AND OriginalName = '' "
                                   "AND NewClusterId = %1 AND NewName = ''")
                        .arg(p1)),
              1);

    // Alone: the old face keeps its id and kernel row, the new face gets the
    // negative of its new id.
    EXPECT_EQ(personOf(loneOld), -105);
    EXPECT_EQ(confirmOf(loneOld), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM Table7 WHERE PersonId = -105")), 1);
    schema.table5(testschema::chunkOf(-105), &present);
    EXPECT_TRUE(present);
    EXPECT_LT(personOf(loneNew), -105);
    EXPECT_EQ(confirmOf(loneNew), 1);

    // The named person is untouched; the marker is reset; every candidate
    // has its symmetry (1 minus the cosine of its two vectors) written.
    EXPECT_EQ(personOf(named1), 7);
    EXPECT_EQ(personOf(named2), 7);
    EXPECT_EQ(confirmOf(named1), -1);
    EXPECT_EQ(personOf(0), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM Table4 WHERE PIndex != 0 AND Symmetry > 0 AND Symmetry < 1")),
              14);
    expectCounterPastEveryId();
    // Five clusters: three groups and two lone faces.
    std::set<int> distinct(ids.begin(), ids.end());
    distinct.insert(personOf(loneNew));
    EXPECT_EQ(distinct.size(), 4u);
}

// Through the component handle: keys 1, 2 and 21 reach the operation.
TEST_F(ClusteringOperation, RunsThroughTheHandle)
{
    const clustertest::PlantedFaces planted = clustertest::plantedFaces(2, 3, 8);
    for (const auto& f : planted.faces)
        addFace(f, 0);
    setCounters(101);
    ComponentHandle h{};
    ASSERT_EQ(FaceRecognition_Create(&h, 0, 0), ENGINE_OK);
    int32_t op = FR_OP_CLUSTERING;
    int32_t mode = 0;
    ASSERT_EQ(h.SetConfig(&h, FR_CFG_OPERATION, &op), ENGINE_OK);
    ASSERT_EQ(h.SetConfig(&h, FR_CFG_DATABASE, schema.handle()), ENGINE_OK);
    ASSERT_EQ(h.SetConfig(&h, FR_CFG_CLUSTERING_MODE, &mode), ENGINE_OK);
    uint8_t pixel[4] = {};
    TKF_FRAMEBUFFERTYPE frame{};
    frame.pixels = pixel;
    frame.width = frame.height = 1;
    frame.bitsPerPixel = 24;
    TKF_FRAMEBUFFERTYPE out{};
    EXPECT_EQ(h.Process(&h, &frame, nullptr, &out, nullptr), ENGINE_OK);
    h.Destructor(&h);
    std::vector<int> ids;
    for (int p = 1; p <= 6; ++p)
        ids.push_back(personOf(p));
    EXPECT_TRUE(clustertest::samePartition(ids, planted.group));
    EXPECT_EQ(personOf(0), 0);
}

TEST_F(ClusteringOperation, ModeOneClustersTheNewestTen)
{
    for (int mode : {1, 0}) {
        SCOPED_TRACE(mode);
        TestSchema db;
        for (int i = 0; i < 12; ++i)
            ASSERT_GT(db.addFace(testschema::randomFace(300 + i), -101 - i), 0);
        ASSERT_EQ(Clustering(db.handle(), mode), ENGINE_OK);
        // With the marker row the start-mark result has 13 rows: ten back
        // from the last is face 2, so faces 3 to 12 are the candidates.
        EXPECT_EQ(db.scalarInt(QStringLiteral("SELECT count(*) FROM Table4 WHERE confirmFlag = 1")), mode == 1 ? 10 : 12);
        EXPECT_EQ(db.scalarInt(QStringLiteral("SELECT min(PIndex) FROM Table4 WHERE confirmFlag = 1")), mode == 1 ? 3 : 1);
        // Every face was alone and kept its old id.
        EXPECT_EQ(db.scalarInt(QStringLiteral("SELECT count(*) FROM Table4 WHERE PersonId = -100 - PIndex")), 12);
        EXPECT_EQ(db.scalarInt(QStringLiteral("SELECT count(*) FROM Table8")), 0);
    }
}

TEST_F(ClusteringOperation, NoCandidateChangesNothing)
{
    addFace(testschema::randomFace(1), 7, 7);
    ASSERT_TRUE(schema.exec(QStringLiteral("INSERT INTO Table7 (PersonId, Name) VALUES (7, 'Bob')")));
    schema.addFaceRow(QVariant(), -1.0, -1.0, 0, -1);  // a face without features
    EXPECT_EQ(Clustering(schema.handle(), 0), ENGINE_ERR_BAD_INPUT);
    EXPECT_EQ(personOf(0), -1);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM Table4 WHERE confirmFlag = 1")), 0);
    EXPECT_EQ(Clustering(nullptr, 0), ENGINE_ERR_BAD_INPUT);
}

TEST_F(ClusteringOperation, AFailedModelWriteIsReported)
{
    const int face = addFace(testschema::randomFace(3), 0);
    addFace(testschema::randomFace(4), 0);
    ASSERT_TRUE(schema.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON Table4 BEGIN SELECT "
                                           "RAISE(ABORT, 'read-only'); END")));
    EXPECT_EQ(Clustering(schema.handle(), 0), ENGINE_ERR_UPDATE_FAILED);
    EXPECT_EQ(personOf(face), 0);
    EXPECT_EQ(personOf(0), -1);
}

// Everything the operation can write, as text.
QString databaseState(TestSchema& schema)
{
    QString state;
    for (const char* table : {"Table4", "Table5", "Table6", "Table7", "Table8"}) {
        QSqlQuery q(schema.db());
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(table)));
        state += table;
        while (q.next()) {
            for (int c = 0; c < q.record().count(); ++c)
                state += QLatin1Char('|') + q.value(c).toString();
            state += QLatin1Char('\n');
        }
    }
    return state;
}

// A failure in the hand-over of old groups, after the model pass, the marker
// reset, the counter reservation and a kernel-row deletion: the database is
// left as it was.
TEST_F(ClusteringOperation, AFailureLeavesTheDatabaseAsItWas)
{
    const clustertest::PlantedFaces planted = clustertest::plantedFaces(2, 3, 4243);
    for (size_t i = 0; i < planted.faces.size(); ++i)
        addFace(planted.faces[i], i == 0 ? -101 : 0);
    ASSERT_TRUE(schema.exec(QStringLiteral("INSERT INTO Table7 (PersonId, Name) VALUES (-101, 'Untitled:101')")));
    ASSERT_TRUE(schema.putTable5(testschema::chunkOf(-101), QByteArray(40, '\1')));
    setCounters(102);
    ASSERT_TRUE(schema.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON Table8 BEGIN SELECT "
                                           "RAISE(ABORT, 'no log'); END")));
    const QString before = databaseState(schema);
    EXPECT_EQ(Clustering(schema.handle(), 0), ENGINE_ERR_UPDATE_FAILED);
    EXPECT_EQ(databaseState(schema), before);
    EXPECT_EQ(personOf(0), -1);
    // Inside a transaction of the caller's the operation nests, and succeeds.
    ASSERT_TRUE(schema.exec(QStringLiteral("DROP TRIGGER refuse")));
    ASSERT_TRUE(schema.db().transaction());
    EXPECT_EQ(Clustering(schema.handle(), 0), ENGINE_OK);
    ASSERT_TRUE(schema.db().commit());
    EXPECT_EQ(personOf(0), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM Table8")), 1);
}

// The single-face counter is past every new id before the first id is
// written: a trigger refuses any id the counter could still hand out.
TEST_F(ClusteringOperation, ReservesTheIdsBeforeWritingThem)
{
    const clustertest::PlantedFaces planted = clustertest::plantedFaces(3, 2, 515);
    for (const auto& f : planted.faces)
        addFace(f, 0);
    addFace(testschema::randomFace(516), -104);
    setCounters(105);
    ASSERT_TRUE(schema.exec(QStringLiteral(
        "CREATE TRIGGER unreserved BEFORE UPDATE OF PersonId ON Table4 WHEN abs(NEW.PersonId) >= (SELECT "
        "indexvalue FROM Table6 WHERE indexno = 4) BEGIN SELECT RAISE(ABORT, 'unreserved id'); END")));
    ASSERT_EQ(Clustering(schema.handle(), 0), ENGINE_OK);
    expectCounterPastEveryId();
    // Offset 104, three planted clusters and the lone old face: 105 .. 108.
    EXPECT_EQ(count(QStringLiteral("SELECT indexvalue FROM Table6 WHERE indexno = 4")), 109);
}

// k = n - CounterStoredFaces: the first k candidates are not compared with
// one another and get no symmetry, the others do; the clustering still runs.
TEST_F(ClusteringOperation, StoredFaceCounterSkipsTheFirstCandidates)
{
    const clustertest::PlantedFaces planted = clustertest::plantedFaces(2, 4, 616);
    std::vector<int> pindex;
    for (const auto& f : planted.faces)
        pindex.push_back(addFace(f, 0));
    ASSERT_TRUE(schema.exec(QStringLiteral("UPDATE Table6 SET indexvalue = 3 WHERE indexno = 3")));
    ASSERT_EQ(Clustering(schema.handle(), 0), ENGINE_OK);
    // n = 8, k = 5.
    for (size_t i = 0; i < pindex.size(); ++i) {
        const double symmetry =
            schema.scalarDouble(QStringLiteral("SELECT Symmetry FROM Table4 WHERE PIndex = %1").arg(pindex[i]));
        if (i < 5)
            EXPECT_EQ(symmetry, 0.0) << i;
        else
            EXPECT_GT(symmetry, 0.0) << i;
        EXPECT_EQ(confirmOf(pindex[i]), 1) << i;
    }
}

// Table4 of exactly two rows (the marker and one face) gives offset 1, so
// the face's new cluster 1 becomes id 2, alone and above the offset: -2.
TEST_F(ClusteringOperation, TwoRowsGiveOffsetOne)
{
    const int face = addFace(testschema::randomFace(717), 0);
    ASSERT_EQ(Clustering(schema.handle(), 0), ENGINE_OK);
    EXPECT_EQ(personOf(face), -2);
    EXPECT_EQ(confirmOf(face), 1);
}

// The singleton pass: a lone face whose id equals the offset keeps it and is
// confirmed; lone new faces above the offset get the negative of their id.
TEST_F(ClusteringOperation, SingletonBoundaryIsTheOffset)
{
    const int atOffset = addFace(testschema::randomFace(818), 5, 5);
    const int a = addFace(testschema::randomFace(819), 0);
    const int b = addFace(testschema::randomFace(820), 0);
    ASSERT_EQ(Clustering(schema.handle(), 0), ENGINE_OK);
    EXPECT_EQ(personOf(atOffset), 5);
    EXPECT_EQ(confirmOf(atOffset), 1);
    EXPECT_EQ(personOf(a), -6);
    EXPECT_EQ(personOf(b), -7);
}

// Every allocation that can fail ends the operation with a failure status
// and gives back every block.
TEST_F(ClusteringOperation, AllocationFailuresLeakNothing)
{
    const clustertest::PlantedFaces planted = clustertest::plantedFaces(2, 2, 12);
    for (const auto& f : planted.faces)
        addFace(f, 0);
    addFace(testschema::randomFace(5), -101);
    setCounters(102);
    ASSERT_TRUE(schema.exec(QStringLiteral("CREATE TABLE Table4Copy AS SELECT * FROM Table4")));
    bool completed = false;
    for (uint64_t failAt = 1; !completed && failAt < 1000; ++failAt) {
        ASSERT_TRUE(schema.exec(QStringLiteral("DELETE FROM Table4")));
        ASSERT_TRUE(schema.exec(QStringLiteral("INSERT INTO Table4 SELECT * FROM Table4Copy")));
        TkfTestScope scope;
        const int64_t live = TKF_TestLiveBlocks();
        TKF_TestFailAllocation(failAt, 0);
        const OstrelStatus status = Clustering(schema.handle(), 0);
        completed = TKF_TestAllocationCalls() < failAt;
        if (completed) {
            EXPECT_EQ(status, ENGINE_OK);
        } else {
            EXPECT_NE(status, ENGINE_OK) << failAt;
        }
        EXPECT_EQ(TKF_TestLiveBlocks(), live) << failAt;
    }
    EXPECT_TRUE(completed);
    std::vector<int> ids;
    for (int p = 1; p <= 4; ++p)
        ids.push_back(personOf(p));
    EXPECT_TRUE(clustertest::samePartition(ids, {0, 1, 0, 1}));
}

// Faces with the highest single-face ids were deleted: the id offset falls
// below the counter, and the ids handed out must still stay below it.
TEST_F(ClusteringOperation, KeepsTheSingleFaceCounterPastItsIds)
{
    addFace(testschema::randomFace(11), -101);
    addFace(testschema::randomFace(12), -102);
    const int gone = addFace(testschema::randomFace(13), -103);
    addFace(testschema::randomFace(14), 0);
    addFace(testschema::randomFace(15), 0);
    ASSERT_TRUE(schema.exec(QStringLiteral("DELETE FROM Table3 WHERE PIndex = %1").arg(gone)));
    ASSERT_TRUE(schema.exec(QStringLiteral("DELETE FROM Table4 WHERE PIndex = %1").arg(gone)));
    setCounters(104);
    ASSERT_EQ(Clustering(schema.handle(), 0), ENGINE_OK);
    // Offset 102 and four clusters in face order: the two new lone faces end
    // as -105 and -106, which the counter at 104 would hand out again.
    EXPECT_EQ(count(QStringLiteral("SELECT min(PersonId) FROM Table4")), -106);
    expectCounterPastEveryId();
    EXPECT_EQ(count(QStringLiteral("SELECT indexvalue FROM Table6 WHERE indexno = 4")), 107);
}

// More faces than the model loads at once (256 rows) and several submit
// batches of 100.
TEST_F(ClusteringOperation, ClustersBeyondTheModelsFirstFetch)
{
    const clustertest::PlantedFaces planted = clustertest::plantedFaces(3, 90, 77);
    ASSERT_TRUE(schema.db().transaction());
    std::vector<int> pindex;
    for (const auto& f : planted.faces)
        pindex.push_back(addFace(f, 0));
    ASSERT_TRUE(schema.db().commit());
    setCounters(101);
    ASSERT_EQ(Clustering(schema.handle(), 0), ENGINE_OK);
    std::vector<int> ids;
    for (int p : pindex)
        ids.push_back(personOf(p));
    EXPECT_TRUE(clustertest::samePartition(ids, planted.group));
    EXPECT_EQ(*std::min_element(ids.begin(), ids.end()), 1);  // offset 0: new ids from 1
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM Table4 WHERE confirmFlag = 1")), 270);
    EXPECT_EQ(personOf(0), 0);
    expectCounterPastEveryId();
}

}  // namespace
