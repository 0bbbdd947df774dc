/*
 * FaceGroupModel: a flat item model of face groups (one row per group),
 * kept up to date by the database's change notifications. Columns:
 * 0 "FaceId" (editable: renames the group), 1 "FaceCount" (int),
 * 2 "FaceThumbnailPath". Lives on the client's thread; built by
 * KwFaceDatabase::faceGroups, whose database object is its parent.
 *
 * Editing column 0 through setData (as a view's editor does) renames the
 * group, merges it into the group that already has that name, or, with "",
 * takes its name away; an "Untitled:" id is refused. A rename in place
 * repaints the whole row (face id, count and the representative's thumbnail,
 * which naming may change). Hidden faces still count. The model follows the
 * changes of its own process only (see KwFaceDatabase). The root index has no
 * flags and no row has children.
 */
#ifndef FACEHUB_FACEGROUPMODEL_H
#define FACEHUB_FACEGROUPMODEL_H

#include <QAbstractItemModel>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include "facehub/facehub_export.h"
#include "facehub/kwfacedatabase.h"

class QFaceDataBase;
class FaceGroupItem;

class FACEHUB_EXPORT FaceGroupModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    FaceGroupModel(KwFaceDatabase* database, KwFaceDatabase::FaceGroupType type, QFaceDataBase* faceLib,
                   QObject* parent = nullptr);
    ~FaceGroupModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    bool isSupported(const QString& faceId) const;
    QStringList supportedFaceIds(const QStringList& faceIds) const;
    bool retrieveDetails(const QString& faceId, QString& thumbnail, int& count);
    // Replaces the content with these items (the model takes them); emits no
    // model signal: call it before the model is shown.
    void setFaceGroupItems(QList<FaceGroupItem*> items);

public slots:
    void groupsRemoved(const QStringList& faceIds);
    void groupsFormed(const QStringList& faceIds);
    void groupsUpdated(const QStringList& faceIds);
    void groupNameChanged(const QString& oldId, const QString& newId);

private:
    // Reads the group's details again into its row (dataChanged when they
    // differ); false when they cannot be read.
    bool refreshRow(const QString& faceId);
    // Re-keys a row in place.
    void renameRow(const QString& oldId, const QString& newId);

    QStringList rows;
    QHash<QString, FaceGroupItem*> items;
    KwFaceDatabase* database;
    QFaceDataBase* faceLib;
    KwFaceDatabase::FaceGroupType type;
};

#endif
