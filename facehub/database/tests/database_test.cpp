// The database object: opening, the default path, a missing folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "facedatabaseprivate.h"
#include "facehub_fixture.h"
#include "facehub/facegroupmodel.h"
#include "facehub/kwfacedatabase.h"
#include "facehub/kwfacethumbnailer.h"

namespace {

class NullThumbnailer : public KwFaceThumbnailer
{
public:
    void createThumbnail(const QString&, KwFaceThumbnailer::ThumbnailSizeHint, const QSize&) override {}
    void createFaceThumbnail(const QString&, const QSize&, const QRect&) override {}
    void removeFaceThumbnails(const QStringList&) override {}
};

TEST(KwFaceDatabase, EmptyPathOpensDefaultFileInWorkingFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    {
        NullThumbnailer thumbnailer;
        KwFaceDatabase db(thumbnailer, QString());
        EXPECT_TRUE(db.isValid());
        EXPECT_TRUE(db.errorString().isEmpty());
        EXPECT_EQ(KwFaceDatabase::defaultPath(), QStringLiteral("./FRrecog.db"));
        EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("FRrecog.db"))));
        EXPECT_EQ(&db.thumbnailer(), &thumbnailer);
    }
    QDir::setCurrent(old);
}

TEST(KwFaceDatabase, MissingFolderGivesNoStoreAndSaysWhy)
{
    QTemporaryDir dir;
    NullThumbnailer thumbnailer;
    KwFaceDatabase db(thumbnailer, dir.filePath(QStringLiteral("no/such/folder/faces.db")));
    EXPECT_FALSE(db.isValid());
    EXPECT_TRUE(db.errorString().contains(QStringLiteral("faces.db"))) << db.errorString().toStdString();
    EXPECT_EQ(KwFaceDatabaseAccess::d(db)->faceLibHandle(), nullptr);
    EXPECT_NE(KwFaceDatabaseAccess::d(db)->semaphore, nullptr);
}

} // namespace

namespace {

using facehubtest::FaceHubTest;

TEST_F(FaceHubTest, FixtureRowsReadBackThroughTheStore)
{
    face({1, QStringLiteral("/photos/a.jpg"), QRect(10, 20, 100, 200), 102});
    name(102, QStringLiteral("Ann"));
    const QList<QFaceInfo> faces = store()->clusterId(QStringLiteral("/photos/a.jpg"));
    ASSERT_EQ(faces.size(), 1);
    EXPECT_EQ(faces[0].faceCoordinates(), QRect(10, 20, 100, 200));
    EXPECT_EQ(faces[0].clusterId(), 102);
    EXPECT_EQ(faces[0].faceName(), QStringLiteral("Ann"));
}

} // namespace
