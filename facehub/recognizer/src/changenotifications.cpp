// The change notifications that follow the storing of a source's faces: the
// request's own changes, then the cluster id changes the store has logged.
// Emitted on the worker, so they reach the models queued.
#include <QMutexLocker>
#include <QSqlQuery>
#include <QVariant>

#include "facecore/qfacedatabase.h"
#include "kwfacedatabase_p.h"
#include "kwfacerecognizer_p.h"
#include "faceregiondata_p.h"

namespace {

// One stored face as plain values, so that regions can be built and signals emitted after the
// store's lock is released.
struct GroupFace {
    QString sourceId;
    QSize sourceSize;
    QRect rect;
    QString thumbnailPath;
};

// The faces now in group personId; false when the query fails.
bool facesOfGroup(QFaceDataBase* store, int personId, QList<GroupFace>* out)
{
    // Declared before the query, so the lock covers it from preparation to destruction. Every row
    // is copied out under it.
    QMutexLocker locker(store->lock());
    QSqlQuery query(store->getDataBase());
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral(
            "SELECT FileName, x1, y1, x2, y2, SourceWidth, SourceHeight, ThumbnailPath FROM Table3 "
            "WHERE PIndex IN (SELECT PIndex FROM Table4 WHERE PersonId = ?)")))
        return false;
    query.addBindValue(personId);
    if (!query.exec())
        return false;
    while (query.next()) {
        GroupFace f;
        f.sourceId = QFaceDataBase::reverseString(query.value(0).toString());
        // The stored x2 and y2 lie one past the face, while this QRect constructor takes the last
        // pixel inside: x1 = 10 and x2 = 110 give right() = 109 and a width of 100.
        f.rect = QRect(QPoint(query.value(1).toInt(), query.value(2).toInt()),
                       QPoint(query.value(3).toInt() - 1, query.value(4).toInt() - 1));
        f.sourceSize = QSize(query.value(5).toInt(), query.value(6).toInt());
        f.thumbnailPath = query.value(7).toString();
        out->append(f);
    }
    return true;
}

} // namespace

// finaliseSource calls this after taking the entry out of the map and releasing the semaphore, and
// before the request's answer is emitted.
void FaceRecognizerPrivate::notifyChanges(const QString& sourceId, QList<KwFaceRegion> faceRegions,
                                          const QList<QRect>& addedRects)
{
    Q_UNUSED(sourceId);
    // Returning here also leaves the store's change log unread by this call.
    if (faceRegions.isEmpty() || stopping)
        return;
    FaceDatabasePrivate* bus = KwFaceDatabaseAccess::d(*database);

    // The added regions: those whose rectangle this request stored, each
    // stored rectangle taken once.
    QList<QRect> unclaimed = addedRects;
    QList<KwFaceRegion> added;
    for (const KwFaceRegion& region : faceRegions) {
        const int i = unclaimed.indexOf(region.faceRect());
        // faceRegions can hold one face several times, once for each requested rectangle that
        // overlaps it. Taking the rectangle out makes it count once: with one stored rectangle and
        // two equal regions, just the first is added.
        if (i >= 0) {
            unclaimed.removeAt(i);
            added.append(region);
        }
    }
    QStringList formed;
    for (const KwFaceRegion& region : added) {
        const FaceRegionData* data = KwFaceRegionAccess::constData(region);
        if (!data->faceIds.isEmpty() && data->personId < 0)
            formed.append(data->faceIds.first());
    }
    QStringList updated;
    // This runs over all regions of the answer, not just the added ones, so a face that was
    // already stored also reports its group when its person id is positive.
    for (const KwFaceRegion& region : faceRegions) {
        const FaceRegionData* data = KwFaceRegionAccess::constData(region);
        if (!data->faceIds.isEmpty() && data->personId > 0)
            updated.append(data->faceIds.first());
    }
    if (!formed.isEmpty())
        emit bus->groupsFormed(formed);
    if (!updated.isEmpty())
        emit bus->groupsUpdated(updated);
    if (!added.isEmpty())
        emit bus->facesAdded(added);

    QList<int> newIds, oldIds;
    QList<QString> newNames, oldNames;
    // The four lists run in parallel: index k describes one change. A missing name reads as an
    // empty string through value(k).
    faceLib->ChangedClusterInfo(&newIds, &newNames, &oldIds, &oldNames);
    for (int k = 0; k < newIds.size(); ++k) {
        const QString oldFaceId = faceIdOf(oldIds[k], oldNames.value(k));
        const QString newFaceId = faceIdOf(newIds[k], newNames.value(k));
        // The face ids decide, not the numbers: a change whose two ids come out equal takes the
        // second path below, where the faces are removed from the untitled group and added again.
        const bool renamed = oldFaceId != newFaceId;
        QList<GroupFace> rows;
        QStringList files;
        QList<KwFaceRegion> moved;
        if (facesOfGroup(faceLib, newIds[k], &rows)) {
            QList<KwFaceRegion> changed;
            for (const GroupFace& f : rows) {
                KwFaceRegion region(*database, f.sourceId, f.sourceSize, f.rect, f.thumbnailPath);
                KwFaceRegionAccess::data(region)->setInternalIdAndName(newIds[k], newFaceId);
                if (renamed) {
                    changed.append(region);
                } else {
                    // A source is listed once for each of its faces in the group.
                    files.append(f.sourceId);
                    moved.append(region);
                }
                emit database->faceUpdated(region, oldFaceId);
            }
            emit bus->faceUpdated(changed, oldFaceId);
        }
        if (renamed) {
            emit database->groupMerged(oldFaceId, newFaceId);
            continue;
        }
        const QString removedId = QStringLiteral("Untitled:") + QString::number(newIds[k]);
        for (const QString& file : files) {
            QList<QRect> rects;
            {
                // The store keeps a single rectangle list, so calculating and copying it must
                // happen under one lock. The signal then carries the copy, because the next file
                // replaces the list before a queued receiver runs.
                QMutexLocker locker(faceLib->lock());
                faceLib->CalRectOfInterest(newIds[k], file);
                rects = faceLib->getRectOfInterest();
            }
            emit bus->faceRemoved(removedId, file, rects);
        }
        emit bus->facesAdded(moved);
        emit bus->groupsRemoved(QStringList{removedId});
    }
}
