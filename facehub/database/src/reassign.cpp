// Reassigning one face to another person, and renaming, merging or unnaming a
// whole group. Both run under the system semaphore and announce what changed
// on the notification bus while they hold it (renaming sends groupMerged
// after the release). Neither holds the store lock while it emits.
#include <QMutexLocker>

#include "facecore/qfacedatabase.h"
#include "facedatabaseprivate.h"
#include "facegroupdata.h"
#include "faceregiondata.h"
#include "groupqueries.h"
#include "qfacedatabase_internal.h"
#include "semaphorehold.h"

using namespace facehub;

namespace {

// The group notification pair of a face that moved without a merge, by the
// face counts of its old and its new group.
void notifyMoved(FaceDatabasePrivate* dp, int oldCount, int newCount, const QString& oldId, const QString& newId)
{
    const QStringList oldIds{oldId};
    const QStringList newIds{newId};
    if (oldCount == newCount) {
        emit dp->groupsRemoved(oldIds);
        emit dp->groupsFormed(newIds);
    } else if (oldCount > 1 && newCount > 1) {
        emit dp->groupsUpdated(oldIds);
        emit dp->groupsUpdated(newIds);
    } else if (oldCount > 1 && newCount == 1) {
        emit dp->groupsUpdated(oldIds);
        emit dp->groupsFormed(newIds);
    } else if (oldCount == 1 && newCount > 1) {
        emit dp->groupsRemoved(oldIds);
        emit dp->groupsUpdated(newIds);
    }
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

} // namespace

void FaceRegionData::setFaceId(const QString& newId)
{
    if (!faceLib)
        return;
    // Only a stored face of a group can move (person 0 is no group).
    if (m_sourceId.isEmpty() || personId == 0 || faceIds.isEmpty())
        return;
    const QString oldId = faceIds.first();

    // "Untitled:" and a person id names an existing group, never a new name.
    int target = 0;
    const bool untitledTarget = isUntitled(newId);
    if (untitledTarget && (!parseUntitled(newId, &target) || !isGroupId(target)))
        return;
    // The face of a single-face group already is a group of its own, and
    // already is its group's face.
    if (personId < 0 && ((untitledTarget && target == personId) || (newId.isEmpty() && isUntitled(oldId))))
        return;

    SemaphoreHold hold(semaphore);
    if (!hold.acquired())
        return;
    FaceDatabasePrivate* dp = KwFaceDatabaseAccess::d(*database);
    const int oldCount = countFaces(faceLib, personId);

    // Decide, before anything changes, whether the face joins an existing
    // group (found, person q) and under which name the store names it.
    bool found = false;
    int q = 0;
    QString storeName = newId;
    QString targetOldId;  // the old face id of an unnamed target group
    if (untitledTarget) {
        if (countFaces(faceLib, target) == 0)
            return;
        found = true;
        q = target;
        QString name;
        if (nameOfPerson(faceLib, target, &name) && !name.isEmpty()) {
            storeName = name;
        } else {
            storeName = QString::fromLatin1("");
            targetOldId = faceIdOf(target, QString());
        }
    } else if (!newId.isEmpty()) {
        // An empty name is never looked up: a name row with an empty name
        // (left by choosing a representative) is no person of that name.
        int id = 0;
        found = personOfName(faceLib, newId, &id) && isGroupId(id) && countFaces(faceLib, id) > 0;
        q = id;
    }
    const bool sameGroup = found && q == personId;
    if (sameGroup && oldCount <= 1)
        return;
    if (sameGroup && storeName.isEmpty()) {
        emit dp->groupsUpdated(QStringList{oldId});
        return;
    }

    // Naming the face and joining group q are one unit: a refused merge
    // undoes the naming as well.
    int newPid = 0;
    int merged = 0;
    if (!QFaceDataBaseInternal::setNameForCluster(*faceLib, m_sourceId, personId, m_faceRect, storeName, &newPid,
                                                  found ? q : 0, &merged))
        return;
    personId = newPid;
    if (found) {
        if (merged == 0) {
            // Nothing to merge after all: the face was moved and named;
            // announce it as the move it is.
            found = false;
        } else {
            personId = merged;
        }
    }

    if (found) {
        QString newFaceId = storeName;
        if (storeName.isEmpty()) {
            QString name;
            nameOfPerson(faceLib, personId, &name);
            newFaceId = faceIdOf(personId, name);
            setInternalIdAndName(personId, newFaceId);
        } else {
            faceIds = QStringList{newFaceId};
            unknown = false;
            confirmed = true;
        }
        if (sameGroup) {
            // Still in its group: only the group's details may have changed.
            emit dp->groupsUpdated(QStringList{newFaceId});
            return;
        }
        QList<KwFaceRegion> regions;
        if (regionsOfPerson(database, faceLib, personId, newFaceId, &regions)) {
            // The client hears of the one face that moved; the models get
            // the whole group.
            StoredFace moved;
            moved.sourceId = m_sourceId;
            moved.faceRect = m_faceRect;
            for (const KwFaceRegion& region : regionsAmong(regions, {moved}))
                emit database->faceUpdated(region, oldId);
            emit dp->faceUpdated(regions, oldId);
        }
        const bool targetRenamed = !targetOldId.isEmpty() && targetOldId != newFaceId;
        if (targetRenamed) {
            // The unnamed target's faces now carry the merged group's id.
            QList<KwFaceRegion> moved;
            for (const KwFaceRegion& region : regions) {
                if (region.sourceId() == m_sourceId && region.faceRect() == m_faceRect)
                    continue;
                moved.append(region);
                emit database->faceUpdated(region, targetOldId);
            }
            emit dp->faceUpdated(moved, targetOldId);
        }
        if (oldCount == 1)
            emit dp->groupsRemoved(QStringList{oldId});
        else
            emit dp->groupsUpdated(QStringList{oldId});
        if (targetRenamed) {
            emit dp->groupsRemoved(QStringList{targetOldId});
            emit dp->groupsFormed(QStringList{newFaceId});
        } else {
            emit dp->groupsUpdated(QStringList{newFaceId});
        }
        return;
    }

    QString newFaceId;
    if (storeName.isEmpty()) {
        newFaceId = faceIdOf(personId, QString());
        faceIds = QStringList{newFaceId};
        appendNearestMatches();
    } else {
        newFaceId = storeName;
        faceIds = QStringList{newFaceId};
        unknown = false;
        confirmed = true;
    }
    QList<QRect> rects;
    {
        QMutexLocker locker(faceLib->lock());
        faceLib->CalRectOfInterest(personId, m_sourceId);
        rects = faceLib->getRectOfInterest();
    }
    emit dp->faceRemoved(oldId, m_sourceId, rects);
    KwFaceRegion region(*database, m_sourceId, sourceSize, m_faceRect, m_thumbnailPath);
    KwFaceRegionAccess::data(region)->setInternalIdAndName(personId, newFaceId);
    emit dp->facesAdded(QList<KwFaceRegion>{region});
    notifyMoved(dp, oldCount, countFaces(faceLib, personId), oldId, newFaceId);
}

void FaceGroupData::setFaceId(const QString& newId)
{
    const QString oldId = m_faceId;
    if (isUntitled(newId) || newId == oldId)
        return;
    // Without a store, or for a face id that names no group, nothing to do.
    if (!faceLib || !isGroupId(personId))
        return;
    SemaphoreHold hold(semaphore);
    if (!hold.acquired())
        return;

    // The group's faces before a merge: only they move (the client hears of
    // each of them, not of the faces the other group had already).
    QList<StoredFace> ownFaces;
    bool merging = false;
    if (newId.isEmpty()) {
        if (unknown)
            return;
        if (!QFaceDataBaseInternal::removeName(*faceLib, personId))
            return;
        m_faceId = faceIdOf(personId, QString());
    } else {
        int q = 0;
        if (personOfName(faceLib, newId, &q)) {
            merging = q != personId && facesOfPerson(faceLib, personId, &ownFaces);
            // The merge keeps a survivor's own name; the merged group is
            // named newId in the merge's own transaction.
            const int merged = QFaceDataBaseInternal::mergeCluster(*faceLib, q, personId, newId);
            if (merged <= 0)
                return;
            personId = merged;
            m_faceId = newId;
        } else {
            if (!QFaceDataBaseInternal::setNameForCluster(*faceLib, personId, newId))
                return;
            m_faceId = newId;
        }
    }
    unknown = isUntitled(m_faceId);

    FaceDatabasePrivate* dp = KwFaceDatabaseAccess::d(*database);
    QList<KwFaceRegion> regions;
    if (regionsOfPerson(database, faceLib, personId, m_faceId, &regions)) {
        for (const KwFaceRegion& region : merging ? regionsAmong(regions, ownFaces) : regions)
            emit database->faceUpdated(region, oldId);
        emit dp->faceUpdated(regions, oldId);
    }
    hold.release();
    emit database->groupMerged(oldId, m_faceId);
}
