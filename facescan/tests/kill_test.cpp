// facescan add killed with SIGKILL while it stores the faces of a few photos
// (right after the n-th face's commit, or inside it, when the face's thumbnail
// is made and its rows are not), then run again: the database holds every face
// exactly once, its rows in pairs, no photo left incomplete, no thumbnail file
// that no row names (nor a journal of the killed run), and passes PRAGMA
// integrity_check.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include "facescan_run.h"
#include "store_check.h"

namespace {

using facescantest::facescan;

TEST(FacescanKill, AnAddKilledAtEachFaceIsCompletedByTheNextAdd)
{
    REQUIRE_SAMPLE_PHOTO(photo);
    QTemporaryDir dir;
    const QStringList images = facescantest::threeFacePhotos(dir, photo, 2);
    const int faces = 3 * images.size();
    for (const QString& moment : {QStringLiteral("after"), QStringLiteral("during")}) {
        for (int n = 1; n <= faces; ++n) {
            const std::string when = "killed " + moment.toStdString() + " face " + std::to_string(n);
            const QString db = dir.filePath(QStringLiteral("%1%2.db").arg(moment).arg(n));
            const QString thumbs = db + QStringLiteral(".thumbs");
            const QStringList options{QStringLiteral("--db"), db};

            facelibtest::ChildProcess killed;
            ASSERT_TRUE(killed.start(facelibtest::builtProgram(QStringLiteral(KILL_DRIVER_PATH)) +
                                     QStringList{moment, QString::number(n)} + options + images));
            ASSERT_TRUE(killed.waitForFinished(facelibtest::timeLimit(60000))) << when;
            ASSERT_EQ(killed.exitCode(), -1) << when << ": " << killed.err().toStdString();
            const facescantest::StoreState left = facescantest::storeState(db, thumbs);
            const int stored = moment == QStringLiteral("after") ? n : n - 1;
            EXPECT_EQ(left.integrity, QStringLiteral("ok")) << when;
            EXPECT_EQ(left.faces, stored) << when;
            EXPECT_EQ(left.unpaired, 0) << when;
            // Killed inside the commit: that face's thumbnail is made, its rows are not.
            EXPECT_EQ(left.orphanFiles.size(), stored == n ? 0 : 1) << when;

            const facescantest::ProcessResult again = facescan(QStringList{QStringLiteral("add")} + options + images);
            EXPECT_EQ(again.exitCode, 0) << when << ": " << again.err.toStdString();
            EXPECT_EQ(again.out.count(QLatin1Char('\n')), faces) << when << ": " << again.out.toStdString();
            facescantest::expectSound(facescantest::storeState(db, thumbs), faces, when + ", then added again");
            EXPECT_TRUE(QDir(thumbs).entryList({QStringLiteral(".add-*")}, QDir::Files | QDir::Hidden).isEmpty())
                << when;
        }
    }
}

// Two databases with one thumbnail folder: the face thumbnail that a run on
// the first left when it was killed is left alone by a run on the second
// (whose faces the first does not know), and removed by the next run on the
// first.
TEST(FacescanKill, AKilledRunsThumbnailsAreRemovedOnlyForItsOwnDatabase)
{
    REQUIRE_SAMPLE_PHOTO(photo);
    QTemporaryDir dir;
    const QStringList images = facescantest::threeFacePhotos(dir, photo, 1);
    const QString thumbs = dir.filePath(QStringLiteral("thumbs"));
    const QString first = dir.filePath(QStringLiteral("first.db"));
    const QString second = dir.filePath(QStringLiteral("second.db"));
    const auto options = [&](const QString& db) {
        return QStringList{QStringLiteral("--db"), db, QStringLiteral("--thumbs"), thumbs};
    };

    facelibtest::ChildProcess killed;
    ASSERT_TRUE(killed.start(facelibtest::builtProgram(QStringLiteral(KILL_DRIVER_PATH)) +
                             QStringList{QStringLiteral("during"), QStringLiteral("2")} + options(first) + images));
    ASSERT_TRUE(killed.waitForFinished(facelibtest::timeLimit(60000)));
    ASSERT_EQ(killed.exitCode(), -1) << killed.err().toStdString();
    const QStringList left = facescantest::storeState(first, thumbs).orphanFiles;
    ASSERT_EQ(left.size(), 1);

    EXPECT_EQ(facescan(QStringList{QStringLiteral("add")} + options(second) + images).exitCode, 0);
    EXPECT_TRUE(QFileInfo::exists(QDir(thumbs).filePath(left.first())));
    EXPECT_EQ(facescan(QStringList{QStringLiteral("add")} + options(first) + images).exitCode, 0);
    EXPECT_FALSE(QFileInfo::exists(QDir(thumbs).filePath(left.first())));
    EXPECT_EQ(QDir(thumbs).entryList(QDir::Files).size(), 6);  // three faces of each database
    EXPECT_TRUE(QDir(thumbs).entryList({QStringLiteral(".add-*")}, QDir::Files | QDir::Hidden).isEmpty());
}

} // namespace
