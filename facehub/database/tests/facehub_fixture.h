// Fixture of the face API's tests: a database object on a real SQLite file in
// a temporary folder, a thumbnailer that records its calls, and helpers that
// write faces and names directly in the store's schema.
#ifndef FACEHUB_TESTS_FIXTURE_H
#define FACEHUB_TESTS_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>

#include <QMutex>
#include <QMutexLocker>
#include <QRect>
#include <QSize>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include "facecore/qfacedatabase.h"
#include "kwfacedatabase_p.h"
#include "facehub/kwfacedatabase.h"
#include "facehub/kwfacethumbnailer.h"
#include "../../tests/client/client_support.h"

namespace facehubtest {

// Records every call; answers nothing unless a test connects to its calls.
class RecordingThumbnailer : public KwFaceThumbnailer
{
public:
    void createThumbnail(const QString& sourceId, KwFaceThumbnailer::ThumbnailSizeHint, const QSize&) override
    {
        QMutexLocker locker(&mutex);
        thumbnailRequests.append(sourceId);
    }
    void createFaceThumbnail(const QString& sourceId, const QSize&, const QRect&) override
    {
        QMutexLocker locker(&mutex);
        faceThumbnailRequests.append(sourceId);
    }
    void removeFaceThumbnails(const QStringList& paths) override
    {
        QMutexLocker locker(&mutex);
        removed.append(paths);
        ++removeCalls;
    }
    QStringList removedPaths()
    {
        QMutexLocker locker(&mutex);
        return removed;
    }

    QMutex mutex;
    QStringList thumbnailRequests, faceThumbnailRequests, removed;
    int removeCalls = 0;  // calls of removeFaceThumbnails
};

// Every model a test builds is wrapped in tested(): a Fatal model tester for
// its whole life.
using facehubsamples::tested;

struct FaceRow {
    int pindex;
    QString source;  // as the client gives it (not reversed)
    QRect rect;      // inclusive edges
    int personId;    // 0 for none
    QString thumbnail = QString();
    QSize sourceSize = QSize(640, 480);
    bool hidden = false;
    int confirmFlag = -1;
    int userConfirmed = 0;
};

class FaceHubTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        open();
    }
    void TearDown() override { db.reset(); }

    void open(const QString& file = QStringLiteral("faces.db"))
    {
        db.reset();
        db.reset(new KwFaceDatabase(thumbnailer, dir.filePath(file)));
        ASSERT_TRUE(db->isValid()) << db->errorString().toStdString();
    }

    FaceDatabasePrivate* priv() const { return KwFaceDatabaseAccess::d(*db); }
    QFaceDataBase* store() const { return priv()->faceLibHandle(); }

    // Runs one statement with bound values under the store lock.
    QSqlQuery exec(const QString& sql, const QVariantList& values = {})
    {
        QMutexLocker locker(store()->lock());
        QSqlQuery query(store()->getDataBase());
        EXPECT_TRUE(query.prepare(sql)) << query.lastError().text().toStdString();
        for (const QVariant& v : values)
            query.addBindValue(v);
        EXPECT_TRUE(query.exec()) << sql.toStdString() << ": " << query.lastError().text().toStdString();
        return query;
    }
    QVariant scalar(const QString& sql, const QVariantList& values = {})
    {
        QMutexLocker locker(store()->lock());
        QSqlQuery query = exec(sql, values);
        return query.next() ? query.value(0) : QVariant();
    }

    // A stored face (both rows, features present) as the store writes it.
    void face(const FaceRow& f)
    {
        exec(QStringLiteral("INSERT INTO Table3 (PIndex, FileName, x1, y1, x2, y2, Data, Norm1, Norm2, Integrity, "
                            "ThumbnailPath, SourceWidth, SourceHeight, hideFace) "
                            "VALUES (?, ?, ?, ?, ?, ?, x'00', 900.0, 900.0, 1, ?, ?, ?, ?)"),
             {f.pindex, QFaceDataBase::reverseString(f.source), f.rect.left(), f.rect.top(), f.rect.right() + 1,
              f.rect.bottom() + 1, f.thumbnail.isNull() ? QStringLiteral("thumb%1.jpg").arg(f.pindex) : f.thumbnail,
              f.sourceSize.width(), f.sourceSize.height(), f.hidden ? 1 : 0});
        exec(QStringLiteral("INSERT INTO Table4 (PIndex, PersonId, pID, Symmetry, confirmFlag, UserConfirmedFlag) "
                            "VALUES (?, ?, 0, 0, ?, ?)"),
             {f.pindex, f.personId == 0 ? QVariant(QVariant::Int) : QVariant(f.personId), f.confirmFlag,
              f.userConfirmed});
    }
    // A name row of a person (a null QVariant for a NULL name).
    void name(int personId, const QVariant& text, int repIndex = -1)
    {
        exec(QStringLiteral("INSERT OR REPLACE INTO Table7 (PersonId, Name, RepIndex) VALUES (?, ?, ?)"),
             {personId, text, repIndex});
    }

    QTemporaryDir dir;
    RecordingThumbnailer thumbnailer;
    std::unique_ptr<KwFaceDatabase> db;
};

} // namespace facehubtest

#endif
