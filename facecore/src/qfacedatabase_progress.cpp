// Face store: the sources whose faces are still being stored. A source gets
// its mark before its first face is stored and loses it once every face of it
// is in, so an interrupted storing (a killed process, a refused face) leaves
// a source that is recognisably incomplete rather than one that looks stored.
#include "facecore/qfacedatabase.h"

#include <QMutexLocker>
#include <QSqlQuery>
#include <QVariant>

#include "qfacedatabase_sql_p.h"

using facecore::execBound;

namespace {

// Made by the first mark, so that databases written before it keep working
// unchanged and a reader never has to create it. A database without the table
// has no incomplete source.
const char* const kCreateIncomplete = "CREATE TABLE IF NOT EXISTS IncompleteSources (FileName TEXT PRIMARY KEY)";

} // namespace

bool QFaceDataBase::markSourceIncomplete(const QString& sourceId)
{
    QMutexLocker locker(&mutex);
    facecore::lastStatementError().clear();
    if (!requireDatabaseFile())
        return false;
    QSqlQuery query(database);
    if (!execBound(query, QString::fromLatin1(kCreateIncomplete)) ||
        !execBound(query, QStringLiteral("INSERT OR IGNORE INTO IncompleteSources (FileName) VALUES (?)"),
                   {reverseString(sourceId)})) {
        setFaceDatabaseError(FaceDbErrSql);
        return false;
    }
    return true;
}

bool QFaceDataBase::clearSourceIncomplete(const QString& sourceId)
{
    QMutexLocker locker(&mutex);
    facecore::lastStatementError().clear();
    if (!requireDatabaseFile())
        return false;
    bool exists = false;
    if (!incompleteTableExists(&exists))
        return false;
    if (!exists)
        return true;
    QSqlQuery query(database);
    if (!execBound(query, QStringLiteral("DELETE FROM IncompleteSources WHERE FileName = ?"),
                   {reverseString(sourceId)})) {
        setFaceDatabaseError(FaceDbErrSql);
        return false;
    }
    return true;
}

bool QFaceDataBase::isSourceIncomplete(const QString& sourceId)
{
    QMutexLocker locker(&mutex);
    facecore::lastStatementError().clear();
    bool exists = false;
    if (!incompleteTableExists(&exists))
        return true;
    if (!exists)
        return false;
    QSqlQuery query(database);
    query.setForwardOnly(true);
    if (!execBound(query, QStringLiteral("SELECT 1 FROM IncompleteSources WHERE FileName = ?"),
                   {reverseString(sourceId)})) {
        setFaceDatabaseError(FaceDbErrSql);
        return true;
    }
    return query.next();
}

bool QFaceDataBase::incompleteTableExists(bool* exists)
{
    QSqlQuery query(database);
    query.setForwardOnly(true);
    if (!execBound(query, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND "
                                         "name = 'IncompleteSources'"))) {
        setFaceDatabaseError(FaceDbErrSql);
        return false;
    }
    *exists = query.next();
    return true;
}
