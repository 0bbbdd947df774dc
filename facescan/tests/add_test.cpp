// facescan add: the database it writes, idempotence, errors and exit status,
// run as a process.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include "facescan_run.h"

namespace {

using AddRun = facescantest::ProcessResult;
using facescantest::facescan;
using facescantest::writeImage;

// Rows of Table3 and Table4 and counter 4 of a database file, or -1 each
// when it has no schema.
QList<int> contents(const QString& dbPath)
{
    QList<int> result{-1, -1, -1};
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("inspect"));
        db.setDatabaseName(dbPath);
        if (db.open()) {
            QSqlQuery q(db);
            const char* statements[] = {"SELECT COUNT(*) FROM Table3", "SELECT COUNT(*) FROM Table4",
                                        "SELECT indexvalue FROM Table6 WHERE indexno = 4"};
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

    const AddRun mixed = facescan({QStringLiteral("add"), missing, good}, dir.path());
    EXPECT_EQ(mixed.exitCode, 1);
    EXPECT_TRUE(mixed.out.isEmpty());
    EXPECT_TRUE(mixed.err.startsWith(QStringLiteral("facescan: cannot read image '%1': ").arg(missing)))
        << mixed.err.toStdString();
    EXPECT_EQ(mixed.err.count(QLatin1Char('\n')), 1);
    EXPECT_EQ(contents(dir.filePath(QStringLiteral("FRrecog.db"))), (QList<int>{0, 1, 101}));

    EXPECT_EQ(facescan({QStringLiteral("add")}).exitCode, 2);
    EXPECT_EQ(facescan({QStringLiteral("add"), good, QStringLiteral("--db")}, dir.path()).exitCode, 2);

    const AddRun badDb = facescan({QStringLiteral("add"), QStringLiteral("--db"), dir.filePath("no/such/dir/x.db"), good});
    EXPECT_EQ(badDb.exitCode, 1);
    EXPECT_TRUE(badDb.err.startsWith(QStringLiteral("facescan: cannot open database"))) << badDb.err.toStdString();
}

TEST(FacescanAdd, ALockedOrBrokenDatabaseIsOneClearError)
{
    QTemporaryDir dir;
    const QString image = writeImage(dir, QStringLiteral("plain.png"), 64, 48);

    // Not a database: nothing written, SQLite's own words.
    const QString notDb = dir.filePath(QStringLiteral("notes.db"));
    const QByteArray text = QByteArray("shopping list, not a database\n").repeated(100);
    {
        QFile file(notDb);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    const AddRun broken = facescan({QStringLiteral("add"), QStringLiteral("--db"), notDb, image});
    EXPECT_EQ(broken.exitCode, 1);
    EXPECT_TRUE(broken.out.isEmpty());
    EXPECT_EQ(broken.err, QStringLiteral("facescan: cannot use database '%1': face store error 4: file is not a "
                                         "database\n")
                              .arg(notDb));
    {
        QFile file(notDb);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), text);
    }

    // Locked by another process for longer than the busy timeout: the command
    // waits once, then says so.
    const QString lockedDb = dir.filePath(QStringLiteral("locked.db"));
    {
        QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
        holder.setDatabaseName(lockedDb);
        ASSERT_TRUE(holder.open());
        QSqlQuery lock(holder);
        ASSERT_TRUE(lock.exec(QStringLiteral("CREATE TABLE other (x)")));
        ASSERT_TRUE(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        ASSERT_TRUE(lock.exec(QStringLiteral("INSERT INTO other VALUES (1)")));
        const AddRun locked = facescan({QStringLiteral("add"), QStringLiteral("--db"), lockedDb, image});
        EXPECT_EQ(locked.exitCode, 1);
        EXPECT_EQ(locked.err, QStringLiteral("facescan: cannot use database '%1': face store error 4: database is "
                                             "locked\n")
                                  .arg(lockedDb));
        lock.exec(QStringLiteral("ROLLBACK"));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    // Free again, the same command works.
    EXPECT_EQ(facescan({QStringLiteral("add"), QStringLiteral("--db"), lockedDb, image}).exitCode, 0);
}

} // namespace
