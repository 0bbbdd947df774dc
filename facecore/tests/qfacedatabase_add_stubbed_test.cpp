// Face store: adding faces with scripted feature records and engine
// failures, and reading sources back with their new single-face groups.
#include <QFile>

#include <QMutexLocker>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "qfacedatabase_fixture.h"
#include "stub_engines.h"

namespace {

class AddTest : public FaceStoreTest {
protected:
    void SetUp() override
    {
        FaceStoreTest::SetUp();
        stub::reset();
        NormFData& record = stub::recognition().record;
        record.norm1 = 98.765432f;
        record.norm2 = 1.23456789f;
        for (int i = 0; i < FR_FEATURE_LENGTH; ++i) {
            record.feature[i] = int16_t(i * 37 - 9000);
            record.mirroredFeature[i] = int16_t(20000 - i * 11);
        }
        open();
    }

    bool add(const QString& source, QRect rect, const QString& thumbnail = QString(), QSize size = QSize(320, 240))
    {
        QFaceInfo face(greyImage(size.width(), size.height()), rect);
        face.setThumbnailPath(thumbnail);
        return store->addFaceforClustering(source, &face);
    }
};

TEST_F(AddTest, FaceWithFeaturesWritesBothRowsUnderOneNumber)
{
    exec("UPDATE Table4 SET PersonId = 0 WHERE PIndex = 0");
    exec("INSERT INTO Table8 VALUES (1, 'a', 2, 'b')");
    ASSERT_TRUE(add("/p/one.jpg", QRect(QPoint(10, 20), QPoint(109, 139)), "/t/1.jpg"));

    const QList<QVariantList> face3 =
        rows("SELECT PIndex, FileName, x1, y1, x2, y2, length(Data), typeof(Norm1), Norm1, Norm2, Integrity, "
             "ThumbnailPath, SourceWidth, SourceHeight, hideFace FROM Table3");
    ASSERT_EQ(face3.size(), 1);
    EXPECT_EQ(face3[0], (QVariantList{1, "gpj.eno/p/", 10, 20, 110, 140, 2240, "real", 98.7654, 1.23457, 1,
                                      "/t/1.jpg", 320, 240, 0}));
    // The record's two vectors, as they lie in memory.
    const QByteArray data = scalar("SELECT Data FROM Table3").toByteArray();
    const NormFData& record = stub::recognition().record;
    EXPECT_EQ(std::memcmp(data.constData(), reinterpret_cast<const char*>(&record) + 8, 2240), 0);

    EXPECT_EQ(rows("SELECT PIndex, PersonId, pID, Symmetry, ThumbnailImage IS NULL, confirmFlag, useForClustering, "
                   "UserConfirmedFlag FROM Table4 WHERE PIndex != 0"),
              (QList<QVariantList>{{1, 0, 0, 0, 1, -1, 1, 0}}));
    EXPECT_EQ(scalar("SELECT PersonId FROM Table4 WHERE PIndex = 0").toInt(), -1);
    EXPECT_EQ(scalar("SELECT indexvalue FROM Table6 WHERE indexno = 3").toInt(), 51);
    EXPECT_EQ(count("Table8"), 0);
    EXPECT_EQ(store->lasterror(), 7);
}

TEST_F(AddTest, FailedAssignmentRowRemovesTheFaceRow)
{
    // A stray Table4 row takes the number Table3 hands out next.
    exec("INSERT INTO Table4 (PIndex, PersonId, pID) VALUES (1, 5, 5)");
    EXPECT_FALSE(add("a.jpg", QRect(10, 10, 100, 100)));
    EXPECT_EQ(store->lasterror(), 4);
    EXPECT_EQ(count("Table3"), 0);
    EXPECT_TRUE(store->clusterId("a.jpg").isEmpty());

    // The same face is not blocked by a leftover row.
    exec("DELETE FROM Table4 WHERE PIndex = 1");
    EXPECT_TRUE(add("a.jpg", QRect(10, 10, 100, 100)));
    EXPECT_EQ(count("Table3"), 1);

    // Without features, the same: nothing is left behind, and the code says
    // that nothing was stored (4), not "stored without features" (5).
    stub::eyeLocator().eyesFound = false;
    const int next = scalar("SELECT MAX(PIndex) FROM Table3").toInt() + 1;
    exec(QStringLiteral("INSERT INTO Table4 (PIndex, PersonId, pID) VALUES (%1, 5, 5)").arg(next));
    EXPECT_FALSE(add("b.jpg", QRect(10, 10, 100, 100)));
    EXPECT_EQ(store->lasterror(), 4);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Table3 WHERE FileName = 'gpj.b'").toInt(), 0);
}

TEST_F(AddTest, AnImageWithPaddedRowsIsRepackedForTheEngines)
{
    // 61 x 50 RGB888 over a buffer of 200-byte rows (183 used): the engines
    // read rows of 184 bytes (3 x 61 rounded up to 4).
    constexpr int kWidth = 61;
    constexpr int kHeight = 50;
    constexpr int kStride = 200;
    std::vector<uchar> buffer(size_t(kStride) * kHeight, 0xee);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < 3 * kWidth; ++x)
            buffer[size_t(y) * kStride + x] = uchar((x * 3 + y * 7) & 0xff);
    const QImage padded(buffer.data(), kWidth, kHeight, kStride, QImage::Format_RGB888);
    ASSERT_EQ(padded.bytesPerLine(), kStride);
    QFaceInfo face(padded, QRect(5, 5, 40, 40));
    ASSERT_TRUE(store->addFaceforClustering("padded.jpg", &face));

    const TKF_FRAMEBUFFERTYPE& input = stub::eyeLocator().input;
    EXPECT_EQ(input.bytesPerLine, 184);
    EXPECT_EQ(input.width, kWidth);
    EXPECT_EQ(input.height, kHeight);
    EXPECT_NE(static_cast<const void*>(input.pixels), static_cast<const void*>(buffer.data()));
    EXPECT_EQ(count("Table3"), 1);
}

TEST_F(AddTest, AFaceIsWrittenWhollyOrNotAtAll)
{
    // The face row cannot be taken back by a later statement, only by undoing
    // the whole unit; the assignment row's insert fails.
    exec("UPDATE Table4 SET PersonId = 0 WHERE PIndex = 0");
    exec("CREATE TRIGGER keep_faces BEFORE DELETE ON Table3 BEGIN SELECT RAISE(ABORT, 'kept'); END");
    exec("CREATE TRIGGER no_assignment BEFORE INSERT ON Table4 BEGIN SELECT RAISE(ABORT, 'refused'); END");
    for (bool features : {true, false}) {
        SCOPED_TRACE(features);
        stub::eyeLocator().eyesFound = features;
        store->setFaceDatabaseError(0);
        EXPECT_FALSE(add(features ? "a.jpg" : "b.jpg", QRect(10, 10, 100, 100)));
        EXPECT_EQ(store->lasterror(), 4);
        EXPECT_EQ(count("Table3"), 0);
        EXPECT_EQ(scalar("SELECT PersonId FROM Table4 WHERE PIndex = 0").toInt(), 0);  // marker untouched
        EXPECT_EQ(scalar("SELECT indexvalue FROM Table6 WHERE indexno = 3").toInt(), 50);
    }
}

TEST_F(AddTest, SingleFaceIdsAreHandedOutWhollyOrNotAtAll)
{
    ASSERT_TRUE(add("a.jpg", QRect(10, 10, 50, 50)));
    ASSERT_TRUE(add("a.jpg", QRect(100, 100, 50, 50)));
    // Writing counter 4 back fails after the faces got their ids: neither the
    // ids nor the counter may stay, or the next run hands the ids out again.
    exec("CREATE TRIGGER keep_counter BEFORE UPDATE ON Table6 WHEN OLD.indexno = 4 "
         "BEGIN SELECT RAISE(ABORT, 'kept'); END");
    store->setFaceDatabaseError(0);
    const QList<QFaceInfo> unresolved = store->clusterId("a.jpg");
    EXPECT_EQ(store->lasterror(), 4);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Table4 WHERE PIndex != 0 AND PersonId = 0").toInt(), 2);
    EXPECT_EQ(scalar("SELECT indexvalue FROM Table6 WHERE indexno = 4").toInt(), 101);
    for (const QFaceInfo& face : unresolved)
        EXPECT_EQ(face.clusterId(), 0);

    exec("DROP TRIGGER keep_counter");
    const QList<QFaceInfo> resolved = store->clusterId("a.jpg");
    ASSERT_EQ(resolved.size(), 2);
    EXPECT_EQ(resolved[0].clusterId(), -101);
    EXPECT_EQ(resolved[1].clusterId(), -102);
    EXPECT_EQ(scalar("SELECT indexvalue FROM Table6 WHERE indexno = 4").toInt(), 103);
}

TEST_F(AddTest, FaceWithoutFeaturesIsStoredWithoutThem)
{
    insertFace(7, "gpj.rehto", QRect(1, 1, 20, 20), -101);
    exec("UPDATE Table4 SET PersonId = 0 WHERE PIndex = 0");
    exec("INSERT INTO Table8 VALUES (1, 'a', 2, 'b')");
    struct Case {
        bool eyes;
        OstrelStatus process;
        int code;
    } cases[] = {
        {false, ENGINE_OK, 5},                     // no pair of eyes
        {true, ENGINE_ERR_BAD_INPUT, 5},           // extraction failed
        {true, ENGINE_ERR_NO_MEMORY, 1},           // out of memory
    };
    int x = 10;
    int expectedPIndex = 8;
    for (const Case& c : cases) {
        stub::eyeLocator().eyesFound = c.eyes;
        stub::recognition().process = c.process;
        EXPECT_FALSE(add("f.jpg", QRect(x, 10, 30, 30), "t.jpg"));
        EXPECT_EQ(store->lasterror(), c.code);
        EXPECT_EQ(rows(QStringLiteral("SELECT t3.Data IS NULL, t3.Norm1, t3.Norm2, t3.Integrity, t3.hideFace, "
                                      "t3.ThumbnailPath, t3.SourceWidth, t4.PersonId, t4.pID, t4.confirmFlag "
                                      "FROM Table3 t3 JOIN Table4 t4 USING (PIndex) WHERE PIndex = %1")
                           .arg(expectedPIndex)),
                  (QList<QVariantList>{{1, -1, -1, 1, 0, "t.jpg", 320, 0, -1, -1}}));
        x += 40;
        ++expectedPIndex;
    }
    // The marker row and counter 3 are left alone; the log was emptied.
    EXPECT_EQ(scalar("SELECT PersonId FROM Table4 WHERE PIndex = 0").toInt(), 0);
    EXPECT_EQ(scalar("SELECT indexvalue FROM Table6 WHERE indexno = 3").toInt(), 50);
    EXPECT_EQ(count("Table8"), 0);
}

TEST_F(AddTest, NewFacesGetSingleFaceGroupsWhenASourceIsRead)
{
    ASSERT_TRUE(add("s.jpg", QRect(10, 10, 50, 50), "t1"));
    ASSERT_TRUE(add("other.jpg", QRect(10, 10, 50, 50), "t2"));
    ASSERT_TRUE(add("s.jpg", QRect(100, 10, 50, 50), "t3"));
    exec("INSERT INTO Table7 (PersonId, Name) VALUES (-103, 'Cy')");

    const QList<QFaceInfo> faces = store->clusterId("s.jpg");
    ASSERT_EQ(faces.size(), 2);
    EXPECT_EQ(faces[0].clusterId(), -101);
    EXPECT_EQ(faces[1].clusterId(), -103);
    EXPECT_EQ(faces[0].faceCoordinates(), QRect(10, 10, 50, 50));
    EXPECT_EQ(faces[0].faceName(), QString(""));
    EXPECT_FALSE(faces[0].faceName().isNull());
    EXPECT_EQ(faces[1].faceName(), QString("Cy"));
    EXPECT_EQ(faces[0].thumbnailPath(), QString("t1"));
    EXPECT_EQ(faces[0].sourceSize(), QSize(320, 240));
    EXPECT_EQ(faces[0].confirmFlag(), -1);
    EXPECT_TRUE(faces[0].image().isNull());
    EXPECT_EQ(scalar("SELECT PersonId FROM Table4 WHERE PIndex = 2").toInt(), -102);
    EXPECT_EQ(scalar("SELECT indexvalue FROM Table6 WHERE indexno = 4").toInt(), 104);

    // Numbered once: the next read gives the same ids.
    EXPECT_EQ(store->clusterId("s.jpg")[1].clusterId(), -103);
    EXPECT_EQ(scalar("SELECT indexvalue FROM Table6 WHERE indexno = 4").toInt(), 104);

    // A face without features gets the next id and is listed from then on;
    // a hidden face gets one too but is not listed.
    stub::eyeLocator().eyesFound = false;
    EXPECT_FALSE(add("s.jpg", QRect(200, 10, 50, 50)));
    const QList<QFaceInfo> withFeatureless = store->clusterId("s.jpg");
    ASSERT_EQ(withFeatureless.size(), 3);
    EXPECT_EQ(withFeatureless[2].clusterId(), -104);
    stub::eyeLocator().eyesFound = true;
    ASSERT_TRUE(add("h.jpg", QRect(10, 10, 50, 50)));
    exec("UPDATE Table3 SET hideFace = 1 WHERE FileName = 'gpj.h'");
    EXPECT_TRUE(store->clusterId("h.jpg").isEmpty());
    EXPECT_EQ(rows("SELECT PersonId FROM Table4 WHERE PIndex >= 4 ORDER BY PIndex"),
              (QList<QVariantList>{{-104}, {-105}}));

    // A deleted face is left out and keeps no id.
    tombstone(1);
    EXPECT_EQ(store->clusterId("s.jpg").size(), 2);
    EXPECT_TRUE(scalar("SELECT PersonId FROM Table4 WHERE PIndex = 1").isNull());
}

TEST_F(AddTest, ReadingBackFailures)
{
    ASSERT_TRUE(add("s.jpg", QRect(10, 10, 50, 50)));

    // Counter 4 unreadable: code 4, the faces are still read (ungrouped).
    exec("DELETE FROM Table6 WHERE indexno = 4");
    const QList<QFaceInfo> faces = store->clusterId("s.jpg");
    EXPECT_EQ(store->lasterror(), 4);
    ASSERT_EQ(faces.size(), 1);
    EXPECT_EQ(faces[0].clusterId(), 0);

    // The marker row missing: code 4, empty.
    store->setFaceDatabaseError(0);
    exec("DELETE FROM Table4 WHERE PIndex = 0");
    EXPECT_TRUE(store->clusterId("s.jpg").isEmpty());
    EXPECT_EQ(store->lasterror(), 4);

    // The file gone: code 2.
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_TRUE(store->clusterId("s.jpg").isEmpty());
    EXPECT_EQ(store->lasterror(), 2);
}

TEST_F(AddTest, TwoThreadsShareTheStoreUnderItsLock)
{
    constexpr int kFaces = 40;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < kFaces; ++i)
            EXPECT_TRUE(add(QStringLiteral("s%1.jpg").arg(i), QRect(10, 10, 50, 50)));
        done = true;
    });
    // The other thread reads sources back and runs SQL of its own on the
    // store's connection under the store's lock.
    int reads = 0;
    while (!done || reads == 0) {
        store->clusterId(QStringLiteral("s%1.jpg").arg(reads % kFaces));
        {
            QMutexLocker locker(store->lock());
            QSqlQuery query(store->getDataBase());
            EXPECT_TRUE(query.exec("SELECT COUNT(*) FROM Table3 t3 JOIN Table4 t4 USING (PIndex)"));
        }
        ++reads;
        std::this_thread::yield();
    }
    writer.join();
    store->clusterId("s0.jpg");
    EXPECT_EQ(scalar("SELECT COUNT(DISTINCT PersonId) FROM Table4 WHERE PIndex != 0 AND PersonId < 0").toInt(), kFaces);
    EXPECT_EQ(scalar("SELECT indexvalue FROM Table6 WHERE indexno = 4").toInt(), 101 + kFaces);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Table3 JOIN Table4 USING (PIndex)").toInt(), kFaces);
}

} // namespace
