// Placeholder for the region model, replaced as it is built.
#include "facehub/faceregionmodel.h"

// Answers as a table of five columns without rows, for any face id. Only the store pointer and the
// face id are kept; the two database arguments are ignored. Since index never yields a valid
// index, data has no cell to serve and gives an invalid QVariant. The add, remove and update
// handlers leave the model as it is and emit nothing.
FaceRegionModel::FaceRegionModel(const FaceDatabasePrivate*, const KwFaceDatabase*, QFaceDataBase* faceLib,
                                 const QString& faceId, QObject* parent)
    : QAbstractItemModel(parent), faceLib(faceLib), faceId(faceId)
{
}
FaceRegionModel::~FaceRegionModel() = default;
QModelIndex FaceRegionModel::index(int, int, const QModelIndex&) const { return {}; }
QModelIndex FaceRegionModel::parent(const QModelIndex&) const { return {}; }
int FaceRegionModel::rowCount(const QModelIndex&) const { return 0; }
int FaceRegionModel::columnCount(const QModelIndex&) const { return 5; }
bool FaceRegionModel::hasChildren(const QModelIndex&) const { return false; }
QVariant FaceRegionModel::data(const QModelIndex&, int) const { return {}; }
QVariant FaceRegionModel::headerData(int, Qt::Orientation, int) const { return {}; }
void FaceRegionModel::setFaceRegionItems(QList<FaceRegionItem*>) {}
// Drops the regions passed in, in line with checkValidity, which accepts none.
QList<KwFaceRegion> FaceRegionModel::supportedFaceRegions(QList<KwFaceRegion>) { return {}; }
bool FaceRegionModel::checkValidity(const KwFaceRegion&) { return false; }
void FaceRegionModel::CreateUniqueSourceID(const QString&, const QRect&) {}
void FaceRegionModel::facesAdded(QList<KwFaceRegion>) {}
void FaceRegionModel::facesRemoved(const QString&, const QString&, const QList<QRect>&) {}
void FaceRegionModel::facesUpdated(QList<KwFaceRegion>, const QString&) {}
