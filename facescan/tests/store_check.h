// Photos of three faces, and the soundness check of a database and its
// thumbnail folder after concurrent, refused or killed adds: every face once,
// rows in pairs, no source left incomplete, every thumbnail file named by a row
// and every row's file there.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

namespace facescantest {

// n pictures of three faces side by side (the photo, mirrored, and again),
// each a little brighter than the one before, as PNG files in dir.
inline QStringList threeFacePhotos(const QTemporaryDir& dir, const QString& photo, int n)
{
    const QImage original = QImage(photo).convertToFormat(QImage::Format_RGB32);
    QStringList paths;
    for (int i = 0; i < n; ++i) {
        QImage image(original.width() * 3, original.height(), QImage::Format_RGB32);
        {
            QPainter painter(&image);
            painter.drawImage(0, 0, original);
            painter.drawImage(original.width(), 0, original.mirrored(true, false));
            painter.drawImage(original.width() * 2, 0, original);
            painter.fillRect(image.rect(), QColor(255, 255, 255, 4 * i));
        }
        paths << dir.filePath(QStringLiteral("three%1.png").arg(i));
        EXPECT_TRUE(image.save(paths.last(), "PNG"));
    }
    return paths;
}

struct StoreState {
    QString integrity;
    int faces = -1;            // Table3 rows
    int distinctFaces = -1;    // by source and rectangle
    int unpaired = -1;         // Table3 rows without their Table4 row, and the reverse
    int incomplete = 0;        // sources marked incomplete
    QStringList orphanFiles;   // thumbnail files no row names
    QStringList missingFiles;  // rows naming a file that is not there
};

inline StoreState storeState(const QString& dbPath, const QString& thumbnailFolder)
{
    StoreState s;
    QSet<QString> named;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("storestate"));
        db.setDatabaseName(dbPath);
        if (db.open()) {
            QSqlQuery q(db);
            const auto number = [&](const char* sql) {
                return q.exec(QString::fromLatin1(sql)) && q.next() ? q.value(0).toInt() : -1;
            };
            s.integrity = q.exec(QStringLiteral("PRAGMA integrity_check")) && q.next() ? q.value(0).toString()
                                                                                       : QString();
            s.faces = number("SELECT COUNT(*) FROM Table3");
            s.distinctFaces = number("SELECT COUNT(*) FROM (SELECT DISTINCT FileName, x1, y1, x2, y2 FROM Table3)");
            s.unpaired = number("SELECT (SELECT COUNT(*) FROM Table3 WHERE PIndex NOT IN (SELECT PIndex FROM Table4)) + "
                                "(SELECT COUNT(*) FROM Table4 WHERE PIndex != 0 AND PIndex NOT IN "
                                "(SELECT PIndex FROM Table3))");
            if (number("SELECT COUNT(*) FROM sqlite_master WHERE name = 'IncompleteSources'") == 1)
                s.incomplete = number("SELECT COUNT(*) FROM IncompleteSources");
            if (q.exec(QStringLiteral("SELECT ThumbnailPath FROM Table3")))
                while (q.next())
                    named.insert(q.value(0).toString());
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("storestate"));
    const QDir folder(thumbnailFolder);
    for (const QString& name : folder.entryList(QDir::Files))
        if (!named.contains(folder.absoluteFilePath(name)))
            s.orphanFiles << name;
    for (const QString& path : named)
        if (!QFileInfo(path).isFile())
            s.missingFiles << path;
    return s;
}

// Every one of `faces` faces stored exactly once and the store sound.
inline void expectSound(const StoreState& s, int faces, const std::string& when)
{
    EXPECT_EQ(s.integrity, QStringLiteral("ok")) << when;
    EXPECT_EQ(s.faces, faces) << when;
    EXPECT_EQ(s.distinctFaces, faces) << when;
    EXPECT_EQ(s.unpaired, 0) << when;
    EXPECT_EQ(s.incomplete, 0) << when;
    EXPECT_TRUE(s.orphanFiles.isEmpty()) << when << ": " << s.orphanFiles.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(s.missingFiles.isEmpty()) << when << ": " << s.missingFiles.join(QLatin1Char(' ')).toStdString();
}

}  // namespace facescantest
