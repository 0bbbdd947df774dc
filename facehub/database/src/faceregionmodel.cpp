// The region item model: the faces of one face id, one row per face, kept up
// to date by the database's notifications (it never reads the database).
#include "facehub/faceregionmodel.h"

#include "kwfacedatabase_p.h"
#include "faceregiondata_p.h"
#include "faceregionitem_p.h"

#include <QSet>

namespace {
const int kColumns = 5;
}

FaceRegionModel::FaceRegionModel(const FaceDatabasePrivate* d, const KwFaceDatabase* database, QFaceDataBase* faceLib,
                                 const QString& faceId, QObject* parent)
    : QAbstractItemModel(parent), faceLib(faceLib), faceId(faceId)
{
    if (!database || !d)
        return;
    // Automatic connections: direct for edits on this thread, queued when the
    // recogniser's worker emits (the arguments then travel as values).
    connect(d, &FaceDatabasePrivate::facesAdded, this, &FaceRegionModel::facesAdded);
    connect(d, &FaceDatabasePrivate::faceRemoved, this, &FaceRegionModel::facesRemoved);
    connect(d, &FaceDatabasePrivate::faceUpdated, this, &FaceRegionModel::facesUpdated);
    // Candidates name this face id: when its group goes, or its name does,
    // they are no one's candidates any more.
    connect(d, &FaceDatabasePrivate::groupsRemoved, this, [this](const QStringList& ids) {
        if (ids.contains(this->faceId))
            removeCandidates();
    });
    connect(database, &KwFaceDatabase::groupMerged, this, [this](const QString& oldId, const QString& newId) {
        if (oldId == this->faceId && newId != oldId)
            removeCandidates();
    });
}

void FaceRegionModel::removeCandidates()
{
    const QStringList keys = candidates.values();
    for (const QString& key : keys)
        removeRow(key);
}

FaceRegionModel::~FaceRegionModel() { qDeleteAll(items); }

QModelIndex FaceRegionModel::index(int row, int column, const QModelIndex& parent) const
{
    return hasIndex(row, column, parent) ? createIndex(row, column) : QModelIndex();
}

QModelIndex FaceRegionModel::parent(const QModelIndex&) const { return QModelIndex(); }

int FaceRegionModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: rows only under the root. (Qt 5's views and
    // QAbstractItemModelTester take a row count for a valid parent as
    // children of that row, so it is 0 there rather than the item count.)
    return parent.isValid() ? 0 : items.size();
}

int FaceRegionModel::columnCount(const QModelIndex&) const { return kColumns; }

bool FaceRegionModel::hasChildren(const QModelIndex& parent) const
{
    // No row has children; the root has the rows (Qt 5's model checks expect
    // hasChildren to agree with rowCount).
    return !parent.isValid() && !items.isEmpty();
}

QVariant FaceRegionModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rows.size())
        return QVariant();
    const FaceRegionItem* item = items.value(rows.at(index.row()));
    return item ? item->at(index.column()) : QVariant();
}

QVariant FaceRegionModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Vertical)
        return section + 1;
    switch (section) {
    case 0: return tr("SourceId");
    case 1: return tr("FaceThumbnailPath");
    case 2: return tr("FaceRect");
    case 3: return tr("SourceSize");
    case 4: return tr("ConfirmFlag");
    default: return QVariant();
    }
}

void FaceRegionModel::setFaceRegionItems(QList<FaceRegionItem*> list)
{
    qDeleteAll(items);
    items.clear();
    rows.clear();
    candidates.clear();
    for (FaceRegionItem* item : list) {
        CreateUniqueSourceID(item->sourceId(), item->faceRect());
        // Each key once: a second item of the same face is dropped.
        if (items.contains(currentKey)) {
            delete item;
            continue;
        }
        rows.append(currentKey);
        items.insert(currentKey, item);
    }
}

QList<KwFaceRegion> FaceRegionModel::supportedFaceRegions(QList<KwFaceRegion> faceRegions)
{
    QList<KwFaceRegion> accepted;
    QSet<QString> batch;
    for (const KwFaceRegion& region : faceRegions) {
        CreateUniqueSourceID(region.sourceId(), region.faceRect());
        // Left out when already shown, and when the batch named it before:
        // one row per key.
        if (items.contains(currentKey) || batch.contains(currentKey))
            continue;
        const QStringList ids = region.faceIds();
        if (ids.isEmpty() || ids.first() != faceId || !checkValidity(region))
            continue;
        batch.insert(currentKey);
        accepted.append(region);
    }
    return accepted;
}

bool FaceRegionModel::checkValidity(const KwFaceRegion& region)
{
    const QRect r = region.faceRect();
    const QSize size = region.sourceImageSize();
    return !region.sourceId().isEmpty() && !region.thumbnailPath().isEmpty() && r.left() <= r.right() &&
           r.top() <= r.bottom() && size.width() >= 1 && size.height() >= 1;
}

void FaceRegionModel::CreateUniqueSourceID(const QString& sourceId, const QRect& rect)
{
    currentKey = sourceId + QLatin1Char('_') + QString::number(rect.left()) + QLatin1Char('_') +
                 QString::number(rect.top()) + QLatin1Char('_') + QString::number(rect.width()) + QLatin1Char('_') +
                 QString::number(rect.height());
}

namespace {

// The face id of the group a region's face is in (candidates follow it).
QString ownFaceId(const KwFaceRegion& region)
{
    return KwFaceRegionAccess::constData(region)->faceIds.value(0);
}

} // namespace

void FaceRegionModel::removeRow(const QString& key)
{
    const int row = rows.indexOf(key);
    if (row < 0)
        return;
    beginRemoveRows(QModelIndex(), row, row);
    delete items.take(key);
    rows.removeAt(row);
    candidates.remove(key);
    endRemoveRows();
}

void FaceRegionModel::facesAdded(QList<KwFaceRegion> faceRegions)
{
    const QList<KwFaceRegion> accepted = supportedFaceRegions(faceRegions);
    if (accepted.isEmpty())
        return;
    const int first = rows.size();
    beginInsertRows(QModelIndex(), first, first + accepted.size() - 1);
    for (const KwFaceRegion& region : accepted) {
        CreateUniqueSourceID(region.sourceId(), region.faceRect());
        // A face of another group, taken in because this face id is its
        // first named candidate.
        if (ownFaceId(region) != faceId)
            candidates.insert(currentKey);
        rows.append(currentKey);
        items.insert(currentKey, new FaceRegionItem(region.sourceId(), region.thumbnailPath(), region.faceRect(),
                                                    region.sourceImageSize(), confirmText(region.isConfirmed())));
    }
    endInsertRows();
}

void FaceRegionModel::facesRemoved(const QString& removedFaceId, const QString& sourceId,
                                   const QList<QRect>& faceRects)
{
    // The rectangles come with the notification, not from the store's
    // rect-of-interest list: a queued notification would find there whatever
    // a later emitter left. A candidate row goes too when its face leaves its
    // own group (cleared or moved): the face it shows is gone from there.
    for (const QRect& rect : faceRects) {
        CreateUniqueSourceID(sourceId, rect);
        if (removedFaceId == faceId || candidates.contains(currentKey))
            removeRow(currentKey);
    }
}

void FaceRegionModel::facesUpdated(QList<KwFaceRegion> faceRegions, const QString& oldFaceId)
{
    QList<KwFaceRegion> queue;
    bool found = false;
    for (const KwFaceRegion& region : faceRegions) {
        if (!checkValidity(region))
            continue;
        const QStringList ids = region.faceIds();
        const bool isNew = !ids.isEmpty() && ids.first() == faceId;
        CreateUniqueSourceID(region.sourceId(), region.faceRect());
        const QString key = currentKey;
        if (!isNew && faceId != oldFaceId) {
            // A candidate whose face moved to a group that does not name
            // this face id first: the row goes.
            if (candidates.contains(key))
                removeRow(key);
            continue;
        }
        // Only the old face id's model loses the row (by the region's own
        // rectangle; the store's list is left alone).
        if (faceId == oldFaceId)
            removeRow(key);
        if (isNew)
            found = true;
        const int row = rows.indexOf(key);
        if (row < 0) {
            queue.append(region);
            continue;
        }
        // Already shown here: the row stays where it is, with a fresh confirm
        // text (a candidate whose face joined this group is one of its own).
        if (ownFaceId(region) == faceId)
            candidates.remove(key);
        FaceRegionItem* item = items.value(key);
        const QString text = confirmText(region.isConfirmed());
        if (item && item->confirmFlagText() != text) {
            item->setConfirmFlagText(text);
            emit dataChanged(index(row, 3), index(row, 4));
        }
    }
    if (found)
        facesAdded(queue);
}
