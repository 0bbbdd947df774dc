//
//  W A R N I N G
//  -------------
//
// This file is not part of the facehub API. It serves the library's own
// sources and tests, and may change from version to version without notice,
// or even be removed.
//
// The shared data of a KwFaceGroup and the operations that work on the group.
#ifndef FACEHUB_FACEGROUPDATA_H
#define FACEHUB_FACEGROUPDATA_H

#include <QSharedData>
#include <QString>

#include "facehub/facehub_export.h"
#include "facehub/kwfaceregion.h"

class KwFaceDatabase;
class QFaceDataBase;
class QSystemSemaphore;
class FaceRegionModel;

class FaceGroupData : public QSharedData
{
public:
    FaceGroupData(KwFaceDatabase* database, const QString& faceId);

    // Resolves faceId to a person id and reads the representative thumbnail.
    void initialize();
    QString faceId() const { return m_faceId; }
    QString representativeFaceThumbnail() const { return m_representativeFaceThumbnail; }
    bool isUnknown() const { return unknown; }
    KwFaceRegion faceRegion(const QString& sourceId);
    void setRepresentativeFaceThumbnail(const QString& thumbnailPath);
    FaceRegionModel* faces();
    // Renames, merges or unnames the group (under the semaphore).
    void setFaceId(const QString& faceId);

    KwFaceDatabase* database;
    bool unknown;
    QString m_faceId;
    QString m_representativeFaceThumbnail;
    int personId;
    QFaceDataBase* faceLib;
    QSystemSemaphore* semaphore;
};

#endif
