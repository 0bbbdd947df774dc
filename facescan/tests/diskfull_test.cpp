// facescan on a disk that fills: the database and its thumbnail folder on a
// small tmpfs of a mount namespace of its own (the tests run as root, or
// skip outside CI). A command that runs out of space fails saying why, keeps
// everything stored before, and leaves nothing half made: no face twice, no
// row without its pair, no thumbnail file without its row; an image cut short
// stays marked incomplete, and the next add with space again completes it.
#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include "facescan_db.h"
#include "facescan_run.h"
#include "store_check.h"

namespace {

using facescantest::ProcessResult;

// Exit status of the runner when no tmpfs could be mounted.
constexpr int kNoMount = 97;

// Runs facescan with `folder` on a tmpfs of `kib` KiB holding a copy of what
// the folder held (when `fill`, filled up first with a file of zeros but for
// the 32 KiB of SQLite's -shm file, without which no command opens), then
// puts what the tmpfs holds afterwards back into the folder. `stage` is a
// folder for the copies.
ProcessResult onTmpfs(const QString& folder, const QString& stage, int kib, bool fill, const QStringList& args)
{
    static const QString script = QStringLiteral(
        "d=$1; s=$2; k=$3; fill=$4; shift 4\n"
        "rm -rf \"$s\" && mkdir -p \"$s\" && cp -a \"$d/.\" \"$s/\" || exit 97\n"
        "mount -t tmpfs -o size=\"$k\"k tmpfs \"$d\" 2>/dev/null || exit 97\n"
        "cp -a \"$s/.\" \"$d/\" || exit 98\n"
        "[ \"$fill\" = 0 ] || { cat /dev/zero >\"$d/filler\" 2>/dev/null; truncate -s -32K \"$d/filler\"; }\n"
        "\"$@\"; rc=$?\n"
        "rm -f \"$d/filler\"\n"
        "rm -rf \"$s\" && mkdir \"$s\" && cp -a \"$d/.\" \"$s/\" && umount \"$d\" && rm -rf \"$d\" && mkdir \"$d\" && "
        "cp -a \"$s/.\" \"$d/\" || exit 98\n"
        "exit $rc\n");
    ProcessResult r;
    if (::geteuid() != 0) {
        r.exitCode = kNoMount;
        return r;
    }
    facelibtest::ChildProcess p;
    const QStringList command = QStringList{QStringLiteral("unshare"), QStringLiteral("-m"), QStringLiteral("sh"),
                                            QStringLiteral("-c"), script, QStringLiteral("sh"), folder, stage,
                                            QString::number(kib), fill ? QStringLiteral("1") : QStringLiteral("0")} +
                                facelibtest::builtProgram(QStringLiteral(FACESCAN_PATH)) + args;
    if (!p.start(command)) {
        r.exitCode = kNoMount;
        return r;
    }
    EXPECT_TRUE(p.waitForFinished(facelibtest::timeLimit(60000)));
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.out());
    r.err = QString::fromUtf8(p.err());
    EXPECT_NE(r.exitCode, 98) << "the tmpfs could not be filled or emptied: " << r.err.toStdString();
    return r;
}

#define REQUIRE_TMPFS(result)                                                                         \
    FACELIB_REQUIRE_DATA((result).exitCode != kNoMount, "no tmpfs could be mounted (needs root and " \
                                                        "unshare -m)")

QString reversed(const QString& s)
{
    QString r = s;
    std::reverse(r.begin(), r.end());
    return r;
}

int scalar(const QString& db, const QString& sql) { return facescantest::inspect(db, sql).toInt(); }

// Every row of every table, as text.
QString dump(const QString& dbPath)
{
    QString text;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("dump"));
        db.setDatabaseName(dbPath);
        if (db.open()) {
            QSqlQuery tables(db);
            tables.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"));
            while (tables.next()) {
                const QString table = tables.value(0).toString();
                text += table + QLatin1Char('\n');
                QSqlQuery rows(db);
                rows.exec(QStringLiteral("SELECT * FROM \"%1\" ORDER BY rowid").arg(table));
                while (rows.next()) {
                    for (int i = 0; i < rows.record().count(); ++i)
                        text += rows.value(i).toString() + QLatin1Char('|');
                    text += QLatin1Char('\n');
                }
            }
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("dump"));
    return text;
}

class FacescanDiskFull : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A semaphore key of this test process's own for the facescan runs.
        qputenv("FACEHUB_SEMAPHORE_KEY",
                "facescan-diskfull-test-" + QByteArray::number(QCoreApplication::applicationPid()));
        ASSERT_TRUE(dir.isValid());
    }

    QTemporaryDir dir;
};

// Three photos of three faces, the first stored with space to spare; then
// all three added on disks of a few sizes, each too small for the rest (the
// space runs out at the database, at a face thumbnail, or inside an image).
TEST_F(FacescanDiskFull, AnAddOutOfSpaceSaysWhyLosesNothingAndTheNextAddCompletesIt)
{
    REQUIRE_SAMPLE_PHOTO(photo);
    const QStringList images = facescantest::threeFacePhotos(dir, photo, 3);
    const int faces = 9;
    bool databaseFull = false, thumbnailFull = false, cutShort = false;
    for (const int kib : {150, 210, 250, 290, 310}) {
        const std::string when = "on " + std::to_string(kib) + " KiB";
        const QString store = dir.filePath(QStringLiteral("store%1").arg(kib));
        const QString stage = dir.filePath(QStringLiteral("stage"));
        ASSERT_TRUE(QDir().mkpath(store));
        const QString db = store + QStringLiteral("/faces.db");
        const QString thumbs = db + QStringLiteral(".thumbs");
        const QStringList add = QStringList{QStringLiteral("add"), QStringLiteral("--db"), db};

        const ProcessResult first = facescantest::facescan(add + images.mid(0, 1));
        ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();

        const ProcessResult full = onTmpfs(store, stage, kib, false, add + images);
        REQUIRE_TMPFS(full);
        EXPECT_EQ(full.exitCode, 1) << when;
        const QStringList errors = full.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        EXPECT_FALSE(errors.isEmpty()) << when;
        for (const QString& line : errors) {
            const bool database = line.contains(QStringLiteral(": database or disk is full"));
            const bool thumbnail = line.contains(QStringLiteral("No space left on device"));
            EXPECT_TRUE(database || thumbnail) << when << ": " << line.toStdString();
            EXPECT_FALSE(line.contains(QFileInfo(images[0]).fileName())) << when << ": " << line.toStdString();
            databaseFull |= database;
            thumbnailFull |= thumbnail;
        }
        const facescantest::StoreState left = facescantest::storeState(db, thumbs);
        EXPECT_EQ(left.integrity, QStringLiteral("ok")) << when;
        EXPECT_GE(left.faces, 3) << when;
        EXPECT_LT(left.faces, faces) << when;
        EXPECT_EQ(left.distinctFaces, left.faces) << when;
        EXPECT_EQ(left.unpaired, 0) << when;
        EXPECT_TRUE(left.orphanFiles.isEmpty()) << when << ": " << left.orphanFiles.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(left.missingFiles.isEmpty()) << when;
        // Every face stored is reported, and no other.
        EXPECT_EQ(full.out.count(QLatin1Char('\n')), left.faces) << when << ": " << full.out.toStdString();
        for (int i = 0; i < images.size(); ++i) {
            const QString source = reversed(QFileInfo(images[i]).absoluteFilePath());
            const int stored = scalar(db, QStringLiteral("SELECT COUNT(*) FROM Table3 WHERE FileName = '%1'").arg(source));
            if (i == 0) {
                EXPECT_EQ(stored, 3) << when;
            }
            if (stored > 0 && stored < 3) {
                cutShort = true;
                EXPECT_EQ(scalar(db, QStringLiteral("SELECT COUNT(*) FROM IncompleteSources WHERE FileName = '%1'")
                                         .arg(source)),
                          1)
                    << when << ": image " << i << " holds " << stored << " of its faces";
            }
        }

        const ProcessResult again = onTmpfs(store, stage, 4096, false, add + images);
        EXPECT_EQ(again.exitCode, 0) << when << ": " << again.err.toStdString();
        EXPECT_EQ(again.out.count(QLatin1Char('\n')), faces) << when << ": " << again.out.toStdString();
        facescantest::expectSound(facescantest::storeState(db, thumbs), faces, when + ", then with space again");
    }
    // The sizes reach each way of running out.
    EXPECT_TRUE(databaseFull);
    EXPECT_TRUE(thumbnailFull);
    EXPECT_TRUE(cutShort);
}

// Every edit on a disk that is full fails saying so, prints nothing as done
// and changes nothing.
TEST_F(FacescanDiskFull, AnEditOnAFullDiskSaysSoAndChangesNothing)
{
    REQUIRE_SAMPLE_PHOTO(photo);
    const QStringList images = facescantest::threeFacePhotos(dir, photo, 2);
    const QString store = dir.filePath(QStringLiteral("store"));
    const QString stage = dir.filePath(QStringLiteral("stage"));
    ASSERT_TRUE(QDir().mkpath(store));
    const QString db = store + QStringLiteral("/faces.db");
    const QString thumbs = db + QStringLiteral(".thumbs");
    const ProcessResult added = facescantest::facescan(QStringList{QStringLiteral("add"), QStringLiteral("--db"), db} + images);
    ASSERT_EQ(added.exitCode, 0) << added.err.toStdString();
    // Two groups named, the second image's faces in the first's.
    for (const QStringList& args : {QStringList{QStringLiteral("name"), QStringLiteral("Untitled:-102"), QStringLiteral("Ann")},
                                    QStringList{QStringLiteral("name"), QStringLiteral("Untitled:-103"), QStringLiteral("Bob")}}) {
        const ProcessResult r = facescantest::facescan(QStringList{args[0], QStringLiteral("--db"), db} + args.mid(1));
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
    const QString before = dump(db);
    const QString first = images[0];
    const QStringList corners{QStringLiteral("172"), QStringLiteral("67"), QStringLiteral("280"), QStringLiteral("173")};
    const QList<QStringList> edits = {
        {QStringLiteral("name"), QStringLiteral("Untitled:-101"), QStringLiteral("Cy")},
        {QStringLiteral("name"), QStringLiteral("Untitled:-101"), QStringLiteral("Ann")},
        {QStringLiteral("name"), QStringLiteral("Ann"), QStringLiteral("Dee")},
        {QStringLiteral("name"), QStringLiteral("Ann"), QStringLiteral("")},
        {QStringLiteral("represent"), QStringLiteral("Untitled:-104"), images[1]},
        QStringList{QStringLiteral("hide"), first} + corners,
        QStringList{QStringLiteral("assign"), first} + corners + QStringList{QStringLiteral("Eve")},
        QStringList{QStringLiteral("assign"), first} + corners + QStringList{QStringLiteral("Bob")},
        QStringList{QStringLiteral("assign"), first} + corners + QStringList{QStringLiteral("Untitled:-104")},
        {QStringLiteral("forget"), first},
        {QStringLiteral("forget-group"), QStringLiteral("Untitled:-101")},
        {QStringLiteral("forget-face"), first, QStringLiteral("Untitled:-101")},
    };
    for (const QStringList& edit : edits) {
        SCOPED_TRACE(edit.join(QLatin1Char(' ')).toStdString());
        const ProcessResult r = onTmpfs(store, stage, 1024, true, QStringList{edit[0], QStringLiteral("--db"), db} + edit.mid(1));
        REQUIRE_TMPFS(r);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral(": database or disk is full"))) << r.err.toStdString();
        EXPECT_EQ(dump(db), before);
        facescantest::expectSound(facescantest::storeState(db, thumbs), 6, "after the edit");
    }
}

} // namespace
