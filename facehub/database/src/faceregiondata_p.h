//
//  W A R N I N G
//  -------------
//
// This file is not part of the facehub API. It serves the library's own
// sources and tests, and may change from version to version without notice,
// or even be removed.
//
/*
 * The shared data of a KwFaceRegion and the operations that fill it. The
 * recogniser and the group side build regions and fill them through
 * KwFaceRegionAccess; the fill operations run SQL and the engines under the
 * store lock only (no semaphore).
 */
#ifndef FACEHUB_FACEREGIONDATA_H
#define FACEHUB_FACEREGIONDATA_H

#include <QList>
#include <QRect>
#include <QSharedData>
#include <QSize>
#include <QString>
#include <QStringList>

#include "facehub/facehub_export.h"
#include "facehub/kwfaceregion.h"

class KwFaceDatabase;
class QFaceDataBase;
class QSystemSemaphore;

class FaceRegionData : public QSharedData
{
public:
    // A null region's data: no database, no store.
    FaceRegionData();
    FaceRegionData(KwFaceDatabase* database, const QString& sourceId, const QSize& sourceSize,
                   const QRect& faceRect, const QString& thumbnailPath);

    QString sourceId() const { return m_sourceId; }
    QSize sourceImageSize() const { return sourceSize; }
    QRect faceRect() const { return m_faceRect; }
    QString thumbnailPath() const { return m_thumbnailPath; }

    // Fills a region of a stored face: person id, own face id, the user's
    // confirmation and, unless it is a confirmed face of a named person, the
    // candidates.
    void setInternalIdAndName(int personId, const QString& name);
    // Fills a region of a face recognised without storing.
    void setInternalIdAndNameForRecognize(int personId, const QString& name, QList<int> nearestIds,
                                          int confirmFlag);
    // Appends the names of the group's nearest named persons as candidates.
    void appendNearestMatches();
    void hide();
    // Reassigns the face (under the semaphore) and notifies the models.
    void setFaceId(const QString& faceId);

    KwFaceDatabase* database;
    QFaceDataBase* faceLib;
    QString m_sourceId;
    QStringList faceIds;
    QSize sourceSize;
    QRect m_faceRect;
    QString m_thumbnailPath;
    bool confirmed;
    bool unknown;
    int personId;
    QSystemSemaphore* semaphore;
};

// Reaches a region's data: data() detaches first, constData() does not.
struct KwFaceRegionAccess {
    static FaceRegionData* data(KwFaceRegion& region) { return region.d.data(); }
    static const FaceRegionData* constData(const KwFaceRegion& region) { return region.d.constData(); }
};

// The own face id of a group: its name, or "Untitled:" and the person id.
QString faceIdOf(int personId, const QString& name);

#endif
