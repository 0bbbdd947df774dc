#include "groupqueries_p.h"

#include <QMutexLocker>
#include <QSqlQuery>
#include <QVariant>

#include "facecore/qfacedatabase.h"
#include "faceregiondata_p.h"

namespace facehub {

const QString kUntitledPrefix = QStringLiteral("Untitled:");

namespace {

// Runs a prepared statement with bound values; false when it fails.
bool execBound(QSqlQuery& query, const QString& sql, const QVariantList& values)
{
    // Set before the statement runs, since it has no effect on a result that is already active.
    // The values are then bound by position, in the order of the question marks.
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        return false;
    for (const QVariant& value : values)
        query.addBindValue(value);
    return query.exec();
}

} // namespace

// Reads the number between the prefix and the next colon, or the end: "Untitled:12:3" starts at 9,
// finds the colon at 11 and gives 12. The output is written only on success. Zero and negative
// numbers are accepted, so callers check the range themselves.
bool parseUntitled(const QString& faceId, int* personId)
{
    if (!isUntitled(faceId))
        return false;
    const int start = kUntitledPrefix.size();
    const int colon = faceId.indexOf(QLatin1Char(':'), start);
    const QString text = faceId.mid(start, colon < 0 ? -1 : colon - start);
    // Only an optional sign and decimal digits (toInt alone would also take
    // surrounding blanks).
    int digits = 0;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (i == 0 && (c == QLatin1Char('-') || c == QLatin1Char('+')))
            continue;
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        ++digits;
    }
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    // No digits covers an empty number and a lone sign; ok is false when the digits do not fit an
    // int.
    if (digits == 0 || !ok)
        return false;
    *personId = value;
    return true;
}

bool personOfName(QFaceDataBase* store, const QString& name, int* personId)
{
    QMutexLocker locker(store->lock());
    QSqlQuery query(store->getDataBase());
    if (!execBound(query, QStringLiteral("SELECT PersonId FROM Table7 WHERE Name = ?"), {name}) || !query.next())
        return false;
    const int id = query.value(0).toInt();
    // Person id 0 is treated as no person, just like a name that is not found.
    if (id == 0)
        return false;
    *personId = id;
    return true;
}

// An untitled id resolves without a query, so success does not show that such a group exists in
// the store.
bool resolveFaceId(QFaceDataBase* store, const QString& faceId, int* personId)
{
    if (isUntitled(faceId))
        return parseUntitled(faceId, personId);
    return personOfName(store, faceId, personId);
}

int countFaces(QFaceDataBase* store, int personId)
{
    QMutexLocker locker(store->lock());
    QSqlQuery query(store->getDataBase());
    // Entries with PIndex 0 are not counted as faces. A failed query also gives 0.
    if (!execBound(query, QStringLiteral("SELECT COUNT(*) FROM Table4 WHERE PersonId = ? AND PIndex != 0"),
                   {personId}) ||
        !query.next())
        return 0;
    return query.value(0).toInt();
}

// True means the person has a row in Table7, even one whose Name is NULL; false means no such row
// or a failed query.
bool nameOfPerson(QFaceDataBase* store, int personId, QString* name)
{
    QMutexLocker locker(store->lock());
    QSqlQuery query(store->getDataBase());
    if (!execBound(query, QStringLiteral("SELECT Name FROM Table7 WHERE PersonId = ?"), {personId}) ||
        !query.next())
        return false;
    const QVariant value = query.value(0);
    *name = value.isNull() ? QString::fromLatin1("") : value.toString();
    return true;
}

// No row, a NULL value and a failed query all give 0, which representativeThumbnail reads as no
// choice.
int repIndexOf(QFaceDataBase* store, int personId)
{
    QMutexLocker locker(store->lock());
    QSqlQuery query(store->getDataBase());
    if (!execBound(query, QStringLiteral("SELECT RepIndex FROM Table7 WHERE PersonId = ?"), {personId}) ||
        !query.next())
        return 0;
    return query.value(0).toInt();
}

// Uses the chosen face when repIndex is at least 1, otherwise the person's face with the highest
// PIndex. A chosen face missing from Table3 gives a null string without falling back.
QString representativeThumbnail(QFaceDataBase* store, int personId, int repIndex, bool* executed)
{
    QMutexLocker locker(store->lock());
    QSqlQuery query(store->getDataBase());
    const bool ok =
        repIndex >= 1
            ? execBound(query, QStringLiteral("SELECT ThumbnailPath FROM Table3 WHERE PIndex = ?"), {repIndex})
            : execBound(query,
                        QStringLiteral("SELECT ThumbnailPath FROM Table3 WHERE PIndex IN "
                                       "(SELECT PIndex FROM Table4 WHERE PersonId = ?) ORDER BY PIndex DESC LIMIT 1"),
                        {personId});
    // Set before looking for a row, so a caller can tell a failed query from one that found no
    // thumbnail.
    if (executed)
        *executed = ok;
    if (!ok || !query.next())
        return QString();
    return query.value(0).toString();
}

// Appends to the list without clearing it. A person without faces is a success that adds nothing.
bool facesOfPerson(QFaceDataBase* store, int personId, QList<StoredFace>* faces)
{
    QMutexLocker locker(store->lock());
    QSqlQuery query(store->getDataBase());
    if (!execBound(query,
                   QStringLiteral("SELECT Table3.FileName, Table3.ThumbnailPath, Table3.x1, Table3.y1, Table3.x2, "
                                  "Table3.y2, Table3.SourceWidth, Table3.SourceHeight, Table4.UserConfirmedFlag "
                                  "FROM Table3 JOIN Table4 ON Table4.PIndex = Table3.PIndex "
                                  "WHERE Table4.PersonId = ?"),
                   {personId}))
        return false;
    while (query.next()) {
        StoredFace face;
        face.sourceId = QFaceDataBase::reverseString(query.value(0).toString());
        face.thumbnailPath = query.value(1).toString();
        // The stored x2 and y2 lie one past the edge, while QRect's corners are inclusive: x1 10
        // and x2 50 give right 49 and width 40.
        face.faceRect = QRect(QPoint(query.value(2).toInt(), query.value(3).toInt()),
                              QPoint(query.value(4).toInt() - 1, query.value(5).toInt() - 1));
        face.sourceSize = QSize(query.value(6).toInt(), query.value(7).toInt());
        face.userConfirmed = query.value(8).toInt() == 1;
        faces->append(face);
    }
    return true;
}

bool regionsOfPerson(KwFaceDatabase* database, QFaceDataBase* store, int personId, const QString& faceId,
                     QList<KwFaceRegion>* regions)
{
    QList<StoredFace> faces;
    // The faces are collected first so that the store lock is free again before each region is
    // filled, which locks it itself.
    if (!facesOfPerson(store, personId, &faces))
        return false;
    for (const StoredFace& face : faces) {
        KwFaceRegion region(*database, face.sourceId, face.sourceSize, face.faceRect, face.thumbnailPath);
        // Filled before it is appended, so the copy in the list shares the completed data.
        KwFaceRegionAccess::data(region)->setInternalIdAndName(personId, faceId);
        regions->append(region);
    }
    return true;
}

// The regions whose faces (by source and rectangle) are among `faces`.
QList<KwFaceRegion> regionsAmong(const QList<KwFaceRegion>& regions, const QList<StoredFace>& faces)
{
    QList<KwFaceRegion> among;
    for (const KwFaceRegion& region : regions)
        for (const StoredFace& face : faces)
            if (face.sourceId == region.sourceId() && face.faceRect == region.faceRect()) {
                among.append(region);
                break;
            }
    return among;
}

} // namespace facehub
