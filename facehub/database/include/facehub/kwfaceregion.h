/*
 * KwFaceRegion: one face in one source, as the face API reports it: where the
 * face lies (faceRect, inclusive edges, in pixels of an image of
 * sourceImageSize()), its thumbnail, and the face ids it may carry: its own
 * group's face id first, then candidate persons, best first.
 *
 * A face id is a person's name, or "Untitled:" followed by the decimal person
 * id of a group without a name (negative for a single-face group).
 *
 * Implicitly shared: copies share one data block until hide() or setFaceId()
 * detaches. Regions are values: they stay readable after the face changed or
 * was deleted; only hide() and setFaceId() act on the database. The database
 * object must outlive every region built on it.
 */
#ifndef FACEHUB_KWFACEREGION_H
#define FACEHUB_KWFACEREGION_H

#include <QList>
#include <QMetaType>
#include <QRect>
#include <QSharedDataPointer>
#include <QSize>
#include <QString>
#include <QStringList>

#include "facehub/facehub_export.h"

class KwFaceDatabase;
class FaceRegionData;
struct KwFaceRegionAccess;

class FACEHUB_EXPORT KwFaceRegion
{
public:
    // A null region, bound to no database: its reads give empty values and
    // its editing does nothing. It exists so that the type can travel in
    // queued signals.
    KwFaceRegion();
    KwFaceRegion(KwFaceDatabase& database, const QString& sourceId, const QSize& sourceSize,
                 const QRect& faceRect, const QString& thumbnailPath);
    KwFaceRegion(const KwFaceRegion& other);
    KwFaceRegion& operator=(const KwFaceRegion& other);
    virtual ~KwFaceRegion();

    // True when no named person is known for the face.
    bool isUnknown() const;
    // True when the user confirmed the face's assignment.
    bool isConfirmed() const;
    QString thumbnailPath() const;
    QRect faceRect() const;
    QSize sourceImageSize() const;
    QString sourceId() const;
    // The face ids, own first, without the entries of unnamed groups (those
    // beginning with "Untitled:").
    QStringList faceIds() const;

    // Hides the stored face that this region describes (no notification):
    // the recogniser no longer reports it, the models still list it.
    void hide();
    // Gives the face another face id: a person's name (a new or an existing
    // one), the face id of an existing group, or "" for a group of its own
    // (the person it leaves keeps its name while it has faces).
    void setFaceId(const QString& faceId);

private:
    friend struct KwFaceRegionAccess;
    QSharedDataPointer<FaceRegionData> d;
};

Q_DECLARE_METATYPE(KwFaceRegion)

#endif
