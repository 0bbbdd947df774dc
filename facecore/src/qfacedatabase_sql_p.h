//
//  W A R N I N G
//  -------------
//
// This file is not part of the facecore API. It serves the library's own
// sources and tests, and may change from version to version without notice,
// or even be removed.
//
// Small helpers for the face store's statements: every value is bound.
#ifndef FACECORE_QFACEDATABASE_SQL_H
#define FACECORE_QFACEDATABASE_SQL_H

#include <QPoint>
#include <QRect>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <QVariantList>

namespace facecore {

// SQLite's own text for the last statement of this thread that failed
// through execBound (or WriteUnit), kept until the store takes it along with
// code 4 (QFaceDataBase::setFaceDatabaseError).
inline QString& lastStatementError()
{
    static thread_local QString text;
    return text;
}

// Whether that statement failed because another connection writes
// (SQLITE_BUSY, extended codes included): an edit that fails so may be tried
// again.
inline bool& lastStatementBusy()
{
    static thread_local bool busy = false;
    return busy;
}

inline void noteStatementError(const QSqlQuery& query)
{
    const QSqlError error = query.lastError();
    lastStatementError() = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    lastStatementBusy() = ok && (code & 0xff) == 5;
}

// Prepares sql on query, binds values in order and executes it.
inline bool execBound(QSqlQuery& query, const QString& sql, const QVariantList& values = {})
{
    if (!query.prepare(sql)) {
        noteStatementError(query);
        return false;
    }
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (query.exec())
        return true;
    noteStatementError(query);
    return false;
}

// Several writes that stand or fall together: a crash or a failed step
// between them leaves none of them behind. It is a savepoint, so it also
// works inside a transaction the caller opened. Not committed when it goes
// out of scope: everything since begin() is undone.
class WriteUnit {
public:
    WriteUnit(const QSqlDatabase& db, const char* name) : db_(db), name_(QString::fromLatin1(name)) {}
    ~WriteUnit()
    {
        if (open_)
            undo();
    }
    WriteUnit(const WriteUnit&) = delete;
    WriteUnit& operator=(const WriteUnit&) = delete;

    bool begin()
    {
        open_ = statement(QStringLiteral("SAVEPOINT ") + name_, true);
        return open_;
    }
    // Keeps the writes; when that fails they are undone and false returned.
    bool commit()
    {
        if (statement(QStringLiteral("RELEASE ") + name_, true)) {
            open_ = false;
            return true;
        }
        undo();
        return false;
    }

private:
    void undo()
    {
        statement(QStringLiteral("ROLLBACK TO ") + name_, false);
        statement(QStringLiteral("RELEASE ") + name_, false);
        open_ = false;
    }
    bool statement(const QString& sql, bool note)
    {
        QSqlQuery query(db_);
        if (query.exec(sql))
            return true;
        if (note)
            noteStatementError(query);
        return false;
    }

    QSqlDatabase db_;
    QString name_;
    bool open_ = false;
};

// Runs one statement with bound values; its rows, if any, are not read.
inline bool run(const QSqlDatabase& db, const QString& sql, const QVariantList& values)
{
    QSqlQuery query(db);
    return execBound(query, sql, values);
}

inline bool run(const QSqlDatabase& db, const char* sql, const QVariantList& values)
{
    return run(db, QString::fromLatin1(sql), values);
}

// Statements of several editing operations.
constexpr const char* kDeleteName = "DELETE FROM Table7 WHERE PersonId = ?";
constexpr const char* kCountFaces = "SELECT COUNT(*) FROM Table4 WHERE PersonId = ?";

// The first column of the first row as a number (a COUNT(*)): false when the
// statement failed or gave no row.
inline bool countOf(const QSqlDatabase& db, const QString& sql, const QVariantList& values, qlonglong* count)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!execBound(query, sql, values) || !query.next())
        return false;
    *count = query.value(0).toLongLong();
    return true;
}

// A column value as text, NULL read as the empty (non-null) string.
inline QString textOrEmpty(const QVariant& value)
{
    return value.isNull() ? QString::fromLatin1("") : value.toString();
}

// The stored rectangle whose x1, y1, x2, y2 stand in four columns from
// firstColumn: from (x1, y1) to (x2 - 1, y2 - 1).
inline QRect storedRect(const QSqlQuery& query, int firstColumn)
{
    return QRect(QPoint(query.value(firstColumn).toInt(), query.value(firstColumn + 1).toInt()),
                 QPoint(query.value(firstColumn + 2).toInt() - 1, query.value(firstColumn + 3).toInt() - 1));
}

// Listings skip a face row whose person id reads 0 while pID is -1: a deleted
// face, or a face without features that has no group yet.
inline bool isDeletedOrUngrouped(const QVariant& personId, const QVariant& pID)
{
    return personId.toInt() == 0 && pID.toInt() == -1;
}

} // namespace facecore

#endif
