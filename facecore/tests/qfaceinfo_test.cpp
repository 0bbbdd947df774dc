/*
 * Checks the face record on its own, without a database: its initial values, copying, the paired
 * lists of nearest matches and the thumbnail crop. Helpers build an image whose pixels depend on
 * their position and a record with its fields filled, and a shared comparison states what a copy
 * must keep. The crop is computed from the image and rectangle on request and is not stored in the
 * record.
 */
#include "facecore/qfaceinfo.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// Colours follow from the coordinates, so within 256 pixels no two are alike and a crop shifted by
// one pixel compares unequal.
QImage filledImage(int w, int h, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(w, h, format);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(x & 0xff, y & 0xff, (x + y) & 0xff));
    return image;
}

// The values differ from the defaults, so a field forgotten in copying makes the comparison fail.
QFaceInfo filledRecord()
{
    QFaceInfo info(filledImage(64, 48), QRect(5, 6, 20, 21));
    info.setFaceName(QStringLiteral("Ada"));
    info.setClusterId(17);
    info.setConfirmFlag(1);
    info.setThumbnailPath(QStringLiteral("/tmp/t.png"));
    info.setSourceSize(QSize(640, 480));
    // The arguments are id, index and flag. Indexes 0 and 1 arrive in order, so each call appends.
    info.setNearestMatches(3, 0, 1);
    info.setNearestMatches(4, 1, 0);
    info.setThumbnailFace(filledImage(8, 8));
    return info;
}

void expectSameExceptThumbnail(const QFaceInfo& copy, const QFaceInfo& source)
{
    EXPECT_EQ(copy.image(), source.image());
    EXPECT_EQ(copy.faceName(), source.faceName());
    EXPECT_EQ(copy.faceCoordinates(), source.faceCoordinates());
    EXPECT_EQ(copy.faceId(), source.faceId());
    EXPECT_EQ(copy.clusterId(), source.clusterId());
    EXPECT_EQ(copy.confirmFlag(), source.confirmFlag());
    EXPECT_EQ(copy.thumbnailPath(), source.thumbnailPath());
    EXPECT_EQ(copy.sourceSize(), source.sourceSize());
    QList<int> ids, flags, sourceIds, sourceFlags;
    copy.getNearestMatchAndConfigFlag(ids, flags);
    source.getNearestMatchAndConfigFlag(sourceIds, sourceFlags);
    EXPECT_EQ(ids, sourceIds);
    EXPECT_EQ(flags, sourceFlags);
    // Holds whatever the source contains: a copy never takes over the thumbnail face.
    EXPECT_TRUE(copy.thumbnailFaceImage().isNull());
}

}  // namespace

TEST(QFaceInfo, DefaultsAfterConstruction)
{
    const QImage image = filledImage(32, 32);
    const QRect rect(QPoint(3, 4), QPoint(20, 30));
    QFaceInfo info(image, rect);
    EXPECT_EQ(info.image(), image);
    EXPECT_EQ(info.faceCoordinates(), rect);
    EXPECT_EQ(info.clusterId(), -1);
    EXPECT_EQ(info.confirmFlag(), -1);
    EXPECT_EQ(info.sourceSize(), QSize(-1, -1));
    EXPECT_TRUE(info.faceName().isEmpty());
    EXPECT_FALSE(info.faceName().isNull());
    EXPECT_TRUE(info.thumbnailPath().isNull());
    EXPECT_EQ(info.faceId(), 0);
    EXPECT_TRUE(info.thumbnailFaceImage().isNull());
    // Filled beforehand, so empty lists afterwards prove that the call clears them.
    QList<int> ids{9}, flags{9};
    info.getNearestMatchAndConfigFlag(ids, flags);
    EXPECT_TRUE(ids.isEmpty());
    EXPECT_TRUE(flags.isEmpty());
}

TEST(QFaceInfo, CopyConstructionAndAssignmentDropOnlyTheThumbnailFace)
{
    const QFaceInfo source = filledRecord();
    ASSERT_FALSE(source.thumbnailFaceImage().isNull());

    const QFaceInfo constructed(source);
    expectSameExceptThumbnail(constructed, source);

    QFaceInfo assigned{QImage(), QRect()};
    assigned.setThumbnailFace(filledImage(4, 4));  // replaced by a null image, as a copy has
    assigned = source;
    expectSameExceptThumbnail(assigned, source);

    // A default record's face id is defined, so copying it is too.
    const QFaceInfo plain{QImage(), QRect()};
    EXPECT_EQ(QFaceInfo(plain).faceId(), plain.faceId());

    QList<QFaceInfo> list;
    // Appending to a list copies the record, so the thumbnail face is lost there too.
    list.append(source);
    expectSameExceptThumbnail(list.first(), source);
}

TEST(QFaceInfo, SetNearestMatchesAppendsOrReplaces)
{
    QFaceInfo info{QImage(), QRect()};
    info.setNearestMatches(7, 3, 1);  // beyond the end: lands at the end, no gap
    QList<int> ids, flags;
    info.getNearestMatchAndConfigFlag(ids, flags);
    EXPECT_EQ(ids, QList<int>({7}));
    EXPECT_EQ(flags, QList<int>({1}));

    // Index 1 equals the current length, which appends as well.
    info.setNearestMatches(8, 1, -1);
    info.setNearestMatches(9, 0, 0);  // replaces entry 0 of both lists
    info.getNearestMatchAndConfigFlag(ids, flags);
    EXPECT_EQ(ids, QList<int>({9, 8}));
    EXPECT_EQ(flags, QList<int>({0, -1}));

    // A negative index changes nothing.
    info.setNearestMatches(5, -1, 1);
    info.getNearestMatchAndConfigFlag(ids, flags);
    EXPECT_EQ(ids, QList<int>({9, 8}));
    EXPECT_EQ(flags, QList<int>({0, -1}));

    // The output lists are replaced, not appended to.
    QList<int> moreIds{1, 2, 3, 4}, moreFlags{5};
    info.getNearestMatchAndConfigFlag(moreIds, moreFlags);
    EXPECT_EQ(moreIds, QList<int>({9, 8}));
    EXPECT_EQ(moreFlags, QList<int>({0, -1}));
}

TEST(QFaceInfo, ThumbnailCropWithMargins)
{
    const QImage image = filledImage(100, 100);
    // The margins are 4 for a side of 10: once dx at left and right, twice dy above and below.
    // Columns run from 20 - 4 = 16 to 29 + 4 = 33, rows from 30 - 8 = 22 to 39 + 8 = 47, which
    // gives 18 x 26.
    const QFaceInfo info(image, QRect(20, 30, 10, 10));  // dx = dy = 4
    const QImage crop = info.calcThumbnailFaceImg();
    ASSERT_FALSE(crop.isNull());
    EXPECT_EQ(crop.format(), QImage::Format_RGB888);
    EXPECT_EQ(crop.size(), QSize(18, 26));
    EXPECT_EQ(crop, image.copy(QRect(QPoint(16, 22), QPoint(33, 47))).convertToFormat(QImage::Format_RGB888));

    // Clipped at the right and bottom borders.
    const QImage clipped = QFaceInfo(image, QRect(80, 80, 20, 20)).calcThumbnailFaceImg();
    // The margins are 8 and 16 here, so the crop starts at 72 and 64. It would end at 107 and 115
    // but is cut at 99, leaving 28 x 36.
    EXPECT_EQ(clipped.size(), QSize(100 - 72, 100 - 64));

    // Edges near the int range do not wrap around.
    EXPECT_EQ(QFaceInfo(image, QRect(QPoint(20, 30), QPoint(INT_MAX, 39))).calcThumbnailFaceImg().size(),
              QSize(100, 26));
    // A left edge below 0 is refused like one at 0, whereas the far right edge above is merely
    // clipped to the image's 100 columns.
    EXPECT_TRUE(QFaceInfo(image, QRect(QPoint(INT_MIN, 30), QPoint(29, 39))).calcThumbnailFaceImg().isNull());

    // Nothing on a face touching the left or top border, an empty face or a null image.
    EXPECT_TRUE(QFaceInfo(image, QRect(0, 30, 10, 10)).calcThumbnailFaceImg().isNull());
    EXPECT_TRUE(QFaceInfo(image, QRect(20, 0, 10, 10)).calcThumbnailFaceImg().isNull());
    EXPECT_TRUE(QFaceInfo(image, QRect(20, 30, 0, 10)).calcThumbnailFaceImg().isNull());
    EXPECT_TRUE(QFaceInfo(QImage(), QRect(20, 30, 10, 10)).calcThumbnailFaceImg().isNull());
    // The record keeps nothing of the crop.
    EXPECT_TRUE(info.thumbnailFaceImage().isNull());
}
