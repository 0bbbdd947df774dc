/*
 * QFaceInfo: one face in one source image as the face library reports it and
 * takes it back: its rectangle, the person (cluster) it was assigned to, that
 * person's name, how sure the assignment is, the face thumbnail's path and up
 * to five nearest named persons.
 *
 * A plain value class. Copies (copy construction and assignment alike) carry
 * every field except the cropped thumbnail face image, which a copy holds as a
 * null image.
 */
#ifndef FACECORE_QFACEINFO_H
#define FACECORE_QFACEINFO_H

#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

#include "facecore/facecore_export.h"

class FACECORE_EXPORT QFaceInfo {
public:
    /* Cluster id -1, confirm flag -1, source size (-1, -1), an empty (not
     * null) name, a null thumbnail path, no nearest matches, face id 0. */
    QFaceInfo(QImage image, QRect faceRect);
    /* Copies every field but the thumbnail face image (the copy's is null). */
    QFaceInfo(const QFaceInfo& other);
    /* Same rule as the copy constructor: the thumbnail face image becomes null. */
    QFaceInfo& operator=(const QFaceInfo& other);
    ~QFaceInfo();

    QRect faceCoordinates() const;
    QImage image() const;
    QString faceName() const;
    void setFaceName(QString name);
    int faceId() const;
    int clusterId() const;
    void setClusterId(int clusterId);
    /* -1 none, 0 probable, 1 confident. */
    int confirmFlag() const;
    void setConfirmFlag(int flag);
    QString thumbnailPath() const;
    void setThumbnailPath(const QString& path);
    /* Size of the source image that faceCoordinates() refers to. */
    QSize sourceSize() const;
    void setSourceSize(const QSize& size);
    QImage thumbnailFaceImage() const;
    void setThumbnailFace(QImage face);

    /* Appends (id, flag) when index is at least the current length (no gap is
     * left), else overwrites entry index of both lists. A negative index
     * changes nothing. */
    void setNearestMatches(int id, int index, int flag);
    /* Replaces ids and flags by the nearest ids and their flags (1 confident,
     * 0 probable, -1 weak), best first. */
    void getNearestMatchAndConfigFlag(QList<int>& ids, QList<int>& flags) const;

    /* A crop of image() around the face with margins (0.4 of the face width on
     * the left and right, 0.8 of its height above and below, clipped to the
     * image), in RGB888. Null when the face touches the left or top border,
     * is empty, or the image is null. The record keeps nothing of it. */
    QImage calcThumbnailFaceImg() const;

private:
    void copyFrom(const QFaceInfo& other);

    QString m_faceName;
    QImage m_image;
    QRect m_faceRect;
    int m_faceId;
    int m_clusterId;
    QImage m_thumbnailFace;
    QString m_thumbnailPath;
    QSize m_sourceSize;
    int m_confirmFlag;
    QList<int> m_nearestIds;
    QList<int> m_nearestFlags;
};

#endif
