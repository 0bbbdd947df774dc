/*
 * KwFaceThumbnailer: the interface that the client implements to make
 * thumbnails of its source images and of single faces, and to delete face
 * thumbnail files that nothing refers to any more.
 *
 * The recogniser calls createThumbnail and createFaceThumbnail on its worker
 * thread; removeFaceThumbnails is called on the worker and on the client's
 * thread (by the clearing operations, while they hold the system semaphore).
 * An implementation must therefore be thread-safe, must not block for long,
 * and must never call the face database.
 *
 * Answers come as signals, either from inside the call (they then reach the
 * recogniser directly on its worker thread) or later from any thread (they are
 * then queued to the worker):
 *  - createThumbnail(id, hint, size) -> thumbnailCreated(image, id, hint): a
 *    copy of the source scaled to fit size; a null image on failure.
 *  - createFaceThumbnail(id, sourceSize, rect) ->
 *    faceThumbnailCreated(path, id, sourceSize, rect), with sourceSize and
 *    rect echoed unchanged (the stored rectangle is the echoed one); an empty
 *    path on failure. File names must be unique: a name derived from source
 *    and rectangle would let a hand-back delete a stored face's file.
 *  - removeFaceThumbnails(paths): no answer.
 * Rectangles are inclusive QRects in the pixels of an image of sourceSize.
 *
 * Scaling. The recogniser asks for 1280 x 960 and detects faces on the image
 * it gets, so the rectangles it stores depend on how the thumbnail was made.
 * Decoding at reduced size (QImageReader::setScaledSize, as facescan's file
 * thumbnailer does) and decoding in full followed by smooth scaling both do;
 * measured on a 2560 x 1920 JPEG of four people: the same four faces, one
 * box 218 against 224 pixels wide (the others within 2 pixels); fast
 * (nearest-pixel) scaling differed from smooth scaling by up to 2 pixels.
 * Keep one method for the life of a database: faces found again are matched
 * with the stored ones by their rectangles' overlap.
 */
#ifndef FACEHUB_KWFACETHUMBNAILER_H
#define FACEHUB_KWFACETHUMBNAILER_H

#include <QImage>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include "facehub/facehub_export.h"

class FACEHUB_EXPORT KwFaceThumbnailer : public QObject
{
    Q_OBJECT
public:
    // The system asks only for DefaultSize.
    enum ThumbnailSizeHint { DefaultSize = 0 };
    Q_ENUM(ThumbnailSizeHint)

    explicit KwFaceThumbnailer(QObject* parent = nullptr);
    ~KwFaceThumbnailer() override;

public slots:
    virtual void createThumbnail(const QString& sourceId, KwFaceThumbnailer::ThumbnailSizeHint sizeHint,
                                 const QSize& size) = 0;
    virtual void createFaceThumbnail(const QString& sourceId, const QSize& sourceSize, const QRect& faceRect) = 0;
    virtual void removeFaceThumbnails(const QStringList& thumbnailPaths) = 0;

signals:
    void faceThumbnailCreated(const QString& thumbnailPath, const QString& sourceId, const QSize& sourceSize,
                              const QRect& thumbnailRect);
    void thumbnailCreated(QImage image, const QString& sourceId, KwFaceThumbnailer::ThumbnailSizeHint sizeHint);
};

#endif
