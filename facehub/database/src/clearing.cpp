// Clearing what the database holds about a source, a group, or a group's
// faces in one source. Each operation holds the system semaphore for its whole
// run: it collects what it needs afterwards, lets the store delete the faces
// in one transaction, and only when that committed removes the thumbnails,
// announces the change and deletes the rows the store left as tombstones.
// A refused deletion of those rows comes after the clearing committed: the
// clearing stands, and the store's code 4 (with SQLite's text) tells the
// caller that the tombstones stayed.
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "facecore/qfacedatabase.h"
#include "qfacedatabase_internal_p.h"
#include "kwfacedatabase_p.h"
#include "faceregiondata_p.h"
#include "facehub/kwfacethumbnailer.h"
#include "groupqueries_p.h"
#include "semaphorehold_p.h"

using namespace facehub;

namespace {

// The PIndex values a statement with bound values lists (the marker row,
// PIndex 0, never among them).
QList<int> listRows(QFaceDataBase* store, const QString& sql, const QVariantList& values)
{
    QList<int> rows;
    QMutexLocker locker(store->lock());
    QSqlQuery query(store->getDataBase());
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        return rows;
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!query.exec())
        return rows;
    while (query.next())
        rows.append(query.value(0).toInt());
    return rows;
}

// Deletes both rows of every face listed, all in one transaction: a kill or
// a refused statement leaves every pair as it was (tombstones, which the next
// clearing of the source removes), never one row of a face without the other.
// A failure is code 4 of the store, with SQLite's text.
void deleteRows(QFaceDataBase* store, const QList<int>& rows)
{
    if (rows.isEmpty())
        return;
    QMutexLocker locker(store->lock());
    const QSqlDatabase db = store->getDataBase();
    QSqlQuery query(db);
    const auto fail = [&](const QSqlQuery& failed) {
        store->setStatementError(failed.lastError());
        QSqlQuery(db).exec(QStringLiteral("rollback transaction"));
    };
    if (!query.exec(QStringLiteral("Begin Transaction"))) {
        store->setStatementError(query.lastError());
        return;
    }
    QSqlQuery table3(db);
    QSqlQuery table4(db);
    if (!table3.prepare(QStringLiteral("DELETE FROM Table3 WHERE PIndex = ?")))
        return fail(table3);
    if (!table4.prepare(QStringLiteral("DELETE FROM Table4 WHERE PIndex = ?")))
        return fail(table4);
    for (int pindex : rows) {
        table3.addBindValue(pindex);
        if (!table3.exec())
            return fail(table3);
        table4.addBindValue(pindex);
        if (!table4.exec())
            return fail(table4);
    }
    if (!query.exec(QStringLiteral("Commit Transaction")))
        fail(query);
}

// The rectangles of the person's faces in the source, as the store rebuilds
// them (the store's list is left holding them).
QList<QRect> rectsOf(QFaceDataBase* store, int personId, const QString& sourceId)
{
    QMutexLocker locker(store->lock());
    store->CalRectOfInterest(personId, sourceId);
    return store->getRectOfInterest();
}

// The thumbnail paths without the source images themselves (a face stored
// from the client's own image has its source id as its thumbnail path).
QStringList withoutSources(QStringList paths, const QStringList& sourceIds)
{
    for (const QString& source : sourceIds)
        paths.removeAll(source);
    return paths;
}

// A face to announce: its group's person id and face id.
struct AnnouncedFace {
    int personId;
    QString faceId;
};

// Whether a clearing by face id goes on: the semaphore is held (a nested
// acquisition is refused) and the face id names a group (neither 0 nor the
// marker row's -1).
bool heldGroup(const SemaphoreHold& hold, QFaceDataBase* store, const QString& faceId, int* personId)
{
    return hold.acquired() && resolveFaceId(store, faceId, personId) && isGroupId(*personId);
}

} // namespace

void FaceDatabasePrivate::clearSourceReferences(const QString& sourceId)
{
    if (sourceId.isEmpty() || !faceLib)
        return;
    SemaphoreHold hold(semaphore);
    if (!hold.acquired())
        return;

    const QStringList paths = faceLib->thumbnailPaths(0, sourceId);
    // The source's faces with their groups: the visible ones as the store
    // reads them back, then the hidden ones (their groups lose them too, and
    // the region models list hidden faces).
    QList<AnnouncedFace> faces;
    for (const QFaceInfo& info : faceLib->clusterId(sourceId))
        faces.append({info.clusterId(), faceIdOf(info.clusterId(), info.faceName())});
    for (const QFaceInfo& info : faceLib->getHiddenFaces(sourceId)) {
        if (!isGroupId(info.clusterId()))
            continue;
        QString name;
        nameOfPerson(faceLib, info.clusterId(), &name);
        faces.append({info.clusterId(), faceIdOf(info.clusterId(), name)});
    }
    const QList<int> rows =
        listRows(faceLib, QStringLiteral("SELECT PIndex FROM Table3 WHERE FileName = ? AND PIndex != 0"),
                 {QFaceDataBase::reverseString(sourceId)});
    QList<QRect> rects;
    for (const AnnouncedFace& face : faces)
        rects += rectsOf(faceLib, face.personId, sourceId);

    if (!faceLib->deleteFileEntry(sourceId))
        return;
    thumbnailerRef.removeFaceThumbnails(withoutSources(paths, {sourceId}));

    QStringList updated;
    QStringList removed;
    for (const AnnouncedFace& face : faces) {
        const int count = countFaces(faceLib, face.personId);
        faceLib->setRectOfInterest(rects);
        emit faceRemoved(face.faceId, sourceId, rects);
        if (face.personId < 0 || count == 0)
            removed.append(face.faceId);
        else
            updated.append(face.faceId);
    }
    emit groupsUpdated(updated);
    emit groupsRemoved(removed);
    deleteRows(faceLib, rows);
}

void FaceDatabasePrivate::clearFaceReferences(const QString& faceId)
{
    if (faceId.isEmpty() || !faceLib)
        return;
    SemaphoreHold hold(semaphore);
    int personId = 0;
    if (!heldGroup(hold, faceLib, faceId, &personId))
        return;

    const QStringList paths = faceLib->thumbnailPaths(personId, QString());
    const QStringList sources = faceLib->fileNames(personId);
    const QList<int> rows =
        listRows(faceLib, QStringLiteral("SELECT PIndex FROM Table4 WHERE PersonId = ? AND PIndex != 0"), {personId});
    QList<QRect> rects;
    for (const QString& source : sources)
        rects += rectsOf(faceLib, personId, source);

    if (!faceLib->deleteCluster(personId))
        return;
    thumbnailerRef.removeFaceThumbnails(withoutSources(paths, sources));
    faceLib->setRectOfInterest(rects);
    for (const QString& source : sources)
        emit faceRemoved(faceId, source, rects);
    emit groupsRemoved(QStringList{faceId});
    deleteRows(faceLib, rows);
}

void FaceDatabasePrivate::clearFaceReference(const QString& sourceId, const QString& faceId)
{
    if (sourceId.isEmpty() || faceId.isEmpty() || !faceLib)
        return;
    SemaphoreHold hold(semaphore);
    int personId = 0;
    if (!heldGroup(hold, faceLib, faceId, &personId))
        return;

    const QStringList paths = faceLib->thumbnailPaths(personId, sourceId);
    const QList<int> rows = listRows(faceLib,
                                     QStringLiteral("SELECT Table3.PIndex FROM Table3 JOIN Table4 ON Table4.PIndex = "
                                                    "Table3.PIndex WHERE Table3.FileName = ? AND Table4.PersonId = ? "
                                                    "AND Table3.PIndex != 0"),
                                     {QFaceDataBase::reverseString(sourceId), personId});
    const QList<QRect> rects = rectsOf(faceLib, personId, sourceId);

    if (!QFaceDataBaseInternal::deleteFaceEntry(*faceLib, sourceId, personId))
        return;
    const int count = countFaces(faceLib, personId);
    thumbnailerRef.removeFaceThumbnails(withoutSources(paths, {sourceId}));
    emit faceRemoved(faceId, sourceId, rects);
    const bool remains = count != 0 && personId >= 0;
    emit groupsUpdated(remains ? QStringList{faceId} : QStringList());
    emit groupsRemoved(remains ? QStringList() : QStringList{faceId});
    deleteRows(faceLib, rows);
}
