// Recognition of the caller's image against the named persons, storing
// nothing: no thumbnail, no notification and no semaphore (the store lock
// keeps the engines and the connection apart from the other thread).
#include <QMutexLocker>
#include <QSqlQuery>
#include <QVariant>

#include "facecore/qfacedatabase.h"
#include "facecore/qfaceinfo.h"
#include "kwfacerecognizer_p.h"
#include "faceregiondata_p.h"

namespace {

// 1 when a stored face at exactly rect, in any source, belongs to person and
// was confirmed by the user (first row only); otherwise 0.
int userConfirmedTwin(QFaceDataBase* store, int personId, const QRect& rect)
{
    QMutexLocker locker(store->lock());
    QSqlQuery query(store->getDataBase());
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral(
            "SELECT UserConfirmedFlag FROM Table4 WHERE PIndex IN "
            "(SELECT PIndex FROM Table3 WHERE x1 = ? AND y1 = ? AND x2 = ? AND y2 = ?) "
            "AND PIndex IN (SELECT PIndex FROM Table4 WHERE PersonId = ?)")))
        return 0;
    query.addBindValue(rect.left());
    query.addBindValue(rect.top());
    query.addBindValue(qint64(rect.right()) + 1);
    query.addBindValue(qint64(rect.bottom()) + 1);
    query.addBindValue(personId);
    if (!query.exec() || !query.next())
        return 0;
    const QVariant flag = query.value(0);
    return !flag.isNull() && flag.toInt() == 1 ? 1 : 0;
}

} // namespace

void FaceRecognizerPrivate::recognizeFaces(const QString& sourceId, const QImage& image,
                                           const QList<QRect>& faceRects)
{
    QList<QFaceInfo> records;
    for (const QRect& r : faceRects.isEmpty() ? detect(image) : rectsInside(image, faceRects))
        records.append(QFaceInfo(image, r));
    QImage working = image;
    faceLib->recognizeFace(working, records);

    QList<KwFaceRegion> regions;
    for (const QFaceInfo& record : records) {
        if (record.clusterId() == -1)
            continue;
        KwFaceRegion region(*database, sourceId, image.size(), record.faceCoordinates(), record.thumbnailPath());
        QList<int> nearest, flags;
        record.getNearestMatchAndConfigFlag(nearest, flags);
        const int confirmed = userConfirmedTwin(faceLib, record.clusterId(), record.faceCoordinates());
        KwFaceRegionAccess::data(region)->setInternalIdAndNameForRecognize(record.clusterId(), record.faceName(),
                                                                          nearest, confirmed);
        regions.append(region);
    }
    notifyRecognizeCompletion(sourceId, image, regions);
}
