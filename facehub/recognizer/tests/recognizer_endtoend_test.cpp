// The face API end to end on the real engines and real photos: photos added,
// a face's group named, the name found first among the candidates of another
// photo of the person, a third photo recognised without storing, faces
// assigned, hidden and cleared. The group models and the region models stay
// open throughout, under QAbstractItemModelTester, and after every step they
// show what models built afresh from the database show.
#include "recognizer_fixture.h"

#include <algorithm>
#include <map>

#include "facehub/facegroupmodel.h"
#include "facehub/faceregionmodel.h"
#include "facehub/kwfacegroup.h"
#include "faceregiondata_p.h"
#include "groups_fixture.h"

namespace facehubtest {
namespace {

using facehubsamples::brighter;

class FaceApiEndToEnd : public RecognizerTest
{
protected:
    void TearDown() override
    {
        models.reset();
        RecognizerTest::TearDown();
    }
    void expectModelsAgree(const char* step) { models->expectAgree(step); }
    // Eileen's open model shows that face as her candidate, unconfirmed.
    void expectCandidate(const KwFaceRegion& face)
    {
        models->candidates[QStringLiteral("Eileen")] = QStringList{rowText(face, QStringLiteral("UnConfirmed"))};
    }
    void expectNoCandidate() { models->candidates[QStringLiteral("Eileen")].clear(); }

    std::unique_ptr<OpenModels> models;
};

TEST_F(FaceApiEndToEnd, AddNameRecogniseAssignHideAndClear)
{
    const QImage one = astronaut();
    REQUIRE_PHOTO(one);
    const QImage two = brighter(one, 8);
    const QImage three = one.scaled(one.width() * 9 / 10, one.height() * 9 / 10, Qt::KeepAspectRatio,
                                    Qt::SmoothTransformation);
    const QString oneId = QStringLiteral("/photos/one.png");
    const QString twoId = QStringLiteral("/photos/two.png");
    const QString threeId = QStringLiteral("/photos/three.png");
    scripted.setThumbnail(oneId, one);
    scripted.setThumbnail(twoId, two);

    models.reset(new OpenModels(*db));
    models->open(QStringLiteral("Eileen"));
    expectModelsAgree("empty database");

    // A photo added: its faces stored, each in a group of its own.
    const Answer first = ask([&] { recognizer->processFaces(oneId); });
    ASSERT_FALSE(first.regions.isEmpty());
    const KwFaceRegion face1 = first.regions[0];
    const QString ownId = KwFaceRegionAccess::constData(face1)->faceIds.value(0);
    ASSERT_TRUE(ownId.startsWith(QStringLiteral("Untitled:-")));
    expectModelsAgree("first photo added");
    ASSERT_TRUE(models->regions.count(ownId));
    EXPECT_EQ(models->region(ownId).rowCount(), 1);

    // Its group named.
    KwFaceGroup(*db, ownId).setFaceId(QStringLiteral("Eileen"));
    expectModelsAgree("group named");
    EXPECT_EQ(models->region(QStringLiteral("Eileen")).rowCount(), 1);

    // Another photo of the person: its face in a group of its own, the name
    // first among its candidates.
    const Answer second = ask([&] { recognizer->processFaces(twoId); });
    ASSERT_FALSE(second.regions.isEmpty());
    const KwFaceRegion face2 = second.regions[0];
    const QStringList ids2 = KwFaceRegionAccess::constData(face2)->faceIds;
    ASSERT_GE(ids2.size(), 2);
    EXPECT_TRUE(ids2[0].startsWith(QStringLiteral("Untitled:-")));
    EXPECT_EQ(ids2[1], QStringLiteral("Eileen"));
    EXPECT_EQ(face2.faceIds().value(0), QStringLiteral("Eileen"));
    expectCandidate(face2);
    expectModelsAgree("second photo added");
    // Eileen's open model shows the new face as her candidate.
    EXPECT_EQ(models->region(QStringLiteral("Eileen")).rowCount(), 2);

    // A third recognised without storing: nothing stored, nothing announced.
    const int rows = rowCount(QStringLiteral("Table3"));
    const int events = seen->events.size();
    const Answer third = ask([&] { recognizer->processFaces(QString(), three, {}); });
    EXPECT_EQ(third.image, three);
    ASSERT_FALSE(third.regions.isEmpty());
    EXPECT_EQ(third.regions[0].faceIds().value(0), QStringLiteral("Eileen"));
    EXPECT_EQ(rowCount(QStringLiteral("Table3")), rows);
    EXPECT_EQ(seen->events.mid(events), QStringList{"facesRecognized"});
    expectModelsAgree("third photo recognised");

    // Assigned through the recogniser: the stored face of the second photo,
    // then the third photo's face, stored at that rectangle.
    const Answer assigned = ask([&] { recognizer->processFaces(twoId, two, face2.faceRect(), "Eileen"); });
    EXPECT_TRUE(assigned.image.isNull());
    ASSERT_EQ(assigned.regions.size(), 1);
    EXPECT_EQ(assigned.regions[0].faceRect(), face2.faceRect());
    EXPECT_EQ(assigned.regions[0].faceIds(), QStringList{"Eileen"});
    // Her candidate is now one of her own faces (confirmed).
    expectNoCandidate();
    expectModelsAgree("second photo's face assigned");
    const QRect rect3 = third.regions[0].faceRect();
    const Answer stored = ask([&] { recognizer->processFaces(threeId, three, rect3, "Eileen"); });
    EXPECT_EQ(stored.image, three);
    ASSERT_EQ(stored.regions.size(), 1);
    EXPECT_EQ(stored.regions[0].faceIds(), QStringList{"Eileen"});
    EXPECT_EQ(stored.regions[0].thumbnailPath(), threeId);
    expectModelsAgree("third photo's face stored and assigned");
    EXPECT_EQ(models->region(QStringLiteral("Eileen")).rowCount(), 3);

    // Hidden: not announced, still listed; the source is read back without it.
    const int firstFaces = first.regions.size();
    KwFaceRegion(face1).hide();
    expectModelsAgree("first photo's face hidden");
    EXPECT_EQ(ask([&] { recognizer->processFaces(oneId); }).regions.size(), firstFaces - 1);

    // Two more photos of her, each a candidate while it is open: the row
    // goes when the photo is cleared, and when its face is given to another
    // person.
    const QString fourId = QStringLiteral("/photos/four.png");
    const QString fiveId = QStringLiteral("/photos/five.png");
    scripted.setThumbnail(fourId, brighter(one, 16));
    scripted.setThumbnail(fiveId, brighter(one, 4));
    for (const QString& id : {fourId, fiveId}) {
        const Answer added = ask([&] { recognizer->processFaces(id); });
        ASSERT_FALSE(added.regions.isEmpty());
        ASSERT_EQ(added.regions[0].faceIds().value(0), QStringLiteral("Eileen"));
        expectCandidate(added.regions[0]);
        expectModelsAgree("another photo of her added");
        EXPECT_EQ(models->region(QStringLiteral("Eileen")).rowCount(), 4);
        if (id == fourId)
            db->clearSourceReferences(fourId);
        else
            KwFaceRegion(added.regions[0]).setFaceId(QStringLiteral("Fay"));
        expectNoCandidate();
        expectModelsAgree(id == fourId ? "the candidate's photo cleared" : "the candidate's face given to Fay");
        EXPECT_EQ(models->region(QStringLiteral("Eileen")).rowCount(), 3);
    }

    // Cleared: a source, then the person.
    db->clearSourceReferences(twoId);
    expectModelsAgree("second photo cleared");
    EXPECT_EQ(models->region(QStringLiteral("Eileen")).rowCount(), 2);
    db->clearFaceReferences(QStringLiteral("Eileen"));
    expectModelsAgree("person cleared");
    EXPECT_EQ(models->region(QStringLiteral("Eileen")).rowCount(), 0);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table7 WHERE Name = 'Eileen'")).toInt(), 0);
}

} // namespace
} // namespace facehubtest
