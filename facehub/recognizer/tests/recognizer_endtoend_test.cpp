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
#include "faceregiondata.h"
#include "groups_fixture.h"

namespace facehubtest {
namespace {

QString cellText(const QVariant& v)
{
    if (v.type() == QVariant::Rect) {
        const QRect r = v.toRect();
        return QStringLiteral("%1,%2,%3,%4").arg(r.left()).arg(r.top()).arg(r.width()).arg(r.height());
    }
    if (v.type() == QVariant::Size)
        return QStringLiteral("%1x%2").arg(v.toSize().width()).arg(v.toSize().height());
    return v.toString();
}

// Every cell of every row, one text per row, sorted.
QStringList cellsOf(const QAbstractItemModel& model)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < model.columnCount(); ++column)
            cells << cellText(model.index(row, column).data());
        out << cells.join(QLatin1Char('|'));
    }
    out.sort();
    return out;
}

QImage brighter(const QImage& photo, int by)
{
    QImage out = photo.convertToFormat(QImage::Format_RGB888);
    for (int y = 0; y < out.height(); ++y) {
        uchar* line = out.scanLine(y);
        for (int x = 0; x < out.width() * 3; ++x)
            line[x] = uchar(qMin(255, line[x] + by));
    }
    return out;
}

class FaceApiEndToEnd : public RecognizerTest
{
protected:
    void TearDown() override
    {
        regionModels.clear();
        groupModels.clear();
        RecognizerTest::TearDown();
    }

    struct Watched {
        std::unique_ptr<QAbstractItemModel> model;
        std::unique_ptr<ModelChecker> checker;
    };
    static Watched watch(QAbstractItemModel* model)
    {
        Watched w;
        w.model.reset(model);
        w.checker.reset(new ModelChecker(model));
        return w;
    }

    // Opens a region model for every face id the database lists that has none
    // yet; the models stay open to the end.
    void openRegionModels()
    {
        for (const QString& faceId : listedFaceIds())
            if (!regionModels.count(faceId))
                regionModels[faceId] = watch(KwFaceGroup(*db, faceId).faces());
    }
    QStringList listedFaceIds()
    {
        std::unique_ptr<FaceGroupModel> all(facehubtest::tested(db->faceGroups(KwFaceDatabase::AllGroups)));
        QStringList ids;
        for (int row = 0; row < all->rowCount(); ++row)
            ids << all->index(row, 0).data().toString();
        return ids;
    }

    // True when the region model row (as cellsOf gives it) is a face that a
    // named person's model took as a candidate: shown unconfirmed, its face
    // in a group without a name.
    bool isCandidateRow(const QString& row)
    {
        const QStringList cells = row.split(QLatin1Char('|'));
        const QStringList r = cells.value(2).split(QLatin1Char(','));
        if (cells.size() != 5 || r.size() != 4 || cells[4] != QStringLiteral("UnConfirmed"))
            return false;
        const QVariant name = scalar(
            QStringLiteral("SELECT IFNULL(Table7.Name, '') FROM Table3 JOIN Table4 ON Table4.PIndex = Table3.PIndex "
                           "LEFT JOIN Table7 ON Table7.PersonId = Table4.PersonId "
                           "WHERE Table3.FileName = ? AND x1 = ? AND y1 = ? AND x2 = ? AND y2 = ?"),
            {QFaceDataBase::reverseString(cells[0]), r[0].toInt(), r[1].toInt(), r[0].toInt() + r[2].toInt(),
             r[1].toInt() + r[3].toInt()});
        return name.isValid() && name.toString().isEmpty();
    }

    // The open models show what fresh ones show; a region model whose face id
    // is no longer listed shows no face. A named person's open model may also
    // show faces of unnamed groups whose first named candidate is that person
    // (it takes them from the notifications; the database lists them with
    // their own groups).
    void expectModelsAgree(const char* step)
    {
        SCOPED_TRACE(step);
        QCoreApplication::processEvents();
        for (auto& entry : groupModels) {
            std::unique_ptr<FaceGroupModel> fresh(facehubtest::tested(db->faceGroups(entry.first)));
            EXPECT_EQ(cellsOf(*entry.second.model), cellsOf(*fresh)) << "group type " << int(entry.first);
        }
        const QStringList listed = listedFaceIds();
        for (auto& entry : regionModels) {
            if (listed.contains(entry.first)) {
                std::unique_ptr<FaceRegionModel> fresh(facehubtest::tested(KwFaceGroup(*db, entry.first).faces()));
                const bool named = !entry.first.startsWith(QStringLiteral("Untitled:"));
                QStringList shown = cellsOf(*entry.second.model);
                shown.erase(std::remove_if(shown.begin(), shown.end(),
                                           [&](const QString& row) { return named && isCandidateRow(row); }),
                            shown.end());
                EXPECT_EQ(shown, cellsOf(*fresh)) << entry.first.toStdString();
            } else {
                EXPECT_EQ(entry.second.model->rowCount(), 0) << entry.first.toStdString();
            }
        }
        openRegionModels();
    }


    std::map<KwFaceDatabase::FaceGroupType, Watched> groupModels;
    std::map<QString, Watched> regionModels;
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

    for (auto type : {KwFaceDatabase::NamedGroups, KwFaceDatabase::UnnamedGroups, KwFaceDatabase::AllGroups})
        groupModels[type] = watch(db->faceGroups(type));
    regionModels[QStringLiteral("Eileen")] = watch(KwFaceGroup(*db, QStringLiteral("Eileen")).faces());
    expectModelsAgree("empty database");

    // A photo added: its faces stored, each in a group of its own.
    const Answer first = ask([&] { recognizer->processFaces(oneId); });
    ASSERT_FALSE(first.regions.isEmpty());
    const KwFaceRegion face1 = first.regions[0];
    const QString ownId = KwFaceRegionAccess::constData(face1)->faceIds.value(0);
    ASSERT_TRUE(ownId.startsWith(QStringLiteral("Untitled:-")));
    expectModelsAgree("first photo added");
    ASSERT_TRUE(regionModels.count(ownId));
    EXPECT_EQ(regionModels[ownId].model->rowCount(), 1);

    // Its group named.
    KwFaceGroup(*db, ownId).setFaceId(QStringLiteral("Eileen"));
    expectModelsAgree("group named");
    EXPECT_EQ(regionModels[QStringLiteral("Eileen")].model->rowCount(), 1);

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
    expectModelsAgree("second photo added");
    // Eileen's open model shows the new face as her candidate.
    EXPECT_EQ(regionModels[QStringLiteral("Eileen")].model->rowCount(), 2);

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
    expectModelsAgree("second photo's face assigned");
    const QRect rect3 = third.regions[0].faceRect();
    const Answer stored = ask([&] { recognizer->processFaces(threeId, three, rect3, "Eileen"); });
    EXPECT_EQ(stored.image, three);
    ASSERT_EQ(stored.regions.size(), 1);
    EXPECT_EQ(stored.regions[0].faceIds(), QStringList{"Eileen"});
    EXPECT_EQ(stored.regions[0].thumbnailPath(), threeId);
    expectModelsAgree("third photo's face stored and assigned");
    EXPECT_EQ(regionModels[QStringLiteral("Eileen")].model->rowCount(), 3);

    // Hidden: not announced, still listed; the source is read back without it.
    const int firstFaces = first.regions.size();
    KwFaceRegion(face1).hide();
    expectModelsAgree("first photo's face hidden");
    EXPECT_EQ(ask([&] { recognizer->processFaces(oneId); }).regions.size(), firstFaces - 1);

    // Cleared: a source, then the person.
    db->clearSourceReferences(twoId);
    expectModelsAgree("second photo cleared");
    EXPECT_EQ(regionModels[QStringLiteral("Eileen")].model->rowCount(), 2);
    db->clearFaceReferences(QStringLiteral("Eileen"));
    expectModelsAgree("person cleared");
    EXPECT_EQ(regionModels[QStringLiteral("Eileen")].model->rowCount(), 0);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table7 WHERE Name = 'Eileen'")).toInt(), 0);
}

} // namespace
} // namespace facehubtest
