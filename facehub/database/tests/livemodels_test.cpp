// Open models against models built afresh, step by step, on the sample
// groups: a face taken away from a named person, candidate rows whose face is
// cleared or moved, a rename in place repainting every changed column, and the
// clearing of a positive unnamed group's last face.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "groups_fixture.h"

namespace {

using facehubtest::OpenModels;
using facehubtest::kSampleRect;

class LiveModelsTest : public facehubtest::SampleGroupsTest
{
protected:
    // Faces 7 and 8 in the named two-face group 8 "Bo" (confirmed).
    void addBo()
    {
        featureless({7, QStringLiteral("/p/bo1.jpg"), kSampleRect, 8, QString(), QSize(640, 480), false, 1, 1});
        featureless({8, QStringLiteral("/p/bo2.jpg"), kSampleRect, 8, QString(), QSize(640, 480), false, 1, 1});
        name(8, QStringLiteral("Bo"));
    }
    // Announces the stored face `pindex` as a candidate of `person` (its
    // group's first named candidate), as the recogniser announces a new face.
    KwFaceRegion announceCandidate(int pindex, const QString& person)
    {
        const KwFaceRegion face = stored(pindex);
        KwFaceRegion r = region(face.sourceId(), kSampleRect, personOf(pindex), nameOf(personOf(pindex)).toString(),
                                QStringLiteral("thumb%1.jpg").arg(pindex));
        KwFaceRegionAccess::data(r)->faceIds.append(person);
        emit priv()->facesAdded({r});
        return r;
    }
};

TEST_F(LiveModelsTest, TakingOneFaceAwayFromANamedTwoFacePersonKeepsTheOtherFacesName)
{
    addBo();
    OpenModels models(*db);
    models.expectAgree("Bo listed");
    ASSERT_EQ(models.region(QStringLiteral("Bo")).rowCount(), 2);

    stored(7).setFaceId(QString());
    // The store: the face that stays keeps the person's name row.
    EXPECT_EQ(nameOf(8), QVariant(QStringLiteral("Bo")));
    EXPECT_EQ(countFacesOf(8), 1);
    EXPECT_EQ(personOf(7), -130);
    EXPECT_FALSE(nameOf(-130).isValid());
    models.expectAgree("one face of Bo taken away");
    EXPECT_EQ(models.region(QStringLiteral("Bo")).rowCount(), 1);

    // Its last face taken away: the name goes with it.
    stored(8).setFaceId(QString());
    EXPECT_FALSE(nameOf(8).isValid());
    models.expectAgree("the other face of Bo taken away");
    EXPECT_EQ(models.region(QStringLiteral("Bo")).rowCount(), 0);
}

// A named person's open model shows a new face whose first named candidate
// is that person; the row goes as soon as the face is cleared, reassigned, or
// its group renamed or merged.
TEST_F(LiveModelsTest, CandidateRowsGoWhenTheirFaceIsClearedOrMoved)
{
    // Single-face unnamed groups -141 to -146, one face each.
    const int first = 11, last = 16;
    for (int pindex = first; pindex <= last; ++pindex)
        featureless({pindex, QStringLiteral("/p/c%1.jpg").arg(pindex), kSampleRect, -130 - pindex});
    exec(QStringLiteral("UPDATE Table6 SET indexvalue = 200 WHERE indexno = 4"));
    OpenModels models(*db);
    const QString ann = QStringLiteral("Ann");
    for (int pindex = first; pindex <= last; ++pindex)
        models.candidates[ann] << facehubtest::rowText(announceCandidate(pindex, ann), QStringLiteral("UnConfirmed"));
    models.expectAgree("six candidates of Ann");
    ASSERT_EQ(models.region(ann).rowCount(), 1 + 6);

    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"its source cleared", [&] { db->clearSourceReferences(QStringLiteral("/p/c11.jpg")); }},
        {"its face cleared", [&] { db->clearFaceReference(QStringLiteral("/p/c12.jpg"), "Untitled:-142"); }},
        {"its group cleared", [&] { db->clearFaceReferences(QStringLiteral("Untitled:-143")); }},
        {"reassigned to another person", [&] { stored(14).setFaceId(QStringLiteral("B")); }},
        {"its group renamed", [&] { KwFaceGroup(*db, QStringLiteral("Untitled:-145")).setFaceId("Cid"); }},
        {"its group merged into another", [&] { KwFaceGroup(*db, QStringLiteral("Untitled:-146")).setFaceId("B"); }},
    };
    for (const auto& step : steps) {
        step.second();
        models.candidates[ann].removeFirst();
        models.expectAgree(step.first);
    }
    EXPECT_EQ(models.region(ann).rowCount(), 1);

    // A candidate whose face joins the person stays, as the person's own.
    const KwFaceRegion mine = announceCandidate(1, ann);
    ASSERT_EQ(models.region(ann).rowCount(), 2);
    KwFaceRegion(mine).setFaceId(ann);
    models.expectAgree("the candidate's face given to Ann");
    EXPECT_EQ(models.region(ann).rowCount(), 2);
    db->clearSourceReferences(QStringLiteral("/p/a.jpg"));
    models.expectAgree("that face's source cleared");
    EXPECT_EQ(models.region(ann).rowCount(), 1);

    // The person renamed, then cleared: the candidates named her go with her.
    const QString anna = QStringLiteral("Anna");
    announceCandidate(5, ann);
    ASSERT_EQ(models.region(ann).rowCount(), 2);
    KwFaceGroup(*db, ann).setFaceId(anna);
    models.expectAgree("Ann renamed Anna");
    EXPECT_EQ(models.region(ann).rowCount(), 0);
    models.candidates[anna] << facehubtest::rowText(announceCandidate(5, anna), QStringLiteral("UnConfirmed"));
    models.expectAgree("a candidate of Anna");
    ASSERT_EQ(models.region(anna).rowCount(), 2);
    db->clearFaceReferences(anna);
    models.candidates[anna].clear();
    models.expectAgree("Anna cleared");
    EXPECT_EQ(models.region(anna).rowCount(), 0);
}

// A rename in place repaints the face id, the count and the representative's
// thumbnail path (naming writes the name row afresh: the newest face now
// represents the group) in one dataChanged range.
TEST_F(LiveModelsTest, ARenameInPlaceRepaintsEveryChangedColumn)
{
    std::unique_ptr<FaceGroupModel> all(facehubtest::tested(db->faceGroups(KwFaceDatabase::AllGroups)));
    int row = 0;
    while (row < all->rowCount() && all->index(row, 0).data() != QStringLiteral("B"))
        ++row;
    ASSERT_LT(row, all->rowCount());
    ASSERT_EQ(all->index(row, 2).data(), QVariant(QStringLiteral("thumb3.jpg")));
    QSignalSpy changed(all.get(), &QAbstractItemModel::dataChanged);
    QSignalSpy moved(all.get(), &QAbstractItemModel::rowsRemoved);
    ASSERT_TRUE(all->setData(all->index(row, 0), QStringLiteral("Bee")));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex(), all->index(row, 0));
    EXPECT_EQ(changed[0][1].toModelIndex(), all->index(row, 2));
    EXPECT_EQ(moved.count(), 0);
    EXPECT_EQ(all->index(row, 0).data(), QVariant(QStringLiteral("Bee")));
    EXPECT_EQ(all->index(row, 2).data(), QVariant(QStringLiteral("thumb4.jpg")));
}

// The last face of a positive group without a name cleared with its source:
// the open model loses the group's row.
TEST_F(LiveModelsTest, ClearingThePositiveUnnamedGroupsLastFaceRemovesItsRow)
{
    featureless({9, QStringLiteral("/p/nine.jpg"), kSampleRect, 9});
    OpenModels models(*db);
    ASSERT_TRUE(models.listedFaceIds().contains(QStringLiteral("Untitled:9")));
    db->clearSourceReferences(QStringLiteral("/p/nine.jpg"));
    EXPECT_EQ(countFacesOf(9), 0);
    EXPECT_FALSE(facehubtest::cellsOf(*models.groups[KwFaceDatabase::AllGroups]).join(' ').contains("Untitled:9"));
    models.expectAgree("the group's last face cleared");
}

} // namespace
