// Small helpers for the face store's statements: every value is bound.
#ifndef FACECORE_QFACEDATABASE_SQL_H
#define FACECORE_QFACEDATABASE_SQL_H

#include <QPoint>
#include <QRect>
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
