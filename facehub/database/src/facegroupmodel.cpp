// The group item model, and the listing that builds it from the database.
#include "facehub/facegroupmodel.h"

#include <QMutexLocker>
#include <QSet>
#include <QSqlQuery>
#include <QVariant>

#include "facecore/qfacedatabase.h"
#include "kwfacedatabase_p.h"
#include "facegroupitem_p.h"
#include "faceregiondata_p.h"
#include "facehub/kwfacegroup.h"
#include "groupqueries_p.h"

using namespace facehub;

namespace {

// A group's row data as a listing query gives it: (person id, count, name or
// null, RepIndex).
struct ListedGroup {
    int personId;
    int count;
    QString faceId;
    // A NULL RepIndex, as the left join gives for a person without a name row, reads as 0;
    // representativeThumbnail takes anything below 1 as no chosen face.
    int repIndex;
};

// Runs one listing query. An empty name is no name: such a group (its name
// row made by choosing a representative) is listed among the unnamed groups.
QList<ListedGroup> listGroups(QFaceDataBase* store, bool named)
{
    QList<ListedGroup> groups;
    // Held until the rows are read, and released on return, before faceGroups asks for thumbnails
    // under the same lock.
    QMutexLocker locker(store->lock());
    QSqlQuery query(store->getDataBase());
    query.setForwardOnly(true);
    const QString sql =
        named ? QStringLiteral("select PersonId, count(PersonId), Name, RepIndex from Table4 left join table7 using "
                               "(PersonId) group by PersonId having (PersonId != 0 AND Name IS NOT NULL AND "
                               "Name != '')")
              : QStringLiteral("select PersonId, count(personid), RepIndex from Table4 left join table7 using "
                               "(personid) group by PersonId having (personid != 0 AND pIndex != 0 AND "
                               "(name IS NULL OR name = ''))");
    // A failed query gives the same empty list as a store without groups.
    if (!query.exec(sql))
        return groups;
    while (query.next()) {
        ListedGroup group;
        group.personId = query.value(0).toInt();
        group.count = query.value(1).toInt();
        if (named) {
            group.faceId = query.value(2).toString();
            group.repIndex = query.value(3).toInt();
        } else {
            // The unnamed query selects no name, so RepIndex is column 2 here and not 3. The id is
            // built from the number: person 12 becomes "Untitled:12".
            group.faceId = faceIdOf(group.personId, QString());
            group.repIndex = query.value(2).toInt();
        }
        groups.append(group);
    }
    return groups;
}

} // namespace

// Lists first and looks up thumbnails afterwards, with one more query per group. Named groups come
// before unnamed ones when the type asks for both, and without a store the model is simply empty.
FaceGroupModel* FaceDatabasePrivate::faceGroups(KwFaceDatabase::FaceGroupType type)
{
    QList<FaceGroupItem*> list;
    if (faceLib) {
        QList<ListedGroup> groups;
        if (type != KwFaceDatabase::UnnamedGroups)
            groups += listGroups(faceLib, true);
        if (type != KwFaceDatabase::NamedGroups)
            groups += listGroups(faceLib, false);
        for (const ListedGroup& group : groups)
            list.append(new FaceGroupItem(group.faceId, group.count,
                                          representativeThumbnail(faceLib, group.personId, group.repIndex)));
    }
    // The database is also the QObject parent, so the model is deleted with it unless the caller
    // deletes it earlier.
    auto* model = new FaceGroupModel(q, type, faceLib, q);
    model->setFaceGroupItems(list);
    return model;
}

// Without a database the store pointer is dropped as well and nothing is connected:
// retrieveDetails then fails at once and setData refuses edits.
FaceGroupModel::FaceGroupModel(KwFaceDatabase* database, KwFaceDatabase::FaceGroupType type, QFaceDataBase* faceLib,
                               QObject* parent)
    : QAbstractItemModel(parent), database(database), faceLib(database ? faceLib : nullptr), type(type)
{
    if (!database)
        return;
    FaceDatabasePrivate* dp = KwFaceDatabaseAccess::d(*database);
    connect(dp, &FaceDatabasePrivate::groupsFormed, this, &FaceGroupModel::groupsFormed);
    connect(dp, &FaceDatabasePrivate::groupsRemoved, this, &FaceGroupModel::groupsRemoved);
    connect(dp, &FaceDatabasePrivate::groupsUpdated, this, &FaceGroupModel::groupsUpdated);
    // Renames and merges arrive as an old and a new id, and groupNameChanged works out which of
    // the two it is from the rows present.
    connect(database, &KwFaceDatabase::groupMerged, this, &FaceGroupModel::groupNameChanged);
}

FaceGroupModel::~FaceGroupModel()
{
    // The items are owned through this map; rows holds only their keys, in display order.
    qDeleteAll(items);
    items.clear();
    rows.clear();
}

QModelIndex FaceGroupModel::index(int row, int column, const QModelIndex& parent) const
{
    // hasIndex checks against rowCount and columnCount, so a valid parent or an out-of-range cell
    // gives an invalid index.
    return hasIndex(row, column, parent) ? createIndex(row, column) : QModelIndex();
}

QModelIndex FaceGroupModel::parent(const QModelIndex&) const { return QModelIndex(); }

// A flat list: Qt 5's item views and QAbstractItemModelTester take a row count
// above 0 under a valid parent for children, so only the root has rows.
int FaceGroupModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : items.size(); }

int FaceGroupModel::columnCount(const QModelIndex&) const { return 3; }

// No row has children; the root has the rows (Qt 5's model checks expect
// hasChildren to agree with rowCount).
bool FaceGroupModel::hasChildren(const QModelIndex& parent) const { return !parent.isValid() && !items.isEmpty(); }

QVariant FaceGroupModel::data(const QModelIndex& index, int role) const
{
    // Both roles give the same value, so an editor opens with the current face id. The row number
    // is turned into a key by rows, and the key into an item by items.
    if (!index.isValid() || index.row() >= rows.size() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return QVariant();
    const FaceGroupItem* item = items.value(rows.at(index.row()));
    return item ? item->at(index.column()) : QVariant();
}

QVariant FaceGroupModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Vertical)
        return section + 1;
    switch (section) {
    case 0: return tr("FaceId");
    case 1: return tr("FaceCount");
    case 2: return tr("FaceThumbnailPath");
    default: return QVariant();
    }
}

Qt::ItemFlags FaceGroupModel::flags(const QModelIndex& index) const
{
    // The root is no item: Qt 5's model contract (and its
    // QAbstractItemModelTester) wants no flags there, as the region model
    // gives it.
    if (!index.isValid())
        return Qt::NoItemFlags;
    const Qt::ItemFlags flags = QAbstractItemModel::flags(index);
    return index.column() == 0 ? flags | Qt::ItemIsEditable : flags;
}

// Decides by the form of the id alone, without a query, so it also works for a group that has no
// row yet.
bool FaceGroupModel::isSupported(const QString& faceId) const
{
    switch (type) {
    case KwFaceDatabase::NamedGroups: return !isUntitled(faceId);
    case KwFaceDatabase::UnnamedGroups: return isUntitled(faceId);
    default: return true;
    }
}

QStringList FaceGroupModel::supportedFaceIds(const QStringList& faceIds) const
{
    QStringList supported;
    for (const QString& id : faceIds)
        if (isSupported(id))
            supported.append(id);
    return supported;
}

// Returns whether the details could be read, not whether the group has faces. False means no
// store, an id that does not resolve or is no group id, or a failed query; groupsUpdated drops the
// row in that case.
bool FaceGroupModel::retrieveDetails(const QString& faceId, QString& thumbnail, int& count)
{
    if (!faceLib)
        return false;
    int personId = 0;
    if (!resolveFaceId(faceLib, faceId, &personId) || !isGroupId(personId))
        return false;
    int faces = 0;
    int repIndex = 0;
    {
        QMutexLocker locker(faceLib->lock());
        QSqlQuery query(faceLib->getDataBase());
        query.setForwardOnly(true);
        if (!query.prepare(QStringLiteral("SELECT count(PersonId), RepIndex FROM Table4 LEFT JOIN Table7 USING "
                                          "(PersonId) WHERE PersonId = ? GROUP BY PersonId")))
            return false;
        query.addBindValue(personId);
        if (!query.exec())
            return false;
        // A person without rows in Table4 yields no result because of the GROUP BY. The outputs
        // keep the caller's values, here 0 and a null path, and the call still succeeds.
        if (!query.next())
            return true;
        // Copied out so that the query and the lock end with this block, before
        // representativeThumbnail locks the store again.
        faces = query.value(0).toInt();
        repIndex = query.value(1).toInt();
    }
    count = faces;
    bool executed = false;
    const QString path = representativeThumbnail(faceLib, personId, repIndex, &executed);
    // A null path means no thumbnail was found; the caller's string is then left as it was.
    if (!path.isNull())
        thumbnail = path;
    return executed;
}

// Takes ownership of the items in the list and deletes the earlier ones. No reset is signalled, so
// call it before a view is attached, as faceGroups does.
void FaceGroupModel::setFaceGroupItems(QList<FaceGroupItem*> list)
{
    qDeleteAll(items);
    items.clear();
    rows.clear();
    for (FaceGroupItem* item : list) {
        // With two persons listed under the same name, the first item wins and the second one's
        // count is not added to it.
        if (items.contains(item->faceId())) {
            // One row per face id (several groups may list under one id).
            delete item;
            continue;
        }
        rows.append(item->faceId());
        items.insert(item->faceId(), item);
    }
}

void FaceGroupModel::groupsRemoved(const QStringList& faceIds)
{
    for (const QString& id : faceIds) {
        // Looked up afresh for each id because a removal shifts the rows below: with A, B, C,
        // removing A moves B from row 1 to row 0.
        const int row = rows.indexOf(id);
        if (row < 0)
            continue;
        beginRemoveRows(QModelIndex(), row, row);
        // The map and the row list must shrink together between the begin and end calls: rowCount
        // counts items while data goes through rows.
        delete items.take(id);
        rows.removeAt(row);
        endRemoveRows();
    }
}

void FaceGroupModel::groupsFormed(const QStringList& faceIds)
{
    // A group may be announced twice (by a reassignment and by the
    // recogniser): an id that has a row keeps it and is refreshed; a batch
    // adds each id once.
    QList<FaceGroupItem*> made;
    QSet<QString> seen;
    for (const QString& id : supportedFaceIds(faceIds)) {
        if (seen.contains(id))
            continue;
        seen.insert(id);
        if (items.contains(id)) {
            refreshRow(id);
            continue;
        }
        QString thumbnail;
        int count = 0;
        // An id whose details cannot be read gets no row. Reading finishes for the whole batch
        // before the insertion is announced, so the number of new rows is known.
        if (retrieveDetails(id, thumbnail, count))
            made.append(new FaceGroupItem(id, count, thumbnail));
    }
    if (made.isEmpty())
        return;
    const int n = rows.size();
    // The last row is inclusive: with 3 rows present and 2 made, rows 3 to 4 are announced. An
    // empty batch would give a last row before the first, hence the return above.
    beginInsertRows(QModelIndex(), n, n + made.size() - 1);
    for (FaceGroupItem* item : made) {
        rows.append(item->faceId());
        items.insert(item->faceId(), item);
    }
    endInsertRows();
}

// False only when the details cannot be read. A missing row or unchanged values count as success
// and emit nothing.
bool FaceGroupModel::refreshRow(const QString& faceId)
{
    QString thumbnail;
    int count = 0;
    if (!retrieveDetails(faceId, thumbnail, count))
        return false;
    FaceGroupItem* item = items.value(faceId);
    if (!item || (item->count() == count && item->thumbnailPath() == thumbnail))
        return true;
    item->setDetails(count, thumbnail);
    const int row = rows.indexOf(faceId);
    // The id is untouched, so only the count and thumbnail columns are announced.
    emit dataChanged(index(row, 1), index(row, 2));
    return true;
}

// Refreshes rows but never adds one; for an id without a row, both refreshRow and groupsRemoved
// leave the model as it is.
void FaceGroupModel::groupsUpdated(const QStringList& faceIds)
{
    for (const QString& id : supportedFaceIds(faceIds))
        if (!refreshRow(id))
            groupsRemoved(QStringList{id});
}

void FaceGroupModel::groupNameChanged(const QString& oldId, const QString& newId)
{
    if (oldId == newId)
        return;
    // The old id was not shown, but the new one may belong here: in a model of named groups,
    // "Untitled:7" becoming "Anna" either adds a row or refreshes the "Anna" row it was merged
    // into.
    if (!items.contains(oldId)) {
        if (!isSupported(newId))
            return;
        if (items.contains(newId))
            groupsUpdated(QStringList{newId});
        else
            groupsFormed(QStringList{newId});
        return;
    }
    // The opposite case: in a model of unnamed groups the same change takes the row away.
    if (!isSupported(newId)) {
        groupsRemoved(QStringList{oldId});
        return;
    }
    // Both ids have rows, so this is a merge: the old row goes and the remaining one gets its new
    // count. Renaming instead would put two rows under one key.
    if (items.contains(newId)) {
        groupsRemoved(QStringList{oldId});
        groupsUpdated(QStringList{newId});
        return;
    }
    QString thumbnail;
    int count = 0;
    if (!retrieveDetails(newId, thumbnail, count))
        return;
    FaceGroupItem* item = items.value(oldId);
    if (item->faceId() == newId && item->count() == count)
        return;
    // A plain rename keeps the row's position, so views see changed data rather than a removal and
    // an insertion.
    renameRow(oldId, newId);
    item->setDetails(count, thumbnail);
    const int row = rows.indexOf(newId);
    emit dataChanged(index(row, 0), index(row, 2));
}

// Changes the map key, the item's own id and the row entry together. oldId must have a row and
// newId must not: a missing item would be dereferenced as null, and an existing one would be
// replaced in the map without being deleted. The caller emits dataChanged.
void FaceGroupModel::renameRow(const QString& oldId, const QString& newId)
{
    FaceGroupItem* item = items.take(oldId);
    item->setFaceId(newId);
    items.insert(newId, item);
    rows[rows.indexOf(oldId)] = newId;
}

bool FaceGroupModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.column() != 0 || role != Qt::EditRole || !database ||
        index.row() >= rows.size())
        return false;
    const QString newId = value.toString();
    KwFaceGroup group(*database, rows.at(index.row()));
    // Read from the group before the change, to compare with what the group reports afterwards.
    const QString oldId = group.faceId();
    if (oldId == newId)
        return false;
    group.setFaceId(newId);
    // An empty id takes the name away: the group then carries "Untitled:" and
    // its person id, and that is success.
    const QString result = group.faceId();
    // Success is judged by the id the group ends up with. Clearing "Anna" of person 7 gives
    // "Untitled:7" and succeeds; clearing a group that is already "Untitled:7" changes nothing and
    // returns false.
    const bool done = newId.isEmpty() ? result != oldId && isUntitled(result) : result == newId;
    if (!done)
        return false;
    // If a groupMerged notification has already renamed or removed the row, oldId is gone and
    // nothing is left to do here. If result has its own row, renaming would break the
    // one-row-per-id rule.
    if (items.contains(oldId) && !items.contains(result)) {
        renameRow(oldId, result);
        const QModelIndex changed = this->index(rows.indexOf(result), 0);
        emit dataChanged(changed, changed);
    }
    return true;
}
