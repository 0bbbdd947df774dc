// Small helpers for the face store's statements: every value is bound.
#ifndef FACECORE_QFACEDATABASE_SQL_H
#define FACECORE_QFACEDATABASE_SQL_H

#include <QPoint>
#include <QRect>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <QVariantList>

namespace facecore {

// Prepares sql on query, binds values in order and executes it.
inline bool execBound(QSqlQuery& query, const QString& sql, const QVariantList& values = {})
{
    if (!query.prepare(sql))
        return false;
    for (const QVariant& value : values)
        query.addBindValue(value);
    return query.exec();
}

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
