// Face store over the real engines: the checks before a face is stored, in
// their order, and a face in which the eye locator finds no eyes.
#include <QFile>

#include <climits>

#include "qfacedatabase_fixture.h"

namespace {

class AddChecksTest : public FaceStoreTest {
protected:
    void SetUp() override
    {
        FaceStoreTest::SetUp();
        open();
        ASSERT_EQ(store->lasterror(), 7);
    }

    // Adds a face of a flat 320 x 240 image, in which no eyes are found.
    bool add(const QString& source, QRect rect)
    {
        QFaceInfo face(greyImage(320, 240), rect);
        return store->addFaceforClustering(source, &face);
    }

    // Resets the code to "none yet" before a step whose own code is checked.
    int codeOf(const QString& source, QRect rect, bool* result = nullptr)
    {
        store->setFaceDatabaseError(0);
        const bool added = add(source, rect);
        if (result)
            *result = added;
        return store->lasterror();
    }
};

TEST_F(AddChecksTest, FaceWithoutEyesIsStoredWithoutFeatures)
{
    EXPECT_FALSE(add("/p/a.jpg", QRect(100, 50, 80, 90)));
    EXPECT_EQ(store->lasterror(), 5);
    EXPECT_EQ(rows("SELECT t3.PIndex, t3.Data IS NULL, t3.Norm1, t4.PersonId, t4.pID FROM Table3 t3 "
                   "JOIN Table4 t4 USING (PIndex)"),
              (QList<QVariantList>{{1, 1, -1, 0, -1}}));

    const QList<QFaceInfo> faces = store->clusterId("/p/a.jpg");
    ASSERT_EQ(faces.size(), 1);
    EXPECT_EQ(faces[0].clusterId(), -101);
    EXPECT_EQ(faces[0].faceCoordinates(), QRect(100, 50, 80, 90));
    EXPECT_EQ(faces[0].sourceSize(), QSize(320, 240));
}

TEST_F(AddChecksTest, RectangleMustLieInsideTheImageAwayFromColumnAndRowZero)
{
    struct Case {
        QRect rect;
        int code;
    } cases[] = {
        {QRect(0, 10, 50, 50), 3},                        // touches column 0
        {QRect(10, 0, 50, 50), 3},                        // touches row 0
        {QRect(10, 10, 0, 50), 3},                        // empty
        {QRect(QPoint(10, 10), QPoint(5, 50)), 3},        // right < left
        {QRect(QPoint(300, 10), QPoint(320, 50)), 3},     // one column past the image
        {QRect(QPoint(10, 200), QPoint(50, 240)), 3},     // one row past the image
        {QRect(QPoint(2, 10), QPoint(INT_MAX, 50)), 3},   // right + 1 past every int
        {QRect(QPoint(10, 2), QPoint(50, INT_MAX)), 3},   // bottom + 1 past every int
        {QRect(QPoint(INT_MIN, 10), QPoint(50, 50)), 3},  // a width past every int
        {QRect(QPoint(1, 1), QPoint(40, 40)), 5},         // left 1, top 1: accepted
        {QRect(QPoint(250, 170), QPoint(319, 239)), 5},   // last column and row: accepted
    };
    int source = 0;
    for (const Case& c : cases) {
        bool added = true;
        EXPECT_EQ(codeOf(QStringLiteral("s%1.jpg").arg(++source), c.rect, &added), c.code) << source;
        EXPECT_FALSE(added);
    }
    EXPECT_EQ(count("Table3"), 2);
}

TEST_F(AddChecksTest, DuplicateRuleAtExactlyNinetyPercent)
{
    insertFace(1, "gpj.a", QRect(20, 10, 100, 100), -101);
    EXPECT_EQ(codeOf("a.jpg", QRect(10, 10, 100, 100)), 6); // 90 x 100: exactly 0.9 of both
    EXPECT_EQ(count("Table3"), 1);
    EXPECT_EQ(codeOf("a.jpg", QRect(11, 10, 100, 100)), 6); // 0.91
    EXPECT_EQ(codeOf("a.jpg", QRect(21, 10, 100, 100)), 6); // 0.99
    EXPECT_EQ(codeOf("b.jpg", QRect(10, 10, 100, 100)), 5); // another source
    EXPECT_EQ(codeOf("a.jpg", QRect(31, 10, 100, 100)), 5); // 0.89: stored
    EXPECT_EQ(count("Table3"), 3);

    // A small face inside a large stored one, a large one around a small one,
    // and a hidden face all count.
    insertFace(10, "gpj.c", QRect(10, 10, 200, 200), -110);
    EXPECT_EQ(codeOf("c.jpg", QRect(50, 50, 30, 30)), 6);
    insertFace(11, "gpj.d", QRect(50, 50, 30, 30), -111);
    EXPECT_EQ(codeOf("d.jpg", QRect(10, 10, 200, 200)), 6);
    insertFace(12, "gpj.e", QRect(50, 50, 60, 60), -112, 0, 1);
    EXPECT_EQ(codeOf("e.jpg", QRect(50, 50, 60, 60)), 6);

    // A deleted face not yet cleared has area 0 and refuses every face of its source.
    insertFace(13, "gpj.f", QRect(10, 10, 20, 20), -113);
    tombstone(13);
    EXPECT_EQ(codeOf("f.jpg", QRect(150, 100, 60, 60)), 6);
    EXPECT_EQ(count("Table3"), 7);
}

TEST_F(AddChecksTest, ChecksRunInTheirOrder)
{
    insertFace(1, "gpj.a", QRect(20, 10, 100, 100), -101);
    const QRect bad(0, 10, 50, 50);
    const QRect duplicate(20, 10, 100, 100);
    const QRect fresh(150, 100, 60, 60);

    // A null source id: false, the code left as it was (also with a bad rectangle).
    store->setFaceDatabaseError(6);
    EXPECT_FALSE(add(QString(), bad));
    EXPECT_EQ(store->lasterror(), 6);
    // An empty, non-null id goes on to the checks.
    EXPECT_EQ(codeOf(QString(""), bad), 3);
    // The rectangle before the duplicate test.
    EXPECT_EQ(codeOf("a.jpg", QRect(QPoint(20, 10), QPoint(119, 240))), 3);

    // The duplicate test before the log is emptied; a log that cannot be
    // emptied stores nothing.
    exec("DROP TABLE Table8");
    EXPECT_EQ(codeOf("a.jpg", duplicate), 6);
    EXPECT_EQ(codeOf("a.jpg", fresh), 4);
    EXPECT_EQ(count("Table3"), 1);

    // The face list unreadable.
    exec("ALTER TABLE Table3 RENAME TO Table3Old");
    EXPECT_EQ(codeOf("a.jpg", fresh), 4);

    // A missing file comes first of all.
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(codeOf(QString(), bad), 2);
}

} // namespace
