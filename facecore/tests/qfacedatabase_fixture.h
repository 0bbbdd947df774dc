// Test fixture of the face store: a real SQLite file in a temporary folder, a
// connection of the test's own and helpers that read the tables directly.
#ifndef FACECORE_QFACEDATABASE_FIXTURE_H
#define FACECORE_QFACEDATABASE_FIXTURE_H

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>
#include <ostream>

#include "facecore/qfacedatabase.h"

// Readable failure messages for the Qt values the tests compare.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QVariant& v, std::ostream* os)
{
    *os << (v.isNull() ? std::string("NULL") : v.toString().toStdString());
}
inline void PrintTo(const QRect& r, std::ostream* os)
{
    *os << "(" << r.left() << "," << r.top() << ")-(" << r.right() << "," << r.bottom() << ")";
}

class FaceStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("FRrecog.db"));
        connectionName = QStringLiteral("facestore-%1").arg(++connectionCount());
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
            db.setDatabaseName(path);
            ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
        }
    }

    void TearDown() override
    {
        store.reset();
        {
            QSqlDatabase db = connection();
            db.close();
        }
        QSqlDatabase::removeDatabase(connectionName);
    }

    QSqlDatabase connection() const { return QSqlDatabase::database(connectionName, false); }

    QFaceDataBase& open()
    {
        store.reset();
        store.reset(new QFaceDataBase(connection()));
        return *store;
    }

    // Runs a statement on the test's connection; fails the test when it fails.
    void exec(const QString& sql)
    {
        QSqlQuery query(connection());
        EXPECT_TRUE(query.exec(sql)) << sql.toStdString() << ": " << query.lastError().text().toStdString();
    }

    // The first column of the first row, or an invalid value without a row.
    QVariant scalar(const QString& sql)
    {
        QSqlQuery query(connection());
        if (!query.exec(sql) || !query.next())
            return QVariant();
        return query.value(0);
    }

    // Every row of the statement, each as its columns' values.
    QList<QVariantList> rows(const QString& sql)
    {
        QList<QVariantList> result;
        QSqlQuery query(connection());
        EXPECT_TRUE(query.exec(sql)) << sql.toStdString();
        while (query.next()) {
            QVariantList row;
            for (int i = 0; i < query.record().count(); ++i)
                row.append(query.value(i));
            result.append(row);
        }
        return result;
    }

    int count(const QString& table) { return scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toInt(); }

    // A stored face written directly: Table3 and Table4 rows under pindex,
    // fileName already reversed, (x1, y1, x2, y2) one past the face.
    void insertFace(int pindex, const QString& fileName, QRect stored, int personId, int pID = 0, int hidden = 0,
                    QSize sourceSize = QSize(640, 480))
    {
        QSqlQuery query(connection());
        query.prepare(QStringLiteral("INSERT INTO Table3 (PIndex, FileName, x1, y1, x2, y2, Data, Norm1, Norm2, "
                                     "Integrity, ThumbnailPath, SourceWidth, SourceHeight, hideFace) "
                                     "VALUES (?, ?, ?, ?, ?, ?, NULL, -1, -1, 1, ?, ?, ?, ?)"));
        for (const QVariant& v : QVariantList{pindex, fileName, stored.left(), stored.top(), stored.right() + 1,
                                              stored.bottom() + 1, QStringLiteral("thumb%1.jpg").arg(pindex),
                                              sourceSize.width(), sourceSize.height(), hidden})
            query.addBindValue(v);
        ASSERT_TRUE(query.exec()) << query.lastError().text().toStdString();
        query.prepare(QStringLiteral("INSERT INTO Table4 (PIndex, PersonId, pID, Symmetry, confirmFlag) "
                                     "VALUES (?, ?, ?, 0, -1)"));
        query.addBindValue(pindex);
        query.addBindValue(personId);
        query.addBindValue(pID);
        ASSERT_TRUE(query.exec()) << query.lastError().text().toStdString();
    }

    // Turns a stored face into a deleted one not yet cleared.
    void tombstone(int pindex)
    {
        exec(QStringLiteral("UPDATE Table3 SET x1 = NULL, y1 = NULL, x2 = NULL, y2 = NULL, Data = NULL, "
                            "Norm1 = NULL, Norm2 = NULL, ThumbnailPath = NULL, SourceWidth = NULL, "
                            "SourceHeight = NULL WHERE PIndex = %1")
                 .arg(pindex));
        exec(QStringLiteral("UPDATE Table4 SET PersonId = NULL, pID = -1, ThumbnailImage = NULL, Symmetry = NULL "
                            "WHERE PIndex = %1")
                 .arg(pindex));
    }

    static QImage greyImage(int width, int height)
    {
        QImage image(width, height, QImage::Format_RGB888);
        image.fill(QColor(128, 128, 128));
        return image;
    }

    static int& connectionCount()
    {
        static int n = 0;
        return n;
    }

    QTemporaryDir dir;
    QString path;
    QString connectionName;
    std::unique_ptr<QFaceDataBase> store;
};

#endif
