// The bridge's face-store statements: writing a face with and without
// features, giving new faces single-face groups, and listing a source. They
// use no bridge state; the caller holds the face store's lock.
#include "facecore/qimagealgo_wrapped.h"

#include <QByteArray>
#include <QSqlQuery>
#include <QVariant>

#include "qfacedatabase_sql_p.h"

using facecore::execBound;
using facecore::textOrEmpty;

namespace {

// A norm rounded to six significant digits (the %g form), as a number.
double roundedNorm(float norm)
{
    return QString::number(double(norm), 'g', 6).toDouble();
}

const char* const kInsertTable3 =
    "INSERT INTO Table3 (PIndex, FileName, x1, y1, x2, y2, Data, Norm1, Norm2, Integrity, ThumbnailPath, "
    "SourceWidth, SourceHeight, hideFace) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, ?, ?, 0)";

} // namespace

int QImageAlgo_wrapped::Addentry(QSqlDatabase db, NormFData* feature, QString fileName, int x1, int y1, int x2,
                                 int y2, QImage image, const QString& thumbnailPath, const QSize& sourceSize)
{
    Q_UNUSED(image);
    if (feature == nullptr)
        return -1;
    // Both rows and the counter are one unit: a crash between the inserts
    // would leave a face that counts as stored but never gets a group.
    facecore::WriteUnit unit(db, "addentry");
    if (!unit.begin())
        return -1;
    QSqlQuery query(db);
    // Faces were stored since the automatic clustering last ran.
    if (!execBound(query, QStringLiteral("UPDATE Table4 SET PersonId = -1 WHERE PIndex = 0")))
        return -1;

    const QByteArray data(reinterpret_cast<const char*>(feature) + 8, int(sizeof(NormFData) - 8));
    // A null PIndex lets the table number the row itself.
    if (!execBound(query, QString::fromLatin1(kInsertTable3),
                   {QVariant(QVariant::LongLong), fileName, x1, y1, x2, y2, data, roundedNorm(feature->norm1),
                    roundedNorm(feature->norm2), thumbnailPath, sourceSize.width(), sourceSize.height()}))
        return -1;
    const QVariant pindex = query.lastInsertId();
    if (!pindex.isValid())
        return -1;

    if (!execBound(query,
                   QStringLiteral("INSERT INTO Table4 (PIndex, PersonId, pID, Symmetry, confirmFlag) "
                                  "VALUES (?, 0, 0, 0, -1)"),
                   {pindex}))
        return -1;  // the unit takes the Table3 row back
    query.exec(QStringLiteral("UPDATE Table6 SET indexvalue = indexvalue + 1 WHERE indexno = 3"));
    query.finish();
    return unit.commit() ? 0 : -1;
}

int QImageAlgo_wrapped::AddentryforNoFD(QSqlDatabase db, QString fileName, int x1, int y1, int x2, int y2,
                                        const QSize& sourceSize, const QString& thumbnailPath, QImage image)
{
    Q_UNUSED(image);
    facecore::WriteUnit unit(db, "addentryfornofd");
    if (!unit.begin())
        return -1;
    QSqlQuery query(db);
    if (!execBound(query, QStringLiteral("SELECT MAX(PIndex) FROM Table3")) || !query.next())
        return -1;
    const qlonglong pindex = query.value(0).toLongLong() + 1; // NULL on an empty table: 1
    query.finish();

    if (!execBound(query, QString::fromLatin1(kInsertTable3),
                   {pindex, fileName, x1, y1, x2, y2, QVariant(QVariant::ByteArray), -1, -1, thumbnailPath,
                    sourceSize.width(), sourceSize.height()}))
        return -1;
    if (!execBound(query,
                   QStringLiteral("INSERT INTO Table4 (PIndex, PersonId, pID, Symmetry, ThumbnailImage, confirmFlag) "
                                  "VALUES (?, 0, -1, 0, NULL, -1)"),
                   {pindex}))
        return -1;  // the unit takes the Table3 row back
    query.finish();
    return unit.commit() ? 0 : -1;
}

int QImageAlgo_wrapped::DoClustering_StoreDist_SingletonMatch(QSqlDatabase db)
{
    int assigned = 0;
    int reserved = 0;
    return ResolveUnclustered(db, assigned, reserved);
}

int QImageAlgo_wrapped::ResolveUnclustered(QSqlDatabase db, int& assigned, int& reserved)
{
    Q_UNUSED(reserved);
    // Reading the counter, giving the faces their ids and writing the counter
    // back are one unit: a crash in between would hand the same ids out again.
    facecore::WriteUnit unit(db, "resolveunclustered");
    if (!unit.begin())
        return -1;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!execBound(query, QStringLiteral("SELECT indexvalue FROM Table6 WHERE indexno = 4")) || !query.next())
        return -1;
    const int next = query.value(0).toInt();

    // Every face without a person, of every source, in face order; a NULL
    // PersonId (a deleted face) does not match.
    if (!execBound(query, QStringLiteral("SELECT PIndex FROM Table4 WHERE PIndex != 0 AND PersonId = 0 ORDER BY PIndex")))
        return -1;
    QList<qlonglong> faces;
    while (query.next())
        faces.append(query.value(0).toLongLong());
    query.finish();

    assigned = 0;
    int id = -next;
    for (qlonglong pindex : faces) {
        if (!execBound(query, QStringLiteral("UPDATE Table4 SET PersonId = ? WHERE PIndex = ?"), {id, pindex})) {
            assigned = 0;
            return -1;
        }
        --id;
        ++assigned;
    }
    if (!execBound(query, QStringLiteral("UPDATE Table6 SET indexvalue = ? WHERE indexno = 4"), {next + assigned}) ||
        !unit.commit()) {
        assigned = 0;
        return -1;
    }
    return 0;
}

QList<QFaceInfo> QImageAlgo_wrapped::getClusterids(QSqlDatabase db, QString fileName)
{
    QList<QFaceInfo> faces;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!execBound(query,
                   QStringLiteral("SELECT t3.x1, t3.y1, t3.x2, t3.y2, t4.PersonId, t4.pID, t7.Name, t3.ThumbnailPath, "
                                  "t3.SourceWidth, t3.SourceHeight, t4.confirmFlag FROM Table3 t3 "
                                  "LEFT JOIN Table4 t4 ON t3.PIndex = t4.PIndex "
                                  "LEFT JOIN Table7 t7 ON t4.PersonId = t7.PersonId "
                                  "WHERE t3.FileName = ? AND t3.hideFace = 0 ORDER BY t3.PIndex"),
                   {fileName}))
        return faces;
    while (query.next()) {
        if (facecore::isDeletedOrUngrouped(query.value(4), query.value(5)))
            continue;
        QFaceInfo face(QImage(), facecore::storedRect(query, 0));
        face.setFaceName(textOrEmpty(query.value(6)));
        face.setClusterId(query.value(4).toInt());
        face.setThumbnailPath(query.value(7).toString());
        face.setSourceSize(QSize(query.value(8).toInt(), query.value(9).toInt()));
        face.setConfirmFlag(query.value(10).toInt());
        faces.append(face);
    }
    return faces;
}
