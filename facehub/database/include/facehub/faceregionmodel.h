/*
 * FaceRegionModel: a flat item model of the faces of one face id (one row per
 * face), kept up to date by the database's change notifications. Columns:
 * 0 "SourceId", 1 "FaceThumbnailPath", 2 "FaceRect" (QRect), 3 "SourceSize"
 * (QSize), 4 "ConfirmFlag" ("Confirmed" or "UnConfirmed"); display role only.
 * Lives on the client's thread; not editable. Built by KwFaceGroup::faces;
 * the caller owns it and deletes it before the database object.
 *
 * What it shows over time:
 *  - a model of an unnamed group ("Untitled:N") never gains rows, it only
 *    loses faces that leave the group; when the group is named its faces
 *    move to the name's models and this one empties (rebuild it on
 *    KwFaceDatabase::groupMerged);
 *  - a named person's model also takes in new faces whose first named
 *    candidate is the person, shown "UnConfirmed" (a model built afresh
 *    lists only the person's own faces). Such a row goes when its face is
 *    cleared or moved to another group, when its group is renamed or merged,
 *    and when the person is removed or renamed; it becomes one of the
 *    person's own when the face is given to the person;
 *  - hidden faces stay listed.
 */
#ifndef FACEHUB_FACEREGIONMODEL_H
#define FACEHUB_FACEREGIONMODEL_H

#include <QAbstractItemModel>
#include <QHash>
#include <QList>
#include <QRect>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>

#include "facehub/facehub_export.h"
#include "facehub/kwfaceregion.h"

class FaceDatabasePrivate;
class KwFaceDatabase;
class QFaceDataBase;
class FaceRegionItem;

class FACEHUB_EXPORT FaceRegionModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    FaceRegionModel(const FaceDatabasePrivate* d, const KwFaceDatabase* database, QFaceDataBase* faceLib,
                    const QString& faceId, QObject* parent = nullptr);
    ~FaceRegionModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Replaces the content with these items (the model takes them); emits no
    // model signal: call it before the model is shown.
    void setFaceRegionItems(QList<FaceRegionItem*> items);
    // The regions this model takes: valid, of its face id, not listed yet.
    QList<KwFaceRegion> supportedFaceRegions(QList<KwFaceRegion> faceRegions);
    bool checkValidity(const KwFaceRegion& region);
    // Builds the row key of a face as the current key.
    void CreateUniqueSourceID(const QString& sourceId, const QRect& rect);

public slots:
    void facesAdded(QList<KwFaceRegion> faceRegions);
    // The faces of faceId in sourceId whose rectangles are given left the group.
    void facesRemoved(const QString& faceId, const QString& sourceId, const QList<QRect>& faceRects);
    void facesUpdated(QList<KwFaceRegion> faceRegions, const QString& oldFaceId);

private:
    // Removes the row of that key, if shown.
    void removeRow(const QString& key);
    // Removes every candidate row.
    void removeCandidates();

    QFaceDataBase* faceLib;
    QString currentKey;
    QString faceId;
    QStringList rows;
    QHash<QString, FaceRegionItem*> items;
    // The keys of rows shown as candidates: faces of other groups.
    QSet<QString> candidates;
};

#endif
