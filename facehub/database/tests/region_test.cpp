// The face region value: how the fill operations set its face ids and flags
// from fixture rows, which face ids it shows, hiding, and the null region.
#include <gtest/gtest.h>

#include "facehub_fixture.h"
#include "faceregiondata_p.h"
#include "facehub/kwfaceregion.h"

namespace {

using facehubtest::FaceHubTest;
using RegionTest = FaceHubTest;

const QString kSource = QStringLiteral("/photos/a.jpg");
// QRect's right edge is left + width - 1, so this square spans x 10 to 109 and y 20 to 119.
const QRect kRect(10, 20, 100, 100);

// Each case fills a new region through one of the two fill operations, then compares the raw ids
// in its data with what the public getters report. The stored rows matter as well as the
// arguments, since the plain fill takes the confirmed state from them.
TEST_F(RegionTest, FillOperationsSetFaceIdsAndFlags)
{
    name(102, QStringLiteral("Ann"));
    // Person 106 has a row without a name and 105 has no row at all. As candidates they differ:
    // 106 gives an empty entry, 105 gives "Untitled:105".
    name(106, QVariant(QVariant::String));  // a name row with a NULL name
    name(107, QStringLiteral("Untitled:x"));
    face({1, kSource, kRect, 102, QString(), QSize(640, 480), false, 1, 1});                       // Ann, confirmed
    // The first two cases pass the same person, name and flag, so only the stored flags (1, 1 for
    // face 1, 0, 0 here) can make one confirmed and the other not.
    face({2, QStringLiteral("/photos/b.jpg"), kRect, 102, QString(), QSize(640, 480), false, 0, 0});  // Ann, not
    face({3, QStringLiteral("/photos/c.jpg"), kRect, 107, QString(), QSize(640, 480), false, 1, 1});  // "Untitled:x"
    face({4, QStringLiteral("/photos/d.jpg"), kRect, -101});

    // Left 120 and right 110 give a width of 110 - 120 + 1 = -9, while the height stays 100. Such
    // a rectangle yields no face ids, even for a named person.
    const QRect inverted(QPoint(120, 20), QPoint(110, 119));
    const QStringList none;
    const struct {
        const char* what;
        QString source;
        QRect rect;
        int personId;
        QString name;
        bool recognize;
        // Candidates are taken in order after the face's own id, and 0 and -1 are skipped: {102,
        // 0, -1, 105, 106} adds Ann, "Untitled:105" and an empty entry.
        QList<int> nearest;
        // Used only when recognising, where it outweighs the stored flags: both such cases use
        // face 1, stored as 1, 1, yet the one passing 0 ends unconfirmed.
        int confirmFlag;
        // raw is the list as stored in the data; shown is the same list in the same order without
        // its "Untitled:" entries.
        QStringList raw, shown;
        bool confirmed, unknown;
    } cases[] = {
        {"confirmed face of a named person: no candidates", kSource, kRect, 102, QStringLiteral("Ann"), false, {}, 0,
         {QStringLiteral("Ann")}, {QStringLiteral("Ann")}, true, false},
        {"unconfirmed face of a named person", QStringLiteral("/photos/b.jpg"), kRect, 102, QStringLiteral("Ann"),
         false, {}, 0, {QStringLiteral("Ann")}, {QStringLiteral("Ann")}, false, true},
        {"unnamed group", QStringLiteral("/photos/d.jpg"), kRect, -101, QString(), false, {}, 0,
         {QStringLiteral("Untitled:-101")}, none, false, true},
        {"person 0 without a name", QStringLiteral("/photos/d.jpg"), kRect, 0, QString(), false, {}, 0, none, none,
         false, true},
        {"unusable rectangle", kSource, inverted, 102, QStringLiteral("Ann"), false, {}, 0, none, none, false, true},
        {"recognised and confirmed: own id only", kSource, kRect, 102, QStringLiteral("Ann"), true, {102, 105}, 1,
         {QStringLiteral("Ann")}, {QStringLiteral("Ann")}, true, false},
        {"recognised, not confirmed: candidates by name", kSource, kRect, -101, QString(), true,
         {102, 0, -1, 105, 106}, 0,
         {QStringLiteral("Untitled:-101"), QStringLiteral("Ann"), QStringLiteral("Untitled:105"), QString()},
         {QStringLiteral("Ann"), QString()}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KwFaceRegion region(*db, c.source, QSize(640, 480), c.rect, QStringLiteral("t.jpg"));
        FaceRegionData* data = KwFaceRegionAccess::data(region);
        if (c.recognize)
            data->setInternalIdAndNameForRecognize(c.personId, c.name, c.nearest, c.confirmFlag);
        else
            data->setInternalIdAndName(c.personId, c.name);
        EXPECT_EQ(data->personId, c.personId);
        EXPECT_EQ(data->faceIds, c.raw);
        EXPECT_EQ(region.faceIds(), c.shown);
        EXPECT_EQ(region.isConfirmed(), c.confirmed);
        // Unknown follows confirmation, not the presence of a name: the unconfirmed face still
        // shows "Ann" but counts as unknown.
        EXPECT_EQ(region.isUnknown(), c.unknown);
    }

    // A confirmed face whose name begins with "Untitled:" is no named
    // person's: its candidates are computed (with no one named, five empty
    // places), which ends it unconfirmed.
    exec(QStringLiteral("DELETE FROM Table7 WHERE PersonId IN (102, 106)"));
    KwFaceRegion region(*db, QStringLiteral("/photos/c.jpg"), QSize(640, 480), kRect, QStringLiteral("t.jpg"));
    KwFaceRegionAccess::data(region)->setInternalIdAndName(107, QStringLiteral("Untitled:x"));
    EXPECT_EQ(KwFaceRegionAccess::constData(region)->faceIds, QStringList{QStringLiteral("Untitled:x")});
    // Face 3 is stored with both flags 1, as face 1 is, so the flags alone don't make a face
    // confirmed.
    EXPECT_FALSE(region.isConfirmed());
    EXPECT_TRUE(region.isUnknown());
}

// The match is case-sensitive and needs the colon, so of six entries only "Untitled:-101" and
// "Untitled:7" are dropped.
TEST_F(RegionTest, OnlyExactUntitledColonEntriesAreLeftOut)
{
    KwFaceRegion region(*db, kSource, QSize(640, 480), kRect, QStringLiteral("t.jpg"));
    KwFaceRegionAccess::data(region)->faceIds = QStringList{
        QStringLiteral("Untitled:-101"), QStringLiteral("Untitled Bob"), QStringLiteral("UNTITLED:5"),
        QStringLiteral("untitled:6"), QStringLiteral("Untitled:7"), QStringLiteral("Ann")};
    EXPECT_EQ(region.faceIds(), (QStringList{QStringLiteral("Untitled Bob"), QStringLiteral("UNTITLED:5"),
                                             QStringLiteral("untitled:6"), QStringLiteral("Ann")}));
}

TEST_F(RegionTest, CopiesShareUntilHideDetachesAndHideMarksTheStoredFace)
{
    face({1, kSource, kRect, 102, QString(), QSize(640, 480)});
    KwFaceRegion region(*db, kSource, QSize(640, 480), kRect, QStringLiteral("t.jpg"));
    KwFaceRegion copy = region;
    // These compare addresses, not contents: equal means both values still share one data block.
    EXPECT_EQ(KwFaceRegionAccess::constData(copy), KwFaceRegionAccess::constData(region));
    // No fill operation has run on either value, so hide() has to find the stored row without a
    // person id or face ids.
    copy.hide();
    EXPECT_NE(KwFaceRegionAccess::constData(copy), KwFaceRegionAccess::constData(region));
    EXPECT_EQ(scalar(QStringLiteral("SELECT hideFace FROM Table3 WHERE PIndex = 1")).toInt(), 1);
    // The source's only face is now hidden, so nothing is left to list for it.
    EXPECT_TRUE(store()->clusterId(kSource).isEmpty());

    // A null region (the one queued signals need) reads empty and edits nothing.
    KwFaceRegion null;
    EXPECT_TRUE(null.sourceId().isEmpty());
    EXPECT_TRUE(null.faceIds().isEmpty());
    EXPECT_TRUE(null.isUnknown());
    EXPECT_FALSE(null.isConfirmed());
    null.hide();
    // "Ann" would be an acceptable name for a real face; here the call must leave the id list
    // empty.
    null.setFaceId(QStringLiteral("Ann"));
    EXPECT_TRUE(null.faceIds().isEmpty());
}

} // namespace
