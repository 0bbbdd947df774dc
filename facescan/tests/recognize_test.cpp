// facescan recognize, add --face and assign of a face not stored yet, run as
// processes on a real photo: recognition leaves the database file as it was,
// the given rectangles are stored (in the file's pixels, also for a photo
// that the thumbnailer scales down), and assign stores and names a face.
#include <gtest/gtest.h>

#include <algorithm>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include "facescan_db.h"
#include "facescan_run.h"

namespace {

using facescantest::facescan;
using facescantest::ProcessResult;

QList<QJsonObject> jsonLines(const QString& out)
{
    QList<QJsonObject> objects;
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        objects << QJsonDocument::fromJson(line.toUtf8()).object();
    return objects;
}

QRect rectOf(const QJsonObject& line)
{
    const QJsonArray a = line.value(QStringLiteral("face")).toArray();
    return QRect(QPoint(a[0].toInt(), a[1].toInt()), QPoint(a[2].toInt(), a[3].toInt()));
}

QStringList faceIdsOf(const QJsonObject& line)
{
    QStringList ids;
    for (const QJsonValue& v : line.value(QStringLiteral("faceIds")).toArray())
        ids << v.toString();
    return ids;
}

class FacescanRecognition : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A semaphore key of this process's own for its facescan runs.
        qputenv("FACEHUB_SEMAPHORE_KEY", "facescan-recognize-test-" + QByteArray::number(QCoreApplication::applicationPid()));
        ASSERT_TRUE(dir.isValid());
        db = dir.filePath(QStringLiteral("faces.db"));
        REQUIRE_SAMPLE_PHOTO(sample);
        photo = QImage(sample).convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(photo.isNull());
    }
    ProcessResult run(const QString& command, const QStringList& args)
    {
        return facescan(QStringList{command, QStringLiteral("--db"), db} + args);
    }
    // The photo (a little brighter by `by`, scaled by `scale`) as a PNG file.
    QString write(const QString& name, int by = 0, double scale = 1.0)
    {
        QImage image = photo;
        for (int y = 0; y < image.height(); ++y) {
            QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                line[x] = qRgb(qMin(255, qRed(line[x]) + by), qMin(255, qGreen(line[x]) + by),
                               qMin(255, qBlue(line[x]) + by));
        }
        if (scale != 1.0)
            image = image.scaled(int(image.width() * scale), int(image.height() * scale), Qt::IgnoreAspectRatio,
                                 Qt::SmoothTransformation);
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }
    QByteArray fileHash(const QString& path)
    {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    }
    QVariant inspect(const QString& sql) { return facescantest::inspect(db, sql); }

    QTemporaryDir dir;
    QString db;
    QImage photo;
};

// recognize finds the named person in another photo of her, prints the lines
// add prints, and writes nothing: the database file and the thumbnail folder
// stay as they were.
TEST_F(FacescanRecognition, RecognizeFindsTheNamedPersonAndWritesNothing)
{
    const QString first = write(QStringLiteral("first.png"));
    const QString other = write(QStringLiteral("other.png"), 8);
    ProcessResult r = run(QStringLiteral("add"), {first});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QList<QJsonObject> added = jsonLines(r.out);
    ASSERT_FALSE(added.isEmpty());

    // Nobody named yet: no line.
    r = run(QStringLiteral("recognize"), {other});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();

    r = run(QStringLiteral("name"), {faceIdsOf(added[0]).value(0), QStringLiteral("Eileen")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QByteArray before = fileHash(db);
    const QStringList thumbs = QDir(db + QStringLiteral(".thumbs")).entryList(QDir::Files);

    r = run(QStringLiteral("recognize"), {other, first});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QList<QJsonObject> lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), 2) << r.out.toStdString();
    EXPECT_EQ(lines[0].value(QStringLiteral("image")).toString(), other);
    EXPECT_EQ(lines[1].value(QStringLiteral("image")).toString(), first);
    for (const QJsonObject& line : lines) {
        EXPECT_EQ(faceIdsOf(line).value(0), QStringLiteral("Eileen"));
        EXPECT_EQ(line.value(QStringLiteral("thumbnail")).toString(), QString());
        EXPECT_TRUE(line.contains(QStringLiteral("confirmed")) && line.contains(QStringLiteral("unknown")));
    }
    EXPECT_EQ(rectOf(lines[1]), rectOf(added[0]));  // the stored photo itself: the same face
    EXPECT_EQ(fileHash(db), before);
    EXPECT_EQ(QDir(db + QStringLiteral(".thumbs")).entryList(QDir::Files), thumbs);

    struct Case {
        const char* what;
        QStringList args;
        int exitCode;
    } errors[] = {
        {"no image", {}, 2},
        {"an unreadable image", {dir.filePath(QStringLiteral("missing.png"))}, 1},
    };
    for (const Case& c : errors) {
        SCOPED_TRACE(c.what);
        r = run(QStringLiteral("recognize"), c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
    EXPECT_EQ(fileHash(db), before);
}

// add --face stores the given rectangle (mapped through the scaled-down
// thumbnail for a photo larger than 1280 x 960) with the image as its
// thumbnail; a second run answers from the store.
TEST_F(FacescanRecognition, AddStoresTheGivenFaces)
{
    const QString first = write(QStringLiteral("detected.png"));
    ProcessResult r = run(QStringLiteral("add"), {first});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QList<QJsonObject> detected = jsonLines(r.out);
    ASSERT_FALSE(detected.isEmpty());
    const QRect face = rectOf(detected[0]);

    struct Case {
        const char* what;
        double scale;
    } cases[] = {{"as large as the thumbnail", 1.0}, {"scaled down for the thumbnail", 2.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString image = write(QStringLiteral("given-%1.png").arg(c.scale), 0, c.scale);
        const QRect given(face.topLeft() * c.scale, face.bottomRight() * c.scale);
        const QStringList args{image, QStringLiteral("--face"), QString::number(given.left()),
                               QString::number(given.top()), QString::number(given.right()),
                               QString::number(given.bottom())};
        r = run(QStringLiteral("add"), args);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QList<QJsonObject> lines = jsonLines(r.out);
        ASSERT_EQ(lines.size(), 1) << r.out.toStdString();
        const QRect stored = rectOf(lines[0]);
        // Through the thumbnail's pixels and back: within a pixel or two.
        const int slack = c.scale == 1.0 ? 0 : 3;
        EXPECT_LE(qAbs(stored.left() - given.left()), slack);
        EXPECT_LE(qAbs(stored.top() - given.top()), slack);
        EXPECT_LE(qAbs(stored.right() - given.right()), slack);
        EXPECT_LE(qAbs(stored.bottom() - given.bottom()), slack);
        EXPECT_EQ(lines[0].value(QStringLiteral("thumbnail")).toString(), QFileInfo(image).absoluteFilePath());
        EXPECT_TRUE(faceIdsOf(lines[0]).value(0).startsWith(QStringLiteral("Untitled:-")));

        const QString out = r.out;
        r = run(QStringLiteral("add"), args);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, out);  // answered from the store
    }
    EXPECT_EQ(inspect(QStringLiteral("SELECT COUNT(*) FROM Table3")).toInt(), detected.size() + 2);

    const QString other = write(QStringLiteral("other.png"));
    struct Error {
        const char* what;
        QStringList args;
        int exitCode;
    } errors[] = {
        {"three corners", {other, "--face", "1", "2", "3"}, 2},
        {"not a number", {other, "--face", "1", "2", "x", "4"}, 2},
        {"crossed corners", {other, "--face", "50", "50", "10", "10"}, 2},
        {"two images", {other, first, "--face", "10", "10", "60", "60"}, 2},
        {"outside the image", {other, "--face", "10", "10", "60", "600"}, 1},
        {"on the left edge: the store refuses it", {other, "--face", "0", "10", "60", "70"}, 1},
    };
    for (const Error& e : errors) {
        SCOPED_TRACE(e.what);
        r = run(QStringLiteral("add"), e.args);
        EXPECT_EQ(r.exitCode, e.exitCode) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    }
    EXPECT_EQ(inspect(QStringLiteral("SELECT COUNT(*) FROM Table3")).toInt(), detected.size() + 2);
}

// assign on a face that is not stored stores it at the rectangle and names
// it; assigning it again reassigns the stored face; an unnamed group's face
// id that names no group stores nothing.
TEST_F(FacescanRecognition, AssignStoresAFaceNotStoredYet)
{
    const QString first = write(QStringLiteral("first.png"));
    ProcessResult r = run(QStringLiteral("add"), {first});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QRect face = rectOf(jsonLines(r.out).value(0));
    const QString image = write(QStringLiteral("new.png"), 4);
    const QStringList corners{QString::number(face.left()), QString::number(face.top()),
                              QString::number(face.right()), QString::number(face.bottom())};

    r = run(QStringLiteral("assign"), QStringList{image} + corners + QStringList{"Untitled:-999"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(inspect(QStringLiteral("SELECT COUNT(*) FROM Table3")).toInt(), 1);

    for (const char* name : {"Eileen", "Erin"}) {
        SCOPED_TRACE(name);
        r = run(QStringLiteral("assign"), QStringList{image} + corners + QStringList{QString::fromLatin1(name)});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QList<QJsonObject> lines = jsonLines(r.out);
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(rectOf(lines[0]), face);
        EXPECT_EQ(faceIdsOf(lines[0]), QStringList{QString::fromLatin1(name)});
        EXPECT_EQ(inspect(QStringLiteral("SELECT COUNT(*) FROM Table3")).toInt(), 2);
    }
    r = run(QStringLiteral("groups"), {QStringLiteral("named")});
    EXPECT_EQ(r.exitCode, 0);
    const QList<QJsonObject> groups = jsonLines(r.out);
    ASSERT_EQ(groups.size(), 1) << r.out.toStdString();
    EXPECT_EQ(groups[0].value(QStringLiteral("faceId")).toString(), QStringLiteral("Erin"));
    EXPECT_EQ(groups[0].value(QStringLiteral("faces")).toInt(), 1);
}

// The same photo under two file names and a brighter copy: after the first
// one's group is named, each other face's list is exactly its own unnamed
// group and the person (no empty slot, nothing else), and the named face
// itself is confirmed without candidates.
TEST_F(FacescanRecognition, CandidatesAfterNamingOneOfTwoAlikeFaces)
{
    const QString first = write(QStringLiteral("first.png"));
    ProcessResult r = run(QStringLiteral("add"), {first});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    ASSERT_EQ(faceIdsOf(jsonLines(r.out).value(0)), QStringList{QStringLiteral("Untitled:-101")}) << r.out.toStdString();
    // A photo known to have a face with features: none is a failure, never a skip.
    ASSERT_GE(inspect(QStringLiteral("SELECT COUNT(*) FROM Table3 WHERE Data IS NOT NULL")).toInt(), 1);
    r = run(QStringLiteral("name"), {QStringLiteral("Untitled:-101"), QStringLiteral("Eileen")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    const QString same = dir.filePath(QStringLiteral("same.png"));
    ASSERT_TRUE(QFile::copy(first, same));
    const QString brighter = write(QStringLiteral("brighter.png"), 8);
    r = run(QStringLiteral("add"), {same, brighter, first});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QList<QJsonObject> lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), 3) << r.out.toStdString();
    EXPECT_EQ(faceIdsOf(lines[0]), (QStringList{QStringLiteral("Untitled:-102"), QStringLiteral("Eileen")}));
    EXPECT_EQ(faceIdsOf(lines[1]), (QStringList{QStringLiteral("Untitled:-103"), QStringLiteral("Eileen")}));
    EXPECT_EQ(faceIdsOf(lines[2]), QStringList{QStringLiteral("Eileen")});
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(lines[i].value(QStringLiteral("confirmed")).toBool());
        EXPECT_FALSE(lines[i].value(QStringLiteral("unknown")).toBool());  // a named person is among them
    }
    EXPECT_TRUE(lines[2].value(QStringLiteral("confirmed")).toBool());
}

// find: the recogniser's detection, in the file's pixels (also through the
// scaled-down thumbnail), leaving out a face the user hid, storing nothing.
TEST_F(FacescanRecognition, FindDetectsWithoutStoring)
{
    const QString first = write(QStringLiteral("first.png"));
    const QString large = write(QStringLiteral("large.png"), 0, 2.5);
    const QString hidden = write(QStringLiteral("hidden.png"));
    ProcessResult r = run(QStringLiteral("add"), {first, hidden});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QRect face = rectOf(jsonLines(r.out).value(0));
    ASSERT_TRUE(face.isValid()) << r.out.toStdString();
    r = run(QStringLiteral("hide"), QStringList{hidden, QString::number(face.left()), QString::number(face.top()),
                                                QString::number(face.right()), QString::number(face.bottom())});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QByteArray before = fileHash(db);

    const QString missing = dir.filePath(QStringLiteral("missing.png"));
    r = run(QStringLiteral("find"), {first, missing, large, hidden});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("facescan: cannot read image '%1'").arg(missing))) << r.err.toStdString();
    const QList<QJsonObject> lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), 3) << r.out.toStdString();
    const auto faces = [](const QJsonObject& line) {
        QList<QRect> rects;
        for (const QJsonValue& v : line.value(QStringLiteral("faces")).toArray()) {
            const QJsonArray a = v.toArray();
            rects << QRect(QPoint(a[0].toInt(), a[1].toInt()), QPoint(a[2].toInt(), a[3].toInt()));
        }
        return rects;
    };
    const QSize size = photo.size();
    EXPECT_EQ(lines[0], (QJsonObject{{QStringLiteral("image"), first},
                                     {QStringLiteral("imageSize"), QJsonArray{size.width(), size.height()}},
                                     {QStringLiteral("faces"), QJsonArray{QJsonArray{face.left(), face.top(),
                                                                                     face.right(), face.bottom()}}}}));
    EXPECT_EQ(lines[1].value(QStringLiteral("imageSize")).toArray(),
              (QJsonArray{int(size.width() * 2.5), int(size.height() * 2.5)}));
    const QList<QRect> scaled = faces(lines[1]);
    ASSERT_EQ(scaled.size(), 1) << r.out.toStdString();
    // Through the thumbnail's pixels and back: within a few pixels.
    EXPECT_LE(qAbs(scaled[0].left() - face.left() * 2.5), 4);
    EXPECT_LE(qAbs(scaled[0].bottom() - face.bottom() * 2.5), 4);
    EXPECT_EQ(lines[2].value(QStringLiteral("image")).toString(), hidden);
    EXPECT_TRUE(faces(lines[2]).isEmpty()) << r.out.toStdString();
    EXPECT_EQ(fileHash(db), before);
    EXPECT_EQ(run(QStringLiteral("find"), {}).exitCode, 2);
}

// A store that refuses the faces of one image in the middle of a run: the
// other images are stored and printed, that one gets an error line and no
// rows, and the exit status is 1.
TEST_F(FacescanRecognition, AddReportsFacesTheStoreRefused)
{
    const QString a = write(QStringLiteral("a.png"));
    const QString b = write(QStringLiteral("b.png"));
    const QString c = write(QStringLiteral("c.png"));
    ProcessResult r = run(QStringLiteral("add"), {a});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QString reversedB = QFileInfo(b).absoluteFilePath();
    std::reverse(reversedB.begin(), reversedB.end());
    {
        QSqlDatabase conn = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("trigger"));
        conn.setDatabaseName(db);
        ASSERT_TRUE(conn.open());
        QSqlQuery q(conn);
        ASSERT_TRUE(q.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON Table3 WHEN NEW.FileName = '%1' "
                                          "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                               .arg(reversedB)));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("trigger"));
    r = run(QStringLiteral("add"), {b, c});
    EXPECT_EQ(r.exitCode, 1);
    // (The PNG decoder may add warnings of its own.)
    EXPECT_EQ(r.err.count(QStringLiteral("facescan: ")), 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("facescan: cannot store the faces of '%1': refused\n").arg(b))) << r.err.toStdString();
    const QList<QJsonObject> lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), 1) << r.out.toStdString();
    EXPECT_EQ(lines[0].value(QStringLiteral("image")).toString(), c);
    EXPECT_EQ(inspect(QStringLiteral("SELECT COUNT(*) FROM Table3 WHERE FileName = '%1'").arg(reversedB)).toInt(), 0);
}

} // namespace
