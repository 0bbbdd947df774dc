// Face store: error codes, reversed source ids, reads, hidden faces, names
// and representative faces.
#include <QFile>

#include "qfacedatabase_fixture.h"
#include "stub_engines.h"

namespace {

// Fixture that opens a fresh store for each test. The tests write rows directly with insertFace
// and exec, call the store, then compare its results or the tables. Source ids in the rows are
// spelled backwards, so "gpj.a" is what the store looks up for "a.jpg".
class ReadsTest : public FaceStoreTest {
protected:
    void SetUp() override
    {
        FaceStoreTest::SetUp();
        // The stubs are reset before open(), so the store is built after the reset and not before
        // it.
        stub::reset();
        open();
    }

    // Reads the flag from Table3 itself, across all sources, so hideFace is checked without
    // relying on getHiddenFaces. Sorting by PIndex lets the tests compare with a literal list.
    QList<int> hiddenPIndexes() const
    {
        QList<int> result;
        QSqlQuery query(connection());
        query.exec("SELECT PIndex FROM Table3 WHERE hideFace = 1 ORDER BY PIndex");
        while (query.next())
            result.append(query.value(0).toInt());
        return result;
    }
};

TEST_F(ReadsTest, ErrorCodeIsSevenUntilAFailureAndKeptAfterSuccesses)
{
    // 7 stands for "no failure so far", and setting 0 gives 7 as well.
    EXPECT_EQ(store->lasterror(), 7);
    store->setFaceDatabaseError(0);
    EXPECT_EQ(store->lasterror(), 7);

    // The file disappears while the connection is still open, and the next call reports 2, even
    // with three null outputs.
    ASSERT_TRUE(QFile::remove(path));
    QList<int> ids;
    store->ChangedClusterInfo(&ids, nullptr, nullptr, nullptr);
    EXPECT_EQ(store->lasterror(), 2);
    // Neither call brings the code back to 7. A recorded failure stays until another code replaces
    // it.
    store->setRectOfInterest({QRect(1, 1, 2, 2)});
    store->fileNames(-101);
    EXPECT_EQ(store->lasterror(), 2);

    for (int code : {1, 3, 4, 5, 6}) {
        store->setFaceDatabaseError(code);
        EXPECT_EQ(store->lasterror(), code);
    }
    // A code above the range is not stored: 8 becomes 7, as 0 does.
    store->setFaceDatabaseError(8);
    EXPECT_EQ(store->lasterror(), 7);
}

TEST_F(ReadsTest, ReverseStringReversesUtf16Units)
{
    EXPECT_EQ(QFaceDataBase::reverseString("/a/b.jpg"), QString("gpj.b/a/"));
    EXPECT_TRUE(QFaceDataBase::reverseString(QString("")).isEmpty());
    // Null and empty stay distinct: an empty id comes back empty but not null, a null one comes
    // back null.
    EXPECT_FALSE(QFaceDataBase::reverseString(QString("")).isNull());
    EXPECT_TRUE(QFaceDataBase::reverseString(QString()).isNull());
    EXPECT_EQ(QFaceDataBase::reverseString("x"), QString("x"));
    // The string holds three UTF-16 units. Reversal swaps the two halves of the surrogate pair, so
    // the result is not well-formed text, but a second reversal restores the original.
    const QString pair = QString::fromUtf8("a\xF0\x9F\x98\x80"); // a + one surrogate pair
    const QString reversed = QFaceDataBase::reverseString(pair);
    ASSERT_EQ(reversed.size(), 3);
    EXPECT_EQ(reversed[0], pair[2]);
    EXPECT_EQ(reversed[1], pair[1]);
    EXPECT_EQ(reversed[2], QChar('a'));
}

TEST_F(ReadsTest, HiddenFacesFileNamesAndRectsOfInterest)
{
    // Only face 1 may be returned for /a/b.jpg: face 2 is visible, face 3 has neither features nor
    // a group, face 4 is deleted and face 5 belongs to another source.
    insertFace(1, "gpj.b/a/", QRect(QPoint(10, 20), QPoint(49, 79)), -101, 0, 1, QSize(320, 240));
    insertFace(2, "gpj.b/a/", QRect(60, 60, 20, 20), -102, 0, 0);
    insertFace(3, "gpj.b/a/", QRect(90, 90, 20, 20), 0, -1, 1); // hidden, no features, no group yet
    insertFace(4, "gpj.b/a/", QRect(5, 5, 20, 20), -104, 0, 1);
    tombstone(4);
    insertFace(5, "gpj.c", QRect(1, 1, 30, 30), -101);

    const QList<QFaceInfo> hidden = store->getHiddenFaces("/a/b.jpg");
    ASSERT_EQ(hidden.size(), 1);
    // QRect corners are inclusive, so 10 to 49 is 40 columns and 20 to 79 is 60 rows. Reading the
    // rectangle back must not shift the right or bottom edge by one.
    EXPECT_EQ(hidden[0].faceCoordinates(), QRect(QPoint(10, 20), QPoint(49, 79)));
    EXPECT_EQ(hidden[0].clusterId(), -101);
    EXPECT_EQ(hidden[0].sourceSize(), QSize(320, 240));
    EXPECT_TRUE(hidden[0].image().isNull());
    EXPECT_TRUE(hidden[0].thumbnailPath().isNull());
    EXPECT_TRUE(store->getHiddenFaces("/a/c.jpg").isEmpty());

    // One entry per face, reversed back.
    EXPECT_EQ(store->fileNames(-101), (QStringList{"/a/b.jpg", "c.jpg"}));
    EXPECT_TRUE(store->fileNames(-555).isEmpty());

    // The result is kept inside the store and fetched with getRectOfInterest. Both the cluster and
    // the source must match a face.
    store->CalRectOfInterest(-102, "/a/b.jpg");
    EXPECT_EQ(store->getRectOfInterest(), (QList<QRect>{QRect(60, 60, 20, 20)}));
    store->CalRectOfInterest(-101, "c.jpg");
    EXPECT_EQ(store->getRectOfInterest(), (QList<QRect>{QRect(1, 1, 30, 30)}));
    // Cluster -102 has no face in c.jpg. The rectangle of the previous call must be dropped, and
    // finding nothing is not recorded as a failure.
    store->CalRectOfInterest(-102, "c.jpg");
    EXPECT_TRUE(store->getRectOfInterest().isEmpty());
    EXPECT_EQ(store->lasterror(), 7);
}

TEST_F(ReadsTest, ChangedClusterInfoPairsTheColumnsAndKeepsTheLog)
{
    // A row holds old id, old name, new id, new name, while the call takes the new pair first.
    // Entry i of all four lists comes from the same row.
    exec("INSERT INTO Table8 VALUES (-101, NULL, 7, 'Ann')");
    exec("INSERT INTO Table8 VALUES (-102, 'Bo', 7, 'Ann')");
    QList<int> newIds, oldIds;
    QList<QString> newNames, oldNames;
    store->ChangedClusterInfo(&newIds, &newNames, &oldIds, &oldNames);
    EXPECT_EQ(newIds, (QList<int>{7, 7}));
    EXPECT_EQ(newNames, (QList<QString>{"Ann", "Ann"}));
    EXPECT_EQ(oldIds, (QList<int>{-101, -102}));
    EXPECT_EQ(oldNames, (QList<QString>{"", "Bo"}));
    // A NULL name in the table is handed out as an empty string, not a null one.
    EXPECT_FALSE(oldNames[0].isNull());
    EXPECT_EQ(count("Table8"), 2);

    // When the log cannot be read, the lists keep the two entries of the first call.
    exec("DROP TABLE Table8");
    store->ChangedClusterInfo(&newIds, &newNames, &oldIds, &oldNames);
    EXPECT_EQ(store->lasterror(), 4);
    EXPECT_EQ(newIds.size(), 2);
}

TEST_F(ReadsTest, OverlapRuleAtItsBounds)
{
    // The intersection's width and height are each divided by those of the reference, and both
    // ratios must reach 0.8. A full width does not make up for 39 rows of 50.
    const QRect reference(100, 100, 100, 50);
    struct Case {
        QRect candidate;
        bool matches;
    } cases[] = {
        {QRect(100, 100, 80, 50), true},   // 80/100 = 0.8 exactly (0.8f lies above 0.8)
        {QRect(100, 100, 79, 50), false},  // 0.79
        {QRect(100, 100, 100, 40), true},  // 40/50 = 0.8
        {QRect(100, 100, 100, 39), false}, // 0.78
        {QRect(120, 110, 100, 50), true},  // shifted: 0.8 by 0.8
        {QRect(0, 0, 400, 400), true},     // the intersection never exceeds the reference: at most 1.0 <= 1.25
        {QRect(300, 300, 100, 50), false}, // disjoint
    };
    for (const Case& c : cases)
        EXPECT_EQ(QFaceDataBase::overlapMatches(reference, c.candidate), c.matches)
            << c.candidate.x() << "," << c.candidate.y() << " " << c.candidate.width() << "x"
            << c.candidate.height();
    EXPECT_TRUE(QFaceDataBase::overlapMatches(QRect(0, 0, 5, 5), QRect(0, 0, 4, 4))); // 4/5
    // A null reference has width and height 0, so the ratios cannot be formed and the answer is no
    // match.
    EXPECT_FALSE(QFaceDataBase::overlapMatches(QRect(), QRect(0, 0, 4, 4)));
}

TEST_F(ReadsTest, HideFaceScalesTheStoredRectangle)
{
    // Stored (100, 100)-(199, 199) in 640 x 480: in 320 x 240 it is (50, 50), 50 x 50.
    insertFace(1, "gpj.a", QRect(QPoint(100, 100), QPoint(199, 199)), -101, 0, 0, QSize(640, 480));
    store->hideFace("a.jpg", QSize(320, 240), QRect(QPoint(50, 50), QPoint(88, 99))); // 39/50 = 0.78
    EXPECT_TRUE(hiddenPIndexes().isEmpty());
    // With the stored size passed, the face stays at 100 to 199 while the candidate ends at 95, so
    // they share no pixel. The same candidate matches below once the face is halved.
    store->hideFace("a.jpg", QSize(640, 480), QRect(QPoint(50, 50), QPoint(95, 99))); // unscaled: no overlap
    EXPECT_TRUE(hiddenPIndexes().isEmpty());
    store->hideFace("a.jpg", QSize(320, 240), QRect(QPoint(50, 50), QPoint(95, 99))); // 46/50 = 0.92
    EXPECT_EQ(hiddenPIndexes(), QList<int>{1});
    EXPECT_EQ(store->getHiddenFaces("a.jpg").size(), 1);
}

TEST_F(ReadsTest, HideFaceSkipsDeletedFacesAndHidesOneMatchPerCall)
{
    insertFace(1, "gpj.a", QRect(10, 10, 40, 40), -101);
    tombstone(1); // NULL rectangle and size: skipped, no division by zero
    // A source width of 0 gives no scale factor, so this face is passed over although its
    // rectangle equals the candidate.
    insertFace(2, "gpj.a", QRect(10, 10, 40, 40), -102, 0, 0, QSize(0, 480));
    insertFace(3, "gpj.a", QRect(10, 10, 40, 40), -103, 0, 0, QSize(320, 240));
    // Shares columns 12 to 49 with the candidate, 38 of 40 or 0.95, so it matches too but has to
    // wait for the second call.
    insertFace(4, "gpj.a", QRect(12, 10, 40, 40), -104, 0, 0, QSize(320, 240));
    const QRect candidate(10, 10, 40, 40);
    store->hideFace("a.jpg", QSize(320, 240), candidate);
    EXPECT_EQ(hiddenPIndexes(), QList<int>{3});
    // Face 3 is already hidden and no longer counts, which lets face 4 be reached. A third call
    // finds nothing left.
    store->hideFace("a.jpg", QSize(320, 240), candidate);
    EXPECT_EQ(hiddenPIndexes(), (QList<int>{3, 4}));
    store->hideFace("a.jpg", QSize(320, 240), candidate);
    EXPECT_EQ(hiddenPIndexes(), (QList<int>{3, 4}));

    // Refused arguments change nothing.
    insertFace(5, "gpj.b", QRect(10, 10, 40, 40), -105, 0, 0, QSize(320, 240));
    store->hideFace("", QSize(320, 240), candidate);
    // Face 5 has exactly this rectangle, so only the zero width keeps it visible.
    store->hideFace("b.jpg", QSize(0, 240), candidate);
    store->hideFace("b.jpg", QSize(320, 240), QRect(QPoint(50, 10), QPoint(10, 50)));
    EXPECT_EQ(hiddenPIndexes(), (QList<int>{3, 4}));
}

TEST_F(ReadsTest, RepresentativeFaceAndNames)
{
    insertFace(1, "gpj.a", QRect(10, 10, 40, 40), -101);
    insertFace(2, "gpj.b", QRect(10, 10, 40, 40), 7);
    insertFace(3, "gpj.c", QRect(10, 10, 40, 40), 7);
    exec("INSERT INTO Table7 (PersonId, Name) VALUES (7, 'Ann')");

    // No name row: one with an empty name is inserted.
    EXPECT_TRUE(store->setRepresentativeFaceThumbnail(-101, "a.jpg"));
    const QList<QVariantList> inserted = rows("SELECT Name, RepIndex FROM Table7 WHERE PersonId = -101");
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_FALSE(inserted[0][0].isNull());
    EXPECT_EQ(inserted[0][0].toString(), QString(""));
    // RepIndex holds the PIndex of the chosen face.
    EXPECT_EQ(inserted[0][1].toInt(), 1);

    EXPECT_TRUE(store->setRepresentativeFaceThumbnail(7, "c.jpg"));
    // For an existing row only RepIndex changes. It becomes 3, the face in c.jpg, not 2, the
    // cluster's face in b.jpg.
    EXPECT_EQ(rows("SELECT Name, RepIndex FROM Table7 WHERE PersonId = 7"), (QList<QVariantList>{{"Ann", 3}}));

    // No face of the cluster in that source, or no face at all: false, code kept.
    EXPECT_FALSE(store->setRepresentativeFaceThumbnail(7, "a.jpg"));
    EXPECT_FALSE(store->setRepresentativeFaceThumbnail(-300, "a.jpg"));
    EXPECT_EQ(store->lasterror(), 7);

    // The whole row goes, representative face included. Cluster 7 then has no name row, which the
    // insert case below depends on.
    store->removeNameForCluster(7);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Table7 WHERE PersonId = 7").toInt(), 0);
    EXPECT_EQ(count("Table7"), 1);

    // A failed update or insert of the name row: false, code 4.
    exec("CREATE TRIGGER refuse_update BEFORE UPDATE ON Table7 BEGIN SELECT RAISE(FAIL, 'refused'); END");
    // Cluster -101 still has its row, so this call takes the update path and meets the trigger.
    EXPECT_FALSE(store->setRepresentativeFaceThumbnail(-101, "a.jpg"));
    EXPECT_EQ(store->lasterror(), 4);
    // Cleared so that the next 4 can only come from the insert.
    store->setFaceDatabaseError(0);
    exec("CREATE TRIGGER refuse_insert BEFORE INSERT ON Table7 BEGIN SELECT RAISE(FAIL, 'refused'); END");
    EXPECT_FALSE(store->setRepresentativeFaceThumbnail(7, "c.jpg"));
    EXPECT_EQ(store->lasterror(), 4);

    store->setFaceDatabaseError(0);
    // Dropping the table drops its triggers too, so this failure comes from the missing table.
    exec("DROP TABLE Table7");
    EXPECT_FALSE(store->setRepresentativeFaceThumbnail(7, "c.jpg"));
    EXPECT_EQ(store->lasterror(), 4);
}

} // namespace
