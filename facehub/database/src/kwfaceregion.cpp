// The face region value and the operations that fill it.
#include "facehub/kwfaceregion.h"

#include <QMutexLocker>
#include <QSqlQuery>
#include <QVariant>

#include "facecore/qfacedatabase.h"
#include "kwfacedatabase_p.h"
#include "faceregiondata_p.h"
#include "groupqueries_p.h"
#include "qfacedatabase_internal_p.h"
#include "semaphorehold_p.h"
#include "facegroupdata_p.h"

using namespace facehub;

namespace {

// The candidate face id of a nearest match.
QString candidateFaceId(QFaceDataBase* store, int personId, bool* named)
{
    QString name;
    if (nameOfPerson(store, personId, &name)) {
        *named = true;
        return name;
    }
    *named = false;
    return kUntitledPrefix + QString::number(personId);
}

} // namespace

QString faceIdOf(int personId, const QString& name)
{
    return name.isEmpty() ? kUntitledPrefix + QString::number(personId) : name;
}

// A region without a database keeps a null faceLib, which the methods that use the store test
// before doing anything.
FaceRegionData::FaceRegionData()
    : database(nullptr), faceLib(nullptr), confirmed(false), unknown(true), personId(0), semaphore(nullptr)
{
}

FaceRegionData::FaceRegionData(KwFaceDatabase* database, const QString& sourceId, const QSize& sourceSize,
                               const QRect& faceRect, const QString& thumbnailPath)
    : database(database), faceLib(nullptr), m_sourceId(sourceId), sourceSize(sourceSize), m_faceRect(faceRect),
      m_thumbnailPath(thumbnailPath), confirmed(false), unknown(true), personId(0), semaphore(nullptr)
{
    if (database) {
        FaceDatabasePrivate* dp = KwFaceDatabaseAccess::d(*database);
        faceLib = dp->faceLibHandle();
        semaphore = dp->semaphore;
    }
}

void FaceRegionData::setInternalIdAndName(int id, const QString& name)
{
    personId = id;
    faceIds.clear();
    if (!faceLib)
        return;
    if (name.isEmpty()) {
        if (personId != 0)
            faceIds.append(kUntitledPrefix + QString::number(personId));
    } else {
        faceIds.append(name);
    }

    // The user's confirmation of this stored face (first row only).
    {
        QMutexLocker locker(faceLib->lock());
        QSqlQuery query(faceLib->getDataBase());
        query.setForwardOnly(true);
        if (query.prepare(QStringLiteral(
                "SELECT Table4.UserConfirmedFlag FROM Table3 JOIN Table4 ON Table4.PIndex = Table3.PIndex "
                "WHERE Table3.FileName = ? AND Table3.x1 = ? AND Table3.y1 = ? AND Table3.x2 = ? "
                "AND Table3.y2 = ? AND Table4.PersonId = ?"))) {
            query.addBindValue(QFaceDataBase::reverseString(m_sourceId));
            query.addBindValue(m_faceRect.left());
            query.addBindValue(m_faceRect.top());
            query.addBindValue(qint64(m_faceRect.right()) + 1);
            query.addBindValue(qint64(m_faceRect.bottom()) + 1);
            query.addBindValue(personId);
            if (query.exec() && query.next()) {
                const QVariant flag = query.value(0);
                if (!flag.isNull() && flag.toInt() == 1) {
                    confirmed = true;
                    unknown = false;
                } else if (!flag.isNull() && flag.toInt() == 0) {
                    confirmed = false;
                }
            }
        }
    }

    // A confirmed face of a named person gets no candidates; every other does.
    const bool namedPerson = !name.isEmpty() && !name.startsWith(kUntitledPrefix);
    if (!(namedPerson && confirmed))
        appendNearestMatches();

    if (m_faceRect.left() > m_faceRect.right() || m_faceRect.top() > m_faceRect.bottom() ||
        sourceSize.width() < 0 || sourceSize.height() < 0) {
        unknown = true;
        confirmed = false;
        faceIds.clear();
    }
}

// Adds the nearest groups behind the ids already listed. The face counts as unknown unless at
// least one candidate has a name row. If the match query fails, confirmed keeps its earlier value
// and nothing is added.
void FaceRegionData::appendNearestMatches()
{
    unknown = true;
    if (!faceLib)
        return;
    QList<int> ids;
    if (!faceLib->nearestMatches(personId, ids))
        return;
    for (int id : ids) {
        // 0 and -1 do not name a group, the same rule as isGroupId.
        if (id == 0 || id == -1)
            continue;
        bool named = false;
        faceIds.append(candidateFaceId(faceLib, id, &named));
        if (named)
            unknown = false;
    }
    confirmed = false;
}

void FaceRegionData::setInternalIdAndNameForRecognize(int id, const QString& name, QList<int> nearestIds,
                                                      int confirmFlag)
{
    personId = id;
    faceIds.clear();
    if (!faceLib)
        return;
    if (name.isEmpty()) {
        if (personId != 0) {
            faceIds.append(kUntitledPrefix + QString::number(personId));
            unknown = true;
        }
    } else {
        faceIds.append(name);
    }
    if (confirmFlag != 0) {
        confirmed = true;
        unknown = false;
        return;
    }
    for (int nearest : nearestIds) {
        if (nearest == 0 || nearest == -1)
            continue;
        bool named = false;
        faceIds.append(candidateFaceId(faceLib, nearest, &named));
    }
    confirmed = false;
    unknown = true;
}

void FaceRegionData::hide()
{
    // The store gets the source id, image size and rectangle to identify the face, not the person
    // id.
    if (faceLib)
        faceLib->hideFace(m_sourceId, sourceSize, m_faceRect);
}

KwFaceRegion::KwFaceRegion() : d(new FaceRegionData) {}

KwFaceRegion::KwFaceRegion(KwFaceDatabase& database, const QString& sourceId, const QSize& sourceSize,
                           const QRect& faceRect, const QString& thumbnailPath)
    : d(new FaceRegionData(&database, sourceId, sourceSize, faceRect, thumbnailPath))
{
}

KwFaceRegion::KwFaceRegion(const KwFaceRegion& other) = default;
KwFaceRegion& KwFaceRegion::operator=(const KwFaceRegion& other) = default;
KwFaceRegion::~KwFaceRegion() = default;

bool KwFaceRegion::isUnknown() const { return d->unknown; }
bool KwFaceRegion::isConfirmed() const { return d->confirmed; }
QString KwFaceRegion::thumbnailPath() const { return d->thumbnailPath(); }
QRect KwFaceRegion::faceRect() const { return d->faceRect(); }
QSize KwFaceRegion::sourceImageSize() const { return d->sourceImageSize(); }
QString KwFaceRegion::sourceId() const { return d->sourceId(); }

QStringList KwFaceRegion::faceIds() const
{
    // Unnamed groups' face ids carry the exact prefix "Untitled:"; a person
    // really named, say, "Untitled Bob" stays.
    QStringList ids;
    for (const QString& id : d->faceIds)
        if (!id.startsWith(kUntitledPrefix))
            ids.append(id);
    return ids;
}

void KwFaceRegion::hide() { d->hide(); }

void KwFaceRegion::setFaceId(const QString& faceId) { d->setFaceId(faceId); }

// Reassigning one face to another person. It runs under the system semaphore
// and announces what changed on the notification bus while it holds it; it
// never holds the store lock while it emits.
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
    dp->announceMoved(oldCount, countFaces(faceLib, personId), oldId, newFaceId);
}
