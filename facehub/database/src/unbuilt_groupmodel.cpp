// Placeholder for the group model, replaced as it is built.
#include "facehub/facegroupmodel.h"

// Answers every query as a table with three columns and no rows, whatever database, type or store
// it was built with. The answers agree with each other: rowCount is 0, hasChildren is false, and
// index and parent give invalid indexes, so a view never gets a cell to ask about. Calls that
// would alter the model return without touching its state or emitting a signal. The parent goes to
// QAbstractItemModel, so a non-null parent deletes the model.
FaceGroupModel::FaceGroupModel(KwFaceDatabase* database, KwFaceDatabase::FaceGroupType type, QFaceDataBase* faceLib,
                               QObject* parent)
    : QAbstractItemModel(parent), database(database), faceLib(faceLib), type(type)
{
}
FaceGroupModel::~FaceGroupModel() = default;
QModelIndex FaceGroupModel::index(int, int, const QModelIndex&) const { return {}; }
QModelIndex FaceGroupModel::parent(const QModelIndex&) const { return {}; }
int FaceGroupModel::rowCount(const QModelIndex&) const { return 0; }
int FaceGroupModel::columnCount(const QModelIndex&) const { return 3; }
bool FaceGroupModel::hasChildren(const QModelIndex&) const { return false; }
QVariant FaceGroupModel::data(const QModelIndex&, int) const { return {}; }
bool FaceGroupModel::setData(const QModelIndex&, const QVariant&, int) { return false; }
QVariant FaceGroupModel::headerData(int, Qt::Orientation, int) const { return {}; }
Qt::ItemFlags FaceGroupModel::flags(const QModelIndex&) const { return Qt::ItemIsEnabled; }
bool FaceGroupModel::isSupported(const QString&) const { return false; }
QStringList FaceGroupModel::supportedFaceIds(const QStringList&) const { return {}; }
// Both reference arguments keep the caller's values, so they mean nothing after a false result.
bool FaceGroupModel::retrieveDetails(const QString&, QString&, int&) { return false; }
void FaceGroupModel::setFaceGroupItems(QList<FaceGroupItem*>) {}
void FaceGroupModel::groupsRemoved(const QStringList&) {}
void FaceGroupModel::groupsFormed(const QStringList&) {}
void FaceGroupModel::groupsUpdated(const QStringList&) {}
void FaceGroupModel::groupNameChanged(const QString&, const QString&) {}
