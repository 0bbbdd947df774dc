// facescan name, merge, forget and persons (and the candidates add prints), run
// as processes on a temporary database. The faces are scripted: rows written
// the way the face store writes a face with features; one test runs on a real
// photo.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <cstring>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include "facescan_run.h"

namespace {

using CommandRun = facescantest::ProcessResult;
using facescantest::facescan;

QString reversed(const QString& s)
{
    QString r = s;
    std::reverse(r.begin(), r.end());
    return r;
}

class FacescanEdit : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        db = dir.filePath(QStringLiteral("faces.db"));
        QImage image(320, 240, QImage::Format_RGB32);
        image.fill(qRgb(90, 120, 150));
        for (const char* name : {"a.png", "b.png", "c.png"}) {
            images << dir.filePath(QLatin1String(name));
            ASSERT_TRUE(image.save(images.last(), "PNG"));
        }
        // add creates the schema (the pictures hold no face).
        const CommandRun created = facescan({QStringLiteral("add"), QStringLiteral("--db"), db, images[0]});
        ASSERT_EQ(created.exitCode, 0) << created.err.toStdString();
        face(1, images[0], -101, 11);
        face(2, images[1], -102, 11);
        face(3, images[2], -103, 29);
    }

    // A stored face with features (two random vectors, their norms) in group
    // personId, of the image's full size; vectors of one seed look alike.
    void face(int pindex, const QString& image, int personId, uint32_t seed)
    {
        QByteArray data(2240, '\0');
        double norms[2] = {0, 0};
        uint32_t state = seed;
        for (int i = 0; i < 1120; ++i) {
            state = state * 1664525u + 1013904223u;
            const int16_t v = int16_t(int32_t(state >> 16) % 2001 - 1000 + (i * pindex) % 7);
            std::memcpy(data.data() + 2 * i, &v, 2);
            norms[i / 560] += double(v) * v;
        }
        QSqlDatabase c = connection();
        QSqlQuery q(c);
        q.prepare(QStringLiteral("INSERT INTO Table3 (PIndex, FileName, x1, y1, x2, y2, Data, Norm1, Norm2, Integrity, "
                                 "ThumbnailPath, SourceWidth, SourceHeight, hideFace) "
                                 "VALUES (?, ?, 100, 60, 200, 160, ?, ?, ?, 1, NULL, 320, 240, 0)"));
        for (const QVariant& v : QVariantList{pindex, reversed(QFileInfo(image).absoluteFilePath()), data,
                                              std::sqrt(norms[0]), std::sqrt(norms[1])})
            q.addBindValue(v);
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
        q.prepare(QStringLiteral("INSERT INTO Table4 (PIndex, PersonId, pID, Symmetry, confirmFlag) "
                                 "VALUES (?, ?, 0, 0, -1)"));
        q.addBindValue(pindex);
        q.addBindValue(personId);
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
    }

    QSqlDatabase connection()
    {
        if (!QSqlDatabase::contains(QStringLiteral("inspect"))) {
            QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("inspect"));
            c.setDatabaseName(db);
            EXPECT_TRUE(c.open());
        }
        return QSqlDatabase::database(QStringLiteral("inspect"));
    }
    void TearDown() override { QSqlDatabase::removeDatabase(QStringLiteral("inspect")); }

    int scalar(const QString& sql)
    {
        QSqlQuery q(connection());
        return q.exec(sql) && q.next() ? q.value(0).toInt() : -999;
    }

    CommandRun run(const QString& command, QStringList args)
    {
        args.prepend(db);
        args.prepend(QStringLiteral("--db"));
        args.prepend(command);
        return facescan(args);
    }

    QTemporaryDir dir;
    QString db;
    QStringList images;
};

TEST_F(FacescanEdit, NameMergeListAndForget)
{
    CommandRun r = run(QStringLiteral("persons"), {});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("{\"personId\": -103, \"name\": null, \"faces\": 1}\n"
                                    "{\"personId\": -102, \"name\": null, \"faces\": 1}\n"
                                    "{\"personId\": -101, \"name\": null, \"faces\": 1}\n"));

    r = run(QStringLiteral("name"), {QStringLiteral("-101"), QStringLiteral("Ann \"A\"")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("{\"personId\": -101, \"name\": \"Ann \\\"A\\\"\"}\n"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table5 WHERE chunk = %1").arg(101 + 83886081)), 1);

    r = run(QStringLiteral("merge"), {QStringLiteral("-102"), QStringLiteral("-101")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("{\"merged\": [-102, -101], \"personId\": 102}\n"));
    r = run(QStringLiteral("persons"), {});
    EXPECT_EQ(r.out, QStringLiteral("{\"personId\": -103, \"name\": null, \"faces\": 1}\n"
                                    "{\"personId\": 102, \"name\": \"Ann \\\"A\\\"\", \"faces\": 2}\n"));

    // add reads the image's stored face back with the candidates its features
    // match; a plain picture has no eyes to find, so there are none.
    r = facescan({QStringLiteral("add"), QStringLiteral("--db"), db, images[2]});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("{\"image\": \"%1\", \"face\": [100, 60, 199, 159], \"personId\": -103, "
                                    "\"candidates\": []}\n")
                         .arg(images[2]));

    // forget clears the image's face and its rows; the group keeps the other.
    r = run(QStringLiteral("forget"), {images[0]});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("{\"image\": \"%1\", \"faces\": 1}\n").arg(images[0]));
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table3 WHERE PIndex = 1")), 0);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table4 WHERE PIndex = 1")), 0);
    r = run(QStringLiteral("persons"), {});
    EXPECT_EQ(r.out, QStringLiteral("{\"personId\": -103, \"name\": null, \"faces\": 1}\n"
                                    "{\"personId\": 102, \"name\": \"Ann \\\"A\\\"\", \"faces\": 1}\n"));
}

TEST_F(FacescanEdit, RefusalsAndUsage)
{
    const struct {
        QString command;
        QStringList args;
        int exitCode;
    } cases[] = {
        {QStringLiteral("merge"), {QStringLiteral("-101"), QStringLiteral("0")}, 1},    // nothing to merge
        {QStringLiteral("merge"), {QStringLiteral("-101"), QStringLiteral("555")}, 1},  // no such group
        {QStringLiteral("name"), {QStringLiteral("-1"), QStringLiteral("Marker")}, 1},  // the marker row
        {QStringLiteral("name"), {QStringLiteral("555"), QStringLiteral("Ghost")}, 1},  // no such group
        {QStringLiteral("merge"), {QStringLiteral("555"), QStringLiteral("555")}, 1},   // no such group
        {QStringLiteral("name"), {QStringLiteral("x"), QStringLiteral("Ann")}, 2},
        {QStringLiteral("merge"), {QStringLiteral("-101")}, 2},
        {QStringLiteral("forget"), {}, 2},
        {QStringLiteral("persons"), {QStringLiteral("extra")}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.command + " " + c.args.join(' ')).toStdString());
        const CommandRun r = run(c.command, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_TRUE(r.err.startsWith(c.exitCode == 2 ? QStringLiteral("usage: facescan ") : QStringLiteral("facescan: ")))
            << r.err.toStdString();
    }
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table7")), 0);
    // An image that was never added is forgotten without a face.
    const CommandRun r = run(QStringLiteral("forget"), {dir.filePath(QStringLiteral("never.png"))});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.endsWith(QStringLiteral("\"faces\": 0}\n")));
}

// A photo of a person (from the scikit-image sample data, which test.sh unpacks
// when the package is not installed), or an empty string.
QString samplePhoto()
{
    const QByteArray unpacked = qgetenv("FACELIB_SKIMAGE_DATA");
    if (!unpacked.isEmpty() && QFileInfo::exists(QString::fromLocal8Bit(unpacked) + QStringLiteral("/astronaut.png")))
        return QString::fromLocal8Bit(unpacked) + QStringLiteral("/astronaut.png");
    for (const char* path : {"data/fetched/skimage/astronaut.png",
                             "/usr/lib/python3/dist-packages/skimage/data/astronaut.png"}) {
        const QString full = QString::fromLatin1(path).startsWith(QLatin1Char('/'))
                                 ? QString::fromLatin1(path)
                                 : QStringLiteral(FACESCAN_SOURCE_ROOT "/") + QLatin1String(path);
        if (QFileInfo::exists(full))
            return full;
    }
    return QString();
}

// add a photo, name one of its faces, then add another photo of the same
// person (the photo a little brighter): the person is among its candidates.
// Skipped when the photo is not at hand or the tables find no face with
// features in it.
TEST_F(FacescanEdit, ANamedPersonIsACandidateInAnotherPhoto)
{
    const QString photo = samplePhoto();
    if (photo.isEmpty())
        GTEST_SKIP() << "no sample photo";
    CommandRun r = facescan({QStringLiteral("add"), QStringLiteral("--db"), db, photo});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const int person = scalar(QStringLiteral("SELECT t4.PersonId FROM Table4 t4 JOIN Table3 t3 ON t3.PIndex = t4.PIndex "
                                             "WHERE t3.Data IS NOT NULL AND t3.FileName = '%1' ORDER BY t3.PIndex")
                                  .arg(reversed(QFileInfo(photo).absoluteFilePath())));
    if (person == -999)
        GTEST_SKIP() << "the tables find no face with features in " << photo.toStdString();
    r = run(QStringLiteral("name"), {QString::number(person), QStringLiteral("Eileen")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    QImage brighter(photo);
    brighter = brighter.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < brighter.height(); ++y)
        for (int x = 0; x < brighter.width(); ++x) {
            const QRgb c = brighter.pixel(x, y);
            brighter.setPixel(x, y, qRgb(qMin(255, qRed(c) + 8), qMin(255, qGreen(c) + 8), qMin(255, qBlue(c) + 8)));
        }
    const QString second = dir.filePath(QStringLiteral("second.png"));
    ASSERT_TRUE(brighter.save(second, "PNG"));
    r = facescan({QStringLiteral("add"), QStringLiteral("--db"), db, second});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("{\"personId\": %1, \"name\": \"Eileen\", \"confidence\": ").arg(person)))
        << r.out.toStdString();
}

}  // namespace
