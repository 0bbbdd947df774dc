#include "filethumbnailer.h"

#include <cmath>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include "imagedecode.h"

namespace facescan {

FileThumbnailer::FileThumbnailer(const QString& folder)
    : thumbnailFolder(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()))
{
}

void FileThumbnailer::createThumbnail(const QString& sourceId, KwFaceThumbnailer::ThumbnailSizeHint sizeHint,
                                      const QSize& size)
{
    const QSize fit = size.isEmpty() ? QSize(kThumbnailWidth, kThumbnailHeight) : size;
    UprightImage decoded;
    QString error;
    if (!decodeUpright(QFile::encodeName(sourceId), fit, &decoded, &error))
        decoded.image = QImage();
    emit thumbnailCreated(decoded.image, sourceId, sizeHint);
}

QImage FileThumbnailer::faceImage(const QImage& image, const QSize& sourceSize, const QRect& faceRect)
{
    if (image.isNull() || !faceRect.isValid())
        return QImage();
    // From the pixels of sourceSize to those of the image.
    const double sx = sourceSize.isEmpty() ? 1.0 : double(image.width()) / sourceSize.width();
    const double sy = sourceSize.isEmpty() ? 1.0 : double(image.height()) / sourceSize.height();
    const double mx = faceRect.width() * kFaceMargin;
    const double my = faceRect.height() * kFaceMargin;
    const QRect wanted(QPoint(int(std::floor((faceRect.left() - mx) * sx)), int(std::floor((faceRect.top() - my) * sy))),
                       QPoint(int(std::ceil((faceRect.right() + 1 + mx) * sx)) - 1,
                              int(std::ceil((faceRect.bottom() + 1 + my) * sy)) - 1));
    const QRect crop = wanted & image.rect();
    if (crop.isEmpty())
        return QImage();
    return image.copy(crop).scaled(kFaceThumbnailSide, kFaceThumbnailSide, Qt::KeepAspectRatio,
                                   Qt::SmoothTransformation);
}

void FileThumbnailer::createFaceThumbnail(const QString& sourceId, const QSize& sourceSize, const QRect& faceRect)
{
    QString path;
    UprightImage decoded;
    QString error;
    if (decodeUpright(QFile::encodeName(sourceId), QSize(kThumbnailWidth, kThumbnailHeight), &decoded, &error)) {
        const QImage face = faceImage(decoded.image, sourceSize, faceRect);
        if (!face.isNull() && QDir().mkpath(thumbnailFolder)) {
            // A new name for every thumbnail (created exclusively): a name
            // taken from source and rectangle would let the removal of one
            // face's thumbnail delete another's.
            QTemporaryFile file(thumbnailFolder + QStringLiteral("/face-") + namePrefix + QStringLiteral("XXXXXX.jpg"));
            file.setAutoRemove(false);
            if (file.open()) {
                if (face.save(&file, "JPEG", 90) && file.flush())
                    path = file.fileName();
                else
                    file.remove();
            }
        }
    }
    emit faceThumbnailCreated(path, sourceId, sourceSize, faceRect);
}

void FileThumbnailer::removeFaceThumbnails(const QStringList& thumbnailPaths)
{
    const QString folder = QDir(thumbnailFolder).canonicalPath();
    if (folder.isEmpty())
        return;
    for (const QString& path : thumbnailPaths) {
        const QFileInfo info(path);
        if (path.isEmpty() || info.isSymLink() || !info.isFile())
            continue;
        if (QDir(info.absolutePath()).canonicalPath() != folder)
            continue;
        QFile::remove(info.absoluteFilePath());
    }
}

} // namespace facescan
