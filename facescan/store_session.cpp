/*
 * Gives a command a face store on an SQLite file and takes it down again in the order Qt needs. A
 * command first strips --db with takeDatabaseOption, then passes its work to withStore, whose
 * result becomes the exit status. Results go to stdout through printLine and failures to stderr
 * through printError, so the JSON output stays parseable.
 */
#include "store_session.h"

#include <stdio.h>

#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlError>
#include <QVariant>

#include "add.h"
#include "commands.h"
#include "facecore/qfacedatabase.h"
#include "json.h"

namespace facescan {

bool takeDatabaseOption(QStringList* args, QString* dbPath)
{
    *dbPath = QString::fromLatin1(kDefaultDatabase);
    // Only the first --db is taken; a second one stays in args and counts as an ordinary argument.
    const int at = args->indexOf(QStringLiteral("--db"));
    if (at < 0)
        return true;
    if (at + 1 >= args->size())
        return false;
    *dbPath = args->at(at + 1);
    // The file goes first so that the index of --db stays valid: ["--db", "f", "1", "2"] loses
    // index 1, then 0, and leaves ["1", "2"].
    args->removeAt(at + 1);
    args->removeAt(at);
    return true;
}

int withStore(const QString& dbPath, const std::function<int(QFaceDataBase&)>& work)
{
    int status = kExitFailed;
    const QString connectionName = QStringLiteral("facescan-store");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        db.setDatabaseName(dbPath);
        if (!db.open()) {
            printError(QStringLiteral("cannot open database '%1': %2").arg(dbPath, db.lastError().text()));
        } else {
            QFaceDataBase store(db);
            QMutexLocker locker(store.lock());
            // The store reports setup failures through its last error, so it is checked before any
            // work runs.
            const int code = store.lasterror();
            if (code == QFaceDataBase::FaceDbErrOutOfMemory) {
                printError(QStringLiteral("cannot set up the face library's engines"));
            } else if (code == QFaceDataBase::FaceDbErrSql) {
                // Locked by another process, not a database, or corrupt.
                printError(QStringLiteral("cannot use database '%1': %2").arg(dbPath, storeError(store)));
            } else {
                // The commands take store.lock() themselves inside work, so it is released here
                // first.
                locker.unlock();
                status = work(store);
            }
        }
        db.close();
    }
    // Qt requires that no QSqlDatabase object still uses a connection when it is removed; the
    // block above ends the lifetime of db and store.
    QSqlDatabase::removeDatabase(connectionName);
    return status;
}

void printError(const QString& message)
{
    fprintf(stderr, "facescan: %s\n", message.toLocal8Bit().constData());
}

QString storeError(QFaceDataBase& store)
{
    const QString text = store.lastErrorText();
    const QString code = QStringLiteral("face store error %1").arg(store.lasterror());
    return text.isEmpty() ? code : code + QStringLiteral(": ") + text;
}

void printLine(const QByteArray& json)
{
    fwrite(json.constData(), 1, size_t(json.size()), stdout);
    fputc('\n', stdout);
    // Flushed per line, so a reader on a pipe gets each result as soon as it is known.
    fflush(stdout);
}

QByteArray jsonName(bool hasNameRow, const QString& name)
{
    // A name row with an empty name gives an empty JSON string, which keeps it distinct from a
    // person without a row.
    return hasNameRow ? jsonString(name) : QByteArray("null");
}

} // namespace facescan
