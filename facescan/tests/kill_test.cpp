// facescan add killed with SIGKILL while it stores the faces of a few photos
// (right after the n-th face's commit), then run again: the database holds
// every face exactly once, its rows in pairs, no photo left incomplete, no
// thumbnail file that no row names, and passes PRAGMA integrity_check.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QStringList>
#include <QTemporaryDir>

#include "facescan_run.h"
#include "store_check.h"

namespace {

using facescantest::facescan;

TEST(FacescanKill, AnAddKilledAfterEachFaceIsCompletedByTheNextAdd)
{
    REQUIRE_SAMPLE_PHOTO(photo);
    QTemporaryDir dir;
    const QStringList images = facescantest::threeFacePhotos(dir, photo, 2);
    const int faces = 3 * images.size();
    for (int n = 1; n <= faces; ++n) {
        const std::string when = "killed after face " + std::to_string(n);
        const QString db = dir.filePath(QStringLiteral("k%1.db").arg(n));
        const QString thumbs = db + QStringLiteral(".thumbs");
        const QStringList options{QStringLiteral("--db"), db};

        facelibtest::ChildProcess killed;
        ASSERT_TRUE(killed.start(facelibtest::builtProgram(QStringLiteral(KILL_DRIVER_PATH)) +
                                 QStringList{QStringLiteral("after"), QString::number(n)} + options + images));
        ASSERT_TRUE(killed.waitForFinished(facelibtest::timeLimit(60000))) << when;
        ASSERT_EQ(killed.exitCode(), -1) << when << ": " << killed.err().toStdString();
        const facescantest::StoreState left = facescantest::storeState(db, thumbs);
        EXPECT_EQ(left.integrity, QStringLiteral("ok")) << when;
        EXPECT_EQ(left.faces, n) << when;
        EXPECT_EQ(left.unpaired, 0) << when;

        const facescantest::ProcessResult again = facescan(QStringList{QStringLiteral("add")} + options + images);
        EXPECT_EQ(again.exitCode, 0) << when << ": " << again.err.toStdString();
        EXPECT_EQ(again.out.count(QLatin1Char('\n')), faces) << when << ": " << again.out.toStdString();
        facescantest::expectSound(facescantest::storeState(db, thumbs), faces, when + ", then added again");
    }
}

} // namespace
