// The face region value and the operations that fill it.
#include "facehub/kwfaceregion.h"

#include <QMutexLocker>
#include <QSqlQuery>
#include <QVariant>

#include "facecore/qfacedatabase.h"
#include "facedatabaseprivate.h"
#include "faceregiondata.h"

namespace {

// Must stay equal to kUntitledPrefix, because ids built here are later read back by isUntitled and
// parseUntitled.
const QString kUntitled = QStringLiteral("Untitled:");

// The Table7 name of a person; false when the query fails or finds no row.
// A NULL name reads as the empty string.
bool lookUpName(QFaceDataBase* store, int personId, QString* name)
{
    QMutexLocker locker(store->lock());
    QSqlQuery query(store->getDataBase());
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("SELECT Name FROM Table7 WHERE PersonId = ?")))
        return false;
    query.addBindValue(personId);
    if (!query.exec() || !query.next())
        return false;
    const QVariant value = query.value(0);
    *name = value.isNull() ? QString::fromLatin1("") : value.toString();
    return true;
}

// The candidate face id of a nearest match.
QString candidateFaceId(QFaceDataBase* store, int personId, bool* named)
{
    QString name;
    // A Table7 row is what makes a match named; without one, person 12 becomes "Untitled:12".
    if (lookUpName(store, personId, &name)) {
        *named = true;
        return name;
    }
    *named = false;
    return kUntitled + QString::number(personId);
}

} // namespace

// An empty name stands for an unnamed group: person -5 gives "Untitled:-5", which parseUntitled
// can turn back into -5.
QString faceIdOf(int personId, const QString& name)
{
    return name.isEmpty() ? kUntitled + QString::number(personId) : name;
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

// Fills the face ids and both flags from the store. The face's own id goes in first and candidates
// follow, an order setFaceId relies on when it takes the first entry as the old id. Without a
// store only the person id is set and the list is left empty.
void FaceRegionData::setInternalIdAndName(int id, const QString& name)
{
    personId = id;
    faceIds.clear();
    if (!faceLib)
        return;
    // The name may itself be an "Untitled:" id, as faceRegion passes the group's face id; it is
    // then stored as it is. Person 0 without a name gets no id of its own.
    if (name.isEmpty()) {
        if (personId != 0)
            faceIds.append(kUntitled + QString::number(personId));
    } else {
        faceIds.append(name);
    }

    // The user's confirmation of this stored face (first row only).
    {
        // The lock must end with this block, since the candidate lookup below takes it again for
        // each name.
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
            // Undoes the conversion made on reading: an inclusive right edge of 49 matches a
            // stored x2 of 50. The sum is done in 64 bits so that the largest int cannot overflow.
            query.addBindValue(qint64(m_faceRect.right()) + 1);
            query.addBindValue(qint64(m_faceRect.bottom()) + 1);
            query.addBindValue(personId);
            if (query.exec() && query.next()) {
                // A missing row, a NULL or a value other than 0 and 1 leaves both flags as they
                // were.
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
    const bool namedPerson = !name.isEmpty() && !name.startsWith(kUntitled);
    // appendNearestMatches resets both flags, so a confirmed face of a named person must not reach
    // it. A confirmed face of an unnamed group does, and ends up unconfirmed once its matches are
    // read.
    if (!(namedPerson && confirmed))
        appendNearestMatches();

    // Comes last so that it overrides everything above. A null QRect has right() = -1 and left() =
    // 0, so a region for which no face was found always ends here, unknown and without ids.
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

// Fills the region from a name, matches and flag the caller already has, so the store is asked
// only for the candidates' names.
void FaceRegionData::setInternalIdAndNameForRecognize(int id, const QString& name, QList<int> nearestIds,
                                                      int confirmFlag)
{
    personId = id;
    faceIds.clear();
    if (!faceLib)
        return;
    if (name.isEmpty()) {
        if (personId != 0) {
            faceIds.append(kUntitled + QString::number(personId));
            unknown = true;
        }
    } else {
        faceIds.append(name);
    }
    // Any nonzero flag confirms the face and returns before candidates are added, leaving at most
    // its own id in the list.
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
    // Unlike in appendNearestMatches, a named candidate does not make the face known; without
    // confirmation it stays unknown.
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

// Can return an empty list for a stored face whose own group and candidates are all unnamed. The
// full list stays in d->faceIds, where setFaceId finds the old id.
QStringList KwFaceRegion::faceIds() const
{
    // Unnamed groups' face ids carry the exact prefix "Untitled:"; a person
    // really named, say, "Untitled Bob" stays.
    QStringList ids;
    for (const QString& id : d->faceIds)
        if (!id.startsWith(kUntitled))
            ids.append(id);
    return ids;
}

void KwFaceRegion::hide() { d->hide(); }

void KwFaceRegion::setFaceId(const QString& faceId) { d->setFaceId(faceId); }
