// Clearing the references of a source, a group, and a group in one source:
// the rows, the thumbnails handed back, the notifications in order, and the
// models that follow them; nothing at all when the store's deletion fails.
#include <gtest/gtest.h>

#include <QSqlDatabase>

#include "facehub/facegroupmodel.h"
#include "facehub/faceregionmodel.h"
#include "facehub/kwfacegroup.h"
#include "groups_fixture.h"

namespace {

using facehubtest::kSampleRect;

const QString kA = QStringLiteral("/q/A.jpg");
const QString kB = QStringLiteral("/q/B.jpg");
const QString kS = QStringLiteral("/q/S.jpg");

// The sample groups, and: group 9 "Gus" with two faces in /q/A.jpg and one in
// /q/B.jpg (11, 12, 13); in /q/S.jpg a face of "B" (21), a face of the
// unnamed single-face group -130 (22) and the hidden face of the named
// single-face group -131 "Hid" (23).
class ClearingTest : public facehubtest::SampleGroupsTest
{
protected:
    void SetUp() override
    {
        SampleGroupsTest::SetUp();
        featureless({11, kA, kSampleRect, 9});
        featureless({12, kA, QRect(100, 10, 50, 50), 9});
        featureless({13, kB, kSampleRect, 9});
        name(9, QStringLiteral("Gus"));
        featureless({21, kS, kSampleRect, 7});
        featureless({22, kS, QRect(100, 10, 50, 50), -130});
        featureless({23, kS, QRect(200, 10, 50, 50), -131, QString(), QSize(640, 480), true});
        name(-131, QStringLiteral("Hid"));
        faces3 = rows(QStringLiteral("Table3"));
        faces4 = rows(QStringLiteral("Table4"));
    }
    // Nothing was cleared: no notification, no thumbnail, every row there.
    void expectUntouched()
    {
        EXPECT_TRUE(log->lines.isEmpty()) << log->lines.join("\n").toStdString();
        EXPECT_EQ(thumbnailer.removeCalls, 0);
        EXPECT_EQ(rows(QStringLiteral("Table3")), faces3);
        EXPECT_EQ(rows(QStringLiteral("Table4")), faces4);
        EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table4 WHERE PersonId IS NULL")).toInt(), 0);
        EXPECT_EQ(scalar(QStringLiteral("SELECT PersonId FROM Table4 WHERE PIndex = 0")), QVariant(-1));
    }
    int faces3 = 0;
    int faces4 = 0;
};

TEST_F(ClearingTest, AGroupWithFacesInTwoSources)
{
    std::unique_ptr<FaceRegionModel> faces(facehubtest::tested(KwFaceGroup(*db, QStringLiteral("Gus")).faces()));
    std::unique_ptr<FaceGroupModel> groups(facehubtest::tested(db->faceGroups(KwFaceDatabase::AllGroups)));
    ASSERT_EQ(faces->rowCount(), 3);
    const int groupRows = groups->rowCount();

    db->clearFaceReferences(QStringLiteral("Gus"));
    EXPECT_EQ(thumbnailer.removeCalls, 1);
    EXPECT_EQ(thumbnailer.removedPaths(), (QStringList{"thumb11.jpg", "thumb12.jpg", "thumb13.jpg"}));
    EXPECT_EQ(log->lines, (QStringList{"faceRemoved Gus /q/A.jpg", "faceRemoved Gus /q/A.jpg",
                                       "faceRemoved Gus /q/B.jpg", "groupsRemoved [Gus]"}));
    EXPECT_EQ(log->held(), (QList<bool>{true, true, true, true}));
    ASSERT_EQ(log->removedRects.size(), 3);
    // Each announcement carries the rectangles of every listed source, A's
    // twice (once per face there): 2 + 2 + 1.
    EXPECT_EQ(log->removedRects.at(0).size(), 5);
    // Six deletions: both rows of each face.
    EXPECT_EQ(rows(QStringLiteral("Table3")), faces3 - 3);
    EXPECT_EQ(rows(QStringLiteral("Table4")), faces4 - 3);
    EXPECT_FALSE(nameOf(9).isValid());
    EXPECT_EQ(faces->rowCount(), 0);
    EXPECT_EQ(groups->rowCount(), groupRows - 1);
}

TEST_F(ClearingTest, ASourceAlsoAnnouncesItsHiddenFace)
{
    std::unique_ptr<FaceRegionModel> hidden(facehubtest::tested(KwFaceGroup(*db, QStringLiteral("Hid")).faces()));
    std::unique_ptr<FaceRegionModel> b(facehubtest::tested(KwFaceGroup(*db, QStringLiteral("B")).faces()));
    std::unique_ptr<FaceGroupModel> groups(facehubtest::tested(db->faceGroups(KwFaceDatabase::AllGroups)));
    ASSERT_EQ(hidden->rowCount(), 1);
    ASSERT_EQ(b->rowCount(), 4);

    db->clearSourceReferences(kS);
    EXPECT_EQ(thumbnailer.removeCalls, 1);
    EXPECT_EQ(thumbnailer.removedPaths(), (QStringList{"thumb21.jpg", "thumb22.jpg", "thumb23.jpg"}));
    EXPECT_EQ(log->lines,
              (QStringList{"faceRemoved B /q/S.jpg", "faceRemoved Untitled:-130 /q/S.jpg", "faceRemoved Hid /q/S.jpg",
                           "groupsUpdated [B]", "groupsRemoved [Untitled:-130, Hid]"}));
    EXPECT_EQ(rows(QStringLiteral("Table3")), faces3 - 3);
    EXPECT_EQ(rows(QStringLiteral("Table4")), faces4 - 3);
    EXPECT_EQ(hidden->rowCount(), 0);
    EXPECT_EQ(b->rowCount(), 3);
    QStringList ids;
    for (int row = 0; row < groups->rowCount(); ++row)
        ids << groups->index(row, 0).data().toString() + " " + groups->index(row, 1).data().toString();
    EXPECT_TRUE(ids.contains(QStringLiteral("B 3")));
    EXPECT_FALSE(ids.contains(QStringLiteral("Hid 1")));
    EXPECT_FALSE(ids.contains(QStringLiteral("Untitled:-130 1")));
}

TEST_F(ClearingTest, OneGroupInOneSource)
{
    struct Case {
        const char* source;
        const char* faceId;
        QStringList expected;
        QStringList thumbnails;
    };
    const Case cases[] = {
        {"/q/A.jpg", "Gus", {"faceRemoved Gus /q/A.jpg", "groupsUpdated [Gus]", "groupsRemoved []"},
         {"thumb11.jpg", "thumb12.jpg"}},
        {"/q/B.jpg", "Gus", {"faceRemoved Gus /q/B.jpg", "groupsUpdated []", "groupsRemoved [Gus]"}, {"thumb13.jpg"}},
        {"/q/S.jpg", "Untitled:-130",
         {"faceRemoved Untitled:-130 /q/S.jpg", "groupsUpdated []", "groupsRemoved [Untitled:-130]"},
         {"thumb22.jpg"}},
        {"/q/A.jpg", "B", {}, {}},  // no face of B there: the store refuses
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + c.faceId);
        log->lines.clear();
        thumbnailer.removed.clear();
        db->clearFaceReference(QString::fromUtf8(c.source), QString::fromUtf8(c.faceId));
        EXPECT_EQ(log->lines, c.expected);
        EXPECT_EQ(thumbnailer.removedPaths(), c.thumbnails);
    }
    EXPECT_EQ(rows(QStringLiteral("Table3")), faces3 - 4);
    EXPECT_EQ(rows(QStringLiteral("Table4")), faces4 - 4);
}

TEST_F(ClearingTest, SourcesAreNeverHandedBackAsThumbnails)
{
    // A face stored from the client's own image has its source as thumbnail.
    featureless({31, QStringLiteral("/q/own.jpg"), kSampleRect, -140, QStringLiteral("/q/own.jpg")});
    featureless({32, QStringLiteral("/q/two.jpg"), kSampleRect, 10, QStringLiteral("/q/two.jpg")});
    featureless({33, QStringLiteral("/q/three.jpg"), kSampleRect, 10});
    name(10, QStringLiteral("Ida"));
    db->clearSourceReferences(QStringLiteral("/q/own.jpg"));
    db->clearFaceReferences(QStringLiteral("Ida"));
    EXPECT_EQ(thumbnailer.removeCalls, 2);
    EXPECT_EQ(thumbnailer.removedPaths(), QStringList{"thumb33.jpg"});
}

TEST_F(ClearingTest, ASourceWithoutFaces)
{
    db->clearSourceReferences(QStringLiteral("/q/none.jpg"));
    EXPECT_EQ(thumbnailer.removeCalls, 1);
    EXPECT_TRUE(thumbnailer.removedPaths().isEmpty());
    EXPECT_EQ(log->lines, (QStringList{"groupsUpdated []", "groupsRemoved []"}));
}

// "Untitled:-1" is the marker row's person id: no group. Ids that resolve to
// nothing, or to 0, clear nothing either.
TEST_F(ClearingTest, IdsOfNoGroupClearNothing)
{
    for (const char* faceId : {"Untitled:-1", "Untitled:0", "Untitled:abc", "Untitled:", "Nobody"}) {
        SCOPED_TRACE(faceId);
        db->clearFaceReferences(QString::fromUtf8(faceId));
        db->clearFaceReference(kA, QString::fromUtf8(faceId));
    }
    db->clearFaceReference(QString(), QStringLiteral("Gus"));
    db->clearFaceReference(kA, QString());
    db->clearFaceReferences(QString());
    db->clearSourceReferences(QString());
    expectUntouched();
    EXPECT_EQ(store()->clusterId(kA).size(), 2);
}

// When the store's deletion fails (a failed statement, or a commit that a
// reader on a second connection blocks), nothing is removed or announced.
TEST_F(ClearingTest, AFailedDeletionLeavesEverything)
{
    exec(QStringLiteral("PRAGMA busy_timeout = 0"));
    const std::function<void()> operations[] = {
        [this] { db->clearSourceReferences(kS); },
        [this] { db->clearFaceReferences(QStringLiteral("Gus")); },
        [this] { db->clearFaceReference(kA, QStringLiteral("Gus")); },
    };
    {
        SCOPED_TRACE("another connection holds the write lock");
        // The store keeps a write-ahead log, where a reader no longer blocks
        // a commit; a second writer does. The store gives up at once.
        exec(QStringLiteral("PRAGMA busy_timeout = 0"));
        QSqlDatabase reader = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("reader"));
        reader.setDatabaseName(dir.filePath(QStringLiteral("faces.db")));
        ASSERT_TRUE(reader.open());
        {
            QSqlQuery write(reader);
            ASSERT_TRUE(write.exec(QStringLiteral("BEGIN IMMEDIATE")));
            for (const auto& operation : operations)
                operation();
            expectUntouched();
            write.exec(QStringLiteral("ROLLBACK"));
        }
        reader.close();
        reader = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("reader"));
    }
    {
        SCOPED_TRACE("a statement fails");
        exec(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON Table3 BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        for (const auto& operation : operations)
            operation();
        expectUntouched();
        exec(QStringLiteral("DROP TRIGGER refuse"));
    }
    // Nothing was left open: the clearing works now.
    db->clearFaceReferences(QStringLiteral("Gus"));
    EXPECT_EQ(rows(QStringLiteral("Table3")), faces3 - 3);
}

} // namespace
