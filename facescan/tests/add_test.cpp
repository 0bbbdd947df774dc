// facescan add: the database it writes, idempotence, errors and exit status,
// run as a process.
#include <gtest/gtest.h>

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include "facescan_db.h"
#include "facescan_run.h"
#include "store_check.h"

namespace {

using AddRun = facescantest::ProcessResult;
using facescantest::facescan;
using facescantest::writeImage;
using facescantest::expectSound;
using facescantest::StoreState;
using facescantest::storeState;
using facescantest::threeFacePhotos;

// n pictures of the photo's face, each a file of its own: the photo mirrored
// or not, a little brighter or darker.
QStringList photoVariants(const QTemporaryDir& dir, const QString& photo, int n)
{
    // RGB32 stores each pixel as one QRgb, which the cast of the scan lines below depends on.
    const QImage original = QImage(photo).convertToFormat(QImage::Format_RGB32);
    QStringList paths;
    for (int i = 0; i < n; ++i) {
        QImage image = i % 2 ? original.mirrored(true, false) : original;
        // Pairs of pictures share a shift: 0 and 1 get -6, 2 and 3 get 0, 4 and 5 get 6, 6 and 7
        // get 12. The odd one of each pair is mirrored, so no two variants are made the same way.
        const int shift = (i / 2) * 6 - 6;
        for (int y = 0; y < image.height(); ++y) {
            QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            // Channels are clamped to 0..255: a red of 3 shifted by -6 becomes 0 instead of
            // wrapping into a bright value.
            for (int x = 0; x < image.width(); ++x)
                line[x] = qRgb(qBound(0, qRed(line[x]) + shift, 255), qBound(0, qGreen(line[x]) + shift, 255),
                               qBound(0, qBlue(line[x]) + shift, 255));
        }
        // PNG is lossless, so the small brightness shifts reach the program exactly as made.
        paths << dir.filePath(QStringLiteral("photo%1.png").arg(i));
        EXPECT_TRUE(image.save(paths.last(), "PNG"));
    }
    return paths;
}

QList<QJsonObject> lines(const QString& out)
{
    QList<QJsonObject> objects;
    // A line that is not a JSON object still adds an empty object, so the size of the list is the
    // number of non-empty output lines.
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        objects << QJsonDocument::fromJson(line.toUtf8()).object();
    return objects;
}

using facescantest::inspect;

// Rows of Table3 and Table4 and counter 4 of a database file, or -1 each
// when it has no schema.
QList<int> contents(const QString& dbPath)
{
    QList<int> result{-1, -1, -1};
    {
        // The inner block destroys the query and the connection object before removeDatabase, as
        // Qt requires.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("inspect"));
        db.setDatabaseName(dbPath);
        if (db.open()) {
            QSqlQuery q(db);
            const char* statements[] = {"SELECT COUNT(*) FROM Table3", "SELECT COUNT(*) FROM Table4",
                                        "SELECT indexvalue FROM Table6 WHERE indexno = 4"};
            // Each statement stands alone: one that fails or finds no row leaves its own entry at
            // -1 and the others are still read.
            for (int i = 0; i < 3; ++i)
                if (q.exec(QString::fromLatin1(statements[i])) && q.next())
                    result[i] = q.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("inspect"));
    return result;
}

TEST(FacescanAdd, ImageWithoutFacesAddsNothingAndTwiceIsTheSame)
{
    QTemporaryDir dir;
    const QString image = writeImage(dir, QStringLiteral("plain.png"), 302, 201);
    const QString db = dir.filePath(QStringLiteral("faces.db"));
    const QList<int> empty{0, 1, 101}; // the marker row only, counter 4 unused

    const AddRun first = facescan({QStringLiteral("add"), QStringLiteral("--db"), db, image});
    EXPECT_EQ(first.exitCode, 0) << first.err.toStdString();
    EXPECT_TRUE(first.out.isEmpty()) << first.out.toStdString();
    EXPECT_TRUE(first.err.isEmpty()) << first.err.toStdString();
    EXPECT_EQ(contents(db), empty);

    // The second run meets an existing database, so this also checks that opening it again adds no
    // second marker row and does not move the counter.
    const AddRun second = facescan({QStringLiteral("add"), QStringLiteral("--db"), db, image});
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(second.out, first.out);
    EXPECT_EQ(contents(db), empty);
}

TEST(FacescanAdd, DefaultDatabaseUnreadableImagesAndUsage)
{
    QTemporaryDir dir;
    const QString good = writeImage(dir, QStringLiteral("good.png"), 64, 48);
    const QString missing = dir.filePath(QStringLiteral("missing.jpg"));

    // No --db is given, so the default file is created in the working directory, here the
    // temporary one. The missing image comes first to show that the run goes on to the good one; a
    // single error line means the good one raised no complaint.
    const AddRun mixed = facescan({QStringLiteral("add"), missing, good}, dir.path());
    EXPECT_EQ(mixed.exitCode, 1);
    EXPECT_TRUE(mixed.out.isEmpty());
    EXPECT_TRUE(mixed.err.startsWith(QStringLiteral("facescan: cannot read image '%1': ").arg(missing)))
        << mixed.err.toStdString();
    EXPECT_EQ(mixed.err.count(QLatin1Char('\n')), 1);
    EXPECT_EQ(contents(dir.filePath(QStringLiteral("FRrecog.db"))), (QList<int>{0, 1, 101}));

    // Usage errors exit with 2, unlike the 1 of a run that failed: first no image at all, then a
    // --db with no file after it.
    EXPECT_EQ(facescan({QStringLiteral("add")}).exitCode, 2);
    EXPECT_EQ(facescan({QStringLiteral("add"), good, QStringLiteral("--db")}, dir.path()).exitCode, 2);

    // SQLite creates a missing database file but not missing folders, so this path cannot be
    // opened.
    const AddRun badDb = facescan({QStringLiteral("add"), QStringLiteral("--db"), dir.filePath("no/such/dir/x.db"), good});
    EXPECT_EQ(badDb.exitCode, 1);
    EXPECT_TRUE(badDb.err.startsWith(QStringLiteral("facescan: cannot open database"))) << badDb.err.toStdString();
}

// A photo through the recogniser: one line per face, in the file's pixels,
// its own unnamed group first, its thumbnail written in the folder beside the
// database; adding it again answers the same lines from the store.
TEST(FacescanAdd, APhotosFacesAreStoredOnceAndAnsweredAgainFromTheStore)
{
    REQUIRE_SAMPLE_PHOTO(photo);
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("faces.db"));
    const QString image = dir.filePath(QStringLiteral("astronaut.png"));
    ASSERT_TRUE(QFile::copy(photo, image));

    // The image is named relative to the working directory here and by its absolute path in the
    // second run, to show that both reach the same stored faces.
    const AddRun first = facescan({QStringLiteral("add"), QStringLiteral("--db"), db, QStringLiteral("astronaut.png")},
                                  dir.path());
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    const QList<QJsonObject> faces = lines(first.out);
    ASSERT_GE(faces.size(), 1) << first.out.toStdString();
    for (const QJsonObject& face : faces) {
        EXPECT_EQ(face.value("image").toString(), QStringLiteral("astronaut.png"));
        const QJsonArray r = face.value("face").toArray();
        ASSERT_EQ(r.size(), 4);
        EXPECT_TRUE(r[0].toInt() >= 0 && r[0].toInt() < r[2].toInt() && r[2].toInt() < 512);
        // Ids of unnamed groups are negative, hence the minus sign after the colon. Being first in
        // the list, it is the face's own group.
        EXPECT_TRUE(face.value("faceIds").toArray().at(0).toString().startsWith(QStringLiteral("Untitled:-")));
        EXPECT_FALSE(face.value("confirmed").toBool());
        EXPECT_TRUE(face.value("unknown").toBool());
        const QString thumbnail = face.value("thumbnail").toString();
        // The thumbnail folder takes the database's full file name plus a suffix, so for faces.db
        // it is faces.db.thumbs.
        EXPECT_EQ(QFileInfo(thumbnail).absolutePath(), QFileInfo(db + QStringLiteral(".thumbs")).absoluteFilePath());
        EXPECT_TRUE(QFileInfo(thumbnail).isFile());
    }
    EXPECT_EQ(contents(db)[0], faces.size());
    const QList<int> stored = contents(db);
    // The store keeps the absolute path with its characters in reverse order, so /a/b.png is
    // stored as gnp.b/a/. The expected value is built the same way, although the program was given
    // a relative name.
    EXPECT_EQ(inspect(db, QStringLiteral("SELECT FileName FROM Table3")).toString(),
              [&] { QString s = QFileInfo(image).absoluteFilePath(); std::reverse(s.begin(), s.end()); return s; }());

    const AddRun again = facescan({QStringLiteral("add"), QStringLiteral("--db"), db, image});
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    // The output echoes the image argument as it was typed, so that text is the only difference
    // allowed between the two runs.
    EXPECT_EQ(again.out, QString(first.out).replace(QStringLiteral("\"astronaut.png\""),
                                                    QStringLiteral("\"%1\"").arg(image)));
    // Other output on stderr is tolerated; only the program's own error lines, which carry this
    // prefix, fail the test.
    EXPECT_TRUE(again.err.isEmpty() || !again.err.contains(QStringLiteral("facescan: "))) << again.err.toStdString();
    EXPECT_EQ(contents(db), stored);  // no new face, group or person id
    // One file per face after two runs shows that the second run left no extra thumbnails behind.
    EXPECT_EQ(QDir(db + QStringLiteral(".thumbs")).entryList(QDir::Files).size(), faces.size());
}

// Two add runs at once on one database, on the same photos: the semaphore and
// SQLite's locking keep every face stored exactly once, each in a group of
// its own, and the file sound.
TEST(FacescanAdd, TwoProcessesAtOnceStoreEachFaceOnce)
{
    REQUIRE_SAMPLE_PHOTO(photo);
    QTemporaryDir dir;
    const QStringList images = photoVariants(dir, photo, 8);
    const QString alone = dir.filePath(QStringLiteral("alone.db"));
    // A single process on a database of its own sets the expected number of faces, so the test
    // does not hard-code what the detector finds in each variant.
    const AddRun reference = facescan(QStringList{QStringLiteral("add"), QStringLiteral("--db"), alone} + images);
    ASSERT_EQ(reference.exitCode, 0) << reference.err.toStdString();
    const int faces = contents(alone)[0];
    ASSERT_GE(faces, images.size());

    const QString db = dir.filePath(QStringLiteral("shared.db"));
    // The two processes walk the images from opposite ends, so each comes to images that the other
    // may have stored already, as well as to new ones.
    QStringList reversedOrder = images;
    std::reverse(reversedOrder.begin(), reversedOrder.end());
    facelibtest::ChildProcess a, b;
    const QStringList add = facelibtest::builtProgram(QStringLiteral(FACESCAN_PATH)) +
                            QStringList{QStringLiteral("add"), QStringLiteral("--db"), db};
    // Both are started before either is waited for, otherwise the runs would follow one another
    // and never compete for the database.
    ASSERT_TRUE(a.start(add + images));
    ASSERT_TRUE(b.start(add + reversedOrder));
    ASSERT_TRUE(a.waitForFinished(facelibtest::timeLimit(120000)));
    ASSERT_TRUE(b.waitForFinished(facelibtest::timeLimit(120000)));
    EXPECT_EQ(a.exitCode(), 0) << a.err().toStdString();
    EXPECT_EQ(b.exitCode(), 0) << b.err().toStdString();
    // Each process must print every face, whether it stored the face itself or found it stored by
    // the other one.
    EXPECT_EQ(lines(QString::fromUtf8(a.out())).size(), faces);
    EXPECT_EQ(lines(QString::fromUtf8(b.out())).size(), faces);

    EXPECT_EQ(contents(db)[0], faces);
    // The total alone could hide a duplicate that makes up for a lost face. Counting distinct
    // pairs of file and rectangle rules that out.
    EXPECT_EQ(inspect(db, QStringLiteral("SELECT COUNT(*) FROM (SELECT DISTINCT FileName, x1, y1, x2, y2 FROM Table3)"))
                  .toInt(),
              faces);
    // As many distinct person ids as faces means that no two faces share a group; the marker row,
    // with PIndex 0, is left out.
    EXPECT_EQ(inspect(db, QStringLiteral("SELECT COUNT(DISTINCT PersonId) FROM Table4 WHERE PIndex != 0")).toInt(), faces);
    // No face may have ended up with id 0, which means no group yet, or with a positive id.
    EXPECT_EQ(inspect(db, QStringLiteral("SELECT COUNT(*) FROM Table4 WHERE PIndex != 0 AND PersonId >= 0")).toInt(), 0);
    // SQLite answers this check with the single row "ok" when it finds no damage, so the first
    // value is enough.
    EXPECT_EQ(inspect(db, QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
}

// A store that refuses one of an image's three faces: the other two are
// printed, an error line names the image and the exit status is 1; the image
// is left incomplete, and the next add (the store no longer refusing) stores
// the third face, prints all three and leaves no thumbnail file behind.
TEST(FacescanAdd, AFaceTheStoreRefusesIsReportedAndTheNextAddStoresIt)
{
    REQUIRE_SAMPLE_PHOTO(photo);
    QTemporaryDir dir;
    const QString image = threeFacePhotos(dir, photo, 1).first();
    const QString db = dir.filePath(QStringLiteral("faces.db"));
    const QStringList add{QStringLiteral("add"), QStringLiteral("--db"), db};
    ASSERT_EQ(facescan(add + QStringList{writeImage(dir, QStringLiteral("plain.png"), 64, 48)}).exitCode, 0);
    {
        QSqlDatabase conn = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("trigger"));
        conn.setDatabaseName(db);
        ASSERT_TRUE(conn.open());
        QSqlQuery q(conn);
        // The rightmost face lies beyond two thirds of the stored width.
        ASSERT_TRUE(q.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON Table3 WHEN NEW.x1 * 3 > "
                                          "NEW.SourceWidth * 2 BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("trigger"));

    const AddRun refused = facescan(add + QStringList{image});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(lines(refused.out).size(), 2) << refused.out.toStdString();
    EXPECT_EQ(refused.err.count(QStringLiteral("facescan: ")), 1) << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains(QStringLiteral("facescan: cannot store 1 of the faces of '%1': refused\n").arg(image)))
        << refused.err.toStdString();
    const StoreState partly = storeState(db, db + QStringLiteral(".thumbs"));
    EXPECT_EQ(partly.faces, 2);
    EXPECT_EQ(partly.incomplete, 1);
    EXPECT_TRUE(partly.orphanFiles.isEmpty()) << partly.orphanFiles.join(QLatin1Char(' ')).toStdString();

    ASSERT_EQ(inspect(db, QStringLiteral("DROP TRIGGER refuse")), QVariant());
    const AddRun again = facescan(add + QStringList{image});
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_EQ(lines(again.out).size(), 3) << again.out.toStdString();
    expectSound(storeState(db, db + QStringLiteral(".thumbs")), 3, "after the second add");
    const AddRun stored = facescan(add + QStringList{image});
    EXPECT_EQ(stored.out, again.out);
}

// add --face with two faces of which the store refuses one: the stored one
// is printed, an error line names the image and the exit status is 1.
TEST(FacescanAdd, AGivenFaceTheStoreRefusesIsReported)
{
    REQUIRE_SAMPLE_PHOTO(photo);
    QTemporaryDir dir;
    const QString image = threeFacePhotos(dir, photo, 1).first();
    const AddRun detected = facescan({QStringLiteral("add"), QStringLiteral("--db"), dir.filePath("found.db"), image});
    const QList<QJsonObject> found = lines(detected.out);
    ASSERT_EQ(found.size(), 3) << detected.out.toStdString();
    QStringList faceOptions;
    for (int i : {0, 2}) {
        faceOptions << QStringLiteral("--face");
        for (const QJsonValue& corner : found[i].value("face").toArray())
            faceOptions << QString::number(corner.toInt());
    }

    const QString db = dir.filePath(QStringLiteral("faces.db"));
    ASSERT_EQ(facescan({QStringLiteral("add"), QStringLiteral("--db"), db, writeImage(dir, "plain.png", 64, 48)}).exitCode,
              0);
    ASSERT_EQ(inspect(db, QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON Table3 WHEN NEW.x1 * 3 > "
                                         "NEW.SourceWidth * 2 BEGIN SELECT RAISE(ABORT, 'refused'); END")),
              QVariant());
    const AddRun given = facescan(QStringList{QStringLiteral("add"), QStringLiteral("--db"), db, image} + faceOptions);
    EXPECT_EQ(given.exitCode, 1);
    const QList<QJsonObject> stored = lines(given.out);
    ASSERT_EQ(stored.size(), 1) << given.out.toStdString();
    EXPECT_LT(stored[0].value("face").toArray().at(2).toInt(), 512);  // the left face
    EXPECT_TRUE(given.err.contains(QStringLiteral("facescan: cannot store 1 of the faces of '%1': refused\n").arg(image)))
        << given.err.toStdString();
}

// Three add runs at once on the same photos of three faces, each in another
// order (so that one meets a photo another is storing): each prints every
// face of every photo, each face is stored once, and the thumbnails of the
// faces another run stored first are removed.
TEST(FacescanAdd, ThreeProcessesOnTheSamePhotosEachReportEveryFace)
{
    REQUIRE_SAMPLE_PHOTO(photo);
    QTemporaryDir dir;
    const QStringList images = threeFacePhotos(dir, photo, 4);
    const QString db = dir.filePath(QStringLiteral("shared.db"));
    const QStringList add = facelibtest::builtProgram(QStringLiteral(FACESCAN_PATH)) +
                            QStringList{QStringLiteral("add"), QStringLiteral("--db"), db};
    QStringList backward = images;
    std::reverse(backward.begin(), backward.end());
    const QStringList orders[3] = {images, backward, images.mid(2) + images.mid(0, 2)};
    facelibtest::ChildProcess runs[3];
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(runs[i].start(add + orders[i]));
    for (facelibtest::ChildProcess& run : runs) {
        ASSERT_TRUE(run.waitForFinished(facelibtest::timeLimit(120000)));
        EXPECT_EQ(run.exitCode(), 0) << run.err().toStdString();
        const QList<QJsonObject> printed = lines(QString::fromUtf8(run.out()));
        EXPECT_EQ(printed.size(), 3 * images.size()) << run.out().toStdString();
        QSet<QString> perImage[4];
        for (const QJsonObject& line : printed)
            perImage[images.indexOf(line.value("image").toString())].insert(line.value("thumbnail").toString());
        for (const QSet<QString>& faces : perImage)
            EXPECT_EQ(faces.size(), 3);
    }
    expectSound(storeState(db, db + QStringLiteral(".thumbs")), 3 * images.size(), "after three runs at once");
}

} // namespace
