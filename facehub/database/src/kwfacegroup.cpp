// The face group value: resolving its face id, its representative thumbnail,
// its faces, and the choice of the representative.
#include "facehub/kwfacegroup.h"

#include <QMutexLocker>
#include <QSqlQuery>
#include <QVariant>

#include "facecore/qfacedatabase.h"
#include "kwfacedatabase_p.h"
#include "facegroupdata_p.h"
#include "faceregiondata_p.h"
#include "faceregionitem_p.h"
#include "facehub/faceregionmodel.h"
#include "groupqueries_p.h"
#include "qfacedatabase_internal_p.h"
#include "semaphorehold_p.h"

using namespace facehub;

// Only copies the store and semaphore pointers from the database object. The group stays unknown
// with person 0 until initialize() resolves the face id.
FaceGroupData::FaceGroupData(KwFaceDatabase* database, const QString& faceId)
    : database(database), unknown(true), m_faceId(faceId), personId(0), faceLib(nullptr), semaphore(nullptr)
{
    FaceDatabasePrivate* dp = KwFaceDatabaseAccess::d(*database);
    faceLib = dp->faceLibHandle();
    semaphore = dp->semaphore;
}

// Turns the face id into a person id: "Untitled:7" gives person 7 and stays unknown, any other id
// is looked up as a name and counts as known only when a row is found. An id that cannot be
// resolved leaves person 0, which setFaceId and setRepresentativeFaceThumbnail refuse to act on.
void FaceGroupData::initialize()
{
    if (!faceLib)
        return;
    int id = 0;
    bool resolved = false;
    if (isUntitled(m_faceId)) {
        unknown = true;
        resolved = parseUntitled(m_faceId, &id);
    } else {
        unknown = false;
        resolved = personOfName(faceLib, m_faceId, &id);
        if (!resolved)
            unknown = true;
    }
    if (!resolved) {
        personId = 0;
        return;
    }
    // Both helpers take and release the store lock themselves, so none is held here. A missing
    // RepIndex reads as 0, which selects the group's newest face.
    m_representativeFaceThumbnail = representativeThumbnail(faceLib, id, repIndexOf(faceLib, id));
    personId = id;
}

// Looks up this group's face in one source image; if the group has several there, the first row
// returned is used. With no row the region keeps a null rectangle and a size of -1, which
// setInternalIdAndName turns into an unknown region without face ids.
KwFaceRegion FaceGroupData::faceRegion(const QString& sourceId)
{
    if (!faceLib) {
        // Without a store this call also changes the group itself: its face id becomes the bare
        // prefix.
        m_faceId = kUntitledPrefix;
        unknown = true;
        return KwFaceRegion(*database, sourceId, QSize(-1, -1), QRect(), QString());
    }
    QRect rect;
    QSize size(-1, -1);
    QString thumbnail;
    {
        // The block ends the query and then the lock before setInternalIdAndName runs below,
        // because that method takes the same lock.
        QMutexLocker locker(faceLib->lock());
        QSqlQuery query(faceLib->getDataBase());
        query.setForwardOnly(true);
        if (query.prepare(QStringLiteral(
                "SELECT x1, y1, x2, y2, SourceWidth, SourceHeight, ThumbnailPath FROM Table3 "
                "WHERE FileName = ? AND PIndex IN (SELECT PIndex FROM Table4 WHERE PersonId = ?)"))) {
            // FileName holds the source id reversed, so the search value has to be reversed too.
            query.addBindValue(QFaceDataBase::reverseString(sourceId));
            query.addBindValue(personId);
            if (query.exec() && query.next()) {
                // The stored x2 and y2 lie one past the face, while QRect's corners are inclusive:
                // x1 = 10 and x2 = 50 give right() = 49 and a width of 40.
                rect = QRect(QPoint(query.value(0).toInt(), query.value(1).toInt()),
                             QPoint(query.value(2).toInt() - 1, query.value(3).toInt() - 1));
                size = QSize(query.value(4).toInt(), query.value(5).toInt());
                thumbnail = query.value(6).toString();
            }
        }
    }
    KwFaceRegion region(*database, sourceId, size, rect, thumbnail);
    KwFaceRegionAccess::data(region)->setInternalIdAndName(personId, m_faceId);
    return region;
}

// Builds a new model on each call. A missing store or a failed query gives a model without items,
// not a null pointer.
FaceRegionModel* FaceGroupData::faces()
{
    QList<FaceRegionItem*> items;
    QList<StoredFace> stored;
    if (faceLib && facesOfPerson(faceLib, personId, &stored)) {
        for (const StoredFace& face : stored)
            items.append(new FaceRegionItem(face.sourceId, face.thumbnailPath, face.faceRect, face.sourceSize,
                                            confirmText(face.userConfirmed)));
    }
    FaceDatabasePrivate* dp = KwFaceDatabaseAccess::d(*database);
    auto* model = new FaceRegionModel(dp, database, faceLib, m_faceId, nullptr);
    model->setFaceRegionItems(items);
    return model;
}

void FaceGroupData::setRepresentativeFaceThumbnail(const QString& thumbnailPath)
{
    // A face id that resolved to no group (person 0) has no representative:
    // the store would write a name row for person 0 and the models would be
    // told of a group that does not exist.
    if (thumbnailPath.isNull() || !faceLib || personId == 0)
        return;
    // A failed lookup or write leaves the store's code 4 and SQLite's text,
    // and this value as it was.
    if (!QFaceDataBaseInternal::setRepresentativeByThumbnail(*faceLib, personId, thumbnailPath))
        return;
    m_representativeFaceThumbnail = thumbnailPath;
    emit KwFaceDatabaseAccess::d(*database)->groupsUpdated(QStringList{m_faceId});
}

KwFaceGroup::KwFaceGroup(KwFaceDatabase& database, const QString& faceId) : d(new FaceGroupData(&database, faceId))
{
    // An empty face id skips the lookup, so the group stays unknown with person 0.
    if (!faceId.isEmpty())
        d->initialize();
}
KwFaceGroup::KwFaceGroup(const KwFaceGroup&) = default;
KwFaceGroup& KwFaceGroup::operator=(const KwFaceGroup&) = default;
KwFaceGroup::~KwFaceGroup() = default;

bool KwFaceGroup::isUnknown() const { return d->isUnknown(); }
QString KwFaceGroup::faceId() const { return d->faceId(); }
QString KwFaceGroup::representativeFaceThumbnail() const { return d->representativeFaceThumbnail(); }
void KwFaceGroup::setFaceId(const QString& faceId) { d->setFaceId(faceId); }
void KwFaceGroup::setRepresentativeFaceThumbnail(const QString& thumbnailPath)
{
    d->setRepresentativeFaceThumbnail(thumbnailPath);
}
KwFaceRegion KwFaceGroup::faceRegion(const QString& sourceId) { return d->faceRegion(sourceId); }
FaceRegionModel* KwFaceGroup::faces() { return d->faces(); }

// Renaming, merging or unnaming a whole group. It runs under the system
// semaphore and announces what changed on the notification bus while it holds
// it (renaming sends groupMerged after the release); it never holds the store
// lock while it emits.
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
