// The face group value: how a face id resolves, the representative thumbnail,
// the group's face in a source, and choosing the representative.
#include <gtest/gtest.h>

#include "facegroupdata_p.h"
#include "faceregiondata_p.h"
#include "facehub/faceregionmodel.h"
#include "facehub/kwfacegroup.h"
#include "groups_fixture.h"

namespace {

using facehubtest::FaceRow;
using facehubtest::GroupTest;

// A small store in which each person covers one way of resolving. Ann (-104) has one face, Bea (7)
// has three in three sources, -110 has a face but no name, face 6 belongs to person 0, and person
// 33 has a name but no face. The expected values below depend on these rows, so changing one here
// shifts several tests.
class FaceGroupTest : public GroupTest
{
protected:
    void SetUp() override
    {
        GroupTest::SetUp();
        featureless({1, QStringLiteral("/p/a.jpg"), QRect(10, 10, 50, 50), -104, QStringLiteral("a1.jpg")});
        name(-104, QStringLiteral("Ann"));
        // Shares /p/a.jpg with Ann's face 1, so one source holds faces of two groups. The test
        // that chooses a representative relies on this.
        featureless({2, QStringLiteral("/p/a.jpg"), QRect(100, 10, 50, 50), 7, QStringLiteral("a2.jpg")});
        featureless({3, QStringLiteral("/p/b.jpg"), QRect(10, 10, 50, 50), 7, QStringLiteral("b3.jpg")});
        featureless({4, QStringLiteral("/p/c.jpg"), QRect(10, 10, 50, 50), 7, QStringLiteral("c4.jpg")});
        // The representative is face 3, although face 4 is newer, so b3.jpg shows that the stored
        // choice was used and c4.jpg that the fall-back was.
        name(7, QStringLiteral("Bea"), 3);
        featureless({5, QStringLiteral("/p/c.jpg"), QRect(100, 10, 50, 50), -110, QStringLiteral("c5.jpg")});
        featureless({6, QStringLiteral("/p/d.jpg"), QRect(10, 10, 50, 50), 0, QStringLiteral("d6.jpg")});
        // Makes sure the row holds the number 0 as its person id, so that a lookup of person 0
        // finds this face.
        exec(QStringLiteral("UPDATE Table4 SET PersonId = 0 WHERE PIndex = 6"));
        name(0, QStringLiteral("Zero"));
        name(33, QStringLiteral("Gone"), 99);  // a name row whose representative is no longer stored
    }
    // Resolves an id against the store. An empty id skips initialize() and keeps the values of a
    // freshly built FaceGroupData, which the first case below checks.
    FaceGroupData resolved(const QString& faceId)
    {
        FaceGroupData data(db.get(), faceId);
        if (!faceId.isEmpty())
            data.initialize();
        return data;
    }
};

TEST_F(FaceGroupTest, FaceIdsResolveByTheUntitledPrefixOrByExactName)
{
    struct Case {
        const char* faceId;
        int personId;
        bool unknown;
        const char* thumbnail;  // nullptr: null
    };
    // Unknown depends on how the id is written, not on the person: Bea is known, while Untitled:7
    // reaches the same person 7 and is unknown. Ids that find no group end with person id 0, just
    // as Untitled:0 does, so only the thumbnail d6.jpg shows that a 0 was really read from the id.
    const Case cases[] = {
        {"", 0, true, nullptr},
        {"Ann", -104, false, "a1.jpg"},
        {"Bea", 7, false, "b3.jpg"},                  // RepIndex 3
        {"Untitled:-110", -110, true, "c5.jpg"},       // no name row: the newest face
        {"Untitled:7", 7, true, "b3.jpg"},
        {"Untitled:-110:extra:text", -110, true, "c5.jpg"},
        {"Untitled:0", 0, true, "d6.jpg"},            // 0 is read like any other number
        {"Untitled:", 0, true, nullptr},
        {"Untitled:abc", 0, true, nullptr},
        {"Untitled: 7", 0, true, nullptr},
        {"untitled:7", 0, true, nullptr},             // another case: a name, and nobody has it
        {"ann", 0, true, nullptr},
        {"Nobody", 0, true, nullptr},
        {"Zero", 0, true, nullptr},                   // a name row of person 0 names no group
        {"Gone", 33, false, nullptr},                 // its representative face is gone: no fall-back
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faceId);
        const FaceGroupData data = resolved(QString::fromUtf8(c.faceId));
        EXPECT_EQ(data.personId, c.personId);
        EXPECT_EQ(data.isUnknown(), c.unknown);
        EXPECT_EQ(data.representativeFaceThumbnail(), c.thumbnail ? QString::fromUtf8(c.thumbnail) : QString());
        // QString compares a null string equal to an empty one, so the check above could not tell
        // them apart.
        EXPECT_EQ(data.representativeFaceThumbnail().isNull(), c.thumbnail == nullptr);

        KwFaceGroup group(*db, QString::fromUtf8(c.faceId));
        // With a working store the group gives its id back as it was spelled, even when it
        // resolves to nothing.
        EXPECT_EQ(group.faceId(), QString::fromUtf8(c.faceId));
        EXPECT_EQ(group.isUnknown(), c.unknown);
    }
}

// A RepIndex of -1 means that no face was chosen, and the newest face answers. This differs from
// person 33 in SetUp(), whose index 99 names a face that is not there and yields null.
TEST_F(FaceGroupTest, RepresentativeFallsBackToTheNewestFace)
{
    name(-110, QStringLiteral(""), -1);
    EXPECT_EQ(KwFaceGroup(*db, QStringLiteral("Untitled:-110")).representativeFaceThumbnail(), QStringLiteral("c5.jpg"));
    // Bea's faces are 2, 3 and 4. Without the stored choice of 3 the answer moves from b3.jpg to
    // c4.jpg, the thumbnail of face 4.
    exec(QStringLiteral("UPDATE Table7 SET RepIndex = -1 WHERE PersonId = 7"));
    EXPECT_EQ(KwFaceGroup(*db, QStringLiteral("Bea")).representativeFaceThumbnail(), QStringLiteral("c4.jpg"));
}

TEST_F(FaceGroupTest, FaceRegionIsTheGroupsFaceInThatSource)
{
    KwFaceGroup bea(*db, QStringLiteral("Bea"));
    const KwFaceRegion found = bea.faceRegion(QStringLiteral("/p/b.jpg"));
    EXPECT_EQ(found.sourceId(), QStringLiteral("/p/b.jpg"));
    EXPECT_EQ(found.faceRect(), QRect(10, 10, 50, 50));
    // SetUp() passes no image size, so this is the one the fixture fills in.
    EXPECT_EQ(found.sourceImageSize(), QSize(640, 480));
    EXPECT_EQ(found.thumbnailPath(), QStringLiteral("b3.jpg"));
    EXPECT_EQ(found.faceIds(), QStringList{QStringLiteral("Bea")});
    EXPECT_EQ(KwFaceRegionAccess::constData(found)->personId, 7);

    // The only face in /p/d.jpg is face 6 of person 0. Bea has none there, and the region returned
    // has an empty rectangle, an invalid size and no ids.
    const KwFaceRegion missing = bea.faceRegion(QStringLiteral("/p/d.jpg"));
    EXPECT_EQ(missing.faceRect(), QRect());
    EXPECT_EQ(missing.sourceImageSize(), QSize(-1, -1));
    EXPECT_TRUE(missing.thumbnailPath().isNull());
    EXPECT_TRUE(missing.faceIds().isEmpty());
    EXPECT_TRUE(missing.isUnknown());
    EXPECT_FALSE(missing.isConfirmed());
}

TEST_F(FaceGroupTest, FacesListsEveryStoredFaceOfTheGroup)
{
    exec(QStringLiteral("UPDATE Table4 SET UserConfirmedFlag = 1 WHERE PIndex = 3"));
    KwFaceGroup bea(*db, QStringLiteral("Bea"));
    std::unique_ptr<FaceRegionModel> model(facehubtest::tested(bea.faces()));
    ASSERT_TRUE(model);
    // The model has no parent, so the caller must delete it. The qualified call selects the
    // QObject parent rather than the item model's parent(index).
    EXPECT_EQ(model->QObject::parent(), nullptr);
    ASSERT_EQ(model->rowCount(), 3);
    QStringList texts;
    for (int row = 0; row < 3; ++row)
        texts << model->index(row, 0).data().toString() + " " + model->index(row, 4).data().toString();
    // Sorted so that the test does not depend on the order in which the model lists the rows.
    texts.sort();
    EXPECT_EQ(texts, (QStringList{"/p/a.jpg UnConfirmed", "/p/b.jpg Confirmed", "/p/c.jpg UnConfirmed"}));

    // Nobody resolves to person 0, and the one row found is face 6.
    std::unique_ptr<FaceRegionModel> none(facehubtest::tested(KwFaceGroup(*db, QStringLiteral("Nobody")).faces()));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->rowCount(), 1);  // an unresolved id lists the faces without a group
}

TEST_F(FaceGroupTest, ChoosingTheRepresentativeTakesTheGroupsFaceInThatSource)
{
    QSignalSpy updated(priv(), &FaceDatabasePrivate::groupsUpdated);
    KwFaceGroup bea(*db, QStringLiteral("Bea"));
    // Copied before the change, to show that setting the representative on one value leaves its
    // copies alone.
    KwFaceGroup copy = bea;
    // Ann's thumbnail in /p/a.jpg selects Bea's face in that source (PIndex 2).
    bea.setRepresentativeFaceThumbnail(QStringLiteral("a1.jpg"));
    // The value keeps the path it was given, while the table records face 2, whose own thumbnail
    // is a2.jpg.
    EXPECT_EQ(bea.representativeFaceThumbnail(), QStringLiteral("a1.jpg"));
    EXPECT_EQ(copy.representativeFaceThumbnail(), QStringLiteral("b3.jpg"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT RepIndex FROM Table7 WHERE PersonId = 7")).toInt(), 2);
    ASSERT_EQ(updated.count(), 1);
    EXPECT_EQ(updated.at(0).at(0).toStringList(), QStringList{QStringLiteral("Bea")});

    // An unnamed group gets a name row with an empty name.
    KwFaceGroup unnamed(*db, QStringLiteral("Untitled:-110"));
    unnamed.setRepresentativeFaceThumbnail(QStringLiteral("c5.jpg"));
    EXPECT_EQ(nameOf(-110), QVariant(QStringLiteral("")));
    // The spy counts from the start of the test: one announcement for Bea and one for the unnamed
    // group.
    EXPECT_EQ(updated.count(), 2);
}

TEST_F(FaceGroupTest, RepresentativeOfNoGroupChangesNothing)
{
    QSignalSpy updated(priv(), &FaceDatabasePrivate::groupsUpdated);
    const int names = rows(QStringLiteral("Table7"));
    // All four ids resolve to person 0. The thumbnail d6.jpg is stored and its source holds a face
    // of person 0, so a missing face cannot be what stops the change.
    for (const char* faceId : {"Nobody", "Untitled:abc", "Untitled:0", "Zero"}) {
        SCOPED_TRACE(faceId);
        KwFaceGroup group(*db, QString::fromUtf8(faceId));
        const QString before = group.representativeFaceThumbnail();
        group.setRepresentativeFaceThumbnail(QStringLiteral("d6.jpg"));
        EXPECT_EQ(group.representativeFaceThumbnail(), before);
    }
    KwFaceGroup bea(*db, QStringLiteral("Bea"));
    // Here the group is valid and the thumbnail is at fault: first a null path, then one that no
    // face has.
    bea.setRepresentativeFaceThumbnail(QString());
    bea.setRepresentativeFaceThumbnail(QStringLiteral("no-such.jpg"));
    EXPECT_EQ(bea.representativeFaceThumbnail(), QStringLiteral("b3.jpg"));
    EXPECT_EQ(updated.count(), 0);
    EXPECT_EQ(rows(QStringLiteral("Table7")), names);
    EXPECT_EQ(scalar(QStringLiteral("SELECT RepIndex FROM Table7 WHERE PersonId = 0")).toInt(), -1);
}

// A representative the store cannot look up or write changes nothing and is
// not announced, and the store holds code 4 with SQLite's text.
TEST_F(FaceGroupTest, ARefusedRepresentativeIsReportedAndChangesNothing)
{
    QSignalSpy updated(priv(), &FaceDatabasePrivate::groupsUpdated);
    // The trigger lets the lookup succeed and stops the write to Table7. The renamed column
    // already stops the lookup, and SQLite's message then names the column it misses.
    const struct {
        const char* what;
        const char* breakIt;
        const char* mendIt;
        const char* text;  // in SQLite's text
    } cases[] = {
        {"a refused name row", "CREATE TRIGGER refuse BEFORE UPDATE ON Table7 BEGIN SELECT RAISE(ABORT, 'refused'); END",
         "DROP TRIGGER refuse", "refused"},
        {"a lookup by thumbnail that fails", "ALTER TABLE Table3 RENAME COLUMN ThumbnailPath TO Thumbnail",
         "ALTER TABLE Table3 RENAME COLUMN Thumbnail TO ThumbnailPath", "ThumbnailPath"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Built while the store is intact, because resolving Bea's thumbnail needs the column that
        // the second case renames.
        KwFaceGroup bea(*db, QStringLiteral("Bea"));
        exec(QString::fromLatin1(c.breakIt));
        // Clears the error of the previous case, so that the code read below comes from this call.
        store()->setFaceDatabaseError(0);
        bea.setRepresentativeFaceThumbnail(QStringLiteral("a1.jpg"));
        // Checked while the store is still broken, so b3.jpg has to come from the value itself.
        EXPECT_EQ(bea.representativeFaceThumbnail(), QStringLiteral("b3.jpg"));
        exec(QString::fromLatin1(c.mendIt));
        EXPECT_EQ(scalar(QStringLiteral("SELECT RepIndex FROM Table7 WHERE PersonId = 7")).toInt(), 3);
        QMutexLocker locker(store()->lock());
        EXPECT_EQ(store()->lasterror(), int(QFaceDataBase::FaceDbErrSql));
        EXPECT_TRUE(store()->lastErrorText().contains(QLatin1String(c.text))) << store()->lastErrorText().toStdString();
    }
    EXPECT_EQ(updated.count(), 0);
}

TEST(FaceGroupWithoutStore, AnswersEmptyAndFaceRegionMakesItsIdUntitled)
{
    QTemporaryDir dir;
    facehubtest::RecordingThumbnailer thumbnailer;
    // The folder is never created, so the database cannot be opened and the object stays without a
    // store.
    KwFaceDatabase db(thumbnailer, dir.filePath(QStringLiteral("missing/faces.db")));
    ASSERT_FALSE(db.isValid());
    KwFaceGroup group = db.faceGroup(QStringLiteral("Ann"));
    const KwFaceGroup copy = group;
    EXPECT_TRUE(group.isUnknown());
    EXPECT_TRUE(group.representativeFaceThumbnail().isNull());
    // Asking for a region also rewrites the group's own id here, from Ann to the bare prefix. The
    // copy made earlier keeps Ann.
    const KwFaceRegion region = group.faceRegion(QStringLiteral("/p/a.jpg"));
    EXPECT_EQ(region.faceRect(), QRect());
    EXPECT_EQ(region.sourceImageSize(), QSize(-1, -1));
    EXPECT_EQ(group.faceId(), QStringLiteral("Untitled:"));
    EXPECT_EQ(copy.faceId(), QStringLiteral("Ann"));
    std::unique_ptr<FaceRegionModel> faces(facehubtest::tested(group.faces()));
    ASSERT_TRUE(faces);
    EXPECT_EQ(faces->rowCount(), 0);
    // Without a store a new id is not taken over either, and the group still answers with the bare
    // prefix.
    group.setFaceId(QStringLiteral("Bob"));
    EXPECT_EQ(group.faceId(), QStringLiteral("Untitled:"));
}

} // namespace
