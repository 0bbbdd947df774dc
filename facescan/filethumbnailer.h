// facescan's thumbnailer: makes source thumbnails and face thumbnails from the
// image files that source ids name, and deletes face thumbnails, in one
// folder of its own.
//
// It may be called from any thread at once; it answers every call from
// inside the call, and never calls the face database. Its only state besides
// its folder is a small cache of the source thumbnails it made last, from
// which face thumbnails are cut without decoding the file again.
#ifndef FACESCAN_FILETHUMBNAILER_H
#define FACESCAN_FILETHUMBNAILER_H

#include <QHash>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QRect>
#include <QSize>
#include <QString>

#include "facehub/kwfacethumbnailer.h"

namespace facescan {

// Face thumbnails fit this square; the face keeps a margin of this share of
// its width (height) on each side, where the image has room.
constexpr int kFaceThumbnailSide = 128;
constexpr double kFaceMargin = 0.25;

class FileThumbnailer : public KwFaceThumbnailer
{
public:
    // folder: where face thumbnails are written (created when needed).
    explicit FileThumbnailer(const QString& folder);

    QString folder() const { return thumbnailFolder; }
    // Face thumbnails are named "face-" + prefix + six random characters +
    // ".jpg" (no prefix at first). Set it before the first request.
    void setNamePrefix(const QString& prefix) { namePrefix = prefix; }

    // The source image upright, scaled to fit size (never enlarged); a null
    // image when the file cannot be read, is not a regular file or is too
    // large.
    void createThumbnail(const QString& sourceId, KwFaceThumbnailer::ThumbnailSizeHint sizeHint,
                         const QSize& size) override;
    // Crops faceRect (in the pixels of an image of sourceSize) with its margin
    // from the source thumbnail (1280 x 960), scales it to fit
    // kFaceThumbnailSide and writes it as a JPEG file of a new name in the
    // folder; the answer echoes sourceSize and faceRect, with an empty path on
    // failure.
    void createFaceThumbnail(const QString& sourceId, const QSize& sourceSize, const QRect& faceRect) override;
    // Deletes those of the paths that are regular files directly inside the
    // folder; any other path is left alone.
    void removeFaceThumbnails(const QStringList& thumbnailPaths) override;

    // Why the last face thumbnail of the source that could not be written
    // was not ("writing it in 'DIR' failed: No space left on device"), taken
    // away; empty when none failed since the last call.
    QString takeWriteFailure(const QString& sourceId);

    // The face of faceRect (in pixels of sourceSize) with its margin, cut
    // from image and scaled to fit kFaceThumbnailSide; null when the
    // rectangle misses the image.
    static QImage faceImage(const QImage& image, const QSize& sourceSize, const QRect& faceRect);

private:
    // The source's upright image at the thumbnail size: from the cache while
    // the file is unchanged (unless fresh), else decoded and kept. Null when
    // the file cannot be decoded.
    QImage thumbnailImage(const QString& sourceId, bool fresh);

    // What identifies a file's contents: a rewritten or replaced file
    // differs in one of these.
    struct FileStamp {
        qint64 device = 0, inode = 0, size = 0, modifiedNs = 0;
        bool operator==(const FileStamp& o) const
        {
            return device == o.device && inode == o.inode && size == o.size && modifiedNs == o.modifiedNs;
        }
    };
    static bool stampOf(const QString& sourceId, FileStamp* stamp);
    struct Decoded {
        QString sourceId;
        FileStamp stamp;
        QImage image;
    };
    // Enough for the source being stored and the one asked next.
    static constexpr int kCachedImages = 2;

    const QString thumbnailFolder;  // absolute and clean
    QString namePrefix;
    QMutex cacheLock;
    QList<Decoded> cache;  // most recent first
    QHash<QString, QString> writeFailures;  // by source id, under cacheLock
};

} // namespace facescan

#endif
