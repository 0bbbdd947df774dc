// Fixture of the face store's editing tests: a real database file with the
// store's schema, helpers that write faces, names and kernel-data rows
// directly, and (over the stub engines) a clean script and no leaked libtkf
// block per test. The connection has no busy timeout, so a lock held by a
// second connection makes a commit fail at once.
#ifndef FACECORE_EDIT_FIXTURE_H
#define FACECORE_EDIT_FIXTURE_H

#include <memory>

#include <QByteArray>
#include <QSqlDatabase>

#include "facecore/qimagealgo_wrapped.h"
#include "qfacedatabase_fixture.h"
#include "stub_engines.h"
#include "tkf_testing.h"

class EditStoreTest : public FaceStoreTest {
protected:
    void SetUp() override
    {
        FaceStoreTest::SetUp();
        QSqlDatabase db = connection();
        db.close();
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
        ASSERT_TRUE(db.open());
        resetEngines();
        liveBefore = TKF_TestLiveBlocks();
    }
    void TearDown() override
    {
        FaceStoreTest::TearDown();
        EXPECT_EQ(TKF_TestLiveBlocks(), liveBefore) << "engine or bridge blocks leaked";
    }
    virtual void resetEngines() {}

    // A face of source (not reversed) with both rows under pindex; with
    // features it carries a 2240-byte Data blob and positive norms.
    void face(int pindex, const QString& source, int personId, bool features = true, int confirm = -1, int pID = 0,
              QRect rect = QRect(10, 10, 40, 40))
    {
        QSqlQuery query(connection());
        query.prepare(QStringLiteral("INSERT INTO Table3 (PIndex, FileName, x1, y1, x2, y2, Data, Norm1, Norm2, "
                                     "Integrity, ThumbnailPath, SourceWidth, SourceHeight, hideFace) "
                                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, 640, 480, 0)"));
        QByteArray data(2240, '\0');
        for (int i = 0; i < 2240; i += 2)
            data[i] = char((pindex * 7 + i) % 97);
        for (const QVariant& v :
             QVariantList{pindex, QFaceDataBase::reverseString(source), rect.left(), rect.top(), rect.right() + 1,
                          rect.bottom() + 1, features ? QVariant(data) : QVariant(QVariant::ByteArray),
                          features ? 900.0 : -1.0, features ? 900.0 : -1.0,
                          QStringLiteral("thumb%1.jpg").arg(pindex)})
            query.addBindValue(v);
        ASSERT_TRUE(query.exec()) << query.lastError().text().toStdString();
        query.prepare(QStringLiteral("INSERT INTO Table4 (PIndex, PersonId, pID, Symmetry, confirmFlag) "
                                     "VALUES (?, ?, ?, 0, ?)"));
        for (const QVariant& v : QVariantList{pindex, personId, features ? pID : -1, confirm})
            query.addBindValue(v);
        ASSERT_TRUE(query.exec()) << query.lastError().text().toStdString();
    }

    void name(int personId, const QVariant& text, int repIndex = -1)
    {
        QSqlQuery query(connection());
        query.prepare(QStringLiteral("INSERT INTO Table7 (PersonId, Name, RepIndex) VALUES (?, ?, ?)"));
        query.addBindValue(personId);
        query.addBindValue(text);
        query.addBindValue(repIndex);
        ASSERT_TRUE(query.exec()) << query.lastError().text().toStdString();
    }

    // A kernel-data row of the group, as the engine keys it.
    void kernel(int personId) { exec(QStringLiteral("INSERT INTO Table5 (chunk, Data) VALUES (%1, x'01')").arg(chunk(personId))); }
    bool hasKernel(int personId)
    {
        return scalar(QStringLiteral("SELECT COUNT(*) FROM Table5 WHERE chunk = %1").arg(chunk(personId))).toInt() > 0;
    }
    static qlonglong chunk(int personId) { return qlonglong(personId < 0 ? -personId : personId) + 83886081; }

    QVariant t4(const char* column, int pindex)
    {
        return scalar(QStringLiteral("SELECT %1 FROM Table4 WHERE PIndex = %2").arg(QLatin1String(column)).arg(pindex));
    }
    QVariant nameOf(int personId) { return scalar(QStringLiteral("SELECT Name FROM Table7 WHERE PersonId = %1").arg(personId)); }
    bool hasName(int personId)
    {
        return scalar(QStringLiteral("SELECT COUNT(*) FROM Table7 WHERE PersonId = %1").arg(personId)).toInt() > 0;
    }
    int counter4() { return scalar(QStringLiteral("SELECT indexvalue FROM Table6 WHERE indexno = 4")).toInt(); }

    // Every row of the tables the editing operations change, for "no change".
    QList<QVariantList> dump()
    {
        QList<QVariantList> all;
        for (const char* sql : {"SELECT * FROM Table3 ORDER BY PIndex", "SELECT * FROM Table4 ORDER BY PIndex",
                                "SELECT * FROM Table5 ORDER BY chunk", "SELECT * FROM Table6 ORDER BY indexno",
                                "SELECT * FROM Table7 ORDER BY PersonId", "SELECT * FROM Table8"})
            all += rows(QString::fromLatin1(sql));
        return all;
    }

    // True when the connection has no transaction open (a new one can begin).
    bool noOpenTransaction()
    {
        QSqlQuery query(connection());
        if (!query.exec(QStringLiteral("BEGIN")))
            return false;
        query.exec(QStringLiteral("ROLLBACK"));
        return true;
    }

    TkfTestScope scope;
    int64_t liveBefore = 0;
};

// A store test with a bridge of mode 3 over the stub engines, its call log
// cleared once the bridge is built.
class StubbedBridgeTest : public EditStoreTest {
protected:
    void resetEngines() override { stub::reset(); }
    void SetUp() override
    {
        EditStoreTest::SetUp();
        open();  // the schema
        bridge.reset(new QImageAlgo_wrapped(3));
        ASSERT_EQ(bridge->geterror(), 0);
        stub::calls().clear();
    }
    void TearDown() override
    {
        bridge.reset();
        EditStoreTest::TearDown();
        stub::reset();
    }
    stub::RecognitionOpsScript& ops() { return stub::recognitionOps(); }

    std::unique_ptr<QImageAlgo_wrapped> bridge;
};

#endif
